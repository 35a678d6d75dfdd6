#include "SerialConsoles.h"

#include "Board.h"
#include "TerminalConsole.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// The instances of a console variable; none when it is absent or malformed.
std::vector<std::vector<UINT8>> ConsoleInstances(Board &B, const CHAR16 *Name)
{
  UINTN Size = 0;
  if (B.Variables().GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<UINT8> Value(Size);
  if (EFI_ERROR(B.Variables().GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Value.data()))) {
    return {};
  }
  Value.resize(Size);
  return DevicePathInstances(Value);
}

// Whether a console instance names the port whose terminal path is Own: the same ACPI node,
// a UART node with whatever line settings, a terminal-type node and the end. The setup pages
// store the settings and type chosen for the port in its path.
bool NamesPort(const std::vector<UINT8> &Instance, const std::vector<UINT8> &Own)
{
  constexpr size_t kAcpi = sizeof(ACPI_HID_DEVICE_PATH);
  constexpr size_t kUart = kAcpi + sizeof(UART_DEVICE_PATH);
  constexpr size_t kType = kUart + sizeof(VENDOR_DEVICE_PATH);
  if (Instance.size() != Own.size() || Instance.size() != kType + 4) {
    return false;
  }
  if (std::memcmp(Instance.data(), Own.data(), kAcpi) != 0 || std::memcmp(&Instance[kAcpi], &Own[kAcpi], 4) != 0 ||
      std::memcmp(&Instance[kUart], &Own[kUart], 4) != 0 || std::memcmp(&Instance[kType], &Own[kType], 4) != 0) {
    return false;
  }
  EFI_GUID Type;
  std::memcpy(&Type, &Instance[kUart + 4], sizeof(Type));
  for (const EFI_GUID &Terminal : {gEfiPcAnsiGuid, gEfiVT100Guid, gEfiVT100PlusGuid, gEfiVTUTF8Guid}) {
    if (std::memcmp(&Type, &Terminal, sizeof(Type)) == 0) {
      return true;
    }
  }
  return false;
}

} // namespace

std::vector<std::vector<UINT8>> SerialTerminalPaths(const std::vector<std::unique_ptr<SerialPort>> &Ports)
{
  std::vector<std::vector<UINT8>> Paths;
  for (const auto &Port : Ports) {
    Paths.push_back(Port->TerminalPath());
  }
  return Paths;
}

std::vector<std::unique_ptr<TerminalDevice>> StartSerialConsoles(Board &B,
                                                                 const std::vector<std::unique_ptr<SerialPort>> &Ports)
{
  std::vector<std::vector<UINT8>> Named = ConsoleInstances(B, u"ConIn");
  for (auto &Instance : ConsoleInstances(B, u"ConOut")) {
    Named.push_back(std::move(Instance));
  }
  std::vector<std::unique_ptr<TerminalDevice>> Devices;
  for (const auto &Port : Ports) {
    const std::vector<UINT8> Own = Port->TerminalPath();
    const auto Naming = std::find_if(Named.begin(), Named.end(),
                                     [&Own](const std::vector<UINT8> &Path) { return NamesPort(Path, Own); });
    if (Naming == Named.end()) {
      continue;
    }
    // The terminal takes the path the variable names, so the console connects and stays.
    const std::vector<UINT8> Path = *Naming;
    ConsoleOptions Line;
    Line.InputFd = Port->LineDescriptor();
    Line.OutputFd = Port->LineDescriptor();
    auto Device = std::make_unique<TerminalDevice>(B, std::move(Line), Path);
    if (EFI_ERROR(Device->Status())) {
      continue;
    }
    B.BootServices()->ConnectController(Device->Handle(), nullptr, nullptr, TRUE);
    Devices.push_back(std::move(Device));
  }
  return Devices;
}

} // namespace Host

#include "SerialConsoles.h"

#include "Board.h"
#include "TerminalConsole.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <algorithm>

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
    const std::vector<UINT8> Path = Port->TerminalPath();
    if (std::find(Named.begin(), Named.end(), Path) == Named.end()) {
      continue;
    }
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

/*
 * Publishes a terminal as a controller handle and runs a text console on it under the UEFI driver
 * model. TerminalDevice installs a device path and a protocol holding a pointer to its terminal.
 * TerminalConsoleDriver opens that protocol by driver in Start, builds a console that borrows the
 * terminal, and keeps it in a map keyed by controller until Stop or destruction. Wherever a
 * console ends, it is destroyed before the protocol is closed.
 */
#include "TerminalDriver.h"

#include "Board.h"
#include "ProtocolDatabase.h"

namespace Host {

namespace {

constexpr UINT32 kHostTerminalRevision = 0x00010000;
constexpr UINT32 kDriverVersion = 0x10;

} // namespace

TerminalDevice::TerminalDevice(Board &B, ConsoleOptions Options)
    : TerminalDevice(B, std::move(Options), TerminalDevicePath())
{
}

TerminalDevice::TerminalDevice(Board &B, ConsoleOptions Options, std::vector<UINT8> DevicePath)
    : Board_(B), Terminal_(B, std::move(Options)), DevicePath_(std::move(DevicePath))
{
  // The installed interfaces point into this object's own members, so the handle must be destroyed
  // before they are.
  Protocol_ = {kHostTerminalRevision, &Terminal_};
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gHostTerminalProtocolGuid, &Protocol_},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  if (EFI_ERROR(Status_)) {
    Handle_ = nullptr;
  }
}

TerminalDevice::~TerminalDevice()
{
  // The handle is null after a failed install, and it may already have left the database by other
  // means.
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    Board_.Protocols().DestroyHandle(Handle_);
  }
}

TerminalConsoleDriver::TerminalConsoleDriver(Board &B) : BuiltinDriver(B, u"Terminal Console Driver", kDriverVersion) {}

TerminalConsoleDriver::~TerminalConsoleDriver()
{
  while (!Consoles_.empty()) {
    // Copied first, because the erase invalidates the entry and the close still needs the
    // controller.
    const EFI_HANDLE Controller = Consoles_.begin()->first;
    Consoles_.erase(Consoles_.begin());
    CloseTerminal(Controller);
  }
}

EFI_STATUS TerminalConsoleDriver::OpenTerminal(EFI_HANDLE Controller, HostTerminalProtocol **Terminal)
{
  // The by-driver open is exclusive: while a console runs here, a second open fails and Supported
  // and Start return that error.
  return Owner().BootServices()->OpenProtocol(Controller, &gHostTerminalProtocolGuid,
                                              reinterpret_cast<VOID **>(Terminal), ImageHandle(), Controller,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void TerminalConsoleDriver::CloseTerminal(EFI_HANDLE Controller)
{
  Owner().BootServices()->CloseProtocol(Controller, &gHostTerminalProtocolGuid, ImageHandle(), Controller);
}

EFI_STATUS TerminalConsoleDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  HostTerminalProtocol *Terminal = nullptr;
  const EFI_STATUS Status = OpenTerminal(Controller, &Terminal);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Supported is only a probe; an open left behind would make the following Start fail.
  CloseTerminal(Controller);
  if (Terminal->Device == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsoleDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  HostTerminalProtocol *Terminal = nullptr;
  EFI_STATUS Status = OpenTerminal(Controller, &Terminal);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto Console = std::make_unique<TerminalConsole>(Owner(), *Terminal->Device, Controller);
  Status = Console->Status();
  if (EFI_ERROR(Status)) {
    Console.reset();
    CloseTerminal(Controller);
    return Status;
  }
  Consoles_[Controller] = std::move(Console);
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsoleDriver::Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *)
{
  auto It = Consoles_.find(Controller);
  if (It == Consoles_.end()) {
    return EFI_DEVICE_ERROR;
  }
  // If the protocols can't be taken off, the console stays in the map and the open stays held, so
  // the controller is still managed and Stop can be tried again.
  const EFI_STATUS Status = It->second->Withdraw();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Consoles_.erase(It);
  CloseTerminal(Controller);
  return EFI_SUCCESS;
}

std::u16string TerminalConsoleDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  if (Child != nullptr || ConsoleOn(Controller) == nullptr) {
    return {};
  }
  return u"Serial Terminal Console";
}

TerminalConsole *TerminalConsoleDriver::ConsoleOn(EFI_HANDLE Controller)
{
  auto It = Consoles_.find(Controller);
  // A lookup with find adds no empty entry for a controller that isn't managed.
  return It == Consoles_.end() ? nullptr : It->second.get();
}

} // namespace Host

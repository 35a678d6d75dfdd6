// The serial terminal as a device of the driver model, and the driver that runs the
// console on it.
//
// The board makes a controller handle with the terminal's device path and the host
// terminal protocol (board-private: it carries the terminal, whose grid, screen dump,
// input and key script outlive any console on it). The terminal console driver opens
// that protocol BY_DRIVER and adds the simple text input, input-ex and output protocols
// to the controller; Stop takes them off again and frees them.
#pragma once

#include "BuiltinDriver.h"
#include "TerminalConsole.h"

#include <map>
#include <memory>
#include <vector>

namespace Host {

inline constexpr EFI_GUID gHostTerminalProtocolGuid = {
    0xD0737334, 0x979E, 0x4290, {0x98, 0xC0, 0xBA, 0xD2, 0x99, 0x7E, 0xF8, 0x0F}};

struct HostTerminalProtocol {
  UINT32 Revision;
  Terminal *Device;
};

class TerminalDevice {
public:
  TerminalDevice(Board &B, ConsoleOptions Options);
  // A terminal at another path: one on a serial port, say.
  TerminalDevice(Board &B, ConsoleOptions Options, std::vector<UINT8> DevicePath);
  ~TerminalDevice();
  TerminalDevice(const TerminalDevice &) = delete;
  TerminalDevice &operator=(const TerminalDevice &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_STATUS Status() const { return Status_; }
  Terminal &Device() { return Terminal_; }
  const Terminal &Device() const { return Terminal_; }

private:
  Board &Board_;
  Terminal Terminal_;
  std::vector<UINT8> DevicePath_;
  HostTerminalProtocol Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

class TerminalConsoleDriver : public BuiltinDriver {
public:
  explicit TerminalConsoleDriver(Board &B);
  ~TerminalConsoleDriver() override;

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) override;
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override;

  // The console running on Controller, or null when the driver does not manage it.
  TerminalConsole *ConsoleOn(EFI_HANDLE Controller);

private:
  EFI_STATUS OpenTerminal(EFI_HANDLE Controller, HostTerminalProtocol **Terminal);
  void CloseTerminal(EFI_HANDLE Controller);

  std::map<EFI_HANDLE, std::unique_ptr<TerminalConsole>> Consoles_;
};

} // namespace Host

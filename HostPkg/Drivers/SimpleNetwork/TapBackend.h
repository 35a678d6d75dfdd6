// A TAP device of the host: Ethernet frames without a packet-information header, read
// without blocking. The device must exist (ip tuntap add NAME mode tap user USER).
#pragma once

#include "NetworkBackend.h"

#include <memory>

namespace Host {

class TapBackend : public NetworkBackend {
public:
  // Nullptr with Error naming the device and the reason when it cannot be opened.
  static std::unique_ptr<TapBackend> Open(const std::string &Name, std::string &Error);
  ~TapBackend() override;
  TapBackend(const TapBackend &) = delete;
  TapBackend &operator=(const TapBackend &) = delete;

  std::string Name() const override { return Name_; }
  UINT32 Mtu() override;
  bool LinkUp() override;
  EFI_STATUS Send(const UINT8 *Frame, size_t Length) override;
  bool Receive(std::vector<UINT8> &Frame) override;
  int Descriptor() const override;

private:
  TapBackend(std::string Name, int Fd, int Control);
  // The interface flags, or nullopt-like false when the device is gone.
  bool ReadFlags(short &Flags);

  std::string Name_;
  int Fd_ = -1;
  // A socket for the interface's flags and MTU.
  int Control_ = -1;
  bool Up_ = false;
  // The device went away or failed: media absent, and the idle wait ignores it.
  bool Failed_ = false;
  std::vector<UINT8> Buffer_;
};

} // namespace Host

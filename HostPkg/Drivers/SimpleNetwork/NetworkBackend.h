// What a network controller of the board sends its frames over: a TAP device of the
// host, or an in-process wire with a test peer on its other end.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

namespace Host {

class NetworkBackend {
public:
  virtual ~NetworkBackend() = default;

  // The device's name as the host knows it ("tap0"), for messages.
  virtual std::string Name() const = 0;
  // The largest payload of one frame, without the 14-byte Ethernet header.
  virtual UINT32 Mtu() = 0;
  // Whether the link is up, read afresh.
  virtual bool LinkUp() = 0;
  // Sends one whole frame (Ethernet header included).
  virtual EFI_STATUS Send(const UINT8 *Frame, size_t Length) = 0;
  // Takes the next frame that arrived; false when none waits.
  virtual bool Receive(std::vector<UINT8> &Frame) = 0;
  // A descriptor that is readable when a frame waits, for the board's idle wait; -1 when
  // there is none (the wire) or it is not worth waiting on now (the device failed).
  virtual int Descriptor() const { return -1; }
  // While true, sent frames are not reported as completed (the wire's held completions).
  virtual bool CompletionsHeld() const { return false; }
};

} // namespace Host

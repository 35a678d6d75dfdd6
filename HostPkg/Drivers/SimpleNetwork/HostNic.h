// The board-private "host NIC" protocol: what the board puts on a network controller's
// handle and the simple network driver starts on. The managed network driver also finds
// it there, to be woken when a frame arrives.
#pragma once

#include <Uefi.h>

#define HOST_NIC_PROTOCOL_GUID                                                                                         \
  {                                                                                                                    \
    0x6E2D41A7, 0x0B93, 0x4C52,                                                                                        \
    {                                                                                                                  \
      0x8F, 0x1D, 0x37, 0xA4, 0xC0, 0x5B, 0x92, 0xE6                                                                   \
    }                                                                                                                  \
  }
#define HOST_NIC_PROTOCOL_REVISION 0x00010000

namespace Host {
class NicDevice;
} // namespace Host

typedef struct {
  UINT32 Revision;
  Host::NicDevice *Device;
} HOST_NIC_PROTOCOL;

inline constexpr EFI_GUID gHostNicProtocolGuid = HOST_NIC_PROTOCOL_GUID;

// A PCI function on the board: its 4 KiB configuration space behind the PCI I/O
// protocol, on a handle with the function's device path. Configuration reads see the
// whole space; writes reach only the common header's writable registers (command, cache
// line size, latency timer, interrupt line). GetLocation gives the segment, bus, device
// and function its root bridge attached it at. The memory, I/O, DMA and attribute members
// report EFI_UNSUPPORTED.
#pragma once

#include <Uefi.h>
#include <Protocol/PciIo.h>

#include <array>
#include <cstddef>
#include <vector>

namespace Host {

class Board;

class PciIoDevice {
public:
  static constexpr size_t kConfigSpaceSize = 4096;

  static std::vector<UINT8> HeaderOf(UINT16 VendorId, UINT16 DeviceId, UINT8 BaseClass, UINT8 SubClass,
                                     UINT8 Interface);

  // Space: the function's first bytes of configuration space (the rest reads 0). With
  // an empty DevicePath no handle is made.
  PciIoDevice(Board &B, std::vector<UINT8> DevicePath, const std::vector<UINT8> &Space);
  // A function with only its ids and class code (base class, subclass and programming
  // interface, as written at 0x0B..0x09).
  PciIoDevice(Board &B, std::vector<UINT8> DevicePath, UINT16 VendorId, UINT16 DeviceId, UINT8 BaseClass,
              UINT8 SubClass, UINT8 Interface);
  ~PciIoDevice();
  PciIoDevice(const PciIoDevice &) = delete;
  PciIoDevice &operator=(const PciIoDevice &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  const std::array<UINT8, kConfigSpaceSize> &ConfigSpace() const { return Config_; }
  // A configuration write of Size bytes at Offset: only writable registers change.
  void WriteConfig(size_t Offset, const UINT8 *Bytes, size_t Size);
  // Where the function sits, as GetLocation reports it; until then it reports EFI_UNSUPPORTED.
  void Locate(UINTN Segment, UINT8 Bus, UINT8 Device, UINT8 Function);

private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL Protocol;
    PciIoDevice *Device;
  };
  static PciIoDevice &Of(EFI_PCI_IO_PROTOCOL *This) { return *reinterpret_cast<Instance *>(This)->Device; }
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                       UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function);
  // The byte range a configuration access covers, or false when it leaves the space.
  static bool ConfigRange(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, size_t &Bytes);

  Board &Board_;
  std::vector<UINT8> DevicePath_;
  std::array<UINT8, kConfigSpaceSize> Config_{};
  Instance Instance_{};
  bool Located_ = false;
  UINTN Segment_ = 0;
  UINT8 Bus_ = 0;
  UINT8 Device_ = 0;
  UINT8 Function_ = 0;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_HANDLE Handle_ = nullptr;
};

} // namespace Host

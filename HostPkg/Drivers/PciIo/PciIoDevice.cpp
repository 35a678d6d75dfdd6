/*
 * Emulates one PCI function behind EFI_PCI_IO_PROTOCOL, backed by a configuration space held in
 * memory. The constructor copies the space, fills the protocol table and installs it with the
 * device path on one handle; the destructor removes both. Configuration reads and writes share
 * ConfigRange for validation, and writes then pass a filter that changes only a few registers.
 * GetLocation answers only after Locate has supplied an address, and the remaining protocol
 * services return EFI_UNSUPPORTED.
 */
#include "PciIoDevice.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {

namespace {
// Each protocol member has its own signature, so the argument types are spelled out at every use
// to instantiate a function of exactly that type.
template <typename... Arguments> EFI_STATUS EFIAPI Unsupported(Arguments...)
{
  return EFI_UNSUPPORTED;
}

// Command (2 bytes), cache line size, latency timer and interrupt line.
bool IsWritableRegister(size_t Offset)
{
  return Offset == 0x04 || Offset == 0x05 || Offset == 0x0C || Offset == 0x0D || Offset == 0x3C;
}
} // namespace

PciIoDevice::PciIoDevice(Board &B, std::vector<UINT8> DevicePath, const std::vector<UINT8> &Space)
    : Board_(B), DevicePath_(std::move(DevicePath))
{
  // The smaller of the two sizes bounds the copy, so a 64-byte image is not read past its end and
  // a long one cannot overrun Config_.
  std::memcpy(Config_.data(), Space.data(), std::min(Space.size(), Config_.size()));

  EFI_PCI_IO_PROTOCOL &P = Instance_.Protocol;
  P.PollMem =
      Unsupported<EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64, UINT64 *>;
  P.PollIo = P.PollMem;
  P.Mem.Read = Unsupported<EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *>;
  P.Mem.Write = P.Mem.Read;
  P.Io = P.Mem;
  P.Pci.Read = ConfigRead;
  P.Pci.Write = ConfigWrite;
  P.CopyMem = Unsupported<EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN>;
  P.Map = Unsupported<EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *, EFI_PHYSICAL_ADDRESS *,
                      VOID **>;
  P.Unmap = Unsupported<EFI_PCI_IO_PROTOCOL *, VOID *>;
  P.AllocateBuffer = Unsupported<EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **, UINT64>;
  P.FreeBuffer = Unsupported<EFI_PCI_IO_PROTOCOL *, UINTN, VOID *>;
  P.Flush = Unsupported<EFI_PCI_IO_PROTOCOL *>;
  P.GetLocation = GetLocation;
  P.Attributes = Unsupported<EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64, UINT64 *>;
  P.GetBarAttributes = Unsupported<EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **>;
  P.SetBarAttributes = Unsupported<EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *>;
  // The instance points back to this object, and the database receives pointers into Instance_ and
  // DevicePath_. The object must therefore stay at one address while installed.
  Instance_.Device = this;

  // A function no bridge leads to is reached only through the root bridge.
  if (DevicePath_.empty()) {
    // Success without a handle: configuration access still works through the object, and the
    // destructor has nothing to uninstall.
    Status_ = EFI_SUCCESS;
    return;
  }
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gEfiPciIoProtocolGuid, &Instance_.Protocol},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
}

std::vector<UINT8> PciIoDevice::HeaderOf(UINT16 VendorId, UINT16 DeviceId, UINT8 BaseClass, UINT8 SubClass,
                                         UINT8 Interface)
{
  std::vector<UINT8> Space(64, 0);
  // Copied in host byte order, which on a little-endian host is the PCI layout: vendor 0x1234 is
  // stored as 34 12.
  std::memcpy(&Space[0], &VendorId, 2);
  std::memcpy(&Space[2], &DeviceId, 2);
  // The class code lies lowest part first: interface at 9, subclass at 10, base class at 11.
  Space[9] = Interface;
  Space[10] = SubClass;
  Space[11] = BaseClass;
  return Space;
}

PciIoDevice::PciIoDevice(Board &B, std::vector<UINT8> DevicePath, UINT16 VendorId, UINT16 DeviceId, UINT8 BaseClass,
                         UINT8 SubClass, UINT8 Interface)
    : PciIoDevice(B, std::move(DevicePath), HeaderOf(VendorId, DeviceId, BaseClass, SubClass, Interface))
{
}

PciIoDevice::~PciIoDevice()
{
  if (Status_ != EFI_SUCCESS || Handle_ == nullptr) {
    return;
  }
  // Uninstalling needs the same interface pointers that were installed, so it happens here, while
  // Instance_ and DevicePath_ still exist. Board_ is a reference and must outlive the device.
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiPciIoProtocolGuid, &Instance_.Protocol);
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDevicePathProtocolGuid, DevicePath_.data());
}

bool PciIoDevice::ConfigRange(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, size_t &Bytes)
{
  size_t Unit = 0;
  switch (Width) {
  case EfiPciIoWidthUint8:
    Unit = 1;
    break;
  case EfiPciIoWidthUint16:
    Unit = 2;
    break;
  case EfiPciIoWidthUint32:
    Unit = 4;
    break;
  // The FIFO and fill widths end up here and are refused.
  default:
    return false;
  }
  // Bounding Count first keeps Unit * Count from overflowing. Offset must be a multiple of the
  // unit: a 32-bit access at 0x3E is refused because 0x3E % 4 is 2.
  if (Count > kConfigSpaceSize || Offset % Unit != 0) {
    return false;
  }
  Bytes = Unit * Count;
  // Offset is compared first so that the subtraction cannot wrap below zero.
  return Offset <= kConfigSpaceSize && Bytes <= kConfigSpaceSize - Offset;
}

EFI_STATUS EFIAPI PciIoDevice::ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                          UINTN Count, VOID *Buffer)
{
  size_t Bytes = 0;
  if (This == nullptr || Buffer == nullptr || !ConfigRange(Width, Offset, Count, Bytes)) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, &Of(This).Config_[Offset], Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoDevice::ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                           UINTN Count, VOID *Buffer)
{
  size_t Bytes = 0;
  if (This == nullptr || Buffer == nullptr || !ConfigRange(Width, Offset, Count, Bytes)) {
    return EFI_INVALID_PARAMETER;
  }
  // Success means the range was valid, not that every byte changed; writes to read-only registers
  // are dropped silently.
  Of(This).WriteConfig(Offset, static_cast<const UINT8 *>(Buffer), Bytes);
  return EFI_SUCCESS;
}

void PciIoDevice::Locate(UINTN Segment, UINT8 Bus, UINT8 Device, UINT8 Function)
{
  Segment_ = Segment;
  Bus_ = Bus;
  Device_ = Device;
  Function_ = Function;
  Located_ = true;
}

EFI_STATUS EFIAPI PciIoDevice::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                           UINTN *Function)
{
  if (This == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const PciIoDevice &Self = Of(This);
  // Until Locate has run, the stored address means nothing, so the outputs are left untouched.
  if (!Self.Located_) {
    return EFI_UNSUPPORTED;
  }
  *Segment = Self.Segment_;
  *Bus = Self.Bus_;
  *Device = Self.Device_;
  *Function = Self.Function_;
  return EFI_SUCCESS;
}

void PciIoDevice::WriteConfig(size_t Offset, const UINT8 *Bytes, size_t Size)
{
  for (size_t Index = 0; Index < Size && Offset + Index < Config_.size(); Index++) {
    // The filter works per byte, so a wide write can take effect in part: four bytes at 0x04
    // change the command register at 0x04 and 0x05 but leave the status register at 0x06 and 0x07
    // as it was.
    if (IsWritableRegister(Offset + Index)) {
      Config_[Offset + Index] = Bytes[Index];
    }
  }
}

} // namespace Host

/*
 * Serves the root bridge protocol from two stores: the functions attached to the bridge, found in
 * a map by bus, device and function, and a zero-filled byte vector standing for bus memory. The
 * constructor fills a protocol table whose static members find their bridge again through the
 * instance around it, then installs it with the device path. An access passes a range check before
 * it touches either store, so the copies that follow need no checks of their own. Attached
 * functions are borrowed, and must outlive their use through the bridge.
 */
#include "PciRootBridge.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// One body for every unsupported member: the explicit template arguments at each use give it the
// exact signature that the table's slot expects.
template <typename... Arguments> EFI_STATUS EFIAPI Unsupported(Arguments...)
{
  return EFI_UNSUPPORTED;
}

// The compressed EISA form of PNP0A03, the ACPI hardware id of a PCI host bridge.
constexpr UINT32 kRootBridgeHid = EISA_PNP_ID(0x0A03);

void AppendBytes(std::vector<UINT8> &Path, const void *Node, size_t Size)
{
  const auto *Bytes = static_cast<const UINT8 *>(Node);
  Path.insert(Path.end(), Bytes, Bytes + Size);
}

// Appends the four-byte end node. FunctionPath relies on that size when it cuts the end off again.
void AppendEnd(std::vector<UINT8> &Path)
{
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

// Bytes of one access, or 0 for a width the bridge does not take.
size_t UnitOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width)
{
  switch (Width) {
  case EfiPciWidthUint8:
    return 1;
  case EfiPciWidthUint16:
    return 2;
  case EfiPciWidthUint32:
    return 4;
  case EfiPciWidthUint64:
    return 8;
  default:
    return 0;
  }
}

// The register an address names: the extended one when given, else the low byte.
UINT32 RegisterOf(UINT64 Address)
{
  // Address 0x0000014C00030000 names register 0x14C of device 3; with the upper half 0, the low
  // byte is the register.
  const UINT32 Extended = UINT32(Address >> 32);
  return Extended != 0 ? Extended : UINT32(Address & 0xFF);
}

// Configuration accesses are UINT8 to UINT32 units inside the 4 KiB space.
bool ConfigRange(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, size_t &Bytes)
{
  const size_t Unit = UnitOf(Width);
  const UINT32 Register = RegisterOf(Address);
  // The order matters: a zero unit is refused before the modulo, Count is bounded before it is
  // multiplied, and Register is bounded before it is subtracted. Two 4-byte units at 0xFFC need 8
  // bytes where 4 are left, so they are refused.
  if (Unit == 0 || Unit == 8 || Count > PciIoDevice::kConfigSpaceSize || Register % Unit != 0 ||
      Register >= PciIoDevice::kConfigSpaceSize || Unit * Count > PciIoDevice::kConfigSpaceSize - Register) {
    return false;
  }
  Bytes = Unit * Count;
  return true;
}

// Packs a location into a map key with the bus above bit 7: 00:1F.2 gives 0xF8 | 2 = 0xFA. The
// masks drop high bits, so callers must pass a device up to 31 and a function up to 7.
UINT32 KeyOf(UINT8 Bus, UINT8 Device, UINT8 Function)
{
  return UINT32(Bus) << 8 | UINT32(Device & 0x1F) << 3 | (Function & 7);
}

#pragma pack(push, 1)
// Packed because callers read it by byte offset: the type is at 3, the minimum at 14, the maximum
// at 22 and the length at 38.
struct QwordDescriptor {
  UINT8 Descriptor;
  UINT16 Length;
  UINT8 ResourceType;
  UINT8 GeneralFlags;
  UINT8 SpecificFlags;
  UINT64 Granularity;
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 TranslationOffset;
  UINT64 RangeLength;
};
#pragma pack(pop)
static_assert(sizeof(QwordDescriptor) == 46);

void AppendDescriptor(std::vector<UINT8> &Out, UINT8 Type, UINT64 Minimum, UINT64 Length)
{
  // 43 is the 46-byte descriptor without its three leading bytes, the tag and the length field
  // itself. The maximum is inclusive, so the window ends at 0x600FFFFF; Length must not be 0.
  const QwordDescriptor Descriptor = {0x8A, 43, Type, 0, 0, 0, Minimum, Minimum + Length - 1, 0, Length};
  AppendBytes(Out, &Descriptor, sizeof(Descriptor));
}

} // namespace

PciRootBridge::PciRootBridge(Board &B) : Board_(B), Window_(kWindowSize, 0)
{
  const ACPI_HID_DEVICE_PATH Root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, kRootBridgeHid, 0};
  AppendBytes(DevicePath_, &Root, sizeof(Root));
  AppendEnd(DevicePath_);

  // The table is filled before it is installed, since it can be found and called from then on.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &P = Instance_.Protocol;
  P.PollMem = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64,
                          UINT64, UINT64, UINT64 *>;
  P.PollIo = P.PollMem;
  P.Io.Read =
      Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINTN, VOID *>;
  P.Io.Write = P.Io.Read;
  P.Mem.Read = MemRead;
  P.Mem.Write = MemWrite;
  P.Pci.Read = ConfigRead;
  P.Pci.Write = ConfigWrite;
  P.CopyMem =
      Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64, UINTN>;
  P.Map = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                      EFI_PHYSICAL_ADDRESS *, VOID **>;
  P.Unmap = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID *>;
  P.AllocateBuffer =
      Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **, UINT64>;
  P.FreeBuffer = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINTN, VOID *>;
  P.Flush = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>;
  P.GetAttributes = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *, UINT64 *>;
  P.SetAttributes = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64, UINT64 *, UINT64 *>;
  P.Configuration = Configuration;
  P.SegmentNumber = 0;
  // Of casts a protocol pointer back to the Instance, which works only while Protocol stays its
  // first member.
  Instance_.Bridge = this;

  // The interfaces point into this object, so DevicePath_ must not be changed or resized while
  // they are installed.
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gEfiPciRootBridgeIoProtocolGuid, &Instance_.Protocol},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  // The handle starts null and is known only after the installation.
  P.ParentHandle = Handle_;
}

PciRootBridge::~PciRootBridge()
{
  if (Status_ != EFI_SUCCESS) {
    return;
  }
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiPciRootBridgeIoProtocolGuid, &Instance_.Protocol);
  Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiDevicePathProtocolGuid, DevicePath_.data());
}

std::vector<UINT8> PciRootBridge::FunctionPath(UINT8 Device, UINT8 Function) const
{
  // Drops the bridge's end node so that the function's node follows the ACPI node directly: 12 + 6
  // + 4 bytes make a 22-byte path.
  std::vector<UINT8> Path(DevicePath_.begin(), DevicePath_.end() - 4);
  const PCI_DEVICE_PATH Node = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, Function, Device};
  AppendBytes(Path, &Node, sizeof(Node));
  AppendEnd(Path);
  return Path;
}

// Keeps a plain pointer to Target; a second function attached at the same address takes the first
// one's place in the map.
void PciRootBridge::Attach(UINT8 Bus, UINT8 Device, UINT8 Function, PciIoDevice &Target)
{
  Functions_[KeyOf(Bus, Device, Function)] = &Target;
  Target.Locate(Instance_.Protocol.SegmentNumber, Bus, Device, Function);
}

PciIoDevice *PciRootBridge::FunctionAt(UINT64 Address)
{
  const UINT8 Device = UINT8(Address >> 16);
  const UINT8 Function = UINT8(Address >> 8);
  // A device past 31 or a function past 7 is no slot of the bus: it must not reach the
  // function its low bits would name.
  if (Device > 0x1F || Function > 7) {
    return nullptr;
  }
  // Uses find because operator[] would add an entry for an empty slot, which Configuration would
  // then count as a bus in use.
  const auto Found = Functions_.find(KeyOf(UINT8(Address >> 24), Device, Function));
  return Found == Functions_.end() ? nullptr : Found->second;
}

EFI_STATUS EFIAPI PciRootBridge::ConfigRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                            EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                            VOID *Buffer)
{
  size_t Bytes = 0;
  if (This == nullptr || Buffer == nullptr || !ConfigRange(Width, Address, Count, Bytes)) {
    return EFI_INVALID_PARAMETER;
  }
  PciIoDevice *Function = Of(This).FunctionAt(Address);
  // Nothing answers at an empty slot: the bus reads all ones.
  if (Function == nullptr) {
    std::memset(Buffer, 0xFF, Bytes);
    return EFI_SUCCESS;
  }
  std::memcpy(Buffer, &Function->ConfigSpace()[RegisterOf(Address)], Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRootBridge::ConfigWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                             EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                             VOID *Buffer)
{
  size_t Bytes = 0;
  if (This == nullptr || Buffer == nullptr || !ConfigRange(Width, Address, Count, Bytes)) {
    return EFI_INVALID_PARAMETER;
  }
  PciIoDevice *Function = Of(This).FunctionAt(Address);
  // A write to an empty slot is dropped and still succeeds, matching the read that succeeds with
  // all ones.
  if (Function != nullptr) {
    Function->WriteConfig(RegisterOf(Address), static_cast<const UINT8 *>(Buffer), Bytes);
  }
  return EFI_SUCCESS;
}

bool PciRootBridge::WindowOffset(UINT64 Address, UINT64 Bytes, size_t &Offset)
{
  // Compares differences rather than adding Bytes to Address, which could wrap. Four bytes at two
  // below the window's end are refused, as 4 is more than the 2 left.
  if (Address < kWindowBase || Address - kWindowBase > kWindowSize || Bytes > kWindowSize - (Address - kWindowBase)) {
    return false;
  }
  Offset = size_t(Address - kWindowBase);
  return true;
}

EFI_STATUS EFIAPI PciRootBridge::MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                         EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                         VOID *Buffer)
{
  const size_t Unit = UnitOf(Width);
  size_t Offset = 0;
  // Bounding Count first keeps Unit * Count from overflowing. Widths outside the four plain ones
  // have unit 0 and are refused; unlike configuration accesses, 8-byte units are taken and
  // alignment is not checked.
  if (This == nullptr || Buffer == nullptr || Unit == 0 || Count > kWindowSize ||
      !WindowOffset(Address, UINT64(Unit) * Count, Offset)) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, &Of(This).Window_[Offset], Unit * Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRootBridge::MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                          VOID *Buffer)
{
  const size_t Unit = UnitOf(Width);
  size_t Offset = 0;
  if (This == nullptr || Buffer == nullptr || Unit == 0 || Count > kWindowSize ||
      !WindowOffset(Address, UINT64(Unit) * Count, Offset)) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(&Of(This).Window_[Offset], Buffer, Unit * Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRootBridge::Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources)
{
  if (This == nullptr || Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PciRootBridge &Bridge = Of(This);
  // Buses from 0 to the highest one a function sits on (the root port's bus 1 at least).
  UINT64 LastBus = 1;
  for (const auto &[Key, Function] : Bridge.Functions_) {
    // The key without its low eight bits is the bus number.
    LastBus = std::max<UINT64>(LastBus, Key >> 8);
  }
  // The list is rebuilt in a buffer the bridge owns: callers must not free it, and a later call
  // overwrites or moves what an earlier one returned.
  Bridge.Resources_.clear();
  // With LastBus 1 this describes buses 0 to 1, a length of 2.
  AppendDescriptor(Bridge.Resources_, 2, 0, LastBus + 1);
  AppendDescriptor(Bridge.Resources_, 0, kWindowBase, kWindowSize);
  // The end tag with a zero checksum. The pointer is taken only after this, because appending can
  // move the vector's storage.
  Bridge.Resources_.insert(Bridge.Resources_.end(), {0x79, 0});
  *Resources = Bridge.Resources_.data();
  return EFI_SUCCESS;
}

} // namespace Host

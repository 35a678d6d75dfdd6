#include "PciRootBridge.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Host {

namespace {

template <typename... Arguments> EFI_STATUS EFIAPI Unsupported(Arguments...)
{
  return EFI_UNSUPPORTED;
}

constexpr UINT32 kRootBridgeHid = EISA_PNP_ID(0x0A03);

void AppendBytes(std::vector<UINT8> &Path, const void *Node, size_t Size)
{
  const auto *Bytes = static_cast<const UINT8 *>(Node);
  Path.insert(Path.end(), Bytes, Bytes + Size);
}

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
  const UINT32 Extended = UINT32(Address >> 32);
  return Extended != 0 ? Extended : UINT32(Address & 0xFF);
}

} // namespace

PciRootBridge::PciRootBridge(Board &B) : Board_(B)
{
  const ACPI_HID_DEVICE_PATH Root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, kRootBridgeHid, 0};
  AppendBytes(DevicePath_, &Root, sizeof(Root));
  AppendEnd(DevicePath_);

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &P = Instance_.Protocol;
  P.PollMem = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64,
                          UINT64, UINT64, UINT64 *>;
  P.PollIo = P.PollMem;
  P.Mem.Read =
      Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINTN, VOID *>;
  P.Mem.Write = P.Mem.Read;
  P.Io = P.Mem;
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
  P.Configuration = Unsupported<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **>;
  P.SegmentNumber = 0;
  Instance_.Bridge = this;

  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gEfiPciRootBridgeIoProtocolGuid, &Instance_.Protocol},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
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
  std::vector<UINT8> Path(DevicePath_.begin(), DevicePath_.end() - 4);
  const PCI_DEVICE_PATH Node = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, Function, Device};
  AppendBytes(Path, &Node, sizeof(Node));
  AppendEnd(Path);
  return Path;
}

void PciRootBridge::Attach(UINT8 Device, UINT8 Function, PciIoDevice &Target)
{
  Functions_[UINT16((Device << 8) | Function)] = &Target;
}

PciIoDevice *PciRootBridge::FunctionAt(UINT64 Address)
{
  const UINT8 Bus = UINT8(Address >> 24);
  const UINT8 Device = UINT8(Address >> 16);
  const UINT8 Function = UINT8(Address >> 8);
  if (Bus != 0) {
    return nullptr;
  }
  const auto Found = Functions_.find(UINT16((Device << 8) | Function));
  return Found == Functions_.end() ? nullptr : Found->second;
}

EFI_STATUS EFIAPI PciRootBridge::ConfigRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                            EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                            VOID *Buffer)
{
  const size_t Unit = UnitOf(Width);
  const UINT32 Register = RegisterOf(Address);
  if (This == nullptr || Buffer == nullptr || Unit == 0 || Count > PciIoDevice::kConfigSpaceSize ||
      Register % Unit != 0 || Register > PciIoDevice::kConfigSpaceSize ||
      Unit * Count > PciIoDevice::kConfigSpaceSize - Register) {
    return EFI_INVALID_PARAMETER;
  }
  PciIoDevice *Function = Of(This).FunctionAt(Address);
  // Nothing answers at an empty slot: the bus reads all ones.
  if (Function == nullptr) {
    std::memset(Buffer, 0xFF, Unit * Count);
    return EFI_SUCCESS;
  }
  std::memcpy(Buffer, &Function->ConfigSpace()[Register], Unit * Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRootBridge::ConfigWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                             EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                             VOID *Buffer)
{
  const size_t Unit = UnitOf(Width);
  const UINT32 Register = RegisterOf(Address);
  if (This == nullptr || Buffer == nullptr || Unit == 0 || Count > PciIoDevice::kConfigSpaceSize ||
      Register % Unit != 0 || Register > PciIoDevice::kConfigSpaceSize ||
      Unit * Count > PciIoDevice::kConfigSpaceSize - Register) {
    return EFI_INVALID_PARAMETER;
  }
  PciIoDevice *Function = Of(This).FunctionAt(Address);
  if (Function != nullptr) {
    std::memcpy(&Function->ConfigSpace()[Register], Buffer, Unit * Count);
  }
  return EFI_SUCCESS;
}

} // namespace Host

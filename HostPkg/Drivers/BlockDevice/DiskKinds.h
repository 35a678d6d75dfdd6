// The protocols a disk has by its kind, beside its block I/O: the disk information of a
// SATA or NVMe disk, the pass-through of the board's NVMe controller, and the USB I/O of
// a USB stick. Each answers from the disk's model, serial and size.
#pragma once

#include "DiskIdentity.h"

#include <Protocol/DiskInfo.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/UsbIo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

class Board;

enum class DiskBus {
  Sata, // PciRoot(0x0)/Pci(0x1F,0x2)/Sata(Port,0xFFFF,0)
  Nvme, // PciRoot(0x0)/Pci(0x3,0x0)/NVMe(Port + 1,EUI)
  Usb,  // PciRoot(0x0)/Pci(0x1D,0x0)/USB(Port,0), removable
  Sd,   // VenHw(kSdHostGuid,000078F20000000000)/SD(Port)
  Emmc, // VenHw(kSdHostGuid,000079F20000000000)/eMMC(Port)/Ctrl(0x0)
};

// The kinds by the names the board's options and configuration give them, in the order
// its help lists them.
struct DiskKindName {
  std::string_view Name;
  DiskBus Bus;
  // A host folder can be a volume of this kind (cards are image files only).
  bool HoldsFolders;
};
inline constexpr DiskKindName kDiskKindNames[] = {
    {"sata", DiskBus::Sata, true}, {"nvme", DiskBus::Nvme, true},  {"usb", DiskBus::Usb, true},
    {"sd", DiskBus::Sd, false},    {"emmc", DiskBus::Emmc, false},
};
inline constexpr size_t kDiskKindCount = std::size(kDiskKindNames);

// The kind called Name, among those that hold folders when FoldersOnly is set.
std::optional<DiskBus> DiskBusNamed(std::string_view Name, bool FoldersOnly);
// The names of the kinds (those that hold folders when FoldersOnly is set), Separator
// between them and Last before the last: "sata|nvme|usb", "sata, nvme or usb".
std::string DiskKindList(bool FoldersOnly, std::string_view Separator, std::string_view Last);

// The board's SD and eMMC host controllers: one vendor GUID, their register base as data.
inline constexpr EFI_GUID kSdHostGuid = {0x0D51905B, 0xB77E, 0x452A, {0xA2, 0xC0, 0xEC, 0xA0, 0xCC, 0x8D, 0x51, 0x4A}};
inline constexpr UINT64 kSdHostBase = 0xF2780000;
inline constexpr UINT64 kEmmcHostBase = 0xF2790000;

inline constexpr UINT16 kBoardVendorId = kBoardPciVendorId;
inline constexpr UINT16 kBoardUsbProductId = 0x0D15;

// The EUI-64 of an NVMe namespace, fixed so that its path is the same on every run.
inline constexpr UINT64 NvmeNamespaceUuid(UINT32 NamespaceId)
{
  return 0x00A0C95445535300ULL | NamespaceId;
}

// Disk information over fixed identify data; inquiry and sense data are not kept.
class DiskInfoDevice {
public:
  DiskInfoDevice(const EFI_GUID &Interface, std::vector<UINT8> IdentifyData);
  DiskInfoDevice(const DiskInfoDevice &) = delete;
  DiskInfoDevice &operator=(const DiskInfoDevice &) = delete;

  EFI_DISK_INFO_PROTOCOL *Protocol() { return &Record_.Protocol; }
  EFI_STATUS Identify(VOID *IdentifyData, UINT32 *IdentifyDataSize) const;

  struct Record {
    EFI_DISK_INFO_PROTOCOL Protocol;
    DiskInfoDevice *Owner;
  };

private:
  Record Record_{};
  std::vector<UINT8> IdentifyData_;
};

// The NVMe controller at PciRoot(0x0)/Pci(0x3,0x0), one per board, shared by the NVMe
// disks that are its namespaces. Its pass-through answers the admin Identify commands;
// the model and serial it reports are those of its lowest namespace's disk.
class NvmeController : public std::enable_shared_from_this<NvmeController> {
public:
  // The board's controller, made with its handle when no disk holds it yet.
  static std::shared_ptr<NvmeController> ForBoard(Board &B, std::string &Error);
  ~NvmeController();
  NvmeController(const NvmeController &) = delete;
  NvmeController &operator=(const NvmeController &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThruProtocol() { return &Record_.Protocol; }

  // False when the namespace id is taken.
  bool AddNamespace(UINT32 NamespaceId, const DiskIdentity &Identity, UINT64 Blocks, UINT32 BlockSize);
  void RemoveNamespace(UINT32 NamespaceId);

  EFI_STATUS PassThru(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet);
  EFI_STATUS GetNextNamespace(UINT32 *NamespaceId) const;
  EFI_STATUS BuildDevicePath(UINT32 NamespaceId, EFI_DEVICE_PATH_PROTOCOL **DevicePath) const;
  EFI_STATUS GetNamespace(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *NamespaceId) const;

  struct Record {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Protocol;
    NvmeController *Owner;
    UINT64 Signature;
  };
  static constexpr UINT64 kSignature = 0x4C5254434D564E48ULL; // "HNVMCTRL"

private:
  explicit NvmeController(Board &B);

  struct Namespace {
    UINT32 Id;
    DiskIdentity Identity;
    UINT64 Blocks;
    UINT32 BlockSize;
  };
  const Namespace *FindNamespace(UINT32 NamespaceId) const;

  Board &Board_;
  EFI_HANDLE Handle_ = nullptr;
  bool OnPciFunction_ = false; // Handle_ is the board's PCI function, not the controller's own
  std::vector<UINT8> Path_;
  EFI_NVM_EXPRESS_PASS_THRU_MODE Mode_{};
  Record Record_{};
  std::vector<Namespace> Namespaces_; // by ascending id
};

// The USB I/O of a mass-storage stick (class 8, SCSI transparent subclass 6, bulk-only
// protocol 0x50): descriptors and the manufacturer, product (model) and serial strings
// in US English. Transfers are not offered.
class UsbIoDevice {
public:
  UsbIoDevice(Board &B, std::u16string Manufacturer, const DiskIdentity &Identity);
  UsbIoDevice(const UsbIoDevice &) = delete;
  UsbIoDevice &operator=(const UsbIoDevice &) = delete;

  EFI_USB_IO_PROTOCOL *Protocol() { return &Record_.Protocol; }

  static constexpr UINT16 kLanguage = 0x0409;
  static constexpr UINT8 kManufacturerIndex = 1;
  static constexpr UINT8 kProductIndex = 2;
  static constexpr UINT8 kSerialIndex = 3;

  EFI_STATUS GetDeviceDescriptor(EFI_USB_DEVICE_DESCRIPTOR *Descriptor) const;
  EFI_STATUS GetConfigDescriptor(EFI_USB_CONFIG_DESCRIPTOR *Descriptor) const;
  EFI_STATUS GetInterfaceDescriptor(EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) const;
  EFI_STATUS GetEndpointDescriptor(UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) const;
  EFI_STATUS GetStringDescriptor(UINT16 LangId, UINT8 StringId, CHAR16 **String) const;
  EFI_STATUS GetSupportedLanguages(UINT16 **LangIdTable, UINT16 *TableSize);

  struct Record {
    EFI_USB_IO_PROTOCOL Protocol;
    UsbIoDevice *Owner;
  };

private:
  Board &Board_;
  Record Record_{};
  std::u16string Strings_[3]; // manufacturer, product, serial
  UINT16 Languages_[1] = {kLanguage};
};

// The protocols of one disk's kind, made together and installed on the disk's handle:
// by the owner with Interfaces() (then they must outlive the handle), or by InstallOn(),
// undone when this ends.
class DiskKindProtocols {
public:
  // Nullptr with Error set for a model or serial that does not fit, or a taken NVMe
  // namespace (Port + 1).
  static std::unique_ptr<DiskKindProtocols> Create(Board &B, DiskBus Bus, UINT16 Port, const DiskIdentity &Identity,
                                                   UINT64 Blocks, UINT32 BlockSize, std::string &Error);
  ~DiskKindProtocols();
  DiskKindProtocols(const DiskKindProtocols &) = delete;
  DiskKindProtocols &operator=(const DiskKindProtocols &) = delete;

  struct Interface {
    const EFI_GUID *Protocol;
    VOID *Pointer;
  };
  std::vector<Interface> Interfaces() const;
  EFI_STATUS InstallOn(EFI_HANDLE Handle);

private:
  DiskKindProtocols(Board &B, UINT32 Namespace) : Board_(B), Namespace_(Namespace) {}

  Board &Board_;
  UINT32 Namespace_;
  EFI_HANDLE InstalledOn_ = nullptr;
  std::unique_ptr<DiskInfoDevice> DiskInfo_;
  std::shared_ptr<NvmeController> Nvme_;
  std::unique_ptr<UsbIoDevice> UsbIo_;
};

} // namespace Host

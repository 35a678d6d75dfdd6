// The board's topology built from its configuration: each kind's ports, the volumes'
// device paths and partition GUIDs, the controllers' default MAC addresses, and the
// mounting of the configured volumes and disks.
#include "BoardConfig.h"

#include "Board.h"
#include "DiskKinds.h"
#include "DriverModel.h"
#include "HostFileSystemDriver.h"

#include <Protocol/DevicePath.h>

#include <array>
#include <cstring>

namespace Host {

namespace {

// Block 0x800 is 1 MiB at 512 bytes a block. Mount counts the same start into the disk's size, so
// the device path and the disk agree on where the partition lies.
constexpr UINT64 kPartitionStart = 0x800;
// 0x100000 blocks of 512 bytes are 512 MiB, the partition size of a folder without a limit.
constexpr UINT64 kDefaultPartitionBlocks = 0x100000;
constexpr UINT64 kBlockSize = 512;

// The backup GPT after a volume's partition: its entries and header.
constexpr UINT64 kGptTailBlocks = 33;

// A limit is rounded up to whole blocks: 1000 bytes give (1000 + 511) / 512 = 2 blocks. Both the
// partition node and the disk size come from here and so cannot differ.
UINT64 PartitionBlocks(const VolumeConfig &Volume)
{
  return Volume.Folder.SizeLimit ? (*Volume.Folder.SizeLimit + kBlockSize - 1) / kBlockSize : kDefaultPartitionBlocks;
}

DiskIdentity VolumeIdentity(const VolumeConfig &Volume)
{
  return {Volume.Model.value_or(DefaultDiskModel(Volume.Folder.Folder)),
          Volume.Serial.value_or(DefaultDiskSerial(Volume.Folder.Folder))};
}

// Size has to equal the length in the node's header, since a reader of the path steps from node to
// node by that length.
void PutNode(std::vector<UINT8> &Path, const void *Node, size_t Size)
{
  const auto *Bytes = static_cast<const UINT8 *>(Node);
  Path.insert(Path.end(), Bytes, Bytes + Size);
}

// The node starts zeroed, so fields the caller leaves alone are 0. The length is stored low byte
// first: a 42-byte node gets 0x2A, 0x00.
template <typename T> T MakeNode(UINT8 Type, UINT8 SubType)
{
  T Node{};
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = UINT8(sizeof(T) & 0xFF);
  Node.Header.Length[1] = UINT8(sizeof(T) >> 8);
  return Node;
}

// FNV-1a, 64 bits.
UINT64 Hash(std::string_view Text, UINT64 Seed)
{
  // The seed changes the starting value, so one text gives a different hash for each purpose.
  UINT64 Value = 0xCBF29CE484222325ULL ^ Seed;
  for (const char C : Text) {
    // Without the cast a byte above 0x7F in a path could be sign-extended and flip the upper 56
    // bits as well.
    Value ^= UINT8(C);
    Value *= 0x100000001B3ULL;
  }
  return Value;
}

} // namespace

// The address depends on the absolute state folder and the index alone: it stays the same from run
// to run, while another state folder or controller hashes a different text.
MacAddressBytes DefaultNicMac(const std::filesystem::path &StateDir, UINT32 Index)
{
  std::error_code Ignored;
  std::filesystem::path Folder = std::filesystem::absolute(StateDir, Ignored).lexically_normal();
  // A trailing slash leaves an empty file name: "/a/b/" becomes "/a/b" here, so both spellings
  // give the same address.
  if (!Folder.has_filename()) {
    Folder = Folder.parent_path();
  }
  const std::string Text = Folder.string() + "#nic" + std::to_string(Index);
  const UINT64 Value = Hash(Text, 0x4E4943);
  MacAddressBytes Mac{};
  for (size_t Byte = 0; Byte < Mac.size(); Byte++) {
    Mac[Byte] = UINT8(Value >> (8 * Byte));
  }
  // Locally administered, unicast.
  Mac[0] = UINT8((Mac[0] & 0xFC) | 0x02);
  return Mac;
}

// With none configured the board still gets one EEPROM with default settings.
std::vector<EepromSettings> BoardEepromsOf(const BoardConfig &Config)
{
  if (Config.Eeproms.empty()) {
    return {EepromSettings{}};
  }
  return Config.Eeproms;
}

// Ports count from 0 for each kind, volumes before disks: a SATA volume, an NVMe volume and a SATA
// disk get 0, 0 and 1. This has to run before Mount, which puts the ports into the device paths.
void AssignPorts(BoardConfig &Config)
{
  std::array<UINT16, kStorageKindCount> Next{};
  for (auto &Volume : Config.Volumes) {
    Volume.Port = Next[size_t(Volume.Kind)]++;
  }
  for (auto &Disk : Config.Disks) {
    Disk.Port = Next[size_t(Disk.Kind)]++;
  }
}

// The GUID follows from the folder's path, not its contents, so boot options naming the partition
// survive a restart. The path is normalized but not made absolute: "a/./b" equals "a/b", while a
// relative and an absolute spelling give different GUIDs.
EFI_GUID VolumePartitionGuid(const std::filesystem::path &Folder)
{
  const std::string Text = Folder.lexically_normal().string();
  const UINT64 High = Hash(Text, 0);
  const UINT64 Low = Hash(Text, 0x5A5A5A5A5A5A5A5AULL);
  EFI_GUID Guid{};
  Guid.Data1 = UINT32(High >> 32);
  Guid.Data2 = UINT16(High >> 16);
  // A version 4 (random) GUID of the RFC 4122 variant, as partitioning tools make them.
  Guid.Data3 = UINT16((High & 0x0FFF) | 0x4000);
  for (unsigned Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = UINT8(Low >> (56 - 8 * Index));
  }
  // The top two bits become 10, so 0xFF turns into 0xBF.
  Guid.Data4[0] = UINT8((Guid.Data4[0] & 0x3F) | 0x80);
  return Guid;
}

// Builds root, PCI controller, disk, partition and end node in that order. The first SATA folder
// without a limit reads
// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,GUID,0x800,0x100000).
std::vector<UINT8> VolumeDevicePath(const VolumeConfig &Volume)
{
  std::vector<UINT8> Path;
  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = EISA_PNP_ID(0x0A03);
  Root.UID = 0;
  PutNode(Path, &Root, sizeof(Root));
  auto Pci = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  const EFI_GUID Guid = VolumePartitionGuid(Volume.Folder.Folder);
  switch (Volume.Kind) {
  case StorageKind::Sata: {
    Pci.Device = 0x1F;
    Pci.Function = 0x2;
    PutNode(Path, &Pci, sizeof(Pci));
    auto Sata = MakeNode<SATA_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
    Sata.HBAPortNumber = Volume.Port;
    // 0xFFFF says that the disk is attached directly, without a port multiplier.
    Sata.PortMultiplierPortNumber = 0xFFFF;
    Sata.Lun = 0;
    PutNode(Path, &Sata, sizeof(Sata));
    break;
  }
  case StorageKind::Nvme: {
    Pci.Device = 0x3;
    Pci.Function = 0x0;
    PutNode(Path, &Pci, sizeof(Pci));
    auto Nvme = MakeNode<NVME_NAMESPACE_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
    // NVMe namespaces are numbered from 1, so port 0 becomes namespace 1.
    Nvme.NamespaceId = UINT32(Volume.Port) + 1;
    std::memcpy(&Nvme.NamespaceUuid, Guid.Data4, sizeof(Nvme.NamespaceUuid));
    PutNode(Path, &Nvme, sizeof(Nvme));
    break;
  }
  case StorageKind::Usb: {
    Pci.Device = 0x1D;
    Pci.Function = 0x0;
    PutNode(Path, &Pci, sizeof(Pci));
    auto Usb = MakeNode<USB_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_DP);
    Usb.ParentPortNumber = UINT8(Volume.Port);
    Usb.InterfaceNumber = 0;
    PutNode(Path, &Usb, sizeof(Usb));
    break;
  }
  case StorageKind::Sd:
  case StorageKind::Emmc:
    // Refused for folders when parsed.
    break;
  }
  auto Hd = MakeNode<HARDDRIVE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  Hd.PartitionNumber = 1;
  Hd.PartitionStart = kPartitionStart;
  Hd.PartitionSize = PartitionBlocks(Volume);
  std::memcpy(Hd.Signature, &Guid, sizeof(Guid));
  Hd.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Hd.SignatureType = SIGNATURE_TYPE_GUID;
  PutNode(Path, &Hd, sizeof(Hd));
  const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  PutNode(Path, &End, sizeof(End));
  return Path;
}

BoardStorage::BoardStorage(Board &B) : Driver_(std::make_unique<HostFileSystemDriver>(B)) {}

BoardStorage::~BoardStorage() = default;

// Works in three passes: folder devices, disk images, then connecting the folders. The first
// failure returns nullptr, and Storage releases the volumes gathered so far.
std::unique_ptr<BoardStorage> BoardStorage::Mount(Board &B, const BoardConfig &Config, const DiskMounter &MountDisk,
                                                  std::string &Error)
{
  std::unique_ptr<BoardStorage> Storage(new BoardStorage(B));
  for (const auto &Volume : Config.Volumes) {
    std::error_code Failure;
    if (!std::filesystem::is_directory(Volume.Folder.Folder, Failure)) {
      Error = "the folder " + Volume.Folder.Folder.string() + " does not exist";
      return nullptr;
    }
    std::string Reason;
    // The disk spans the blocks before the partition, the partition and the backup GPT: 0x800 +
    // 0x100000 + 33 = 0x100821 blocks by default.
    auto Kind =
        DiskKindProtocols::Create(B, Volume.Kind, Volume.Port, VolumeIdentity(Volume),
                                  kPartitionStart + PartitionBlocks(Volume) + kGptTailBlocks, kBlockSize, Reason);
    if (Kind == nullptr) {
      Error = Volume.Folder.Folder.string() + ": " + Reason;
      return nullptr;
    }
    auto Device = std::make_unique<HostFolderDevice>(B, Volume.Folder, VolumeDevicePath(Volume));
    // The device comes first because the disk kind's protocols go onto the handle it made.
    if (EFI_ERROR(Device->InstallStatus()) || EFI_ERROR(Kind->InstallOn(Device->Handle()))) {
      Error = "cannot make the device of " + Volume.Folder.Folder.string();
      return nullptr;
    }
    Storage->Kinds_.push_back(std::move(Kind));
    Storage->Volumes_.push_back(std::move(Device));
  }
  for (const auto &Disk : Config.Disks) {
    if (!MountDisk) {
      Error = "disk images cannot be mounted by this board (" + Disk.Image.string() + ")";
      return nullptr;
    }
    if (!MountDisk(B, Disk, Error)) {
      return nullptr;
    }
  }
  for (const auto &Device : Storage->Volumes_) {
    // The status is not looked at, since the VolumeOn check below tells whether the file system
    // driver really took the handle.
    B.Drivers().ConnectController(Device->Handle(), nullptr, nullptr, TRUE);
    if (Storage->Driver_->VolumeOn(Device->Handle()) == nullptr) {
      Error = "cannot open the folder " + Device->Settings().Folder.string();
      return nullptr;
    }
  }
  return Storage;
}

} // namespace Host

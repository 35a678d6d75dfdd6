/*
 * Publishes the partitions of a disk as block devices on handles of their own. Start holds the
 * parent's protocols by driver, has FindPartitions read the table and lets AddChild build a handle
 * per partition; block requests on it go back to the parent, shifted by the partition's start.
 * Children_ owns the partitions of every controller, so lookups compare the parent handle too.
 * Stop first gets the child handles, which RemoveChild takes down, and then a call with none,
 * which releases the parent.
 */
#include "PartitionDriver.h"

#include "Board.h"
#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <Guid/Gpt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace Host {

namespace {

// The bytes of a device path up to its end node, or nothing when a node is malformed.
std::optional<size_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL &Path)
{
  // The end node's offset equals the number of bytes before it, which is where AddChild puts a
  // further node.
  const DevicePathEnd End = FindDevicePathEnd(&Path, SIZE_MAX, false);
  return End.Found ? std::optional<size_t>(End.Offset) : std::nullopt;
}

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL &Node)
{
  // The end of one instance in a multi-instance path has another subtype and does not count.
  return Node.Type == END_DEVICE_PATH_TYPE && Node.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

struct FreeDeleter {
  // Memory from std::aligned_alloc has to go back through std::free, not delete.
  void operator()(UINT8 *Block) const { std::free(Block); }
};

} // namespace

// A partition's block device: its blocks are the parent's, shifted by the start.
class PartitionDriver::Child : public BlockIoDevice {
public:
  Child(EFI_HANDLE ParentHandle, EFI_BLOCK_IO_PROTOCOL &Parent, const PartitionInfo &Info)
      : ParentHandle_(ParentHandle), Parent_(Parent), Info_(Info)
  {
    const EFI_BLOCK_IO_MEDIA &ParentMedia = *Parent.Media;
    EFI_BLOCK_IO_MEDIA &M = Media();
    // Block size, media id and alignment come from the parent as they are now; the lines below
    // change what differs for a partition.
    M = ParentMedia;
    M.LogicalPartition = TRUE;
    M.WriteCaching = FALSE;
    // A partition of 1000 blocks ends at block 999. Blocks must be at least 1, or the subtraction
    // wraps round.
    M.LastBlock = Info.Blocks - 1;
    M.LowestAlignedLba = 0;
  }

  // Null until AddChild installs the protocols, which makes the handle.
  EFI_HANDLE Handle = nullptr;
  // The installed device path interface is this buffer itself, so it must not grow or change while
  // the handle carries it.
  std::vector<UINT8> Path;
  EFI_HANDLE ParentHandle() const { return ParentHandle_; }
  const PartitionInfo &Info() const { return Info_; }

protected:
  EFI_STATUS ReadMedia(EFI_LBA Lba, std::span<UINT8> Buffer) override
  {
    if (Aligned(Buffer.data())) {
      // Lba counts from the partition's first block: with a start of 2048, block 10 is the
      // parent's block 2058.
      return Parent_.ReadBlocks(&Parent_, Media().MediaId, Info_.Start + Lba, Buffer.size(), Buffer.data());
    }
    std::unique_ptr<UINT8, FreeDeleter> Bounce(AlignedBlock(Buffer.size()));
    if (Bounce == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = Parent_.ReadBlocks(&Parent_, Media().MediaId, Info_.Start + Lba, Buffer.size(), Bounce.get());
    // The caller's buffer is left untouched when the parent's read fails.
    if (!EFI_ERROR(Status)) {
      std::memcpy(Buffer.data(), Bounce.get(), Buffer.size());
    }
    return Status;
  }

  EFI_STATUS WriteMedia(EFI_LBA Lba, std::span<const UINT8> Buffer) override
  {
    if (Aligned(Buffer.data())) {
      // The cast is needed because WriteBlocks takes a non-const pointer, though it only reads
      // from it.
      return Parent_.WriteBlocks(&Parent_, Media().MediaId, Info_.Start + Lba, Buffer.size(),
                                 const_cast<UINT8 *>(Buffer.data()));
    }
    std::unique_ptr<UINT8, FreeDeleter> Bounce(AlignedBlock(Buffer.size()));
    if (Bounce == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Unlike in a read, the aligned block has to be filled before the parent sees it.
    std::memcpy(Bounce.get(), Buffer.data(), Buffer.size());
    return Parent_.WriteBlocks(&Parent_, Media().MediaId, Info_.Start + Lba, Buffer.size(), Bounce.get());
  }

  EFI_STATUS FlushMedia() override { return Parent_.FlushBlocks(&Parent_); }

private:
  // The disk I/O's bounce blocks need not meet the parent's alignment; the parent's
  // rule is kept by copying through an aligned block.
  bool Aligned(const UINT8 *Data) const
  {
    UINT32 Align = Parent_.Media->IoAlign;
    // An IoAlign of 0 or 1 asks for nothing, and testing that first keeps 0 out of the remainder.
    // With 512, address 0x1200 passes and 0x1210 goes through an aligned block.
    return Align <= 1 || reinterpret_cast<std::uintptr_t>(Data) % Align == 0;
  }
  UINT8 *AlignedBlock(size_t Size) const
  {
    // Small values such as 2 are raised to the platform's own alignment, which std::aligned_alloc
    // accepts.
    size_t Align = std::max<size_t>(Parent_.Media->IoAlign, alignof(std::max_align_t));
    // The size is rounded up to a multiple of the alignment: 512 bytes at an alignment of 4096
    // take 4096.
    return static_cast<UINT8 *>(std::aligned_alloc(Align, (Size + Align - 1) / Align * Align));
  }

  EFI_HANDLE ParentHandle_;
  EFI_BLOCK_IO_PROTOCOL &Parent_;
  PartitionInfo Info_;
};

PartitionDriver::PartitionDriver(Board &B) : BuiltinDriver(B, u"Partition Driver", 0x10) {}

PartitionDriver::~PartitionDriver()
{
  // Children left at the board's end go with their handles.
  for (const std::unique_ptr<Child> &Part : Children_) {
    // A handle may have gone before the driver. Those left are destroyed here, while the Child
    // objects their interfaces point into still exist.
    if (Owner().Protocols().IsValidHandle(Part->Handle)) {
      Owner().Protocols().DestroyHandle(Part->Handle);
    }
  }
}

EFI_STATUS PartitionDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  // No path, an end node or a hard drive node lets the driver go on. The node does not choose a
  // partition, since Start publishes what it finds whatever the path names.
  if (RemainingDevicePath != nullptr && !IsEndNode(*RemainingDevicePath) &&
      (RemainingDevicePath->Type != MEDIA_DEVICE_PATH || RemainingDevicePath->SubType != MEDIA_HARDDRIVE_DP)) {
    return EFI_UNSUPPORTED;
  }
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOLEAN Logical = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media->LogicalPartition;
  Protocols.CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, ImageHandle(), Controller);
  // Partitions are not searched for partitions of their own.
  if (Logical) {
    return EFI_UNSUPPORTED;
  }
  // Each protocol is opened by driver as a trial and closed again. Where this driver already runs
  // the open fails with EFI_ALREADY_STARTED, and where another driver holds the protocol, with
  // EFI_ACCESS_DENIED.
  for (const EFI_GUID *Guid : {&gEfiDiskIoProtocolGuid, &gEfiDevicePathProtocolGuid}) {
    Status =
        Protocols.OpenProtocol(Controller, Guid, &Interface, ImageHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Protocols.CloseProtocol(Controller, Guid, ImageHandle(), Controller);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::OpenParent(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL **BlockIo,
                                       EFI_DISK_IO_PROTOCOL **DiskIo, EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  // The block I/O is held by driver too, so a media change (its reinstall) stops us and
  // the partitions are read again.
  struct Open {
    const EFI_GUID *Guid;
    VOID **Interface;
  };
  const Open Opens[] = {{&gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(BlockIo)},
                        {&gEfiDiskIoProtocolGuid, reinterpret_cast<VOID **>(DiskIo)},
                        {&gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(DevicePath)}};
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (size_t Index = 0; Index < std::size(Opens); Index++) {
    EFI_STATUS Status = Protocols.OpenProtocol(Controller, Opens[Index].Guid, Opens[Index].Interface, ImageHandle(),
                                               Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      // Only the opens that succeeded are undone, last first: a failure at index 2 closes 1 and
      // then 0.
      while (Index-- > 0) {
        Protocols.CloseProtocol(Controller, Opens[Index].Guid, ImageHandle(), Controller);
      }
      return Status;
    }
  }
  return EFI_SUCCESS;
}

void PartitionDriver::CloseParent(EFI_HANDLE Controller)
{
  // The reverse of the order in OpenParent.
  for (const EFI_GUID *Guid : {&gEfiDevicePathProtocolGuid, &gEfiDiskIoProtocolGuid, &gEfiBlockIoProtocolGuid}) {
    Owner().Protocols().CloseProtocol(Controller, Guid, ImageHandle(), Controller);
  }
}

EFI_STATUS PartitionDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  EFI_STATUS Status = OpenParent(Controller, &BlockIo, &DiskIo, &DevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!BlockIo->Media->MediaPresent) {
    CloseParent(Controller);
    return EFI_NO_MEDIA;
  }
  std::vector<PartitionInfo> Partitions = FindPartitions(*Owner().BootServices(), *BlockIo, *DiskIo);
  bool Published = false;
  for (const PartitionInfo &Partition : Partitions) {
    // A partition that can't be published is passed over; one success is enough for Start to keep
    // the disk.
    if (!EFI_ERROR(AddChild(Controller, *BlockIo, *DevicePath, Partition))) {
      Published = true;
    }
  }
  if (!Published) {
    // With nothing published the disk is released, so that another driver can open it by driver.
    CloseParent(Controller);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::AddChild(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL &ParentBlockIo,
                                     const EFI_DEVICE_PATH_PROTOCOL &ParentPath, const PartitionInfo &Partition)
{
  std::optional<size_t> ParentBytes = PathBytes(ParentPath);
  if (!ParentBytes) {
    return EFI_INVALID_PARAMETER;
  }
  auto Part = std::make_unique<Child>(Controller, ParentBlockIo, Partition);
  HARDDRIVE_DEVICE_PATH Node{};
  // The length is stored low byte first; the node's 42 bytes fit in the low byte, so the high one
  // is 0.
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {UINT8(sizeof(Node)), 0}};
  Node.PartitionNumber = Partition.Number;
  Node.PartitionStart = Partition.Start;
  Node.PartitionSize = Partition.Blocks;
  std::memcpy(Node.Signature, Partition.Signature, sizeof(Node.Signature));
  Node.MBRType = Partition.MbrType;
  Node.SignatureType = Partition.SignatureType;
  const auto *Parent = reinterpret_cast<const UINT8 *>(&ParentPath);
  const auto *NodeBytes = reinterpret_cast<const UINT8 *>(&Node);
  const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  // The path is the parent's without its end node, then the partition's node, then a new end node.
  // A parent of 30 bytes before its end gives 30 + 42 + 4 = 76.
  Part->Path.assign(Parent, Parent + *ParentBytes);
  Part->Path.insert(Part->Path.end(), NodeBytes, NodeBytes + sizeof(Node));
  Part->Path.insert(Part->Path.end(), End, End + sizeof(End));

  ProtocolDatabase &Protocols = Owner().Protocols();
  std::vector<ProtocolDatabase::InterfacePair> Pairs = {{&gEfiDevicePathProtocolGuid, Part->Path.data()},
                                                        {&gEfiBlockIoProtocolGuid, Part->BlockIo()},
                                                        {&gEfiDiskIoProtocolGuid, Part->DiskIo()}};
  if (Partition.SystemPartition) {
    // The GUID alone marks a system partition, so it has no interface.
    Pairs.push_back({&gEfiPartTypeSystemPartGuid, nullptr});
  }
  EFI_STATUS Status = Protocols.InstallMultipleProtocolInterfaces(&Part->Handle, Pairs);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  // Opening the parent's disk I/O for the child records the partition as a child of the disk, and
  // that is how its handle comes to be passed to Stop.
  Status = Protocols.OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, ImageHandle(), Part->Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    // The protocols must come off before Part is freed on return, or the handle would point into
    // freed memory.
    Protocols.UninstallMultipleProtocolInterfaces(Part->Handle, Pairs);
    return Status;
  }
  Children_.push_back(std::move(Part));
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::RemoveChild(EFI_HANDLE Controller, EFI_HANDLE ChildHandle)
{
  // Both handles must match, so a partition can't be removed through a disk it does not belong to.
  auto Found = std::find_if(Children_.begin(), Children_.end(), [&](const std::unique_ptr<Child> &Part) {
    return Part->Handle == ChildHandle && Part->ParentHandle() == Controller;
  });
  if (Found == Children_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Child &Part = **Found;
  ProtocolDatabase &Protocols = Owner().Protocols();
  Protocols.CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, ImageHandle(), ChildHandle);
  // The pairs must repeat those of AddChild, with the same pointers, because an uninstall matches
  // the interface as well as the GUID.
  std::vector<ProtocolDatabase::InterfacePair> Pairs = {{&gEfiDevicePathProtocolGuid, Part.Path.data()},
                                                        {&gEfiBlockIoProtocolGuid, Part.BlockIo()},
                                                        {&gEfiDiskIoProtocolGuid, Part.DiskIo()}};
  if (Part.Info().SystemPartition) {
    Pairs.push_back({&gEfiPartTypeSystemPartGuid, nullptr});
  }
  EFI_STATUS Status = Protocols.UninstallMultipleProtocolInterfaces(ChildHandle, Pairs);
  if (EFI_ERROR(Status)) {
    // Someone would not let go of the partition: it stays, still tied to its parent.
    VOID *Interface = nullptr;
    Protocols.OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, &Interface, ImageHandle(), ChildHandle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  // Frees the path and the block device, which is allowed only now that no protocol on the handle
  // refers to them.
  Children_.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  if (NumberOfChildren == 0) {
    CloseParent(Controller);
    return EFI_SUCCESS;
  }
  bool AllStopped = true;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    // A refusal does not end the loop, so one busy partition does not keep the others. A handle
    // that is not a child of this disk counts as a failure too.
    if (EFI_ERROR(RemoveChild(Controller, ChildHandleBuffer[Index]))) {
      AllStopped = false;
    }
  }
  return AllStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

std::u16string PartitionDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE ChildHandle)
{
  for (const std::unique_ptr<Child> &Part : Children_) {
    // Without a child handle, any partition of the controller is enough to name the disk; with
    // one, both handles must match. If none does, the name is empty.
    if (Part->ParentHandle() != Controller || (ChildHandle != nullptr && Part->Handle != ChildHandle)) {
      continue;
    }
    if (ChildHandle == nullptr) {
      return u"Partitioned Disk";
    }
    return Part->Info().SignatureType == SIGNATURE_TYPE_GUID ? u"GPT Partition" : u"MBR Partition";
  }
  return {};
}

} // namespace Host

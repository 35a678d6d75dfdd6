/*
 * Turns ranges of memory into block devices through the RAM disk protocol. Register checks a
 * range, builds a device path for it, installs that path and block I/O on a new handle, and gives
 * the caller a pool copy of the path; Unregister finds the disk again by comparing those bytes.
 * Both work on the service most recently installed, held in one file-wide pointer. Each disk owns
 * the path bytes and block I/O its handle refers to, so the interfaces must go before the disk
 * does.
 */
#include "RamDiskService.h"

#include "Board.h"
#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Host {

namespace {
// The protocol's members take no instance pointer: the installed service is found here.
RamDiskService *gInstalled = nullptr;

// The longest device path the service reads, a parent's or a disk's.
constexpr size_t kMaxPathBytes = 4096;
} // namespace

// One registered disk: its memory read and written in blocks.
class RamDiskService::Disk : public BlockIoDevice {
public:
  // Size must be a nonzero multiple of the block size, which Register checks. LastBlock is
  // inclusive: eight blocks give 7.
  Disk(UINT64 Base, UINT64 Size, std::vector<UINT8> Path) : Base_(Base), Size_(Size), Path_(std::move(Path))
  {
    Media().BlockSize = kBlockSize;
    Media().LastBlock = Size / kBlockSize - 1;
    Media().MediaPresent = TRUE;
    Media().MediaId = 1;
  }
  // The installed device path points at these bytes, so they must not be changed or resized while
  // the disk is registered.
  std::vector<UINT8> &Path() { return Path_; }
  EFI_HANDLE Handle = nullptr;

protected:
  // Copies straight from the memory at Base_ without a range check: Lba and the buffer's size must
  // already fit the disk.
  EFI_STATUS ReadMedia(EFI_LBA Lba, std::span<UINT8> Buffer) override
  {
    std::memcpy(Buffer.data(), reinterpret_cast<const UINT8 *>(Base_) + Lba * kBlockSize, Buffer.size());
    return EFI_SUCCESS;
  }
  EFI_STATUS WriteMedia(EFI_LBA Lba, std::span<const UINT8> Buffer) override
  {
    std::memcpy(reinterpret_cast<UINT8 *>(Base_) + Lba * kBlockSize, Buffer.data(), Buffer.size());
    return EFI_SUCCESS;
  }
  // Writes land in memory at once, so nothing is left to flush.
  EFI_STATUS FlushMedia() override { return EFI_SUCCESS; }

private:
  // The memory stays the registering caller's; the disk neither allocates nor frees it.
  UINT64 Base_;
  UINT64 Size_;
  std::vector<UINT8> Path_;
};

RamDiskService::RamDiskService(Board &B) : Board_(B)
{
  Protocol_.Register = Register;
  Protocol_.Unregister = Unregister;
  Status_ =
      B.Protocols().InstallProtocolInterface(&Handle_, &gEfiRamDiskProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol_);
  // Set only on success, so a service that failed to install does not take the place of a working
  // one.
  if (Status_ == EFI_SUCCESS) {
    gInstalled = this;
  }
}

RamDiskService::~RamDiskService()
{
  for (auto &D : Disks_) {
    Board_.Protocols().UninstallProtocolInterface(D->Handle, &gEfiBlockIoProtocolGuid, D->BlockIo());
    Board_.Protocols().UninstallProtocolInterface(D->Handle, &gEfiDevicePathProtocolGuid, D->Path().data());
  }
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiRamDiskProtocolGuid, &Protocol_);
  }
  // A later service may have taken the pointer over, and must keep it.
  if (gInstalled == this) {
    gInstalled = nullptr;
  }
}

// The index is a position in the current list, so it shifts when an earlier disk is unregistered;
// at throws when it is past the end.
EFI_HANDLE RamDiskService::DiskHandle(size_t Index) const
{
  return Disks_.at(Index)->Handle;
}

EFI_STATUS EFIAPI RamDiskService::Register(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                           EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                           EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  RamDiskService *Self = gInstalled;
  if (Self == nullptr || RamDiskSize == 0 || RamDiskSize % kBlockSize != 0 || RamDiskBase == 0 ||
      RamDiskType == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Path;
  if (ParentDevicePath != nullptr) {
    size_t ParentSize = DevicePathSize(ParentDevicePath, kMaxPathBytes);
    // Even an empty path has an end node, so a smaller size means no usable path was found.
    if (ParentSize < END_DEVICE_PATH_LENGTH) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 *Parent = reinterpret_cast<const UINT8 *>(ParentDevicePath);
    // Leaves out the parent's end node, so that the disk's node continues the path: a 22-byte
    // parent gives 18 bytes.
    Path.assign(Parent, Parent + ParentSize - END_DEVICE_PATH_LENGTH);
  }
  MEDIA_RAM_DISK_DEVICE_PATH Node{};
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, {sizeof(Node), 0}};
  // The end address is inclusive: base 0x100000 with size 0x10000 ends at 0x10FFFF.
  const UINT64 End = RamDiskBase + RamDiskSize - 1;
  std::memcpy(Node.StartingAddr, &RamDiskBase, sizeof(RamDiskBase));
  std::memcpy(Node.EndingAddr, &End, sizeof(End));
  Node.TypeGuid = *RamDiskType;
  // The counter keeps paths apart when the same range and type are registered twice, so Unregister
  // can tell the disks apart.
  Node.Instance = Self->NextInstance_++;
  const UINT8 *NodeBytes = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), NodeBytes, NodeBytes + sizeof(Node));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});

  auto D = std::make_unique<Disk>(RamDiskBase, RamDiskSize, std::move(Path));
  // The pointers are taken after the path has moved into the disk. The disk is on the heap, so
  // they stay valid when its unique_ptr moves into the list.
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, D->Path().data()},
      {&gEfiBlockIoProtocolGuid, D->BlockIo()},
  };
  EFI_STATUS Status = Self->Board_.Protocols().InstallMultipleProtocolInterfaces(&D->Handle, Pairs);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // The caller's copy of the disk's path, from pool as the protocol hands it over. Without
  // it the caller could never unregister the disk: it is not registered at all.
  VOID *Copy = nullptr;
  Status = Self->Board_.BootServices()->AllocatePool(EfiBootServicesData, D->Path().size(), &Copy);
  if (Status != EFI_SUCCESS) {
    // The interfaces point into the disk, which is destroyed on return, so they are withdrawn
    // first.
    Self->Board_.Protocols().UninstallMultipleProtocolInterfaces(D->Handle, Pairs);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Copy, D->Path().data(), D->Path().size());
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
  Self->Disks_.push_back(std::move(D));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RamDiskService::Unregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  RamDiskService *Self = gInstalled;
  if (Self == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Size = DevicePathSize(DevicePath, kMaxPathBytes);
  for (auto It = Self->Disks_.begin(); It != Self->Disks_.end(); ++It) {
    Disk &D = **It;
    // Sizes are compared first, so memcmp stays within both paths. Matching is by content, so any
    // identical copy of the path will do.
    if (D.Path().size() != Size || std::memcmp(D.Path().data(), DevicePath, Size) != 0) {
      continue;
    }
    // Null driver and child arguments disconnect every driver from the handle, so that none still
    // uses the interfaces about to go.
    Self->Board_.BootServices()->DisconnectController(D.Handle, nullptr, nullptr);
    const ProtocolDatabase::InterfacePair Pairs[] = {
        {&gEfiDevicePathProtocolGuid, D.Path().data()},
        {&gEfiBlockIoProtocolGuid, D.BlockIo()},
    };
    EFI_STATUS Status = Self->Board_.Protocols().UninstallMultipleProtocolInterfaces(D.Handle, Pairs);
    // On failure the disk stays in the list, still registered, and the caller can try again.
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    // Destroys the disk and invalidates the iterator and D, so the loop must not go on.
    Self->Disks_.erase(It);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

} // namespace Host

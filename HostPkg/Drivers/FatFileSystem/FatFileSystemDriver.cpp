/*
 * Binds the FAT volume code to handles that carry block I/O and disk I/O. Supported tests that
 * both protocols can be opened; Start opens them again, checks the first 512 bytes, mounts a
 * volume and installs its file system protocol on the same handle. Volumes_ then owns the volume
 * until Stop or the destructor removes the protocol, closes the parent protocols and drops it, in
 * that order.
 */
#include "FatFileSystemDriver.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <vector>

namespace Host {

FatFileSystemDriver::FatFileSystemDriver(Board &B) : BuiltinDriver(B, u"FAT File System Driver", 0x0A) {}

FatFileSystemDriver::~FatFileSystemDriver()
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  for (auto &[Controller, Volume] : Volumes_) {
    // A controller may have gone while its volume stayed in the map; for such a handle there is
    // nothing left to uninstall or close.
    if (Protocols.IsValidHandle(Controller)) {
      Protocols.UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, Volume->Protocol());
      CloseParent(Controller);
    }
  }
  Volumes_.clear();
}

// On success both protocols stay open and the caller must pair the call with CloseParent; on
// failure neither is left open.
EFI_STATUS FatFileSystemDriver::OpenParent(EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL **BlockIo,
                                           EFI_DISK_IO_PROTOCOL **DiskIo)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  // The block I/O is held by driver too, so a media change (its reinstall) stops us.
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gEfiDiskIoProtocolGuid, reinterpret_cast<VOID **>(DiskIo),
                                             ImageHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Protocols.OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(BlockIo),
                                  ImageHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Protocols.CloseProtocol(Controller, &gEfiDiskIoProtocolGuid, ImageHandle(), Controller);
  }
  return Status;
}

void FatFileSystemDriver::CloseParent(EFI_HANDLE Controller)
{
  for (const EFI_GUID *Guid : {&gEfiBlockIoProtocolGuid, &gEfiDiskIoProtocolGuid}) {
    Owner().Protocols().CloseProtocol(Controller, Guid, ImageHandle(), Controller);
  }
}

// No FAT check is made here, so success says no more than that both protocols can be held; Start
// may still answer EFI_UNSUPPORTED.
EFI_STATUS FatFileSystemDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  const EFI_STATUS Status = OpenParent(Controller, &BlockIo, &DiskIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseParent(Controller);
  return EFI_SUCCESS;
}

EFI_STATUS FatFileSystemDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  EFI_STATUS Status = OpenParent(Controller, &BlockIo, &DiskIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!BlockIo->Media->MediaPresent) {
    CloseParent(Controller);
    return EFI_NO_MEDIA;
  }
  // Only a FAT boot sector makes a volume; other devices are left alone.
  std::vector<UINT8> Sector(512);
  Status = DiskIo->ReadDisk(DiskIo, BlockIo->Media->MediaId, 0, Sector.size(), Sector.data());
  if (EFI_ERROR(Status) || !LooksLikeFatBootSector(Sector)) {
    CloseParent(Controller);
    // A read error goes back as it is; a sector that reads well but is not FAT becomes
    // EFI_UNSUPPORTED.
    return EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED;
  }
  VOID *Collation = nullptr;
  // Collation is optional: with a null pointer FatNames folds ASCII letters by itself.
  if (EFI_ERROR(Owner().Protocols().LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Collation))) {
    Collation = nullptr;
  }
  auto Volume =
      std::make_unique<FatVolume>(Owner(), *BlockIo, *DiskIo, static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Collation));
  // The result is not tested here because the volume keeps it and reports it when it is used.
  Volume->Mount();
  EFI_HANDLE Handle = Controller;
  Status = Owner().Protocols().InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid,
                                                        EFI_NATIVE_INTERFACE, Volume->Protocol());
  if (EFI_ERROR(Status)) {
    CloseParent(Controller);
    return Status;
  }
  // Moving the unique_ptr leaves the volume at the same address, so the protocol pointer installed
  // above stays valid.
  Volumes_[Controller] = std::move(Volume);
  return EFI_SUCCESS;
}

EFI_STATUS FatFileSystemDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  const auto Found = Volumes_.find(Controller);
  if (Found == Volumes_.end()) {
    return EFI_DEVICE_ERROR;
  }
  // Uninstalling comes first: if it is refused, the volume and its parent protocols remain as they
  // were.
  const EFI_STATUS Status = Owner().Protocols().UninstallProtocolInterface(
      Controller, &gEfiSimpleFileSystemProtocolGuid, Found->second->Protocol());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CloseParent(Controller);
  // Handles still open on the volume are refused from now on.
  Volumes_.erase(Found);
  return EFI_SUCCESS;
}

std::u16string FatFileSystemDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  const auto Found = Volumes_.find(Controller);
  if (Found == Volumes_.end() || Child != nullptr) {
    return {};
  }
  const FatVolume &Volume = *Found->second;
  if (EFI_ERROR(Volume.MountStatus())) {
    return u"FAT File System (damaged)";
  }
  constexpr const char16_t *kTypes[] = {u"FAT12 File System", u"FAT16 File System", u"FAT32 File System"};
  // The table is indexed by the enumerator's value, so its order must follow FatType.
  return kTypes[static_cast<int>(Volume.Geometry().Type)];
}

// The pointer is borrowed and ends with Stop or with this driver.
FatVolume *FatFileSystemDriver::VolumeOn(EFI_HANDLE Controller)
{
  const auto Found = Volumes_.find(Controller);
  return Found == Volumes_.end() ? nullptr : Found->second.get();
}

} // namespace Host

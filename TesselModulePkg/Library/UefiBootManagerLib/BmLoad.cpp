// Reading a load option's file: from a firmware volume, a file system or a LoadFile
// provider; the RAM disks that providers deliver file-system images on; choosing the
// first candidate that holds an image of the option's type.
#include <Library/UefiBootManagerLib.h>

#include "BmInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>

// Turns a load option's device path into a buffer holding an executable image.
// BootMgrLoadOptionImage asks BootMgrNextLoadOptionPath for one full path after another, reads
// each through FileBufferFromDevicePath and stops at the first image that BootMgrImageTypeMatches
// accepts. The readers share BmLocateOnPath, which splits a path into a handle and the part left
// over for it. A LoadFile provider may deliver a whole file system instead of an image:
// BmExpandLoadFile puts that on reserved pages, and once a path on it is returned, disk and pages
// stay until BootMgrDestroyRamDisk releases both.
extern const CHAR8 *const gEfiCallerBaseName;

namespace {

constexpr UINTN kPageSize = 4096;

EFI_RAM_DISK_PROTOCOL *mRamDisk = nullptr;

// Rounds up, so a partly used last page counts: 8192 bytes give 2 pages, 8193 give 3.
UINTN PagesFor(UINT64 Bytes)
{
  return static_cast<UINTN>((Bytes + kPageSize - 1) / kPageSize);
}

BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType)
{
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType;
}

// Tries the PE32 section first and falls back to the whole file, so a file without such a section
// can still be read. The path left below the volume must start with a firmware file node, or the
// result is NULL.
VOID *ReadFromFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Size, UINT32 *AuthenticationStatus)
{
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateOnPath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, &Remaining);
  if (Handle == NULL) {
    return nullptr;
  }
  EFI_GUID *FileGuid = FvFileNodeGuid(Remaining);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  if (FileGuid == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Fv)))) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  UINTN BufferSize = 0;
  EFI_STATUS Status = Fv->ReadSection(Fv, FileGuid, EFI_SECTION_PE32, 0, &Buffer, &BufferSize, AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    if (Buffer != NULL) {
      PoolFree(Buffer);
    }
    // ReadFile allocates only when handed a NULL buffer; a pointer left from the failed section
    // read would be taken as caller memory.
    Buffer = nullptr;
    BufferSize = 0;
    EFI_FV_FILETYPE Type;
    EFI_FV_FILE_ATTRIBUTES Attributes;
    Status = Fv->ReadFile(Fv, FileGuid, &Buffer, &BufferSize, &Type, &Attributes, AuthenticationStatus);
    if (EFI_ERROR(Status)) {
      if (Buffer != NULL) {
        PoolFree(Buffer);
      }
      return nullptr;
    }
  }
  *Size = BufferSize;
  return Buffer;
}

// A directory: *IsDirectory, and no buffer.
VOID *ReadFromFileSystem(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *Size, BOOLEAN *IsDirectory)
{
  *IsDirectory = FALSE;
  if (BmLocateOnPath(&gEfiSimpleFileSystemProtocolGuid, FilePath, nullptr) == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(OpenFileAlongDevicePath(&Walk, &File, EFI_FILE_MODE_READ, 0))) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  UINTN InfoSize = 0;
  EFI_FILE_INFO *Info = nullptr;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info = static_cast<EFI_FILE_INFO *>(PoolAlloc(InfoSize));
    Status = Info == NULL ? EFI_OUT_OF_RESOURCES : File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info);
  }
  if (!EFI_ERROR(Status) && Info != NULL) {
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      *IsDirectory = TRUE;
    } else if (Info->FileSize <= MAX_UINTN) {
      UINTN FileSize = static_cast<UINTN>(Info->FileSize);
      // An empty file still gets one byte, because a NULL buffer means failure to the callers; its
      // size is reported as 0.
      Buffer = PoolAlloc(FileSize == 0 ? 1 : FileSize);
      // Read puts the number of bytes delivered into FileSize, so a short read shows up as a
      // mismatch and is dropped like an error.
      if (Buffer != NULL && (EFI_ERROR(File->Read(File, &FileSize, Buffer)) || FileSize != Info->FileSize)) {
        PoolFree(Buffer);
        Buffer = nullptr;
      }
      if (Buffer != NULL) {
        *Size = FileSize;
      }
    }
  }
  if (Info != NULL) {
    PoolFree(Info);
  }
  File->Close(File);
  return Buffer;
}

// Serves both LoadFile and LoadFile2, whose interfaces have the same layout, which is why one
// pointer type fits either GUID. The provider is handed just the part of the path below itself.
VOID *ReadFromLoadFile(const EFI_GUID *Protocol, BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                       UINTN *Size)
{
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = BmLocateOnPath(Protocol, FilePath, &Remaining);
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  if (Handle == NULL || EFI_ERROR(gBS->HandleProtocol(Handle, Protocol, reinterpret_cast<VOID **>(&LoadFile)))) {
    return nullptr;
  }
  UINTN BufferSize = 0;
  // A size query: a provider that has the file must answer EFI_BUFFER_TOO_SMALL with a nonzero
  // size. Success without a buffer, or a warning such as EFI_WARN_FILE_SYSTEM, gives NULL.
  if (LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &BufferSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
      BufferSize == 0) {
    return nullptr;
  }
  VOID *Buffer = PoolAlloc(BufferSize);
  if (Buffer == NULL) {
    return nullptr;
  }
  if (EFI_ERROR(LoadFile->LoadFile(LoadFile, Remaining, BootPolicy, &BufferSize, Buffer))) {
    PoolFree(Buffer);
    return nullptr;
  }
  *Size = BufferSize;
  return Buffer;
}

// Among the block devices, the RAM disk registered right below the LoadFile provider.
EFI_DEVICE_PATH_PROTOCOL *FindRamDiskBelow(const EFI_DEVICE_PATH_PROTOCOL *ProviderPath)
{
  // Without its end node the provider's path is a plain byte prefix: a 24-byte path compares 20
  // bytes, and the RAM disk node must then start at offset 20.
  UINTN ProviderSize = DevicePathByteSize(ProviderPath) - END_DEVICE_PATH_LENGTH;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    if (Path == NULL || DevicePathByteSize(Path) < ProviderSize + END_DEVICE_PATH_LENGTH ||
        CompareBuffer(Path, ProviderPath, ProviderSize) != 0) {
      continue;
    }
    const auto *Node =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Path) + ProviderSize);
    // The RAM disk node must be the last one; partitions on that disk have further nodes and are
    // passed over.
    if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) && IsDevicePathEnd(StepDevicePathNode(Node))) {
      Found = CloneDevicePath(Path);
    }
  }
  PoolFree(Handles);
  return Found;
}

// A failed lookup leaves mRamDisk NULL, so the next call tries again; callers must check for NULL.
EFI_RAM_DISK_PROTOCOL *RamDiskProtocol()
{
  if (mRamDisk == NULL) {
    gBS->LocateProtocol(&gEfiRamDiskProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mRamDisk));
  }
  return mRamDisk;
}

VOID PrintExpandFailure(UINTN BufferSize, EFI_HANDLE LoadFileHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  CHAR16 *Provider = DevicePathAsText(GetHandleDevicePath(LoadFileHandle), FALSE, FALSE);
  CHAR16 *File = DevicePathAsText(FilePath, FALSE, FALSE);
  DEBUG((DEBUG_ERROR, "%a:%a: failed to allocate reserved pages: BufferSize=%Lu LoadFile=\"%s\" FilePath=\"%s\"\n",
         gEfiCallerBaseName, "BmExpandLoadFile", static_cast<UINT64>(BufferSize), Provider != NULL ? Provider : u"",
         File != NULL ? File : u""));
  if (Provider != NULL) {
    PoolFree(Provider);
  }
  if (File != NULL) {
    PoolFree(File);
  }
}

} // namespace

EFI_HANDLE BmLocateOnPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path,
                          EFI_DEVICE_PATH_PROTOCOL **Remaining)
{
  // LocateDevicePath moves Rest past the matched nodes and leaves Path alone. *Remaining therefore
  // points into the caller's path and is good only while that path exists.
  EFI_DEVICE_PATH_PROTOCOL *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, &Rest, &Handle))) {
    return nullptr;
  }
  if (Remaining != NULL) {
    *Remaining = Rest;
  }
  return Handle;
}

VOID *EFIAPI FileBufferFromDevicePath(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize,
                                      UINT32 *AuthenticationStatus)
{
  if (FilePath == NULL || FileSize == NULL || AuthenticationStatus == NULL) {
    return nullptr;
  }
  *FileSize = 0;
  *AuthenticationStatus = 0;
  EFI_DEVICE_PATH_PROTOCOL *Copy = CloneDevicePath(FilePath);
  if (Copy == NULL) {
    return nullptr;
  }
  UINTN Size = 0;
  VOID *Buffer = ReadFromFirmwareVolume(Copy, &Size, AuthenticationStatus);
  if (Buffer == NULL) {
    BOOLEAN IsDirectory = FALSE;
    Buffer = ReadFromFileSystem(Copy, &Size, &IsDirectory);
    // The path names a directory, so there is no file to read and the LoadFile providers are not
    // asked.
    if (IsDirectory) {
      PoolFree(Copy);
      return nullptr;
    }
  }
  // LoadFile2 serves requests that are not boot selections, so it is tried only for BootPolicy
  // FALSE, and ahead of LoadFile.
  if (Buffer == NULL && !BootPolicy) {
    Buffer = ReadFromLoadFile(&gEfiLoadFile2ProtocolGuid, FALSE, Copy, &Size);
  }
  if (Buffer == NULL) {
    Buffer = ReadFromLoadFile(&gEfiLoadFileProtocolGuid, BootPolicy, Copy, &Size);
  }
  PoolFree(Copy);
  if (Buffer != NULL) {
    *FileSize = Size;
  }
  return Buffer;
}

// Returns the provider's own path when it offers a plain image, or a path on the RAM disk when it
// offers a file system. In the second case the disk stays registered, and whoever drops the
// returned path has to find the disk with BootMgrRamDiskPath and destroy it.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandLoadFile(EFI_HANDLE LoadFileHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(LoadFileHandle, &gEfiLoadFileProtocolGuid, reinterpret_cast<VOID **>(&LoadFile),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);
  UINTN BufferSize = 0;
  // With no buffer the status tells what the provider holds: EFI_BUFFER_TOO_SMALL for an image,
  // EFI_WARN_FILE_SYSTEM for a file system, with BufferSize set to the room needed.
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Path, TRUE, &BufferSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    EFI_DEVICE_PATH_PROTOCOL *ProviderPath = GetHandleDevicePath(LoadFileHandle);
    return ProviderPath != NULL ? CloneDevicePath(ProviderPath) : nullptr;
  }
  if (Status != EFI_WARN_FILE_SYSTEM) {
    return nullptr;
  }

  UINTN Pages = PagesFor(BufferSize);
  VOID *Image = PagesAllocReserved(Pages);
  if (Image == NULL) {
    PrintExpandFailure(BufferSize, LoadFileHandle, FilePath);
    return nullptr;
  }
  // EFI_ERROR is false for warnings, so EFI_WARN_FILE_SYSTEM counts as delivered here.
  Status = LoadFile->LoadFile(LoadFile, Path, TRUE, &BufferSize, Image);
  if (EFI_ERROR(Status)) {
    PagesFree(Image, Pages);
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *RamDisk = FindRamDiskBelow(GetHandleDevicePath(LoadFileHandle));
  if (RamDisk == NULL) {
    // The provider registered nothing on the pages: neither a path nor the pages are kept.
    PagesFree(Image, Pages);
    return nullptr;
  }
  // Expands the disk's path to a load option path on it. With none found the disk has no user left
  // and is torn down at once.
  EFI_DEVICE_PATH_PROTOCOL *Candidate = BootMgrNextLoadOptionPath(RamDisk, nullptr);
  if (Candidate == NULL) {
    BootMgrDestroyRamDisk(RamDisk);
  }
  PoolFree(RamDisk);
  return Candidate;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BootMgrRamDiskPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  if (BmLocateOnPath(&gEfiLoadFileProtocolGuid, DevicePath, &Remaining) == NULL || IsDevicePathEnd(Remaining) ||
      !IsNode(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
    return nullptr;
  }
  // Counts through the end of the RAM disk node, so nodes for a partition or file after it are cut
  // off before the new end node is written.
  UINTN Size =
      reinterpret_cast<const UINT8 *>(StepDevicePathNode(Remaining)) - reinterpret_cast<const UINT8 *>(DevicePath);
  UINT8 *Copy = static_cast<UINT8 *>(PoolAlloc(Size + END_DEVICE_PATH_LENGTH));
  if (Copy == NULL) {
    return nullptr;
  }
  CopyBuffer(Copy, DevicePath, Size);
  WriteEndNode(Copy + Size);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

VOID EFIAPI BootMgrDestroyRamDisk(const EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath)
{
  ASSERT(RamDiskDevicePath != NULL);
  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  EFI_HANDLE Provider = BmLocateOnPath(&gEfiLoadFileProtocolGuid, RamDiskDevicePath, &Node);
  ASSERT(Provider != NULL && !IsDevicePathEnd(Node) && IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP));
  if (Provider == NULL || IsDevicePathEnd(Node) || !IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
    return;
  }
  const auto *RamDisk = reinterpret_cast<const MEDIA_RAM_DISK_DEVICE_PATH *>(Node);
  UINT64 Start = LoadUnaligned64(reinterpret_cast<const UINT64 *>(RamDisk->StartingAddr));
  UINT64 End = LoadUnaligned64(reinterpret_cast<const UINT64 *>(RamDisk->EndingAddr));
  EFI_RAM_DISK_PROTOCOL *Service = RamDiskProtocol();
  ASSERT(Service != NULL);
  if (Service == NULL || End < Start) {
    return;
  }
  EFI_STATUS Status = Service->Unregister(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(RamDiskDevicePath));
  ASSERT_EFI_ERROR(Status);
  // EndingAddr is inclusive, hence the + 1: 0x100000 to 0x101FFF is 0x2000 bytes, two pages.
  // Unregistering comes first, so the disk is withdrawn before its memory is freed.
  PagesFree(reinterpret_cast<VOID *>(static_cast<UINTN>(Start)), PagesFor(End - Start + 1));
}

VOID EFIAPI BootMgrDebugPrintPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  CHAR16 *Text = DevicePathAsText(DevicePath, FALSE, FALSE);
  DEBUG((DEBUG_INFO, "%s", Text != NULL ? Text : u"(null)"));
  if (Text != NULL) {
    PoolFree(Text);
  }
}

BOOLEAN EFIAPI BootMgrIsMenuPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == NULL) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  if (BmLocateOnPath(&gEfiFirmwareVolume2ProtocolGuid, DevicePath, &Remaining) == NULL) {
    return FALSE;
  }
  EFI_GUID *FileGuid = FvFileNodeGuid(Remaining);
  return FileGuid != NULL && CompareGuid(FileGuid, &gBootManagerMenuFileGuid);
}

// *FullPath is input and output: on entry the candidate to continue after, or NULL to begin with
// the first; on success the path that was loaded, which the caller frees. When no candidate fits
// it ends up NULL, so the caller must hold its own pointer to a start path it wants to free.
VOID *EFIAPI BootMgrLoadOptionImage(BOOT_MGR_OPTION_TYPE LoadOptionType, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize)
{
  if (FilePath == NULL || FullPath == NULL || FileSize == NULL) {
    return nullptr;
  }
  *FileSize = 0;
  EFI_DEVICE_PATH_PROTOCOL *Start = *FullPath;
  EFI_DEVICE_PATH_PROTOCOL *Previous = Start;
  *FullPath = nullptr;
  while (TRUE) {
    EFI_DEVICE_PATH_PROTOCOL *Candidate = BootMgrNextLoadOptionPath(FilePath, Previous);
    // Freed only now because the next candidate is derived from it; Start is the caller's and is
    // left alone.
    if (Previous != Start) {
      PoolFree(Previous);
    }
    if (Candidate == NULL) {
      return nullptr;
    }
    Previous = Candidate;
    UINTN Size = 0;
    UINT32 AuthenticationStatus = 0;
    // BootPolicy TRUE makes this a boot request, so LoadFile2 is not consulted. A candidate that
    // cannot be read is stepped over.
    VOID *Buffer = FileBufferFromDevicePath(TRUE, Candidate, &Size, &AuthenticationStatus);
    if (Buffer == NULL) {
      continue;
    }
    if (BootMgrImageTypeMatches(LoadOptionType, Buffer, Size)) {
      DEBUG((DEBUG_INFO, "[Bds] Expand "));
      BootMgrDebugPrintPath(FilePath);
      DEBUG((DEBUG_INFO, " -> "));
      BootMgrDebugPrintPath(Candidate);
      DEBUG((DEBUG_INFO, "\n"));
      *FullPath = Candidate;
      *FileSize = Size;
      return Buffer;
    }
    // The rejected image may lie on a RAM disk that a provider filled; without this step the
    // disk's reserved pages would stay taken.
    EFI_DEVICE_PATH_PROTOCOL *RamDisk = BootMgrRamDiskPath(Candidate);
    if (RamDisk != NULL) {
      BootMgrDestroyRamDisk(RamDisk);
      PoolFree(RamDisk);
    }
    PoolFree(Buffer);
  }
}

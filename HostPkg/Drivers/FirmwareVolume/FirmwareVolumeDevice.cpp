/*
 * Holds one firmware volume in board pages and publishes it on a handle with a device path and the
 * firmware volume protocol. The constructor allocates the pages, fills them, parses the image,
 * builds the path, installs both interfaces and then registers with the loader; the first failing
 * step stops the rest and stays in Status_. Protocol calls enter through the static thunks, which
 * recover the object from the protocol pointer and forward to its members. Those members hand out
 * copies, while the loader gets views straight into the pages, so the pages must outlive every
 * such view.
 */
#include "FirmwareVolumeDevice.h"

#include "Board.h"
#include "Images.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <sys/mman.h>

#include <cstring>

namespace Host {

namespace {

constexpr EFI_FV_ATTRIBUTES kVolumeAttributes =
    EFI_FV2_READ_DISABLE_CAP | EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_ALIGNMENT_8;

// The cast works only because Protocol is the first member of Record, so both share one address;
// keep it first. A copy of the protocol structure made elsewhere has no Owner behind it.
FirmwareVolumeDevice &OwnerOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This)
{
  return *reinterpret_cast<const FirmwareVolumeDevice::Record *>(This)->Owner;
}

EFI_STATUS EFIAPI GetVolumeAttributesThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes)
{
  if (This == NULL || FvAttributes == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FvAttributes = kVolumeAttributes;
  return EFI_SUCCESS;
}

// The board's volumes are read-only; none of their attributes can change.
EFI_STATUS EFIAPI SetVolumeAttributesThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                                UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                UINT32 *AuthenticationStatus)
{
  // Only This is checked here, since it is needed to find the owner; ReadFile checks the other
  // arguments.
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return OwnerOf(This).ReadFile(NameGuid, Buffer, BufferSize, FoundType, FileAttributes, AuthenticationStatus);
}

EFI_STATUS EFIAPI ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                   EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                   UINTN *BufferSize, UINT32 *AuthenticationStatus)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return OwnerOf(This).ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize, AuthenticationStatus);
}

EFI_STATUS EFIAPI WriteFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                 EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData)
{
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                   EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size)
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return OwnerOf(This).GetNextFile(Key, FileType, NameGuid, Attributes, Size);
}

EFI_STATUS EFIAPI GetInfoThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                               UINTN *BufferSize, VOID *Buffer)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfoThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                               UINTN BufferSize, const VOID *Buffer)
{
  return EFI_UNSUPPORTED;
}

// Files lie in board memory, so the memory-mapped attribute is set for each one. Of the attributes
// in the file's header only the fixed flag is carried over.
EFI_FV_FILE_ATTRIBUTES FileAttributesOf(const FvFileView &File)
{
  EFI_FV_FILE_ATTRIBUTES Attributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  if ((File.Attributes & FFS_ATTRIB_FIXED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  return Attributes;
}

// T must be a packed device path node whose header length equals sizeof(T), because whoever walks
// the path steps by that length.
template <typename T> void AppendNode(std::vector<UINT8> &Path, const T &Node)
{
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(T));
}

std::vector<UINT8> VolumePath(EFI_PHYSICAL_ADDRESS Start, UINT64 Length, const EFI_GUID &Name)
{
  MEMMAP_DEVICE_PATH Memory{};
  Memory.Header = {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, {UINT8(sizeof(Memory)), 0}};
  Memory.MemoryType = EfiMemoryMappedIO;
  Memory.StartingAddress = Start;
  // The end address is inclusive: a start of 0x800000 and a length of 0x1000 give 0x800FFF. Length
  // must not be zero, which the constructor ensures.
  Memory.EndingAddress = Start + Length - 1;
  MEDIA_FW_VOL_DEVICE_PATH Volume{};
  Volume.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {UINT8(sizeof(Volume)), 0}};
  Volume.FvName = Name;
  const EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  std::vector<UINT8> Path;
  AppendNode(Path, Memory);
  AppendNode(Path, Volume);
  AppendNode(Path, End);
  return Path;
}

} // namespace

// The lambda captures the span, not the bytes. It runs before the constructor returns, so Image
// need not live longer than that, and the volume reads its own copy afterwards.
FirmwareVolumeDevice::FirmwareVolumeDevice(Board &B, std::span<const UINT8> Image,
                                           std::optional<EFI_PHYSICAL_ADDRESS> Base)
    : FirmwareVolumeDevice(
          B, Image.size(),
          [Image](std::span<UINT8> Pages) {
            std::memcpy(Pages.data(), Image.data(), Image.size());
            return true;
          },
          Base)
{
}

FirmwareVolumeDevice::FirmwareVolumeDevice(Board &B, UINT64 Size, const ImageWriter &Write,
                                           std::optional<EFI_PHYSICAL_ADDRESS> Base)
    : Board_(B)
{
  // Pages_ and Handle_ are still zero here, so the destructor has nothing to free or uninstall.
  if (Size == 0) {
    Status_ = EFI_INVALID_PARAMETER;
    return;
  }
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes take two.
  Pages_ = (Size + Memory::kPageSize - 1) / Memory::kPageSize;
  // AllocateAddress takes the wanted address from Memory_, so it has to be set before the call.
  Memory_ = Base.value_or(0);
  Status_ = B.Memory().AllocatePages(Base ? AllocateAddress : AllocateAnyPages, EfiBootServicesData, Pages_, &Memory_);
  if (EFI_ERROR(Status_)) {
    // A zero Pages_ tells the destructor that no pages are owned.
    Pages_ = 0;
    return;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(UINTN(Memory_));
  // Every page is written: fault them in at once rather than one by one.
  madvise(Bytes, Pages_ * Memory::kPageSize, MADV_POPULATE_WRITE);
  // The writer sees exactly Size bytes, not the slack of the last page. On failure the pages stay
  // owned until the destructor frees them.
  if (!Write({Bytes, Size})) {
    Status_ = EFI_LOAD_ERROR;
    return;
  }
  // Parsing has to follow the write, as Volume_ keeps views into these pages instead of copying
  // them.
  Volume_.emplace(std::span<const UINT8>(Bytes, Size));
  if (!Volume_->IsValid()) {
    Status_ = EFI_VOLUME_CORRUPTED;
    return;
  }

  // The installed interface points into this vector, so it must not be changed or resized while
  // the handle exists.
  DevicePath_ = VolumePath(Memory_, Size, Volume_->Name());
  // Owner and the function table are complete before the install, because the protocol can be
  // called as soon as it is published.
  Record_.Owner = this;
  Record_.Protocol = {
      .GetVolumeAttributes = GetVolumeAttributesThunk,
      .SetVolumeAttributes = SetVolumeAttributesThunk,
      .ReadFile = ReadFileThunk,
      .ReadSection = ReadSectionThunk,
      .WriteFile = WriteFileThunk,
      .GetNextFile = GetNextFileThunk,
      .KeySize = sizeof(UINTN),
      .ParentHandle = nullptr,
      .GetInfo = GetInfoThunk,
      .SetInfo = SetInfoThunk,
  };
  // Handle_ is null at this point, so the install creates a new handle that carries both
  // interfaces.
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
      {&gEfiFirmwareVolume2ProtocolGuid, &Record_.Protocol},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  if (EFI_ERROR(Status_)) {
    Handle_ = nullptr;
    return;
  }
  // Comes last, so the loader learns only of volumes that were published.
  B.Images().AddResidentVolume(&Record_.Protocol, *this);
}

FirmwareVolumeDevice::~FirmwareVolumeDevice()
{
  // The loader is told first, before the pages it reads in place go away. This also runs for a
  // volume that failed before it was registered.
  Board_.Images().RemoveResidentVolume(&Record_.Protocol);
  // The handle may already be gone from the database by now, hence the check before it is used.
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    const ProtocolDatabase::InterfacePair Pairs[] = {
        {&gEfiDevicePathProtocolGuid, DevicePath_.data()},
        {&gEfiFirmwareVolume2ProtocolGuid, &Record_.Protocol},
    };
    // Both interfaces live inside this object, so when they cannot be uninstalled the whole handle
    // is destroyed instead.
    if (EFI_ERROR(Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Pairs))) {
      Board_.Protocols().DestroyHandle(Handle_);
    }
  }
  if (Pages_ != 0) {
    Board_.Memory().FreePages(Memory_, Pages_);
  }
}

// Buffer and BufferSize must not be null; the callers check this. A null *Buffer asks for a new
// pool block, which the caller then owns.
EFI_STATUS FirmwareVolumeDevice::CopyOut(std::span<const UINT8> Data, VOID **Buffer, UINTN *BufferSize)
{
  if (*Buffer == NULL) {
    VOID *Pool = nullptr;
    // A pool block of at least one byte, so an empty section still comes back as a buffer.
    const EFI_STATUS Status =
        Board_.BootServices()->AllocatePool(EfiBootServicesData, Data.empty() ? 1 : Data.size(), &Pool);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memcpy(Pool, Data.data(), Data.size());
    *Buffer = Pool;
    *BufferSize = Data.size();
    return EFI_SUCCESS;
  }
  // Saved because *BufferSize is overwritten with the full size. With room for 16 bytes and 40
  // bytes of data, 16 are copied, the size becomes 40 and the result is the warning.
  const UINTN Room = *BufferSize;
  std::memcpy(*Buffer, Data.data(), std::min<UINTN>(Room, Data.size()));
  *BufferSize = Data.size();
  return Room < Data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS FirmwareVolumeDevice::ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize,
                                          EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                                          UINT32 *AuthenticationStatus)
{
  if (NameGuid == NULL || BufferSize == NULL || FoundType == NULL || FileAttributes == NULL ||
      AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Volume_ needs no check, as the protocol is published only once a valid image is in place. The
  // data returned is the file's whole contents, section headers included.
  const FvFileView *File = Volume_->FindFile(*NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  *FoundType = File->Type;
  *FileAttributes = FileAttributesOf(*File);
  *AuthenticationStatus = 0;
  if (Buffer == NULL) {
    // Only the size, type and attributes are asked for.
    *BufferSize = File->Data.size();
    return EFI_SUCCESS;
  }
  return CopyOut(File->Data, Buffer, BufferSize);
}

EFI_STATUS FirmwareVolumeDevice::ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                             UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                             UINT32 *AuthenticationStatus)
{
  if (NameGuid == NULL || Buffer == NULL || BufferSize == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const FvFileView *File = Volume_->FindFile(*NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  // EFI_SECTION_ALL reads the whole file, whatever the instance.
  if (SectionType == EFI_SECTION_ALL) {
    return CopyOut(File->Data, Buffer, BufferSize);
  }
  const auto Section = FirmwareVolumeImage::FindSection(*File, SectionType, SectionInstance);
  if (!Section) {
    return EFI_NOT_FOUND;
  }
  return CopyOut(*Section, Buffer, BufferSize);
}

// Gives a view into the volume's pages without copying, valid while this object lives. Unlike the
// protocol members it may meet an empty Volume_, and Data is left alone when it returns false.
bool FirmwareVolumeDevice::ResidentSection(const EFI_GUID &Name, EFI_SECTION_TYPE Type,
                                           std::span<const UINT8> &Data) const
{
  const FvFileView *File = Volume_ ? Volume_->FindFile(Name) : nullptr;
  if (File == nullptr) {
    return false;
  }
  if (Type == EFI_SECTION_ALL) {
    Data = File->Data;
    return true;
  }
  // The loader has no instance to pass, so the first section of the type is taken.
  const auto Section = FirmwareVolumeImage::FindSection(*File, Type, 0);
  if (!Section) {
    return false;
  }
  Data = *Section;
  return true;
}

EFI_STATUS FirmwareVolumeDevice::GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                             EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size)
{
  if (Key == NULL || FileType == NULL || NameGuid == NULL || Attributes == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the index of the next file to look at; a new search starts from zero.
  UINTN Next = 0;
  std::memcpy(&Next, Key, sizeof(Next));
  const auto &Files = Volume_->Files();
  // Read before *FileType is overwritten with the type found. A caller that wants every type must
  // set EFI_FV_FILETYPE_ALL again before each call, or the last type found becomes the filter.
  const EFI_FV_FILETYPE Wanted = *FileType;
  for (; Next < Files.size(); Next++) {
    const FvFileView &File = Files[Next];
    if (Wanted != EFI_FV_FILETYPE_ALL && File.Type != Wanted) {
      continue;
    }
    *FileType = File.Type;
    *NameGuid = File.Name;
    *Attributes = FileAttributesOf(File);
    *Size = File.Data.size();
    // The key moves past the file returned. If files 0 and 2 match, a key of 0 returns file 0 and
    // becomes 1, and the next call skips file 1, returns file 2 and leaves 3.
    Next++;
    std::memcpy(Key, &Next, sizeof(Next));
    return EFI_SUCCESS;
  }
  // The key stays at the end, so further calls with it also find nothing.
  std::memcpy(Key, &Next, sizeof(Next));
  return EFI_NOT_FOUND;
}

} // namespace Host

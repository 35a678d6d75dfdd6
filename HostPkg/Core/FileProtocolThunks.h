// The file protocols of a C++ volume: the EFIAPI thunks of EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
// and EFI_FILE_PROTOCOL, each finding the volume or open file a call names and calling
// the volume's member of the same name with it. Only the file handles the volume handed
// out are followed: a call on a closed or foreign handle is refused, since the
// firmware's calls carry no other context.
//
// The volume has a `SfsRecord` {Protocol, Owner} and the members OpenVolume(Root),
// Open(F, ...), Close(F), Delete(F), Read(F, ...), Write(F, ...), GetPosition(F, ...),
// SetPosition(F, ...), GetInfo(F, ...), SetInfo(F, ...) and Flush(F); each file has a
// `FileProtocolRecord<File> Interface` and a `Volume *Volume`. The asynchronous members
// are not offered. Beside them, the GetInfo type dispatch and the GetInfo and SetInfo
// records both volumes read and write alike.
#pragma once

#include "UefiData.h"

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Host {

template <typename File> struct FileProtocolRecord {
  EFI_FILE_PROTOCOL Protocol;
  File *Owner;
};

// Copies a record out as GetInfo and a directory's Read answer: EFI_BUFFER_TOO_SMALL with
// the size needed when it does not fit.
inline EFI_STATUS CopyOut(std::span<const UINT8> Record, UINTN *BufferSize, VOID *Buffer)
{
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

// The name a record carries: terminated within Limit characters, else nullopt.
inline std::optional<std::u16string_view> TerminatedName(const CHAR16 *Name, size_t Limit)
{
  for (size_t Index = 0; Index < Limit; Index++) {
    if (Name[Index] == 0) {
      return std::u16string_view(Name, Index);
    }
  }
  return std::nullopt;
}

// GetInfo's volume label record: the label and its terminator.
inline std::vector<UINT8> LabelRecord(std::u16string_view Label)
{
  std::vector<UINT8> Record((Label.size() + 1) * sizeof(CHAR16), 0);
  std::memcpy(Record.data(), Label.data(), Label.size() * sizeof(CHAR16));
  return Record;
}

// Answers a GetInfo call for Type: the file's information record that FileInfo builds
// in a FileRecord (its failure returned as it is), the volume's that SystemInfo gives, or
// the record of the label that Label gives, copied out as CopyOut does; EFI_UNSUPPORTED
// for another type.
template <typename FileRecord = std::vector<UINT8>, typename FileInfoFn, typename SystemInfoFn, typename LabelFn>
EFI_STATUS AnswerGetInfo(const EFI_GUID &Type, UINTN *BufferSize, VOID *Buffer, FileInfoFn FileInfo,
                         SystemInfoFn SystemInfo, LabelFn Label)
{
  if (SameGuid(Type, gEfiFileInfoGuid)) {
    FileRecord File;
    const EFI_STATUS Status = FileInfo(File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return CopyOut(std::span<const UINT8>(File), BufferSize, Buffer);
  }
  std::vector<UINT8> Record;
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    Record = SystemInfo();
  } else if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    Record = LabelRecord(Label());
  } else {
    return EFI_UNSUPPORTED;
  }
  return CopyOut(Record, BufferSize, Buffer);
}

// What a SetInfo call gives: a file's information, or else a new volume label (from a
// file system information or a volume label record).
struct InfoToSet {
  const EFI_FILE_INFO *File = nullptr;
  std::u16string_view Label;
};

// Reads the record of Type that a SetInfo call gives: EFI_BAD_BUFFER_SIZE when it is
// shorter than its type's record or its label is not terminated within it,
// EFI_UNSUPPORTED for another type.
inline EFI_STATUS ReadInfoToSet(const EFI_GUID &Type, UINTN BufferSize, const VOID *Buffer, InfoToSet &Info)
{
  if (SameGuid(Type, gEfiFileInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Info.File = static_cast<const EFI_FILE_INFO *>(Buffer);
    return EFI_SUCCESS;
  }
  std::optional<std::u16string_view> Label;
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    const auto *System = static_cast<const EFI_FILE_SYSTEM_INFO *>(Buffer);
    Label = TerminatedName(System->VolumeLabel, (BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO) / sizeof(CHAR16));
  } else if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    if (BufferSize < sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Label = TerminatedName(static_cast<const CHAR16 *>(Buffer), BufferSize / sizeof(CHAR16));
  } else {
    return EFI_UNSUPPORTED;
  }
  if (!Label) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Info.Label = *Label;
  return EFI_SUCCESS;
}

template <typename Volume, typename File> class FileProtocolThunks {
public:
  static void AttachVolume(typename Volume::SfsRecord &Record, Volume &Owner)
  {
    Record.Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, SfsOpenVolume};
    Record.Owner = &Owner;
  }

  // Hands out the handle of F: from now on its calls reach F's volume.
  static EFI_FILE_PROTOCOL *Attach(File &F)
  {
    F.Interface.Protocol = kFileProtocol;
    F.Interface.Owner = &F;
    Live().insert(&F.Interface.Protocol);
    return &F.Interface.Protocol;
  }

  // The handle of F is refused from now on.
  static void Detach(File &F) { Live().erase(&F.Interface.Protocol); }

  // The file of a handle handed out and not detached; nullptr for any other.
  static File *FileOf(const EFI_FILE_PROTOCOL *This)
  {
    if (This == nullptr || Live().count(This) == 0) {
      return nullptr;
    }
    return reinterpret_cast<const FileProtocolRecord<File> *>(This)->Owner;
  }

private:
  static std::unordered_set<const EFI_FILE_PROTOCOL *> &Live()
  {
    static std::unordered_set<const EFI_FILE_PROTOCOL *> Handles;
    return Handles;
  }

  static EFI_STATUS EFIAPI SfsOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root)
  {
    if (This == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return reinterpret_cast<typename Volume::SfsRecord *>(This)->Owner->OpenVolume(Root);
  }

  // Calls Member of the volume of This's file with the file and Arguments.
  template <auto Member, typename... Arguments> static EFI_STATUS Call(EFI_FILE_PROTOCOL *This, Arguments... Values)
  {
    File *F = FileOf(This);
    if (F == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return (F->Volume->*Member)(*F, Values...);
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes)
  {
    return Call<&Volume::Open>(This, NewHandle, FileName, OpenMode, Attributes);
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) { return Call<&Volume::Close>(This); }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) { return Call<&Volume::Delete>(This); }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
  {
    return Call<&Volume::Read>(This, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer)
  {
    return Call<&Volume::Write>(This, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
  {
    return Call<&Volume::GetPosition>(This, Position);
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
  {
    return Call<&Volume::SetPosition>(This, Position);
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer)
  {
    return Call<&Volume::GetInfo>(This, Type, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize, const VOID *Buffer)
  {
    return Call<&Volume::SetInfo>(This, Type, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) { return Call<&Volume::Flush>(This); }

  static EFI_STATUS EFIAPI OpenEx(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64,
                                  EFI_FILE_IO_TOKEN *)
  {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI TokenUnsupported(EFI_FILE_PROTOCOL *, EFI_FILE_IO_TOKEN *) { return EFI_UNSUPPORTED; }

  static constexpr EFI_FILE_PROTOCOL kFileProtocol = {
      EFI_FILE_PROTOCOL_REVISION2,
      Open,
      Close,
      Delete,
      Read,
      Write,
      GetPosition,
      SetPosition,
      GetInfo,
      SetInfo,
      Flush,
      OpenEx,
      TokenUnsupported,
      TokenUnsupported,
      TokenUnsupported,
  };
};

} // namespace Host

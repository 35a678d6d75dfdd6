// A simple file system over a host folder: the volume and its open files.
//
// Every path the firmware names is resolved one component at a time below the
// volume's folder: "." and ".." are handled here (never above the root), names are
// looked up without case and created with the case given, and every host open goes
// through openat2 with RESOLVE_BENEATH, so that no name, ".." or symbolic link leads
// outside the folder. A walk looks each name up in the folder the step before opened,
// and follows a symbolic link by its path from the volume's folder. Nothing the host can
// change is kept from one call to the next. Names FAT refuses, and host entries whose names FAT would refuse,
// do not exist for the firmware.
//
// Failure injection (Faults): FileOpen, FileRead, FileWrite, FileFlush, FileDelete and
// FileSetInfo fail the file protocol member of that name; FileHostRead fails a read of a
// host file as an I/O error does. A size
// limit makes the volume full: a write or a size change that would pass it returns
// EFI_VOLUME_FULL and changes nothing.
//
// Each read of a file is one host read of the bytes asked for, so it gives what the host
// file holds then, whatever another program changed since; each write is one host write,
// so other host programs find its bytes, size and times when it returns. A handle keeps
// the host file it opened, also when another file is renamed over its name.
#pragma once

#include "FolderNameIndex.h"
#include "HostFolder.h"

#include <Protocol/SimpleFileSystem.h>

#include <sys/stat.h>

#include <list>
#include <span>
#include <string>
#include <vector>

namespace Host {

class Board;

class HostVolume {
public:
  HostVolume(Board &B, HostFolderSettings Settings);
  ~HostVolume();
  HostVolume(const HostVolume &) = delete;
  HostVolume &operator=(const HostVolume &) = delete;

  // False when the folder could not be opened; the volume then refuses OpenVolume.
  bool IsUsable() const { return RootFd_ >= 0; }
  bool IsReadOnly() const { return ReadOnly_; }
  const HostFolderSettings &Settings() const { return Settings_; }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Sfs_.Protocol; }
  size_t OpenFiles() const { return Files_.size(); }

  struct File;
  struct SfsRecord {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    HostVolume *Owner;
  };

  // Protocol members, reached from the EFIAPI thunks.
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root);
  EFI_STATUS Open(File &F, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS Close(File &F);
  EFI_STATUS Delete(File &F);
  EFI_STATUS Read(File &F, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS Write(File &F, UINTN *BufferSize, const VOID *Buffer);
  EFI_STATUS GetPosition(File &F, UINT64 *Position);
  EFI_STATUS SetPosition(File &F, UINT64 Position);
  EFI_STATUS GetInfo(File &F, const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS SetInfo(File &F, const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer);
  EFI_STATUS Flush(File &F);

private:
  using Components = std::vector<std::string>;
  struct Resolved;

  EFI_STATUS Resolve(const Components &Start, bool StartIsDirectory, std::u16string_view Path, Resolved &Out);
  // Finds Name in the open folder DirFd (the folder Parent): its host name and what it is,
  // a link followed; IsLink tells that it was one.
  EFI_STATUS LookUp(int DirFd, const Components &Parent, std::u16string_view Name, std::string &HostName,
                    struct stat &Info, bool &IsLink);
  int OpenBeneath(const Components &Path, int Flags, mode_t Mode = 0) const;
  // Opens the entry Name of the open folder DirFd, a link refused (ELOOP).
  static int OpenEntry(int DirFd, const std::string &Name, int Flags);
  EFI_STATUS CreateEntry(const Components &Parent, const std::string &Name, UINT64 Attributes, int &Fd);
  EFI_STATUS NewFile(Components Path, bool IsDirectory, UINT64 OpenMode, int Fd, EFI_FILE_PROTOCOL **NewHandle);
  void Release(File &F);

  // The attributes of the entry at Path of the given mode; ParentFd is its open folder, or
  // -1 to open it.
  UINT64 AttributesOf(const Components &Path, mode_t Mode, int ParentFd = -1) const;
  // A file's information record: on the stack for a name FAT allows, else on the heap.
  class FileInfoRecord {
  public:
    // Size zeroed bytes, EFI_FILE_INFO first.
    EFI_FILE_INFO *Reset(size_t Size);
    const EFI_FILE_INFO *Info() const { return reinterpret_cast<const EFI_FILE_INFO *>(Data()); }
    operator std::span<const UINT8>() const { return {Data(), Size_}; }

  private:
    const UINT8 *Data() const { return Long_.empty() ? Short_ : Long_.data(); }

    alignas(EFI_FILE_INFO) UINT8 Short_[SIZE_OF_EFI_FILE_INFO + 256 * sizeof(CHAR16)];
    std::vector<UINT8> Long_;
    size_t Size_ = 0;
  };
  EFI_STATUS FileInfoOf(const Components &Path, std::u16string_view Name, FileInfoRecord &Out) const;
  std::vector<UINT8> FileSystemInfo() const;
  std::u16string Label() const;
  EFI_STATUS StoreLabel(std::u16string_view Label);
  EFI_STATUS ReadDirectory(File &F, UINTN *BufferSize, VOID *Buffer);
  // Reads up to Size bytes of F's host file at Offset, fewer only at its end; false on a
  // host error, with Done telling what was read.
  bool ReadHost(File &F, UINT8 *Out, UINTN Size, UINT64 Offset, UINTN &Done);
  void ListDirectory(File &F);
  EFI_STATUS SetFileInfo(File &F, UINTN BufferSize, const EFI_FILE_INFO *Info);
  EFI_STATUS Rename(File &F, std::u16string_view NewName);
  EFI_STATUS SetAttributes(File &F, UINT64 Attributes);
  EFI_STATUS UpdateMetadata(const Components &Path, UINT64 Attributes);
  // True when growing the data by Growth bytes stays within the size limit.
  bool Fits(UINT64 Growth) const;
  UINT64 UsedBytes() const;

  Board &Board_;
  HostFolderSettings Settings_;
  int RootFd_ = -1;
  bool ReadOnly_ = false;
  SfsRecord Sfs_{};
  // The open files; each knows its place, so that closing one takes no look-up.
  std::list<File> Files_;
  FolderNameIndex Names_;
};

} // namespace Host

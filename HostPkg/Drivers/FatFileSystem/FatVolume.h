// A simple file system over a FAT12, FAT16 or FAT32 volume: the volume and its open
// files.
//
// Metadata changes go through the sector cache one transaction per call: a call that
// changes the volume commits before it returns, or undoes everything it changed, so a
// failed write never leaves a directory entry pointing at freed clusters or FAT copies
// that disagree. File data is written before the metadata that makes it part of a file.
// When the undo itself fails, the volume takes no further change.
// Damaged structures (a broken or looping chain, a size its chain disagrees with, an
// entry pointing outside the volume) fail the access that meets them with
// EFI_VOLUME_CORRUPTED and nothing is written.
#pragma once

#include "FatBootSector.h"
#include "FatCache.h"
#include "FatDirectory.h"
#include "FatNames.h"
#include "FatTable.h"

#include <Protocol/SimpleFileSystem.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Host {

class Board;

class FatVolume {
public:
  FatVolume(Board &B, EFI_BLOCK_IO_PROTOCOL &BlockIo, EFI_DISK_IO_PROTOCOL &DiskIo,
            EFI_UNICODE_COLLATION_PROTOCOL *Collation);
  ~FatVolume();
  FatVolume(const FatVolume &) = delete;
  FatVolume &operator=(const FatVolume &) = delete;

  // Reads the boot sector; the status OpenVolume answers with when it failed.
  EFI_STATUS Mount();
  EFI_STATUS MountStatus() const { return MountStatus_; }
  const FatGeometry &Geometry() const { return G_; }
  bool IsReadOnly() const { return ReadOnly_; }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Sfs_.Protocol; }
  size_t OpenFiles() const { return Files_.size(); }

  struct File;
  struct Node;
  struct SfsRecord {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    FatVolume *Owner;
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
  using NodePtr = std::shared_ptr<Node>;
  struct Walked;
  class Transaction;

  UINT32 RootFirst() const { return G_.Type == FatType::Fat32 ? G_.RootCluster : 0; }
  EFI_STATUS Usable() const;
  EFI_STATUS Walk(const NodePtr &Start, std::u16string_view Path, Walked &Out);
  EFI_STATUS NodeFor(const NodePtr &Parent, const FatFound &Found, NodePtr &Out);
  EFI_STATUS Locate(Node &N);
  EFI_STATUS EntryOf(Node &N, FatDirEntry &Entry);
  EFI_STATUS StoreEntry(Node &N, const FatDirEntry &Entry);
  EFI_STATUS DirectoryOf(Node &N, std::unique_ptr<FatDirectory> &Out);
  EFI_STATUS ChainOf(Node &N, const FatDirEntry &Entry);
  EFI_STATUS NewFile(const NodePtr &N, UINT64 OpenMode, EFI_FILE_PROTOCOL **NewHandle);
  void Release(File &F);
  EFI_STATUS Create(const NodePtr &Parent, const std::u16string &Name, UINT64 Attributes, NodePtr &Out);

  EFI_STATUS ReadDirectory(File &F, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS FileInfoOf(Node &N, std::vector<UINT8> &Out);
  EFI_STATUS TransferData(Node &N, UINT64 Position, UINT8 *Read, const UINT8 *Write, UINT64 Bytes);
  EFI_STATUS Resize(Node &N, FatDirEntry &Entry, UINT64 NewSize, UINT64 ZeroUpTo);
  EFI_STATUS SetFileInfo(File &F, UINTN BufferSize, const EFI_FILE_INFO *Info);
  EFI_STATUS Rename(File &F, FatDirEntry &Entry, std::u16string_view NewName);
  std::u16string Label();
  EFI_STATUS StoreLabel(std::u16string_view Label);
  std::vector<UINT8> FileSystemInfo();
  void Stamp(FatDirEntry &Entry, bool Created, bool Modified);
  EFI_STATUS Commit();
  void Undo();

  Board &Board_;
  EFI_BLOCK_IO_PROTOCOL &BlockIo_;
  EFI_DISK_IO_PROTOCOL &DiskIo_;
  FatNames Names_;
  FatGeometry G_;
  std::unique_ptr<FatCache> Cache_;
  std::unique_ptr<FatTable> Table_;
  EFI_STATUS MountStatus_ = EFI_NOT_STARTED;
  bool ReadOnly_ = false;
  // Bumped when clusters are freed or a change is undone: chains and entry places kept
  // in nodes are read again.
  UINT64 Generation_ = 1;
  SfsRecord Sfs_{};
  NodePtr Root_;
  std::map<std::pair<UINT32, UINT32>, std::weak_ptr<Node>> Nodes_;
  std::unordered_map<File *, std::unique_ptr<File>> Files_;
};

} // namespace Host

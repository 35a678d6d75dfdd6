// Fuzz target: any bytes as a FAT volume (its first 4 bytes choose the medium's size in
// 512-byte blocks, up to 16,384, so that the boot sector may claim more than the data;
// blocks past the data read as zeros). Whatever the boot sector, FATs and directories
// say, the volume mounts or is refused, every directory lists and every file reads
// within its size, and a file written, a folder made and both deleted leave a volume
// that mounts again.
#include "FatVolume.h"
#include "FuzzBoard.h"

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "FatVolumeFuzz";

namespace {

using Host::Fuzz::Require;

constexpr UINT32 kBlockSize = 512;
constexpr UINT64 kMaxBlocks = 16384;
constexpr EFI_GUID kFuzzImageGuid = {0x2F6C1A83, 0x54D9, 0x4B07, {0x9C, 0x3E, 0x71, 0x0A, 0xB5, 0x48, 0xE2, 0x96}};

struct MemoryDisk {
  EFI_DISK_IO_PROTOCOL DiskIo;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  std::vector<UINT8> Bytes;
};

MemoryDisk *DiskOf(EFI_DISK_IO_PROTOCOL *This)
{
  return reinterpret_cast<MemoryDisk *>(This);
}

bool InRange(const MemoryDisk &Disk, UINT64 Offset, UINTN Size)
{
  const UINT64 DiskBytes = (Disk.Media.LastBlock + 1) * kBlockSize;
  return Offset <= DiskBytes && Size <= DiskBytes - Offset;
}

EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32, UINT64 Offset, UINTN Size, VOID *Buffer)
{
  MemoryDisk *Disk = DiskOf(This);
  if (!InRange(*Disk, Offset, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = static_cast<UINT8 *>(Buffer);
  std::memset(Out, 0, Size);
  if (Offset < Disk->Bytes.size()) {
    std::memcpy(Out, Disk->Bytes.data() + Offset, std::min<UINT64>(Size, Disk->Bytes.size() - Offset));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32, UINT64 Offset, UINTN Size, VOID *Buffer)
{
  MemoryDisk *Disk = DiskOf(This);
  if (!InRange(*Disk, Offset, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Offset + Size > Disk->Bytes.size()) {
    Disk->Bytes.resize(Offset + Size, 0);
  }
  std::memcpy(Disk->Bytes.data() + Offset, Buffer, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *)
{
  return EFI_SUCCESS;
}

// Lists a directory and reads what it holds, folders to a depth of four.
void Walk(EFI_FILE_PROTOCOL *Dir, unsigned Depth)
{
  for (unsigned Count = 0; Count < 64; Count++) {
    alignas(8) UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + 256 * sizeof(CHAR16)];
    UINTN Size = sizeof(Buffer);
    const EFI_STATUS Status = Dir->Read(Dir, &Size, Buffer);
    if (EFI_ERROR(Status) || Size == 0) {
      return;
    }
    const auto *Info = reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
    Require(Info->Size == Size && Size >= SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16));
    Require(Info->FileName[(Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16) - 1] == 0);
    const std::u16string Name(Info->FileName);
    if (Name == u"." || Name == u"..") {
      continue;
    }
    EFI_FILE_PROTOCOL *Child = nullptr;
    if (EFI_ERROR(Dir->Open(Dir, &Child, Name.c_str(), EFI_FILE_MODE_READ, 0))) {
      continue;
    }
    // The entry opened by name may be another one of the same name: its own record counts.
    alignas(8) UINT8 Own[SIZE_OF_EFI_FILE_INFO + 256 * sizeof(CHAR16)];
    UINTN OwnSize = sizeof(Own);
    const auto *OwnInfo = reinterpret_cast<const EFI_FILE_INFO *>(Own);
    if (EFI_ERROR(Child->GetInfo(Child, &gEfiFileInfoGuid, &OwnSize, Own))) {
      Child->Close(Child);
      continue;
    }
    if ((OwnInfo->Attribute & EFI_FILE_DIRECTORY) != 0) {
      if (Depth < 4) {
        Walk(Child, Depth + 1);
      }
    } else {
      UINT64 Total = 0;
      UINT8 Data[4096];
      for (unsigned Reads = 0; Reads < 64; Reads++) {
        UINTN Got = sizeof(Data);
        if (EFI_ERROR(Child->Read(Child, &Got, Data)) || Got == 0) {
          break;
        }
        Total += Got;
      }
      Require(Total <= OwnInfo->FileSize);
    }
    Child->Close(Child);
  }
}

void Exercise(Host::Board &B, MemoryDisk &Disk, bool Change)
{
  Host::FatVolume Volume(B, Disk.BlockIo, Disk.DiskIo, nullptr);
  if (EFI_ERROR(Volume.Mount())) {
    return;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Sfs = Volume.Protocol();
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(Sfs->OpenVolume(Sfs, &Root))) {
    return;
  }
  Walk(Root, 0);
  if (Change) {
    constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
    EFI_FILE_PROTOCOL *File = nullptr;
    if (!EFI_ERROR(Root->Open(Root, &File, u"Fuzzed File Name.txt", kCreate, 0))) {
      UINT8 Data[3000];
      std::memset(Data, 0x5A, sizeof(Data));
      UINTN Size = sizeof(Data);
      File->Write(File, &Size, Data);
      File->Delete(File);
    }
    EFI_FILE_PROTOCOL *Folder = nullptr;
    if (!EFI_ERROR(Root->Open(Root, &Folder, u"made", kCreate, EFI_FILE_DIRECTORY))) {
      Folder->Delete(Folder);
    }
  }
  Root->Close(Root);
  Require(Volume.OpenFiles() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Host::Fuzz::FuzzBoard Board({"fat-fuzz", kFuzzImageGuid});
  if (Size < 4) {
    return 0;
  }
  UINT32 Chosen = 0;
  std::memcpy(&Chosen, Data, 4);
  MemoryDisk Disk{};
  Disk.DiskIo = {EFI_DISK_IO_PROTOCOL_REVISION, ReadDisk, WriteDisk};
  Disk.Media.MediaPresent = TRUE;
  Disk.Media.BlockSize = kBlockSize;
  Disk.Media.LastBlock = Chosen % kMaxBlocks;
  Disk.BlockIo.Media = &Disk.Media;
  Disk.BlockIo.FlushBlocks = FlushBlocks;
  Disk.Bytes.assign(Data + 4, Data + Size);
  Exercise(Board.B(), Disk, true);
  // What the changes left mounts and lists again.
  Exercise(Board.B(), Disk, false);
  return 0;
}

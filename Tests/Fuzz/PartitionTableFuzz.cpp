// Fuzz target: any bytes as a disk of 512-byte blocks (its first 4 bytes choose the
// disk's size in blocks, up to 4,096, so that tables may point past the data; blocks past
// the data read as zeros). Whatever the MBR, extended chain or GPT says, the partitions
// found lie on the disk, start past block 0, have numbers of their own and do not
// overlap one another.
#include "FuzzBoard.h"
#include "PartitionDriver.h"

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "PartitionTableFuzz";

namespace {

using Host::Fuzz::Require;

constexpr UINT32 kBlockSize = 512;
constexpr UINT64 kMaxBlocks = 4096;
constexpr EFI_GUID kFuzzImageGuid = {0x5B2E9C41, 0x0D7A, 0x4E63, {0xA8, 0x1F, 0x36, 0xC4, 0x9E, 0x02, 0x7B, 0xD5}};

struct MemoryDisk {
  EFI_DISK_IO_PROTOCOL DiskIo;
  std::vector<UINT8> Bytes;
  UINT64 Blocks;
};

MemoryDisk *DiskOf(EFI_DISK_IO_PROTOCOL *This)
{
  return reinterpret_cast<MemoryDisk *>(This);
}

EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32, UINT64 Offset, UINTN Size, VOID *Buffer)
{
  MemoryDisk *Disk = DiskOf(This);
  const UINT64 DiskBytes = Disk->Blocks * kBlockSize;
  if (Offset > DiskBytes || Size > DiskBytes - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = static_cast<UINT8 *>(Buffer);
  std::memset(Out, 0, Size);
  if (Offset < Disk->Bytes.size()) {
    const UINT64 Have = std::min<UINT64>(Size, Disk->Bytes.size() - Offset);
    std::memcpy(Out, Disk->Bytes.data() + Offset, Have);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *, UINT32, UINT64, UINTN, VOID *)
{
  return EFI_WRITE_PROTECTED;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Host::Fuzz::FuzzBoard Board({"partition-fuzz", kFuzzImageGuid});
  if (Size < 4) {
    return 0;
  }
  UINT32 Chosen = 0;
  std::memcpy(&Chosen, Data, 4);
  MemoryDisk Disk{{EFI_DISK_IO_PROTOCOL_REVISION, ReadDisk, WriteDisk},
                  std::vector<UINT8>(Data + 4, Data + Size),
                  1 + Chosen % kMaxBlocks};
  EFI_BLOCK_IO_MEDIA Media{};
  Media.MediaPresent = TRUE;
  Media.BlockSize = kBlockSize;
  Media.LastBlock = Disk.Blocks - 1;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  BlockIo.Media = &Media;

  const std::vector<Host::PartitionInfo> Found =
      Host::PartitionDriver::FindPartitions(*Board.B().BootServices(), BlockIo, Disk.DiskIo);
  for (size_t Index = 0; Index < Found.size(); Index++) {
    const Host::PartitionInfo &Part = Found[Index];
    Require(Part.Blocks > 0 && Part.Start > 0 && Part.Start <= Media.LastBlock);
    Require(Part.Blocks <= Media.LastBlock - Part.Start + 1);
    for (size_t Other = 0; Other < Index; Other++) {
      const Host::PartitionInfo &Seen = Found[Other];
      Require(Part.Start + Part.Blocks <= Seen.Start || Seen.Start + Seen.Blocks <= Part.Start);
      Require(Part.Number != Seen.Number);
    }
  }
  return 0;
}

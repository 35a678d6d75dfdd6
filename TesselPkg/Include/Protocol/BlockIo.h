// Block I/O protocol: a device read and written in whole blocks.
#pragma once

#include <Uefi/UefiTables.h>

// Describes the interface through which a disk or partition is read and written by block number. A
// caller first looks at Media for the block size, the last block and the current MediaId, then
// passes that id with each transfer so that a swapped medium is noticed instead of being read or
// overwritten by mistake. Revision tells how much of the media structure is valid.
#define EFI_BLOCK_IO_PROTOCOL_GUID                                                                                     \
  {                                                                                                                    \
    0x964E5B21, 0x6459, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B                                                                   \
    }                                                                                                                  \
  }

#define EFI_BLOCK_IO_PROTOCOL_REVISION 0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001F

typedef struct _EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;

typedef struct {
  // Changes when the medium is replaced, so it must be read afresh after EFI_MEDIA_CHANGED.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  // Transfer sizes must be a multiple of this.
  UINT32 BlockSize;
  // Required buffer alignment in bytes, a power of two; 0 and 1 both mean no requirement.
  UINT32 IoAlign;
  // The number of the last block, not a count: 2047 with 512-byte blocks means 2048 blocks, or 1
  // MiB.
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "block I/O media layout");

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                            VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct _EFI_BLOCK_IO_PROTOCOL {
  // The revision constants grow in value, so compare with >= before touching the later media
  // fields.
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};

inline constexpr EFI_GUID gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

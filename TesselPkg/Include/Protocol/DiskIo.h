// Disk I/O protocol: byte-granular access to a block device.
#pragma once

#include <Uefi/UefiTables.h>

// Offers reads and writes at any byte offset and length on top of a device that transfers whole
// blocks. With 512-byte blocks, 100 bytes at offset 1000 end at 1099 and so touch blocks 1 and 2.
#define EFI_DISK_IO_PROTOCOL_GUID                                                                                      \
  {                                                                                                                    \
    0xCE345171, 0xBA0B, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B                                                                   \
    }                                                                                                                  \
  }

#define EFI_DISK_IO_PROTOCOL_REVISION 0x00010000

typedef struct _EFI_DISK_IO_PROTOCOL EFI_DISK_IO_PROTOCOL;

// MediaId names the medium the caller expects, so that a request made for a removed disk fails
// instead of reaching its replacement.
typedef EFI_STATUS(EFIAPI *EFI_DISK_READ)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                          VOID *Buffer);
// Buffer is the source here, although its type is not const.
typedef EFI_STATUS(EFIAPI *EFI_DISK_WRITE)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                           VOID *Buffer);

struct _EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_DISK_READ ReadDisk;
  EFI_DISK_WRITE WriteDisk;
};

inline constexpr EFI_GUID gEfiDiskIoProtocolGuid = EFI_DISK_IO_PROTOCOL_GUID;

// A block device as the firmware sees it: the block I/O protocol with its media record
// and the disk I/O protocol over it. The UEFI error rules are checked here once; the
// device behind (an image file, a partition of another device) only moves blocks.
#pragma once

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

#include <span>

namespace Host {

class BlockIoDevice {
public:
  BlockIoDevice();
  virtual ~BlockIoDevice() = default;
  BlockIoDevice(const BlockIoDevice &) = delete;
  BlockIoDevice &operator=(const BlockIoDevice &) = delete;

  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &BlockIo_.Protocol; }
  EFI_DISK_IO_PROTOCOL *DiskIo() { return &DiskIo_.Protocol; }
  EFI_BLOCK_IO_MEDIA &Media() { return Media_; }
  const EFI_BLOCK_IO_MEDIA &Media() const { return Media_; }

  // Protocol members, reached from the EFIAPI thunks.
  EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS FlushBlocks();
  EFI_STATUS ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);

  template <typename T> struct Record {
    T Protocol;
    BlockIoDevice *Owner;
  };

protected:
  // The transfers of whole blocks, called once a request passed every check.
  virtual EFI_STATUS ReadMedia(EFI_LBA Lba, std::span<UINT8> Buffer) = 0;
  virtual EFI_STATUS WriteMedia(EFI_LBA Lba, std::span<const UINT8> Buffer) = 0;
  virtual EFI_STATUS FlushMedia() = 0;

private:
  EFI_STATUS CheckRequest(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) const;
  EFI_STATUS CheckDiskRequest(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer) const;

  EFI_BLOCK_IO_MEDIA Media_{};
  Record<EFI_BLOCK_IO_PROTOCOL> BlockIo_{};
  Record<EFI_DISK_IO_PROTOCOL> DiskIo_{};
};

} // namespace Host

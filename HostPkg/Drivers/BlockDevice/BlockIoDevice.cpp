/*
 * Implements block I/O and disk I/O on top of three whole-block transfers that a derived device
 * supplies. The firmware calls the static thunks, which find the object from the protocol pointer
 * and pass the call to its method. Each transfer is first checked against Media_, the record that
 * callers also see. Byte ranges of disk I/O are then cut into pieces, with partial blocks going
 * through a one-block buffer.
 */
#include "BlockIoDevice.h"

#include <cstdint>
#include <vector>

namespace Host {

namespace {

// Works because Protocol is the first member of Record, so the protocol's address is also the
// record's. It must only be given protocols that live inside a Record.
template <typename T> BlockIoDevice &OwnerOf(T *This)
{
  return *reinterpret_cast<BlockIoDevice::Record<T> *>(This)->Owner;
}

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer)
{
  return OwnerOf(This).ReadBlocks(MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer)
{
  return OwnerOf(This).WriteBlocks(MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *This)
{
  return OwnerOf(This).FlushBlocks();
}

EFI_STATUS EFIAPI DiskRead(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer)
{
  return OwnerOf(This).ReadDisk(MediaId, Offset, BufferSize, Buffer);
}

EFI_STATUS EFIAPI DiskWrite(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer)
{
  return OwnerOf(This).WriteDisk(MediaId, Offset, BufferSize, Buffer);
}

// The part of a byte range that falls in one block.
struct BlockPiece {
  EFI_LBA Lba;
  UINTN Skip;  // bytes of the block before the piece
  UINTN Count; // bytes of the piece
};

} // namespace

BlockIoDevice::BlockIoDevice()
{
  // The other media fields start at zero, so until the owner fills them in through Media() the
  // device has one block, as LastBlock is the last valid address and not a count. BlockSize is a
  // divisor throughout and must not become zero.
  Media_.BlockSize = 512;
  Media_.MediaPresent = TRUE;
  Media_.LogicalBlocksPerPhysicalBlock = 1;
  BlockIo_.Owner = DiskIo_.Owner = this;
  BlockIo_.Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Media_, BlockReset, BlockRead, BlockWrite, BlockFlush};
  DiskIo_.Protocol = {EFI_DISK_IO_PROTOCOL_REVISION, DiskRead, DiskWrite};
}

EFI_STATUS BlockIoDevice::CheckRequest(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) const
{
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Media_.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media_.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (BufferSize % Media_.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / Media_.BlockSize;
  // The first test keeps the subtraction from wrapping. With LastBlock 99 and Lba 98, 99 - 98 + 1
  // = 2 blocks are left, so a request for 3 is refused.
  if (Lba > Media_.LastBlock || Blocks > Media_.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  // An IoAlign of 0 or 1 means that a buffer may start anywhere.
  if (Media_.IoAlign > 1 && reinterpret_cast<std::uintptr_t>(Buffer) % Media_.IoAlign != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockIoDevice::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer)
{
  EFI_STATUS Status = CheckRequest(MediaId, Lba, BufferSize, Buffer);
  // An empty transfer succeeds without reaching the device, but only after its media ID, address
  // and buffer were checked.
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return ReadMedia(Lba, {static_cast<UINT8 *>(Buffer), BufferSize});
}

EFI_STATUS BlockIoDevice::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer)
{
  // Write protection is reported ahead of size and range errors, but a null buffer, absent media
  // or a stale media ID comes first; those cases fall through to CheckRequest.
  if (Buffer != nullptr && Media_.MediaPresent && MediaId == Media_.MediaId && Media_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  EFI_STATUS Status = CheckRequest(MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return WriteMedia(Lba, {static_cast<const UINT8 *>(Buffer), BufferSize});
}

EFI_STATUS BlockIoDevice::FlushBlocks()
{
  if (!Media_.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  // Nothing can have been written to such media, so there is nothing to flush.
  if (Media_.ReadOnly) {
    return EFI_SUCCESS;
  }
  return FlushMedia();
}

EFI_STATUS BlockIoDevice::CheckDiskRequest(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer) const
{
  if (!Media_.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media_.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  // Unlike in CheckRequest, an empty request passes here with a null buffer or an offset past the
  // end.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 DeviceBytes = (Media_.LastBlock + 1) * UINT64(Media_.BlockSize);
  // Compared by subtraction because Offset + BufferSize could overflow. An offset equal to the
  // device size leaves 0 bytes and so is refused here.
  if (Offset > DeviceBytes || BufferSize > DeviceBytes - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockIoDevice::ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer)
{
  EFI_STATUS Status = CheckDiskRequest(MediaId, Offset, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  const UINTN BlockSize = Media_.BlockSize;
  auto *Out = static_cast<UINT8 *>(Buffer);
  std::vector<UINT8> Bounce(BlockSize);
  // A partial first block, whole blocks straight into the caller's buffer, a partial last block.
  while (BufferSize > 0) {
    // With 512 byte blocks, 1100 bytes at offset 500 become 12 bytes of block 0, then 1024 bytes
    // as blocks 1 and 2 in one transfer, then 64 bytes of block 3.
    BlockPiece Piece{Offset / BlockSize, UINTN(Offset % BlockSize), 0};
    Piece.Count = BlockSize - Piece.Skip;
    if (Piece.Skip == 0 && BufferSize >= BlockSize) {
      Piece.Count = BufferSize - BufferSize % BlockSize;
      Status = ReadMedia(Piece.Lba, {Out, Piece.Count});
    } else {
      // The range may also end inside the block it starts in: 50 bytes at offset 100 leave 412 in
      // the block and are cut to 50.
      Piece.Count = Piece.Count < BufferSize ? Piece.Count : BufferSize;
      Status = ReadMedia(Piece.Lba, Bounce);
      for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Piece.Count; Index++) {
        Out[Index] = Bounce[Piece.Skip + Index];
      }
    }
    // Pieces read before the failure stay in the caller's buffer.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Out += Piece.Count;
    Offset += Piece.Count;
    BufferSize -= Piece.Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockIoDevice::WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer)
{
  EFI_STATUS Status = CheckDiskRequest(MediaId, Offset, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Checked after the request itself, so a bad range on read-only media reports the range. An
  // empty write gets this far too and is refused on such media; elsewhere the loop does not run
  // and it succeeds.
  if (Media_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  const UINTN BlockSize = Media_.BlockSize;
  const auto *In = static_cast<const UINT8 *>(Buffer);
  std::vector<UINT8> Bounce(BlockSize);
  // Partial blocks are read, changed and written back; whole blocks are written as given.
  while (BufferSize > 0) {
    BlockPiece Piece{Offset / BlockSize, UINTN(Offset % BlockSize), 0};
    Piece.Count = BlockSize - Piece.Skip;
    if (Piece.Skip == 0 && BufferSize >= BlockSize) {
      Piece.Count = BufferSize - BufferSize % BlockSize;
      Status = WriteMedia(Piece.Lba, {In, Piece.Count});
    } else {
      Piece.Count = Piece.Count < BufferSize ? Piece.Count : BufferSize;
      // The block is read first so that the bytes around the piece survive the write; if the read
      // fails, the block is not written.
      Status = ReadMedia(Piece.Lba, Bounce);
      if (!EFI_ERROR(Status)) {
        for (UINTN Index = 0; Index < Piece.Count; Index++) {
          Bounce[Piece.Skip + Index] = In[Index];
        }
        Status = WriteMedia(Piece.Lba, Bounce);
      }
    }
    // Earlier pieces are already on the media by now; they are not rolled back.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    In += Piece.Count;
    Offset += Piece.Count;
    BufferSize -= Piece.Count;
  }
  return EFI_SUCCESS;
}

} // namespace Host

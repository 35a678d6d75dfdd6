/*
 * Drives disks backed by a patterned image file through block I/O and disk I/O, and checks the
 * returned status, the data and often the image file itself. SetUp writes the image, MakeDisk
 * creates the disk and connects drivers to it, and BlockIo and DiskIo look the protocols up on
 * that disk's handle, so MakeDisk must come first. PatternByte gives the expected byte at an
 * offset without keeping a copy of the image. Tests that loop over several disks drop the old one
 * before making the next, and those that write also put the pattern back in between.
 */
#include "BlockDeviceDriver.h"
#include "DiskDevice.h"
#include "DriverModel.h"
#include "Faults.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace Host::Test {
namespace {

// Byte I of the image: a pattern that differs in every byte of a block and between blocks.
UINT8 PatternByte(UINT64 Offset)
{
  // 31 is odd, so 256 bytes in a row all differ. 512 * 31 is 0 modulo 256, so the block number's 7
  // alone tells blocks apart: byte 0 is 3 and byte 512 is 10.
  return UINT8((Offset * 31 + Offset / 512 * 7 + 3) & 0xFF);
}

std::vector<UINT8> ReadFile(const std::filesystem::path &Path)
{
  // A new stream on each call reads what the file holds now, past any state of the disk under
  // test. A file that cannot be opened gives an empty vector.
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WritePattern(const std::filesystem::path &Path, UINT64 Bytes)
{
  std::vector<UINT8> Data(Bytes);
  for (UINT64 Offset = 0; Offset < Bytes; Offset++) {
    Data[Offset] = PatternByte(Offset);
  }
  // Opening for output truncates the file, so a rewrite restores its length as well as its bytes.
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
}

class BlockDeviceTest : public BoardTest {
protected:
  // 64 blocks of 512 bytes and a tail that is no whole block.
  static constexpr UINT64 kImageBytes = 64 * 512 + 100;

  void SetUp() override { WritePattern(Image(), kImageBytes); }

  std::filesystem::path Image() const { return Files_.Path() / "disk.img"; }

  // Makes the fixture's disk over Image(), whatever image Options names, and connects drivers so
  // that its block protocols appear. The old disk is destroyed only when the new one is assigned,
  // after Create has run; callers that want just one at a time reset Disk_ first.
  DiskDevice &MakeDisk(DiskOptions Options = {})
  {
    Options.Image = Image();
    std::string Error;
    Disk_ = DiskDevice::Create(B(), Options, Error);
    EXPECT_NE(Disk_, nullptr) << Error;
    if (Disk_ == nullptr) {
      // EXPECT_NE does not leave the function, so the throw keeps a null disk from being
      // dereferenced below.
      throw std::runtime_error(Error);
    }
    EXPECT_EQ(B().Drivers().ConnectController(Disk_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    return *Disk_;
  }

  // Null when the disk's handle lacks the protocol. Nothing checks T against Guid, so the caller
  // must pair them rightly.
  template <typename T> T *Protocol(const EFI_GUID &Guid)
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().HandleProtocol(Disk_->Handle(), &Guid, &Interface))) {
      return nullptr;
    }
    return static_cast<T *>(Interface);
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return Protocol<EFI_BLOCK_IO_PROTOCOL>(gEfiBlockIoProtocolGuid); }
  EFI_DISK_IO_PROTOCOL *DiskIo() { return Protocol<EFI_DISK_IO_PROTOCOL>(gEfiDiskIoProtocolGuid); }

  // Members are destroyed in reverse order: the disk goes first, while its driver still exists,
  // and the directory with its image goes last.
  TempDir Files_;
  BlockDeviceDriver Driver_{B()};
  std::unique_ptr<DiskDevice> Disk_;
};

TEST_F(BlockDeviceTest, MediaDescribesTheImage)
{
  struct Case {
    DiskBus Bus;
    bool ReadOnly;
    UINT32 BlockSize;
    EFI_LBA LastBlock;
    BOOLEAN Removable;
  };
  // LastBlock is the number of whole blocks less one. The image has 32868 bytes: 32868 / 4096 is
  // 8, so the last block is 7, and the tail of 100 bytes counts for nothing.
  const Case Cases[] = {
      {DiskBus::Sata, false, 512, 63, FALSE},
      {DiskBus::Nvme, true, 512, 63, FALSE},
      {DiskBus::Usb, false, 4096, 7, TRUE},
      {DiskBus::Sata, true, 2048, 15, FALSE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "bus " << int(C.Bus) << " block size " << C.BlockSize);
    Disk_.reset();
    MakeDisk({.ReadOnly = C.ReadOnly, .Bus = C.Bus, .BlockSize = C.BlockSize});
    EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
    ASSERT_NE(Io, nullptr);
    ASSERT_NE(DiskIo(), nullptr);
    EXPECT_EQ(Io->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION3);
    EXPECT_EQ(Io->Media->BlockSize, C.BlockSize);
    EXPECT_EQ(Io->Media->LastBlock, C.LastBlock);
    EXPECT_EQ(Io->Media->ReadOnly, BOOLEAN(C.ReadOnly));
    EXPECT_EQ(Io->Media->RemovableMedia, C.Removable);
    EXPECT_TRUE(Io->Media->MediaPresent);
    EXPECT_FALSE(Io->Media->LogicalPartition);
    EXPECT_FALSE(Io->Media->WriteCaching);
  }
}

TEST_F(BlockDeviceTest, DevicePathNamesTheBus)
{
  struct Case {
    DiskBus Bus;
    UINT16 Port;
    std::vector<UINT8> Path;
  };
  const std::vector<UINT8> Root = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
  const std::vector<UINT8> End = {0x7F, 0xFF, 0x04, 0x00};
  // Ports 2 and 3 show that the option reaches the path, while NVMe's port 0 shows that its
  // namespaces count from 1.
  const Case Cases[] = {
      // Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)
      {DiskBus::Sata,
       2,
       {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x03, 0x12, 0x0A, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
      // Pci(0x3,0x0)/NVMe(0x1,...)
      {DiskBus::Nvme, 0, {0x01, 0x01, 0x06, 0x00, 0x00, 0x03, 0x03, 0x17, 0x10, 0x00, 0x01,
                          0x00, 0x00, 0x00, 0x01, 0x53, 0x53, 0x45, 0x54, 0xC9, 0xA0, 0x00}},
      // Pci(0x1D,0x0)/USB(0x3,0x0)
      {DiskBus::Usb, 3, {0x01, 0x01, 0x06, 0x00, 0x00, 0x1D, 0x03, 0x05, 0x06, 0x00, 0x03, 0x00}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(int(C.Bus));
    Disk_.reset();
    MakeDisk({.Bus = C.Bus, .Port = C.Port});
    std::vector<UINT8> Expected = Root;
    Expected.insert(Expected.end(), C.Path.begin(), C.Path.end());
    Expected.insert(Expected.end(), End.begin(), End.end());
    auto *Path = Protocol<UINT8>(gEfiDevicePathProtocolGuid);
    ASSERT_NE(Path, nullptr);
    // The end node is among the bytes compared, so a path with a further node before its end fails
    // too.
    EXPECT_EQ(std::vector<UINT8>(Path, Path + Expected.size()), Expected);
  }
}

// One block request and the status the block I/O rules give it.
struct RequestCase {
  const char *Name;
  bool Write;
  bool ReadOnly;
  // 0 asks for no alignment.
  UINT32 IoAlign;
  bool RemoveMedia;
  // Added to the media's current id: 0 passes the right id, 1 or -1 a wrong one.
  INT32 MediaIdDelta;
  EFI_LBA Lba;
  UINTN Size;
  UINTN Misalign; // bytes the buffer is moved from an aligned address
  bool NullBuffer;
  EFI_STATUS Expected;
};

// A failing row breaks one rule, so its status can come from that rule alone. The rows without
// media are the exception: their id is wrong as well, so EFI_NO_MEDIA must win over
// EFI_MEDIA_CHANGED. At LBA ~0 one more block wraps the end round to 0, which a check that simply
// adds would let through.
constexpr RequestCase kRequests[] = {
    {"read whole disk", false, false, 0, false, 0, 0, 64 * 512, 0, false, EFI_SUCCESS},
    {"read last block", false, false, 0, false, 0, 63, 512, 0, false, EFI_SUCCESS},
    {"read nothing", false, false, 0, false, 0, 5, 0, 0, false, EFI_SUCCESS},
    {"read past the end", false, false, 0, false, 0, 64, 512, 0, false, EFI_INVALID_PARAMETER},
    {"read across the end", false, false, 0, false, 0, 63, 1024, 0, false, EFI_INVALID_PARAMETER},
    {"read at a huge LBA", false, false, 0, false, 0, ~0ULL, 512, 0, false, EFI_INVALID_PARAMETER},
    {"read a partial block", false, false, 0, false, 0, 0, 513, 0, false, EFI_BAD_BUFFER_SIZE},
    {"read with a stale media id", false, false, 0, false, -1, 0, 512, 0, false, EFI_MEDIA_CHANGED},
    {"read without a buffer", false, false, 0, false, 0, 0, 512, 0, true, EFI_INVALID_PARAMETER},
    {"read misaligned", false, false, 16, false, 0, 0, 512, 8, false, EFI_INVALID_PARAMETER},
    {"read aligned as asked", false, false, 16, false, 0, 0, 512, 16, false, EFI_SUCCESS},
    {"read unaligned, no alignment asked", false, false, 0, false, 0, 0, 512, 1, false, EFI_SUCCESS},
    {"read without media", false, false, 0, true, 1, 0, 512, 0, false, EFI_NO_MEDIA},
    {"write blocks", true, false, 0, false, 0, 3, 1024, 0, false, EFI_SUCCESS},
    {"write last block", true, false, 0, false, 0, 63, 512, 0, false, EFI_SUCCESS},
    {"write past the end", true, false, 0, false, 0, 64, 512, 0, false, EFI_INVALID_PARAMETER},
    {"write a partial block", true, false, 0, false, 0, 0, 100, 0, false, EFI_BAD_BUFFER_SIZE},
    {"write with a stale media id", true, false, 0, false, 1, 0, 512, 0, false, EFI_MEDIA_CHANGED},
    {"write misaligned", true, false, 512, false, 0, 0, 512, 4, false, EFI_INVALID_PARAMETER},
    {"write read-only", true, true, 0, false, 0, 0, 512, 0, false, EFI_WRITE_PROTECTED},
    {"write without media", true, false, 0, true, 1, 0, 512, 0, false, EFI_NO_MEDIA},
};

TEST_F(BlockDeviceTest, RequestsFollowTheBlockIoRules)
{
  const std::vector<UINT8> Original = ReadFile(Image());
  for (const RequestCase &C : kRequests) {
    SCOPED_TRACE(C.Name);
    Disk_.reset();
    // An earlier row may have written to the image, and Original is compared with it whole.
    WritePattern(Image(), kImageBytes);
    DiskDevice &Disk = MakeDisk({.ReadOnly = C.ReadOnly, .Bus = DiskBus::Usb, .IoAlign = C.IoAlign});
    if (C.RemoveMedia) {
      Disk.RemoveMedia();
    }
    EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
    ASSERT_NE(Io, nullptr);
    // A delta of -1 becomes 0xFFFFFFFF, and the unsigned sum wraps to the id less one.
    UINT32 MediaId = Io->Media->MediaId + UINT32(C.MediaIdDelta);
    // aligned_alloc wants a size that is a multiple of the alignment: 64 * 512 + 1024 is 66 * 512.
    // The spare 1024 bytes leave room for Misalign, and the base at a multiple of 512 makes
    // Misalign alone decide the alignment.
    UINT8 *Storage = static_cast<UINT8 *>(std::aligned_alloc(512, 64 * 512 + 1024));
    std::unique_ptr<UINT8, decltype(&std::free)> Guard(Storage, &std::free);
    UINT8 *Buffer = C.NullBuffer ? nullptr : Storage + C.Misalign;
    // Filled for reads too, so that a read which reports success but leaves the buffer alone is
    // noticed.
    for (UINTN Index = 0; Buffer != nullptr && Index < C.Size; Index++) {
      Buffer[Index] = UINT8(0xA5 ^ Index);
    }
    EFI_STATUS Status = C.Write ? Io->WriteBlocks(Io, MediaId, C.Lba, C.Size, Buffer)
                                : Io->ReadBlocks(Io, MediaId, C.Lba, C.Size, Buffer);
    EXPECT_EQ(Status, C.Expected);

    // Read while the disk is still open and without a flush, so a write must have reached the file
    // by the time it returns.
    std::vector<UINT8> After = ReadFile(Image());
    if (!C.Write || C.Expected != EFI_SUCCESS) {
      EXPECT_EQ(After, Original) << "the image changed";
    }
    // This also keeps the null buffer, whose row expects an error, from the comparisons below.
    if (C.Expected != EFI_SUCCESS || C.Size == 0) {
      continue;
    }
    // A read gives the image's bytes; a write puts the buffer's there and nothing else.
    std::vector<UINT8> Expected = Original;
    // Rows count in blocks of 512 bytes, so LBA 3 starts at byte 1536.
    UINT64 Offset = C.Lba * 512;
    for (UINTN Index = 0; Index < C.Size; Index++) {
      if (C.Write) {
        Expected[Offset + Index] = Buffer[Index];
      } else {
        EXPECT_EQ(Buffer[Index], Original[Offset + Index]) << "byte " << Index;
      }
    }
    EXPECT_EQ(After, Expected);
  }
}

TEST_F(BlockDeviceTest, FlushAndResetSucceedAndFlushWithoutMediaFails)
{
  // A read-only disk has nothing to flush, yet must still report success.
  for (bool ReadOnly : {false, true}) {
    Disk_.reset();
    MakeDisk({.ReadOnly = ReadOnly});
    EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
    EXPECT_EQ(Io->Reset(Io, TRUE), EFI_SUCCESS);
    EXPECT_EQ(Io->FlushBlocks(Io), EFI_SUCCESS);
  }
  Disk_.reset();
  MakeDisk({.Bus = DiskBus::Usb}).RemoveMedia();
  EXPECT_EQ(BlockIo()->FlushBlocks(BlockIo()), EFI_NO_MEDIA);
}

TEST_F(BlockDeviceTest, InjectedFaultsFailOneTransferAndLeaveTheImage)
{
  struct Case {
    const char *Service;
    bool Write;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"BlockRead", false, EFI_DEVICE_ERROR},
      {"BlockWrite", true, EFI_DEVICE_ERROR},
      {"BlockWrite", true, EFI_VOLUME_FULL},
  };
  MakeDisk();
  const std::vector<UINT8> Original = ReadFile(Image());
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
  std::vector<UINT8> Buffer(1024, 0x5A);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Service);
    B().Faults().Arm(C.Service, 1, C.Status);
    // Each case runs this twice: the first call must return the armed status and the second
    // succeed, so a fault is spent on one transfer.
    auto Transfer = [&] {
      return C.Write ? Io->WriteBlocks(Io, Io->Media->MediaId, 2, Buffer.size(), Buffer.data())
                     : Io->ReadBlocks(Io, Io->Media->MediaId, 2, Buffer.size(), Buffer.data());
    };
    EXPECT_EQ(Transfer(), C.Status);
    EXPECT_EQ(ReadFile(Image()), Original);
    EXPECT_EQ(Transfer(), EFI_SUCCESS);
    // Leaves no fault armed for the next case.
    B().Faults().Clear();
    WritePattern(Image(), kImageBytes);
  }
}

// A byte range of the disk I/O: where it starts and how long it is.
struct ByteRange {
  UINT64 Offset;
  UINTN Size;
};

// The ranges meet block edges in different ways: {511, 2} takes one byte from each of two blocks,
// {100, 1000} has part of block 0, all of block 1 and part of block 2, and {1023, 513} is one byte
// and then a whole block. The last is empty and must succeed without touching anything.
constexpr ByteRange kRanges[] = {
    {0, 1}, {511, 2}, {100, 1000}, {512, 1024}, {1, 2047}, {1023, 513}, {64 * 512 - 1, 1}, {0, 64 * 512}, {700, 0},
};

TEST_F(BlockDeviceTest, DiskReadsAnyByteRange)
{
  // The disk asks for buffers aligned to 512, and the reads below pass one that starts a byte off.
  // Block I/O refuses such a buffer; disk I/O must take it.
  MakeDisk({.IoAlign = 512});
  EFI_DISK_IO_PROTOCOL *Io = DiskIo();
  const UINT32 MediaId = BlockIo()->Media->MediaId;
  for (const ByteRange &R : kRanges) {
    SCOPED_TRACE(testing::Message() << "offset " << R.Offset << " size " << R.Size);
    // One byte more than the range, to make room for that shift.
    std::vector<UINT8> Buffer(R.Size + 1, 0xEE);
    ASSERT_EQ(Io->ReadDisk(Io, MediaId, R.Offset, R.Size, Buffer.data() + 1), EFI_SUCCESS);
    for (UINTN Index = 0; Index < R.Size; Index++) {
      ASSERT_EQ(Buffer[Index + 1], PatternByte(R.Offset + Index)) << "byte " << Index;
    }
  }
}

TEST_F(BlockDeviceTest, DiskWritesChangeOnlyTheirBytes)
{
  for (const ByteRange &R : kRanges) {
    SCOPED_TRACE(testing::Message() << "offset " << R.Offset << " size " << R.Size);
    Disk_.reset();
    WritePattern(Image(), kImageBytes);
    MakeDisk();
    EFI_DISK_IO_PROTOCOL *Io = DiskIo();
    std::vector<UINT8> Data(R.Size);
    for (UINTN Index = 0; Index < R.Size; Index++) {
      // The complement differs from the pattern in every byte, so a byte that was not written
      // shows.
      Data[Index] = UINT8(~PatternByte(R.Offset + Index));
    }
    ASSERT_EQ(Io->WriteDisk(Io, BlockIo()->Media->MediaId, R.Offset, R.Size, Data.data()), EFI_SUCCESS);
    // The local Image hides the fixture's method, hence this->.
    std::vector<UINT8> Image = ReadFile(this->Image());
    // Stops before the loop could index past a shortened file, and shows that the write did not
    // lengthen it.
    ASSERT_EQ(Image.size(), kImageBytes);
    // Runs over the tail as well. For {511, 2} only bytes 511 and 512 may change; 510 and 513 must
    // keep the pattern.
    for (UINT64 Offset = 0; Offset < kImageBytes; Offset++) {
      bool Inside = Offset >= R.Offset && Offset < R.Offset + R.Size;
      UINT8 Want = Inside ? Data[Offset - R.Offset] : PatternByte(Offset);
      ASSERT_EQ(Image[Offset], Want) << "offset " << Offset;
    }
  }
}

TEST_F(BlockDeviceTest, DiskRequestsOutsideTheDeviceOrMediaAreRefused)
{
  struct Case {
    const char *Name;
    bool Write;
    bool ReadOnly;
    INT32 MediaIdDelta;
    UINT64 Offset;
    UINTN Size;
    EFI_STATUS Expected;
  };
  // The device ends at its last whole block, byte 32768, not at the file's 32868: a read at 32769
  // is refused though the file has bytes there. From ~0 - 2, 8 bytes wrap round to end at 5, which
  // would look like a range inside the disk.
  const Case Cases[] = {
      {"read ending at the last byte", false, false, 0, 64 * 512 - 10, 10, EFI_SUCCESS},
      {"read one byte past the end", false, false, 0, 64 * 512 - 10, 11, EFI_INVALID_PARAMETER},
      {"read starting past the end", false, false, 0, 64 * 512 + 1, 1, EFI_INVALID_PARAMETER},
      {"read whose end wraps around", false, false, 0, ~0ULL - 2, 8, EFI_INVALID_PARAMETER},
      {"read with a stale media id", false, false, 1, 0, 8, EFI_MEDIA_CHANGED},
      {"write past the end", true, false, 0, 64 * 512 - 1, 2, EFI_INVALID_PARAMETER},
      {"write on a read-only disk", true, true, 0, 3, 5, EFI_WRITE_PROTECTED},
      {"write with a stale media id", true, false, -1, 3, 5, EFI_MEDIA_CHANGED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Disk_.reset();
    WritePattern(Image(), kImageBytes);
    MakeDisk({.ReadOnly = C.ReadOnly});
    const std::vector<UINT8> Original = ReadFile(Image());
    EFI_DISK_IO_PROTOCOL *Io = DiskIo();
    std::vector<UINT8> Buffer(C.Size, 0x11);
    UINT32 MediaId = BlockIo()->Media->MediaId + UINT32(C.MediaIdDelta);
    EFI_STATUS Status = C.Write ? Io->WriteDisk(Io, MediaId, C.Offset, C.Size, Buffer.data())
                                : Io->ReadDisk(Io, MediaId, C.Offset, C.Size, Buffer.data());
    EXPECT_EQ(Status, C.Expected);
    // Holds for every row, since none of the writes is allowed.
    EXPECT_EQ(ReadFile(Image()), Original);
  }
}

TEST_F(BlockDeviceTest, MediaChangeGivesANewMediaId)
{
  DiskDevice &Disk = MakeDisk({.Bus = DiskBus::Usb});
  // This pointer is used across removal and insertion, so the interface must stay the same while
  // its Media changes.
  EFI_BLOCK_IO_PROTOCOL *Io = BlockIo();
  const UINT32 First = Io->Media->MediaId;
  std::vector<UINT8> Buffer(512);
  Disk.RemoveMedia();
  EXPECT_FALSE(Io->Media->MediaPresent);
  // The id passed is the current one, so only the missing media can be the cause of the error.
  EXPECT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 0, 512, Buffer.data()), EFI_NO_MEDIA);
  EXPECT_EQ(DiskIo()->ReadDisk(DiskIo(), Io->Media->MediaId, 0, 1, Buffer.data()), EFI_NO_MEDIA);
  Disk.InsertMedia();
  EXPECT_TRUE(Io->Media->MediaPresent);
  EXPECT_NE(Io->Media->MediaId, First);
  // The same image is back, but a caller with the id from before the removal must be told of the
  // change; with the new id the same read succeeds.
  EXPECT_EQ(Io->ReadBlocks(Io, First, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 0, 512, Buffer.data()), EFI_SUCCESS);
  // The buffer began as zeros and this byte is 31 + 3 = 34, so the data did arrive.
  EXPECT_EQ(Buffer[1], PatternByte(1));
}

TEST_F(BlockDeviceTest, DisconnectRemovesTheBlockProtocolsAndConnectRestoresThem)
{
  MakeDisk();
  ASSERT_EQ(B().Drivers().DisconnectController(Disk_->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BlockIo(), nullptr);
  EXPECT_EQ(DiskIo(), nullptr);
  // The handle outlives the disconnect. Connecting it without recursion is enough, so both
  // protocols belong on the disk's own handle.
  EXPECT_EQ(B().Drivers().ConnectController(Disk_->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(BlockIo(), nullptr);
  EXPECT_NE(DiskIo(), nullptr);
}

TEST_F(BlockDeviceTest, UnusableImagesAreRefused)
{
  struct Case {
    const char *Name;
    UINT64 Bytes; // 0: no file at all
    UINT32 BlockSize;
    UINT32 IoAlign;
  };
  // One thing is wrong in each row: 511 is a byte short of a block, while 4096 bytes would do for
  // the rows with a bad block size or alignment.
  const Case Cases[] = {
      {"missing image", 0, 512, 0},
      {"smaller than a block", 511, 512, 0},
      {"block size not a power of two", 4096, 768, 0},
      {"block size below 512", 4096, 256, 0},
      {"alignment not a power of two", 4096, 512, 12},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::path Path = Files_.Path() / "bad.img";
    // Clears the file of the row before; removing one that does not exist is no error.
    std::filesystem::remove(Path);
    if (C.Bytes != 0) {
      WritePattern(Path, C.Bytes);
    }
    std::string Error;
    // Calls Create directly, as MakeDisk would use the good image and expect success.
    EXPECT_EQ(DiskDevice::Create(B(), {.Image = Path, .BlockSize = C.BlockSize, .IoAlign = C.IoAlign}, Error), nullptr);
    // The message must name the image, so that a user with several disks can tell which was
    // refused.
    EXPECT_NE(Error.find("bad.img"), std::string::npos) << Error;
  }
}

} // namespace
} // namespace Host::Test

/*
 * Runs the block device and partition drivers over image files and checks the child handles they
 * publish. A test writes an image, through sfdisk or byte by byte, and may damage or patch it;
 * Connect then makes a disk of it and connects the drivers, and the children are read back from
 * the protocol database. The fixture's Disk_ and image path are shared by these steps, so a test
 * that loops over cases drops the old disk before it rewrites the image. Blocks stamped with their
 * own LBA show where a read through a partition really landed.
 */
#include "BlockDeviceDriver.h"
#include "DiskDevice.h"
#include "DriverModel.h"
#include "PartitionDriver.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <Guid/Gpt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr UINT64 kDiskBlocks = 8192; // 4 MiB of 512-byte blocks

// Every block of a test image starts with its own LBA, so a read shows which disk block
// it reached.
std::vector<UINT8> StampedImage()
{
  // The stamp takes the first nine bytes of a block, clear of the MBR's signature and records from
  // byte 440 on, and leaves bytes 510 and 511 zero, so a stamped image alone has no valid MBR.
  std::vector<UINT8> Data(kDiskBlocks * 512);
  for (UINT64 Lba = 0; Lba < kDiskBlocks; Lba++) {
    std::memcpy(&Data[Lba * 512], &Lba, sizeof(Lba));
    Data[Lba * 512 + 8] = UINT8(Lba * 13);
  }
  return Data;
}

UINT64 StampOf(const UINT8 *Block)
{
  UINT64 Lba;
  std::memcpy(&Lba, Block, sizeof(Lba));
  return Lba;
}

std::vector<UINT8> ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path &Path, const std::vector<UINT8> &Data)
{
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
}

// The on-disk bytes of a GUID written as text: the first three fields little-endian.
std::vector<UINT8> GuidBytes(const std::string &Text)
{
  std::string Hex;
  for (char C : Text) {
    if (C != '-') {
      Hex += C;
    }
  }
  std::vector<UINT8> Bytes;
  for (size_t Index = 0; Index < 32; Index += 2) {
    Bytes.push_back(UINT8(std::stoul(Hex.substr(Index, 2), nullptr, 16)));
  }
  // The text has each field's highest byte first, so the first three fields are reversed:
  // 6A8C0B4E-1D2F-4E3A becomes 4E 0B 8C 6A 2F 1D 3A 4E. The last eight bytes stay in text order.
  std::swap(Bytes[0], Bytes[3]);
  std::swap(Bytes[1], Bytes[2]);
  std::swap(Bytes[4], Bytes[5]);
  std::swap(Bytes[6], Bytes[7]);
  return Bytes;
}

// The CRC-32 of the GPT (reflected, polynomial 0x04C11DB7), written out here so the
// test does not lean on the board's own.
UINT32 Crc32(const UINT8 *Data, size_t Size)
{
  UINT32 Crc = 0xFFFFFFFF;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      // 0xEDB88320 is the polynomial with its bits reversed. Subtracting the low bit from 0 gives
      // a mask of all ones or all zeros, so the polynomial is applied just when the bit shifted
      // out was 1.
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0 - (Crc & 1)));
    }
  }
  return ~Crc;
}

// The partitions cover blocks 2048 to 4095, 4096 to 5119 and 6144 to 6655. The first two touch and
// a gap precedes the third; the overlap cases below count on these places. The first has the EFI
// system partition type.
constexpr const char *kGptScript = "label: gpt\n"
                                   "label-id: 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"
                                   "start=2048, size=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
                                   "uuid=11111111-2222-3333-4444-555555555555, name=\"EFI\"\n"
                                   "start=4096, size=1024, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, "
                                   "uuid=6A8C0B4E-1D2F-4E3A-9B5C-7D8E9F0A1B2C\n"
                                   "start=6144, size=512, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
                                   "uuid=C3D4E5F6-0718-4293-A4B5-C6D7E8F90A1B\n";

// The extended partition runs from 4096 to the disk's last block, 8191. The logical ones cover
// 4160 to 5159 and 5224 to 6223, leaving room before each for its extended boot record.
constexpr const char *kMbrScript = "label: dos\n"
                                   "label-id: 0x12345678\n"
                                   "start=2048, size=2048, type=83\n"
                                   "start=4096, size=4096, type=5\n"
                                   "start=4160, size=1000, type=83\n"
                                   "start=5224, size=1000, type=7\n";

// A partition as the table's maker was told to lay it out.
struct Expected {
  UINT32 Number;
  UINT64 Start;
  UINT64 Blocks;
  const char *Guid; // GPT: the partition's unique GUID; MBR: nullptr
  bool System;
};

constexpr Expected kGptPartitions[] = {
    {1, 2048, 2048, "11111111-2222-3333-4444-555555555555", true},
    {2, 4096, 1024, "6A8C0B4E-1D2F-4E3A-9B5C-7D8E9F0A1B2C", false},
    {3, 6144, 512, "C3D4E5F6-0718-4293-A4B5-C6D7E8F90A1B", false},
};

// The extended partition itself is not published. Its logical partitions count from 5 whatever
// number of primary slots is in use, hence 1, 5, 6.
constexpr Expected kMbrPartitions[] = {
    {1, 2048, 2048, nullptr, false},
    {5, 4160, 1000, nullptr, false},
    {6, 5224, 1000, nullptr, false},
};

// The label-id 0x12345678 as it lies on the disk, lowest byte first. The hand-made tables below
// store the same four bytes at offset 440.
const std::vector<UINT8> kMbrSignature = {0x78, 0x56, 0x34, 0x12};

class PartitionTest : public BoardTest {
protected:
  std::filesystem::path Image() const { return Files_.Path() / "disk.img"; }

  // A stamped image partitioned by sfdisk from Script.
  void MakeImage(const char *Script)
  {
    WriteFile(Image(), StampedImage());
    std::filesystem::path ScriptFile = Files_.Path() / "layout.sfdisk";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before sfdisk reads it.
    std::ofstream(ScriptFile) << Script;
    std::string Command = "sfdisk -q --no-reread --no-tell-kernel '" + Image().string() + "' < '" +
                          ScriptFile.string() + "' > '" + (Files_.Path() / "sfdisk.log").string() + "' 2>&1";
    int Status = std::system(Command.c_str());
    ASSERT_EQ(Status, 0) << "sfdisk (util-linux) is needed to make the test images: "
                         << std::string(ReadFile(Files_.Path() / "sfdisk.log").begin(),
                                        ReadFile(Files_.Path() / "sfdisk.log").end());
  }

  void Damage(UINT64 Offset, UINT8 Mask)
  {
    std::vector<UINT8> Data = ReadFile(Image());
    // Flipping bits changes the byte whatever it held, provided Mask is not 0. An offset past the
    // image throws instead of growing the file.
    Data.at(Offset) ^= Mask;
    WriteFile(Image(), Data);
  }

  void Connect(DiskOptions Options = {})
  {
    Options.Image = Image();
    std::string Error;
    // The new disk is created before the assignment releases an old one. A caller that connects
    // twice must reset Disk_ first, or both disks exist for a moment over the same image.
    Disk_ = DiskDevice::Create(B(), Options, Error);
    ASSERT_NE(Disk_, nullptr) << Error;
    // The recursive connect lets the partition driver start on the block I/O that the block device
    // driver installs, so one call gets as far as the children.
    B().Drivers().ConnectController(Disk_->Handle(), nullptr, nullptr, TRUE);
  }

  // Returns null when the handle lacks the protocol, which tests also use to prove absence. The
  // cast is unchecked: T has to be the interface type that belongs to Guid.
  template <typename T> T *Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().HandleProtocol(Handle, &Guid, &Interface))) {
      return nullptr;
    }
    return static_cast<T *>(Interface);
  }

  // The length of the disk's path without its end node, which is the offset where a child's own
  // hard-drive node begins.
  size_t DiskPathBytes()
  {
    const auto *Path = Protocol<UINT8>(Disk_->Handle(), gEfiDevicePathProtocolGuid);
    size_t Size = 0;
    while (Path[Size] != END_DEVICE_PATH_TYPE) {
      Size += size_t(Path[Size + 2]) | size_t(Path[Size + 3]) << 8;
    }
    return Size;
  }

  // The partition handles: the disk's path, one hard-drive node, the end.
  struct Child {
    EFI_HANDLE Handle;
    // A copy, so it can still be read after the handle is gone.
    HARDDRIVE_DEVICE_PATH Node;
  };
  // Takes every block I/O handle on the board except the disk's own for a partition, which holds
  // only while Disk_ is the one disk there.
  std::vector<Child> Children()
  {
    std::vector<Child> Found;
    const auto *DiskPath = Protocol<UINT8>(Disk_->Handle(), gEfiDevicePathProtocolGuid);
    const size_t Prefix = DiskPathBytes();
    for (EFI_HANDLE Handle : B().Protocols().HandlesWith(gEfiBlockIoProtocolGuid)) {
      if (Handle == Disk_->Handle()) {
        continue;
      }
      const auto *Path = Protocol<UINT8>(Handle, gEfiDevicePathProtocolGuid);
      EXPECT_NE(Path, nullptr);
      // A fatal assertion cannot be used in a function that returns a value, so the failure is
      // recorded above and the handle skipped before its path is dereferenced.
      if (Path == nullptr) {
        continue;
      }
      EXPECT_EQ(std::memcmp(Path, DiskPath, Prefix), 0) << "a child's path starts with its disk's";
      Child C{Handle, {}};
      std::memcpy(&C.Node, Path + Prefix, sizeof(C.Node));
      EXPECT_EQ(C.Node.Header.Type, MEDIA_DEVICE_PATH);
      EXPECT_EQ(C.Node.Header.SubType, MEDIA_HARDDRIVE_DP);
      EXPECT_EQ(C.Node.Header.Length[0], sizeof(HARDDRIVE_DEVICE_PATH));
      // The end node has to follow at once, which proves that a child adds exactly one node to the
      // disk's path.
      const UINT8 *End = Path + Prefix + sizeof(HARDDRIVE_DEVICE_PATH);
      EXPECT_EQ(End[0], END_DEVICE_PATH_TYPE);
      EXPECT_EQ(End[1], END_ENTIRE_DEVICE_PATH_SUBTYPE);
      Found.push_back(C);
    }
    return Found;
  }

  // Scans the handles afresh on each call, so the answer follows connects and disconnects. With
  // duplicate numbers the first found wins; ExpectPartitions notices the extra one by its count.
  std::optional<Child> ChildNumbered(UINT32 Number)
  {
    for (const Child &C : Children()) {
      if (C.Node.PartitionNumber == Number) {
        return C;
      }
    }
    return std::nullopt;
  }

  EFI_BLOCK_IO_PROTOCOL *BlockIo(EFI_HANDLE Handle)
  {
    return Protocol<EFI_BLOCK_IO_PROTOCOL>(Handle, gEfiBlockIoProtocolGuid);
  }
  EFI_DISK_IO_PROTOCOL *DiskIo(EFI_HANDLE Handle)
  {
    return Protocol<EFI_DISK_IO_PROTOCOL>(Handle, gEfiDiskIoProtocolGuid);
  }

  // The children are exactly the expected partitions, with their nodes and sizes.
  void ExpectPartitions(std::span<const Expected> Want)
  {
    // Equal counts, together with finding each distinct wanted number below, leave no room for an
    // unexpected child.
    EXPECT_EQ(Children().size(), Want.size());
    for (const Expected &E : Want) {
      SCOPED_TRACE(testing::Message() << "partition " << E.Number);
      std::optional<Child> C = ChildNumbered(E.Number);
      ASSERT_TRUE(C.has_value());
      EXPECT_EQ(C->Node.PartitionStart, E.Start);
      EXPECT_EQ(C->Node.PartitionSize, E.Blocks);
      std::vector<UINT8> Signature(C->Node.Signature, C->Node.Signature + 16);
      if (E.Guid != nullptr) {
        EXPECT_EQ(C->Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
        EXPECT_EQ(C->Node.SignatureType, SIGNATURE_TYPE_GUID);
        EXPECT_EQ(Signature, GuidBytes(E.Guid));
      } else {
        EXPECT_EQ(C->Node.MBRType, MBR_TYPE_PCAT);
        EXPECT_EQ(C->Node.SignatureType, SIGNATURE_TYPE_MBR);
        std::vector<UINT8> Want = kMbrSignature;
        // An MBR signature fills only four of the node's 16 bytes; the driver leaves the other
        // twelve zero.
        Want.resize(16, 0);
        EXPECT_EQ(Signature, Want);
      }
      VOID *Marker = nullptr;
      // The partition type GUID serves as a protocol GUID here. Only its presence on the handle
      // counts, so the interface pointer is not looked at.
      EXPECT_EQ(!EFI_ERROR(B().Protocols().HandleProtocol(C->Handle, &gEfiPartTypeSystemPartGuid, &Marker)), E.System)
          << "an EFI system partition carries the ESP GUID";
      EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(C->Handle);
      ASSERT_NE(Io, nullptr);
      EXPECT_TRUE(Io->Media->LogicalPartition);
      // Block numbers are relative to the partition: one of 512 blocks ends at 511, wherever it
      // starts on the disk.
      EXPECT_EQ(Io->Media->LastBlock, E.Blocks - 1);
      EXPECT_EQ(Io->Media->BlockSize, 512u);
      EXPECT_EQ(Io->Media->MediaId, BlockIo(Disk_->Handle())->Media->MediaId);
    }
  }

  // Members are destroyed in reverse order: the disk goes first, while both drivers still exist to
  // be stopped, then the drivers, and the image directory last.
  TempDir Files_;
  BlockDeviceDriver BlockDriver_{B()};
  PartitionDriver PartDriver_{B()};
  std::unique_ptr<DiskDevice> Disk_;
};

TEST_F(PartitionTest, GptPartitionsBecomeChildrenWithHardDriveNodes)
{
  MakeImage(kGptScript);
  Connect();
  ExpectPartitions(kGptPartitions);
}

TEST_F(PartitionTest, MbrPrimaryAndLogicalPartitionsBecomeChildren)
{
  MakeImage(kMbrScript);
  Connect();
  ExpectPartitions(kMbrPartitions);
}

TEST_F(PartitionTest, PartitionBlocksAreTheDiskBlocksFromItsStart)
{
  // The same checks run without an alignment demand and with one of 512 bytes.
  for (UINT32 IoAlign : {0u, 512u}) {
    SCOPED_TRACE(testing::Message() << "alignment " << IoAlign);
    Disk_.reset();
    MakeImage(kGptScript);
    Connect({.IoAlign = IoAlign});
    for (const Expected &E : kGptPartitions) {
      SCOPED_TRACE(testing::Message() << "partition " << E.Number);
      std::optional<Child> C = ChildNumbered(E.Number);
      ASSERT_TRUE(C.has_value());
      EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(C->Handle);
      const UINT32 MediaId = Io->Media->MediaId;
      // Aligned for the stricter case, and two blocks long for the request below that runs over
      // the end. aligned_alloc wants a size that is a multiple of the alignment, as 1024 is of
      // 512.
      UINT8 *Block = static_cast<UINT8 *>(std::aligned_alloc(512, 1024));
      std::unique_ptr<UINT8, decltype(&std::free)> Guard(Block, &std::free);
      for (UINT64 Lba : {UINT64(0), UINT64(1), E.Blocks - 1}) {
        ASSERT_EQ(Io->ReadBlocks(Io, MediaId, Lba, 512, Block), EFI_SUCCESS);
        EXPECT_EQ(StampOf(Block), E.Start + Lba);
      }
      // The disk goes on after each partition, so it is the partition's own end that must refuse
      // these. The second request starts on the last valid block and ends one past it.
      EXPECT_EQ(Io->ReadBlocks(Io, MediaId, E.Blocks, 512, Block), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Io->ReadBlocks(Io, MediaId, E.Blocks - 1, 1024, Block), EFI_INVALID_PARAMETER);

      // Byte reads through the partition's disk I/O, across a block boundary.
      EFI_DISK_IO_PROTOCOL *Disk = DiskIo(C->Handle);
      UINT8 Bytes[16] = {};
      // Offset 508 takes the last four bytes of block 0, so the stamp of block 1 begins at Bytes +
      // 4.
      ASSERT_EQ(Disk->ReadDisk(Disk, MediaId, 512 - 4, 16, Bytes + 0), EFI_SUCCESS);
      EXPECT_EQ(StampOf(Bytes + 4), E.Start + 1);
      EXPECT_EQ(Disk->ReadDisk(Disk, MediaId, E.Blocks * 512 - 4, 8, Bytes), EFI_INVALID_PARAMETER);

      const char Text[] = "written through the partition";
      // The 30 bytes, terminator included, cover the last 12 bytes of block 0 and the first 18 of
      // block 1. Both blocks are written only in part, so the rest of block 0 must survive.
      ASSERT_EQ(Disk->WriteDisk(Disk, MediaId, 500, sizeof(Text), const_cast<char *>(Text)), EFI_SUCCESS);
      // The image is read while the disk is still connected, so the write must have reached the
      // file by the time WriteDisk returned.
      std::vector<UINT8> Data = ReadFile(Image());
      EXPECT_EQ(std::memcmp(&Data[E.Start * 512 + 500], Text, sizeof(Text)), 0);
      EXPECT_EQ(StampOf(&Data[(E.Start + 1) * 512 - 512]), E.Start) << "the block's stamp is kept";
    }
  }
}

TEST_F(PartitionTest, DamagedPrimaryGptFallsBackToTheBackup)
{
  struct Damaged {
    UINT64 Offset;
    UINT8 Mask;
  };
  struct Case {
    const char *Name;
    std::vector<Damaged> Bytes;
    // Only zero or not matters: any other value means the full set in kGptPartitions.
    size_t Partitions;
  };
  const UINT64 Primary = 512;
  const UINT64 Backup = (kDiskBlocks - 1) * 512;
  // The backup's 32 blocks of entries lie right before its header: 8159 to 8190, with the header
  // at 8191.
  const UINT64 BackupEntries = (kDiskBlocks - 33) * 512;
  // LastUsableLBA 0x1FDE made 0x10DE: trusted without its CRC, the header would drop
  // the second and third partitions.
  const Damaged ShortUsableRange = {Primary + 49, 0x0F};
  // Damage to one copy still gives all three partitions, because each header and entry array is
  // checked by CRC and the other copy steps in. Header and array are judged together, so a bad
  // primary header and a bad backup array leave nothing. Without the MBR signature the GPT is not
  // looked for at all, though both copies are intact.
  const Case Cases[] = {
      {"primary signature", {{Primary, 0x5A}}, 3},
      {"primary header field under its CRC", {ShortUsableRange}, 3},
      {"primary header CRC", {{Primary + 16, 0x01}}, 3},
      {"primary entry array (the ESP's type)", {{2 * 512 + 3, 0x5A}}, 3},
      {"backup header only", {{Backup + 40, 0x5A}}, 3},
      {"both headers", {ShortUsableRange, {Backup + 49, 0x0F}}, 0},
      {"primary header and backup entry array", {{Primary, 0x5A}, {BackupEntries + 3, 0x5A}}, 0},
      {"protective MBR signature", {{510, 0xFF}}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Disk_.reset();
    MakeImage(kGptScript);
    for (const Damaged &D : C.Bytes) {
      Damage(D.Offset, D.Mask);
    }
    // Taken after the damage, so the comparison below would also catch a driver that repaired the
    // primary table from the backup.
    const std::vector<UINT8> Before = ReadFile(Image());
    Connect();
    if (C.Partitions == 0) {
      EXPECT_TRUE(Children().empty());
    } else {
      ExpectPartitions(kGptPartitions);
    }
    EXPECT_EQ(ReadFile(Image()), Before) << "reading the table writes nothing";
  }
}

// Entries changed in both tables, their CRCs made right again: what the entries say is
// checked on its own.
TEST_F(PartitionTest, GptEntriesOutOfRangeOrOverlappingAreLeftOut)
{
  struct Change {
    UINT32 Entry; // 0-based
    UINT64 Start;
    // The last block of the partition, inclusive: a start equal to another's End is already an
    // overlap.
    UINT64 End;
  };
  struct Case {
    const char *Name;
    std::vector<Change> Changes;
    std::vector<UINT32> Numbers;
  };
  // An overlap drops both partitions, while an entry out of range or reversed drops only itself.
  // Numbers come from the entry's place in the array, so those left keep theirs, as in 1 and 3.
  // Block 8158 is the last usable one, so an end at 8159 is one too far.
  const Case Cases[] = {
      {"unchanged", {}, {1, 2, 3}},
      {"second overlapping the first", {{1, 4000, 5119}}, {3}},
      {"third ending past the last usable block", {{2, 6144, 8159}}, {1, 2}},
      {"second starting in the primary entry array", {{1, 20, 5119}}, {1, 3}},
      {"second ending before it starts", {{1, 5119, 4096}}, {1, 3}},
      {"third touching the second's last block", {{2, 5119, 6655}}, {1}},
      {"third right after the second", {{2, 5120, 6655}}, {1, 2, 3}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Disk_.reset();
    MakeImage(kGptScript);
    std::vector<UINT8> Data = ReadFile(Image());
    // Both copies get the same change, so the driver meets it whichever table it reads.
    for (UINT64 HeaderLba : {UINT64(1), kDiskBlocks - 1}) {
      UINT8 *Header = &Data[HeaderLba * 512];
      UINT64 EntriesLba;
      UINT32 Count, Size;
      std::memcpy(&EntriesLba, Header + 72, 8);
      std::memcpy(&Count, Header + 80, 4);
      std::memcpy(&Size, Header + 84, 4);
      UINT8 *Entries = &Data[EntriesLba * 512];
      for (const Change &Ch : C.Changes) {
        std::memcpy(Entries + Ch.Entry * Size + 32, &Ch.Start, 8);
        std::memcpy(Entries + Ch.Entry * Size + 40, &Ch.End, 8);
      }
      // The order matters: the header holds the array's CRC at offset 88, so that is stored first.
      // The header's own CRC at offset 16 is then taken over its 92 bytes with that field zero.
      UINT32 Crc = Crc32(Entries, size_t(Count) * Size);
      std::memcpy(Header + 88, &Crc, 4);
      std::memset(Header + 16, 0, 4);
      Crc = Crc32(Header, 92);
      std::memcpy(Header + 16, &Crc, 4);
    }
    WriteFile(Image(), Data);
    Connect();
    std::vector<UINT32> Numbers;
    for (const Child &Found : Children()) {
      Numbers.push_back(Found.Node.PartitionNumber);
    }
    // Sorted because the order in which the database lists handles is no part of what is tested.
    std::sort(Numbers.begin(), Numbers.end());
    EXPECT_EQ(Numbers, C.Numbers);
  }
}

// Hand-made master boot records, for the layouts a tool would not write.
TEST_F(PartitionTest, MalformedMbrTablesPublishOnlyWhatIsSound)
{
  struct Record {
    UINT8 Slot;
    UINT8 Type;
    // Absolute in the master boot record. In an extended boot record slot 0 counts from that
    // record and the link in slot 1 from the start of the extended partition.
    UINT32 Start;
    UINT32 Blocks;
  };
  struct Case {
    const char *Name;
    std::vector<Record> Records;
    std::vector<Record> Ebr; // the first extended boot record, at the extended start
    bool Signature;
    std::vector<UINT32> Numbers;
  };
  // One bad primary record rejects the whole table, as with 100 to 199 against 150 to 249, or an
  // end at 8499 on a disk ending at 8191. A logical partition that does not fit is dropped alone.
  // The self-link gives 1000 again, which is not ahead of the current record, so the walk stops
  // after partition 5.
  const Case Cases[] = {
      {"two primaries", {{0, 0x83, 100, 100}, {2, 0x07, 300, 50}}, {}, true, {1, 3}},
      {"no signature", {{0, 0x83, 100, 100}}, {}, false, {}},
      {"no records", {}, {}, true, {}},
      {"overlapping primaries", {{0, 0x83, 100, 100}, {1, 0x83, 150, 100}}, {}, true, {}},
      {"past the disk's end", {{0, 0x83, 8000, 500}}, {}, true, {}},
      {"starting on the MBR", {{0, 0x83, 0, 100}}, {}, true, {}},
      {"extended chain linking to itself",
       {{0, 0x05, 1000, 1000}},
       {{0, 0x83, 63, 100}, {1, 0x05, 0, 1000}},
       true,
       {5}},
      {"logical partition outside its extended partition",
       {{0, 0x83, 100, 100}, {1, 0x0F, 1000, 1000}},
       {{0, 0x83, 63, 5000}},
       true,
       {1}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Disk_.reset();
    std::vector<UINT8> Data = StampedImage();
    auto Put = [&Data](UINT64 Sector, const std::vector<Record> &Records, bool Signature) {
      UINT8 *Mbr = &Data[Sector * 512];
      // Clears bytes 440 to 511, the disk signature, the four records and the boot signature, and
      // leaves the block's stamp.
      std::memset(Mbr + 440, 0, 72);
      for (const Record &R : Records) {
        UINT8 *Entry = Mbr + 446 + 16 * R.Slot;
        Entry[4] = R.Type;
        std::memcpy(Entry + 8, &R.Start, 4);
        std::memcpy(Entry + 12, &R.Blocks, 4);
      }
      std::memcpy(Mbr + 440, kMbrSignature.data(), 4);
      Mbr[510] = Signature ? 0x55 : 0;
      Mbr[511] = Signature ? 0xAA : 0;
    };
    Put(0, C.Records, C.Signature);
    if (!C.Ebr.empty()) {
      for (const Record &R : C.Records) {
        // The extended boot record goes to the first block of the extended partition, where the
        // driver's walk begins.
        if (R.Type == 0x05 || R.Type == 0x0F) {
          Put(R.Start, C.Ebr, true);
        }
      }
    }
    WriteFile(Image(), Data);
    Connect();
    std::vector<UINT32> Numbers;
    for (const Child &Found : Children()) {
      Numbers.push_back(Found.Node.PartitionNumber);
    }
    std::sort(Numbers.begin(), Numbers.end());
    EXPECT_EQ(Numbers, C.Numbers);
  }
}

// A chain of three extended boot records at 1000, 2000 and 3000 in an extended partition
// of 1000 to 4999; each holds one logical partition 63 blocks after it.
TEST_F(PartitionTest, LogicalPartitionsOverlappingEachOtherOrARecordAreLeftOut)
{
  struct Case {
    const char *Name;
    UINT32 Blocks[3];                                  // of the logical partition behind each record
    std::vector<std::pair<UINT32, EFI_LBA>> Published; // number and start
  };
  // Numbers are given after the overlaps are dropped, so the survivors always start at 5. With 990
  // blocks the first ends at 2052: over the record at 2000 but short of the partition at 2063,
  // which stays. With 1500 it ends at 2562 and takes that one down too. In the fourth case the
  // second ends at 3062, just before the third's start. The 1937 blocks end exactly at 4999, the
  // last block allowed.
  const Case Cases[] = {
      {"sound chain", {100, 100, 100}, {{5, 1063}, {6, 2063}, {7, 3063}}},
      {"first over the second record", {990, 100, 100}, {{5, 2063}, {6, 3063}}},
      {"first over the second record and partition", {1500, 100, 100}, {{5, 3063}}},
      {"second over the third record", {100, 1000, 100}, {{5, 1063}, {6, 3063}}},
      {"last to the extended end", {100, 100, 1937}, {{5, 1063}, {6, 2063}, {7, 3063}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Disk_.reset();
    std::vector<UINT8> Data = StampedImage();
    auto Put = [&Data](UINT64 Sector, std::vector<std::array<UINT32, 3>> Records) {
      UINT8 *Mbr = &Data[Sector * 512];
      std::memset(Mbr + 440, 0, 72);
      for (size_t Slot = 0; Slot < Records.size(); Slot++) {
        UINT8 *Entry = Mbr + 446 + 16 * Slot;
        Entry[4] = UINT8(Records[Slot][0]);
        std::memcpy(Entry + 8, &Records[Slot][1], 4);
        std::memcpy(Entry + 12, &Records[Slot][2], 4);
      }
      std::memcpy(Mbr + 440, kMbrSignature.data(), 4);
      Mbr[510] = 0x55;
      Mbr[511] = 0xAA;
    };
    Put(0, {{0x05, 1000, 4000}});
    // Links count from the extended start, 1000: the 1000 here leads to block 2000 and the 2000 in
    // the next record to 3000. The driver needs a link's size only to be nonzero.
    Put(1000, {{0x83, 63, C.Blocks[0]}, {0x05, 1000, 1000}});
    Put(2000, {{0x83, 63, C.Blocks[1]}, {0x05, 2000, 1000}});
    // No second record, which ends the chain.
    Put(3000, {{0x83, 63, C.Blocks[2]}});
    WriteFile(Image(), Data);
    Connect();
    std::vector<std::pair<UINT32, EFI_LBA>> Published;
    for (const Child &Found : Children()) {
      Published.emplace_back(Found.Node.PartitionNumber, Found.Node.PartitionStart);
    }
    std::sort(Published.begin(), Published.end());
    EXPECT_EQ(Published, C.Published);
  }
}

TEST_F(PartitionTest, UnpartitionedDiskHasNoChildren)
{
  WriteFile(Image(), StampedImage());
  Connect();
  EXPECT_TRUE(Children().empty());
  EXPECT_NE(BlockIo(Disk_->Handle()), nullptr);
  // The driver has to open the disk to look for a table; on finding none it must close what it
  // opened.
  for (const ProtocolDatabase::OpenInfo &Open : B().Protocols().OpensOnHandle(Disk_->Handle())) {
    EXPECT_NE(Open.AgentHandle, PartDriver_.ImageHandle()) << "the partition driver holds nothing it did not start on";
  }
}

TEST_F(PartitionTest, DisconnectRemovesTheChildrenAndConnectBringsThemBack)
{
  MakeImage(kGptScript);
  Connect();
  std::vector<EFI_HANDLE> Before;
  for (const Child &C : Children()) {
    Before.push_back(C.Handle);
  }
  ASSERT_EQ(Before.size(), 3u);

  // Naming the partition driver's image stops that driver alone, so the disk keeps its block I/O.
  ASSERT_EQ(B().Drivers().DisconnectController(Disk_->Handle(), PartDriver_.ImageHandle(), nullptr), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Before) {
    EXPECT_FALSE(B().Protocols().IsValidHandle(Handle));
  }
  EXPECT_TRUE(Children().empty());
  EXPECT_NE(BlockIo(Disk_->Handle()), nullptr) << "the disk itself stays";
  for (const ProtocolDatabase::OpenInfo &Open : B().Protocols().OpensOnHandle(Disk_->Handle())) {
    EXPECT_NE(Open.AgentHandle, PartDriver_.ImageHandle()) << "the partition driver let go of the disk";
  }

  ASSERT_EQ(B().Drivers().ConnectController(Disk_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Compared by number and content, since the new children need not get their old handles back.
  ExpectPartitions(kGptPartitions);

  // Stopping the disk's own driver takes the partitions with it.
  ASSERT_EQ(B().Drivers().DisconnectController(Disk_->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BlockIo(Disk_->Handle()), nullptr);
  EXPECT_TRUE(B().Protocols().HandlesWith(gEfiBlockIoProtocolGuid).empty());
}

TEST_F(PartitionTest, ReadOnlyImageRefusesWritesToItsPartitions)
{
  MakeImage(kMbrScript);
  const std::vector<UINT8> Before = ReadFile(Image());
  Connect({.ReadOnly = true});
  ExpectPartitions(kMbrPartitions);
  for (const Child &C : Children()) {
    SCOPED_TRACE(testing::Message() << "partition " << C.Node.PartitionNumber);
    EFI_BLOCK_IO_PROTOCOL *Io = BlockIo(C.Handle);
    EXPECT_TRUE(Io->Media->ReadOnly);
    std::vector<UINT8> Block(512, 0xCC);
    EXPECT_EQ(Io->WriteBlocks(Io, Io->Media->MediaId, 0, 512, Block.data()), EFI_WRITE_PROTECTED);
    // Four bytes at offset 3 make a partial-block write, which must be refused like the whole
    // block above.
    EXPECT_EQ(DiskIo(C.Handle)->WriteDisk(DiskIo(C.Handle), Io->Media->MediaId, 3, 4, Block.data()),
              EFI_WRITE_PROTECTED);
    EXPECT_EQ(Io->ReadBlocks(Io, Io->Media->MediaId, 0, 512, Block.data()), EFI_SUCCESS);
    // The stamp overwrote the 0xCC fill, so the read really delivered the partition's first block.
    EXPECT_EQ(StampOf(Block.data()), C.Node.PartitionStart);
  }
  EXPECT_EQ(ReadFile(Image()), Before);
}

TEST_F(PartitionTest, MediaChangeReadsThePartitionsAgain)
{
  MakeImage(kGptScript);
  Connect({.Bus = DiskBus::Usb});
  ASSERT_EQ(Children().size(), 3u);
  Disk_->RemoveMedia();
  // Nothing here disconnects the drivers: removing the media has to take the children away by
  // itself.
  EXPECT_TRUE(Children().empty());
  Disk_->InsertMedia();
  ExpectPartitions(kGptPartitions);
}

} // namespace
} // namespace Host::Test

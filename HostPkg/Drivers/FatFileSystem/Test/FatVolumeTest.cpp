// The FAT driver on the board's disks against the Linux FAT tools as independent peers:
// volumes made by mkfs.fat and filled by mcopy are read back byte for byte, and what
// the driver writes passes fsck.fat -n and reads back with mtools.
#include "BoardDisks.h"
#include "DriverModel.h"
#include "Faults.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ProtocolDatabase.h"
#include "RealTimeClock.h"
#include "TestBoard.h"
#include "UnicodeCollation.h"

#include <Protocol/SimpleFileSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// In bytes, so 1048576, or 2048 sectors of 512. The sfdisk script in MakeDisk starts the partition
// at sector 2048, and PutPartition and TakePartition seek by this constant, so the two numbers
// must change together.
constexpr UINT64 kPartitionOffset = 1 << 20;

// Widens char by char without decoding UTF-8, so the text has to be ASCII. Names with other
// letters are passed to Open as u"" literals instead.
std::u16string Wide(const std::string &Text)
{
  return std::u16string(Text.begin(), Text.end());
}

// A volume layout: the FAT width and what mkfs.fat is given for it.
struct Layout {
  // Goes to mkfs.fat as -F and names the test instance in LayoutName.
  int Bits;
  // The volume's size in the 1024-byte blocks mkfs.fat counts in; the partition entry and the
  // slice TakePartition cuts are derived from it too.
  UINT32 KiB;
  int SectorsPerCluster;
};

// The sizes put each width in its usual range of cluster counts: 4096 KiB in 2 KiB clusters gives
// at most 2048 (FAT12 ends below 4085), 16384 KiB gives at most 8192 (FAT16 ends below 65525), and
// 40960 KiB in 512-byte clusters gives up to 81920. Tests pick a width by index, so the order
// matters.
constexpr Layout kLayouts[] = {{12, 4096, 4}, {16, 16384, 4}, {32, 40960, 1}};

// The files mcopy puts on each volume: short, long and lower-case names, a folder with
// a blank in its name, data over many clusters, an empty file.
const std::vector<std::pair<std::string, std::string>> &FixtureFiles()
{
  // Tests refer to entries by position: 1 is the long-named file, 4 the deep one and 5 the notes.
  // A new file belongs at the end, and the directory listings expected in the read test need it as
  // well.
  static const std::vector<std::pair<std::string, std::string>> Files = {
      {"README.TXT", "short name\r\n"},
      {"Long File Name.txt", Pattern(5000, 1)},
      {"lower.txt", "lower case 8.3\n"},
      {"empty.dat", ""},
      {"docs/sub dir/deep data.bin", Pattern(70000, 2)},
      {"docs/notes.md", Pattern(2048, 3)},
  };
  return Files;
}

// A test runs MakeDisk, then Mount, works through the returned root, closes it and calls Unmount;
// Fsck and TakePartition then look at the disk image from the host side. The drivers and the tools
// share nothing but that image file, which is what makes the tools independent witnesses.
class FatVolumeTest : public BoardTest {
protected:
  std::filesystem::path Disk() const { return Files_.Path() / "disk.img"; }
  std::filesystem::path Partition() const { return Files_.Path() / "part.img"; }

  // A GPT disk with one EFI system partition at 1 MiB holding a volume mkfs.fat made
  // and mcopy filled.
  void MakeDisk(const Layout &L, bool Fill = true)
  {
    // Kept for TakePartition, which needs the size to cut the volume out of the disk again.
    Layout_ = L;
    // With -C mkfs.fat creates the file itself and fails if it is already there. Several tests
    // call MakeDisk in a loop over the same directory, so the earlier volume has to go first.
    std::filesystem::remove(Partition());
    const std::string Mkfs = "mkfs.fat -C -F " + std::to_string(L.Bits) + " -s " + std::to_string(L.SectorsPerCluster) +
                             " -n TESTVOL " + Quote(Partition()) + " " + std::to_string(L.KiB);
    const HostResult Made = RunHost(Mkfs);
    ASSERT_EQ(Made.Code, 0) << "mkfs.fat (dosfstools) makes the volume: " << Made.Output;
    if (Fill) {
      const auto Source = Files_.Path() / "source";
      for (const auto &[Name, Bytes] : FixtureFiles()) {
        WriteHostFile(Source / Name, Bytes);
      }
      // Changing into the source folder lets the shell expand * to bare names, so they land in the
      // volume's root; -s takes the docs folder along with its contents.
      const HostResult Copied = RunHost("cd " + Quote(Source) + " && mcopy -s -i " + Quote(Partition()) + " * ::/");
      ASSERT_EQ(Copied.Code, 0) << "mcopy (mtools) fills the volume: " << Copied.Output;
    }
    const UINT64 PartitionBytes = UINT64(L.KiB) * 1024;
    // Pins the file to the exact length the partition entry will state, so that PutPartition fills
    // the partition and never runs past it.
    std::filesystem::resize_file(Partition(), PartitionBytes);
    {
      // Opening for output empties a disk left by an earlier round, and the inner block closes the
      // file before it is resized. The resize then grows it from nothing, so it reads as zeros and
      // no old table or volume shows through.
      std::ofstream Out(Disk(), std::ios::binary);
    }
    // One MiB in front holds the primary GPT and one MiB behind leaves room for the backup GPT at
    // the end of the disk. For the FAT16 layout that makes 1 + 16 + 1 = 18 MiB.
    std::filesystem::resize_file(Disk(), kPartitionOffset + PartitionBytes + (1 << 20));
    // sfdisk counts in 512-byte sectors: the 4096 KiB volume becomes size=8192. Type U is its
    // shorthand for an EFI system partition.
    WriteHostFile(Files_.Path() / "layout.sfdisk",
                  "label: gpt\nstart=2048, size=" + std::to_string(PartitionBytes / 512) + ", type=U\n");
    // The disk is a plain file, so sfdisk is told not to check for use or inform the kernel as it
    // would for a block device.
    const HostResult Table = RunHost("sfdisk -q --no-reread --no-tell-kernel " + Quote(Disk()) + " < " +
                                     Quote(Files_.Path() / "layout.sfdisk"));
    ASSERT_EQ(Table.Code, 0) << "sfdisk (util-linux) makes the table: " << Table.Output;
    PutPartition(ReadHostFile(Partition()));
  }

  // Overwrites the volume inside the disk image and leaves the partition table around it alone.
  // The damage tests use it to put a modified volume back, and call it before Mount.
  void PutPartition(const std::string &Bytes)
  {
    // Opening for both reading and writing keeps the existing content; an output stream alone
    // would truncate the disk and lose the table.
    std::fstream Out(Disk(), std::ios::binary | std::ios::in | std::ios::out);
    Out.seekp(std::streamoff(kPartitionOffset));
    Out.write(Bytes.data(), std::streamsize(Bytes.size()));
  }

  // The partition as the board left it, as a file the tools read.
  std::filesystem::path TakePartition()
  {
    // The slice is a fresh copy on each call and replaces after.img, so a tool working on it
    // cannot alter the disk, and a path taken earlier then shows the newer state.
    const std::string Whole = ReadHostFile(Disk());
    const auto Out = Files_.Path() / "after.img";
    WriteHostFile(Out, Whole.substr(kPartitionOffset, size_t(Layout_.KiB) * 1024));
    return Out;
  }

  // Mounts the disk on the board's drivers; the root of its FAT volume.
  EFI_FILE_PROTOCOL *Mount(bool ReadOnly = false, EFI_STATUS Expected = EFI_SUCCESS)
  {
    // The collation goes up before the disks because the FAT driver matches names through it;
    // Unmount takes them down in the opposite order.
    Collation_ = std::make_unique<UnicodeCollation>(B());
    Disks_ = std::make_unique<BoardDisks>(B());
    std::string Error;
    EXPECT_TRUE(Disks_->Mount({.Image = Disk(), .ReadOnly = ReadOnly}, Error)) << Error;
    // One disk with one FAT volume must yield exactly one file system handle. This holds for a
    // damaged volume too: the refusal is expected from OpenVolume below, not as a handle that
    // fails to appear.
    const auto Handles = B().Protocols().HandlesWith(gEfiSimpleFileSystemProtocolGuid);
    EXPECT_EQ(Handles.size(), 1U);
    if (Handles.size() != 1) {
      return nullptr;
    }
    VOID *Interface = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Handles[0], &gEfiSimpleFileSystemProtocolGuid, &Interface), EFI_SUCCESS);
    Sfs_ = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
    // Starts as null so that a refused OpenVolume leaves null for the caller to check. Tests of
    // damaged volumes pass the status they expect instead of EFI_SUCCESS.
    EFI_FILE_PROTOCOL *Root = nullptr;
    EXPECT_EQ(Sfs_->OpenVolume(Sfs_, &Root), Expected);
    return Root;
  }

  // Stops the drivers before the collation they use. Sfs_ pointed into the file system driver's
  // interface, so it is cleared with them, and a later Mount in the same test starts afresh.
  void Unmount()
  {
    Disks_.reset();
    Collation_.reset();
    Sfs_ = nullptr;
  }

  // Path is relative to Dir and uses backslashes, unlike the fixture names, which have forward
  // slashes. The widened copy lives in a local so that its pointer stays valid during Open.
  EFI_STATUS OpenPath(EFI_FILE_PROTOCOL *Dir, const std::string &Path, EFI_FILE_PROTOCOL **File,
                      UINT64 Mode = EFI_FILE_MODE_READ, UINT64 Attributes = 0)
  {
    const std::u16string Name = Wide(Path);
    return Dir->Open(Dir, File, Name.c_str(), Mode, Attributes);
  }

  // The whole of a file, or the status that stopped the read.
  EFI_STATUS ReadAll(EFI_FILE_PROTOCOL *Root, const std::string &Path, std::string &Out)
  {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = OpenPath(Root, Path, &File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Out.clear();
    while (true) {
      // 3000 is no multiple of a sector or cluster, so successive reads begin at shifting offsets
      // and cross cluster borders. A 5000-byte file comes back as 3000, then 2000, then 0, and the
      // zero with a success status marks the end.
      char Buffer[3000];
      UINTN Size = sizeof(Buffer);
      Status = File->Read(File, &Size, Buffer);
      if (EFI_ERROR(Status) || Size == 0) {
        break;
      }
      Out.append(Buffer, Size);
    }
    File->Close(File);
    return Status;
  }

  // Writes from offset 0 and does not truncate: a longer file that already exists keeps its tail.
  // With the create mode a missing file is made and an existing one is opened.
  EFI_STATUS WriteAll(EFI_FILE_PROTOCOL *Root, const std::string &Path, const std::string &Bytes)
  {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = OpenPath(Root, Path, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Write takes the wanted length in Size and returns the written one, so Done advances by what
    // was really stored. 300000 bytes go out as 73 pieces of 4096 and a last one of 992.
    for (size_t Done = 0; Done < Bytes.size() && !EFI_ERROR(Status);) {
      UINTN Size = std::min<size_t>(4096, Bytes.size() - Done);
      Status = File->Write(File, &Size, const_cast<char *>(Bytes.data() + Done));
      Done += Size;
    }
    // Flush runs even after a failed write, but the write's error is the one returned; the flush
    // status counts when all writes succeeded.
    const EFI_STATUS Flushed = File->Flush(File);
    File->Close(File);
    return EFI_ERROR(Status) ? Status : Flushed;
  }

  std::vector<UINT8> Info(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type)
  {
    // The first call offers no room and must answer with the size needed; the second fills a
    // buffer of just that size. Tests therefore can pass the vector's size straight back to
    // SetInfo.
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Buffer.data()), EFI_SUCCESS);
    return Buffer;
  }

  // The names a directory lists, with "/" after folders.
  std::set<std::string> List(EFI_FILE_PROTOCOL *Root, const std::string &Path)
  {
    std::set<std::string> Names;
    EFI_FILE_PROTOCOL *Dir = nullptr;
    EXPECT_EQ(OpenPath(Root, Path, &Dir), EFI_SUCCESS);
    if (Dir == nullptr) {
      return Names;
    }
    while (true) {
      // The record starts with 64-bit fields, hence the alignment. Its fixed part is 80 bytes, and
      // the longest FAT name of 255 characters plus terminator adds 512, so 1024 holds any entry.
      alignas(8) UINT8 Buffer[1024];
      UINTN Size = sizeof(Buffer);
      // Reading a directory returns one entry per call and moves on to the next; a size of 0 means
      // there are no more.
      EXPECT_EQ(Dir->Read(Dir, &Size, Buffer), EFI_SUCCESS);
      if (Size == 0) {
        break;
      }
      const auto *Record = reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
      std::string Name;
      // Cuts each character to its low byte, which is lossless for the ASCII names the listings
      // are compared with.
      for (const CHAR16 *C = Record->FileName; *C != 0; C++) {
        Name += char(*C);
      }
      Names.insert(Name + ((Record->Attribute & EFI_FILE_DIRECTORY) != 0 ? "/" : ""));
    }
    Dir->Close(Dir);
    return Names;
  }

  // With -n fsck.fat answers no to every repair, and it runs on the copy anyway. Exit code 0 means
  // it found nothing wrong.
  HostResult Fsck() { return RunHost("fsck.fat -n " + Quote(TakePartition())); }

  // Members are destroyed in reverse order, so when an ASSERT leaves a test before Unmount, the
  // disks still go before the collation, and the directory with the image goes after both.
  TempDir Files_;
  Layout Layout_{};
  std::unique_ptr<UnicodeCollation> Collation_;
  std::unique_ptr<BoardDisks> Disks_;
  // Borrowed from the driver through HandleProtocol, not owned; valid while the disks are mounted.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Sfs_ = nullptr;
};

// The fixture already derives from the test base class, so the layout parameter comes in through
// WithParamInterface rather than TestWithParam, which would bring a second base.
class FatLayoutTest : public FatVolumeTest, public ::testing::WithParamInterface<Layout> {};

// googletest requires these suffixes to be unique and free of blanks and punctuation, so the width
// alone is used: Fat12, Fat16, Fat32. Two layouts of the same width would clash.
std::string LayoutName(const ::testing::TestParamInfo<Layout> &Info)
{
  return "Fat" + std::to_string(Info.param.Bits);
}

TEST_P(FatLayoutTest, ReadsWhatMtoolsWroteByteForByte)
{
  MakeDisk(GetParam());
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  // The root has no dot entries on FAT, while a subfolder does. The volume label also sits in the
  // root directory but must not show up as a file.
  EXPECT_EQ(List(Root, "\\"),
            (std::set<std::string>{"README.TXT", "Long File Name.txt", "lower.txt", "empty.dat", "docs/"}));
  EXPECT_EQ(List(Root, "docs"), (std::set<std::string>{"./", "../", "sub dir/", "notes.md"}));
  for (const auto &[Name, Bytes] : FixtureFiles()) {
    std::string Path = Name;
    // The fixture names follow the host's path style; the driver's separator is the backslash.
    std::replace(Path.begin(), Path.end(), '/', '\\');
    std::string Read;
    EXPECT_EQ(ReadAll(Root, Path, Read), EFI_SUCCESS) << Name;
    EXPECT_EQ(Read, Bytes) << Name;
  }
  // Names are found without case, and long names by their short alias too.
  std::string Read;
  // One path covers two rules: each component is matched without case, and ".." inside the path
  // steps back from the subfolder to docs.
  EXPECT_EQ(ReadAll(Root, "DOCS\\SUB DIR\\..\\Notes.MD", Read), EFI_SUCCESS);
  EXPECT_EQ(Read, FixtureFiles()[5].second);
  EXPECT_EQ(ReadAll(Root, "LONGFI~1.TXT", Read), EFI_SUCCESS);
  EXPECT_EQ(Read, FixtureFiles()[1].second);
  EFI_FILE_PROTOCOL *Missing = nullptr;
  // Three different refusals: a name that does not exist, a step above the root, which is not
  // found either, and a name with a character FAT forbids, which is a bad argument rather than a
  // missing file.
  EXPECT_EQ(OpenPath(Root, "nothing.txt", &Missing), EFI_NOT_FOUND);
  EXPECT_EQ(OpenPath(Root, "..", &Missing), EFI_NOT_FOUND);
  EXPECT_EQ(OpenPath(Root, "a*b", &Missing), EFI_INVALID_PARAMETER);

  const std::vector<UINT8> System = Info(Root, gEfiFileSystemInfoGuid);
  const auto *Fs = reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(System.data());
  EXPECT_EQ(std::u16string(Fs->VolumeLabel), u"TESTVOL");
  EXPECT_FALSE(Fs->ReadOnly);
  EXPECT_GT(Fs->FreeSpace, 0U);
  EXPECT_LT(Fs->FreeSpace, Fs->VolumeSize);
  // The driver reports the cluster as its block size: 2048 for the FAT12 and FAT16 layouts, 512
  // for FAT32.
  EXPECT_EQ(Fs->BlockSize, UINT32(512 * GetParam().SectorsPerCluster));
  Root->Close(Root);
}

TEST_P(FatLayoutTest, WritesWhatFsckAndMtoolsAccept)
{
  MakeDisk(GetParam());
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  // 300000 bytes need 147 clusters of 2048 or 586 of 512. On FAT32, with 128 entries to a 512-byte
  // FAT sector, the chain is bound to span several FAT sectors.
  const std::string Big = Pattern(300000, 7);
  EXPECT_EQ(WriteAll(Root, "A new file with a long name.bin", Big), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Dir = nullptr;
  ASSERT_EQ(OpenPath(Root, "New Folder", &Dir, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                     EFI_FILE_DIRECTORY),
            EFI_SUCCESS);
  Dir->Close(Dir);
  EXPECT_EQ(WriteAll(Root, "New Folder\\inner.txt", "inner\n"), EFI_SUCCESS);
  // Many entries make the folder grow past its first cluster.
  for (int Index = 0; Index < 40; Index++) {
    EXPECT_EQ(WriteAll(Root, "New Folder\\entry number " + std::to_string(Index) + ".txt", std::to_string(Index)),
              EFI_SUCCESS);
  }
  // Rewrite in place, extend, truncate, rename, move, delete.
  EXPECT_EQ(WriteAll(Root, "README.TXT", "replaced"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(OpenPath(Root, "Long File Name.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  std::vector<UINT8> Record = Info(File, gEfiFileInfoGuid);
  auto *FileInfo = reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  // The record read back still holds the current name, so the changed size is the sole difference
  // and SetInfo truncates the file without renaming it.
  FileInfo->FileSize = 100;
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  const std::u16string Renamed = u"Renamed Long File.txt";
  // The new name is longer than the old one, so the record is rebuilt: the fixed part is copied,
  // then the name with its terminator at two bytes a character. The 21 characters here need 44
  // bytes. The copied part already says 100 bytes, so the rename does not touch the size.
  std::vector<UINT8> NewRecord(SIZE_OF_EFI_FILE_INFO + (Renamed.size() + 1) * 2);
  std::memcpy(NewRecord.data(), Record.data(), SIZE_OF_EFI_FILE_INFO);
  std::memcpy(NewRecord.data() + SIZE_OF_EFI_FILE_INFO, Renamed.c_str(), (Renamed.size() + 1) * 2);
  reinterpret_cast<EFI_FILE_INFO *>(NewRecord.data())->Size = NewRecord.size();
  // Set in the same call as the rename. The handle was opened for writing before the file became
  // read-only; the refusal is tested further down with a new open.
  reinterpret_cast<EFI_FILE_INFO *>(NewRecord.data())->Attribute |= EFI_FILE_READ_ONLY;
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, NewRecord.size(), NewRecord.data()), EFI_SUCCESS);
  File->Close(File);
  ASSERT_EQ(OpenPath(Root, "docs\\notes.md", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  // A leading backslash makes the name a full path from the root, which turns the rename into a
  // move to another folder.
  const std::u16string Moved = u"\\New Folder\\moved notes.md";
  NewRecord.assign(SIZE_OF_EFI_FILE_INFO + (Moved.size() + 1) * 2, 0);
  // Read again because Record still describes the file renamed above; its size and attributes
  // would otherwise be applied to this one.
  Record = Info(File, gEfiFileInfoGuid);
  std::memcpy(NewRecord.data(), Record.data(), SIZE_OF_EFI_FILE_INFO);
  std::memcpy(NewRecord.data() + SIZE_OF_EFI_FILE_INFO, Moved.c_str(), (Moved.size() + 1) * 2);
  reinterpret_cast<EFI_FILE_INFO *>(NewRecord.data())->Size = NewRecord.size();
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, NewRecord.size(), NewRecord.data()), EFI_SUCCESS);
  File->Close(File);
  ASSERT_EQ(OpenPath(Root, "docs\\sub dir\\deep data.bin", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
            EFI_SUCCESS);
  // Delete closes the handle whether it succeeds or not, so no Close follows any of these calls.
  // The file must go first, as its folder can be deleted only when empty.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  ASSERT_EQ(OpenPath(Root, "docs\\sub dir", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  // A folder that still holds files is not deleted.
  ASSERT_EQ(OpenPath(Root, "New Folder", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  // A read-only file is not opened for writing.
  EXPECT_EQ(OpenPath(Root, "renamed long file.TXT", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
            EFI_ACCESS_DENIED);

  std::string Read;
  EXPECT_EQ(ReadAll(Root, "a new file with a long name.BIN", Read), EFI_SUCCESS);
  EXPECT_EQ(Read, Big);
  Root->Close(Root);
  Unmount();

  // The tools read the image file, so they run after Unmount, when the drivers have finished with
  // it.
  const HostResult Check = Fsck();
  EXPECT_EQ(Check.Code, 0) << Check.Output;
  const std::string Image = Quote(TakePartition());
  const HostResult Typed = RunHost("mtype -i " + Image + " '::/A new file with a long name.bin'");
  EXPECT_EQ(Typed.Code, 0);
  // Compared as a plain truth value so that a mismatch prints the length instead of 300000 bytes
  // of data.
  EXPECT_TRUE(Typed.Output == Big) << "mtype read " << Typed.Output.size() << " bytes";
  // Writing over the start of a file keeps the rest.
  EXPECT_EQ(RunHost("mtype -i " + Image + " ::/README.TXT").Output, "replacedme\r\n");
  EXPECT_EQ(RunHost("mtype -i " + Image + " '::/Renamed Long File.txt'").Output,
            FixtureFiles()[1].second.substr(0, 100));
  EXPECT_EQ(RunHost("mtype -i " + Image + " '::/New Folder/moved notes.md'").Output, FixtureFiles()[5].second);
  EXPECT_EQ(RunHost("mtype -i " + Image + " '::/New Folder/entry number 39.txt'").Output, "39");
  // The bare listing prints one line per entry and none for an empty folder. notes.md was moved
  // away and the subfolder deleted, so nothing may remain.
  const HostResult Listed = RunHost("mdir -b -i " + Image + " ::/docs");
  EXPECT_EQ(Listed.Output, "") << "docs is empty after the deletes";
  const HostResult Attributes = RunHost("mattrib -i " + Image + " '::/Renamed Long File.txt'");
  EXPECT_NE(Attributes.Output.find("R"), std::string::npos) << Attributes.Output;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatLayoutTest, ::testing::ValuesIn(kLayouts), LayoutName);

// Where a FAT16 volume from mkfs.fat keeps its parts, read from its boot sector.
struct Fat16Map {
  UINT32 SectorBytes;
  UINT32 ClusterBytes;
  // Fat, Root and Data are byte offsets from the start of the volume image, not sector numbers.
  UINT64 Fat;
  UINT64 Root;
  UINT64 Data;
  UINT32 RootEntries;

  explicit Fat16Map(const std::string &Image)
  {
    // Joins two bytes, low one first. The UINT8 casts keep a byte of 0x80 or more from being
    // sign-extended where char is signed. The bytes 00 02 at offset 11 give 512.
    auto U16 = [&](size_t At) { return UINT32(UINT8(Image[At]) | UINT8(Image[At + 1]) << 8); };
    SectorBytes = U16(11);
    ClusterBytes = SectorBytes * UINT8(Image[13]);
    // The areas follow one another: reserved sectors, then all copies of the FAT, then the fixed
    // root directory, then the clusters. Each start is the previous one plus that area's length;
    // 512 root entries of 32 bytes, for example, take 16384 bytes.
    Fat = UINT64(U16(14)) * SectorBytes;
    RootEntries = U16(17);
    Root = Fat + UINT64(UINT8(Image[16])) * U16(22) * SectorBytes;
    Data = Root + UINT64(RootEntries) * 32;
  }
  // The offset of the root entry with this 11-byte short name.
  size_t RootEntry(const std::string &Image, const char *Name) const
  {
    // Compares the raw stored form, name and extension padded with blanks to 8 and 3 and without
    // the dot, so Name must have exactly 11 characters.
    for (UINT32 Index = 0; Index < RootEntries; Index++) {
      if (Image.compare(size_t(Root) + Index * 32, 11, Name) == 0) {
        return size_t(Root) + Index * 32;
      }
    }
    ADD_FAILURE() << "no entry " << Name;
    return 0;
  }
  // The entry's first cluster, from the two bytes at offset 26. On FAT16 these hold the whole
  // number; the upper half exists on FAT32 alone.
  static UINT32 First(const std::string &Image, size_t Entry)
  {
    return UINT8(Image[Entry + 26]) | UINT8(Image[Entry + 27]) << 8;
  }
};

// Stores the low 16 bits, low byte first, as FAT does on disk; higher bits of Value are dropped.
void Put16(std::string &Image, size_t At, UINT32 Value)
{
  Image[At] = char(Value);
  Image[At + 1] = char(Value >> 8);
}

// Low half first, so the size 900000 (0xDBBA0) is stored as A0 BB 0D 00.
void Put32(std::string &Image, size_t At, UINT32 Value)
{
  Put16(Image, At, Value);
  Put16(Image, At + 2, Value >> 16);
}

// Each damaged image has one fault; the access that meets it gets the status, nothing
// is written, and the board goes on.
TEST_F(FatVolumeTest, DamagedImagesAreRefusedWithoutWrites)
{
  // The alias of "Long File Name.txt" as stored in its entry. Being constexpr, it can be used in
  // the lambdas below without a capture, which they cannot have because they become plain function
  // pointers.
  constexpr const char *kLong = "LONGFI~1TXT";
  struct Case {
    const char *Fault;
    void (*Damage)(std::string &Image, const Fat16Map &Map);
    const char *Path; // nullptr: the volume itself is refused
    EFI_STATUS Open;  // opening Path
  };
  const Case Cases[] = {
      {"bytes per sector 0", [](std::string &I, const Fat16Map &) { Put16(I, 11, 0); }, nullptr, EFI_VOLUME_CORRUPTED},
      {"sectors per cluster 3", [](std::string &I, const Fat16Map &) { I[13] = 3; }, nullptr, EFI_VOLUME_CORRUPTED},
      {"no FAT", [](std::string &I, const Fat16Map &) { I[16] = 0; }, nullptr, EFI_VOLUME_CORRUPTED},
      {"volume past the partition", [](std::string &I, const Fat16Map &) { Put16(I, 19, 0), Put32(I, 32, 0x7FFFFFFF); },
       nullptr, EFI_VOLUME_CORRUPTED},
      {"FAT smaller than the clusters", [](std::string &I, const Fat16Map &) { Put16(I, 22, 1); }, nullptr,
       EFI_VOLUME_CORRUPTED},
      {"no root entries", [](std::string &I, const Fat16Map &) { Put16(I, 17, 0); }, nullptr, EFI_VOLUME_CORRUPTED},
      {"chain loops",
       [](std::string &I, const Fat16Map &M) {
         // mcopy fills a fresh volume in order, so the file's second cluster is First + 1. With
         // First at 10, the chain would run 10, 11, 10 and so on without end. The change is made
         // in the first copy of the FAT.
         const UINT32 First = Fat16Map::First(I, M.RootEntry(I, kLong));
         Put16(I, size_t(M.Fat) + (First + 1) * 2, First);
       },
       "Long File Name.txt", EFI_VOLUME_CORRUPTED},
      {"chain past the volume",
       [](std::string &I, const Fat16Map &M) {
         const UINT32 First = Fat16Map::First(I, M.RootEntry(I, kLong));
         // 0xFFF0 is far above the roughly 8192 clusters of this volume but below 0xFFF8, where
         // the end-of-chain marks begin, so it reads as a link to a cluster that does not exist.
         Put16(I, size_t(M.Fat) + First * 2, 0xFFF0);
       },
       "Long File Name.txt", EFI_VOLUME_CORRUPTED},
      {"chain through a free cluster",
       [](std::string &I, const Fat16Map &M) {
         const UINT32 First = Fat16Map::First(I, M.RootEntry(I, kLong));
         // A FAT entry of 0 means the cluster is free, which no cluster in a file's chain may be.
         Put16(I, size_t(M.Fat) + (First + 1) * 2, 0);
       },
       "Long File Name.txt", EFI_VOLUME_CORRUPTED},
      {"size longer than the chain",
       [](std::string &I, const Fat16Map &M) { Put32(I, M.RootEntry(I, kLong) + 28, 900000); }, "Long File Name.txt",
       EFI_VOLUME_CORRUPTED},
      {"size shorter than the chain",
       [](std::string &I, const Fat16Map &M) { Put32(I, M.RootEntry(I, kLong) + 28, 10); }, "Long File Name.txt",
       EFI_VOLUME_CORRUPTED},
      {"entry outside the volume",
       [](std::string &I, const Fat16Map &M) { Put16(I, M.RootEntry(I, kLong) + 26, 0xFFF0); }, "Long File Name.txt",
       EFI_VOLUME_CORRUPTED},
      {"folder without a cluster",
       [](std::string &I, const Fat16Map &M) { Put16(I, M.RootEntry(I, "DOCS       ") + 26, 0); }, "docs\\notes.md",
       EFI_VOLUME_CORRUPTED},
      {"folder chain loops",
       [](std::string &I, const Fat16Map &M) {
         const UINT32 First = Fat16Map::First(I, M.RootEntry(I, "DOCS       "));
         // The folder's first cluster names itself as the next, so a search that trusted the chain
         // would never end.
         Put16(I, size_t(M.Fat) + First * 2, First);
       },
       "docs\\notes.md", EFI_VOLUME_CORRUPTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    // Each case starts from a new disk, so the faults do not add up.
    MakeDisk(kLayouts[1]);
    std::string Image = ReadHostFile(Partition());
    // The map is built from the intact image before Damage runs, so its offsets are right even for
    // the cases that alter the boot sector.
    C.Damage(Image, Fat16Map(Image));
    PutPartition(Image);
    // Taken after the damage and before the mount, so any difference at the end comes from the
    // driver.
    const std::string Before = ReadHostFile(Disk());
    EFI_FILE_PROTOCOL *Root = Mount(false, C.Path == nullptr ? C.Open : EFI_SUCCESS);
    if (C.Path != nullptr && Root != nullptr) {
      EFI_FILE_PROTOCOL *File = nullptr;
      // The same status is expected for reading, for opening to write, and for opening with
      // create; the last must not answer a damaged entry by making a new one.
      EXPECT_EQ(OpenPath(Root, C.Path, &File), C.Open);
      EXPECT_EQ(OpenPath(Root, C.Path, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), C.Open);
      EXPECT_EQ(WriteAll(Root, C.Path, "more"), C.Open);
      // The rest of the volume stays readable.
      std::string Read;
      EXPECT_EQ(ReadAll(Root, "README.TXT", Read), EFI_SUCCESS);
      EXPECT_EQ(Read, "short name\r\n");
      Root->Close(Root);
    }
    Unmount();
    EXPECT_TRUE(ReadHostFile(Disk()) == Before) << "the image was written";
  }
}

// FAT32's own boot sector fields, each damaged alone: the volume is refused unwritten.
TEST_F(FatVolumeTest, DamagedFat32BootSectorsAreRefusedWithoutWrites)
{
  // Offset counts from the start of the volume, and Width, 2 or 4 bytes, decides between Put16 and
  // Put32.
  struct Case {
    const char *Fault;
    size_t Offset;
    UINT32 Value;
    size_t Width;
  };
  // Cluster numbers start at 2, so 1 can never be a root. 0x0FFFFFF0 lies beyond the volume yet
  // below the end marks. In the flags at offset 40, bit 7 turns mirroring off and the low four
  // bits choose the FAT, so 0x85 selects number 5 on a volume with two.
  const Case Cases[] = {
      {"root cluster 1", 44, 1, 4},          {"root cluster past the volume", 44, 0x0FFFFFF0, 4},
      {"root entries on FAT32", 17, 512, 2}, {"active FAT that is not there", 40, 0x85, 2},
      {"FAT32 version not 0", 42, 1, 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    MakeDisk(kLayouts[2]);
    std::string Image = ReadHostFile(Partition());
    if (C.Width == 4) {
      Put32(Image, C.Offset, C.Value);
    } else {
      Put16(Image, C.Offset, C.Value);
    }
    PutPartition(Image);
    const std::string Before = ReadHostFile(Disk());
    EXPECT_EQ(Mount(false, EFI_VOLUME_CORRUPTED), nullptr);
    Unmount();
    EXPECT_TRUE(ReadHostFile(Disk()) == Before) << "the image was written";
  }
}

TEST_F(FatVolumeTest, ReadOnlyMediumRefusesEveryChange)
{
  MakeDisk(kLayouts[1]);
  const std::string Before = ReadHostFile(Disk());
  EFI_FILE_PROTOCOL *Root = Mount(true);
  ASSERT_NE(Root, nullptr);
  const std::vector<UINT8> System = Info(Root, gEfiFileSystemInfoGuid);
  EXPECT_TRUE(reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(System.data())->ReadOnly);
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(OpenPath(Root, "new.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(OpenPath(Root, "README.TXT", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_WRITE_PROTECTED);
  ASSERT_EQ(OpenPath(Root, "README.TXT", &File), EFI_SUCCESS);
  UINTN Size = 4;
  // The handle was opened for reading, yet the answer expected is that the medium is protected,
  // not that the handle lacks access.
  EXPECT_EQ(File->Write(File, &Size, const_cast<char *>("abcd")), EFI_WRITE_PROTECTED);
  // A refused delete is a warning, not an error, and it still closes the handle.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  const std::u16string Label = u"OTHER";
  // The size is in bytes and includes the terminator: five letters make 12.
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, (Label.size() + 1) * 2,
                          const_cast<char16_t *>(Label.c_str())),
            EFI_WRITE_PROTECTED);
  std::string Read;
  EXPECT_EQ(ReadAll(Root, "docs\\sub dir\\deep data.bin", Read), EFI_SUCCESS);
  EXPECT_EQ(Read, FixtureFiles()[4].second);
  Root->Close(Root);
  Unmount();
  EXPECT_TRUE(ReadHostFile(Disk()) == Before);
}

// A block write that fails anywhere in a run of changes leaves a volume fsck.fat finds
// clean, with the files the run did not touch as they were.
TEST_F(FatVolumeTest, FailedBlockWriteLeavesVolumeConsistent)
{
  for (const Layout &L : {kLayouts[1], kLayouts[2]}) {
    // Dense at the start and sparser later, so that failures fall into each kind of update without
    // a run for every single write.
    for (unsigned Nth : {1U, 2U, 3U, 4U, 6U, 9U, 13U, 20U, 30U, 45U, 70U, 100U, 150U}) {
      SCOPED_TRACE("FAT" + std::to_string(L.Bits) + ", block write " + std::to_string(Nth));
      MakeDisk(L);
      EFI_FILE_PROTOCOL *Root = Mount();
      ASSERT_NE(Root, nullptr);
      // Armed after Mount, so the count begins with the changes below.
      B().Faults().Arm("BlockWrite", Nth, EFI_DEVICE_ERROR);
      // The status of these changes is ignored because the failing call depends on Nth. The
      // handles are closed or deleted just where the open succeeded.
      WriteAll(Root, "A new file with a long name.bin", Pattern(20000, 9));
      EFI_FILE_PROTOCOL *File = nullptr;
      if (!EFI_ERROR(OpenPath(Root, "made folder", &File,
                              EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY))) {
        File->Close(File);
      }
      WriteAll(Root, "made folder\\x.txt", Pattern(9000, 4));
      // Overwrites the file's 5000 bytes and extends it to 12000, so both existing and newly
      // allocated clusters are involved.
      WriteAll(Root, "Long File Name.txt", Pattern(12000, 5));
      if (!EFI_ERROR(OpenPath(Root, "lower.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
        File->Delete(File);
      }
      // The checks that follow must meet a working disk, also when the run made fewer than Nth
      // writes and the fault is still waiting.
      B().Faults().Clear();
      std::string Read;
      EXPECT_EQ(ReadAll(Root, "docs\\sub dir\\deep data.bin", Read), EFI_SUCCESS);
      EXPECT_TRUE(Read == FixtureFiles()[4].second);
      Root->Close(Root);
      Unmount();
      const HostResult Check = Fsck();
      EXPECT_EQ(Check.Code, 0) << Check.Output;
    }
  }
}

// mkfs.fat makes a FAT32 of fewer clusters than FAT32 asks for (with a warning), and
// fsck.fat checks it as FAT32: so is it read and written (mtools cannot fill it).
TEST_F(FatVolumeTest, SmallFat32IsTakenAsItsBootSectorSays)
{
  // 16384 KiB in 4 KiB clusters gives at most 4096 of them, far under the 65525 at which FAT32
  // normally begins. A driver that chose the width by cluster count alone would misread the
  // volume.
  MakeDisk({32, 16384, 8}, false);
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  const std::string Data = Pattern(50000, 11);
  EXPECT_EQ(WriteAll(Root, "Written on small FAT32.bin", Data), EFI_SUCCESS);
  std::string Read;
  EXPECT_EQ(ReadAll(Root, "written on small fat32.bin", Read), EFI_SUCCESS);
  EXPECT_TRUE(Read == Data);
  Root->Close(Root);
  Unmount();
  const HostResult Check = Fsck();
  EXPECT_EQ(Check.Code, 0) << Check.Output;
  // The exit code alone would not show that fsck.fat came across the new file, so its file count
  // is checked as well.
  EXPECT_NE(Check.Output.find("2 files"), std::string::npos) << Check.Output;
}

// Latin-1 letters fold through the board's collation; a name that differs only in case
// is the same entry and cannot be made a second time.
TEST_F(FatVolumeTest, NamesMatchWithoutCaseThroughTheCollation)
{
  MakeDisk(kLayouts[1]);
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, u"\u00C4rger \u00FCber.txt", kCreate, 0), EFI_SUCCESS);
  UINTN Size = 5;
  EXPECT_EQ(File->Write(File, &Size, const_cast<char *>("first")), EFI_SUCCESS);
  File->Close(File);
  // Opened with create, but the other spelling must lead to the existing entry. Reading "first"
  // back proves it, since a newly made file would be empty.
  ASSERT_EQ(Root->Open(Root, &File, u"\u00E4RGER \u00DCBER.TXT", kCreate, 0), EFI_SUCCESS);
  char Buffer[16] = {};
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "first");
  const std::vector<UINT8> Record = Info(File, gEfiFileInfoGuid);
  // The entry keeps the spelling it was created with, whatever spelling opened it.
  EXPECT_EQ(std::u16string(reinterpret_cast<const EFI_FILE_INFO *>(Record.data())->FileName),
            u"\u00C4rger \u00FCber.txt");
  File->Close(File);
  EXPECT_EQ(List(Root, "\\").count("README.TXT"), 1U);
  Root->Close(Root);
  Unmount();
  const HostResult Check = Fsck();
  EXPECT_EQ(Check.Code, 0) << Check.Output;
}

// A volume on a disk without a partition table; when its driver stops, the handles still
// open are refused instead of followed.
TEST_F(FatVolumeTest, WholeDiskVolumeAndHandlesLeftOpenWhenItStops)
{
  MakeDisk(kLayouts[0]);
  // Replaces the partitioned disk with the bare volume, so the boot sector sits at offset 0.
  // TakePartition does not fit this disk, as it cuts at the partition offset.
  std::filesystem::copy_file(Partition(), Disk(), std::filesystem::copy_options::overwrite_existing);
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  std::string Read;
  EXPECT_EQ(ReadAll(Root, "docs\\notes.md", Read), EFI_SUCCESS);
  EXPECT_EQ(Read, FixtureFiles()[5].second);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(OpenPath(Root, "README.TXT", &File), EFI_SUCCESS);
  const auto Handles = B().Protocols().HandlesWith(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(Handles.size(), 1U);
  // With no driver and no child named, every driver on the handle is stopped, and the file system
  // protocol must be gone afterwards.
  EXPECT_EQ(B().Drivers().DisconnectController(Handles[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(B().Protocols().HandlesWith(gEfiSimpleFileSystemProtocolGuid).empty());
  char Buffer[16];
  UINTN Size = sizeof(Buffer);
  // File and Root outlive the driver in the caller's hands. Both must be recognised as stale and
  // answered with an error, so neither is closed again later.
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->Close(Root), EFI_INVALID_PARAMETER);
  Unmount();
}

// A file made and written takes the board clock's time; a time set through the file
// info is the one stored, and mdir reads both.
TEST_F(FatVolumeTest, TimesComeFromTheBoardClockAndSetInfo)
{
  MakeDisk(kLayouts[1]);
  EFI_TIME Now{};
  Now.Year = 2031;
  Now.Month = 5;
  Now.Day = 17;
  Now.Hour = 10;
  Now.Minute = 20;
  Now.Second = 30;
  // Without a time zone the fields are taken as they are, so the hour set here is the hour mdir
  // shows.
  Now.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  ASSERT_EQ(B().Rtc().SetTime(&Now), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(WriteAll(Root, "stamped.txt", "now"), EFI_SUCCESS);
  EXPECT_EQ(WriteAll(Root, "set.txt", "then"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(OpenPath(Root, "stamped.txt", &File), EFI_SUCCESS);
  std::vector<UINT8> Record = Info(File, gEfiFileInfoGuid);
  const auto *Stamped = reinterpret_cast<const EFI_FILE_INFO *>(Record.data());
  EXPECT_EQ(Stamped->ModificationTime.Year, 2031);
  EXPECT_EQ(Stamped->ModificationTime.Month, 5);
  EXPECT_EQ(Stamped->ModificationTime.Day, 17);
  EXPECT_EQ(Stamped->ModificationTime.Hour, 10);
  EXPECT_EQ(Stamped->ModificationTime.Minute, 20);
  // The subtraction is unsigned: 30 gives 0 and 31 gives 1, while 29 wraps to a huge number and
  // fails, so one comparison checks both bounds.
  EXPECT_LE(Stamped->ModificationTime.Second - 30U, 1U) << "FAT keeps two-second steps";
  EXPECT_EQ(Stamped->CreateTime.Year, 2031);
  File->Close(File);
  ASSERT_EQ(OpenPath(Root, "set.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  Record = Info(File, gEfiFileInfoGuid);
  auto *Changed = reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  Changed->ModificationTime = {2001, 2, 3, 4, 5, 6, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  // 30 February does not exist. The call must fail and leave the earlier date in place, which the
  // listing below confirms with 2001-02-03.
  Changed->ModificationTime = {2001, 2, 30, 4, 5, 6, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_INVALID_PARAMETER);
  File->Close(File);
  Root->Close(Root);
  Unmount();
  const std::string Listing = RunHost("mdir -i " + Quote(TakePartition()) + " ::/").Output;
  // The number before the date is the file size, 3 for "now" and 4 for "then". The match depends
  // on mdir's exact column spacing.
  EXPECT_NE(Listing.find("stamped  txt         3 2031-05-17  10:20"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("set      txt         4 2001-02-03   4:05"), std::string::npos) << Listing;
}

// Every block write failing from some point on, the undo included: a volume the
// failures left damaged takes no further change once they are gone; one they left
// clean takes it and stays clean.
TEST_F(FatVolumeTest, VolumeWhoseUndoFailedTakesNoFurtherChange)
{
  unsigned Damaged = 0;
  for (unsigned Nth = 1; Nth <= 8; Nth++) {
    SCOPED_TRACE("block writes fail from the " + std::to_string(Nth) + "th on");
    MakeDisk(kLayouts[1]);
    EFI_FILE_PROTOCOL *Root = Mount();
    ASSERT_NE(Root, nullptr);
    // The last argument keeps the fault going for 1000 writes instead of one, so the writes that
    // would undo a half-made change fail too.
    B().Faults().Arm("BlockWrite", Nth, EFI_DEVICE_ERROR, 1000);
    EXPECT_NE(WriteAll(Root, "first.bin", Pattern(6000, 1)), EFI_SUCCESS);
    B().Faults().Clear();
    // Judged on the image while the volume is still mounted, before the second write, because this
    // verdict decides which outcome is right for that write.
    const bool Clean = Fsck().Code == 0;
    const std::string Before = ReadHostFile(Disk());
    const EFI_STATUS Next = WriteAll(Root, "second.bin", Pattern(3000, 2));
    std::string Read;
    // Reading must go on working in both cases, even on a volume that no longer accepts changes.
    EXPECT_EQ(ReadAll(Root, "README.TXT", Read), EFI_SUCCESS);
    Root->Close(Root);
    Unmount();
    if (Clean) {
      EXPECT_EQ(Next, EFI_SUCCESS);
      const HostResult Check = Fsck();
      EXPECT_EQ(Check.Code, 0) << Check.Output;
    } else {
      Damaged++;
      EXPECT_EQ(Next, EFI_DEVICE_ERROR);
      EXPECT_TRUE(ReadHostFile(Disk()) == Before) << "a refused change wrote";
    }
  }
  // If every round had ended clean, the refusal branch would never have run, so at least one
  // damaged volume is required.
  EXPECT_GT(Damaged, 0U) << "no failure left the undo undone";
}

TEST_F(FatVolumeTest, VolumeLabelAndAttributesReadBackWithMtools)
{
  MakeDisk(kLayouts[0]);
  EFI_FILE_PROTOCOL *Root = Mount();
  ASSERT_NE(Root, nullptr);
  const std::u16string Label = u"Board Vol";
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, (Label.size() + 1) * 2,
                          const_cast<char16_t *>(Label.c_str())),
            EFI_SUCCESS);
  const std::vector<UINT8> Stored = Info(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  // The label is stored in upper case, so it does not read back as it was given.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Stored.data())), u"BOARD VOL");
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(OpenPath(Root, "lower.txt", &File), EFI_SUCCESS);
  std::vector<UINT8> Record = Info(File, gEfiFileInfoGuid);
  auto *FileInfo = reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  FileInfo->Attribute |= EFI_FILE_HIDDEN | EFI_FILE_SYSTEM;
  // Attributes change through a handle opened for reading; the size does not.
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  FileInfo->FileSize = 3;
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_ACCESS_DENIED);
  // Restores the true length of lower.txt, 15 bytes, so that the attempt to turn the file into a
  // folder is the one change left to refuse.
  FileInfo->FileSize = 15;
  FileInfo->Attribute |= EFI_FILE_DIRECTORY;
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_ACCESS_DENIED);
  File->Close(File);
  Root->Close(Root);
  Unmount();
  const HostResult Check = Fsck();
  EXPECT_EQ(Check.Code, 0) << Check.Output;
  const std::string Image = Quote(TakePartition());
  EXPECT_NE(RunHost("mlabel -s -i " + Image + " ::").Output.find("BOARD VOL"), std::string::npos);
  const std::string Attributes = RunHost("mattrib -i " + Image + " ::/lower.txt").Output;
  EXPECT_NE(Attributes.find("S"), std::string::npos) << Attributes;
  EXPECT_NE(Attributes.find("H"), std::string::npos) << Attributes;
}

} // namespace
} // namespace Host::Test

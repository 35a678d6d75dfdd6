// A disk image made by the Linux FAT tools, attached with --disk: at the shell prompt
// map -r shows its volume, ls, type and cp read what mcopy put there, cp, mkdir, mv, rm
// and attrib change it, and afterwards mtools read the changes and fsck.fat -n finds
// the volume clean.
#include "BoardProcess.h"
#include "GptDiskImage.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include "ShellSession.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 1 MiB, which is sector 2048 at 512 bytes each. The sfdisk script's start, dd's seek and the HD
// node in ShortFormOption name the same place, so they must all move together.
constexpr UINT64 kPartitionOffset = 1 << 20;

// KiB is both mkfs.fat's block count, in blocks of 1024 bytes, and the length TakeVolume cuts back
// out of the disk, so the two agree without a second constant.
struct Layout {
  int Bits;
  unsigned KiB;
  int SectorsPerCluster;
};

// A test calls MakeDisk, then Type, then TakeVolume: the host tools see the board's changes only
// in a copy taken after the board has run.
class FatBoardTest : public ::testing::TestWithParam<Layout> {
protected:
  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path Disk() const { return State_.Path() / "disk.img"; }
  std::filesystem::path Volume() const { return State_.Path() / "volume.img"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // A GPT disk whose EFI system partition mkfs.fat made and mcopy filled.
  void MakeDisk(const std::vector<std::pair<std::string, std::string>> &Files)
  {
    const Layout L = GetParam();
    const auto Part = State_.Path() / "part.img";
    const HostResult Made =
        RunHost("mkfs.fat -C -F " + std::to_string(L.Bits) + " -s " + std::to_string(L.SectorsPerCluster) +
                " -n BOARDESP " + Quote(Part) + " " + std::to_string(L.KiB));
    // A fatal assertion needs a function that returns void, so failures here are reported through
    // gtest and not handed back.
    ASSERT_EQ(Made.Code, 0) << "mkfs.fat (dosfstools) makes the volume: " << Made.Output;
    const auto Source = State_.Path() / "source";
    for (const auto &[Name, Bytes] : Files) {
      WriteHostFile(Source / Name, Bytes);
    }
    // Changing into the source folder first makes * expand to bare names, so the files land in the
    // volume's root. -s takes the docs folder along with its content.
    const HostResult Copied = RunHost("cd " + Quote(Source) + " && mcopy -s -i " + Quote(Part) + " * ::/");
    ASSERT_EQ(Copied.Code, 0) << "mcopy (mtools) fills the volume: " << Copied.Output;
    ASSERT_EQ(MakeGptDiskHolding(Disk(), Part), "");
  }

  // The partition as the board left it.
  std::string TakeVolume()
  {
    // mtools and fsck.fat are given a bare FAT volume, so the partition is cut out of the GPT
    // disk. The path comes back already quoted, ready to be put into a command line.
    const std::string Whole = ReadHostFile(Disk());
    WriteHostFile(Volume(), Whole.substr(kPartitionOffset, size_t(GetParam().KiB) * 1024));
    return Quote(Volume());
  }

  // Boots the shell with fs0 and the disk, types the lines at the prompt of fs0:.
  BoardResult Type(const std::vector<std::string> &Lines)
  {
    return TypeAtShell(State_.Path(), Literally(Lines), {},
                       {"--fs", Fs().string(), "--disk", Disk().string(), "--screen-dump", ScreenFile().string()});
  }

  // Commands typed with their output redirected into fs0 leave it in this host folder, so a test
  // reads it from there and needs no screen text.
  std::string FsFile(const std::string &Name) const { return ReadHostFile(Fs() / Name); }

  TempDir State_;
};

std::string LayoutName(const ::testing::TestParamInfo<Layout> &Info)
{
  // gtest wants unique names of letters and digits. The FAT width is enough while no two layouts
  // share one.
  return "Fat" + std::to_string(Info.param.Bits);
}

TEST_P(FatBoardTest, ShellReadsAndChangesAVolumeTheLinuxToolsMade)
{
  // Both sizes need long cluster chains: at 2048 bytes a cluster 100000 bytes take 49 clusters, at
  // 512 bytes 196.
  const std::string Deep = Pattern(100000, 1);
  const std::string Incoming = Pattern(200000, 2);
  MakeDisk({{"hello.txt", "hello from the image\r\n"},
            {"Long Name File.txt", "a long name\r\n"},
            {"README.TXT", "read me\r\n"},
            {"lower.txt", "to be removed\r\n"},
            {"docs/Deep File.bin", Deep}});
  WriteHostFile(Fs() / "in.bin", Incoming);
  // The order matters: the root is listed and hello.txt typed before mv and rm take files away,
  // mkdir comes before the mv into its folder, and the last two listings follow the changes they
  // show.
  const BoardResult Result = Type({
      "map -r >a maps.txt",
      "ls fs1:\\ >a root.txt",
      "type fs1:\\hello.txt >a typed.txt",
      "cp \"fs1:\\docs\\Deep File.bin\" fs0:\\deep.bin",
      "cp fs0:\\in.bin \"fs1:\\docs\\In Copy.bin\"",
      "mkdir fs1:\\made",
      "mv fs1:\\hello.txt fs1:\\made\\moved.txt",
      "rm fs1:\\lower.txt",
      "attrib +r fs1:\\README.TXT",
      "ls fs1:\\made >a made.txt",
      "ls fs1:\\docs >a docs.txt",
  });
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;

  EXPECT_THAT(FsFile("maps.txt"), HasSubstr("FS1: Alias(s):"));
  // The match stops after "GPT," because the partition's GUID follows there and this test does not
  // set it.
  EXPECT_THAT(FsFile("maps.txt"), HasSubstr("/Sata(0x1,0xffff,0x0)/HD(1,GPT,"));
  const std::string Root = FsFile("root.txt");
  for (const char *Name : {"hello.txt", "Long Name File.txt", "README.TXT", "lower.txt", "<DIR>             0  docs"}) {
    EXPECT_THAT(Root, HasSubstr(Name));
  }
  // type ends its output with a line of its own.
  EXPECT_EQ(FsFile("typed.txt"), "hello from the image\r\n\r\n");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes.
  EXPECT_TRUE(FsFile("deep.bin") == Deep) << "cp out of the volume read other bytes";
  EXPECT_THAT(FsFile("made.txt"), HasSubstr("moved.txt"));
  EXPECT_THAT(FsFile("docs.txt"), HasSubstr("In Copy.bin"));

  const std::string Image = TakeVolume();
  // -n only checks and writes nothing, so the mtools reads below still see what the board left.
  const HostResult Check = RunHost("fsck.fat -n " + Image);
  EXPECT_EQ(Check.Code, 0) << Check.Output;
  EXPECT_TRUE(RunHost("mtype -i " + Image + " '::/docs/In Copy.bin'").Output == Incoming);
  EXPECT_EQ(RunHost("mtype -i " + Image + " ::/made/moved.txt").Output, "hello from the image\r\n");
  const HostResult Listing = RunHost("mdir -i " + Image + " ::/");
  // mdir lists the root alone, so hello.txt, now made/moved.txt, must be missing here just like
  // the removed lower.txt.
  EXPECT_THAT(Listing.Output, Not(HasSubstr("lower")));
  EXPECT_THAT(Listing.Output, Not(HasSubstr("hello")));
  EXPECT_THAT(Listing.Output, HasSubstr("made"));
  EXPECT_THAT(RunHost("mattrib -i " + Image + " ::/README.TXT").Output, HasSubstr("R"));
}

// The cluster count decides the FAT type. 4096 KiB in 2 KiB clusters gives at most 2048, under
// FAT12's limit of 4085; 16384 KiB gives about 8192, in FAT16's range. FAT32 needs at least 65525:
// 40960 KiB reaches about 80000 only with one sector per cluster, while four would leave some
// 20000.
constexpr Layout kLayouts[] = {{12, 4096, 4}, {16, 16384, 4}, {32, 40960, 1}};
INSTANTIATE_TEST_SUITE_P(Layouts, FatBoardTest, ::testing::ValuesIn(kLayouts), LayoutName);

// Non-volatile, because SetGlobal writes the variable in one board and Boot starts another that
// shares only the state folder.
constexpr UINT32 kBootAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The system partition's unique GUID, as sfdisk is given it and as the HD node holds it.
constexpr const char *kPartitionUuid = "3C9E5A71-42D8-4B6F-9E13-7A0C5D2B8F64";
// The first three GUID fields are stored little-endian, so 3C9E5A71 becomes 71 5A 9E 3C; the last
// eight bytes keep their written order. Change it together with the string above.
constexpr UINT8 kPartitionSignature[16] = {0x71, 0x5A, 0x9E, 0x3C, 0xD8, 0x42, 0x6F, 0x4B,
                                           0x9E, 0x13, 0x7A, 0x0C, 0x5D, 0x2B, 0x8F, 0x64};
// 16384 KiB in 512-byte blocks, 32768 in all; the 16384 given to mkfs.fat below must match.
constexpr UINT64 kSystemPartitionBlocks = 16384 * 2;

// Boots the board's own boot selection (no --boot) with the disk only.
class FatBootBoardTest : public ::testing::Test {
protected:
  std::filesystem::path Disk() const { return State_.Path() / "disk.img"; }

  // A GPT disk whose system partition holds the file at Path (backslashes) with Bytes.
  void MakeDisk(const std::string &Path, const std::string &Bytes)
  {
    const auto Part = State_.Path() / "part.img";
    ASSERT_EQ(RunHost("mkfs.fat -C -F 16 -n ESP " + Quote(Part) + " 16384").Code, 0);
    std::string Folders;
    std::string Unix = Path;
    std::replace(Unix.begin(), Unix.end(), '\\', '/');
    // mmd makes one folder at a time, so each parent is made before its child:
    // \EFI\Tessel\probe.efi gives /EFI, then /EFI/Tessel. The search starts at 1 to skip the
    // leading slash.
    for (size_t Slash = Unix.find('/', 1); Slash != std::string::npos; Slash = Unix.find('/', Slash + 1)) {
      ASSERT_EQ(RunHost("mmd -i " + Quote(Part) + " ::" + Unix.substr(0, Slash)).Code, 0);
    }
    WriteHostFile(State_.Path() / "payload", Bytes);
    ASSERT_EQ(RunHost("mcopy -i " + Quote(Part) + " " + Quote(State_.Path() / "payload") + " ::" + Unix).Code, 0);
    {
      // resize_file needs an existing file; the block closes the stream before the size is set.
      std::ofstream Out(Disk(), std::ios::binary);
    }
    // 1 MiB before the partition, 16 MiB of it and 1 MiB behind, 18 MiB in all. The tail leaves
    // room for the backup GPT.
    std::filesystem::resize_file(Disk(), kPartitionOffset + kSystemPartitionBlocks * 512 + (1 << 20));
    WriteHostFile(State_.Path() / "layout.sfdisk",
                  "label: gpt\nstart=2048, size=" + std::to_string(kSystemPartitionBlocks) +
                      ", type=U, uuid=" + kPartitionUuid + "\n");
    ASSERT_EQ(RunHost("sfdisk -q --no-reread --no-tell-kernel " + Quote(Disk()) + " < " +
                      Quote(State_.Path() / "layout.sfdisk"))
                  .Code,
              0);
    // notrunc keeps the disk's tail, where sfdisk has put the backup GPT.
    ASSERT_EQ(RunHost("dd if=" + Quote(Part) + " of=" + Quote(Disk()) + " bs=1M seek=1 conv=notrunc status=none").Code,
              0);
  }

  void SetGlobal(const CHAR16 *Name, const std::vector<UINT8> &Data)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    // This board lives only until the function returns, so it is gone before Boot starts the
    // program on the same state folder.
    Board B(Options);
    ASSERT_EQ(B.Variables().SetVariable(Name, &gEfiGlobalVariableGuid, kBootAttributes, Data.size(),
                                        const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }

  BoardResult Boot()
  {
    return RunBoardProgram(State_.Path(), {"--manual-clock", "--disk", Disk().string(), "--screen-dump",
                                           (State_.Path() / "screen").string()});
  }
  std::string Screen() { return ScreenText(State_.Path() / "screen"); }

  TempDir State_;
};

std::string ProbeImage()
{
  return ReadHostFile(BoardProcess::ImageDir() / "BootProbe.efi");
}

// The boot manager library's short form: the partition's HD node, then the file.
std::vector<UINT8> ShortFormOption(const std::u16string &File, const std::u16string &Data)
{
  // Type 4, subtype 1, length 42, then partition number 1 in four bytes. The start, size,
  // signature and two format bytes appended below fill the 42.
  std::vector<UINT8> Path = {0x04, 0x01, 42, 0, 1, 0, 0, 0};
  for (UINT64 Value : {UINT64(2048), kSystemPartitionBlocks}) {
    for (int Byte = 0; Byte < 8; Byte++) {
      // Lowest byte first: 2048 is 0x800 and becomes 00 08 followed by six zeros.
      Path.push_back(UINT8(Value >> (8 * Byte)));
    }
  }
  Path.insert(Path.end(), kPartitionSignature, kPartitionSignature + 16);
  Path.insert(Path.end(), {0x02, 0x02});
  // Four header bytes plus the name in UTF-16 with its NUL: the 21 characters of
  // \EFI\Tessel\probe.efi give 4 + 22 * 2 = 48.
  const UINT16 FileNodeLength = UINT16(4 + (File.size() + 1) * 2);
  Path.insert(Path.end(), {0x04, 0x04, UINT8(FileNodeLength), UINT8(FileNodeLength >> 8)});
  const auto *FileBytes = reinterpret_cast<const UINT8 *>(File.c_str());
  Path.insert(Path.end(), FileBytes, FileBytes + (File.size() + 1) * 2);
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  // Attributes 1 marks the option active; the two bytes after them hold the length of the whole
  // path, here 42 + 48 + 4 = 94.
  std::vector<UINT8> Option = {1, 0, 0, 0, UINT8(Path.size()), UINT8(Path.size() >> 8)};
  const std::u16string Description = u"Probe on the disk";
  const auto *Text = reinterpret_cast<const UINT8 *>(Description.c_str());
  Option.insert(Option.end(), Text, Text + (Description.size() + 1) * 2);
  Option.insert(Option.end(), Path.begin(), Path.end());
  const auto *DataBytes = reinterpret_cast<const UINT8 *>(Data.c_str());
  // The data goes in without a NUL: it runs to the end of the variable, so its length follows from
  // the option's size.
  Option.insert(Option.end(), DataBytes, DataBytes + Data.size() * 2);
  return Option;
}

TEST_F(FatBootBoardTest, ShortFormOptionBootsTheApplicationOnTheSystemPartition)
{
  MakeDisk("\\EFI\\Tessel\\probe.efi", ProbeImage());
  SetGlobal(u"Boot0001", ShortFormOption(u"\\EFI\\Tessel\\probe.efi", u"from the disk"));
  // One 16-bit entry, low byte first: option 0001.
  SetGlobal(u"BootOrder", {1, 0});
  const BoardResult Result = Boot();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0001"));
  EXPECT_THAT(Screen(), HasSubstr("options [from the disk]"));
}

TEST_F(FatBootBoardTest, BoardWithOnlyTheDiskAndNoOptionsBootsTheDefaultBootFile)
{
  // The default file name for AArch64 media, which the boot manager looks for when no option names
  // a file.
  MakeDisk("\\EFI\\BOOT\\BOOTAA64.EFI", ProbeImage());
  const BoardResult Result = Boot();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0000"));
  EXPECT_THAT(Screen(), HasSubstr("options []"));
  EXPECT_THAT(Screen(), Not(HasSubstr("UEFI Interactive Shell")));
}

// Disks on the NVMe bus are namespaces of the board's one controller, the PCI function at
// 00:03.0: each FAT volume on them is a file system the shell reads and writes.
TEST(FatNvmeBoardTest, VolumesOnNvmeNamespacesAreMappedReadAndWritten)
{
  TempDir State;
  const auto Fs = State.Path() / "fs0";
  std::filesystem::create_directories(Fs);
  std::vector<std::string> Disks;
  for (const char *Name : {"first", "second"}) {
    const auto Disk = State.Path() / (std::string(Name) + ".img");
    const auto Source = State.Path() / (std::string(Name) + ".txt");
    WriteHostFile(Source, std::string("on the ") + Name + " namespace\r\n");
    // 8192 sectors make 4 MiB. The volume fills the image with no partition table, so it starts at
    // the disk's first block.
    ASSERT_EQ(RunHost("mformat -C -i " + Quote(Disk) + " -T 8192 ::").Code, 0);
    ASSERT_EQ(RunHost("mcopy -i " + Quote(Disk) + " " + Quote(Source) + " ::/" + Name + ".txt").Code, 0);
    Disks.push_back(Disk.string());
  }
  WriteHostFile(Fs / "in.txt", "from the host folder\r\n");
  const auto ScreenFile = State.Path() / "screen.txt";
  // The second type appends with >>a, so typed.txt holds both volumes' text in order. Only the
  // second disk is written to, which is why it alone is checked at the end.
  const BoardResult Result = TypeAtShell(State.Path(),
                                         Literally({"map -r >a maps.txt", "type fs1:\\first.txt >a typed.txt",
                                                    "type fs2:\\second.txt >>a typed.txt", "cp in.txt fs2:\\in.txt"}),
                                         {},
                                         {"--fs", Fs.string(), "--disk", Disks[0] + ",nvme", "--disk",
                                          Disks[1] + ",nvme", "--screen-dump", ScreenFile.string()});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Maps = ReadHostFile(Fs / "maps.txt");
  EXPECT_THAT(Maps, HasSubstr("FS1: Alias(s):"));
  // The namespace numbers follow the order of the --disk options: first.img is 1, second.img is 2.
  EXPECT_THAT(Maps, HasSubstr("PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,"));
  EXPECT_THAT(Maps, HasSubstr("PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x2,"));
  EXPECT_EQ(ReadHostFile(Fs / "typed.txt"), "on the first namespace\r\n\r\non the second namespace\r\n\r\n");
  EXPECT_EQ(RunHost("mtype -i " + Quote(Disks[1]) + " ::/in.txt").Output, "from the host folder\r\n");
  EXPECT_EQ(RunHost("fsck.fat -n " + Quote(Disks[1])).Code, 0);
}

} // namespace
} // namespace Host::Test

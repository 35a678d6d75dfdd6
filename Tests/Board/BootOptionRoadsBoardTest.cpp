// Boot options on a user's road across restarts: a disk made by the Linux tools
// (sfdisk, mkfs.fat, mcopy) attached with --disk, the options the boot selection and
// setup make for it, and what efibootmgr reads back from the exported variables after
// each boot, and edits there for the next one.
#include "BoardProcess.h"
#include "GptDiskImage.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// From the front page's top: Select Language, Device Manager, Boot Manager, Boot
// Maintenance Manager, then Continue.
constexpr char kContinue[] = "{wait \"Continue\" 10s}{down}{down}{down}{down}\n";

// The "BootNNNN" lines of an efibootmgr listing.
std::vector<std::string> BootLines(const std::string &Listing)
{
  std::vector<std::string> Lines;
  const std::regex Line("(^|\n)(Boot[0-9A-F]{4}[^\n]*)");
  for (auto It = std::sregex_iterator(Listing.begin(), Listing.end(), Line); It != std::sregex_iterator(); ++It) {
    Lines.push_back((*It)[2].str());
  }
  return Lines;
}

class BootOptionRoadsBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/efibootmgr")) << "efibootmgr is not installed";
  }

  std::filesystem::path Disk() const { return State_.Path() / "disk.img"; }
  std::filesystem::path Folder() const { return State_.Path() / "efivars"; }

  // A GPT disk with one FAT partition holding the probe as the default boot file.
  void MakeDisk()
  {
    const auto Part = State_.Path() / "part.img";
    const HostResult Made = RunHost("mkfs.fat -C -F 16 " + Quote(Part) + " 16384");
    ASSERT_EQ(Made.Code, 0) << "mkfs.fat (dosfstools) makes the volume: " << Made.Output;
    const std::string Probe = Quote(BoardProcess::ImageDir() / "BootProbe.efi");
    const HostResult Copied = RunHost("mmd -i " + Quote(Part) + " ::/EFI ::/EFI/BOOT && mcopy -i " + Quote(Part) + " " +
                                      Probe + " ::/EFI/BOOT/BOOTAA64.EFI");
    ASSERT_EQ(Copied.Code, 0) << "mtools fill the volume: " << Copied.Output;
    ASSERT_EQ(MakeGptDiskHolding(Disk(), Part), "");
  }

  BoardResult Boot(const std::string &Keys, std::vector<std::string> Options = {})
  {
    const auto KeyFile = State_.Path() / "keys";
    std::ofstream(KeyFile, std::ios::binary) << Keys;
    for (const std::string &Flag : {std::string("--manual-clock"), std::string("--keys"), KeyFile.string(),
                                    std::string("--screen-dump"), (State_.Path() / "screen").string()}) {
      Options.push_back(Flag);
    }
    return RunBoardProgram(State_.Path(), Options);
  }
  std::string Screen() { return ScreenText(State_.Path() / "screen"); }

  // efibootmgr on the variables the board keeps now; Edit changes them for the next boot.
  std::string Efibootmgr(const std::string &Arguments = "-v")
  {
    std::filesystem::remove_all(Folder());
    const BoardResult Exported = RunBoardProgram(State_.Path(), {"--export-variables", Folder().string()});
    EXPECT_EQ(Exported.ExitCode, 0) << Exported.Stderr;
    return HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr " + Arguments);
  }
  void Edit(const std::string &Arguments)
  {
    Efibootmgr(Arguments);
    const BoardResult Imported = RunBoardProgram(State_.Path(), {"--import-variables", Folder().string()});
    ASSERT_EQ(Imported.ExitCode, 0) << Imported.Stderr;
  }

  TempDir State_;
};

// With no boot option the disk's default boot file boots under a Boot#### the boot
// writes for it, named after the disk; the next boots of that file use the same variable.
TEST_F(BootOptionRoadsBoardTest, TheDefaultFileBootedAtEachRestartKeepsOneBootVariable)
{
  MakeDisk();
  for (int Restart = 0; Restart < 3; Restart++) {
    const BoardResult Result = Boot("", {"--disk", Disk().string() + ",model=Road disk,serial=R1"});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0000")) << "restart " << Restart;
  }
  const std::string Listing = Efibootmgr();
  EXPECT_THAT(Listing, Not(HasSubstr("BootCurrent")));
  ASSERT_EQ(BootLines(Listing).size(), 1u) << Listing;
  EXPECT_THAT(BootLines(Listing)[0], HasSubstr("Boot0000* UEFI Road disk R1 \tPciRoot(0x0)/Pci(0x1f,0x2)/Sata("));
  EXPECT_THAT(BootLines(Listing)[0], HasSubstr("/File(\\EFI\\BOOT\\BOOTAA64.EFI)"));
}

// Setup makes an option for the disk (its model and serial number, with the blank that
// ends the padded serial number); made inactive and put first by efibootmgr it stays
// so at the next setup, and it goes when the disk is gone.
TEST_F(BootOptionRoadsBoardTest, AnAutomaticOptionMadeInactiveStaysInactiveInItsPlaceUntilItsDiskGoes)
{
  MakeDisk();
  ASSERT_EQ(Boot("{wait \"Shell>\" 10s}exit\n").ExitCode, 0);
  const std::vector<std::string> WithDisk = {"--setup", "--disk", Disk().string() + ",model=Road disk,serial=R1"};
  ASSERT_EQ(Boot(std::string(kContinue) + "{wait \"Shell>\" 10s}exit\n", WithDisk).ExitCode, 0);
  std::vector<std::string> Lines = BootLines(Efibootmgr());
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_THAT(Lines[0], HasSubstr("Boot0000* UEFI Shell\t"));
  EXPECT_THAT(Lines[1], HasSubstr("Boot0001* UEFI Road disk R1 \tPciRoot(0x0)/Pci(0x1f,0x2)/Sata("));
  EXPECT_THAT(Lines[2], HasSubstr("Boot0002* UEFI fs0 "));

  Edit("-A -b 0001");
  Edit("-o 0001,0002,0000");
  ASSERT_EQ(Boot(std::string(kContinue) + "{wait \"Shell>\" 10s}exit\n", WithDisk).ExitCode, 0);
  std::string Listing = Efibootmgr();
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0001,0002,0000\n"));
  Lines = BootLines(Listing);
  ASSERT_EQ(Lines.size(), 3u) << Listing;
  EXPECT_THAT(Lines[1], HasSubstr("Boot0001  UEFI Road disk R1 \t")) << "still inactive";

  // Without the disk its option goes; the others stay as they were.
  ASSERT_EQ(Boot(std::string(kContinue) + "{wait \"Shell>\" 10s}exit\n", {"--setup"}).ExitCode, 0);
  Listing = Efibootmgr();
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0002,0000\n"));
  Lines = BootLines(Listing);
  ASSERT_EQ(Lines.size(), 2u) << Listing;
  EXPECT_THAT(Lines[0], HasSubstr("Boot0000* UEFI Shell\t"));
  EXPECT_THAT(Lines[1], HasSubstr("Boot0002* UEFI fs0 "));
}

// A volume replaced by another (the board started with another folder): the first setup
// after the change drops the old volume's option and makes the new one's, in one go.
TEST_F(BootOptionRoadsBoardTest, AVolumeSwappedForAnotherGetsItsOptionAtTheFirstSetupAfterTheSwap)
{
  ASSERT_EQ(Boot("{wait \"Shell>\" 10s}exit\n").ExitCode, 0);
  std::vector<std::string> Guids;
  for (const char *Name : {"first", "second"}) {
    const auto Folder = State_.Path() / Name;
    std::filesystem::create_directories(Folder);
    const BoardResult Result =
        Boot(std::string(kContinue) + "{wait \"Shell>\" 10s}exit\n", {"--setup", "--fs", Folder.string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Listing = Efibootmgr();
    const std::vector<std::string> Lines = BootLines(Listing);
    ASSERT_EQ(Lines.size(), 2u) << "with the " << Name << " folder: " << Listing;
    EXPECT_THAT(Lines[0], HasSubstr("Boot0000* UEFI Shell\t"));
    std::smatch Match;
    ASSERT_TRUE(std::regex_search(Lines[1], Match, std::regex("/HD\\(1,GPT,([0-9a-f-]{36}),"))) << Lines[1];
    Guids.push_back(Match[1].str());
  }
  EXPECT_NE(Guids[0], Guids[1]) << "each folder is a volume of its own";
}

// An NVMe disk: the board starts with it, setup names its option by the controller's
// model, serial number and the namespace, and BootNext boots its default file.
TEST_F(BootOptionRoadsBoardTest, AnNvmeDisksOptionIsNamedByItsControllerAndBoots)
{
  MakeDisk();
  ASSERT_EQ(Boot("{wait \"Shell>\" 10s}exit\n").ExitCode, 0);
  const std::string Nvme = Disk().string() + ",nvme,model=Road nvme,serial=N1";
  const BoardResult Result = Boot(std::string(kContinue) + "{wait \"Shell>\" 10s}exit\n", {"--setup", "--disk", Nvme});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stdout << Result.Stderr;
  const std::vector<std::string> Lines = BootLines(Efibootmgr());
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_THAT(Lines[1], HasSubstr("Boot0001* UEFI Road nvme N1 1\tPciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,"));

  Edit("-n 0001");
  ASSERT_EQ(Boot("", {"--disk", Nvme}).ExitCode, 0);
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0001"));
}

// The shell's option a fresh board makes names the shell file of the board's own volume
// by its short form, so it still boots once the volume has grown (a newer build of the
// firmware on the same state folder): its memory range no longer matters.
TEST_F(BootOptionRoadsBoardTest, TheShellOptionStillBootsAfterTheFirmwareVolumeGrew)
{
  ASSERT_EQ(Boot("{wait \"Shell>\" 10s}exit\n").ExitCode, 0);
  EXPECT_THAT(BootLines(Efibootmgr())[0],
              ::testing::MatchesRegex("Boot0000\\* UEFI Shell\tMemoryMapped\\(11,0x[0-9a-f]+,0x[0-9a-f]+\\)/"
                                      "FvFile\\(7c04a583-9e3e-4f1c-ad65-e05268d0b4d1\\)"));
  // The memory node's end address, after the attributes, the path length and "UEFI Shell".
  const auto File = Folder() / "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  std::string Bytes = ReadHostFile(File);
  const size_t End = 4 + 4 + 2 + sizeof(u"UEFI Shell") + 4 + 4 + 8;
  ASSERT_GT(Bytes.size(), End + 8);
  ASSERT_EQ(Bytes.substr(4 + 4 + 2 + sizeof(u"UEFI Shell"), 2), std::string("\x01\x03", 2));
  Bytes[End + 2] = char(Bytes[End + 2] + 1);
  WriteHostFile(File, Bytes);
  const BoardResult Imported = RunBoardProgram(State_.Path(), {"--import-variables", Folder().string()});
  ASSERT_EQ(Imported.ExitCode, 0) << Imported.Stderr;

  const BoardResult Result = Boot("{wait \"Shell>\" 10s}exit\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("Shell> exit"));
}

} // namespace
} // namespace Host::Test

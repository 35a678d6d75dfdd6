// The file explorer on the board: FilePicker.efi asks for a file through it, keys walk
// its pages as a user would, and the screens, the picked path and the host folders show
// the result.
#include "BoardProcess.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Keys that reach an entry of a page: the highlight starts on its first selectable row.
std::string Down(unsigned Count)
{
  std::string Keys;
  for (unsigned Step = 0; Step < Count; Step++) {
    Keys += "{down}";
  }
  return Keys;
}

std::string Up(unsigned Count)
{
  std::string Keys;
  for (unsigned Step = 0; Step < Count; Step++) {
    Keys += "{up}";
  }
  return Keys;
}

// Rows of a directory page before its entries: the two gotos and the blank text line.
constexpr unsigned kCreateRows = 3;

std::string WithoutBlanks(std::string Text)
{
  std::erase_if(Text, [](char C) { return C == ' ' || C == '\n'; });
  return Text;
}

class FileExplorerBoardTest : public ::testing::Test {
protected:
  FileExplorerBoardTest()
  {
    fs::create_directories(Fs() / "EFI" / "BOOT");
    fs::create_directories(Fs() / "EFI" / "SUB");
    std::ofstream(Fs() / "AAA.EFI") << "image";
    std::ofstream(Fs() / "EFI" / "BOOT" / "BOOTAA64.EFI") << "image";
    for (const char *Name : {"X.EFI", "README", ".profile", "x.ef", "notes.txt"}) {
      std::ofstream(Fs() / "EFI" / Name) << Name;
    }
  }

  fs::path Fs() const { return State_.Path() / "fs0"; }
  fs::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Boots FilePicker with Options, types Keys and returns what it printed: the screen, or
  // without the screen dump (written at every change) its plain output.
  std::string Pick(const std::string &Keys, std::vector<std::string> Options, std::vector<std::string> Board = {},
                   bool Dump = true)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << Keys;
    std::vector<std::string> Arguments = {"--boot", "FilePicker.efi", "--manual-clock", "--keys", KeyFile.string()};
    if (Dump) {
      Arguments.insert(Arguments.end(), {"--screen-dump", ScreenFile().string()});
    }
    Arguments.insert(Arguments.begin(), Board.begin(), Board.end());
    Arguments.push_back("--");
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    Result_ = RunBoardProgram(State_.Path(), Arguments);
    EXPECT_EQ(Result_.ExitCode, ExpectedExitCode_) << Result_.Stderr;
    return Dump ? ScreenText(ScreenFile()) : Result_.Stdout;
  }

  // The entry rows (4 to 20) of snapshot Name, trimmed.
  std::vector<std::string> Entries(const std::string &Name) const
  {
    std::vector<std::string> Rows;
    const auto Dump = ReadScreenDump(State_.Path() / Name);
    if (!Dump) {
      ADD_FAILURE() << "no snapshot " << Name;
      return Rows;
    }
    for (unsigned Row = 4; Row < 21; Row++) {
      std::string Text = Dump->Line(Row).substr(0, 56);
      Text.erase(0, std::min(Text.find_first_not_of(" \xe2\x96\xba"), Text.size()));
      Text.erase(Text.find_last_not_of(' ') + 1);
      Rows.push_back(Text);
    }
    return Rows;
  }

  std::string Snapshot(const std::string &Name) const
  {
    std::string Text;
    for (const std::string &Row : Entries(Name)) {
      Text += Row + "\n";
    }
    return Text;
  }

  TempDir State_;
  BoardResult Result_;
  // What the board exits with: 0 when FilePicker's PickFile succeeds.
  int ExpectedExitCode_ = 0;
};

// The root of fs0 from the volume list, then \EFI.
const std::string kIntoEfi = "\n" + Down(kCreateRows) + "\n";

TEST_F(FileExplorerBoardTest, VolumeListShowsEachLabelAndDevicePath)
{
  const fs::path Other = State_.Path() / "other";
  fs::create_directories(Other);
  const std::string Printed =
      Pick("{snap volumes}\n{esc}", {}, {"--fs", Fs().string() + ",label=TESSEL", "--fs", Other.string()});
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Printed, Match, std::regex("Picked (.*)/\\\\\n"))) << Printed;
  const std::string FirstPath = WithoutBlanks(Match[1].str());
  const std::string Volumes = WithoutBlanks(Snapshot("volumes"));
  // Wrapped rows are joined, so the texts are compared without blanks.
  EXPECT_THAT(Volumes, HasSubstr("TESSEL,[" + FirstPath + "]")) << Snapshot("volumes");
  EXPECT_TRUE(std::regex_search(Volumes, std::regex("NOVOLUMELABEL,\\[PciRoot\\(0x0\\)/[^\\]]+\\]")))
      << Snapshot("volumes");
  EXPECT_THAT(Volumes, Not(HasSubstr("***NEWFILE***")));
  EXPECT_THAT(Printed, HasSubstr("File(\\)\n"));
}

TEST_F(FileExplorerBoardTest, DirectoriesComeFirstAndTheFilterHidesOtherExtensions)
{
  const std::string Printed = Pick("\n{snap root}" + Down(kCreateRows) + "\n{snap efi}{esc}", {"filter=.efi"});
  const std::vector<std::string> Root = Entries("root");
  ASSERT_GE(Root.size(), 5u);
  EXPECT_EQ(Root[0], "***NEW FILE***");
  EXPECT_EQ(Root[1], "***NEW FOLDER***");
  EXPECT_EQ(Root[3], "<EFI>") << Snapshot("root");
  EXPECT_EQ(Root[4], "AAA.EFI") << Snapshot("root");
  const std::string Efi = Snapshot("efi");
  // An upper-case extension, none, a leading dot only and a part of the filter pass.
  for (const char *Shown : {"<.>\n", "<..>\n", "<BOOT>\n", "<SUB>\n", "X.EFI\n", "README\n", ".profile\n", "x.ef\n"}) {
    EXPECT_THAT(Efi, HasSubstr(Shown));
  }
  EXPECT_THAT(Efi, Not(HasSubstr("notes.txt")));
  EXPECT_THAT(Printed, HasSubstr("File(\\EFI)\n"));
}

TEST_F(FileExplorerBoardTest, APickPrintsThePickedFile)
{
  // \EFI: <.>, <..>, <BOOT>, <SUB>, .profile, README, X.EFI.
  const std::string Printed = Pick(kIntoEfi + Down(kCreateRows + 6) + "\n", {"filter=.efi", "answer=yes"});
  EXPECT_TRUE(std::regex_search(Printed, std::regex("Chosen PciRoot\\(0x0\\)/[^\n]*\n?[^\n]*\\\\EFI\\\\X\\.EFI\n")))
      << Printed;
  EXPECT_THAT(Printed, HasSubstr("PickFile: Success\n"));
  EXPECT_THAT(Printed, HasSubstr("File(\\EFI\\X.EFI)\n"));
}

TEST_F(FileExplorerBoardTest, ATwentyCharacterNameCreatesAnEmptyFileInTheListedDirectory)
{
  const std::string Name = "ABCDEFGHIJKLMNOPQRST";
  ASSERT_EQ(Name.size(), 20u);
  const std::string Printed = Pick(kIntoEfi + "\n{snap new-file}\n" + Name + "\n{down}\n", {});
  EXPECT_THAT(Snapshot("new-file"), HasSubstr("Create File and Exit"));
  ASSERT_TRUE(fs::is_regular_file(Fs() / "EFI" / Name)) << Printed;
  EXPECT_EQ(fs::file_size(Fs() / "EFI" / Name), 0u);
  EXPECT_THAT(Printed, HasSubstr("File(\\EFI\\" + Name + ")\n"));
}

TEST_F(FileExplorerBoardTest, AfterARefusedPickANewFolderLandsInTheListedDirectory)
{
  const std::string Keys =
      kIntoEfi + Down(kCreateRows + 6) + "\n{snap refused}" + Up(kCreateRows + 5) + "\n\nNEWDIR\n{down}\n";
  const std::string Printed = Pick(Keys, {"answer=no"});
  // The refusal kept the page.
  EXPECT_THAT(Snapshot("refused"), HasSubstr("X.EFI\n"));
  EXPECT_TRUE(std::regex_search(Printed, std::regex("Chosen [^\n]*\n?[^\n]*\\\\EFI\\\\X\\.EFI\n"))) << Printed;
  EXPECT_TRUE(fs::is_directory(Fs() / "EFI" / "NEWDIR")) << Printed;
  EXPECT_FALSE(fs::exists(Fs() / "EFI" / "X.EFI" / "NEWDIR"));
  EXPECT_THAT(Printed, HasSubstr("File(\\EFI\\NEWDIR)\n"));
}

TEST_F(FileExplorerBoardTest, AfterAFailedListingAPickOnTheOldPageDoesNothing)
{
  // The volume's root takes reads 1 to 6 (its three entries and the end, twice); read 12
  // falls in the listing of \EFI.
  const std::string Printed = Pick(kIntoEfi + "{snap failed}{down}\n{snap picked}{esc}", {"answer=yes"},
                                   {"--fail", "FileRead:12:EFI_DEVICE_ERROR"});
  // The root's page stays, with ids of entries that are gone.
  const std::string Failed = Snapshot("failed");
  EXPECT_THAT(Failed, HasSubstr("<EFI>\nAAA.EFI\n"));
  EXPECT_THAT(Failed, Not(HasSubstr("README")));
  EXPECT_EQ(Snapshot("picked"), Failed);
  EXPECT_THAT(Printed, Not(HasSubstr("Chosen")));
  EXPECT_THAT(Printed, HasSubstr("PickFile: Success\n"));
  EXPECT_THAT(Printed, HasSubstr("File(\\EFI)\n"));
}

TEST_F(FileExplorerBoardTest, AGivenRootDirectoryIsListedAndNewFilesLandInIt)
{
  // The volume's path, as a first pick of its root shows it.
  std::smatch Match;
  const std::string First = Pick("\n{esc}", {}, {}, false);
  ASSERT_TRUE(std::regex_search(First, Match, std::regex("Picked ([^\n]*)/\\\\\n"))) << First;
  const std::string Volume = Match[1].str();

  const std::string Printed = Pick("{snap given}\n\nNEW.EFI\n{down}\n", {"root=" + Volume + "/\\EFI", "filter=.efi"});
  const std::string Given = Snapshot("given");
  EXPECT_THAT(Given, HasSubstr("***NEW FILE***\n***NEW FOLDER***\n\n<.>\n<..>\n<BOOT>\n<SUB>\n"));
  EXPECT_THAT(Given, HasSubstr("X.EFI\n"));
  EXPECT_THAT(Given, Not(HasSubstr("notes.txt")));
  EXPECT_TRUE(fs::is_regular_file(Fs() / "EFI" / "NEW.EFI")) << Printed;
  EXPECT_THAT(Printed, HasSubstr("File(\\EFI\\NEW.EFI)"));
}

TEST_F(FileExplorerBoardTest, ARootThatIsNoDirectoryOfAVolumeShowsNothing)
{
  std::smatch Match;
  const std::string First = Pick("\n{esc}", {}, {}, false);
  ASSERT_TRUE(std::regex_search(First, Match, std::regex("Picked ([^\n]*)/\\\\\n"))) << First;
  const std::string Volume = Match[1].str();
  const struct {
    std::string Root;
    std::string Status;
  } Cases[] = {
      {Volume + "/\\MISSING", "Not Found"},
      {Volume + "/Pci(0x1,0x0)", "Unsupported"}, // a node that is no file path
      {"VenHw(0d4e2a6e-7f1b-4c55-9f8e-8e0e6c2f4a10)", "Not Found"},
  };
  // The board reports the failure FilePicker returns.
  ExpectedExitCode_ = 2;
  for (const auto &Case : Cases) {
    const std::string Printed = Pick("", {"root=" + Case.Root}, {}, false);
    EXPECT_THAT(Printed, HasSubstr("PickFile: " + Case.Status + "\nPicked nothing")) << Case.Root;
    EXPECT_THAT(Printed, Not(HasSubstr("File Explorer"))) << Case.Root;
  }
}

TEST_F(FileExplorerBoardTest, ManyTripsIntoAndOutOfADirectoryStillPickTheRightEntry)
{
  // \T holds only S, \T\S only F.EFI: Page Down reaches the last entry of a page.
  fs::create_directories(Fs() / "T" / "S");
  std::ofstream(Fs() / "T" / "S" / "F.EFI") << "image";
  // Each trip builds the page anew with a new range of question ids: 170 trips take the
  // ids past the 16-bit range.
  std::string Keys = "\n" + Down(kCreateRows + 1) + "\n"; // <T>
  for (unsigned Trip = 0; Trip < 85; Trip++) {
    Keys += "{pgdn}\n";     // <S>
    Keys += "{pgdn}{up}\n"; // <..>
  }
  Keys += "{pgdn}\n{pgdn}\n";
  const std::string Printed = Pick(Keys, {"answer=yes"}, {}, false);
  EXPECT_THAT(Printed, HasSubstr("File(\\T\\S\\F.EFI)"));
}

} // namespace
} // namespace Host::Test

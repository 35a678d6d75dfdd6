// The boot maintenance pages and the variables they write, as a user meets them:
// Vestibule booted with the form probe's driver, keys through the front page into the
// pages, snapshots of the screens, and Linux's efibootmgr (and libefivar's device-path
// formatter) reading the variables from the board's exported store.
#include "BoardProcess.h"
#include "EfivarFormat.h"
#include "HostCommand.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr char kGlobalGuidText[] = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

std::string Keys(const char *Key, unsigned Count)
{
  std::string Out;
  for (unsigned Step = 0; Step < Count; Step++) {
    Out += Key;
  }
  return Out;
}
std::string Down(unsigned Count)
{
  return Keys("{down}", Count);
}

std::string ReadFile(const fs::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Keys from the front page: Select Language, Device Manager, Boot Manager, then the
// boot maintenance manager. Each page change waits for the firmware to ask for a key
// (a snapshot) so that no key is typed into a page that is not there yet.
const std::string kIntoBmm = Down(3) + "\n{snap bmm-main}";
// Back on the front page, its highlight on Boot Maintenance Manager: Continue.
const std::string kContinue = "{snap front}{down}\n";

class BootMaintenancePagesBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(fs::exists("/usr/bin/efibootmgr"))
        << "efibootmgr is missing: install the Debian packages of .ci/packages";
    fs::create_directories(Fs() / "EFI");
    fs::copy_file(BoardProcess::ImageDir() / "Hello.efi", Fs() / "EFI" / "X.EFI");
  }

  fs::path Fs() const { return State_.Path() / "fs0"; }
  fs::path ScreenFile() const { return State_.Path() / "screen.txt"; }
  fs::path Folder() const { return State_.Path() / "efivars"; }

  // Starts setup with the form probe's driver, types Keys and leaves through Continue.
  BoardResult Setup(const std::string &Typed, std::vector<std::string> Options = {})
  {
    const fs::path KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << Typed;
    std::vector<std::string> Arguments = {"--driver",       "FormProbe.efi",  "--boot",
                                          "Vestibule.efi",  "--manual-clock", "--keys",
                                          KeyFile.string(), "--screen-dump",  ScreenFile().string()};
    Arguments.insert(Arguments.begin(), Options.begin(), Options.end());
    BoardResult Result = RunBoardProgram(State_.Path(), Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return Result;
  }

  // The rows of snapshot Name between the title and the key bar, trimmed at the right.
  std::vector<std::string> Rows(const std::string &Name) const
  {
    std::vector<std::string> Out;
    const std::optional<ScreenDump> Dump = ReadScreenDump(State_.Path() / Name);
    if (!Dump) {
      ADD_FAILURE() << "no snapshot " << Name;
      return Out;
    }
    for (unsigned Row = 0; Row < Dump->Rows; Row++) {
      Out.push_back(Dump->Line(Row));
    }
    return Out;
  }
  std::string Snapshot(const std::string &Name) const
  {
    std::string Text;
    for (const std::string &Row : Rows(Name)) {
      Text += Row + "\n";
    }
    return Text;
  }

  // Stores Boot#### for each number (active; hidden when listed in Hidden), each with a
  // vendor path of its own, and BootOrder as given, before the boot; Driver#### and
  // DriverOrder for the kind "Driver".
  void StoreBootOptions(const std::vector<int> &Numbers, const std::vector<int> &Hidden, const std::vector<int> &Order,
                        const std::string &Kind = "Boot")
  {
    fs::create_directories(Folder());
    for (int Number : Numbers) {
      const bool IsHidden = std::find(Hidden.begin(), Hidden.end(), Number) != Hidden.end();
      std::string Path = {1, 4, 20, 0, 0x11, 0x22, 0x33, (char)Number};
      Path += std::string(12, '\0') + std::string("\x7f\xff\x04\x00", 4);
      std::string Description;
      for (char C : "Option " + std::to_string(Number)) {
        Description += std::string(1, C) + std::string(1, '\0');
      }
      Description += std::string(2, '\0');
      std::string Data = {(char)(IsHidden ? 9 : 1), 0, 0, 0, (char)Path.size(), 0};
      char Name[16];
      std::snprintf(Name, sizeof(Name), "%s%04X", Kind.c_str(), Number);
      std::ofstream(Folder() / (std::string(Name) + kGlobalGuidText), std::ios::binary)
          << std::string("\x07\0\0\0", 4) << Data << Description << Path;
    }
    std::string OrderBytes;
    for (int Number : Order) {
      OrderBytes += std::string(1, (char)Number) + std::string(1, '\0');
    }
    std::ofstream(Folder() / (Kind + "Order" + kGlobalGuidText), std::ios::binary)
        << std::string("\x07\0\0\0", 4) << OrderBytes;
    Import();
  }

  void Export()
  {
    fs::remove_all(Folder());
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--export-variables", Folder().string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }
  void Import()
  {
    const BoardResult Result = RunBoardProgram(State_.Path(), {"--import-variables", Folder().string()});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  }
  std::string Efibootmgr(const std::string &Arguments)
  {
    Export();
    return HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ efibootmgr " + Arguments);
  }
  std::optional<std::string> VariableFile(const std::string &Name) const
  {
    const fs::path Path = Folder() / (Name + kGlobalGuidText);
    if (!fs::exists(Path)) {
      return std::nullopt;
    }
    return ReadFile(Path);
  }

  TempDir State_;
};

TEST_F(BootMaintenancePagesBoardTest, MainPageLinksTheProbesSetOfTheBootMaintenanceClass)
{
  // Down to the probe's set (the fifth link), in and back.
  Setup(kIntoBmm + Down(4) + "\n{snap probe}{esc}{snap back}{esc}" + kContinue);
  const std::string Main = Snapshot("bmm-main");
  EXPECT_THAT(Main, HasSubstr("Boot Maintenance Manager"));
  for (const char *Link :
       {"Boot Options", "Driver Options", "Console Options", "Boot From File", "Form Probe Boot Maintenance"}) {
    EXPECT_THAT(Main, HasSubstr(std::string(" \xe2\x96\xba ") + Link)) << Main;
  }
  // A new store has no boot option when the page is first built.
  EXPECT_THAT(Main, Not(HasSubstr("Boot Next Value")));
  EXPECT_THAT(Main, HasSubstr("Auto Boot Time-out         [3]"));
  // The probe's form set opens, and Esc comes back to the main page.
  EXPECT_THAT(Snapshot("probe"), HasSubstr("Form Probe Boot Maintenance"));
  EXPECT_THAT(Snapshot("probe"), HasSubstr("Boot maintenance probe page"));
  EXPECT_THAT(Snapshot("back"), HasSubstr("Auto Boot Time-out"));
}

// Boot Options, Add Boot Option, the first volume, <EFI>, X.EFI: the description page.
// After its commit the Boot Options page is back; nothing is left to save when the form
// set is left.
const std::string kLeaveAfterCommit = "{esc}{snap main-again}{esc}";
const std::string kAddBootOption =
    "\n{snap boot-options}{down}\n{snap volumes}\n{snap root}" + Down(3) + "\n{snap efi}" + Down(5) + "\n{snap desc}";

TEST_F(BootMaintenancePagesBoardTest, ANewBootOptionFromTheExplorerGoesLastWithItsDescriptionAndData)
{
  // Made, then booted from the front page's Boot Manager (its second option, after the
  // one made for fs0); X.EFI is the board's hello image.
  const BoardResult Result = Setup(
      kIntoBmm + kAddBootOption + "\nProbe App\n{down}\nabc\n{snap typed}{down}\n{snap committed}" + kLeaveAfterCommit +
      "{snap front}{up}\n{snap boot-manager}{down}\n{snap booted}{esc}{snap front-again}" + Down(2) + "\n");
  EXPECT_THAT(Snapshot("boot-manager"), HasSubstr("   Probe App "));
  EXPECT_THAT(Result.Stdout, HasSubstr("Hello from the board."));
  // The page is headed by the chosen file's name.
  EXPECT_THAT(Snapshot("desc"), HasSubstr("Modify Boot Option Description"));
  EXPECT_THAT(Snapshot("desc"), HasSubstr("\n   X.EFI\n"));
  EXPECT_THAT(Snapshot("typed"), HasSubstr("Input the description      Probe App"));
  EXPECT_THAT(Snapshot("typed"), HasSubstr("Input Optional Data        abc"));
  EXPECT_THAT(Snapshot("committed"), HasSubstr("Add Boot Option"));

  const std::string Listing = Efibootmgr("-v");
  std::smatch Order;
  ASSERT_TRUE(std::regex_search(Listing, Order, std::regex("BootOrder: ([0-9A-F,]+)\n"))) << Listing;
  const std::string Last = Order[1].str().substr(Order[1].str().rfind(',') + 1);
  EXPECT_TRUE(std::regex_search(
      Listing, std::regex("Boot" + Last + "\\* Probe App\t[^\n]*/File\\(\\\\EFI\\\\X\\.EFI\\)a\\.b\\.c\\.\\.\\.\n")))
      << Listing;
}

TEST_F(BootMaintenancePagesBoardTest, ANewBootOptionWithoutDescriptionIsNamedAfterItsVariable)
{
  // Boot0000 to Boot0008 stored, Boot0009 made for fs0 when the page first opens: the
  // new option is Boot000A.
  StoreBootOptions({0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  // Only optional data typed: a commit with neither field changed writes nothing.
  Setup(kIntoBmm + kAddBootOption + Down(1) + "\nxyz\n{down}\n{snap committed}" + kLeaveAfterCommit + kContinue);
  const std::string Listing = Efibootmgr("-v");
  EXPECT_THAT(Listing, HasSubstr("Boot000A* Boot000A\t")) << Listing;
  EXPECT_THAT(Listing, HasSubstr(",000A\n")) << "last in BootOrder";
}

// The glyph at a column of a dump's row (one cell per glyph, as on these pages).
std::u32string RowGlyphs(const ScreenDump &Dump, unsigned Row)
{
  std::u32string Glyphs;
  const std::string &Text = Dump.Text[Row];
  for (size_t Index = 0; Index < Text.size();) {
    const unsigned char Lead = Text[Index];
    const size_t Count = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
    char32_t Glyph = Count == 1 ? Lead : Lead & (0x3F >> (Count - 1));
    for (size_t Next = 1; Next < Count && Index + Next < Text.size(); Next++) {
      Glyph = (Glyph << 6) | (Text[Index + Next] & 0x3F);
    }
    Glyphs += Glyph;
    Index += Count;
  }
  return Glyphs;
}

// Optional data longer than its box: the field scrolls under the cursor, which stays in
// the box on the character the next key edits; what was typed is what the option holds.
TEST_F(BootMaintenancePagesBoardTest, TheCursorOfALongTextStaysInItsBoxOnTheCharacterItEdits)
{
  std::string Text;
  for (unsigned Index = 0; Index < 100; Index++) {
    Text += "abcdefghijklmnopqrstuvwxyz0123456789"[Index % 36];
  }
  Setup(kIntoBmm + kAddBootOption + "\nProbe App\n{down}\n" + Text + "{snap at-end}" + Keys("{left}", 90) +
        "{snap at-ten}Z{snap after-z}\n{down}\n{snap committed}" + kLeaveAfterCommit + kContinue);
  std::string Edited = Text;
  Edited.insert(10, "Z");
  struct {
    const char *Snap;
    char32_t UnderCursor;  // a blank behind the text
    char32_t BeforeCursor; // the border when the field starts at the cursor
  } const Cases[] = {
      {"at-end", U' ', char32_t(Text[99])},
      {"at-ten", char32_t(Text[10]), U'\u2502'},
      {"after-z", char32_t(Text[10]), U'Z'},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Snap);
    const std::optional<ScreenDump> Dump = ReadScreenDump(State_.Path() / Case.Snap);
    ASSERT_TRUE(Dump.has_value());
    const std::u32string Row = RowGlyphs(*Dump, Dump->CursorRow);
    const size_t Right = Row.rfind(U'\u2502');
    const size_t Left = Row.find(U'\u2502');
    ASSERT_NE(Right, std::u32string::npos);
    EXPECT_GT(Dump->CursorColumn, Left);
    EXPECT_LT(Dump->CursorColumn, Right) << "the cursor stays inside the box";
    ASSERT_LT(Dump->CursorColumn, Row.size());
    EXPECT_EQ(Row[Dump->CursorColumn], Case.UnderCursor);
    EXPECT_EQ(Row[Dump->CursorColumn - 1], Case.BeforeCursor);
  }
  const std::string Listing = Efibootmgr("-v");
  std::smatch Order;
  ASSERT_TRUE(std::regex_search(Listing, Order, std::regex("BootOrder: ([0-9A-F,]+)\n"))) << Listing;
  const std::string Last = Order[1].str().substr(Order[1].str().rfind(',') + 1);
  const std::optional<std::string> Option = VariableFile("Boot" + Last);
  ASSERT_TRUE(Option.has_value());
  std::string Wide;
  for (const char Char : Edited) {
    Wide += Char;
    Wide += '\0';
  }
  Wide += std::string(2, '\0');
  EXPECT_EQ(Option->substr(Option->size() - Wide.size()), Wide);
}

// A text shortened one character at a time from past the field's width to inside it
// (the field of this board's screen holds 77 cells): at every length, the one that just
// fills the field's cells among them, the cursor after the last character stays inside
// the box on a blank cell.
TEST_F(BootMaintenancePagesBoardTest, TheCursorAtTheEndOfATextOfAnyLengthStaysInItsBox)
{
  constexpr unsigned kLongest = 84;
  constexpr unsigned kShortest = 70;
  std::string Text;
  for (unsigned Index = 0; Index < kLongest; Index++) {
    Text += "abcdefghijklmnopqrstuvwxyz0123456789"[Index % 36];
  }
  std::string Shorten;
  for (unsigned Length = kLongest - 1; Length >= kShortest; Length--) {
    Shorten += "{bs}{snap length-" + std::to_string(Length) + "}";
  }
  Setup(kIntoBmm + kAddBootOption + "\nProbe App\n{down}\n" + Text + Shorten + "\n{down}\n{snap committed}" +
        kLeaveAfterCommit + kContinue);
  bool Filled = false;
  for (unsigned Length = kLongest - 1; Length >= kShortest; Length--) {
    SCOPED_TRACE(Length);
    const std::optional<ScreenDump> Dump = ReadScreenDump(State_.Path() / ("length-" + std::to_string(Length)));
    ASSERT_TRUE(Dump.has_value());
    const std::u32string Row = RowGlyphs(*Dump, Dump->CursorRow);
    const size_t Left = Row.find(U'\u2502');
    ASSERT_NE(Left, std::u32string::npos);
    const size_t Right = Row.find(U'\u2502', Left + 1);
    ASSERT_NE(Right, std::u32string::npos);
    Filled = Filled || Right - Left - 1 == Length;
    EXPECT_GT(Dump->CursorColumn, Left);
    EXPECT_LT(Dump->CursorColumn, Right) << "the cursor stays inside the box";
    ASSERT_LT(Dump->CursorColumn, Row.size());
    EXPECT_EQ(Row[Dump->CursorColumn], U' ');
    EXPECT_EQ(Row[Dump->CursorColumn - 1], char32_t(Text[Length - 1]));
  }
  EXPECT_TRUE(Filled) << "one of the lengths fills the field";
}

// libefivar's text of each instance of a console variable's file (attributes first).
std::vector<std::string> InstanceTexts(const std::string &File)
{
  std::vector<std::string> Texts;
  const std::string Data = File.size() > 4 ? File.substr(4) : std::string();
  const std::string EndInstance("\x7f\x01\x04\x00", 4);
  size_t Start = 0;
  while (Start < Data.size()) {
    size_t End = Data.find(EndInstance, Start);
    std::string Instance = Data.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (End != std::string::npos) {
      Instance += std::string("\x7f\xff\x04\x00", 4);
    }
    const std::optional<std::string> Text = EfivarFormat(std::vector<std::uint8_t>(Instance.begin(), Instance.end()));
    Texts.push_back(Text.value_or("(refused)"));
    if (End == std::string::npos) {
      break;
    }
    Start = End + 4;
  }
  return Texts;
}

TEST_F(BootMaintenancePagesBoardTest, ANewDriverOptionCarriesLoadOptionReconnectInItsAttributes)
{
  // Driver Options, Add Driver Option, Add Driver Option Using File, then the explorer to
  // X.EFI; the description typed, the reconnect box left or toggled, Commit. The commit
  // comes back to Driver Options by way of the add page.
  struct Case {
    const char *Name;
    const char *Reconnect; // keys on the reconnect box
    const char *Variable;
    char Attributes;
  };
  const Case Cases[] = {{"on", "", "Driver0000", 3}, {"off", " ", "Driver0001", 1}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Setup(kIntoBmm + Down(1) + "\n{snap driver-options}{down}\n{snap add-driver}{down}\n{snap volumes}\n{snap root}" +
          Down(3) + "\n{snap efi}" + Down(5) + "\n{snap desc}\nProbe Driver\n" + Down(2) + C.Reconnect +
          "{snap reconnect}{down}\n{snap committed}{esc}{snap add-again}{esc}{snap driver-options-again}{esc}" +
          "{snap main-again}{esc}{snap unsaved}n" + kContinue);
    EXPECT_THAT(Snapshot("desc"), HasSubstr("Modify Driver Option Description"));
    EXPECT_THAT(Snapshot("desc"), HasSubstr("Load Option Reconnect      [X]"));
    Export();
    const std::optional<std::string> Option = VariableFile(C.Variable);
    ASSERT_TRUE(Option);
    EXPECT_EQ(Option->substr(0, 8), std::string("\x07\0\0\0", 4) + std::string(1, C.Attributes) + std::string(3, '\0'));
  }
  const std::string Listing = Efibootmgr("-r -v");
  EXPECT_THAT(Listing, HasSubstr("DriverOrder: 0000,0001\n"));
  EXPECT_THAT(Listing, HasSubstr("Driver0001* Probe Driver\t"));
  EXPECT_THAT(Listing, HasSubstr("/File(\\EFI\\X.EFI)\n"));
}

TEST_F(BootMaintenancePagesBoardTest, DeletingTheBootNextOptionRemovesBootNextAndALegacyOptionIsNeverOffered)
{
  StoreBootOptions({1, 2}, {}, {1, 2, 3});
  // Boot0003 starts with a BBS node (a hard disk of the legacy kind), BootNext is Boot0002.
  const std::string Bbs = std::string("\x05\x01\x0c\x00\x02\x00\x00\x00HDD\0", 12) + std::string("\x7f\xff\x04\x00", 4);
  std::string Description;
  for (char C : std::string("Legacy Disk")) {
    Description += std::string(1, C) + std::string(1, '\0');
  }
  std::ofstream(Folder() / (std::string("Boot0003") + kGlobalGuidText), std::ios::binary)
      << std::string("\x07\0\0\0\x01\0\0\0", 8) << std::string(1, (char)Bbs.size()) << std::string(1, '\0')
      << Description << std::string(2, '\0') << Bbs;
  std::ofstream(Folder() / (std::string("BootNext") + kGlobalGuidText), std::ios::binary)
      << std::string("\x07\0\0\0\x02\0", 6);
  Import();
  ASSERT_THAT(Efibootmgr("-v"), HasSubstr("BootNext: 0002\n"));
  // Boot Options; Change Boot Order, which lists the legacy option, and back; Delete Boot
  // Option, Option 2 (the second row) ticked, Commit after the row of fs0's option.
  Setup(kIntoBmm + "\n{snap boot-options}" + Down(3) +
        "\n{snap order}{esc}{snap boot-options-again}{up}\n{snap delete}" + "{down}\n{snap ticked}" + Down(2) +
        "\n{snap committed}{esc}{snap main-again}{esc}{wait \"Changes have not saved\" 5s}n" + kContinue);
  EXPECT_THAT(Snapshot("order"), HasSubstr("<Legacy Disk>"));
  const std::string Delete = Snapshot("delete");
  EXPECT_THAT(Delete, HasSubstr("   Option 1                   [ ]"));
  EXPECT_THAT(Delete, HasSubstr("   Option 2                   [ ]"));
  EXPECT_THAT(Delete, Not(HasSubstr("Legacy Disk")));
  EXPECT_THAT(Snapshot("ticked"), HasSubstr("   Option 2                   [X]"));
  // Back on the main page Boot Next follows the stored variable, which the deletion
  // removed; the browser takes that for a change of its own.
  EXPECT_THAT(Snapshot("main-again"), HasSubstr("Boot Next Value            <NONE>"));
  const std::string Listing = Efibootmgr("-v");
  EXPECT_THAT(Listing, Not(HasSubstr("BootNext")));
  EXPECT_THAT(Listing, Not(HasSubstr("Boot0002")));
  EXPECT_THAT(Listing, HasSubstr("Boot0003* Legacy Disk"));
  EXPECT_TRUE(std::regex_search(Listing, std::regex("BootOrder: 0001,0003(,0000)?\n"))) << Listing;
}

// Boot Options, then Change Boot Order.
const std::string kIntoBootOrder = "\n{snap boot-options}" + Down(3) + "\n{snap order}";

TEST_F(BootMaintenancePagesBoardTest, ReorderedBootOptionsKeepTheHiddenOneBehind)
{
  // BootOrder {1,2,3,4} with 4 hidden; the page also lists the option the first visit
  // makes for fs0 (Boot0000, last). Option 3 moved up twice: 3, 1, 2, then fs0's.
  StoreBootOptions({1, 2, 3, 4}, {4}, {1, 2, 3, 4});
  Setup(kIntoBmm + kIntoBootOrder + "\n{snap popup}" + Down(2) +
        "++{snap moved}\n{snap edited}{down}\n{snap committed}" + "{esc}{snap main-again}{esc}" + kContinue);
  EXPECT_THAT(Snapshot("order"), HasSubstr("Change the order           <Option 1>"));
  EXPECT_THAT(Snapshot("order"), Not(HasSubstr("Option 4")));
  EXPECT_THAT(Snapshot("edited"), HasSubstr("Change the order           <Option 3>"));
  EXPECT_THAT(Efibootmgr("-v"), HasSubstr("BootOrder: 0003,0001,0002,0000,0004\n"));
}

TEST_F(BootMaintenancePagesBoardTest, AnUncommittedOrderIsShownAgainAndDiscardRestoresIt)
{
  StoreBootOptions({1, 2, 3}, {}, {1, 2, 3});
  // Moved, left without a commit, shown again; discarded there; the third visit shows
  // the stored order.
  Setup(kIntoBmm + kIntoBootOrder + "\n" + Down(2) + "++\n{snap edited}{esc}{snap left}\n{snap again}" + Down(2) +
        "\n{snap discarded}\n{snap third}{esc}{snap boot-options-again}{esc}{snap main-again}{esc}" + kContinue);
  EXPECT_THAT(Snapshot("again"), HasSubstr("Change the order           <Option 3>"));
  EXPECT_THAT(Snapshot("third"), HasSubstr("Change the order           <Option 1>"));
  EXPECT_THAT(Efibootmgr("-v"), HasSubstr("BootOrder: 0001,0002,0003,0000\n"));
}

TEST_F(BootMaintenancePagesBoardTest, AnOrderCommittedAfterATickedDeletionKeepsTheOrderOfTheRest)
{
  // The first option ticked on the delete page, which is left without a commit, then the
  // order changed with the ticked one still listed, and committed: the deletion and the
  // order are written together, the others in the order the page showed them. The box
  // of the page left uncommitted is still the browser's change when the set is left.
  StoreBootOptions({1, 2, 3}, {}, {1, 2, 3});
  StoreBootOptions({1, 2, 3}, {}, {1, 2, 3}, "Driver");
  struct Case {
    const char *Name;
    std::string Page;  // keys from the main page to the options page
    std::string Moves; // keys in the order pop-up
    const char *Listing;
    const char *Order;
  };
  const Case Cases[] = {
      // 1, 2, 3, fs0's option: fs0's to the top, then 3 above 2.
      {"boot", "\n", Down(3) + "+++" + Down(3) + "+", "-v", "BootOrder: 0000,0003,0002\n"},
      // 1, 2, 3: 3 to the top.
      {"driver", Down(1) + "\n", Down(2) + "++", "-r -v", "DriverOrder: 0003,0002\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Setup(kIntoBmm + C.Page + "{snap options}" + Down(2) + "\n{snap delete} {snap ticked}{esc}{down}\n{snap order}\n" +
          C.Moves + "{snap moved}\n{snap edited}{down}\n{snap committed}{esc}{snap main-again}{esc}" +
          "{wait \"Changes have not saved\" 5s}n" + kContinue);
    EXPECT_THAT(Snapshot("ticked"), HasSubstr("[X]"));
    EXPECT_THAT(Snapshot("front"), HasSubstr("Select Language"));
    EXPECT_THAT(Efibootmgr(C.Listing), HasSubstr(C.Order));
  }
}

TEST_F(BootMaintenancePagesBoardTest, AChangeSavedAfterACommittedDeletionDeletesNothingMoreAndBootNextIsThePickedOne)
{
  // Option 1 deleted and committed; back on the main page Option 2 picked as Boot Next
  // and saved with F10: the Boot Next list is that of the options left, and the box
  // ticked for the first place does not delete the option that took it.
  StoreBootOptions({1, 2, 3}, {}, {1, 2, 3});
  Setup(kIntoBmm + "\n{snap boot-options}" + Down(2) + "\n{snap delete} " + Down(4) + "\n{snap committed}" +
        "{esc}{snap main-again}" + Down(5) + "\n{snap boot-next}{up}{up}{up}\n{snap picked}{f10}" +
        "{wait \"Save configuration changes\" 5s}y{snap saved}{esc}" + kContinue);
  const std::string BootNext = Snapshot("boot-next");
  EXPECT_THAT(BootNext, Not(HasSubstr("Option 1")));
  EXPECT_THAT(BootNext, HasSubstr("\xe2\x94\x82 Option 2 "));
  EXPECT_THAT(Snapshot("picked"), HasSubstr("Boot Next Value            <Option 2>"));
  const std::string Listing = Efibootmgr("-v");
  EXPECT_THAT(Listing, HasSubstr("BootNext: 0002\n"));
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0002,0003,0000\n"));
  EXPECT_THAT(Listing, HasSubstr("Boot0002* Option 2\t"));
  EXPECT_THAT(Listing, HasSubstr("Boot0003* Option 3\t"));
  EXPECT_THAT(Listing, Not(HasSubstr("Boot0001")));
}

// The key bar's last row: the browser's mark of changes not yet saved.
std::string UnsavedMark(const std::vector<std::string> &Rows)
{
  return Rows.size() > 24 && Rows[24].size() > 52 ? Rows[24].substr(52) : std::string();
}

TEST_F(BootMaintenancePagesBoardTest, LeavingAsksAboutUnsavedChangesOnlyWhenSomethingIsPending)
{
  // What the pages themselves put into the store (an option the explorer's pick made and
  // committed, an order the page derived and a discard restored) is nothing to save; a
  // time-out typed after a pick still is.
  StoreBootOptions({1, 2, 3}, {}, {1, 2, 3});
  struct Case {
    const char *Name;
    std::string Typed;
    bool Pending;
  };
  // The order first: its page derives the order from BootOrder, to which the first visit
  // adds fs0's option.
  const Case Cases[] = {
      {"order discarded",
       kIntoBootOrder + "\n" + Down(2) + "++\n{esc}{snap left}\n{snap again}" + Down(2) +
           "\n{snap discarded}\n{snap third}{esc}{snap boot-options-again}{esc}{snap last}",
       false},
      {"option added", kAddBootOption + "\nMy Option\n" + Down(2) + "\n{snap committed}{esc}{snap last}", false},
      {"time-out typed after an added option",
       kAddBootOption + "\nMy Option\n" + Down(2) + "\n{snap committed}{esc}{snap main-again}" + Down(6) +
           "\n{bs}7\n{snap last}",
       true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Setup(kIntoBmm + C.Typed + "{esc}" + (C.Pending ? "{wait \"Changes have not saved\" 5s}n" : "") + kContinue);
    EXPECT_THAT(Snapshot("front"), HasSubstr("Select Language"));
    EXPECT_EQ(UnsavedMark(Rows("last")), C.Pending ? "Configuration changed" : "") << Snapshot("last");
    if (C.Pending) {
      EXPECT_THAT(Snapshot("last"), HasSubstr("Auto Boot Time-out         [7]"));
    }
  }
  // The added options were saved, the typed time-out was not.
  const std::string Listing = Efibootmgr("-v");
  size_t Made = 0;
  for (size_t At = Listing.find("* My Option\t"); At != std::string::npos; At = Listing.find("* My Option\t", At + 1)) {
    Made++;
  }
  EXPECT_EQ(Made, 2u) << Listing;
  EXPECT_TRUE(std::regex_search(Listing, std::regex("BootOrder: 0001,0002,0003,0000,000[0-9A-F],000[0-9A-F]\n")))
      << Listing;
  EXPECT_THAT(Listing, Not(HasSubstr("Timeout")));
}

// A serial port of its own UID: the board's own terminal, whose UART follows no PNP0501
// node, is read as UID 0's by the terminal walk.
const std::vector<std::string> kSerialPort = {"--serial-port", "1"};

// Console Options, then COM Attribute Setup Page and its first terminal.
const std::string kIntoComSettings = Down(2) + "\n{snap consoles}" + Down(5) + "\n{snap com-list}\n{snap com}";
// Back on Console Options from the COM list, then Console Output Device Select.
const std::string kComListToConOut = "{esc}{snap consoles-again}{up}{up}{up}\n{snap con-out}";

TEST_F(BootMaintenancePagesBoardTest, ASerialTerminalChosenForOutputIsWrittenWithItsTypeAndLineSettings)
{
  // 9600 (the fifth rate) and VT_UTF8 (the fourth type), committed; then the terminal,
  // the second box of the output page, ticked and committed.
  const std::string Typed = kIntoBmm + kIntoComSettings + "\n" + Down(4) + "\n{snap baud}" + Down(4) + "\n" + Down(3) +
                            "\n{snap type}" + Down(2) + "\n{snap com-committed}" + kComListToConOut +
                            "{down}\n{snap ticked}{down}\n{snap out-committed}{esc}{snap main-again}{esc}" + kContinue;
  Setup(Typed, kSerialPort);
  EXPECT_THAT(Snapshot("com-list"), HasSubstr("Serial(0x1)/Uart(115200,8,N,1)"));
  EXPECT_THAT(Snapshot("type"), HasSubstr("Set COM Baud Rate          <9600>"));
  EXPECT_THAT(Snapshot("type"), HasSubstr("Set COM Terminal Type      <VT_UTF8>"));
  // The board's own terminal is a console; the serial terminal follows it.
  EXPECT_TRUE(std::regex_search(Snapshot("con-out"), std::regex("VenHw[^\n]*\\[X\\]"))) << Snapshot("con-out");
  EXPECT_TRUE(std::regex_search(Snapshot("con-out"), std::regex("Serial\\(0x1\\)[^\n]*\\[ \\]")))
      << Snapshot("con-out");
  EXPECT_TRUE(std::regex_search(Snapshot("ticked"), std::regex("Serial\\(0x1\\)[^\n]*\\[X\\]"))) << Snapshot("ticked");

  Export();
  const std::optional<std::string> ConOut = VariableFile("ConOut");
  ASSERT_TRUE(ConOut);
  EXPECT_EQ(ConOut->substr(0, 4), std::string("\x07\0\0\0", 4));
  const std::vector<std::string> Instances = InstanceTexts(*ConOut);
  ASSERT_EQ(Instances.size(), 2u) << ::testing::PrintToString(Instances);
  EXPECT_THAT(Instances[0], HasSubstr("/VenVt100()"));
  EXPECT_EQ(Instances[1], "Serial(0x1)/Uart(9600,8,N,1)/VenUtf8()");
}

TEST_F(BootMaintenancePagesBoardTest, ComSettingsSavedWithTheTerminalAsConsoleAreShownAgainAfterARestart)
{
  // 9600 and VT_UTF8 chosen on the COM page, the terminal ticked for output and input,
  // all saved at once with F10.
  const std::string Typed = kIntoBmm + kIntoComSettings + "\n" + Down(4) + "\n{snap baud}" + Down(4) + "\n" + Down(3) +
                            "\n{snap type}{esc}{snap com-list-again}" + kComListToConOut + "{down}\n{snap out-ticked}" +
                            "{esc}{snap consoles-3}{up}\n{snap con-in}{down}\n{snap in-ticked}{f10}{snap ask}y" +
                            "{snap saved}{esc}{snap consoles-4}{esc}{snap main-again}{esc}" + kContinue;
  Setup(Typed, kSerialPort);
  EXPECT_THAT(Snapshot("type"), HasSubstr("Set COM Baud Rate          <9600>"));
  EXPECT_THAT(Snapshot("type"), HasSubstr("Set COM Terminal Type      <VT_UTF8>"));
  EXPECT_TRUE(std::regex_search(Snapshot("out-ticked"), std::regex("Serial\\(0x1\\)[^\n]*\\[X\\]")))
      << Snapshot("out-ticked");
  EXPECT_THAT(Snapshot("con-in"), HasSubstr("Console Input Device Select"));
  EXPECT_TRUE(std::regex_search(Snapshot("in-ticked"), std::regex("Serial\\(0x1\\)[^\n]*\\[X\\]")))
      << Snapshot("in-ticked");
  EXPECT_THAT(Snapshot("ask"), HasSubstr("Save configuration changes?"));

  // Both variables name the terminal with its type and line settings, before and after
  // the restart.
  const std::string Terminal = "Serial(0x1)/Uart(9600,8,N,1)/VenUtf8()";
  const auto ExpectTerminalInConsoles = [&](const char *When) {
    SCOPED_TRACE(When);
    Export();
    for (const char *Name : {"ConOut", "ConIn"}) {
      const std::optional<std::string> File = VariableFile(Name);
      ASSERT_TRUE(File) << Name;
      EXPECT_THAT(InstanceTexts(*File), ::testing::Contains(Terminal)) << Name;
    }
  };
  ExpectTerminalInConsoles("saved");

  // The next boot's COM page shows the settings again.
  fs::remove(State_.Path() / "com");
  Setup(kIntoBmm + kIntoComSettings +
            "{esc}{snap com-list-again}{esc}{snap consoles-again}{esc}{snap main-again}{esc}" + kContinue,
        kSerialPort);
  EXPECT_THAT(Snapshot("com"), HasSubstr("Set COM Baud Rate          <9600>"));
  EXPECT_THAT(Snapshot("com"), HasSubstr("Set COM Data Bits          <8>"));
  EXPECT_THAT(Snapshot("com"), HasSubstr("Set COM Terminal Type      <VT_UTF8>"));
  ExpectTerminalInConsoles("restarted");
}

TEST_F(BootMaintenancePagesBoardTest, AFailingConOutWriteKeepsTheVariableAndTheNextSubmitWritesIt)
{
  // A first boot writes what a new store gets; from the second on, the console page's
  // submit makes the first SetVariable call after the drivers start.
  Setup(kIntoBmm + "{esc}" + kContinue, kSerialPort);
  Export();
  const std::optional<std::string> Before = VariableFile("ConOut");
  ASSERT_TRUE(Before);
  ASSERT_EQ(InstanceTexts(*Before).size(), 1u);

  // The serial terminal ticked as a second output.
  const std::string Tick = kIntoBmm + Down(2) + "\n{snap consoles}" + Down(2) + "\n{snap con-out}{down}\n{down}\n";
  // The failure shown, back to the page (G) and its changes discarded there.
  std::vector<std::string> Failing = kSerialPort;
  Failing.insert(Failing.end(), {"--fail", "SetVariable:1:EFI_DEVICE_ERROR"});
  Setup(Tick + "{snap failed}g{snap back}{down}\n{snap discarded}{esc}{snap main-again}{esc}" + kContinue, Failing);
  EXPECT_THAT(ReadFile(State_.Path() / "failed"), HasSubstr("Failed to Save")) << Snapshot("failed");
  Export();
  EXPECT_EQ(VariableFile("ConOut"), Before) << "byte for byte as before";

  Setup(Tick + "{snap committed}{esc}{snap main-again}{esc}" + kContinue, kSerialPort);
  Export();
  ASSERT_TRUE(VariableFile("ConOut"));
  const std::vector<std::string> After = InstanceTexts(*VariableFile("ConOut"));
  ASSERT_EQ(After.size(), 2u) << "the next submit writes it";
  EXPECT_EQ(After[1], "Serial(0x1)/Uart(115200,8,N,1)/VenPcAnsi()");
}

TEST_F(BootMaintenancePagesBoardTest, NoOutputTickedDeletesConOut)
{
  // The board's own terminal is the only output: its box unticked and committed.
  Setup(kIntoBmm + Down(2) + "\n{snap consoles}" + Down(2) + "\n{snap con-out}\n{snap unticked}{down}\n" +
        "{snap out-committed}{esc}{snap main-again}{esc}" + kContinue);
  EXPECT_TRUE(std::regex_search(Snapshot("con-out"), std::regex("VenHw[^\n]*\\[X\\]"))) << Snapshot("con-out");
  EXPECT_TRUE(std::regex_search(Snapshot("unticked"), std::regex("VenHw[^\n]*\\[ \\]"))) << Snapshot("unticked");
  Export();
  EXPECT_EQ(VariableFile("ConOut"), std::nullopt);
  EXPECT_TRUE(VariableFile("ErrOut")) << "the other console variables stay";
}

TEST_F(BootMaintenancePagesBoardTest, ANewTextModeAsksForAResetBeforeABootAndIsGoneAfterIt)
{
  // Console Options, Console Output Mode Select.
  const std::string IntoModes = Down(2) + "\n{snap consoles}" + Down(4) + "\n";
  // 100 x 31 chosen and committed; back on the front page, Boot Manager and its first
  // option; the reminder, Enter, and the board starts again; the mode page once more.
  Setup(kIntoBmm + IntoModes + "{snap modes}\n{snap popup}" + Down(2) + "\n{snap chosen}{down}\n{snap committed}" +
        "{esc}{snap main-again}{esc}{snap front}{up}\n{snap boot-manager}\n{snap reminder}\n{snap restarted}" +
        kIntoBmm + IntoModes + "{snap modes-after}{esc}{snap consoles-after}{esc}{snap main-after}{esc}" + kContinue);
  EXPECT_THAT(Snapshot("modes"), HasSubstr("Set Console Output Mode    <80 x 25>"));
  const std::string Popup = Snapshot("popup");
  for (const char *Mode : {"\xe2\x94\x82 80 x 25 ", "\xe2\x94\x82 80 x 50 ", "\xe2\x94\x82 100 x 31 "}) {
    EXPECT_THAT(Popup, HasSubstr(Mode)) << Popup;
  }
  EXPECT_THAT(Snapshot("chosen"), HasSubstr("Set Console Output Mode    <100 x 31>"));
  EXPECT_THAT(Snapshot("reminder"), HasSubstr("Configuration changed. Reset to apply it Now."));
  EXPECT_THAT(Snapshot("reminder"), HasSubstr("Press ENTER to reset"));
  EXPECT_THAT(Snapshot("restarted"), HasSubstr("Boot Maintenance Manager"));
  // The setting lived in memory only.
  EXPECT_THAT(Snapshot("modes-after"), HasSubstr("Set Console Output Mode    <80 x 25>"));
}

} // namespace
} // namespace Host::Test

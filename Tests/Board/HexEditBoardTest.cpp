// The hex editor in the booted shell: keys typed into hexedit on a file, a disk image and
// the RAM window, and the bytes, the screen grid and the shell's answers read back.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

constexpr unsigned kLastRow = 24;
const std::string kPrompt = "{wait \"FS0:\\\\>\" 10s}";

std::string Counting(size_t Size, unsigned First = 0)
{
  std::string Bytes;
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes += char((First + Index) & 0xFF);
  }
  return Bytes;
}

// The bytes as xxd -p prints them, on one line.
std::string Hex(const std::string &Bytes)
{
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (const unsigned char Byte : Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 0x0F];
  }
  return Text;
}

std::string XxdPlain(const std::filesystem::path &Path)
{
  std::string Text = HostOutput("xxd -p " + Path.string());
  std::erase(Text, '\n');
  return Text;
}

using HexRun = ScreenSession;

class HexEditBoardTest : public ::testing::Test {
protected:
  std::filesystem::path Fs() const { return Volume_.Path(); }
  std::filesystem::path Disk() const { return State_.Path() / "disk.img"; }

  // Boots the shell and types Keys; a script that ends in the editor leaves the board
  // polling until it stops it with status 3.
  HexRun Boot(const std::string &Keys, int ExitCode, std::vector<std::string> Options = {})
  {
    Options.push_back("--fs");
    Options.push_back(Fs().string());
    return BootShellOnScreen(State_.Path(), Keys, ExitCode, Options);
  }

  HexRun BootWithDisk(const std::string &Keys, int ExitCode)
  {
    return Boot(Keys, ExitCode, {"--disk", Disk().string()});
  }

  // Keys that open the editor with Arguments once the shell is at fs0:.
  static std::string Open(const std::string &Arguments)
  {
    return "fs0:\n" + kPrompt + "hexedit " + Arguments + "\n{wait \"UEFI HEXEDIT\" 10s}";
  }

  TempDir State_;
  TempDir Volume_;
};

TEST_F(HexEditBoardTest, DigitsSelectionCutAndPasteAreSavedWithF2)
{
  const std::string Original = Counting(32, 0x30);
  WriteHostFile(Fs() / "f.bin", Original);
  // "ab" over byte 1; bytes 5-20 selected with Ctrl-T and Ctrl-D (fifteen steps right)
  // and cut, then pasted at the start; F2 and Enter save under the same name, F3 leaves.
  std::string Rights;
  for (int Step = 0; Step < 15; Step++) {
    Rights += "{right}";
  }
  const std::string Script = Open("-f f.bin") + "ab{right}{right}{right}{ctrl-t}" + Rights +
                             "{ctrl-d}{ctrl-x}{home}{ctrl-v}{f2}\n{f3}" + kPrompt + "echo %lasterror%\nexit\n";
  const HexRun Run = Boot(Script, 0);
  std::string Edited = Original;
  Edited[0] = char(0xAB);
  const std::string Expected = Edited.substr(4, 16) + Edited.substr(0, 4) + Edited.substr(20);
  EXPECT_EQ(XxdPlain(Fs() / "f.bin"), Hex(Expected));
  EXPECT_THAT(Run.Output, HasSubstr("echo %lasterror%\n0x0\n"));
  EXPECT_FALSE(std::filesystem::exists(Fs() / "EditSave0.tmp"));
}

// A row as the screen shows it: the offset, the bytes in two groups of eight, the
// characters; '%' and bytes below 0x20 as a user expects them.
TEST_F(HexEditBoardTest, RowsShowOffsetBytesAndCharacters)
{
  std::string Bytes = "A%H%N%E" + std::string("\x00\x1f\x20\x7e", 4) + "%B%V" + "z" + "0123456789";
  WriteHostFile(Fs() / "row.bin", Bytes);
  const HexRun Run = Boot(Open("row.bin"), 3);
  const ScreenDump &Screen = Run.Screen;
  ASSERT_EQ(Screen.Rows, 25u);
  EXPECT_EQ(Screen.Line(0).substr(0, 20), "UEFI HEXEDIT row.bin");
  struct Cell {
    unsigned Row;
    unsigned Column;
    std::string Text;
  } Cells[] = {
      {1, 0, "00000000 "},        // "%8X " with the offset, zeros in front
      {1, 9, "41 "},              // byte 0
      {1, 12, "25 "},             // byte 1, '%'
      {1, 21, "4e 25 45 00  1f"}, // bytes 4-8: two lower-case digits, two blanks after byte 7
      {1, 33, " "},               // the gap before byte 8
      {1, 34, "1f 20 7e "},       // bytes 8-10
      {1, 55, "7a"},              // byte 15
      {1, 59, "A%H%N%E.. ~%B%Vz"},
      {2, 0, "00000010 30 31"}, // the second line's offset
      {2, 59, "0123456789"},
  };
  for (const Cell &C : Cells) {
    ASSERT_LT(C.Row, Screen.Text.size());
    EXPECT_EQ(Screen.Text[C.Row].substr(C.Column, C.Text.size()), C.Text) << C.Row << "," << C.Column;
  }
  EXPECT_EQ(Screen.Line(1).size(), 75u);
  EXPECT_EQ(Screen.Line(3), "");
  EXPECT_EQ(Screen.Text[kLastRow].substr(59, 20), "|OVR|   Help: Ctrl-E");
  EXPECT_THAT(Screen.Line(kLastRow), HasSubstr("2 Lines Read"));
  EXPECT_EQ(Screen.CursorRow, 1u);
  EXPECT_EQ(Screen.CursorColumn, 9u);
}

// The cursor's column for byte B is 3B + (B > 8) + 7 on the high digit (1-based), one
// more on the low digit.
TEST_F(HexEditBoardTest, TheCursorSitsOnTheDigitOfItsByte)
{
  WriteHostFile(Fs() / "c.bin", Counting(40));
  struct Case {
    std::string Keys;
    unsigned Byte;
    bool Low;
  } Cases[] = {
      {"", 1, false},
      {"{right}{right}{right}{right}{right}{right}{right}", 8, false},
      {"{right}{right}{right}{right}{right}{right}{right}{right}", 9, false},
      {"{end}", 16, true},
      {"{right}5", 2, true}, // a digit typed on the high digit goes to the low one
  };
  for (const Case &C : Cases) {
    const HexRun Run = Boot(Open("c.bin") + C.Keys, 3);
    EXPECT_EQ(Run.Screen.CursorColumn + 1, 3 * C.Byte + (C.Byte > 8 ? 1 : 0) + 7 + (C.Low ? 1 : 0)) << C.Keys;
    EXPECT_EQ(Run.Screen.CursorRow, 1u) << C.Keys;
  }
}

TEST_F(HexEditBoardTest, DigitsAppendAtTheEndAndShiftTheOldLowDigitUp)
{
  WriteHostFile(Fs() / "a.bin", std::string("\x12\x34\x56", 3));
  // "5" on 0x12 gives 0x25 and the low digit; "7" gives 0x57 and the next byte.
  const HexRun Five = Boot(Open("a.bin") + "5", 3);
  EXPECT_EQ(Five.Screen.Text[1].substr(9, 9), "25 34 56 ");
  EXPECT_EQ(Five.Screen.CursorColumn, 10u);
  const HexRun Seven = Boot(Open("a.bin") + "57", 3);
  EXPECT_EQ(Seven.Screen.Text[1].substr(9, 9), "57 34 56 ");
  EXPECT_EQ(Seven.Screen.CursorColumn, 12u);
  // "A" "B" after the last byte append one byte 0xAB, the cursor just past it.
  const HexRun Appended = Boot(Open("a.bin") + "{end}AB", 3);
  EXPECT_EQ(Appended.Screen.Text[1].substr(9, 12), "12 34 56 ab ");
  EXPECT_EQ(Appended.Screen.CursorColumn + 1, 3u * 5 + 7);
  Boot(Open("a.bin") + "{end}AB{f2}\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(XxdPlain(Fs() / "a.bin"), "123456ab");
  // Sixteen bytes make a full line and an empty one after it.
  WriteHostFile(Fs() / "b.bin", Counting(15));
  Boot(Open("b.bin") + "{end}ff{right}1{f2}\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(XxdPlain(Fs() / "b.bin"), Hex(Counting(15)) + "ff01");
}

TEST_F(HexEditBoardTest, KeysThatOpenPromptsAndKeysThatDoNothing)
{
  WriteHostFile(Fs() / "k.bin", Counting(32));
  struct Case {
    std::string Keys;
    std::string LastRow; // what the last row starts with
  } Cases[] = {
      {"{f9}", "Block Device to Open:"},
      {"{f10}", "Starting Offset:"},
      {"{f1}", "Go To Offset:"},
      {"{f11}", "  Unknown Command"},
      {"{f1}20\n", "  Invalid Offset"},                 // the size itself
      {"\t\n", "                                    "}, // Tab and Enter change nothing
  };
  for (const Case &C : Cases) {
    const HexRun Run = Boot(Open("k.bin") + C.Keys, 3);
    EXPECT_EQ(Run.Screen.Text[kLastRow].substr(0, C.LastRow.size()), C.LastRow) << C.Keys;
    EXPECT_THAT(Run.Screen.Line(0), Not(HasSubstr("Modified"))) << C.Keys;
  }
  // Go To Offset "10" is hexadecimal: byte 16, the second line's first.
  const HexRun Go = Boot(Open("k.bin") + "{f1}10\n", 3);
  EXPECT_EQ(Go.Screen.CursorRow, 2u);
  EXPECT_EQ(Go.Screen.CursorColumn, 9u);
  EXPECT_EQ(ReadHostFile(Fs() / "k.bin"), Counting(32));
}

TEST_F(HexEditBoardTest, HelpShowsWithCtrlEAndLeavesWithCtrlW)
{
  WriteHostFile(Fs() / "h.bin", "hello");
  const HexRun InHelp = Boot(Open("h.bin") + "{ctrl-e}", 3);
  EXPECT_THAT(InHelp.Screen.JoinedText(), HasSubstr("Ctrl-M          F10             Open Memory"));
  EXPECT_THAT(InHelp.Screen.JoinedText(), HasSubstr("Use Ctrl-W to exit this help"));
  const HexRun Left = Boot(Open("h.bin") + "{ctrl-e}{ctrl-w}", 3);
  EXPECT_THAT(Left.Screen.JoinedText(), Not(HasSubstr("Use Ctrl-W")));
  EXPECT_EQ(Left.Screen.Line(1), "00000000 68 65 6c 6c 6f                                    hello");
}

TEST_F(HexEditBoardTest, AReadOnlyFileStaysOpenAndUnchangedWhenExitTriesToSaveIt)
{
  WriteHostFile(Fs() / "r.bin", Counting(8));
  const HexRun Run =
      Boot("fs0:\n" + kPrompt + "attrib +r r.bin\n" + kPrompt + "hexedit r.bin\n{wait \"UEFI HEXEDIT\" 10s}ff{f3}y", 3);
  EXPECT_THAT(Run.Screen.Line(0), HasSubstr("UEFI HEXEDIT r.bin"));
  EXPECT_THAT(Run.Screen.Line(0), HasSubstr("Modified"));
  EXPECT_THAT(Run.Screen.Line(kLastRow), HasSubstr("Read Only File Can Not Be Saved"));
  EXPECT_EQ(ReadHostFile(Fs() / "r.bin"), Counting(8));
}

// A save that cannot be written whole keeps the file as it was and the editor open.
TEST_F(HexEditBoardTest, AVolumeThatFillsDuringASaveKeepsTheOriginal)
{
  const std::string Original = Counting(3000, 5);
  const auto Config = State_.Path() / "board.conf";
  WriteHostFile(Config, "[folder]\npath = " + Fs().string() +
                            "\nsize-limit = " + std::to_string(Original.size() + 1000) + "\n");
  WriteHostFile(Fs() / "big.bin", Original);
  const auto KeyFile = State_.Path() / "keys.txt";
  const auto ScreenFile = State_.Path() / "screen.txt";
  WriteHostFile(KeyFile, Open("big.bin") + "00{f2}\n");
  const BoardResult Result =
      RunBoardProgram(State_.Path(), {"--config", Config.string(), "--boot", "Shell.efi", "--manual-clock", "--keys",
                                      KeyFile.string(), "--screen-dump", ScreenFile.string(), "--", "-nostartup"});
  EXPECT_EQ(Result.ExitCode, 3) << Result.Stderr;
  const auto Screen = ReadScreenDump(ScreenFile);
  ASSERT_TRUE(Screen.has_value());
  EXPECT_TRUE(ReadHostFile(Fs() / "big.bin") == Original);
  EXPECT_THAT(Screen->Line(0), HasSubstr("Modified"));
  EXPECT_THAT(Screen->Line(kLastRow), HasSubstr("Write File Failed"));
  EXPECT_EQ(Screen->Line(1).substr(0, 14), "00000000 00 06");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Fs()), std::filesystem::directory_iterator()), 1);
}

TEST_F(HexEditBoardTest, AnUnmodifiedBufferIsSavedUnderANewName)
{
  WriteHostFile(Fs() / "a.bin", Counting(20, 7));
  Boot(Open("a.bin") + "{f2}copy.bin\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "copy.bin"), Counting(20, 7));
  EXPECT_EQ(ReadHostFile(Fs() / "a.bin"), Counting(20, 7));
}

// A name of 50 characters or more shows its first 46 and "..." in the save prompt.
TEST_F(HexEditBoardTest, TheSavePromptCutsALongName)
{
  const std::string Name = std::string(46, 'a') + "bcde.bin";
  WriteHostFile(Fs() / Name, "x");
  const HexRun Run = Boot(Open(Name) + "{f2}", 3);
  EXPECT_EQ(Run.Screen.Line(kLastRow), "File to Save: [" + std::string(46, 'a') + "...]");
}

// Save Buffer under other names: an existing file is asked about, a read-only one or a
// bad name refused; Open File with a bad name keeps the buffer.
TEST_F(HexEditBoardTest, SaveBufferAsksBeforeOverwritingAndRefusesWhatItMustNot)
{
  struct Case {
    std::string Keys;
    std::string LastRow;
    std::string Other; // other.bin afterwards
    std::string Title; // the name the editor shows afterwards
  } Cases[] = {
      {"{f2}other.bin\n", "File exists. Overwrite (Yes/No/Cancel) ?", "old", "mine.bin"},
      {"{f2}other.bin\nn", "  ", "old", "mine.bin"},
      {"{f2}other.bin\ny", "  1 Lines Written", "\x12\x34", "other.bin"},
      {"{f2}locked.bin\n", "  Access Denied", "old", "mine.bin"},
      {"{f2}a?b\n", "  Invalid File Name", "old", "mine.bin"},
      {"{f8}a|b\n", "  Invalid File Name", "old", "mine.bin"},
  };
  for (const Case &C : Cases) {
    WriteHostFile(Fs() / "mine.bin", std::string("\x12\x34", 2));
    WriteHostFile(Fs() / "other.bin", "old");
    WriteHostFile(Fs() / "locked.bin", "keep");
    const HexRun Run = Boot("fs0:\n" + kPrompt + "attrib +r locked.bin\n" + kPrompt +
                                "hexedit mine.bin\n{wait \"UEFI HEXEDIT\" 10s}" + C.Keys,
                            3);
    EXPECT_EQ(Run.Screen.Line(kLastRow).substr(0, C.LastRow.size()), C.LastRow) << C.Keys;
    EXPECT_EQ(ReadHostFile(Fs() / "other.bin"), C.Other) << C.Keys;
    EXPECT_EQ(ReadHostFile(Fs() / "locked.bin"), "keep");
    EXPECT_EQ(ReadHostFile(Fs() / "mine.bin"), std::string("\x12\x34", 2));
    EXPECT_THAT(Run.Screen.Line(0), HasSubstr("UEFI HEXEDIT " + C.Title)) << C.Keys;
  }
}

TEST_F(HexEditBoardTest, ADiskRangeIsWrittenBackOnlyWhereItWasEdited)
{
  const std::string Image = Counting(64 * 512, 3);
  WriteHostFile(Disk(), Image);
  // An unmodified exit leaves the image as it was.
  const HexRun Plain = BootWithDisk(Open("-d blk0 0 2") + "{f3}" + kPrompt + "echo %lasterror%\nexit\n", 0);
  EXPECT_THAT(Plain.Output, HasSubstr("echo %lasterror%\n0x0\n"));
  EXPECT_TRUE(ReadHostFile(Disk()) == Image);
  // One byte edited and saved: cmp -l names exactly that byte.
  BootWithDisk(Open("-d blk0 1 2") + "{down}{right}ab{f2}y{f3}" + kPrompt + "exit\n", 0);
  WriteHostFile(State_.Path() / "before.img", Image);
  // Byte 530 (offset 512 + 17): 532 mod 256 = 024 before, 0xAB = 253 after.
  const std::string Differences =
      HostOutput("cmp -l " + (State_.Path() / "before.img").string() + " " + Disk().string());
  EXPECT_TRUE(std::regex_match(Differences, std::regex(" *530 +24 +253\n"))) << Differences;
}

TEST_F(HexEditBoardTest, AShortenedDiskBufferWarnsOnceAndIsWrittenWithZeros)
{
  const std::string Image = Counting(64 * 512, 1);
  WriteHostFile(Disk(), Image);
  const HexRun Warned = BootWithDisk(Open("-d blk0 0 1") + "{del}", 3);
  EXPECT_THAT(Warned.Screen.Line(kLastRow), HasSubstr("Disk/Mem Buffer Length should not be changed"));
  EXPECT_THAT(Warned.Screen.Line(0), HasSubstr("blk0"));
  EXPECT_THAT(Warned.Screen.Line(0), HasSubstr("Offset 0 | Size 1"));
  const HexRun Asked = BootWithDisk(Open("-d blk0 0 1") + "{del}{f2}", 3);
  EXPECT_EQ(Asked.Screen.Line(kLastRow), "Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?");
  const HexRun Again = BootWithDisk(Open("-d blk0 0 1") + "{del}{del}", 3);
  EXPECT_THAT(Again.Screen.Line(kLastRow), Not(HasSubstr("should not be changed"))) << "said once";
  BootWithDisk(Open("-d blk0 0 1") + "{del}{del}{f2}y{f3}" + kPrompt + "exit\n", 0);
  const std::string Expected = Image.substr(2, 510) + std::string(2, '\0') + Image.substr(512);
  EXPECT_TRUE(ReadHostFile(Disk()) == Expected)
      << "the block's bytes moved up two, two zeros after them, the rest kept";
  EXPECT_EQ(HostOutput("xxd -s 496 -l 16 " + Disk().string()),
            "000001f0: f3f4 f5f6 f7f8 f9fa fbfc fdfe ff00 0000  ................\n");
}

// A write the read-only disk refuses is told, whichever key asked for it and whatever
// the key before it said; the buffer stays modified and the image as it was.
TEST_F(HexEditBoardTest, AFailedDiskWriteIsToldWhicheverKeyAsked)
{
  const std::string Image = Counting(8 * 512);
  WriteHostFile(Disk(), Image);
  const struct {
    const char *Keys;
    const char *Message;
  } Cases[] = {
      {"{f2}y", "BufferSave: Problems Writing"},   {"{f3}y", "Disk Error. Try Again"},
      {"{ctrl-q}y", "Disk Error. Try Again"},      {"{f2}y{f3}y", "Disk Error. Try Again"},
      {"{f2}y{ctrl-q}y", "Disk Error. Try Again"}, {"{f2}y{f8}y", "Disk Error. Try Again"},
  };
  for (const auto &Case : Cases) {
    const HexRun Run = Boot(Open("-d blk0 0 1") + "ab" + Case.Keys, 3, {"--disk", Disk().string() + ",ro"});
    EXPECT_THAT(Run.Screen.Line(kLastRow), HasSubstr(Case.Message)) << Case.Keys;
    EXPECT_THAT(Run.Screen.Line(0), HasSubstr("Modified")) << Case.Keys;
  }
  EXPECT_TRUE(ReadHostFile(Disk()) == Image);
}

TEST_F(HexEditBoardTest, DiskRangesOffTheMediumAreRefused)
{
  WriteHostFile(Disk(), Counting(64 * 512));
  struct Case {
    std::string Arguments;
    std::string Output;
  } Cases[] = {
      {"-d blk0 63 2", "Invalid Offset + Size"},
      {"-d blk0 64 1", "Invalid Offset + Size"},
      {"-d blk0 0 0", "Invalid Offset + Size"},
      {"-d blk0 0xFFFFFFFFFFFFFFFE 2", "Invalid Offset + Size"},
      {"-d blk0 1 0xFFFFFFFFFFFFFFFE", "Invalid Offset + Size"},
      {"-d blk0 0x40 0xFFFFFFFFFFFFFFC1", "Invalid Offset + Size"},
      {"-d blk9 0 1", "Cannot Find Device"},
      {"-d blk0 0 many", "hexedit: Missing argument for flag - '-d'"},
  };
  std::string Keys = "fs0:\n" + kPrompt;
  for (const Case &C : Cases) {
    Keys += "hexedit " + C.Arguments + "\necho status %lasterror%\n" + kPrompt;
  }
  Keys += "exit\n";
  const HexRun Run = BootWithDisk(Keys, 0);
  for (const Case &C : Cases) {
    const std::string Status = C.Output.starts_with("hexedit:") ? "0x2" : "0x3";
    EXPECT_THAT(Run.Output, HasSubstr("hexedit " + C.Arguments + "\n" + C.Output + "\n")) << C.Arguments << "\n"
                                                                                          << Run.Output;
    EXPECT_THAT(Run.Output, HasSubstr(C.Output + "\nFS0:\\> echo status %lasterror%\nstatus " + Status + "\n"))
        << C.Arguments;
  }
  EXPECT_TRUE(ReadHostFile(Disk()) == Counting(64 * 512));
  // The range that ends on the last block is read.
  const HexRun Last = BootWithDisk(Open("-d blk0 63 1"), 3);
  EXPECT_THAT(Last.Screen.Line(kLastRow), HasSubstr("33 Lines Read"));
  EXPECT_EQ(Last.Screen.Line(1).substr(0, 14), "00000000 00 01");
}

TEST_F(HexEditBoardTest, MemoryEditsReachTheRamWindowAndOtherRangesAreRefused)
{
  const HexRun Run = Boot("fs0:\n" + kPrompt + "mm 100000 11223344 -w 4\n" + kPrompt +
                              "hexedit -m 0x100000 0x20\n{wait \"UEFI HEXEDIT\" 10s}{right}{right}ab{f2}y{f3}" +
                              kPrompt + "dmem 0x100000 0x10\nmm 100002 -n\n" + "hexedit -m 0x10 0x10\n" +
                              "echo status %lasterror%\nhexedit -m 0x2FFFFF0 0x20\necho status %lasterror%\n" +
                              "hexedit -m 0xFFFFFFFFFFFFFFF0 0x20\n" + "echo still here\nexit\n",
                          0);
  EXPECT_THAT(Run.Output, HasSubstr("  00100000: 44 33 AB 11 00 00 00 00-00 00 00 00 00 00 00 00  *D3..............*"))
      << Run.Output;
  EXPECT_THAT(Run.Output, HasSubstr("MEM  0x0000000000100002 : 0xAB\n"));
  EXPECT_THAT(Run.Output, HasSubstr("hexedit -m 0x10 0x10\nMemory Specified Not Accessible\n"
                                    "FS0:\\> echo status %lasterror%\nstatus 0x3\n"));
  EXPECT_THAT(Run.Output, HasSubstr("hexedit -m 0x2FFFFF0 0x20\nMemory Specified Not Accessible\n"));
  EXPECT_THAT(Run.Output, HasSubstr("hexedit -m 0xFFFFFFFFFFFFFFF0 0x20\nMemory Specified Not Accessible\n"))
      << "a range that wraps";
  EXPECT_THAT(Run.Output, HasSubstr("echo still here\nstill here\n"));
}

// Pages in use are memory the board backs: the firmware volume's first page (its header's
// "_FVH" at 0x28) is edited and saved like the window; a range that starts below the page
// heap is refused whole.
TEST_F(HexEditBoardTest, MemoryEditsReachPagesInUseAndNotBelowThem)
{
  const HexRun Run = Boot("fs0:\n" + kPrompt + "hexedit -m 0x40000000 0x30\n{wait \"UEFI HEXEDIT\" 10s}ab{f2}y{f3}" +
                              kPrompt + "dmem 0x40000000 30\nhexedit -m 0x3FFFFFF0 0x20\necho status %lasterror%\n" +
                              "dmem 0x3FFFFFF0 20\nexit\n",
                          0);
  EXPECT_THAT(Run.Output, HasSubstr("  40000000: AB 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00")) << Run.Output;
  EXPECT_THAT(Run.Output, HasSubstr("-5F 46 56 48 ")) << "the volume's signature read back";
  EXPECT_THAT(Run.Output, HasSubstr("hexedit -m 0x3FFFFFF0 0x20\nMemory Specified Not Accessible\n"
                                    "FS0:\\> echo status %lasterror%\nstatus 0x3\n"));
  EXPECT_THAT(Run.Output, HasSubstr("> dmem 0x3FFFFFF0 20\ndmem: Invalid argument - '0x3FFFFFF0'\n"));
}

// The shell's page-break flag holds no row of the editor's screen.
TEST_F(HexEditBoardTest, ThePageBreakFlagLeavesTheScreenWhole)
{
  WriteHostFile(Fs() / "p.bin", Counting(1024));
  const HexRun Run = Boot(Open("-b p.bin") + "{pgdn}{pgdn}", 3);
  EXPECT_EQ(Run.Screen.Line(0), "UEFI HEXEDIT p.bin");
  EXPECT_EQ(Run.Screen.Line(1).substr(0, 14), "000002E0 e0 e1");
  EXPECT_EQ(Run.Screen.Line(19), "00000400") << "the empty line after the last";
  EXPECT_EQ(Run.Screen.Line(20), "");
}

// The selected bytes' cells are drawn inverse; their offset and characters are not.
TEST_F(HexEditBoardTest, ASelectionIsDrawnInverse)
{
  WriteHostFile(Fs() / "s.bin", Counting(20, 0x41));
  const HexRun Run = Boot(Open("s.bin") + "{right}{ctrl-t}{right}{right}{ctrl-d}{down}", 3);
  const auto &Row = Run.Screen.Attributes[1];
  for (unsigned Column = 0; Column < 80; Column++) {
    // Bytes 2-4: the digits at columns 12-13, 15-16 and 18-19.
    const bool Digit = Column >= 12 && Column <= 19 && (Column - 12) % 3 != 2;
    EXPECT_EQ(Row[Column], Digit ? 0x70u : 0x07u) << Column;
  }
  EXPECT_EQ(Run.Screen.Attributes[2][9], 0x07u);
}

// With --mouse a click puts the cursor on the digit under the pointer, which starts on
// byte 1's high digit: 6 columns right and 1 row down is byte 3 of the second line.
TEST_F(HexEditBoardTest, AMouseClickMovesTheCursor)
{
  WriteHostFile(Fs() / "m.bin", Counting(32));
  Boot(Open("m.bin") + "{mouse 6 1 left}ff{f2}\n{f3}" + kPrompt + "exit\n", 0, {"--mouse"});
  std::string Expected = Counting(32);
  Expected[18] = char(0xFF);
  EXPECT_EQ(XxdPlain(Fs() / "m.bin"), Hex(Expected));
}

// Open File, Open Disk and Open Memory from the editor, and their refusals, which leave
// the source before them loaded.
TEST_F(HexEditBoardTest, TheOpenCommandsReadAnotherSourceOrKeepTheOldOne)
{
  WriteHostFile(Fs() / "one.bin", "one");
  WriteHostFile(Fs() / "two.bin", "two");
  WriteHostFile(Disk(), Counting(8 * 512, 0x80));
  const HexRun File = BootWithDisk(Open("one.bin") + "{f8}two.bin\n", 3);
  EXPECT_THAT(File.Screen.Line(0), HasSubstr("two.bin"));
  EXPECT_THAT(File.Screen.Line(1), HasSubstr("74 77 6f"));
  const HexRun Blocks = BootWithDisk(Open("one.bin") + "{f9}blk0\n7\n1\n", 3);
  EXPECT_THAT(Blocks.Screen.Line(0), HasSubstr("blk0"));
  EXPECT_THAT(Blocks.Screen.Line(0), HasSubstr("Offset 7 | Size 1"));
  EXPECT_EQ(Blocks.Screen.Line(1).substr(0, 14), "00000000 80 81");
  EXPECT_THAT(Blocks.Screen.Line(kLastRow), HasSubstr("33 Lines Read"));
  const HexRun NoBlock = BootWithDisk(Open("one.bin") + "{f9}blk0\n8\n1\n", 3);
  EXPECT_THAT(NoBlock.Screen.Line(0), HasSubstr("one.bin"));
  EXPECT_THAT(NoBlock.Screen.Line(1), HasSubstr("6f 6e 65"));
  const HexRun Memory = BootWithDisk(Open("one.bin") + "{f10}100000\n20\n", 3);
  EXPECT_EQ(Memory.Screen.Line(0), "UEFI HEXEDIT" + std::string(24, ' ') + "Offset 100000 | Size 20");
  EXPECT_EQ(Memory.Screen.Line(2).substr(0, 8), "00000010");
  EXPECT_EQ(Memory.Screen.Line(3), "00000020") << "the empty line after 32 bytes";
  EXPECT_THAT(Memory.Screen.Line(kLastRow), HasSubstr("3 Lines Read"));
  const HexRun Unbacked = BootWithDisk(Open("one.bin") + "{f10}10\n10\n", 3);
  EXPECT_THAT(Unbacked.Screen.Line(kLastRow), HasSubstr("Read Device Error!"));
  EXPECT_THAT(Unbacked.Screen.Line(1), HasSubstr("6f 6e 65"));
  const HexRun Wide = BootWithDisk(Open("one.bin") + "{f10}FFFFFFF0\n20\n", 3);
  EXPECT_THAT(Wide.Screen.Line(kLastRow), HasSubstr("Invalid parameter"));
  EXPECT_THAT(Wide.Screen.Line(0), HasSubstr("one.bin"));
  // A modified buffer is asked about first; N opens without saving.
  const HexRun Asked = BootWithDisk(Open("one.bin") + "00{f8}", 3);
  EXPECT_THAT(Asked.Screen.Line(kLastRow), HasSubstr("Buffer modified. Save (Yes/No/Cancel) ?"));
  BootWithDisk(Open("one.bin") + "00{f8}ntwo.bin\n{f3}" + kPrompt + "exit\n", 0);
  EXPECT_EQ(ReadHostFile(Fs() / "one.bin"), "one");
}

// The lines a read reports: none for a file without bytes, which still shows its one
// empty line; a full last line is followed by the empty one.
TEST_F(HexEditBoardTest, TheLinesReadCountOnlyASourceWithBytes)
{
  struct Case {
    const char *Name;
    std::optional<std::string> Bytes; // none: no such file
    std::string LastRow;
  } Cases[] = {
      {"missing.bin", std::nullopt, "  0 Lines Read"}, {"new\\\\missing.bin", std::nullopt, "  0 Lines Read"},
      {"empty.bin", std::string(), "  0 Lines Read"},  {"one.bin", std::string("\x01"), "  1 Lines Read"},
      {"full.bin", Counting(16), "  2 Lines Read"},
  };
  for (const Case &C : Cases) {
    if (C.Bytes) {
      WriteHostFile(Fs() / C.Name, *C.Bytes);
    }
    const HexRun Run = Boot(Open(C.Name), 3);
    EXPECT_EQ(Run.Screen.Line(kLastRow).substr(0, C.LastRow.size()), C.LastRow) << C.Name;
    EXPECT_EQ(Run.Screen.Line(1).substr(0, 8), "00000000") << C.Name;
  }
  EXPECT_FALSE(std::filesystem::exists(Fs() / "missing.bin"));
  // Nor the folder the name needed.
  EXPECT_FALSE(std::filesystem::exists(Fs() / "new"));
}

// The error that ends the editor names the file as it is, '%' and all.
TEST_F(HexEditBoardTest, AnErrorNamingAFileWithPercentShowsTheName)
{
  std::filesystem::create_directories(Fs() / "a%Hb");
  const HexRun Run = Boot("fs0:\n" + kPrompt + "hexedit a%Hb\necho status %lasterror%\nexit\n", 0);
  EXPECT_THAT(Run.Output, HasSubstr("hexedit a%Hb\nRead error on file a%Hb: Invalid Parameter\n"
                                    "FS0:\\> echo status %lasterror%\nstatus 0x3\n"))
      << Run.Output;
}

TEST_F(HexEditBoardTest, WithoutACurrentDirectoryThereIsNothingToEdit)
{
  const HexRun Run = Boot("hexedit\necho status %lasterror%\nhexedit -f x.bin\necho status %lasterror%\nexit\n", 0);
  EXPECT_THAT(Run.Output, HasSubstr("hexedit\nhexedit: Current directory not specified.\n"));
  EXPECT_THAT(Run.Output, HasSubstr("echo status %lasterror%\nstatus 0xE\n"));
  EXPECT_THAT(Run.Output, HasSubstr("hexedit -f x.bin\nhexedit: Current directory not specified.\n"));
  EXPECT_THAT(Run.Output, HasSubstr("echo status %lasterror%\nstatus 0x2\n"));
}

} // namespace
} // namespace Host::Test

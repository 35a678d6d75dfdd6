// The Debug1 commands in the booted shell: lines typed at the prompt, and what they did
// read back from the terminal, the screen grid, the files and the host's own tools.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A text file the shell wrote, its lines ended by line feeds alone.
std::string ReadText(const std::filesystem::path &Path)
{
  std::string Text = ReadHostFile(Path);
  std::erase(Text, '\r');
  return Text;
}

class Debug1CommandsBoardTest : public ::testing::Test {
protected:
  // The folder has to exist before the first run, because tests put their input files there before
  // they type anything.
  Debug1CommandsBoardTest() { std::filesystem::create_directories(Fs()); }

  // The host folder behind the shell's FS0:. A file written here is visible to the commands, and
  // what they write can be read here after the run.
  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // Types the lines (key-script text) at the prompt of fs0: and leaves the shell; the
  // terminal's whole output comes back without its escapes and carriage returns.
  std::string Type(const std::vector<std::string> &Lines, const std::vector<std::string> &BoardOptions = {})
  {
    // Each call is a boot of its own: files in the state directory last from one call to the next,
    // but memory contents and the screen mode do not. A failed exit code is only noted, so the
    // caller still gets the text to check and print.
    const BoardResult Result =
        TypeAtShell(State_.Path(), Lines, BoardOptions, {"--screen-dump", ScreenFile().string()});
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }

  TempDir State_;
};

// The positions comp prints for its blocks, in order.
std::vector<unsigned long> CompPositions(const std::string &Text)
{
  std::vector<unsigned long> Positions;
  // A block prints one position for each file; matching the File1 line alone counts the block
  // once. Positions are eight hexadecimal digits and start at 1, so "0000000B" becomes 11.
  const std::regex Line("File1: [^\n]*\n  ([0-9A-F]{8}):");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It) {
    Positions.push_back(std::stoul((*It)[1].str(), nullptr, 16));
  }
  return Positions;
}

// The first position of each run of differing bytes that cmp -l lists, and its EOF note.
std::vector<unsigned long> CmpRunStarts(const std::filesystem::path &First, const std::filesystem::path &Second,
                                        unsigned long Gap)
{
  std::vector<unsigned long> Starts;
  // cmp reports the end of the shorter file on standard error, so that stream is joined to the
  // list of differences.
  std::istringstream Lines(HostOutput("cmp -l " + First.string() + " " + Second.string() + " 2>&1", HostErrors::Shown));
  std::string Line;
  unsigned long Last = 0;
  while (std::getline(Lines, Line)) {
    std::smatch Match;
    if (std::regex_search(Line, Match, std::regex("^ *([0-9]+) "))) {
      const unsigned long Position = std::stoul(Match[1].str());
      // Last is where the current block started, not the last difference seen, since comp prints
      // Gap bytes from a block's start. With a gap of 4 and a block at 3, differences at 4 to 6
      // belong to it and one at 7 opens the next.
      if (Starts.empty() || Position >= Last + Gap) {
        Starts.push_back(Position);
        Last = Position;
      }
    } else if (std::regex_search(Line, Match, std::regex("EOF on .* after byte ([0-9]+)"))) {
      // The first position the shorter file lacks: after byte 6 the difference is at 7, as comp
      // shows it for "abcdef" against "abcdefgh".
      const unsigned long Position = std::stoul(Match[1].str()) + 1;
      if (Starts.empty() || Position >= Last + Gap) {
        Starts.push_back(Position);
      }
    }
  }
  return Starts;
}

TEST_F(Debug1CommandsBoardTest, HelpListsTheCommandsAndMemRunsDmem)
{
  const std::string Text = Type({"help", "mem 100000 10", "echo %lasterror%"});
  for (const char *Command : {"setsize", "comp", "mode", "memmap", "eficompress", "efidecompress", "dmem", "mm"}) {
    // The name must start a line and be followed by blanks and a dash, so a short name such as
    // "mm" is not found inside another command or its description.
    EXPECT_TRUE(std::regex_search(Text, std::regex(std::string("\n") + Command + " +- "))) << Command << "\n" << Text;
  }
  // Typed as mem, answered in dmem's format. The length is hexadecimal: 10 means 16 bytes.
  EXPECT_THAT(Text, HasSubstr("> mem 100000 10\nMemory Address 0000000000100000 10 Bytes\n  00100000: 00 00")) << Text;
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n"));
}

TEST_F(Debug1CommandsBoardTest, SetSizeCreatesAMissingFileAndReportsAFullVolume)
{
  // Longer than the 300 bytes asked for, so one command covers both directions: it creates new.bin
  // and shortens old.bin.
  WriteHostFile(Fs() / "old.bin", std::string(5000, 'o'));
  const auto Small = State_.Path() / "small";
  std::filesystem::create_directories(Small);
  // The sections become volumes in the order given, fs0 as FS0: and small as FS1:. The limit of 4K
  // leaves no room for the 9000 bytes asked for there.
  WriteHostFile(State_.Path() / "board.ini", "[folder]\npath = fs0\n\n[folder]\npath = small\nsize-limit = 4K\n");
  const std::string Text = Type({"setsize 300 new.bin old.bin", "echo %lasterror%", "setsize 100", "setsize 1x2 a.bin",
                                 "echo %lasterror%", "fs1:", "setsize 9000 big.bin", "echo %lasterror%"},
                                {"--config", (State_.Path() / "board.ini").string()});
  EXPECT_THAT(Text, HasSubstr("Size changed on 'new.bin'.\nSize changed on 'old.bin'.\n")) << Text;
  EXPECT_EQ(HostOutput("stat -c %s " + (State_.Path() / "fs0" / "new.bin").string(), HostErrors::Shown), "300\n");
  // The sizes on the command line are decimal, and shortening keeps the start of the old contents.
  EXPECT_EQ(ReadHostFile(State_.Path() / "fs0" / "old.bin"), std::string(300, 'o'));
  EXPECT_THAT(Text, HasSubstr("setsize: Too few arguments.\n"));
  EXPECT_THAT(Text, HasSubstr("setsize: A valid size must be specified\nFS0:\\> echo %lasterror%\n0x2\n"));
  EXPECT_THAT(Text, HasSubstr("> setsize 9000 big.bin\nsetsize: The volume is full\nFS1:\\> echo %lasterror%\n0xB\n"))
      << Text;
  // The size "1x2" is refused before the file is touched, so the name given with it is not
  // created.
  EXPECT_FALSE(std::filesystem::exists(State_.Path() / "fs0" / "a.bin"));
}

// A folder's size is the volume's: setsize reports the volume's refusal, on the host
// folder and on a FAT volume the Linux tools made, and the folders stay as they were.
TEST_F(Debug1CommandsBoardTest, SetSizeOfAFolderIsRefusedByTheVolume)
{
  std::filesystem::create_directories(Fs() / "dir");
  // A count of 2048 blocks of 1 KB makes an image of 2 MB. Attached with --disk it is the shell's
  // FS1:, next to the host folder on FS0:.
  const auto Image = State_.Path() / "fat.img";
  ASSERT_EQ(RunHost("mkfs.fat -C " + Image.string() + " 2048").Code, 0) << "mkfs.fat (dosfstools) makes the volume";
  ASSERT_EQ(RunHost("mmd -i " + Image.string() + " ::/dir").Code, 0) << "mmd (mtools) makes the folder";
  const std::string Text = Type({"setsize 10 dir", "echo %lasterror%", "fs1:", "setsize 10 dir", "echo %lasterror%",
                                 "setsize 0 dir", "echo %lasterror%"},
                                {"--disk", Image.string()});
  EXPECT_THAT(Text, HasSubstr("FS0:\\> setsize 10 dir\nsetsize: Unable to change size on 'dir'\n"
                              "FS0:\\> echo %lasterror%\n0x2\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("FS1:\\> setsize 10 dir\nsetsize: Unable to change size on 'dir'\n"
                              "FS1:\\> echo %lasterror%\n0x2\n"));
  // Its own size, nothing: no change, nothing to refuse.
  EXPECT_THAT(Text, HasSubstr("FS1:\\> setsize 0 dir\nSize changed on 'dir'.\nFS1:\\> echo %lasterror%\n0x0\n"));
  EXPECT_TRUE(std::filesystem::is_directory(Fs() / "dir"));
  // A default-constructed iterator is the end iterator, so equality means that the folder is still
  // empty.
  EXPECT_EQ(std::filesystem::directory_iterator(Fs() / "dir"), std::filesystem::directory_iterator());
  EXPECT_THAT(HostOutput("mdir -i " + Image.string() + " ::/", HostErrors::Shown), HasSubstr("<DIR>"));
}

// Name is the stem of four files: for "first" these are first1.txt and first2.txt as input,
// first.out for what comp printed and first.status for its result. Names must differ, because all
// cases share one boot.
struct CompCase {
  const char *Name;
  std::string First;
  std::string Second;
  const char *Options;
};

TEST_F(Debug1CommandsBoardTest, CompBlocksStartWhereCmpFindsTheDifferences)
{
  std::string Long(2000, 'x');
  std::string Changed = Long;
  // Changes the bytes at 4, 9, 14 and so on up to 1999, which is 2000 / 5 = 400 bytes. They lie
  // five apart and the default block has four bytes, so each one gets a block of its own.
  for (size_t Index = 4; Index < Changed.size(); Index += 5) {
    Changed[Index] = 'y';
  }
  const CompCase Cases[] = {
      {"same", "identical text", "identical text", ""},
      {"first", "Abcdefgh", "abcdefgh", ""},
      {"prefix", "abcdef", "abcdefgh", ""},
      {"spread", "0123456789ABCDEF0123456789", "01X3456789ABCDEF01234Y6789", ""},
      {"many", Long, Changed, "-n all"},
      {"wide", "0123456789", "0123456789abcdefghij", "-s 100"},
  };
  std::vector<std::string> Lines;
  for (const CompCase &Case : Cases) {
    WriteHostFile(Fs() / (std::string(Case.Name) + "1.txt"), Case.First);
    WriteHostFile(Fs() / (std::string(Case.Name) + "2.txt"), Case.Second);
    // The output goes to a file in ASCII (>a), which the host can then read as plain text.
    Lines.push_back(std::string("comp ") + Case.Name + "1.txt " + Case.Name + "2.txt " + Case.Options + " >a " +
                    Case.Name + ".out");
    // Has to follow its comp directly, as the next command would replace %lasterror%.
    Lines.push_back(std::string("echo %lasterror% >a ") + Case.Name + ".status");
  }
  Type(Lines);
  for (const CompCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Output = ReadText(Fs() / (std::string(Case.Name) + ".out"));
    const std::string Status = ReadText(Fs() / (std::string(Case.Name) + ".status"));
    // The gap is comp's default block size. The "wide" case asks for larger blocks but has just
    // one start, at 11, so the gap makes no difference there.
    const std::vector<unsigned long> Expected =
        CmpRunStarts(Fs() / (std::string(Case.Name) + "1.txt"), Fs() / (std::string(Case.Name) + "2.txt"), 4);
    EXPECT_EQ(CompPositions(Output), Expected) << Output;
    if (Expected.empty()) {
      EXPECT_THAT(Output, HasSubstr("[no differences encountered]"));
      EXPECT_THAT(Status, HasSubstr("0x0"));
    } else {
      EXPECT_THAT(Output, HasSubstr("[difference(s) encountered]"));
      // Files that differ are a result of their own for comp, 0x1B, so a script can tell them from
      // equal files, which give 0x0.
      EXPECT_THAT(Status, HasSubstr("0x1B"));
    }
  }
  // Only the first letter differs, yet the line shows the whole block of four bytes.
  EXPECT_THAT(ReadText(Fs() / "first.out"), HasSubstr("File1: first1.txt\n  00000001: 41 62 63 64    *Abcd*"));
  // The first file has nothing at position 7, so its line is the end mark alone, while the second
  // file's line shows the two bytes it still has.
  EXPECT_THAT(ReadText(Fs() / "prefix.out"), HasSubstr("  00000007: <EOF>    **\n"));
  EXPECT_THAT(ReadText(Fs() / "prefix.out"), HasSubstr("  00000007: 67 68 <EOF>    *gh*\n"));
  EXPECT_THAT(ReadText(Fs() / "many.out"), HasSubstr("Difference # 400:"));
  // With "-n all" the listing has to run to the last of the 400 differences, and no block may be
  // reported twice.
  EXPECT_THAT(ReadText(Fs() / "many.out"), Not(HasSubstr("Difference # 401:")));
  // The ten extra bytes start at 0x0B, which is 11. They do not fill the block, so the end mark
  // follows them.
  EXPECT_THAT(ReadText(Fs() / "wide.out"),
              HasSubstr("  0000000B: 61 62 63 64 65 66 67 68 69 6A <EOF>    *abcdefghij*"));
}

TEST_F(Debug1CommandsBoardTest, CompAfterOneFileEndsInsideABlockKeepsToWhatItHolds)
{
  // The second block starts past the shorter file's bytes: only what it holds is dropped.
  WriteHostFile(Fs() / "short.txt", "aXc");
  WriteHostFile(Fs() / "long.txt", "aYcdefgh");
  const std::string Text =
      Type({"comp short.txt long.txt >a tail.out", "comp short.txt long.txt -n 0", "comp short.txt long.txt -n",
            "comp short.txt long.txt -s x >a bad.out", "comp missing.txt other.txt >a missing.out"});
  EXPECT_THAT(Text, HasSubstr("comp: Bad value - '0' for flag - '-n'\n"));
  EXPECT_THAT(Text, HasSubstr("comp: Missing argument for flag - '-n'\n"));
  // The second block starts at 4, where the shorter file has ended, and not at 6, where the first
  // block ends. The bytes 64 65 of the longer file are therefore shown in both blocks.
  EXPECT_EQ(ReadText(Fs() / "tail.out"), "Difference # 1:\n"
                                         "File1: short.txt\n  00000002: 58 63 <EOF>    *Xc*\n"
                                         "File2: long.txt\n  00000002: 59 63 64 65    *Ycde*\n"
                                         "Difference # 2:\n"
                                         "File1: short.txt\n  00000004: <EOF>    **\n"
                                         "File2: long.txt\n  00000004: 64 65 66 67    *defg*\n"
                                         "[difference(s) encountered] \n");
  EXPECT_EQ(ReadText(Fs() / "bad.out"), "comp: Bad value - 'x' for flag - '-s'\n");
  // Both names are reported, so the check does not stop at the first missing file.
  EXPECT_EQ(ReadText(Fs() / "missing.out"),
            "comp: File not found - 'missing.txt'\ncomp: File not found - 'other.txt'\n");
}

// Files shorter than the default block of 4 bytes: their lines end in <EOF>; a block
// size given is lowered to the larger file, which then fills it.
TEST_F(Debug1CommandsBoardTest, CompShowsTheEndOfFilesShorterThanTheBlock)
{
  // Blocks holds what comp prints between the heading of the first difference and the closing
  // line. Options begins with a blank when it is not empty, as it is joined straight to the
  // command.
  struct Case {
    const char *First;
    const char *Second;
    const char *Options;
    const char *Blocks;
  };
  const Case Cases[] = {
      {"A", "B", "", "File1: one.bin\n  00000001: 41 <EOF>    *A*\nFile2: two.bin\n  00000001: 42 <EOF>    *B*\n"},
      {"AB", "AC", "", "File1: one.bin\n  00000002: 42 <EOF>    *B*\nFile2: two.bin\n  00000002: 43 <EOF>    *C*\n"},
      {"A", "B", " -s 8", "File1: one.bin\n  00000001: 41    *A*\nFile2: two.bin\n  00000001: 42    *B*\n"},
  };
  for (const Case &C : Cases) {
    // The cases reuse the same two names, so the files are rewritten and the shell booted again
    // for each case.
    WriteHostFile(Fs() / "one.bin", C.First);
    WriteHostFile(Fs() / "two.bin", C.Second);
    const std::string Line = std::string("comp one.bin two.bin") + C.Options;
    const std::string Text = Type({Line, "echo %lasterror%"});
    EXPECT_THAT(Text, HasSubstr("> " + Line + "\nDifference # 1:\n" + C.Blocks +
                                "[difference(s) encountered] \nFS0:\\> echo %lasterror%\n0x1B\n"))
        << Text;
  }
}

// A file that fails to read ends the comparison with its error: the bytes after the
// failed read are never taken for differences of equal files.
TEST_F(Debug1CommandsBoardTest, CompStopsAtAFileThatCannotBeRead)
{
  // The files are equal, so a reported difference could only come from bytes that were not read.
  WriteHostFile(Fs() / "one.bin", "ABCDEFGH");
  WriteHostFile(Fs() / "two.bin", "ABCDEFGH");
  for (const char *Failure : {"FileRead:5:EFI_DEVICE_ERROR", "FileRead:8:EFI_DEVICE_ERROR"}) {
    const std::string Text = Type({"comp one.bin two.bin", "echo %lasterror%"}, {"--fail", Failure});
    // The number in the failure decides which file is hit: 5 breaks the read of one.bin, 8 that of
    // two.bin. These numbers depend on how many reads come before, so a change in the reads that
    // are made can shift them to another file.
    const std::string Name = std::string(Failure) == "FileRead:5:EFI_DEVICE_ERROR" ? "one.bin" : "two.bin";
    EXPECT_THAT(Text, HasSubstr("FS0:\\> comp one.bin two.bin\ncomp: Read file error - '" + Name +
                                "'\nFS0:\\> echo %lasterror%\n0x7\n"))
        << Failure << "\n"
        << Text;
    EXPECT_THAT(Text, Not(HasSubstr("Difference #")));
  }
}

TEST_F(Debug1CommandsBoardTest, ModeListsTheBoardsModesAndResizesTheGrid)
{
  // The commands with missing or wrong arguments come after the successful change, so the last
  // listing also shows that they left the mode at 100 by 31.
  const std::string Text = Type({"mode", "mode 100 31", "mode 40", "mode 100 x", "echo %lasterror%", "mode"});
  EXPECT_THAT(Text, HasSubstr("Available modes for console output device.\n  Col    80 Row    25  *\n"
                              "  Col    80 Row    50   \n  Col   100 Row    31   \n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("mode: Too few arguments.\n"));
  EXPECT_THAT(Text, HasSubstr("mode: Invalid argument - 'x'\nmode: No matching mode found to set\n"));
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x2\n"));
  // The star marks the mode in use. The first listing has this row without a star, so the match
  // can only come from the last one.
  EXPECT_THAT(Text, HasSubstr("  Col   100 Row    31  *\n"));
  // The dump is the board's own grid at the end of the run; it shows that the screen was resized
  // and not merely listed so.
  const auto Grid = ReadScreenDump(ScreenFile());
  ASSERT_TRUE(Grid.has_value());
  EXPECT_EQ(Grid->Columns, 100U);
  EXPECT_EQ(Grid->Rows, 31U);
}

TEST_F(Debug1CommandsBoardTest, MemmapShowsTheBoardsMapWithItsTotals)
{
  // Copied into the volume so that it can be run at the prompt. It runs before memmap, because the
  // pages it allocates have to be in the map when memmap prints it.
  std::filesystem::copy_file(BoardProcess::ImageDir() / "MemoryTypeProbe.efi", Fs() / "MemoryTypeProbe.efi");
  const std::string Text = Type({"MemoryTypeProbe.efi", "memmap", "memmap -sfo >a map.sfo",
                                 "parse map.sfo MemoryMapSummary 2", "parse map.sfo MemoryMapSummary 3", "memmap x"});
  // Descriptors as the board keeps them: the RAM window, the VPD region, the page heap,
  // the UART.
  EXPECT_THAT(Text, HasSubstr("\nReserved   0000000000100000-0000000002FFFFFF 0000000000002F00 000000000000000F\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("\nReserved   0000000003100000-000000000310FFFF 0000000000000010 000000000000000F\n"));
  EXPECT_THAT(Text, HasSubstr("\nMMIO       00000000F0512000-00000000F0512FFF 0000000000000001 0000000000000001\n"));
  // The probe's OEM pages: two descriptors by number, one summary line with their total.
  const std::regex Oem("\n70000001   [0-9A-F]{16}-[0-9A-F]{16} ([0-9A-F]{16}) ");
  std::vector<unsigned long> OemPages;
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Oem); It != std::sregex_iterator(); ++It) {
    OemPages.push_back(std::stoul((*It)[1].str(), nullptr, 16));
  }
  // The map keeps the probe's two allocations apart as 2 and 3 pages; the summary adds them to 5
  // pages, 5 * 4096 = 20,480 bytes.
  EXPECT_EQ(OemPages, (std::vector<unsigned long>{2, 3})) << Text;
  EXPECT_THAT(Text, HasSubstr("\n  70000001  :              5 Pages (20,480 Bytes)\n"));
  EXPECT_THAT(Text, HasSubstr("\n  MMIO      :              1 Pages (4,096 Bytes)\n"));
  // The sum of the two reserved ranges above: 0x2F00 + 0x10 pages are 12,032 + 16 = 12,048, and
  // times 4096 that is 49,348,608 bytes.
  EXPECT_THAT(Text, HasSubstr("\n  Reserved  :         12,048 Pages (49,348,608 Bytes)\n"));
  // The total: the page heap and the OEM pages, not the window or the UART.
  EXPECT_THAT(Text, HasSubstr("Total Memory:            256 MB (268,435,456 Bytes)\n"));
  EXPECT_THAT(Text, HasSubstr("memmap: Too many arguments.\n"));

  // The standard-format output read back: its summary is the sum of its descriptors.
  std::string Sfo = ReadHostFile(Fs() / "map.sfo");
  std::erase(Sfo, '\r');
  ASSERT_TRUE(Sfo.starts_with("ShellCommand,\"memmap\"\n")) << Sfo;
  unsigned long long CountedPages = 0;
  // The captures are type, start, end, pages and attributes; the sum below takes the fourth. The
  // type must be made of letters, so a type shown as a number would not match.
  const std::regex Row("MemoryMap,\"([A-Za-z]+)\",\"([0-9A-F]+)\",\"([0-9A-F]+)\",\"([0-9A-F]+)\",\"([0-9A-F]+)\"");
  for (auto It = std::sregex_iterator(Sfo.begin(), Sfo.end(), Row); It != std::sregex_iterator(); ++It) {
    const std::string Type = (*It)[1].str();
    // Reserved ranges and device registers are not part of the total memory, so they are left out
    // of the sum as well.
    if (Type != "Reserved" && Type != "MemoryMappedIO") {
      CountedPages += std::stoull((*It)[4].str(), nullptr, 16);
    }
  }
  // 256 MB are 65,536 pages of 4 KB. Five of them belong to the probe, which leaves 65,531 for the
  // rows that have a named type.
  EXPECT_EQ(CountedPages, 65536U - 5U) << "the heap's pages without the OEM ones, which -sfo leaves out";
  // The summary's total still includes the five OEM pages that have no row: 65,536 * 4096 =
  // 268,435,456.
  EXPECT_THAT(Text, HasSubstr("> parse map.sfo MemoryMapSummary 2\n268435456\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("> parse map.sfo MemoryMapSummary 3\n49348608\n")) << Text;
}

TEST_F(Debug1CommandsBoardTest, MmAndDmemSeeOneRamWindowAndRefuseUnbackedAddresses)
{
  // The lines run in one boot and build on each other: the two writes come first, and the later
  // reads expect their values. Addresses, values and lengths are hexadecimal, and without -w mm
  // works on one byte.
  const std::string Text = Type({"mm 100000 12345678 -w 4",
                                 "mm 100008 AB",
                                 "dmem 100000 10",
                                 "mm 100000 -w 4 -n",
                                 "mm 100000 -mmio -w 4 -n",
                                 "mm F0512014 -mmio -n",
                                 "mm 100001 -w 2 -n",
                                 "mm 100000 -w 3",
                                 "mm 100000 -mem -io",
                                 "mm 100000 100 -n",
                                 "dmem 0",
                                 "echo %lasterror%",
                                 "mm 0",
                                 "echo %lasterror%",
                                 "mm FFFFFFFFFFFFFFF8 -w 8",
                                 "echo %lasterror%",
                                 "dmem 100000 1a",
                                 "dmem 100000 20",
                                 "dmem 2FFFFF0 20",
                                 "mm 0 -mmio -n",
                                 "echo %lasterror%",
                                 "dmem",
                                 "echo back at the prompt"});
  // The four-byte value 12345678 appears with its low byte first, and AB lies eight bytes on. The
  // zeros around AB show that the second write touched one byte.
  EXPECT_THAT(Text, HasSubstr("> dmem 100000 10\nMemory Address 0000000000100000 10 Bytes\n"
                              "  00100000: 78 56 34 12 00 00 00 00-AB 00 00 00 00 00 00 00  *xV4.............*\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> mm 100000 -w 4 -n\nMEM  0x0000000000100000 : 0x12345678\n"));
  // The same address gives the same value with -mmio as without it: both ways lead to the one RAM
  // window.
  EXPECT_THAT(Text, HasSubstr("> mm 100000 -mmio -w 4 -n\nMMIO  0x0000000000100000 : 0x12345678\n"));
  EXPECT_THAT(Text, HasSubstr("> mm F0512014 -mmio -n\nMMIO  0x00000000F0512014 : 0x60\n"));
  // A unit of two bytes has to start at an even address.
  EXPECT_THAT(Text, HasSubstr("mm: Address parameter 0000000000100001 is not aligned.\n"));
  EXPECT_THAT(Text, HasSubstr("mm: Bad value - '3' for flag - '-w'\n"));
  EXPECT_THAT(Text, HasSubstr("> mm 100000 -mem -io\nmm: Too many arguments.\n"));
  // 100 is 0x100 and does not fit the default width of one byte, whose largest value is FF; it is
  // refused and not cut to 00.
  EXPECT_THAT(Text, HasSubstr("> mm 100000 100 -n\nmm: Invalid argument - '100'\n"));
  EXPECT_THAT(Text, HasSubstr("> dmem 0\ndmem: Invalid argument - '0'\nFS0:\\> echo %lasterror%\n0x2\n"));
  EXPECT_THAT(Text, HasSubstr("> mm 0\nmm: Invalid argument - '0'\nFS0:\\> echo %lasterror%\n0x2\n"));
  // Eight bytes from this address reach the very end of the 64-bit range, so address plus width
  // wraps to 0. The range check has to refuse it all the same.
  EXPECT_THAT(Text, HasSubstr("> mm FFFFFFFFFFFFFFF8 -w 8\nmm: Invalid argument - 'FFFFFFFFFFFFFFF8'\n"
                              "FS0:\\> echo %lasterror%\n0x2\n"));
  EXPECT_THAT(Text, HasSubstr("> dmem 100000 1a\ndmem: Invalid argument - '1a'\n"));
  EXPECT_THAT(Text, HasSubstr("> dmem 100000 20\nMemory Address 0000000000100000 20 Bytes\n"));
  // The window ends at 2FFFFFF. The start lies inside it, but 2FFFFF0 + 20 is 3000010, so the
  // whole length has to be checked and not just the first address.
  EXPECT_THAT(Text, HasSubstr("> dmem 2FFFFF0 20\ndmem: Invalid argument - '2FFFFF0'\n")) << "runs past the window";
  EXPECT_THAT(Text, HasSubstr("> mm 0 -mmio -n\nmm: Problem accessing the data using Protocol - PciRootBridgeIo\n"
                              "FS0:\\> echo %lasterror%\n0xE\n"))
      << "no device at 0: nothing read is printed";
  EXPECT_THAT(Text, HasSubstr("Valid EFI Header at Address"));
  EXPECT_THAT(Text, HasSubstr("System: Table Structure size 00000078 revision"));
  // The last line proves that the shell outlived all the refused accesses before it.
  EXPECT_THAT(Text, HasSubstr("> echo back at the prompt\nback at the prompt\n"));
}

// The UART's registers are reached with -mmio only: plain dmem and mm refuse them before
// reading (a read of the receive register would take a byte from the line).
// The system table's address, as dmem shows it, dumps the table; a longer dump from it
// is refused as any address nothing backs, where it read on past the table and stopped
// the board.
TEST_F(Debug1CommandsBoardTest, DmemFromTheSystemTablesAddressReadsOnlyTheTable)
{
  // Driven step by step and not with Type, because the address to dump is known only after the
  // first dmem has printed it.
  BoardProcess Board(State_.Path(), {"--boot", "Shell.efi", "--", "-nostartup"});
  ASSERT_TRUE(Board.WaitForOutput("Shell>")) << Board.OutputSoFar();
  Board.Send("dmem\r");
  // Output arrives in pieces, so the test waits for text of dmem's listing before it looks for the
  // address.
  ASSERT_TRUE(Board.WaitForOutput("SMBIOS Table")) << Board.OutputSoFar();
  std::smatch Match;
  const std::string Shown = PlainText(Board.OutputSoFar());
  ASSERT_TRUE(std::regex_search(Shown, Match, std::regex("Valid EFI Header at Address ([0-9A-Fa-f]{16})"))) << Shown;
  const std::string Address = Match[1].str();
  // 78 is hexadecimal, 120 bytes: the table's size as plain dmem reports it in the test above. The
  // next line asks for 100000, 1 MB from the same start, which runs far past the table.
  Board.Send("dmem " + Address + " 78\r");
  Board.Send("dmem " + Address + " 100000\r");
  Board.Send("echo %lasterror%\r");
  // The marker prints what its typed line does not show.
  Board.Send("set M done\r");
  // The typed line shows %M%-end and the line before it "set M done", so "done-end" appears only
  // once the shell has worked through everything up to here.
  Board.Send("echo %M%-end\r");
  ASSERT_TRUE(Board.WaitForOutput("done-end")) << Board.OutputSoFar();
  Board.Send("exit\r");
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = PlainText(Result.Stdout);
  const std::string Table = "> dmem " + Address + " 78\nMemory Address " + Address + " 78 Bytes\n";
  EXPECT_THAT(Text, HasSubstr(Table)) << Text;
  // Searched only behind the heading of the second dump, since the first dmem has already printed
  // the same header line.
  EXPECT_THAT(Text.substr(Text.find(Table) + Table.size()), HasSubstr("Valid EFI Header at Address " + Address));
  EXPECT_THAT(Text, HasSubstr("> dmem " + Address + " 100000\ndmem: Invalid argument - '" + Address + "'\n"));
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x2\n"));
}

TEST_F(Debug1CommandsBoardTest, DeviceRegistersAreNotMemoryForDmemAndMm)
{
  // The plain form and -mem are both tried, as both mean memory. The write is followed by a read
  // with -mmio, which does reach the register and so shows whether the write got through.
  const std::string Text = Type({"dmem F0512000 10", "echo %lasterror%", "mm F0512014 -n", "mm F0512014 -mem -n",
                                 "mm F051201C 5A", "echo %lasterror%", "mm F051201C -mmio -n"});
  EXPECT_THAT(Text,
              HasSubstr("> dmem F0512000 10\ndmem: Invalid argument - 'F0512000'\nFS0:\\> echo %lasterror%\n0x2\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("> mm F0512014 -n\nmm: Invalid argument - 'F0512014'\n"));
  EXPECT_THAT(Text, HasSubstr("> mm F0512014 -mem -n\nmm: Invalid argument - 'F0512014'\n"));
  EXPECT_THAT(Text, HasSubstr("> mm F051201C 5A\nmm: Invalid argument - 'F051201C'\nFS0:\\> echo %lasterror%\n0x2\n"));
  EXPECT_THAT(Text, HasSubstr("> mm F051201C -mmio -n\nMMIO  0x00000000F051201C : 0x00\n"))
      << "the refused write left the scratch register alone";
}

// A device number past 31 or a function past 7 fits the address forms of mm but names no
// slot: it reads as an empty slot, and a write there leaves the host bridge at 00:00.0
// (whose low bits it would name) as it was.
TEST_F(Debug1CommandsBoardTest, MmAtDevicesAndFunctionsNoBusHasReadsAnEmptySlot)
{
  // In the -pci form the last two digits are the register, the two before them the function and
  // the two before those the device: 0000200000 is device 20 of bus 0. The -pcie form has three
  // register digits, so there the same device is 0002000000.
  const std::vector<std::string> Reads = {
      "mm 0000200000 -pci -w 4 -n",  // device 0x20
      "mm 0000000800 -pci -w 4 -n",  // function 8
      "mm 0000FF0000 -pci -w 4 -n",  // device 0xFF
      "mm 0002000000 -pcie -w 4 -n", // device 0x20
      "mm 0000008000 -pcie -w 4 -n", // function 8
  };
  std::vector<std::string> Lines = Reads;
  // Both writes put 0 into register 4 of a slot that does not exist. Cut to five device bits or
  // three function bits, they would land on 00:00.0, so register 4 of that slot is read next.
  Lines.insert(Lines.end(), {"mm 0000200004 -pci -w 2 0", "mm 0000000804 -pci -w 2 0", "mm 0000000004 -pci -w 2 -n",
                             "mm 0000000000 -pci -w 4 -n"});
  const std::string Text = Type(Lines);
  const auto Outputs = OutputsOfLines(Text, Lines);
  ASSERT_EQ(Outputs.size(), Lines.size()) << Text;
  for (size_t Index = 0; Index < Reads.size(); Index++) {
    // All ones is what a PCI read gives when no device answers.
    EXPECT_THAT(Outputs[Index], ::testing::EndsWith(" : 0xFFFFFFFF\n")) << Reads[Index];
  }
  // Five reads and two writes come before it, so this is output 7. The value 0x0006 shows that
  // neither write of 0 reached the host bridge's command register.
  EXPECT_EQ(Outputs[7], "PCI  0x0000000000000004 : 0x0006\n") << Text;
  EXPECT_EQ(Outputs[8], "PCI  0x0000000000000000 : 0x29C08086\n") << Text;
}

TEST_F(Debug1CommandsBoardTest, InteractiveMmStepsWritesAndEndsOnQuitOrCtrlC)
{
  // An empty answer keeps the byte and moves on, a value is written and moves on, "zz" asks for
  // the same address again, and q ends the command. Blanks before an answer are allowed.
  const std::string Text = Type({"mm 100010", "", "  AB", "zz", "C", "  q", "dmem 100010 4", "mm 100020 -w 2",
                                 "{wait 1s}{ctrl-c}{wait 1s}echo %lasterror%"});
  // Each answer's Enter echoes, and going on to the next unit starts a new line.
  EXPECT_THAT(Text, HasSubstr("MEM  0x0000000000100010 : 0x00 > \n\n"
                              "MEM  0x0000000000100011 : 0x00 >   AB\n\n"
                              "MEM  0x0000000000100012 : 0x00 > zz\n"
                              "mm: Input had incorrect format\n"
                              "MEM  0x0000000000100012 : 0x00 > C\n\n"
                              "MEM  0x0000000000100013 : 0x00 >   q\n"
                              "FS0:\\> dmem 100010 4\n"))
      << Text;
  // The bytes after those answers: 10 untouched, 11 set to AB, 12 set to 0C by the single digit C
  // after the refused "zz", and 13 left alone by q.
  EXPECT_THAT(Text, HasSubstr("  00100010: 00 AB 0C 00 "));
  // Ctrl-C ends the prompt with the status 0x15, which is UEFI's Aborted, whereas q counts as a
  // normal end.
  EXPECT_THAT(Text, HasSubstr("MEM  0x0000000000100020 : 0x0000 > \x03\nFS0:\\> echo %lasterror%\n0x15\n")) << Text;
}

// The -lh5- stream of a member of an archive jlha made, as a UEFI compressed file.
std::string StreamOfJlhaArchive(const std::filesystem::path &Archive)
{
  const std::string Bytes = ReadHostFile(Archive);
  // An empty string tells the caller that the archive has no usable -lh5- member. The size check
  // also covers the header fields read below, the last of which is the level at offset 20.
  if (Bytes.size() < 24 || Bytes.compare(2, 5, "-lh5-") != 0) {
    return {};
  }
  // Reads a little-endian number from its highest byte down. The cast to unsigned char keeps bytes
  // from 0x80 up from being sign-extended into the bits above them.
  auto Le = [&Bytes](size_t Offset, int Count) {
    unsigned long Value = 0;
    for (int Index = Count - 1; Index >= 0; Index--) {
      Value = (Value << 8) | static_cast<unsigned char>(Bytes[Offset + Index]);
    }
    return Value;
  };
  const unsigned long Packed = Le(7, 4);
  const unsigned long Original = Le(11, 4);
  const int Level = static_cast<unsigned char>(Bytes[20]);
  // Where the packed data begins. A level 2 header gives its whole size in the first two bytes; in
  // the lower levels the first byte leaves out the two bytes at the front, so 0x20 there means
  // offset 34.
  const unsigned long Data = Level == 2 ? Le(0, 2) : static_cast<unsigned char>(Bytes[0]) + 2UL;
  if (Level > 2 || Data + Packed > Bytes.size()) {
    return {};
  }
  std::string Stream;
  // The header of a UEFI compressed file: packed size, then original size, four bytes each and low
  // byte first. Packed + 1 counts the zero byte appended at the end; without it the size would not
  // match the data.
  for (unsigned long Value : {Packed + 1, Original}) {
    for (int Index = 0; Index < 4; Index++) {
      Stream += char((Value >> (8 * Index)) & 0xFF);
    }
  }
  return Stream + Bytes.substr(Data, Packed) + std::string(1, '\0');
}

TEST_F(Debug1CommandsBoardTest, EfiDecompressDecodesJlhaStreamsAndEfiCompressOutputs)
{
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 Random(7);
  std::string Noise(30000, '\0');
  for (char &Byte : Noise) {
    Byte = char(Random());
  }
  std::string Text;
  for (int Line = 0; Text.size() < 50000; Line++) {
    // The number starts over after 313 lines, which gives the compressor repeats at a long
    // distance besides the short ones inside the wording.
    Text += "line " + std::to_string(Line % 313) + " of a text that repeats itself now and then\n";
  }
  // Text, one long run, noise that hardly shrinks, and a single byte. The order matters: the first
  // JlhaInputs entries also go through jlha.
  const std::vector<std::pair<std::string, std::string>> Inputs = {
      {"text.txt", Text}, {"run.bin", std::string(3000, 'r')}, {"noise.bin", Noise}, {"one.bin", "Q"}};
  // jlha stores what does not shrink (-lh0-): its -lh5- streams come from the first two.
  const size_t JlhaInputs = 2;
  std::vector<std::string> Lines;
  for (size_t Index = 0; Index < Inputs.size(); Index++) {
    const auto &[Name, Data] = Inputs[Index];
    WriteHostFile(Fs() / Name, Data);
    if (Index < JlhaInputs) {
      const auto Archive = State_.Path() / (Name + ".lzh");
      // jlha runs inside the folder so that it is given the bare file name. The archive itself
      // stays outside fs0, and only the stream taken from it is put on the volume.
      ASSERT_EQ(
          std::system(
              ("cd " + Fs().string() + " && jlha a " + Archive.string() + " " + Name + " >/dev/null 2>&1").c_str()),
          0)
          << "jlha a";
      const std::string Stream = StreamOfJlhaArchive(Archive);
      ASSERT_FALSE(Stream.empty()) << Name << ": no -lh5- member";
      WriteHostFile(Fs() / (Name + ".jlh"), Stream);
      // This stream comes from another encoder, so efidecompress is not tested only against what
      // eficompress writes.
      Lines.push_back("efidecompress " + Name + ".jlh " + Name + ".fromjlha");
    }
    Lines.push_back("eficompress " + Name + " " + Name + ".cmp");
    Lines.push_back("efidecompress " + Name + ".cmp " + Name + ".back");
  }
  // The status belongs to the last command alone; the earlier ones are judged by comparing their
  // files and by the absence of "Unable to" on the screen.
  Lines.push_back("echo %lasterror%");
  const std::string Screen = Type(Lines);
  for (size_t Index = 0; Index < Inputs.size(); Index++) {
    const auto &[Name, Data] = Inputs[Index];
    SCOPED_TRACE(Name);
    if (Index < JlhaInputs) {
      EXPECT_EQ(ReadHostFile(Fs() / (Name + ".fromjlha")), Data);
    }
    EXPECT_EQ(ReadHostFile(Fs() / (Name + ".back")), Data);
  }
  EXPECT_THAT(Screen, HasSubstr("> echo %lasterror%\n0x0\n")) << Screen;
  EXPECT_THAT(Screen, Not(HasSubstr("Unable to")));
}

TEST_F(Debug1CommandsBoardTest, EfiDecompressRefusesDamagedStreamsAndWritesNothing)
{
  std::string Text;
  for (int Line = 0; Text.size() < 20000; Line++) {
    Text += "record " + std::to_string(Line * 17 % 101) + "\n";
  }
  WriteHostFile(Fs() / "text.txt", Text);
  WriteHostFile(Fs() / "plain.txt", "this is no compressed file at all\n");
  WriteHostFile(Fs() / "empty.bin", "");
  // The first of two boots makes the good stream. The host damages copies of it, and the second
  // boot tries to decompress them.
  Type({"eficompress text.txt good.cmp", "eficompress empty.bin empty.cmp"});
  const std::string Good = ReadHostFile(Fs() / "good.cmp");
  // Asserted because the next steps change byte 12 and cut the stream in half, which needs a
  // stream of some length.
  ASSERT_GT(Good.size(), 100U);
  // The packed size is 8 and the original size 0, with eight zero bytes behind them: 8 + 8 = 16.
  // The length is given explicitly because the literal is full of null characters.
  EXPECT_EQ(ReadHostFile(Fs() / "empty.cmp"), std::string("\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  std::string Flipped = Good;
  // The sizes take the first eight bytes, so byte 12 is in the packed data. One bit changes while
  // both sizes stay right, which leaves it to the decoder to notice.
  Flipped[12] = char(Flipped[12] ^ 0x10);
  WriteHostFile(Fs() / "flipped.cmp", Flipped);
  // The header still states the full packed size, but half of the file is gone. Unlike the flipped
  // stream, this one can be recognized from its size.
  WriteHostFile(Fs() / "cut.cmp", Good.substr(0, Good.size() / 2));
  const std::string Screen = Type(
      {"efidecompress flipped.cmp flipped.out", "echo %lasterror%", "efidecompress cut.cmp cut.out", "echo %lasterror%",
       "efidecompress plain.txt plain.out", "echo %lasterror%", "efidecompress empty.cmp empty.out", "echo %lasterror%",
       "efidecompress missing.cmp x.out", "echo %lasterror%", "efidecompress good.cmp", "eficompress text.txt a b"});
  // No complaint about the file's form here: the sizes agree, and the failure comes from decoding.
  EXPECT_THAT(Screen, HasSubstr("> efidecompress flipped.cmp flipped.out\nUnable to decompress: Invalid Parameter.\n"
                                "FS0:\\> echo %lasterror%\n0x7\n"))
      << Screen;
  EXPECT_THAT(Screen, HasSubstr("> efidecompress cut.cmp cut.out\nThe file does not appear to be a compressed file.  "
                                "Cannot continue. \"cut.cmp\"\nUnable to decompress: Invalid Parameter.\n"
                                "FS0:\\> echo %lasterror%\n0x7\n"));
  EXPECT_THAT(Screen, HasSubstr("> efidecompress plain.txt plain.out\nThe file does not appear to be a compressed "
                                "file.  Cannot continue. \"plain.txt\"\n"));
  // The stream that eficompress made of an empty file is refused as well, with the status 0xE and
  // without the decoder's message.
  EXPECT_THAT(Screen, HasSubstr("> efidecompress empty.cmp empty.out\nThe file does not appear to be a compressed "
                                "file.  Cannot continue. \"empty.cmp\"\nFS0:\\> echo %lasterror%\n0xE\n"));
  EXPECT_THAT(Screen, HasSubstr("efidecompress: File not found - 'missing.cmp'\nFS0:\\> echo %lasterror%\n0xE\n"));
  EXPECT_THAT(Screen, HasSubstr("efidecompress: Too few arguments.\n"));
  EXPECT_THAT(Screen, HasSubstr("eficompress: Too many arguments.\n"));
  // Each refusal has to come before the output file is created, or an empty or partial file would
  // be left behind.
  for (const char *Output : {"flipped.out", "cut.out", "plain.out", "empty.out"}) {
    EXPECT_FALSE(std::filesystem::exists(Fs() / Output)) << Output;
  }
}

} // namespace
} // namespace Host::Test

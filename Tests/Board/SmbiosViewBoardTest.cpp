// smbiosview in the booted shell over the board's own SMBIOS table, over tables of other
// versions published with --smbios, and against dmidecode reading the same dump files.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Tests that boot without --smbios check the shell's output against this dump, so it has to hold
// the same structures as the table the board publishes by default.
std::filesystem::path BoardDump()
{
  return BoardProcess::ImageDir() / "Smbios" / "board.bin";
}

// Name goes in without its extension: "v23" gives SmbiosTables/v23.bin in the directory beside the
// image directory.
std::filesystem::path Fixture(const std::string &Name)
{
  return BoardProcess::ImageDir().parent_path() / "SmbiosTables" / (Name + ".bin");
}

// Matches may overlap, because the search goes on one character after the last hit: "aa" is found
// twice in "aaa". The tests use the count to tell one view of a structure from two.
size_t Count(const std::string &Text, const std::string &Part)
{
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    Found++;
  }
  return Found;
}

// One structure of a dump: its type, handle, offset in the table and whole length.
struct DumpStructure {
  unsigned Type;
  unsigned Handle;
  // Counted from the start of the table, not of the dump file, which is how smbiosview prints it.
  size_t Offset;
  // Covers the formatted area, the strings and the two NUL bytes that close them, so Offset +
  // Length is where the next structure starts.
  size_t Length;
};

// The structures of a dump file (the entry point at 0, the table at the address it names).
std::vector<DumpStructure> StructuresOf(const std::filesystem::path &Dump)
{
  // Works for both entry point forms: it takes the table's place and size from the entry point,
  // then steps from structure to structure. The result is in table order and includes the
  // end-of-table structure.
  const std::string Bytes = ReadHostFile(Dump);
  // The cast to uint8_t comes first because char may be signed: 0xFF would otherwise widen to
  // 0xFFFFFFFF and spoil the shifts below. at() throws on an index past the file, so a cut-off
  // dump ends the test instead of reading foreign memory.
  auto Byte = [&](size_t At) { return unsigned(uint8_t(Bytes.at(At))); };
  size_t Start = 0;
  size_t Size = 0;
  if (Bytes.compare(0, 5, "_SM3_") == 0) {
    // Just the low two bytes of the 64-bit address are read, so the table has to start in the
    // first 64 KiB of the dump. Bytes 20 00 give 0x20.
    Start = Byte(16) | (Byte(17) << 8);
    // In this form the size is an upper limit and not the exact length, so the walk relies on the
    // type 127 structure to stop it.
    Size = Byte(12) | (Byte(13) << 8) | (Byte(14) << 16);
  } else {
    // The 2.x entry point keeps the table length at byte 22 and the address at byte 24, the
    // reverse order of the 64-bit form. The address is again cut to its low 16 bits.
    Start = Byte(24) | (Byte(25) << 8);
    Size = Byte(22) | (Byte(23) << 8);
  }
  std::vector<DumpStructure> Structures;
  size_t Offset = 0;
  // Four bytes are the structure header: type, formatted length and a two-byte handle. Fewer than
  // that left over cannot be a structure.
  while (Offset + 4 <= Size) {
    // The length byte covers just the formatted area, so the strings start here. The end is then
    // the first pair of NUL bytes from this point on. A structure 7F 04 FF 00 00 00 has no
    // strings: End is 4, the pair is found at once, and the whole length becomes 6.
    size_t End = Offset + Byte(Start + Offset + 1);
    while (Byte(Start + End) != 0 || Byte(Start + End + 1) != 0) {
      End++;
    }
    // Steps over both NUL bytes, so that End is the first byte of the next structure.
    End += 2;
    Structures.push_back(
        {Byte(Start + Offset), Byte(Start + Offset + 2) | (Byte(Start + Offset + 3) << 8), Offset, End - Offset});
    // The end-of-table structure is pushed before the test, so it counts as one of the structures,
    // just as smbiosview lists it.
    if (Structures.back().Type == 127) {
      break;
    }
    Offset = End;
  }
  return Structures;
}

// gtest builds a new fixture object for each test, while all Type calls inside one test share
// State_. A file that one run redirects into fs0 is therefore still there for Saved and for a
// later run.
class SmbiosViewBoardTest : public ::testing::Test {
protected:
  // The directory has to exist before the first boot, since Type works at the prompt of fs0: and
  // the commands redirect their output into it.
  SmbiosViewBoardTest() { std::filesystem::create_directories(Fs()); }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }

  // Types the lines at the prompt of fs0: and leaves the shell; the terminal's output
  // comes back without its escapes and carriage returns.
  std::string Type(const std::vector<std::string> &Lines, const std::vector<std::string> &BoardOptions = {})
  {
    // The lines are handed on as they are, so that a test can also pass key notation such as
    // {ctrl-c} or {wait 1s} among them.
    const BoardResult Result = TypeAtShell(State_.Path(), Lines, BoardOptions);
    // An ASSERT macro returns without a value and cannot stand in a function that returns a
    // string. A failed run is recorded here and the test goes on with the output it has.
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }

  // What a command wrote into a file of fs0 (ASCII redirection), line ends made \n.
  std::string Saved(const std::string &Name)
  {
    // Dropping every \r lets the expectations be written with plain \n, including those that span
    // several lines.
    std::string Text = ReadHostFile(Fs() / Name);
    std::erase(Text, '\r');
    return Text;
  }

  TempDir State_;
};

TEST_F(SmbiosViewBoardTest, StatisticsShowBothEntryPointsAndEveryStructureOfTheBoardsTable)
{
  // The statistics go into a file and the status stays on the terminal, so the two can be checked
  // apart.
  const std::string Text = Type({"smbiosview -s >a stats.txt", "echo %lasterror%"});
  EXPECT_THAT(Text, HasSubstr("> echo %lasterror%\n0x0\n"));
  const std::string Stats = Saved("stats.txt");
  // Each entry is looked for on its own, so their order in the output is not checked. The entries
  // that hold a title and its anchor line together tie the anchor to the right entry point.
  for (const char *Line :
       {"SMBIOS Entry Point Structure:\nAnchor String:        _SM_\n", "Entry Point Len:      31\n",
        "Version:              3.2\n", "Inter Anchor:         _DMI_\n", "SMBIOS BCD Revision:  0x32\n",
        "Formatted Area:  \n", "SMBIOS 3.0 (64-bit) Entry Point Structure:\nAnchor String:        _SM3_\n",
        "Entry Point Len:      24\n", "Entry Point revision: 0x1\n"}) {
    EXPECT_THAT(Stats, HasSubstr(Line)) << Stats;
  }
  const std::vector<DumpStructure> Structures = StructuresOf(BoardDump());
  // The fixed 19 has to change together with the board's table, as does the text expected below.
  // Being an ASSERT, it stops the test before a wrongly read dump yields a run of misleading line
  // failures.
  ASSERT_EQ(Structures.size(), 19u);
  EXPECT_THAT(Stats, HasSubstr("Number of Structures: 19\n"));
  for (size_t Index = 0; Index < Structures.size(); Index++) {
    // The expected line is built from the dump by StructuresOf and not copied from smbiosview.
    // Index starts at 0 here and at 1 in the output, so the first structure must read Index=0001
    // with Offset=0x0000.
    char Line[128];
    std::snprintf(Line, sizeof(Line), "Index=%04zu   Type=%03u   Handle=0x%04X   Offset=0x%04zX   Length=0x%04zX\n",
                  Index + 1, Structures[Index].Type, Structures[Index].Handle, Structures[Index].Offset,
                  Structures[Index].Length);
    // Once for the 2.x table and once for the 3.0 table over the same structures.
    EXPECT_EQ(Count(Stats, Line), 2u) << Line << Stats;
  }
}

TEST_F(SmbiosViewBoardTest, TypeAndHandleFiltersPickTheirStructuresInBothTables)
{
  // Type 254 stands for no type filter, and a type is cut to one byte, so 263 acts as 263 - 256 =
  // 7. Handle 0x1234 is in neither table. The status is saved last and belongs to that search
  // without a match.
  Type({"smbiosview -t 4 >a type4.txt", "smbiosview -t 254 >a all.txt", "smbiosview -t 263 >a cut.txt",
        "smbiosview -h 8 >a handle.txt", "smbiosview -h 0x1234 >a none.txt", "echo %lasterror% >a status.txt"});
  const std::string Type4 = Saved("type4.txt");
  EXPECT_EQ(Count(Type4, "Dump Structure as:"), 2u) << Type4;
  // The line end is part of the text, so that handle 0x4 cannot be matched by a longer handle such
  // as 0x40.
  EXPECT_EQ(Count(Type4, "Type=4, Handle=0x4\n"), 2u);
  EXPECT_THAT(Type4, HasSubstr("QueryType   = 4\nQueryHandle = Random\nShowType    = SHOW_DETAIL\n"));
  EXPECT_THAT(Type4, HasSubstr("Structure Type: Processor Information \nFormat part Len : 48\nStructure Handle: 4\n"));

  const std::string All = Saved("all.txt");
  EXPECT_THAT(All, HasSubstr("QueryType   = Random \n"));
  // With 19 structures in the dump this asks for 38 views, the end-of-table structure included.
  EXPECT_EQ(Count(All, "Dump Structure as:"), 2 * StructuresOf(BoardDump()).size());
  EXPECT_THAT(All, HasSubstr("This structure indicates the End-of-table!\n"));

  const std::string Cut = Saved("cut.txt");
  EXPECT_THAT(Cut, HasSubstr("QueryType   = 7\n"));
  // Three cache structures in each of the two tables.
  EXPECT_EQ(Count(Cut, "Dump Structure as:"), 2u * 3u) << Cut;

  const std::string Handle = Saved("handle.txt");
  EXPECT_THAT(Handle, HasSubstr("QueryHandle = 0x8\n"));
  EXPECT_EQ(Count(Handle, "Dump Structure as:"), 2u);
  // A handle picks a single structure whatever its type; handle 8 is the second of the caches that
  // the type filter showed above.
  EXPECT_EQ(Count(Handle, "Type=7, Handle=0x8\n"), 2u);
  EXPECT_EQ(Count(Handle, "SocketDesignation: L2 Cache\n"), 2u);

  const std::string None = Saved("none.txt");
  EXPECT_THAT(None, HasSubstr("QueryHandle = 0x1234\n"));
  // A filter that matches nothing prints its query but no structure, and the command still
  // succeeds, as the saved 0x0 shows.
  EXPECT_EQ(Count(None, "Dump Structure as:"), 0u);
  EXPECT_EQ(Saved("status.txt"), "0x0\n");
}

TEST_F(SmbiosViewBoardTest, ShowAllSticksForLaterRunsOfTheSameShell)
{
  // All three commands have to go into one Type call, because the setting lives only as long as
  // the shell does. The first shows the default, the second changes it with -a, and the third
  // gives no show option and still gets SHOW_ALL.
  Type({"smbiosview -h 0 >a before.txt", "smbiosview -a >a all.txt", "smbiosview -h 0 >a after.txt"});
  EXPECT_THAT(Saved("before.txt"), HasSubstr("ShowType    = SHOW_DETAIL\n"));
  EXPECT_THAT(Saved("all.txt"), HasSubstr("ShowType    = SHOW_ALL\n"));
  const std::string After = Saved("after.txt");
  EXPECT_THAT(After, HasSubstr("ShowType    = SHOW_ALL\n"));
  EXPECT_THAT(After, HasSubstr("Vendor: Tessel Firmware\n"));
}

// Ctrl-C, or quitting at a page break, signals the shell's break; the walk stops at its
// next structure.
TEST_F(SmbiosViewBoardTest, ABreakInAWalkStopsTheCommandWithNotFound)
{
  // The first sequence breaks with Ctrl-C, the second answers the page break of -b with q. The
  // waits give the output time to reach its first page break before the key arrives, and the shell
  // time to return to its prompt before the next command.
  for (const char *Keys :
       {"{wait 1s}{ctrl-c}{wait 1s}\n{wait 1s}echo %lasterror%", "{wait 1s}q{wait 1s}echo %lasterror%"}) {
    SCOPED_TRACE(Keys);
    const std::string Text = Type({"smbiosview -b", Keys});
    // 0xE is EFI_NOT_FOUND without its error bit.
    EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0xE\n")) << Text;
    // The end-of-table structure is the last of a walk, so its text would show that the break was
    // not heeded.
    EXPECT_THAT(Text, Not(HasSubstr("This structure indicates the End-of-table!")));
  }
}

TEST_F(SmbiosViewBoardTest, ABoardWithoutSmbiosHasNoTableToShow)
{
  // Having no table at all is reported with the same 0xE as a walk that was broken off, but with a
  // message of its own.
  const std::string Text = Type({"smbiosview", "echo %lasterror%"}, {"--smbios", "none"});
  EXPECT_THAT(Text, HasSubstr("> smbiosview\nCannot get SMBIOS Table\n"));
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0xE\n"));
}

TEST_F(SmbiosViewBoardTest, A3xTableWithoutItsEndFailsAfterThe2xOutput)
{
  // The output is redirected so that what was printed before the failure can still be read: the
  // 2.x entry point and its structures are in the file, while the command as a whole returns 0xE.
  const std::string Text =
      Type({"smbiosview -s >a stats.txt", "echo %lasterror%"}, {"--smbios", Fixture("no-end").string()});
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0xE\n"));
  const std::string Stats = Saved("stats.txt");
  EXPECT_THAT(Stats, HasSubstr("Anchor String:        _SM_\n"));
  EXPECT_THAT(Stats, HasSubstr("Index=0002   Type=001   Handle=0x0001"));
  // The 3.x table is refused before even its entry point is printed.
  EXPECT_THAT(Stats, Not(HasSubstr("_SM3_")));
}

TEST_F(SmbiosViewBoardTest, UsageErrorsAreReported)
{
  // Every command overwrites lasterror, so the 0x2 (EFI_INVALID_PARAMETER without its error bit)
  // is that of the last line, the unknown flag. The other three lines are checked by their
  // messages.
  const std::string Text =
      Type({"smbiosview -t", "smbiosview -s -a", "smbiosview extra", "smbiosview -x", "echo %lasterror%"});
  EXPECT_THAT(Text, HasSubstr("> smbiosview -t\nsmbiosview: Missing argument for flag - '-t'\n"));
  EXPECT_THAT(Text, HasSubstr("> smbiosview -s -a\nsmbiosview: Too many arguments.\n"));
  EXPECT_THAT(Text, HasSubstr("> smbiosview extra\nsmbiosview: Too many arguments.\n"));
  EXPECT_THAT(Text, HasSubstr("> smbiosview -x\nsmbiosview: Unknown flag - '-x'\n"));
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0x2\n"));
}

TEST_F(SmbiosViewBoardTest, TheBoardsEventLogShowsItsHeaderAndRecords)
{
  Type({"smbiosview -t 15 >a log.txt"});
  const std::string Log = Saved("log.txt");
  // Entries that span several lines also fix the order of the fields within a record. Each must be
  // found twice, once for each table that refers to the log.
  for (const char *Line :
       {"Log Header: Type 1 log header\nSystem Event Log Header Type1 Format:\n", "Multiple Event Time Window: 0x3C\n",
        "Pre-boot Event Log Reset - CMOS Address: 0x70\n", "HeaderRevision: 0x1\n",
        "System Event Log records:\nSystem Event Log Type:  Log Area Reset/Cleared\nLog Header Len:  9\n"
        "This record has not been read\nDate/Time: 2026/12/01, 8:0:0\n",
        "Date/Time: 2026/12/02, 9:30:15\nEvent Log Variable Data Format Types:  Multiple-Event Handle \n"
        "SMBIOS structure associated with the hardware element that failed\nStructure handle = 0x11\n"
        "multiple-event counter: 0x5\n",
        "POST Results Bitmap - First DWORD:\n Keyboard Locked \n", "Date/Time: 1999/07/04, 23:59:58\n"}) {
    EXPECT_EQ(Count(Log, Line), 2u) << Line << Log;
  }
  // The log area the board allocated is memory dmem reads.
  std::smatch Address;
  // An ASSERT, because the next line builds a command from the captured address. The match refers
  // into Log, which therefore has to stay alive and unchanged while Address is used.
  ASSERT_TRUE(std::regex_search(Log, Address, std::regex("AccessMethodAddress: 0x([0-9A-F]+)\n")));
  // This is a second boot, so the test relies on the board placing the log area at the same
  // address each time. The size 10 is hexadecimal, which gives the 16 bytes of the log header.
  const std::string Text = Type({"dmem " + Address[1].str() + " 10"});
  // The bytes agree with the decoded header: five reserved bytes, then 3C as the time window, 70
  // as the CMOS address two bytes later, and 01 as the header revision in the last byte.
  EXPECT_THAT(Text, HasSubstr("00 00 00 00 00 3C 01 70-02 40 10 50 00 00 00 01")) << Text;
}

TEST_F(SmbiosViewBoardTest, ALogWhoseDataStartLiesPastItsAreaShowsNoRecord)
{
  // The option takes the table first and the contents of its log area after ",eventlog=".
  Type({"smbiosview -t 15 >a log.txt"},
       {"--smbios", Fixture("log-past").string() +
                        ",eventlog=" + (Fixture("log-past").parent_path() / "log-past-eventlog.bin").string()});
  const std::string Log = Saved("log.txt");
  EXPECT_THAT(Log, HasSubstr("LogDataStartOffset: 0x200\n"));
  // The separator follows straight after the title and its empty lines, so no record was decoded
  // from the bytes beyond the area.
  EXPECT_THAT(Log, HasSubstr("System Event Log records:\n\n\n====")) << Log;
  EXPECT_THAT(Log, Not(HasSubstr("Date/Time")));
}

// A dump published without its eventlog= file has its memory-mapped log area erased: the
// header reads as all ones and the first record as the end of the log.
TEST_F(SmbiosViewBoardTest, ADumpWithoutItsLogFileShowsAnErasedLog)
{
  const std::string Text =
      Type({"smbiosview -t 15 >a log.txt", "echo %lasterror%"}, {"--smbios", BoardDump().string()});
  // An erased log is no error: the command still returns 0x0.
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0x0\n"));
  const std::string Log = Saved("log.txt");
  // The five reserved bytes are the start of the header, so their 0xFF values show that the area
  // was filled with ones and does not hold leftover data.
  EXPECT_EQ(Count(Log, "Log Header: Type 1 log header\nSystem Event Log Header Type1 Format:\nOEM Reserved:\n"
                       "0xFF 0xFF 0xFF 0xFF 0xFF\n"),
            2u)
      << Log;
  EXPECT_EQ(Count(Log, "HeaderRevision: 0xFF\n\nSystem Event Log records:\n\n\n===="), 2u) << Log;
  EXPECT_THAT(Log, Not(HasSubstr("Date/Time")));
}

struct BadTable {
  // Used both in the trace and as the name of the file the case is written to, so it has to be
  // unique and fit for a file name.
  const char *Name;
  std::string Bytes;
  // The text that follows "hostboard: ", the file's path and ": " on the error output.
  const char *Message;
};

// Gives back a copy of Entry in which the first Length bytes add up to 0 modulo 256. At has to lie
// below Length, or the byte it sets would not be part of the sum.
std::string WithChecksum(std::string Entry, size_t At, size_t Length)
{
  // The old checksum byte must not count towards the new sum.
  Entry[At] = 0;
  unsigned Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum += uint8_t(Entry[Index]);
  }
  // With a sum of 0x1DF the low byte is 0xDF and the checksum 0x21, which brings the total to
  // 0x200. When the low byte is already 0, the result 0x100 is cut to 0 by the cast.
  Entry[At] = char(0x100 - (Sum & 0xFF));
  return Entry;
}

// A 64-bit entry point over Table at 0x20.
std::string Dump3(const std::string &Table, bool FixChecksum = true)
{
  // The entry point proper takes 0x18 bytes. The rest is padding, so that the table appended at
  // the end starts exactly at 0x20.
  std::string Entry(0x20, '\0');
  Entry.replace(0, 5, "_SM3_");
  Entry[6] = 0x18;
  Entry[7] = 3;
  Entry[8] = 2;
  // Two bytes of the size are filled in, enough for a table below 64 KiB. A table of 17 bytes
  // gives 0x11 and 0x00.
  Entry[12] = char(Table.size());
  Entry[13] = char(Table.size() >> 8);
  // Has to equal the length Entry was made with, since the table is appended right behind it.
  Entry[16] = 0x20;
  // Without this step the checksum byte stays 0. For the 17-byte table of the test below, the
  // bytes then add up to 0x1DF, which is not a multiple of 256, so the entry point is refused.
  if (FixChecksum) {
    Entry = WithChecksum(Entry, 5, 0x18);
  }
  return Entry + Table;
}

TEST_F(SmbiosViewBoardTest, AMalformedTableStopsTheBoardWithAClearMessage)
{
  // Type 127, formatted length 4, handle 0x00FF and the two closing NUL bytes. The explicit length
  // is needed because the text holds NUL bytes, at the first of which a plain C string would end.
  const std::string End("\x7F\x04\xFF\x00\x00\x00", 6);
  // One structure of 8 formatted bytes, the string "A" and its closing NUL bytes, 11 in all; with
  // End it makes the 17 bytes named in the "past" message. The literal is split before the A
  // because A is a hexadecimal digit and would otherwise be read as part of the \x00 escape.
  const std::string Good = std::string("\x01\x08\x01\x00\x01\x00\x00\x00"
                                       "A\0\0",
                                       11) +
                           End;
  std::string Dump2 = ReadHostFile(Fixture("v23"));
  std::string BadDmi = Dump2;
  // Byte 16 is the first character of the inner "_DMI_" anchor. The change also upsets the sum
  // over the entry point, so the expected message holds only while the anchor is checked before
  // the checksum.
  BadDmi[16] = 'X';
  // Each case is meant to fail at one check and pass those before it, which is why Dump3 computes
  // a right checksum for the table faults. "past" keeps only 4 of the 17 table bytes,
  // "unterminated" ends in ABC without a NUL, and "short" claims 2 formatted bytes although the
  // header alone takes 4.
  const BadTable Cases[] = {
      {"anchor", "_XX_" + std::string(60, '\0'), "no \"_SM_\" or \"_SM3_\" entry point at the start of the file"},
      {"checksum", Dump3(Good, false), "the 64-bit entry point's checksum is wrong"},
      {"dmi", BadDmi, "the entry point's length or its \"_DMI_\" anchor is wrong"},
      {"past", Dump3(Good).substr(0, 0x24), "the table (at 0x20, 17 bytes) lies past the end of the file"},
      {"unterminated",
       Dump3(std::string("\x01\x05\x01\x00\x00"
                         "ABC",
                         8)),
       "the structure at table offset 0x0 (type 1) runs past the end of the table (its strings do not end)"},
      {"short", Dump3(std::string("\x01\x02\x01\x00\x00\x00", 6) + End),
       "the structure at table offset 0x0 (type 1) has a formatted length of 2, below 4"},
  };
  for (const BadTable &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto File = State_.Path() / (std::string(Case.Name) + ".bin");
    WriteHostFile(File, Case.Bytes);
    // The board program is run directly, because Type expects exit code 0 and here the board has
    // to stop with 1 over the bad file.
    const BoardResult Result =
        RunBoardProgram(State_.Path(), {"--smbios", File.string(), "--boot", "Shell.efi", "--", "-nostartup", "-exit"});
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_THAT(Result.Stderr, HasSubstr("hostboard: " + File.string() + ": " + Case.Message)) << Result.Stderr;
  }
  // A log that the table cannot take.
  WriteHostFile(State_.Path() / "log.bin", std::string(0x2000, '\xAA'));
  // The table is the board's own and well formed, so the log is the one thing to refuse: 0x2000 is
  // 8192 bytes, against an area of 1024.
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--smbios", BoardDump().string() + ",eventlog=" + (State_.Path() / "log.bin").string(), "--boot",
                      "Shell.efi", "--", "-nostartup", "-exit"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("8192 bytes do not fit the log area of 1024 bytes"));
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// A structure shorter than a later version's layout shows only the fields inside its
// formatted length: the bytes after it are its strings or the next structure, which
// dmidecode does not read as fields either.
TEST_F(SmbiosViewBoardTest, FieldsPastAStructuresFormattedLengthAreNotShown)
{
  // One boot serves all three types, each with an output file of its own.
  Type({"smbiosview -t 4 >a cpu.txt", "smbiosview -t 17 >a dimm.txt", "smbiosview -t 37 >a channel.txt"},
       {"--smbios", Fixture("short").string()});
  const std::string Cpu = Saved("cpu.txt");
  // 26 formatted bytes are offsets 0 to 25. Processor Upgrade is the byte at offset 25 and still
  // shown; the L1 cache handle would start at 26. The text CacheHandle covers all three cache
  // levels.
  EXPECT_THAT(Cpu, HasSubstr("Format part Len : 26\n")) << Cpu;
  EXPECT_THAT(Cpu, HasSubstr("Processor Upgrade: ZIF Socket\n")) << Cpu;
  EXPECT_THAT(Cpu, Not(HasSubstr("CacheHandle"))) << Cpu;

  const std::string Dimm = Saved("dimm.txt");
  // The type detail takes offsets 19 and 20, the last of the 21 bytes. Speed would start at 21 and
  // is the first field left out.
  EXPECT_THAT(Dimm, HasSubstr("Format part Len : 21\n")) << Dimm;
  EXPECT_THAT(Dimm, HasSubstr("Memory Device - Type Detail:  Synchronous\n")) << Dimm;
  for (const char *Later : {"Speed:", "Manufacturer:", "SerialNumber:", "PartNumber:"}) {
    EXPECT_THAT(Dimm, Not(HasSubstr(Later))) << Dimm;
  }

  const std::string Channel = Saved("channel.txt");
  // The count field says 4 devices, but only the first load and handle pair lies inside the
  // formatted area. The count alone must not drive the loop over the devices.
  EXPECT_THAT(Channel, HasSubstr("MemoryDeviceCount: 0x4\nMemory Device 1:\nDevice Load: 0x04,Device Handle: 0x0011\n"))
      << Channel;
  EXPECT_THAT(Channel, Not(HasSubstr("Memory Device 2:"))) << Channel;
}

// The lines of one structure: smbiosview's decoded fields, or dmidecode's "\tKey: Value".
using FieldLines = std::vector<std::string>;

// smbiosview's structures by handle, the first view of each (the 2.x table's when both are
// shown).
std::map<unsigned, std::pair<unsigned, FieldLines>> SmbiosViewStructures(const std::string &Text)
{
  // The key is the handle, which names a structure within a table, and the value is its type with
  // the lines printed for it. The type is kept because it selects the rows of kComparedFields.
  std::map<unsigned, std::pair<unsigned, FieldLines>> Structures;
  const std::regex Head("Type=([0-9]+), Handle=0x([0-9A-F]+)\nDump Structure as:\n");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Head); It != std::sregex_iterator(); ++It) {
    const unsigned Type = std::stoul((*It)[1].str());
    const unsigned Handle = std::stoul((*It)[2].str(), nullptr, 16);
    const size_t Start = size_t(It->position() + It->length());
    // The next separator line closes a structure. If there is none, End is npos and substr simply
    // takes the rest of the text.
    const size_t End = Text.find("\n=====", Start);
    std::istringstream Lines(Text.substr(Start, End - Start));
    FieldLines Fields;
    for (std::string Line; std::getline(Lines, Line);) {
      Fields.push_back(Line);
    }
    // emplace leaves an entry alone when the handle is already there, which is how the second view
    // of a structure is dropped.
    Structures.emplace(Handle, std::make_pair(Type, Fields));
  }
  return Structures;
}

// The type is matched but not stored, since the comparison takes it from the smbiosview side. An
// empty line ends a structure, and the last one may run to the end of the text.
std::map<unsigned, FieldLines> DmidecodeStructures(const std::string &Text)
{
  std::map<unsigned, FieldLines> Structures;
  const std::regex Head("Handle 0x([0-9A-F]{4}), DMI type [0-9]+, [0-9]+ bytes\n");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Head); It != std::sregex_iterator(); ++It) {
    const unsigned Handle = std::stoul((*It)[1].str(), nullptr, 16);
    const size_t Start = size_t(It->position() + It->length());
    const size_t End = Text.find("\n\n", Start);
    std::istringstream Lines(Text.substr(Start, End - Start));
    FieldLines Fields;
    for (std::string Line; std::getline(Lines, Line);) {
      // One tab marks a key of the structure; two tabs mark the items of a list below a key, which
      // are left out. The size is tested first so that Line[1] exists.
      if (Line.size() > 1 && Line[0] == '\t' && Line[1] != '\t') {
        Fields.push_back(Line.substr(1));
      }
    }
    Structures.emplace(Handle, Fields);
  }
  return Structures;
}

// Strips spaces only, no tabs. A text that is empty or all spaces gives an empty string, which the
// comparison of Text fields relies on.
std::string Trim(std::string Text)
{
  const size_t First = Text.find_first_not_of(' ');
  const size_t Last = Text.find_last_not_of(' ');
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}

// The rest of the first line starting with Title, trimmed; nothing when no line does.
std::optional<std::string> FieldOf(const FieldLines &Lines, const std::string &Title)
{
  for (const std::string &Line : Lines) {
    // rfind with position 0 can match only at the start of the line, so "Version:" does not pick
    // up "BiosVersion:". When several lines start with the title, the first one counts.
    if (Line.rfind(Title, 0) == 0) {
      return Trim(Line.substr(Title.size()));
    }
  }
  return std::nullopt;
}

// How two printed values are held to be equal: Text exactly, with an empty one standing for "Not
// Specified"; Name without regard to case; Number by value, whatever its base; MegaBytes after
// bringing GB to MB; Uuid by bytes rebuilt from a hex dump.
enum class Meaning { Text, Name, Number, MegaBytes, Uuid };

// Pairs the titles under which the two programs print the same field of one structure type.
struct FieldPair {
  unsigned Type;
  const char *SmbiosView; // the title with its colon
  const char *Dmidecode;  // the key with its colon
  Meaning As;
};

// The titles have to be spelled just as each program prints them, with odd ones such as
// "FirwareVersion:" or "Boot Option :" left as they are. The whole table is scanned for each
// structure, so rows of one type need not stand together. A row has an effect only where dmidecode
// prints its key.
constexpr FieldPair kComparedFields[] = {
    {0, "Vendor:", "Vendor:", Meaning::Text},
    {0, "BiosVersion:", "Version:", Meaning::Text},
    {0, "BiosReleaseDate:", "Release Date:", Meaning::Text},
    {1, "Manufacturer:", "Manufacturer:", Meaning::Text},
    {1, "ProductName:", "Product Name:", Meaning::Text},
    {1, "Version:", "Version:", Meaning::Text},
    {1, "SerialNumber:", "Serial Number:", Meaning::Text},
    {1, "Dump Uuid", "UUID:", Meaning::Uuid},
    {1, "System Wakeup Type:", "Wake-up Type:", Meaning::Name},
    {1, "SKUNumber:", "SKU Number:", Meaning::Text},
    {1, "Family:", "Family:", Meaning::Text},
    {2, "Manufacturer:", "Manufacturer:", Meaning::Text},
    {2, "ProductName:", "Product Name:", Meaning::Text},
    {2, "Version:", "Version:", Meaning::Text},
    {2, "SerialNumber:", "Serial Number:", Meaning::Text},
    {2, "AssetTag:", "Asset Tag:", Meaning::Text},
    {2, "LocationInChassis:", "Location In Chassis:", Meaning::Text},
    {2, "ChassisHandle:", "Chassis Handle:", Meaning::Number},
    {3, "Manufacturer:", "Manufacturer:", Meaning::Text},
    {3, "Version:", "Version:", Meaning::Text},
    {3, "SerialNumber:", "Serial Number:", Meaning::Text},
    {3, "AssetTag:", "Asset Tag:", Meaning::Text},
    {3, "System Enclosure or Chassis Types:", "Type:", Meaning::Name},
    {3, "Bootup state System Enclosure or Chassis Status:", "Boot-up State:", Meaning::Name},
    {3, "Power Supply State System Enclosure or Chassis Status:", "Power Supply State:", Meaning::Name},
    {3, "Thermal state System Enclosure or Chassis Status:", "Thermal State:", Meaning::Name},
    {3, "Security Status System Enclosure or Chassis Security Status:", "Security Status:", Meaning::Name},
    {3, "NumberofPowerCords:", "Number Of Power Cords:", Meaning::Number},
    {3, "SKUNumber:", "SKU Number:", Meaning::Text},
    {4, "SocketDesignation:", "Socket Designation:", Meaning::Text},
    {4, "Processor Type:", "Type:", Meaning::Name},
    {4, "Processor Family:", "Family:", Meaning::Name},
    {4, "ProcessorManufacture:", "Manufacturer:", Meaning::Text},
    {4, "ProcessorVersion:", "Version:", Meaning::Text},
    {4, "ExternalClock:", "External Clock:", Meaning::Number},
    {4, "MaxSpeed:", "Max Speed:", Meaning::Number},
    {4, "CurrentSpeed:", "Current Speed:", Meaning::Number},
    {4, "Processor Upgrade:", "Upgrade:", Meaning::Name},
    {4, "L1CacheHandle:", "L1 Cache Handle:", Meaning::Number},
    {4, "L2CacheHandle:", "L2 Cache Handle:", Meaning::Number},
    {4, "L3CacheHandle:", "L3 Cache Handle:", Meaning::Number},
    {4, "SerialNumber:", "Serial Number:", Meaning::Text},
    {4, "AssetTag:", "Asset Tag:", Meaning::Text},
    {4, "PartNumber:", "Part Number:", Meaning::Text},
    {4, "CoreCount:", "Core Count:", Meaning::Number},
    {4, "EnabledCoreCount:", "Core Enabled:", Meaning::Number},
    {4, "ThreadCount:", "Thread Count:", Meaning::Number},
    {7, "SocketDesignation:", "Socket Designation:", Meaning::Text},
    {7, "Cache Error Correcting Type:", "Error Correction Type:", Meaning::Name},
    {7, "Cache System Cache Type:", "System Type:", Meaning::Name},
    {7, "Cache Associativity:", "Associativity:", Meaning::Name},
    {9, "SlotDesignation:", "Designation:", Meaning::Text},
    {9, "System Slot Current Usage:", "Current Usage:", Meaning::Name},
    {16, "Physical Memory Array Use:", "Use:", Meaning::Name},
    {16, "Physical Memory Array Error Correction Types:", "Error Correction Type:", Meaning::Name},
    {16, "NumberOfMemoryDevices:", "Number Of Devices:", Meaning::Number},
    {17, "MemoryArrayHandle:", "Array Handle:", Meaning::Number},
    {17, "TotalWidth:", "Total Width:", Meaning::Number},
    {17, "DataWidth:", "Data Width:", Meaning::Number},
    {17, "Size:", "Size:", Meaning::MegaBytes},
    {17, "Memory Device - Form Factor:", "Form Factor:", Meaning::Name},
    {17, "DeviceLocator:", "Locator:", Meaning::Text},
    {17, "BankLocator:", "Bank Locator:", Meaning::Text},
    {17, "Memory Device - Type:", "Type:", Meaning::Name},
    {17, "Speed:", "Speed:", Meaning::Number},
    {17, "Manufacturer:", "Manufacturer:", Meaning::Text},
    {17, "SerialNumber:", "Serial Number:", Meaning::Text},
    {17, "AssetTag:", "Asset Tag:", Meaning::Text},
    {17, "PartNumber:", "Part Number:", Meaning::Text},
    {17, "ConfiguredMemoryClockSpeed:", "Configured Memory Speed:", Meaning::Number},
    {17, "FirwareVersion:", "Firmware Version:", Meaning::Text},
    {19, "MemoryArrayHandle:", "Physical Array Handle:", Meaning::Number},
    {19, "PartitionWidth:", "Partition Width:", Meaning::Number},
    {41, "ReferenceDesignation:", "Reference Designation:", Meaning::Text},
    {41, "Onboard Device Type:", "Type:", Meaning::Name},
    {41, "DeviceTypeInstance:", "Type Instance:", Meaning::Number},
    {43, "Description:", "Description:", Meaning::Text},
    {8, "InternalReferenceDesignator:", "Internal Reference Designator:", Meaning::Text},
    {8, "Internal Port Connector Type:", "Internal Connector Type:", Meaning::Name},
    {8, "ExternalReferenceDesignator:", "External Reference Designator:", Meaning::Text},
    {8, "External Port Connector Type:", "External Connector Type:", Meaning::Name},
    {8, "Port Type:", "Port Type:", Meaning::Name},
    {13, "InstallableLanguages:", "Installable Languages:", Meaning::Number},
    {13, "CurrentLanguages:", "Currently Installed Language:", Meaning::Text},
    {14, "GroupName:", "Name:", Meaning::Text},
    {18, "32-bit Memory Error Information - Type:", "Type:", Meaning::Name},
    {18, "Memory Error - Error granularity:", "Granularity:", Meaning::Name},
    {18, "Memory Error - Error Operation:", "Operation:", Meaning::Name},
    {18, "ErrorResolution:", "Resolution:", Meaning::Number},
    {20, "MemoryDeviceHandle:", "Physical Device Handle:", Meaning::Number},
    {20, "MemoryArrayMappedAddressHandle:", "Memory Array Mapped Address Handle:", Meaning::Number},
    {20, "PartitionRowPosition:", "Partition Row Position:", Meaning::Number},
    {20, "InterleavePosition:", "Interleave Position:", Meaning::Number},
    {20, "InterleavedDataDepth:", "Interleaved Data Depth:", Meaning::Number},
    {21, "Pointing Device - Type:", "Type:", Meaning::Name},
    {21, "Pointing Device - Interface:", "Interface:", Meaning::Name},
    {21, "NumberOfButtons:", "Buttons:", Meaning::Number},
    {22, "Location:", "Location:", Meaning::Text},
    {22, "Manufacturer:", "Manufacturer:", Meaning::Text},
    {22, "DeviceName:", "Name:", Meaning::Text},
    {22, "DesignVoltage:", "Design Voltage:", Meaning::Number},
    {22, "SBDSVersionNumber:", "SBDS Version:", Meaning::Text},
    {22, "MaximumErrorInBatteryData:", "Maximum Error:", Meaning::Number},
    {23, "Boot Option on Limit:", "Boot Option On Limit:", Meaning::Name},
    {23, "Boot Option :", "Boot Option:", Meaning::Name},
    {23, "ResetCount:", "Reset Count:", Meaning::Number},
    {23, "ResetLimit:", "Reset Limit:", Meaning::Number},
    {23, "TimerInterval:", "Timer Interval:", Meaning::Number},
    {23, "Timeout:", "Timeout:", Meaning::Number},
    {24, "Power-on Password Status:", "Power-On Password Status:", Meaning::Name},
    {24, "Keyboard Password Status:", "Keyboard Password Status:", Meaning::Name},
    {24, "Administrator Password Status:", "Administrator Password Status:", Meaning::Name},
    {24, "Front Panel Reset Status:", "Front Panel Reset Status:", Meaning::Name},
    {26, "Description:", "Description:", Meaning::Text},
    {26, "Voltage Probe - Status:", "Status:", Meaning::Name},
    {26, "Voltage Probe - Location:", "Location:", Meaning::Name},
    {26, "OEMDefined:", "OEM-specific Information:", Meaning::Number},
    {27, "TemperatureProbeHandle:", "Temperature Probe Handle:", Meaning::Number},
    {27, "Cooling Device - Status:", "Status:", Meaning::Name},
    {27, "Cooling Device - Type:", "Type:", Meaning::Name},
    {27, "CoolingUnitGroup:", "Cooling Unit Group:", Meaning::Number},
    {27, "NominalSpeed:", "Nominal Speed:", Meaning::Number},
    {27, "Description:", "Description:", Meaning::Text},
    {28, "Description:", "Description:", Meaning::Text},
    {28, "Temperature Probe - Status:", "Status:", Meaning::Name},
    {28, "Temperature Probe - Location:", "Location:", Meaning::Name},
    {29, "Description:", "Description:", Meaning::Text},
    {29, "Electrical Current Probe - Status:", "Status:", Meaning::Name},
    {29, "Electrical Current Probe - Location:", "Location:", Meaning::Name},
    {30, "ManufacturerName:", "Manufacturer Name:", Meaning::Text},
    {33, "32-bit Memory Error Information - Type:", "Type:", Meaning::Name},
    {33, "Memory Error - Error granularity:", "Granularity:", Meaning::Name},
    {33, "Memory Error - Error Operation:", "Operation:", Meaning::Name},
    {33, "VendorSyndrome:", "Vendor Syndrome:", Meaning::Number},
    {33, "MemoryArrayErrorAddress:", "Memory Array Address:", Meaning::Number},
    {34, "Description:", "Description:", Meaning::Text},
    {34, "Address:", "Address:", Meaning::Number},
    {34, "Management Device - Address Type:", "Address Type:", Meaning::Name},
    {35, "Description:", "Description:", Meaning::Text},
    {35, "ManagementDeviceHandle:", "Management Device Handle:", Meaning::Number},
    {35, "ComponentHandle:", "Component Handle:", Meaning::Number},
    {35, "ThresholdHandle:", "Threshold Handle:", Meaning::Number},
    {36, "LowerThresholdNonCritical:", "Lower Non-critical Threshold:", Meaning::Number},
    {36, "UpperThresholdNonCritical:", "Upper Non-critical Threshold:", Meaning::Number},
    {36, "LowerThresholdCritical:", "Lower Critical Threshold:", Meaning::Number},
    {36, "UpperThresholdCritical:", "Upper Critical Threshold:", Meaning::Number},
    {36, "LowerThresholdNonRecoverable:", "Lower Non-recoverable Threshold:", Meaning::Number},
    {36, "UpperThresholdNonRecoverable:", "Upper Non-recoverable Threshold:", Meaning::Number},
    {37, "Memory Channel Type:", "Type:", Meaning::Name},
    {37, "MaximumChannelLoad:", "Maximal Load:", Meaning::Number},
    {37, "MemoryDeviceCount:", "Devices:", Meaning::Number},
    {38, "BaseAddress:", "Base Address:", Meaning::Number},
    {39, "PowerUnitGroup:", "Power Unit Group:", Meaning::Number},
    {39, "Location:", "Location:", Meaning::Text},
    {39, "DeviceName:", "Name:", Meaning::Text},
    {39, "Manufacturer:", "Manufacturer:", Meaning::Text},
    {39, "SerialNumber:", "Serial Number:", Meaning::Text},
    {39, "AssetTagNumber:", "Asset Tag:", Meaning::Text},
    {39, "ModelPartNumber:", "Model Part Number:", Meaning::Text},
    {39, "RevisionLevel:", "Revision:", Meaning::Text},
    {39, "MaxPowerCapacity:", "Max Power Capacity:", Meaning::Number},
    {39, "InputVoltageProbeHandle:", "Input Voltage Probe Handle:", Meaning::Number},
    {39, "CoolingDeviceHandle:", "Cooling Device Handle:", Meaning::Number},
    {39, "InputCurrentProbeHandle:", "Input Current Probe Handle:", Meaning::Number},
    {40, "Referenced Handle:", "Referenced Handle:", Meaning::Number},
    {40, "Referenced Offset:", "Referenced Offset:", Meaning::Number},
    {40, "String:", "String:", Meaning::Text},
};

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string Lower(std::string Text)
{
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char Char) { return char(std::tolower(Char)); });
  return Text;
}

// A number as either prints it: decimal or 0x-hexadecimal, units after it; dmidecode's
// "Not Provided" handle is 0xFFFF.
std::optional<unsigned long long> NumberOf(const std::string &Text)
{
  if (Text == "Not Provided") {
    return 0xFFFF;
  }
  try {
    // stoull stops at the first character that is no digit, so "2400 MT/s" gives 2400, and
    // "0x0011" read in base 16 gives 17. Text without a leading number makes it throw, which
    // becomes an empty result.
    return std::stoull(Text, nullptr, Text.rfind("0x", 0) == 0 ? 16 : 10);
  } catch (...) {
    return std::nullopt;
  }
}

// The UUID of smbiosview's dump lines after "Dump Uuid", in dmidecode's form for Version.
std::string UuidOf(const FieldLines &Lines, unsigned Major, unsigned Minor)
{
  auto Title = std::find(Lines.begin(), Lines.end(), "Dump Uuid");
  // The title, the size line and the line of bytes are all needed. A title that was not found is
  // end() and gives a distance of 0, so this test covers that case too.
  if (Lines.end() - Title < 3) {
    return "";
  }
  // "size=16:", then one line of 16 bytes: "00000000: 3D 2E 1C 5A 4F 7B 21 4C-9D ...  *...*".
  std::string Hex = (Title + 2)->substr(10);
  // Cuts off the column of printable characters, which starts with two spaces and an asterisk and
  // could otherwise be read as more bytes.
  Hex = Hex.substr(0, Hex.find("  *"));
  // The dump puts a hyphen between the eighth and ninth byte; as a space it separates words like
  // the others.
  std::replace(Hex.begin(), Hex.end(), '-', ' ');
  std::istringstream Words(Hex);
  std::vector<unsigned> Bytes;
  for (std::string Word; Words >> Word;) {
    Bytes.push_back(std::stoul(Word, nullptr, 16));
  }
  if (Bytes.size() != 16) {
    return "";
  }
  // From SMBIOS 2.6 on, the first three UUID fields are read as little-endian numbers; before that
  // the bytes are shown in stored order. The v23 and v26 fixtures lie on either side of that line.
  const bool LittleEndian = Major > 2 || (Major == 2 && Minor >= 6);
  // Turns round the first four bytes, then the next two pairs, and leaves the last eight. Bytes 3D
  // 2E 1C 5A 4F 7B 21 4C become 5a1c2e3d-7b4f-4c21, where the older order gives
  // 3d2e1c5a-4f7b-214c.
  const unsigned Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string Uuid;
  for (unsigned Index = 0; Index < 16; Index++) {
    char Hex[4];
    std::snprintf(Hex, sizeof(Hex), "%02x", Bytes[LittleEndian ? Order[Index] : Index]);
    Uuid += Hex;
    // Hyphens follow the bytes 4, 6, 8 and 10, for the usual groups of 8, 4, 4, 4 and 12 digits.
    if (Index == 3 || Index == 5 || Index == 7 || Index == 9) {
      Uuid += '-';
    }
  }
  return Uuid;
}

struct VersionCase {
  const char *Name; // a fixture, or "board" for the board's own table
  // The version dmidecode must report for the dump; it also decides the byte order in UuidOf.
  unsigned Major, Minor;
  // Fields that dmidecode does not print are skipped silently, so this lower bound makes sure that
  // a change in its output cannot leave the test comparing next to nothing.
  size_t MinimumCompared;
};

// dmidecode finds in the board's table the structures a version 3 table must have, every
// handle a structure names, and no legacy firmware segment, which a UEFI board sets to 0.
TEST_F(SmbiosViewBoardTest, TheBoardsTableHoldsWhatAUefiBoardsMustAndNamesOnlyItsOwnHandles)
{
  // The error output is merged in, so that a dmidecode that does not run shows its reason in the
  // message of the next check.
  const std::string Decoded = HostOutput("dmidecode --from-dump " + BoardDump().string() + " 2>&1", HostErrors::Shown);
  ASSERT_THAT(Decoded, HasSubstr("SMBIOS 3.2")) << "dmidecode is needed: " << Decoded;
  for (const int Type : {0, 1, 3, 4, 7, 16, 17, 19, 32}) {
    EXPECT_THAT(Decoded, HasSubstr(", DMI type " + std::to_string(Type) + ",")) << Type;
  }
  // dmidecode leaves out both lines when the BIOS segment is 0. The leading tab keeps keys that
  // merely end in "Address:" from matching.
  EXPECT_THAT(Decoded, Not(HasSubstr("\tAddress: "))) << Decoded;
  EXPECT_THAT(Decoded, Not(HasSubstr("\tRuntime Size: "))) << Decoded;
  static const std::regex Named(R"(\t[A-Za-z0-9 ]+ Handle: (0x[0-9A-F]{4})\n)");
  size_t Checked = 0;
  // Each captured handle, such as 0x0004, has to turn up again at the head of a structure. The
  // line end before "Handle" ties the match to a heading, so another reference to the same handle
  // cannot satisfy it.
  for (std::sregex_iterator It(Decoded.begin(), Decoded.end(), Named), End; It != End; ++It, Checked++) {
    EXPECT_THAT(Decoded, HasSubstr("\nHandle " + (*It)[1].str() + ", DMI type ")) << (*It)[0].str();
  }
  // Guards against an expression that matches nothing, with which the loop above would pass
  // without a single check.
  EXPECT_GE(Checked, 5u) << "the chassis, the three caches and the memory array";
}

TEST_F(SmbiosViewBoardTest, DecodedFieldsMeanWhatDmidecodeReadsInTheSameDump)
{
  // The last number is the least count of compared fields: high for the board's table and v34, low
  // for fixtures such as v31 and v32, where few fields can be compared.
  const VersionCase Cases[] = {{"board", 3, 2, 60}, {"v23", 2, 3, 20}, {"v26", 2, 6, 25},   {"v27", 2, 7, 25},
                               {"v31", 3, 1, 4},    {"v32", 3, 2, 4},  {"short", 2, 8, 15}, {"v34", 3, 4, 90}};
  for (const VersionCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const bool Board = std::string(Case.Name) == "board";
    const std::filesystem::path Dump = Board ? BoardDump() : Fixture(Case.Name);
    std::vector<std::string> Options;
    if (!Board) {
      // The board's own table is viewed without the option, so that the built-in table itself is
      // compared with what dmidecode reads from board.bin.
      Options = {"--smbios", Dump.string()};
    }
    Type({"smbiosview >a view.txt"}, Options);
    const auto Viewed = SmbiosViewStructures(Saved("view.txt"));
    const std::string Decoded = HostOutput("dmidecode --from-dump " + Dump.string() + " 2>&1", HostErrors::Shown);
    ASSERT_THAT(Decoded, HasSubstr("SMBIOS " + std::to_string(Case.Major) + "." + std::to_string(Case.Minor)));
    const auto Peer = DmidecodeStructures(Decoded);
    // Equal sizes, together with the lookup of every viewed handle below, mean that both programs
    // show exactly the same set of handles.
    ASSERT_EQ(Viewed.size(), Peer.size()) << "every structure of the table, in both";
    size_t Compared = 0;
    for (const auto &[Handle, Structure] : Viewed) {
      const auto &[Type, Lines] = Structure;
      ASSERT_EQ(Peer.count(Handle), 1u) << Handle;
      const FieldLines &PeerLines = Peer.at(Handle);
      for (const FieldPair &Pair : kComparedFields) {
        if (Pair.Type != Type) {
          continue;
        }
        const auto Theirs = FieldOf(PeerLines, Pair.Dmidecode);
        // dmidecode decides which fields are compared. What it leaves out for this version or
        // length is no fault of smbiosview.
        if (!Theirs) {
          continue;
        }
        SCOPED_TRACE(std::string(Pair.SmbiosView) + " / " + Pair.Dmidecode + " of handle " + std::to_string(Handle));
        // Handled ahead of the other kinds because the value is spread over the lines after its
        // title and FieldOf returns just the rest of one line.
        if (Pair.As == Meaning::Uuid) {
          EXPECT_EQ(UuidOf(Lines, Case.Major, Case.Minor), *Theirs);
          Compared++;
          continue;
        }
        const auto Ours = FieldOf(Lines, Pair.SmbiosView);
        // The reverse does not hold: a field that dmidecode prints must be there in smbiosview's
        // view too. The ASSERT comes before the switch because all its cases read Ours.
        ASSERT_TRUE(Ours.has_value()) << "dmidecode shows it: " << *Theirs;
        switch (Pair.As) {
        case Meaning::Text:
          // For a string that is not set smbiosview prints nothing after the title, while
          // dmidecode prints "Not Specified".
          EXPECT_EQ(Ours->empty() ? "Not Specified" : *Ours, *Theirs);
          break;
        case Meaning::Name:
          EXPECT_EQ(Lower(*Ours), Lower(*Theirs));
          break;
        case Meaning::Number:
          EXPECT_EQ(NumberOf(*Ours), NumberOf(*Theirs));
          break;
        case Meaning::MegaBytes: {
          auto Size = NumberOf(*Ours);
          // 0x7FFF in the size field means that the real size is in the extended field. A 32 GB
          // module shows 32767 in the first and 32768 in the second. Without an ExtendedSize line,
          // Size becomes empty and the comparison fails.
          if (Size == 0x7FFFu) {
            Size = NumberOf(FieldOf(Lines, "ExtendedSize:").value_or(""));
          }
          const auto Peer = NumberOf(*Theirs);
          ASSERT_TRUE(Peer.has_value());
          // Brings dmidecode's unit to megabytes: "32 GB" gives 32 * 1024 = 32768, while a size in
          // MB is taken as it is.
          EXPECT_EQ(Size, *Peer * (Theirs->find("GB") != std::string::npos ? 1024 : 1));
          break;
        }
        // Not reached, since UUID rows have left the loop body above; it is listed so that the
        // switch names every Meaning.
        case Meaning::Uuid:
          break;
        }
        Compared++;
      }
    }
    // Checked for each dump on its own, so a rich table cannot make up for one that was hardly
    // compared.
    EXPECT_GE(Compared, Case.MinimumCompared);
  }
}

} // namespace
} // namespace Host::Test

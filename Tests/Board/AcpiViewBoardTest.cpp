// acpiview on the booted board: the board's own ACPI tables (compiled from their ASL
// sources at build time) listed, walked, checked and dumped; faulty sets published with
// --acpi; and the fields it prints compared with the ACPI compiler's disassembly of the
// same bytes.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Binary mode keeps table bytes and line ends as they are on disk. A file that cannot be opened
// reads as an empty string, just as an empty file does.
std::string ReadBytes(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Redirected output as ASCII text, its line ends made plain.
std::string ReadText(const std::filesystem::path &Path)
{
  std::string Text = ReadBytes(Path);
  Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
  return Text;
}

// Counts occurrences that do not overlap, since the search resumes after the match: "aa" is found
// twice in "aaaa". Part must not be empty, or the search would never move on.
size_t Count(const std::string &Text, const std::string &Part)
{
  size_t Found = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) {
    Found++;
  }
  return Found;
}

// The compiled tables the board publishes by default; the tests use their bytes as the reference
// for dumps and as raw material for folders of their own.
std::filesystem::path BoardTables()
{
  return BoardProcess::ImageDir() / "Acpi";
}

// The folder of one compiled variant set, beside the image folder, in the form --acpi takes.
std::filesystem::path TableSet(const std::string &Name)
{
  return BoardProcess::ImageDir().parent_path() / "AcpiTableSets" / Name;
}

// The signatures of a table folder in the order the board publishes and acpiview walks
// them: the root pointer, the XSDT, the FADT and its DSDT, then the others by file name.
std::vector<std::string> WalkOrder(const std::filesystem::path &Folder)
{
  std::vector<std::filesystem::path> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    Files.push_back(Entry.path());
  }
  // A directory iterator gives no fixed order, so the paths are sorted to get the order by file
  // name that the XSDT follows.
  std::sort(Files.begin(), Files.end());
  std::vector<std::string> Order = {"RSDP", "XSDT"};
  bool HasDsdt = false;
  std::vector<std::string> Others;
  for (const auto &File : Files) {
    // The first four bytes of a table are its signature. The type is taken from there and not from
    // the file name, which can differ: madt.aml holds the signature APIC.
    const std::string Signature = ReadBytes(File).substr(0, 4);
    if (Signature == "FACP") {
      Order.push_back("FACP");
    } else if (Signature == "DSDT") {
      // The DSDT is only noted here and appended after the loop, so that it follows the FADT
      // wherever its file name sorts. A FACS is left out of the returned order.
      HasDsdt = true;
    } else if (Signature != "FACS") {
      Others.push_back(Signature);
    }
  }
  if (HasDsdt) {
    Order.push_back("DSDT");
  }
  Order.insert(Order.end(), Others.begin(), Others.end());
  return Order;
}

// Gives each test a state folder of its own and boots a board on it through Type. Commands
// redirected with >a leave files on fs0, read with Output; what stays on the console is read with
// Screen from the dump of the display. Because each call of Type uses the same folder, files
// placed before a boot are there for the shell, and files written in one boot can be used in the
// next.
class AcpiViewBoardTest : public ::testing::Test {
protected:
  AcpiViewBoardTest()
  {
    std::filesystem::create_directories(Fs());
    // The board's own tables are published once Leafmount hands over ACPI: the stored choice.
    const BoardResult Import = ImportHardwareDescriptionChoice(State_.Path(), true);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // import is recorded and the test body still runs.
    EXPECT_EQ(Import.ExitCode, 0) << Import.Stderr;
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }
  std::string Screen() const { return ScreenText(ScreenFile()); }
  std::string Output(const std::string &Name) const { return ReadText(Fs() / Name); }

  // Boots the shell with the board's extra options, types the lines at fs0: and leaves.
  BoardResult Type(const std::vector<std::string> &Lines, const std::vector<std::string> &BoardOptions = {})
  {
    return TypeAtShell(State_.Path(), Lines, BoardOptions, {"--screen-dump", ScreenFile().string()});
  }

  TempDir State_;
};

// Builds the whole expected listing from the table folder and compares it exactly, so an extra,
// absent or misplaced entry fails.
TEST_F(AcpiViewBoardTest, ListsTheBoardsTablesInWalkOrder)
{
  ASSERT_EQ(Type({"acpiview -l >a list.txt"}).ExitCode, 0);
  const std::string Text = Output("list.txt");
  std::string Expected = "\nInstalled Table(s):\n";
  const std::vector<std::string> Order = WalkOrder(BoardTables());
  for (size_t Index = 0; Index < Order.size(); Index++) {
    char Line[32];
    // The number is padded to four columns: entry 1 becomes a tab, three spaces and "1. RSDP",
    // entry 17 a tab, two spaces and "17. " with its signature.
    std::snprintf(Line, sizeof(Line), "\t%4zu. %s\n", Index + 1, Order[Index].c_str());
    Expected += Line;
  }
  EXPECT_EQ(Text, Expected);
  // The expected text is computed from the same folder the board publishes, so a table lost from
  // that folder would go unnoticed in the comparison above. The fixed count catches it; a new
  // table in the folder needs this number changed here and in the checksum test.
  EXPECT_EQ(Order.size(), 17u);
  EXPECT_THAT(Text, Not(HasSubstr("Statistics")));
}

// The walk goes to a file, while the status is echoed to the screen, so the two are checked in
// different places.
TEST_F(AcpiViewBoardTest, WalkShowsEveryTableWithAGoodChecksumAndNoErrors)
{
  ASSERT_EQ(Type({"acpiview >a all.txt", "echo %lasterror%"}).ExitCode, 0);
  const std::string Text = Output("all.txt");
  for (const std::string &Signature : WalkOrder(BoardTables())) {
    EXPECT_THAT(Text, HasSubstr(" --------------- " + Signature + " Table --------------- ")) << Signature;
  }
  // One line for each entry of the listing, the root pointer and the XSDT included.
  EXPECT_EQ(Count(Text, "Table Checksum : OK\n"), 17u);
  EXPECT_THAT(Text, Not(HasSubstr("FAILED")));
  EXPECT_THAT(Text, Not(HasSubstr("ERROR")));
  EXPECT_THAT(Text, Not(HasSubstr("WARNING")));
  // The newline and tab before each zero are part of the match, so a count such as 10 does not
  // pass for 0. Matching at the end also shows that the statistics are the last thing printed.
  EXPECT_TRUE(Text.ends_with("\nTable Statistics:\n\t0 Error(s)\n\t0 Warning(s)\n")) << Text.substr(Text.size() - 200);
  EXPECT_THAT(Screen(), HasSubstr("echo %lasterror%\n0x0\n"));
}

// The number after -r selects the specification's minor version: 1 is checked as v1.1 and 2 as
// v1.2. The result line appears in the listing with -l as well as in the quiet walk with -q.
TEST_F(AcpiViewBoardTest, MandatoryTableCheckFindsEveryTable)
{
  ASSERT_EQ(Type({"acpiview -r 1 -l >a r1.txt", "acpiview -r 2 -q >a r2.txt", "acpiview -r 3 -l >a r3.txt"}).ExitCode,
            0);
  EXPECT_THAT(Output("r1.txt"), HasSubstr("\nINFO: SBBR v1.1: All mandatory ACPI tables are installed\n"));
  EXPECT_THAT(Output("r2.txt"), HasSubstr("\nINFO: SBBR v1.2: All mandatory ACPI tables are installed\n"));
  // Above version 2 nothing is checked.
  EXPECT_THAT(Output("r3.txt"), Not(HasSubstr("SBBR")));
}

TEST_F(AcpiViewBoardTest, DumpsWriteTheCompiledTablesOverOlderLongerFiles)
{
  // Older, longer files of the dump names, and a user's file of the probe's name.
  const std::string Old(100000, 'x');
  // At 100000 bytes these are meant to outlast the dumps written over them: if a dump did not cut
  // its file to the new length, a tail of x would remain and the byte comparison below would fail.
  for (const char *Name : {"dsdt0000.bin", "ssdt0000.bin", "ssdt0001.bin", "ssdt0002.bin"}) {
    WriteHostFile(Fs() / Name, Old);
  }
  WriteHostFile(Fs() / "dsdt0000.tmp", "mine");
  const BoardResult Result = Type({"acpiview -s dsdt -d >a d.txt", "acpiview -s SsDt -d >a s.txt"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The numbers count the tables of one signature in walk order. The SSDTs are walked by file
  // name, so ssdt0, ssdt1 and ssdt2 land in 0000, 0001 and 0002.
  EXPECT_EQ(ReadBytes(Fs() / "dsdt0000.bin"), ReadBytes(BoardTables() / "dsdt.aml"));
  EXPECT_EQ(ReadBytes(Fs() / "ssdt0000.bin"), ReadBytes(BoardTables() / "ssdt0.aml"));
  EXPECT_EQ(ReadBytes(Fs() / "ssdt0001.bin"), ReadBytes(BoardTables() / "ssdt1.aml"));
  EXPECT_EQ(ReadBytes(Fs() / "ssdt0002.bin"), ReadBytes(BoardTables() / "ssdt2.aml"));
  // The write probe has to leave a file that already bears its name as it was.
  EXPECT_EQ(ReadBytes(Fs() / "dsdt0000.tmp"), "mine");
  // The name keeps the case typed; the file system's names ignore case.
  EXPECT_EQ(Output("d.txt"), "Dumping ACPI table to : .\\dsdt0000.bin ... DONE.\n");
  EXPECT_EQ(Output("s.txt"), "Dumping ACPI table to : .\\SsDt0000.bin ... DONE.\n"
                             "Dumping ACPI table to : .\\SsDt0001.bin ... DONE.\n"
                             "Dumping ACPI table to : .\\SsDt0002.bin ... DONE.\n");
  // Independently: the dump is the table a disassembler reads back.
  const std::string Disassembly =
      HostOutput("iasl -d -p " + (State_.Path() / "dsdt").string() + " " + (Fs() / "dsdt0000.bin").string() +
                     " 2>&1 && cat " + (State_.Path() / "dsdt.dsl").string(),
                 HostErrors::Shown);
  // This device name comes out only if the disassembler could decode the dumped bytes, so the
  // check does not rest on comparing the dump with the build's own file.
  EXPECT_THAT(Disassembly, HasSubstr("Device (COM0)"));
}

// A dump name cut to its limit after the number was added would give the three SSDTs one name,
// each overwriting the one before. The test types 204 characters, which still select the SSDTs by
// the first four.
TEST_F(AcpiViewBoardTest, DumpsOfALongTableNameEachKeepTheirNumber)
{
  // The files take the name's first 128 characters, then each table's own number.
  const std::string Typed = "SsDt" + std::string(200, 'y');
  // What is kept is "SsDt" and 124 of the 200 letters; with four digits and ".bin" each file name
  // has 136 characters.
  const std::string Kept = Typed.substr(0, 128);
  ASSERT_EQ(Type({"acpiview -s " + Typed + " -d >a s.txt", "echo %lasterror% >a status.txt"}).ExitCode, 0);
  std::string Expected;
  for (int Index = 0; Index < 3; Index++) {
    const std::string Name = Kept + "000" + std::to_string(Index) + ".bin";
    EXPECT_EQ(ReadBytes(Fs() / Name), ReadBytes(BoardTables() / ("ssdt" + std::to_string(Index) + ".aml"))) << Name;
    Expected += "Dumping ACPI table to : .\\" + Name + " ... DONE.\n";
  }
  EXPECT_EQ(Output("s.txt"), Expected);
  EXPECT_EQ(Output("status.txt"), "0x0\n");
  // Counts what is on the volume as well, so a further file under another shortened name would be
  // noticed even when the three expected ones are right.
  size_t Files = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(Fs())) {
    Files += Entry.path().filename().string().starts_with("SsDt") ? 1 : 0;
  }
  EXPECT_EQ(Files, 3u);
}

// Runs four forms of the command in one boot, each into a file of its own, so that the effect of
// one option can be judged without the output of the others.
TEST_F(AcpiViewBoardTest, OptionsShapeTheWalk)
{
  ASSERT_EQ(Type({"acpiview -q >a q.txt", "acpiview -s facp >a f.txt", "acpiview -s APICXYZ >a a.txt",
                  "acpiview -? >a help.txt"})
                .ExitCode,
            0);
  // Quiet: only the root pointer's own checksum line, no statistics.
  const std::string Quiet = Output("q.txt");
  EXPECT_EQ(Count(Quiet, "Table Checksum : "), 1u);
  EXPECT_THAT(Quiet, Not(HasSubstr("Statistics")));
  EXPECT_THAT(Quiet, HasSubstr(" --------------- SRAT Table --------------- "));
  // One table: the FADT printed, the DSDT it leads to walked but not shown.
  const std::string Fadt = Output("f.txt");
  // The text after the signature in a banner is the same for all tables, so a count of one shows
  // that no second table was printed. The next check says which one it was.
  EXPECT_EQ(Count(Fadt, " Table --------------- "), 1u);
  EXPECT_THAT(Fadt, HasSubstr(" --------------- FACP Table --------------- "));
  EXPECT_THAT(Fadt, HasSubstr("\nSummary:\n"));
  // Selecting one table keeps the statistics, unlike -q.
  EXPECT_TRUE(Fadt.ends_with("\nTable Statistics:\n\t0 Error(s)\n\t0 Warning(s)\n"));
  // A longer name selects by its first four characters.
  EXPECT_THAT(Output("a.txt"), HasSubstr(" --------------- APIC Table --------------- "));
  EXPECT_THAT(Output("help.txt"), HasSubstr("ACPIVIEW [[-?] | [[[[-l] | [-s AcpiTable [-d]]] [-q] [-h]] [-r Spec]]]"));
}

// The messages are read from the screen here, since the volume takes no redirected output.
TEST_F(AcpiViewBoardTest, DumpToAReadOnlyVolumeIsRefusedBeforeTheWalk)
{
  const auto Folder = State_.Path() / "ro";
  std::filesystem::create_directories(Folder);
  ASSERT_EQ(Type({"acpiview -s DSDT -d", "echo %lasterror%"}, {"--fs", Folder.string() + ",ro"}).ExitCode, 0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("acpiview: Unable to write to the current directory, check if media is writable.\n"));
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0x2\n"));
  // The line announcing a dump is absent, which shows that the refusal came before the selected
  // table was reached.
  EXPECT_THAT(Text, Not(HasSubstr("Dumping")));
  // Neither a dump nor a leftover of the write probe may appear in the host folder.
  EXPECT_TRUE(std::filesystem::is_empty(Folder));
}

// The file is compared as a whole: no banner and no statistics accompany the message. The status
// is zero all the same, so a script has to look at the text to learn that the table is absent.
TEST_F(AcpiViewBoardTest, AbsentTableIsReportedWithSuccess)
{
  ASSERT_EQ(Type({"acpiview -s HPET >a h.txt", "echo %lasterror%"}).ExitCode, 0);
  EXPECT_EQ(Output("h.txt"), "\nRequested ACPI Table not found.\n");
  EXPECT_THAT(Screen(), HasSubstr("echo %lasterror%\n0x0\n"));
}

// With --acpi none the board still boots to the shell, and the command itself fails: the error is
// printed and the status is not zero.
TEST_F(AcpiViewBoardTest, NoTablesGiveTheErrorAndNotFound)
{
  ASSERT_EQ(Type({"acpiview", "echo %lasterror%"}, {"--acpi", "none"}).ExitCode, 0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("ERROR: Failed to find ACPI Table Guid in System Configuration Table.\n"));
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0xE\n"));
}

TEST_F(AcpiViewBoardTest, OptionErrorsAreReported)
{
  ASSERT_EQ(
      Type({"acpiview -x", "echo %lasterror%", "acpiview -s", "acpiview -l -s APIC", "acpiview -d", "acpiview extra"})
          .ExitCode,
      0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("acpiview: Unknown flag - '-x'\n"));
  // The echo follows directly after the unknown flag, so this status belongs to that command; the
  // later ones are judged by their messages alone.
  EXPECT_THAT(Text, HasSubstr("echo %lasterror%\n0x2\n"));
  EXPECT_THAT(Text, HasSubstr("acpiview: Missing argument for flag - '-s'\n"));
  EXPECT_THAT(Text, HasSubstr("acpiview: Missing option '-s' required by flag - '-d'\n"));
  // These are the two commands without a message of their own above: -l together with -s, which
  // the usage text gives as alternatives, and the stray word.
  EXPECT_EQ(Count(Text, "acpiview: Too many arguments.\n"), 2u);
}

// A user's folder of tables: one that is no table stops the board at start.
TEST_F(AcpiViewBoardTest, AFileThatIsNoTableStopsTheBoard)
{
  const auto Folder = State_.Path() / "tables";
  std::filesystem::create_directories(Folder);
  // The folder starts as a full set the board accepts, so the refusal can only come from the one
  // file added to it.
  std::filesystem::copy(BoardTables(), Folder);
  // Eight bytes with a known signature, so the length alone is what the board can object to.
  WriteHostFile(Folder / "short.dat", "APIC1234");
  BoardResult Result = Type({"acpiview -l"}, {"--acpi", Folder.string()});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("short.dat is no ACPI table: it holds 8 bytes, fewer than the 36 of a table"));

  std::string Long = ReadBytes(BoardTables() / "spcr.aml");
  // The length field is a little-endian 32-bit number at offset 4. The table has 80 bytes, 0x50 in
  // its lowest byte; setting that byte to 0xFF makes the field say 255 while the file stays at 80.
  Long[4] = char(0xFF);
  WriteHostFile(Folder / "short.dat", Long);
  Result = Type({"acpiview -l"}, {"--acpi", Folder.string()});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr,
              HasSubstr("short.dat is no ACPI table: its length field says 255 bytes, past the file's 80"));
}

// The DSDT and the FACS are reached only through the FADT: a folder holding either without
// a FADT stops the board at start instead of publishing a set that leaves them out.
TEST_F(AcpiViewBoardTest, ADsdtOrFacsWithoutAFadtStopsTheBoard)
{
  for (const char *Name : {"dsdt", "facs"}) {
    SCOPED_TRACE(Name);
    // Each case has its own folder, otherwise the DSDT of the first round would still lie beside
    // the FACS of the second.
    const auto Folder = State_.Path() / (std::string("tables-") + Name);
    std::filesystem::create_directories(Folder);
    // A valid table of another kind, so the folder is not refused for holding no table at all.
    std::filesystem::copy_file(BoardTables() / "ssdt0.aml", Folder / "ssdt0.aml");
    std::string Table = ReadBytes(BoardTables() / "dsdt.aml");
    if (std::string(Name) == "facs") {
      Table = std::string(64, '\0');
      // The fifth character is the lowest byte of the length field: '@' is 0x40, the 64 bytes of
      // the string. The other length bytes stay zero.
      Table.replace(0, 5, "FACS@");
    }
    WriteHostFile(Folder / (std::string(Name) + ".dat"), Table);
    const BoardResult Result = Type({"acpiview -l"}, {"--acpi", Folder.string()});
    EXPECT_EQ(Result.ExitCode, 1);
    const std::string Signature = Table.substr(0, 4);
    EXPECT_THAT(Result.Stderr, HasSubstr((Folder / (std::string(Name) + ".dat")).string() + " is a " + Signature +
                                         " table, which only a FACP table points at, and the folder holds none"))
        << Result.Stderr;
    // The board ends before a shell could run the typed command, so no listing is printed.
    EXPECT_THAT(Result.Stdout, Not(HasSubstr("Installed Table(s)")));
  }
}

// A FADT of fewer bytes than its FIRMWARE_CTRL (36-39) or DSDT (40-43) field cannot point at
// the folder's FACS or DSDT: the board stops at start instead of publishing the set without it;
// one long enough for the field has the table walked.
TEST_F(AcpiViewBoardTest, AFadtTooShortToPointAtTheDsdtOrFacsStopsTheBoard)
{
  // Five bytes and 59 zeros make 64, the value of '@' in the length field.
  const std::string Facs = std::string("FACS@") + std::string(59, '\0');
  // Each field is tried on both sides of its limit. The DSDT field ends with byte 43, so 40 bytes
  // are refused and 44 accepted; FIRMWARE_CTRL ends with byte 39, so 36 are refused and 40
  // accepted.
  const struct {
    const char *Name;
    size_t FadtLength;
    std::string Pointed;
    const char *Error; // nullptr: the board boots and lists the pointed table
  } Cases[] = {
      {"dsdt-40", 40, ReadBytes(BoardTables() / "dsdt.aml"), "(40 bytes, fewer than 44)"},
      {"facs-36", 36, Facs, "(36 bytes, fewer than 40)"},
      {"dsdt-44", 44, ReadBytes(BoardTables() / "dsdt.aml"), nullptr},
      {"facs-40", 40, Facs, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto Folder = State_.Path() / (std::string("tables-") + Case.Name);
    std::filesystem::create_directories(Folder);
    std::string Fadt = ReadBytes(BoardTables() / "facp.aml").substr(0, Case.FadtLength);
    // The header has to state the shortened length, or the file would be refused for a length past
    // its end before the pointer fields matter. The lengths used here, 36 to 44, fit in the lowest
    // byte, and the other three are cleared. The checksum byte keeps the full table's value.
    Fadt[4] = char(Case.FadtLength);
    Fadt[5] = Fadt[6] = Fadt[7] = 0;
    WriteHostFile(Folder / "facp.dat", Fadt);
    // The neutral file name shows that the board goes by the signature in the file, which is also
    // what its message names.
    WriteHostFile(Folder / "pointed.dat", Case.Pointed);
    const BoardResult Result = Type({"acpiview -l"}, {"--acpi", Folder.string()});
    const std::string Signature = Case.Pointed.substr(0, 4);
    if (Case.Error == nullptr) {
      EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
      // The listing is not redirected in this test, so it is found in the board's standard output.
      // The dot and space before the signature tie the match to a numbered entry.
      EXPECT_THAT(Result.Stdout, HasSubstr(". " + Signature + "\n")) << Result.Stdout;
      continue;
    }
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_THAT(Result.Stderr,
                HasSubstr((Folder / "pointed.dat").string() + " is a " + Signature + " table, and the FACP table " +
                          (Folder / "facp.dat").string() + " is too short to point at it " + Case.Error))
        << Result.Stderr;
    EXPECT_THAT(Result.Stdout, Not(HasSubstr("Installed Table(s)")));
  }
}

// A dump's own root tables are ignored: the board builds its own and the rest is walked.
TEST_F(AcpiViewBoardTest, AUsersDumpIsPublishedWithNewRootTables)
{
  const auto Folder = State_.Path() / "dump";
  std::filesystem::create_directories(Folder);
  for (const char *Name : {"facp", "dsdt", "madt", "gtdt", "dbg2", "spcr"}) {
    std::filesystem::copy_file(BoardTables() / (std::string(Name) + ".aml"), Folder / (std::string(Name) + ".dat"));
  }
  // Only the signature is filled in, eight characters with the trailing space; the rest, the XSDT
  // address included, is zero. A board that published this root pointer would lead nowhere.
  std::string Rsdp(36, '\0');
  Rsdp.replace(0, 8, "RSD PTR ");
  WriteHostFile(Folder / "rsdp.dat", Rsdp);
  // Takes the SPCR's bytes under another signature: the length field fits the file, but what
  // follows the header is no list of table addresses, and the checksum no longer matches.
  std::string Xsdt = ReadBytes(BoardTables() / "spcr.aml");
  Xsdt.replace(0, 4, "XSDT");
  WriteHostFile(Folder / "xsdt.dat", Xsdt);
  ASSERT_EQ(Type({"acpiview -l -r 0 >a l.txt", "acpiview >a all.txt"}, {"--acpi", Folder.string()}).ExitCode, 0);
  // The order follows the file names dbg2, gtdt, madt and spcr, with madt shown under its
  // signature APIC, while the DSDT moves up behind the FADT. The two root tables appear once each,
  // as the board's own.
  EXPECT_EQ(Output("l.txt"), "\nInstalled Table(s):\n\t   1. RSDP\n\t   2. XSDT\n\t   3. FACP\n\t   4. DSDT\n"
                             "\t   5. DBG2\n\t   6. GTDT\n\t   7. APIC\n\t   8. SPCR\n"
                             "\nINFO: SBBR v1.0: All mandatory ACPI tables are installed\n");
  // The false root tables would have shown up here as errors if the walk had used them.
  EXPECT_THAT(Output("all.txt"), HasSubstr("\t0 Error(s)\n\t0 Warning(s)\n"));
}

// Field by field against the ACPI compiler's disassembly of the same bytes (the tables
// as acpiview dumps them from the board).
enum class ValueKind { Hex, Dec, Text };

// Joins one field's label in the disassembly with its label in acpiview's output. Labels repeat
// within a table, so each side has its own occurrence number: in the FADT the first "FACS Address"
// is the 32-bit FIRMWARE_CTRL and the second the 64-bit X_FIRMWARE_CTRL. Kind tells how acpiview
// prints the value; the disassembler's numbers are read as hexadecimal for Hex and Dec alike.
struct FieldPair {
  const char *Disassembler;
  unsigned DisassemblerIndex; // the occurrence of the label in the table, from 0
  const char *AcpiView;
  unsigned AcpiViewIndex;
  ValueKind Kind;
};

// The fields peculiar to one table. The common header is not repeated here, since the test puts
// HeaderPairs in front of each list.
struct TableFields {
  const char *Signature;
  std::vector<FieldPair> Fields;
};

using LabelledValues = std::map<std::string, std::vector<std::string>>;

// Strips spaces from both ends and keeps those inside: "  a b " gives "a b". Text of nothing but
// spaces gives an empty string, which needs its own branch because there is no first position to
// count from.
std::string Trim(const std::string &Text)
{
  const size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) {
    return "";
  }
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

// "[02Ch 0044   4]   Label : value [comment]" lines of a disassembly.
LabelledValues DisassemblerFields(const std::string &Text)
{
  // The label is matched as briefly as possible, so it ends at the first " : " and a later one
  // stays in the value. Rows without the bracketed offset at the front, such as the raw dump, do
  // not match and are passed over.
  static const std::regex Line(R"(^\[[0-9A-F]+h [0-9]+ +[0-9]+\] +(.*?) : (.*)$)");
  LabelledValues Values;
  std::istringstream In(Text);
  for (std::string Row; std::getline(In, Row);) {
    std::smatch Match;
    if (std::regex_match(Row, Match, Line)) {
      // Values are appended in the order of the rows, so a position in the vector is the
      // occurrence number FieldPair uses.
      Values[Trim(Match[1])].push_back(Match[2]);
    }
  }
  return Values;
}

// "  Label   : value" lines of one table's section of acpiview's walk.
LabelledValues AcpiViewFields(const std::string &Walk, const std::string &Signature)
{
  LabelledValues Values;
  const std::string Banner = " --------------- " + Signature + " Table --------------- ";
  // Finds the first section of that signature; with several tables of one signature the later ones
  // are not read.
  const size_t Start = Walk.find(Banner);
  if (Start == std::string::npos) {
    return Values;
  }
  // The fields follow the raw dump and its checksum line.
  const size_t Fields = Walk.find("Table Checksum : ", Start);
  const size_t End = Walk.find(" --------------- ", Start + Banner.size());
  // A checksum line beyond the next banner belongs to another table, so this section has no fields
  // to read. For the last table End is npos: the comparison is then false, and the substring below
  // runs to the end of the text.
  if (Fields == std::string::npos || Fields > End) {
    return Values;
  }
  std::istringstream In(Walk.substr(Fields, End - Fields));
  for (std::string Row; std::getline(In, Row);) {
    const size_t Colon = Row.find(" : ");
    // Rows without the separator are headings or blank. The checksum row has one but is no field
    // of the table; it would not have a partner in the disassembly.
    if (Colon == std::string::npos || Row.starts_with("Table Checksum")) {
      continue;
    }
    Values[Trim(Row.substr(0, Colon))].push_back(Row.substr(Colon + 3));
  }
  return Values;
}

// Gives the value at a zero-based occurrence. An unknown label and too few occurrences both give
// nullopt, so the caller can fail the test with the label's name instead of comparing an invented
// value.
std::optional<std::string> Nth(const LabelledValues &Values, const std::string &Label, unsigned Index)
{
  const auto Found = Values.find(Label);
  if (Found == Values.end() || Found->second.size() <= Index) {
    return std::nullopt;
  }
  return Found->second[Index];
}

// A disassembler value as a number or text: hexadecimal digits, or text in quotes.
std::string DisassemblerValue(const std::string &Value, ValueKind Kind)
{
  if (Kind == ValueKind::Text) {
    const size_t Open = Value.find('"');
    const size_t Close = Value.rfind('"');
    // Takes what lies between the first and the last quote, so padding inside the quotes is kept.
    // With no quote, or a single one that both searches find, the trimmed value is used whole.
    return Open == std::string::npos || Close == Open ? Trim(Value) : Value.substr(Open + 1, Close - Open - 1);
  }
  // Cuts off a trailing comment at the first space and writes the number in decimal, the form
  // AcpiViewValue returns too: "00000050 [comment]" gives "80". Leading zeros and the difference
  // between number bases thus have no effect on the comparison.
  return std::to_string(std::stoull(Value.substr(0, Value.find(' ')), nullptr, 16));
}

// Brings acpiview's text to the same form as DisassemblerValue: "0x50" read as Hex and "80" read
// as Dec both give "80".
std::string AcpiViewValue(const std::string &Value, ValueKind Kind)
{
  switch (Kind) {
  case ValueKind::Hex:
    return std::to_string(std::stoull(Value.substr(Value.starts_with("0x") ? 2 : 0), nullptr, 16));
  case ValueKind::Dec:
    return std::to_string(std::stoull(Value, nullptr, 10));
  default:
    // Going through c_str() ends the text at its first zero byte, which a fixed-width name field
    // can contain and which would otherwise make equal names differ.
    return Trim(std::string(Value.c_str()));
  }
}

// The header fields shared by the listed tables. The two programs differ in wording for some, such
// as "Asl Compiler ID" and "Creator ID", and in the base for the length: acpiview prints it in
// decimal, the disassembler in hexadecimal.
std::vector<FieldPair> HeaderPairs()
{
  return {{"Signature", 0, "Signature", 0, ValueKind::Text},
          {"Table Length", 0, "Length", 0, ValueKind::Dec},
          {"Revision", 0, "Revision", 0, ValueKind::Dec},
          {"Checksum", 0, "Checksum", 0, ValueKind::Hex},
          {"Oem ID", 0, "Oem ID", 0, ValueKind::Text},
          {"Oem Table ID", 0, "Oem Table ID", 0, ValueKind::Text},
          {"Oem Revision", 0, "Oem Revision", 0, ValueKind::Hex},
          {"Asl Compiler ID", 0, "Creator ID", 0, ValueKind::Text},
          {"Asl Compiler Revision", 0, "Creator Revision", 0, ValueKind::Hex}};
}

using K = ValueKind;
// The occurrence numbers of one pair can differ because the labels do. The disassembler calls the
// header's length "Table Length" and acpiview calls it "Length", so a DBG2 device's length is
// number 0 on one side and 1 on the other. Likewise acpiview puts an index into "Private resources
// [1]", whose first occurrence is the third "Private Resource" of the disassembly. Adding a
// subtable to a board table can shift these numbers.
const TableFields kTableFields[] = {
    {"FACP",
     {{"FACS Address", 0, "FIRMWARE_CTRL", 0, K::Hex},
      {"DSDT Address", 0, "DSDT", 0, K::Hex},
      {"PM Profile", 0, "Preferred_PM_Profile", 0, K::Hex},
      {"Flags (decoded below)", 0, "Flags", 0, K::Hex},
      {"Space ID", 0, "Address Space ID", 0, K::Hex},
      {"Bit Width", 0, "Register Bit Width", 0, K::Hex},
      {"Address", 0, "Address", 0, K::Hex},
      {"Value to cause reset", 0, "RESET_VALUE", 0, K::Hex},
      {"ARM Flags (decoded below)", 0, "ARM_BOOT_ARCH", 0, K::Hex},
      {"FADT Minor Revision", 0, "FADT Minor Version", 0, K::Hex},
      {"FACS Address", 1, "X_FIRMWARE_CTRL", 0, K::Hex},
      {"DSDT Address", 1, "X_DSDT", 0, K::Hex},
      {"Address", 10, "Address", 10, K::Hex}}},
    {"APIC",
     {{"Local Apic Address", 0, "Local Interrupt Controller Address", 0, K::Hex},
      {"Flags (decoded below)", 0, "Flags", 0, K::Hex},
      {"CPU Interface Number", 3, "CPU Interface Number", 3, K::Hex},
      {"Processor UID", 2, "ACPI Processor UID", 2, K::Hex},
      {"Flags (decoded below)", 1, "Flags", 1, K::Hex},
      {"Performance Interrupt", 0, "Performance Interrupt GSIV", 0, K::Hex},
      {"Virtual GIC Base Address", 1, "GICV", 1, K::Hex},
      {"Hypervisor GIC Base Address", 2, "GICH", 2, K::Hex},
      {"Virtual GIC Interrupt", 3, "VGIC Maintenance interrupt", 3, K::Hex},
      {"ARM MPIDR", 3, "MPIDR", 3, K::Hex},
      {"SPE Overflow Interrupt", 0, "SPE overflow Interrupt", 0, K::Hex},
      {"Base Address", 4, "Physical Base Address", 4, K::Hex},
      {"Version", 0, "GIC Version", 0, K::Dec},
      {"Base Address", 5, "Discovery Range Base Address", 0, K::Hex},
      {"Length", 6, "Discovery Range Length", 0, K::Hex},
      {"Translation ID", 0, "GIC ITS ID", 0, K::Hex},
      {"Base Address", 6, "Physical Base Address", 5, K::Hex}}},
    {"GTDT",
     {{"Counter Block Address", 0, "CntControlBase Physical Address", 0, K::Hex},
      {"Secure EL1 Interrupt", 0, "Secure EL1 timer GSIV", 0, K::Hex},
      {"EL1 Flags (decoded below)", 0, "Secure EL1 timer FLAGS", 0, K::Hex},
      {"Non-Secure EL1 Interrupt", 0, "Non-Secure EL1 timer GSIV", 0, K::Hex},
      {"Virtual Timer Interrupt", 0, "Virtual timer GSIV", 0, K::Hex},
      {"Non-Secure EL2 Interrupt", 0, "Non-Secure EL2 timer GSIV", 0, K::Hex},
      {"Counter Read Block Address", 0, "CntReadBase Physical address", 0, K::Hex},
      {"Platform Timer Count", 0, "Platform Timer Count", 0, K::Dec},
      {"Platform Timer Offset", 0, "Platform Timer Offset", 0, K::Hex},
      {"Virtual EL2 Timer GSIV", 0, "Virtual EL2 Timer GSIV", 0, K::Hex},
      {"Block Address", 0, "Physical address (CntCtlBase)", 0, K::Hex},
      {"Timer Count", 0, "Timer Count", 0, K::Dec},
      {"Timer Offset", 0, "Timer Offset", 0, K::Dec},
      {"Frame Number", 0, "Frame Number", 0, K::Dec},
      {"Base Address", 0, "Physical address (CntBaseX)", 0, K::Hex},
      {"EL0 Base Address", 0, "Physical address (CntEL0BaseX)", 0, K::Hex},
      {"Timer Interrupt", 0, "Physical Timer GSIV", 0, K::Hex},
      {"Refresh Frame Address", 0, "RefreshFrame Physical address", 0, K::Hex},
      {"Control Frame Address", 0, "ControlFrame Physical address", 0, K::Hex},
      {"Timer Interrupt", 1, "Watchdog Timer GSIV", 0, K::Hex}}},
    {"SPCR",
     {{"Interface Type", 0, "Interface Type", 0, K::Dec},
      {"Space ID", 0, "Address Space ID", 0, K::Hex},
      {"Bit Width", 0, "Register Bit Width", 0, K::Hex},
      {"Encoded Access Width", 0, "Address Size", 0, K::Hex},
      {"Address", 0, "Address", 0, K::Hex},
      {"Interrupt Type", 0, "Interrupt Type", 0, K::Dec},
      {"PCAT-compatible IRQ", 0, "IRQ", 0, K::Dec},
      {"Interrupt", 0, "Global System Interrupt", 0, K::Hex},
      {"Baud Rate", 0, "Baud Rate", 0, K::Dec},
      {"Parity", 0, "Parity", 0, K::Dec},
      {"Stop Bits", 0, "Stop Bits", 0, K::Dec},
      {"Terminal Type", 0, "Terminal Type", 0, K::Dec},
      {"PCI Device ID", 0, "PCI Device ID", 0, K::Hex},
      {"PCI Vendor ID", 0, "PCI Vendor ID", 0, K::Hex}}},
    {"DBG2",
     {{"Info Offset", 0, "OffsetDbgDeviceInfo", 0, K::Hex},
      {"Info Count", 0, "NumberDbgDeviceInfo", 0, K::Dec},
      {"Revision", 1, "Revision", 1, K::Dec},
      {"Length", 0, "Length", 1, K::Dec},
      {"Register Count", 0, "Generic Address Registers Count", 0, K::Dec},
      {"Namepath Length", 0, "NameSpace String Length", 0, K::Dec},
      {"Namepath Offset", 0, "NameSpace String Offset", 0, K::Hex},
      {"Port Type", 0, "Port Type", 0, K::Hex},
      {"Port Subtype", 0, "Port SubType", 0, K::Hex},
      {"Base Address Offset", 0, "Base Address Register Offset", 0, K::Hex},
      {"Address Size Offset", 0, "Address Size Offset", 0, K::Hex},
      {"Bit Width", 0, "Register Bit Width", 0, K::Hex},
      {"Encoded Access Width", 0, "Address Size", 0, K::Hex},
      {"Address", 0, "Address", 0, K::Hex},
      {"Address Size", 0, "Address Size", 1, K::Hex},
      {"Namepath", 0, "NameSpace String", 0, K::Text}}},
    {"MCFG",
     {{"Reserved", 0, "Reserved", 0, K::Hex},
      {"Base Address", 0, "Base Address", 0, K::Hex},
      {"Segment Group Number", 0, "PCI Segment Group No.", 0, K::Hex},
      {"Start Bus Number", 0, "Start Bus No.", 0, K::Hex},
      {"End Bus Number", 0, "End Bus No.", 0, K::Hex},
      {"Reserved", 1, "Reserved", 1, K::Hex}}},
    {"IORT",
     {{"Node Count", 0, "Number of IORT Nodes", 0, K::Dec},
      {"Node Offset", 0, "Offset to Array of IORT Nodes", 0, K::Hex},
      {"Type", 1, "Type", 1, K::Hex},
      {"Length", 1, "Length", 2, K::Dec},
      {"Mapping Count", 1, "Number of ID mappings", 1, K::Dec},
      {"Mapping Offset", 1, "Reference to ID Array", 1, K::Hex},
      {"ItsCount", 0, "Number of ITSs", 0, K::Dec},
      {"Identifiers", 0, "GIC ITS Identifier", 0, K::Dec},
      {"Base Address", 0, "Base Address", 0, K::Hex},
      {"Event GSIV", 0, "Event", 0, K::Hex},
      {"PRI GSIV", 0, "PRI", 0, K::Hex},
      {"GERR GSIV", 0, "GERR", 0, K::Hex},
      {"Sync GSIV", 0, "Sync", 0, K::Hex},
      {"Input base", 1, "Input base", 1, K::Hex},
      {"ID Count", 1, "Number of IDs", 1, K::Hex},
      {"Output Reference", 0, "Output reference", 0, K::Hex},
      {"Output Reference", 1, "Output reference", 1, K::Hex},
      {"ATS Attribute", 0, "ATS Attribute", 0, K::Hex},
      {"PCI Segment Number", 0, "PCI Segment number", 0, K::Hex},
      {"Memory Size Limit", 0, "Memory access size limit", 0, K::Hex}}},
    {"PPTT",
     {{"Subtable Type", 1, "Type", 1, K::Hex},
      {"Length", 0, "Length", 1, K::Dec},
      {"Flags (decoded below)", 0, "Flags", 0, K::Hex},
      {"Parent", 1, "Parent", 1, K::Hex},
      {"ACPI Processor ID", 2, "ACPI Processor ID", 2, K::Hex},
      {"Private Resource Number", 1, "Number of private resources", 1, K::Dec},
      {"Private Resource", 0, "Private resources [0]", 0, K::Hex},
      {"Private Resource", 2, "Private resources [1]", 0, K::Hex},
      {"Next Level of Cache", 1, "Next Level of Cache", 1, K::Hex},
      {"Size", 0, "Size", 0, K::Hex},
      {"Number of Sets", 0, "Number of sets", 0, K::Dec},
      {"Associativity", 0, "Associativity", 0, K::Dec},
      {"Attributes", 2, "Attributes", 2, K::Hex},
      {"Line Size", 2, "Line size", 2, K::Dec}}},
    {"SRAT",
     {{"Table Revision", 0, "Reserved", 0, K::Hex},
      {"Subtable Type", 4, "Type", 4, K::Hex},
      {"Proximity Domain", 5, "Proximity Domain", 5, K::Hex},
      {"Acpi Processor UID", 3, "ACPI Processor UID", 3, K::Hex},
      {"Flags (decoded below)", 4, "Flags", 4, K::Hex},
      {"Clock Domain", 0, "Clock Domain", 0, K::Hex},
      {"Base Address", 0, "Base Address Low", 0, K::Hex},
      {"Address Length", 1, "Length Low", 1, K::Hex},
      {"ITS ID", 0, "ITS Id", 0, K::Hex}}},
    {"SLIT", {{"Localities", 0, "Number of System Localities", 0, K::Hex}}},
    {"BGRT",
     {{"Version", 0, "Version", 0, K::Dec},
      {"Status (decoded below)", 0, "Status", 0, K::Hex},
      {"Image Type", 0, "Image Type", 0, K::Hex},
      {"Image Address", 0, "Image Address", 0, K::Hex},
      {"Image OffsetX", 0, "Image Offset X", 0, K::Dec},
      {"Image OffsetY", 0, "Image Offset Y", 0, K::Dec}}},
};

TEST_F(AcpiViewBoardTest, FieldsMatchTheDisassemblerOfTheSameBytes)
{
  // The walk and the dumps come from one boot, so both show the same tables at the same addresses;
  // the FADT's pointers are among the fields compared.
  std::vector<std::string> Lines = {"acpiview >a all.txt"};
  for (const TableFields &Table : kTableFields) {
    Lines.push_back(std::string("acpiview -s ") + Table.Signature + " -d");
  }
  ASSERT_EQ(Type(Lines).ExitCode, 0);
  const std::string Walk = Output("all.txt");

  for (const TableFields &Table : kTableFields) {
    SCOPED_TRACE(Table.Signature);
    // The dump is named by the signature as typed, here in capitals, and 0000 stands for the first
    // table of that signature.
    const auto Dump = Fs() / (std::string(Table.Signature) + "0000.bin");
    ASSERT_TRUE(std::filesystem::exists(Dump));
    const auto Stem = State_.Path() / Table.Signature;
    const std::string Disassembly = HostOutput("iasl -d -p " + Stem.string() + " " + Dump.string() +
                                                   " >/dev/null 2>&1 && cat " + Stem.string() + ".dsl",
                                               HostErrors::Shown);
    // If iasl is not installed or fails, the command's output lacks this heading. Stopping here
    // gives that as the reason, and not a long row of absent labels.
    ASSERT_THAT(Disassembly, HasSubstr("Raw Table Data")) << "iasl -d is needed: " << Disassembly;
    const LabelledValues Reference = DisassemblerFields(Disassembly);
    const LabelledValues Shown = AcpiViewFields(Walk, Table.Signature);

    std::vector<FieldPair> Pairs = HeaderPairs();
    Pairs.insert(Pairs.end(), Table.Fields.begin(), Table.Fields.end());
    for (const FieldPair &Pair : Pairs) {
      const auto Expected = Nth(Reference, Pair.Disassembler, Pair.DisassemblerIndex);
      const auto Actual = Nth(Shown, Pair.AcpiView, Pair.AcpiViewIndex);
      // These stop the test because an empty optional must not be dereferenced in the comparison
      // below.
      ASSERT_TRUE(Expected.has_value()) << Pair.Disassembler;
      ASSERT_TRUE(Actual.has_value()) << Pair.AcpiView;
      EXPECT_EQ(AcpiViewValue(*Actual, Pair.Kind), DisassemblerValue(*Expected, Pair.Kind))
          << Pair.Disassembler << " / " << Pair.AcpiView << ": " << *Expected << " / " << *Actual;
    }
  }

  // The distance matrix, row by row.
  const std::string Disassembly = ReadText(State_.Path() / "SLIT.dsl");
  const LabelledValues Reference = DisassemblerFields(Disassembly);
  // The matrix has two localities. Its values carry no label in acpiview's output, so the pairs
  // above cannot cover them, and the expected row is built as text instead.
  for (unsigned Row = 0; Row < 2; Row++) {
    const auto Expected = Nth(Reference, "Locality   " + std::to_string(Row), 0);
    ASSERT_TRUE(Expected.has_value());
    std::istringstream Bytes(*Expected);
    char Line[64];
    std::snprintf(Line, sizeof(Line), " (%3u) ", Row);
    std::string Shown = Line;
    for (std::string Byte; Bytes >> Byte;) {
      // The disassembler lists the distances as hexadecimal bytes, while acpiview shows them in
      // decimal in columns of seven characters: "0A" becomes 10, padded to three digits with two
      // spaces on either side.
      std::snprintf(Line, sizeof(Line), "  %3lu  ", std::stoul(Byte, nullptr, 16));
      Shown += Line;
    }
    // The line ends on both sides make this a match of the whole row, so a matrix with a further
    // column would fail.
    EXPECT_THAT(Walk, HasSubstr("\n" + Shown + "\n"));
  }
}

// The processor's own timers are private peripheral interrupts (16 to 31), and their
// flags use only the defined bits (mode, polarity, always-on), as an Arm board wires them.
TEST_F(AcpiViewBoardTest, TheGtdtsProcessorTimersArePrivateInterruptsWithDefinedFlags)
{
  ASSERT_EQ(Type({"acpiview -s GTDT -d"}).ExitCode, 0);
  const auto Stem = State_.Path() / "GTDT";
  const std::string Disassembly = HostOutput("iasl -d -p " + Stem.string() + " " + (Fs() / "GTDT0000.bin").string() +
                                                 " >/dev/null 2>&1 && cat " + Stem.string() + ".dsl",
                                             HostErrors::Shown);
  ASSERT_THAT(Disassembly, HasSubstr("Raw Table Data")) << "iasl -d is needed: " << Disassembly;
  const LabelledValues Fields = DisassemblerFields(Disassembly);
  // Pairs each timer's interrupt with its flags. The labels are the disassembler's, and the first
  // timer's flags are called "EL1 Flags" there without the word Secure.
  const std::pair<const char *, const char *> kTimers[] = {
      {"Secure EL1 Interrupt", "EL1 Flags (decoded below)"},
      {"Non-Secure EL1 Interrupt", "NEL1 Flags (decoded below)"},
      {"Virtual Timer Interrupt", "VT Flags (decoded below)"},
      {"Non-Secure EL2 Interrupt", "NEL2 Flags (decoded below)"},
      {"Virtual EL2 Timer GSIV", "Virtual EL2 Timer Flags"},
  };
  for (const auto &[Interrupt, Flags] : kTimers) {
    SCOPED_TRACE(Interrupt);
    const auto Gsiv = Nth(Fields, Interrupt, 0);
    const auto Bits = Nth(Fields, Flags, 0);
    // Both values are needed before either is dereferenced, and the whole disassembly is printed
    // so that a changed label can be found.
    ASSERT_TRUE(Gsiv.has_value() && Bits.has_value()) << Disassembly;
    EXPECT_GE(std::stoul(*Gsiv, nullptr, 16), 16u);
    EXPECT_LE(std::stoul(*Gsiv, nullptr, 16), 31u);
    // The mask leaves the three lowest bits free and requires the others to be zero: 0x4 passes,
    // 0x8 does not.
    EXPECT_EQ(std::stoul(*Bits, nullptr, 16) & ~0x7ul, 0u) << *Bits;
  }
}

// A revision 2 GTDT has no virtual EL2 timer fields: its platform timers follow the counter
// read block at offset 96, and those bytes are shown as the timers the disassembler reads.
TEST_F(AcpiViewBoardTest, ARevision2GtdtShowsItsPlatformTimersWhereTheVirtualEl2FieldsWouldBe)
{
  // The first command's output is the text under test, and the second writes the same table to a
  // file for the disassembler.
  ASSERT_EQ(Type({"acpiview -s GTDT >a out.txt", "acpiview -s GTDT -d"}, {"--acpi", TableSet("GtdtRevision2").string()})
                .ExitCode,
            0);
  const std::string Text = Output("out.txt");
  EXPECT_THAT(Text, Not(HasSubstr("Virtual EL2"))) << Text;
  // 0x60 is 96, where this table's platform timers begin. The length of 60 is a 20-byte block
  // header and one 40-byte timer, so the block was read from its true start and not from shifted
  // bytes.
  EXPECT_THAT(Text, HasSubstr("  Platform Timer Offset              : 0x60\n"
                              "  GT Block                           :\n"
                              "    Type                             : 0x0\n"
                              "    Length                           : 60\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("\t0 Error(s)\n\t0 Warning(s)\n")) << Text;

  const auto Stem = State_.Path() / "GTDT";
  const std::string Disassembly = HostOutput("iasl -d -p " + Stem.string() + " " + (Fs() / "GTDT0000.bin").string() +
                                                 " >/dev/null 2>&1 && cat " + Stem.string() + ".dsl",
                                             HostErrors::Shown);
  ASSERT_THAT(Disassembly, HasSubstr("Raw Table Data")) << "iasl -d is needed: " << Disassembly;
  const LabelledValues Reference = DisassemblerFields(Disassembly);
  const LabelledValues Shown = AcpiViewFields(Text, "GTDT");
  // These fields lie in the part a wrong offset would garble. "Timer Interrupt" appears twice:
  // number 0 is the block's timer and number 1 the watchdog that follows it.
  const FieldPair kTimers[] = {{"Platform Timer Count", 0, "Platform Timer Count", 0, K::Dec},
                               {"Block Address", 0, "Physical address (CntCtlBase)", 0, K::Hex},
                               {"Timer Count", 0, "Timer Count", 0, K::Dec},
                               {"Base Address", 0, "Physical address (CntBaseX)", 0, K::Hex},
                               {"Timer Interrupt", 0, "Physical Timer GSIV", 0, K::Hex},
                               {"Refresh Frame Address", 0, "RefreshFrame Physical address", 0, K::Hex},
                               {"Timer Interrupt", 1, "Watchdog Timer GSIV", 0, K::Hex}};
  for (const FieldPair &Pair : kTimers) {
    const auto Expected = Nth(Reference, Pair.Disassembler, Pair.DisassemblerIndex);
    const auto Actual = Nth(Shown, Pair.AcpiView, Pair.AcpiViewIndex);
    ASSERT_TRUE(Expected.has_value()) << Pair.Disassembler;
    ASSERT_TRUE(Actual.has_value()) << Pair.AcpiView << "\n" << Text;
    EXPECT_EQ(AcpiViewValue(*Actual, Pair.Kind), DisassemblerValue(*Expected, Pair.Kind)) << Pair.AcpiView;
  }
}

// Faulty sets compiled from ASL variants of the board's tables.
struct FaultySetCase {
  const char *Set;
  const char *Command;
  std::vector<std::string> Lines; // each shown once, in this order
  unsigned ErrorLines;            // lines holding "ERROR"
  unsigned Errors;                // the statistics' counts
  unsigned Warnings;
  // The defaults let the cases without a repeated text leave out the last two members.
  const char *Repeated = nullptr; // a text shown RepeatCount times
  unsigned RepeatCount = 0;
};

// Takes the boot and output helpers from the fixture and the current case from the parameter
// interface; TEST_P needs both.
class AcpiViewFaultySetTest : public AcpiViewBoardTest, public ::testing::WithParamInterface<FaultySetCase> {};

TEST_P(AcpiViewFaultySetTest, ReportsEachFaultAndCountsIt)
{
  const FaultySetCase &Case = GetParam();
  ASSERT_EQ(Type({std::string(Case.Command) + " >a out.txt"}, {"--acpi", TableSet(Case.Set).string()}).ExitCode, 0);
  const std::string Text = Output("out.txt");
  size_t At = 0;
  for (const std::string &Line : Case.Lines) {
    // Starting behind the previous match forces the listed order, and the count below rules out a
    // second showing anywhere in the text.
    const size_t Found = Text.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << Line << "\n" << Text;
    EXPECT_EQ(Count(Text, Line), 1u) << Line;
    At = Found + Line.size();
  }
  EXPECT_EQ(Count(Text, "ERROR"), Case.ErrorLines) << Text;
  if (Case.Repeated != nullptr) {
    EXPECT_EQ(Count(Text, Case.Repeated), Case.RepeatCount) << Text;
  }
  EXPECT_EQ(Count(Text, "WARNING"), Case.Warnings) << Text;
  // A listing prints no statistics, so for the -l cases the Errors member is not compared with
  // anything.
  if (std::string(Case.Command).find("-l") == std::string::npos) {
    EXPECT_THAT(Text, HasSubstr("\t" + std::to_string(Case.Errors) + " Error(s)\n\t" + std::to_string(Case.Warnings) +
                                " Warning(s)\n"));
  }
}

// NoPptt is used twice on purpose: the same set fails the check for v1.2 and passes the one for
// v1.1, which shows that the PPTT is demanded from v1.2 on. In MadtTemplate the eleven structure
// types 0 to 10 are each unknown to the command, hence eleven errors.
const FaultySetCase kFaultySets[] = {
    {"MadtTemplate",
     "acpiview -s APIC",
     {"ERROR: Unknown Interrupt Controller Structure, Type = 0, Length = 8\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 1, Length = 12\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 2, Length = 10\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 3, Length = 8\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 4, Length = 6\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 5, Length = 12\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 6, Length = 16\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 7, Length = 22\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 8, Length = 16\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 9, Length = 16\n",
      "ERROR: Unknown Interrupt Controller Structure, Type = 10, Length = 12\n"},
     11,
     11,
     0},
    {"TwoGicd", "acpiview -s APIC", {"ERROR: Only one GICD must be present, GICDCount = 2\n"}, 1, 1, 0, "\n  GICD ", 2},
    {"FadtWithFacs",
     "acpiview -s FACP",
     {"ERROR: HW_REDUCED_ACPI flag must be set for ARM platforms.",
      "ERROR: X Firmware Control must be zero for ARM platforms."},
     2,
     2,
     0},
    {"AsymmetricSlit",
     "acpiview -s SLIT",
     {"ERROR: Relative distances for Element[0x0][0x1] ( 20) and \nElement[0x1][0x0] ( 21) do not match.\n",
      "ERROR: Relative distances for Element[0x1][0x0] ( 21) and \nElement[0x0][0x1] ( 20) do not match.\n"},
     2,
     2,
     0},
    {"BadPpttCaches",
     "acpiview -s PPTT",
     {"WARNING: Without ARMv8.3-CCIDX, the maximum cache number of sets must be less than or equal to 32768.",
      "ERROR: Cache associativity must be greater than 0", "ERROR: The cache line size is not a power of 2.",
      "ERROR: The cache line size must be between 16 and 2048 bytes on ARM Platforms."},
     3,
     3,
     1},
    {"SpcrInterruptType1", "acpiview -s SPCR", {"ERROR: InterruptType = 1. This must be 8 on ARM Platforms"}, 1, 1, 0},
    {"NoPptt", "acpiview -l -r 2", {"\nERROR: SBBR v1.2: Mandatory PPTT table is missing\n"}, 1, 1, 0},
    {"NoPptt", "acpiview -l -r 1", {"\nINFO: SBBR v1.1: All mandatory ACPI tables are installed\n"}, 0, 0, 0},
    {"MadtChecksum", "acpiview -s APIC", {"Table Checksum : FAILED (0xFF)\n"}, 0, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Sets, AcpiViewFaultySetTest, ::testing::ValuesIn(kFaultySets),
                         [](const ::testing::TestParamInfo<FaultySetCase> &Info) {
                           // The index is added because test names must be unique and a set can
                           // occur more than once: the two NoPptt cases become NoPptt6 and
                           // NoPptt7.
                           return std::string(Info.param.Set) + std::to_string(Info.index);
                         });

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// The signatures acpiview -l lists, in its order.
std::vector<std::string> ListedTables(const std::string &Listing)
{
  std::vector<std::string> Signatures;
  // Matches the numbered entries only, so the heading and the line about mandatory tables are
  // passed over. The expression is a named object because the iterator below keeps a pointer to
  // it.
  const std::regex Entry("\t +[0-9]+\\. ([A-Z0-9]{4})\n");
  for (auto It = std::sregex_iterator(Listing.begin(), Listing.end(), Entry); It != std::sregex_iterator(); ++It) {
    Signatures.push_back((*It)[1]);
  }
  return Signatures;
}

// The disassembly of a table's dump without the lines naming where the board placed its
// tables (the FADT's pointers) or the checksum over them, and without iasl's own heading
// and raw bytes.
std::string DisassemblyBody(const std::filesystem::path &Dump, const std::filesystem::path &Stem)
{
  const std::string Text = HostOutput("iasl -d -p " + Stem.string() + " " + Dump.string() + " >/dev/null 2>&1 && cat " +
                                          Stem.string() + ".dsl",
                                      HostErrors::Shown);
  std::istringstream Lines(Text);
  std::string Body;
  const std::regex RawBytes("^ +[0-9A-F]{4}: .*");
  for (std::string Line; std::getline(Lines, Line);) {
    // Any row containing "Address" is dropped, register and base addresses as well as the FADT's
    // pointers. A difference there goes unseen in this text; for tables other than the FADT the
    // byte comparison in the test still finds it.
    if (std::regex_match(Line, RawBytes) || Line.starts_with(" *") || Line.starts_with("/*") ||
        Line.find("Checksum") != std::string::npos || Line.find("Address") != std::string::npos ||
        Line.find("Raw Table Data") != std::string::npos || Line.find("/* 00") != std::string::npos) {
      continue;
    }
    Body += Line + "\n";
  }
  return Body;
}

// A folder of the dumps acpiview -s NAME -d wrote on one board, given to another with
// --acpi, publishes the same tables: the same listing, each table but the rebuilt root
// pointer and XSDT the same bytes (the FADT apart from where its tables now lie) and the
// same disassembly.
TEST_F(AcpiViewBoardTest, DumpsWrittenByAcpiviewArePublishedAgainByAnotherBoard)
{
  ASSERT_EQ(Type({"acpiview -l -r 0 >a l.txt"}).ExitCode, 0);
  const std::string Listing = Output("l.txt");
  const std::vector<std::string> Tables = ListedTables(Listing);
  // Guards against a listing the expression did not match: with no tables the loops below would
  // have nothing to compare.
  ASSERT_GE(Tables.size(), 6u) << Listing;
  // One dump command per signature: it writes every table of that signature.
  std::vector<std::string> Lines;
  std::vector<std::string> Seen;
  for (const std::string &Signature : Tables) {
    // The three SSDTs share a signature, and one command dumps them all, so a repeated signature
    // adds no further command.
    if (std::find(Seen.begin(), Seen.end(), Signature) == Seen.end()) {
      Seen.push_back(Signature);
      Lines.push_back("acpiview -s " + Signature + " -d");
    }
  }
  ASSERT_EQ(Type(Lines).ExitCode, 0);
  const auto Dumps = State_.Path() / "dumps";
  std::filesystem::create_directories(Dumps);
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(Fs())) {
    if (Entry.path().extension() == ".bin") {
      Names.push_back(Entry.path().filename().string());
      // The dumps are moved off fs0, so the files found there after the second round were written
      // by the second board. The listing file stays behind, as it does not end in .bin.
      std::filesystem::rename(Entry.path(), Dumps / Names.back());
    }
  }
  std::sort(Names.begin(), Names.end());
  // One file for each listed entry, with repeated signatures counted: the commands are fewer than
  // the tables, the files are not.
  ASSERT_EQ(Names.size(), Tables.size());
  for (const std::string &Signature : Tables) {
    EXPECT_TRUE(std::filesystem::exists(Dumps / (Signature + "0000.bin"))) << Signature;
  }

  // The same tables; the XSDT lists the others in the order of their file names.
  ASSERT_EQ(Type({"acpiview -l -r 0 >a again.txt"}, {"--acpi", Dumps.string()}).ExitCode, 0);
  const std::string Again = Output("again.txt");
  std::vector<std::string> Republished = ListedTables(Again);
  std::vector<std::string> Expected = Tables;
  // The file names now come from signatures, so APIC0000.bin sorts to another place than madt.aml
  // did. Both lists are sorted to compare the contents, and repeated signatures still count.
  std::sort(Republished.begin(), Republished.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Republished, Expected) << Again;
  EXPECT_THAT(Again, HasSubstr("All mandatory ACPI tables are installed"));
  // The same commands on the second board give its dumps the same names, so each can be compared
  // with its counterpart.
  ASSERT_EQ(Type(Lines, {"--acpi", Dumps.string()}).ExitCode, 0);
  for (const std::string &Name : Names) {
    SCOPED_TRACE(Name);
    const std::string Signature = Name.substr(0, 4);
    if (Signature == "RSDP" || Signature == "XSDT") {
      continue;
    }
    // The FADT is excluded from the byte comparison because its pointers, and with them its
    // checksum, depend on where the tables lie. Its disassembly is compared below without those
    // rows.
    if (Signature != "FACP") {
      EXPECT_EQ(ReadBytes(Fs() / Name), ReadBytes(Dumps / Name));
    }
    // Removes the four characters of ".bin"; the suffixes added below keep the two disassemblies
    // from overwriting each other.
    const std::string Stem = Name.substr(0, Name.size() - 4);
    const std::string First = DisassemblyBody(Dumps / Name, State_.Path() / (Stem + "-first"));
    // Without this, two empty texts from an absent disassembler would count as equal.
    ASSERT_THAT(First, HasSubstr("TESSEL")) << "iasl -d is needed: " << First;
    EXPECT_EQ(DisassemblyBody(Fs() / Name, State_.Path() / (Stem + "-again")), First);
  }

  // The same folder without a table is refused.
  for (const std::string &Name : Names) {
    // The dumps of the root pointer and the XSDT remain. Since the board ignores such files and
    // builds its own, the folder counts as holding no table, although it is not empty.
    if (!Name.starts_with("RSDP") && !Name.starts_with("XSDT")) {
      std::filesystem::remove(Dumps / Name);
    }
  }
  const BoardResult Refused = Type({"acpiview -l"}, {"--acpi", Dumps.string()});
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_THAT(Refused.Stderr, HasSubstr("--acpi " + Dumps.string() + " holds no ACPI table"));
}

} // namespace
} // namespace Host::Test

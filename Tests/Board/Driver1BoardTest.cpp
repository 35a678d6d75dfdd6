// The Driver1 commands in the booted shell on the board's own drivers: a disk image with
// a partition table under the partition bus driver, the terminal and the host folder,
// the PCI root bridge and its USB host controller; lines typed at the prompt, what they
// print read back from the screen and from files the shell wrote, and lasterror.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ModelDriver/ModelDriverPlan.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TerminalConsole.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The quoted fields of one standard-format record, its table name first.
std::vector<std::string> SfoFields(const std::string &Line)
{
  // Field 0 is the bare text before the first comma, the quoted texts follow from index 1.
  // DriversInfo,"5A","10" gives {DriversInfo, 5A, 10}. The line must hold a comma: without one,
  // Comma is npos and Line.begin() + Comma points outside the string. SfoRecords keeps this rule
  // by passing on only lines that begin with the table name and a comma.
  std::vector<std::string> Fields;
  const size_t Comma = Line.find(',');
  Fields.push_back(Line.substr(0, Comma));
  // The star lets an empty pair of quotes match too, so an empty field still takes its place and
  // the fields after it keep their indexes.
  const std::regex Quoted("\"([^\"]*)\"");
  for (std::sregex_iterator It(Line.begin() + Comma, Line.end(), Quoted), End; It != End; ++It) {
    Fields.push_back((*It)[1]);
  }
  return Fields;
}

// Returns the records of one table in the order of the text, each split by SfoFields. Lines of
// other tables are passed over; a text without the table gives an empty vector, so a caller has to
// check that it found something.
std::vector<std::vector<std::string>> SfoRecords(const std::string &Text, const std::string &Table)
{
  std::vector<std::vector<std::string>> Records;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    // getline takes off the line feed only. The shell ends its lines with CR LF, so the CR is
    // dropped here.
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    // rfind with position 0 can match at the start of the line and nowhere else. The comma belongs
    // to the match, so a table whose name merely begins with Table is not taken.
    if (Line.rfind(Table + ",", 0) == 0) {
      Records.push_back(SfoFields(Line));
    }
  }
  return Records;
}

// One state directory serves a whole test. Each Type call is a boot of its own on it, so files in
// fs0 and non-volatile variables pass from one boot to the next, while connections made at the
// prompt do not. A test usually learns handle numbers in a first boot and uses them in a second,
// which works because the same setup hands out the same numbers.
class Driver1BoardTest : public ::testing::Test {
protected:
  // The assertion sits in MakeDisk because a fatal gtest assertion returns a void expression,
  // which a constructor may not do. If it fails there, gtest does not run the test body.
  Driver1BoardTest()
  {
    std::filesystem::create_directories(Fs());
    MakeDisk();
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path Disk() const { return State_.Path() / "disk.img"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }

  // An 8 MiB image with a GPT of two partitions.
  void MakeDisk()
  {
    // 8 << 20 is 8,388,608 zero bytes. Two partitions of 2 MiB take half of that and leave room
    // for the tables at both ends and for sfdisk's alignment.
    WriteHostFile(Disk(), std::string(8 << 20, '\0'));
    const auto Script = State_.Path() / "layout.sfdisk";
    // Both partition lines leave the start empty, so sfdisk puts each at the next free place.
    // FindNumbers tells the disk by its two children, so another count of partitions here breaks
    // it.
    WriteHostFile(Script, "label: gpt\n,2M\n,2M\n");
    // The target is a plain file, not a block device, so sfdisk is told not to check for its use
    // or tell the kernel of a new table. The single quotes keep a path with blanks in one piece.
    const std::string Command =
        "sfdisk -q --no-reread --no-tell-kernel '" + Disk().string() + "' < '" + Script.string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0) << "sfdisk (util-linux) makes the disk image";
  }

  // Boots the shell with the disk, types the lines at the prompt of fs0: and leaves it.
  BoardResult Type(const std::vector<std::string> &Lines, const std::vector<std::string> &Extra = {})
  {
    // Extra goes behind the fixed options; the ModelDriver tests hand in their --driver option
    // this way.
    std::vector<std::string> After = {"--disk", Disk().string(), "--screen-dump", ScreenFile().string()};
    After.insert(After.end(), Extra.begin(), Extra.end());
    return TypeAtShell(State_.Path(), Literally(Lines), {}, After);
  }
  std::string Screen() const { return ScreenText(ScreenFile()); }
  std::string FsFile(const std::string &Name) const { return ReadHostFile(Fs() / Name); }

  // Writes a global variable into the board's store before a boot. It opens a board in the test's
  // own process on the same state directory, so Attributes must include the non-volatile one for
  // the value to reach the next Type call.
  void Store(const std::u16string &Name, UINT32 Attributes, const std::vector<UINT8> &Data)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    // The board is gone when this function returns, so it no longer holds the state directory when
    // Type starts a boot on it.
    Board B(Options);
    ASSERT_EQ(B.Variables().SetVariable(Name.c_str(), &gEfiGlobalVariableGuid, Attributes, Data.size(), Data.data()),
              EFI_SUCCESS);
  }

  // The handle numbers of the board's devices and drivers, from a first boot's listings.
  struct Numbers {
    // The numbers stay as the records print them, in hex and possibly with one digit. Commands are
    // typed with them in this form; messages show at least two digits, so expected texts pad them
    // first.
    std::string Disk;
    std::string PartitionDriver;
    std::vector<std::string> Partitions;
  };
  // Costs a boot and leaves its three listings in fs0, where a test can still read them. The check
  // inside is an EXPECT because a function that returns a value cannot hold a fatal assertion;
  // callers therefore assert that the numbers were found.
  Numbers FindNumbers()
  {
    // The shell's >a redirection writes ASCII where a plain > writes UCS-2, so the files can be
    // searched as ordinary strings.
    EXPECT_EQ(Type({"devices -sfo >a devices.sfo", "drivers -sfo >a drivers.sfo", "devtree >a devtree.txt"}).ExitCode,
              0);
    Numbers Found;
    for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
      // A full record has the table name and nine fields, so ten entries. Index 1 is the handle
      // number and index 8 the driver's name. The size check comes first and keeps the indexes in
      // range.
      if (Driver.size() == 10 && Driver[8] == "Partition Driver") {
        Found.PartitionDriver = Driver[1];
      }
    }
    for (const auto &Device : SfoRecords(FsFile("devices.sfo"), "DevicesInfo")) {
      // Index 2 is the type, R for a root, and index 7 the number of children. The disk is the
      // root with exactly two children, its partitions. If a further root with two children joined
      // this boot, the last one listed would win.
      if (Device.size() == 9 && Device[2] == "R" && Device[7] == "2") {
        Found.Disk = Device[1];
      }
    }
    // The disk's children, as devtree shows them below it.
    const std::string Tree = FsFile("devtree.txt");
    // Three blanks after the line feed mean one level below a root: a root has one blank and a
    // grandchild five, so neither matches.
    const std::regex Child("\n   Ctrl\\[([0-9A-F]+)\\]");
    // devtree pads to two digits, so a disk numbered 9 is looked for as Ctrl[09]. The closing
    // bracket keeps a longer number with the same beginning from matching.
    const size_t At = Tree.find("Ctrl[" + std::string(Found.Disk.size() < 2 ? "0" : "") + Found.Disk + "]");
    // Without the disk in the tree Partitions stays empty, and the callers' check for two
    // partitions stops the test.
    if (At != std::string::npos) {
      // Up to the next controller of the top level: other devices' children are not the disk's.
      const size_t Next = Tree.find("\n Ctrl[", At);
      const auto Stop = Next == std::string::npos ? Tree.end() : Tree.begin() + std::ptrdiff_t(Next);
      for (std::sregex_iterator It(Tree.begin() + At, Stop, Child), End; It != End; ++It) {
        Found.Partitions.push_back((*It)[1]);
      }
    }
    return Found;
  }

  // Initialised before the constructor body, which already builds the fs0 folder and the disk
  // image inside it.
  TempDir State_;
};

// Reads the plain listings by column. The patterns spell out the blanks between the columns, so a
// changed column width fails here even when the values are right.
TEST_F(Driver1BoardTest, ListingsShowThePartitionBusDriverAndItsDisk)
{
  ASSERT_EQ(Type({"drivers >a drivers.txt", "devices >a devices.txt", "devtree >a devtree.txt",
                  "devtree -d >a devtree-d.txt"})
                .ExitCode,
            0);
  const std::string Drivers = FsFile("drivers.txt");
  EXPECT_THAT(Drivers, HasSubstr("== ======== = = = == == =================================== ==========\r\n"));
  // The columns after the version are type, configuration, diagnostics, controllers and children:
  // a bus driver on 1 controller with 2 children. The name has 16 characters and the 19 blanks
  // fill it up to the 35 of its column.
  EXPECT_TRUE(std::regex_search(Drivers, std::regex("\r\n *[0-9A-F]+ 00000010 B - -  1  2 Partition Driver {19} ?")))
      << Drivers;
  // A device driver makes no children, and the listing shows a dash in that column instead of a
  // zero.
  EXPECT_TRUE(std::regex_search(Drivers, std::regex("\r\n *[0-9A-F]+ 00000010 D - -  1  - Terminal Console Driver")))
      << Drivers;

  const std::string Devices = FsFile("devices.txt");
  EXPECT_THAT(Devices, HasSubstr("CTRL E G G #P #D #C  Device Name\r\n"));
  // The last three figures are 0 parents, 2 drivers and 2 children. The two drivers are the disk
  // image's block device driver and the partition driver.
  EXPECT_TRUE(std::regex_search(Devices, std::regex("\r\n *[0-9A-F]+ R - -  0  2   2 SATA Disk\r\n")));
  // The shape of a leaf: a device with one parent, no driver on it and no children.
  EXPECT_TRUE(std::regex_search(Devices, std::regex("\r\n *[0-9A-F]+ D - -  1  0   0 ")));

  // One blank before a root, two more per level.
  const std::string Tree = FsFile("devtree.txt");
  // The three lines must follow one another directly, a root and then two children. [^\r]+ cannot
  // run over a line's end, so no other line can slip in between.
  EXPECT_TRUE(std::regex_search(Tree, std::regex("\r\n Ctrl\\[[0-9A-F]{2}\\] [^\r]+\r\n   Ctrl\\[[0-9A-F]{2}\\] "
                                                 "[^\r]+\r\n   Ctrl\\[[0-9A-F]{2}\\] ")))
      << Tree;
  EXPECT_THAT(Tree, HasSubstr(" Ctrl[02] Serial Terminal Console\r\n"));
  const std::string Paths = FsFile("devtree-d.txt");
  // With -d devtree prints device paths where it otherwise prints names. This line is the USB host
  // controller, the next check the first GPT partition one level below a root.
  EXPECT_THAT(Paths, HasSubstr("] PciRoot(0x0)/Pci(0x1d,0x0)\r\n"));
  EXPECT_TRUE(std::regex_search(Paths, std::regex("\r\n   Ctrl\\[[0-9A-F]{2}\\] PciRoot\\(0x0\\)/[^\r]*/HD\\(1,GPT,")))
      << Paths;
}

// The records are read by two readers that know nothing of SfoFields: the shell's own parse
// command and Python's csv module.
TEST_F(Driver1BoardTest, StandardFormatRecordsReadBackByParseAndPython)
{
  // parse counts the table name as column 1, so its column 9 of DriversInfo is Driver[8] in
  // FindNumbers, the name, and column 3 of DevicesInfo is Device[2], the type.
  ASSERT_EQ(Type({"drivers -sfo >a drivers.sfo", "devices -sfo >a devices.sfo", "dh -sfo >a dh.sfo",
                  "parse drivers.sfo DriversInfo 9 >a names.txt", "parse devices.sfo DevicesInfo 3 >a kinds.txt"})
                .ExitCode,
            0);
  const std::string Names = FsFile("names.txt");
  EXPECT_THAT(Names, HasSubstr("Partition Driver\r\n"));
  EXPECT_THAT(Names, HasSubstr("Terminal Console Driver\r\n"));
  EXPECT_THAT(FsFile("kinds.txt"), HasSubstr("R\r\n"));

  // Python's csv module reads the same records, with each table's number of fields.
  const auto Report = State_.Path() / "csv.txt";
  // The script prints one line for each table: its name, the number of its records and how many of
  // them have a wrong number of fields. The expected 10, 9 and 6 count the table name as a field.
  // Opening with newline='' leaves the CR LF to the csv module.
  const std::string Script =
      "import csv,sys\n"
      "def count(path, table, fields):\n"
      "    rows = [r for r in csv.reader(open(path, newline=''), skipinitialspace=True) if r and r[0] == table]\n"
      "    bad = [r for r in rows if len(r) != fields]\n"
      "    print(table, len(rows), len(bad))\n"
      "fs = sys.argv[1]\n"
      "count(fs + '/drivers.sfo', 'DriversInfo', 10)\n"
      "count(fs + '/devices.sfo', 'DevicesInfo', 9)\n"
      "count(fs + '/dh.sfo', 'HandlesInfo', 6)\n";
  WriteHostFile(State_.Path() / "count.py", Script);
  const std::string Command = "python3 '" + (State_.Path() / "count.py").string() + "' '" + Fs().string() + "' > '" +
                              Report.string() + "' 2>&1";
  // Standard error goes into the report as well, so a Python traceback shows up in the failure
  // message.
  ASSERT_EQ(std::system(Command.c_str()), 0) << ReadHostFile(Report);
  const std::string Counts = ReadHostFile(Report);
  // The first number must not begin with 0, so a table without records fails, and the second must
  // be 0: no record with a wrong field count.
  EXPECT_TRUE(std::regex_search(Counts, std::regex("DriversInfo [1-9][0-9]* 0\n"))) << Counts;
  EXPECT_TRUE(std::regex_search(Counts, std::regex("DevicesInfo [1-9][0-9]* 0\n"))) << Counts;
  EXPECT_TRUE(std::regex_search(Counts, std::regex("HandlesInfo [1-9][0-9]* 0\n"))) << Counts;
  // rfind from position 0 returns 0 only when the file begins with this record, so ShellCommand
  // has to stand before the table's records.
  EXPECT_EQ(FsFile("drivers.sfo").rfind("ShellCommand,\"drivers\"\r\n", 0), 0u);
  EXPECT_EQ(FsFile("dh.sfo").rfind("ShellCommand,\"dh\"\r\n", 0), 0u);
}

// One boot goes through the whole cycle: one partition taken off, then the driver taken off the
// disk, then connected, then reconnected. The order matters, since each step works on what the one
// before left behind.
TEST_F(Driver1BoardTest, DisconnectConnectAndReconnectThePartitionDriver)
{
  const Numbers N = FindNumbers();
  ASSERT_FALSE(N.Disk.empty());
  ASSERT_FALSE(N.PartitionDriver.empty());
  ASSERT_EQ(N.Partitions.size(), 2u) << FsFile("devtree.txt");
  // Messages print a handle with at least two digits: 9 becomes 09, while 5A and 123 stay as they
  // are.
  auto Two = [](const std::string &Hex) { return Hex.size() < 2 ? "0" + Hex : Hex; };
  // Each echo has to follow its command directly, because lasterror belongs to the last command
  // run. Naming a partition detaches that child alone; without a third number the driver leaves
  // the disk altogether.
  ASSERT_EQ(Type({"disconnect " + N.Disk + " " + N.PartitionDriver + " " + N.Partitions[0], "echo [%lasterror%]",
                  "disconnect " + N.Disk + " " + N.PartitionDriver, "echo [%lasterror%]", "devtree " + N.Disk,
                  "connect " + N.Disk + " " + N.PartitionDriver, "echo [%lasterror%]",
                  "reconnect " + N.Disk + " " + N.PartitionDriver, "echo [%lasterror%]", "devtree " + N.Disk})
                .ExitCode,
            0);
  const std::string Text = Screen();
  const std::string D = Two(N.Disk);
  const std::string P = Two(N.PartitionDriver);
  const std::string Echo = "FS0:\\> echo [%lasterror%]\n";
  // The third figure of the message is the child, printed as 00 when none was named. The prompt
  // and the echoed value are part of the match, so success and lasterror are checked for the same
  // command.
  EXPECT_THAT(Text, HasSubstr("Disconnect - (" + D + "," + P + "," + Two(N.Partitions[0]) + ") Result Success.\n" +
                              Echo + "[0x0]\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("Disconnect - (" + D + "," + P + ",00) Result Success.\n" + Echo + "[0x0]\n")) << Text;
  // The prompt has to come straight after the disk's own line, so a child left behind would break
  // the match.
  EXPECT_TRUE(std::regex_search(Text, std::regex("> devtree " + N.Disk + "\n Ctrl\\[" + D + "\\] [^\n]+\nFS0")))
      << "no children after the disconnect: " << Text;
  EXPECT_THAT(Text, HasSubstr("Connect - Handle [" + D + "] Result Success.\n" + Echo + "[0x0]\n")) << Text;
  // A reconnect reports a disconnect and a connect with nothing in between. That sets it apart
  // from the earlier disconnect, whose message is followed by a prompt.
  EXPECT_THAT(Text, HasSubstr("Disconnect - (" + D + "," + P + ",00) Result Success.\nConnect - Handle [" + D +
                              "] Result Success.\n" + Echo + "[0x0]\n"))
      << Text;
  // The partitions are back, under new numbers.
  EXPECT_TRUE(std::regex_search(Text, std::regex("> devtree " + N.Disk + "\n Ctrl\\[" + D +
                                                 "\\] [^\n]+\n   Ctrl\\[[0-9A-F]+\\] [^\n]+\n   Ctrl\\[")))
      << Text;
}

TEST_F(Driver1BoardTest, BadLinesGiveTheirMessageAndLastError)
{
  // Each row is the typed line, the end of its message and the lasterror expected after it. A
  // message does not imply an error value: dh decode with an unknown GUID reports it and still
  // leaves 0x0.
  const struct {
    const char *Line;
    const char *Shown;
    const char *LastError;
  } Cases[] = {
      {"connect -c -r", "connect: Too many arguments", "0x2"},
      {"disconnect -nc", "disconnect: Too few arguments", "0x2"},
      {"connect 999", "connect: Handle - '999' not found", "0x2"},
      {"disconnect 999", "disconnect: Handle - '999' not found", "0x2"},
      {"drvdiag -s 999", "drvdiag: Handle - '999' not found", "0x2"},
      {"drvdiag -s -e", "drvdiag: Too many arguments", "0x2"},
      {"dh -p zz", "Protocol Name 'zz' could not be identified.", "0xE"},
      {"dh decode -p {964E5B22-6459-11D2-8E39-00A0C969723B}",
       "Protocol Name '{964E5B22-6459-11D2-8E39-00A0C969723B}' could not be identified.", "0x0"},
      {"devices -x", "devices: Unknown flag - '-x'", "0x2"},
      {"openinfo", "openinfo: Too few arguments", "0x2"},
      {"drvdiag", "(4D330321-025F-4AAC-90D8-5ED900173B63)", "0xE"},
  };
  // Each case is checked on a screen of its own: the key script stops after it.
  for (const auto &Case : Cases) {
    // Names the typed line in a failure, as the assertions below are the same for each row.
    SCOPED_TRACE(Case.Line);
    ASSERT_EQ(Type({Case.Line, "echo [%lasterror%]"}).ExitCode, 0);
    // The message, the next prompt and the value are matched as one piece. The message must
    // therefore be the last thing its command prints.
    EXPECT_THAT(Screen(),
                HasSubstr(std::string(Case.Shown) + "\nFS0:\\> echo [%lasterror%]\n[" + Case.LastError + "]\n"))
        << Screen();
  }
}

// Two malformed values are tried in turn, each with a boot of its own on the same state directory.
TEST_F(Driver1BoardTest, AMalformedConsoleInputVariableFailsAtOnceAndTheBoardGoesOn)
{
  // A node of zero length, then one that runs past the variable's end.
  const std::vector<std::vector<UINT8>> Variables = {
      {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00},
      {0x01, 0x01, 0x40, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00},
  };
  for (const auto &Data : Variables) {
    // The second pass replaces the value of the first, as name, vendor GUID and attributes are the
    // same.
    Store(u"ConIn", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Data);
    ASSERT_EQ(Type({"connect -c", "echo [%lasterror%]", "echo ok"}).ExitCode, 0);
    // The prompt follows connect -c directly, so the command prints nothing and its failure shows
    // in lasterror alone. The last echo proves that the shell still takes keys and writes to the
    // screen after it.
    EXPECT_THAT(Screen(), HasSubstr("> connect -c\nFS0:\\> echo [%lasterror%]\n[0x7]\nFS0:\\> echo ok\nok\n"))
        << Screen();
  }
}

TEST_F(Driver1BoardTest, AUsbShortFormBeforeTheTerminalLeavesTheTerminalWorking)
{
  // USB class (any device of class 3), then the terminal's own path.
  std::vector<UINT8> Data = {0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x7F, 0x01, 0x04, 0x00};
  const std::vector<UINT8> Terminal = TerminalDevicePath();
  // The terminal's path comes second, so connect -c has to get past the short form before it
  // reaches the console the shell is using.
  Data.insert(Data.end(), Terminal.begin(), Terminal.end());
  Store(u"ConIn", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Data);
  ASSERT_EQ(Type({"connect -c", "echo [%lasterror%]", "echo still here"}).ExitCode, 0);
  // The match needs the typed line as well as its output, so both directions of the terminal have
  // to work after the connect.
  EXPECT_THAT(Screen(), HasSubstr("echo still here\nstill here\n")) << Screen();
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// Looks at the same relations from two sides: dh -d tells what the disk has, openinfo who holds it
// open and for which controller.
TEST_F(Driver1BoardTest, DhAndOpenInfoOfTheDiskShowItsDriversAndChildren)
{
  const Numbers N = FindNumbers();
  ASSERT_FALSE(N.Disk.empty());
  ASSERT_EQ(N.Partitions.size(), 2u);
  ASSERT_EQ(Type({"dh -d " + N.Disk + " >a dh.txt", "openinfo " + N.Disk + " >a openinfo.txt"}).ExitCode, 0);
  auto Two = [](const std::string &Hex) { return Hex.size() < 2 ? "0" + Hex : Hex; };
  const std::string Dh = FsFile("dh.txt");
  EXPECT_THAT(Dh, HasSubstr("   Controller Name    : SATA Disk\r\n"));
  // The lines are matched together to fix their order. The value after Managed by is empty, and
  // the drivers follow on lines of their own.
  EXPECT_THAT(Dh, HasSubstr("   Controller Type    : ROOT\r\n   Configuration      : NO\r\n"
                            "   Diagnostics        : NO\r\n   Managed by         : \r\n"));
  EXPECT_TRUE(
      std::regex_search(Dh, std::regex("     Drv\\[[0-9A-F]{2}\\]          : Disk Image Block Device Driver\r\n")))
      << Dh;
  EXPECT_THAT(Dh, HasSubstr("     Drv[" + Two(N.PartitionDriver) + "]          : Partition Driver\r\n"));
  // The children have to appear in the order in which devtree listed them to FindNumbers, and
  // nothing may stand between the two.
  EXPECT_THAT(Dh, HasSubstr("   Parent Controllers : <None>\r\n   Child Controllers  : \r\n     Child[" +
                            Two(N.Partitions[0]) + "]        : GPT Partition\r\n     Child[" + Two(N.Partitions[1]) +
                            "]        : GPT Partition\r\n"));

  // The partition driver's opens of the disk: by driver, and one per child.
  const std::string Open = FsFile("openinfo.txt");
  // The number in parentheses is the handle's value, which differs from its short number, so the
  // pattern accepts any hex digits there.
  EXPECT_TRUE(std::regex_search(Open, std::regex("^Handle " + Two(N.Disk) + " \\([0-9A-F]+\\)\r\n"))) << Open;
  const std::string P = Two(N.PartitionDriver);
  // An open by driver names the disk itself as its controller. The opens by child in the loop
  // below name the partition instead, which is how the disk's children can be told from the opens.
  EXPECT_TRUE(std::regex_search(Open, std::regex("  Drv\\[" + P + "\\] Ctrl\\[" + Two(N.Disk) +
                                                 "\\] Cnt\\(01\\) Driver    Image\\(Partition Driver\\)\r\n")))
      << Open;
  for (const std::string &Child : N.Partitions) {
    EXPECT_TRUE(std::regex_search(Open, std::regex("  Drv\\[" + P + "\\] Ctrl\\[" + Two(Child) +
                                                   "\\] Cnt\\(01\\) Child     Image\\(Partition Driver\\)\r\n")))
        << Open;
  }
}

// Runs connect -r twice in one boot, once with something to connect and once without, to see both
// of its answers.
TEST_F(Driver1BoardTest, ConnectEverythingRecursivelyPrintsWhatItConnected)
{
  const Numbers N = FindNumbers();
  ASSERT_FALSE(N.Disk.empty());
  auto Two = [](const std::string &Hex) { return Hex.size() < 2 ? "0" + Hex : Hex; };
  // The shell refuses to send a recursive connect's output to a file: it is read on the screen.
  ASSERT_EQ(
      Type({"disconnect " + N.Disk, "connect -r", "echo [%lasterror%]", "connect -r", "echo [%lasterror%]"}).ExitCode,
      0);
  // Both runs are on this one screen. They are told apart by the line that follows the typed
  // command.
  const std::string Text = Screen();
  // The disk is reported because the disconnect just before took its drivers away; without that
  // step there would be no such line to expect.
  EXPECT_THAT(Text, HasSubstr("> connect -r\nConnect - Handle [" + Two(N.Disk) + "] Result Success.\n")) << Text;
  // Nothing is left to connect the second time.
  EXPECT_THAT(Text,
              HasSubstr("> connect -r\nConnect No drivers could be connected.\nFS0:\\> echo [%lasterror%]\n[0x7]\n"))
      << Text;
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

TEST_F(Driver1BoardTest, UnloadOfALoadedDriverAsksAndThenRemovesItsHandle)
{
  // The driver goes into the host folder before the boot, so the shell finds it by its bare name
  // at the fs0: prompt.
  std::filesystem::copy_file(BoardProcess::ImageDir() / "BindingDriver.efi", Fs() / "BindingDriver.efi");
  ASSERT_EQ(Type({"load BindingDriver.efi", "drivers -sfo >a drivers.sfo"}).ExitCode, 0);
  std::string Number;
  for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
    // A driver just loaded is recognised by its image, index 9, rather than by its name. The
    // number belongs to the driver's record and is what unload takes.
    if (Driver.size() == 10 && Driver[9].find("BindingDriver.efi") != std::string::npos) {
      Number = Driver[1];
    }
  }
  ASSERT_FALSE(Number.empty()) << FsFile("drivers.sfo");
  const std::string Two = Number.size() < 2 ? "0" + Number : Number;

  // The same boot again: the image gets the same number.
  ASSERT_EQ(Type({"load BindingDriver.efi", "unload " + Number, "n", "echo [%lasterror%]", "dh " + Number,
                  "unload -n " + Number, "echo [%lasterror%]", "dh " + Number, "echo [%lasterror%]"})
                .ExitCode,
            0);
  const std::string Text = Screen();
  // The n in the typed lines is the answer to this question, not a command. The unload with -n
  // further on does not ask, so no answer follows it there.
  EXPECT_THAT(Text, HasSubstr("Unload - Handle [" + Two + "].  [y/n]?\n")) << Text;
  // After the answer n the lasterror is 0x0 and dh still finds the image. The pattern runs over
  // both commands, so it cannot match the later dh, which fails.
  EXPECT_TRUE(std::regex_search(
      Text, std::regex("echo \\[%lasterror%\\]\n\\[0x0\\]\nFS0:\\\\> dh " + Number + "\n" + Two + ": LoadedImage")))
      << "kept after n: " << Text;
  EXPECT_THAT(Text, HasSubstr("> unload -n " + Number + "\nUnload - Handle [" + Two + "] Result Success.\n")) << Text;
  // After the real unload the same number is unknown to dh, which shows that the handle itself has
  // gone.
  EXPECT_THAT(Text, HasSubstr("> dh " + Number + "\ndh: Handle - '" + Number +
                              "' not found\nFS0:\\> echo "
                              "[%lasterror%]\n[0x2]\n"))
      << Text;
}

// Compares the shell's dump of a PCI function with what lspci makes of the same data, so the
// expected bytes are not written into the test.
TEST_F(Driver1BoardTest, VerbosePciDumpShowsTheLocationAndHeaderLspciReads)
{
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/lspci")) << "lspci is missing: install the Debian package pciutils";
  ASSERT_EQ(Type({"dh -p PCIIO >a pci.txt"}).ExitCode, 0);
  // An smatch holds iterators into the searched string and copies nothing. The text must stay in a
  // named variable for as long as Match is read.
  std::smatch Match;
  const std::string List = FsFile("pci.txt");
  // The NVMe controller at 00:03.0 among the board's functions.
  ASSERT_TRUE(std::regex_search(List, Match,
                                std::regex("\r\n([0-9A-F]{2}): DevicePath\\(PciRoot\\(0x0\\)/Pci\\(0x3,0x0\\)\\)")))
      << List;
  // Taken from one boot and typed in the next, like the numbers of FindNumbers.
  const std::string Number = Match[1].str();
  ASSERT_EQ(Type({"dh -v " + Number + " >a one.txt"}).ExitCode, 0);
  const std::string Dump = FsFile("one.txt");
  EXPECT_THAT(Dump, HasSubstr("  Segment #.....: 00\r\n  Bus #.........: 00\r\n  Device #......: 03\r\n"
                              "  Function #....: 00\r\n"))
      << Dump;

  // The 64 header bytes, as lspci reads them from the board's own PCI text.
  const std::string Peer =
      HostOutput(std::string("lspci -F ") + BOARD_PCI_TEXT + " -x -s 00:03.0", HostErrors::Dropped);
  std::string Expected;
  // A row of lspci -x is an offset, a colon, a blank and 16 pairs of hex digits. The title line
  // begins with 00:03.0, which has no blank after its first colon, and so does not match.
  const std::regex PeerLine("(?:^|\n)([0-9a-f]{2}): ((?:[0-9a-f]{2} ?){16})");
  for (auto It = std::sregex_iterator(Peer.begin(), Peer.end(), PeerLine); It != std::sregex_iterator(); ++It) {
    std::string Row = (*It)[2].str();
    // Turns a row of lspci into the shell's form: no blanks, capital letters, a new line and seven
    // blanks in front. "86 80 0a" would become "86800A".
    std::erase(Row, ' ');
    std::transform(Row.begin(), Row.end(), Row.begin(), [](unsigned char C) { return char(std::toupper(C)); });
    Expected += "\r\n       " + Row;
  }
  // Four rows of 16 bytes make the 64 header bytes. Each row has 9 characters in front (CR, LF and
  // seven blanks) and 32 digits, so the total is 4 * 41 = 164. A shorter output of lspci stops the
  // test here, before the substr calls below.
  ASSERT_EQ(Expected.size(), 4u * (9 + 32)) << Peer;
  EXPECT_THAT(Dump, HasSubstr("  Configuration Header :" + Expected)) << Dump;
  // Skips the 9 characters in front of the first row and takes the first four bytes. PCI keeps
  // numbers low byte first, so the pairs are swapped: 34127856 reads as vendor 1234 and device
  // 5678.
  const std::string Ids = Expected.substr(9, 8);
  EXPECT_THAT(Dump, HasSubstr("  Vendor ID.....: " + Ids.substr(2, 2) + Ids.substr(0, 2) +
                              "\r\n  Device ID.....: " + Ids.substr(6, 2) + Ids.substr(4, 2) + "\r\n"))
      << Dump;
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// The ModelDriver image started at boot, steered by its plan variable; its calls are read
// in the serial log.
class ModelDriverBoardTest : public Driver1BoardTest {
protected:
  // Stores the plan as the raw bytes of the struct. The variable is non-volatile, so a plan steers
  // all later boots of the test until another call replaces it. It has to be called between boots,
  // since it opens a board on the state directory itself.
  void Plan(const MODEL_DRIVER_PLAN &Plan)
  {
    std::vector<UINT8> Bytes(sizeof(Plan));
    std::memcpy(Bytes.data(), &Plan, sizeof(Plan));
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    ASSERT_EQ(B.Variables().SetVariable(MODEL_DRIVER_PLAN_VARIABLE, &gModelDriverGuid,
                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes.size(),
                                        Bytes.data()),
              EFI_SUCCESS);
  }
  BoardResult TypeWithModel(const std::vector<std::string> &Lines)
  {
    // The log of an earlier boot is removed, so Serial and ModelCalls tell of the boot that
    // follows alone. Before the first boot there is no file, and remove then returns false without
    // an error.
    std::filesystem::remove(State_.Path() / "serial.log");
    return Type(Lines, {"--driver", "ModelDriver.efi"});
  }
  std::string Serial() const { return ReadHostFile(State_.Path() / "serial.log"); }
  // The lines of the serial log from the first that holds Mark on.
  std::string SerialFrom(const std::string &Mark) const
  {
    const std::string Log = Serial();
    const size_t At = Log.find(Mark);
    // When the mark is not in the log the result is empty, and ModelCalls then returns no calls.
    return At == std::string::npos ? std::string() : Log.substr(At);
  }
  // The ModelDriver's calls in the serial log, in order, from the first that holds Mark.
  std::vector<std::string> ModelCalls(const std::string &Mark = "") const
  {
    std::vector<std::string> Calls;
    std::istringstream In(Mark.empty() ? Serial() : SerialFrom(Mark));
    for (std::string Line; std::getline(In, Line);) {
      if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
      }
      const std::string Prefix = "ModelDriver: ";
      // Lines about names and Supported are left out, so they cannot stand between calls that a
      // test expects side by side. "ModelDriver: Stop C0 -> Success" is kept as "Stop C0 ->
      // Success".
      if (Line.rfind(Prefix, 0) == 0 && Line.find("Name") == std::string::npos &&
          Line.find("Supported") == std::string::npos) {
        Calls.push_back(Line.substr(Prefix.size()));
      }
    }
    return Calls;
  }

  // As in Numbers, the handles are unpadded hex. The vectors keep the order of the devices
  // listing, and tests rely on it: Controllers[0] is Model Controller 0 and Children[0] its first
  // child.
  struct ModelNumbers {
    std::string Driver;
    std::vector<std::string> Controllers;
    std::vector<std::string> Children;
  };
  // Boots with the driver under the plan in force at that moment, which decides how many children
  // there are. It leaves drivers.sfo in fs0, and some tests read that file again after the call.
  ModelNumbers FindModelNumbers()
  {
    EXPECT_EQ(TypeWithModel({"devices -sfo >a devices.sfo", "drivers -sfo >a drivers.sfo"}).ExitCode, 0);
    ModelNumbers Found;
    for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
      // The name is compared by its beginning, so the driver is found under its forty-character
      // name too.
      if (Driver.size() == 10 && Driver[8].rfind("Model Driver", 0) == 0) {
        Found.Driver = Driver[1];
      }
    }
    for (const auto &Device : SfoRecords(FsFile("devices.sfo"), "DevicesInfo")) {
      if (Device.size() == 9 && Device[8].rfind("Model Controller", 0) == 0) {
        Found.Controllers.push_back(Device[1]);
      }
      if (Device.size() == 9 && Device[8].rfind("Model Child", 0) == 0) {
        Found.Children.push_back(Device[1]);
      }
    }
    return Found;
  }
  static std::string Two(const std::string &Hex) { return Hex.size() < 2 ? "0" + Hex : Hex; }
};

TEST_F(ModelDriverBoardTest, ListingsShowTheBusDriverItsControllersAndAFortyCharacterNameCut)
{
  MODEL_DRIVER_PLAN Long = {};
  // The empty braces clear the other fields, so this flag is the only thing the plan asks for.
  Long.Flags = MODEL_DRIVER_PLAN_LONG_NAME;
  Plan(Long);
  ASSERT_EQ(TypeWithModel({"drivers >a drivers.txt", "drivers -sfo >a drivers.sfo", "devices >a devices.txt",
                           "devtree >a devtree.txt"})
                .ExitCode,
            0);
  const std::string Name = "Model Driver With A Forty Character Name";
  // Guards the test's own text: the cut checked below is at 35 characters, so a shorter name could
  // make the check pass without a cut.
  ASSERT_EQ(Name.size(), 40u);
  const std::string Drivers = FsFile("drivers.txt");
  // The first 35 characters are "Model Driver With A Forty Character". The image name follows
  // after one blank, so " Name" has to be cut off and not push the next column aside.
  EXPECT_TRUE(std::regex_search(
      Drivers, std::regex("\r\n *[0-9A-F]+ 00000010 B X X  2  4 " + Name.substr(0, 35) + " ModelDriver.efi\r\n")))
      << Drivers;
  // The checks in the loop run only for a matching record. Without this flag a missing or
  // shortened name would pass unseen.
  bool Whole = false;
  for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
    if (Driver.size() == 10 && Driver[8] == Name) {
      Whole = true;
      // The record gives the version as plain 10 and the capabilities as Y, where the table prints
      // 00000010 and X.
      EXPECT_EQ(Driver[2], "10");
      EXPECT_EQ(Driver[3], "B");
      EXPECT_EQ(Driver[4], "Y");
      EXPECT_EQ(Driver[5], "Y");
      EXPECT_EQ(Driver[6], "2");
      EXPECT_EQ(Driver[7], "4");
      EXPECT_THAT(Driver[9], HasSubstr("/FvFile("));
    }
  }
  EXPECT_TRUE(Whole) << FsFile("drivers.sfo");
  const std::string Devices = FsFile("devices.txt");
  // No parent, one driver and two children: the controller is a root, and the ModelDriver is the
  // one driver on it.
  EXPECT_TRUE(std::regex_search(Devices, std::regex("\r\n *[0-9A-F]+ R X X  0  1   2 Model Controller 0\r\n")));
  EXPECT_TRUE(std::regex_search(Devices, std::regex("\r\n *[0-9A-F]+ D - -  1  0   0 Model Child 1.1\r\n")));
  EXPECT_TRUE(std::regex_search(FsFile("devtree.txt"),
                                std::regex("\r\n Ctrl\\[[0-9A-F]{2}\\] Model Controller 1\r\n   Ctrl\\[[0-9A-F]{2}\\] "
                                           "Model Child 1.0\r\n   Ctrl\\[[0-9A-F]{2}\\] Model Child 1.1\r\n")))
      << FsFile("devtree.txt");
}

TEST_F(ModelDriverBoardTest, DhOfAControllerAndOfTheDriver)
{
  // Taken before a plan is stored. The same numbers are used again further down under the looping
  // plan, which relies on that plan not moving the handles.
  const ModelNumbers N = FindModelNumbers();
  ASSERT_EQ(N.Controllers.size(), 2u);
  ASSERT_FALSE(N.Driver.empty());
  ASSERT_EQ(TypeWithModel({"dh -d " + N.Controllers[0] + " >a controller.txt", "dh -d " + N.Driver + " >a driver.txt"})
                .ExitCode,
            0);
  const std::string Controller = FsFile("controller.txt");
  EXPECT_THAT(Controller, HasSubstr("   Controller Name    : Model Controller 0\r\n"));
  // The controller says NO to configuration and diagnostics while its driver, checked below, says
  // YES: the two dumps answer for different handles.
  EXPECT_THAT(Controller, HasSubstr("   Controller Type    : ROOT\r\n   Configuration      : NO\r\n"
                                    "   Diagnostics        : NO\r\n   Managed by         : \r\n     Drv[" +
                                    Two(N.Driver) + "]          : Model Driver\r\n"));
  EXPECT_THAT(Controller, HasSubstr("   Child Controllers  : \r\n     Child[" + Two(N.Children[0]) +
                                    "]        : Model Child 0.0\r\n     Child[" + Two(N.Children[1]) +
                                    "]        : Model Child 0.1\r\n"));
  const std::string Driver = FsFile("driver.txt");
  EXPECT_THAT(Driver, HasSubstr("   Driver Name [" + Two(N.Driver) + "]   : Model Driver\r\n"));
  EXPECT_THAT(Driver, HasSubstr("   Driver Version     : 00000010\r\n   Driver Type        : Bus\r\n"
                                "   Configuration      : YES\r\n   Diagnostics        : YES\r\n"));
  EXPECT_THAT(Driver, HasSubstr("     Ctrl[" + Two(N.Controllers[1]) + "]         : Model Controller 1\r\n"));

  // With the looping plan the first controller has a parent: a bus.
  MODEL_DRIVER_PLAN Looping = {};
  Looping.Flags = MODEL_DRIVER_PLAN_LOOPING_CHILDREN;
  Plan(Looping);
  ASSERT_EQ(TypeWithModel({"dh -d " + N.Controllers[0] + " >a looped.txt",
                           "devtree " + N.Controllers[0] + " >a tree.txt", "devtree >a all.txt", "echo ok"})
                .ExitCode,
            0);
  EXPECT_THAT(FsFile("looped.txt"), HasSubstr("   Controller Type    : BUS\r\n"));
  const std::string Tree = FsFile("tree.txt");
  // The whole file is compared, not a part of it. Were the loop followed, further lines would
  // appear below the children.
  EXPECT_EQ(Tree, " Ctrl[" + Two(N.Controllers[0]) + "] Model Controller 0\r\n   Ctrl[" + Two(N.Children[0]) +
                      "] Model Child 0.0\r\n   Ctrl[" + Two(N.Children[1]) + "] Model Child 0.1\r\n");
  // Under this plan the bare devtree shows no model controller, although devtree with the
  // controller's number still prints it.
  EXPECT_THAT(FsFile("all.txt"), Not(HasSubstr("Model Controller")));
  EXPECT_THAT(Screen(), HasSubstr("echo ok\nok\n"));
}

TEST_F(ModelDriverBoardTest, DisconnectConnectAndReconnectCallStopAndStartInOrder)
{
  const ModelNumbers N = FindModelNumbers();
  ASSERT_EQ(N.Controllers.size(), 2u);
  ASSERT_EQ(N.Children.size(), 4u);
  const std::string C = N.Controllers[0];
  const std::string D = N.Driver;
  // The second connect finds the driver already in place and has nothing to do. The reconnect then
  // names a child number that the first disconnect made stale, so it fails at its disconnect half,
  // and the message begins with disconnect.
  ASSERT_EQ(TypeWithModel({"disconnect " + C + " " + D, "echo [%lasterror%]", "connect " + C + " " + D,
                           "echo [%lasterror%]", "connect " + C + " " + D, "echo [%lasterror%]",
                           "reconnect " + C + " " + D + " " + N.Children[0], "echo [%lasterror%]"})
                .ExitCode,
            0);
  const std::string Text = Screen();
  const std::string Echo = "FS0:\\> echo [%lasterror%]\n";
  EXPECT_THAT(Text, HasSubstr("Disconnect - (" + Two(C) + "," + Two(D) + ",00) Result Success.\n" + Echo + "[0x0]\n"))
      << Text;
  EXPECT_THAT(Text, HasSubstr("Connect - Handle [" + Two(C) + "] Result Success.\n" + Echo + "[0x0]\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("Connect - Handle [" + Two(C) +
                              "] Result Not Found.\nConnect No drivers could be "
                              "connected.\n" +
                              Echo + "[0x7]\n"))
      << Text;
  // The children are numbered anew after the connect: the reconnect names an old one.
  EXPECT_THAT(Text, HasSubstr("disconnect: Handle - '" + N.Children[0] + "' not found\n" + Echo + "[0x2]\n")) << Text;
  const std::vector<std::string> Calls = ModelCalls();
  // The children are stopped one by one before their controller, and the start comes last.
  const std::vector<std::string> Expected = {"Stop C0.0 -> Success", "Stop C0.1 -> Success", "Stop C0 -> Success",
                                             "Start C0 -> Success"};
  // search wants the four calls side by side and in this order. Calls before and after them are
  // allowed, since the boot itself already starts the driver.
  auto At = std::search(Calls.begin(), Calls.end(), Expected.begin(), Expected.end());
  EXPECT_NE(At, Calls.end()) << ::testing::PrintToString(Calls);
}

TEST_F(ModelDriverBoardTest, AFailingStopGivesNotFound)
{
  const ModelNumbers N = FindModelNumbers();
  ASSERT_EQ(N.Controllers.size(), 2u);
  // The other fields stay zero, and EFI_SUCCESS is zero, so Stop is the one call told to fail.
  MODEL_DRIVER_PLAN Failing = {};
  Failing.StopStatus = EFI_DEVICE_ERROR;
  Plan(Failing);
  ASSERT_EQ(TypeWithModel({"disconnect " + N.Controllers[1] + " " + N.Driver, "echo [%lasterror%]"}).ExitCode, 0);
  // The message carries the driver's own status, while lasterror is 0xE.
  EXPECT_THAT(Screen(), HasSubstr("Disconnect - (" + Two(N.Controllers[1]) + "," + Two(N.Driver) +
                                  ",00) Result Device Error.\nFS0:\\> echo [%lasterror%]\n[0xE]\n"))
      << Screen();
  const std::vector<std::string> Calls = ModelCalls();
  // The log proves that the error came from the driver's Stop and was not made up by the shell
  // before calling it.
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "Stop C1 -> Device Error"), Calls.end())
      << ::testing::PrintToString(Calls);
}

TEST_F(ModelDriverBoardTest, DiagnosticsListRunAndChooseTheirVersionByLanguage)
{
  const ModelNumbers N = FindModelNumbers();
  ASSERT_FALSE(N.Driver.empty());
  const std::string D = N.Driver;
  // Without -l the call arrives with en-US, just as when that language is asked for. eng is handed
  // on in its three-letter form.
  const struct {
    std::string Line;
    const char *Called;
  } Cases[] = {
      {"drvdiag -s -l eng " + D, "RunDiagnostics(eng) C0 -> Success"},
      {"drvdiag -s -l en-US " + D, "RunDiagnostics(en-US) C0 -> Success"},
      {"drvdiag -s " + D, "RunDiagnostics(en-US) C0 -> Success"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    ASSERT_EQ(TypeWithModel({Case.Line, "echo [%lasterror%]"}).ExitCode, 0);
    const std::vector<std::string> Calls = ModelCalls();
    std::vector<std::string> Diagnoses;
    for (const auto &Call : Calls) {
      if (Call.rfind("RunDiagnostics", 0) == 0) {
        Diagnoses.push_back(Call);
      }
    }
    const std::string Other = std::string(Case.Called).find("(eng)") != std::string::npos ? "(en-US)" : "(eng)";
    // No controller is named, so the diagnosis runs on both, one call for each and the first
    // controller first.
    ASSERT_EQ(Diagnoses.size(), 2u) << ::testing::PrintToString(Calls);
    EXPECT_EQ(Diagnoses[0], Case.Called);
    // The second call must read like the first with C0 changed to C1. For the first row that is
    // "RunDiagnostics(eng) C1 -> Success".
    EXPECT_EQ(Diagnoses[1], std::string(Case.Called).replace(std::string(Case.Called).find("C0"), 2, "C1"));
    EXPECT_THAT(Screen(), HasSubstr("DrvDiag - (" + Two(D) + "," + Two(N.Controllers[0]) + ",00) Result Success.\n"));
    EXPECT_THAT(Screen(), HasSubstr("[0x0]\n"));
  }

  // The listing calls nothing.
  ASSERT_EQ(TypeWithModel({"drvdiag -c", "echo [%lasterror%]"}).ExitCode, 0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Available Diagnostics.\nDriver [" + Two(D) + "]:\n  Drv[" + Two(D) + "] Ctrl[" +
                              Two(N.Controllers[0]) + "] Child[" + Two(N.Children[0]) + "]\n"))
      << Text;
  // Checked in the log and not on the screen, since a diagnosis run by mistake might print
  // nothing.
  for (const auto &Call : ModelCalls()) {
    EXPECT_EQ(Call.rfind("RunDiagnostics", 0), std::string::npos) << Call;
  }

  // A failing diagnosis.
  MODEL_DRIVER_PLAN Failing = {};
  Failing.DiagnosticsStatus = EFI_DEVICE_ERROR;
  Plan(Failing);
  // Naming the controller limits the run to it, so the message shows its number where the runs
  // above start with the first controller.
  ASSERT_EQ(TypeWithModel({"drvdiag -e " + D + " " + N.Controllers[1], "echo [%lasterror%]"}).ExitCode, 0);
  EXPECT_THAT(Screen(), HasSubstr("DrvDiag - (" + Two(D) + "," + Two(N.Controllers[1]) +
                                  ",00) Result Device Error.\nFS0:\\> echo [%lasterror%]\n[0xE]\n"))
      << Screen();
}

TEST_F(ModelDriverBoardTest, UnloadOfTheModelDriverRemovesItsHandles)
{
  const ModelNumbers N = FindModelNumbers();
  ASSERT_FALSE(N.Driver.empty());
  // The first unload is answered with n and must leave the driver in place, or the second would
  // not find the number. dh comes last and records what is left.
  ASSERT_EQ(TypeWithModel({"unload " + N.Driver, "n", "echo [%lasterror%]", "unload -n " + N.Driver,
                           "echo [%lasterror%]", "dh >a dh.txt"})
                .ExitCode,
            0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("Unload - Handle [" + Two(N.Driver) + "].  [y/n]?\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("Unload - Handle [" + Two(N.Driver) +
                              "] Result Success.\nFS0:\\> echo "
                              "[%lasterror%]\n[0x0]\n"))
      << Text;
  const std::string Dh = FsFile("dh.txt");
  EXPECT_THAT(Dh, Not(HasSubstr("\r\n" + Two(N.Driver) + ": ")));
  // The driver made its controllers itself, so they have to go with it. A line of dh begins with
  // the padded number and a colon, and the CR LF in front ties the match to a line's start.
  for (const std::string &Controller : N.Controllers) {
    EXPECT_THAT(Dh, Not(HasSubstr("\r\n" + Two(Controller) + ": "))) << Dh;
  }
  EXPECT_THAT(Serial(), HasSubstr("ModelDriver: unload -> Success\r\n"));
}

// Follows handle values through three commands: what openinfo prints in parentheses must be what
// dh -v and unload -v print for the same handle.
TEST_F(ModelDriverBoardTest, VerboseDumpsShowWholeHandleValuesAsOpenInfoDoes)
{
  const ModelNumbers N = FindModelNumbers();
  ASSERT_EQ(N.Controllers.size(), 2u);
  ASSERT_FALSE(N.Driver.empty());
  // The volume the driver image came from: the device whose path begins the image's path.
  std::string ImagePath;
  // Reads the drivers.sfo that FindModelNumbers has just left in fs0.
  for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
    if (Driver.size() == 10 && Driver[1] == N.Driver) {
      ImagePath = Driver[9];
    }
  }
  ASSERT_EQ(TypeWithModel({"devtree -d >a tree.txt"}).ExitCode, 0);
  std::string Volume;
  const std::string Tree = FsFile("tree.txt");
  const std::regex Line("Ctrl\\[([0-9A-F]+)\\] ([^\r]+)\r\n");
  for (auto It = std::sregex_iterator(Tree.begin(), Tree.end(), Line); It != std::sregex_iterator(); ++It) {
    // The slash makes the match end at a whole path node, so a path whose last node is merely the
    // beginning of another does not count. If several paths fit, the last one in the tree is kept.
    if (ImagePath.rfind((*It)[2].str() + "/", 0) == 0) {
      Volume = (*It)[1].str();
    }
  }
  ASSERT_FALSE(Volume.empty()) << ImagePath << "\n" << Tree;

  const std::string C = N.Controllers[0];
  // All four commands run in one boot, so the compared handle values belong together. The output
  // of unload goes to a file, but its question still needs the answer n.
  ASSERT_EQ(TypeWithModel({"dh -v " + C + " >a dh.txt", "openinfo " + C + " >a open.txt",
                           "openinfo " + Volume + " >a volume.txt", "unload -v " + N.Driver + " >a unload.txt", "n"})
                .ExitCode,
            0);
  std::smatch Match;
  const std::string Open = FsFile("open.txt");
  ASSERT_TRUE(std::regex_search(Open, Match, std::regex("^Handle [0-9A-F]+ \\(([0-9A-F]+)\\)\r\n"))) << Open;
  // Match still refers to the text of open.txt here. The next search overwrites it with the
  // volume's, so this check has to come first.
  EXPECT_EQ(FsFile("dh.txt").rfind(Two(C) + ": " + Match[1].str() + "\r\n", 0), 0u) << FsFile("dh.txt") << Open;
  const std::string VolumeText = FsFile("volume.txt");
  ASSERT_TRUE(std::regex_search(VolumeText, Match, std::regex("^Handle [0-9A-F]+ \\(([0-9A-F]+)\\)\r\n")))
      << VolumeText;
  // The image's device handle must be the value openinfo gave for the volume found through the
  // device path.
  EXPECT_THAT(FsFile("unload.txt"), HasSubstr("  DeviceHandle..: " + Match[1].str() + "\r\n")) << FsFile("unload.txt");
}

TEST_F(ModelDriverBoardTest, ABusDriverOnAnEmptyBusStillCountsTheChildrenOfItsOtherController)
{
  MODEL_DRIVER_PLAN Childless = {};
  Childless.Flags = MODEL_DRIVER_PLAN_CHILDLESS_FIRST;
  Plan(Childless);
  const ModelNumbers N = FindModelNumbers();
  ASSERT_EQ(N.Controllers.size(), 2u);
  // Two children instead of the usual four: the first controller has none, so Children[0] is child
  // 1.0 of the second.
  ASSERT_EQ(N.Children.size(), 2u);
  bool Listed = false;
  for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
    if (Driver.size() == 10 && Driver[1] == N.Driver) {
      Listed = true;
      // The driver still counts as a bus driver, with 2 controllers and 2 children, although the
      // first controller it manages is empty.
      EXPECT_EQ(Driver[3], "B");
      EXPECT_EQ(Driver[6], "2");
      EXPECT_EQ(Driver[7], "2");
    }
  }
  EXPECT_TRUE(Listed) << FsFile("drivers.sfo");
  ASSERT_EQ(TypeWithModel({"drivers >a drivers.txt", "dh -d " + N.Driver + " >a dh.txt"}).ExitCode, 0);
  const std::string Drivers = FsFile("drivers.txt");
  EXPECT_TRUE(std::regex_search(Drivers, std::regex("\r\n *" + N.Driver + " 00000010 B X X  2  2 Model Driver ")))
      << Drivers;
  const std::string Dh = FsFile("dh.txt");
  EXPECT_THAT(Dh, HasSubstr("   Driver Type        : Bus\r\n"));
  // The second controller's line follows the first directly, so no child may be shown under the
  // first. The child line is indented two blanks further than its controller.
  EXPECT_THAT(Dh, HasSubstr("     Ctrl[" + Two(N.Controllers[0]) + "]         : Model Controller 0\r\n     Ctrl[" +
                            Two(N.Controllers[1]) + "]         : Model Controller 1\r\n       Child[" +
                            Two(N.Children[0]) + "]      : Model Child 1.0\r\n"))
      << Dh;
}

TEST_F(ModelDriverBoardTest, AUsbShortFormInConInStartsTheDriverOnTheUsbHostController)
{
  std::vector<UINT8> Data = {0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x7F, 0x01, 0x04, 0x00};
  const std::vector<UINT8> Terminal = TerminalDevicePath();
  Data.insert(Data.end(), Terminal.begin(), Terminal.end());
  Store(u"ConIn", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Data);
  ASSERT_EQ(TypeWithModel({"connect -c", "dh -p PciIo >a pci.txt", "echo still here"}).ExitCode, 0);
  // The log shows that the driver was handed the short-form path on the USB host controller, which
  // the screen does not tell.
  EXPECT_THAT(Serial(), HasSubstr("ModelDriver: Start USB host UsbHID(0xffff,0xffff,0xff,0xff) -> "
                                  "Success\r\n"))
      << Serial();
  EXPECT_THAT(Screen(), HasSubstr("echo still here\nstill here\n"));
  // The driver's open of the function, as openinfo shows it.
  const std::string Pci = FsFile("pci.txt");
  std::smatch Match;
  // The USB host controller among the board's PCI functions.
  ASSERT_TRUE(std::regex_search(Pci, Match,
                                std::regex("\r\n([0-9A-F]{2}): DevicePath\\(PciRoot\\(0x0\\)/Pci\\(0x1d,0x0\\)\\)")))
      << Pci;
  // Boots once more in between. The number in Match stays good because the ConIn variable and the
  // driver are the same for these boots.
  const ModelNumbers N = FindModelNumbers();
  // connect -c is typed again because this is a new boot, and the start seen in the earlier one
  // did not outlast it.
  ASSERT_EQ(TypeWithModel({"connect -c", "openinfo " + Match[1].str() + " >a open.txt"}).ExitCode, 0);
  EXPECT_THAT(FsFile("open.txt"), HasSubstr("  Drv[" + Two(N.Driver) + "] Ctrl[" + Match[1].str() +
                                            "] Cnt(01) Driver    Image(Model Driver)\r\n"))
      << FsFile("open.txt");
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// The whole tree disconnected and connected again: the shell keeps its screen and keys
// through the system table's console while the terminal's driver stops and starts.
TEST_F(Driver1BoardTest, DisconnectEverythingKeepsTheShellOnTheScreenAndTakingKeys)
{
  ASSERT_EQ(Type({"disconnect -r", "echo ok", "echo [%lasterror%]"}).ExitCode, 0);
  // The prompt changes from FS0: to Shell>, since the file system behind fs0: has gone with the
  // rest. The exit at the end is the line that leaves the shell, so keys were still read up to
  // there.
  EXPECT_THAT(Screen(), HasSubstr("> disconnect -r\nShell> echo ok\nok\nShell> echo [%lasterror%]\n[0x0]\nShell> exit"))
      << Screen();
}

TEST_F(Driver1BoardTest, ReconnectEverythingBringsBackTheMapTheFilesAndEveryDevice)
{
  // Written from the host, so a listing that shows it proves that the volume is really read again
  // after the reconnect.
  WriteHostFile(Fs() / "marker.txt", "here\n");
  // The first tree is saved before the reconnect and the second after it, in the same boot. The
  // second file is named with its volume in full and so does not depend on the current directory.
  ASSERT_EQ(Type({"devtree >a before.txt", "reconnect -r", "echo [%lasterror%]", "map -r",
                  "ls fs0:", "devtree >a fs0:\\after.txt"})
                .ExitCode,
            0);
  const std::string Text = Screen();
  EXPECT_THAT(Text, HasSubstr("> echo [%lasterror%]\n[0x0]\nFS0:\\> map -r\nMapping table\n      FS0: Alias(s):"))
      << Text;
  EXPECT_TRUE(std::regex_search(Text, std::regex("> ls fs0:\nDirectory of: fs0:\\\\\n(.*\n)*[^\n]*  marker\\.txt\n")))
      << Text;
  // The same devices in the same tree; children made again have new numbers.
  const std::regex Number("Ctrl\\[[0-9A-F]+\\]");
  const std::string Before = std::regex_replace(FsFile("before.txt"), Number, "Ctrl[]");
  const std::string After = std::regex_replace(FsFile("after.txt"), Number, "Ctrl[]");
  // Makes sure that the first tree holds the partitions and the terminal, as two trees lacking
  // them would also be equal.
  EXPECT_THAT(Before, HasSubstr("   Ctrl[] GPT Partition\r\n   Ctrl[] GPT Partition\r\n")) << Before;
  EXPECT_THAT(Before, HasSubstr(" Ctrl[] Serial Terminal Console\r\n")) << Before;
  EXPECT_EQ(After, Before);
}

TEST_F(Driver1BoardTest, BuiltInDriversShowTheirImageNamesAndRefuseToUnload)
{
  ASSERT_EQ(Type({"drivers >a drivers.txt", "drivers -sfo >a drivers.sfo"}).ExitCode, 0);
  std::string Number;
  for (const auto &Driver : SfoRecords(FsFile("drivers.sfo"), "DriversInfo")) {
    if (Driver.size() == 10 && Driver[8] == "Terminal Console Driver") {
      Number = Driver[1];
      // The image's path: the board volume and the driver's file in it.
      EXPECT_TRUE(std::regex_search(Driver[9], std::regex("/Fv\\([0-9a-f-]+\\)/FvFile\\([0-9a-f-]+\\)$"))) << Driver[9];
    }
  }
  ASSERT_FALSE(Number.empty()) << FsFile("drivers.sfo");
  // For these drivers the image column repeats the driver's name, so each name must appear twice
  // in its line with nothing but blanks between.
  for (const char *Name : {"Terminal Console Driver", "Console Splitter Driver", "Partition Driver"}) {
    EXPECT_TRUE(std::regex_search(FsFile("drivers.txt"), std::regex(std::string(" ") + Name + " +" + Name + "\r\n")))
        << Name << "\n"
        << FsFile("drivers.txt");
  }
  const std::string Two = Number.size() < 2 ? "0" + Number : Number;
  ASSERT_EQ(Type({"unload -n " + Number, "echo [%lasterror%]", "dh " + Number, "echo still here"}).ExitCode, 0);
  const std::string Text = Screen();
  // The refusal is the image's answer to the unload, printed as Unsupported, and lasterror becomes
  // 0xE.
  EXPECT_THAT(Text, HasSubstr("> unload -n " + Number + "\nUnload - Handle [" + Two +
                              "] Result Unsupported.\nFS0:\\> echo [%lasterror%]\n[0xE]\n"))
      << Text;
  // The handle is still there with its driver binding, and the last echo shows that the terminal
  // it serves goes on working.
  EXPECT_THAT(Text, HasSubstr("\n" + Two + ": LoadedImage(Terminal Console Driver) DriverBinding")) << Text;
  EXPECT_THAT(Text, HasSubstr("echo still here\nstill here\n")) << Text;
}

} // namespace
} // namespace Host::Test

// The board's boot selection: with no target given, hostboard boots through Boot####
// options: the default one for the shell is made on a fresh board, BootNext is booted
// once, and an option that cannot boot gives way to the next in BootOrder.
#include "BoardProcess.h"
#include "ImageFolderVolume.h"
#include "ScreenDump.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Matches are counted without overlap, because the search resumes behind the whole match: "aa" is
// found twice in "aaaa". Part must not be empty, or the search would resume at the same place
// without end.
size_t Occurrences(const std::string &Text, const std::string &Part)
{
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) {
    Count++;
  }
  return Count;
}

// Non-volatile, so that a value set through one board object is still in the state directory when
// the board program starts on it.
constexpr UINT32 kBootAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// An EFI_LOAD_OPTION for a file of the board's firmware volume, by its name there: the
// short form MemMap()/FvFile(), which the boot manager finds in its own volume.
std::vector<UINT8> FvFileOption(const std::string &ImageName, const std::u16string &Description,
                                const std::u16string &Options)
{
  // The length field, 24, counts these eight bytes and the 16 zero bytes appended next, which
  // stand where the start and end addresses go.
  std::vector<UINT8> Path = {0x01, 0x03, 24, 0, 0x0B, 0, 0, 0};
  Path.resize(Path.size() + 16, 0);
  const EFI_GUID File = FileGuidOf(ImageName);
  // A node of 20 bytes: its four header bytes and the 16 bytes of the file's GUID. With the end
  // node of four bytes behind it the whole path is 24 + 20 + 4 = 48 bytes.
  Path.insert(Path.end(), {0x04, 0x06, 20, 0});
  Path.insert(Path.end(), (const UINT8 *)&File, (const UINT8 *)&File + sizeof(File));
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});

  std::vector<UINT8> Option = {1, 0, 0, 0}; // active
  // Stored low byte first, so 48 becomes 0x30 0x00. With the four attribute bytes before it the
  // description starts at offset 6, the offset the tests use when they read an option back.
  const UINT16 PathLength = UINT16(Path.size());
  Option.push_back(UINT8(PathLength));
  Option.push_back(UINT8(PathLength >> 8));
  const auto *Text = reinterpret_cast<const UINT8 *>(Description.c_str());
  // The terminating null goes in too, since it alone marks where the description ends and the path
  // begins: "Probe" takes (5 + 1) * 2 = 12 bytes.
  Option.insert(Option.end(), Text, Text + (Description.size() + 1) * 2);
  Option.insert(Option.end(), Path.begin(), Path.end());
  const auto *Data = reinterpret_cast<const UINT8 *>(Options.data());
  // The options carry no length and no terminator; they are what remains behind the path. "hello"
  // adds 10 bytes, an empty string none.
  Option.insert(Option.end(), Data, Data + Options.size() * 2);
  return Option;
}

// A test prepares variables through a board object, runs the board program, then reads back what
// it left. The two sides meet only in the state directory, so the order is SetGlobal, Boot, and
// then Global, Screen or SerialLog.
class BootSelectBoardTest : public ::testing::Test {
protected:
  // Opens the board's state as the next boot will find it.
  std::unique_ptr<Board> StateBoard()
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    return std::make_unique<Board>(Options);
  }

  // The board object lives only for this call, so it is gone before Boot starts the program on the
  // same directory. A failed ASSERT here leaves this helper but not the test, which goes on
  // already marked as failed.
  void SetGlobal(const CHAR16 *Name, const std::vector<UINT8> &Data, UINT32 Attributes = kBootAttributes,
                 const EFI_GUID &Guid = gEfiGlobalVariableGuid)
  {
    auto B = StateBoard();
    ASSERT_EQ(B->Variables().SetVariable(Name, &Guid, Attributes, Data.size(), (VOID *)Data.data()), EFI_SUCCESS);
  }

  // An error of any kind comes back as nullopt, not just a missing variable: a value of more than
  // 4096 bytes would look absent as well.
  std::optional<std::vector<UINT8>> Global(const CHAR16 *Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid)
  {
    auto B = StateBoard();
    std::vector<UINT8> Data(4096);
    UINTN Size = Data.size();
    if (EFI_ERROR(B->Variables().GetVariable(Name, &Guid, nullptr, &Size, Data.data()))) {
      return std::nullopt;
    }
    // GetVariable has set Size to the real length. Without the cut, comparisons with short values
    // such as the two bytes of BootOrder would see 4096 bytes.
    Data.resize(Size);
    return Data;
  }

  // Can be called more than once in a test: the variables in the state directory carry over from
  // one boot to the next, while the key file is written anew.
  BoardResult Boot(const std::string &Keys, const std::vector<std::string> &LoadOptions = {})
  {
    const auto KeyFile = State_.Path() / "keys";
    // The stream is a temporary, closed at the end of this statement, so the keys are in the file
    // before the program opens it.
    std::ofstream(KeyFile) << Keys;
    // No --boot: the board's own boot selection runs.
    std::vector<std::string> Arguments = {"--manual-clock", "--keys", KeyFile.string(), "--screen-dump",
                                          (State_.Path() / "screen").string()};
    // The separator is passed only when options follow it, so that a plain boot leaves the boot
    // option its own load options.
    if (!LoadOptions.empty()) {
      Arguments.push_back("--");
      Arguments.insert(Arguments.end(), LoadOptions.begin(), LoadOptions.end());
    }
    return RunBoardProgram(State_.Path(), Arguments);
  }

  // Reads the file that the run was told to dump its screen to, so a run has to come first.
  std::string Screen() { return ScreenText(State_.Path() / "screen"); }

  std::string SerialLog()
  {
    std::ifstream In(State_.Path() / "serial.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  // The test framework makes a new fixture for each test, so no test sees the variables or logs of
  // another.
  TempDir State_;
};

TEST_F(BootSelectBoardTest, FreshBoardGetsTheShellOptionAndBootsIt)
{
  const BoardResult Result = Boot("{esc}{wait 100ms}exit\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("UEFI Interactive Shell v2.2"));
  // BootOrder is a list of 16-bit numbers, low byte first: two zero bytes are one entry, option
  // 0000.
  EXPECT_EQ(Global(u"BootOrder"), (std::vector<UINT8>{0, 0}));
  const auto Option = Global(u"Boot0000");
  ASSERT_TRUE(Option.has_value());
  const std::u16string Shell = u"UEFI Shell";
  // The description needs 6 + (10 + 1) * 2 = 28 bytes. The size is asserted first so that the
  // memcmp stays inside the data; comparing the terminator too rules out a longer name with the
  // same start.
  ASSERT_GE(Option->size(), 6 + (Shell.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(Option->data() + 6, Shell.c_str(), (Shell.size() + 1) * 2), 0);
  EXPECT_FALSE(Global(u"BootCurrent").has_value()) << "gone once the shell returned";
}

// Setup run alone on a fresh board writes the options of the board's devices; the next
// boot still gives the board its shell option, first, and boots it.
TEST_F(BootSelectBoardTest, ABoardWhoseOnlyOptionsSetupMadeGetsTheShellOptionToo)
{
  const auto KeyFile = State_.Path() / "setup-keys";
  // {snap setup} saves the screen to the file "setup" in the state directory, which is read below.
  // The keys after it leave setup through its Continue entry.
  std::ofstream(KeyFile) << "{snap setup}{up}{up}\n";
  // Run directly and not through Boot, because --boot names a target and so keeps the board's own
  // selection out of this first run.
  const BoardResult Setup =
      RunBoardProgram(State_.Path(), {"--manual-clock", "--keys", KeyFile.string(), "--screen-dump",
                                      (State_.Path() / "screen").string(), "--boot", "Vestibule.efi"});
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Stderr;
  EXPECT_THAT(ScreenText(State_.Path() / "setup"), HasSubstr("Select Language"));
  // Kept to compare with the order after the second run. Its two bytes are one option number.
  const auto Before = Global(u"BootOrder");
  ASSERT_TRUE(Before.has_value());
  ASSERT_EQ(Before->size(), 2u) << "the one volume's option";

  const BoardResult Result = Boot("{esc}{wait 100ms}exit\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("UEFI Interactive Shell v2.2"));
  const auto After = Global(u"BootOrder");
  ASSERT_TRUE(After.has_value());
  ASSERT_EQ(After->size(), 4u);
  // The first entry has to be the new shell option. Its number is read from the order and not
  // assumed, because setup's option has already taken a number.
  const UINT16 Shell = UINT16((*After)[0] | ((*After)[1] << 8));
  EXPECT_EQ(std::vector<UINT8>(After->begin() + 2, After->end()), *Before) << "the volume's option stays, second";
  // Room for eight characters and the null. An option number of 1 gives "Boot0001"; the digits are
  // upper-case hexadecimal, as UEFI names these variables.
  char Narrow[sizeof("Boot####")];
  std::snprintf(Narrow, sizeof(Narrow), "Boot%04X", unsigned(Shell));
  const std::u16string Name(Narrow, Narrow + std::strlen(Narrow));
  const auto Option = Global(Name.c_str());
  ASSERT_TRUE(Option.has_value());
  const std::u16string Description = u"UEFI Shell";
  ASSERT_GE(Option->size(), 6 + (Description.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(Option->data() + 6, Description.c_str(), (Description.size() + 1) * 2), 0);
}

TEST_F(BootSelectBoardTest, ArgumentsAfterTheSeparatorAreTheLoadOptionsOfTheBootedOption)
{
  // The shell option of a fresh board, started with shell options of the command line.
  BoardResult Result = Boot("exit\n", {"-nostartup", "-noversion"});
  // No {esc} is typed in this boot, since -nostartup already tells the shell to skip its startup
  // script.
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), Not(HasSubstr("UEFI Interactive Shell"))) << "-noversion reached the shell";
  EXPECT_THAT(Screen(), Not(HasSubstr("startup.nsh"))) << "-nostartup reached the shell";

  SetGlobal(u"Boot0001", FvFileOption("BootProbe.efi", u"Probe", u"hello"));
  // The bytes 1, 0 are the number 0001. BootNext brings up the probe ahead of the shell option
  // that the first boot put into BootOrder.
  SetGlobal(u"BootNext", {1, 0});
  Result = Boot("", {"one", "two"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The option carries "hello" as its own data. The probe shows the command line's words in its
  // place, with the name of the boot selection in front as the first word.
  EXPECT_THAT(Screen(), HasSubstr("options [BootSelect.efi one two]"));
}

// That the option boots once is shown by BootNext being gone afterwards. The keys are empty
// because the probe ends by itself, and with its return BootCurrent is removed too.
TEST_F(BootSelectBoardTest, BootNextIsBootedOnceWithItsOptions)
{
  SetGlobal(u"Boot0001", FvFileOption("BootProbe.efi", u"Probe", u"hello"));
  SetGlobal(u"BootNext", {1, 0});
  const BoardResult Result = Boot("");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0001"));
  EXPECT_THAT(Screen(), HasSubstr("options [hello]"));
  EXPECT_FALSE(Global(u"BootNext").has_value());
  EXPECT_FALSE(Global(u"BootCurrent").has_value());
}

// An application's option (category LOAD_OPTION_CATEGORY_APP) is left out of the
// BootOrder walk, active or not; BootNext still boots it.
TEST_F(BootSelectBoardTest, AnApplicationOptionIsBootedOnlyAsBootNext)
{
  std::vector<UINT8> Application = FvFileOption("BootProbe.efi", u"Tool", u"tool");
  // The attributes are stored low byte first, so the category 0x100 belongs in the second byte as
  // 1. The first byte keeps its active bit, which makes the attributes 0x101: the category alone
  // has to keep the option out of the walk.
  Application[1] = LOAD_OPTION_CATEGORY_APP >> 8;
  SetGlobal(u"Boot0001", Application);
  SetGlobal(u"Boot0002", FvFileOption("BootProbe.efi", u"Probe", u"probe"));
  // The application stands first, so BootCurrent 0002 can only come from passing it over.
  SetGlobal(u"BootOrder", {1, 0, 2, 0});
  BoardResult Result = Boot("");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0002"));
  EXPECT_THAT(Screen(), HasSubstr("options [probe]"));

  // Options and order are still stored from the first boot; BootNext is the single change, so it
  // accounts for the other outcome.
  SetGlobal(u"BootNext", {1, 0});
  Result = Boot("");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0001"));
  EXPECT_THAT(Screen(), HasSubstr("options [tool]"));
}

TEST_F(BootSelectBoardTest, OptionThatCannotBootGivesWayToTheNext)
{
  SetGlobal(u"Boot0002", FvFileOption("Missing.efi", u"Missing", u""));
  SetGlobal(u"Boot0005", FvFileOption("TestDriver.efi", u"A driver, not an application", u""));
  SetGlobal(u"Boot0003", FvFileOption("BootProbe.efi", u"Failing", u"fail"));
  SetGlobal(u"Boot0004", FvFileOption("BootProbe.efi", u"Probe", u"last"));
  // The entries are 2, 5, 3, 4: a file that is not there, a driver, a probe told to fail, and a
  // probe that succeeds. The numbers are out of sequence, so a walk by number instead of by order
  // would show.
  SetGlobal(u"BootOrder", {2, 0, 5, 0, 3, 0, 4, 0});
  const BoardResult Result = Boot("");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0003"));
  EXPECT_THAT(Screen(), HasSubstr("options [last]"));
  // Each attempt is logged; only the two applications were started.
  const std::string Log = SerialLog();
  EXPECT_THAT(Log, HasSubstr("[Bds]Booting A driver, not an application"));
  size_t Started = 0;
  for (size_t At = Log.find("Image Return Status"); At != std::string::npos;
       At = Log.find("Image Return Status", At + 1)) {
    Started++;
  }
  // The failing probe and the last one were started. The missing file and the driver failed before
  // that point, so they leave no return status in the log.
  EXPECT_EQ(Started, 2U) << Log;
  // Each failure with its status.
  EXPECT_THAT(Log, HasSubstr("[Bds] Boot0002 \"Missing\" failed - Not Found"));
  EXPECT_THAT(Log, HasSubstr("[Bds] Boot0005 \"A driver, not an application\" failed - Not Found"));
  // The status text is left open here, as it is the probe's own choice; the two options above must
  // both report Not Found.
  EXPECT_THAT(Log, HasSubstr("[Bds] Boot0003 \"Failing\" failed - "));
  EXPECT_FALSE(Global(u"Boot0000").has_value()) << "a board with an order gets no default option";
}

TEST_F(BootSelectBoardTest, SerialLogDashAlsoGoesToStandardErrorAndBoardFailuresAreLogged)
{
  SetGlobal(u"Boot0002", FvFileOption("Missing.efi", u"Missing", u""));
  SetGlobal(u"BootOrder", {2, 0});
  // Nothing boots: setup comes, and after its Continue still nothing boots.
  const auto KeyFile = State_.Path() / "keys";
  std::ofstream(KeyFile) << "{snap setup}{up}{up}\n";
  // Run directly because Boot has no way to pass --serial-log. The log is expected in serial.log
  // and on standard error alike, so each line is looked for in both.
  const BoardResult Result =
      RunBoardProgram(State_.Path(), {"--manual-clock", "--serial-log", "-", "--keys", KeyFile.string()});
  EXPECT_EQ(Result.ExitCode, 2);
  const std::string Log = SerialLog();
  // The status is UEFI's Not Found: the error bit at the top and the code 0xE, which is 14.
  for (const std::string &Line : {std::string("[Bds] Boot0002 \"Missing\" failed - Not Found"),
                                  std::string("hostboard: BootSelect.efi returned status 0x800000000000000e")}) {
    EXPECT_THAT(Log, HasSubstr(Line));
    EXPECT_THAT(Result.Stderr, HasSubstr(Line));
  }
}

TEST_F(BootSelectBoardTest, NothingBootableEndsWithTheBootFailure)
{
  SetGlobal(u"Boot0002", FvFileOption("Missing.efi", u"Missing", u""));
  SetGlobal(u"BootOrder", {2, 0});
  // Setup comes when nothing boots; its Continue tries the options once more.
  const BoardResult Result = Boot("{snap setup}{up}{up}\n");
  EXPECT_EQ(Result.ExitCode, 2) << Result.Stderr;
  EXPECT_THAT(ScreenText(State_.Path() / "setup"), HasSubstr("Select Language"));
  // One failure comes from the walk before setup and one from the walk after Continue. A count of
  // one would mean that Continue did not try the options again.
  EXPECT_EQ(Occurrences(SerialLog(), "[Bds] Boot0002 \"Missing\" failed - Not Found"), 2u) << SerialLog();
  EXPECT_FALSE(Global(u"BootCurrent").has_value());
}

TEST_F(BootSelectBoardTest, OptionThatNamesTheBootSelectionItselfGivesWayToTheNext)
{
  SetGlobal(u"Boot0001", FvFileOption("BootSelect.efi", u"Selection again", u""));
  SetGlobal(u"Boot0002", FvFileOption("BootProbe.efi", u"Probe", u"after"));
  // The selection itself stands first. Were it started from its own walk, it would meet the same
  // order again, so the test wants the walk to go on to 0002.
  SetGlobal(u"BootOrder", {1, 0, 2, 0});
  const BoardResult Result = Boot("");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("options [after]"));
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0002"));
}

// The memory-type records of the variable the boot manager keeps, by type.
std::vector<std::pair<UINT32, UINT32>> MemoryTypeRecords(const std::vector<UINT8> &Data)
{
  std::vector<std::pair<UINT32, UINT32>> Records;
  // A record is a 32-bit type followed by a 32-bit page count. A tail of fewer than eight bytes is
  // dropped: 20 bytes give two records, 3 bytes none, so a caller that cares about whole records
  // has to check the size itself.
  for (size_t At = 0; At + 8 <= Data.size(); At += 8) {
    UINT32 Type = 0;
    UINT32 Pages = 0;
    std::memcpy(&Type, Data.data() + At, 4);
    std::memcpy(&Pages, Data.data() + At + 4, 4);
    Records.emplace_back(Type, Pages);
  }
  return Records;
}

// The inverse of MemoryTypeRecords. It adds no end record: the caller has to list one, and a test
// below leaves it out on purpose.
std::vector<UINT8> MemoryTypeBytes(const std::vector<std::pair<UINT32, UINT32>> &Records)
{
  std::vector<UINT8> Data(Records.size() * 8);
  for (size_t Index = 0; Index < Records.size(); Index++) {
    std::memcpy(Data.data() + Index * 8, &Records[Index].first, 4);
    std::memcpy(Data.data() + Index * 8 + 4, &Records[Index].second, 4);
  }
  return Data;
}

// Unlike kBootAttributes this has no runtime access. UEFI refuses to overwrite a stored variable
// with other attributes, and the tests replace a value that a boot has already written.
constexpr UINT32 kMemoryTypeAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

TEST_F(BootSelectBoardTest, BootKeepsTheMemoryTypeInformationForTheNextBoot)
{
  ASSERT_EQ(Boot("{esc}{wait 100ms}exit\n").ExitCode, 0);
  const auto Kept = Global(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid);
  ASSERT_TRUE(Kept.has_value()) << "written on the first boot";
  const auto Records = MemoryTypeRecords(*Kept);
  ASSERT_FALSE(Records.empty());
  EXPECT_EQ(Kept->size() % 8, 0U);
  EXPECT_EQ(Records.back().first, UINT32(EFI_MEMORY_TYPE_INFORMATION_END));
  UINT32 BootServicesData = 0;
  // The end record is visited as well but does not match the type. If no record matches, the count
  // stays 0 and the check below fails.
  for (const auto &[Type, Pages] : Records) {
    if (Type == EfiBootServicesData) {
      BootServicesData = Pages;
    }
  }
  EXPECT_GE(BootServicesData, 4U) << "the board's own boot-services pages are counted";

  // The next boot starts from what was kept: counts well above this boot's use stay.
  const std::vector<std::pair<UINT32, UINT32>> Generous = {{EfiBootServicesData, 0x100000},
                                                           {EFI_MEMORY_TYPE_INFORMATION_END, 0}};
  // 0x100000 pages of 4 KB are 4 GB, far more than a boot uses, so the kept count can only be the
  // stored one and not a fresh measurement.
  SetGlobal(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, MemoryTypeBytes(Generous), kMemoryTypeAttributes,
            gEfiMemoryTypeInformationGuid);
  ASSERT_EQ(Boot("{esc}{wait 100ms}exit\n").ExitCode, 0);
  const auto Again = Global(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid);
  ASSERT_TRUE(Again.has_value());
  // The whole list is compared, so the second boot may neither lower the count nor add records for
  // other types.
  EXPECT_EQ(MemoryTypeRecords(*Again), Generous);
}

TEST_F(BootSelectBoardTest, MemoryTypeInformationThatIsNoRecordListIsWrittenAnew)
{
  // Two ways to be no record list: three bytes, which are not even one record, and one whole
  // record with no end record behind it.
  const std::vector<UINT8> Broken[] = {{1, 2, 3}, MemoryTypeBytes({{EfiBootServicesData, 0x100000}})};
  for (const auto &Bad : Broken) {
    // In the second round this replaces the good list that the first round's boot has just
    // written, so both broken values meet a boot of their own.
    SetGlobal(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, Bad, kMemoryTypeAttributes, gEfiMemoryTypeInformationGuid);
    const BoardResult Result = Boot("{esc}{wait 100ms}exit\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const auto Kept = Global(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid);
    ASSERT_TRUE(Kept.has_value());
    const auto Records = MemoryTypeRecords(*Kept);
    ASSERT_FALSE(Records.empty());
    EXPECT_EQ(Records.back().first, UINT32(EFI_MEMORY_TYPE_INFORMATION_END));
  }
}

} // namespace
} // namespace Host::Test

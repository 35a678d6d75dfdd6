// The hostboard program's command line and how it reports the end of a run.
#include "BoardProcess.h"
#include "PeCoff.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace Host::Test {
namespace {

struct CommandCase {
  const char *Name;
  std::vector<std::string> Arguments;
  int ExitCode;
  const char *Stdout; // must appear in standard output
  const char *Stderr; // must appear in standard error
};

// Test listings name a case by its name.
void PrintTo(const CommandCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

const CommandCase kCommands[] = {
    {"BootsTheTestApplication", {"--boot", "Hello.efi"}, 0, "Hello from the board.\n", ""},
    {"HelpListsTheOptions", {"--help"}, 0, "--state DIR", ""},
    {"UnknownOptionIsRefused", {"--frobnicate"}, 1, "", "unknown option --frobnicate"},
    {"OptionWithoutValueIsRefused", {"--boot"}, 1, "", "--boot needs a value"},
    {"MissingBootImageIsRefused", {"--boot", "NoSuch.efi"}, 1, "", "cannot read the boot image"},
    {"BadFailureSpecificationIsRefused", {"--boot", "Hello.efi", "--fail", "LoadImage:x"}, 1, "", "--fail"},
    {"UnwritableSerialLogIsRefused",
     {"--boot", "Hello.efi", "--serial-log", "/proc/no-such-folder/serial.log"},
     1,
     "",
     "hostboard: cannot open the serial log /proc/no-such-folder/serial.log\n"},
    {"InjectedLoadFailureFailsTheBoot",
     {"--boot", "Hello.efi", "--no-drivers", "--fail", "LoadImage:1:EFI_DEVICE_ERROR"},
     2,
     "",
     "cannot be loaded"},
    {"ApplicationErrorIsReported",
     {"--boot", "Globals.efi", "--no-drivers", "--fail", "StartImage:1:EFI_ABORTED"},
     2,
     "",
     "0x8000000000000015"},
};

class HostboardCommandTest : public ::testing::TestWithParam<CommandCase> {
protected:
  TempDir State_;
};

TEST_P(HostboardCommandTest, EndsAsDocumented)
{
  const CommandCase &Case = GetParam();
  const BoardResult Result = RunBoardProgram(State_.Path(), Case.Arguments);
  EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Stderr;
  EXPECT_NE(Result.Stdout.find(Case.Stdout), std::string::npos) << Result.Stdout;
  EXPECT_NE(Result.Stderr.find(Case.Stderr), std::string::npos) << Result.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Commands, HostboardCommandTest, ::testing::ValuesIn(kCommands),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(HostboardTest, ForeignImageIsRefusedWithoutRunning)
{
  TempDir State;
  std::ifstream In(BoardProcess::ImageDir() / "Hello.efi", std::ios::binary);
  std::vector<char> File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  ASSERT_GT(File.size(), 0x100u);
  PeCoff::DosHeader Dos;
  std::memcpy(&Dos, File.data(), sizeof(Dos));
  const uint16_t Arm = 0xAA64;
  std::memcpy(File.data() + Dos.NewHeaderOffset + 4, &Arm, sizeof(Arm));
  const auto Path = State.Path() / "Arm.efi";
  std::ofstream(Path, std::ios::binary).write(File.data(), std::streamsize(File.size()));

  const BoardResult Result = RunBoardProgram(State.Path() / "state", {"--boot", Path.string()});
  EXPECT_EQ(Result.ExitCode, 2);
  EXPECT_EQ(Result.Stdout.find("Hello"), std::string::npos) << "the image ran";
  EXPECT_NE(Result.Stderr.find("0x8000000000000003"), std::string::npos) << Result.Stderr;
}

// The options the help describes, devices' options among them, are all ones the board
// takes.
TEST(HostboardTest, EveryOptionTheHelpDescribesIsTaken)
{
  TempDir State;
  const BoardResult Help = RunBoardProgram(State.Path(), {"--help"});
  ASSERT_EQ(Help.ExitCode, 0) << Help.Stderr;
  std::vector<std::string> Options;
  std::istringstream Lines(Help.Stdout);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.starts_with("  --")) {
      Options.push_back(Line.substr(2, Line.find(' ', 2) - 2));
    }
  }
  for (const char *Device : {"--fs", "--disk", "--nic", "--config"}) {
    EXPECT_NE(std::find(Options.begin(), Options.end(), Device), Options.end()) << Device;
  }
  for (const std::string &Option : Options) {
    SCOPED_TRACE(Option);
    // A known option needs its value or runs into the missing boot image.
    const BoardResult Result = RunBoardProgram(State.Path(), {"--boot", "NoSuch.efi", Option});
    EXPECT_EQ(Result.Stderr.find("unknown option"), std::string::npos) << Result.Stderr;
    EXPECT_NE(Result.Stderr.find(Option == "--help" ? "" : "hostboard: "), std::string::npos) << Result.Stderr;
  }
}

TEST(HostboardTest, CreatesItsStateFolder)
{
  TempDir Top;
  const auto State = Top.Path() / "deep" / "state";
  const BoardResult Result = RunBoardProgram(State, {"--boot", "Hello.efi"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_TRUE(std::filesystem::is_directory(State));
}

// Every file under Folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::filesystem::path &Folder)
{
  std::map<std::string, std::string> Files;
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(Folder)) {
    std::ifstream In(Entry.path(), std::ios::binary);
    Files[std::filesystem::relative(Entry.path(), Folder).string()] =
        Entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>())
                                : "(folder)";
  }
  return Files;
}

// A second board on a running board's state folder would keep its own copy of the
// variables and write it over the first's: it is refused and changes nothing there,
// and the first board's variables are kept.
TEST(HostboardTest, SecondBoardOnARunningBoardsStateFolderIsRefused)
{
  TempDir State;
  TempDir Import;
  BoardProcess First(State.Path(), {"--manual-clock"});
  ASSERT_TRUE(First.WaitForOutput("Shell> ")) << First.OutputSoFar();
  First.Send("setvar Kept -guid 6E2B4C1A-52C4-4F0C-9E7B-1D2A3B4C5D6E -nv -bs =5A\r");
  First.Send("echo %lasterror%-set\r");
  ASSERT_TRUE(First.WaitForOutput("0x0-set")) << First.OutputSoFar();
  const auto Before = FolderContents(State.Path());
  const std::vector<std::vector<std::string>> Seconds = {{"--boot", "Hello.efi"},
                                                         {"--import-variables", Import.Path().string()}};
  for (const auto &Arguments : Seconds) {
    SCOPED_TRACE(Arguments[0]);
    const BoardResult Second = RunBoardProgram(State.Path(), Arguments);
    EXPECT_EQ(Second.ExitCode, 1);
    EXPECT_EQ(Second.Stderr, "hostboard: the state folder " + State.Path().string() + " is in use by another board\n");
    EXPECT_EQ(Second.Stdout, "");
    EXPECT_EQ(FolderContents(State.Path()), Before);
  }
  First.Send("reset -s\r");
  EXPECT_EQ(First.Wait().ExitCode, 0) << First.OutputSoFar();

  // Once the first board is gone the folder is free again.
  TempDir Export;
  const BoardResult Exported = RunBoardProgram(State.Path(), {"--export-variables", Export.Path().string()});
  ASSERT_EQ(Exported.ExitCode, 0) << Exported.Stderr;
  std::ifstream Kept(Export.Path() / "Kept-6e2b4c1a-52c4-4f0c-9e7b-1d2a3b4c5d6e", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), std::istreambuf_iterator<char>()),
            std::string("\x03\0\0\0\x5A", 5));
}

struct RefusedStart {
  const char *Name;
  // INPUTS stands for a folder of the test's input files, IMAGES for the image folder.
  std::vector<std::string> Arguments;
  const char *Stderr; // must appear in standard error
};

const RefusedStart kRefusedStarts[] = {
    {"BadFault", {"--fail", "LoadImage:x"}, "--fail LoadImage:x is not SERVICE:N:STATUS"},
    {"UnwritableSerialLog", {"--serial-log", "/proc/no-such-folder/serial.log"}, "cannot open the serial log"},
    {"UnwritableScreenDump", {"--screen-dump", "/proc/no-such-folder/screen"}, "cannot write the screen dump"},
    {"MissingKeyScript", {"--keys", "INPUTS/missing.keys"}, "cannot read the key script"},
    {"BadKeyScript", {"--keys", "INPUTS/bad.keys"}, "key script INPUTS/bad.keys"},
    {"MissingDriver", {"--driver", "NoSuch.efi"}, "cannot read the driver image"},
    {"MissingPciFile", {"--pci", "INPUTS/missing.txt"}, "--pci INPUTS/missing.txt"},
    {"MissingConfiguration", {"--config", "INPUTS/missing.conf"}, "cannot read the configuration"},
    {"MissingFolderVolume", {"--fs", "INPUTS/missing"}, "does not exist"},
    {"MissingDisk", {"--disk", "INPUTS/missing.img"}, "INPUTS/missing.img"},
    {"MissingDeviceTree", {"--dtb", "INPUTS/missing.dtb"}, "cannot read the device tree"},
    {"UnknownSku", {"--sku", "99"}, "SKU 99 is not in the SKU table"},
    {"MissingAcpiFolder", {"--acpi", "INPUTS/missing"}, "--acpi INPUTS/missing"},
    {"MissingSmbiosDump", {"--smbios", "INPUTS/missing.bin"}, "cannot be read"},
    {"FolderAsKeyScript", {"--keys", "INPUTS"}, "hostboard: cannot read the key script INPUTS\n"},
    {"FolderAsConfiguration", {"--config", "INPUTS"}, "hostboard: cannot read the configuration INPUTS\n"},
    {"FolderAsPciFile", {"--pci", "INPUTS"}, "hostboard: --pci INPUTS: the file cannot be read\n"},
    {"FolderAsRawPciSpace", {"--pci", "INPUTS@00:05.0"}, "hostboard: --pci INPUTS@00:05.0: the file cannot be read\n"},
    {"FolderAsSmbiosDump", {"--smbios", "INPUTS"}, "hostboard: INPUTS: cannot be read\n"},
    {"FolderAsEventLog",
     {"--smbios", "IMAGES/Smbios/board.bin,eventlog=INPUTS"},
     "hostboard: INPUTS: cannot be read\n"},
};

// Test listings name a case by its name.
void PrintTo(const RefusedStart &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class RefusedStartTest : public ::testing::TestWithParam<RefusedStart> {
protected:
  // The case's arguments and text with the inputs' folder in place of INPUTS and the image
  // folder in place of IMAGES.
  std::string WithInputs(std::string Text) const
  {
    for (size_t At = Text.find("INPUTS"); At != std::string::npos; At = Text.find("INPUTS", At)) {
      Text.replace(At, 6, Inputs_.Path().string());
    }
    for (size_t At = Text.find("IMAGES"); At != std::string::npos; At = Text.find("IMAGES", At)) {
      Text.replace(At, 6, BoardProcess::ImageDir().string());
    }
    return Text;
  }
  BoardResult RunCase(const std::filesystem::path &State) const
  {
    std::vector<std::string> Arguments = {"--boot", "Hello.efi"};
    for (const std::string &Argument : GetParam().Arguments) {
      Arguments.push_back(WithInputs(Argument));
    }
    return RunBoardProgram(State, Arguments);
  }

  TempDir Inputs_;
};

// A start refused for a bad option or configuration changes nothing in the state folder:
// neither one a board has used (its counter, variables and serial log kept byte for byte)
// nor an empty one.
TEST_P(RefusedStartTest, ChangesNothingInTheStateFolder)
{
  std::ofstream(Inputs_.Path() / "bad.keys") << "ab{nosuchkey}\n";
  TempDir Used;
  const BoardResult First = RunBoardProgram(Used.Path(), {"--boot", "Hello.efi"});
  ASSERT_EQ(First.ExitCode, 0) << First.Stderr;
  const auto Before = FolderContents(Used.Path());
  ASSERT_EQ(Before.count("MonotonicCounter"), 1u);
  ASSERT_EQ(Before.count("Variables.store"), 1u);

  const BoardResult Refused = RunCase(Used.Path());
  EXPECT_EQ(Refused.ExitCode, 1) << Refused.Stderr;
  EXPECT_NE(Refused.Stderr.find(WithInputs(GetParam().Stderr)), std::string::npos) << Refused.Stderr;
  EXPECT_EQ(Refused.Stdout, "");
  EXPECT_EQ(FolderContents(Used.Path()), Before);

  TempDir Empty;
  const BoardResult RefusedOnEmpty = RunCase(Empty.Path());
  EXPECT_EQ(RefusedOnEmpty.ExitCode, 1) << RefusedOnEmpty.Stderr;
  EXPECT_EQ(FolderContents(Empty.Path()), (std::map<std::string, std::string>{}));

  // The next accepted start goes on from the counter the refused ones left.
  const BoardResult Next = RunBoardProgram(Used.Path(), {"--boot", "Hello.efi"});
  ASSERT_EQ(Next.ExitCode, 0) << Next.Stderr;
  const auto After = FolderContents(Used.Path());
  EXPECT_EQ(std::stoul(After.at("MonotonicCounter")), std::stoul(Before.at("MonotonicCounter")) + 1);
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedStartTest, ::testing::ValuesIn(kRefusedStarts),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A screen dump that stops being writable while the board runs is reported and stops the
// board with the status of a host failure, instead of going stale.
TEST(HostboardTest, AScreenDumpThatCannotBeWrittenStopsTheBoard)
{
  TempDir State;
  TempDir Top;
  const auto Folder = Top.Path() / "dumps";
  std::filesystem::create_directory(Folder);
  BoardProcess Board(State.Path(), {"--manual-clock", "--screen-dump", (Folder / "screen").string()});
  ASSERT_TRUE(Board.WaitForOutput("Shell> ")) << Board.OutputSoFar();
  ASSERT_TRUE(std::filesystem::exists(Folder / "screen"));
  // Moved away whole, so that no write of the board's is cut in two.
  std::filesystem::rename(Folder, Top.Path() / "moved");
  Board.Send("echo gone\r");
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 1) << Result.Stderr;
  EXPECT_NE(Result.Stderr.find("hostboard: cannot write the screen dump " + (Folder / "screen").string() +
                               ": No such file or directory\n"),
            std::string::npos)
      << Result.Stderr;
  EXPECT_FALSE(std::filesystem::exists(Folder));
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

struct ResetCase {
  const char *Name;
  std::vector<std::string> Arguments;
};

// Test listings name a case by its name.
void PrintTo(const ResetCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

const ResetCase kResets[] = {
    {"ResetSystem", {"--boot", "ResetProbe.efi"}},
    {"WatchdogExpiry", {"--boot", "ResetProbe.efi", "--manual-clock", "--", "watchdog"}},
};

class HostboardResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(HostboardResetTest, RestartsKeepingNonVolatileVariables)
{
  TempDir State;
  const BoardResult Result = RunBoardProgram(State.Path(), GetParam().Arguments);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_NE(Result.Stdout.find("before reset\nafter reset\n"), std::string::npos) << Result.Stdout;
  EXPECT_NE(Result.Stderr.find("hostboard: reset"), std::string::npos) << Result.Stderr;
}

// A key script goes on after a reset where it was, as a user's typing would.
TEST(HostboardReset, KeyScriptIsNotTypedAgain)
{
  TempDir State;
  const auto Keys = State.Path() / "keys";
  std::ofstream(Keys) << "a{wait 100ms}b";
  const BoardResult Result = RunBoardProgram(
      State.Path(), {"--boot", "ResetProbe.efi", "--manual-clock", "--keys", Keys.string(), "--", "keys"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_NE(Result.Stdout.find("key a\nbefore reset\n"), std::string::npos) << Result.Stdout;
  EXPECT_NE(Result.Stdout.find("key b\nafter reset\n"), std::string::npos) << Result.Stdout;
}

INSTANTIATE_TEST_SUITE_P(Resets, HostboardResetTest, ::testing::ValuesIn(kResets),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Host::Test

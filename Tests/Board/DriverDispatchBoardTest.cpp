// Driver images at boot: --driver images start on the shared driver entry before the
// boot target, their controllers are connected, and a failing driver leaves the boot
// going.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Boots the board program with a chosen set of driver options and judges the run from outside, by
// its exit code, its stderr, the serial log and the screen dump. The fixture writes the key script
// and builds the command line in a temporary state directory, so the tests differ in their
// options, keys and expected text. The probe drivers log a line per step, and several tests
// compare these lines with the very beginning of the log, so a line from elsewhere in front of
// them breaks those tests.
constexpr char kBanner[] = "UEFI Interactive Shell v2.2\n";

// Builds expected log text: image "P" with steps {"a", "b"} gives "P: a\r\nP: b\r\n". The line
// ends are part of every comparison.
std::string Lines(const std::string &Image, const std::vector<std::string> &Steps)
{
  std::string Text;
  for (const std::string &Step : Steps) {
    Text += Image + ": " + Step + "\r\n";
  }
  return Text;
}

class DriverDispatchBoardTest : public ::testing::Test {
protected:
  // Boots the shell with the given board options and leaves it at once.
  BoardResult Boot(std::vector<std::string> Options, const std::string &Keys = "exit\n")
  {
    StoreDeviceTreeChoice();
    const auto KeyFile = State_.Path() / "keys.txt";
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the board program starts. Opening it also truncates the script of an earlier boot.
    std::ofstream(KeyFile) << Keys;
    for (const std::string Flag :
         {std::string("--manual-clock"), std::string("--keys"), KeyFile.string(), std::string("--screen-dump"),
          Screen().string(), std::string("--boot"), std::string("Shell.efi")}) {
      Options.push_back(Flag);
    }
    // These go behind all board options, because -nostartup is the UEFI Shell's own switch, which
    // makes it skip startup.nsh.
    Options.insert(Options.end(), {"--", "-nostartup"});
    return RunBoardProgram(State_.Path(), Options);
  }
  // A stored device-tree choice, so the dispatch list's Leafmount writes nothing to the log.
  void StoreDeviceTreeChoice()
  {
    // A failed import returns from this helper alone; Boot still runs, and the test is marked as
    // failed.
    const BoardResult Import = ImportHardwareDescriptionChoice(State_.Path(), false);
    ASSERT_EQ(Import.ExitCode, 0) << Import.Stderr;
  }
  std::filesystem::path Screen() const { return State_.Path() / "screen.txt"; }
  std::string SerialLog() const { return ReadHostFile(State_.Path() / "serial.log"); }

  TempDir State_;
};

TEST_F(DriverDispatchBoardTest, DriverRunsConstructorEntryAndStartBeforeTheShell)
{
  const BoardResult Result = Boot({"--driver", "DriverEntryProbe.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_TRUE(SerialLog().starts_with(Lines("DriverEntryProbe", {"constructor", "entry, Unload set", "Start"})))
      << SerialLog();
  EXPECT_TRUE(ScreenText(Screen()).starts_with(kBanner)) << ScreenText(Screen());
  EXPECT_EQ(Result.Stderr, "");
}

TEST_F(DriverDispatchBoardTest, WithoutTheConnectNoControllerIsStarted)
{
  const BoardResult Result = Boot({"--driver", "DriverEntryProbe.efi", "--no-connect"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_TRUE(SerialLog().starts_with(Lines("DriverEntryProbe", {"constructor", "entry, Unload set"})));
  // The whole log is searched here, since a prefix check would miss a Start logged later.
  EXPECT_THAT(SerialLog(), Not(HasSubstr("Start")));
}

TEST_F(DriverDispatchBoardTest, FailingEntryRunsItsDestructorsAndTheShellStillStarts)
{
  const BoardResult Result = Boot({"--driver", "DriverEntryProbeFails.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // Full equality, not a prefix: after the destructor neither a Start nor an unload may follow.
  EXPECT_EQ(SerialLog(), Lines("DriverEntryProbeFails", {"constructor", "entry, Unload set", "destructor"}));
  EXPECT_THAT(Result.Stderr,
              HasSubstr("hostboard: driver DriverEntryProbeFails.efi returned status 0x8000000000000007"));
  EXPECT_TRUE(ScreenText(Screen()).starts_with(kBanner)) << ScreenText(Screen());
}

TEST_F(DriverDispatchBoardTest, DriversStartInCommandLineOrderAndOnlyAnUnloadRoutineSetsUnload)
{
  // The copy lies outside the image directory and has another file name, yet its log lines still
  // begin with DriverEntryProbeResident.
  const auto Outside = State_.Path() / "elsewhere" / "Resident.efi";
  std::filesystem::create_directories(Outside.parent_path());
  std::filesystem::copy_file(BoardProcess::ImageDir() / "DriverEntryProbeResident.efi", Outside);
  const BoardResult Result = Boot({"--driver", Outside.string(), "--driver", "DriverEntryProbe.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // Joining the two blocks fixes the order: both entries finish before any controller is started.
  EXPECT_TRUE(SerialLog().starts_with(Lines("DriverEntryProbeResident", {"constructor", "entry, Unload not set"}) +
                                      Lines("DriverEntryProbe", {"constructor", "entry, Unload set"})))
      << SerialLog();
}

TEST_F(DriverDispatchBoardTest, ModelDriverControllersAreStartedByTheConnect)
{
  const BoardResult Result = Boot({"--driver", "ModelDriver.efi"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Log = SerialLog();
  EXPECT_TRUE(Log.starts_with("ModelDriver: entry -> Success\r\n")) << Log;
  // Two separate searches leave the order of C0 and C1 open.
  EXPECT_THAT(Log, HasSubstr("ModelDriver: Start C0 -> Success\r\n"));
  EXPECT_THAT(Log, HasSubstr("ModelDriver: Start C1 -> Success\r\n"));
  // The board's end unloads it after the shell.
  EXPECT_THAT(Log, HasSubstr("ModelDriver: unload -> Success\r\n"));
}

TEST_F(DriverDispatchBoardTest, DispatchListStartsTheDevicePathTextDriverUnlessSkipped)
{
  for (bool Skip : {false, true}) {
    std::vector<std::string> Options;
    if (Skip) {
      Options.push_back("--no-drivers");
    }
    const BoardResult Result = Boot(Options, "dh -p DevicePathToText\nexit\n");
    ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
    const std::string Text = ScreenText(Screen());
    // The heading proves that dh ran, so a missing handle line below means a missing driver.
    EXPECT_THAT(Text, HasSubstr("Handle dump by protocol 'DevicePathToText'\n")) << Text;
    // One check covers both passes: the line must be found when Skip is false and be absent when
    // it is true.
    EXPECT_EQ(Text.find(": DevicePathToText DevicePathFromText\n") != std::string::npos, !Skip) << Text;
  }
}

TEST_F(DriverDispatchBoardTest, BuiltInDriversNameTheirImageFromTheirVolumeFile)
{
  const BoardResult Result = Boot({"--no-drivers"}, "drivers\nexit\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const auto Dump = ReadScreenDump(Screen());
  ASSERT_TRUE(Dump.has_value());
  // The image name column (from column 60) is the name in the driver's FvFile.
  bool Found = false;
  for (unsigned Row = 0; Row < Dump->Rows; Row++) {
    const std::string Line = Dump->Line(Row);
    if (Line.find("Terminal Console Driver") == 24) {
      // The expected text has 20 characters, so it fills columns 60 to 79 and the name is cut
      // where the row ends.
      EXPECT_EQ(Line.substr(60), "Terminal Console Dri") << Line;
      Found = true;
    }
  }
  // Without this check a listing that lacks the driver's row would pass, as the loop would compare
  // nothing.
  EXPECT_TRUE(Found) << ScreenText(Screen());
}

TEST_F(DriverDispatchBoardTest, MissingDriverFileStopsTheBoardBeforeItBoots)
{
  const BoardResult Result = Boot({"--driver", "NoSuchDriver.efi"});
  // Unlike an entry that returns an error, which leaves the exit code at 0, an unreadable image
  // ends the run with 1.
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_THAT(Result.Stderr, HasSubstr("hostboard: cannot read the driver image "));
  EXPECT_THAT(Result.Stderr, HasSubstr("NoSuchDriver.efi"));
}

} // namespace
} // namespace Host::Test

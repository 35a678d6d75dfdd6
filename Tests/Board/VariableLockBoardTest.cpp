// A driver locks a variable at its entry: from the board's lock point nothing writes,
// appends to or deletes it, the store keeps it, and a late lock request is refused; a
// boot without that driver leaves it writable.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ScreenDump.h"
#include "TestBoard.h"
#include "Variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// The probe's delete is checked through this GUID and the name ProbeLocked, so both must match
// what the probe image uses.
constexpr EFI_GUID kProbeGuid = {0x5D0E7A41, 0x93B2, 0x4C6F, {0x8A, 0x17, 0x2E, 0x64, 0xB1, 0x0C, 0x9D, 0x33}};
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

class VariableLockBoardTest : public ::testing::Test {
protected:
  // The shell runs the probe from fs0:, so the image has to be there before a boot. Each test gets
  // a new fixture and directory, so the copy meets no existing file.
  VariableLockBoardTest()
  {
    std::filesystem::create_directories(State_.Path() / "fs0");
    std::filesystem::copy_file(BoardProcess::ImageDir() / "VariableLockProbe.efi",
                               State_.Path() / "fs0" / "VariableLockProbe.efi");
  }

  BoardResult Boot(bool WithLockingDriver, const std::string &Keys)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile) << Keys;
    std::vector<std::string> Arguments = {"--manual-clock",  "--keys", KeyFile.string(), "--screen-dump",
                                          Screen().string(), "--boot", "Shell.efi"};
    // The driver is the only difference between the two kinds of boot. Its option must come before
    // "--", since what follows that is passed to the shell.
    if (WithLockingDriver) {
      Arguments.insert(Arguments.end(), {"--driver", "DriverEntryProbeLocks.efi"});
    }
    Arguments.insert(Arguments.end(), {"--", "-nostartup"});
    return RunBoardProgram(State_.Path(), Arguments);
  }

  std::filesystem::path Screen() const { return State_.Path() / "screen.txt"; }
  std::filesystem::path Store() const { return State_.Path() / Variables::kStoreFileName; }

  // Reads the variable through a board in the test process, without the locking driver. Any error
  // gives "(none)", as would a value longer than 16 bytes.
  std::string Stored()
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    char Data[16] = {};
    UINTN Size = sizeof(Data);
    if (EFI_ERROR(B.Variables().GetVariable(u"ProbeLocked", &kProbeGuid, nullptr, &Size, Data))) {
      return "(none)";
    }
    return std::string(Data, Size);
  }

  TempDir State_;
};

TEST_F(VariableLockBoardTest, LockedVariableIsWriteProtectedUntilABootWithoutTheDriver)
{
  {
    // The inner scope destroys this board before the board program opens the same state directory.
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    // Three bytes, without the terminating zero, so Stored() later returns exactly "old".
    ASSERT_EQ(B.Variables().SetVariable(u"ProbeLocked", &kProbeGuid, kAttributes, 3, "old"), EFI_SUCCESS);
  }
  // A first boot writes what a fresh board writes once (the console variables).
  ASSERT_EQ(Boot(true, "exit\n").ExitCode, 0);
  const std::string StoreBefore = ReadHostFile(Store());

  const BoardResult Locked = Boot(true, "fs0:\nVariableLockProbe.efi\nexit\n");
  ASSERT_EQ(Locked.ExitCode, 0) << Locked.Stderr;
  const std::string Text = ScreenText(Screen());
  EXPECT_THAT(Text, HasSubstr("write: Write Protected\nappend: Write Protected\ndelete: Write Protected\n"
                              "late lock: Access Denied\n"))
      << Text;
  // Shows that the driver's own request succeeded, so the refusals above come with a lock really
  // in place.
  EXPECT_THAT(ReadHostFile(State_.Path() / "serial.log"),
              HasSubstr("DriverEntryProbeLocks: lock ProbeLocked -> Success\r\n"));
  // The whole file is compared, so a refused write, append or delete must leave no trace in it.
  EXPECT_EQ(ReadHostFile(Store()), StoreBefore);
  EXPECT_EQ(Stored(), "old");

  // This boot comes last because the probe's delete now succeeds and removes the variable. It also
  // shows that the lock lasts for one boot and is not kept in the store.
  const BoardResult Free = Boot(false, "fs0:\nVariableLockProbe.efi\nexit\n");
  ASSERT_EQ(Free.ExitCode, 0) << Free.Stderr;
  // The late lock is still refused though nothing was locked: the refusal depends on when the
  // request comes, not on the driver.
  EXPECT_THAT(ScreenText(Screen()),
              HasSubstr("write: Success\nappend: Success\ndelete: Success\nlate lock: Access Denied\n"));
  EXPECT_EQ(Stored(), "(none)");
}

} // namespace
} // namespace Host::Test

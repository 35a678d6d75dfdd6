// A test fixture in which firmware code runs as it does in an image: the board's UART
// at its address, the image globals set, assertion reports read back from the serial log.
//
// The test program is the shell image unless it says otherwise before including this
// header:
//   #define FIRMWARE_TEST_DEBUG_SWITCHES 0x2F       // another image: endless wait
//   #define FIRMWARE_TEST_MODULE_NAME "Routewell"
#pragma once

#include "TestBoard.h"
#include "Uart16550.h"

#include <Uefi.h>
#include <Library/FixedSettings.h>
#include <Library/ImageEntryLists.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#ifdef FIRMWARE_TEST_DEBUG_SWITCHES
extern const UINT8 DebugSwitches = FIRMWARE_TEST_DEBUG_SWITCHES;
#else
FIXED_SETTING_DEFAULT(UINT8, DebugSwitches, 0xFF);
#endif

#ifdef FIRMWARE_TEST_MODULE_NAME
extern const CHAR8 *const gEfiCallerBaseName = FIRMWARE_TEST_MODULE_NAME;
#else
__attribute__((weak)) extern const CHAR8 *const gEfiCallerBaseName = "Shell";
#endif

namespace Host::Test {

// Exit code of a test process whose image stopped in its endless wait.
inline constexpr int kImageHaltedExitCode = 86;
// Exit code after any other stop of the board (reset, power off ...).
inline constexpr int kImageOtherStopExitCode = 87;

class FirmwareTest : public BoardTest {
protected:
  // UartProgrammed: the UART as an earlier image left it (8N1, divisor 109), or reset.
  explicit FirmwareTest(bool UartProgrammed = true);
  ~FirmwareTest() override;

  Uart16550 &Uart() { return *Uart_; }
  // Bytes the UART received, since the start or the last ClearSerialLog.
  std::string SerialLog() const { return Uart_->Transmitted(); }
  void ClearSerialLog();
  // The "ASSERT [...] file(line): text" lines reported since the last call, without
  // their line ends.
  std::vector<std::string> Assertions();
  // Breakpoints raised since the fixture was built.
  unsigned Breakpoints() const { return Breakpoints_; }
  // Path of the board's serial log file.
  std::filesystem::path SerialLogFile() const { return StateDir() / "serial.log"; }

private:
  Uart16550 *Uart_ = nullptr;
  size_t AssertionScan_ = 0;
  unsigned Breakpoints_ = 0;
  EFI_HANDLE ImageHandle_ = nullptr;
  UINT64 ImageToken_ = 0;
};

} // namespace Host::Test

namespace Host::Test {
// What a halted image's test process writes: its serial log (ending with SerialText,
// when given) and the board's stop reason.
inline ::testing::Matcher<const std::string &> ImageHaltOutput(const std::string &SerialText = "")
{
  return ::testing::AllOf(::testing::HasSubstr("serial log:\n"),
                          ::testing::HasSubstr(SerialText + "\nboard stopped: halted"));
}
} // namespace Host::Test

// Runs Statement in a child process and expects the image to stop in its endless wait
// (the board reports it halted); the optional second argument is what the serial log
// ends with at that point.
#define EXPECT_IMAGE_HALTS(Statement, ...)                                                                             \
  do {                                                                                                                 \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                                    \
    EXPECT_EXIT(Statement, ::testing::ExitedWithCode(::Host::Test::kImageHaltedExitCode),                              \
                ::Host::Test::ImageHaltOutput(__VA_ARGS__));                                                           \
  } while (FALSE)

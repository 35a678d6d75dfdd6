#include "FirmwareTest.h"

#include "Platform.h"
#include "ProtocolDatabase.h"

#include <Library/HostPlatformLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Host::Test {

namespace {
// Marks the test's image handle.
constexpr EFI_GUID kTestImageGuid = {0x3B8E5F20, 0x6C1D, 0x4A7E, {0x91, 0x2F, 0x5D, 0xC4, 0x08, 0x6A, 0xE3, 0x17}};

const char *StopName(BoardStop Stop)
{
  switch (Stop) {
  case BoardStop::PowerOff:
    return "power off";
  case BoardStop::Reset:
    return "reset";
  case BoardStop::Halted:
    return "halted";
  case BoardStop::ExitBoot:
    return "exit boot services";
  default:
    return "running";
  }
}
} // namespace

FirmwareTest::FirmwareTest(bool UartProgrammed)
{
  // The fixture's own UART, in the state the test asks for, in place of the board's.
  B().Bus().Unmap(kUart16550Base);
  Uart_ = &MapUart16550(B(), SerialLogFile(), UartProgrammed);
  B().Platform().SetBreakpointHook([this] { Breakpoints_++; });
  // A stop ends the test process; a death test reads the serial log and the reason from
  // its standard error.
  B().SetStopHandler([this](BoardStop Stop, EFI_RESET_TYPE, EFI_STATUS) {
    const std::string &Log = Uart_->Transmitted();
    std::fprintf(stderr, "serial log:\n");
    std::fwrite(Log.data(), 1, Log.size(), stderr);
    std::fprintf(stderr, "\nboard stopped: %s\n", StopName(Stop));
    std::fflush(stderr);
    _exit(Stop == BoardStop::Halted ? kImageHaltedExitCode : kImageOtherStopExitCode);
  });

  // The image handle carries a protocol of the test's own when the board's database
  // takes one; otherwise it is an opaque token, as handles are to the firmware.
  EFI_HANDLE Handle = nullptr;
  if (B().Protocols().InstallProtocolInterface(&Handle, &kTestImageGuid, EFI_NATIVE_INTERFACE, nullptr) !=
      EFI_SUCCESS) {
    Handle = &ImageToken_;
  }
  ImageHandle_ = Handle;
  HostPlatformSetup(St());
  if (gHostPlatform == NULL) {
    ADD_FAILURE() << "the board publishes no processor and bus table";
  }
  if (EFI_ERROR(BootServicesTableSetup(ImageHandle_, St()))) {
    ADD_FAILURE() << "the boot-services table set-up failed";
  }
  ClearSerialLog();
}

FirmwareTest::~FirmwareTest()
{
  // The next test builds a new board; nothing may reach this one's tables.
  gHostPlatform = nullptr;
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
}

void FirmwareTest::ClearSerialLog()
{
  Uart_->ClearTransmitted();
  AssertionScan_ = 0;
}

std::vector<std::string> FirmwareTest::Assertions()
{
  static constexpr std::string_view kPrefix = "ASSERT [";
  const std::string &Log = Uart_->Transmitted();
  std::vector<std::string> Lines;
  size_t Start = AssertionScan_;
  while (Start < Log.size()) {
    size_t End = Log.find('\n', Start);
    if (End == std::string::npos) {
      break; // an unfinished line is read at the next call
    }
    std::string Line = Log.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    if (Line.starts_with(kPrefix)) {
      Lines.push_back(std::move(Line));
    }
    Start = End + 1;
  }
  AssertionScan_ = Start;
  return Lines;
}

} // namespace Host::Test

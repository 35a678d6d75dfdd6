// Assertion reports and debug messages as ASCII lines on the serial port.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/FixedSettings.h>
#include <Library/ImageEntryLists.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

// Formats assertion reports and debug messages into a stack buffer and sends them out of the
// serial port. DebugMessage and DebugMessageV both end in DebugMessageWorker, which drops unwanted
// levels before it formats. ReportAssertion takes its own path: it sends its line whatever the
// switches say, and only then reads DebugSwitches to choose between breakpoint, endless wait and
// plain return.
FIXED_SETTING_DEFAULT(UINT8, DebugSwitches, 0x2F);
FIXED_SETTING_DEFAULT(UINT32, DebugLevelFilter, 0xFFFFFFFF);
// The levels whose messages are printed (errors, warnings, loading and start-up).
FIXED_SETTING_DEFAULT(UINT32, DebugPrintLevel, 0x8000000F);

namespace {
constexpr UINT8 DEBUG_SWITCH_ASSERT = 0x01;
constexpr UINT8 DEBUG_SWITCH_PRINT = 0x02;
constexpr UINT8 DEBUG_SWITCH_CODE = 0x04;
constexpr UINT8 DEBUG_SWITCH_BREAKPOINT = 0x10;
constexpr UINT8 DEBUG_SWITCH_DEADLOOP = 0x20;

// Fixed stack buffers, so reports work when pool allocation does not.
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 256;
} // namespace

BOOLEAN EFIAPI IsAssertEnabled(VOID)
{
  return (DebugSwitches & DEBUG_SWITCH_ASSERT) != 0;
}

BOOLEAN EFIAPI IsDebugPrintEnabled(VOID)
{
  return (DebugSwitches & DEBUG_SWITCH_PRINT) != 0;
}

BOOLEAN EFIAPI IsDebugCodeEnabled(VOID)
{
  return (DebugSwitches & DEBUG_SWITCH_CODE) != 0;
}

BOOLEAN EFIAPI IsDebugLevelEnabled(UINTN ErrorLevel)
{
  return (ErrorLevel & DebugLevelFilter) != 0;
}

UINT32 EFIAPI DebugLevelMask(VOID)
{
  return DebugPrintLevel;
}

VOID EFIAPI ReportAssertion(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description)
{
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  // The text is cut to 255 characters plus the terminator, so an overlong report loses its line
  // end.
  AsciiFormat(Buffer, sizeof(Buffer), "ASSERT [%a] %a(%d): %a\n", gEfiCallerBaseName, FileName, LineNumber,
              Description);
  SerialPortSend((const UINT8 *)Buffer, AsciiLength(Buffer));

  // The breakpoint is tested first and wins when both bits are set. The default 0x2F has 0x20 but
  // not 0x10, so it goes on to SpinForever.
  if ((DebugSwitches & DEBUG_SWITCH_BREAKPOINT) != 0) {
    RaiseBreakpoint();
    return;
  }
  if ((DebugSwitches & DEBUG_SWITCH_DEADLOOP) != 0) {
    SpinForever();
  }
}

VOID EFIAPI DebugMessageWorker(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker, BASE_LIST BaseListMarker)
{
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  ASSERT(Format != NULL);
  // The shell continues after the report; there is nothing to format.
  if (Format == NULL) {
    return;
  }
  // One shared bit is enough: 0x80000001 passes the default 0x8000000F, while level 0 is never
  // printed.
  if ((ErrorLevel & DebugLevelMask()) == 0) {
    return;
  }

  // A packed list takes precedence and Marker is then left unread.
  if (BaseListMarker != NULL) {
    AsciiFormatMarker(Buffer, sizeof(Buffer), Format, BaseListMarker);
  } else {
    AsciiFormatV(Buffer, sizeof(Buffer), Format, Marker);
  }
  SerialPortSend((const UINT8 *)Buffer, AsciiLength(Buffer));
}

VOID EFIAPI DebugMessageV(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker)
{
  DebugMessageWorker(ErrorLevel, Format, Marker, nullptr);
}

VOID EFIAPI DebugMessage(UINTN ErrorLevel, const CHAR8 *Format, ...)
{
  VA_LIST Marker;

  VA_START(Marker, Format);
  DebugMessageWorker(ErrorLevel, Format, Marker, nullptr);
  VA_END(Marker);
}

EFI_STATUS EFIAPI DebugLibSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return SerialPortSetup();
}

// The GTDT: the generic timer's fields, then its platform timers (GT blocks with their
// frames, and watchdogs).
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Prints the generic timer table and then walks the platform timers that follow its fixed part.
// The fixed fields supply the timer count and the offset of the first timer. Each timer starts
// with a type and a length, which are read silently first and then choose the printer and the
// bytes it may use. A GT block has a second list inside it, one entry per timer frame, placed by
// an offset from the block's start. Pointers to the fields needed on the way are kept in the
// variables below and tested for NULL before use.
ACPI_DESCRIPTION_HEADER_INFO mGtdtHeaderInfo;
UINT8 *mPlatformTimerCount = nullptr;
UINT8 *mPlatformTimerOffset = nullptr;
UINT8 *mTimerType = nullptr;
UINT8 *mTimerLength = nullptr;
UINT8 *mGtBlockTimerCount = nullptr;
UINT8 *mGtBlockTimerOffset = nullptr;

constexpr UINT32 GT_BLOCK_TIMER_COUNT_MAX = 8;
// Tables before revision 3 end their fixed part before the virtual EL2 timer fields.
constexpr UINT8 GTDT_REVISION_WITH_VIRTUAL_EL2 = 3;
// This is also the offset of the first virtual EL2 field in GtdtParser, so a parse cut to this
// length ends just before it.
constexpr UINT32 GTDT_FIXED_LENGTH_WITHOUT_VIRTUAL_EL2 = 96;
constexpr UINT8 GT_FRAME_NUMBER_MAX = 7;

// Reports a count above 8 but does not lower it; PrintGtBlock is held back by the block's length
// instead.
VOID EFIAPI CheckGtBlockTimerCount(UINT8 *Ptr, VOID *Context)
{
  const UINT32 Count = AcpiRead32(Ptr);
  if (Count > GT_BLOCK_TIMER_COUNT_MAX) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Timer Count = %d. Max Timer Count is %d.", Count, GT_BLOCK_TIMER_COUNT_MAX);
  }
}

// Frames are numbered from 0, so the highest number is one below the limit of 8 timers.
VOID EFIAPI CheckGtFrameNumber(UINT8 *Ptr, VOID *Context)
{
  if (*Ptr > GT_FRAME_NUMBER_MAX) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: GT Frame Number = %d. GT Frame Number must be in range 0-%d.", *Ptr, GT_FRAME_NUMBER_MAX);
  }
}

const ACPI_FIELD_ENTRY GtdtParser[] = {
    PARSE_ACPI_HEADER(&mGtdtHeaderInfo),
    {u"CntControlBase Physical Address", 8, 36, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 4, 44, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Secure EL1 timer GSIV", 4, 48, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Secure EL1 timer FLAGS", 4, 52, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Non-Secure EL1 timer GSIV", 4, 56, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Non-Secure EL1 timer FLAGS", 4, 60, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Virtual timer GSIV", 4, 64, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Virtual timer FLAGS", 4, 68, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Non-Secure EL2 timer GSIV", 4, 72, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Non-Secure EL2 timer FLAGS", 4, 76, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"CntReadBase Physical address", 8, 80, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Platform Timer Count", 4, 88, u"%d", nullptr, &mPlatformTimerCount, nullptr, nullptr},
    {u"Platform Timer Offset", 4, 92, u"0x%x", nullptr, &mPlatformTimerOffset, nullptr, nullptr},
    {u"Virtual EL2 Timer GSIV", 4, 96, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Virtual EL2 Timer Flags", 4, 100, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

// The start shared by all platform timers, 4 bytes long. Nothing here has a name or format because
// it is parsed only with tracing off.
const ACPI_FIELD_ENTRY GtPlatformTimerHeaderParser[] = {
    {nullptr, 1, 0, nullptr, nullptr, &mTimerType, nullptr, nullptr},
    {nullptr, 2, 1, nullptr, nullptr, &mTimerLength, nullptr, nullptr},
    {nullptr, 1, 3, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ACPI_FIELD_ENTRY GtBlockParser[] = {
    {u"Type", 1, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Length", 2, 1, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 1, 3, u"%x", nullptr, nullptr, nullptr, nullptr},
    {u"Physical address (CntCtlBase)", 8, 4, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Timer Count", 4, 12, u"%d", nullptr, &mGtBlockTimerCount, CheckGtBlockTimerCount, nullptr},
    {u"Timer Offset", 4, 16, u"%d", nullptr, &mGtBlockTimerOffset, nullptr, nullptr},
};

// One frame takes 40 bytes, which is how far PrintGtBlock moves on after a complete entry.
constexpr ACPI_FIELD_ENTRY GtBlockTimerParser[] = {
    {u"Frame Number", 1, 0, u"%d", nullptr, nullptr, CheckGtFrameNumber, nullptr},
    {u"Reserved", 3, 1, u"%x %x %x", PrintChars3, nullptr, nullptr, nullptr},
    {u"Physical address (CntBaseX)", 8, 4, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Physical address (CntEL0BaseX)", 8, 12, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Physical Timer GSIV", 4, 20, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Physical Timer Flags", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Virtual Timer GSIV", 4, 28, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Virtual Timer Flags", 4, 32, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Common Flags", 4, 36, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

constexpr ACPI_FIELD_ENTRY SbsaGenericWatchdogParser[] = {
    {u"Type", 1, 0, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Length", 2, 1, u"%d", nullptr, nullptr, nullptr, nullptr},
    {u"Reserved", 1, 3, u"%x", nullptr, nullptr, nullptr, nullptr},
    {u"RefreshFrame Physical address", 8, 4, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"ControlFrame Physical address", 8, 12, u"0x%lx", nullptr, nullptr, nullptr, nullptr},
    {u"Watchdog Timer GSIV", 4, 20, u"0x%x", nullptr, nullptr, nullptr, nullptr},
    {u"Watchdog Timer Flags", 4, 24, u"0x%x", nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Length is the block's own length, already checked by the caller, and the frame offset counts
// from Ptr.
VOID EFIAPI PrintGtBlock(UINT8 *Ptr, UINT32 Length)
{
  ParseAcpiFields(TRUE, 2, "GT Block", Ptr, Length, GtBlockParser, ARRAY_SIZE(GtBlockParser));
  // Both fields must be present before they are read; the second ends at byte 20.
  if (mGtBlockTimerCount == NULL || mGtBlockTimerOffset == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient GT Block Structure length. Length = %d.\n", Length);
    return;
  }
  const UINT32 Count = AcpiRead32(mGtBlockTimerCount);
  UINT32 Offset = AcpiRead32(mGtBlockTimerOffset);
  // Stops at the count or at the end of the block, whichever comes first. With frames from offset
  // 20 and a length of 100, two frames at 20 and 60 fill the block.
  for (UINT32 Index = 0; Index < Count && Offset < Length; Index++) {
    const UINT32 Parsed = ParseAcpiFields(TRUE, 2, "GT Block Timer", Ptr + Offset, Length - Offset, GtBlockTimerParser,
                                          ARRAY_SIZE(GtBlockTimerParser));
    // Without this a parse that consumes nothing would repeat the same frame until the count ran
    // out.
    if (Parsed == 0) {
      break;
    }
    Offset += Parsed;
  }
}

VOID EFIAPI PrintWatchdogTimer(UINT8 *Ptr, UINT32 Length)
{
  ParseAcpiFields(TRUE, 2, "SBSA Generic Watchdog", Ptr, Length, SbsaGenericWatchdogParser,
                  ARRAY_SIZE(SbsaGenericWatchdogParser));
}

VOID EFIAPI GtdtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  if (!Trace) {
    return;
  }
  // Only the fixed part is shortened; the walk over the timers below still uses the full table
  // length.
  UINT32 FixedLength = AcpiTableLength;
  // In an older table the platform timers may start right at byte 96. For revision 2 with 124
  // bytes, 96 are parsed, so the first timer is not printed as virtual EL2 fields.
  if (AcpiTableRevision < GTDT_REVISION_WITH_VIRTUAL_EL2 && FixedLength > GTDT_FIXED_LENGTH_WITHOUT_VIRTUAL_EL2) {
    FixedLength = GTDT_FIXED_LENGTH_WITHOUT_VIRTUAL_EL2;
  }
  ParseAcpiFields(TRUE, 0, "GTDT", Ptr, FixedLength, GtdtParser, ARRAY_SIZE(GtdtParser));
  // Both fields end by byte 96, so the shortening above never hides them; NULL here means that the
  // table itself is too short.
  if (mPlatformTimerCount == NULL || mPlatformTimerOffset == NULL) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Insufficient table length. AcpiTableLength = %d.\n", AcpiTableLength);
    return;
  }
  const UINT32 Count = AcpiRead32(mPlatformTimerCount);
  UINT32 Offset = AcpiRead32(mPlatformTimerOffset);
  // No timers, or an offset outside the table, ends quietly without an error. Past this point
  // Offset is below the table length, which the loop relies on when it subtracts.
  if (Offset >= AcpiTableLength || Count == 0) {
    return;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    // A silent pass that finds type and length, since neither the printer nor its limit is known
    // yet.
    ParseAcpiFields(FALSE, 0, nullptr, Ptr + Offset, AcpiTableLength - Offset, GtPlatformTimerHeaderParser,
                    ARRAY_SIZE(GtPlatformTimerHeaderParser));
    // Fewer than 3 bytes remain, so the next timer cannot be measured and the walk has to end.
    if (mTimerType == NULL || mTimerLength == NULL) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Insufficient remaining table buffer length to read the Platform Timer Structure header. "
                   u"Length = %d.\n",
                   AcpiTableLength - Offset);
      return;
    }
    const UINT32 Length = AcpiRead16(mTimerLength);
    // Zero would never move the walk on, and a timer running past the table must not reach a
    // printer. The 64-bit sum keeps a large Offset from wrapping round and passing.
    if (Length == 0 || (UINT64)Offset + Length > AcpiTableLength) {
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid Platform Timer Structure length. Length = %d. Offset = %d. AcpiTableLength = %d.\n",
                   Length, Offset, AcpiTableLength);
      return;
    }
    const UINT8 Type = *mTimerType;
    if (Type == 0) {
      PrintGtBlock(Ptr + Offset, Length);
    } else if (Type == 1) {
      PrintWatchdogTimer(Ptr + Offset, Length);
    } else {
      // An unknown type is counted and skipped rather than ending the walk, as its length is
      // already known to be good.
      CountAcpiError();
      ConsolePrint(u"ERROR: Invalid Platform Timer Type = %d\n", Type);
    }
    // Example: a GT block at 104 with two frames is 20 + 2 * 40 = 100 bytes long, so the next
    // timer is at 204; a 28-byte watchdog there ends at 232.
    Offset += Length;
    // Keeps Offset inside the table for the next round. When the count promises more timers than
    // the table holds, the walk ends here without an error.
    if (Offset >= AcpiTableLength) {
      break;
    }
  }
}

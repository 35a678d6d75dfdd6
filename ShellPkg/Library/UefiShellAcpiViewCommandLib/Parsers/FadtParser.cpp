// The FADT: its fields, its version summary, then the FACS and the DSDT it points to.
#include "../AcpiView.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiLibPrint.h>

namespace {

// Parses the FADT and then follows its pointers to the FACS and the DSDT. The field list prints
// the values and also stores pointers to the address and flag fields, which the later steps read.
// For that reason the parse runs even when the FADT itself is not traced. The FACS goes straight
// to its own parser after its extent is checked, while the DSDT goes through the general
// dispatcher. The trace result of the FACS then decides whether a missing DSDT is reported.
ACPI_DESCRIPTION_HEADER_INFO mFadtHeaderInfo;
UINT8 *mFirmwareCtrl = nullptr;
UINT8 *mDsdt = nullptr;
UINT8 *mFlags = nullptr;
UINT8 *mFadtMinorVersion = nullptr;
UINT8 *mXFirmwareCtrl = nullptr;
UINT8 *mXDsdt = nullptr;

// Bit 20 of Flags, or 0x100000. It is used twice: to check the flag itself and to decide whether a
// missing FACS is an error.
constexpr UINT32 HW_REDUCED_ACPI = 1u << 20;
// Byte offset of Version inside the FACS, matching the entry in that table's field list.
constexpr UINT32 FACS_VERSION_OFFSET = 32;

// Reports a nonzero address but does not stop it from being used: FadtTableParser still follows it
// to the FACS.
VOID EFIAPI CheckFirmwareCtrlZero(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead32(Ptr) != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: Firmware Control must be zero for ARM platforms.");
  }
}

VOID EFIAPI CheckXFirmwareCtrlZero(UINT8 *Ptr, VOID *Context)
{
  if (AcpiRead64(Ptr) != 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: X Firmware Control must be zero for ARM platforms.");
  }
}

VOID EFIAPI CheckHwReducedFlag(UINT8 *Ptr, VOID *Context)
{
  if ((AcpiRead32(Ptr) & HW_REDUCED_ACPI) == 0) {
    CountAcpiError();
    ConsolePrint(u"\nERROR: HW_REDUCED_ACPI flag must be set for ARM platforms.");
  }
}

// A plain field that is printed but neither stored nor checked. The length picks the format, since
// an 8-byte value needs the long one.
#define FADT_FIELD(Name, Length, Offset)                                                                               \
  {                                                                                                                    \
    Name, Length, Offset, Length == 8 ? u"0x%lx" : u"0x%x", nullptr, nullptr, nullptr, nullptr                         \
  }
// A 12-byte generic address structure. It has no format string because PrintGasField does the
// printing.
#define FADT_GAS(Name, Offset)                                                                                         \
  {                                                                                                                    \
    Name, 12, Offset, nullptr, PrintGasField, nullptr, nullptr, nullptr                                                \
  }

// Fields that later code reads are written out in full so that they can store a pointer; the
// macros leave that slot null. The offsets are contiguous, so a new field must start where the one
// before it ends.
const ACPI_FIELD_ENTRY FadtParser[] = {
    PARSE_ACPI_HEADER(&mFadtHeaderInfo),
    {u"FIRMWARE_CTRL", 4, 36, u"0x%x", nullptr, &mFirmwareCtrl, CheckFirmwareCtrlZero, nullptr},
    {u"DSDT", 4, 40, u"0x%x", nullptr, &mDsdt, nullptr, nullptr},
    {u"Reserved", 1, 44, u"%x", nullptr, nullptr, nullptr, nullptr},
    FADT_FIELD(u"Preferred_PM_Profile", 1, 45),
    FADT_FIELD(u"SCI_INT", 2, 46),
    FADT_FIELD(u"SMI_CMD", 4, 48),
    FADT_FIELD(u"ACPI_ENABLE", 1, 52),
    FADT_FIELD(u"ACPI_DISABLE", 1, 53),
    FADT_FIELD(u"S4BIOS_REQ", 1, 54),
    FADT_FIELD(u"PSTATE_CNT", 1, 55),
    FADT_FIELD(u"PM1a_EVT_BLK", 4, 56),
    FADT_FIELD(u"PM1b_EVT_BLK", 4, 60),
    FADT_FIELD(u"PM1a_CNT_BLK", 4, 64),
    FADT_FIELD(u"PM1b_CNT_BLK", 4, 68),
    FADT_FIELD(u"PM2_CNT_BLK", 4, 72),
    FADT_FIELD(u"PM_TMR_BLK", 4, 76),
    FADT_FIELD(u"GPE0_BLK", 4, 80),
    FADT_FIELD(u"GPE1_BLK", 4, 84),
    FADT_FIELD(u"PM1_EVT_LEN", 1, 88),
    FADT_FIELD(u"PM1_CNT_LEN", 1, 89),
    FADT_FIELD(u"PM2_CNT_LEN", 1, 90),
    FADT_FIELD(u"PM_TMR_LEN", 1, 91),
    FADT_FIELD(u"GPE0_BLK_LEN", 1, 92),
    FADT_FIELD(u"GPE1_BLK_LEN", 1, 93),
    FADT_FIELD(u"GPE1_BASE", 1, 94),
    FADT_FIELD(u"CST_CNT", 1, 95),
    FADT_FIELD(u"P_LVL2_LAT", 2, 96),
    FADT_FIELD(u"P_LVL3_LAT", 2, 98),
    FADT_FIELD(u"FLUSH_SIZE", 2, 100),
    FADT_FIELD(u"FLUSH_STRIDE", 2, 102),
    FADT_FIELD(u"DUTY_OFFSET", 1, 104),
    FADT_FIELD(u"DUTY_WIDTH", 1, 105),
    FADT_FIELD(u"DAY_ALRM", 1, 106),
    FADT_FIELD(u"MON_ALRM", 1, 107),
    FADT_FIELD(u"CENTURY", 1, 108),
    FADT_FIELD(u"IAPC_BOOT_ARCH", 2, 109),
    FADT_FIELD(u"Reserved", 1, 111),
    {u"Flags", 4, 112, u"0x%x", nullptr, &mFlags, CheckHwReducedFlag, nullptr},
    FADT_GAS(u"RESET_REG", 116),
    FADT_FIELD(u"RESET_VALUE", 1, 128),
    FADT_FIELD(u"ARM_BOOT_ARCH", 2, 129),
    {u"FADT Minor Version", 1, 131, u"0x%x", nullptr, &mFadtMinorVersion, nullptr, nullptr},
    {u"X_FIRMWARE_CTRL", 8, 132, u"0x%lx", nullptr, &mXFirmwareCtrl, CheckXFirmwareCtrlZero, nullptr},
    {u"X_DSDT", 8, 140, u"0x%lx", nullptr, &mXDsdt, nullptr, nullptr},
    FADT_GAS(u"X_PM1a_EVT_BLK", 148),
    FADT_GAS(u"X_PM1b_EVT_BLK", 160),
    FADT_GAS(u"X_PM1a_CNT_BLK", 172),
    FADT_GAS(u"X_PM1b_CNT_BLK", 184),
    FADT_GAS(u"X_PM2_CNT_BLK", 196),
    FADT_GAS(u"X_PM_TMR_BLK", 208),
    FADT_GAS(u"X_GPE0_BLK", 220),
    FADT_GAS(u"X_GPE1_BLK", 232),
    FADT_GAS(u"SLEEP_CONTROL_REG", 244),
    FADT_GAS(u"SLEEP_STATUS_REG", 256),
    {u"Hypervisor VendorIdentity", 8, 268, u"%lx", nullptr, nullptr, nullptr, nullptr},
};
// The 55 entries written above and the 9 of the common header make 64. Adding or removing a field
// means changing this number too.
static_assert(ARRAY_SIZE(FadtParser) == 64, "the FADT's fields");

// The 64-bit pointer when its field is there and not 0, else the 32-bit one.
UINT64 PreferredAddress(const UINT8 *Wide, const UINT8 *Narrow)
{
  // The NULL tests cover a table too short to hold the field. For example, a wide value of 0 with
  // a narrow one of 0x8000 yields 0x8000, and 0 comes back when neither gives an address.
  if (Wide != NULL && AcpiRead64(Wide) != 0) {
    return AcpiRead64(Wide);
  }
  if (Narrow != NULL && AcpiRead32(Narrow) != 0) {
    return AcpiRead32(Narrow);
  }
  return 0;
}

// The FACS: always its own parser, whatever signature it holds; returns its trace.
BOOLEAN DispatchFacs(BOOLEAN FadtTrace, UINT8 *Facs)
{
  const UINT64 Bound = AcpiMemoryBound(Facs);
  // Signature and Length fill the first 8 bytes and are read next, so less than that cannot be
  // examined at all.
  if (Bound < 8) {
    CountAcpiError();
    ConsolePrint(u"ERROR: No table memory holds the FACS at 0x%p.\n", Facs);
    return FALSE;
  }
  const UINT32 Signature = AcpiRead32(Facs);
  UINT32 Length = AcpiRead32(Facs + 4);
  // An overlong FACS is reported and then cut to what is there, so its leading fields can still be
  // printed. With Length 64 and 40 bytes available, 40 are parsed.
  if (Length > Bound) {
    CountAcpiError();
    ConsolePrint(u"ERROR: The FACS runs past the memory that holds it. Length = %d. Available = %d.\n", Length,
                 (UINT32)Bound);
    Length = (UINT32)Bound;
  }
  // Byte 32 exists only if Length is at least 33; a shorter FACS is given version 0.
  const UINT8 Version = Length > FACS_VERSION_OFFSET ? Facs[FACS_VERSION_OFFSET] : 0;
  const BOOLEAN Trace = ApplyReportOption(Signature, Facs, Length);
  // A wrong signature is mentioned only if the user is being shown the FACS or the FADT that led
  // to it.
  if (Signature != ACPI_SIGNATURE('F', 'A', 'C', 'S') && (Trace || FadtTrace)) {
    CountAcpiError();
    ConsolePrint(u"ERROR: The FACS signature is %c%c%c%c. It must be FACS.\n", ACPI_SIGNATURE_CHARS(Signature));
  }
  FacsTableParser(Trace, Facs, Length, Version);
  return Trace;
}

} // namespace

VOID EFIAPI FadtTableParser(BOOLEAN Trace, UINT8 *Ptr, UINT32 AcpiTableLength, UINT8 AcpiTableRevision)
{
  // There is no early return when Trace is FALSE, because the address fields must be found to
  // reach the other two tables.
  ParseAcpiFields(Trace, 0, "FADT", Ptr, AcpiTableLength, FadtParser, ARRAY_SIZE(FadtParser));
  if (Trace) {
    // A short, older table may end before this field. Revision 6 with minor version 3 prints as
    // 6.3.
    if (mFadtMinorVersion != NULL) {
      ConsolePrint(u"\nSummary:\n");
      PrintFieldLabel(2, u"FADT Version");
      ConsolePrint(u"%d.%d\n", *mFadtHeaderInfo.Revision, *mFadtMinorVersion);
    }
    ACPI_DESCRIPTION_HEADER_INFO *Xsdt = nullptr;
    GetXsdtHeaderItems(&Xsdt);
    // The id is a fixed 8-byte field that need not be terminated, so it is compared as raw bytes
    // and only when both tables have one.
    if (Xsdt->OemTableId != NULL && mFadtHeaderInfo.OemTableId != NULL &&
        CompareBuffer(Xsdt->OemTableId, mFadtHeaderInfo.OemTableId, 8) != 0) {
      CountAcpiError();
      ConsolePrint(u"ERROR: OEM Table Id does not match with RSDT/XSDT.\n");
    }
  }

  // The trace that gates the missing-DSDT error is the FACS's once there is one.
  BOOLEAN DsdtTrace = Trace;
  const UINT64 Facs = PreferredAddress(mXFirmwareCtrl, mFirmwareCtrl);
  // A missing FACS is an error only when the hardware-reduced flag is clear, as reduced hardware
  // may do without one.
  if (Facs != 0) {
    DsdtTrace = DispatchFacs(Trace, (UINT8 *)(UINTN)Facs);
  } else if (Trace && mFlags != NULL && (AcpiRead32(mFlags) & HW_REDUCED_ACPI) == 0) {
    CountAcpiError();
    ConsolePrint(u"ERROR: No FACS table found, both X_FIRMWARE_CTRL and FIRMWARE_CTRL are zero.\n");
  }

  const UINT64 Dsdt = PreferredAddress(mXDsdt, mDsdt);
  // Runs whether or not the FADT was traced, so the DSDT is still reached when the FADT is not
  // being shown.
  if (Dsdt != 0) {
    DispatchAcpiTable((UINT8 *)(UINTN)Dsdt);
  } else if (DsdtTrace) {
    CountAcpiError();
    ConsolePrint(u"ERROR: Both X_DSDT and DSDT are invalid.\n");
  }
}

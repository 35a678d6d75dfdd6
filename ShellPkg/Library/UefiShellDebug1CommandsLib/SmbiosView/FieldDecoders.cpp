// The SMBIOS field decoders that are more than a table lookup: BIOS characteristics,
// processor family, voltage and status, memory controller and module fields, cache
// configuration, slot id, battery date, reset, security, out-of-band access, boot status,
// power supply and TPM characteristics.
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

namespace {

// Turns raw SMBIOS field values into console text by testing single bits, cutting out bit groups
// and using those groups as indexes into tables of message ids. Apart from
// PrintMaxMemoryModuleSize and PrintMemoryModuleHandles, the decoders go through TitleAndRaw,
// which prints the title and tells the caller whether to go on to the detailed text. Processor
// families are the exception to the indexing: their codes have gaps, so PrintFamilyName searches a
// list of code and name pairs. The decoders keep no state between calls, but their messages come
// through gShellDebug1HiiHandle, which has to be set before they run.
struct FAMILY_NAME {
  UINT16 Family;
  const CHAR16 *Name;
};

// Codes of the one-byte family field. 0x01 and 0x02 have no rows because PrintProcessorFamily
// answers them with messages before it searches. The codes have gaps, 0x16 and 0x17 for example,
// so a position in this array says nothing about the code and the array can't be indexed by it.
constexpr FAMILY_NAME mProcessorFamilyNames[] = {
    {0x03, u"8086"},
    {0x04, u"80286"},
    {0x05, u"Intel386 processor"},
    {0x06, u"Intel486 processor"},
    {0x07, u"8087"},
    {0x08, u"80287"},
    {0x09, u"80387"},
    {0x0A, u"80487"},
    {0x0B, u"Intel Pentium processor"},
    {0x0C, u"Pentium Pro processor"},
    {0x0D, u"Pentium II processor"},
    {0x0E, u"Pentium processor with MMX technology"},
    {0x0F, u"Intel Celeron processor"},
    {0x10, u"Pentium II Xeon processor"},
    {0x11, u"Pentium III processor"},
    {0x12, u"M1 Family"},
    {0x13, u"M2 Family"},
    {0x14, u"Intel Celeron M processor"},
    {0x15, u"Intel Pentium 4 HT processor"},
    {0x18, u"AMD Duron Processor Family"},
    {0x19, u"K5 Family"},
    {0x1A, u"K6 Family"},
    {0x1B, u"K6-2"},
    {0x1C, u"K6-3"},
    {0x1D, u"AMD Athlon Processor Family"},
    {0x1E, u"AMD29000 Family"},
    {0x1F, u"K6-2+"},
    {0x20, u"Power PC Family"},
    {0x21, u"Power PC 601"},
    {0x22, u"Power PC 603"},
    {0x23, u"Power PC 603+"},
    {0x24, u"Power PC 604"},
    {0x25, u"Power PC 620"},
    {0x26, u"Power PC x704"},
    {0x27, u"Power PC 750"},
    {0x28, u"Intel Core Duo processor"},
    {0x29, u"Intel Core Duo mobile processor"},
    {0x2A, u"Intel Core Solo mobile processor"},
    {0x2B, u"Intel Atom processor"},
    {0x2C, u"Intel Core M processor"},
    {0x2D, u"Intel Core m3 processor"},
    {0x2E, u"Intel Core m5 processor"},
    {0x2F, u"Intel Core m7 processor"},
    {0x30, u"Alpha Family"},
    {0x31, u"Alpha 21064"},
    {0x32, u"Alpha 21066"},
    {0x33, u"Alpha 21164"},
    {0x34, u"Alpha 21164PC"},
    {0x35, u"Alpha 21164a"},
    {0x36, u"Alpha 21264"},
    {0x37, u"Alpha 21364"},
    {0x38, u"AMD Turion II Ultra Dual-Core Mobile M Processor Family"},
    {0x39, u"AMD Turion II Dual-Core Mobile M Processor Family"},
    {0x3A, u"AMD Athlon II Dual-Core M Processor Family"},
    {0x3B, u"AMD Opteron 6100 Series Processor"},
    {0x3C, u"AMD Opteron 4100 Series Processor"},
    {0x3D, u"AMD Opteron 6200 Series Processor"},
    {0x3E, u"AMD Opteron 4200 Series Processor"},
    {0x3F, u"AMD FX Series Processor"},
    {0x40, u"MIPS Family"},
    {0x41, u"MIPS R4000"},
    {0x42, u"MIPS R4200"},
    {0x43, u"MIPS R4400"},
    {0x44, u"MIPS R4600"},
    {0x45, u"MIPS R10000"},
    {0x46, u"AMD C-Series Processor"},
    {0x47, u"AMD E-Series Processor"},
    {0x48, u"AMD A-Series Processor"},
    {0x49, u"AMD G-Series Processor"},
    {0x4A, u"AMD Z-Series Processor"},
    {0x4B, u"AMD R-Series Processor"},
    {0x4C, u"AMD Opteron 4300 Series Processor"},
    {0x4D, u"AMD Opteron 6300 Series Processor"},
    {0x4E, u"AMD Opteron 3300 Series Processor"},
    {0x4F, u"AMD FirePro Series Processor"},
    {0x50, u"SPARC Family"},
    {0x51, u"SuperSPARC"},
    {0x52, u"microSPARC II"},
    {0x53, u"microSPARC IIep"},
    {0x54, u"UltraSPARC"},
    {0x55, u"UltraSPARC II"},
    {0x56, u"UltraSPARC Iii"},
    {0x57, u"UltraSPARC III"},
    {0x58, u"UltraSPARC IIIi"},
    {0x60, u"68040 Family"},
    {0x61, u"68xxx"},
    {0x62, u"68000"},
    {0x63, u"68010"},
    {0x64, u"68020"},
    {0x65, u"68030"},
    {0x66, u"AMD Athlon X4 Quad-Core Processor Family"},
    {0x67, u"AMD Opteron X1000 Series Processor"},
    {0x68, u"AMD Opteron X2000 Series APU"},
    {0x69, u"AMD Opteron A-Series Processor"},
    {0x6A, u"AMD Opteron X3000 Series APU"},
    {0x6B, u"AMD Zen Processor Family"},
    {0x70, u"Hobbit Family"},
    {0x78, u"Crusoe TM5000 Family"},
    {0x79, u"Crusoe TM3000 Family"},
    {0x7A, u"Efficeon TM8000 Family"},
    {0x80, u"Weitek"},
    {0x82, u"Itanium processor"},
    {0x83, u"AMD Athlon 64 Processor Family"},
    {0x84, u"AMD Opteron Processor Family"},
    {0x85, u"AMD Sempron Processor Family"},
    {0x86, u"AMD Turion 64 Mobile Technology"},
    {0x87, u"Dual-Core AMD Opteron Processor Family"},
    {0x88, u"AMD Athlon 64 X2 Dual-Core Processor Family"},
    {0x89, u"AMD Turion 64 X2 Mobile Technology"},
    {0x8A, u"Quad-Core AMD Opteron Processor Family"},
    {0x8B, u"Third-Generation AMD Opteron Processor Family"},
    {0x8C, u"AMD Phenom FX Quad-Core Processor Family"},
    {0x8D, u"AMD Phenom X4 Quad-Core Processor Family"},
    {0x8E, u"AMD Phenom X2 Dual-Core Processor Family"},
    {0x8F, u"AMD Athlon X2 Dual-Core Processor Family"},
    {0x90, u"PA-RISC Family"},
    {0x91, u"PA-RISC 8500"},
    {0x92, u"PA-RISC 8000"},
    {0x93, u"PA-RISC 7300LC"},
    {0x94, u"PA-RISC 7200"},
    {0x95, u"PA-RISC 7100LC"},
    {0x96, u"PA-RISC 7100"},
    {0xA0, u"V30 Family"},
    {0xA1, u"Quad-Core Intel Xeon processor 3200 Series"},
    {0xA2, u"Dual-Core Intel Xeon processor 3000 Series"},
    {0xA3, u"Quad-Core Intel Xeon processor 5300 Series"},
    {0xA4, u"Dual-Core Intel Xeon processor 5100 Series"},
    {0xA5, u"Dual-Core Intel Xeon processor 5000 Series"},
    {0xA6, u"Dual-Core Intel Xeon processor LV"},
    {0xA7, u"Dual-Core Intel Xeon processor ULV"},
    {0xA8, u"Dual-Core Intel Xeon processor 7100 Series"},
    {0xA9, u"Quad-Core Intel Xeon processor 5400 Series"},
    {0xAA, u"Quad-Core Intel Xeon processor"},
    {0xAB, u"Dual-Core Intel Xeon processor 5200 Series"},
    {0xAC, u"Dual-Core Intel Xeon processor 7200 Series"},
    {0xAD, u"Quad-Core Intel Xeon processor 7300 Series"},
    {0xAE, u"Quad-Core Intel Xeon processor 7400 Series"},
    {0xAF, u"Multi-Core Intel Xeon processor 7400 Series"},
    {0xB0, u"Pentium III Xeon processor"},
    {0xB1, u"Pentium III Processor with Intel SpeedStep Technology"},
    {0xB2, u"Pentium 4 Processor"},
    {0xB3, u"Intel Xeon processor"},
    {0xB4, u"AS400 Family"},
    {0xB5, u"Intel Xeon processor MP"},
    {0xB6, u"AMD Athlon XP Processor Family"},
    {0xB7, u"AMD Athlon MP Processor Family"},
    {0xB8, u"Intel Itanium 2 processor"},
    {0xB9, u"Intel Pentium M processor"},
    {0xBA, u"Intel Celeron D processor"},
    {0xBB, u"Intel Pentium D processor"},
    {0xBC, u"Intel Pentium Processor Extreme Edition"},
    {0xBD, u"Intel Core Solo Processor"},
    {0xBF, u"Intel Core 2 Duo Processor"},
    {0xC0, u"Intel Core 2 Solo processor"},
    {0xC1, u"Intel Core 2 Extreme processor"},
    {0xC2, u"Intel Core 2 Quad processor"},
    {0xC3, u"Intel Core 2 Extreme mobile processor"},
    {0xC4, u"Intel Core 2 Duo mobile processor"},
    {0xC5, u"Intel Core 2 Solo mobile processor"},
    {0xC6, u"Intel Core i7 processor"},
    {0xC7, u"Dual-Core Intel Celeron processor"},
    {0xC8, u"IBM390 Family"},
    {0xC9, u"G4"},
    {0xCA, u"G5"},
    {0xCB, u"ESA/390 G6"},
    {0xCC, u"z/Architecture base"},
    {0xCD, u"Intel Core i5 processor"},
    {0xCE, u"Intel Core i3 processor"},
    {0xCF, u"Intel Core i9 processor"},
    {0xD2, u"VIA C7-M Processor Family"},
    {0xD3, u"VIA C7-D Processor Family"},
    {0xD4, u"VIA C7 Processor Family"},
    {0xD5, u"VIA Eden Processor Family"},
    {0xD6, u"Multi-Core Intel Xeon processor"},
    {0xD7, u"Dual-Core Intel Xeon processor 3xxx Series"},
    {0xD8, u"Quad-Core Intel Xeon processor 3xxx Series"},
    {0xDA, u"Dual-Core Intel Xeon processor 5xxx Series"},
    {0xDB, u"Quad-Core Intel Xeon processor 5xxx Series"},
    {0xDD, u"Dual-Core Intel Xeon processor 7xxx Series"},
    {0xDE, u"Quad-Core Intel Xeon processor 7xxx Series"},
    {0xDF, u"Multi-Core Intel Xeon processor 7xxx Series"},
    {0xE0, u"Multi-Core Intel Xeon processor 3400 Series"},
    {0xE4, u"AMD Opteron 3000 Series Processor"},
    {0xE5, u"AMD Sempron II Processor"},
    {0xE6, u"Embedded AMD Opteron Quad-Core Processor Family"},
    {0xE7, u"AMD Phenom Triple-Core Processor Family"},
    {0xE8, u"AMD Turion Ultra Dual-Core Mobile Processor Family"},
    {0xE9, u"AMD Turion Dual-Core Mobile Processor Family"},
    {0xEA, u"AMD Athlon Dual-Core Processor Family"},
    {0xEB, u"AMD Sempron SI Processor Family"},
    {0xEC, u"AMD Phenom II Processor Family"},
    {0xED, u"AMD Athlon II Processor Family"},
    {0xEE, u"Six-Core AMD Opteron Processor Family"},
    {0xEF, u"AMD Sempron M Processor Family"},
    {0xFA, u"i860"},
    {0xFB, u"i960"},
};

// Codes of the two-byte family field, all from 0x100 up, which is why FAMILY_NAME holds a UINT16
// although the first table would fit in a byte.
constexpr FAMILY_NAME mProcessorFamily2Names[] = {
    {0x100, u"ARMv7"},       {0x101, u"ARMv8"},       {0x104, u"SH-3"},         {0x105, u"SH-4"},
    {0x118, u"ARM"},         {0x119, u"StrongARM"},   {0x12C, u"6x86"},         {0x12D, u"MediaGX"},
    {0x12E, u"MII"},         {0x140, u"WinChip"},     {0x15E, u"DSP"},          {0x1F4, u"Video Processor"},
    {0x200, u"RISC-V RV32"}, {0x201, u"RISC-V RV64"}, {0x202, u"RISC-V RV128"},
};

// The family's name in the table, or the unknown-family message.
template <UINTN Count> VOID PrintFamilyName(const FAMILY_NAME (&Names)[Count], UINT16 Family)
{
  // A linear search in which the first match wins, so a second row with the same code would never
  // be shown. The array is taken by reference to let the compiler deduce Count, so a new row needs
  // no size to be updated elsewhere.
  for (const FAMILY_NAME &Name : Names) {
    if (Name.Family == Family) {
      ConsolePrint(u"%s\n", Name.Name);
      return;
    }
  }
  // Reached only when no row matched: 0x16 from the one-byte field ends here, for example.
  SmbiosMessage(STR_SMBIOSVIEW_304);
}

// Indexed by a two-bit field, so it needs exactly four entries in the order of the values 0 to 3.
constexpr EFI_STRING_ID mStateMessages[] = {STR_SMBIOSVIEW_392, STR_SMBIOSVIEW_393, STR_SMBIOSVIEW_394,
                                            STR_SMBIOSVIEW_223};

// 2^Exponent MB in 64 bits; FALSE when it does not fit the messages' 32-bit numbers.
BOOLEAN PowerOfTwoFits(UINT8 Exponent, UINT64 Factor, UINT64 *Value)
{
  // Tested before the shift, since an exponent of 64 or more would make the shift undefined. It
  // also keeps the product below in range: at most 2^30 times the largest slot count of 255 stays
  // far below 2^64. Value is left untouched on this path.
  if (Exponent >= 31) {
    return FALSE;
  }
  *Value = (UINT64(1) << Exponent) * Factor;
  // Value has been written even when this returns FALSE, so callers must go by the result and not
  // by the number. Exponent 30 with factor 1 gives 1073741824 and fits; with factor 2 it gives
  // 2147483648, one above the limit, and does not.
  return *Value <= 0x7FFFFFFF;
}

} // namespace

// For messages that take no arguments. A decoder whose message needs numbers calls PrintHiiMessage
// itself and appends them, cast to UINTN where they are narrower.
VOID EFIAPI SmbiosMessage(EFI_STRING_ID Id)
{
  PrintHiiMessage(-1, -1, nullptr, Id, gShellDebug1HiiHandle);
}

// The gate in front of the detailed decoding. SHOW_NONE prints the title alone, other levels up to
// SHOW_NORMAL add the raw value in hex, and both return FALSE so that the caller stops. Above
// SHOW_NORMAL it returns TRUE without printing the raw value, and the caller must then supply the
// text that follows the title.
BOOLEAN EFIAPI TitleAndRaw(EFI_STRING_ID Title, UINT64 Raw, UINT8 Level)
{
  SmbiosMessage(Title);
  // Has to come before the SHOW_NORMAL test, which would otherwise be able to claim this level and
  // print the raw value too.
  if (Level == SHOW_NONE) {
    return FALSE;
  }
  if (Level <= SHOW_NORMAL) {
    ConsolePrint(u"0x%x\n", UINTN(Raw));
    return FALSE;
  }
  return TRUE;
}

VOID EFIAPI PrintBiosCharacteristics(UINT64 Value, UINT8 Level)
{
  // Both the raw value and the bit messages come from the low 32 bits; the upper half of Value has
  // no part in the output.
  const UINT32 Low = UINT32(Value);
  if (!TitleAndRaw(STR_SMBIOSVIEW_171, Low, Level)) {
    return;
  }
  for (UINTN Bit = 0; Bit < 32; Bit++) {
    if ((Low & (UINT32(1) << Bit)) == 0) {
      continue;
    }
    // Bits 0 and 1 share one message, so it appears twice when both are set.
    if (Bit <= 1) {
      SmbiosMessage(STR_SMBIOSVIEW_172);
    } else if (Bit == 2) {
      SmbiosMessage(STR_SMBIOSVIEW_173);
    } else if (Bit == 3) {
      SmbiosMessage(STR_SMBIOSVIEW_174);
    } else {
      // Computes the message id from the bit number: bit 4 gives STR_SMBIOSVIEW_175 and bit 31
      // gives STR_SMBIOSVIEW_202. This holds only while those ids stay consecutive and in bit
      // order; a string inserted among them would shift the later messages to the wrong bits.
      SmbiosMessage(EFI_STRING_ID(STR_SMBIOSVIEW_171 + Bit));
    }
  }
  // These two lines close the list whatever bits were set, so a value of zero still prints them
  // after the title.
  SmbiosMessage(STR_SMBIOSVIEW_203);
  SmbiosMessage(STR_SMBIOSVIEW_204);
}

VOID EFIAPI PrintBiosCharacteristicsExt1(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_205, Value, Level)) {
    return;
  }
  for (UINTN Bit = 0; Bit < 8; Bit++) {
    if ((Value & (1U << Bit)) != 0) {
      // Relies on eight consecutive ids, from STR_SMBIOSVIEW_206 for bit 0 to STR_SMBIOSVIEW_213
      // for bit 7. A value of 0x81 prints the first and the last of them.
      SmbiosMessage(EFI_STRING_ID(STR_SMBIOSVIEW_206 + Bit));
    }
  }
}

VOID EFIAPI PrintBiosCharacteristicsExt2(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_214, Value, Level)) {
    return;
  }
  if ((Value & 0x01) != 0) {
    SmbiosMessage(STR_SMBIOSVIEW_215);
  }
  if ((Value & 0x02) != 0) {
    SmbiosMessage(STR_SMBIOSVIEW_216);
  }
  // The lowest bit that the table's SMBIOS version leaves undefined. It rises as the version
  // checks below pass: 2 before version 2.4, 3 from 2.4 and 5 from 2.7. Bits at or above it are
  // not decoded, so an older table with bit 3 set gets no message for that bit.
  UINTN FirstReserved = 2;
  if (SmbiosVersionAtLeast(2, 4)) {
    if ((Value & 0x04) != 0) {
      SmbiosMessage(STR_SMBIOSVIEW_217);
    }
    FirstReserved = 3;
  }
  // Version 2.7 also satisfies the 2.4 check above, so the two blocks add up, and this one must
  // come second for its value of FirstReserved to stand.
  if (SmbiosVersionAtLeast(2, 7)) {
    if ((Value & 0x08) != 0) {
      SmbiosMessage(STR_SMBIOSVIEW_218);
    }
    if ((Value & 0x10) != 0) {
      SmbiosMessage(STR_SMBIOSVIEW_219);
    }
    FirstReserved = 5;
  }
  // The closing line takes the boundary as its argument, so the text follows the version without a
  // separate message for each one.
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_220, gShellDebug1HiiHandle, FirstReserved);
}

VOID EFIAPI PrintProcessorFamily(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_221, Value, Level)) {
    return;
  }
  // Codes 1 and 2 have localized messages of their own, whereas the names in the table are fixed
  // text, so they are answered here before the search.
  if (Value == 0x01) {
    SmbiosMessage(STR_SMBIOSVIEW_222);
    return;
  }
  if (Value == 0x02) {
    SmbiosMessage(STR_SMBIOSVIEW_223);
    return;
  }
  PrintFamilyName(mProcessorFamilyNames, Value);
}

VOID EFIAPI PrintProcessorFamily2(UINT16 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_221, Value, Level)) {
    return;
  }
  // Searches the two-byte table alone; the title is the same one that the one-byte field uses.
  PrintFamilyName(mProcessorFamily2Names, Value);
}

VOID EFIAPI PrintProcessorVoltage(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_305, Value, Level)) {
    return;
  }
  // Bit 7 selects between two encodings. When it is set, the other seven bits are one number,
  // which SMBIOS defines as the voltage times ten: 0x92 passes 18 to the message, meaning 1.8 V.
  // When it is clear, the same bits are separate flags, decoded below.
  if ((Value & 0x80) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_306, gShellDebug1HiiHandle, UINTN(Value & 0x7F));
    return;
  }
  constexpr EFI_STRING_ID Bits[] = {STR_SMBIOSVIEW_307, STR_SMBIOSVIEW_308, STR_SMBIOSVIEW_309, STR_SMBIOSVIEW_310,
                                    STR_SMBIOSVIEW_311, STR_SMBIOSVIEW_312, STR_SMBIOSVIEW_313};
  // Stops at bit 6 because bit 7 is the encoding selector and is known to be clear here. Several
  // flags may be set, and each prints its own line: 0x03 prints the first two messages. With no
  // flag set, only the title appears.
  for (UINTN Bit = 0; Bit < 7; Bit++) {
    if ((Value & (1U << Bit)) != 0) {
      SmbiosMessage(Bits[Bit]);
    }
  }
}

VOID EFIAPI PrintProcessorStatus(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_321, Value, Level)) {
    return;
  }
  // Listed from the highest bit down, and the loop stops at the first one set, so at most one
  // reserved-bit message is printed: 0xA8 has bits 7, 5 and 3 set and reports bit 7 only. Bit 6 is
  // left out because it has a meaning of its own, decoded below.
  constexpr struct {
    UINT8 Bit;
    EFI_STRING_ID Id;
  } Reserved[] = {{7, STR_SMBIOSVIEW_314}, {5, STR_SMBIOSVIEW_312}, {4, STR_SMBIOSVIEW_311}, {3, STR_SMBIOSVIEW_310}};
  for (const auto &Entry : Reserved) {
    if ((Value & (1U << Entry.Bit)) != 0) {
      SmbiosMessage(Entry.Id);
      break;
    }
  }
  SmbiosMessage((Value & 0x40) != 0 ? STR_SMBIOSVIEW_322 : STR_SMBIOSVIEW_323);
  // All eight values of the three-bit field have an entry, so the masked index can't run off the
  // end. Values 5 and 6 share a message. For 0x41, bit 6 selects STR_SMBIOSVIEW_322 and the low
  // bits, 1, select STR_SMBIOSVIEW_324.
  constexpr EFI_STRING_ID States[] = {STR_SMBIOSVIEW_223, STR_SMBIOSVIEW_324, STR_SMBIOSVIEW_325, STR_SMBIOSVIEW_326,
                                      STR_SMBIOSVIEW_327, STR_SMBIOSVIEW_329, STR_SMBIOSVIEW_329, STR_SMBIOSVIEW_328};
  SmbiosMessage(States[Value & 0x07]);
}

// Size is an exponent: 10 stands for 2^10, or 1024 MB, per slot. The size per slot is printed at
// any level, and SHOW_DETAIL or higher adds the total over the slots. TitleAndRaw is not used
// here, because even the short form shows a decoded size instead of the raw byte.
VOID EFIAPI PrintMaxMemoryModuleSize(UINT8 Size, UINT8 SlotCount, UINT8 Level)
{
  SmbiosMessage(STR_SMBIOSVIEW_330);
  UINT64 PerSlot = 0;
  if (PowerOfTwoFits(Size, 1, &PerSlot)) {
    ConsolePrint(u"%ld MB\n", PerSlot);
  } else {
    // An exponent too large for the message's number is shown as a power, so 31 prints as 2^31 MB
    // and no wrapped figure appears.
    ConsolePrint(u"2^%d MB\n", UINTN(Size));
  }
  if (Level < SHOW_DETAIL) {
    return;
  }
  SmbiosMessage(STR_SMBIOSVIEW_332);
  UINT64 Total = 0;
  // Both numbers must fit, since the message shows them side by side. Size 10 with 4 slots gives
  // 1024, 4 and 4096. Size 30 with 2 slots fits per slot but not in total, so it falls through to
  // the form 2^30 * 2 MB.
  if (PowerOfTwoFits(Size, 1, &PerSlot) && PowerOfTwoFits(Size, SlotCount, &Total)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_331, gShellDebug1HiiHandle, UINTN(PerSlot), UINTN(SlotCount),
                    UINTN(Total));
  } else {
    ConsolePrint(u"2^%d * %d MB\n", UINTN(Size), UINTN(SlotCount));
  }
}

// Handles must point to at least 2 * Count readable bytes; the function has only the count to go
// by and can't check the length itself. With a count of zero it prints the count and never touches
// the pointer.
VOID EFIAPI PrintMemoryModuleHandles(const UINT8 *Handles, UINT8 Count, UINT8 Level)
{
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_333, gShellDebug1HiiHandle, UINTN(Count));
  if (Count == 0) {
    return;
  }
  SmbiosMessage(STR_SMBIOSVIEW_334);
  // Index runs from 1 because it is also the number shown to the user, hence the subtraction in
  // the offset. It is wider than Count, so the loop still ends when Count is 255, where a one-byte
  // index would wrap round to 0.
  for (UINTN Index = 1; Index <= Count; Index++) {
    const UINT8 *Handle = Handles + 2 * (Index - 1);
    // The handle is put together from two bytes, low byte first, because the array inside an
    // SMBIOS structure need not be aligned for a 16-bit read. The bytes 0x34 0x12 give 0x1234.
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_335, gShellDebug1HiiHandle, Index,
                    UINTN(Handle[0] | (Handle[1] << 8)));
  }
}

VOID EFIAPI PrintBankConnections(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_336, Value, Level)) {
    return;
  }
  const UINTN High = Value >> 4;
  const UINTN Low = Value & 0x0F;
  // The byte holds two four-bit bank numbers, with 0xF marking a missing connection. The case of
  // both missing has to be tested first, as the next test on the low half alone would take it too.
  // 0xFF prints STR_SMBIOSVIEW_339, 0x1F reports bank 1 alone, and 0x10 reports banks 1 and 0.
  if (High == 0xF && Low == 0xF) {
    SmbiosMessage(STR_SMBIOSVIEW_339);
  } else if (Low == 0xF) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_338, gShellDebug1HiiHandle, High, High);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_337, gShellDebug1HiiHandle, High, Low, High, Low);
  }
}

VOID EFIAPI PrintMemorySize(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_340, Value, Level)) {
    return;
  }
  // Bit 7 is masked off so that the three special codes are recognised whether or not it is set;
  // it gets a line of its own after the switch. For 0x85 the size part is 5, which prints 32, and
  // the set bit then selects STR_SMBIOSVIEW_345.
  switch (Value & 0x7F) {
  case 0x7D:
    SmbiosMessage(STR_SMBIOSVIEW_341);
    break;
  case 0x7E:
    SmbiosMessage(STR_SMBIOSVIEW_342);
    break;
  case 0x7F:
    SmbiosMessage(STR_SMBIOSVIEW_343);
    break;
  default:
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_344, gShellDebug1HiiHandle, UINTN(1) << (Value & 0x1F));
    break;
  }
  SmbiosMessage((Value & 0x80) != 0 ? STR_SMBIOSVIEW_345 : STR_SMBIOSVIEW_346);
}

VOID EFIAPI PrintCacheConfiguration(UINT16 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_355, Value, Level)) {
    return;
  }
  constexpr EFI_STRING_ID Reserved[] = {STR_SMBIOSVIEW_315, STR_SMBIOSVIEW_316, STR_SMBIOSVIEW_317,
                                        STR_SMBIOSVIEW_318, STR_SMBIOSVIEW_319, STR_SMBIOSVIEW_320};
  BOOLEAN Printed = FALSE;
  // Goes from the highest reserved bit down and stops after the first one set, so a value with
  // several of them set prints a single message. The lower bound of 10 also keeps the index into
  // Reserved from going below zero.
  for (UINTN Bit = 15; Bit >= 10 && !Printed; Bit--) {
    if ((Value & (1U << Bit)) != 0) {
      SmbiosMessage(Reserved[Bit - 10]);
      Printed = TRUE;
    }
  }
  // Bit 4 is reserved as well but lies among the defined fields, out of the loop's reach. It is
  // reported only when the loop found nothing, which keeps to the one-message rule.
  if (!Printed && (Value & 0x10) != 0) {
    SmbiosMessage(STR_SMBIOSVIEW_311);
  }
  constexpr EFI_STRING_ID Modes[] = {STR_SMBIOSVIEW_356, STR_SMBIOSVIEW_357, STR_SMBIOSVIEW_358, STR_SMBIOSVIEW_223};
  // The remaining fields are printed from high bits to low. For 0x0180, bits 9 and 8 give mode 1,
  // STR_SMBIOSVIEW_357; bit 7 is set, STR_SMBIOSVIEW_393; bits 6 and 5 give location 0,
  // STR_SMBIOSVIEW_359; bit 3 is clear, STR_SMBIOSVIEW_362.
  SmbiosMessage(Modes[(Value >> 8) & 0x03]);
  SmbiosMessage((Value & 0x80) != 0 ? STR_SMBIOSVIEW_393 : STR_SMBIOSVIEW_392);
  constexpr EFI_STRING_ID Locations[] = {STR_SMBIOSVIEW_359, STR_SMBIOSVIEW_360, STR_SMBIOSVIEW_329,
                                         STR_SMBIOSVIEW_223};
  SmbiosMessage(Locations[(Value >> 5) & 0x03]);
  SmbiosMessage((Value & 0x08) != 0 ? STR_SMBIOSVIEW_361 : STR_SMBIOSVIEW_362);
  // The cache level is stored counting from zero, so a stored 0 is shown as level 1 and a stored 7
  // as level 8.
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_363, gShellDebug1HiiHandle, UINTN((Value & 0x07) + 1));
}

VOID EFIAPI PrintSlotId(UINT16 SlotId, UINT8 SlotType, UINT8 Level)
{
  // The slot type is decoded ahead of the id because it decides how the id is to be read: the same
  // number leads to a different message for each group of types below.
  DecodeField(SMBIOS_TABLE_DECODER::SlotType, SlotType, Level);
  if (!TitleAndRaw(STR_SMBIOSVIEW_347, SlotId, Level)) {
    return;
  }
  const BOOLEAN PciRouted = SlotType == 0x06 || SlotType == 0xA5 || (SlotType >= 0x0E && SlotType <= 0x12) ||
                            (SlotType >= 0xA6 && SlotType <= 0xB6);
  if (SlotType == 0x04 || SlotType == 0x05) {
    SmbiosMessage(SlotType == 0x04 ? STR_SMBIOSVIEW_348 : STR_SMBIOSVIEW_351);
    // For these two slot types only ids from 1 to 15 are shown as numbers; 0 and anything from 16
    // up get STR_SMBIOSVIEW_350 instead.
    if (SlotId >= 1 && SlotId <= 15) {
      PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_349, gShellDebug1HiiHandle, UINTN(SlotId));
    } else {
      SmbiosMessage(STR_SMBIOSVIEW_350);
    }
  } else if (SlotType == 0x07) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_352, gShellDebug1HiiHandle, UINTN(SlotId));
  } else if (PciRouted) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_353, gShellDebug1HiiHandle, UINTN(SlotId));
  } else {
    SmbiosMessage(STR_SMBIOSVIEW_354);
  }
}

VOID EFIAPI PrintSbdsManufactureDate(UINT16 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_378, Value, Level)) {
    return;
  }
  // The date is packed into 16 bits: day in bits 0 to 4, month in bits 5 to 8 and years since 1980
  // in bits 9 to 15. 0x506F gives 15, 3 and 2020, passed in that order. No range check is made, so
  // a field of zero shows day 0 of month 0 in 1980.
  PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_379, gShellDebug1HiiHandle, UINTN(Value & 0x1F),
                  UINTN((Value >> 5) & 0x0F), UINTN(1980 + (Value >> 9)));
}

VOID EFIAPI PrintSystemResetCapabilities(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_380, Value, Level)) {
    return;
  }
  if ((Value & 0xC0) != 0) {
    SmbiosMessage(STR_SMBIOSVIEW_381);
  }
  SmbiosMessage((Value & 0x20) != 0 ? STR_SMBIOSVIEW_382 : STR_SMBIOSVIEW_383);
  // Limit and Option are both indexed by two-bit fields and differ only in the message for value
  // 3, so they can't be merged into one table. For 0x2D, bits 4 and 3 give 1, STR_SMBIOSVIEW_385,
  // and bits 2 and 1 give 2, STR_SMBIOSVIEW_386; bit 0 is set, so the reset is reported as
  // enabled.
  constexpr EFI_STRING_ID Limit[] = {STR_SMBIOSVIEW_329, STR_SMBIOSVIEW_385, STR_SMBIOSVIEW_386, STR_SMBIOSVIEW_387};
  SmbiosMessage(STR_SMBIOSVIEW_384);
  SmbiosMessage(Limit[(Value >> 3) & 0x03]);
  constexpr EFI_STRING_ID Option[] = {STR_SMBIOSVIEW_329, STR_SMBIOSVIEW_385, STR_SMBIOSVIEW_386, STR_SMBIOSVIEW_389};
  SmbiosMessage(STR_SMBIOSVIEW_388);
  SmbiosMessage(Option[(Value >> 1) & 0x03]);
  ConsolePrint((Value & 0x01) != 0 ? u"The system reset is enabled by the user\n"
                                   : u"The system reset is disabled by the user\n");
}

VOID EFIAPI PrintHardwareSecuritySettings(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_390, Value, Level)) {
    return;
  }
  // Four two-bit settings share the byte, listed from the top pair down, and each pair indexes
  // mStateMessages. 0x1B holds 0, 1, 2 and 3 in that order, so it prints the four state messages
  // in turn, each under its own title.
  constexpr struct {
    EFI_STRING_ID Title;
    UINT8 Shift;
  } Lines[] = {{STR_SMBIOSVIEW_391, 6}, {STR_SMBIOSVIEW_395, 4}, {STR_SMBIOSVIEW_396, 2}, {STR_SMBIOSVIEW_397, 0}};
  for (const auto &Line : Lines) {
    SmbiosMessage(Line.Title);
    SmbiosMessage(mStateMessages[(Value >> Line.Shift) & 0x03]);
  }
}

VOID EFIAPI PrintOutOfBandConnections(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_398, Value, Level)) {
    return;
  }
  // Only bits 0 and 1 carry connections. Any higher bit adds one reserved-bits message, but the
  // two connection lines are printed regardless.
  if ((Value & 0xFC) != 0) {
    SmbiosMessage(STR_SMBIOSVIEW_399);
  }
  SmbiosMessage((Value & 0x02) != 0 ? STR_SMBIOSVIEW_400 : STR_SMBIOSVIEW_401);
  SmbiosMessage((Value & 0x01) != 0 ? STR_SMBIOSVIEW_402 : STR_SMBIOSVIEW_403);
}

VOID EFIAPI PrintSystemBootStatus(UINT8 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_364, Value, Level)) {
    return;
  }
  // Codes 0 to 8 have a message each, found by adding the code to STR_SMBIOSVIEW_365, so those
  // nine ids must stay consecutive. The rest are grouped by range, and the tests rely on ascending
  // order: 9 to 127, then 128 to 191, then 192 to 255.
  if (Value <= 8) {
    SmbiosMessage(EFI_STRING_ID(STR_SMBIOSVIEW_365 + Value));
  } else if (Value <= 127) {
    SmbiosMessage(STR_SMBIOSVIEW_374);
  } else if (Value <= 191) {
    SmbiosMessage(STR_SMBIOSVIEW_375);
  } else {
    SmbiosMessage(STR_SMBIOSVIEW_376);
  }
}

VOID EFIAPI PrintPowerSupplyCharacteristics(UINT16 Value, UINT8 Level)
{
  if (!TitleAndRaw(STR_SMBIOSVIEW_404, Value, Level)) {
    return;
  }
  // True exactly when bit 14 or 15 is set, the two bits above the fields decoded below.
  if (Value > 0x3FFF) {
    SmbiosMessage(STR_SMBIOSVIEW_405);
  }
  // These three tables are filled out to the full range of their bit fields, 16, 8 and 16 entries,
  // so a masked index always lands on an entry. Value 0 and the values past the last named one
  // share a fallback message. For 0x11A6, bits 13 to 10 give type 4, STR_SMBIOSVIEW_409; bits 9 to
  // 7 give status 3, STR_SMBIOSVIEW_416; bits 6 to 3 give range 4, STR_SMBIOSVIEW_422.
  constexpr EFI_STRING_ID Types[16] = {STR_SMBIOSVIEW_414, STR_SMBIOSVIEW_407, STR_SMBIOSVIEW_223, STR_SMBIOSVIEW_408,
                                       STR_SMBIOSVIEW_409, STR_SMBIOSVIEW_410, STR_SMBIOSVIEW_411, STR_SMBIOSVIEW_412,
                                       STR_SMBIOSVIEW_413, STR_SMBIOSVIEW_414, STR_SMBIOSVIEW_414, STR_SMBIOSVIEW_414,
                                       STR_SMBIOSVIEW_414, STR_SMBIOSVIEW_414, STR_SMBIOSVIEW_414, STR_SMBIOSVIEW_414};
  SmbiosMessage(STR_SMBIOSVIEW_406);
  SmbiosMessage(Types[(Value >> 10) & 0x0F]);
  constexpr EFI_STRING_ID States[8] = {STR_SMBIOSVIEW_419, STR_SMBIOSVIEW_407, STR_SMBIOSVIEW_223, STR_SMBIOSVIEW_416,
                                       STR_SMBIOSVIEW_417, STR_SMBIOSVIEW_418, STR_SMBIOSVIEW_419, STR_SMBIOSVIEW_419};
  SmbiosMessage(STR_SMBIOSVIEW_415);
  SmbiosMessage(States[(Value >> 7) & 0x07]);
  constexpr EFI_STRING_ID Ranges[16] = {STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_407, STR_SMBIOSVIEW_223, STR_SMBIOSVIEW_421,
                                        STR_SMBIOSVIEW_422, STR_SMBIOSVIEW_423, STR_SMBIOSVIEW_424, STR_SMBIOSVIEW_425,
                                        STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_425,
                                        STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_425, STR_SMBIOSVIEW_425};
  SmbiosMessage(STR_SMBIOSVIEW_420);
  SmbiosMessage(Ranges[(Value >> 3) & 0x0F]);
  SmbiosMessage((Value & 0x04) != 0 ? STR_SMBIOSVIEW_426 : STR_SMBIOSVIEW_427);
  SmbiosMessage((Value & 0x02) != 0 ? STR_SMBIOSVIEW_428 : STR_SMBIOSVIEW_429);
  SmbiosMessage((Value & 0x01) != 0 ? STR_SMBIOSVIEW_430 : STR_SMBIOSVIEW_431);
}

VOID EFIAPI PrintTpmDeviceCharacteristics(UINT64 Value, UINT8 Level)
{
  const UINT32 Low = UINT32(Value);
  if (!TitleAndRaw(STR_SMBIOSVIEW_524, Low, Level)) {
    return;
  }
  // A table is used here instead of adding the bit number to a first id, because bits 0 and 1
  // borrow the message of the BIOS characteristics and the others begin at STR_SMBIOSVIEW_525.
  constexpr EFI_STRING_ID Bits[] = {STR_SMBIOSVIEW_172, STR_SMBIOSVIEW_172, STR_SMBIOSVIEW_525,
                                    STR_SMBIOSVIEW_526, STR_SMBIOSVIEW_527, STR_SMBIOSVIEW_528};
  for (UINTN Bit = 0; Bit < 6; Bit++) {
    if ((Low & (1U << Bit)) != 0) {
      SmbiosMessage(Bits[Bit]);
    }
  }
  // Printed whatever bits are set, as the closing line for the bits from 6 up, which the loop
  // doesn't visit.
  SmbiosMessage(STR_SMBIOSVIEW_529);
}

// The key and bit tables of the SMBIOS fields and the decoders that only look them up:
// a title, then the raw value (SHOW_OUTLINE, SHOW_NORMAL) or its meaning in words
// (SHOW_DETAIL, SHOW_ALL).
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

// A range entry: lo .. hi.
constexpr UINT16 Range(UINT8 Low, UINT8 High)
{
  // Low lands in the low byte and High in the high byte, so Range(0x18, 0x7F) gives 0x7F18, which
  // LookupKeyText splits apart again. A plain key leaves the high byte zero, and that is how the
  // two kinds of entry are told apart. High must be greater than Low: Range(5, 5) would become
  // 0x0505, which passes neither the range test nor the equality test. The sum is worked out as
  // int and tops out at 0xFFFF, so the cast loses nothing.
  return UINT16(Low + 256 * High);
}

// A table of keys: the entry whose key equals the byte supplies the text, and a byte without an
// entry prints "Undefined Value". The leading space belongs to the text, because the decoders put
// no spacing of their own between the title and the meaning.
constexpr SMBIOS_KEY_TEXT mSystemWakeupTypeTable[] = {
    {0x00, u" Reserved"},   {0x01, u" Other"},      {0x02, u" Unknown"},      {0x03, u" APM Timer"},
    {0x04, u" Modem Ring"}, {0x05, u" LAN Remote"}, {0x06, u" Power Switch"}, {0x08, u" AC Power Restored"},
};

// The numbers here are bit positions, not values, because the decoder row uses BITS. A byte of
// 0x0D has bits 0, 2 and 3 set and prints " Hosting board", " Removable" and " Replaceable" joined
// by bars. Bits 5 to 7 have no name, so they end up in the leftover message of PrintBitNames.
constexpr SMBIOS_KEY_TEXT mBaseBoardFeatureFlagsTable[] = {
    {0, u" Hosting board"}, {1, u" Requires at least one daughter board"}, {2, u" Removable"}, {3, u" Replaceable"},
    {4, u" Hot swappable"},
};

// Unknown is 0x01 and Other is 0x02 here, the reverse of the chassis and processor tables, so
// entries cannot be copied across without checking their keys.
constexpr SMBIOS_KEY_TEXT mBaseBoardTypeTable[] = {
    {0x01, u" Unknown"},
    {0x02, u" Other"},
    {0x03, u" Server Blade"},
    {0x04, u" Connectivity Switch"},
    {0x05, u" System Management Module"},
    {0x06, u" Processor Module"},
    {0x07, u" I/O Module"},
    {0x08, u" Memory Module"},
    {0x09, u" Daughter board"},
    {0x0A, u" Motherboard (includes processor, memory, and I/O)"},
    {0x0B, u" Processor/Memory Module"},
    {0x0C, u" Processor/IO Module"},
    {0x0D, u" Interconnect board"},
};

// Keys must stay below 0x80, since DecodeField clears bit 7 before it searches this table and
// reports that bit with a message of its own.
constexpr SMBIOS_KEY_TEXT mChassisTypeTable[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  Desktop"},
    {0x04, u"  Low Profile Desktop"},
    {0x05, u"  Pizza Box"},
    {0x06, u"  Mini Tower"},
    {0x07, u"  Tower"},
    {0x08, u"  Portable"},
    {0x09, u"  LapTop"},
    {0x0A, u"  Notebook"},
    {0x0B, u"  Hand Held"},
    {0x0C, u"  Docking Station"},
    {0x0D, u"  All in One"},
    {0x0E, u"  Sub Notebook"},
    {0x0F, u"  Space-saving"},
    {0x11, u"  Main Server Chassis"},
    {0x12, u"  Expansion Chassis"},
    {0x13, u"  SubChassis"},
    {0x14, u"  Bus Expansion Chassis"},
    {0x15, u"  Peripheral Chassis"},
    {0x16, u"  RAID Chassis"},
    {0x17, u"  Rack Mount Chassis"},
    {0x18, u"  Sealed-case PC"},
    {0x19, u"  Multi-system chassis"},
    {0x1A, u"  Compact PCI"},
    {0x1B, u"  Advanced TCA"},
    {0x1C, u"  Blade"},
    {0x1D, u"  Blade Enclosure"},
    {0x1E, u"  Tablet"},
    {0x1F, u"  Convertible"},
    {0x20, u"  Detachable"},
    {0x21, u"  IoT Gateway"},
    {0x22, u"  Embedded PC"},
    {0x23, u"  Mini PC"},
    {0x24, u"  Stick PC"},
};

// The whole byte is the key here, unlike the probe states in mProbeStatusTable, which are looked
// up from three bits only.
constexpr SMBIOS_KEY_TEXT mChassisStateTable[] = {
    {0x01, u" Other"},   {0x02, u" Unknown"},  {0x03, u" Safe"},
    {0x04, u" Warning"}, {0x05, u" Critical"}, {0x06, u" Non-recoverable"},
};

constexpr SMBIOS_KEY_TEXT mChassisSecurityStatusTable[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" None"},
    {0x04, u" External interface locked out"},
    {0x05, u" External interface enabled"},
};

constexpr SMBIOS_KEY_TEXT mProcessorTypeTable[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},       {0x03, u" Central Processor"},
    {0x04, u" Math Processor"}, {0x05, u" DSP Processor"}, {0x06, u" Video Processor"},
};

// These texts carry no leading space, so they follow the title directly. The keys run without a
// gap from 0x01 to 0x3C; a larger value prints "Undefined Value" until an entry is added.
constexpr SMBIOS_KEY_TEXT mProcessorUpgradeTable[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Daughter Board"},
    {0x04, u"ZIF Socket"},
    {0x05, u"Replaceable Piggy Back"},
    {0x06, u"None"},
    {0x07, u"LIF Socket"},
    {0x08, u"Slot 1"},
    {0x09, u"Slot 2"},
    {0x0A, u"370-pin socket"},
    {0x0B, u"Slot A"},
    {0x0C, u"Slot M"},
    {0x0D, u"Socket 423"},
    {0x0E, u"Socket A (Socket 462)"},
    {0x0F, u"Socket 478"},
    {0x10, u"Socket 754"},
    {0x11, u"Socket 940"},
    {0x12, u"Socket 939"},
    {0x13, u"Socket mPGA604"},
    {0x14, u"Socket LGA771"},
    {0x15, u"Socket LGA775"},
    {0x16, u"Socket S1"},
    {0x17, u"Socket AM2"},
    {0x18, u"Socket F (1207)"},
    {0x19, u"Socket LGA1366"},
    {0x1A, u"Socket G34"},
    {0x1B, u"Socket AM3"},
    {0x1C, u"Socket C32"},
    {0x1D, u"Socket LGA1156"},
    {0x1E, u"Socket LGA1567"},
    {0x1F, u"Socket PGA988A"},
    {0x20, u"Socket BGA1288"},
    {0x21, u"Socket rPGA988B"},
    {0x22, u"Socket BGA1023"},
    {0x23, u"Socket BGA1224"},
    {0x24, u"Socket LGA1155"},
    {0x25, u"Socket LGA1356"},
    {0x26, u"Socket LGA2011"},
    {0x27, u"Socket FS1"},
    {0x28, u"Socket FS2"},
    {0x29, u"Socket FM1"},
    {0x2A, u"Socket FM2"},
    {0x2B, u"Socket LGA2011-3"},
    {0x2C, u"Socket LGA1356-3"},
    {0x2D, u"Socket LGA1150"},
    {0x2E, u"Socket BGA1168"},
    {0x2F, u"Socket BGA1234"},
    {0x30, u"Socket BGA1364"},
    {0x31, u"Socket AM4"},
    {0x32, u"Socket LGA1151"},
    {0x33, u"Socket BGA1356"},
    {0x34, u"Socket BGA1440"},
    {0x35, u"Socket BGA1515"},
    {0x36, u"Socket LGA3647-1"},
    {0x37, u"Socket SP3"},
    {0x38, u"Socket SP3r2"},
    {0x39, u"Socket LGA2066"},
    {0x3A, u"Socket BGA1392"},
    {0x3B, u"Socket BGA1510"},
    {0x3C, u"Socket BGA1528"},
};

// Numbering starts at bit 1, so a set bit 0 has no name and is reported as left over, as are bits
// 9 to 15, which the 0xFFFF mask lets through. For example, 0x000C has bits 2 and 3 set and prints
// " 64-bit Capable" and " Multi-Core".
constexpr SMBIOS_KEY_TEXT mProcessorCharacteristicsTable[] = {
    {1, u" Unknown"},
    {2, u" 64-bit Capable"},
    {3, u" Multi-Core"},
    {4, u" Hardware Thread"},
    {5, u" Execute Protection"},
    {6, u" Enhanced Virtualization"},
    {7, u" Power/Performance Control"},
    {8, u" 128-bit Capable"},
};

// The detection method is one value, while the correction capability in the next table is a set of
// bits. None is therefore the value 0x03 here, but bit 2, the value 0x04, there.
constexpr SMBIOS_KEY_TEXT mMcErrorDetectMethodTable[] = {
    {0x01, u"Other"},      {0x02, u"Unknown"},    {0x03, u"None"},        {0x04, u"8-bit Parity"},
    {0x05, u"32-bit ECC"}, {0x06, u"64-bit ECC"}, {0x07, u"128-bit ECC"}, {0x08, u"CRC"},
};

// Several capabilities can hold at once: 0x28 has bits 3 and 5 set and prints "Single-Bit Error
// Correcting" and "Error Scrubbing".
constexpr SMBIOS_KEY_TEXT mMcErrorCorrectCapabilityTable[] = {
    {0, u"Other"},
    {1, u"Unknown"},
    {2, u"None"},
    {3, u"Single-Bit Error Correcting"},
    {4, u"Double-Bit Error Correcting"},
    {5, u"Error Scrubbing"},
};

// The key is not the number of ways: 0x04 is two-way and 0x05 is four-way.
constexpr SMBIOS_KEY_TEXT mMcInterleaveSupportTable[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"One-Way Interleave"},
    {0x04, u"Two-Way Interleave"},
    {0x05, u"Four-Way Interleave"},
    {0x06, u"Eight-Way Interleave"},
    {0x07, u"Sixteen-Way Interleave"},
};

// Each supported speed has its own bit, so 0x000C, bits 2 and 3, prints both " 70ns" and " 60ns".
constexpr SMBIOS_KEY_TEXT mMcMemorySpeedsTable[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"},
};

// Bit positions again: 0x03 means that both 5V and 3.3V apply, not a third voltage. The value 0x04
// alone is 2.9V.
constexpr SMBIOS_KEY_TEXT mMemoryModuleVoltageTable[] = {
    {0, u" 5V"},
    {1, u" 3.3V"},
    {2, u" 2.9V"},
};

// A module usually combines bits for its package and its technology: 0x0500 has bits 8 and 10 set
// and prints " DIMM" and " SDRAM". The field is 16 bits wide, and set bits from 11 up are reported
// as left over.
constexpr SMBIOS_KEY_TEXT mMemoryModuleTypeTable[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" Standard"}, {3, u" Fast Page Mode"}, {4, u" EDO"},    {5, u" Parity"},
    {6, u" ECC"},   {7, u" SIMM"},    {8, u" DIMM"},     {9, u" Burst EDO"},      {10, u" SDRAM"},
};

// The three bits are independent. With none of them set, PrintBitNames prints its message for an
// empty field instead of a name.
constexpr SMBIOS_KEY_TEXT mMemoryModuleErrorStatusTable[] = {
    {0, u" Uncorrectable errors received"},
    {1, u" Correctable errors received"},
    {2, u" Error Status obtained from event log"},
};

// The decoder row masks this field with 0xFF, so bits 8 and up of a wider value are dropped before
// the table is used, and bit 7 is the only one that can be left over.
constexpr SMBIOS_KEY_TEXT mCacheSramTypeTable[] = {
    {0, u" Other"},          {1, u" Unknown"},     {2, u" Non-Burst"},    {3, u" Burst"},
    {4, u" Pipeline Burst"}, {5, u" Synchronous"}, {6, u" Asynchronous"},
};

constexpr SMBIOS_KEY_TEXT mCacheErrorCorrectingTypeTable[] = {
    {0x01, u"Other"},  {0x02, u"Unknown"},        {0x03, u"None"},
    {0x04, u"Parity"}, {0x05, u"Single-bit ECC"}, {0x06, u"Multi-bit ECC"},
};

constexpr SMBIOS_KEY_TEXT mCacheSystemTypeTable[] = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"Instruction"}, {0x04, u"Data"}, {0x05, u"Unified"},
};

// As with the interleave table, the key does not give the number of ways, and the order is not
// ascending: 0x08 is 16-way, 0x09 is 12-way and 0x0E is 20-way. A new entry needs its assigned
// key, not the next larger size.
constexpr SMBIOS_KEY_TEXT mCacheAssociativityTable[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Direct Mapped"},
    {0x04, u"2-way Set-Associative"},
    {0x05, u"4-way Set-Associative"},
    {0x06, u"Fully Associative"},
    {0x07, u"8-way Set-Associative"},
    {0x08, u"16-way Set-Associative"},
    {0x09, u"12-way Set-Associative"},
    {0x0A, u"24-way Set-Associative"},
    {0x0B, u"32-way Set-Associative"},
    {0x0C, u"48-way Set-Associative"},
    {0x0D, u"64-way Set-Associative"},
    {0x0E, u"20-way Set-Associative"},
};

// The keys jump from 0x23 to 0xA0 and from 0xA4 to 0xFF. That works because LookupKeyText compares
// keys one by one and never uses the value as an index; a byte inside a gap prints "Undefined
// Value".
constexpr SMBIOS_KEY_TEXT mPortConnectorTypeTable[] = {
    {0x00, u"None"},
    {0x01, u"Centronics"},
    {0x02, u"Mini Centronics"},
    {0x03, u"Proprietary"},
    {0x04, u"DB-25 pin male"},
    {0x05, u"DB-25 pin female"},
    {0x06, u"DB-15 pin male"},
    {0x07, u"DB-15 pin female"},
    {0x08, u"DB-9 pin male"},
    {0x09, u"DB-9 pin female"},
    {0x0A, u"RJ-11"},
    {0x0B, u"RJ-45"},
    {0x0C, u"50-pin MiniSCSI"},
    {0x0D, u"Mini-DIN"},
    {0x0E, u"Micro-DIN"},
    {0x0F, u"PS/2"},
    {0x10, u"Infrared"},
    {0x11, u"HP-HIL"},
    {0x12, u"Access Bus (USB)"},
    {0x13, u"SSA SCSI"},
    {0x14, u"Circular DIN-8 male"},
    {0x15, u"Circular DIN-8 female"},
    {0x16, u"On Board IDE"},
    {0x17, u"On Board Floppy"},
    {0x18, u"9-pin Dual Inline (pin 10 cut)"},
    {0x19, u"25-pin Dual Inline (pin 26 cut)"},
    {0x1A, u"50-pin Dual Inline"},
    {0x1B, u"68-pin Dual Inline"},
    {0x1C, u"On Board Sound Input from CD-ROM"},
    {0x1D, u"Mini-Centronics Type-14"},
    {0x1E, u"Mini-Centronics Type-26"},
    {0x1F, u"Mini-jack (headphones)"},
    {0x20, u"BNC"},
    {0x21, u"1394"},
    {0x22, u"SAS/SATA Plug Receptacle"},
    {0x23, u"USB Type-C Receptacle"},
    {0xA0, u"PC-98"},
    {0xA1, u"PC-98Hireso"},
    {0xA2, u"PC-H98"},
    {0xA3, u"PC-98Note"},
    {0xA4, u"PC-98Full"},
    {0xFF, u"Other"},
};

// The same number means different things here and in the connector table: 0x10 is USB as a port
// type but Infrared as a connector. The caller has to pair PortType and PortConnectorType with the
// right byte, as nothing in the lookup can notice a mix-up.
constexpr SMBIOS_KEY_TEXT mPortTypeTable[] = {
    {0x00, u"None"},
    {0x01, u"Parallel Port XT/AT Compatible"},
    {0x02, u"Parallel Port PS/2"},
    {0x03, u"Parallel Port ECP"},
    {0x04, u"Parallel Port EPP"},
    {0x05, u"Parallel Port ECP/EPP"},
    {0x06, u"Serial Port XT/AT Compatible"},
    {0x07, u"Serial Port 16450 Compatible"},
    {0x08, u"Serial Port 16550 Compatible"},
    {0x09, u"Serial Port 16550A Compatible"},
    {0x0A, u"SCSI Port"},
    {0x0B, u"MIDI Port"},
    {0x0C, u"Joy Stick Port"},
    {0x0D, u"Keyboard Port"},
    {0x0E, u"Mouse Port"},
    {0x0F, u"SSA SCSI"},
    {0x10, u"USB"},
    {0x11, u"FireWire (IEEE P1394)"},
    {0x12, u"PCMCIA Type I"},
    {0x13, u"PCMCIA Type II"},
    {0x14, u"PCMCIA Type III"},
    {0x15, u"Cardbus"},
    {0x16, u"Access Bus Port"},
    {0x17, u"SCSI II"},
    {0x18, u"SCSI Wide"},
    {0x19, u"PC-98"},
    {0x1A, u"PC-98-Hireso"},
    {0x1B, u"PC-H98"},
    {0x1C, u"Video Port"},
    {0x1D, u"Audio Port"},
    {0x1E, u"Modem Port"},
    {0x1F, u"Network Port"},
    {0x20, u"SATA"},
    {0x21, u"SAS"},
    {0x22, u"MFDP (Multi-Function Display Port)"},
    {0x23, u"Thunderbolt"},
    {0xA0, u"8251 Compatible"},
    {0xA1, u"8251 FIFO Compatible"},
    {0xFF, u"Other"},
};

// The lane count is part of the key, so each generation takes a run of keys: 0xB1 is Gen 3 without
// a stated width, 0xB4 is Gen 3 x4 and 0xB6 is Gen 3 x16. This is one of the three tables whose
// text lengths are checked at build time.
constexpr SMBIOS_KEY_TEXT mSlotTypeTable[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"ISA"},
    {0x04, u"MCA"},
    {0x05, u"EISA"},
    {0x06, u"PCI"},
    {0x07, u"PC Card (PCMCIA)"},
    {0x08, u"VL-VESA"},
    {0x09, u"Proprietary"},
    {0x0A, u"Processor Card Slot"},
    {0x0B, u"Proprietary Memory Card Slot"},
    {0x0C, u"I/O Riser Card Slot"},
    {0x0D, u"NuBus"},
    {0x0E, u"PCI - 66MHz Capable"},
    {0x0F, u"AGP"},
    {0x10, u"AGP 2X"},
    {0x11, u"AGP 4X"},
    {0x12, u"PCI-X"},
    {0x13, u"AGP 8X"},
    {0x14, u"M.2 Socket 1-DP (Mechanical Key A)"},
    {0x15, u"M.2 Socket 1-SD (Mechanical Key E)"},
    {0x16, u"M.2 Socket 2 (Mechanical Key B)"},
    {0x17, u"M.2 Socket 3 (Mechanical Key M)"},
    {0x18, u"MXM Type I"},
    {0x19, u"MXM Type II"},
    {0x1A, u"MXM Type III (standard connector)"},
    {0x1B, u"MXM Type III (HE connector)"},
    {0x1C, u"MXM Type IV"},
    {0x1D, u"MXM 3.0 Type A"},
    {0x1E, u"MXM 3.0 Type B"},
    {0x1F, u"PCI Express Gen 2 SFF-8639"},
    {0x20, u"PCI Express Gen 3 SFF-8639"},
    {0x21, u"PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs"},
    {0x22, u"PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs"},
    {0x23, u"PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to Display-Mini card"},
    {0x30, u"CXL Flexbus 1.0"},
    {0xA0, u"PC-98/C20"},
    {0xA1, u"PC-98/C24"},
    {0xA2, u"PC-98/E"},
    {0xA3, u"PC-98/Local Bus"},
    {0xA4, u"PC-98/Card"},
    {0xA5, u"PCI Express"},
    {0xA6, u"PCI Express x1"},
    {0xA7, u"PCI Express x2"},
    {0xA8, u"PCI Express x4"},
    {0xA9, u"PCI Express x8"},
    {0xAA, u"PCI Express x16"},
    {0xAB, u"PCI Express Gen 2"},
    {0xAC, u"PCI Express Gen 2 x1"},
    {0xAD, u"PCI Express Gen 2 x2"},
    {0xAE, u"PCI Express Gen 2 x4"},
    {0xAF, u"PCI Express Gen 2 x8"},
    {0xB0, u"PCI Express Gen 2 x16"},
    {0xB1, u"PCI Express Gen 3"},
    {0xB2, u"PCI Express Gen 3 x1"},
    {0xB3, u"PCI Express Gen 3 x2"},
    {0xB4, u"PCI Express Gen 3 x4"},
    {0xB5, u"PCI Express Gen 3 x8"},
    {0xB6, u"PCI Express Gen 3 x16"},
    {0xB8, u"PCI Express Gen 4"},
    {0xB9, u"PCI Express Gen 4 x1"},
    {0xBA, u"PCI Express Gen 4 x2"},
    {0xBB, u"PCI Express Gen 4 x4"},
    {0xBC, u"PCI Express Gen 4 x8"},
    {0xBD, u"PCI Express Gen 4 x16"},
};

// Widths in bits and widths in lanes share one key space: 0x03 is 8 bit, while 0x0B is 8x or x8.
constexpr SMBIOS_KEY_TEXT mSlotDataBusWidthTable[] = {
    {0x01, u" Other"},    {0x02, u" Unknown"},    {0x03, u" 8 bit"},      {0x04, u" 16 bit"},     {0x05, u" 32 bit"},
    {0x06, u" 64 bit"},   {0x07, u" 128 bit"},    {0x08, u" 1x or x1"},   {0x09, u" 2x or x2"},   {0x0A, u" 4x or x4"},
    {0x0B, u" 8x or x8"}, {0x0C, u" 12x or x12"}, {0x0D, u" 16x or x16"}, {0x0E, u" 32x or x32"},
};

constexpr SMBIOS_KEY_TEXT mSlotCurrentUsageTable[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" Available"}, {0x04, u" In use"}, {0x05, u" Unavailable"},
};

constexpr SMBIOS_KEY_TEXT mSlotLengthTable[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Short Length"},
    {0x04, u" Long Length"},
};

// All eight bits of the byte have a name, so this decoder never reports leftover bits.
constexpr SMBIOS_KEY_TEXT mSlotCharacteristics1Table[] = {
    {0, u" Characteristics Unknown"},
    {1, u" Provides 5.0 Volts"},
    {2, u" Provides 3.3 Volts"},
    {3, u" Slot's opening is shared with another slot"},
    {4, u" PC Card slot supports PC Card-16"},
    {5, u" PC Card slot supports CardBus"},
    {6, u" PC Card slot supports Zoom Video"},
    {7, u" PC Card slot supports Modem Ring Resume"},
};

// The second characteristics byte is decoded by itself and its numbering starts again at bit 0. A
// byte of 0x06 prints the hot-plug and SMBus texts here, while the same byte in the first table
// prints the 5.0 and 3.3 Volts texts. Bits 4 to 7 are unnamed and count as left over.
constexpr SMBIOS_KEY_TEXT mSlotCharacteristics2Table[] = {
    {0, u" PCI slot supports Power Management Event (PME#) signal"},
    {1, u" Slot supports hot-plug devices"},
    {2, u" PCI slot supports SMBus signal"},
    {3, u" PCIe slot supports bifurcation"},
};

// The whole byte is compared and no flag bit is removed first, in contrast to the chassis type.
// The value 0x05 finds Ethernet, but 0x85 finds nothing, so a caller must pass the type without
// any flag in bit 7.
constexpr SMBIOS_KEY_TEXT mOnboardDeviceTypeTable[] = {
    {0x01, u"  Other"},           {0x02, u"  Unknown"},        {0x03, u"  Video"}, {0x04, u"  SCSI Controller"},
    {0x05, u"  Ethernet"},        {0x06, u"  Token Ring"},     {0x07, u"  Sound"}, {0x08, u"  Pata Controller"},
    {0x09, u"  Sata Controller"}, {0x0A, u"  Sas Controller"},
};

// The plain keys 0x00 to 0x17, the two ranges and 0xFF together cover every byte value, so
// "Undefined Value" cannot appear for this field. For example, 0x45 lies between 0x18 and 0x7F and
// prints the unused text. A new plain key taken out of a range must stand before that range or the
// range must be narrowed, because the first match wins.
constexpr SMBIOS_KEY_TEXT mEventLogTypeTable[] = {
    {0x00, u" Reserved."},
    {0x01, u" Single-bit ECC memory error"},
    {0x02, u" Multi-bit ECC memory error"},
    {0x03, u" Parity memory error"},
    {0x04, u" Bus time-out"},
    {0x05, u" I/O Channel Check"},
    {0x06, u" Software NMI"},
    {0x07, u" POST Memory Resize"},
    {0x08, u" POST Error"},
    {0x09, u" PCI Parity Error"},
    {0x0A, u" PCI System Error"},
    {0x0B, u" CPU Failure"},
    {0x0C, u" EISA FailSafe Timer time-out"},
    {0x0D, u" Correctable memory log disabled"},
    {0x0E, u" Logging disabled for a specific Event Type - too many errors of the same type received in a short "
           u"amount of time"},
    {0x0F, u" Reserved"},
    {0x10, u" System Limit Exceeded (e.g. voltage or temperature threshold exceeded)"},
    {0x11, u" Asynchronous hardware timer expired and issued a system reset"},
    {0x12, u" System configuration information"},
    {0x13, u" Hard-disk information"},
    {0x14, u" System reconfigured"},
    {0x15, u" Uncorrectable CPU-complex error"},
    {0x16, u" Log Area Reset/Cleared"},
    {0x17, u" System boot"},
    {Range(0x18, 0x7F), u" Unused by SMBIOS specification"},
    {Range(0x80, 0xFE), u" System and OEM specified"},
    {0xFF, u" End-of-log"},
};

// Plain keys up to 0x06 and two ranges cover the whole byte. Range(0x80, 0xFF) can include 0xFF
// because this field has no end marker of its own, unlike the event type.
constexpr SMBIOS_KEY_TEXT mEventLogDataFormatTable[] = {
    {0x00, u" None "},
    {0x01, u" Handle "},
    {0x02, u" Multiple-Event "},
    {0x03, u" Multiple-Event Handle "},
    {0x04, u" POST Results Bitmap "},
    {0x05, u" System Management Type"},
    {0x06, u" Multiple-Event System Management Type "},
    {Range(0x07, 0x7F), u" Unused "},
    {Range(0x80, 0xFF), u" OEM assigned "},
};

// Every one of the 32 bits has an entry, including the reserved ones, so a set reserved bit is
// printed by its text rather than as a leftover number. Bit 24 speaks about the second word, but
// the decoders do not act on it: the caller decides whether to decode PostResultsSecond as well.
constexpr SMBIOS_KEY_TEXT mPostResultsFirstTable[] = {
    {0, u" Channel 2 Timer error "},
    {1, u" Master PIC (8259 #1) error "},
    {2, u" Slave PIC (8259 #2) error "},
    {3, u" CMOS Battery Failure "},
    {4, u" CMOS System Options Not Set "},
    {5, u" CMOS Checksum Error "},
    {6, u" CMOS Configuration Error "},
    {7, u" Mouse and Keyboard Swapped "},
    {8, u" Keyboard Locked "},
    {9, u" Keyboard Not Functional "},
    {10, u" Keyboard Controller Not Functional "},
    {11, u" CMOS Memory Size Different "},
    {12, u" Memory Decreased in Size "},
    {13, u" Cache Memory Error "},
    {14, u" Floppy Drive 0 Error "},
    {15, u" Floppy Drive 1 Error "},
    {16, u" Floppy Controller Failure "},
    {17, u" Number of ATA Drives Reduced Error "},
    {18, u" CMOS Time Not Set "},
    {19, u" DDC Monitor Configuration Change "},
    {20, u" Reserved, set to 0 "},
    {21, u" Reserved, set to 0 "},
    {22, u" Reserved, set to 0 "},
    {23, u" Reserved, set to 0 "},
    {24, u" Second DWORD has valid data "},
    {25, u" Reserved, set to 0 "},
    {26, u" Reserved, set to 0 "},
    {27, u" Reserved, set to 0 "},
    {28, u" Normally 0; available for OEM assignment "},
    {29, u" Normally 0; available for OEM assignment "},
    {30, u" Normally 0; available for OEM assignment "},
    {31, u" Normally 0; available for OEM assignment "},
};

// Bits 0 to 6 share one text, so a value of 0x03 prints the OEM text twice. The position of the
// bit is not shown at the detailed levels; the raw value at SHOW_NORMAL tells which one it was.
constexpr SMBIOS_KEY_TEXT mPostResultsSecondTable[] = {
    {0, u" Normally 0; available for OEM assignment "},
    {1, u" Normally 0; available for OEM assignment "},
    {2, u" Normally 0; available for OEM assignment "},
    {3, u" Normally 0; available for OEM assignment "},
    {4, u" Normally 0; available for OEM assignment "},
    {5, u" Normally 0; available for OEM assignment "},
    {6, u" Normally 0; available for OEM assignment "},
    {7, u" PCI Memory Conflict "},
    {8, u" PCI I/O Conflict "},
    {9, u" PCI IRQ Conflict "},
    {10, u" PNP Memory Conflict "},
    {11, u" PNP 32 bit Memory Conflict "},
    {12, u" PNP I/O Conflict "},
    {13, u" PNP IRQ Conflict "},
    {14, u" PNP DMA Conflict "},
    {15, u" Bad PNP Serial ID Checksum "},
    {16, u" Bad PNP Resource Data Checksum "},
    {17, u" Static Resource Conflict "},
    {18, u" NVRAM Checksum Error, System resources reset to defaults "},
    {19, u" System Board Device Resource Conflict "},
    {20, u" Primary Output Device Not Found "},
    {21, u" Primary Input Device Not Found "},
    {22, u" Primary Boot Device Not Found "},
    {23, u" NVRAM Cleared By Jumper "},
    {24, u" NVRAM Data Invalid, NVRAM Contents Reset "},
    {25, u" FDC Resource Conflict "},
    {26, u" Primary ATA Controller Resource Conflict "},
    {27, u" Secondary ATA Controller Resource Conflict "},
    {28, u" Parallel Port Resource Conflict "},
    {29, u" Serial Port 1 Resource Conflict "},
    {30, u" Serial Port 2 Resource Conflict "},
    {31, u" Audio Resource Conflict "},
};

// Only values below 0x31 are looked up here, since PrintSystemManagementDetail sorts out the
// larger ones first. An entry with a key of 0x31 or more would therefore not be reached without
// changing that limit. The entries cover 0x01 to 0x30 completely, so 0 is the one value that
// prints "Undefined Value". The fan text is fixed: 0x23 prints it with the letter n, not with a
// fan number.
constexpr SMBIOS_KEY_TEXT mSystemManagementTypeTable[] = {
    {0x01, u" +2.5V Out of range, #2 "},
    {0x02, u" +3.3V Out of range "},
    {0x03, u" +5V Out of range "},
    {0x04, u" -5V Out of range "},
    {0x05, u" +12V Out of range "},
    {0x06, u" -12V Out of range "},
    {Range(0x07, 0x0F), u" Reserved for future out-of-range voltage levels "},
    {0x10, u" System board temperature out of range "},
    {0x11, u" Processor #1 temperature out of range "},
    {0x12, u" Processor #2 temperature out of range "},
    {0x13, u" Processor #3 temperature out of range "},
    {0x14, u" Processor #4 temperature out of range "},
    {Range(0x15, 0x1F), u" Reserved for future out-of-range temperatures"},
    {Range(0x20, 0x27), u" Fan n (n = 0 to 7) Out of range "},
    {Range(0x28, 0x2F), u" Reserved for future assignment via this specification "},
    {0x30, u" Chassis secure switch activated "},
};

// The keys 0xA0 to 0xA4 form a separate block after 0x0A; values between the two blocks have no
// entry.
constexpr SMBIOS_KEY_TEXT mMemoryArrayLocationTable[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  System board or motherboard"},
    {0x04, u"  ISA add-on card"},
    {0x05, u"  EISA add-on card"},
    {0x06, u"  PCI add-on card"},
    {0x07, u"  MCA add-on card"},
    {0x08, u"  PCMCIA add-on card"},
    {0x09, u"  Proprietary add-on card"},
    {0x0A, u"  NuBus"},
    {0xA0, u"  PC-98/C20 add-on card"},
    {0xA1, u"  PC-98/C24 add-on card"},
    {0xA2, u"  PC-98/E add-on card"},
    {0xA3, u"  PC-98/Local bus add-on card"},
    {0xA4, u"  PC-98/Card slot add-on card"},
};

constexpr SMBIOS_KEY_TEXT mMemoryArrayUseTable[] = {
    {0x01, u" Other"},        {0x02, u" Unknown"},          {0x03, u" System memory"}, {0x04, u" Video memory"},
    {0x05, u" Flash memory"}, {0x06, u" Non-volatile RAM"}, {0x07, u" Cache memory"},
};

constexpr SMBIOS_KEY_TEXT mMemoryArrayErrorCorrectionTable[] = {
    {0x01, u"  Other"},          {0x02, u"  Unknown"},       {0x03, u"  None"}, {0x04, u"  Parity"},
    {0x05, u"  Single-bit ECC"}, {0x06, u"  Multi-bit ECC"}, {0x07, u"  CRC"},
};

constexpr SMBIOS_KEY_TEXT mMemoryDeviceFormFactorTable[] = {
    {0x01, u"  Other"},  {0x02, u"  Unknown"}, {0x03, u"  SIMM"},         {0x04, u"  SIP"},
    {0x05, u"  Chip"},   {0x06, u"  DIP"},     {0x07, u"  ZIP"},          {0x08, u"  Proprietary Card"},
    {0x09, u"  DIMM"},   {0x0A, u"  TSOP"},    {0x0B, u"  Row of chips"}, {0x0C, u"  RIMM"},
    {0x0D, u"  SODIMM"}, {0x0E, u"  SRIMM"},   {0x0F, u"  FB-DIMM"},      {0x10, u"  Die"},
};

// There are no entries for 0x15 to 0x17, so the step from 0x14 to 0x18 must be kept when entries
// are added: renumbering would shift DDR3 and everything after it.
constexpr SMBIOS_KEY_TEXT mMemoryDeviceTypeTable[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  DRAM"},
    {0x04, u"  EDRAM"},
    {0x05, u"  VRAM"},
    {0x06, u"  SRAM"},
    {0x07, u"  RAM"},
    {0x08, u"  ROM"},
    {0x09, u"  FLASH"},
    {0x0A, u"  EEPROM"},
    {0x0B, u"  FEPROM"},
    {0x0C, u"  EPROM"},
    {0x0D, u"  CDRAM"},
    {0x0E, u"  3DRAM"},
    {0x0F, u"  SDRAM"},
    {0x10, u"  SGRAM"},
    {0x11, u"  RDRAM"},
    {0x12, u"  DDR"},
    {0x13, u"  DDR2"},
    {0x14, u"  DDR2 FB-DIMM"},
    {0x18, u"  DDR3"},
    {0x19, u"  FBD2"},
    {0x1A, u"  DDR4"},
    {0x1B, u"  LPDDR"},
    {0x1C, u"  LPDDR2"},
    {0x1D, u"  LPDDR3"},
    {0x1E, u"  LPDDR4"},
    {0x1F, u"  Logical non-volatile device"},
    {0x20, u"  HBM (High Bandwidth Memory)"},
    {0x21, u"  HBM2 (High Bandwidth Memory Generation 2)"},
};

// Bits are numbered from 1, so bit 0 has no name. A value of 0x2080 has bits 7 and 13 set and
// prints " Synchronous" and " Registered (Buffered)", in table order, which is also ascending bit
// order.
constexpr SMBIOS_KEY_TEXT mMemoryDeviceTypeDetailTable[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Fast-paged"},
    {4, u" Static column"},
    {5, u" Pseudo-static"},
    {6, u" RAMBUS"},
    {7, u" Synchronous"},
    {8, u" CMOS"},
    {9, u" EDO"},
    {10, u" Window DRAM"},
    {11, u" Cache DRAM"},
    {12, u" Non-volatile"},
    {13, u" Registered (Buffered)"},
    {14, u" Unbuffered (Unregistered)"},
};

// The technology is a single key, while the operating modes in the next table are bits that can be
// combined. Volatile memory is bit 3 there, the value 0x0008, not the value 3.
constexpr SMBIOS_KEY_TEXT mMemoryTechnologyTable[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" DRAM"},
    {0x04, u" NVDIMM-N"},
    {0x05, u" NVDIMM-F"},
    {0x06, u" NVDIMM-P"},
    {0x07, u" Intel persistent memory"},
};

// A value of 0x0018 has bits 3 and 4 set and prints both the volatile and the byte-accessible
// mode.
constexpr SMBIOS_KEY_TEXT mMemoryOperatingModesTable[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Volatile memory"},
    {4, u" Byte-accessible persistent memory"},
    {5, u" Block-accessible persistent memory"},
};

constexpr SMBIOS_KEY_TEXT mMemoryErrorTypeTable[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  OK"},
    {0x04, u"  Bad read"},
    {0x05, u"  Parity error"},
    {0x06, u"  Single-bit error"},
    {0x07, u"  Double-bit error"},
    {0x08, u"  Multi-bit error"},
    {0x09, u"  Nibble error"},
    {0x0A, u"  Checksum error"},
    {0x0B, u"  CRC error"},
    {0x0C, u"  Corrected single-bit error"},
    {0x0D, u"  Corrected error"},
    {0x0E, u"  Uncorrectable error"},
};

constexpr SMBIOS_KEY_TEXT mMemoryErrorGranularityTable[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  Device level"},
    {0x04, u"  Memory partition level"},
};

constexpr SMBIOS_KEY_TEXT mMemoryErrorOperationTable[] = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  Read"}, {0x04, u"  Write"}, {0x05, u"  Partial write"},
};

constexpr SMBIOS_KEY_TEXT mPointingDeviceTypeTable[] = {
    {0x01, u"  Other"},       {0x02, u"  Unknown"},     {0x03, u"  Mouse"},     {0x04, u"  Track Ball"},
    {0x05, u"  Track Point"}, {0x06, u"  Glide Point"}, {0x07, u"  Touch Pad"},
};

// The keys leave a gap between 0x08 and 0xA0, as in the port tables, and rely on the same
// key-by-key search.
constexpr SMBIOS_KEY_TEXT mPointingDeviceInterfaceTable[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Serial"},
    {0x04, u" PS/2"},
    {0x05, u" Infrared"},
    {0x06, u" HP-HIL"},
    {0x07, u" Bus mouse"},
    {0x08, u" ADB(Apple Desktop Bus"},
    {0xA0, u" Bus mouse DB-9"},
    {0xA1, u" Bus mouse mirco-DIN"},
    {0xA2, u" USB"},
};

constexpr SMBIOS_KEY_TEXT mBatteryChemistryTable[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" Lead Acid "},
    {0x04, u" Nickel Cadmium "},
    {0x05, u" Nickel metal hydride "},
    {0x06, u" Lithium-ion "},
    {0x07, u" Zinc air "},
    {0x08, u" Lithium Polymer "},
};

// Shared by the voltage, cooling, temperature and current status decoders. Their rows shift the
// byte right by 5 and keep three bits, so the keys must lie between 0 and 7. For example, 0x67
// gives 0x67 >> 5 = 3, which prints " OK ". Changing a text changes all four decoders.
constexpr SMBIOS_KEY_TEXT mProbeStatusTable[] = {
    {0x01, u" Other "},        {0x02, u" Unknown "},  {0x03, u" OK "},
    {0x04, u" Non-critical "}, {0x05, u" Critical "}, {0x06, u" Non-recoverable "},
};

// Shared by the voltage, temperature and current probes, and looked up from the low five bits of
// the byte that also holds the status. The same 0x67 gives 0x67 & 0x1F = 7, which prints "
// Motherboard ". Keys above 0x1F could not be reached.
constexpr SMBIOS_KEY_TEXT mProbeLocationTable[] = {
    {0x01, u" Other "},       {0x02, u" Unknown "},        {0x03, u" Processor "},
    {0x04, u" Disk "},        {0x05, u" Peripheral Bay "}, {0x06, u" System Management Module "},
    {0x07, u" Motherboard "}, {0x08, u" Memory Module "},  {0x09, u" Processor Module "},
    {0x0A, u" Power Unit "},  {0x0B, u" Add-in Card "},
};

// The keys go from 0x09 straight to 0x10 and 0x11, which are hexadecimal and still fit the
// five-bit mask. A byte of 0x71 splits into status 3 and type 0x11, " Passive Cooling ".
constexpr SMBIOS_KEY_TEXT mCoolingDeviceTypeTable[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" Fan "},
    {0x04, u" Centrifugal Blower "},
    {0x05, u" Chip Fan "},
    {0x06, u" Cabinet Fan "},
    {0x07, u" Power Supply Fan "},
    {0x08, u" Heat Pipe "},
    {0x09, u" Integrated Refrigeration "},
    {0x10, u" Active Cooling "},
    {0x11, u" Passive Cooling "},
};

constexpr SMBIOS_KEY_TEXT mManagementDeviceTypeTable[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" National Semiconductor LM75 "},
    {0x04, u" National Semiconductor LM78 "},
    {0x05, u" National Semiconductor LM79 "},
    {0x06, u" National Semiconductor LM80 "},
    {0x07, u" National Semiconductor LM81 "},
    {0x08, u" Analog Devices ADM9240 "},
    {0x09, u" Dallas Semiconductor DS1780 "},
    {0x0A, u" Maxim 1617 "},
    {0x0B, u" Genesys GL518SM "},
    {0x0C, u" Winbond W83781D "},
    {0x0D, u" Holtek HT82H791 "},
};

constexpr SMBIOS_KEY_TEXT mManagementAddressTypeTable[] = {
    {0x01, u" Other "}, {0x02, u" Unknown "}, {0x03, u" I/O Port "}, {0x04, u" Memory "}, {0x05, u" SM Bus "},
};

constexpr SMBIOS_KEY_TEXT mMemoryChannelTypeTable[] = {
    {0x01, u" Other "},
    {0x02, u" Unknown "},
    {0x03, u" RamBus "},
    {0x04, u" SyncLink "},
};

// The range from 0x05 to 0xFF takes every byte that the plain keys leave, so an assignment added
// later has to stand before it in the table.
constexpr SMBIOS_KEY_TEXT mBmcInterfaceTypeTable[] = {
    {0x00, u" Unknown "},
    {0x01, u" KCS: Keyboard Controller Style "},
    {0x02, u" SMIC: Server Management Interface Chip "},
    {0x03, u" BT: Block Transfer "},
    {0x04, u" SSIF: SMBus System Interface "},
    {Range(0x05, 0xFF), u" Reserved for future assignment by this specification "},
};

// A range may start at zero: Range(0x00, 0x3F) is 0x3F00, and its nonzero high byte still marks it
// as a range. Values from 0x41 to 0xEF and from 0xF1 up have no entry.
constexpr SMBIOS_KEY_TEXT mHostInterfaceTypeTable[] = {
    {Range(0x00, 0x3F), u" MCTP Host Interface "},
    {0x40, u" Network Host Interface "},
    {0xF0, u" OEM defined "},
};

constexpr SMBIOS_KEY_TEXT mProcessorArchitectureTable[] = {
    {0x00, u" Reserved "},
    {0x01, u" IA32 (x86) "},
    {0x02, u" x64 (x86-64, Intel64, AMD64, EM64T) "},
    {0x03, u" Intel Itanium architecture "},
    {0x04, u" 32-bit ARM (Aarch32) "},
    {0x05, u" 64-bit ARM (Aarch64) "},
    {0x06, u" 32-bit RISC-V (RV32) "},
    {0x07, u" 64-bit RISC-V (RV64) "},
    {0x08, u" 128-bit RISC-V (RV128) "},
};

// These keys are written in decimal except for the last two, yet they are values to look up, not
// bit positions. Types from 45 to 125 and from 0x80 up have no entry and print "Undefined Value".
constexpr SMBIOS_KEY_TEXT mStructureTypeTable[] = {
    {0, u" BIOS Information "},
    {1, u" System Information "},
    {2, u" Base Board Information "},
    {3, u" System Enclosure "},
    {4, u" Processor Information "},
    {5, u" Memory Controller Information "},
    {6, u" Memory Module Information "},
    {7, u" Cache Information "},
    {8, u" Port Connector Information "},
    {9, u" System Slots "},
    {10, u" On Board Devices Information "},
    {11, u" OEM Strings "},
    {12, u" System Configuration Options "},
    {13, u" BIOS Language Information "},
    {14, u" Group Associations "},
    {15, u" System Event Log "},
    {16, u" Physical Memory Array "},
    {17, u" Memory Device "},
    {18, u" 32-bit Memory Error Information "},
    {19, u" Memory Array Mapped Address "},
    {20, u" Memory Device Mapped Address "},
    {21, u" Built-in Pointing Device "},
    {22, u" Portable Battery "},
    {23, u" System Reset "},
    {24, u" Hardware Security "},
    {25, u" System Power Controls "},
    {26, u" Voltage Probe "},
    {27, u" Cooling Device "},
    {28, u" Temperature Probe "},
    {29, u" Electrical Current Probe "},
    {30, u" Out-of-Band Remote Access "},
    {31, u" Boot Integrity Services (BIS) Entry Point "},
    {32, u" System Boot Information "},
    {33, u" 64-bit Memory Error Information "},
    {34, u" Management Device "},
    {35, u" Management Device Component "},
    {36, u" Management Device Threshold Data "},
    {37, u" Memory Channel "},
    {38, u" IPMI Device Information "},
    {39, u" System Power Supply "},
    {40, u" Additional Information "},
    {41, u" Onboard Devices Extended Information "},
    {42, u" Management Controller Host Interface "},
    {43, u" TPM Device "},
    {44, u" Processor Additional Information "},
    {0x7E, u" Inactive"},
    {0x7F, u" End-of-Table "},
};

// How a decoder reads its field: a key or a bit table over (value >> Shift) AND Mask.
struct TABLE_DECODER {
  // The value DecodeField searches for. It takes the first row that matches, so a second row for
  // the same decoder would never be used.
  SMBIOS_TABLE_DECODER Decoder;
  // Printed first at all levels, even at SHOW_NONE, where nothing follows it.
  EFI_STRING_ID Title;
  const SMBIOS_KEY_TEXT *Table;
  // Number of entries, needed because Table is a plain pointer and the tables have no end marker.
  UINTN Count;
  // TRUE if the keys in Table are bit positions for PrintBitNames, FALSE if they are values or
  // ranges for LookupKeyText. The two kinds look alike in the tables, so a wrong setting would
  // compile and print wrong names.
  BOOLEAN Bits;
  // Applied before Mask, so Mask describes the field after it has moved down to bit 0: the top
  // three bits of a byte are Shift 5 and Mask 0x07, not 0xE0.
  UINT8 Shift;
  // Also limits the raw value that is printed, not just the lookup. Being unsigned and 32 bits
  // wide, it clears the upper half of the 64-bit value.
  UINT32 Mask;
};

// Gives the length in characters of the longest text, without its terminator, for the build-time
// checks on the buffer size. For mMemoryModuleVoltageTable it returns 5, from " 3.3V". The
// parameter is a reference to an array, so the entry count N comes from the type and a mere
// pointer is refused. Every Text must point to a terminated string.
template <UINTN N> constexpr UINTN Longest(const SMBIOS_KEY_TEXT (&Table)[N])
{
  UINTN Result = 0;
  for (const SMBIOS_KEY_TEXT &Entry : Table) {
    UINTN Length = 0;
    // Counted by hand so that the whole function can run at compile time inside static_assert.
    while (Entry.Text[Length] != 0) {
      Length++;
    }
    Result = Length > Result ? Length : Result;
  }
  return Result;
}

// Builds a row for a field holding one value. The entry count comes from sizeof, so Table must be
// the array itself; a pointer would compile and give a wrong count. The initializers are
// positional and must follow the member order of TABLE_DECODER.
#define KEYS(Name, Title, Table, Shift, Mask)                                                                          \
  {                                                                                                                    \
    SMBIOS_TABLE_DECODER::Name, Title, Table, sizeof(Table) / sizeof(Table[0]), FALSE, Shift, Mask                     \
  }
// Builds a row for a field of independent bits. Shift is fixed at 0, so the bit numbers in the
// table count from bit 0 of the value the caller passes.
#define BITS(Name, Title, Table, Mask)                                                                                 \
  {                                                                                                                    \
    SMBIOS_TABLE_DECODER::Name, Title, Table, sizeof(Table) / sizeof(Table[0]), TRUE, 0, Mask                          \
  }

// One row ties each decoder to its title, table and field position; the order of rows does not
// matter, because DecodeField searches by the Decoder member. A new decoder needs its enumerator
// and a row here, as an enumerator without a row prints nothing, not even a title.
// SystemManagementType keeps all 32 bits because its high bits choose between messages. The status
// and location rows of a probe are meant to receive the same byte, each cutting out its own part.
constexpr TABLE_DECODER mTableDecoders[] = {
    KEYS(SystemWakeupType, STR_SMBIOSVIEW_436, mSystemWakeupTypeTable, 0, 0xFF),
    BITS(BaseBoardFeatureFlags, STR_SMBIOSVIEW_437, mBaseBoardFeatureFlagsTable, 0xFF),
    KEYS(BaseBoardType, STR_SMBIOSVIEW_438, mBaseBoardTypeTable, 0, 0xFF),
    KEYS(ChassisType, STR_SMBIOSVIEW_439, mChassisTypeTable, 0, 0xFF),
    KEYS(ChassisState, STR_SMBIOSVIEW_441, mChassisStateTable, 0, 0xFF),
    KEYS(ChassisSecurityStatus, STR_SMBIOSVIEW_442, mChassisSecurityStatusTable, 0, 0xFF),
    KEYS(ProcessorType, STR_SMBIOSVIEW_443, mProcessorTypeTable, 0, 0xFF),
    KEYS(ProcessorUpgrade, STR_SMBIOSVIEW_444, mProcessorUpgradeTable, 0, 0xFF),
    BITS(ProcessorCharacteristics, STR_SMBIOSVIEW_445, mProcessorCharacteristicsTable, 0xFFFF),
    KEYS(McErrorDetectMethod, STR_SMBIOSVIEW_446, mMcErrorDetectMethodTable, 0, 0xFF),
    BITS(McErrorCorrectCapability, STR_SMBIOSVIEW_447, mMcErrorCorrectCapabilityTable, 0xFF),
    KEYS(McInterleaveSupport, STR_SMBIOSVIEW_448, mMcInterleaveSupportTable, 0, 0xFF),
    BITS(McMemorySpeeds, STR_SMBIOSVIEW_449, mMcMemorySpeedsTable, 0xFFFF),
    BITS(MemoryModuleVoltage, STR_SMBIOSVIEW_450, mMemoryModuleVoltageTable, 0xFF),
    BITS(MemoryModuleType, STR_SMBIOSVIEW_451, mMemoryModuleTypeTable, 0xFFFF),
    BITS(MemoryModuleErrorStatus, STR_SMBIOSVIEW_452, mMemoryModuleErrorStatusTable, 0xFF),
    BITS(CacheSramType, STR_SMBIOSVIEW_453, mCacheSramTypeTable, 0xFF),
    KEYS(CacheErrorCorrectingType, STR_SMBIOSVIEW_454, mCacheErrorCorrectingTypeTable, 0, 0xFF),
    KEYS(CacheSystemType, STR_SMBIOSVIEW_455, mCacheSystemTypeTable, 0, 0xFF),
    KEYS(CacheAssociativity, STR_SMBIOSVIEW_456, mCacheAssociativityTable, 0, 0xFF),
    KEYS(PortConnectorType, STR_SMBIOSVIEW_457, mPortConnectorTypeTable, 0, 0xFF),
    KEYS(PortType, STR_SMBIOSVIEW_458, mPortTypeTable, 0, 0xFF),
    KEYS(SlotType, STR_SMBIOSVIEW_459, mSlotTypeTable, 0, 0xFF),
    KEYS(SlotDataBusWidth, STR_SMBIOSVIEW_460, mSlotDataBusWidthTable, 0, 0xFF),
    KEYS(SlotCurrentUsage, STR_SMBIOSVIEW_461, mSlotCurrentUsageTable, 0, 0xFF),
    KEYS(SlotLength, STR_SMBIOSVIEW_462, mSlotLengthTable, 0, 0xFF),
    BITS(SlotCharacteristics1, STR_SMBIOSVIEW_463, mSlotCharacteristics1Table, 0xFF),
    BITS(SlotCharacteristics2, STR_SMBIOSVIEW_464, mSlotCharacteristics2Table, 0xFF),
    KEYS(OnboardDeviceType, STR_SMBIOSVIEW_465, mOnboardDeviceTypeTable, 0, 0xFF),
    KEYS(EventLogType, STR_SMBIOSVIEW_466, mEventLogTypeTable, 0, 0xFF),
    KEYS(EventLogDataFormat, STR_SMBIOSVIEW_467, mEventLogDataFormatTable, 0, 0xFF),
    BITS(PostResultsFirst, STR_SMBIOSVIEW_468, mPostResultsFirstTable, 0xFFFFFFFF),
    BITS(PostResultsSecond, STR_SMBIOSVIEW_469, mPostResultsSecondTable, 0xFFFFFFFF),
    KEYS(SystemManagementType, STR_SMBIOSVIEW_470, mSystemManagementTypeTable, 0, 0xFFFFFFFF),
    KEYS(MemoryArrayLocation, STR_SMBIOSVIEW_474, mMemoryArrayLocationTable, 0, 0xFF),
    KEYS(MemoryArrayUse, STR_SMBIOSVIEW_475, mMemoryArrayUseTable, 0, 0xFF),
    KEYS(MemoryArrayErrorCorrection, STR_SMBIOSVIEW_476, mMemoryArrayErrorCorrectionTable, 0, 0xFF),
    KEYS(MemoryDeviceFormFactor, STR_SMBIOSVIEW_477, mMemoryDeviceFormFactorTable, 0, 0xFF),
    KEYS(MemoryDeviceType, STR_SMBIOSVIEW_478, mMemoryDeviceTypeTable, 0, 0xFF),
    BITS(MemoryDeviceTypeDetail, STR_SMBIOSVIEW_479, mMemoryDeviceTypeDetailTable, 0xFFFF),
    KEYS(MemoryTechnology, STR_SMBIOSVIEW_480, mMemoryTechnologyTable, 0, 0xFF),
    BITS(MemoryOperatingModes, STR_SMBIOSVIEW_481, mMemoryOperatingModesTable, 0xFFFF),
    KEYS(MemoryErrorType, STR_SMBIOSVIEW_482, mMemoryErrorTypeTable, 0, 0xFF),
    KEYS(MemoryErrorGranularity, STR_SMBIOSVIEW_483, mMemoryErrorGranularityTable, 0, 0xFF),
    KEYS(MemoryErrorOperation, STR_SMBIOSVIEW_484, mMemoryErrorOperationTable, 0, 0xFF),
    KEYS(PointingDeviceType, STR_SMBIOSVIEW_485, mPointingDeviceTypeTable, 0, 0xFF),
    KEYS(PointingDeviceInterface, STR_SMBIOSVIEW_486, mPointingDeviceInterfaceTable, 0, 0xFF),
    KEYS(BatteryChemistry, STR_SMBIOSVIEW_487, mBatteryChemistryTable, 0, 0xFF),
    KEYS(VoltageProbeStatus, STR_SMBIOSVIEW_489, mProbeStatusTable, 5, 0x07),
    KEYS(VoltageProbeLocation, STR_SMBIOSVIEW_488, mProbeLocationTable, 0, 0x1F),
    KEYS(CoolingDeviceStatus, STR_SMBIOSVIEW_490, mProbeStatusTable, 5, 0x07),
    KEYS(CoolingDeviceType, STR_SMBIOSVIEW_491, mCoolingDeviceTypeTable, 0, 0x1F),
    KEYS(TemperatureProbeStatus, STR_SMBIOSVIEW_492, mProbeStatusTable, 5, 0x07),
    KEYS(TemperatureProbeLocation, STR_SMBIOSVIEW_377, mProbeLocationTable, 0, 0x1F),
    KEYS(CurrentProbeStatus, STR_SMBIOSVIEW_493, mProbeStatusTable, 5, 0x07),
    KEYS(CurrentProbeLocation, STR_SMBIOSVIEW_494, mProbeLocationTable, 0, 0x1F),
    KEYS(ManagementDeviceType, STR_SMBIOSVIEW_495, mManagementDeviceTypeTable, 0, 0xFF),
    KEYS(ManagementAddressType, STR_SMBIOSVIEW_496, mManagementAddressTypeTable, 0, 0xFF),
    KEYS(MemoryChannelType, STR_SMBIOSVIEW_497, mMemoryChannelTypeTable, 0, 0xFF),
    KEYS(BmcInterfaceType, STR_SMBIOSVIEW_498, mBmcInterfaceTypeTable, 0, 0xFF),
    KEYS(HostInterfaceType, STR_SMBIOSVIEW_499, mHostInterfaceTypeTable, 0, 0xFF),
    KEYS(ProcessorArchitecture, STR_SMBIOSVIEW_501, mProcessorArchitectureTable, 0, 0xFF),
    KEYS(StructureType, STR_SMBIOSVIEW_500, mStructureTypeTable, 0, 0xFF),
};

// Every text and its line end fit the key decoders' buffer.
static_assert(Longest(mEventLogTypeTable) + 2 <= SMBIOS_KEY_TEXT_BUFFER);
// The 2 stands for the line feed that LookupKeyText appends and the terminator. Only the tables
// named in these checks are measured, so a text longer than theirs in another key table would not
// stop the build; LookupKeyText would cut it instead. Such a table needs a check of its own.
static_assert(Longest(mSlotTypeTable) + 2 <= SMBIOS_KEY_TEXT_BUFFER);
// This table is printed by PrintBitNames, which passes each text straight to the console without
// the buffer, so the check is stricter than that path requires.
static_assert(Longest(mPostResultsSecondTable) + 2 <= SMBIOS_KEY_TEXT_BUFFER);

// Looks up one value and prints the result with its line end. A value without an entry needs no
// special case here, since LookupKeyText then fills the buffer with its own fallback text.
VOID PrintKeyText(const SMBIOS_KEY_TEXT *Table, UINTN Count, UINT64 Value)
{
  CHAR16 Buffer[SMBIOS_KEY_TEXT_BUFFER];
  // ZeroBuffer is given the size in bytes, whereas the lookup below takes the size in CHAR16
  // units. Mixing them up would let the string calls run past the end of the array.
  ZeroBuffer(Buffer, sizeof(Buffer));
  LookupKeyText(Table, Count, Value, Buffer, SMBIOS_KEY_TEXT_BUFFER);
  // The text is passed as an argument rather than as the format, so a percent sign in a table
  // entry would be printed as it stands.
  ConsolePrint(u"%s", Buffer);
}

// Bit 31 (OEM), the reserved and out-of-range values, then the table for values below
// 0x31.
VOID PrintSystemManagementDetail(const TABLE_DECODER &Decoder, UINT32 Value)
{
  // This test must come first: a value with bit 31 set is also at least 0x20000 and would
  // otherwise be taken by the next branch. From here on the limits fall step by step, so each
  // branch only sees what the earlier ones let through.
  if ((Value & 0x80000000) != 0) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_471, gShellDebug1HiiHandle);
  } else if (Value >= 0x20000) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_472, gShellDebug1HiiHandle);
  } else if (Value >= 0x10000) {
    // Reached for 0x10000 to 0x1FFFF only, as larger values have already been handled.
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_473, gShellDebug1HiiHandle);
  } else if (Value < 0x31) {
    // The mask changes nothing for values below 0x31. The range check above it matters because
    // LookupKeyText looks at the low byte alone: without it, 0x0110 would be read as 0x10 and
    // reported as a system board temperature.
    PrintKeyText(Decoder.Table, Decoder.Count, Value & 0x3F);
  } else {
    // Values from 0x31 to 0xFFFF share the message used for 0x20000 and above.
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_472, gShellDebug1HiiHandle);
  }
}

} // namespace

// Writes the text of the first matching entry, followed by a line feed, into Buffer, or a fallback
// text if no entry matches. BufferSize counts CHAR16 units, must not be zero and needs to be at
// least 17 for the fallback, which has 16 characters and a terminator. Count may be zero, which
// leads straight to the fallback.
VOID EFIAPI LookupKeyText(const SMBIOS_KEY_TEXT *Table, UINTN Count, UINT64 Value, CHAR16 *Buffer, UINTN BufferSize)
{
  // Only the low byte takes part in the search, so 0x0103 would match key 0x03. Callers must cut
  // the field out of a wider value, or check its range, beforehand.
  const UINT16 Low = UINT16(Value & 0xFF);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT16 Key = Table[Index].Key;
    const UINT16 RangeLow = Key & 0xFF;
    const UINT16 RangeHigh = Key >> 8;
    // For a range such as 0x7F18 the high byte 0x7F exceeds the low byte 0x18, and 0x45 matches
    // because it lies between them, both ends included. For a plain key such as 0x0017 the high
    // byte is 0, the first part is false, and only equality counts. A range key is never equal to
    // Low, as it is above 0xFF. Entries that overlap are settled by table order.
    if ((RangeHigh > RangeLow && RangeLow <= Low && Low <= RangeHigh) || Key == Low) {
      // At most BufferSize - 1 characters are copied, which leaves room for the terminator; a
      // longer text is cut short rather than refused.
      StrnCpyS(Buffer, BufferSize, Table[Index].Text, BufferSize - 1);
      // The limit is the space still free after the text. If the text has filled the buffer the
      // limit is 0 and the line feed is dropped, which the static_assert checks rule out for the
      // tables they measure.
      StrnCatS(Buffer, BufferSize, u"\n", BufferSize - 1 - StrLen(Buffer));
      return;
    }
  }
  StrCpyS(Buffer, BufferSize, u"Undefined Value\n");
}

// Prints the names of all set bits on one line, in table order, then reports what the table does
// not name. For the base board flags, 0x25 has bits 0, 2 and 5 set: it prints " Hosting board" and
// " Removable" with a bar between them, and then passes the leftover 0x20 to the second message.
// The line feed comes last, after any message.
VOID EFIAPI PrintBitNames(const SMBIOS_KEY_TEXT *Table, UINTN Count, UINT64 Value)
{
  // Named bits are cleared from this copy as they are printed, so what is left after the loop is
  // exactly the set bits without an entry. It also means that a second entry for the same bit is
  // skipped.
  UINT64 Remaining = Value;
  BOOLEAN First = TRUE;
  for (UINTN Index = 0; Index < Count; Index++) {
    // The shift is done in 64 bits so that ~Bit keeps the upper half of Remaining; with a 32-bit
    // mask the upper bits would be lost and not reported. The AND with 31 keeps the shift in
    // range, so a key must be 0 to 31: 32 would wrap round to bit 0.
    const UINT64 Bit = UINT64(1) << (Table[Index].Key & 31);
    if ((Remaining & Bit) == 0) {
      continue;
    }
    // The bar goes in front of every name but the first, so no bar trails after the last one
    // whichever bits are set.
    if (!First) {
      ConsolePrint(u" | ");
    }
    ConsolePrint(u"%s", Table[Index].Text);
    First = FALSE;
    Remaining &= ~Bit;
  }
  // First is still TRUE if no named bit was set. That covers a zero value, and also a value with
  // unnamed bits only, for which both this message and the next one are printed.
  if (First) {
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_434, gShellDebug1HiiHandle);
  }
  if (Remaining != 0) {
    // The cast gives the variable argument a fixed, pointer-sized type. Fields coming from
    // DecodeField have passed a 32-bit mask, so they fit UINTN on 32-bit platforms too.
    PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_435, gShellDebug1HiiHandle, UINTN(Remaining));
  }
  ConsolePrint(u"\n");
}

// Finds the row for Which, prints its title and then as much as Level asks for. Each path through
// a matching row ends in a return; if no row matches, the loop runs out and nothing is printed.
// The caller passes the raw value as stored, because shifting and masking happen here.
VOID EFIAPI DecodeField(SMBIOS_TABLE_DECODER Which, UINT64 Value, UINT8 Level)
{
  for (const TABLE_DECODER &Decoder : mTableDecoders) {
    if (Decoder.Decoder != Which) {
      continue;
    }
    PrintHiiMessage(-1, -1, nullptr, Decoder.Title, gShellDebug1HiiHandle);
    if (Level == SHOW_NONE) {
      return;
    }
    // Shift first, then mask. A voltage probe byte of 0x67 gives 3 for the status and 7 for the
    // location, and these are also the numbers shown as the raw value, not 0x67.
    const UINT64 Field = (Value >> Decoder.Shift) & Decoder.Mask;
    // The comparison relies on the order of the level constants: SHOW_OUTLINE and SHOW_NORMAL must
    // not be above SHOW_NORMAL, and the detailed levels must be. SHOW_NONE has already returned.
    if (Level <= SHOW_NORMAL) {
      ConsolePrint(u"0x%x\n", UINTN(Field));
      return;
    }
    // This decoder has to leave the common path here, because the plain lookup would judge its
    // 32-bit value by the low byte alone. The cast is exact, as the mask has already limited the
    // field to 32 bits.
    if (Which == SMBIOS_TABLE_DECODER::SystemManagementType) {
      PrintSystemManagementDetail(Decoder, UINT32(Field));
      return;
    }
    if (Decoder.Bits) {
      PrintBitNames(Decoder.Table, Decoder.Count, Field);
      return;
    }
    // Bit 7 of the chassis type is a separate flag, so the type is looked up from the lower seven
    // bits. A byte of 0x83 prints "  Desktop" and then the extra message; without the mask it
    // would match no key and print "Undefined Value". The raw output above still shows 0x83 with
    // the flag included.
    if (Which == SMBIOS_TABLE_DECODER::ChassisType) {
      PrintKeyText(Decoder.Table, Decoder.Count, Field & 0x7F);
      // Tested after the type is printed, so the flag message starts on the line below it:
      // PrintKeyText has already ended its line.
      if ((Field & 0x80) != 0) {
        PrintHiiMessage(-1, -1, nullptr, STR_SMBIOSVIEW_440, gShellDebug1HiiHandle);
      }
      return;
    }
    PrintKeyText(Decoder.Table, Decoder.Count, Field);
    return;
  }
}

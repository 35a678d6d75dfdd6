// smbiosview's decoders, one case per line, and its walks over hostile tables published
// in process: nothing is read outside a table (the walks run over pool copies the
// sanitizers watch), and what cannot be read is reported.
#include "Debug1Test.h"

#include "../SmbiosView/SmbiosView.h"

#include <Guid/SmBios.h>

#include <cstring>
#include <functional>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The console output the decoders write straight to the console, kept as text.
class ConsoleCapture {
public:
  // Replaces gST->ConOut until destruction. The callbacks are plain functions and find their
  // object through Current(), so one capture may exist at a time. Current() is set before the
  // switch so that no output arrives without a target.
  ConsoleCapture()
  {
    Current() = this;
    Saved_ = gST->ConOut;
    Protocol_.OutputString = Output;
    Protocol_.Mode = &Mode_;
    Protocol_.SetAttribute = SetAttribute;
    gST->ConOut = &Protocol_;
  }
  ~ConsoleCapture()
  {
    // The real console goes back first; output arriving with Current() already null would
    // dereference it.
    gST->ConOut = Saved_;
    Current() = nullptr;
  }
  std::u16string Text;

private:
  // Returns a reference to the static pointer, so the constructor and destructor can assign
  // through the call.
  static ConsoleCapture *&Current()
  {
    static ConsoleCapture *Capture = nullptr;
    return Capture;
  }
  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String)
  {
    Current()->Text += String;
    return EFI_SUCCESS;
  }
  // Colour changes are accepted and dropped, so they leave no trace in Text.
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_ = {};
  // Members the constructor does not fill stay null, so code running under a capture can use
  // OutputString, SetAttribute and Mode but no other console call.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol_ = {};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Saved_ = nullptr;
};

// Drops carriage returns so expectations can be written with plain \n. Other units are cut to
// their low byte, which is exact for ASCII.
std::string Narrow(const std::u16string &Text)
{
  std::string Result;
  for (char16_t Char : Text) {
    if (Char != u'\r') {
      Result += char(Char);
    }
  }
  return Result;
}

class SmbiosViewTest : public Debug1Test {
protected:
  // The configuration table entries are removed before the pages are freed, because the entry
  // points they refer to lie in those pages.
  ~SmbiosViewTest() override
  {
    gBS->InstallConfigurationTable(&gEfiSmbiosTableGuid, nullptr);
    gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, nullptr);
    for (const auto &[Address, Pages] : Runs_) {
      gBS->FreePages(Address, Pages);
    }
  }

  // Bytes copied into pages of their own; their address.
  UINT64 Place(const std::vector<UINT8> &Bytes)
  {
    // Rounds up by always adding a page: 13 bytes take 1 page, 4096 bytes take 2, and an empty
    // vector still gets 1.
    const UINTN Pages = Bytes.size() / EFI_PAGE_SIZE + 1;
    // For AllocateMaxAddress this is the highest address allowed. Staying below 4 GiB lets the
    // result fit the 32-bit address fields of the 2.x entry point and of the event log structure.
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
    EXPECT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address), EFI_SUCCESS);
    // Recorded so that the destructor can free the run with the page count it was allocated with.
    Runs_.push_back({Address, Pages});
    std::memcpy(reinterpret_cast<void *>(Address), Bytes.data(), Bytes.size());
    return Address;
  }

  // A 2.x entry point over Table (at TableAddress when given, else placed), Count structures.
  void Publish2x(const std::vector<UINT8> &Table, UINT16 Count, UINT8 Major = 3, UINT8 Minor = 2,
                 UINT64 TableAddress = 0)
  {
    // Count and TableAddress are taken as given and not checked against Table, which is how tests
    // publish entry points that claim too much or point at nothing.
    SMBIOS_TABLE_ENTRY_POINT Entry = {};
    std::memcpy(Entry.AnchorString, "_SM_", 4);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = Major;
    Entry.MinorVersion = Minor;
    std::memcpy(Entry.IntermediateAnchorString, "_DMI_", 5);
    // The 2.x length field has 16 bits, so Table must stay below 64 KiB to be described whole.
    Entry.TableLength = UINT16(Table.size());
    // With an address given, Table is not copied anywhere and supplies only its length. Zero means
    // place the bytes and use where they landed.
    Entry.TableAddress = UINT32(TableAddress != 0 ? TableAddress : Place(Table));
    Entry.NumberOfSmbiosStructures = Count;
    std::vector<UINT8> Bytes(sizeof(Entry));
    std::memcpy(Bytes.data(), &Entry, sizeof(Entry));
    // The entry point is placed in pages of its own as well, so it lies in memory the map
    // describes.
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiSmbiosTableGuid, reinterpret_cast<VOID *>(Place(Bytes))),
              EFI_SUCCESS);
  }

  // A 3.x entry point has no structure count, only a maximum size. The reader must find the end by
  // walking, and MaximumSize may exceed the bytes in Table.
  void Publish3x(const std::vector<UINT8> &Table, UINT32 MaximumSize)
  {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry = {};
    std::memcpy(Entry.AnchorString, "_SM3_", 5);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = 3;
    Entry.MinorVersion = 2;
    Entry.TableMaximumSize = MaximumSize;
    Entry.TableAddress = Place(Table);
    std::vector<UINT8> Bytes(sizeof(Entry));
    std::memcpy(Bytes.data(), &Entry, sizeof(Entry));
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiSmbios3TableGuid, reinterpret_cast<VOID *>(Place(Bytes))),
              EFI_SUCCESS);
  }

  // Standard output and console output of one run, carriage returns dropped.
  std::string RunView(const std::vector<std::u16string> &Words, SHELL_STATUS Expected)
  {
    // Must exist before Run and last until the return value is built, since its text is read
    // there. The separator shows which stream a line came from: a bare "\n--console--\n" means
    // both were empty.
    ConsoleCapture Console;
    EXPECT_EQ(Run(Words), Expected);
    return Narrow(StdOutText()) + "\n--console--\n" + Narrow(Console.Text);
  }

  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> Runs_;
};

std::vector<UINT8> EndOfTable()
{
  // Type 127, length 4, handle 0xFEFF with its low byte first, then the two zero bytes of an empty
  // string set: 6 bytes in all.
  return {0x7F, 0x04, 0xFF, 0xFE, 0x00, 0x00};
}

std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Parts)
{
  std::vector<UINT8> Bytes;
  for (const auto &Part : Parts) {
    Bytes.insert(Bytes.end(), Part.begin(), Part.end());
  }
  return Bytes;
}

// Decode runs after the loop has stored Major and Minor in the globals. Output is split because
// decoders send titles and fixed messages to standard output but many value texts straight to the
// console, so one printed line can be shared between Messages and Console.
struct DecoderCase {
  const char *Name;
  std::function<void()> Decode;
  UINT8 Major, Minor;
  const char *Messages; // standard output (the package's messages)
  const char *Console;  // written straight to the console
};

TEST_F(SmbiosViewTest, DecodersPrintTheirTitlesAndValuesByLevel)
{
  using enum SMBIOS_TABLE_DECODER;
  // After the first byte come handle 0x1234 in bytes 1 and 2 and counter 5 in bytes 3 to 6, low
  // byte first. Cut to 4 bytes, the handle still fits but the counter does not and is left out.
  const UINT8 Format3[] = {0x03, 0x34, 0x12, 0x05, 0x00, 0x00, 0x00};
  // Each record is type, length, then year to second in BCD. The century goes to the console: 99
  // gives 19, 05 and 00 give 20, and 0xA0 is not BCD and gives an error. The type 0xFF at the end
  // stops the walk.
  const UINT8 Years[] = {0x17, 0x09, 0x99, 0x12, 0x31, 0x23, 0x59, 0x58, 0x00,  // 1999, no data
                         0x17, 0x08, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05,        // 2005
                         0x17, 0x08, 0xA0, 0x01, 0x01, 0x00, 0x00, 0x00,        // no century
                         0x16, 0x08, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0xFF}; // then the end
  // Many values pack several fields. Chassis 0x83 is the lock bit plus type 3; voltage 0x8C is bit
  // 7 plus 12 tenths of a volt; memory size 0x85 is the double-bank bit plus 2^5 = 32 MB. Date
  // 0x2A21 is day 1 (bits 4:0), month 1 (bits 8:5) and 21 years after 1980. For module sizes, 2^30
  // MB fits in 32 bits, but 2^30 * 4 = 2^32 does not and is printed as a power.
  const DecoderCase Cases[] = {
      {"cooling 0x67 raw",
       [] {
         // 0x67 is 011 00111 in binary: status 3 in bits 7:5 and type 7 in bits 4:0. Both calls
         // get the whole byte, and each picks out its own field.
         DecodeField(CoolingDeviceStatus, 0x67, SHOW_NORMAL);
         DecodeField(CoolingDeviceType, 0x67, SHOW_NORMAL);
       },
       3, 2, "Cooling Device - Status: Cooling Device - Type: ", "0x3\n0x7\n"},
      {"chassis 0x83", [] { DecodeField(ChassisType, 0x83, SHOW_DETAIL); }, 3, 2,
       "System Enclosure or Chassis Types:Chassis Lock present\n", "  Desktop\n"},
      {"chassis 0x83 raw keeps 8 bits", [] { DecodeField(ChassisType, 0x83, SHOW_OUTLINE); }, 3, 2,
       "System Enclosure or Chassis Types:", "0x83\n"},
      {"wake-up 0x07", [] { DecodeField(SystemWakeupType, 0x07, SHOW_DETAIL); }, 3, 2,
       "System Wakeup Type:", "Undefined Value\n"},
      {"chassis 0x10", [] { DecodeField(ChassisType, 0x10, SHOW_ALL); }, 3, 2,
       "System Enclosure or Chassis Types:", "Undefined Value\n"},
      {"no output at SHOW_NONE", [] { DecodeField(SlotType, 0xA5, SHOW_NONE); }, 3, 2, "System Slot Type: ", ""},
      {"event type 0x20", [] { DecodeField(EventLogType, 0x20, SHOW_DETAIL); }, 3, 2,
       "System Event Log Type: ", " Unused by SMBIOS specification\n"},
      {"event type 0x90", [] { DecodeField(EventLogType, 0x90, SHOW_DETAIL); }, 3, 2,
       "System Event Log Type: ", " System and OEM specified\n"},
      {"management 0x10005", [] { DecodeField(SystemManagementType, 0x10005, SHOW_DETAIL); }, 3, 2,
       "System Management Types: A system-management probe or cooling device is out-of-range\n", ""},
      {"management bit 31", [] { DecodeField(SystemManagementType, 0x80000002, SHOW_DETAIL); }, 3, 2,
       "System Management Types: OEM assigned\n", ""},
      {"management 0x31", [] { DecodeField(SystemManagementType, 0x31, SHOW_DETAIL); }, 3, 2,
       "System Management Types: Reserved for future assignment via this specification\n", ""},
      {"management 0x23", [] { DecodeField(SystemManagementType, 0x23, SHOW_DETAIL); }, 3, 2,
       "System Management Types: ", " Fan n (n = 0 to 7) Out of range \n"},
      {"management 0x00", [] { DecodeField(SystemManagementType, 0x00, SHOW_DETAIL); }, 3, 2,
       "System Management Types: ", "Undefined Value\n"},
      {"module voltage 0x00", [] { DecodeField(MemoryModuleVoltage, 0x00, SHOW_DETAIL); }, 3, 2,
       "The required voltages for each memory module sockets:\nNo Info", "\n"},
      {"module voltage 0x09", [] { DecodeField(MemoryModuleVoltage, 0x09, SHOW_DETAIL); }, 3, 2,
       "The required voltages for each memory module sockets:\n\nIt also has reserved bits set 1 --- reserved bits: "
       "0x8",
       " 5V\n"},
      {"slot characteristics 0x06", [] { DecodeField(SlotCharacteristics1, 0x06, SHOW_DETAIL); }, 3, 2,
       "Slot characteristics 1: ", " Provides 5.0 Volts |  Provides 3.3 Volts\n"},
      {"long slot type", [] { DecodeField(SlotType, 0x23, SHOW_DETAIL); }, 3, 2,
       "System Slot Type: ", "PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to Display-Mini card\n"},
      {"BMC 0xFF", [] { DecodeField(BmcInterfaceType, 0xFF, SHOW_DETAIL); }, 3, 2,
       "BMC Interface Type:", " Reserved for future assignment by this specification \n"},
      {"host interface 0x3F", [] { DecodeField(HostInterfaceType, 0x3F, SHOW_DETAIL); }, 3, 2,
       "MC Host Interface Type:", " MCTP Host Interface \n"},
      {"extension byte 2 in 2.3", [] { PrintBiosCharacteristicsExt2(0x1F, SHOW_DETAIL); }, 2, 3,
       "BIOS Characteristics Extension Byte2:\nBIOS Boot Specification supported\n"
       "Function key-initiated Network Service boot supported\n Bits 2:7 are reserved for future assignment\n",
       ""},
      {"extension byte 2 in 2.4", [] { PrintBiosCharacteristicsExt2(0x1F, SHOW_DETAIL); }, 2, 4,
       "BIOS Characteristics Extension Byte2:\nBIOS Boot Specification supported\n"
       "Function key-initiated Network Service boot supported\nEnable Targeted Content Distribution\n"
       " Bits 3:7 are reserved for future assignment\n",
       ""},
      {"extension byte 2 in 2.7", [] { PrintBiosCharacteristicsExt2(0x1F, SHOW_DETAIL); }, 2, 7,
       "BIOS Characteristics Extension Byte2:\nBIOS Boot Specification supported\n"
       "Function key-initiated Network Service boot supported\nEnable Targeted Content Distribution\n"
       "UEFI Specification is supported\nThe SMBIOS table describes a virtual machine\n"
       " Bits 5:7 are reserved for future assignment\n",
       ""},
      {"BIOS characteristics raw", [] { PrintBiosCharacteristics(0x1234567800000880ULL, SHOW_NORMAL); }, 3, 2,
       "BIOS Characteristics: \n", "0x880\n"},
      {"voltage 0x8C", [] { PrintProcessorVoltage(0x8C, SHOW_DETAIL); }, 3, 2,
       "Processor Information -  Voltage:\nProcessor current voltage = (12/10)V\n", ""},
      {"voltage 0x0A", [] { PrintProcessorVoltage(0x0A, SHOW_DETAIL); }, 3, 2,
       "Processor Information -  Voltage:\n 3.3V is supported\nError, reserved BIT 3 must be zero\n", ""},
      {"status 0xA1", [] { PrintProcessorStatus(0xA1, SHOW_DETAIL); }, 3, 2,
       "Processor Status:\nError, reserved BIT 7 must be zero\nCPU Socket Unpopulated Bits\nCPU Enabled\n", ""},
      {"family 0xFE", [] { PrintProcessorFamily(0xFE, SHOW_DETAIL); }, 3, 2,
       "Processor Family: Undefined processor family and type\n", ""},
      {"family ARMv8", [] { PrintProcessorFamily2(0x101, SHOW_DETAIL); }, 3, 2, "Processor Family: ", "ARMv8\n"},
      {"banks 0x13", [] { PrintBankConnections(0x13, SHOW_DETAIL); }, 3, 2,
       "Bank Connections:Banks 1 & 3(RAS# 1 & 3)\n", ""},
      {"banks 0x2F", [] { PrintBankConnections(0x2F, SHOW_DETAIL); }, 3, 2, "Bank Connections:Bank 2(RAS# 2)\n", ""},
      {"banks 0xFF", [] { PrintBankConnections(0xFF, SHOW_DETAIL); }, 3, 2, "Bank Connections:No banks connected\n",
       ""},
      {"memory size 0x85", [] { PrintMemorySize(0x85, SHOW_DETAIL); }, 3, 2,
       "Memory Size: Memory Size: 32 MB\nThe memory module has a Double-bank connection\n", ""},
      {"memory size 0xFD", [] { PrintMemorySize(0xFD, SHOW_DETAIL); }, 3, 2,
       "Memory Size: Memory Size Not determinable (Installed Size only)\n"
       "The memory module has a Double-bank connection\n",
       ""},
      {"module size 2^10 in 2 slots", [] { PrintMaxMemoryModuleSize(10, 2, SHOW_DETAIL); }, 3, 2,
       "The size of the largest memory module supported (per slot): "
       "The maximum amount of memory supported by this controller: 1024 * 2 = 2048 MB\n",
       "1024 MB\n"},
      {"module size 2^40 does not fit", [] { PrintMaxMemoryModuleSize(40, 4, SHOW_DETAIL); }, 3, 2,
       "The size of the largest memory module supported (per slot): "
       "The maximum amount of memory supported by this controller: ",
       "2^40 MB\n2^40 * 4 MB\n"},
      {"module size 2^30 in 4 slots", [] { PrintMaxMemoryModuleSize(30, 4, SHOW_DETAIL); }, 3, 2,
       "The size of the largest memory module supported (per slot): "
       "The maximum amount of memory supported by this controller: ",
       "1073741824 MB\n2^30 * 4 MB\n"},
      {"cache 0x0181", [] { PrintCacheConfiguration(0x0181, SHOW_DETAIL); }, 3, 2,
       "Cache Configuration:\nWrite Back\nEnabled\nInternal\nNot Socketed\nLevel 2\n", ""},
      {"cache 0x8410", [] { PrintCacheConfiguration(0x8410, SHOW_DETAIL); }, 3, 2,
       "Cache Configuration:\nError, reserved BIT 15 must be zero\nWrite Through\nDisabled\nInternal\nNot Socketed\n"
       "Level 1\n",
       ""},
      {"EISA slot 15", [] { PrintSlotId(15, 0x05, SHOW_DETAIL); }, 3, 2,
       "System Slot Type:  Slot Id: the logical EISA slot number is: 15\n", "EISA\n"},
      {"EISA slot 0", [] { PrintSlotId(0, 0x05, SHOW_DETAIL); }, 3, 2,
       "System Slot Type:  Slot Id: the logical EISA slot number is: error, not 1-15.\n", "EISA\n"},
      {"EISA slot 16", [] { PrintSlotId(16, 0x05, SHOW_DETAIL); }, 3, 2,
       "System Slot Type:  Slot Id: the logical EISA slot number is: error, not 1-15.\n", "EISA\n"},
      {"AGP 8X slot", [] { PrintSlotId(3, 0x13, SHOW_DETAIL); }, 3, 2,
       "System Slot Type:  Slot Id: undefined Slot Id\n", "AGP 8X\n"},
      {"slot id raw", [] { PrintSlotId(3, 0x13, SHOW_NORMAL); }, 3, 2, "System Slot Type:  Slot Id:", "0x13\n0x3\n"},
      {"SBDS 0x2A21", [] { PrintSbdsManufactureDate(0x2A21, SHOW_DETAIL); }, 3, 2,
       "SBDS Manufacture Date: 01/01/2001\n", ""},
      {"power supply 0x2000", [] { PrintPowerSupplyCharacteristics(0x2000, SHOW_DETAIL); }, 3, 2,
       "Power Supply Characteristics: \nType -  Regulator\n Status -  Undefined \nInput Voltage Range Switching -  "
       "Reserved  \nPower supply is plugged from the wall\nPower supply is not present\n"
       "Power supply is not hot replaceable\n",
       ""},
      {"power supply 0xC000", [] { PrintPowerSupplyCharacteristics(0xC000, SHOW_DETAIL); }, 3, 2,
       "Power Supply Characteristics: \nBits 15:14 are reserved bits, must be zero\nType -  Reserved \n"
       " Status -  Undefined \nInput Voltage Range Switching -  Reserved  \nPower supply is plugged from the wall\n"
       "Power supply is not present\nPower supply is not hot replaceable\n",
       ""},
      {"log access 5", [] { PrintLogAccessMethod(5, SHOW_DETAIL); }, 3, 2,
       "Access method: Available for future assignment via this specification\n", ""},
      {"log access 0x80", [] { PrintLogAccessMethod(0x80, SHOW_DETAIL); }, 3, 2,
       "Access method: BIOS Vendor/OEM-specific \n", ""},
      {"header format 2", [] { PrintLogHeaderFormat(2, SHOW_DETAIL); }, 3, 2,
       "Log Header Format: \nAvailable for future\n", ""},
      {"header format 0xFF", [] { PrintLogHeaderFormat(0xFF, SHOW_DETAIL); }, 3, 2,
       "Log Header Format: \nBIOS Vendor/OEM-specific format\n", ""},
      {"log status 0x07", [] { PrintLogStatus(0x07, SHOW_DETAIL); }, 3, 2,
       "Log Status: Log area valid\nLog area full\nReserved bits not zero - 0x4\n", ""},
      {"record length 0x92", [] { PrintLogHeaderLength(0x92, SHOW_DETAIL); }, 3, 2,
       "Log Header Len:  18\nThis record has been read\n", ""},
      {"format 3 data", [&] { PrintEventVariableData(3, Format3, sizeof(Format3)); }, 3, 2,
       "Event Log Variable Data Format Types: SMBIOS structure associated with the hardware element that failed\n"
       "Structure handle = 0x1234\nmultiple-event counter: 0x5\n",
       " Multiple-Event Handle \n"},
      {"format 3 data cut by its record", [&] { PrintEventVariableData(3, Format3, 4); }, 3, 2,
       "Event Log Variable Data Format Types: SMBIOS structure associated with the hardware element that failed\n"
       "Structure handle = 0x1234\n",
       " Multiple-Event Handle \n"},
      {"record years", [&] { PrintEventLogRecords(Years, sizeof(Years)); }, 3, 2,
       "\nSystem Event Log records:\nSystem Event Log Type: Log Header Len:  9\nThis record has not been read\n"
       "Date/Time: 99/12/31, 23:59:58\nEvent Log Variable Data Format Types: No standard format data is available\n"
       "System Event Log Type: Log Header Len:  8\nThis record has not been read\nDate/Time: 05/01/02, 3:4:5\n"
       "System Event Log Type: Log Header Len:  8\nThis record has not been read\nDate/Time: error"
       "System Event Log Type: Log Header Len:  8\nThis record has not been read\nDate/Time: 00/01/01, 0:0:0\n",
       " System boot\n19 None \n System boot\n20 System boot\n Log Area Reset/Cleared\n20"},
      {"no records", [] { PrintEventLogRecords(nullptr, 16); }, 3, 2, "\nSystem Event Log records:\n", ""},
  };
  for (const DecoderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Decoders read the version from these globals. Extension byte 2 with value 0x1F shows the
    // effect: two bits are named in 2.3, three in 2.4 and five in 2.7, and the rest are called
    // reserved.
    gSmbiosMajorVersion = Case.Major;
    gSmbiosMinorVersion = Case.Minor;
    // These cases call the decoders directly and not through Run, so the previous case's messages
    // have to be cleared here.
    ClearOutput();
    // Lives for one pass, so the console is restored before the next pass makes its own capture.
    ConsoleCapture Console;
    Case.Decode();
    EXPECT_EQ(Narrow(StdOutText()), Case.Messages);
    EXPECT_EQ(Narrow(Console.Text), Case.Console);
  }
}

TEST_F(SmbiosViewTest, AnUnterminatedLastStructureEndsTheTable)
{
  // A system structure, then a processor structure whose strings run to the table's end.
  const std::vector<UINT8> System = {0x01, 0x08, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'S', 'y', 's', 0, 0};
  // 0x30 formatted bytes plus the 4 characters of the name give the 0x34 the dump reports. Byte 4
  // asks for string 1, whose terminator is missing.
  std::vector<UINT8> Processor(0x30, 0);
  Processor[0] = 4;
  Processor[1] = 0x30;
  Processor[2] = 4;
  Processor[4] = 1;
  Processor.insert(Processor.end(), {'C', 'P', 'U', '0'});
  // The count says 5 but the table holds 2, so the walk has to stop at the end of the bytes and
  // not at the count.
  Publish2x(Join({System, Processor}), 5);
  const std::string Text = RunView({u"smbiosview"}, SHELL_SUCCESS);
  EXPECT_THAT(Text, HasSubstr("ProductName: \n")) << Text;
  EXPECT_THAT(Text, HasSubstr("Type=4, Handle=0x4\nDump Structure as:\nIndex=1,Length=0x34,"));
  EXPECT_THAT(Text, HasSubstr("SocketDesignation: \n")) << "a string without its end is no string";
}

TEST_F(SmbiosViewTest, AFormattedLengthBelowFourEndsTheTable)
{
  // A length of 2 does not even cover the 4-byte header, so where the strings start cannot be
  // worked out. The rest of the table is counted as this structure: 6 bytes here plus 6 of the end
  // marker give the 0x000C expected below.
  const std::vector<UINT8> Short = {0x02, 0x02, 0x05, 0x00, 0x00, 0x00};
  Publish2x(Join({{0x20, 0x0B, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Short, EndOfTable()}), 3);
  const std::string Text = RunView({u"smbiosview", u"-s"}, SHELL_SUCCESS);
  EXPECT_THAT(Text, HasSubstr("Index=0001   Type=032   Handle=0x0001   Offset=0x0000   Length=0x000D"));
  EXPECT_THAT(Text, HasSubstr("Index=0002   Type=002   Handle=0x0005   Offset=0x000D   Length=0x000C")) << Text;
  EXPECT_THAT(Text, HasSubstr("Index=0000   Type=000   Handle=0x0000   Offset=0x0000   Length=0x0000"))
      << "the end-of-table structure after it is not reached: its entry stays empty";
}

TEST_F(SmbiosViewTest, CountsAndEntriesThatClaimMoreThanTheTableAreNotPrinted)
{
  // Type 5 with 200 handles in a 15-byte area; type 40 with an entry of 2 bytes; type 9 of
  // a 3.2 table with 50 peer groups; type 3 whose SKU string lies past its formatted area.
  std::vector<UINT8> Controller = {0x05, 0x0F, 0x05, 0x00, 3, 4, 3, 3, 10, 4, 0, 0, 1, 2, 200, 0, 0};
  // Byte 4 claims two entries, and the first gives its own length as 2, too short for an entry.
  std::vector<UINT8> Additional = {0x28, 0x0A, 0x28, 0x00, 2, 0x02, 0x00, 0x00, 0x00, 0x00, 0, 0};
  // Byte 18 is the peer group count and the formatted length is 19, so the first group would
  // already begin outside it.
  std::vector<UINT8> Slot = {0x09, 0x13, 0x09, 0x00, 0, 0xA5, 8, 3, 3, 1, 0, 4, 1, 0, 0, 0, 0xE8, 1, 50, 0, 0};
  // Bytes 19 and 20 claim 9 contained elements of 9 bytes each. The SKU number follows them, at 21
  // + 81 = 102, while the formatted area is 22 bytes long.
  std::vector<UINT8> Chassis = {0x03, 0x16, 0x03, 0x00, 0, 3, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 1, 9, 9, 1, 0, 0};
  // The count of 5 is correct here, end marker included; the false claims are all inside the
  // structures.
  Publish2x(Join({Controller, Additional, Slot, Chassis, EndOfTable()}), 5);
  const std::string Text = RunView({u"smbiosview", u"-a"}, SHELL_SUCCESS);
  EXPECT_THAT(Text, HasSubstr("AssociatedMemorySlotNum: 200\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("There are 200 Handles")));
  EXPECT_THAT(Text, HasSubstr("NumberOfAdditionalInformationEntries: 0x2\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Entry Length:")));
  // No group lies inside the formatted area: the structures after it are not read as groups.
  EXPECT_THAT(Text, HasSubstr("PeerGroupingCount: 50\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Peer Groups 1:")));
  EXPECT_THAT(Text, HasSubstr("Type=3, Handle=0x3\n")) << "the next structure is shown as itself";
  EXPECT_THAT(Text, HasSubstr("NumberofPowerCords: 1\n"));
  EXPECT_THAT(Text, Not(HasSubstr("SKUNumber")));
}

TEST_F(SmbiosViewTest, TablesAndLogsOutsideMemoryAreReportedNotRead)
{
  // An entry point the memory map does not hold.
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiSmbiosTableGuid, reinterpret_cast<VOID *>(0x1000)), EFI_SUCCESS);
  std::string Text = RunView({u"smbiosview"}, SHELL_NOT_FOUND);
  EXPECT_EQ(Text, "SmbiosView: Cannot access SMBIOS table\n\n--console--\n");

  // A table the memory map does not hold.
  Publish2x(Join({{0x20, 0x0B, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}, EndOfTable()}), 2, 3, 2, 0xC0000000);
  Text = RunView({u"smbiosview", u"-s"}, SHELL_NOT_FOUND);
  EXPECT_EQ(Text, "SmbiosView: Cannot access SMBIOS table\n\n--console--\n");

  // A memory-mapped log at an address nothing backs.
  const std::vector<UINT8> Log = {0x0F, 0x17, 0x15, 0x00, 0x00, 0x01, 0,    0, 0x10, 0, 3, 1, 0,
                                  0,    0,    0,    0x00, 0x00, 0x00, 0xC0, 1, 0,    2, 0, 0};
  // Bytes 4 and 5 give a log length of 0x100, byte 10 access method 3 (memory-mapped), and bytes
  // 16 to 19 the address 0xC0000000.
  Publish2x(Join({Log, EndOfTable()}), 2);
  // The structure itself is readable, so the command succeeds and reports the log alone. The type
  // is decimal: 15 is the 0x0F in the structure's first byte.
  Text = RunView({u"smbiosview", u"-t", u"15"}, SHELL_SUCCESS);
  EXPECT_THAT(Text, HasSubstr("SmbiosView: Cannot access the event log at 0xC0000000\n")) << Text;
  EXPECT_THAT(Text, Not(HasSubstr("System Event Log records")));
}

TEST_F(SmbiosViewTest, RecordsAreReadOnlyInsideTheLogArea)
{
  // A 20-byte area: a 9-byte record, then one claiming 0x7F bytes with 11 left.
  std::vector<UINT8> Area = {0x17, 0x09, 0x20, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01,
                             0x7F, 0x20, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x11, 0x00};
  const UINT64 Address = Place(Area);
  // The log length is 20, the size of Area, and both start offsets are 0, so the first record
  // begins at the area's first byte. Bytes 16 to 19 stay zero until the address is copied in.
  std::vector<UINT8> Log = {0x0F, 0x17, 0x15, 0x00, 20, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
  // Copies the low four bytes of the address into the access address field. Nothing is lost,
  // because Place allocates below 4 GiB.
  std::memcpy(Log.data() + 16, &Address, 4);
  Publish2x(Join({Log, EndOfTable()}), 2);
  const std::string Text = RunView({u"smbiosview", u"-t", u"15"}, SHELL_SUCCESS);
  // The second record is still decoded within its 11 bytes: 8 of header, then 3 of data, which
  // hold the handle 0x11 but not the four counter bytes after it.
  EXPECT_THAT(Text, HasSubstr("Date/Time: 20/01/02, 0:0:0\n")) << Text;
  EXPECT_THAT(Text, HasSubstr("SMBIOS structure associated with the hardware element that failed\n"
                              "Structure handle = 0x11\n"));
  EXPECT_THAT(Text, Not(HasSubstr("multiple-event counter")));
}

TEST_F(SmbiosViewTest, ABreakStopsAWalkAfterTheStructureShown)
{
  const std::vector<UINT8> Boot = {0x20, 0x0B, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Publish2x(Join({Boot, EndOfTable()}), 2);
  // Set before the walk begins. The first structure is shown in spite of it, the break is seen
  // afterwards, and the command ends with SHELL_NOT_FOUND.
  SignalBreak();
  const std::string Text = RunView({u"smbiosview"}, SHELL_NOT_FOUND);
  EXPECT_THAT(Text, HasSubstr("Type=32, Handle=0x1\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Type=127")));
}

TEST_F(SmbiosViewTest, EachEntryPointIsFoundOnceAndItsTableReadOnlyWhereTheMemoryMapHoldsIt)
{
  // Pairs the 2.x and 3.x functions so that one loop body checks both. EntryPoint is wrapped in a
  // lambda because the two getters return different pointer types.
  struct Anchor {
    const char *Name;
    const EFI_GUID *Guid;
    EFI_STATUS(EFIAPI *Locate)(VOID);
    VOID(EFIAPI *Release)(VOID);
    std::function<const VOID *()> EntryPoint;
    int(EFIAPI *Find)(UINT16 *, UINT8 **, UINT16 *);
    std::function<void(const std::vector<UINT8> &)> Publish;
    // What a walk of the table needs first.
    std::function<void()> Measure;
    // The bytes the entry point gives its table.
    size_t CopySize;
  };
  const std::vector<UINT8> Table = Join({{0x20, 0x0B, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0}, EndOfTable()});
  // The 3.x entry point gives a maximum size past the table's end.
  const Anchor kAnchors[] = {
      {"2.x", &gEfiSmbiosTableGuid, LocateSmbiosTable, ReleaseSmbiosTable, [] { return GetSmbiosEntryPoint(); },
       FindStructureByHandle, [this](const std::vector<UINT8> &Table) { Publish2x(Table, 2); }, [] {}, Table.size()},
      {"3.x", &gEfiSmbios3TableGuid, LocateSmbios3Table, ReleaseSmbios3Table, [] { return GetSmbios3EntryPoint(); },
       FindStructure3ByHandle, [this](const std::vector<UINT8> &Table) { Publish3x(Table, UINT32(Table.size() + 16)); },
       [] {
         UINTN Count = 0;
         UINTN Size = 0;
         EXPECT_EQ(MeasureSmbios3Table(GetSmbios3EntryPoint(), &Count, &Size), EFI_SUCCESS);
         EXPECT_EQ(Count, 2u);
       },
       Table.size() + 16},
  };
  for (const Anchor &A : kAnchors) {
    SCOPED_TRACE(A.Name);
    // Absent.
    EXPECT_EQ(A.Locate(), EFI_NOT_FOUND);
    EXPECT_EQ(A.EntryPoint(), nullptr);
    // An entry point outside the memory map: found, nothing read.
    ASSERT_EQ(gBS->InstallConfigurationTable(A.Guid, reinterpret_cast<VOID *>(0x1000)), EFI_SUCCESS);
    EXPECT_EQ(A.Locate(), EFI_SUCCESS);
    EXPECT_EQ(A.EntryPoint(), nullptr);
    // Forgets the entry that was found, so the next Locate searches again and can see the newly
    // published one.
    A.Release();
    // A table in memory: read from the entry point's address and size, and kept once
    // found.
    A.Publish(Table);
    EXPECT_EQ(A.Locate(), EFI_SUCCESS);
    // With the configuration table entry gone, the second Locate can succeed only from what the
    // first one kept.
    ASSERT_EQ(gBS->InstallConfigurationTable(A.Guid, nullptr), EFI_SUCCESS);
    EXPECT_EQ(A.Locate(), EFI_SUCCESS);
    ASSERT_NE(A.EntryPoint(), nullptr);
    A.Measure();
    // 0xFFFF asks for the start of the table. The call returns DMI_INVALID_HANDLE and yet stores
    // the first handle, so this result is the normal way to begin a walk.
    UINT16 Handle = 0xFFFF;
    EXPECT_EQ(A.Find(&Handle, nullptr, nullptr), DMI_INVALID_HANDLE);
    EXPECT_EQ(Handle, 0x1234);
    UINT8 *Structure = nullptr;
    UINT16 Length = 0;
    // A found handle returns 0 and moves Handle on to the following structure, here the end
    // marker's 0xFEFF.
    ASSERT_EQ(A.Find(&Handle, &Structure, &Length), 0);
    // Length covers the strings too: 13 bytes, the table without the 6-byte end marker.
    EXPECT_EQ(std::vector<UINT8>(Structure, Structure + Length), std::vector<UINT8>(Table.begin(), Table.end() - 6));
    // The structure is first in the table, so the distance from it to the end is the size of the
    // whole copy.
    EXPECT_EQ(size_t(SmbiosTableEndOf(Structure) - Structure), A.CopySize);
    EXPECT_EQ(Handle, 0xFEFF);
    A.Release();
    // The entry is already uninstalled, so once the kept copy is released nothing is left to find.
    // This also gives the next anchor a fresh start.
    EXPECT_EQ(A.Locate(), EFI_NOT_FOUND);
  }
}

TEST_F(SmbiosViewTest, A3xTableWithoutItsEndFailsItsStatistics)
{
  const std::vector<UINT8> Boot = {0x20, 0x0B, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The maximum size equals the one structure, so the walk runs out of bytes before it meets an
  // end marker. Without a measured size the statistics print nothing on either stream.
  Publish3x(Boot, UINT32(Boot.size()));
  const std::string Text = RunView({u"smbiosview", u"-s"}, SHELL_NOT_FOUND);
  EXPECT_EQ(Text, "\n--console--\n");
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// One structure handed straight to the printer, with no entry point around it. Version, structure
// length and Level each decide which fields appear, and NotShown lists those that have to stay
// away.
struct StructureCase {
  const char *Name;
  std::vector<UINT8> Structure;
  UINT8 Major, Minor, Level;
  std::vector<const char *> Shown;
  std::vector<const char *> NotShown;
};

std::vector<UINT8> ManyStrings(size_t Count)
{
  // Type 11, formatted length 5, handle 0x000B. The count byte is fixed at 255 and does not follow
  // Count, so the two agree only for 255 strings. The last zero closes the string set.
  std::vector<UINT8> Bytes = {11, 5, 0x0B, 0x00, 0xFF};
  for (size_t Index = 0; Index < Count; Index++) {
    Bytes.push_back('s');
    Bytes.push_back(0);
  }
  Bytes.push_back(0);
  return Bytes;
}

TEST_F(SmbiosViewTest, FieldsFollowTheTablesVersionAndTheStructuresLength)
{
  // 0x14 bytes end just after the two characteristics extension bytes, so the release numbers from
  // offset 0x14 on do not exist in this structure.
  std::vector<UINT8> Bios23(0x14, 0);
  Bios23[0] = 0;
  Bios23[1] = 0x14;
  Bios23.insert(Bios23.end(), {0, 0});
  std::vector<UINT8> Bios31(0x1A, 0);
  Bios31[1] = 0x1A;
  // The word at 24 is 0x4002: the top two bits are 01, the unit GB, and the low 14 bits are 2,
  // hence "2 GB".
  Bios31[24] = 0x02;
  Bios31[25] = 0x40;
  Bios31.insert(Bios31.end(), {0, 0});
  std::vector<UINT8> Processor(0x2A, 0);
  Processor[0] = 4;
  Processor[1] = 0x2A;
  // 0xFE in the family byte refers to the word at offset 40, here 0x0101. Version 2.6 follows it;
  // 2.5 must not, although the structure is long enough, and prints the byte as undefined.
  Processor[6] = 0xFE;
  Processor[40] = 0x01;
  Processor[41] = 0x01;
  Processor.insert(Processor.end(), {0, 0});
  std::vector<UINT8> Device(0x54, 0);
  Device[0] = 17;
  Device[1] = 0x54;
  // The logical size is the 8-byte field at 76, which ends exactly at the structure's length of
  // 84. The 3.1 case uses the same bytes and must leave it out because of the version alone.
  Device[76] = 0x44;
  Device.insert(Device.end(), {0, 0});
  const StructureCase Cases[] = {
      {"2.3 BIOS",
       Bios23,
       2,
       3,
       SHOW_DETAIL,
       {"BIOS Characteristics Extension Byte2:"},
       {"SystemBiosMajorRelease", "ExtendedBiosSize"}},
      {"3.1 BIOS in GB", Bios31, 3, 1, SHOW_DETAIL, {"SystemBiosMajorRelease: 0\n", "ExtendedBiosSize:  2 GB\n"}, {}},
      {"2.6 family word", Processor, 2, 6, SHOW_DETAIL, {"Processor Family: "}, {"Undefined processor family"}},
      {"2.5 family byte",
       Processor,
       2,
       5,
       SHOW_DETAIL,
       {"Processor Family: Undefined processor family and type\n"},
       {}},
      {"3.2 memory sizes",
       Device,
       3,
       2,
       SHOW_DETAIL,
       {"NonVolatileSize: 0x0\n", "VolatileSize: 0x0\n", "CacheSize: 0x0\n", "LogicalSize: 0x44\n"},
       {}},
      {"3.1 memory sizes", Device, 3, 1, SHOW_DETAIL, {"ConfiguredVoltage: 0\n"}, {"LogicalSize", "FirwareVersion"}},
      {"255 strings", ManyStrings(255), 3, 2, SHOW_DETAIL, {"StringCount: 255\n"}, {}},
      {"onboard devices of length 5",
       {10, 5, 0x0A, 0x00, 0x83, 0, 0},
       3,
       2,
       SHOW_DETAIL,
       {"Structure Handle: 10\n"},
       {"Device Enabled", "Device Disabled", "Description String"}},
      {"outline",
       Bios31,
       3,
       2,
       SHOW_OUTLINE,
       {"Structure Type:Format part Len : 26\nStructure Handle: 0\n"},
       {"Vendor"}},
  };
  for (const StructureCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each pass puts its own bytes in place of the previous ones, and FindStructureByHandle below
    // searches them.
    ASSERT_TRUE(UseSmbiosTableCopy(FALSE, Case.Structure.data(), Case.Structure.size(), 0x1000));
    gSmbiosMajorVersion = Case.Major;
    gSmbiosMinorVersion = Case.Minor;
    ClearOutput();
    {
      // The inner braces end the capture before the expectations run. Should an ASSERT leave the
      // test early, the destructor still restores the console.
      ConsoleCapture Console;
      UINT8 *Cursor = nullptr;
      UINT16 Handle = 0xFFFF;
      UINT16 Length = 0;
      // This call is made only to put the first handle in Handle; its result is the expected
      // DMI_INVALID_HANDLE and is ignored.
      FindStructureByHandle(&Handle, nullptr, nullptr);
      ASSERT_EQ(FindStructureByHandle(&Handle, &Cursor, &Length), 0);
      // The length includes the string set, so it equals the size of the vector and not the
      // formatted length in byte 1.
      EXPECT_EQ(Length, Case.Structure.size());
      EXPECT_EQ(PrintStructureFields(&Cursor, Case.Level), EFI_SUCCESS);
    }
    // Only standard output is searched. Texts sent straight to the console, such as the family
    // name in the 2.6 case, cannot satisfy or break Shown and NotShown.
    const std::string Text = Narrow(StdOutText());
    for (const char *Part : Case.Shown) {
      EXPECT_THAT(Text, HasSubstr(Part)) << Text;
    }
    for (const char *Part : Case.NotShown) {
      EXPECT_THAT(Text, Not(HasSubstr(Part))) << Text;
    }
    // Selected by name, so renaming the case would silently drop this check. The sum is 258 lines.
    if (std::string(Case.Name) == "255 strings") {
      // Format part length and handle, the count, then one line per string.
      EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 2 + 1 + 255);
    }
  }
  // The copies were set directly and not through Run, so the last one has to be released here.
  ReleaseSmbiosTable();
}

} // namespace
} // namespace Host::Test

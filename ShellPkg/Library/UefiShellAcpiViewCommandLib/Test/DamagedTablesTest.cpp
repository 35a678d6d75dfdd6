// Tables no compiler makes, published in the test board's memory as the board publishes
// its own: each fault is printed and counted, nothing is read outside the tables' memory
// (each fixture table ends where its page ends and the next page is free, poisoned under
// the sanitizers), and the walk goes on.
#include "CommandTest.h"
#include "../AcpiView.h"

#include <Guid/Acpi.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The console acpiview prints to, kept as text.
struct CapturedConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  std::u16string Text;
};

CapturedConsole *gCaptured = nullptr;

EFI_STATUS EFIAPI CaptureString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String)
{
  gCaptured->Text += String;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CaptureAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute)
{
  gCaptured->Mode.Attribute = INT32(Attribute);
  gCaptured->Text += u"{" + std::u16string(1, char16_t(u'0' + (Attribute >> 4))) +
                     std::u16string(1, char16_t(Attribute & 0xF) < 10 ? char16_t(u'0' + (Attribute & 0xF))
                                                                      : char16_t(u'A' + (Attribute & 0xF) - 10)) +
                     u"}";
  return EFI_SUCCESS;
}

// The text with plain line ends (the print routines write CR LF).
std::string Narrow(const std::u16string &Text)
{
  std::string Plain;
  for (char16_t Char : Text) {
    if (Char != u'\r') {
      Plain += char(Char);
    }
  }
  return Plain;
}

void Put32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value)
{
  for (size_t Index = 0; Index < 4; Index++) {
    Bytes[Offset + Index] = UINT8(Value >> (8 * Index));
  }
}

void Put64(std::vector<UINT8> &Bytes, size_t Offset, UINT64 Value)
{
  Put32(Bytes, Offset, UINT32(Value));
  Put32(Bytes, Offset + 4, UINT32(Value >> 32));
}

void Sum(std::vector<UINT8> &Bytes, size_t ChecksumOffset)
{
  Bytes[ChecksumOffset] = 0;
  UINT8 Total = 0;
  for (UINT8 Byte : Bytes) {
    Total = UINT8(Total + Byte);
  }
  Bytes[ChecksumOffset] = UINT8(0x100 - Total);
}

// A description table: header, then Body; Length overrides the length field.
std::vector<UINT8> Table(const char *Signature, const std::vector<UINT8> &Body, std::optional<UINT32> Length = {})
{
  std::vector<UINT8> Bytes(36, 0);
  std::memcpy(Bytes.data(), Signature, 4);
  Bytes[8] = 1;
  std::memcpy(Bytes.data() + 10, "TESSEL", 6);
  std::memcpy(Bytes.data() + 16, "TESSELBD", 8);
  std::memcpy(Bytes.data() + 28, "TEST", 4);
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  Put32(Bytes, 4, Length.value_or(UINT32(Bytes.size())));
  Sum(Bytes, 9);
  return Bytes;
}

class DamagedTablesTest : public CommandTest {
protected:
  DamagedTablesTest()
  {
    Console_.Protocol.OutputString = CaptureString;
    Console_.Protocol.SetAttribute = CaptureAttribute;
    Console_.Protocol.Mode = &Console_.Mode;
    Console_.Mode.Attribute = 0x07;
    gCaptured = &Console_;
    SavedConOut_ = gST->ConOut;
    gST->ConOut = &Console_.Protocol;
    ResetTableParsers();
    EXPECT_EQ(AddBuiltInParsers(), EFI_SUCCESS);
    ResetAcpiViewSettings();
    SetHighlighting(FALSE);
  }
  ~DamagedTablesTest() override
  {
    gBS->InstallConfigurationTable(&gEfiAcpi20TableGuid, nullptr);
    for (const auto &[Address, Pages] : Runs_) {
      gBS->FreePages(Address, Pages);
    }
    gST->ConOut = SavedConOut_;
    gCaptured = nullptr;
  }

  // Bytes placed so that they end where their page ends, the page after it free.
  UINT64 Place(const std::vector<UINT8> &Bytes, EFI_MEMORY_TYPE Type = EfiACPIReclaimMemory)
  {
    const UINTN Pages = (Bytes.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
    EXPECT_EQ(gBS->AllocatePages(AllocateMaxAddress, Type, Pages + 1, &Address), EFI_SUCCESS);
    EXPECT_EQ(gBS->FreePages(Address + Pages * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
    Runs_.push_back({Address, Pages});
    const UINT64 Start = Address + Pages * EFI_PAGE_SIZE - Bytes.size();
    std::memcpy(reinterpret_cast<void *>(Start), Bytes.data(), Bytes.size());
    return Start;
  }

  // A root pointer and an XSDT naming Entries, published as the ACPI table.
  void Publish(const std::vector<UINT64> &Entries, std::optional<std::vector<UINT8>> Xsdt = {})
  {
    if (!Xsdt) {
      std::vector<UINT8> Body(Entries.size() * 8, 0);
      for (size_t Index = 0; Index < Entries.size(); Index++) {
        Put64(Body, Index * 8, Entries[Index]);
      }
      Xsdt = Table("XSDT", Body);
    }
    std::vector<UINT8> Rsdp(36, 0);
    std::memcpy(Rsdp.data(), "RSD PTR ", 8);
    Rsdp[15] = 2;
    Put32(Rsdp, 20, 36);
    Put64(Rsdp, 24, Place(*Xsdt));
    Sum(Rsdp, 32);
    ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiAcpi20TableGuid, reinterpret_cast<VOID *>(Place(Rsdp))), EFI_SUCCESS);
  }

  std::string Walk()
  {
    Console_.Text.clear();
    EXPECT_EQ(WalkAcpiTables(gST), EFI_SUCCESS);
    return Narrow(Console_.Text);
  }

  CapturedConsole Console_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *SavedConOut_ = nullptr;
  std::vector<std::pair<UINT64, UINTN>> Runs_;
};

TEST_F(DamagedTablesTest, ShortTableIsDumpedAndNeverParsed)
{
  // An MADT whose length field says 20: the parser must not read its missing fields.
  std::vector<UINT8> Short = Table("APIC", {});
  Short.resize(20);
  Put32(Short, 4, 20);
  Publish({Place(Short)});
  const std::string Text = Walk();
  EXPECT_THAT(Text, HasSubstr("ERROR: Invalid APIC table length. Length = 20\n"));
  EXPECT_THAT(Text, Not(HasSubstr("MADT ")));
  EXPECT_EQ(GetAcpiErrorCount(), 1u);

  // Selected out, it is neither reported nor parsed.
  SelectTableByName(u"SPCR");
  SetReportMode(ACPI_REPORT_ONE_TABLE);
  EXPECT_EQ(Walk(), "\nRequested ACPI Table not found.\n");
  EXPECT_EQ(GetAcpiErrorCount(), 0u);
}

TEST_F(DamagedTablesTest, TableRunningPastItsMemoryIsBoundedByIt)
{
  // A length field far past the page: dumped and summed up to the page's end only.
  const std::vector<UINT8> Long = Table("SPCR", std::vector<UINT8>(44, 0), 0x7FFFFFF0);
  const UINT64 Address = Place(Long);
  Publish({Address});
  const std::string Text = Walk();
  EXPECT_THAT(Text, HasSubstr("ERROR: The SPCR table runs past the memory that holds it. Length = 2147483632. "
                              "Available = 80.\n"));
  EXPECT_THAT(Text, HasSubstr("Length   : 80\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Interface Type")));
  EXPECT_EQ(GetAcpiErrorCount(), 1u);
}

TEST_F(DamagedTablesTest, EntryOutsideTheMemoryMapIsACountedError)
{
  Publish({0x1000});
  const std::string Text = Walk();
  EXPECT_THAT(Text, ContainsRegex("  Entry\\[0\\] +: 0x1000\n"));
  EXPECT_THAT(Text, HasSubstr("ERROR: No table memory holds the table at 0x1000.\n"));
  EXPECT_EQ(GetAcpiErrorCount(), 1u);
}

TEST_F(DamagedTablesTest, XsdtReadsOnlyEntriesThatEndWithinIt)
{
  // One zero entry and four bytes more: the partial entry is no entry.
  std::vector<UINT8> Body(12, 0);
  std::memset(Body.data() + 8, 0xAB, 4);
  Publish({}, Table("XSDT", Body));
  const std::string Text = Walk();
  EXPECT_THAT(Text, ContainsRegex("  Entry\\[0\\] +: 0x0\n"));
  EXPECT_THAT(Text, HasSubstr("ERROR: Invalid table entry at 0x"));
  EXPECT_THAT(Text, Not(HasSubstr("Entry[1]")));
  EXPECT_EQ(GetAcpiErrorCount(), 1u);
}

TEST_F(DamagedTablesTest, TablesPointingAtThemselvesEndTheWalk)
{
  // An XSDT whose entry is the XSDT itself.
  std::vector<UINT8> Xsdt = Table("XSDT", std::vector<UINT8>(8, 0));
  const UINT64 Address = Place(Xsdt);
  Put64(Xsdt, 36, Address);
  Sum(Xsdt, 9);
  std::memcpy(reinterpret_cast<void *>(Address), Xsdt.data(), Xsdt.size());
  std::vector<UINT8> Rsdp(36, 0);
  std::memcpy(Rsdp.data(), "RSD PTR ", 8);
  Rsdp[15] = 2;
  Put32(Rsdp, 20, 36);
  Put64(Rsdp, 24, Address);
  Sum(Rsdp, 32);
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiAcpi20TableGuid, reinterpret_cast<VOID *>(Place(Rsdp))), EFI_SUCCESS);
  SetReportMode(ACPI_REPORT_TABLE_LIST);
  const std::string Text = Walk();
  EXPECT_THAT(Text, HasSubstr("ERROR: Tables point to one another too deeply"));
  EXPECT_EQ(GetAcpiErrorCount(), 1u);
}

// A FADT (hardware-reduced, 276 bytes) pointing at Facs and Dsdt through its 64-bit fields.
std::vector<UINT8> Fadt(UINT64 Facs, UINT64 Dsdt)
{
  std::vector<UINT8> Body(276 - 36, 0);
  Put32(Body, 112 - 36, 1u << 20);
  Body[131 - 36] = 3;
  Put64(Body, 132 - 36, Facs);
  Put64(Body, 140 - 36, Dsdt);
  std::vector<UINT8> Bytes = Table("FACP", Body);
  Bytes[8] = 6;
  Sum(Bytes, 9);
  return Bytes;
}

TEST_F(DamagedTablesTest, FacsWithAWrongSignatureIsAnErrorAndTheDsdtStillFollows)
{
  std::vector<UINT8> Facs(64, 0);
  std::memcpy(Facs.data(), "APIC", 4);
  Put32(Facs, 4, 64);
  const UINT64 FacsAddress = Place(Facs, EfiACPIMemoryNVS);
  const UINT64 Dsdt = Place(Table("DSDT", {0x10, 0x05}));
  Publish({Place(Fadt(FacsAddress, Dsdt))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, HasSubstr("ERROR: The FACS signature is APIC. It must be FACS.\n"));
  EXPECT_THAT(Text, HasSubstr("FACS                                 :\n"));
  EXPECT_THAT(Text, Not(HasSubstr("MADT")));
  EXPECT_THAT(Text, HasSubstr(" --------------- DSDT Table --------------- "));
  EXPECT_THAT(Text, Not(HasSubstr("Both X_DSDT and DSDT are invalid")));
  // The X_FIRMWARE_CTRL check of the FADT and the signature.
  EXPECT_EQ(GetAcpiErrorCount(), 2u);
}

TEST_F(DamagedTablesTest, PrivateResourceCountThatWouldWrapIsRefused)
{
  std::vector<UINT8> Node = {0, 20, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};
  Publish({Place(Table("PPTT", Node))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, HasSubstr("ERROR: Invalid Number of Private Resources. PrivateResourceCount = 1073741824. "
                              "RemainingBufferLength = 0. Parsing of this structure aborted.\n"));
  EXPECT_EQ(GetAcpiErrorCount(), 1u);
}

// An IORT holding Nodes (each a complete node) after its 48-byte header.
std::vector<UINT8> Iort(const std::vector<std::vector<UINT8>> &Nodes)
{
  std::vector<UINT8> Body(12, 0);
  Put32(Body, 0, UINT32(Nodes.size()));
  Put32(Body, 4, 48);
  for (const auto &Node : Nodes) {
    Body.insert(Body.end(), Node.begin(), Node.end());
  }
  return Table("IORT", Body);
}

std::vector<UINT8> IortNode(UINT8 Type, size_t Length, UINT32 Mappings, UINT32 ArrayOffset)
{
  std::vector<UINT8> Node(Length, 0);
  Node[0] = Type;
  Node[1] = UINT8(Length);
  Node[2] = UINT8(Length >> 8);
  Put32(Node, 8, Mappings);
  Put32(Node, 12, ArrayOffset);
  return Node;
}

TEST_F(DamagedTablesTest, IortReferencesPastTheirNodeReadNothingOutsideIt)
{
  // A named component whose mappings start past its end and whose name has no end.
  std::vector<UINT8> Named = IortNode(1, 36, 5, 200);
  std::memset(Named.data() + 29, 'N', 7);
  // An SMMUv1 node whose interrupt arrays lie beyond it.
  std::vector<UINT8> Smmu = IortNode(3, 76, 0, 0);
  Put32(Smmu, 44, 3);
  Put32(Smmu, 48, 0x1000);
  Put32(Smmu, 52, 3);
  Put32(Smmu, 56, 70);
  // An ITS group that counts more identifiers than it holds, last in the table.
  std::vector<UINT8> Its = IortNode(0, 24, 0, 0);
  Put32(Its, 16, 1000);
  Publish({Place(Iort({Named, Smmu, Its}))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, ContainsRegex("  Device Object Name +: NNNNNNN\n"));
  EXPECT_THAT(Text, Not(HasSubstr("ID Mapping [")));
  EXPECT_THAT(Text, Not(HasSubstr("Context Interrupts Array")));
  // The PMU array starts inside the node: its first entry, the second's start, no third.
  EXPECT_THAT(Text, HasSubstr("PMU Interrupts Array [1]"));
  EXPECT_THAT(Text, Not(HasSubstr("PMU Interrupts Array [2]")));
  EXPECT_THAT(Text, HasSubstr("GIC ITS Identifier Array [0]"));
  EXPECT_THAT(Text, Not(HasSubstr("GIC ITS Identifier Array [1]")));
}

TEST_F(DamagedTablesTest, DebugDeviceStringsAndOemDataStayInsideTheirStructure)
{
  // One device of 24 bytes whose namespace string and OEM data run past its end.
  std::vector<UINT8> Device(24, 0);
  Device[1] = 24;
  Device[4] = 0xFF; // namespace length
  Device[6] = 22;   // namespace offset: two bytes left
  Device[8] = 0xFF; // OEM data length
  Device[10] = 23;  // OEM data offset: one byte left
  Device[20] = 22;  // address sizes: none, there being no address registers
  Device[22] = 'A';
  Device[23] = 'B';
  std::vector<UINT8> Body = {44, 0, 0, 0, 1, 0, 0, 0};
  Body.insert(Body.end(), Device.begin(), Device.end());
  Publish({Place(Table("DBG2", Body))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, ContainsRegex("NameSpace String +: AB\n"));
  EXPECT_THAT(Text, ContainsRegex("OEM Data +: 42 \n"));
  EXPECT_EQ(GetAcpiErrorCount(), 0u);
}

TEST_F(DamagedTablesTest, StructureLoopsStopAtTheTablesEnd)
{
  // An MADT structure claiming more bytes than are left, and a zero-length one.
  Publish({Place(Table("APIC", {0, 0, 0, 0, 0, 0, 0, 0, 11, 80, 0, 0})),
           Place(Table("SRAT", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, HasSubstr("ERROR: Invalid Interrupt Controller Structure length. Length = 80. Offset = 44. "
                              "AcpiTableLength = 48.\n"));
  EXPECT_THAT(Text, HasSubstr("ERROR: Invalid Static Resource Allocation Structure length. Length = 0. Offset = 48. "
                              "AcpiTableLength = 50.\n"));
  EXPECT_EQ(GetAcpiErrorCount(), 2u);
}

TEST_F(DamagedTablesTest, WideFieldsPrintInFull)
{
  // An MCFG allocation above 4 GiB.
  std::vector<UINT8> Body(8 + 16, 0);
  Put64(Body, 8, 0x0000004010000000ull);
  Body[8 + 11] = 0xFF;
  Publish({Place(Table("MCFG", Body))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, ContainsRegex("    Base Address +: 0x4010000000\n"));
  EXPECT_THAT(Text, ContainsRegex("    End Bus No. +: 0xFF\n"));
}

TEST_F(DamagedTablesTest, HighlightingColoursOnTheCurrentBackground)
{
  Console_.Mode.Attribute = 0x17;
  std::vector<UINT8> Short = Table("APIC", {});
  Short.resize(20);
  Put32(Short, 4, 20);
  Publish({Place(Short)});
  SetHighlighting(TRUE);
  Console_.Text.clear();
  EXPECT_EQ(WalkAcpiTables(gST), EFI_SUCCESS);
  const std::string Text = Narrow(Console_.Text);
  // Banners light blue, block names yellow, a good sum green, the error count red, each
  // then back to the attribute before; the warning count of 0 keeps it.
  EXPECT_THAT(Text, HasSubstr("{19}\n\n --------------- RSDP Table --------------- \n\n{17}"));
  EXPECT_THAT(Text, HasSubstr("{1E}RSDP                                 :\n{17}"));
  EXPECT_THAT(Text, HasSubstr("{12}Table Checksum : OK\n\n{17}"));
  EXPECT_THAT(Text, HasSubstr("{14}\t1 Error(s)\n{17}\t0 Warning(s)\n"));
}

// A MADT of one GICC whose SPE overflow interrupt is Gsiv.
std::vector<UINT8> MadtWithSpe(UINT16 Gsiv)
{
  std::vector<UINT8> Body(8 + 80, 0);
  Body[8] = 11;
  Body[9] = 80;
  Body[8 + 78] = UINT8(Gsiv);
  Body[8 + 79] = UINT8(Gsiv >> 8);
  return Table("APIC", Body);
}

TEST_F(DamagedTablesTest, SpeOverflowInterruptsAreCheckedAgainstThePpiRanges)
{
  struct Case {
    UINT16 Gsiv;
    UINT32 Errors;
    UINT32 Warnings;
  };
  for (const Case &Each :
       {Case{0, 0, 0}, Case{21, 0, 0}, Case{23, 0, 1}, Case{40, 1, 0}, Case{1060, 0, 1}, Case{1120, 1, 0}}) {
    SCOPED_TRACE(Each.Gsiv);
    gBS->InstallConfigurationTable(&gEfiAcpi20TableGuid, nullptr);
    Publish({Place(MadtWithSpe(Each.Gsiv))});
    const std::string Text = Walk();
    EXPECT_EQ(GetAcpiErrorCount(), Each.Errors);
    EXPECT_EQ(GetAcpiWarningCount(), Each.Warnings);
    if (Each.Warnings != 0) {
      EXPECT_THAT(Text, HasSubstr("WARNING: SPE Overflow Interrupt ID of " + std::to_string(Each.Gsiv) +
                                  " is not compliant with SBSA Level 3 PPI ID assignment: 21."));
    }
    if (Each.Errors != 0) {
      EXPECT_THAT(Text,
                  HasSubstr("ERROR: SPE Overflow Interrupt ID of " + std::to_string(Each.Gsiv) +
                            " is not in the allowed PPI ID ranges of 16-31 or 1056-1119 (for GICv3.1 or later)."));
    }
  }
}

TEST_F(DamagedTablesTest, SratStructuresAreNumberedByType)
{
  // Two GICC affinity structures around a memory affinity structure.
  std::vector<UINT8> Body = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<UINT8> Gicc = [] {
    std::vector<UINT8> Bytes(18, 0);
    Bytes[0] = 3;
    Bytes[1] = 18;
    return Bytes;
  }();
  std::vector<UINT8> MemoryBytes(40, 0);
  MemoryBytes[0] = 1;
  MemoryBytes[1] = 40;
  const std::vector<UINT8> &Memory = MemoryBytes;
  for (const std::vector<UINT8> *Part : {&Gicc, &Memory, &Gicc}) {
    Body.insert(Body.end(), Part->begin(), Part->end());
  }
  Publish({Place(Table("SRAT", Body))});
  const std::string Text = Walk();
  const size_t First = Text.find("GICC Affinity Structure [0]");
  const size_t Middle = Text.find("Memory Affinity Structure [0]");
  const size_t Last = Text.find("GICC Affinity Structure [1]");
  ASSERT_NE(First, std::string::npos);
  ASSERT_NE(Middle, std::string::npos);
  ASSERT_NE(Last, std::string::npos);
  EXPECT_LT(First, Middle);
  EXPECT_LT(Middle, Last);
  EXPECT_EQ(GetAcpiErrorCount(), 0u);
}

TEST_F(DamagedTablesTest, LargeSlitIsCheckedButNotPrinted)
{
  // Sixteen localities, distance 20 everywhere off the diagonal but one pair.
  std::vector<UINT8> Body(8 + 256, 20);
  std::memset(Body.data(), 0, 8);
  Body[0] = 16;
  for (size_t Row = 0; Row < 16; Row++) {
    Body[8 + Row * 16 + Row] = 10;
  }
  Body[8 + 0 * 16 + 15] = 30;
  Publish({Place(Table("SLIT", Body))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, Not(HasSubstr("Entry[0x10][0x10]")));
  EXPECT_THAT(Text, HasSubstr("ERROR: Relative distances for Element[0x0][0xF] ( 30) and \nElement[0xF][0x0] ( 20) "
                              "do not match.\n"));
  EXPECT_EQ(GetAcpiErrorCount(), 2u);
}

TEST_F(DamagedTablesTest, PlatformTimersStartingAtTheTablesEndPrintNone)
{
  std::vector<UINT8> Body(104 - 36, 0);
  Put32(Body, 88 - 36, 1);
  Put32(Body, 92 - 36, 104);
  Publish({Place(Table("GTDT", Body))});
  const std::string Text = Walk();
  EXPECT_THAT(Text, ContainsRegex("Platform Timer Offset +: 0x68\n"));
  EXPECT_THAT(Text, Not(HasSubstr("GT Block")));
  EXPECT_THAT(Text, Not(HasSubstr("Watchdog")));
  EXPECT_EQ(GetAcpiErrorCount(), 0u);
}

} // namespace
} // namespace Host::Test

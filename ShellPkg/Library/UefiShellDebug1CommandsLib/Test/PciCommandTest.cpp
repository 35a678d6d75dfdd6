// pci over the board's root bridge with functions built here: malformed capability
// chains and extended capabilities whose lengths run past the space, the listing's
// multi-function rule, argument errors, and the class texts.
#include "Debug1Test.h"

#include "BoardPci.h"
#include "Pci.h"

#include <cstring>
#include <regex>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One byte comes out for each UTF-16 unit, and units from 0x80 up become '?', so the ASCII texts
// the tests look for survive unchanged.
std::string Utf8(const std::u16string &Text)
{
  std::string Out;
  for (char16_t C : Text) {
    Out += C < 0x80 ? char(C) : '?';
  }
  return Out;
}

// A PCI Express endpoint's 4 KiB space on bus 2 with the capability list at CapList.
struct SpaceBuilder {
  std::vector<UINT8> Bytes = std::vector<UINT8>(4096, 0);
  // Starts as vendor 0x1234, device 0x5678, with status bit 4 set so that the capability pointer
  // at 0x34 counts, and base class 0x02. The header type stays 0, a single-function endpoint, and
  // the zero sub-class makes it the Ethernet controller the listing test expects.
  SpaceBuilder()
  {
    Put16(0, 0x1234);
    Put16(2, 0x5678);
    Put16(6, 0x0010);
    Bytes[0x0B] = 0x02;
  }
  SpaceBuilder &Put8(size_t Offset, UINT8 Value)
  {
    Bytes.at(Offset) = Value;
    return *this;
  }
  // Offset + 1 is the last byte written, so at() throws before a word crossing byte 4095 is
  // stored. The copy is in host order, which is PCI's order on a little-endian host.
  SpaceBuilder &Put16(size_t Offset, UINT16 Value)
  {
    std::memcpy(&Bytes.at(Offset + 1) - 1, &Value, 2);
    return *this;
  }
  SpaceBuilder &Put32(size_t Offset, UINT32 Value)
  {
    std::memcpy(&Bytes.at(Offset + 3) - 3, &Value, 4);
    return *this;
  }
  SpaceBuilder &Cap(size_t Offset, UINT8 Id, UINT8 Next) { return Put8(Offset, Id).Put8(Offset + 1, Next); }
  // Packs an extended capability header: ID in bits 15:0, version 1 in bits 19:16, next offset in
  // bits 31:20. Ext(0x100, 0x0003, 0x140) stores 0x14010003, and a next of 0 ends the chain.
  SpaceBuilder &Ext(size_t Offset, UINT16 Id, UINT16 Next) { return Put32(Offset, Id | 1u << 16 | UINT32(Next) << 20); }
};

class PciCommandTest : public Debug1Test {
protected:
  // May be called again within a test to swap the functions. A failed ASSERT returns from Install
  // alone, so the calling test still carries on, with Pci_ null.
  void Install(std::vector<PciFunctionImage> Functions)
  {
    // The old bridge goes first: the assignment below runs Make before it destroys the previous
    // object, so two would exist on the same board for a while.
    Pci_.reset();
    std::string Error;
    Pci_ = BoardPci::Make(B(), Functions, Error);
    ASSERT_NE(Pci_, nullptr) << Error;
  }
  ~PciCommandTest() override { Pci_.reset(); }
  std::string Out() const { return Utf8(StdOutText()); }

  std::unique_ptr<BoardPci> Pci_;
};

// Each case installs one damaged function at bus 2, device 0, function 0 and dumps it with -i. All
// expect success: a broken chain shortens the output but is not an error.
TEST_F(PciCommandTest, MalformedChainsEndAndReadOnlyInsideTheCopies)
{
  struct {
    const char *Label;
    SpaceBuilder Space;
    std::vector<std::string> Expected;
    std::vector<std::string> Absent;
  } Cases[] = {
      {"capability cycle of two",
       [] {
         SpaceBuilder S;
         // 0x40 leads to 0x50 and 0x50 back to 0x40, so following the links alone would never
         // finish. Neither ID is 0x10, so no PCI Express structure may appear.
         S.Put8(0x34, 0x40).Cap(0x40, 0x05, 0x50).Cap(0x50, 0x01, 0x40);
         return S;
       }(),
       {"Class: "},
       {"Pci Express device capability structure"}},
      {"PCI Express capability at 0xFC",
       [] {
         SpaceBuilder S;
         // The header fills 0xFC and 0xFD and the capability register 0xFE and 0xFF, the last
         // bytes of the first 256. Value 0x0002 is version 2, port type 0. Device Capabilities
         // would start at 0x100, outside that space, and must not be printed.
         S.Put8(0x34, 0xFC).Cap(0xFC, 0x10, 0x00).Put16(0xFE, 0x0002);
         return S;
       }(),
       {"Cap Register(FE):             0002", "Device/PortType(7:4):             PCI Express Endpoint"},
       {"Device Capabilities("}},
      {"looping extended chain",
       [] {
         SpaceBuilder S;
         S.Put8(0x34, 0x40).Cap(0x40, 0x10, 0x00).Ext(0x100, 0x0003, 0x140).Ext(0x140, 0x0018, 0x100);
         return S;
       }(),
       {"  Serial Number", "  Latency Tolerance Reporting"},
       {}},
      {"next below 0x100 and above 0xFFC",
       [] {
         SpaceBuilder S;
         // 0x0F0 lies below 0x100, where extended space begins, so the walk prints the first entry
         // and stops instead of reading ordinary configuration bytes as a header.
         S.Put8(0x34, 0x40).Cap(0x40, 0x10, 0x00).Ext(0x100, 0x000E, 0x0F0);
         return S;
       }(),
       {"  ARI"},
       {"Unknown PCIe extended capability"}},
      {"lengths past the end",
       [] {
         SpaceBuilder S;
         // 0x4C is the link capabilities register (0x40 + 0x0C). 0x3F0 puts 0x3F, 63 lanes, in the
         // width field at bits 9:4, far more lanes than the last capability at 0xFFC has room to
         // describe.
         S.Put8(0x34, 0x40).Cap(0x40, 0x10, 0x00).Put32(0x4C, 0x3F0);
         // The vendor-specific length in bits 31:20 is 0xFFF, so counted from 0x100 it would end
         // at 0x10FF, past the last byte 0xFFF.
         S.Ext(0x100, 0x000B, 0xFC0).Put32(0x104, 0xFFF00000);
         // Byte 0xFC5 is the link entry count: 255 entries are claimed with 64 bytes left in the
         // space.
         S.Ext(0xFC0, 0x0005, 0xFF0).Put8(0xFC5, 0xFF);
         // Bits 26:16 hold the steering table size field, here at its largest value 0x7FF, with 16
         // bytes left.
         S.Ext(0xFF0, 0x0017, 0xFF8).Put32(0xFF4, 0x07FF0000);
         S.Ext(0xFF8, 0x0001, 0xFFC);
         S.Ext(0xFFC, 0x0019, 0x000);
         return S;
       }(),
       {"  VendorSpecific", "  Link Declaration", "    LinkEntry[FF]", "  TPH", "  Advanced Error Reporting",
        "  Secondary PCI Express Extended Capability", "    00000FF0: "},
       {}},
      {"empty extended header",
       [] {
         SpaceBuilder S;
         // ID 1 alone would be Advanced Error Reporting, but version and next are both zero. The
         // dump must reach Root Status and print no extended capability.
         S.Put8(0x34, 0x40).Cap(0x40, 0x10, 0x00).Put32(0x100, 0x00000001);
         return S;
       }(),
       {"Root Status("},
       {"Unknown PCIe extended capability", "  Advanced Error Reporting"}},
  };
  for (auto &Case : Cases) {
    Install({{2, 0, 0, Case.Space.Bytes}});
    EXPECT_EQ(Run({u"pci", u"2", u"0", u"0", u"-i"}), SHELL_SUCCESS) << Case.Label;
    const std::string Text = Out();
    for (const std::string &Line : Case.Expected) {
      EXPECT_THAT(Text, HasSubstr(Line)) << Case.Label;
    }
    for (const std::string &Line : Case.Absent) {
      EXPECT_THAT(Text, Not(HasSubstr(Line))) << Case.Label;
    }
  }
}

TEST_F(PciCommandTest, ExtendedIdSelectsOneCapabilityAndPortTypesHaveTheirTexts)
{
  SpaceBuilder S;
  // 0x0032 is version 2, port type 3. 0xE00 fills the L1 latency field (bits 11:9), so the missing
  // latency lines below come from the port type and not from an empty field.
  S.Put8(0x34, 0x40).Cap(0x40, 0x10, 0x00).Put16(0x42, 0x0032).Put32(0x44, 0x00000E00);
  S.Ext(0x100, 0x0001, 0x148).Ext(0x148, 0x0003, 0x000);
  Install({{2, 0, 0, S.Bytes}});
  EXPECT_EQ(Run({u"pci", u"2", u"0", u"-i", u"-ec", u"1"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("  Advanced Error Reporting"));
  EXPECT_THAT(Out(), Not(HasSubstr("  Serial Number")));
  EXPECT_THAT(Out(), HasSubstr("Device/PortType(7:4):             Unknonw Type"));
  // An endpoint type 3: no latency lines (those are for endpoints 0, 1 and 9).
  EXPECT_THAT(Out(), Not(HasSubstr("Acceptable Latency")));
  // ID 7 is not in the chain. The run still succeeds and simply prints no extended capability.
  EXPECT_EQ(Run({u"pci", u"2", u"0", u"-i", u"-ec", u"7"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), Not(HasSubstr("  Advanced Error Reporting")));

  // The port type is now 0, and 0xF00 | 0x1C0 = 0xFC0 puts 7 in both latency fields, bits 8:6 and
  // 11:9, which reads as "No limit".
  S.Put16(0x42, 0x0002).Put32(0x44, 0x00000F00 | 7u << 6);
  Install({{2, 0, 0, S.Bytes}});
  EXPECT_EQ(Run({u"pci", u"2", u"0", u"-i"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Endpoint L0s Acceptable Latency(8:6):     No limit"));
  EXPECT_THAT(Out(), HasSubstr("Endpoint L1 Acceptable Latency(11:9):     No limit"));
  // An endpoint prints the slot and root registers without decoding them.
  EXPECT_THAT(Out(), HasSubstr("Slot Capabilities("));
  EXPECT_THAT(Out(), Not(HasSubstr("Attention Button Present(0)")));
}

TEST_F(PciCommandTest, ListingFollowsTheMultiFunctionBit)
{
  SpaceBuilder Single;
  SpaceBuilder Multi;
  // Bit 7 of the header type marks a multi-function device. Only function 0 of device 2 carries
  // it: its function 7 is listed although its own bit is clear, while function 5 of device 1 is
  // skipped because that device's function 0 lacks the bit.
  Multi.Put8(0x0E, 0x80);
  Install({{3, 1, 0, Single.Bytes}, {3, 1, 5, Single.Bytes}, {3, 2, 0, Multi.Bytes}, {3, 2, 7, Single.Bytes}});
  EXPECT_EQ(Run({u"pci"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_THAT(Text, HasSubstr("    00   03   01    00 ==> Network Controller - Ethernet controller"));
  EXPECT_THAT(Text, Not(HasSubstr("    00   03   01    05")));
  EXPECT_THAT(Text, HasSubstr("    00   03   02    00 ==> "));
  EXPECT_THAT(Text, HasSubstr("    00   03   02    07 ==> "));
}

// Numbers are hexadecimal and the rejected ones are one past the limit: bus 0x100, device 0x20,
// function 8. Out() is compared whole, so an extra or repeated message fails the case.
TEST_F(PciCommandTest, ArgumentErrors)
{
  Install({});
  struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    std::string Text;
  } const Cases[] = {
      {{u"pci", u"0"}, SHELL_INVALID_PARAMETER, "pci: Too few arguments.\r\n"},
      {{u"pci", u"0", u"0", u"0", u"0"}, SHELL_INVALID_PARAMETER, "pci: Too many arguments.\r\n"},
      {{u"pci", u"100", u"0"}, SHELL_INVALID_PARAMETER, "pci: Invalid argument - '100'\r\n"},
      {{u"pci", u"0", u"20"}, SHELL_INVALID_PARAMETER, "pci: Invalid argument - '20'\r\n"},
      {{u"pci", u"0", u"0", u"8"}, SHELL_INVALID_PARAMETER, "pci: Invalid argument - '8'\r\n"},
      {{u"pci", u"xy", u"0"}, SHELL_INVALID_PARAMETER, "pci: Invalid parameter - 'xy'. Must be hexadecimal.\r\n"},
      {{u"pci", u"0", u"0", u"-s"}, SHELL_INVALID_PARAMETER, "pci: Missing argument for flag - '-s'\r\n"},
      {{u"pci", u"0", u"0", u"-s", u"1"},
       SHELL_NOT_FOUND,
       "pci: Cannot find protocol interface for segment 1, bus 0.\r\n"},
      {{u"pci", u"5", u"0"}, SHELL_NOT_FOUND, "pci: Cannot find protocol interface for segment 0, bus 5.\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Run(Case.Words), Case.Result) << Case.Text;
    EXPECT_EQ(Out(), Case.Text);
  }
  // Only the low 16 bits count: 10005 is bus 5, which this bridge does not reach.
  EXPECT_EQ(Run({u"pci", u"10001", u"3"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("PCI Segment 00 Bus 01 Device 03 Func 00"));
}

TEST_F(PciCommandTest, BreakEndsTheListing)
{
  Install({});
  // The break is pending before the command starts, so the result does not depend on timing.
  SignalBreak();
  EXPECT_EQ(Run({u"pci"}), SHELL_ABORTED);
}

TEST_F(PciCommandTest, ClassTexts)
{
  // Code is base class, sub-class and interface, one byte each from the top. An empty text means
  // the level is known but has nothing to say; UNDEFINED means the value is not listed, and it
  // carries down: in 0x0177FF sub-class 0x77 is unknown, so the interface is too.
  const struct {
    UINT32 Code;
    const char16_t *Base;
    const char16_t *Sub;
    const char16_t *Interface;
  } Cases[] = {
      {0x010802, u"Mass Storage Controller", u"Non-volatile memory subsystem", u"NVM Express"},
      {0x0C0330, u"Serial Bus Controllers", u"USB", u"xHCI"},
      {0x0C03FE, u"Serial Bus Controllers", u"USB", u"(Not Host Controller)"},
      {0x060401, u"Bridge Device", u"PCI/PCI bridge", u"Subtractive decode"},
      {0x010700, u"Mass Storage Controller", u"Serial Attached SCSI (SAS) controller ", u""},
      {0x0D0110, u"Wireless Controllers", u"", u"UWB Radio controller"},
      {0xFF0000, u"Device does not fit in any defined classes", u"", u""},
      {0x14FFFF, u"UNDEFINED", u"UNDEFINED", u"UNDEFINED"},
      {0x0177FF, u"Mass Storage Controller", u"UNDEFINED", u"UNDEFINED"},
  };
  for (const auto &Case : Cases) {
    const CHAR16 *Base = nullptr;
    const CHAR16 *Sub = nullptr;
    const CHAR16 *Interface = nullptr;
    GetClassText(Case.Code, &Base, &Sub, &Interface);
    EXPECT_EQ(std::u16string(Base), Case.Base) << Case.Code;
    EXPECT_EQ(std::u16string(Sub), Case.Sub) << Case.Code;
    EXPECT_EQ(std::u16string(Interface), Case.Interface) << Case.Code;
  }
  // Every level ends, and every sub-class has a programming-interface level.
  UINTN SubClasses = 0;
  // A NULL text ends a level; an empty string does not. Next leads one level down, from base class
  // to sub-classes to interfaces, and the ASSERTs guard each step before it is followed.
  for (const PCI_CLASS_NODE *Base = PciClassTreeRoot(); Base->Text != NULL; Base++) {
    ASSERT_NE(Base->Next, nullptr);
    for (const PCI_CLASS_NODE *Sub = Base->Next; Sub->Text != NULL; Sub++, SubClasses++) {
      ASSERT_NE(Sub->Next, nullptr);
      EXPECT_NE(Sub->Next->Text, nullptr);
    }
  }
  // The total over all base classes; adding or dropping a sub-class in the tree means changing
  // this number.
  EXPECT_EQ(SubClasses, 115u);
}

} // namespace
} // namespace Host::Test

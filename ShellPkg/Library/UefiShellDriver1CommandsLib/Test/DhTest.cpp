// dh: every handle, the handles of one protocol by GUID or name, one handle in detail
// with its driver-model relations, standard-format output and GUID translation.
#include "Driver1Test.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdio>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves both as input and as expected output. dh prints GUIDs in upper case even when they were
// typed in lower case, so this text has to stay in upper case.
constexpr const char *kDevicePathGuid = "09576E91-6D3F-11D2-8E39-00A0C969723B";

// Gives each test a small tree: one controller, a bus driver bound to it, and the two children
// which that driver made when it was started.
class DhTest : public Driver1Test {
protected:
  // The order counts. Bind makes the driver's Start run, and Start creates the children, so
  // ChildrenOf would find nothing before it. Configuration2 and Diagnostics1 put one protocol of
  // each kind on the driver handle, and the expected protocol lists below rely on that.
  DhTest()
  {
    Controller_ = NewController(1);
    Bus_ = NewDriver(
        {.Name = u"Bus Driver", .Version = 0xA1, .Children = 2, .Configuration2 = true, .Diagnostics1 = true});
    Bind(Controller_, Bus_->Handle());
    Children_ = Bus_->ChildrenOf(Controller_);
  }
  static std::string Hex(EFI_HANDLE Handle) { return Number2(Handle); }
  // Decimal, because the fixture driver builds its controller names with std::to_string, while dh
  // labels handles in hexadecimal. Handle 26 thus shows as "1A" in a label and as "Fixture
  // controller 26" in a name.
  static std::string Dec(EFI_HANDLE Handle) { return std::to_string(HandleToIndex(Handle)); }
  static std::string PathText(EFI_HANDLE Handle)
  {
    CHAR16 *Text = DevicePathAsText(GetHandleDevicePath(Handle), TRUE, FALSE);
    std::string Narrowed = Narrow(Text);
    // The text is a pool block, so it is copied first and then given back.
    PoolFree(Text);
    return Narrowed;
  }

  EFI_HANDLE Controller_ = nullptr;
  // As a member of the derived fixture it is destroyed before the base destructor runs, so the
  // driver lets go of the controller before the controller's protocols are uninstalled.
  std::unique_ptr<FixtureDriver> Bus_;
  std::vector<EFI_HANDLE> Children_;
};

TEST_F(DhTest, EveryHandleWithItsProtocols)
{
  EXPECT_EQ(Run({u"dh"}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], "Handle dump");
  // The names stand in the order in which FixtureDriver installed the protocols, each followed by
  // a blank, the last one too.
  EXPECT_THAT(Lines, ::testing::Contains(Hex(Bus_->Handle()) +
                                         ": DriverBinding ComponentName2 DriverConfiguration2 DriverDiagnostics "));
  // A protocol without a name shows its GUID; a device path its dump.
  EXPECT_THAT(Out(), HasSubstr("\r\n" + Hex(Controller_) + ": DevicePath("));
  // This is kFixtureIoGuid as text; the two have to change together.
  EXPECT_THAT(Out(), HasSubstr(") 6C1D0E57-3B2A-4F19-9D2E-710A55C31842 \r\n"));
}

TEST_F(DhTest, HandlesOfOneProtocolByNameOrGuid)
{
  EXPECT_EQ(Run({u"dh", u"-p", u"DriverBinding"}), SHELL_SUCCESS);
  // Copied because the next Run clears the captured output.
  const std::string ByName = Out();
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(ByName.rfind("Handle dump by protocol 'DriverBinding'\r\n", 0), 0u) << ByName;
  EXPECT_THAT(ByName, HasSubstr("\r\n" + Hex(Bus_->Handle()) + ": DriverBinding "));
  EXPECT_THAT(ByName, Not(HasSubstr("\r\n" + Hex(Controller_) + ": ")));

  // The header shows the protocol's name even when its GUID was typed, in either case of letters,
  // so the whole output has to equal that of the search by name.
  EXPECT_EQ(Run({u"dh", u"-p", u"18a031ab-b443-4d1a-a5c0-0c09261e9f71"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), ByName);

  EXPECT_EQ(Run({u"dh", u"-p", Wide(kDevicePathGuid)}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Handle dump by protocol 'DevicePath'\r\n"));
  EXPECT_THAT(Out(), HasSubstr("\r\n" + Hex(Children_[1]) + ": DevicePath("));

  // A GUID no table names and no handle carries: the header alone.
  EXPECT_EQ(Run({u"dh", u"-p", u"01234567-89AB-CDEF-0123-456789ABCDEF"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Handle dump by protocol '01234567-89AB-CDEF-0123-456789ABCDEF'\r\n");
}

TEST_F(DhTest, StandardFormatOutputListsEveryHandle)
{
  EXPECT_EQ(Run({u"dh", u"-sfo"}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], "ShellCommand,\"dh\"");
  EXPECT_THAT(Lines, ::testing::Contains("HandlesInfo, DriverName, ControllerName, " + Hex(Bus_->Handle()) +
                                         ", DevPath, DriverBinding;ComponentName2;DriverConfiguration2;"
                                         "DriverDiagnostics;"));
  // One record is expected for each handle in the database, so the count is compared with a fresh
  // walk over all handles instead of a fixed number.
  size_t Records = 0;
  for (const auto &Line : Lines) {
    Records += Line.rfind("HandlesInfo, ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(Records, AllHandles().size());

  // With a single handle the record begins with "HandleInfo", without the "s" of the full listing.
  EXPECT_EQ(Run({u"dh", u"-sfo", Wide(Narrow(Number(Controller_)))}), SHELL_SUCCESS);
  EXPECT_THAT(OutLines(),
              ElementsAre("ShellCommand,\"dh\"", "HandleInfo, DriverName, ControllerName, " + Hex(Controller_) +
                                                     ", DevPath, DevicePath;6C1D0E57-3B2A-4F19-9D2E-"
                                                     "710A55C31842;"));
}

TEST_F(DhTest, VerboseShowsTheHandleAndEachInterfaceOnItsOwnLine)
{
  EXPECT_EQ(Run({u"dh", Number(Bus_->Handle()), u"-v"}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  // Room for two handle numbers of up to 16 digits, the colon and blank, and the final null: 16 +
  // 2 + 16 + 1 = 35.
  char First[40];
  // The handle's whole value: handles lie above 4 GiB on the host.
  std::snprintf(First, sizeof(First), "%s: %llX", Hex(Bus_->Handle()).c_str(),
                static_cast<unsigned long long>(reinterpret_cast<UINTN>(Bus_->Handle())));
  // Stops the test here when lines are missing, since the checks below index up to Lines[3].
  ASSERT_GE(Lines.size(), 4u);
  EXPECT_EQ(Lines[0], First);
  // Only the part up to the parenthesis is compared; the text after it is left open.
  EXPECT_EQ(Lines[1].rfind("DriverBinding(", 0), 0u) << Lines[1];
  EXPECT_EQ(Lines[2].rfind("ComponentName2(", 0), 0u) << Lines[2];
  EXPECT_EQ(Lines[3].rfind("DriverConfiguration2(", 0), 0u) << Lines[3];
}

TEST_F(DhTest, DriverModelDetailOfAController)
{
  EXPECT_EQ(Run({u"dh", u"-d", Number(Controller_)}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  // Makes begin() + 1 below a valid start; the first line is left out of the comparison.
  ASSERT_GE(Lines.size(), 2u);
  // Configuration and Diagnostics are NO here although the managing driver carries both protocols:
  // the answer is about the controller's own handle.
  EXPECT_THAT(std::vector<std::string>(Lines.begin() + 1, Lines.end()),
              ElementsAre("   Controller Name    : Fixture controller " + Dec(Controller_),
                          "   Device Path        : " + PathText(Controller_), "   Controller Type    : ROOT",
                          "   Configuration      : NO", "   Diagnostics        : NO",
                          "   Managed by         : ", "     Drv[" + Hex(Bus_->Handle()) + "]          : Bus Driver",
                          "   Parent Controllers : <None>", "   Child Controllers  : ",
                          "     Child[" + Hex(Children_[0]) + "]        : Fixture child " + Dec(Children_[0]),
                          "     Child[" + Hex(Children_[1]) + "]        : Fixture child " + Dec(Children_[1])));

  // A child is opened only on behalf of its parent, with BY_CHILD_CONTROLLER, and no driver holds
  // it with BY_DRIVER. It therefore has a parent but no manager.
  EXPECT_EQ(Run({u"dh", u"-d", Number(Children_[0])}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("   Controller Type    : DEVICE\r\n"));
  EXPECT_THAT(Out(), HasSubstr("   Managed by         : <None>\r\n   Parent Controllers : \r\n     Parent[" +
                               Hex(Controller_) + "]       : Fixture controller " + Dec(Controller_) + "\r\n"));
}

TEST_F(DhTest, DriverModelDetailOfADriver)
{
  EXPECT_EQ(Run({u"dh", u"-d", Number(Bus_->Handle())}), SHELL_SUCCESS);
  const auto Lines = OutLines();
  ASSERT_GE(Lines.size(), 2u);
  // Version 0xA1 is padded to eight digits. Either generation of a protocol counts for YES: here
  // it is the second for configuration and the first for diagnostics. The children made on the
  // controller make the driver a bus driver.
  EXPECT_THAT(std::vector<std::string>(Lines.begin() + 1, Lines.end()),
              ElementsAre("   Driver Name [" + Hex(Bus_->Handle()) + "]   : Bus Driver",
                          "   Driver Image Name  : <Unknown>", "   Driver Version     : 000000A1",
                          "   Driver Type        : Bus", "   Configuration      : YES", "   Diagnostics        : YES",
                          "   Managing           : ",
                          "     Ctrl[" + Hex(Controller_) + "]         : Fixture controller " + Dec(Controller_),
                          "       Child[" + Hex(Children_[0]) + "]      : Fixture child " + Dec(Children_[0]),
                          "       Child[" + Hex(Children_[1]) + "]      : Fixture child " + Dec(Children_[1])));
}

TEST_F(DhTest, DecodeTranslatesNamesAndGuids)
{
  EXPECT_EQ(Run({u"dh", u"decode", u"-p", u"DevicePath"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "DevicePath: " + std::string(kDevicePathGuid) + "\r\n");
  // The word decode is matched without regard to case, and the GUID comes back in upper case.
  EXPECT_EQ(Run({u"dh", u"DECODE", u"-p", u"09576e91-6d3f-11d2-8e39-00a0c969723b"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "DevicePath: " + std::string(kDevicePathGuid) + "\r\n");
  EXPECT_EQ(Run({u"dh", u"decode", u"-p", u"01234567-89AB-CDEF-0123-456789ABCDEF"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Protocol GUID '01234567-89AB-CDEF-0123-456789ABCDEF' could not be identified.\r\n");

  EXPECT_EQ(Run({u"dh", u"decode"}), SHELL_SUCCESS);
  UINTN Count = 0;
  // With no buffer the call reports only the number of known GUIDs, which is then the number of
  // lines that a bare decode must print.
  ASSERT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(OutLines().size(), Count);
  EXPECT_THAT(Out(), HasSubstr("\r\nDevicePath: " + std::string(kDevicePathGuid) + "\r\n"));
}

// LooksLikeGuidText and ParseGuidText have to agree on each text. The groups are 8-4-4-4-12
// digits, 36 characters with the dashes. The fifth case also has 36 characters, but its groups are
// 8-4-4-6-10, so checking the length alone would let it through.
TEST_F(DhTest, GuidTextIsOnlyHexadecimalDigitsInFiveDashedGroups)
{
  const struct {
    const char16_t *Text;
    bool Guid;
  } Cases[] = {
      {u"09576E91-6D3F-11D2-8E39-00A0C969723B", true},
      {u"09576e91-6d3f-11d2-8e39-00a0c969723b", true},
      {u"{09576E91-6D3F-11D2-8E39-00A0C969723B}", false},
      {u"09576E91-6D3F-11D2-8E39-00A0C969723", false},
      {u"09576E91-6D3F-11D2-8E3900-A0C969723B", false},
      {u"09576E91-6D3F-11D2-8E39-00A0C969723B-", false},
      {u"0957GE91-6D3F-11D2-8E39-00A0C969723B", false},
      {u"09576E916D3F11D28E3900A0C969723B", false},
      {u"", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Text));
    EXPECT_EQ(bool(LooksLikeGuidText(Case.Text)), Case.Guid);
    EFI_GUID Guid = {};
    EXPECT_EQ(ParseGuidText(Case.Text, &Guid), Case.Guid ? EFI_SUCCESS : EFI_UNSUPPORTED);
    // Guid is compared only after a successful parse; the upper-case and the lower-case text must
    // give the same bytes.
    if (Case.Guid) {
      EXPECT_EQ(std::memcmp(&Guid, &gEfiDevicePathProtocolGuid, sizeof(Guid)), 0);
    }
  }
  EXPECT_FALSE(LooksLikeGuidText(nullptr));
  // One value from each range of digits; a letter counts from ten, so 'c' is 10 + 2 = 12.
  EXPECT_EQ(HexDigitValue(u'7'), 7u);
  EXPECT_EQ(HexDigitValue(u'c'), 12u);
  EXPECT_EQ(HexDigitValue(u'F'), 15u);
}

} // namespace
} // namespace Host::Test

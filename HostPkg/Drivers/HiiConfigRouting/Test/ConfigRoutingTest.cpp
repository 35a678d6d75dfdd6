// Routing of configuration strings to the drivers that own them, and the default
// sections, through the installed protocol.
#include "HiiConfigRouting.h"
#include "TestBoard.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Host::Test {
namespace {

// A vendor hardware node with the given 16 GUID bytes, then the end node.
std::vector<UINT8> VendorPath(UINT8 First)
{
  // The node is 20 bytes long, a 4-byte header and 16 GUID bytes, with the length stored low byte
  // first. VendorPath(0x01) therefore gives the bytes 01 04 14 00, 01 to 10, 7f ff 04 00, which
  // are the digits of PATH_ONE.
  std::vector<UINT8> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  for (UINT8 Index = 0; Index < 16; Index++) {
    Path.push_back(UINT8(First + Index));
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Store GUID 11223344-5566-7788-99AA-BBCCDDEEFF00 in memory order.
constexpr EFI_GUID kStoreGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
// GUID digits follow memory order, so the first three fields of kStoreGuid appear with their low
// byte first: 0x11223344 becomes 44332211. These are macros so that the compiler can join them
// with neighbouring literals.
#define STORE_GUID u"GUID=443322116655887799aabbccddeeff00"
// Must stay equal to the bytes of VendorPath(0x01). PATH_TWO and PATH_THREE correspond in the same
// way to VendorPath(0x11) and VendorPath(0x21); if digits and bytes drift apart, the section finds
// no driver.
#define PATH_ONE u"&PATH=010414000102030405060708090a0b0c0d0e0f107fff0400"
#define PATH_TWO u"&PATH=010414001112131415161718191a1b1c1d1e1f207fff0400"
#define PATH_THREE u"&PATH=010414002122232425262728292a2b2c2d2e2f307fff0400"
// Store "A" of the first driver, "B" of the second.
#define HEADER_ONE STORE_GUID u"&NAME=0041" PATH_ONE
#define HEADER_TWO STORE_GUID u"&NAME=0042" PATH_TWO

// A driver's configuration access: records what it is given, answers as told.
struct TestDriver {
  // Must remain the first member, because Of turns the address of the protocol back into the
  // address of the driver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;
  EFI_BOOT_SERVICES *Bs = nullptr;
  // The installed device path points at this vector's storage, so it must not be changed or
  // resized once AddDriver has installed it.
  std::vector<UINT8> Path;
  EFI_HANDLE Handle = nullptr;
  std::u16string Answer;
  // An error here makes both Extract and Route fail with it; the test sets it after adding the
  // driver.
  EFI_STATUS Status = EFI_SUCCESS;
  size_t FailAt = 0; // where Progress points in the given string on a failure
  std::vector<std::u16string> Extracted;
  std::vector<std::u16string> Routed;

  static TestDriver &Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This)
  {
    // Valid as long as the pointer handed in is the Protocol member of a TestDriver, which holds
    // for the interfaces that AddDriver installs.
    return *reinterpret_cast<TestDriver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
  }

  // The request is recorded before Status is looked at, so a refused request counts as received
  // too. The answer is the fixed text in Answer, whatever elements were asked for, and so the
  // tests can tell the driver's words from the request's.
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                   const CHAR16 **Progress, CHAR16 **Results)
  {
    TestDriver &Self = Of(This);
    // ExportConfig asks with a null request. The marker keeps that apart from an empty string and
    // avoids building a string from null.
    Self.Extracted.push_back(Request == nullptr ? u"<all>" : Request);
    if (EFI_ERROR(Self.Status)) {
      *Progress = Request + Self.FailAt;
      return Self.Status;
    }
    VOID *Buffer = nullptr;
    // Counted in bytes and with room for the terminator, which the copy from c_str() includes.
    const UINTN Size = (Self.Answer.size() + 1) * sizeof(CHAR16);
    // The results come from pool because the receiver of a driver's results releases them with
    // FreePool.
    if (EFI_ERROR(Self.Bs->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Buffer, Self.Answer.c_str(), Size);
    *Results = static_cast<CHAR16 *>(Buffer);
    *Progress = Request == nullptr ? nullptr : Request + std::char_traits<CHAR16>::length(Request);
    return EFI_SUCCESS;
  }

  // Reports the end of the string on success, or the offset FailAt on an error, so a test can see
  // whether the position is carried back to the caller's own string.
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                 const CHAR16 **Progress)
  {
    TestDriver &Self = Of(This);
    Self.Routed.push_back(Configuration);
    *Progress =
        Configuration + (EFI_ERROR(Self.Status) ? Self.FailAt : std::char_traits<CHAR16>::length(Configuration));
    return Self.Status;
  }

  // Fills the third entry of the protocol. It does not touch its This argument, so StoreDriver's
  // protocol can use it as well.
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *)
  {
    return EFI_UNSUPPORTED;
  }
};

// Sets up three device paths: two with a recording driver on the same handle and a third, Bare,
// with nothing but the path. The third lets a test name a path that exists but has nobody to
// answer for it.
class ConfigRoutingTest : public BoardTest {
protected:
  ConfigRoutingTest()
  {
    EXPECT_EQ(Service_.Status(), EFI_SUCCESS);
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Routing = static_cast<const EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
    // The answer names a two-byte field at offset 0 even when a test asks for something else, as
    // the third row of kRouted does.
    One = &AddDriver(VendorPath(0x01), HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=1234");
    Two = &AddDriver(VendorPath(0x11), HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=56");
    // The third path is on a handle without configuration access.
    Bare = VendorPath(0x21);
    // A null handle asks InstallProtocolInterface to create a new one, so this path shares no
    // handle with the two drivers.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Bare.data()),
              EFI_SUCCESS);
  }

  // Returns a reference that stays valid while more drivers are added. The vector holds
  // unique_ptr, so its growth moves the pointers and not the drivers, and the installed interfaces
  // keep their addresses.
  TestDriver &AddDriver(std::vector<UINT8> Path, std::u16string Answer)
  {
    auto Driver = std::make_unique<TestDriver>();
    Driver->Protocol = {TestDriver::Extract, TestDriver::Route, TestDriver::Callback};
    Driver->Bs = Bs();
    // The path has to be in its final place before the install below, which passes the address of
    // its bytes.
    Driver->Path = std::move(Path);
    Driver->Answer = std::move(Answer);
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Driver->Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             Driver->Path.data()),
              EFI_SUCCESS);
    // Driver->Handle was filled in by the first install, so the configuration access lands on the
    // handle that carries the device path. The path in a string is what leads to this handle.
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Driver->Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &Driver->Protocol),
              EFI_SUCCESS);
    Drivers_.push_back(std::move(Driver));
    return *Drivers_.back();
  }

  // Clears the records between table rows, as all rows of a test share the same drivers. Answer,
  // Status and FailAt are kept.
  void Forget()
  {
    for (auto &Driver : Drivers_) {
      Driver->Extracted.clear();
      Driver->Routed.clear();
    }
  }

  // ExtractConfig's results as text, the status and where Progress ended.
  std::u16string Extract(const std::u16string &Request, EFI_STATUS &Status, const CHAR16 *&Progress)
  {
    CHAR16 *Results = nullptr;
    Status = Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Results);
    // The marker separates no result at all from an empty string, so a failing call that still
    // hands back a buffer is noticed.
    if (Results == nullptr) {
      return u"<none>";
    }
    std::u16string Text = Results;
    Bs()->FreePool(Results);
    return Text;
  }

  // Built before the constructor body runs, so the protocol can already be located there.
  HiiConfigRouting Service_{B()};
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  std::vector<std::unique_ptr<TestDriver>> Drivers_;
  // A member and not a local, because the installed device path points at its bytes for the length
  // of the test.
  std::vector<UINT8> Bare;
  TestDriver *One = nullptr;
  TestDriver *Two = nullptr;
};

using Strings = std::vector<std::u16string>;

// Shared by the ExtractConfig and RouteConfig tests. Both expect the same split between the
// drivers; Results is compared for extraction alone.
struct RouteCase {
  std::u16string_view Text;
  Strings ToOne; // what the first driver is given, in order
  Strings ToTwo;
  std::u16string_view Results; // ExtractConfig's answer
};

// The third row names the second driver first. Each driver gets its own section without the
// ampersand that joined them, and the answers come back in the order of the request, not of
// installation. In the last row the driver sees the upper-case digits unchanged, so they are
// folded for the path match and not in the string passed on.
const RouteCase kRouted[] = {
    {HEADER_ONE u"&OFFSET=0&WIDTH=2",
     {HEADER_ONE u"&OFFSET=0&WIDTH=2"},
     {},
     HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=1234"},
    {HEADER_TWO, {}, {HEADER_TWO}, HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=56"},
    {HEADER_TWO u"&OFFSET=0&WIDTH=1&" HEADER_ONE u"&OFFSET=4&WIDTH=4",
     {HEADER_ONE u"&OFFSET=4&WIDTH=4"},
     {HEADER_TWO u"&OFFSET=0&WIDTH=1"},
     HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=56&" HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=1234"},
    // The header's digits may come in upper case; the path still names the same handle.
    {u"GUID=4433221166558877"
     u"99AABBCCDDEEFF00&NAME=0041&PATH=01041400"
     u"0102030405060708090A0B0C0D0E0F10"
     u"7FFF0400",
     {u"GUID=4433221166558877"
      u"99AABBCCDDEEFF00&NAME=0041&PATH=01041400"
      u"0102030405060708090A0B0C0D0E0F10"
      u"7FFF0400"},
     {},
     HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=1234"},
};

TEST_F(ConfigRoutingTest, ExtractConfigHandsEachRequestToTheDriverOfItsPath)
{
  for (const RouteCase &Case : kRouted) {
    const std::u16string Request(Case.Text);
    SCOPED_TRACE(std::string(Request.begin(), Request.end()));
    Forget();
    EFI_STATUS Status = EFI_NOT_STARTED;
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(Extract(Request, Status, Progress), Case.Results);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Progress, Request.c_str() + Request.size());
    EXPECT_EQ(One->Extracted, Case.ToOne);
    EXPECT_EQ(Two->Extracted, Case.ToTwo);
    // Extraction must not reach a driver's Route; the RouteConfig test checks the reverse.
    EXPECT_TRUE(One->Routed.empty() && Two->Routed.empty());
  }
}

// The same texts serve here although they carry no VALUE pairs. Routing needs the header to find
// the driver and hands the elements on as they are, leaving their meaning to the driver.
TEST_F(ConfigRoutingTest, RouteConfigHandsEachResponseToTheDriverOfItsPath)
{
  for (const RouteCase &Case : kRouted) {
    const std::u16string Configuration(Case.Text);
    SCOPED_TRACE(std::string(Configuration.begin(), Configuration.end()));
    Forget();
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(Routing->RouteConfig(Routing, Configuration.c_str(), &Progress), EFI_SUCCESS);
    EXPECT_EQ(Progress, Configuration.c_str() + Configuration.size());
    EXPECT_EQ(One->Routed, Case.ToOne);
    EXPECT_EQ(Two->Routed, Case.ToTwo);
    EXPECT_TRUE(One->Extracted.empty() && Two->Extracted.empty());
  }
}

struct UnroutedCase {
  std::u16string_view Text;
  EFI_STATUS Status;
  std::u16string_view At; // Progress at its last occurrence
  size_t ReachedOne;      // sections the first driver saw before the failure
};

// A well-formed path that nobody owns gives EFI_NOT_FOUND at the GUID of its section, even when
// the path is empty. A malformed pair gives EFI_INVALID_PARAMETER at the pair itself: an odd count
// of digits such as 0104140 is an error of PATH. In the row that appends 7fff0400 to HEADER_ONE
// the digits run on from the path, adding a second end node.
const UnroutedCase kUnrouted[] = {
    // Nobody has the third path: its handle lacks configuration access.
    {STORE_GUID u"&NAME=0041" PATH_THREE u"&OFFSET=0&WIDTH=1", EFI_NOT_FOUND, u"GUID", 0},
    {HEADER_ONE u"&OFFSET=0&WIDTH=1&" STORE_GUID u"&NAME=0041" PATH_THREE, EFI_NOT_FOUND, u"GUID", 1},
    // Part of a driver's path, or its path with more after the end node, is no match.
    {STORE_GUID u"&NAME=0041&PATH=01041400"
                u"0102030405060708090a0b0c0d0e0f10",
     EFI_NOT_FOUND, u"GUID", 0},
    {HEADER_ONE u"7fff0400", EFI_NOT_FOUND, u"GUID", 0},
    {STORE_GUID u"&NAME=0041&PATH=", EFI_NOT_FOUND, u"GUID", 0},
    {STORE_GUID u"&NAME=0041&PATH=00", EFI_NOT_FOUND, u"GUID", 0},
    // Malformed sections stop the walk where they go wrong.
    {HEADER_ONE u"&OFFSET=0&WIDTH=1&" STORE_GUID u"&NAME=041" PATH_TWO, EFI_INVALID_PARAMETER, u"&NAME", 1},
    {HEADER_ONE u"&OFFSET=0&WIDTH=1&" STORE_GUID u"&NAME=0042&PATH=01041", EFI_INVALID_PARAMETER, u"&PATH", 1},
    {STORE_GUID u"&NAME=0041&PATH=0104140", EFI_INVALID_PARAMETER, u"&PATH", 0},
    {STORE_GUID, EFI_INVALID_PARAMETER, u"", 0},
    {u"NAME=0041" PATH_ONE, EFI_INVALID_PARAMETER, u"NAME", 0},
    {u"", EFI_INVALID_PARAMETER, u"", 0},
};

// Extraction and routing share the walk over sections as far as a caller can see, so both run the
// same table and must agree on status, position and drivers reached.
TEST_F(ConfigRoutingTest, StringsWithoutAnOwnerOrMalformedAreRefusedWhereTheyFail)
{
  for (const bool Extracting : {true, false}) {
    for (const UnroutedCase &Case : kUnrouted) {
      const std::u16string Text(Case.Text);
      SCOPED_TRACE(std::string(Text.begin(), Text.end()) + (Extracting ? " extract" : " route"));
      Forget();
      const size_t At = Case.At.empty() ? Text.size() : Text.rfind(Case.At);
      ASSERT_NE(At, std::u16string::npos);
      EFI_STATUS Status = EFI_NOT_STARTED;
      const CHAR16 *Progress = nullptr;
      if (Extracting) {
        // No results come back at all, even when the first driver had already answered its
        // section.
        EXPECT_EQ(Extract(Text, Status, Progress), u"<none>");
      } else {
        Status = Routing->RouteConfig(Routing, Text.c_str(), &Progress);
      }
      EXPECT_EQ(Status, Case.Status);
      EXPECT_EQ(Progress, Text.c_str() + At);
      // A count of 1 means that the first section was delivered before the second was found to be
      // bad. The string is not checked as a whole beforehand, so a failed RouteConfig may already
      // have changed a driver.
      EXPECT_EQ((Extracting ? One->Extracted : One->Routed).size(), Case.ReachedOne);
      EXPECT_TRUE(Two->Extracted.empty() && Two->Routed.empty());
    }
  }
}

// The driver reports a position in the section it was given, while the caller needs it in the
// complete string. The position has to be carried over by the length of everything in front of
// that section.
TEST_F(ConfigRoutingTest, DriverFailureKeepsItsProgressInTheCallersString)
{
  const std::u16string Section = HEADER_TWO u"&OFFSET=0&WIDTH=zz";
  const std::u16string Text = HEADER_ONE u"&OFFSET=0&WIDTH=2&" + Section;
  Two->Status = EFI_INVALID_PARAMETER;
  // An offset within Section alone. Text has an earlier WIDTH pair in the first section, so the
  // check below searches from the end.
  Two->FailAt = Section.find(u"&WIDTH");
  for (const bool Extracting : {true, false}) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    const CHAR16 *Progress = nullptr;
    if (Extracting) {
      EXPECT_EQ(Extract(Text, Status, Progress), u"<none>");
    } else {
      Status = Routing->RouteConfig(Routing, Text.c_str(), &Progress);
    }
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Progress, Text.c_str() + Text.rfind(u"&WIDTH"));
  }
  // One entry in each record, as the loop extracts once and routes once. Neither copy has the
  // ampersand in front of it.
  EXPECT_EQ(Two->Extracted, Strings{Section});
  EXPECT_EQ(Two->Routed, Strings{Section});
}

TEST_F(ConfigRoutingTest, ExportConfigJoinsEveryDriversAnswer)
{
  // A driver without stores refuses; its refusal is not part of the export.
  TestDriver &NoStorage = AddDriver(VendorPath(0x31), u"never");
  // Set after AddDriver, before the export. FailAt stays 0, so adding it to the null request
  // leaves Progress null.
  NoStorage.Status = EFI_NOT_FOUND;
  CHAR16 *Results = nullptr;
  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  ASSERT_NE(Results, nullptr);
  // The answers are joined in the order in which the drivers were installed, with one ampersand
  // between them and none at the end for the driver that refused.
  EXPECT_EQ(std::u16string(Results), One->Answer + u"&" + Two->Answer);
  Bs()->FreePool(Results);
  // The refusing driver is asked once like the others, and with a null request, which stands for
  // everything it has.
  for (TestDriver *Driver : {One, Two, &NoStorage}) {
    EXPECT_EQ(Driver->Extracted, Strings{u"<all>"});
  }
}

TEST_F(ConfigRoutingTest, MissingArgumentsAreInvalid)
{
  const CHAR16 *Progress = u"untouched";
  CHAR16 *Results = nullptr;
  EXPECT_EQ(Routing->ExtractConfig(Routing, nullptr, &Progress, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(Results, nullptr);
  // A valid header with an owner, so the missing pointer is the one reason left to refuse the
  // call.
  const std::u16string Request = HEADER_ONE;
  EXPECT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, nullptr), EFI_INVALID_PARAMETER);
  // Set again so that the null expected below must come from RouteConfig and not from the earlier
  // ExtractConfig call.
  Progress = u"untouched";
  EXPECT_EQ(Routing->RouteConfig(Routing, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(Routing->RouteConfig(Routing, Request.c_str(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->ExportConfig(Routing, nullptr), EFI_INVALID_PARAMETER);
  // Arguments are checked before a driver is called, even though the header names the first one.
  EXPECT_TRUE(One->Extracted.empty() && One->Routed.empty());
}

// Current values, then the defaults of ids 0 and 1, of store A; then store B's.
const std::u16string kAltConfig =
    HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=0001"
               u"&" HEADER_ONE u"&ALTCFG=0000&OFFSET=0&WIDTH=2&VALUE=0005"
               u"&" HEADER_ONE u"&ALTCFG=0001&OFFSET=0&WIDTH=2&VALUE=0009&OFFSET=2&WIDTH=1&VALUE=01"
               u"&" HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=07"
               u"&" HEADER_TWO u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=08";

// A lookup in kAltConfig. GUID, name and path each narrow the search, and leaving one out as null
// lets it match everything; a null id asks for the current values.
struct AltCase {
  bool WithGuid;
  const CHAR16 *Name;
  int Path; // 0 none, 1 or 2 the driver's
  int Id;   // -1 none
  EFI_STATUS Status;
  // The chosen section without its ALTCFG pair: HEADER_ONE, ALTCFG=0001 and the fields come back
  // as HEADER_ONE and the fields.
  std::u16string_view Answer;
};

// With neither name nor path, id 1 gives store A's section, because the first match in the string
// wins. Id 0 for store B is not found, although B has current values, so there is no fallback to
// them. Names are compared whole and by case, so both a and AB fail. Name B with the first
// driver's path fails too, since one section has to meet all the criteria.
const AltCase kAltCases[] = {
    {true, u"A", 1, -1, EFI_SUCCESS, HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=0001"},
    {true, u"A", 1, 0, EFI_SUCCESS, HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=0005"},
    {true, u"A", 1, 1, EFI_SUCCESS, HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=0009&OFFSET=2&WIDTH=1&VALUE=01"},
    {true, u"A", 1, 2, EFI_NOT_FOUND, u""},
    {true, u"B", 2, 1, EFI_SUCCESS, HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=08"},
    {true, u"B", 2, 0, EFI_NOT_FOUND, u""},
    {false, nullptr, 2, -1, EFI_SUCCESS, HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=07"},
    {false, u"B", 0, -1, EFI_SUCCESS, HEADER_TWO u"&OFFSET=0&WIDTH=1&VALUE=07"},
    {false, nullptr, 0, 1, EFI_SUCCESS, HEADER_ONE u"&OFFSET=0&WIDTH=2&VALUE=0009&OFFSET=2&WIDTH=1&VALUE=01"},
    {true, u"a", 1, -1, EFI_NOT_FOUND, u""},
    {true, u"B", 1, -1, EFI_NOT_FOUND, u""},
    {true, u"AB", 1, -1, EFI_NOT_FOUND, u""},
};

TEST_F(ConfigRoutingTest, GetAltConfigPicksTheSectionOfTheDefaultId)
{
  for (const AltCase &Case : kAltCases) {
    // Only the first character of the name is printed, so the AB row shows up as A.
    SCOPED_TRACE(testing::Message() << "name " << (Case.Name ? char(Case.Name[0]) : '-') << " path " << Case.Path
                                    << " id " << Case.Id);
    // For an id of -1 this holds 65535, but the call below then passes null and the value is not
    // used.
    const UINT16 Id = UINT16(Case.Id);
    const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        Case.Path == 0 ? nullptr : (Case.Path == 1 ? One : Two)->Path.data());
    CHAR16 *Answer = nullptr;
    EXPECT_EQ(Routing->GetAltConfig(Routing, kAltConfig.c_str(), Case.WithGuid ? &kStoreGuid : nullptr, Case.Name, Path,
                                    Case.Id < 0 ? nullptr : &Id, &Answer),
              Case.Status);
    if (Case.Status != EFI_SUCCESS) {
      // A search without a match must not leave a buffer behind that the caller would have to
      // free.
      EXPECT_EQ(Answer, nullptr);
      continue;
    }
    ASSERT_NE(Answer, nullptr);
    EXPECT_EQ(std::u16string(Answer), Case.Answer);
    Bs()->FreePool(Answer);
  }
}

// Each string has to be reported as malformed rather than as having no match, so errors in a
// section take precedence over EFI_NOT_FOUND.
TEST_F(ConfigRoutingTest, GetAltConfigRefusesMalformedStrings)
{
  // Differs from kStoreGuid in the last byte, so no section matches. In the first case the search
  // must then go on past the good section to the one that lacks its PATH.
  constexpr EFI_GUID kOther = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
  const std::u16string kCases[] = {
      HEADER_ONE u"&OFFSET=0&WIDTH=1&VALUE=00&" STORE_GUID u"&NAME=0041",
      HEADER_ONE u"&ALTCFG=&OFFSET=0&WIDTH=1&VALUE=00",
      HEADER_ONE u"&ALTCFG=10000&OFFSET=0&WIDTH=1&VALUE=00",
      u"GUID=00&NAME=0041" PATH_ONE,
  };
  // The strings fail for a missing PATH, an empty ALTCFG, an ALTCFG of 10000, which does not fit
  // the 16 bits of an id, and a GUID with too few digits.
  const UINT16 Id = 0;
  for (const std::u16string &Text : kCases) {
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    CHAR16 *Answer = nullptr;
    EXPECT_EQ(Routing->GetAltConfig(Routing, Text.c_str(), &kOther, nullptr, nullptr, &Id, &Answer),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Answer, nullptr);
  }
  CHAR16 *Answer = nullptr;
  EXPECT_EQ(Routing->GetAltConfig(Routing, nullptr, nullptr, nullptr, nullptr, nullptr, &Answer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->GetAltConfig(Routing, kAltConfig.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

// A driver with an 8-byte store that answers through the routing protocol's own block
// conversions, as the firmware's drivers do.
struct StoreDriver {
  // Kept first for the same reason as in TestDriver: Of casts the protocol's address to the
  // driver's.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;
  const EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  // Starts as zeros, which the first row of kStoreCases expects to read back around its two bytes.
  std::array<UINT8, 8> Store{};

  static StoreDriver &Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This)
  {
    return *reinterpret_cast<StoreDriver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
  }
  // BlockToConfig takes the results before the progress, the reverse of this function's own order.
  // The request is the section passed to the driver, so Progress refers to that string.
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                   const CHAR16 **Progress, CHAR16 **Results)
  {
    StoreDriver &Self = Of(This);
    return Self.Routing->BlockToConfig(Self.Routing, Request, Self.Store.data(), Self.Store.size(), Results, Progress);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                 const CHAR16 **Progress)
  {
    StoreDriver &Self = Of(This);
    // A local copy, because ConfigToBlock replaces the capacity with the highest index written.
    UINTN Size = Self.Store.size();
    return Self.Routing->ConfigToBlock(Self.Routing, Configuration, Self.Store.data(), &Size, Progress);
  }
};

struct StoreCase {
  std::u16string_view Routed;    // elements routed to the store
  std::u16string_view Extracted; // the response to OFFSET=0&WIDTH=8 afterwards
};

// The rows build on one another, so their order matters. The first puts ef at byte 2 and be at
// byte 3; the second adds 11 at byte 0 and 77 at byte 7 and still expects beef in the middle. The
// third replaces all eight bytes.
constexpr StoreCase kStoreCases[] = {
    {u"&OFFSET=2&WIDTH=2&VALUE=beef", u"00000000beef0000"},
    {u"&OFFSET=0&WIDTH=1&VALUE=11&OFFSET=7&WIDTH=1&VALUE=77", u"77000000beef0011"},
    {u"&OFFSET=0&WIDTH=8&VALUE=0807060504030201", u"0807060504030201"},
};

// Runs the complete loop: RouteConfig finds the driver, which calls back into the same protocol to
// convert, and ExtractConfig returns the stored bytes the same way. The protocol must therefore
// cope with being called again from inside its own call.
TEST_F(ConfigRoutingTest, RoutedValuesComeBackThroughTheDriversOwnStore)
{
  // The driver and its path are locals of the test, so both interfaces are uninstalled at the end,
  // before the memory they point to goes away.
  StoreDriver Driver;
  Driver.Protocol = {StoreDriver::Extract, StoreDriver::Route, TestDriver::Callback};
  Driver.Routing = Routing;
  // Gives GUID bytes 41 to 50, matching the digits in Header below and differing from the paths
  // the fixture installs.
  std::vector<UINT8> Path = VendorPath(0x41);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &Driver.Protocol),
      EFI_SUCCESS);
  const std::u16string Header = STORE_GUID u"&NAME=0043&PATH=010414004142434445464748494a4b4c4d4e4f507fff0400";
  for (const StoreCase &Case : kStoreCases) {
    const std::u16string Configuration = Header + std::u16string(Case.Routed);
    SCOPED_TRACE(std::string(Configuration.begin(), Configuration.end()));
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(Routing->RouteConfig(Routing, Configuration.c_str(), &Progress), EFI_SUCCESS);
    EXPECT_EQ(Progress, Configuration.c_str() + Configuration.size());
    EFI_STATUS Status = EFI_NOT_STARTED;
    // Asks for the whole store, so bytes that the routed fields did not name are checked as well.
    const std::u16string Request = Header + u"&OFFSET=0&WIDTH=8";
    EXPECT_EQ(Extract(Request, Status, Progress), Request + u"&VALUE=" + std::u16string(Case.Extracted));
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  // A store too small for the response: the driver's refusal comes back unchanged.
  const std::u16string Oversized = Header + u"&OFFSET=7&WIDTH=2&VALUE=0102";
  const CHAR16 *Progress = nullptr;
  // The field would end at 7 + 2 = 9, past the 8 bytes of the store, so ConfigToBlock refuses it
  // inside the driver and RouteConfig passes that status on.
  EXPECT_EQ(Routing->RouteConfig(Routing, Oversized.c_str(), &Progress), EFI_BUFFER_TOO_SMALL);
  // Still the highest byte of 0807060504030201 from the last row. Had the part that fits been
  // written, the low byte 02 would be here.
  EXPECT_EQ(Driver.Store[7], 0x08);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &gEfiHiiConfigAccessProtocolGuid, &Driver.Protocol), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, Path.data()), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test

// Package lists found by GUID, form sets collected from them, configuration headers and
// the form browser's values of a store, through the board's database and routing.
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "HiiPackageBuilder.h"
#include "Images.h"
#include "Memory.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::IsEmpty;

// The first three fields lie little-endian in memory, so the bytes begin 61 DF E4 8B CA 93 D2 11.
// Header tests expect that spelling, not the order written here.
constexpr EFI_GUID kGlobalGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// Differs from kListB only in the last digit of the first field, so a lookup has to compare that
// field in full to tell the lists apart.
constexpr EFI_GUID kListA = {0x2D6F0E11, 0x51B4, 0x4A26, {0x8C, 0x3E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
constexpr EFI_GUID kListB = {0x2D6F0E12, 0x51B4, 0x4A26, {0x8C, 0x3E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
constexpr EFI_GUID kStoreGuid = {0x9A1C7E40, 0x3B2D, 0x4C11, {0x90, 0x8F, 0x7E, 0x6D, 0x5C, 0x4B, 0x3A, 0x29}};

// VenHw-like node of 8 bytes: type 1, sub-type 4 ... then the end node.
constexpr UINT8 kVendorPath[] = {0x01, 0x04, 0x08, 0x00, 0xAB, 0xCD, 0xEF, 0x10, 0x7F, 0xFF, 0x04, 0x00};

std::u16string Text(const CHAR16 *String)
{
  // A null result becomes visible text, so a failed call shows up as a mismatch and does not
  // construct a string from a null pointer.
  return String != nullptr ? std::u16string(String) : std::u16string(u"(null)");
}

// A FORM_SET opcode with Classes class GUIDs, then an END.
Bytes FormSetOps(UINT16 Title, UINT8 Classes)
{
  Bytes Ops;
  // The length has only 7 bits in the opcode header. The fixed part is 23 bytes, so two classes
  // give 23 + 32 = 55, and more than six would spill into the scope bit.
  const UINT8 Length = UINT8(sizeof(EFI_IFR_FORM_SET) + Classes * sizeof(EFI_GUID));
  Ops.push_back(EFI_IFR_FORM_SET_OP);
  // The top bit opens a scope, which the END opcode below closes.
  Ops.push_back(UINT8(Length | 0x80));
  Append(Ops, &kStoreGuid, sizeof(kStoreGuid));
  Append(Ops, &Title, sizeof(Title));
  const UINT16 Help = UINT16(Title + 1);
  Append(Ops, &Help, sizeof(Help));
  // The flags byte carries the number of class GUIDs that follow, so it must agree with the loop
  // below.
  Ops.push_back(Classes);
  for (UINT8 Index = 0; Index < Classes; Index++) {
    Append(Ops, &kGlobalGuid, sizeof(kGlobalGuid));
  }
  Ops.push_back(EFI_IFR_END_OP);
  Ops.push_back(2);
  return Ops;
}

// A forms package holding Ops after an opening opcode of another kind.
Bytes FormsPackageOf(const Bytes &Ops, bool LeadingOther = true)
{
  Bytes Body;
  if (LeadingOther) {
    // The second byte is the opcode's length and must stay equal to the 6 bytes given, since a
    // walker uses it to step on to the FORM_SET.
    Body = {0x5F, 0x06, 1, 2, 3, 4}; // a GUID-extension-like opcode of 6 bytes
  }
  Body.insert(Body.end(), Ops.begin(), Ops.end());
  Bytes Package;
  // The package length counts its own header as well as the opcodes.
  PackageHeader(Package, sizeof(EFI_HII_PACKAGE_HEADER) + Body.size(), EFI_HII_PACKAGE_FORMS);
  Append(Package, Body.data(), Body.size());
  return Package;
}

// A browser that keeps one results text for every store, and records what it was given.
struct TestBrowser {
  // Has to stay the first member: From() turns the protocol pointer the library passes back into
  // the whole object by a plain cast.
  EFI_FORM_BROWSER2_PROTOCOL Protocol{};
  // Unset means that the browser holds no data, which Callback reports differently from an empty
  // text.
  std::optional<std::u16string> Results;
  std::u16string LastSet;
  std::u16string LastName;
  // Makes Callback fail for reads and writes alike, though the name is still recorded.
  bool Refuse = false;

  static TestBrowser &From(const EFI_FORM_BROWSER2_PROTOCOL *This)
  {
    return *reinterpret_cast<TestBrowser *>(const_cast<EFI_FORM_BROWSER2_PROTOCOL *>(This));
  }
  // A write replaces Results, so the next read returns exactly what was last set. A read works in
  // two steps: a buffer that is too small gets the needed size back, and the repeated call gets
  // the text.
  static EFI_STATUS EFIAPI Callback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *Size, EFI_STRING Data,
                                    BOOLEAN Retrieve, const EFI_GUID *, const CHAR16 *Name)
  {
    TestBrowser &Self = From(This);
    Self.LastName = Name != nullptr ? Name : u"";
    if (Self.Refuse) {
      return EFI_NOT_FOUND;
    }
    if (!Retrieve) {
      Self.LastSet = Data;
      Self.Results = Self.LastSet;
      return EFI_SUCCESS;
    }
    // No data is a success with size 0, not an error, so the caller has to handle it without a
    // second call.
    if (!Self.Results) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    // The size is in bytes and includes the terminator: a text of 5 characters needs 12.
    const UINTN Needed = (Self.Results->size() + 1) * sizeof(CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Data, Self.Results->c_str(), Needed);
    *Size = Needed;
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(TestBrowser, Protocol) == 0);

class HiiConfigTest : public FirmwareTest {
protected:
  // Database_ and Routing_ are built first, in the order they are declared, so both exist when
  // HiiServicesSetup runs in the body.
  HiiConfigTest() : Database_(B()), Routing_(B()), Browser_(SharedBrowser())
  {
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    // Browser_ is a reference, so this resets the shared instance itself and drops the results and
    // refusal left by an earlier test. The callback has to be set afterwards, as the reset clears
    // it too.
    Browser_ = TestBrowser{};
    Browser_.Protocol.BrowserCallback = TestBrowser::Callback;
  }

  // The library keeps the browser it found for the life of the program, as an image
  // would: every test's board gets the same instance.
  static TestBrowser &SharedBrowser()
  {
    static TestBrowser Browser;
    return Browser;
  }
  ~HiiConfigTest() override
  {
    // These globals outlive the fixture. They are cleared before the members and the base are
    // destroyed, so that none is left pointing into a board that is gone.
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  // The database keeps one list per GUID and driver: each list gets a driver of its own.
  EFI_HII_HANDLE AddList(const EFI_GUID &Guid, const std::vector<Bytes> &Packages)
  {
    // A null handle asks for a new one. The protocol installed has no interface and serves only to
    // bring the handle into being, with kListB borrowed as its GUID.
    EFI_HANDLE Driver = nullptr;
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Driver, &kListB, EFI_NATIVE_INTERFACE, nullptr))) {
      return nullptr;
    }
    const Bytes Array = PackageArray(Packages);
    // The packages are already joined into one array, so a single argument is passed and nullptr
    // ends the variable list.
    return AddHiiPackageList(&Guid, Driver, Array.data(), nullptr);
  }

  // Called by the tests that want a browser, and left out where its absence is the point. It
  // returns void because ASSERT_EQ leaves the function with a plain return.
  void InstallBrowser()
  {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, &Browser_.Protocol),
        EFI_SUCCESS);
  }

  // Counts the pool allocations recorded for the current image. Tests compare the count before and
  // after a call to see that its temporary strings were freed.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // A driver handle with kVendorPath as its device path, or one with no path at all.
  static EFI_HANDLE DriverHandle(bool WithPath)
  {
    EFI_HANDLE Handle = nullptr;
    // A handle exists only while it carries a protocol, so the one without a path gets kStoreGuid
    // with a null interface.
    const EFI_STATUS Status = WithPath
                                  ? gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid,
                                                                  EFI_NATIVE_INTERFACE, (VOID *)kVendorPath)
                                  : gBS->InstallProtocolInterface(&Handle, &kStoreGuid, EFI_NATIVE_INTERFACE, nullptr);
    return EFI_ERROR(Status) ? nullptr : Handle;
  }

  // Kept ahead of Routing_, since members are constructed in this order and destroyed in the
  // reverse one.
  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  TestBrowser &Browser_;
};

// ---- Headers ----

TEST_F(HiiConfigTest, HeaderSpellsGuidBytesNameCharactersAndPathBytesInLowerCase)
{
  struct Case {
    const char *What;
    const EFI_GUID *Guid;
    const CHAR16 *Name;
    std::u16string Expected;
  };
  // Each name character becomes four hex digits, most significant first: 'A' gives 0041 and U+20AC
  // gives 20ac. A null GUID, name or driver leaves its value empty but keeps the label.
  const Case kCases[] = {
      {"guid and one-letter name", &kGlobalGuid, u"A", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH="},
      {"name with a wide character", nullptr, u"B\u20AC", u"GUID=&NAME=004220ac&PATH="},
      {"nothing", nullptr, nullptr, u"GUID=&NAME=&PATH="},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    EFI_STRING Header = HiiBuildConfigHeader(C.Guid, C.Name, nullptr);
    EXPECT_EQ(Text(Header), C.Expected);
    PoolFree(Header);
  }
}

TEST_F(HiiConfigTest, HeaderOfADriverHandleCarriesItsDevicePathWithTheEndNode)
{
  EFI_HANDLE Driver = DriverHandle(true);
  ASSERT_NE(Driver, nullptr);
  EFI_STRING Header = HiiBuildConfigHeader(&kGlobalGuid, u"Setup", Driver);
  // The 12 bytes of kVendorPath give 24 digits, of which the last eight, 7fff0400, are the end
  // node.
  EXPECT_EQ(Text(Header), u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00530065007400750070&PATH="
                          u"01040800abcdef107fff0400");
  PoolFree(Header);

  EFI_HANDLE Bare = DriverHandle(false);
  ASSERT_NE(Bare, nullptr);
  // A driver that was given but has no path yields no header at all, unlike a null driver, which
  // yields an empty PATH.
  EXPECT_EQ(HiiBuildConfigHeader(&kGlobalGuid, u"Setup", Bare), nullptr) << "a handle without a path";
}

TEST_F(HiiConfigTest, LowerConfigHexChangesValuesOnly)
{
  // The labels are upper case and contain letters from A to F themselves, as in OFFSET, so the
  // conversion may only touch what stands between '=' and '&'.
  const std::pair<std::u16string, std::u16string> kCases[] = {
      {u"GUID=ABcD&NAME=ABCD", u"GUID=abcd&NAME=abcd"},
      {u"&OFFSET=1A&WIDTH=2&VALUE=FFEE", u"&OFFSET=1a&WIDTH=2&VALUE=ffee"},
      {u"NAME=XYZ&PATH=AB", u"NAME=XYZ&PATH=ab"}, // only A-F change
  };
  for (const auto &[In, Out] : kCases) {
    // The conversion works in place, so it gets a copy that can be written to.
    std::u16string Buffer = In;
    EXPECT_EQ(Text(HiiLowerConfigHex(Buffer.data())), Out);
  }
}

TEST_F(HiiConfigTest, HeaderMatchesComparesGuidAndNameButNeverThePath)
{
  std::u16string Header = u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=0104";
  struct Case {
    const char *What;
    const EFI_GUID *Guid;
    const CHAR16 *Name;
    BOOLEAN Expected;
  };
  // A null GUID or name is not compared. "AB" is spelled 00410042 and begins with the header's
  // 0041, so that case shows that a matching beginning is not enough.
  const Case kCases[] = {
      {"neither", nullptr, nullptr, TRUE},
      {"same guid", &kGlobalGuid, nullptr, TRUE},
      {"other guid", &kStoreGuid, nullptr, FALSE},
      {"same name", nullptr, u"A", TRUE},
      {"longer name", nullptr, u"AB", FALSE},
      {"both same", &kGlobalGuid, u"A", TRUE},
      {"guid same, name not", &kGlobalGuid, u"B", FALSE},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(HiiConfigHeaderMatches(Header.data(), C.Guid, C.Name), C.Expected);
  }
  std::u16string Any = u"garbage";
  // With nothing to compare, even a text that is no header matches; asking for a GUID makes the
  // missing segment count.
  EXPECT_TRUE(HiiConfigHeaderMatches(Any.data(), nullptr, nullptr));
  EXPECT_FALSE(HiiConfigHeaderMatches(Any.data(), &kGlobalGuid, nullptr)) << "no GUID= segment";
}

TEST_F(HiiConfigTest, SegmentsNeedBothMarkersInBothStrings)
{
  // A segment runs from the start marker to the stop marker. Same has its GUID segment after two
  // other characters, so the marker has to be searched for, and Longer differs only in the extra
  // 'c' before the stop.
  std::u16string First = u"GUID=ab&NAME=01&PATH=";
  std::u16string Same = u"xxGUID=ab&NAME=02";
  std::u16string NoStop = u"GUID=ab";
  std::u16string Longer = u"GUID=abc&NAME=01";
  EXPECT_TRUE(HiiCompareConfigSegments(First.data(), Same.data(), u"GUID=", u"&NAME="));
  EXPECT_FALSE(HiiCompareConfigSegments(First.data(), Same.data(), u"&NAME=", u"&PATH=")) << "no stop in second";
  EXPECT_FALSE(HiiCompareConfigSegments(First.data(), NoStop.data(), u"GUID=", u"&NAME="));
  EXPECT_FALSE(HiiCompareConfigSegments(First.data(), Longer.data(), u"GUID=", u"&NAME="));
  EXPECT_FALSE(HiiCompareConfigSegments(First.data(), Same.data(), u"OFFSET=", u"&"));
}

// ---- Package lists ----

TEST_F(HiiConfigTest, HandlesAreCollectedByPackageListGuidInOrder)
{
  // The list of the other GUID is added between the two of kListA, so the filter has to step over
  // it and still keep the order of adding.
  EFI_HII_HANDLE A1 = AddList(kListA, {GuidPackage(24)});
  EFI_HII_HANDLE B1 = AddList(kListB, {GuidPackage(24)});
  EFI_HII_HANDLE A2 = AddList(kListA, {StringPackage("en-US", {u"x"})});
  ASSERT_NE(A1, nullptr);
  ASSERT_NE(B1, nullptr);
  ASSERT_NE(A2, nullptr);

  EFI_HII_HANDLE *OfA = HiiCollectHandles(&kListA);
  ASSERT_NE(OfA, nullptr);
  EXPECT_EQ(OfA[0], A1);
  EXPECT_EQ(OfA[1], A2);
  // The array ends with a null handle, which is the only sign of its length; the caller frees it.
  EXPECT_EQ(OfA[2], nullptr);
  PoolFree(OfA);

  EFI_HII_HANDLE *All = HiiCollectHandles(nullptr);
  ASSERT_NE(All, nullptr);
  std::vector<EFI_HII_HANDLE> Listed;
  for (UINTN Index = 0; All[Index] != nullptr; Index++) {
    Listed.push_back(All[Index]);
  }
  EXPECT_EQ(Listed, (std::vector<EFI_HII_HANDLE>{A1, B1, A2}));
  PoolFree(All);

  // When no list matches, the result is null and not an array holding just the end mark.
  EXPECT_EQ(HiiCollectHandles(&kGlobalGuid), nullptr);
  EFI_GUID Guid{};
  ASSERT_EQ(HiiPackageListGuidOf(B1, &Guid), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&Guid, &kListB));
  EXPECT_THAT(Assertions(), IsEmpty());
}

TEST_F(HiiConfigTest, FormSetOpsOfEveryFormsPackageComeBackToBack)
{
  // The titles and class counts differ, so the comparison below would notice form sets that were
  // swapped or cut short.
  const Bytes First = FormSetOps(0x10, 0);
  const Bytes Second = FormSetOps(0x20, 2);
  // A second FORM_SET in one package is not taken; string packages are skipped.
  Bytes TwoInOne = Second;
  const Bytes Third = FormSetOps(0x30, 1);
  TwoInOne.insert(TwoInOne.end(), Third.begin(), Third.end());
  EFI_HII_HANDLE Handle =
      AddList(kListA, {FormsPackageOf(First), StringPackage("en-US", {u"t"}), FormsPackageOf(TwoInOne, false)});
  ASSERT_NE(Handle, nullptr);

  EFI_IFR_FORM_SET *Ops = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiCollectFormSetOps(Handle, &Ops, &Size), EFI_SUCCESS);
  // With the 23-byte fixed part, the first opcode is 23 bytes and the second, with two classes,
  // 55, so 78 bytes are expected in all.
  const size_t FirstLength = First.size() - 2; // without the END opcode
  const size_t SecondLength = Second.size() - 2;
  ASSERT_EQ(Size, FirstLength + SecondLength);
  const auto *Bytes8 = reinterpret_cast<const UINT8 *>(Ops);
  EXPECT_EQ(Bytes(Bytes8, Bytes8 + FirstLength), Bytes(First.begin(), First.begin() + FirstLength));
  EXPECT_EQ(Bytes(Bytes8 + FirstLength, Bytes8 + Size), Bytes(Second.begin(), Second.begin() + SecondLength));
  PoolFree(Ops);

  EFI_HII_HANDLE NoForms = AddList(kListB, {GuidPackage(24)});
  // Ops gets a pointer that is not null, and Size still holds the earlier total, so the checks
  // below prove that the failing call resets both.
  Ops = reinterpret_cast<EFI_IFR_FORM_SET *>(&Size);
  EXPECT_EQ(HiiCollectFormSetOps(NoForms, &Ops, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Ops, nullptr);
  EXPECT_EQ(Size, 0U);
}

TEST_F(HiiConfigTest, FormSetWalkStopsAtAnOpcodeThatRunsPastItsPackage)
{
  // An opcode claiming 0x7F bytes in a package that has far fewer: nothing is read past it.
  Bytes Broken = {0x5F, 0x7F, 0, 0};
  EFI_HII_HANDLE Handle = AddList(kListA, {FormsPackageOf(Broken, false), FormsPackageOf(FormSetOps(1, 0))});
  ASSERT_NE(Handle, nullptr);
  EFI_IFR_FORM_SET *Ops = nullptr;
  UINTN Size = 0;
  // The broken package adds nothing but does not fail the call either, so the one form set comes
  // from the second package.
  ASSERT_EQ(HiiCollectFormSetOps(Handle, &Ops, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_IFR_FORM_SET)) << "the next package is still walked";
  PoolFree(Ops);
}

// ---- The browser's values ----

TEST_F(HiiConfigTest, WithoutABrowserNothingIsReadOrWritten)
{
  // The nines let the check at the end show that a failed read leaves the caller's block alone.
  UINT8 Block[4] = {9, 9, 9, 9};
  EXPECT_EQ(HiiBrowserCall(&kStoreGuid, u"Store", nullptr), nullptr);
  EXPECT_FALSE(HiiReadBrowserData(&kStoreGuid, u"Store", sizeof(Block), Block));
  EXPECT_FALSE(HiiWriteBrowserData(&kStoreGuid, u"Store", sizeof(Block), Block, nullptr));
  EXPECT_EQ(Block[0], 9);
}

TEST_F(HiiConfigTest, BrowserWithoutDataGivesAnEmptyString)
{
  InstallBrowser();
  // An installed browser without data gives an empty string that must be freed, while null is the
  // answer when there is no browser.
  EFI_STRING Results = HiiBrowserCall(&kStoreGuid, u"Store", nullptr);
  ASSERT_NE(Results, nullptr);
  EXPECT_EQ(Text(Results), u"");
  PoolFree(Results);
}

TEST_F(HiiConfigTest, StoreWrittenToTheBrowserReadsBackThroughTheRouting)
{
  InstallBrowser();
  // Taken after the browser is installed, so that allocations made by the installation do not
  // count.
  const size_t Before = PoolBlocks();
  const UINT8 Written[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  ASSERT_TRUE(HiiWriteBrowserData(&kStoreGuid, u"Store", sizeof(Written), Written, nullptr));
  EXPECT_EQ(Browser_.LastName, u"Store");
  EXPECT_EQ(Browser_.LastSet.rfind(u"OFFSET=0&WIDTH=", 0), 0U) << "the browser gets the elements alone";
  // A value is written as a number with its last byte first, so the block 11 22 33 44 55 66 reads
  // 665544332211.
  EXPECT_NE(Browser_.LastSet.find(u"VALUE=665544332211"), std::u16string::npos)
      << std::string(Browser_.LastSet.begin(), Browser_.LastSet.end());

  UINT8 Read[6] = {};
  ASSERT_TRUE(HiiReadBrowserData(&kStoreGuid, u"Store", sizeof(Read), Read));
  EXPECT_EQ(Bytes(Read, Read + 6), Bytes(Written, Written + 6));

  // One element: only its bytes are handed over.
  const UINT8 Patch[6] = {0, 0, 0xAA, 0xBB, 0, 0};
  // The request limits the write to bytes 2 and 3 of the block, AA BB, which are spelled bbaa. The
  // zeros around them must not be sent.
  ASSERT_TRUE(HiiWriteBrowserData(&kStoreGuid, u"Store", sizeof(Patch), Patch, u"&OFFSET=2&WIDTH=2"));
  EXPECT_EQ(Browser_.LastSet.rfind(u"OFFSET=2&WIDTH=2", 0), 0U);
  EXPECT_NE(Browser_.LastSet.find(u"VALUE=bbaa"), std::u16string::npos);
  EXPECT_EQ(PoolBlocks(), Before) << "every string built was freed";

  // From here on the browser fails every call, which takes both directions through their error
  // paths; the block count shows that these free their strings too.
  Browser_.Refuse = true;
  EXPECT_FALSE(HiiWriteBrowserData(&kStoreGuid, u"Store", sizeof(Patch), Patch, nullptr));
  EXPECT_FALSE(HiiReadBrowserData(&kStoreGuid, u"Store", sizeof(Read), Read));
  EXPECT_EQ(PoolBlocks(), Before);
}

// ---- A driver's buffer store ----

TEST_F(HiiConfigTest, ExtractOfABufferStoreGivesTheWholeStoreUnlessAnElementIsAsked)
{
  EFI_HANDLE Driver = DriverHandle(true);
  ASSERT_NE(Driver, nullptr);
  EFI_STRING Made = HiiBuildConfigHeader(&kStoreGuid, u"Store", Driver);
  ASSERT_NE(Made, nullptr);
  // Text() makes its own copy, so the pool string can be freed right after.
  const std::u16string Header = Text(Made);
  PoolFree(Made);
  const UINT8 Block[4] = {0x11, 0x22, 0x33, 0x44};
  // The width made for a whole-store request has 16 digits, whereas a width the caller asked for
  // comes back as it was written, as in the last case. The value again has the last byte first.
  const std::u16string WholeStore = Header + u"&OFFSET=0&WIDTH=0000000000000004&VALUE=44332211";

  struct Case {
    const char *What;
    std::optional<std::u16string> Request;
    std::u16string Expected;
    // Where Progress ends: -1 NULL, else characters into the request.
    long ProgressAt;
  };
  const std::u16string Asked = Header + u"&OFFSET=2&WIDTH=2";
  // Without a request Progress has nothing to point into and becomes null. Otherwise it ends
  // behind the last character of the request, also when that is only a header.
  const Case kCases[] = {
      {"no request", std::nullopt, WholeStore, -1},
      {"the header alone", Header, WholeStore, long(Header.size())},
      {"one element", Asked, Asked + u"&VALUE=4433", long(Asked.size())},
  };
  const size_t Before = PoolBlocks();
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    const CHAR16 *Request = C.Request ? C.Request->c_str() : nullptr;
    // Starts as a pointer that is not null, so the first case passes only if the call really sets
    // it to null.
    const CHAR16 *Progress = u"untouched";
    EFI_STRING Results = nullptr;
    ASSERT_EQ(HiiExtractBufferStore(&kStoreGuid, u"Store", Driver, Block, sizeof(Block), Request, &Progress, &Results),
              EFI_SUCCESS);
    EXPECT_EQ(Text(Results), C.Expected);
    if (C.ProgressAt < 0) {
      EXPECT_EQ(Progress, nullptr);
    } else {
      EXPECT_EQ(Progress, Request + C.ProgressAt);
    }
    PoolFree(Results);
  }
  EXPECT_EQ(PoolBlocks(), Before) << "the whole-store request built on the way was freed";

  // With no request the call has to build the header itself, and that fails for a handle without a
  // path.
  EFI_HANDLE Bare = DriverHandle(false);
  ASSERT_NE(Bare, nullptr);
  const CHAR16 *Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(HiiExtractBufferStore(&kStoreGuid, u"Store", Bare, Block, sizeof(Block), nullptr, &Progress, &Results),
            EFI_OUT_OF_RESOURCES)
      << "no header without the driver's path";
  EXPECT_EQ(Results, nullptr);
}

TEST_F(HiiConfigTest, RouteIntoABufferStoreWritesItsElementsAndRefusesOnePastTheStoreWhole)
{
  const std::u16string Header = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00";
  // Bytes AA and BB land at offsets 1 and 2 of the 4-byte store. The element in Past would cover
  // offsets 3 and 4, one byte beyond the end.
  const std::u16string Inside = u"&OFFSET=1&WIDTH=2&VALUE=bbaa";
  const std::u16string Past = u"&OFFSET=3&WIDTH=2&VALUE=ddcc";
  struct Case {
    const char *What;
    std::u16string Configuration;
    EFI_STATUS Status;
    Bytes Block;
    // Where Progress ends, in characters into the configuration.
    size_t ProgressAt;
  };
  // One element past the end refuses the whole configuration: the block stays zero even where a
  // good element came first. Progress then points at the '&' that begins the refused element,
  // which is behind Inside in the second case and right behind the header in the third.
  const Case kCases[] = {
      {"an element inside", Header + Inside, EFI_SUCCESS, {0, 0xAA, 0xBB, 0}, (Header + Inside).size()},
      {"an element past the end after one inside",
       Header + Inside + Past,
       EFI_INVALID_PARAMETER,
       {0, 0, 0, 0},
       (Header + Inside).size()},
      {"an element past the end first", Header + Past + Inside, EFI_INVALID_PARAMETER, {0, 0, 0, 0}, Header.size()},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    // Zeroed anew for each case, so bytes written by the first one cannot show up in the refused
    // ones.
    UINT8 Block[4] = {};
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(HiiRouteBufferStore(C.Configuration.c_str(), Block, sizeof(Block), &Progress), C.Status);
    EXPECT_EQ(Bytes(Block, Block + 4), C.Block);
    EXPECT_EQ(Progress, C.Configuration.c_str() + C.ProgressAt);
  }
}

} // namespace
} // namespace Host::Test

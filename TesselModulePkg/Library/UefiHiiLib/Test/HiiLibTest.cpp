// Package lists and strings of an image in the board's HII database: registration,
// languages, strings written into a list's languages and read in the best one.
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "HiiPackageBuilder.h"
#include "Memory.h"

#include <Guid/GlobalVariable.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::IsEmpty;

// AddStrings and the AddHiiPackageList tests register under this GUID. It differs from
// kGuidPackageGuid in its first field and last byte, so the bytes compared in an export show which
// of the two was written.
constexpr EFI_GUID kListGuid = {0x6E2B4A01, 0x9C3D, 0x4E5F, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};
constexpr EFI_GUID kDataGuid = kGuidPackageGuid;

class HiiLibTest : public FirmwareTest {
protected:
  // The members are constructed before this body runs, so the database and routing objects exist
  // when the library's setup functions look for their protocols. EXPECT is used because gtest's
  // fatal ASSERT macros cannot be used in a constructor.
  HiiLibTest() : Database_(B()), Routing_(B())
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_THAT(Assertions(), IsEmpty()) << "the required HII protocols are there";
  }
  ~HiiLibTest() override
  {
    // These globals outlive the test, while Database_ and Routing_ are destroyed right after this
    // body. Clearing them keeps the next test from reaching objects that are gone.
    gRT = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  // Counts the allocation records of the current image. Tests take the count before and after a
  // library call; an equal count means the call left no net allocation behind.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // A list with one string package per language, each holding Strings[language].
  EFI_HII_HANDLE AddStrings(const std::vector<std::pair<std::string, std::vector<std::u16string>>> &Languages)
  {
    std::vector<Bytes> Packages;
    for (const auto &[Language, Strings] : Languages) {
      Packages.push_back(StringPackage(Language, Strings));
    }
    const Bytes Array = PackageArray(Packages);
    // The trailing nullptr ends the variable argument list. Array dies when this method returns,
    // so strings read later through the handle come from the database and not from these bytes.
    return AddHiiPackageList(&kListGuid, nullptr, Array.data(), nullptr);
  }

  // The string in exactly this language, read from the database.
  std::optional<std::u16string> StringIn(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char *Language)
  {
    // Size is in bytes, here 256, which holds 127 characters and a terminator. A longer string
    // would make GetString fail and so come back as nullopt.
    CHAR16 Buffer[128] = {};
    UINTN Size = sizeof(Buffer);
    // Asks the protocol directly and not FetchHiiString, so no fallback to another language can
    // hide a missing string. An unknown id, a missing language and a removed list all end as
    // nullopt.
    if (EFI_ERROR(gHiiStringProtocol->GetString(gHiiStringProtocol, Language, Handle, Id, Buffer, &Size, nullptr))) {
      return std::nullopt;
    }
    return std::u16string(Buffer);
  }

  // With nullopt the variable is not written at all, which differs from writing an empty value.
  // The ASSERT below leaves only this helper when it fails; the calling test goes on.
  void SetPlatformLang(const std::optional<std::string> &Value, bool WithTerminator = true)
  {
    if (!Value) {
      return;
    }
    // The data size decides whether the terminator is stored: "fr-FR" is written as 6 bytes with
    // it and as 5 without it. The cast drops const because SetVariable takes a plain VOID pointer.
    ASSERT_EQ(gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid,
                               EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                               Value->size() + (WithTerminator ? 1 : 0), (VOID *)Value->c_str()),
              EFI_SUCCESS);
  }

  // Members are constructed in the order they are declared, so the database comes up before the
  // routing object and is destroyed after it.
  HiiDatabase Database_;
  HiiConfigRouting Routing_;
};

// ---- AddHiiPackageList ----

struct AddCase {
  const char *Name;
  std::vector<std::vector<Bytes>> Arrays; // the packages of each array
  // Zero means the case names no size, and the check against the computed total is skipped.
  UINT32 ListSize = 0;                    // the whole list in bytes, when the case names it
};

// In the first case the packages take 32 and 16 bytes, and their 4-byte length fields make the
// arrays 36 and 20. The list drops those fields: a 20-byte list header, 32, 16 and a 4-byte end
// package give 72. An empty array still has its length field, so it is passed as a real pointer
// and does not end the arguments.
const AddCase kAddCases[] = {
    {"ArraysOfThirtySixAndTwentyBytes", {{GuidPackage(32)}, {FormsPackage(16)}}, 72},
    {"TwoArrays", {{GuidPackage(32)}, {GuidPackage(20)}}},
    {"ArrayOfTwoPackages", {{GuidPackage(24), StringPackage("en-US", {u"a"})}}},
    {"ThreeArraysInOrder", {{StringPackage("en-US", {u"x"})}, {GuidPackage(20)}, {StringPackage("fr-FR", {u"y"})}}},
    {"EmptyArrayAmongOthers", {{}, {GuidPackage(28)}}},
};

// gtest finds this overload through the type's namespace and prints the case name on a failure,
// not a dump of the object's bytes.
void PrintTo(const AddCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class AddHiiPackageListTest : public HiiLibTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddHiiPackageListTest, RegistersHeaderPackagesInArgumentOrderAndEnd)
{
  const AddCase &Case = GetParam();
  std::vector<Bytes> Arrays;
  // Reserves the list header as zeros. Its GUID and total length are copied in once the packages
  // and the end package are appended, because the length covers all of them.
  Bytes Expected(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  for (const auto &Packages : Case.Arrays) {
    Arrays.push_back(PackageArray(Packages));
    // Packages go into the expected list without the length field that PackageArray puts in front
    // of them.
    for (const Bytes &Package : Packages) {
      Append(Expected, Package.data(), Package.size());
    }
  }
  // The end package is a bare 4-byte header and counts towards the total length, so it has to be
  // appended before Total is taken.
  PackageHeader(Expected, 4, EFI_HII_PACKAGE_END);
  std::memcpy(Expected.data(), &kListGuid, sizeof(kListGuid));
  const UINT32 Total = UINT32(Expected.size());
  if (Case.ListSize != 0) {
    EXPECT_EQ(Total, Case.ListSize);
  }
  std::memcpy(Expected.data() + sizeof(EFI_GUID), &Total, sizeof(Total));
  // Pads to three entries so that Data can be called for each argument position. An entry added
  // here is empty and becomes nullptr, which ends the argument list there. A case with more than
  // three arrays would be cut short.
  Arrays.resize(3);
  auto Data = [&Arrays](size_t Index) -> const UINT8 * {
    return Arrays[Index].empty() ? nullptr : Arrays[Index].data();
  };

  const size_t Before = PoolBlocks();
  // An existing handle serves as the list's owner, so the owner read back below can be told from a
  // null one.
  EFI_HANDLE Device = gImageHandle;
  EFI_HII_HANDLE Handle = AddHiiPackageList(&kListGuid, Device, Data(0), Data(1), Data(2), nullptr);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(PoolBlocks(), Before) << "the built list is freed";

  UINTN Size = 0;
  // The first call has no buffer and gets the needed size through Size; the second fills a buffer
  // of that size.
  ASSERT_EQ(gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(Size);
  ASSERT_EQ(
      gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Exported.data()),
      EFI_SUCCESS);
  // One comparison of the whole export covers the GUID, the total length, the package order and
  // the end package.
  EXPECT_EQ(Exported, Expected);
  EFI_HANDLE Owner = nullptr;
  EXPECT_EQ(gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, Handle, &Owner), EFI_SUCCESS);
  EXPECT_EQ(Owner, Device);
  RemoveHiiPackageList(Handle);
  EXPECT_THAT(Assertions(), IsEmpty());
}

// The case name becomes part of the test name, so names must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, AddHiiPackageListTest, ::testing::ValuesIn(kAddCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(HiiLibTest, AddHiiPackageListRegistersNothingWithoutPackageBytes)
{
  const Bytes Empty = PackageArray({});
  // The low 24 bits of the header give a length of 0x00FFFF, or 65535 bytes, while the whole array
  // has 8.
  const Bytes Broken = PackageArray({Bytes{0xFF, 0xFF, 0x00, EFI_HII_PACKAGE_TYPE_GUID}}); // longer than it is
  struct Case {
    const char *Name;
    const UINT8 *Array;
  };
  const Case Cases[] = {
      {"NoArrays", nullptr}, {"OnlyAnEmptyArray", Empty.data()}, {"RefusedByTheDatabase", Broken.data()}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Before = PoolBlocks();
    EXPECT_EQ(AddHiiPackageList(&kListGuid, nullptr, C.Array, nullptr), nullptr);
    EXPECT_EQ(PoolBlocks(), Before);
    UINTN Size = 0;
    // With a zero size, a database holding a list would answer that the buffer is too small. Not
    // found therefore shows that neither this case nor an earlier one left a list behind.
    EXPECT_EQ(gHiiDbProtocol->ListPackageLists(gHiiDbProtocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr),
              EFI_NOT_FOUND)
        << "no list registered";
  }
  // A null GUID raises an assertion, and the call still returns nullptr. Finding exactly one line
  // afterwards also shows that the three cases above raised none.
  EXPECT_EQ(AddHiiPackageList(nullptr, nullptr, Empty.data(), nullptr), nullptr);
  std::vector<std::string> Lines = Assertions();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_THAT(Lines[0], ::testing::EndsWith(": PackageListGuid != ((void *) 0)"));
}

TEST_F(HiiLibTest, RemoveHiiPackageListRemovesTheListAndAssertsOnAStaleHandle)
{
  EFI_HII_HANDLE Handle = AddStrings({{"en-US", {u"one"}}});
  ASSERT_NE(Handle, nullptr);
  RemoveHiiPackageList(Handle);
  EXPECT_THAT(Assertions(), IsEmpty());
  EXPECT_EQ(StringIn(Handle, 1, "en-US"), std::nullopt);
  // The handle is stale now, so the second removal fails. The assertion line holds only the failed
  // expression; the status itself, Not Found, is looked for in the serial log.
  RemoveHiiPackageList(Handle);
  std::vector<std::string> Lines = Assertions();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_THAT(Lines[0], ::testing::EndsWith(": !EFI_ERROR (Status)"));
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n"));
}

// ---- ListHiiLanguages ----

TEST_F(HiiLibTest, ListHiiLanguagesGivesTheListsLanguagesInOrder)
{
  // The languages are added out of alphabetical order, so a sorted result would fail. The x-UEFI
  // language is listed too, although StoreHiiString skips it when it is given no languages.
  EFI_HII_HANDLE Handle = AddStrings({{"fr-FR", {u"un"}}, {"en-US", {u"one"}}, {"x-UEFI-ns", {u"k"}}});
  ASSERT_NE(Handle, nullptr);
  CHAR8 *Languages = ListHiiLanguages(Handle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "fr-FR;en-US;x-UEFI-ns");
  // The returned list belongs to the caller, who frees it.
  PoolFree(Languages);
}

// ---- StoreHiiString ----

struct StoreCase {
  const char *Name;
  std::vector<std::string> ListLanguages; // each with the string "old" as id 1
  EFI_STRING_ID Id;                       // 0: a new string
  const char *Languages;                  // nullptr: the list's
  // False means that StoreHiiString returns 0. Changed may still name languages then, because
  // those written before the error keep the new text.
  bool Stored;
  // Languages that read "new" afterwards; with an existing id the others keep theirs (the
  // database itself reserves a new id in every language of the list).
  std::vector<std::string> Changed;
};

// Without given languages, x-UEFI ones are skipped, but one named by the caller is written. In the
// last case "en-US;de-DE;fr-FR" writes en-US, fails on de-DE and does not reach fr-FR. The result
// is 0, yet en-US reads "new", as nothing is rolled back.
const StoreCase kStoreCases[] = {
    {"NewStringInEveryLanguage", {"en-US", "fr-FR"}, 0, nullptr, true, {"en-US", "fr-FR"}},
    {"NewStringWithConfigLanguageInTheList", {"en-US", "x-UEFI-ns", "fr-FR"}, 0, nullptr, true, {"en-US", "fr-FR"}},
    {"OnlyConfigLanguageGivesZero", {"x-UEFI-ns"}, 0, nullptr, false, {}},
    {"ExistingIdInEveryLanguage", {"en-US", "fr-FR"}, 1, nullptr, true, {"en-US", "fr-FR"}},
    {"ExistingIdSkipsConfigLanguages", {"x-UEFI-ns", "en-US"}, 1, nullptr, true, {"en-US"}},
    {"GivenLanguagesOnly", {"en-US", "fr-FR"}, 1, "fr-FR", true, {"fr-FR"}},
    {"GivenConfigLanguageIsWritten", {"en-US", "x-UEFI-ns"}, 1, "x-UEFI-ns", true, {"x-UEFI-ns"}},
    {"GivenListWithEmptyEntries", {"en-US", "fr-FR"}, 1, ";en-US;;fr-FR;", true, {"en-US", "fr-FR"}},
    {"UnknownLanguageGivesZero", {"en-US"}, 1, "de-DE", false, {}},
    {"UnknownIdGivesZero", {"en-US"}, 7, nullptr, false, {}},
    {"FirstErrorStopsTheWalk", {"en-US", "fr-FR"}, 1, "en-US;de-DE;fr-FR", false, {"en-US"}},
};

void PrintTo(const StoreCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class StoreHiiStringTest : public HiiLibTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreHiiStringTest, WritesIntoTheChosenLanguages)
{
  const StoreCase &Case = GetParam();
  std::vector<std::pair<std::string, std::vector<std::u16string>>> Languages;
  for (const std::string &Language : Case.ListLanguages) {
    Languages.push_back({Language, {u"old"}});
  }
  EFI_HII_HANDLE Handle = AddStrings(Languages);
  ASSERT_NE(Handle, nullptr);

  const size_t Before = PoolBlocks();
  EFI_STRING_ID Id = StoreHiiString(Handle, Case.Id, u"new", Case.Languages);
  // The call hands back an id and no buffer, so the count must match on failure as well as on
  // success.
  EXPECT_EQ(PoolBlocks(), Before);
  if (!Case.Stored) {
    EXPECT_EQ(Id, 0);
  } else if (Case.Id == 0) {
    EXPECT_EQ(Id, 2) << "the next id of the list";
  } else {
    EXPECT_EQ(Id, Case.Id);
  }
  // A new string gets id 2, since "old" holds id 1. When a new string is refused, Changed is empty
  // and this id is not read.
  const EFI_STRING_ID Read = Case.Id != 0 ? Case.Id : 2;
  for (const std::string &Language : Case.ListLanguages) {
    const bool Changed = std::find(Case.Changed.begin(), Case.Changed.end(), Language) != Case.Changed.end();
    if (Changed) {
      EXPECT_EQ(StringIn(Handle, Read, Language.c_str()), u"new") << Language;
    } else if (Case.Id != 0) {
      // A missing string passes here as well: id 7 reads as nullopt, which is not "new".
      EXPECT_NE(StringIn(Handle, Read, Language.c_str()), u"new") << Language;
    }
  }
  EXPECT_THAT(Assertions(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreHiiStringTest, ::testing::ValuesIn(kStoreCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- FetchHiiString ----

struct FetchCase {
  const char *Name;
  std::vector<std::string> ListLanguages;
  const char *Language;                    // the caller's, or nullptr
  std::optional<std::string> PlatformLang; // nullopt: no variable
  // Matters only when PlatformLang has a value.
  bool Terminated;                         // the variable's data ends with its terminator
  EFI_STRING_ID Id;
  const char16_t *Expected; // nullptr: no string
};

// The expected order is the caller's language, then PlatformLang, then the list's first. In
// PlatformWhenCallersMisses, "de-DE" matches nothing, and "fr-CA" shares just "fr" with the list,
// which is enough to pick fr-FR. An empty caller's language counts as none.
const FetchCase kFetchCases[] = {
    {"FirstLanguageWithoutPreference", {"en-US", "fr-FR"}, nullptr, std::nullopt, true, 1, u"en-US text"},
    {"FirstLanguageIsTheListsFirst", {"fr-FR", "en-US"}, nullptr, std::nullopt, true, 1, u"fr-FR text"},
    {"CallersLanguageByPrefix", {"en-US", "fr-FR"}, "fr", std::nullopt, true, 1, u"fr-FR text"},
    {"PlatformLanguageWithoutCallers", {"en-US", "fr-FR"}, nullptr, std::string("fr-FR"), true, 1, u"fr-FR text"},
    {"CallersBeatsPlatforms", {"en-US", "fr-FR"}, "en", std::string("fr-FR"), true, 1, u"en-US text"},
    {"PlatformWhenCallersMisses", {"en-US", "fr-FR"}, "de-DE", std::string("fr-CA"), true, 1, u"fr-FR text"},
    {"FirstWhenBothMiss", {"en-US", "fr-FR"}, "de", std::string("es-ES"), true, 1, u"en-US text"},
    {"EmptyCallersLanguageSkipped", {"en-US", "fr-FR"}, "", std::string("fr-FR"), true, 1, u"fr-FR text"},
    {"UnterminatedPlatformLanguage", {"en-US", "fr-FR"}, nullptr, std::string("fr-FR"), false, 1, u"fr-FR text"},
    {"UnknownId", {"en-US", "fr-FR"}, nullptr, std::nullopt, true, 9, nullptr},
};

void PrintTo(const FetchCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

class FetchHiiStringTest : public HiiLibTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchHiiStringTest, ReadsTheStringInTheBestLanguage)
{
  const FetchCase &Case = GetParam();
  std::vector<std::pair<std::string, std::vector<std::u16string>>> Languages;
  for (const std::string &Language : Case.ListLanguages) {
    // The text names its own language, so the string that comes back shows which package was read.
    // Widening it char by char works because the tags are plain ASCII.
    const std::string Text = Language + " text";
    Languages.push_back({Language, {std::u16string(Text.begin(), Text.end())}});
  }
  EFI_HII_HANDLE Handle = AddStrings(Languages);
  ASSERT_NE(Handle, nullptr);
  SetPlatformLang(Case.PlatformLang, Case.Terminated);

  // Taken after the list and the variable are set up, so what they allocate does not count. The
  // returned string is freed before the second count, which leaves only temporary buffers of the
  // call to be noticed.
  const size_t Before = PoolBlocks();
  CHAR16 *String = FetchHiiString(Handle, Case.Id, Case.Language);
  if (Case.Expected == nullptr) {
    EXPECT_EQ(String, nullptr);
  } else {
    ASSERT_NE(String, nullptr);
    EXPECT_EQ(std::u16string(String), Case.Expected);
    PoolFree(String);
  }
  EXPECT_EQ(PoolBlocks(), Before) << "nothing but the string is left allocated";
  EXPECT_THAT(Assertions(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchHiiStringTest, ::testing::ValuesIn(kFetchCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(HiiLibTest, StringRoutinesAssertOnMissingArguments)
{
  EFI_HII_HANDLE Handle = AddStrings({{"en-US", {u"one"}}});
  ASSERT_NE(Handle, nullptr);
  // An assertion does not stop the run here: the three calls go on to return nullptr or 0, and
  // their assertions are collected together below.
  EXPECT_EQ(FetchHiiString(Handle, 0, nullptr), nullptr);
  EXPECT_EQ(StoreHiiString(Handle, 1, nullptr, nullptr), 0);
  EXPECT_EQ(ListHiiLanguages(nullptr), nullptr);
  std::vector<std::string> Texts;
  for (const std::string &Line : Assertions()) {
    // Cuts everything up to and including "): ", which leaves the failed expression. ElementsAre
    // then checks that the calls raised one assertion apiece, in call order.
    Texts.push_back(Line.substr(Line.find("): ") + 3));
  }
  EXPECT_THAT(Texts, ::testing::ElementsAre("StringId != 0", "String != ((void *) 0)", "HiiHandle != ((void *) 0)"));
}

} // namespace
} // namespace Host::Test

// The HII database protocol as an image calls it: package lists added, listed,
// exported, updated and removed; malformed lists; notifications; driver handles;
// keyboard layouts.
#include "HiiFixture.h"

#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>
#include <Protocol/HiiFont.h>

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Joins lists in the order given, which is how the export of the whole database is compared.
Bytes Concat(const std::vector<Bytes> &Parts)
{
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A path of one hardware vendor-like node with a payload byte, then the end node.
Bytes PathWith(UINT8 Payload)
{
  // The first node's length of 5 is its 4-byte header plus the payload byte. Two calls with the
  // same payload give equal paths in separate buffers.
  return {HARDWARE_DEVICE_PATH, 0x04, 5, 0, Payload, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

Bytes KeyboardPackage(const std::vector<EFI_GUID> &Layouts)
{
  Bytes Body;
  // The body starts with a 16-bit count of layouts, low byte first.
  Body.push_back(UINT8(Layouts.size()));
  Body.push_back(0);
  for (const EFI_GUID &Guid : Layouts) {
    // One descriptor per layout, its key numbered after the layout.
    Bytes Layout(sizeof(EFI_HII_KEYBOARD_LAYOUT) + sizeof(EFI_KEY_DESCRIPTOR), 0);
    Layout[0] = UINT8(Layout.size());
    std::memcpy(Layout.data() + 2, &Guid, sizeof(Guid));
    Layout[OFFSET_OF(EFI_HII_KEYBOARD_LAYOUT, DescriptorCount)] = 1;
    // The low byte of the GUID's first field serves as the key, so a test can tell from the
    // returned bytes which layout it was given.
    Layout[sizeof(EFI_HII_KEYBOARD_LAYOUT)] = UINT8(Guid.Data1);
    Body.insert(Body.end(), Layout.begin(), Layout.end());
  }
  return MakePackage(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, Body);
}

Bytes SimpleFontPackage(UINT16 Narrow)
{
  // The body starts with two 16-bit counts, narrow glyphs and then wide ones; the wide count is
  // always 0 here.
  Bytes Body = {UINT8(Narrow), UINT8(Narrow >> 8), 0, 0};
  for (UINT16 Index = 0; Index < Narrow; Index++) {
    // The glyph's bytes are filled with its index, so glyphs differ in their bitmaps as well as in
    // their characters, which run from 'A' upwards.
    Bytes Glyph(sizeof(EFI_NARROW_GLYPH), UINT8(Index));
    Glyph[0] = UINT8(0x41 + Index);
    Glyph[1] = 0;
    Body.insert(Body.end(), Glyph.begin(), Glyph.end());
  }
  return MakePackage(EFI_HII_PACKAGE_SIMPLE_FONTS, Body);
}

// Makes the usual two calls, one for the size and one for the handles. If the first gives
// something other than EFI_BUFFER_TOO_SMALL, that status goes to the caller with an empty list, so
// error cases can use this helper too.
std::vector<EFI_HII_HANDLE> Listed(EFI_HII_DATABASE_PROTOCOL *Db, UINT8 Type, const EFI_GUID *Guid, EFI_STATUS &Status)
{
  UINTN Size = 0;
  Status = Db->ListPackageLists(Db, Type, Guid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  Status = Db->ListPackageLists(Db, Type, Guid, &Size, Handles.data());
  return Handles;
}

// Both protocols have to be on one handle and be the same interfaces the fixture uses. The font
// protocol is looked up across all handles and must be absent.
TEST_F(HiiTest, DatabaseAndStringProtocolsShareTheBoardHandleAndNoFontProtocolIsInstalled)
{
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Hii_->Handle(), &gEfiHiiDatabaseProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Db);
  ASSERT_EQ(Bs()->HandleProtocol(Hii_->Handle(), &gEfiHiiStringProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Str);
  EXPECT_EQ(Bs()->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
}

TEST_F(HiiTest, ExportGivesBackExactlyTheBytesAdded)
{
  // The lists mix package types, string blocks that an edit would rewrite, and a list with no
  // packages, so a change made while storing would show up in the comparison.
  const std::vector<Bytes> Lists = {
      PackageList(kListA, {Strings("en-US", u"Hello")}),
      PackageList(kListB, {Forms(1), GuidPackage(kData1, {9, 8, 7}), SimpleFontPackage(3),
                           StringPackageBuilder("fr-FR").Ucs2Strings({u"un", u"deux"}).Skip(3).Duplicate(1).Build()}),
      PackageList(kListC, {DevicePathPackage(PathWith(7)), KeyboardPackage({kData2}),
                           MakePackage(EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN, {1, 2, 3})}),
      PackageList(kData3, {}),
  };
  std::vector<EFI_HII_HANDLE> Handles;
  for (const Bytes &List : Lists) {
    Handles.push_back(Add(List));
  }
  for (size_t Index = 0; Index < Lists.size(); Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Export(Handles[Index]), Lists[Index]);
  }
  // A null handle exports the whole database, with the lists in the order they were added.
  EXPECT_EQ(Export(nullptr), Concat(Lists));
}

TEST_F(HiiTest, ExportSizeProbeLeavesTheBufferAlone)
{
  Bytes List = PackageList(kListA, {Strings("en-US", u"Probe")});
  EFI_HII_HANDLE Handle = Add(List);
  // One byte too few, and filled with 0xAA so that even a partial copy would be seen.
  Bytes Out(List.size() - 1, 0xAA);
  UINTN Size = Out.size();
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, List.size());
  EXPECT_EQ(Out, Bytes(List.size() - 1, 0xAA));
  // A size above 0 promises a buffer, so a null one is an error here and not a size probe.
  Size = 4;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// A list whose length field says Length, whatever its bytes.
Bytes WithLength(Bytes List, UINT32 Length)
{
  std::memcpy(List.data() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, sizeof(Length));
  return List;
}

// A package whose 24-bit length field says Length.
Bytes WithPackageLength(Bytes Package, UINT32 Length)
{
  Package[0] = UINT8(Length);
  Package[1] = UINT8(Length >> 8);
  Package[2] = UINT8(Length >> 16);
  return Package;
}

// Data is taken by value, so the caller's package stays intact and can be reused for other cases.
Bytes WithByte(Bytes Data, size_t Offset, UINT8 Value)
{
  Data[Offset] = Value;
  return Data;
}

struct MalformedCase {
  const char *Name;
  Bytes List;
};

TEST_F(HiiTest, MalformedPackageListsAreRefused)
{
  // The cases below damage copies of this one valid package, so a refusal comes from the single
  // change made to it.
  const Bytes Good = Strings("en-US", u"ok");
  constexpr size_t kStringHdrSize = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, HdrSize);
  // A list header is 20 bytes, a GUID and a 32-bit length, and the end package adds 4. A length of
  // 10 therefore cuts the header, and 20 leaves no end package. In the byte edits, offset 4 of the
  // font package is its narrow glyph count, raised from 2 to 3, and offset 6 of the keyboard
  // package is the first layout's length.
  const MalformedCase Cases[] = {
      {"header shorter than a list header", WithLength(PackageList(kListA, {}), 10)},
      {"header alone, no end package", WithLength(PackageList(kListA, {}), 20)},
      {"package length beyond the list", PackageList(kListA, {WithPackageLength(Good, UINT32(Good.size() + 40))})},
      {"package length 0", PackageList(kListA, {WithPackageLength(Good, 0)})},
      {"package length shorter than its header", PackageList(kListA, {WithPackageLength(Forms(1), 3)})},
      {"missing end package", PackageList(kListA, {Good}, false)},
      {"bytes after the end package",
       WithLength(Concat({PackageList(kListA, {Good}), {0, 0, 0, 0}}), UINT32(PackageList(kListA, {Good}).size() + 4))},
      {"list length cuts the end package", WithLength(PackageList(kListA, {Good}), UINT32(20 + Good.size() + 2))},
      {"string header size past the package", PackageList(kListA, {WithByte(Good, kStringHdrSize, 0xF0)})},
      {"string header size below the language", PackageList(kListA, {WithByte(Good, kStringHdrSize, 40)})},
      {"string package without an end block",
       PackageList(kListA, {StringPackageBuilder("en-US").Ucs2(u"x").Build(false)})},
      {"string text running past the package",
       PackageList(kListA, {StringPackageBuilder("en-US").Raw({EFI_HII_SIBT_STRING_UCS2, 'a', 0}).Build(false)})},
      {"unknown string block", PackageList(kListA, {StringPackageBuilder("en-US").Raw({0x7E}).Build()})},
      {"duplicate of a later string",
       PackageList(kListA, {StringPackageBuilder("en-US").Duplicate(2).Ucs2(u"x").Build()})},
      {"extended block longer than the package",
       PackageList(kListA, {StringPackageBuilder("en-US").Raw({EFI_HII_SIBT_EXT1, 0x55, 200}).Build()})},
      {"device path without an end node", PackageList(kListA, {DevicePathPackage({HARDWARE_DEVICE_PATH, 1, 5, 0, 1})})},
      {"device path node of length 0", PackageList(kListA, {DevicePathPackage({HARDWARE_DEVICE_PATH, 1, 0, 0})})},
      {"simple font glyphs past the package", PackageList(kListA, {WithByte(SimpleFontPackage(2), 4, 3)})},
      {"keyboard layout past the package", PackageList(kListA, {WithByte(KeyboardPackage({kData1}), 6, 0xF0)})},
      {"GUID package shorter than its GUID", PackageList(kListA, {MakePackage(EFI_HII_PACKAGE_TYPE_GUID, {1, 2, 3})})},
  };
  for (const MalformedCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The list sits in a buffer of exactly its bytes, so an over-read shows in the
    // sanitizer build.
    Bytes Exact(Case.List);
    // A made-up value that must survive the call, showing that a refused list does not write the
    // handle.
    EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(1);
    EXPECT_EQ(Db->NewPackageList(Db, AsList(Exact), nullptr, &Handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Handle, reinterpret_cast<EFI_HII_HANDLE>(1));
  }
  EFI_STATUS Status;
  // After all the refusals the database must still be empty, so no list was kept in part.
  Listed(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(HiiTest, NewPackageListRefusesMissingArgumentsAndASecondListOfOneGuidAndDriver)
{
  Bytes List = PackageList(kListA, {Strings("en-US", u"x")});
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Db->NewPackageList(Db, nullptr, nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The protocol pointer itself is checked as well as the arguments.
  EXPECT_EQ(Db->NewPackageList(nullptr, AsList(List), nullptr, &Handle), EFI_INVALID_PARAMETER);

  // The board's own handle serves as a ready driver handle; the null one stands for a list added
  // without a driver.
  EFI_HANDLE DriverA = Hii_->Handle();
  EFI_HANDLE DriverB = nullptr;
  EFI_HII_HANDLE First = Add(List, DriverA);
  // The same GUID with the same driver is refused, even though the first list was added without
  // trouble.
  EXPECT_EQ(Db->NewPackageList(Db, AsList(List), DriverA, &Handle), EFI_INVALID_PARAMETER);
  // Another driver (a second instance of an image) registers its own copy.
  EFI_HII_HANDLE Second = Add(List, DriverB);
  EXPECT_NE(First, Second);
}

TEST_F(HiiTest, ListPackageListsSelectsByTypeAndGuid)
{
  EFI_HII_HANDLE A = Add(PackageList(kListA, {Strings("en-US", u"a"), GuidPackage(kData1, {})}));
  EFI_HII_HANDLE B = Add(PackageList(kListB, {Forms(2), GuidPackage(kData2, {1})}));
  EFI_HII_HANDLE C = Add(PackageList(kListC, {Strings("fr-FR", u"c"), DevicePathPackage(PathWith(3))}));
  struct Case {
    UINT8 Type;
    const EFI_GUID *Guid;
    EFI_STATUS Status;
    std::vector<EFI_HII_HANDLE> Handles;
  };
  // The expected handles are in the order the lists were added. The last two rows show that a GUID
  // is required with the GUID type and refused with the strings type.
  const Case Cases[] = {
      {EFI_HII_PACKAGE_TYPE_ALL, nullptr, EFI_SUCCESS, {A, B, C}},
      {EFI_HII_PACKAGE_STRINGS, nullptr, EFI_SUCCESS, {A, C}},
      {EFI_HII_PACKAGE_FORMS, nullptr, EFI_SUCCESS, {B}},
      {EFI_HII_PACKAGE_DEVICE_PATH, nullptr, EFI_SUCCESS, {C}},
      {EFI_HII_PACKAGE_TYPE_GUID, &kData1, EFI_SUCCESS, {A}},
      {EFI_HII_PACKAGE_TYPE_GUID, &kData2, EFI_SUCCESS, {B}},
      {EFI_HII_PACKAGE_TYPE_GUID, &kData3, EFI_NOT_FOUND, {}},
      {EFI_HII_PACKAGE_KEYBOARD_LAYOUT, nullptr, EFI_NOT_FOUND, {}},
      {EFI_HII_PACKAGE_TYPE_GUID, nullptr, EFI_INVALID_PARAMETER, {}},
      {EFI_HII_PACKAGE_STRINGS, &kData1, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(Entry.Type));
    EFI_STATUS Status;
    std::vector<EFI_HII_HANDLE> Handles = Listed(Db, Entry.Type, Entry.Guid, Status);
    EXPECT_EQ(Status, Entry.Status);
    EXPECT_EQ(Handles, Entry.Handles);
  }
}

TEST_F(HiiTest, ListPackageListsReportsTheSizeItNeeds)
{
  EFI_HII_HANDLE A = Add(PackageList(kListA, {Forms(1)}));
  EFI_HII_HANDLE B = Add(PackageList(kListB, {Forms(2)}));
  EFI_HII_HANDLE Buffer[2] = {nullptr, nullptr};
  // Room for one handle where two are needed. The call must raise Size to the full amount and
  // leave the buffer untouched instead of filling in the first handle.
  UINTN Size = sizeof(EFI_HII_HANDLE);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Buffer[0], nullptr);
  // Size now holds the amount the failed call reported, so the same buffer is enough.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_THAT(Buffer, ElementsAre(A, B));
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  // Size is still that of two handles, so the missing buffer is an error and not a probe.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, RemovedListIsGoneAndItsHandleStaysInvalid)
{
  EFI_HII_HANDLE A = Add(PackageList(kListA, {Forms(1)}));
  Bytes ListB = PackageList(kListB, {Forms(2)});
  EFI_HII_HANDLE B = Add(ListB);
  EXPECT_EQ(Db->RemovePackageList(Db, A), EFI_SUCCESS);
  // A second removal finds nothing, and neither does a null handle, which for an export would mean
  // the whole database.
  EXPECT_EQ(Db->RemovePackageList(Db, A), EFI_NOT_FOUND);
  EXPECT_EQ(Db->RemovePackageList(Db, nullptr), EFI_NOT_FOUND);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, A, &Size, nullptr), EFI_NOT_FOUND);
  // A list added later never takes the removed one's handle.
  EFI_HII_HANDLE Again = Add(PackageList(kListA, {Forms(1)}));
  EXPECT_NE(Again, A);
  // The other list must come through the removal and the later addition unchanged.
  EXPECT_EQ(Export(B), ListB);
  EFI_STATUS Status;
  EXPECT_EQ(Listed(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, Status), (std::vector<EFI_HII_HANDLE>{B, Again}));
}

// Notifications seen by the test's notify function.
struct Seen {
  UINT8 Type;
  bool HasGuid;
  // A copy of the bytes, because the package pointer may not outlive the notification, above all
  // when the list is removed during it.
  Bytes Package;
  EFI_HII_HANDLE Handle;
  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
  // The defaulted comparison lets a whole sequence of notifications be checked with one EXPECT_EQ.
  bool operator==(const Seen &) const = default;
};
// The notify function has no context argument, so it reaches the running test through this global;
// the fixture sets and clears it.
std::vector<Seen> *gSeen = nullptr;
// An optional action to run from inside the notification, for tests that call back into the
// database.
std::function<void(EFI_HII_HANDLE)> gOnNotify;

EFI_STATUS EFIAPI Record(UINT8 PackageType, const EFI_GUID *PackageGuid, const EFI_HII_PACKAGE_HEADER *Package,
                         EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType)
{
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Package);
  // The header's length counts the header too, so this range is the whole package. It is recorded
  // before the hook runs, since the hook may remove the list.
  gSeen->push_back({PackageType, PackageGuid != nullptr, {Bytes, Bytes + Package->Length}, Handle, NotifyType});
  if (gOnNotify) {
    gOnNotify(Handle);
  }
  return EFI_SUCCESS;
}

class HiiNotifyTest : public HiiTest {
protected:
  HiiNotifyTest() { gSeen = &Seen_; }
  ~HiiNotifyTest() override
  {
    gSeen = nullptr;
    // The hook may hold a pointer to this fixture, so it must not stay behind for the next test.
    gOnNotify = nullptr;
  }
  // Registers Record and returns the registration's handle, which is needed only by tests that
  // unregister.
  EFI_HANDLE Register(UINT8 Type, const EFI_GUID *Guid, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType)
  {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->RegisterPackageNotify(Db, Type, Guid, Record, NotifyType, &Handle), EFI_SUCCESS);
    return Handle;
  }
  std::vector<Seen> Seen_;
};

TEST_F(HiiNotifyTest, NewRemoveAndExportNotificationsCarryThePackageAndHandle)
{
  Register(EFI_HII_PACKAGE_STRINGS, nullptr,
           EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
               EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
  Bytes En = Strings("en-US", u"one");
  Bytes Fr = Strings("fr-FR", u"un");
  // The forms package sits between the two string packages and must not be reported, as the
  // registration is for strings.
  EFI_HII_HANDLE Handle = Add(PackageList(kListA, {En, Forms(1), Fr}));
  EXPECT_EQ(Seen_, (std::vector<Seen>{{EFI_HII_PACKAGE_STRINGS, false, En, Handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
                                      {EFI_HII_PACKAGE_STRINGS, false, Fr, Handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK}}));
  // Cleared between steps so that each check sees the notifications of its own call.
  Seen_.clear();
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Seen_.empty()) << "a size probe exports nothing";
  Export(Handle);
  // One notification for each string package, however the helper goes about fetching the bytes.
  EXPECT_EQ(Seen_.size(), 2u);
  EXPECT_EQ(Seen_[0].NotifyType, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
  Seen_.clear();
  EXPECT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  EXPECT_EQ(Seen_,
            (std::vector<Seen>{{EFI_HII_PACKAGE_STRINGS, false, En, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                               {EFI_HII_PACKAGE_STRINGS, false, Fr, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK}}));
}

TEST_F(HiiNotifyTest, GuidNotificationsSeeOnlyTheirGuid)
{
  // Two GUID packages are added below with different GUIDs, so matching on the package type alone
  // would give two calls instead of one.
  Register(EFI_HII_PACKAGE_TYPE_GUID, &kData2, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  Bytes Wanted = GuidPackage(kData2, {5});
  EFI_HII_HANDLE Handle = Add(PackageList(kListA, {GuidPackage(kData1, {4}), Wanted, Forms(1)}));
  EXPECT_EQ(Seen_,
            (std::vector<Seen>{{EFI_HII_PACKAGE_TYPE_GUID, true, Wanted, Handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK}}));
}

TEST_F(HiiNotifyTest, UnregisteredFunctionIsNotCalled)
{
  EFI_HANDLE Notify = Register(EFI_HII_PACKAGE_FORMS, nullptr, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, Notify), EFI_SUCCESS);
  // The registration's handle works once; a repeated call and a null handle both report that
  // nothing was found.
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, Notify), EFI_NOT_FOUND);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, nullptr), EFI_NOT_FOUND);
  Add(PackageList(kListA, {Forms(1)}));
  EXPECT_TRUE(Seen_.empty());
}

TEST_F(HiiNotifyTest, RegistrationRefusesBadArguments)
{
  struct Case {
    const char *Name;
    UINT8 Type;
    const EFI_GUID *Guid;
    EFI_HII_DATABASE_NOTIFY Function;
    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
    // False passes a null pointer for the returned handle, the one argument the table cannot hold
    // directly.
    bool WantHandle;
  };
  const Case Cases[] = {
      {"no function", EFI_HII_PACKAGE_FORMS, nullptr, nullptr, EFI_HII_DATABASE_NOTIFY_NEW_PACK, true},
      {"no handle", EFI_HII_PACKAGE_FORMS, nullptr, Record, EFI_HII_DATABASE_NOTIFY_NEW_PACK, false},
      {"GUID type without a GUID", EFI_HII_PACKAGE_TYPE_GUID, nullptr, Record, EFI_HII_DATABASE_NOTIFY_NEW_PACK, true},
      {"GUID with another type", EFI_HII_PACKAGE_FORMS, &kData1, Record, EFI_HII_DATABASE_NOTIFY_NEW_PACK, true},
      {"no notify type", EFI_HII_PACKAGE_FORMS, nullptr, Record, 0, true},
      {"unknown notify type", EFI_HII_PACKAGE_FORMS, nullptr, Record, 0x10, true},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.Name);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->RegisterPackageNotify(Db, Entry.Type, Entry.Guid, Entry.Function, Entry.NotifyType,
                                        Entry.WantHandle ? &Handle : nullptr),
              EFI_INVALID_PARAMETER);
  }
}

TEST_F(HiiNotifyTest, ListRemovedFromItsOwnNotificationIsHandledSafely)
{
  Register(EFI_HII_PACKAGE_FORMS, nullptr, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  // The first notification removes the list while it is still being announced. The second one
  // calls this again on a handle that is already gone, and the result is ignored.
  gOnNotify = [this](EFI_HII_HANDLE Handle) { Db->RemovePackageList(Db, Handle); };
  Bytes First = Forms(1);
  Bytes Second = Forms(2);
  EFI_HII_HANDLE Handle = Add(PackageList(kListA, {First, Second}));
  // Both packages were announced with their bytes, though the list went at the first.
  ASSERT_EQ(Seen_.size(), 2u);
  // The second package's bytes have to be readable during its notification, although the list no
  // longer holds them.
  EXPECT_EQ(Seen_[1].Package, Second);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiNotifyTest, UpdateReplacesPackagesOfTheNewTypesAndKeepsTheRest)
{
  Bytes OldStrings = Strings("en-US", u"old");
  Bytes OldForms = Forms(1);
  Bytes KeptGuid = GuidPackage(kData1, {1});
  Bytes OldGuid = GuidPackage(kData2, {2});
  Bytes Font = SimpleFontPackage(1);
  EFI_HII_HANDLE Handle = Add(PackageList(kListA, {OldStrings, KeptGuid, OldForms, OldGuid, Font}));
  // Registered after the list was added, so what is recorded comes from the update alone.
  Register(EFI_HII_PACKAGE_TYPE_ALL, nullptr, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK);

  Bytes NewStrings = Strings("fr-FR", u"nouveau");
  Bytes NewForms = Forms(2);
  Bytes NewGuid = GuidPackage(kData2, {3});
  // The update comes under another list GUID, which must not replace the list's own: the export
  // below still carries kListA.
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, AsList(PackageList(kListB, {NewStrings, NewForms, NewGuid}))),
            EFI_SUCCESS);

  // Packages that stay keep their order and come first, followed by the new ones. GUID packages
  // are matched by GUID as well as type, so the kData1 package stays while the kData2 one is
  // replaced.
  EXPECT_EQ(Export(Handle), PackageList(kListA, {KeptGuid, Font, NewStrings, NewForms, NewGuid}));
  std::vector<std::pair<Bytes, EFI_HII_DATABASE_NOTIFY_TYPE>> Calls;
  for (const Seen &Call : Seen_) {
    EXPECT_EQ(Call.Handle, Handle);
    Calls.emplace_back(Call.Package, Call.NotifyType);
  }
  // Removals come before additions, each in list order, and the packages that stay are not
  // announced.
  EXPECT_THAT(Calls, ElementsAreArray(std::vector<std::pair<Bytes, EFI_HII_DATABASE_NOTIFY_TYPE>>{
                         {OldStrings, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                         {OldForms, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                         {OldGuid, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                         {NewStrings, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
                         {NewForms, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
                         {NewGuid, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
                     }));
}

TEST_F(HiiTest, RefusedUpdateLeavesTheListAsItWas)
{
  Bytes List = PackageList(kListA, {Strings("en-US", u"keep"), Forms(1)});
  EFI_HII_HANDLE Handle = Add(List);
  // The update's list has no end package, so it is refused before the old forms package is
  // dropped.
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, AsList(PackageList(kListA, {Forms(2)}, false))), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, nullptr), EFI_INVALID_PARAMETER);
  Bytes Good = PackageList(kListA, {Forms(2)});
  // A well-formed list with an unknown handle, which separates this error from the two above.
  EXPECT_EQ(Db->UpdatePackageList(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1234), AsList(Good)), EFI_NOT_FOUND);
  EXPECT_EQ(Export(Handle), List);
}

// A driver handle with a device path gets a device-path package holding it; a list or an
// update that carries one of its own never leaves two.
TEST_F(HiiTest, ADriverHandlesDevicePathIsAddedOnceAsAPackage)
{
  Bytes Path = PathWith(0x42);
  EFI_HANDLE Driver = nullptr;
  // The protocol points straight at Path's bytes, so the vector must not change or go away until
  // the interface is uninstalled at the end.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  EFI_HII_HANDLE Added = Add(PackageList(kListA, {Forms(1)}), Driver);
  // The package made from the driver's path goes after the list's own packages.
  EXPECT_EQ(Export(Added), PackageList(kListA, {Forms(1), DevicePathPackage(Path)}));
  EFI_HII_HANDLE Carried = Add(PackageList(kListB, {DevicePathPackage(PathWith(0x43)), Forms(2)}), Driver);
  // The path in the list differs from the driver's, 0x43 against 0x42, which shows that the list's
  // own package is the one kept.
  EXPECT_EQ(Export(Carried), PackageList(kListB, {DevicePathPackage(PathWith(0x43)), Forms(2)}));

  EXPECT_EQ(Db->UpdatePackageList(Db, Added, AsList(PackageList(kListA, {DevicePathPackage(PathWith(0x44))}))),
            EFI_SUCCESS);
  // The update's path takes the place of the one added from the driver handle, and the forms
  // package stays.
  EXPECT_EQ(Export(Added), PackageList(kListA, {Forms(1), DevicePathPackage(PathWith(0x44))}));
  EXPECT_EQ(Db->UpdatePackageList(Db, Added, AsList(PackageList(kListA, {Forms(3)}))), EFI_SUCCESS);
  EXPECT_EQ(Export(Added), PackageList(kListA, {DevicePathPackage(PathWith(0x44)), Forms(3)}))
      << "an update without one keeps the one there is";
  // The lists go first, while the driver handle they were added with still has its device path.
  EXPECT_EQ(Db->RemovePackageList(Db, Added), EFI_SUCCESS);
  EXPECT_EQ(Db->RemovePackageList(Db, Carried), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Driver, &gEfiDevicePathProtocolGuid, Path.data()), EFI_SUCCESS);
}

TEST_F(HiiTest, PackageListHandleIsTheDriverOrTheControllerOfItsDevicePath)
{
  Bytes Path = PathWith(0x42);
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  EFI_HII_HANDLE ByDriver = Add(PackageList(kListA, {Forms(1)}), Hii_->Handle());
  // Built from a separate buffer with the same bytes as the controller's path, so the match has to
  // be by content and not by pointer.
  EFI_HII_HANDLE ByPath = Add(PackageList(kListB, {DevicePathPackage(PathWith(0x42)), Forms(2)}));
  EFI_HII_HANDLE OtherPath = Add(PackageList(kListC, {DevicePathPackage(PathWith(0x43))}));
  EFI_HII_HANDLE Neither = Add(PackageList(kData1, {Forms(3)}));
  struct Case {
    EFI_HII_HANDLE List;
    EFI_STATUS Status;
    EFI_HANDLE Driver;
  };
  // A list with a driver gives that driver, and a list without one gives the handle whose path
  // matches. No match is EFI_NOT_FOUND, while a handle that is no list at all is
  // EFI_INVALID_PARAMETER.
  const Case Cases[] = {
      {ByDriver, EFI_SUCCESS, Hii_->Handle()},
      {ByPath, EFI_SUCCESS, Controller},
      {OtherPath, EFI_NOT_FOUND, nullptr},
      {Neither, EFI_NOT_FOUND, nullptr},
      {reinterpret_cast<EFI_HII_HANDLE>(0x10), EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case &Entry : Cases) {
    EFI_HANDLE Driver = nullptr;
    EXPECT_EQ(Db->GetPackageListHandle(Db, Entry.List, &Driver), Entry.Status);
    // On failure the output must keep the null it was set to.
    EXPECT_EQ(Driver, Entry.Driver);
  }
  EXPECT_EQ(Db->GetPackageListHandle(Db, ByDriver, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Controller, &gEfiDevicePathProtocolGuid, Path.data()), EFI_SUCCESS);
}

TEST_F(HiiTest, KeyboardLayoutsAreFoundReadAndChosen)
{
  Add(PackageList(kListA, {KeyboardPackage({kData1, kData2})}));
  Add(PackageList(kListB, {KeyboardPackage({kData3})}));
  UINT16 Length = 0;
  EXPECT_EQ(Db->FindKeyboardLayouts(Db, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  // The length is in bytes, not in layouts: three GUIDs over two lists.
  ASSERT_EQ(Length, 3 * sizeof(EFI_GUID));
  EFI_GUID Guids[3];
  EXPECT_EQ(Db->FindKeyboardLayouts(Db, &Length, Guids), EFI_SUCCESS);
  // Layouts come in list order and, within a package, in the order they were written.
  EXPECT_TRUE(SameGuid(Guids[0], kData1) && SameGuid(Guids[1], kData2) && SameGuid(Guids[2], kData3));

  // Back to 0, because the calls above left the size of three GUIDs in it, and a null buffer is
  // valid only with size 0.
  Length = 0;
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr), EFI_NOT_FOUND) << "no current layout yet";
  // kListA names a package list and not a layout, so it cannot be chosen.
  EXPECT_EQ(Db->SetKeyboardLayout(Db, &kListA), EFI_NOT_FOUND);
  EXPECT_EQ(Db->SetKeyboardLayout(Db, nullptr), EFI_INVALID_PARAMETER);
  // This is the second layout of its package, so finding it takes a step past the first by its
  // length.
  ASSERT_EQ(Db->SetKeyboardLayout(Db, &kData2), EFI_SUCCESS);
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Length, sizeof(EFI_HII_KEYBOARD_LAYOUT) + sizeof(EFI_KEY_DESCRIPTOR));
  Bytes Layout(Length);
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT *>(Layout.data())),
            EFI_SUCCESS);
  // A null GUID asks for the current layout, and the key shows that it is the one just chosen.
  EXPECT_EQ(Layout[sizeof(EFI_HII_KEYBOARD_LAYOUT)], UINT8(kData2.Data1));
  // Naming a GUID reads that layout whichever one is current. The buffer is large enough because
  // the test's layouts have the same size.
  EXPECT_EQ(Db->GetKeyboardLayout(Db, &kData3, &Length, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT *>(Layout.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Layout[sizeof(EFI_HII_KEYBOARD_LAYOUT)], UINT8(kData3.Data1));
}

} // namespace
} // namespace Host::Test

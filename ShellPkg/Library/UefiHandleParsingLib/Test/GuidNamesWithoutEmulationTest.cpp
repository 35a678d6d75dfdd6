// GUID names in an image built without the emulation names, and without a string
// package when the HII database refuses it.
#include "HandleParsingTest.h"

extern const BOOLEAN ShellIncludeEmulationGuidNames = FALSE;

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

constexpr EFI_GUID kThunk = {0x58C518B1, 0x76F3, 0x11D4, {0xBC, 0xEA, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kLoadedImage = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

class GuidNamesWithoutEmulationTest : public HandleParsingTest {};

TEST_F(GuidNamesWithoutEmulationTest, EmulationNamesTakeNoPart)
{
  UINTN Count = 0;
  ASSERT_EQ(ListKnownGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, UINTN(GUID_NAME_TABLE_COUNT));
  std::vector<EFI_GUID> Guids(Count);
  ASSERT_EQ(ListKnownGuids(Guids.data(), &Count), EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(Guids[0], kLoadedImage)) << "the main table comes first";
  EXPECT_EQ(TakeText(GuidToName(&kThunk, nullptr)), std::nullopt);
  EFI_GUID *Found = nullptr;
  EXPECT_EQ(NameToGuid(u"WinNTThunk", nullptr, &Found), EFI_NOT_FOUND);
  // Not known, so it may be registered.
  EXPECT_EQ(AddRegisteredGuidName(&kThunk, u"Thunk", nullptr), EFI_SUCCESS);
  EXPECT_EQ(TakeText(GuidToName(&kThunk, nullptr)), u"Thunk");
}

// When the database refuses the package (a list of its GUID is already there for the
// image): an assertion, and names come back NULL.
TEST_F(GuidNamesWithoutEmulationTest, RefusedStringPackageGivesNoNames)
{
  struct {
    EFI_HII_PACKAGE_LIST_HEADER Header;
    UINT32 End;
  } List = {{{0xB8969637, 0x81DE, 0x43AF, {0xBC, 0x9A, 0x24, 0xD9, 0x89, 0x13, 0xF2, 0xF6}}, sizeof(List)},
            UINT32(sizeof(UINT32)) | UINT32(EFI_HII_PACKAGE_END) << 24};
  EFI_HII_HANDLE Blocking = nullptr;
  ASSERT_EQ(Database_.NewPackageList(&List.Header, gImageHandle, &Blocking), EFI_SUCCESS);

  EXPECT_EQ(TakeText(GuidToName(&kLoadedImage, nullptr)), std::nullopt);
  EXPECT_THAT(Assertions(), ElementsAre(EndsWith(": mHandleParsingHiiHandle != ((void *) 0)")));
  EXPECT_NE(LookupGuidEntry(&kLoadedImage), nullptr) << "the tables themselves stay";
  EFI_GUID *Found = nullptr;
  EXPECT_EQ(NameToGuid(u"LoadedImage", nullptr, &Found), EFI_NOT_FOUND);
  const EFI_GUID Fresh = {0x6C1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x7F, 0x90, 0x1A, 0x2B, 0x3C, 0x4D, 0x30}};
  EXPECT_EQ(AddRegisteredGuidName(&Fresh, u"Fresh", nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LookupGuidEntry(&Fresh), nullptr);
}

} // namespace
} // namespace Host::Test

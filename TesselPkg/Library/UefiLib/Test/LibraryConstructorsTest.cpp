// The constructors that publish the runtime services, the HII protocols, the DXE
// services table and the HOB list, with the board's tables present and missing.
#include "FirmwareTest.h"
#include "Platform.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs library setup routines by hand against the board's system table and checks the global
// pointers they fill in. A table is made to disappear either by editing a copy of the system table
// or by installing a null configuration table. Missing tables are then judged by the returned
// status, the pointer and the texts of the recorded assertions. Reading the assertions also
// empties the record, so each check covers what happened since the one before.
class LibraryConstructorsTest : public FirmwareTest {
protected:
  ~LibraryConstructorsTest() override
  {
    // These globals outlive the fixture, so they are cleared to keep a later test from seeing
    // pointers into this test's board.
    gRT = nullptr;
    gDS = nullptr;
  }
  std::vector<std::string> AssertionTexts()
  {
    std::vector<std::string> Texts;
    for (const std::string &Line : Assertions()) {
      // Keeps what follows the first "): ", a marker of three characters, so the checks do not
      // depend on the text in front of it.
      Texts.push_back(Line.substr(Line.find("): ") + 3));
    }
    return Texts;
  }
};

TEST_F(LibraryConstructorsTest, RuntimeServicesTableComesFromTheSystemTable)
{
  EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
  EXPECT_EQ(gRT, Rt());
  EXPECT_THAT(Assertions(), IsEmpty());

  // Changing a copy leaves the board's own system table intact for the fixture.
  EFI_SYSTEM_TABLE Copy = *St();
  Copy.RuntimeServices = nullptr;
  // The setup still reports success; the missing pointer shows up only as an assertion.
  EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, &Copy), EFI_SUCCESS);
  EXPECT_THAT(AssertionTexts(), ElementsAre("gRT != ((void *) 0)"));
}

TEST_F(LibraryConstructorsTest, DxeServicesTableFoundOrAsserted)
{
  EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
  EXPECT_EQ((VOID *)gDS, B().Platform().FindConfigurationTable(gEfiDxeServicesTableGuid));
  EXPECT_NE(gDS, nullptr);
  EXPECT_THAT(Assertions(), IsEmpty());

  // Installing a null table under a GUID removes its entry.
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiDxeServicesTableGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_NOT_FOUND);
  EXPECT_EQ(gDS, nullptr);
  // One failure gives two assertions: first the failed status, then the null pointer.
  EXPECT_THAT(AssertionTexts(), ElementsAre("!EFI_ERROR (Status)", "gDS != ((void *) 0)"));
  EXPECT_THAT(SerialLog(), ::testing::HasSubstr("ASSERT_EFI_ERROR (Status = Not Found)"));
}

TEST_F(LibraryConstructorsTest, HobListLookedUpOnceThenKept)
{
  // Missing at the first call: asserted, and looked up again at the next.
  VOID *const HobList = B().Platform().FindConfigurationTable(gEfiHobListGuid);
  ASSERT_NE(HobList, nullptr);
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LocateHobList(), nullptr);
  EXPECT_THAT(AssertionTexts(), ElementsAre("!EFI_ERROR (Status)", "mHobList != ((void *) 0)"));

  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, HobList), EFI_SUCCESS);
  EXPECT_EQ(HobListSetup(gImageHandle, St()), EFI_SUCCESS);
  EXPECT_EQ(LocateHobList(), HobList);
  // Kept from the first successful look-up, whatever the table says later.
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LocateHobList(), HobList);
  EXPECT_THAT(Assertions(), IsEmpty());
}

TEST_F(LibraryConstructorsTest, HiiServicesAssertForEachMissingRequiredProtocol)
{
  EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
  // Three protocols are required and missing, hence three equal texts. The optional font protocol
  // adds none.
  EXPECT_THAT(AssertionTexts(), ElementsAre("!EFI_ERROR (Status)", "!EFI_ERROR (Status)", "!EFI_ERROR (Status)"));
  EXPECT_EQ(gHiiStringProtocol, nullptr);
  EXPECT_EQ(gHiiFontProtocol, nullptr) << "optional, and the board has none";
  EXPECT_EQ(gHiiImageProtocol, nullptr);
}

} // namespace
} // namespace Host::Test

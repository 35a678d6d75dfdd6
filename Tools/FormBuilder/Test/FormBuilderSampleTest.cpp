// A generator run by firmware_forms: its array is a package array the HII library
// registers beside the strings, and the form set it holds names the strings' ids.
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "SampleFormIds.h"
#include "SampleForms.h"
#include "SampleStrDefs.h"

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstring>

namespace Host::Test {
namespace {

// Registers a generated forms array and strings with a real HII database, then reads both back
// through the library. The fixture builds the database and routing services before its setup calls
// run, and its destructor clears the library globals before those members are destroyed. The test
// goes from registration to form set to title string, so mismatched ids show up.
class FormBuilderSampleTest : public FirmwareTest {
protected:
  FormBuilderSampleTest() : Database_(B()), Routing_(B())
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
  }
  ~FormBuilderSampleTest() override
  {
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
    gRT = nullptr;
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
};

TEST_F(FormBuilderSampleTest, GeneratedFormsRegisterWithTheirStrings)
{
  EFI_HII_HANDLE Handle = AddHiiPackageList(&kSampleFormSetGuid, nullptr, SampleStrings, SampleForms, nullptr);
  ASSERT_NE(Handle, nullptr);

  EFI_IFR_FORM_SET *FormSets = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiCollectFormSetOps(Handle, &FormSets, &Size), EFI_SUCCESS);
  // The class GUID read at FormSets + 1 lies past the fixed structure, so the size must cover it.
  ASSERT_GE(Size, sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_GUID));
  EXPECT_EQ(std::memcmp(&FormSets->Guid, &kSampleFormSetGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(FormSets->FormSetTitle, STR_SAMPLE_TITLE);
  // The low two bits of Flags count the class GUIDs, here one.
  EXPECT_EQ(FormSets->Flags & 3, 1);
  EXPECT_EQ(std::memcmp(FormSets + 1, &gEfiHiiPlatformSetupFormsetGuid, sizeof(EFI_GUID)), 0);
  PoolFree(FormSets);

  CHAR16 *Title = FetchHiiString(Handle, STR_SAMPLE_TITLE, "en-US");
  ASSERT_NE(Title, nullptr);
  // The form set's title id resolves in the string package registered under the same handle.
  EXPECT_EQ(std::u16string(Title), u"Sample Settings");
  PoolFree(Title);
  RemoveHiiPackageList(Handle);
}

} // namespace
} // namespace Host::Test

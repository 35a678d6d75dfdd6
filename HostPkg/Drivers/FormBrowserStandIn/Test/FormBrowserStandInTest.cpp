// The form browser stand-in: found by its GUID, leaves every form at once, and has no
// form of any store shown; it goes with its owner.
#include "FormBrowserStandIn.h"

#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Host::Test {
namespace {

// Located asks the board's protocol database by GUID, as an outside caller would, and turns a
// failed lookup into nullptr so that tests can check presence and absence alike.
class FormBrowserStandInTest : public BoardTest {
protected:
  EFI_FORM_BROWSER2_PROTOCOL *Located()
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
  }
};

TEST_F(FormBrowserStandInTest, FormsReturnAtOnceAndNoStoreHasBrowserData)
{
  FormBrowserStandIn Browser(B());
  ASSERT_EQ(Browser.Status(), EFI_SUCCESS);
  EFI_FORM_BROWSER2_PROTOCOL *Protocol = Located();
  ASSERT_NE(Protocol, nullptr);

  // SendForm checks this pointer and the count but does not use the handle itself, so a made-up
  // value will do.
  EFI_HII_HANDLE Handles[1] = {reinterpret_cast<EFI_HII_HANDLE>(0x1000)};
  EFI_GUID FormSet = {0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};
  // Starts at a value other than the expected one, so the check below proves that SendForm wrote
  // it.
  EFI_BROWSER_ACTION_REQUEST Action = 99;
  EXPECT_EQ(Protocol->SendForm(Protocol, Handles, 1, &FormSet, 0, nullptr, &Action), EFI_SUCCESS);
  EXPECT_EQ(Action, UINTN(EFI_BROWSER_ACTION_REQUEST_NONE));
  EXPECT_EQ(Protocol->SendForm(Protocol, Handles, 0, &FormSet, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // One entry after two calls: the call rejected for a HandleCount of 0 must not be recorded.
  ASSERT_EQ(Browser.FormsSent().size(), 1U);
  EXPECT_EQ(std::memcmp(&Browser.FormsSent()[0], &FormSet, sizeof(FormSet)), 0);

  CHAR16 Results[4] = {};
  UINTN Size = sizeof(Results);
  EXPECT_EQ(Protocol->BrowserCallback(Protocol, &Size, Results, TRUE, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->BrowserCallback(Protocol, nullptr, Results, TRUE, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FormBrowserStandInTest, GoesAwayWithItsOwner)
{
  {
    FormBrowserStandIn Browser(B());
    ASSERT_NE(Located(), nullptr);
  }
  // The inner scope has ended, so the destructor must have uninstalled the interface by now.
  EXPECT_EQ(Located(), nullptr);
}

} // namespace
} // namespace Host::Test

// The form probe driver image, started on a board with the HII services and the form
// browser: its generated form sets reach the display engine's double as records, its
// buffer store is read and written through its own configuration access, and its EFI
// store becomes the variable.
#include "FormBrowser.h"

#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "PresentationDouble.h"
#include "TestBoard.h"

#include "FormProbe/FormProbeIds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;

class FormProbeBrowserTest : public BoardTest {
protected:
  FormProbeBrowserTest() : Database_(B()), Routing_(B()), Browser_(B())
  {
    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/FormProbe.efi", std::ios::binary);
    std::vector<UINT8> File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), &Image),
              EFI_SUCCESS);
    EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    VOID *Interface = nullptr;
    EXPECT_EQ(B().Protocols().LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Protocol_ = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
  }

  // Every HII handle, for SendForm to search.
  std::vector<EFI_HII_HANDLE> Handles()
  {
    UINTN Size = 0;
    Database_.ListPackageLists(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
    std::vector<EFI_HII_HANDLE> List(Size / sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Database_.ListPackageLists(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, List.data()), EFI_SUCCESS);
    return List;
  }

  EFI_STATUS Send(const EFI_GUID &FormSet, EFI_BROWSER_ACTION_REQUEST *Request)
  {
    std::vector<EFI_HII_HANDLE> List = Handles();
    return Protocol_->SendForm(Protocol_, List.data(), List.size(), const_cast<EFI_GUID *>(&FormSet), 0, nullptr,
                               Request);
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  FormBrowser Browser_;
  EFI_FORM_BROWSER2_PROTOCOL *Protocol_ = nullptr;
};

TEST_F(FormProbeBrowserTest, TheProbesBufferSetIsPresentedAndSavedThroughItsDriver)
{
  PresentationDouble Engine(B());
  Engine.Answers = {{kProbeFlag, 1, {}, {}, 0},
                    {kProbeWord, 0xA5A5, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeBufferSetGuid, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  ASSERT_EQ(Engine.Calls.size(), 3U);
  const SeenForm &First = Engine.Calls[0];
  EXPECT_EQ(First.FormId, kFormProbeMainForm);
  ASSERT_FALSE(First.Statements.empty());
  EXPECT_EQ(First.Statements[0].OpCode, EFI_IFR_SUBTITLE_OP);
  ASSERT_EQ(First.Statements[0].Nested.size(), 2U);
  EXPECT_EQ(First.Statements[0].Nested[1].QuestionId, kProbeLevel);
  EXPECT_EQ(First.Find(kProbeLevel)->Value.Value.u8, 1); // the driver's block, not the default
  EXPECT_EQ(First.Find(kProbeLevel)->Options.size(), 2U);
  EXPECT_EQ(First.Find(kProbeLoose)->Value.Value.u16, 42);
  EXPECT_TRUE(First.Find(kProbePassword)->HasPasswordCheck);
  EXPECT_NE(First.Find(kProbeHidden), nullptr);
  EXPECT_EQ(Engine.Calls[1].Find(kProbeHidden), nullptr);
  EXPECT_EQ(Engine.Calls[1].Find(kProbeGrey)->Attribute, DISPLAY_STATEMENT_GRAYED_BY_EXPRESSION);

  // Shown again, the values come back from the driver's block.
  PresentationDouble Again(B());
  ASSERT_EQ(Send(kFormProbeBufferSetGuid, &Request), EFI_SUCCESS);
  ASSERT_EQ(Again.Calls.size(), 1U);
  EXPECT_EQ(Again.Calls[0].Find(kProbeWord)->Value.Value.u16, 0xA5A5);
  EXPECT_EQ(Again.Calls[0].Find(kProbeFlag)->Value.Value.b, TRUE);
  EXPECT_EQ(Again.Calls[0].Find(kProbeHidden), nullptr);
}

TEST_F(FormProbeBrowserTest, TheProbesVariableSetWritesTheVariableAndAsksForAReset)
{
  PresentationDouble Engine(B());
  Engine.Answers = {{kProbeMode, 1, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  // Found by its platform-setup class among every handle of the database.
  ASSERT_EQ(Send(gEfiHiiPlatformSetupFormsetGuid, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
  std::vector<UINT8> Value(8);
  UINTN Size = Value.size();
  UINT32 Attributes = 0;
  ASSERT_EQ(Rt()->GetVariable(const_cast<CHAR16 *>(u"" FORM_PROBE_VARIABLE_NAME),
                              const_cast<EFI_GUID *>(&kFormProbeVariableSetGuid), &Attributes, &Size, Value.data()),
            EFI_SUCCESS);
  Value.resize(Size);
  EXPECT_THAT(Value, ElementsAre(1, 0, 0, 0));
  EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_TRUE(Browser_.ResetRequired());
}

} // namespace
} // namespace Host::Test

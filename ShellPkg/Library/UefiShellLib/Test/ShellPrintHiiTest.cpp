// Messages printed from a string package, in the language asked for, and HII prompts.
#include "Events.h"
#include "Faults.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "KeyScriptConsole.h"
#include "Memory.h"
#include "ShellPrintHiiStrDefs.h"
#include "ShellTest.h"

#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr EFI_GUID kPackageListGuid = {0x6C1B0E52, 0x93A7, 0x4D2E, {0xB4, 0x0F, 0x27, 0x5A, 0x8E, 0xC1, 0x36, 0x9D}};

// The fixture registers the test's string package with an HII database of its own and keeps the
// handle for the tests. The library reaches that database through global pointers, so these are
// set before the package is added and cleared before the database goes away.
class ShellPrintHiiTest : public ShellTest {
protected:
  ShellPrintHiiTest() : Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    // The best language reads "PlatformLang".
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    // The last null ends the variable list of packages.
    Handle_ = AddHiiPackageList(&kPackageListGuid, nullptr, ShellPrintHiiStrings, nullptr);
    EXPECT_NE(Handle_, nullptr);
  }
  ~ShellPrintHiiTest() override
  {
    // The console is stopped first, while the services it was built on still exist.
    Console_.Stop();
    // A failed EXPECT in the constructor does not stop the fixture, so the handle can still be
    // null here.
    if (Handle_ != nullptr) {
      RemoveHiiPackageList(Handle_);
    }
    // Hii_ is destroyed after this body, and the globals must not go on pointing into it for the
    // next test.
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }

  void Keys(const std::string &Script) { Console_.Start(Script); }

  HiiDatabase Hii_;
  EFI_HII_HANDLE Handle_ = nullptr;
  KeyScriptConsole Console_{B()};
};

TEST_F(ShellPrintHiiTest, MessagesPrintInTheLanguageAskedFor)
{
  // The id 0x7F has no string in the package: the call fails with EFI_DEVICE_ERROR and prints
  // nothing.
  const struct {
    const CHAR8 *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {"en-US", STR_UNKNOWN_FLAG, EFI_SUCCESS, u"ls: Unknown flag - '-x'\r\n"},
      {"fr-FR", STR_UNKNOWN_FLAG, EFI_SUCCESS, u"ls: Option inconnue - '-x'\r\n"},
      {"en-US", STR_NUMBER, EFI_SUCCESS, u"5% of ls\r\n"},
      {"en-US", 0x7F, EFI_DEVICE_ERROR, u""},
  };
  for (const auto &Case : Cases) {
    ClearOutput();
    // This message takes a number and then a text. Variable arguments are read as the format says,
    // so it needs a call of its own.
    if (Case.Id == STR_NUMBER) {
      EXPECT_EQ(PrintHiiMessage(-1, -1, Case.Language, Case.Id, Handle_, 5, u"ls"), Case.Status);
    } else {
      EXPECT_EQ(PrintHiiMessage(-1, -1, Case.Language, Case.Id, Handle_, u"ls", u"-x"), Case.Status);
    }
    EXPECT_EQ(StdOutText(), Case.Output) << Case.Language << " " << Case.Id;
  }
}

// A command's parse prologue: an unknown flag is reported with the command's name and
// refused as an invalid parameter; any other failure (here each allocation refused in
// turn) says nothing and gives the library's result.
TEST_F(ShellPrintHiiTest, AParsePrologueReportsAnUnknownFlagAndGivesOtherFailuresTheLibrarysResult)
{
  // The entry with the null name ends the list.
  constexpr PARAM_DEFINITION List[] = {{u"-r", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};
  // Other is the result for failures that are not an unknown flag. Where the flag is unknown it
  // differs from Result, which shows that it is not used there.
  const struct {
    std::vector<std::u16string> Args;
    SHELL_STATUS Other;
    BOOLEAN Parsed;
    SHELL_STATUS Result;
    EFI_STATUS Status;
    const char16_t *Output;
  } Cases[] = {
      {{u"ls", u"-r", u"x"}, SHELL_ABORTED, TRUE, SHELL_SUCCESS, EFI_SUCCESS, u""},
      {{u"ls", u"x", u"-q"},
       SHELL_ABORTED,
       FALSE,
       SHELL_INVALID_PARAMETER,
       EFI_VOLUME_CORRUPTED,
       u"ls: Unknown flag - '-q'\r\n"},
      {{u"ls", u"-q"},
       SHELL_OUT_OF_RESOURCES,
       FALSE,
       SHELL_INVALID_PARAMETER,
       EFI_VOLUME_CORRUPTED,
       u"ls: Unknown flag - '-q'\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(&Case - Cases);
    SetArgs(Case.Args);
    ClearOutput();
    // The pointer and the two results start with values that are not expected afterwards, so an
    // output the call leaves unset fails the test. On failure the package must become null.
    LIST_LINK *Package = reinterpret_cast<LIST_LINK *>(1);
    EFI_STATUS Status = EFI_ABORTED;
    SHELL_STATUS Result = SHELL_ABORTED;
    EXPECT_EQ(
        ParseCommandArguments(u"ls", List, FALSE, {Handle_, STR_UNKNOWN_FLAG, Case.Other}, &Package, &Status, &Result),
        Case.Parsed);
    EXPECT_EQ(Result, Case.Result);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(StdOutText(), Case.Output);
    if (Case.Parsed) {
      // The command name counts as the first positional argument and x as the second; -r is taken
      // as a flag.
      EXPECT_EQ(CountPositionalArgs(Package), 2u);
      FreeParsedLine(Package);
    } else {
      EXPECT_EQ(Package, nullptr);
    }
  }

  // This line parses well, so a failure in the loop below can only come from the refused
  // allocation.
  SetArgs({u"ls", u"-r", u"x"});
  // With SHELL_SUCCESS as Other, a failed parse still gives the result SHELL_SUCCESS. A caller
  // therefore has to go by the returned BOOLEAN and not by Result.
  for (const SHELL_STATUS Other : {SHELL_SUCCESS, SHELL_OUT_OF_RESOURCES}) {
    // Each round refuses one later allocation. The loop ends when the parse succeeds, which means
    // that it makes fewer than Nth allocations.
    for (unsigned Nth = 1;; Nth++) {
      SCOPED_TRACE(Nth);
      ClearOutput();
      const size_t Before = B().Memory().RecordsOf(B().Images().CurrentImage()).size();
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      LIST_LINK *Package = nullptr;
      SHELL_STATUS Result = SHELL_ABORTED;
      // The status pointer is null here, so the call must do without it.
      const BOOLEAN Parsed =
          ParseCommandArguments(u"ls", List, FALSE, {Handle_, STR_UNKNOWN_FLAG, Other}, &Package, nullptr, &Result);
      // In the last round the fault was not used up, and it would otherwise hit a later
      // allocation.
      B().Faults().Clear();
      if (Parsed) {
        EXPECT_GT(Nth, 1u) << "the parse allocates";
        EXPECT_EQ(Result, SHELL_SUCCESS);
        FreeParsedLine(Package);
        break;
      }
      EXPECT_EQ(Result, Other);
      EXPECT_EQ(Package, nullptr);
      EXPECT_EQ(StdOutText(), u"");
      // Whatever was built before the refused allocation must have been freed by the library, as
      // the caller gets no package to free.
      EXPECT_EQ(B().Memory().RecordsOf(B().Images().CurrentImage()).size(), Before);
      // The limit stops the loop if the parse keeps failing for a reason other than the armed
      // fault.
      ASSERT_LT(Nth, 50u);
    }
  }
}

TEST_F(ShellPrintHiiTest, PromptTextComesFromThePackage)
{
  // A missing prompt string does not stop the prompt: for 0x7F no text is printed, but the key is
  // still read, echoed and answered.
  const struct {
    EFI_STRING_ID Id;
    const char16_t *Output;
  } Cases[] = {{STR_PROMPT, u"Continue? y\r\n"}, {0x7F, u"y\r\n"}};
  for (const auto &Case : Cases) {
    Keys("y");
    ClearOutput();
    VOID *Response = nullptr;
    ASSERT_EQ(PromptWithHiiText(PROMPT_KIND_YES_NO, Case.Id, Handle_, &Response), EFI_SUCCESS);
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<PROMPT_ANSWER *>(Response), ANSWER_YES);
    // The answer is a pool block that the caller owns.
    gBS->FreePool(Response);
    EXPECT_EQ(StdOutText(), Case.Output);
  }
}

} // namespace
} // namespace Host::Test

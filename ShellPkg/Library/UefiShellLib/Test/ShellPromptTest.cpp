// Prompts answered with keys typed on the console.
#include "Images.h"
#include "Events.h"
#include "KeyScriptConsole.h"
#include "Faults.h"
#include "Memory.h"
#include "ShellTest.h"

#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>

namespace Host::Test {
namespace {

// Keys come from a script that a test starts before it prompts, and the answers are pool blocks
// that the test has to free. The destructor stops the console while the base fixture still exists.
class ShellPromptTest : public ShellTest {
protected:
  ShellPromptTest() { EXPECT_EQ(InitShellAccess(), EFI_SUCCESS); }
  ~ShellPromptTest() override { Console_.Stop(); }

  // A fresh console whose keys come from Script.
  void Keys(const std::string &Script) { Console_.Start(Script); }

  // Counts the pool blocks of the running image; equal counts before and after a prompt show that
  // nothing was left behind.
  UINTN PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  KeyScriptConsole Console_{B()};
};

struct PromptCase {
  PROMPT_KIND Kind;
  const char *Script;
  PROMPT_ANSWER Answer;
  const char16_t *Echo; // standard output after the prompt text
};

TEST_F(ShellPromptTest, EachKindAcceptsItsKeysAndEchoesAsItShould)
{
  // A key that the kind does not accept is echoed and the prompt goes on: qa prints both letters
  // and answers with the a. {up} has no character and prints nothing. Letter case does not matter.
  // For PROMPT_KIND_QUIT_CONTINUE a key other than q means continue. Enter is echoed as \r before
  // the closing line end, and the any-key prompt does not echo its key.
  const PromptCase Cases[] = {
      {PROMPT_KIND_YES_NO_ALL_CANCEL, "qa", ANSWER_ALL, u"qa\r\n"},
      {PROMPT_KIND_YES_NO_ALL_CANCEL, "{up}Y", ANSWER_YES, u"Y\r\n"},
      {PROMPT_KIND_YES_NO_ALL_CANCEL, "c", ANSWER_CANCEL, u"c\r\n"},
      {PROMPT_KIND_YES_NO_ALL_CANCEL, "n", ANSWER_NO, u"n\r\n"},
      {PROMPT_KIND_YES_NO, "xy", ANSWER_YES, u"xy\r\n"},
      {PROMPT_KIND_YES_NO, "caN", ANSWER_NO, u"caN\r\n"},
      {PROMPT_KIND_YES_NO_CANCEL, "aC", ANSWER_CANCEL, u"aC\r\n"},
      {PROMPT_KIND_YES_NO_CANCEL, "y", ANSWER_YES, u"y\r\n"},
      {PROMPT_KIND_QUIT_CONTINUE, "Q", ANSWER_QUIT, u"Q\r\n"},
      {PROMPT_KIND_QUIT_CONTINUE, "q", ANSWER_QUIT, u"q\r\n"},
      {PROMPT_KIND_QUIT_CONTINUE, "x", ANSWER_CONTINUE, u"x\r\n"},
      {PROMPT_KIND_ENTER, "ab\r", ANSWER_CONTINUE, u"ab\r\r\n"},
      {PROMPT_KIND_ANY_KEY, "z", ANSWER_CONTINUE, u"\r\n"},
  };
  for (const PromptCase &Case : Cases) {
    SCOPED_TRACE(Case.Script);
    Keys(Case.Script);
    ClearOutput();
    const UINTN Before = PoolBlocks();
    VOID *Response = nullptr;
    ASSERT_EQ(PromptForAnswer(Case.Kind, u"Sure? ", &Response), EFI_SUCCESS);
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<PROMPT_ANSWER *>(Response), Case.Answer);
    EXPECT_EQ(StdOutText(), u"Sure? " + std::u16string(Case.Echo));
    gBS->FreePool(Response);
    EXPECT_EQ(PoolBlocks(), Before);
  }
}

TEST_F(ShellPromptTest, FreeTextCollectsKeysUntilEnter)
{
  // Enter alone gives success with a null answer, not an empty string, so a caller must check the
  // pointer before reading it.
  const struct {
    const char *Script;
    const char16_t *Text; // nullptr: no answer string
  } Cases[] = {{"hello\r", u"hello"}, {"\r", nullptr}, {"a b\r", u"a b"}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Script);
    Keys(Case.Script);
    ClearOutput();
    VOID *Response = reinterpret_cast<VOID *>(1);
    ASSERT_EQ(PromptForAnswer(PROMPT_KIND_FREE_TEXT, nullptr, &Response), EFI_SUCCESS);
    if (Case.Text == nullptr) {
      EXPECT_EQ(Response, nullptr);
    } else {
      ASSERT_NE(Response, nullptr);
      EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Response)), Case.Text);
      gBS->FreePool(Response);
    }
    // The script is also the expected echo, its final \r included, and the prompt adds a line end
    // after it.
    const std::string Typed(Case.Script);
    EXPECT_EQ(StdOutText(), std::u16string(Typed.begin(), Typed.end()) + u"\r\n");
  }
}

TEST_F(ShellPromptTest, BreakEndsThePromptWithNoAnswer)
{
  // After a break most of these kinds return EFI_ABORTED but still hand out an answer,
  // ANSWER_NONE, which the caller has to free. PROMPT_KIND_QUIT_CONTINUE does not report the break
  // and answers with continue.
  const struct {
    PROMPT_KIND Kind;
    EFI_STATUS Status;
    PROMPT_ANSWER Answer;
  } Cases[] = {
      {PROMPT_KIND_YES_NO, EFI_ABORTED, ANSWER_NONE},
      {PROMPT_KIND_ENTER, EFI_ABORTED, ANSWER_NONE},
      {PROMPT_KIND_ANY_KEY, EFI_ABORTED, ANSWER_NONE},
      {PROMPT_KIND_QUIT_CONTINUE, EFI_SUCCESS, ANSWER_CONTINUE},
  };
  for (const auto &Case : Cases) {
    Keys("k");
    // The break is pending before the prompt starts, although a key is ready too.
    SignalBreak();
    VOID *Response = nullptr;
    EXPECT_EQ(PromptForAnswer(Case.Kind, nullptr, &Response), Case.Status) << Case.Kind;
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<PROMPT_ANSWER *>(Response), Case.Answer) << Case.Kind;
    gBS->FreePool(Response);
    // Called for its effect, with the result dropped: a break that is still pending is used up
    // before the next case.
    IsBreakRequested();
  }
}

TEST_F(ShellPromptTest, AnswerIsFreedWithoutAPointerAndUnknownKindsAreRefused)
{
  Keys("y");
  const UINTN Before = PoolBlocks();
  // With no pointer to hand the answer to, the library must free it itself, as the unchanged block
  // count shows.
  EXPECT_EQ(PromptForAnswer(PROMPT_KIND_YES_NO, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Before);

  VOID *Response = reinterpret_cast<VOID *>(1);
  // A kind past the known ones raises an assertion, returns EFI_UNSUPPORTED and must leave no
  // block behind.
  EXPECT_EQ(PromptForAnswer(PROMPT_KIND_ANY_KEY + 1, nullptr, &Response), EFI_UNSUPPORTED);
  EXPECT_THAT(Assertions(), ::testing::Contains(::testing::HasSubstr("ShellPrompt.cpp")));
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(ShellPromptTest, PoolExhaustionGivesNoAnswerAndPrintsNothing)
{
  Keys("y");
  ClearOutput();
  // The first allocation is refused. It has to come before the prompt text is written, as nothing
  // may be printed when no answer can be given.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  VOID *Response = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(PromptForAnswer(PROMPT_KIND_YES_NO, u"Sure? ", &Response), EFI_OUT_OF_RESOURCES);
  B().Faults().Clear();
  EXPECT_EQ(Response, nullptr);
  EXPECT_EQ(StdOutText(), u"");
}

// The context is the event to signal, so the timer can set off the shell's break while the prompt
// is waiting.
VOID EFIAPI SignalShellBreak(EFI_EVENT, VOID *Context)
{
  gBS->SignalEvent(static_cast<EFI_EVENT>(Context));
}

TEST_F(ShellPromptTest, BreakDuringFreeTextKeepsWhatWasTyped)
{
  // Ctrl-C half a second in, while the prompt waits for the key that comes at one second.
  Keys("ab{wait 1s}c\r");
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalShellBreak, BreakEvent(), &Timer),
            EFI_SUCCESS);
  // The time is in units of 100 ns, so 5000000 is half a second.
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 5000000), EFI_SUCCESS);
  VOID *Response = nullptr;
  // The break is noticed after the pending wait for a key has ended, so c is still taken and the
  // Enter behind it is not. The call reports EFI_ABORTED and yet returns the text typed so far,
  // which the caller must free.
  EXPECT_EQ(PromptForAnswer(PROMPT_KIND_FREE_TEXT, nullptr, &Response), EFI_ABORTED);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Response)), u"abc");
  gBS->FreePool(Response);
  gBS->CloseEvent(Timer);
}

} // namespace
} // namespace Host::Test

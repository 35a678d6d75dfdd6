// Environment, current directories, page break and break requests through the shell,
// the older environment or nothing, the growing string builder, and words compared
// without case.
#include "ShellTest.h"

#include "Faults.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace Host::Test {
namespace {

// Runs the library's environment calls against a bound shell, against no shell, and against an
// older environment made of recording lambdas. The fixtures install what they need and call
// InitShellAccess in their constructors, so the test bodies start with the binding settled. The
// string builder is driven by series of appends and by armed allocation faults, and word
// comparison by a table of pairs. Text wraps a string that may be null in an optional, so that a
// null result fails a comparison instead of being read.
std::optional<std::u16string> Text(const CHAR16 *Value)
{
  return Value == nullptr ? std::nullopt : std::optional<std::u16string>(Value);
}

class ShellEnvironmentTest : public ShellTest {
protected:
  ShellEnvironmentTest() { EXPECT_EQ(InitShellAccess(), EFI_SUCCESS); }
};

TEST_F(ShellEnvironmentTest, VariablesGoThroughTheShell)
{
  EXPECT_EQ(GetShellEnvValue(u"color"), nullptr);
  EXPECT_EQ(SetShellEnvValue(u"color", u"blue", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Env(u"color"), std::u16string(u"blue"));
  // The variable was set in lower case; finding it in upper case shows that the case of a name
  // does not count.
  EXPECT_EQ(Text(GetShellEnvValue(u"COLOR")), std::u16string(u"blue"));
  SetEnv(u"path", u"fs0:\\efi");
  EXPECT_EQ(Text(GetShellEnvValue(u"path")), std::u16string(u"fs0:\\efi"));
  // An empty value removes the variable, while an empty name, tried below, is refused.
  EXPECT_EQ(SetShellEnvValue(u"color", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ(GetShellEnvValue(u"color"), nullptr);
  EXPECT_EQ(SetShellEnvValue(u"", u"x", TRUE), EFI_INVALID_PARAMETER);
}

TEST_F(ShellEnvironmentTest, CurrentDirectoriesPerMapping)
{
  MountVolume(u"fs1:");
  PutFolder(u"fs0:", "dir");
  EXPECT_EQ(Text(GetShellCurDir(nullptr)), std::u16string(u"fs0:\\"));
  SetCurDir(u"fs0:\\dir");
  EXPECT_EQ(Text(GetShellCurDir(nullptr)), std::u16string(u"fs0:\\dir"));
  // Mappings keep directories of their own: fs1: is still at its root while the current directory
  // is on fs0:, and fs0: keeps "\dir" after the move to fs1: below.
  EXPECT_EQ(Text(GetShellCurDir(u"fs1:")), std::u16string(u"fs1:\\"));
  SetCurDir(u"fs1:\\");
  EXPECT_EQ(Text(GetShellCurDir(nullptr)), std::u16string(u"fs1:\\"));
  EXPECT_EQ(Text(GetShellCurDir(u"fs0:")), std::u16string(u"fs0:\\dir"));
  EXPECT_EQ(GetShellCurDir(u"fs4:"), nullptr);
}

TEST_F(ShellEnvironmentTest, PageBreakSwitchesBothWays)
{
  // The repeated values show that the call sets a state and does not toggle it: the second true
  // must leave page break on, and the last false must leave it off.
  const bool Sequence[] = {true, true, false, true, false, false};
  for (bool On : Sequence) {
    SwitchPageBreak(On ? TRUE : FALSE);
    EXPECT_EQ(PageBreak(), On);
  }
}

TEST_F(ShellEnvironmentTest, BreakIsRequestedOnceTheEventIsSignalled)
{
  EXPECT_FALSE(IsBreakRequested());
  // The second check shows that asking does not itself raise a request.
  EXPECT_FALSE(IsBreakRequested());
  SignalBreak();
  EXPECT_TRUE(IsBreakRequested());
}

class ShellUnboundEnvironmentTest : public ShellTest {
protected:
  ShellUnboundEnvironmentTest() : ShellTest({.InstallShell = false, .InstallParameters = false})
  {
    EXPECT_EQ(InitShellAccess(), EFI_NOT_FOUND);
  }
};

TEST_F(ShellUnboundEnvironmentTest, WithoutAShellNothingIsThere)
{
  // The helper sets the value without going through the library, so it exists while the unbound
  // library returns null for it. The check with Env below shows that the refused set left it
  // alone.
  SetEnv(u"color", u"blue");
  EXPECT_EQ(GetShellEnvValue(u"color"), nullptr);
  EXPECT_EQ(SetShellEnvValue(u"color", u"red", TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(Env(u"color"), std::u16string(u"blue"));
  EXPECT_EQ(GetShellCurDir(nullptr), nullptr);
  SwitchPageBreak(TRUE);
  EXPECT_FALSE(PageBreak());
  // The signal is given, but with nothing bound the library has no one to ask and reports no
  // break.
  SignalBreak();
  EXPECT_FALSE(IsBreakRequested());
}

// The older environment's members, recording how they were called.
class ShellLegacyEnvironmentTest : public ShellTest {
protected:
  ShellLegacyEnvironmentTest() : ShellTest({.InstallShell = false, .InstallParameters = false})
  {
    // The members are plain function pointers, so the lambdas cannot capture the fixture and reach
    // it through this static instead. It has to be set before the first call through the
    // environment.
    Active_ = this;
    Environment_.SignatureGuid = gLegacyShellEnvironmentSignatureGuid;
    Environment_.GetEnv = [](const CHAR16 *Name) -> CHAR16 *EFIAPI {
      Active_->Calls_.push_back(u"GetEnv " + std::u16string(Name));
      // Points into the fixture's own string, so the value stays valid while the fixture lives and
      // Value_ is unchanged.
      return Active_->Value_.data();
    };
    Environment_.CurDir = [](const CHAR16 *Device) -> CHAR16 *EFIAPI {
      Active_->Calls_.push_back(u"CurDir " + std::u16string(Device == nullptr ? u"(null)" : Device));
      return Active_->Value_.data();
    };
    Environment_.EnablePageBreak = [](INT32 StartRow, BOOLEAN AutoWrap) EFIAPI {
      // Adding the row to '0' gives a single digit, which is right for rows 0 to 9; row 1 is
      // recorded as "Enable 1".
      Active_->Calls_.push_back(u"Enable " + std::u16string(1, char16_t(u'0' + StartRow)) +
                                (AutoWrap ? u" TRUE" : u" FALSE"));
    };
    Environment_.DisablePageBreak = []() EFIAPI { Active_->Calls_.push_back(u"Disable"); };
    Environment_.GetExecutionBreak = []() -> BOOLEAN EFIAPI {
      Active_->Calls_.push_back(u"Break");
      return Active_->Break_;
    };
    EFI_HANDLE Image = gImageHandle;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellEnvironmentGuid, EFI_NATIVE_INTERFACE, &Environment_),
              EFI_SUCCESS);
    // Binding succeeds with both older interfaces in place, so the environment alone would not do
    // for the check below.
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellInterfaceGuid, EFI_NATIVE_INTERFACE, &Interface_),
              EFI_SUCCESS);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  }
  // Leaves no pointer to a fixture that no longer exists.
  ~ShellLegacyEnvironmentTest() override { Active_ = nullptr; }

  static ShellLegacyEnvironmentTest *Active_;
  LEGACY_SHELL_ENVIRONMENT Environment_{};
  LEGACY_SHELL_INTERFACE Interface_{};
  std::vector<std::u16string> Calls_;
  std::u16string Value_ = u"legacy";
  BOOLEAN Break_ = FALSE;
};

ShellLegacyEnvironmentTest *ShellLegacyEnvironmentTest::Active_ = nullptr;

TEST_F(ShellLegacyEnvironmentTest, MembersOfTheOlderEnvironmentServe)
{
  EXPECT_EQ(Text(GetShellEnvValue(u"path")), std::u16string(u"legacy"));
  EXPECT_EQ(Text(GetShellCurDir(nullptr)), std::u16string(u"legacy"));
  EXPECT_EQ(Text(GetShellCurDir(u"fs0:")), std::u16string(u"legacy"));
  SwitchPageBreak(TRUE);
  SwitchPageBreak(FALSE);
  EXPECT_FALSE(IsBreakRequested());
  Break_ = TRUE;
  EXPECT_TRUE(IsBreakRequested());
  // Setting a variable is not supported through the older environment, and the list below shows
  // that no member was called for it.
  EXPECT_EQ(SetShellEnvValue(u"a", u"b", TRUE), EFI_UNSUPPORTED);
  // Order and number both count: one entry per call, with page break switched on as start row 1
  // without automatic wrapping.
  EXPECT_EQ(Calls_, (std::vector<std::u16string>{u"GetEnv path", u"CurDir (null)", u"CurDir fs0:", u"Enable 1 FALSE",
                                                 u"Disable", u"Break", u"Break"}));
}

// GrowAppendString: each case is a series of appends to one string.
struct Append {
  const char16_t *Source;
  // Zero takes the whole source; another value is the most characters to copy, as with 2 of
  // "hello" giving "he".
  UINTN Count;
  UINTN SizeAfter; // the buffer size afterwards
  const char16_t *TextAfter;
};

struct GrowCase {
  const char *Name;
  std::vector<Append> Appends;
};

// Sizes are in bytes and the terminator must fit. A buffer that is too small grows by four bytes
// per appended character: "he" in 8 bytes plus "xyz" needs 12, so it grows by 12 to 20. "abc" in
// 12 bytes takes "de" without growing, because five characters and the terminator need exactly 12.
const GrowCase kGrowCases[] = {
    {"ThreeThenTwo", {{u"abc", 0, 12, u"abc"}, {u"de", 0, 12, u"abcde"}}},
    {"CountLimitsTheCopy", {{u"hello", 2, 8, u"he"}, {u"xyz", 0, 20, u"hexyz"}}},
    {"GrowsInStepsOfFourBytesPerCharacter",
     {{u"a", 0, 4, u"a"}, {u"b", 0, 8, u"ab"}, {u"c", 0, 8, u"abc"}, {u"d", 0, 12, u"abcd"}}},
    {"EmptySourceAddsNothing", {{u"ab", 0, 8, u"ab"}, {u"", 0, 8, u"ab"}}},
    {"NullSourceLeavesTheString", {{u"ab", 0, 8, u"ab"}, {nullptr, 0, 8, u"ab"}}},
    {"LongAppendAfterShort", {{u"x", 0, 4, u"x"}, {u"0123456789", 0, 44, u"x0123456789"}}},
};

void PrintTo(const GrowCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellGrowStringTest : public ShellEnvironmentTest, public ::testing::WithParamInterface<GrowCase> {};

TEST_P(ShellGrowStringTest, AppendsAndGrowsTheBuffer)
{
  // A null string with size 0 is the starting state, from which the builder makes the first buffer
  // itself.
  CHAR16 *String = nullptr;
  UINTN Size = 0;
  for (const Append &Step : GetParam().Appends) {
    CHAR16 *Result = GrowAppendString(&String, &Size, Step.Source, Step.Count);
    ASSERT_NE(Result, nullptr);
    // Growing may move the text, so the caller's pointer has to be updated to the one returned.
    EXPECT_EQ(Result, String);
    EXPECT_EQ(Size, Step.SizeAfter);
    EXPECT_EQ(std::u16string(String), Step.TextAfter);
    // StrSize counts the terminator, so this also proves that the terminator lies inside the
    // buffer.
    EXPECT_LE(StrSize(String), Size);
  }
  PoolFree(String);
}

INSTANTIATE_TEST_SUITE_P(Series, ShellGrowStringTest, ::testing::ValuesIn(kGrowCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellEnvironmentTest, GrowWithoutASizeMakesAFreshString)
{
  CHAR16 *String = nullptr;
  ASSERT_NE(GrowAppendString(&String, nullptr, u"abcdef", 4), nullptr);
  EXPECT_EQ(std::u16string(String), u"abcd");
  // A string without a known buffer size cannot grow: it stays as it was.
  EXPECT_EQ(GrowAppendString(&String, nullptr, u"x", 0), nullptr);
  EXPECT_EQ(std::u16string(String), u"abcd");
  // The refusal raises one assertion, which the test records and then continues.
  EXPECT_EQ(Assertions().size(), 1u);
  PoolFree(String);
}

TEST_F(ShellEnvironmentTest, GrowKeepsTheStringWhenTheBufferCannotGrow)
{
  CHAR16 *String = nullptr;
  UINTN Size = 0;
  ASSERT_NE(GrowAppendString(&String, &Size, u"abc", 0), nullptr);
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // Thirteen characters and a terminator need 28 bytes and the buffer has 12, so this append must
  // allocate. When that fails, text and size stay as they were and the string still has to be
  // freed.
  EXPECT_EQ(GrowAppendString(&String, &Size, u"0123456789", 0), nullptr);
  ASSERT_NE(String, nullptr);
  EXPECT_EQ(std::u16string(String), u"abc");
  EXPECT_EQ(Size, 12u);
  // Without room to grow nothing is allocated, so the append still works.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(GrowAppendString(&String, &Size, u"de", 0), String);
  EXPECT_EQ(std::u16string(String), u"abcde");
  B().Faults().Clear();
  PoolFree(String);

  String = nullptr;
  Size = 0;
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  // When the very first allocation fails, the pointer stays null and the size 0, so there is
  // nothing to free.
  EXPECT_EQ(GrowAppendString(&String, &Size, u"x", 0), nullptr);
  EXPECT_EQ(String, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(ShellEnvironmentTest, GrowRefusesAStringLargerThanItsBuffer)
{
  CHAR16 *String = nullptr;
  UINTN Size = 0;
  ASSERT_NE(GrowAppendString(&String, &Size, u"abcdef", 0), nullptr);
  // Six characters and a terminator take 14 bytes, so a stated size of 4 cannot be right. The call
  // must refuse and leave both the text and the size alone.
  UINTN Wrong = 4;
  EXPECT_EQ(GrowAppendString(&String, &Wrong, u"x", 0), nullptr);
  EXPECT_EQ(Wrong, 4u);
  EXPECT_EQ(std::u16string(String), u"abcdef");
  EXPECT_EQ(Assertions().size(), 1u);
  PoolFree(String);
}

TEST(SameWordIgnoringCaseTest, OnlyAsciiLettersFoldAndTheWholeOfBothWordsCounts)
{
  struct Case {
    const CHAR16 *First;
    const CHAR16 *Second;
    BOOLEAN Same;
  };
  // '[' and '{', '@' and '`', and the two accented letters differ by 0x20, just as 'A' and 'a' do,
  // so folding by that bit without a range check would make them equal. "exit" and "exits" stand
  // in both orders because either word may be the one that ends first.
  constexpr Case kCases[] = {
      {u"PERMANENT", u"permanent", TRUE},
      {u"Exit", u"eXIT", TRUE},
      {u"", u"", TRUE},
      {u"a.NSH", u"A.nsh", TRUE},
      {u"exit", u"exits", FALSE},
      {u"exits", u"exit", FALSE},
      {u"", u"a", FALSE},
      {u"[", u"{", FALSE},
      {u"@", u"`", FALSE},
      {u"\u00e9", u"\u00c9", FALSE},
  };
  for (const Case &C : kCases) {
    // The words are narrowed to char for the failure message alone; the comparison has already
    // been made on the wide text.
    EXPECT_EQ(SameWordIgnoringCase(C.First, C.Second), C.Same)
        << std::string(C.First, C.First + std::char_traits<char16_t>::length(C.First)) << " ~ "
        << std::string(C.Second, C.Second + std::char_traits<char16_t>::length(C.Second));
  }
}

} // namespace
} // namespace Host::Test

// The command-line tokenizer and the argument vectors of the shell-parameters protocol.
#include "Faults.h"
#include "FileHandleWrappers.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellWords.h"
#include "Variables.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Words = std::vector<std::u16string>;

// Each UTF-16 unit becomes one char, so only ASCII text comes through unchanged. That is enough
// here, because the result only labels failing cases.
std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

class ShellParametersProtocolTest : public FirmwareTest {
protected:
  // Runs as every test ends, so a test also fails when the code under test recorded an assertion,
  // even if all the returned statuses were right. Bad input must come back as a status.
  ~ShellParametersProtocolTest() override { EXPECT_EQ(Assertions(), std::vector<std::string>{}); }

  // Counts the pool records held by the running image. Tests take the count first and compare it
  // at the end, so any block left behind or freed too often shows as a difference. It counts
  // blocks, not bytes.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Copies the words, so the result stays valid after the vector is freed. With Argc 0 the array
  // is never touched, which lets callers pass a null Argv.
  static Words WordsOf(CHAR16 **Argv, UINTN Argc)
  {
    Words Result;
    for (UINTN Index = 0; Index < Argc; Index++) {
      Result.emplace_back(Argv[Index]);
    }
    return Result;
  }

  // The words are reached through the array, so they go first and the array last. A null Argv is
  // accepted only together with an Argc of 0, because the loop runs before the null check.
  static void Free(CHAR16 **Argv, UINTN Argc)
  {
    for (UINTN Index = 0; Index < Argc; Index++) {
      PoolFree(Argv[Index]);
    }
    if (Argv != nullptr) {
      PoolFree(Argv);
    }
  }

  // BuildArgv's status and words; the vector is freed.
  static std::pair<EFI_STATUS, Words> Build(const CHAR16 *Line, BOOLEAN StripQuotes)
  {
    // Neither starting value is a possible result for an empty line, so BuildArgv has to write
    // both outputs on every path these cases take, failures included. Were Argc left at 99,
    // WordsOf would read from address 1.
    CHAR16 **Argv = reinterpret_cast<CHAR16 **>(1);
    UINTN Argc = 99;
    const EFI_STATUS Status = BuildArgv(Line, StripQuotes, &Argv, &Argc);
    // Read whatever the status was: a failed call still hands over the words it completed, and the
    // caller owns and frees them.
    Words Result = WordsOf(Argv, Argc);
    if (Argc == 0) {
      EXPECT_EQ(Argv, nullptr) << "an empty vector has no array";
    }
    Free(Argv, Argc);
    return {Status, Result};
  }
};

// One line and what BuildArgv makes of it in both quote modes. The status is shared, since quote
// removal must not change whether a line is accepted.
struct LineCase {
  const char16_t *Line;
  EFI_STATUS Status;
  Words Stripped; // quotes removed
  Words Kept;     // quotes kept
};

// Quotes group blanks without ending a word: a"b c"d is one word, giving ab cd when stripped and
// the unchanged text when kept. Only unescaped quotes depend on the mode. The escaping caret goes
// in both, so a^ b is the single word "a b" in either column.
const LineCase kLines[] = {
    {u"echo a b", EFI_SUCCESS, {u"echo", u"a", u"b"}, {u"echo", u"a", u"b"}},
    {u"   echo    a   ", EFI_SUCCESS, {u"echo", u"a"}, {u"echo", u"a"}},
    {u"echo \"a b\" c", EFI_SUCCESS, {u"echo", u"a b", u"c"}, {u"echo", u"\"a b\"", u"c"}},
    {u"a\"b c\"d", EFI_SUCCESS, {u"ab cd"}, {u"a\"b c\"d"}},
    {u"x \"\" y", EFI_SUCCESS, {u"x", u"", u"y"}, {u"x", u"\"\"", u"y"}},
    {u"\"a\"\"b c\"", EFI_SUCCESS, {u"ab c"}, {u"\"a\"\"b c\""}},
    // An escaped quote is a plain character: it neither groups nor is removed.
    {u"echo ^\"a b^\"", EFI_SUCCESS, {u"echo", u"\"a", u"b\""}, {u"echo", u"\"a", u"b\""}},
    {u"\"x ^\" y\"", EFI_SUCCESS, {u"x \" y"}, {u"\"x \" y\""}},
    {u"echo ^^ ^a", EFI_SUCCESS, {u"echo", u"^ a"}, {u"echo", u"^ a"}},
    {u"echo a^ b", EFI_SUCCESS, {u"echo", u"a b"}, {u"echo", u"a b"}},
    {u"echo ab^", EFI_SUCCESS, {u"echo", u"ab"}, {u"echo", u"ab"}},
    // Tabs end no word; the line's outer tabs are trimmed.
    {u"\tcmd a\tb\t", EFI_SUCCESS, {u"cmd", u"a\tb"}, {u"cmd", u"a\tb"}},
    {u"", EFI_SUCCESS, {}, {}},
    {u"    ", EFI_SUCCESS, {}, {}},
    {u"\t \t", EFI_SUCCESS, {}, {}},
    // An unterminated quote keeps the words before it.
    {u"echo a \"b c", EFI_INVALID_PARAMETER, {u"echo", u"a"}, {u"echo", u"a"}},
    {u"\"open", EFI_INVALID_PARAMETER, {}, {}},
    {u"a^\"b \"c", EFI_INVALID_PARAMETER, {u"a\"b"}, {u"a\"b"}},
};

TEST_F(ShellParametersProtocolTest, BuildArgvSplitsLinesIntoWords)
{
  // One count around the whole table is enough, because Build frees each vector before it returns,
  // including the partial ones of the rejected lines.
  const size_t Before = PoolHeld();
  for (const LineCase &Case : kLines) {
    const auto Stripped = Build(Case.Line, TRUE);
    EXPECT_EQ(Stripped.first, Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(Stripped.second, Case.Stripped) << "stripped";
    const auto Kept = Build(Case.Line, FALSE);
    EXPECT_EQ(Kept.first, Case.Status);
    EXPECT_EQ(Kept.second, Case.Kept) << "kept";
  }
  EXPECT_EQ(PoolHeld(), Before);
}

// A null line counts as an empty one and succeeds, while a null output pointer is an error. The
// outputs start at 1 and 5 so that the null array and the zero count must have been written by the
// call.
TEST_F(ShellParametersProtocolTest, BuildArgvOfNoLineIsEmptyAndNeedsItsOutputs)
{
  CHAR16 **Argv = reinterpret_cast<CHAR16 **>(1);
  UINTN Argc = 5;
  EXPECT_EQ(BuildArgv(nullptr, TRUE, &Argv, &Argc), EFI_SUCCESS);
  EXPECT_EQ(Argv, nullptr);
  EXPECT_EQ(Argc, 0u);
  EXPECT_EQ(BuildArgv(u"a", TRUE, nullptr, &Argc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildArgv(u"a", TRUE, &Argv, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellParametersProtocolTest, BuildArgvWithoutMemoryKeepsTheWordsItCopied)
{
  // Allocations: the line copy, the word buffer, the array, then one per word.
  const struct {
    // Which allocation fails, counted from the moment the fault is armed. For "one two three" the
    // first three serve the call itself, so failing the fifth hits the copy of "two" and leaves
    // only "one", and failing the sixth leaves "one" and "two". Failing the fourth leaves no word
    // although the array was already allocated.
    unsigned Nth;
    Words Kept;
  } Cases[] = {
      {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {u"one"}}, {6, {u"one", u"two"}},
  };
  const size_t Before = PoolHeld();
  for (const auto &Case : Cases) {
    B().Faults().Arm("AllocatePool", Case.Nth, EFI_OUT_OF_RESOURCES);
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    EXPECT_EQ(BuildArgv(u"one two three", TRUE, &Argv, &Argc), EFI_OUT_OF_RESOURCES) << Case.Nth;
    // Disarmed before the result is read and freed, so that the fault stays confined to the
    // BuildArgv call.
    B().Faults().Clear();
    EXPECT_EQ(WordsOf(Argv, Argc), Case.Kept) << Case.Nth;
    Free(Argv, Argc);
    // Compared in each round, so a leak is reported with the allocation that caused it.
    EXPECT_EQ(PoolHeld(), Before) << Case.Nth;
  }
}

TEST_F(ShellParametersProtocolTest, FindEndOfWordStopsAtTheBlankOutsideQuotes)
{
  const struct {
    const char16_t *Text;
    // Offset of the character that ends the word, either a blank or the terminator; no value means
    // a quote was never closed. In a"b c"d e the blank at 3 is quoted, so the end is the blank at
    // 7. In a^"b c" the escaped quote opens nothing, so the blank at 4 ends the word. In "x^" the
    // second quote is escaped and the first stays open.
    std::optional<size_t> End;
  } Cases[] = {
      {u"abc def", 3},
      {u"abc", 3},
      {u"", 0},
      {u" x", 0},
      {u"a\"b c\"d e", 7},
      {u"\"a b\"\"c d\"", 10},
      {u"a^ b c", 4},
      {u"a^\"b c\"", 4},
      {u"\"a ^\" b\" c", 8},
      {u"\"abc", std::nullopt},
      {u"ab\"c d", std::nullopt},
      {u"\"x^\"", std::nullopt},
  };
  for (const auto &Case : Cases) {
    const CHAR16 *End = FindEndOfWord(Case.Text);
    if (!Case.End.has_value()) {
      EXPECT_EQ(End, nullptr) << Narrow(Case.Text);
      continue;
    }
    // Must stop the test on null, since the next line subtracts pointers into the same text.
    ASSERT_NE(End, nullptr);
    EXPECT_EQ(static_cast<size_t>(End - Case.Text), *Case.End) << Narrow(Case.Text);
  }
  // A null text gives the same null result as an open quote, so a caller can't tell the two apart
  // from the return value alone.
  EXPECT_EQ(FindEndOfWord(nullptr), nullptr);
}

TEST_F(ShellParametersProtocolTest, TakeNextWordWalksTheLineAndEndsWithNothingLeft)
{
  // A writable array, as TakeNextWord takes a non-const walker. The blanks at the front, in the
  // middle and at the end check that each call skips the blanks before its word.
  CHAR16 Line[] = u"  first \"second word\"  third ";
  CHAR16 Storage[32];
  // TakeNextWord wants the address of a buffer pointer, which an array can't supply, so a separate
  // pointer variable is needed.
  CHAR16 *Buffer = Storage;
  CHAR16 *Walker = Line;
  const std::u16string Expected[] = {u"first", u"second word", u"third"};
  for (const auto &Word : Expected) {
    ASSERT_EQ(TakeNextWord(&Walker, &Buffer, sizeof(Storage), TRUE), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), Word);
    ASSERT_NE(Walker, nullptr);
    // The walker stops on the character that ended the word, not behind it. The next call
    // therefore begins with a blank, or with the terminator when nothing follows.
    EXPECT_TRUE(*Walker == u' ' || *Walker == 0);
  }
  // After "third" only the trailing blank is left. Finding no further word is reported as
  // EFI_INVALID_PARAMETER and sets the walker to null, and the call after that is refused for its
  // null walker. A loop over a line can thus stop on either the status or the walker.
  EXPECT_EQ(TakeNextWord(&Walker, &Buffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walker, nullptr);
  EXPECT_EQ(TakeNextWord(&Walker, &Buffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
}

TEST_F(ShellParametersProtocolTest, TakeNextWordRefusesMissingArgumentsAndUnterminatedQuotes)
{
  // A good word comes first, so the same walker serves both the refused calls and the later open
  // quote.
  CHAR16 Line[] = u"ok \"broken";
  CHAR16 Storage[16];
  CHAR16 *Buffer = Storage;
  CHAR16 *NoBuffer = nullptr;
  CHAR16 *Walker = Line;
  EXPECT_EQ(TakeNextWord(nullptr, &Buffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeNextWord(&Walker, nullptr, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeNextWord(&Walker, &NoBuffer, sizeof(Storage), TRUE), EFI_INVALID_PARAMETER);
  // One byte can't hold even the terminator, which takes a whole CHAR16.
  EXPECT_EQ(TakeNextWord(&Walker, &Buffer, 1, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walker, Line) << "a refused call leaves the walker";
  ASSERT_EQ(TakeNextWord(&Walker, &Buffer, sizeof(Storage), TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"ok");
  // An open quote has its own status, EFI_NOT_FOUND, which separates a malformed line from one
  // that is simply used up. The walker becomes null in both cases, so the rest of the line can't
  // be taken by mistake.
  EXPECT_EQ(TakeNextWord(&Walker, &Buffer, sizeof(Storage), TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Walker, nullptr);
}

TEST_F(ShellParametersProtocolTest, TakeNextWordCutsAWordLongerThanTheBuffer)
{
  CHAR16 Line[] = u"abcdefgh next";
  CHAR16 Storage[8];
  // The marker lies behind the size given to the call as well, so a write beyond that size becomes
  // visible without leaving the real array.
  for (auto &C : Storage) {
    C = u'#';
  }
  CHAR16 *Buffer = Storage;
  CHAR16 *Walker = Line;
  // Four characters' room: three and the terminator; the walker still passes the word.
  ASSERT_EQ(TakeNextWord(&Walker, &Buffer, 4 * sizeof(CHAR16), TRUE), EFI_SUCCESS);
  // The 8 bytes passed cover Storage[0] to Storage[3]: a, b, c and the terminator. Storage[4] is
  // the first element outside and must still hold its marker.
  EXPECT_EQ(std::u16string(Buffer), u"abc");
  EXPECT_EQ(Storage[4], u'#') << "nothing written past the buffer";
  // The word fills offsets 0 to 7, so the walker stands on the blank at 8. Had it stopped at the
  // cut, the next call would return "defgh" as a word of its own.
  EXPECT_EQ(Walker, Line + 8);
}

TEST_F(ShellParametersProtocolTest, SwapArgvInstallsTheLineAndRestoreArgvPutsTheOldVectorBack)
{
  const size_t Before = PoolHeld();
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  ASSERT_EQ(BuildArgv(u"outer \"x y\"", TRUE, &Parameters.Argv, &Parameters.Argc), EFI_SUCCESS);
  // Kept for comparing addresses: the swap has to hand out and put back this very array, not a
  // copy with equal words.
  CHAR16 **const OuterArgv = Parameters.Argv;

  const struct {
    // Selects the quote mode: a script's arguments keep their quotes, while internal commands and
    // applications get them removed.
    COMMAND_KIND Kind;
    Words Expected;
  } Cases[] = {
      {CommandKindInternal, {u"cmd", u"a b", u"c"}},
      {CommandKindApplication, {u"cmd", u"a b", u"c"}},
      {CommandKindScript, {u"cmd", u"\"a b\"", u"c"}},
  };
  for (const auto &Case : Cases) {
    CHAR16 **OldArgv = nullptr;
    UINTN OldArgc = 0;
    ASSERT_EQ(SwapArgv(&Parameters, u"cmd \"a b\" c", Case.Kind, &OldArgv, &OldArgc), EFI_SUCCESS);
    EXPECT_EQ(OldArgv, OuterArgv);
    // The two words of the outer vector, "outer" and "x y". The old vector moves to the caller's
    // variables while the new one is installed.
    EXPECT_EQ(OldArgc, 2u);
    EXPECT_EQ(WordsOf(Parameters.Argv, Parameters.Argc), Case.Expected) << Case.Kind;
    // Frees the swapped-in vector and reinstalls the saved one. It also clears the caller's pair,
    // so that only Parameters refers to the old vector again.
    RestoreArgv(&Parameters, &OldArgv, &OldArgc);
    EXPECT_EQ(Parameters.Argv, OuterArgv);
    EXPECT_EQ(WordsOf(Parameters.Argv, Parameters.Argc), (Words{u"outer", u"x y"}));
    EXPECT_EQ(OldArgv, nullptr);
    EXPECT_EQ(OldArgc, 0u);
  }
  // The outer vector has survived all three rounds and is freed here once. The pool count then
  // matches only if each restore released the vector of its own round.
  Free(Parameters.Argv, Parameters.Argc);
  EXPECT_EQ(PoolHeld(), Before);
}

TEST_F(ShellParametersProtocolTest, SwapArgvOfABadLineKeepsItsFirstWordsUntilTheRestore)
{
  const size_t Before = PoolHeld();
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  ASSERT_EQ(BuildArgv(u"outer", TRUE, &Parameters.Argv, &Parameters.Argc), EFI_SUCCESS);
  CHAR16 **OldArgv = nullptr;
  UINTN OldArgc = 0;
  // The swap happens even though the line is rejected: Parameters now holds the words before the
  // open quote and OldArgv holds the outer vector. A caller must therefore restore after this
  // failure too, or the outer vector is lost.
  EXPECT_EQ(SwapArgv(&Parameters, u"cmd ok \"open", CommandKindInternal, &OldArgv, &OldArgc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WordsOf(Parameters.Argv, Parameters.Argc), (Words{u"cmd", u"ok"}));
  RestoreArgv(&Parameters, &OldArgv, &OldArgc);
  EXPECT_EQ(WordsOf(Parameters.Argv, Parameters.Argc), (Words{u"outer"}));
  EXPECT_EQ(SwapArgv(nullptr, u"x", CommandKindInternal, &OldArgv, &OldArgc), EFI_INVALID_PARAMETER);
  Free(Parameters.Argv, Parameters.Argc);
  EXPECT_EQ(PoolHeld(), Before);
}

// The protocol on the shell's image: its command line from "ShellOpt" and the load options,
// its standard handles, and a parent shell's instance replaced and given back.
class ShellParametersInstallTest : public ShellParametersProtocolTest {
protected:
  // Prepares what installing the protocol reads: the runtime services for "ShellOpt" and a
  // loaded-image protocol for the load options. The protocol database keeps the address of
  // LoadedImage_, so options set later by a test are seen without installing it again.
  ShellParametersInstallTest()
  {
    ResetShellInfo();
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    LoadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    LoadedImage_.SystemTable = St();
    EXPECT_EQ(
        gBS->InstallProtocolInterface(&gImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &LoadedImage_),
        EFI_SUCCESS);
  }
  // LoadedImage_ is a member of this object, so it has to leave the handle before its memory goes.
  // This runs before the base class destructor checks the assertions.
  ~ShellParametersInstallTest() override
  {
    gBS->UninstallProtocolInterface(gImageHandle, &gEfiLoadedImageProtocolGuid, &LoadedImage_);
    ResetShellInfo();
    gRT = nullptr;
  }

  // Load options of Size bytes (the text's size with its terminator when Size is not given).
  void SetLoadOptions(const std::u16string &Text, std::optional<UINT32> Size = std::nullopt)
  {
    // LoadOptions only points at the text, so the copy lives in the fixture and stays valid until
    // the next call. The terminator is pushed explicitly to make it count in size().
    Options_ = Text;
    Options_.push_back(u'\0');
    LoadedImage_.LoadOptions = Options_.data();
    // For "Shell.efi -nomap" the default is 17 characters with the terminator, or 34 bytes. A
    // given Size changes only the reported length; the buffer still holds the whole text.
    LoadedImage_.LoadOptionsSize = Size.value_or(UINT32(Options_.size() * sizeof(char16_t)));
  }
  void SetShellOpt(const std::u16string &Text)
  {
    // Stored without a terminator, so whoever reads the variable has to rely on its size.
    // ASSERT_EQ leaves only this helper on a failure, and the calling test goes on.
    ASSERT_EQ(gRT->SetVariable(u"ShellOpt", &gShellEnvironmentVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                               Text.size() * sizeof(char16_t), (VOID *)Text.data()),
              EFI_SUCCESS);
  }
  // Asks the protocol database rather than trusting the pointer from the install call, and gives
  // null when the protocol is not on the handle.
  EFI_SHELL_PARAMETERS_PROTOCOL *OnImage()
  {
    VOID *Found = nullptr;
    return gBS->HandleProtocol(gImageHandle, &gEfiShellParametersProtocolGuid, &Found) == EFI_SUCCESS
               ? static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Found)
               : nullptr;
  }

  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_ = {};
  std::u16string Options_;
};

TEST_F(ShellParametersInstallTest, TheCommandLineIsShellOptThenTheLoadOptions)
{
  const struct {
    // No value means the variable does not exist at all.
    std::optional<std::u16string> ShellOpt;
    std::optional<std::u16string> Options;
    // "Shell.efi -nomap" takes 32 bytes without its terminator. 33 adds half a character, which is
    // ignored. 19 bytes hold nine whole characters and one spare byte, so only "Shell.efi" is
    // left.
    std::optional<UINT32> OptionsSize; // bytes given; the text's size when not set
    Words Expected;
  } Cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {}},
      {std::nullopt, u"Shell.efi -nomap", std::nullopt, {u"Shell.efi", u"-nomap"}},
      // Without the terminator, and with an odd byte count.
      {std::nullopt, u"Shell.efi -nomap", 32, {u"Shell.efi", u"-nomap"}},
      {std::nullopt, u"Shell.efi -nomap", 33, {u"Shell.efi", u"-nomap"}},
      {std::nullopt, u"Shell.efi -nomap", 19, {u"Shell.efi"}},
      {u"-nostartup -delay 3", std::nullopt, std::nullopt, {u"-nostartup", u"-delay", u"3"}},
      {u"-nostartup", u"Shell.efi -nomap", std::nullopt, {u"-nostartup", u"Shell.efi", u"-nomap"}},
      {u"-nostartup", u"", 0, {u"-nostartup"}},
      // A stored value ends at its first terminator.
      {std::u16string(u"-nomap\0-x", 9), u"Shell.efi", std::nullopt, {u"-nomap", u"Shell.efi"}},
      {std::nullopt, u"app \"two words\" ^\"x", std::nullopt, {u"app", u"two words", u"\"x"}},
      // A text the tokenizer rejects keeps the words before the fault.
      {std::nullopt, u"app ok \"open", std::nullopt, {u"app", u"ok"}},
  };
  const size_t Before = PoolHeld();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.ShellOpt.value_or(u"-") + u" | " + Case.Options.value_or(u"-")));
    // A size of zero deletes the variable, so no case inherits the value of the one before. The
    // status is ignored because there may be nothing to delete.
    gRT->SetVariable(u"ShellOpt", &gShellEnvironmentVendorGuid, 0, 0, nullptr);
    if (Case.ShellOpt) {
      SetShellOpt(*Case.ShellOpt);
    }
    LoadedImage_.LoadOptions = nullptr;
    LoadedImage_.LoadOptionsSize = 0;
    if (Case.Options) {
      SetLoadOptions(*Case.Options, Case.OptionsSize);
    }
    EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
    // Starts as the opposite of the expected answer, so the check below proves that the call wrote
    // it.
    BOOLEAN Root = FALSE;
    ASSERT_EQ(InstallParametersProtocol(&Parameters, &Root), EFI_SUCCESS);
    ASSERT_NE(Parameters, nullptr);
    // Nothing was on the image before, so this is the root shell: there is no previous instance to
    // remember and the handles are those of the console.
    EXPECT_TRUE(Root);
    EXPECT_EQ(ShellInfoObject.PreviousParameters, nullptr);
    EXPECT_EQ(WordsOf(Parameters->Argv, Parameters->Argc), Case.Expected);
    if (Case.Expected.empty()) {
      EXPECT_EQ(Parameters->Argv, nullptr);
    }
    EXPECT_EQ(OnImage(), Parameters);
    EXPECT_EQ(Parameters->StdIn, &ConsoleStdInFile);
    EXPECT_EQ(Parameters->StdOut, &ConsoleStdOutFile);
    EXPECT_EQ(Parameters->StdErr, &ConsoleStdErrFile);
    EXPECT_EQ(RemoveParametersProtocol(Parameters), EFI_SUCCESS);
    EXPECT_EQ(OnImage(), nullptr);
    // Checked per case, so the record, its vector and any temporary text must all be gone once the
    // protocol is removed.
    EXPECT_EQ(PoolHeld(), Before);
  }
}

TEST_F(ShellParametersInstallTest, AShellOptOfAnOddSizeGivesItsWholeCharacters)
{
  // Nine bytes: the little-endian characters of "-x y" and one half of a further character, which
  // must be dropped. The load options still begin a new word, so "y" and "Shell.efi" do not run
  // together.
  const char Bytes[] = {'-', 0, 'x', 0, ' ', 0, 'y', 0, 'z'};
  ASSERT_EQ(gRT->SetVariable(u"ShellOpt", &gShellEnvironmentVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Bytes),
                             (VOID *)Bytes),
            EFI_SUCCESS);
  SetLoadOptions(u"Shell.efi");
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  BOOLEAN Root = FALSE;
  ASSERT_EQ(InstallParametersProtocol(&Parameters, &Root), EFI_SUCCESS);
  EXPECT_EQ(WordsOf(Parameters->Argv, Parameters->Argc), (Words{u"-x", u"y", u"Shell.efi"}));
  EXPECT_EQ(RemoveParametersProtocol(Parameters), EFI_SUCCESS);
}

TEST_F(ShellParametersInstallTest, ANestedShellStandsInForItsParentAndGivesItBack)
{
  EFI_FILE_PROTOCOL ParentIn = {}, ParentOut = {}, ParentErr = {};
  CHAR16 Word[] = u"parent";
  // The parent's record and words lie on the stack. Freeing them along with the nested shell's own
  // would be an error, so removal may only put them back.
  CHAR16 *ParentArgv[] = {Word};
  EFI_SHELL_PARAMETERS_PROTOCOL Parent = {ParentArgv, 1, &ParentIn, &ParentOut, &ParentErr};
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&gImageHandle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parent),
      EFI_SUCCESS);
  SetLoadOptions(u"Shell.efi -exit echo hi");
  // Counted after the parent's instance is installed, so the comparison covers just what the
  // nested install and removal did.
  const size_t Before = PoolHeld();
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  // Starts as TRUE here, because the expected answer is FALSE.
  BOOLEAN Root = TRUE;
  ASSERT_EQ(InstallParametersProtocol(&Parameters, &Root), EFI_SUCCESS);
  EXPECT_FALSE(Root);
  EXPECT_EQ(ShellInfoObject.PreviousParameters, &Parent);
  EXPECT_EQ(OnImage(), Parameters);
  // The nested shell takes over the parent's three handles, so its input and output go wherever
  // the parent's went. Its words still come from its own load options.
  EXPECT_EQ(Parameters->StdIn, &ParentIn);
  EXPECT_EQ(Parameters->StdOut, &ParentOut);
  EXPECT_EQ(Parameters->StdErr, &ParentErr);
  EXPECT_EQ(WordsOf(Parameters->Argv, Parameters->Argc), (Words{u"Shell.efi", u"-exit", u"echo", u"hi"}));
  EXPECT_EQ(RemoveParametersProtocol(Parameters), EFI_SUCCESS);
  EXPECT_EQ(OnImage(), &Parent);
  EXPECT_EQ(WordsOf(Parent.Argv, Parent.Argc), (Words{u"parent"})) << "the parent's words are its own";
  EXPECT_EQ(PoolHeld(), Before);
  // The test installed Parent itself and takes it off before the stack object disappears.
  EXPECT_EQ(gBS->UninstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, &Parent), EFI_SUCCESS);
}

TEST_F(ShellParametersInstallTest, AFailedReadOfShellOptOrExhaustedPoolInstallsNothing)
{
  SetShellOpt(u"-nomap");
  SetLoadOptions(u"Shell.efi");
  const struct {
    // The service that fails and on which call, counted from arming. The read of "ShellOpt" can
    // fail at its first or its second GetVariable call. The fault's own status must reach the
    // caller in every row.
    const char *Service;
    unsigned Nth;
    EFI_STATUS Fault;
    EFI_STATUS Expected;
  } Cases[] = {
      {"GetVariable", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"GetVariable", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 5, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  const size_t Before = PoolHeld();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Service) + " " + std::to_string(Case.Nth));
    B().Faults().Arm(Case.Service, Case.Nth, Case.Fault);
    EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
    BOOLEAN Root = FALSE;
    EXPECT_EQ(InstallParametersProtocol(&Parameters, &Root), Case.Expected);
    // Disarmed first, as the checks below use boot services themselves.
    B().Faults().Clear();
    EXPECT_EQ(Parameters, nullptr);
    EXPECT_EQ(OnImage(), nullptr);
    // A failed install has to undo all it did up to that point: no pointer handed out, nothing on
    // the handle and no pool block kept.
    EXPECT_EQ(PoolHeld(), Before);
  }
  // A missing "ShellOpt" is no failure.
  gRT->SetVariable(u"ShellOpt", &gShellEnvironmentVendorGuid, 0, 0, nullptr);
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  BOOLEAN Root = FALSE;
  ASSERT_EQ(InstallParametersProtocol(&Parameters, &Root), EFI_SUCCESS);
  EXPECT_EQ(WordsOf(Parameters->Argv, Parameters->Argc), (Words{u"Shell.efi"}));
  EXPECT_EQ(RemoveParametersProtocol(Parameters), EFI_SUCCESS);
  EXPECT_EQ(InstallParametersProtocol(nullptr, &Root), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RemoveParametersProtocol(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellParametersInstallTest, ARemovalThatFailsKeepsTheInstalledRecord)
{
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  BOOLEAN Root = FALSE;
  SetLoadOptions(u"Shell.efi");
  ASSERT_EQ(InstallParametersProtocol(&Parameters, &Root), EFI_SUCCESS);
  // With the uninstall refused, the handle still refers to the record. Freeing the record or its
  // words at that point would leave the handle with a dangling pointer, so the removal must fail
  // without changing anything.
  B().Faults().Arm("UninstallProtocolInterface", 1, EFI_ACCESS_DENIED);
  EXPECT_EQ(RemoveParametersProtocol(Parameters), EFI_ACCESS_DENIED);
  B().Faults().Clear();
  ASSERT_EQ(OnImage(), Parameters);
  EXPECT_EQ(WordsOf(Parameters->Argv, Parameters->Argc), (Words{u"Shell.efi"})) << "still readable";
  // The failed attempt left everything in place, so the same call can simply be repeated once the
  // service works again.
  EXPECT_EQ(RemoveParametersProtocol(Parameters), EFI_SUCCESS);
  EXPECT_EQ(OnImage(), nullptr);
}

} // namespace
} // namespace Host::Test

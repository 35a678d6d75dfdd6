// Command-line text steps: comments, unescaped searches, variable and alias expansion,
// pipe separators and script-flow words.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "ShellTest.h"
#include "ShellCommandLine.h"
#include "ShellEnvVar.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// The environment's name list as the shell protocol gives it: names with terminators,
// then an empty one; values from a table.
struct NamedValue {
  const char16_t *Name;
  const char16_t *Value;
};

// Vector order matters: TableGetEnv lists the names in this order, and the replacement tests rely
// on which variable comes first. It is a global, so the fixture's destructor empties it, or one
// test's variables would reach the next.
std::vector<NamedValue> gEnvironment;
// Backs the pointer that TableGetEnv returns for a null name, so it has to outlive that call. The
// next null-name call rebuilds it, and a list pointer kept from before is then no longer valid.
std::u16string gNameList;

// Names {a, ab} give the list "a\0ab\0\0". A lookup compares the exact text, case included, so
// with "path" in the table "PATH" counts as unset and yields null.
const CHAR16 *EFIAPI TableGetEnv(const CHAR16 *Name)
{
  if (Name == NULL) {
    gNameList.clear();
    for (const auto &Entry : gEnvironment) {
      gNameList += Entry.Name;
      gNameList += u'\0';
    }
    // With an empty table this lone terminator is the whole content, which reads as a list without
    // names.
    gNameList += u'\0';
    return gNameList.c_str();
  }
  for (const auto &Entry : gEnvironment) {
    if (std::u16string_view(Entry.Name) == Name) {
      return Entry.Value;
    }
  }
  return nullptr;
}

SHELL_STATUS EFIAPI NoopCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  return SHELL_SUCCESS;
}

// What the recording command saw and what it answers.
struct CommandRun {
  std::vector<std::u16string> Argv;
  SHELL_STATUS Answer = SHELL_SUCCESS;
  bool RequestsExit = false;
};
// Tests reset this before a line runs and read it afterwards. Answer and RequestsExit go in, Argv
// comes out.
CommandRun gRun;

SHELL_STATUS EFIAPI RecordingCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  // The words come from the global parameters pointer, not from the handle arguments. A test must
  // therefore point NewShellParametersProtocol at Parameters() before it runs a line.
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  // Copies the words into own strings, because the argument list is empty again once
  // RunCommandLine has returned.
  gRun.Argv.assign(Parameters->Argv, Parameters->Argv + Parameters->Argc);
  if (gRun.RequestsExit) {
    RequestExit(FALSE, gRun.Answer);
  }
  return gRun.Answer;
}

// Writes its first argument to standard output.
SHELL_STATUS EFIAPI EmitCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  if (Parameters->Argc < 2) {
    return SHELL_INVALID_PARAMETER;
  }
  // The size is in bytes and leaves out the terminator: "hello" is written as 10 bytes.
  UINTN Size = StrLen(Parameters->Argv[1]) * sizeof(CHAR16);
  return EFI_ERROR(Parameters->StdOut->Write(Parameters->StdOut, &Size, Parameters->Argv[1])) ? SHELL_DEVICE_ERROR
                                                                                              : SHELL_SUCCESS;
}

// Keeps the bytes of one read of standard input.
std::string gInput;

SHELL_STATUS EFIAPI SwallowCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  char Bytes[256] = {};
  // Goes in as the buffer's capacity and comes back as the number of bytes read. The text is then
  // taken by that count, since UTF-16 text has zero bytes in it that would end a C string early.
  UINTN Size = sizeof(Bytes);
  if (EFI_ERROR(Parameters->StdIn->Read(Parameters->StdIn, &Size, Bytes))) {
    return SHELL_DEVICE_ERROR;
  }
  gInput.assign(Bytes, Size);
  return SHELL_SUCCESS;
}

const CHAR16 *EFIAPI NoCurDir(const CHAR16 *)
{
  return nullptr;
}

const CHAR16 *EFIAPI NoManFile(VOID)
{
  return u"none";
}

// Cuts each UTF-16 unit down to one char, which is enough for the ASCII lines used here. The
// result goes into failure messages, not into comparisons.
std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

struct Replacement {
  const char16_t *Line;
  const char16_t *Expanded;
};

// Sets up the shell's global state for one test and takes it down again. The state lives in
// globals rather than in the fixture, so both halves must stay matched when a step is added to
// either.
class ShellCommandLineTest : public ShellTest {
protected:
  ShellCommandLineTest()
  {
    ResetShellInfo();
    ResetListHead(&gShellEnvVarList);
    // The fake runtime services are in place before the two init calls below, and LastError later
    // reads the variable store through the same pointer.
    gRT = B().RuntimeServices();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    ShellInfoObject.NewEfiShellProtocol = &Shell();
  }
  ~ShellCommandLineTest() override
  {
    // Goes first because the list head sits in ShellInfoObject, which ResetShellInfo resets
    // further down. Buffers still queued there would otherwise lose their owner.
    FreeBufferList(&ShellInfoObject.DeferredFreeList);
    ResetEnvList();
    CommandLibExit(gImageHandle, gST);
    ResetShellInfo();
    gEnvironment.clear();
  }

  // Counts the memory records held under the current image, as a number of records and not of
  // bytes. Tests take it before and after a step, and a difference means that a block was kept or
  // lost.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Replaces GetEnv on the fake shell as well as the table, so a test that doesn't call this keeps
  // whatever GetEnv the base fixture gave it.
  void UseEnvironment(std::vector<NamedValue> Variables)
  {
    gEnvironment = std::move(Variables);
    Shell().GetEnv = TableGetEnv;
  }

  // Runs a routine that replaces a pool line and returns the new text.
  template <typename Routine> std::u16string Expanded(const std::u16string &Line, Routine Step, EFI_STATUS Expect)
  {
    // The line must be a pool block of its own, since the routine may free it and put another in
    // its place. The extra unit is the terminator: "LL" takes 3 units, 6 bytes.
    CHAR16 *Pool = (CHAR16 *)PoolAllocCopy((Line.size() + 1) * sizeof(CHAR16), Line.c_str());
    EXPECT_EQ(Step(&Pool), Expect) << std::string(Line.begin(), Line.end());
    std::u16string Text = Pool != NULL ? Pool : u"";
    // Frees whatever the pointer holds after the step, which may be a different block from the one
    // allocated above.
    PoolFree(Pool);
    return Text;
  }

  // Each line's variables replaced as ReplaceVariables gives them, and as
  // ExpandVariablesInPlace gives them in the line's own block, which keeps no pool.
  void ExpectVariablesReplaced(std::initializer_list<Replacement> Cases)
  {
    for (const auto &Case : Cases) {
      CHAR16 *Result = ReplaceVariables(Case.Line);
      // A failed assertion leaves this helper, not the calling test, so the remaining cases are
      // skipped while the test body goes on.
      ASSERT_NE(Result, nullptr) << Narrow(Case.Line);
      EXPECT_EQ(std::u16string(Result), Case.Expanded) << Narrow(Case.Line);
      PoolFree(Result);
      // Taken after Result is freed, so the comparison below covers the in-place expansion alone.
      const size_t Held = PoolHeld();
      EXPECT_EQ(Expanded(Case.Line, ExpandVariablesInPlace, EFI_SUCCESS), Case.Expanded) << Narrow(Case.Line);
      EXPECT_EQ(PoolHeld(), Held) << Narrow(Case.Line);
    }
  }
};

// Quotes don't protect a hash, so the quoted "a # b" is cut too, leaving its quote open. In "echo
// ^# b # c" the first hash is escaped and the second one cuts, which leaves "echo ^# b " with the
// caret and the trailing blank still in the text.
TEST_F(ShellCommandLineTest, CommentStartsAtTheFirstUnescapedHash)
{
  const struct {
    const char16_t *Line;
    const char16_t *Kept;
  } Cases[] = {
      {u"echo a # b", u"echo a "},       {u"echo ^# b", u"echo ^# b"}, {u"echo ^# b # c", u"echo ^# b "},
      {u"echo \"a # b\"", u"echo \"a "}, {u"#whole line", u""},        {u"echo a#b", u"echo a"},
      {u"no comment", u"no comment"},
  };
  for (const auto &Case : Cases) {
    std::u16string Line = Case.Line;
    CutLineComment(Line.data());
    // Read again through c_str() because the cut puts a terminator into the buffer without
    // changing the string object's own length.
    EXPECT_EQ(std::u16string(Line.c_str()), Case.Kept) << Narrow(Case.Line);
  }
}

// The two searches agree on a hit and differ on a miss: FindFirstOf gives the position of the
// terminator, FindNextUnescaped gives null. In "a^|b|c" the bar at 2 is escaped, so both stop at
// 4; in "^|" one gives 2 and the other null.
TEST_F(ShellCommandLineTest, SearchesStepOverEscapedCharacters)
{
  const struct {
    const char16_t *Text;
    const char16_t *Set;
    int FirstOf; // index, or the length when none
    int NextUnescaped;
  } Cases[] = {
      {u"a|b", u"|", 1, 1}, {u"a^|b|c", u"|", 4, 4}, {u"^|", u"|", 2, -1},
      {u"|x", u"|", 0, 0},  {u"abc", u"|", 3, -1},   {u"x^\"y\"", u"\"", 4, 4},
  };
  for (const auto &Case : Cases) {
    const CHAR16 *Text = Case.Text;
    EXPECT_EQ(FindFirstOf(Text, Case.Set, u'^') - Text, Case.FirstOf) << Narrow(Case.Text);
    CHAR16 *Next = FindNextUnescaped(Text, Case.Set, TRUE);
    EXPECT_EQ(Next == NULL ? -1 : int(Next - Text), Case.NextUnescaped) << Narrow(Case.Text);
  }
  const CHAR16 *Escaped = u"a^|b";
  // With FALSE as the last argument the caret has no effect, and the bar right behind it at index
  // 2 is found.
  EXPECT_EQ(FindNextUnescaped(Escaped, u"|", FALSE) - Escaped, 2);
  EXPECT_EQ(FindNextUnescaped(NULL, u"|", TRUE), nullptr);
}

TEST_F(ShellCommandLineTest, VariableNamesAreLettersDigitsAndUnderscores)
{
  const struct {
    const char16_t *Group;
    bool Valid;
  } Cases[] = {
      {u"%path%", true}, {u"%_x1%", true},  {u"%A_b_9%", true}, {u"%%", false},
      {u"%1x%", false},  {u"%a b%", false}, {u"%a-b%", false},
  };
  for (const auto &Case : Cases) {
    std::u16string_view Group(Case.Group);
    // The second pointer is the closing percent sign itself, not one past it. For "%path%" that is
    // index 5; for "%%" the two pointers are neighbours, the name between them is empty, and it is
    // refused.
    EXPECT_EQ(IsValidVariableName(Group.data(), Group.data() + Group.size() - 1), Case.Valid) << Narrow(Case.Group);
  }
}

// A group with a valid but unset name is removed, whereas "%1abc%" stays because a name can't
// start with a digit. In the quoted "a%" line the text between the two percent signs holds a quote
// and a blank, so it is no name and stays too. An escaping caret is dropped while its group is
// kept.
TEST_F(ShellCommandLineTest, VariablesAreReplacedEscapedOnesKeptUnsetOnesRemoved)
{
  UseEnvironment({{u"path", u"fs0:\\efi;fs0:\\tools"}, {u"x", u"1"}, {u"long", u"a much longer value than the name"}});
  ExpectVariablesReplaced({
      {u"echo %path%", u"echo fs0:\\efi;fs0:\\tools"},
      {u"echo ^%path%", u"echo %path%"},
      {u"echo %x%%x% %x%", u"echo 11 1"},
      {u"echo %long%-%long%", u"echo a much longer value than the name-a much longer value than the name"},
      {u"echo [%unset%]", u"echo []"},
      {u"echo %1abc% z", u"echo %1abc% z"},
      {u"echo %PATH%", u"echo "},
      {u"echo 50% off", u"echo 50% off"},
      {u"echo \"%unset%\"", u"echo \"\""},
      {u"echo \"a%\" b%c", u"echo \"a%\" b%c"},
      {u"", u""},
  });
}

TEST_F(ShellCommandLineTest, VariablesAreReplacedInTheEnvironmentsOrderOnWhatEarlierOnesLeft)
{
  // A name that starts another, and values that hold a later or an earlier name.
  UseEnvironment({{u"a", u"X"}, {u"ab", u"Y"}, {u"p", u"%q%"}, {u"q", u"Z"}, {u"r", u"%a%"}});
  // One variable is replaced throughout the line before the next is looked at. "%p%" becomes "%q%"
  // and the later q turns that into "Z". "%r%" becomes "%a%" when a has had its turn, so it is
  // removed as unset. "%%a%%" becomes "%X%", a valid unset name, and ends up empty.
  ExpectVariablesReplaced({
      {u"%ab%%a%", u"YX"},
      {u"%a%b%", u"Xb%"},
      {u"%p%", u"Z"},
      {u"%q%%p%", u"ZZ"},
      {u"[%r%]", u"[]"},
      {u"%%a%%", u""},
      {u"%a", u"%a"},
      {u"a%", u"a%"},
      {u"%A%", u""},
      {u"^%a% %a%", u"%a% X"},
      {u"no percent", u"no percent"},
  });
}

// Environment variables go first: "%v%" turns into "%a", and the loop name then turns both that
// and the original "%a" into "item". The escaped one keeps its text and loses its caret.
TEST_F(ShellCommandLineTest, ForVariablesOfTheRunningScriptFollowTheEnvironment)
{
  UseEnvironment({{u"v", u"%a"}});
  SCRIPT_RECORD *Script = (SCRIPT_RECORD *)PoolAllocZeroed(sizeof(SCRIPT_RECORD));
  ASSERT_NE(Script, nullptr);
  // Both list heads are set up before an entry is inserted or the script is pushed, as zeroed
  // memory is not yet an empty list.
  ResetListHead(&Script->LineList);
  ResetListHead(&Script->SubstitutionList);
  ALIAS_ENTRY *Entry = (ALIAS_ENTRY *)PoolAllocZeroed(sizeof(ALIAS_ENTRY));
  ASSERT_NE(Entry, nullptr);
  Entry->Alias = (CHAR16 *)PoolAllocCopy(sizeof(u"%a"), u"%a");
  Entry->CommandString = (CHAR16 *)PoolAllocCopy(sizeof(u"item"), u"item");
  InsertAtListTail(&Script->SubstitutionList, &Entry->Link);
  // A record makes this script the running one, and NULL further down takes it off again. The
  // expansion finds the loop names through the running script.
  PushOrPopScript(Script);

  EXPECT_EQ(Expanded(u"echo %a %v% ^%a", ExpandVariablesInPlace, EFI_SUCCESS), u"echo item item %a");

  // The pop frees the record; the substitution list is the for command's.
  UnlinkNode(&Entry->Link);
  PushOrPopScript(NULL);
  PoolFree(Entry->Alias);
  PoolFree(Entry->CommandString);
  PoolFree(Entry);
}

// A line without '%' comes out as it went in, but where a loop name without one (which
// only another writer of the list can make) matches.
TEST_F(ShellCommandLineTest, ALineWithoutPercentsIsChangedOnlyByALoopNameWithoutOne)
{
  // The variable named "echo" is there to show that environment names match between percent signs
  // alone: the word "echo" in the lines below stays as it is.
  UseEnvironment({{u"echo", u"set"}, {u"x", u"1"}});
  SCRIPT_RECORD *Script = (SCRIPT_RECORD *)PoolAllocZeroed(sizeof(SCRIPT_RECORD));
  ASSERT_NE(Script, nullptr);
  ResetListHead(&Script->LineList);
  ResetListHead(&Script->SubstitutionList);
  std::vector<ALIAS_ENTRY *> Entries;
  // Appends to the list of a script that may already be running. The entries are also kept in a
  // vector, so that the end of the test can unlink them before the pop and free them after it.
  const auto AddLoopName = [&](const std::u16string &Name, const std::u16string &Value) {
    ALIAS_ENTRY *Entry = (ALIAS_ENTRY *)PoolAllocZeroed(sizeof(ALIAS_ENTRY));
    ASSERT_NE(Entry, nullptr);
    Entry->Alias = (CHAR16 *)PoolAllocCopy((Name.size() + 1) * sizeof(CHAR16), Name.c_str());
    Entry->CommandString = (CHAR16 *)PoolAllocCopy((Value.size() + 1) * sizeof(CHAR16), Value.c_str());
    InsertAtListTail(&Script->SubstitutionList, &Entry->Link);
    Entries.push_back(Entry);
  };
  AddLoopName(u"%a", u"item");
  PushOrPopScript(Script);
  const Replacement Plain[] = {
      {u"echo a x ^# b", u"echo a x ^# b"},
      {u"endfor", u"endfor"},
      {u"echo %a x", u"echo item x"},
  };
  for (const auto &Case : Plain) {
    EXPECT_EQ(Expanded(Case.Line, ExpandVariablesInPlace, EFI_SUCCESS), Case.Expanded) << Narrow(Case.Line);
  }
  // Added while the script is running, and the next expansion already sees it. The stored name has
  // no percent sign, so the bare word "x" matches.
  AddLoopName(u"x", u"ex");
  EXPECT_EQ(Expanded(u"echo a x", ExpandVariablesInPlace, EFI_SUCCESS), u"echo a ex");

  // The pop frees the record; the substitution list is the for command's.
  for (ALIAS_ENTRY *Entry : Entries) {
    UnlinkNode(&Entry->Link);
  }
  PushOrPopScript(NULL);
  for (ALIAS_ENTRY *Entry : Entries) {
    PoolFree(Entry->Alias);
    PoolFree(Entry->CommandString);
    PoolFree(Entry);
  }
}

TEST_F(ShellCommandLineTest, ReplacementWithoutPoolLosesNothing)
{
  UseEnvironment({{u"x", u"value"}, {u"y", u"other"}});
  for (unsigned Nth = 1; Nth <= 4; Nth++) {
    const size_t Held = PoolHeld();
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    CHAR16 *Line = (CHAR16 *)PoolAllocCopy(sizeof(u"echo %x% %y%"), u"echo %x% %y%");
    B().Faults().Clear();
    if (Line == NULL) {
      continue;
    }
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EFI_STATUS Status = ExpandVariablesInPlace(&Line);
    B().Faults().Clear();
    // A failed expansion must leave the line's pointer valid and its text whole, without one
    // variable replaced and the other not. Success replaces both. Either way the caller still owns
    // one block, and a single free brings the pool count back.
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
      EXPECT_EQ(std::u16string(Line), u"echo %x% %y%") << Nth;
    } else {
      EXPECT_EQ(std::u16string(Line), u"echo value other") << Nth;
    }
    PoolFree(Line);
    EXPECT_EQ(PoolHeld(), Held) << Nth;
  }
}

// A registered command wins over an alias of the same name, so "echo" doesn't become "wrong". The
// result isn't looked up again: "first" gives "second x" although "second" is an alias too.
// Aliases match in any case, and the rest of the line is carried over.
TEST_F(ShellCommandLineTest, AliasReplacesOnlyAnUnknownFirstWordOnce)
{
  ASSERT_EQ(RegisterCommand(u"echo", NoopCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ(Shell().SetAlias(u"ls -l", u"ll", TRUE, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell().SetAlias(u"second x", u"first", TRUE, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell().SetAlias(u"never", u"second", TRUE, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Shell().SetAlias(u"wrong", u"echo", TRUE, TRUE), EFI_SUCCESS);
  const struct {
    const char16_t *Line;
    const char16_t *Expanded;
  } Cases[] = {
      {u"ll fs0:\\ -b", u"ls -l fs0:\\ -b"},
      {u"LL", u"ls -l"},
      {u"first", u"second x"},
      {u"echo hi", u"echo hi"},
      {u"ECHO hi", u"ECHO hi"},
      {u"echo ll", u"echo ll"},
      {u"unknown ll", u"unknown ll"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Expanded(Case.Line, ExpandAliasOfFirstWord, EFI_SUCCESS), Case.Expanded) << Narrow(Case.Line);
  }
}

// In the line echo "a|b" | c the bar at 7 is inside quotes, so the one at 11 is the separator. An
// escaped quote opens nothing, which is why the bar at 9 counts in the line with ^" in it. A quote
// left open covers the rest of the line.
TEST_F(ShellCommandLineTest, PipeSeparatorIsTheFirstUnescapedOneOutsideQuotes)
{
  const struct {
    const char16_t *Line;
    int Separator; // -1: no pipe
  } Cases[] = {
      {u"a | b", 2},
      {u"a ^| b", -1},
      {u"a ^| b | c", 7},
      {u"echo \"a|b\" | c", 11},
      {u"echo \"x|y|z\" b", -1},
      {u"echo \"x|y\" \"|\" z", -1},
      {u"echo \"q\" |a more", 9},
      {u"echo ^\"a | b^\"", 9},
      {u"echo \"open | b", -1},
      {u"| b", 0},
      {u"a |", 2},
  };
  for (const auto &Case : Cases) {
    const CHAR16 *Line = Case.Line;
    const CHAR16 *Separator = FindPipeSeparator(Line);
    EXPECT_EQ(Separator == NULL ? -1 : int(Separator - Line), Case.Separator) << Narrow(Case.Line);
    // The yes-or-no check has to agree with the search on every line. A separator at index 0 is
    // still a pipe, though its left stage is empty; refusing such a line is left to
    // RunCommandLine.
    EXPECT_EQ(HasUnescapedPipe(Line), Case.Separator >= 0) << Narrow(Case.Line);
  }
}

// Whole words match, in any case: "forx" and "fo" are not "for", and the empty word matches
// nothing.
TEST_F(ShellCommandLineTest, ScriptFlowWordsInAnyCase)
{
  for (const char16_t *Word : {u"for", u"ENDFOR", u"If", u"else", u"EndIf", u"GoTo"}) {
    EXPECT_TRUE(IsScriptFlowCommand(Word)) << Narrow(Word);
  }
  for (const char16_t *Word : {u"echo", u"forx", u"fo", u"", u"exit"}) {
    EXPECT_FALSE(IsScriptFlowCommand(Word)) << Narrow(Word);
  }
}

// Bare words are looked up with an extension added: "test" finds test.nsh and "x.nsh" finds
// x.nsh.efi, which is an application because the last extension decides. A drive change is told by
// its form, one colon at the end and no blank, so "fs7:" qualifies although the test puts nothing
// there. A folder doesn't count, even when it is named like an image.
TEST_F(ShellCommandLineTest, FirstWordIsACommandADriveAScriptOrAnApplication)
{
  ASSERT_EQ(RegisterCommand(u"echo", NoopCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
  // Words without a path, such as "tool", are looked up from here.
  SetCurDir(u"fs0:\\");
  PutFile(u"fs0:", "test.nsh", "echo\r\n");
  PutFile(u"fs0:", "x.nsh.efi", "MZ");
  PutFile(u"fs0:", "tool.efi", "MZ");
  PutFile(u"fs0:", "plain", "MZ");
  PutFolder(u"fs0:", "folder.efi");
  const struct {
    const char16_t *Word;
    COMMAND_KIND Kind;
  } Cases[] = {
      {u"echo", CommandKindInternal},
      {u"ECHO", CommandKindInternal},
      {u"fs0:", CommandKindDriveChange},
      {u"fs7:", CommandKindDriveChange},
      {u"fs0:a:", CommandKindUnrecognised},
      {u"a b:", CommandKindUnrecognised},
      {u"test", CommandKindScript},
      {u"test.nsh", CommandKindScript},
      {u"x.nsh.efi", CommandKindApplication},
      {u"x.nsh", CommandKindApplication},
      {u"tool", CommandKindApplication},
      {u"plain", CommandKindApplication},
      {u"fs0:\\tool.efi", CommandKindApplication},
      {u"folder", CommandKindUnrecognised},
      {u"missing", CommandKindUnrecognised},
      {u"", CommandKindUnrecognised},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(ClassifyCommandWord(Case.Word), Case.Kind) << Narrow(Case.Word);
  }
}

// The stored "lasterror" text, or nothing.
std::u16string LastError()
{
  CHAR16 Text[32] = {};
  // One unit less than the array, so the zeroed last unit ends the text even if the stored value
  // has no terminator. A value longer than 31 units makes the read fail and looks the same as one
  // that isn't stored.
  UINTN Size = sizeof(Text) - sizeof(CHAR16);
  if (EFI_ERROR(
          gRT->GetVariable(const_cast<CHAR16 *>(u"lasterror"), &gShellEnvironmentVendorGuid, nullptr, &Size, Text))) {
    return u"";
  }
  return Text;
}

TEST_F(ShellCommandLineTest, InternalCommandResultReachesLastErrorAndTheCaller)
{
  ShellInfoObject.NewShellParametersProtocol = &Parameters();
  for (const char16_t *Name : {u"record", u"goto"}) {
    ASSERT_EQ(RegisterCommand(Name, RecordingCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
  }
  // Registered with FALSE where the others pass TRUE, which keeps this command's result out of
  // "lasterror".
  ASSERT_EQ(RegisterCommand(u"quiet", RecordingCommand, NoManFile, 0, u"Test", FALSE, nullptr, 0), EFI_SUCCESS);
  // The rows run in order and build on each other: "KeepsLastError" expects the "0x2" that
  // "Failure" left behind. A result of 2 reaches the caller with the top bit set but is stored as
  // plain "0x2". An ordinary failure still returns EFI_SUCCESS, while a failing script-flow word
  // returns EFI_ABORTED and an exit request returns its own code, 7.
  const struct {
    const char *Name;
    const char16_t *Line;
    SHELL_STATUS Answer;
    bool RequestsExit;
    EFI_STATUS Status;
    UINT64 CommandStatus;
    const char16_t *LastError;
  } Cases[] = {
      {"Success", u"record a", SHELL_SUCCESS, false, EFI_SUCCESS, 0, u"0x0"},
      {"Failure", u"record a", SHELL_INVALID_PARAMETER, false, EFI_SUCCESS, MAX_BIT | 2, u"0x2"},
      {"KeepsLastError", u"quiet", SHELL_NOT_FOUND, false, EFI_SUCCESS, MAX_BIT | 14, u"0x2"},
      {"ScriptFlowFailure", u"goto x", SHELL_NOT_FOUND, false, EFI_ABORTED, MAX_BIT | 14, u"0xE"},
      {"ExitCode", u"record", SHELL_SUCCESS + 7, true, 7, MAX_BIT | 7, u"0x7"},
      {"UnknownCommand", u"nosuch x", SHELL_SUCCESS, false, EFI_SUCCESS, 0x1234, u"0xE"},
  };
  for (const auto &Case : Cases) {
    gRun = {};
    gRun.Answer = Case.Answer;
    gRun.RequestsExit = Case.RequestsExit;
    // A marker that no command here answers with. It shows that an unknown command leaves the
    // caller's status untouched.
    UINT64 CommandStatus = 0x1234;
    std::u16string Line = Case.Line;
    EXPECT_EQ(RunCommandLine(Line.data(), &CommandStatus), Case.Status) << Case.Name;
    EXPECT_EQ(CommandStatus, Case.CommandStatus) << Case.Name;
    EXPECT_EQ(LastError(), Case.LastError) << Case.Name;
    // The command's own words are gone once it returned.
    EXPECT_EQ(Parameters().Argc, 0u) << Case.Name;
    if (IsExitRequested()) {
      RequestExit(FALSE, 0); // a second request withdraws the first
    }
  }
}

// A line's result is stored again wherever the store or the shell's list no longer holds
// it as the volatile text, even when the last line gave the same result.
TEST_F(ShellCommandLineTest, LastErrorIsStoredAgainWhereStoreOrListDiffer)
{
  ShellInfoObject.NewShellParametersProtocol = &Parameters();
  ASSERT_EQ(RegisterCommand(u"record", RecordingCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
  CHAR16 *const Name = const_cast<CHAR16 *>(u"lasterror");
  // Writes to the store directly, so the shell's own list doesn't learn of it. The old variable is
  // deleted first because SetVariable refuses to change the attributes of an existing one. The
  // text is stored without a terminator.
  const auto PutStored = [Name](const char16_t *Text, UINT32 Attributes) {
    gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
    UINTN Size = std::u16string(Text).size() * sizeof(CHAR16);
    ASSERT_EQ(gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Attributes, Size, const_cast<char16_t *>(Text)),
              EFI_SUCCESS);
  };
  constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const struct {
    const char *Name;
    std::function<void()> Tamper;
  } Cases[] = {
      {"NothingChanged", [] {}},
      {"StoreWrittenBehindTheList", [&] { PutStored(u"0x5", kVolatile); }},
      {"StoreLonger", [&] { PutStored(u"0x00", kVolatile); }},
      {"StoreRemoved", [&] { gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, 0, 0, nullptr); }},
      {"StoreNonVolatile", [&] { PutStored(u"0x0", kNonVolatile); }},
      {"ListChanged", [] { StoreEnvListEntry(u"lasterror", u"0x9", sizeof(u"0x9"), kVolatile); }},
      {"ListNonVolatile", [] { StoreEnvListEntry(u"lasterror", u"0x0", sizeof(u"0x0"), kNonVolatile); }},
      {"ListDropped", [] { DropEnvListEntry(u"lasterror"); }},
  };
  // Both runs give result 0, so a check of the new result against the last one would find nothing
  // to do. "StoreLonger" holds the same number as a different text, "0x00", and the two
  // non-volatile rows differ in attributes alone. After the second run, store and list must both
  // hold a volatile "0x0".
  for (const auto &Case : Cases) {
    std::u16string First = u"record a";
    ASSERT_EQ(RunCommandLine(First.data(), nullptr), EFI_SUCCESS) << Case.Name;
    Case.Tamper();
    std::u16string Again = u"record b";
    ASSERT_EQ(RunCommandLine(Again.data(), nullptr), EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(LastError(), u"0x0") << Case.Name;
    UINT32 Attributes = 0;
    // A zero size makes the read fail with EFI_BUFFER_TOO_SMALL, yet the attributes are still
    // filled in, and they are what is wanted here.
    UINTN Size = 0;
    EXPECT_EQ(gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL)
        << Case.Name;
    EXPECT_EQ(Attributes, kVolatile) << Case.Name;
    CHAR16 *Listed = nullptr;
    UINTN ListedSize = 0;
    UINT32 ListedAttributes = 0;
    ASSERT_EQ(FindEnvListEntry(u"lasterror", &Listed, &ListedSize, &ListedAttributes), EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(std::u16string(Listed), u"0x0") << Case.Name;
    EXPECT_EQ(ListedAttributes, kVolatile) << Case.Name;
    // The lookup hands out a block that the caller has to free.
    PoolFree(Listed);
  }
}

TEST_F(ShellCommandLineTest, EmptyAndBrokenLinesRunNothing)
{
  ShellInfoObject.NewShellParametersProtocol = &Parameters();
  ASSERT_EQ(RegisterCommand(u"record", RecordingCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
  const struct {
    const char16_t *Line;
    EFI_STATUS Status;
    const char16_t *LastError; // empty: not stored
  } Cases[] = {
      {u"", EFI_SUCCESS, u""},
      {u" \t  ", EFI_SUCCESS, u""},
      {u"# only a comment", EFI_SUCCESS, u""},
      {u"   #", EFI_SUCCESS, u""},
      // The first word's quote never closes: no such command.
      {u"\"record", EFI_SUCCESS, u"0xE"},
      // A later word's quote never closes: the command's words cannot be made.
      {u"record \"open", EFI_INVALID_PARAMETER, u""},
  };
  for (const auto &Case : Cases) {
    gRun = {};
    // A marker instead of an empty list, so that a command which ran without words could still be
    // told from one that didn't run.
    gRun.Argv = {u"not run"};
    std::u16string Line = Case.Line;
    EXPECT_EQ(RunCommandLine(Line.data(), nullptr), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(gRun.Argv, std::vector<std::u16string>{u"not run"}) << Narrow(Case.Line);
    EXPECT_EQ(LastError(), Case.LastError) << Narrow(Case.Line);
    EXPECT_EQ(Parameters().Argc, 0u) << Narrow(Case.Line);
    // Deletes the value after each row. Otherwise the "0xE" of one row would still be there when
    // the next expects nothing to be stored.
    gRT->SetVariable(const_cast<CHAR16 *>(u"lasterror"), &gShellEnvironmentVendorGuid, 0, 0, nullptr);
  }
  EXPECT_EQ(RunCommandLine(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellCommandLineTest, CommandSeesItsOwnWordsWithoutCommentsOrEscapes)
{
  ShellInfoObject.NewShellParametersProtocol = &Parameters();
  ASSERT_EQ(RegisterCommand(u"record", RecordingCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
  // An array rather than a literal, since RunCommandLine takes a line it may write to.
  CHAR16 Line[] = u"  record a^#b \"c d\" ^\"e # comment";
  EXPECT_EQ(RunCommandLine(Line, nullptr), EFI_SUCCESS);
  // The escaped hash doesn't start the comment and loses its caret, giving "a#b". The quoted pair
  // becomes one word without its quotes. The escaped quote is an ordinary character, so "e is a
  // word of its own and no quote is left open.
  EXPECT_EQ(gRun.Argv, (std::vector<std::u16string>{u"record", u"a#b", u"c d", u"\"e"}));
}

// Adds a writer and a reader to the fixture: "emit" sends its first word to standard output and
// "swallow" keeps what it reads in gInput. What crossed the pipe can then be compared byte by
// byte.
class ShellPipeTest : public ShellCommandLineTest {
protected:
  ShellPipeTest()
  {
    ShellInfoObject.NewShellParametersProtocol = &Parameters();
    EXPECT_EQ(RegisterCommand(u"emit", EmitCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
    EXPECT_EQ(RegisterCommand(u"swallow", SwallowCommand, NoManFile, 0, u"Test", TRUE, nullptr, 0), EFI_SUCCESS);
    gInput.clear();
  }
};

// A plain bar passes UTF-16 with the byte order mark FF FE in front, so "hello" arrives as 2 + 10
// = 12 bytes. With "|a" it arrives as 5 ASCII bytes. In the three-stage line the middle "emit"
// doesn't read its input, so "two" is all that reaches the end.
TEST_F(ShellPipeTest, RightStageReadsWhatTheLeftStageWrote)
{
  const struct {
    const char16_t *Line;
    // Built with an explicit length because of the zero bytes. Some literals are split after \xFE,
    // since a following "a" would be read as one more hex digit.
    std::string Input;
  } Cases[] = {
      {u"emit hello | swallow", std::string("\xFF\xFEh\0e\0l\0l\0o\0", 12)},
      {u"emit hello |a swallow", "hello"},
      {u"emit \"a|b\" | swallow", std::string("\xFF\xFE"
                                              "a\0|\0b\0",
                                              8)},
      {u"emit one | emit two | swallow", std::string("\xFF\xFEt\0w\0o\0", 8)},
  };
  for (const auto &Case : Cases) {
    gInput.clear();
    std::u16string Line = Case.Line;
    EXPECT_EQ(RunCommandLine(Line.data(), nullptr), EFI_SUCCESS) << Narrow(Case.Line);
    EXPECT_EQ(gInput, Case.Input) << Narrow(Case.Line);
    EXPECT_TRUE(IsListEmpty(&ShellInfoObject.SplitList.Link)) << Narrow(Case.Line);
  }
}

// An unknown command in any stage makes the line return EFI_NOT_FOUND, unlike a lone unknown
// command, which returns EFI_SUCCESS. In "emit x |a" the letter belongs to the separator, so the
// right stage is empty. An unchanged gInput shows that "swallow" didn't run.
TEST_F(ShellPipeTest, BadStagesAreRefusedBeforeAnythingRuns)
{
  const struct {
    const char16_t *Line;
    EFI_STATUS Status;
  } Cases[] = {
      {u"| swallow", EFI_INVALID_PARAMETER},         {u"emit x |", EFI_INVALID_PARAMETER},
      {u"emit x |a", EFI_INVALID_PARAMETER},         {u"nosuch | swallow", EFI_NOT_FOUND},
      {u"emit x | nosuch | swallow", EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    gInput = "untouched";
    std::u16string Line = Case.Line;
    EXPECT_EQ(RunCommandLine(Line.data(), nullptr), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(gInput, "untouched") << Narrow(Case.Line);
    EXPECT_TRUE(IsListEmpty(&ShellInfoObject.SplitList.Link)) << Narrow(Case.Line);
  }
}

TEST_F(ShellPipeTest, PipeWithoutPoolFreesWhatItTookAndRestoresTheStandardFiles)
{
  // Without a current directory the line ends without the directory check.
  Shell().GetCurDir = NoCurDir;
  // Kept from before the first run, as a pipe swaps the standard files while its stages run and
  // must put these same handles back, also when it fails midway.
  SHELL_FILE_HANDLE StdIn = Parameters().StdIn;
  SHELL_FILE_HANDLE StdOut = Parameters().StdOut;
  // A first run stores "lasterror": the variables it keeps are no loss of a later run.
  std::u16string First = u"emit abc | swallow";
  ASSERT_EQ(RunCommandLine(First.data(), nullptr), EFI_SUCCESS);
  ASSERT_EQ(gInput, std::string("\xFF\xFE"
                                "a\0b\0c\0",
                                8));
  // Past the line's last allocation the run is whole again.
  constexpr unsigned kLastNth = 80;
  // Each turn fails a later pool allocation of the same line, which walks the failure through the
  // run. When raising the number of allocations a pipe makes, keep the limit above it, as the last
  // turn expects full success.
  for (unsigned Nth = 1; Nth <= kLastNth; Nth++) {
    const size_t Held = PoolHeld();
    gInput.clear();
    std::u16string Line = u"emit abc | swallow";
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    const EFI_STATUS Status = RunCommandLine(Line.data(), nullptr);
    B().Faults().Clear();
    // Blocks queued for a later free still count as held, so they are released before the pool is
    // compared.
    FreeBufferList(&ShellInfoObject.DeferredFreeList);
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES || Status == EFI_INVALID_PARAMETER)
        << Nth << " " << Status;
    EXPECT_TRUE(IsListEmpty(&ShellInfoObject.SplitList.Link)) << Nth;
    EXPECT_EQ(Parameters().StdIn, StdIn) << Nth;
    EXPECT_EQ(Parameters().StdOut, StdOut) << Nth;
    EXPECT_EQ(PoolHeld(), Held) << Nth;
    if (Nth == kLastNth) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(gInput, std::string("\xFF\xFE"
                                    "a\0b\0c\0",
                                    8));
    }
    if (Nth == kLastNth) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(gInput, std::string("\xFF\xFE"
                                    "a\0b\0c\0",
                                    8));
    }
  }
}

// A word that begins with "-?" is enough, quoted or with more text behind it, while a question
// mark elsewhere in a word is not. The line keeps all its words, the flag included, and gets "help
// " in front; other lines come back unchanged.
TEST_F(ShellCommandLineTest, HelpRequestTurnsTheLineIntoAHelpCommand)
{
  const struct {
    const char16_t *Line;
    const char16_t *Result;
  } Cases[] = {
      {u"ls -?", u"help ls -?"},    {u"cp a -?b", u"help cp a -?b"}, {u"echo \"-?\"", u"help echo \"-?\""},
      {u"echo why?", u"echo why?"}, {u"echo -x?", u"echo -x?"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Expanded(Case.Line, RewriteHelpRequest, EFI_SUCCESS), Case.Result) << Narrow(Case.Line);
  }
}

} // namespace
} // namespace Host::Test

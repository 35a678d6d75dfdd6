// Shared run-time state: exit requests, echo, the script stack, buffer lists and the
// open-file records.
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "ShellTest.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Stands in for the shell's GetFileInfo service and reports that no information is available for
// the handle; EFIAPI keeps the calling convention equal to the member it replaces.
EFI_FILE_INFO *EFIAPI NoFileInfo(SHELL_FILE_HANDLE)
{
  return nullptr;
}

// Each test gets a freshly initialised library, and the fixture's destructor shuts it down again.
// A test that calls CommandLibExit itself therefore has to call CommandLibInit before it ends, so
// that the final shutdown again matches an initialisation.
class RunTimeStateTest : public ShellTest {
protected:
  RunTimeStateTest()
  {
    // The runtime services pointer is set before the library starts, so initialisation already
    // sees the table of this test's environment.
    gRT = B().RuntimeServices();
    // EXPECT is used because googletest's ASSERT macros return from the function, which a
    // constructor does not permit.
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  }
  ~RunTimeStateTest() override { CommandLibExit(gImageHandle, gST); }

  // Pool blocks of the image the test runs as.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Returns a pool copy including the terminator, so "a.nsh" takes 6 characters or 12 bytes. Pool
  // memory is needed because the code under test frees these strings with the record.
  static CHAR16 *Copy(const std::u16string &Text)
  {
    return static_cast<CHAR16 *>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
  }

  // A script record as the interpreter builds it: Argc slots of which only the first
  // ten hold copies, lines with texts and, for some, data.
  static SCRIPT_RECORD *MakeScript(const std::u16string &Name, UINTN Argc, unsigned Lines)
  {
    // Zeroed memory leaves fields not set below as null or 0.
    auto *Script = static_cast<SCRIPT_RECORD *>(PoolAllocZeroed(sizeof(SCRIPT_RECORD)));
    Script->ScriptName = Copy(Name);
    Script->Argc = Argc;
    Script->Argv = static_cast<CHAR16 **>(PoolAllocZeroed(Argc * sizeof(CHAR16 *)));
    // With Argc 12, slots 10 and 11 stay null, so freeing such a record has to cope with empty
    // argument slots.
    for (UINTN Index = 0; Index < Argc && Index < 10; Index++) {
      Script->Argv[Index] = Copy(Name + u"-arg");
    }
    // A list head must point to itself before anything is inserted, even for a script without
    // lines.
    ResetListHead(&Script->LineList);
    ResetListHead(&Script->SubstitutionList);
    for (unsigned Index = 0; Index < Lines; Index++) {
      auto *Line = static_cast<SCRIPT_LINE *>(PoolAllocZeroed(sizeof(SCRIPT_LINE)));
      Line->LineNumber = Index + 1;
      Line->Text = Copy(u"echo line");
      Line->Data = Index % 2 == 0 ? PoolAllocZeroed(24) : nullptr;
      InsertAtListTail(&Script->LineList, &Line->Link);
    }
    return Script;
  }
};

struct ExitCall {
  BOOLEAN ScriptOnly;
  UINT64 Code;
};

struct ExitCase {
  const char *Name;
  std::vector<ExitCall> Calls;
  BOOLEAN Requested;
  BOOLEAN ScriptOnly;
  UINT64 Code;
};

// A request made while none is pending sets one; a request made while one is pending cancels it,
// whatever its arguments. The code is that of the latest call even when it cancels: {TRUE, 5} then
// {TRUE, 9} leaves no exit, no script-only flag and code 9. The WholeShell code needs more than 32
// bits, so a truncated code would show.
const ExitCase kExitCases[] = {
    {"None", {}, FALSE, FALSE, 0},
    {"ScriptOnly", {{TRUE, 5}}, TRUE, TRUE, 5},
    {"WholeShell", {{FALSE, 0x1234567890ULL}}, TRUE, FALSE, 0x1234567890ULL},
    {"SecondCancels", {{TRUE, 5}, {FALSE, 0}}, FALSE, FALSE, 0},
    {"SecondCancelsEvenScriptOnly", {{TRUE, 5}, {TRUE, 9}}, FALSE, FALSE, 9},
    {"ThirdRequestsAgain", {{TRUE, 5}, {FALSE, 0}, {TRUE, 3}}, TRUE, TRUE, 3},
};

class ExitRequestTest : public RunTimeStateTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitRequestTest, EachRequestTogglesThePendingExit)
{
  for (const ExitCall &Call : GetParam().Calls) {
    RequestExit(Call.ScriptOnly, Call.Code);
  }
  EXPECT_EQ(IsExitRequested(), GetParam().Requested);
  EXPECT_EQ(ShellCommandGetScriptExit(), GetParam().ScriptOnly);
  EXPECT_EQ(GetExitCode(), GetParam().Code);
}

// The case name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ExitRequestTest, ::testing::ValuesIn(kExitCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RunTimeStateTest, ConstructorStartsWithEchoOnAndNoExit)
{
  // Echo and exit state are moved away from their defaults first; otherwise the checks after the
  // restart would pass even if nothing were reset.
  SwitchEcho(FALSE);
  RequestExit(TRUE, 4);
  CommandLibExit(gImageHandle, gST);
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_TRUE(IsEchoOn());
  EXPECT_FALSE(IsExitRequested());
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_EQ(GetExitCode(), 0u);
  EXPECT_EQ(CurrentScript(), nullptr);
  SwitchEcho(FALSE);
  EXPECT_FALSE(IsEchoOn());
  SwitchEcho(TRUE);
  EXPECT_TRUE(IsEchoOn());
}

TEST_F(RunTimeStateTest, ScriptStackPushesInnermostFirstAndPopFreesEverything)
{
  const size_t Before = PoolHeld();
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr);
  EXPECT_EQ(CurrentScript(), nullptr);

  SCRIPT_RECORD *Outer = MakeScript(u"outer.nsh", 3, 4);
  // Twelve arguments go beyond the ten that hold copies, so popping this record covers null slots
  // too.
  SCRIPT_RECORD *Inner = MakeScript(u"inner.nsh", 12, 3);
  EXPECT_EQ(PushOrPopScript(Outer), Outer);
  EXPECT_EQ(PushOrPopScript(Inner), Inner);
  EXPECT_EQ(CurrentScript(), Inner);

  // Passing null pops and frees the innermost script and returns the one now on top, or null once
  // the stack is empty.
  EXPECT_EQ(PushOrPopScript(nullptr), Outer);
  EXPECT_EQ(CurrentScript(), Outer);
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr);
  EXPECT_EQ(CurrentScript(), nullptr);
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr);
  EXPECT_EQ(PoolHeld(), Before);
}

TEST_F(RunTimeStateTest, PushWithoutPoolLeavesTheStack)
{
  SCRIPT_RECORD *Outer = MakeScript(u"outer.nsh", 1, 1);
  ASSERT_EQ(PushOrPopScript(Outer), Outer);
  SCRIPT_RECORD *Inner = MakeScript(u"inner.nsh", 1, 1);
  // Armed only after both scripts are built, so the failure hits the allocation made by the push
  // and not one made by MakeScript.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PushOrPopScript(Inner), nullptr);
  B().Faults().Clear();
  EXPECT_EQ(CurrentScript(), Outer);
  // A failed push does not take ownership, so the caller still has to delete the record.
  DeleteScriptRecord(Inner);
}

TEST_F(RunTimeStateTest, DestructorFreesScriptsStillOnTheStack)
{
  const size_t Before = PoolHeld();
  ASSERT_NE(PushOrPopScript(MakeScript(u"a.nsh", 2, 2)), nullptr);
  ASSERT_NE(PushOrPopScript(MakeScript(u"b.nsh", 1, 5)), nullptr);
  // The handle is a made-up address: records are keyed by the pointer value, and no file is opened
  // here.
  ASSERT_NE(RecordOpenFile(reinterpret_cast<EFI_FILE_PROTOCOL *>(0x10), u"fs0:\\a.txt"), nullptr);
  CommandLibExit(gImageHandle, gST);
  EXPECT_EQ(PoolHeld(), Before);
  ASSERT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(CurrentScript(), nullptr);
}

TEST_F(RunTimeStateTest, DeleteScriptRecordIgnoresNullAndLeavesSubstitutions)
{
  DeleteScriptRecord(nullptr);
  SCRIPT_RECORD *Script = MakeScript(u"for.nsh", 1, 1);
  auto *Substitution = static_cast<ALIAS_ENTRY *>(PoolAllocZeroed(sizeof(ALIAS_ENTRY)));
  InsertAtListTail(&Script->SubstitutionList, &Substitution->Link);
  // Counted after the substitution is allocated, so the expected drop of seven blocks shows that
  // this entry was not freed.
  const size_t Before = PoolHeld();
  DeleteScriptRecord(Script);
  // The record, its name, one argument, the array, one line, its text and its data.
  EXPECT_EQ(PoolHeld(), Before - 7);
  PoolFree(Substitution);
}

TEST_F(RunTimeStateTest, FreeBufferListEmptiesTheList)
{
  FreeBufferList(nullptr);
  const size_t Before = PoolHeld();
  // The head lives on the stack, so only the nodes and their buffers may be freed: three nodes and
  // two buffers, with the middle node's null buffer skipped.
  LIST_LINK Head;
  ResetListHead(&Head);
  for (unsigned Index = 0; Index < 3; Index++) {
    auto *Node = static_cast<BUFFER_NODE *>(PoolAllocZeroed(sizeof(BUFFER_NODE)));
    Node->Buffer = Index == 1 ? nullptr : PoolAllocZeroed(16);
    InsertAtListTail(&Head, &Node->Link);
  }
  FreeBufferList(&Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(PoolHeld(), Before);
}

TEST_F(RunTimeStateTest, OpenFileRecordsKeepPathsByHandle)
{
  auto *First = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1000);
  auto *Second = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x2000);
  auto *Unnamed = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x3000);
  EXPECT_EQ(AsFileProtocol(First), First);
  EXPECT_EQ(RecordOpenFile(First, u"fs0:\\one.txt"), First);
  EXPECT_EQ(RecordOpenFile(Second, u"fs1:\\dir\\two"), Second);
  EXPECT_EQ(RecordOpenFile(Unnamed, nullptr), Unnamed);

  struct {
    EFI_FILE_PROTOCOL *Handle;
    const CHAR16 *Path;
  } const Expected[] = {{First, u"fs0:\\one.txt"}, {Second, u"fs1:\\dir\\two"}, {Unnamed, nullptr}};
  for (const auto &Case : Expected) {
    const CHAR16 *Path = GetOpenFilePath(Case.Handle);
    if (Case.Path == nullptr) {
      EXPECT_EQ(Path, nullptr);
    } else {
      ASSERT_NE(Path, nullptr);
      EXPECT_EQ(std::u16string(Path), Case.Path);
    }
  }
  EXPECT_TRUE(ForgetOpenFile(First));
  EXPECT_FALSE(ForgetOpenFile(First));
  // A handle recorded without a path is reported as not found, just like one already forgotten.
  EXPECT_FALSE(ForgetOpenFile(Unnamed));
  EXPECT_EQ(GetOpenFilePath(First), nullptr);
  ASSERT_NE(GetOpenFilePath(Second), nullptr);

  // Failing the second allocation leaves the first one made; the unchanged block count below shows
  // that it was given back.
  B().Faults().Arm("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  const size_t Before = PoolHeld();
  EXPECT_EQ(RecordOpenFile(First, u"again"), nullptr);
  B().Faults().Clear();
  EXPECT_EQ(GetOpenFilePath(First), nullptr);
  EXPECT_EQ(PoolHeld(), Before);
}

TEST_F(RunTimeStateTest, EndOfFileComparesPositionWithSizeAndKeepsThePosition)
{
  ASSERT_EQ(InitShellAccess(), EFI_SUCCESS);
  PutFile(u"fs0:", "data.bin", std::string(10, 'x'));
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\data.bin", &File, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // The file has 10 bytes, so position 9 still has one byte left and 10 is the end. Going back to
  // 3 shows that an earlier TRUE does not stick.
  const struct {
    UINT64 Position;
    BOOLEAN AtEnd;
  } Cases[] = {{0, FALSE}, {9, FALSE}, {10, TRUE}, {3, FALSE}};
  for (const auto &Case : Cases) {
    ASSERT_EQ(SeekShellFile(File, Case.Position), EFI_SUCCESS);
    EXPECT_EQ(IsAtEndOfFile(File), Case.AtEnd) << Case.Position;
    UINT64 Position = 0;
    ASSERT_EQ(TellShellFile(File, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, Case.Position);
  }

  // Without file information the answer is FALSE and the position stays.
  ASSERT_EQ(SeekShellFile(File, 10), EFI_SUCCESS);
  // Replaced while the position is 10, where the answer would otherwise be TRUE, so the FALSE can
  // only come from the missing information.
  Shell().GetFileInfo = NoFileInfo;
  EXPECT_FALSE(IsAtEndOfFile(File));
  UINT64 Position = 0;
  ASSERT_EQ(TellShellFile(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 10u);
  CloseShellFile(&File);
}

} // namespace
} // namespace Host::Test

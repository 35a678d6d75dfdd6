// Shell-wide run-time state: echo, exit requests, the script stack and buffer lists.
#include "CommandLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>

// Holds the shell's global state and the code that sets, reads, resets and releases it. The script
// stack is a list whose head is the running script, and it owns the scripts pushed on it: popping
// one deletes it. ResetRunTimeState puts the starting values in place, while ReleaseRunTimeState
// frees what the script stack and the open file list still hold.
LIST_LINK mScriptStack = {&mScriptStack, &mScriptStack};
BOOLEAN mEchoOn = TRUE;
BOOLEAN mExitRequested = FALSE;
BOOLEAN mScriptOnlyExit = FALSE;
UINT64 mExitCode = 0;

namespace {

SCRIPT_STACK_NODE *StackNodeOf(const LIST_LINK *Node)
{
  return BASE_CR(Node, SCRIPT_STACK_NODE, Link);
}

} // namespace

BOOLEAN EFIAPI IsEchoOn(VOID)
{
  return mEchoOn;
}

VOID EFIAPI SwitchEcho(BOOLEAN State)
{
  mEchoOn = State;
}

// A second request cancels a pending one.
VOID EFIAPI RequestExit(BOOLEAN ScriptOnly, UINT64 ExitCode)
{
  // This must read mExitRequested before the next line flips it. From the idle state,
  // RequestExit(TRUE, 3) leaves both flags TRUE and the code 3; a following RequestExit(TRUE, 5)
  // leaves both FALSE, yet the code becomes 5.
  mScriptOnlyExit = mExitRequested ? FALSE : ScriptOnly;
  mExitRequested = !mExitRequested;
  mExitCode = ExitCode;
}

BOOLEAN EFIAPI IsExitRequested(VOID)
{
  return mExitRequested;
}

BOOLEAN EFIAPI ShellCommandGetScriptExit(VOID)
{
  return mScriptOnlyExit;
}

UINT64 EFIAPI GetExitCode(VOID)
{
  return mExitCode;
}

SCRIPT_RECORD *EFIAPI CurrentScript(VOID)
{
  if (IsListEmpty(&mScriptStack)) {
    return nullptr;
  }
  return StackNodeOf(GetFirstNode(&mScriptStack))->Script;
}

// A script pushes, null pops and deletes the top one; either way the result is the script now on
// top. A push that runs out of memory returns null and leaves the script with the caller.
SCRIPT_RECORD *EFIAPI PushOrPopScript(SCRIPT_RECORD *Script)
{
  if (Script != NULL) {
    SCRIPT_STACK_NODE *Node = (SCRIPT_STACK_NODE *)PoolAllocZeroed(sizeof(SCRIPT_STACK_NODE));
    if (Node == NULL) {
      return nullptr;
    }
    Node->Script = Script;
    InsertAtListHead(&mScriptStack, &Node->Link);
    return CurrentScript();
  }
  if (IsListEmpty(&mScriptStack)) {
    return nullptr;
  }
  SCRIPT_STACK_NODE *Node = StackNodeOf(GetFirstNode(&mScriptStack));
  UnlinkNode(&Node->Link);
  DeleteScriptRecord(Node->Script);
  PoolFree(Node);
  return CurrentScript();
}

// The substitution list belongs to the for and endfor commands and is left alone.
VOID EFIAPI DeleteScriptRecord(SCRIPT_RECORD *Script)
{
  if (Script == NULL) {
    return;
  }
  if (Script->Argv != NULL) {
    for (UINTN Index = 0; Index < Script->Argc; Index++) {
      FreeIfSet(Script->Argv[Index]);
    }
    PoolFree(Script->Argv);
  }
  // A record still being built may have no line list yet.
  if (Script->LineList.ForwardLink != NULL) {
    // Checked once; the drain then follows the links.
    ASSERT(InternalBaseLibIsListValid(&Script->LineList));
    LIST_LINK *Link = Script->LineList.ForwardLink;
    while (Link != &Script->LineList) {
      SCRIPT_LINE *Line = BASE_CR(Link, SCRIPT_LINE, Link);
      // The next link is read before the line that holds it is freed.
      Link = Link->ForwardLink;
      FreeIfSet(Line->Text);
      FreeIfSet(Line->Data);
      PoolFree(Line);
    }
    ResetListHead(&Script->LineList);
  }
  FreeIfSet(Script->ScriptName);
  PoolFree(Script);
}

VOID EFIAPI FreeBufferList(LIST_LINK *ListHead)
{
  if (ListHead == NULL) {
    return;
  }
  // Checked once; the drain then follows the links.
  ASSERT(InternalBaseLibIsListValid(ListHead));
  LIST_LINK *Link = ListHead->ForwardLink;
  while (Link != ListHead) {
    BUFFER_NODE *Node = BASE_CR(Link, BUFFER_NODE, Link);
    Link = Link->ForwardLink;
    FreeIfSet(Node->Buffer);
    PoolFree(Node);
  }
  ResetListHead(ListHead);
}

VOID EFIAPI ResetRunTimeState(VOID)
{
  // Relinking the heads frees nothing, so nodes still listed here would be lost.
  ResetListHead(&mScriptStack);
  ResetListHead(&mOpenFileList);
  mEchoOn = TRUE;
  mExitRequested = FALSE;
  mScriptOnlyExit = FALSE;
  mExitCode = 0;
}

VOID EFIAPI ReleaseRunTimeState(VOID)
{
  while (!IsListEmpty(&mScriptStack)) {
    PushOrPopScript(nullptr);
  }
  while (!IsListEmpty(&mOpenFileList)) {
    OPEN_FILE_NODE *Node = BASE_CR(GetFirstNode(&mOpenFileList), OPEN_FILE_NODE, Link);
    // The search starts at the head, so this removes the very node just read and the loop comes to
    // an end.
    ForgetOpenFile(Node->Record->Handle);
  }
}

// The shell core's state record and the routines its pieces share: deferred frees, the
// line history and blank trimming.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

FIXED_SETTING_DEFAULT(BOOLEAN, PcdShellPageBreakDefault, FALSE);
FIXED_SETTING_DEFAULT(BOOLEAN, PcdShellInsertModeDefault, TRUE);
FIXED_SETTING_DEFAULT(UINT8, PcdShellScreenLogCount, 3);
FIXED_SETTING_DEFAULT(BOOLEAN, PcdShellFeatureSettingA, FALSE);
FIXED_SETTING_DEFAULT(BOOLEAN, PcdShellFeatureSettingB, TRUE);
FIXED_SETTING_DEFAULT(BOOLEAN, PcdShellFeatureSettingC, FALSE);
FIXED_SETTING_DEFAULT(BOOLEAN, PcdShellPromptBelowLevel3, FALSE);
// Caps the LineHistory list; at 0, AddLineToHistory returns before it allocates anything.
FIXED_SETTING_DEFAULT(UINT8, PcdShellMaxHistoryCommandCount, 32);
FIXED_SETTING_DEFAULT(UINT16, PcdShellScriptLineBufferSize, 16000);
FIXED_SETTING_DEFAULT(CHAR16 *const, PcdShellVendorText, u"Vorna");

SHELL_INFO ShellInfoObject = {};
BOOLEAN AsciiConsoleInput = FALSE;

namespace {

BOOLEAN IsBlank(CHAR16 Char)
{
  return Char == u' ' || Char == u'\t';
}

UINTN CountNodes(const LIST_LINK *List)
{
  UINTN Count = 0;
  for (LIST_LINK *Node = GetFirstNode(List); !IsHeadNode(List, Node); Node = GetNodeAfter(List, Node)) {
    Count++;
  }
  return Count;
}

} // namespace

// Zeroing leaves the list heads with null links, so each one is reset before anything can walk or
// extend it. Nodes still queued are not freed here, only forgotten.
VOID EFIAPI ResetShellInfo(VOID)
{
  ZeroBuffer(&ShellInfoObject, sizeof(ShellInfoObject));
  ResetListHead(&ShellInfoObject.DeferredFreeList);
  ResetListHead(&ShellInfoObject.LineHistory);
  ResetListHead(&ShellInfoObject.OldShellList);
  ResetListHead(&ShellInfoObject.SplitList.Link);
  ShellInfoObject.PageBreakEnabled = PcdShellPageBreakDefault;
  ShellInfoObject.LineInsertMode = PcdShellInsertModeDefault;
  ShellInfoObject.LogScreenCount = PcdShellScreenLogCount;
  AsciiConsoleInput = FALSE;
}

// Trims within the caller's buffer and leaves the pointer unchanged. For two spaces, "ls", a space
// and a tab, Lead is 2, the text moves down to length 4, and the loop cuts it to 2. An all-blank
// string becomes empty.
EFI_STATUS EFIAPI TrimBlanks(CHAR16 **String)
{
  ASSERT(String != NULL);
  ASSERT(*String != NULL);
  if (String == NULL || *String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Text = *String;
  UINTN Lead = 0;
  while (IsBlank(Text[Lead])) {
    Lead++;
  }
  if (Lead > 0) {
    // StrSize includes the terminator, so it moves too. Source and destination can overlap.
    CopyBuffer(Text, Text + Lead, StrSize(Text + Lead));
  }
  for (UINTN Length = StrLen(Text); Length > 0 && IsBlank(Text[Length - 1]); Length--) {
    Text[Length - 1] = CHAR_NULL;
  }
  return EFI_SUCCESS;
}

// Returns Buffer itself once queued. NULL means there was nothing to queue or no memory for the
// node; in the latter case Buffer is neither queued nor freed.
VOID *EFIAPI QueueBufferToFree(VOID *Buffer)
{
  if (Buffer == NULL) {
    return nullptr;
  }
  BUFFER_NODE *Node = (BUFFER_NODE *)PoolAllocZeroed(sizeof(BUFFER_NODE));
  if (Node == NULL) {
    return nullptr;
  }
  Node->Buffer = Buffer;
  // Linked at the tail by hand: a command queues buffers for each file it opens, and a
  // check of the whole list on each insert would make its opens quadratic. The drain at
  // the prompt checks the list.
  LIST_LINK *Head = &ShellInfoObject.DeferredFreeList;
  // Holds only after ResetShellInfo has linked the head to itself.
  ASSERT(Head->BackLink != NULL && Head->BackLink->ForwardLink == Head);
  Node->Link.ForwardLink = Head;
  Node->Link.BackLink = Head->BackLink;
  // The old tail is reached through Head->BackLink, so this must precede the update of that link.
  Head->BackLink->ForwardLink = &Node->Link;
  Head->BackLink = &Node->Link;
  return Buffer;
}

// Stores a private copy of the line, so the caller keeps ownership of its own.
VOID EFIAPI AddLineToHistory(const CHAR16 *Line)
{
  if (PcdShellMaxHistoryCommandCount == 0 || Line == NULL) {
    return;
  }
  BUFFER_NODE *Node = (BUFFER_NODE *)PoolAllocZeroed(sizeof(BUFFER_NODE));
  if (Node == NULL) {
    return;
  }
  Node->Buffer = PoolAllocCopy(StrSize(Line), Line);
  if (Node->Buffer == NULL) {
    PoolFree(Node);
    return;
  }
  LIST_LINK *History = &ShellInfoObject.LineHistory;
  // Eviction waits until both allocations have succeeded, so a failure leaves the history intact.
  // With a cap of 32, the 33rd line pushes out the first.
  if (CountNodes(History) >= PcdShellMaxHistoryCommandCount) {
    BUFFER_NODE *Oldest = BASE_CR(GetFirstNode(History), BUFFER_NODE, Link);
    UnlinkNode(&Oldest->Link);
    PoolFree(Oldest->Buffer);
    PoolFree(Oldest);
  }
  InsertAtListTail(History, &Node->Link);
}

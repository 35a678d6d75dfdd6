// The doubly linked ring list.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Keeps circular doubly linked lists whose head is itself a link, so an empty list is a head
// pointing at itself and linking needs no null cases. ResetListHead must run on a head before the
// other routines follow its links. Misuse is caught mainly by assertions, which walk the ring
// forward from the link they are given. ListLengthLimit bounds those walks; a limit of 0 skips the
// validity walk and leaves the membership walk unbounded.
FIXED_SETTING_DEFAULT(UINT32, ListLengthLimit, 1000000);
FIXED_SETTING_DEFAULT(BOOLEAN, ListNodeCheck, FALSE);

// The precondition of the node operations: membership of the node, or the list's
// validity, as ListNodeCheck selects.
// clang-format off
#define ASSERT_LIST_NODE(List, Node, InList)                                                                         \
  do {                                                                                                                 \
    if (ListNodeCheck) {                                                                                               \
      ASSERT (InList == IsNodeInList ((List), (Node)));                                                                \
    } else {                                                                                                           \
      ASSERT (InternalBaseLibIsListValid (List));                                                                      \
    }                                                                                                                  \
  } while (FALSE)
// clang-format on

BOOLEAN EFIAPI InternalBaseLibIsListValid(const LIST_LINK *List)
{
  // clang-format off
  ASSERT (List != NULL);
  // clang-format on
  if (List == NULL) {
    return FALSE;
  }
  // clang-format off
  ASSERT (List->ForwardLink != NULL);
  ASSERT (List->BackLink != NULL);
  // clang-format on
  if (List->ForwardLink == NULL || List->BackLink == NULL) {
    return FALSE;
  }
  const UINTN Limit = ListLengthLimit;
  if (Limit == 0) {
    return TRUE;
  }

  // Valid when the walk is back at the head in fewer than Limit steps.
  const LIST_LINK *Ptr = List;
  UINTN Count = 0;
  do {
    Ptr = Ptr->ForwardLink;
    Count++;
    if (Ptr == NULL) {
      return FALSE;
    }
  } while (Ptr != List && Count < Limit);
  // The step back to the head counts too: with a limit of 4, two entries take 3 steps and pass,
  // while three entries take 4 and fail.
  return (BOOLEAN)(Count < Limit);
}

// Steps before it compares, so passing the same link twice goes once round an intact ring and
// gives TRUE.
BOOLEAN EFIAPI IsNodeInList(const LIST_LINK *FirstEntry, const LIST_LINK *SecondEntry)
{
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (FirstEntry));
  ASSERT (SecondEntry != NULL);
  // clang-format on
  if (FirstEntry == NULL || SecondEntry == NULL) {
    return FALSE;
  }

  const UINTN Limit = ListLengthLimit;
  const LIST_LINK *Ptr = FirstEntry;
  UINTN Count = 0;
  do {
    Ptr = Ptr->ForwardLink;
    if (Ptr == NULL) {
      return FALSE;
    }
    if (Limit > 0) {
      Count++;
      if (Count == Limit) {
        return (BOOLEAN)(Ptr == SecondEntry);
      }
    }
  } while (Ptr != SecondEntry && Ptr != FirstEntry);
  return (BOOLEAN)(Ptr == SecondEntry);
}

// File, Line and Condition come from the caller, so a bad list is reported against them and not
// against this function.
LIST_LINK *EFIAPI FirstNodeOfCheckedWalk(const LIST_LINK *List, const CHAR8 *File, UINTN Line, const CHAR8 *Condition)
{
  if (IsAssertEnabled() && !InternalBaseLibIsListValid(List)) {
    ReportAssertion(File, Line, Condition);
  }
  return List->ForwardLink;
}

LIST_LINK *EFIAPI ResetListHead(LIST_LINK *ListHead)
{
  // clang-format off
  ASSERT (ListHead != NULL);
  // clang-format on
  if (ListHead == NULL) {
    return nullptr;
  }
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_LINK *EFIAPI InsertAtListHead(LIST_LINK *ListHead, LIST_LINK *Entry)
{
  ASSERT_LIST_NODE(ListHead, Entry, FALSE);
  // Entry must pick up the old first link before ListHead's is overwritten. On an empty list that
  // link is ListHead itself, so its BackLink becomes Entry as well.
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

// Puts Entry directly before ListHead, which need not be a real head: SwapNodes passes ordinary
// nodes.
LIST_LINK *EFIAPI InsertAtListTail(LIST_LINK *ListHead, LIST_LINK *Entry)
{
  ASSERT_LIST_NODE(ListHead, Entry, FALSE);
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_LINK *EFIAPI GetFirstNode(const LIST_LINK *List)
{
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (List));
  // clang-format on
  return List->ForwardLink;
}

LIST_LINK *EFIAPI GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node)
{
  ASSERT_LIST_NODE(List, Node, TRUE);
  return Node->ForwardLink;
}

LIST_LINK *EFIAPI GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node)
{
  ASSERT_LIST_NODE(List, Node, TRUE);
  return Node->BackLink;
}

BOOLEAN EFIAPI IsListEmpty(const LIST_LINK *ListHead)
{
  // clang-format off
  ASSERT (InternalBaseLibIsListValid (ListHead));
  // clang-format on
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

BOOLEAN EFIAPI IsHeadNode(const LIST_LINK *List, const LIST_LINK *Node)
{
  ASSERT_LIST_NODE(List, Node, TRUE);
  return (BOOLEAN)(List == Node);
}

BOOLEAN EFIAPI IsLastNode(const LIST_LINK *List, const LIST_LINK *Node)
{
  ASSERT_LIST_NODE(List, Node, TRUE);
  return (BOOLEAN)(List != Node && List->BackLink == Node);
}

LIST_LINK *EFIAPI SwapNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry)
{
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }
  ASSERT_LIST_NODE(FirstEntry, SecondEntry, TRUE);

  // Next is FirstEntry's old successor, and its BackLink now shows what stood before FirstEntry.
  // Swapping B and D in the ring A, B, C, D: Next is C, B goes in after D, then D moves before C,
  // giving A, D, C, B.
  LIST_LINK *Next = UnlinkNode(FirstEntry);
  // SecondEntry stood right before FirstEntry.
  if (Next->BackLink == SecondEntry) {
    InsertAtListTail(SecondEntry, FirstEntry);
    return SecondEntry;
  }
  InsertAtListHead(SecondEntry, FirstEntry);
  if (Next == SecondEntry) {
    return SecondEntry;
  }
  // SecondEntry takes FirstEntry's old place, right before Next.
  UnlinkNode(SecondEntry);
  InsertAtListTail(Next, SecondEntry);
  return SecondEntry;
}

// Returns the node after Entry, which may be the list head. Entry keeps its old links, so it must
// be inserted again before it is used as a list node.
LIST_LINK *EFIAPI UnlinkNode(const LIST_LINK *Entry)
{
  // clang-format off
  ASSERT (!IsListEmpty (Entry));
  // clang-format on
  LIST_LINK *Next = Entry->ForwardLink;
  Next->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Next;
  return Next;
}

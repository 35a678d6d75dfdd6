// The base library: buffers, ring lists, arithmetic, unaligned access, processor
// routines, and (in BaseLibStrings.h) strings and text conversions.
#pragma once

#include <Base.h>
#include <Library/BaseLibStrings.h>
#include <Library/FixedSettings.h>

// Bound of every list walk (0: unbounded), and which precondition the node operations
// assert: list validity (FALSE) or membership of the node (TRUE).
FIXED_SETTING(UINT32, ListLengthLimit);
FIXED_SETTING(BOOLEAN, ListNodeCheck);

// Ring lists.
LIST_LINK *EFIAPI ResetListHead(LIST_LINK *ListHead);
LIST_LINK *EFIAPI InsertAtListHead(LIST_LINK *ListHead, LIST_LINK *Entry);
LIST_LINK *EFIAPI InsertAtListTail(LIST_LINK *ListHead, LIST_LINK *Entry);
LIST_LINK *EFIAPI GetFirstNode(const LIST_LINK *List);
LIST_LINK *EFIAPI GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node);
LIST_LINK *EFIAPI GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node);
BOOLEAN EFIAPI IsListEmpty(const LIST_LINK *ListHead);
BOOLEAN EFIAPI IsHeadNode(const LIST_LINK *List, const LIST_LINK *Node);
BOOLEAN EFIAPI IsLastNode(const LIST_LINK *List, const LIST_LINK *Node);
LIST_LINK *EFIAPI SwapNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry);
LIST_LINK *EFIAPI UnlinkNode(const LIST_LINK *Entry);
BOOLEAN EFIAPI InternalBaseLibIsListValid(const LIST_LINK *List);
BOOLEAN EFIAPI IsNodeInList(const LIST_LINK *FirstEntry, const LIST_LINK *SecondEntry);

// The first node of List for a walk that checks the ring once and then follows its links
// itself; a ring that fails the check is reported as Condition at File(Line), where the
// walk stands, as an assertion there would report it.
LIST_LINK *EFIAPI FirstNodeOfCheckedWalk(const LIST_LINK *List, const CHAR8 *File, UINTN Line, const CHAR8 *Condition);

// Runs Link over the entries of List: the ring checked once, then its links followed. The
// body may change entries but must not unlink Link; List is read again at each step.
#define FOR_EACH_LINK_CHECKED(Link, List)                                                                              \
  for (LIST_LINK *Link = FirstNodeOfCheckedWalk((List), __FILE__, __LINE__, "InternalBaseLibIsListValid(" #List ")");  \
       Link != (List); Link = Link->ForwardLink)

// Little-endian values at any address; a store returns the value stored.
UINT16 EFIAPI LoadUnaligned16(const UINT16 *Buffer);
UINT16 EFIAPI StoreUnaligned16(UINT16 *Buffer, UINT16 Value);
UINT32 EFIAPI LoadUnaligned32(const UINT32 *Buffer);
UINT32 EFIAPI StoreUnaligned32(UINT32 *Buffer, UINT32 Value);
UINT64 EFIAPI LoadUnaligned64(const UINT64 *Buffer);
UINT64 EFIAPI StoreUnaligned64(UINT64 *Buffer, UINT64 Value);

// 64-bit arithmetic. Shift counts are taken modulo 64; a zero divisor gives quotient 0
// and the dividend as remainder.
UINT64 EFIAPI LShiftU64(UINT64 Operand, UINTN Count);
UINT64 EFIAPI RShiftU64(UINT64 Operand, UINTN Count);
UINT64 EFIAPI Multiply64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 EFIAPI Multiply64x64(UINT64 Multiplicand, UINT64 Multiplier);
UINT64 EFIAPI DivU64x32(UINT64 Dividend, UINT32 Divisor);
UINT32 EFIAPI ModU64x32(UINT64 Dividend, UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
UINT64 EFIAPI DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
UINT16 EFIAPI ByteSwap16(UINT16 Value);
UINT32 EFIAPI ByteSwap32(UINT32 Value);
UINT64 EFIAPI ByteSwap64(UINT64 Value);

// The 32-bit sum, modulo 2^32, of Length / 4 little-endian words.
UINT32 EFIAPI SumWords32(const UINT32 *Buffer, UINTN Length);

// Processor routines: the IRQ mask bit, the breakpoint and the endless wait.
BOOLEAN EFIAPI IsIrqUnmasked(VOID);
VOID EFIAPI MaskIrq(VOID);
VOID EFIAPI UnmaskIrq(VOID);
BOOLEAN EFIAPI SaveAndDisableIrq(VOID);
BOOLEAN EFIAPI RestoreIrqState(BOOLEAN State);
VOID EFIAPI RaiseBreakpoint(VOID);
VOID EFIAPI SpinForever(VOID);

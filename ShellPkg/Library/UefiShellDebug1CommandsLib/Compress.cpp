// The UEFI compression format's encoder: LZ77 over an 8 KiB sliding window, its
// dictionary a search tree with hashed child chains, then block-wise static Huffman
// coding. One compression runs at a time: the state is this module's.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// CompressBuffer clears mState, writes eight placeholder header bytes, lets EncodeStream run and
// then goes back to fill in both sizes. EncodeStream slides over the input: AdvancePosition drops
// the leaf that is one window old and InsertPosition adds the current one, leaving the longest
// match in MatchLength and MatchPosition. QueueSymbol gathers literals and matches, and WriteBlock
// turns the queue into Huffman tables and codes through WriteBits. The steps share mState, so
// allocation, dictionary reset, block start and first insertion must keep their order.
constexpr UINT32 WINDOW_BITS = 13;
constexpr UINT32 WINDOW_SIZE = 1U << WINDOW_BITS;
constexpr UINT32 MAX_MATCH = 256;
constexpr UINT32 THRESHOLD = 3;
// Symbols 0 to 255 are literal bytes; 256 to 509 stand for match lengths 3 to 256.
constexpr UINT32 CHAR_LENGTH_SYMBOLS = 256 + MAX_MATCH + 1 - THRESHOLD; // 510
constexpr UINT32 POSITION_SYMBOLS = WINDOW_BITS + 1;                    // 14
// Symbols 0 to 2 code runs of zero lengths; 3 to 18 code the lengths 1 to 16.
constexpr UINT32 LENGTH_SYMBOLS = 19;
constexpr UINT32 SHORT_TABLE_SYMBOLS = LENGTH_SYMBOLS;
constexpr UINT32 CHAR_LENGTH_COUNT_BITS = 9;
constexpr UINT32 LENGTH_COUNT_BITS = 5;
constexpr UINT32 POSITION_COUNT_BITS = 4;
constexpr UINT32 MAX_CODE_LENGTH = 16;
// Window positions stay below 16384, which leaves bit 15 free as a flag in NodePosition.
constexpr UINT16 PENDING_POSITION = 0x8000;
constexpr UINT16 NONE = 0;
// The largest hash comes from root 8192 + 255 and byte 255: 8447 + (255 << 4) = 12527, so 12528
// heads cover it.
constexpr UINT32 CHAIN_HEADS = 12528;
constexpr UINT32 CHAIN_BASE = 2 * WINDOW_SIZE;
// Eight symbols take at least nine bytes, so a block holds fewer than 14,600 symbols; the 16-bit
// block count and frequencies depend on that.
constexpr UINTN FIRST_SYMBOL_BUFFER_SIZE = 16384;
constexpr UINTN LEAST_SYMBOL_BUFFER_SIZE = 4096;

// Node numbers share one space: 0 is NONE, 1 to 8191 are inner nodes, and 8192 to 16383 are leaves
// named by their window position. The 256 roots, one per first byte, reuse 8192 to 8447. That
// works because depth, child count and position are kept for roots and inner nodes, while parent
// and sibling links are kept for leaves and inner nodes.
struct COMPRESSOR_STATE {
  // Work arrays.
  UINT8 *WindowText;
  UINT8 *NodeDepth;
  UINT8 *NodeChildCount;
  UINT16 *NodePosition;
  UINT16 *NodeParent;
  UINT16 *NodePrev;
  UINT16 *NodeNext;
  UINT8 *SymbolBuffer;
  // Dictionary.
  UINT16 Position;
  INT32 MatchLength;
  UINT16 MatchPosition;
  INT64 Remaining;
  UINT16 FreeNode;
  // Input and output.
  const UINT8 *Input;
  const UINT8 *InputEnd;
  UINT8 *Output;
  UINT64 OutputOffset;
  UINT64 OutputLimit;
  UINT64 StreamBytes;
  UINT64 InputBytes;
  UINT32 PartialByte;
  UINT32 FreeBits;
  // Block coder.
  UINTN SymbolBufferSize;
  UINTN SymbolFill;
  UINTN FlagIndex;
  UINT32 FlagMask;
  // n symbols need up to n - 1 inner nodes, whose summed frequencies go above the symbols' own.
  UINT16 CharLengthFrequency[2 * CHAR_LENGTH_SYMBOLS - 1];
  UINT16 PositionFrequency[2 * POSITION_SYMBOLS - 1];
  UINT16 LengthFrequency[2 * LENGTH_SYMBOLS - 1];
  UINT8 CharLengthLengths[CHAR_LENGTH_SYMBOLS];
  UINT16 CharLengthCodes[CHAR_LENGTH_SYMBOLS];
  UINT8 ShortLengths[SHORT_TABLE_SYMBOLS];
  UINT16 ShortCodes[SHORT_TABLE_SYMBOLS];
  // Huffman tree building.
  UINT16 Left[2 * CHAR_LENGTH_SYMBOLS - 1];
  UINT16 Right[2 * CHAR_LENGTH_SYMBOLS - 1];
  UINT16 Heap[CHAR_LENGTH_SYMBOLS + 1];
  UINTN HeapSize;
  UINT16 LeafOrder[CHAR_LENGTH_SYMBOLS];
  UINTN LeafCount;
  UINT16 DepthCount[MAX_CODE_LENGTH + 1];
};

COMPRESSOR_STATE mState;

template <typename T> VOID **FieldOf(T *COMPRESSOR_STATE::*Field)
{
  return reinterpret_cast<VOID **>(&(mState.*Field));
}

VOID WriteUint32Le(UINT32 Value)
{
  for (UINT32 Index = 0; Index < 4; Index++) {
    // The offset moves on even when nothing fits, so a short or absent output still yields the
    // full size.
    if (mState.OutputOffset < mState.OutputLimit) {
      mState.Output[mState.OutputOffset] = UINT8(Value >> (8 * Index));
    }
    mState.OutputOffset++;
  }
}

VOID FreeCompressorState(VOID)
{
  VOID **Arrays[] = {FieldOf(&COMPRESSOR_STATE::WindowText),     FieldOf(&COMPRESSOR_STATE::NodeDepth),
                     FieldOf(&COMPRESSOR_STATE::NodeChildCount), FieldOf(&COMPRESSOR_STATE::NodePosition),
                     FieldOf(&COMPRESSOR_STATE::NodeParent),     FieldOf(&COMPRESSOR_STATE::NodePrev),
                     FieldOf(&COMPRESSOR_STATE::NodeNext),       FieldOf(&COMPRESSOR_STATE::SymbolBuffer)};
  for (VOID **Array : Arrays) {
    if (*Array != NULL) {
      PoolFree(*Array);
      *Array = nullptr;
    }
  }
}

EFI_STATUS AllocateCompressorState(VOID)
{
  struct FIXED_ARRAY {
    VOID **Field;
    UINTN Bytes;
  };
  const FIXED_ARRAY Arrays[] = {
      {FieldOf(&COMPRESSOR_STATE::WindowText), 2 * WINDOW_SIZE + MAX_MATCH},
      {FieldOf(&COMPRESSOR_STATE::NodeDepth), WINDOW_SIZE + 256},
      {FieldOf(&COMPRESSOR_STATE::NodeChildCount), WINDOW_SIZE + 256},
      {FieldOf(&COMPRESSOR_STATE::NodePosition), (WINDOW_SIZE + 256) * sizeof(UINT16)},
      {FieldOf(&COMPRESSOR_STATE::NodeParent), 2 * WINDOW_SIZE * sizeof(UINT16)},
      {FieldOf(&COMPRESSOR_STATE::NodePrev), 2 * WINDOW_SIZE * sizeof(UINT16)},
      {FieldOf(&COMPRESSOR_STATE::NodeNext), (CHAIN_BASE + CHAIN_HEADS) * sizeof(UINT16)},
  };
  for (const FIXED_ARRAY &Array : Arrays) {
    *Array.Field = PoolAllocZeroed(Array.Bytes);
    // Arrays already obtained stay in mState; CompressBuffer frees them after the failure.
    if (*Array.Field == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // A short pool only makes the blocks smaller.
  mState.SymbolBufferSize = FIRST_SYMBOL_BUFFER_SIZE;
  while ((mState.SymbolBuffer = static_cast<UINT8 *>(PoolAllocZeroed(mState.SymbolBufferSize))) == NULL) {
    // A failure cuts about a tenth: 16384 becomes 14742, and a size below 4096 gives up.
    mState.SymbolBufferSize = (mState.SymbolBufferSize / 10) * 9;
    if (mState.SymbolBufferSize < LEAST_SYMBOL_BUFFER_SIZE) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  mState.SymbolBuffer[0] = 0;
  return EFI_SUCCESS;
}

// ---- Dictionary ----

VOID ResetDictionary(VOID)
{
  // Roots keep position NONE without the flag, which ends the upward walks in InsertPosition and
  // RemoveOldestPosition.
  for (UINT32 Root = WINDOW_SIZE; Root < WINDOW_SIZE + 256; Root++) {
    mState.NodeDepth[Root] = 1;
    mState.NodePosition[Root] = NONE;
  }
  for (UINT32 Leaf = WINDOW_SIZE; Leaf < 2 * WINDOW_SIZE; Leaf++) {
    mState.NodeParent[Leaf] = NONE;
  }
  mState.FreeNode = 1;
  for (UINT32 Node = 1; Node < WINDOW_SIZE - 1; Node++) {
    mState.NodeNext[Node] = UINT16(Node + 1);
  }
  mState.NodeNext[WINDOW_SIZE - 1] = NONE;
  for (UINT32 Head = CHAIN_BASE; Head < CHAIN_BASE + CHAIN_HEADS; Head++) {
    mState.NodeNext[Head] = NONE;
  }
}

// Different bytes under one node land in different chains, but different nodes can share one: node
// 16 with byte 1 and node 32 with byte 0 both give CHAIN_BASE + 32. So FindChild needs to test the
// parent, but not the byte.
constexpr UINT32 ChainHead(UINT32 Node, UINT32 Byte)
{
  return Node + (Byte << 4) + CHAIN_BASE;
}

UINT16 FindChild(UINT16 Node, UINT8 Byte)
{
  UINT16 Child = mState.NodeNext[ChainHead(Node, Byte)];
  // Entry NONE ends the chains; giving it this parent makes the loop stop there and return NONE
  // without a separate test.
  mState.NodeParent[NONE] = Node;
  while (mState.NodeParent[Child] != Node) {
    Child = mState.NodeNext[Child];
  }
  return Child;
}

VOID AddChild(UINT16 Node, UINT8 Byte, UINT16 Child)
{
  const UINT16 Head = UINT16(ChainHead(Node, Byte));
  const UINT16 First = mState.NodeNext[Head];
  mState.NodeNext[Head] = Child;
  mState.NodeNext[Child] = First;
  mState.NodePrev[First] = Child;
  mState.NodePrev[Child] = Head;
  mState.NodeParent[Child] = Node;
  // The count has 8 bits: 256 children wrap to 0 and the first removal brings it to 255, so
  // RemoveOldestPosition still sees more than one.
  mState.NodeChildCount[Node]++;
}

// Puts a new inner node of depth MatchLength in Old's place in its chain, then hangs Old and the
// current position below it by the first byte in which they differ. Old's links must be read
// before AddChild rewrites them.
VOID SplitEdge(UINT16 Old)
{
  const UINT16 New = mState.FreeNode;
  mState.FreeNode = mState.NodeNext[New];
  mState.NodeChildCount[New] = 0;
  UINT16 Link = mState.NodePrev[Old];
  mState.NodePrev[New] = Link;
  mState.NodeNext[Link] = New;
  Link = mState.NodeNext[Old];
  mState.NodeNext[New] = Link;
  mState.NodePrev[Link] = New;
  mState.NodeParent[New] = mState.NodeParent[Old];
  mState.NodeDepth[New] = UINT8(mState.MatchLength);
  mState.NodePosition[New] = mState.Position;
  AddChild(New, mState.WindowText[mState.MatchPosition + mState.MatchLength], Old);
  AddChild(New, mState.WindowText[mState.Position + mState.MatchLength], mState.Position);
}

// A stored position at or above the current one was stored one window turn earlier.
UINT16 CurrentPosition(UINT16 Stored)
{
  // With Position 9000, a stored 12000 becomes 12000 - 8192 = 3808, while 8500 stays.
  Stored &= UINT16(~PENDING_POSITION);
  return Stored >= mState.Position ? UINT16(Stored - WINDOW_SIZE) : Stored;
}

VOID InsertPosition(VOID)
{
  UINT16 Node = NONE;
  UINT16 Child = NONE;
  if (mState.MatchLength >= 4) {
    // The previous match, one byte on, is found from the previous match's leaf.
    mState.MatchLength--;
    // The OR maps a text position in either half of the window to its leaf number: 101 gives 8293.
    Child = UINT16((mState.MatchPosition + 1) | WINDOW_SIZE);
    // A leaf replaced by a later full-length match has no parent, and its NodeNext leads to the
    // replacement.
    while ((Node = mState.NodeParent[Child]) == NONE) {
      Child = mState.NodeNext[Child];
    }
    while (mState.NodeDepth[Node] >= mState.MatchLength) {
      Child = Node;
      Node = mState.NodeParent[Node];
    }
    UINT16 Up = Node;
    // The new position climbs through flagged nodes, clearing their flags, and stops with the flag
    // set at the first unflagged inner node, so an insertion need not walk all the way to the
    // root.
    while ((mState.NodePosition[Up] & PENDING_POSITION) != 0) {
      mState.NodePosition[Up] = mState.Position;
      Up = mState.NodeParent[Up];
    }
    if (Up < WINDOW_SIZE) {
      mState.NodePosition[Up] = UINT16(mState.Position | PENDING_POSITION);
    }
  } else {
    Node = UINT16(mState.WindowText[mState.Position] + WINDOW_SIZE);
    const UINT8 Byte = mState.WindowText[mState.Position + 1];
    Child = FindChild(Node, Byte);
    if (Child == NONE) {
      AddChild(Node, Byte, mState.Position);
      mState.MatchLength = 1;
      return;
    }
    mState.MatchLength = 2;
  }
  while (TRUE) {
    INT32 Limit = 0;
    // A leaf's text can be compared for up to 256 bytes; an inner node stands for its depth alone.
    if (Child >= WINDOW_SIZE) {
      Limit = MAX_MATCH;
      mState.MatchPosition = Child;
    } else {
      Limit = mState.NodeDepth[Child];
      mState.MatchPosition = UINT16(mState.NodePosition[Child] & ~PENDING_POSITION);
    }
    if (mState.MatchPosition >= mState.Position) {
      mState.MatchPosition = UINT16(mState.MatchPosition - WINDOW_SIZE);
    }
    const UINT8 *Here = &mState.WindowText[mState.Position + mState.MatchLength];
    const UINT8 *There = &mState.WindowText[mState.MatchPosition + mState.MatchLength];
    while (mState.MatchLength < Limit) {
      if (*Here != *There) {
        SplitEdge(Child);
        return;
      }
      mState.MatchLength++;
      Here++;
      There++;
    }
    // Only a leaf gets past this test: inner depths end at 255, which is also why NodeDepth fits
    // in 8 bits.
    if (mState.MatchLength >= INT32(MAX_MATCH)) {
      break;
    }
    mState.NodePosition[Child] = mState.Position;
    Node = Child;
    Child = FindChild(Node, *Here);
    if (Child == NONE) {
      AddChild(Node, *Here, mState.Position);
      return;
    }
    mState.MatchLength++;
  }
  // A full-length match: the new leaf takes the old one's place.
  UINT16 Link = mState.NodePrev[Child];
  mState.NodePrev[mState.Position] = Link;
  mState.NodeNext[Link] = mState.Position;
  Link = mState.NodeNext[Child];
  mState.NodeNext[mState.Position] = Link;
  mState.NodePrev[Link] = mState.Position;
  mState.NodeParent[mState.Position] = Node;
  // The old leaf leaves the tree but points to its replacement, which InsertPosition follows;
  // RemoveOldestPosition later skips it by its missing parent.
  mState.NodeParent[Child] = NONE;
  mState.NodeNext[Child] = mState.Position;
}

VOID RemoveOldestPosition(VOID)
{
  // Leaf numbers repeat every 8192 positions, so the number about to be reused belongs to the
  // oldest leaf.
  const UINT16 Leaf = mState.Position;
  if (mState.NodeParent[Leaf] == NONE) {
    return;
  }
  UINT16 Before = mState.NodePrev[Leaf];
  UINT16 After = mState.NodeNext[Leaf];
  mState.NodeNext[Before] = After;
  mState.NodePrev[After] = Before;
  const UINT16 Parent = mState.NodeParent[Leaf];
  mState.NodeParent[Leaf] = NONE;
  if (Parent >= WINDOW_SIZE) {
    return;
  }
  mState.NodeChildCount[Parent]--;
  if (mState.NodeChildCount[Parent] > 1) {
    return;
  }
  // Parent has one child left: it goes, and its position is carried up.
  const UINT16 Text = CurrentPosition(mState.NodePosition[Parent]);
  UINT16 Latest = Text;
  UINT16 Up = mState.NodeParent[Parent];
  UINT16 Stored = 0;
  // Flagged ancestors take the latest position seen and lose the flag; the first unflagged inner
  // node gets it with the flag set. The OR with WINDOW_SIZE returns it to leaf numbering, 3808 to
  // 12000.
  while (((Stored = mState.NodePosition[Up]) & PENDING_POSITION) != 0) {
    const UINT16 Value = CurrentPosition(Stored);
    if (Value > Latest) {
      Latest = Value;
    }
    mState.NodePosition[Up] = UINT16(Latest | WINDOW_SIZE);
    Up = mState.NodeParent[Up];
  }
  if (Up < WINDOW_SIZE) {
    const UINT16 Value = CurrentPosition(Stored);
    if (Value > Latest) {
      Latest = Value;
    }
    mState.NodePosition[Up] = UINT16(Latest | WINDOW_SIZE | PENDING_POSITION);
  }
  // The byte at Parent's depth in its own text names the one child left, which then leaves
  // Parent's chain and takes Parent's place in the chain above.
  const UINT16 Remaining = FindChild(Parent, mState.WindowText[Text + mState.NodeDepth[Parent]]);
  Before = mState.NodePrev[Remaining];
  After = mState.NodeNext[Remaining];
  mState.NodeNext[Before] = After;
  mState.NodePrev[After] = Before;
  Before = mState.NodePrev[Parent];
  mState.NodeNext[Before] = Remaining;
  mState.NodePrev[Remaining] = Before;
  After = mState.NodeNext[Parent];
  mState.NodePrev[After] = Remaining;
  mState.NodeNext[Remaining] = After;
  mState.NodeParent[Remaining] = mState.NodeParent[Parent];
  mState.NodeParent[Parent] = NONE;
  mState.NodeNext[Parent] = mState.FreeNode;
  mState.FreeNode = Parent;
}

UINTN ReadInput(UINT8 *Destination, UINTN Count)
{
  UINTN Available = UINTN(mState.InputEnd - mState.Input);
  if (Count > Available) {
    Count = Available;
  }
  CopyBuffer(Destination, mState.Input, Count);
  mState.Input += Count;
  mState.InputBytes += Count;
  return Count;
}

VOID AdvancePosition(VOID)
{
  mState.Remaining--;
  mState.Position++;
  if (mState.Position == 2 * WINDOW_SIZE) {
    // Moves the upper half and the 256 bytes of look-ahead down, then refills behind them. The
    // tree needs no change, as leaf numbers already repeat with the window. The ranges overlap by
    // 256 bytes, so CopyBuffer must allow that.
    CopyBuffer(mState.WindowText, mState.WindowText + WINDOW_SIZE, WINDOW_SIZE + MAX_MATCH);
    mState.Remaining += INT64(ReadInput(mState.WindowText + WINDOW_SIZE + MAX_MATCH, WINDOW_SIZE));
    mState.Position = WINDOW_SIZE;
  }
  // Removal comes first because the new leaf has the same number as the one that leaves.
  RemoveOldestPosition();
  InsertPosition();
}

// ---- Bit output ----

VOID StoreStreamByte(UINT32 Byte)
{
  if (mState.OutputOffset < mState.OutputLimit) {
    mState.Output[mState.OutputOffset] = UINT8(Byte);
  }
  mState.OutputOffset++;
  mState.StreamBytes++;
}

// The low Count bits of Value (Count at most 16), most significant first.
VOID WriteBits(UINT32 Count, UINT32 Value)
{
  // With 3 bits free, the 5 bits 10110 complete the byte with 101 and keep 10 as the top of the
  // next, leaving FreeBits at 6. FreeBits stays between 1 and 8, so 16 bits finish at most two
  // bytes, and a Count of 0, the code length of a lone symbol, writes nothing.
  Value &= (1U << Count) - 1;
  if (Count < mState.FreeBits) {
    mState.FreeBits -= Count;
    mState.PartialByte |= Value << mState.FreeBits;
    return;
  }
  Count -= mState.FreeBits;
  StoreStreamByte((mState.PartialByte | (Value >> Count)) & 0xFF);
  if (Count < 8) {
    mState.FreeBits = 8 - Count;
    mState.PartialByte = (Value << mState.FreeBits) & 0xFF;
    return;
  }
  StoreStreamByte((Value >> (Count - 8)) & 0xFF);
  mState.FreeBits = 16 - Count;
  mState.PartialByte = (Value << mState.FreeBits) & 0xFF;
}

// ---- Huffman codes ----

VOID SiftDown(UINTN Index, const UINT16 *Frequency)
{
  const UINT16 Entry = mState.Heap[Index];
  UINTN Child = 2 * Index;
  while (Child <= mState.HeapSize) {
    if (Child < mState.HeapSize && Frequency[mState.Heap[Child]] > Frequency[mState.Heap[Child + 1]]) {
      Child++;
    }
    if (Frequency[Entry] <= Frequency[mState.Heap[Child]]) {
      break;
    }
    mState.Heap[Index] = mState.Heap[Child];
    Index = Child;
    Child = 2 * Index;
  }
  mState.Heap[Index] = Entry;
}

VOID CountLeafDepths(UINT16 Node, UINT32 SymbolCount, UINT32 Depth)
{
  if (Node < SymbolCount) {
    // Leaves deeper than 16 are counted at 16; AssignCodeLengths makes up for the excess.
    mState.DepthCount[Depth < MAX_CODE_LENGTH ? Depth : MAX_CODE_LENGTH]++;
    return;
  }
  CountLeafDepths(mState.Left[Node], SymbolCount, Depth + 1);
  CountLeafDepths(mState.Right[Node], SymbolCount, Depth + 1);
}

VOID AssignCodeLengths(UINT8 *Lengths)
{
  UINT32 Sum = 0;
  for (UINT32 Depth = 1; Depth <= MAX_CODE_LENGTH; Depth++) {
    Sum += UINT32(mState.DepthCount[Depth]) << (MAX_CODE_LENGTH - Depth);
  }
  // Sum is 65536 when the lengths exactly fill the code space; leaves cut to 16 push it above. A
  // pass takes one leaf from depth 16 and turns the deepest shorter leaf into two a level down, so
  // the leaf count stays while Sum falls by 1.
  while (Sum != (1U << MAX_CODE_LENGTH)) {
    mState.DepthCount[MAX_CODE_LENGTH]--;
    for (UINT32 Depth = MAX_CODE_LENGTH - 1; Depth > 0; Depth--) {
      if (mState.DepthCount[Depth] != 0) {
        mState.DepthCount[Depth]--;
        mState.DepthCount[Depth + 1] += 2;
        break;
      }
    }
    Sum--;
  }
  UINTN Next = 0;
  for (UINT32 Depth = MAX_CODE_LENGTH; Depth > 0; Depth--) {
    for (UINT32 Count = mState.DepthCount[Depth]; Count > 0; Count--) {
      // LeafOrder runs from rare to frequent, so rare symbols get the longest codes.
      Lengths[mState.LeafOrder[Next++]] = UINT8(Depth);
    }
  }
}

VOID AssignCanonicalCodes(UINT32 SymbolCount, const UINT8 *Lengths, UINT16 *Codes)
{
  UINT16 Start[MAX_CODE_LENGTH + 2] = {};
  for (UINT32 Depth = 1; Depth <= MAX_CODE_LENGTH; Depth++) {
    // Lengths 1, 2, 2 give Start[1] = 0 and Start[2] = (0 + 1) << 1 = 2, so the codes are 0, 10
    // and 11. The last pass writes entry 17, hence the array's size.
    Start[Depth + 1] = UINT16((Start[Depth] + mState.DepthCount[Depth]) << 1);
  }
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    if (Lengths[Symbol] != 0) {
      Codes[Symbol] = Start[Lengths[Symbol]]++;
    }
  }
}

// Returns the root: an inner node, or the only symbol (0 when none) with no lengths.
UINT16 BuildHuffmanCode(UINT32 SymbolCount, UINT16 *Frequency, UINT8 *Lengths, UINT16 *Codes)
{
  mState.HeapSize = 0;
  mState.Heap[1] = 0;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    Lengths[Symbol] = 0;
    if (Frequency[Symbol] != 0) {
      mState.Heap[++mState.HeapSize] = UINT16(Symbol);
    }
  }
  if (mState.HeapSize < 2) {
    // The length stays 0, so using the symbol costs no bits; WriteBlock sends the symbol itself
    // instead of a table.
    Codes[mState.Heap[1]] = 0;
    return mState.Heap[1];
  }
  for (UINTN Index = mState.HeapSize / 2; Index >= 1; Index--) {
    SiftDown(Index, Frequency);
  }
  mState.LeafCount = 0;
  UINT16 Inner = UINT16(SymbolCount);
  while (mState.HeapSize > 1) {
    const UINT16 First = mState.Heap[1];
    if (First < SymbolCount) {
      mState.LeafOrder[mState.LeafCount++] = First;
    }
    mState.Heap[1] = mState.Heap[mState.HeapSize--];
    SiftDown(1, Frequency);
    const UINT16 Second = mState.Heap[1];
    if (Second < SymbolCount) {
      mState.LeafOrder[mState.LeafCount++] = Second;
    }
    Frequency[Inner] = UINT16(Frequency[First] + Frequency[Second]);
    mState.Heap[1] = Inner;
    SiftDown(1, Frequency);
    mState.Left[Inner] = First;
    mState.Right[Inner] = Second;
    Inner++;
  }
  const UINT16 Root = UINT16(Inner - 1);
  for (UINT32 Depth = 0; Depth <= MAX_CODE_LENGTH; Depth++) {
    mState.DepthCount[Depth] = 0;
  }
  CountLeafDepths(Root, SymbolCount, 0);
  AssignCodeLengths(Lengths);
  AssignCanonicalCodes(SymbolCount, Lengths, Codes);
  return Root;
}

// ---- Block output ----

UINT32 UsedCharLengthLengths(VOID)
{
  UINT32 Count = CHAR_LENGTH_SYMBOLS;
  while (Count > 0 && mState.CharLengthLengths[Count - 1] == 0) {
    Count--;
  }
  return Count;
}

// Has to split zero runs exactly as WriteSymbolTableLengths does, or a symbol could be written
// that got no code.
VOID CountLengthSymbolFrequencies(VOID)
{
  for (UINT32 Symbol = 0; Symbol < LENGTH_SYMBOLS; Symbol++) {
    mState.LengthFrequency[Symbol] = 0;
  }
  const UINT32 Count = UsedCharLengthLengths();
  UINT32 Index = 0;
  while (Index < Count) {
    const UINT32 Length = mState.CharLengthLengths[Index++];
    if (Length != 0) {
      mState.LengthFrequency[Length + 2]++;
      continue;
    }
    UINT32 Run = 1;
    while (Index < Count && mState.CharLengthLengths[Index] == 0) {
      Index++;
      Run++;
    }
    if (Run <= 2) {
      mState.LengthFrequency[0] = UINT16(mState.LengthFrequency[0] + Run);
    } else if (Run <= 18) {
      mState.LengthFrequency[1]++;
    } else if (Run == 19) {
      mState.LengthFrequency[0]++;
      mState.LengthFrequency[1]++;
    } else {
      mState.LengthFrequency[2]++;
    }
  }
}

VOID WriteShortTableLengths(UINT32 Count, UINT32 CountBits, INT32 Special)
{
  while (Count > 0 && mState.ShortLengths[Count - 1] == 0) {
    Count--;
  }
  WriteBits(CountBits, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    const UINT32 Length = mState.ShortLengths[Index++];
    if (Length <= 6) {
      WriteBits(3, Length);
    } else {
      // Length 7 goes as 1110 and length 8 as 11110: ones past the third add one each, up to the
      // closing zero.
      WriteBits(Length - 3, (1U << (Length - 3)) - 2);
    }
    // After the third length, two bits say how many of the next three are zero; a Special of -1
    // turns this off.
    if (INT32(Index) == Special) {
      while (Index < 6 && mState.ShortLengths[Index] == 0) {
        Index++;
      }
      WriteBits(2, (Index - 3) & 3);
    }
  }
}

VOID WriteLengthSymbol(UINT32 Symbol)
{
  WriteBits(mState.ShortLengths[Symbol], mState.ShortCodes[Symbol]);
}

VOID WriteSymbolTableLengths(VOID)
{
  const UINT32 Count = UsedCharLengthLengths();
  WriteBits(CHAR_LENGTH_COUNT_BITS, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    const UINT32 Length = mState.CharLengthLengths[Index++];
    if (Length != 0) {
      WriteLengthSymbol(Length + 2);
      continue;
    }
    UINT32 Run = 1;
    while (Index < Count && mState.CharLengthLengths[Index] == 0) {
      Index++;
      Run++;
    }
    // A run of 5 is symbol 1 and the 4-bit value 2. A run of 19 is past the 18 that 4 bits reach
    // and short of the 20 where symbol 2 starts, so it goes as 1 + 18.
    if (Run <= 2) {
      for (UINT32 Repeat = 0; Repeat < Run; Repeat++) {
        WriteLengthSymbol(0);
      }
    } else if (Run <= 18) {
      WriteLengthSymbol(1);
      WriteBits(4, Run - 3);
    } else if (Run == 19) {
      WriteLengthSymbol(0);
      WriteLengthSymbol(1);
      WriteBits(4, 15);
    } else {
      WriteLengthSymbol(2);
      WriteBits(CHAR_LENGTH_COUNT_BITS, Run - 20);
    }
  }
}

VOID WriteSymbolCode(UINT32 Symbol)
{
  WriteBits(mState.CharLengthLengths[Symbol], mState.CharLengthCodes[Symbol]);
}

VOID WritePositionCode(UINT32 Position)
{
  UINT32 Bits = 0;
  for (UINT32 Rest = Position; Rest != 0; Rest >>= 1) {
    Bits++;
  }
  // Sends the bit count, then the bits below the leading one, which is implied: 5 is 101, so
  // symbol 3 and the two bits 01.
  WriteLengthSymbol(Bits);
  if (Bits > 1) {
    WriteBits(Bits - 1, Position & ((1U << (Bits - 1)) - 1));
  }
}

VOID WriteBlock(VOID)
{
  const UINT16 Root = BuildHuffmanCode(CHAR_LENGTH_SYMBOLS, mState.CharLengthFrequency, mState.CharLengthLengths,
                                       mState.CharLengthCodes);
  // The root's frequency is the number of symbols in the block, 0 for empty input.
  const UINT32 SymbolCount = mState.CharLengthFrequency[Root];
  WriteBits(16, SymbolCount);
  if (Root >= CHAR_LENGTH_SYMBOLS) {
    CountLengthSymbolFrequencies();
    const UINT16 LengthRoot =
        BuildHuffmanCode(LENGTH_SYMBOLS, mState.LengthFrequency, mState.ShortLengths, mState.ShortCodes);
    if (LengthRoot >= LENGTH_SYMBOLS) {
      WriteShortTableLengths(LENGTH_SYMBOLS, LENGTH_COUNT_BITS, 3);
    } else {
      WriteBits(LENGTH_COUNT_BITS, 0);
      WriteBits(LENGTH_COUNT_BITS, LengthRoot);
    }
    WriteSymbolTableLengths();
  } else {
    WriteBits(LENGTH_COUNT_BITS, 0);
    WriteBits(LENGTH_COUNT_BITS, 0);
    WriteBits(CHAR_LENGTH_COUNT_BITS, 0);
    WriteBits(CHAR_LENGTH_COUNT_BITS, Root);
  }
  // Reuses ShortLengths and ShortCodes, so the symbol table must be written before this and the
  // positions after it.
  const UINT16 PositionRoot =
      BuildHuffmanCode(POSITION_SYMBOLS, mState.PositionFrequency, mState.ShortLengths, mState.ShortCodes);
  if (PositionRoot >= POSITION_SYMBOLS) {
    WriteShortTableLengths(POSITION_SYMBOLS, POSITION_COUNT_BITS, -1);
  } else {
    WriteBits(POSITION_COUNT_BITS, 0);
    WriteBits(POSITION_COUNT_BITS, PositionRoot);
  }
  UINTN Cursor = 0;
  UINT32 Flags = 0;
  for (UINT32 Index = 0; Index < SymbolCount; Index++) {
    if (Index % 8 == 0) {
      Flags = mState.SymbolBuffer[Cursor++];
    } else {
      Flags <<= 1;
    }
    if ((Flags & 0x80) != 0) {
      WriteSymbolCode(UINT32(mState.SymbolBuffer[Cursor++]) + 256);
      UINT32 Position = UINT32(mState.SymbolBuffer[Cursor++]) << 8;
      Position |= mState.SymbolBuffer[Cursor++];
      WritePositionCode(Position);
    } else {
      WriteSymbolCode(mState.SymbolBuffer[Cursor++]);
    }
  }
  // Clearing the symbol entries is enough; the next build overwrites the inner-node entries it
  // uses.
  ZeroBuffer(mState.CharLengthFrequency, CHAR_LENGTH_SYMBOLS * sizeof(UINT16));
  ZeroBuffer(mState.PositionFrequency, POSITION_SYMBOLS * sizeof(UINT16));
}

VOID StartBlockCoder(VOID)
{
  ZeroBuffer(mState.CharLengthFrequency, CHAR_LENGTH_SYMBOLS * sizeof(UINT16));
  ZeroBuffer(mState.PositionFrequency, POSITION_SYMBOLS * sizeof(UINT16));
  mState.SymbolFill = 0;
  mState.FlagMask = 0;
  mState.FreeBits = 8;
  mState.PartialByte = 0;
}

VOID QueueSymbol(UINT32 Symbol, UINT32 Position)
{
  mState.FlagMask >>= 1;
  if (mState.FlagMask == 0) {
    mState.FlagMask = 0x80;
    // A group needs at most 1 flag byte and 8 * 3 symbol bytes, 25 in all, so with 24 or fewer
    // left no group may start. Flushing here also makes a block begin with a flag byte.
    if (mState.SymbolFill >= mState.SymbolBufferSize - 24) {
      WriteBlock();
      mState.SymbolFill = 0;
    }
    mState.FlagIndex = mState.SymbolFill++;
    mState.SymbolBuffer[mState.FlagIndex] = 0;
  }
  // A match symbol keeps its low byte, the length minus 3; the flag bit tells WriteBlock to add
  // 256 back.
  mState.SymbolBuffer[mState.SymbolFill++] = UINT8(Symbol);
  mState.CharLengthFrequency[Symbol]++;
  if (Symbol < 256) {
    return;
  }
  mState.SymbolBuffer[mState.FlagIndex] = UINT8(mState.SymbolBuffer[mState.FlagIndex] | mState.FlagMask);
  mState.SymbolBuffer[mState.SymbolFill++] = UINT8(Position >> 8);
  mState.SymbolBuffer[mState.SymbolFill++] = UINT8(Position);
  UINT32 Bits = 0;
  for (UINT32 Rest = Position; Rest != 0; Rest >>= 1) {
    Bits++;
  }
  mState.PositionFrequency[Bits]++;
}

VOID FinishBlockCoder(VOID)
{
  WriteBlock();
  // Seven zero bits push out a started byte and store nothing when the output is on a byte
  // boundary.
  WriteBits(7, 0);
}

VOID CutMatchToInput(VOID)
{
  // The window past the input holds stale or zero bytes, which a match must not cover.
  if (mState.MatchLength > mState.Remaining) {
    mState.MatchLength = INT32(mState.Remaining);
  }
}

EFI_STATUS EncodeStream(VOID)
{
  EFI_STATUS Status = AllocateCompressorState();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ResetDictionary();
  StartBlockCoder();
  mState.Remaining = INT64(ReadInput(mState.WindowText + WINDOW_SIZE, WINDOW_SIZE + MAX_MATCH));
  mState.MatchLength = 0;
  mState.Position = WINDOW_SIZE;
  InsertPosition();
  CutMatchToInput();
  while (mState.Remaining > 0) {
    INT32 LastLength = mState.MatchLength;
    const UINT16 LastPosition = mState.MatchPosition;
    AdvancePosition();
    CutMatchToInput();
    // A match is used only if the next position offers nothing longer; otherwise its first byte
    // goes out as a literal and the longer match is weighed in turn.
    if (mState.MatchLength > LastLength || LastLength < INT32(THRESHOLD)) {
      QueueSymbol(mState.WindowText[mState.Position - 1], 0);
      continue;
    }
    // Position is already one past the match start, so a match at 9000 found at 8990 sends 9001 -
    // 8990 - 2 = 9, the distance less one. The mask keeps this right when the window moved in
    // between: 8192 - 16373 - 2 is 9 modulo 8192.
    QueueSymbol(UINT32(LastLength) + 256 - THRESHOLD, UINT32(mState.Position - LastPosition - 2) & (WINDOW_SIZE - 1));
    // The covered bytes are inserted too, so later text can match them.
    while (--LastLength > 0) {
      AdvancePosition();
      CutMatchToInput();
    }
  }
  FinishBlockCoder();
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI CompressBuffer(const UINT8 *SrcBuffer, UINT64 SrcSize, UINT8 *DstBuffer, UINT64 *DstSize)
{
  // The header holds 32-bit sizes.
  if (SrcSize > MAX_UINT32) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The null pointers this leaves let FreeCompressorState run after a partial allocation.
  ZeroBuffer(&mState, sizeof(mState));
  mState.Input = SrcBuffer;
  mState.InputEnd = SrcBuffer + SrcSize;
  mState.Output = DstBuffer;
  // Without an output the limit is 0: the whole encoding runs and only counts.
  mState.OutputLimit = DstBuffer != NULL ? *DstSize : 0;
  WriteUint32Le(0);
  WriteUint32Le(0);
  EFI_STATUS Status = EncodeStream();
  FreeCompressorState();
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (mState.StreamBytes + 1 > MAX_UINT32) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // The closing zero byte belongs to the packed size, hence the + 1 in the header and the 8 + 1 in
  // *DstSize.
  if (mState.OutputOffset < mState.OutputLimit) {
    mState.Output[mState.OutputOffset] = 0;
  }
  mState.OutputOffset = 0;
  WriteUint32Le(UINT32(mState.StreamBytes + 1));
  WriteUint32Le(UINT32(mState.InputBytes));
  const UINT64 Given = *DstSize;
  *DstSize = mState.StreamBytes + 9;
  return Given < *DstSize ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

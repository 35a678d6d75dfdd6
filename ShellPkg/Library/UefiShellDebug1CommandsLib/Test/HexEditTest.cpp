// hexedit in process: the byte buffer's lines and flat form, the screen columns, selection,
// cut and paste through the editor's commands (stale selections included), and the
// command line's refusals.
#include "ConsoleCommandTest.h"
#include "CpuIo2Service.h"
#include "Debug1Test.h"
#include "HexEditor.h"

#include <Library/BaseLib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Tests the hex editor by calling its buffer, selection, clipboard and pointer functions directly.
// The editor's state lives in the globals gHexBuffer and gHexEditor, so the fixture sets them up
// for a test and Load resets the cursor and selection between the steps inside one. A typical step
// loads known bytes, moves the cursor with MoveTo, issues editor commands and compares the flat
// copy from Bytes with an expected vector. Offsets given to the buffer functions count from 0,
// while selections, rows and columns count from 1. The last two tests run the hexedit command
// itself, with and without the CPU I/O 2 service.
std::string ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Up to 256 bytes the values are distinct, so a byte's value tells which offset it came from; past
// that UINT8 wraps. Counting(32, 0x40) gives 0x40 to 0x5F, and offset 20 holds 0x54.
std::vector<UINT8> Counting(size_t Size, UINT8 First = 0)
{
  std::vector<UINT8> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = UINT8(First + Index);
  }
  return Bytes;
}

class HexEditTest : public Debug1Test {
protected:
  // CpuIo_ is constructed before the body runs, so the service is already on the board when
  // HexBufferInit is called. The checks are EXPECT because gtest's ASSERT macros return from the
  // function, which a constructor does not allow.
  HexEditTest() : CpuIo_(B())
  {
    EXPECT_EQ(CpuIo_.Status(), EFI_SUCCESS);
    EXPECT_EQ(StatusLineInit(), EFI_SUCCESS);
    // The global outlives a test, so the whole structure is assigned again here. The 25 rows and
    // 80 columns are the screen size that the pointer test's resolutions are chosen to match.
    gHexEditor = {&gHexBuffer, 0x07, 25, 80, nullptr, 0, 0, nullptr, FALSE, 0, 0};
    EXPECT_EQ(HexBufferInit(), EFI_SUCCESS);
    ClipboardInit();
  }
  ~HexEditTest() override
  {
    // Teardown runs in the reverse order of the constructor. CpuIo_ is a member, so it is
    // destroyed after this body and is still there for these calls.
    ClipboardCleanup();
    HexBufferCleanup();
    StatusLineCleanup();
  }

  // The buffer holds Bytes, cursor on the first byte, nothing selected.
  void Load(const std::vector<UINT8> &Bytes)
  {
    // A failing ASSERT leaves Load but not the test that called it. The clipboard is not touched
    // here, and later steps of the selection test rely on that: they paste what an earlier step
    // cut.
    ASSERT_EQ(HexBufferReplaceLines(Bytes.data(), Bytes.size()), EFI_SUCCESS);
    gHexBuffer.CurrentLine = gHexBuffer.FirstLine;
    gHexBuffer.BufferPosition = {1, 1};
    // Screen row 2, column 10 is where byte 1 of the first visible line shows its high digit (3 *
    // 1 + 7 = 10). It has to agree with BufferPosition {1, 1} and FirstVisibleRow 1.
    gHexBuffer.DisplayPosition = {2, 10};
    gHexBuffer.FirstVisibleRow = 1;
    // Real selections count from 1, so 0 in both fields stands for no selection.
    gHexEditor.SelectStart = 0;
    gHexEditor.SelectEnd = 0;
  }

  std::vector<UINT8> Bytes()
  {
    // The vector is sized from the buffer's own total, and the copy must report the same number.
    // This cross-checks the stored total against the lines it is made of.
    std::vector<UINT8> Flat(HexBufferTotalSize());
    EXPECT_EQ(HexBufferLinesToBytes(Flat.data(), Flat.size()), Flat.size());
    return Flat;
  }

  // The cursor on the 0-based offset's byte.
  static void MoveTo(UINTN Offset)
  {
    gHexBuffer.CurrentLine = nullptr;
    // Turns a 0-based offset into a 1-based row and column: offset 20 gives row 2, column 5. TRUE
    // puts the cursor on the byte's high digit.
    HexBufferMoveCursor(Offset / 16 + 1, Offset % 16 + 1, TRUE);
  }

  static std::string Message() { return ToUtf8(StatusLineGetMessage()); }
  // Keeps the low byte of each character, which is enough for the ASCII messages compared here. A
  // null pointer gives an empty string.
  static std::string ToUtf8(const CHAR16 *Text)
  {
    std::string Out;
    for (; Text != nullptr && *Text != 0; Text++) {
      Out += char(*Text);
    }
    return Out;
  }

  CpuIo2Service CpuIo_;
};

TEST_F(HexEditTest, LinesHoldSixteenBytesAndTheListEndsWithRoom)
{
  struct Case {
    // Lines is Size / 16 + 1 and LastSize is Size % 16. A full last line is followed by an empty
    // one, so there is a place for the cursor after the last byte: 16 bytes make 2 lines, the
    // second of size 0.
    size_t Size;
    UINTN Lines;
    UINTN LastSize;
  } Cases[] = {{0, 1, 0}, {1, 1, 1}, {15, 1, 15}, {16, 2, 0}, {17, 2, 1}, {32, 3, 0}, {40, 3, 8}};
  for (const Case &C : Cases) {
    Load(Counting(C.Size));
    EXPECT_EQ(gHexBuffer.LineCount, C.Lines) << C.Size;
    // The list is circular, so the back link of its head is the last line.
    EXPECT_EQ(HexLineFromLink(gHexBuffer.LineList->BackLink)->Size, C.LastSize) << C.Size;
    EXPECT_EQ(HexBufferTotalSize(), C.Size);
    EXPECT_EQ(Bytes(), Counting(C.Size));
  }
}

// A limit inside a line copies the line's first bytes, not zeros.
TEST_F(HexEditTest, AFlatCopyUpToALimitInsideALineTakesThatLinesFirstBytes)
{
  // The values run from 1 to 40, so neither a zero nor the 0xEE filler can be mistaken for a
  // copied byte.
  Load(Counting(40, 1));
  // The limits cover nothing, part of the first line (5), a line's edge (16), four bytes into the
  // second line (20), one short of the data, exactly the data, and more than the data (64 still
  // copies 40).
  for (const size_t Limit : {size_t(0), size_t(5), size_t(16), size_t(20), size_t(39), size_t(40), size_t(64)}) {
    std::vector<UINT8> Flat(64, 0xEE);
    const size_t Copied = HexBufferLinesToBytes(Flat.data(), Limit);
    EXPECT_EQ(Copied, std::min<size_t>(Limit, 40)) << Limit;
    for (size_t Index = 0; Index < Copied; Index++) {
      EXPECT_EQ(Flat[Index], UINT8(Index + 1)) << Limit << " at " << Index;
    }
    EXPECT_EQ(Flat[Copied], 0xEE) << "nothing past the copied bytes, limit " << Limit;
  }
}

TEST_F(HexEditTest, ScreenColumnsMapToBytesAndDigits)
{
  struct Case {
    // Byte n has its high digit in column 3n + 7, plus one from byte 9 on because of the gap after
    // byte 8: byte 9 is at 27 + 7 + 1 = 35. A column without a digit still reports the byte to its
    // left, so 33 and 34 give 8, and column 9 gives 0.
    UINTN Column;
    bool Digit;
    UINTN Byte;
    bool High;
  } Cases[] = {
      {9, false, 0, false},   {10, true, 1, true},  {11, true, 1, false},  {12, false, 1, false}, {13, true, 2, true},
      {31, true, 8, true},    {32, true, 8, false}, {33, false, 8, false}, {34, false, 8, false}, // the gap
      {35, true, 9, true},    {36, true, 9, false}, {37, false, 9, false}, {56, true, 16, true},  {57, true, 16, false},
      {58, false, 16, false},
  };
  for (const Case &C : Cases) {
    // No case expects 99, so a call that leaves Byte unwritten fails even when the column holds no
    // digit.
    UINTN Byte = 99;
    BOOLEAN High = FALSE;
    EXPECT_EQ(bool(HexColumnToByte(C.Column, &Byte, &High)), C.Digit) << C.Column;
    EXPECT_EQ(Byte, C.Byte) << C.Column;
    if (C.Digit) {
      EXPECT_EQ(bool(High), C.High) << C.Column;
    }
  }
  // And back: the cursor's column for each byte and digit.
  for (UINTN Byte = 1; Byte <= 16; Byte++) {
    for (const BOOLEAN High : {TRUE, FALSE}) {
      Load(Counting(16));
      HexBufferMoveCursor(1, Byte, High);
      UINTN Found = 0;
      BOOLEAN FoundHigh = FALSE;
      EXPECT_TRUE(HexColumnToByte(gHexBuffer.DisplayPosition.Column, &Found, &FoundHigh));
      EXPECT_EQ(Found, Byte);
      EXPECT_EQ(FoundHigh, High);
      EXPECT_EQ(gHexBuffer.DisplayPosition.Column, 3 * Byte + (Byte > 8 ? 1 : 0) + 7 + (High ? 0 : 1));
    }
  }
}

// Selection, cut and paste through the editor's commands; every step checks what the
// buffer, the selection and the clipboard hold, and the sanitizers watch every access.
TEST_F(HexEditTest, SelectionCutAndPasteStayInsideTheBuffer)
{
  // The steps below share one clipboard, so their order matters: the paste in the fourth step uses
  // the 4 bytes cut in the second.
  const std::vector<UINT8> Original = Counting(32, 0x40);

  // Cut bytes 5-20 of 32: 16 left, 16 on the clipboard; two pastes add 32.
  Load(Original);
  MoveTo(4);
  ASSERT_EQ(HexEditorSelectStart(), EFI_SUCCESS);
  MoveTo(19);
  ASSERT_EQ(HexEditorSelectEnd(), EFI_SUCCESS);
  // The cursor offsets 4 and 19 become the 1-based positions 5 and 20. Both ends belong to the
  // selection, hence 16 bytes.
  EXPECT_EQ(gHexEditor.SelectStart, 5u);
  EXPECT_EQ(gHexEditor.SelectEnd, 20u);
  ASSERT_EQ(HexEditorCut(), EFI_SUCCESS);
  // Offsets 0-3 and 20-31 are left, 4 + 12 = 16 bytes.
  std::vector<UINT8> Expected(Original.begin(), Original.begin() + 4);
  Expected.insert(Expected.end(), Original.begin() + 20, Original.end());
  EXPECT_EQ(Bytes(), Expected);
  EXPECT_EQ(gHexEditor.SelectStart, 0u);
  EXPECT_EQ(gHexEditor.SelectEnd, 0u);
  UINT8 *Clip = nullptr;
  ASSERT_EQ(ClipboardGet(&Clip), 16u);
  EXPECT_EQ(std::vector<UINT8>(Clip, Clip + 16), std::vector<UINT8>(Original.begin() + 4, Original.begin() + 20));
  EXPECT_EQ(HexBufferCursorOffset(), 4u) << "the cursor was inside the cut range";
  ASSERT_EQ(HexEditorPaste(), EFI_SUCCESS);
  ASSERT_EQ(HexEditorPaste(), EFI_SUCCESS);
  EXPECT_EQ(HexBufferTotalSize(), 48u);
  // The first paste goes in at offset 4 and moves the cursor to 20, and the second goes in there.
  // The result is offsets 0-19 followed by 4-31, 20 + 28 = 48 bytes, with the cursor at 36.
  std::vector<UINT8> Twice(Original.begin(), Original.begin() + 20);
  Twice.insert(Twice.end(), Original.begin() + 4, Original.end());
  EXPECT_EQ(Bytes(), Twice);
  EXPECT_EQ(HexBufferCursorOffset(), 36u) << "after both pastes";

  // A selection past the end after deletes is cut back; one wholly past it goes.
  Load(Original);
  MoveTo(20);
  ASSERT_EQ(HexEditorSelectStart(), EFI_SUCCESS);
  MoveTo(31);
  ASSERT_EQ(HexEditorSelectEnd(), EFI_SUCCESS);
  ASSERT_EQ(HexBufferDeleteBytes(0, 8, nullptr), EFI_SUCCESS);
  // The selection is held as positions and does not follow its bytes. It was 21-32; with 24 bytes
  // left the end drops to 24 and the start stays, so it now covers the original offsets 28-31.
  EXPECT_EQ(gHexEditor.SelectStart, 21u);
  EXPECT_EQ(gHexEditor.SelectEnd, 24u);
  ASSERT_EQ(HexEditorCut(), EFI_SUCCESS);
  EXPECT_EQ(Bytes(), std::vector<UINT8>(Original.begin() + 8, Original.begin() + 28));
  ASSERT_EQ(ClipboardGet(&Clip), 4u);
  EXPECT_EQ(std::vector<UINT8>(Clip, Clip + 4), std::vector<UINT8>(Original.begin() + 28, Original.end()));

  Load(Original);
  MoveTo(24);
  ASSERT_EQ(HexEditorSelectStart(), EFI_SUCCESS);
  MoveTo(30);
  ASSERT_EQ(HexEditorSelectEnd(), EFI_SUCCESS);
  MoveTo(31);
  // Backspace arrives as a character with no scan code, Delete as a scan code with no character,
  // so the two keys take different fields of the structure.
  const EFI_INPUT_KEY Backspace = {SCAN_NULL, CHAR_BACKSPACE};
  const EFI_INPUT_KEY Delete = {SCAN_DELETE, CHAR_NULL};
  // From offset 31 the ten backspaces remove offsets 30 down to 21. The byte under the cursor,
  // Original[31], survives and ends up last.
  for (int Key = 0; Key < 10; Key++) {
    ASSERT_EQ(HexBufferHandleInput(&Backspace), EFI_SUCCESS);
  }
  EXPECT_EQ(HexBufferTotalSize(), 22u);
  EXPECT_EQ(gHexEditor.SelectStart, 0u) << "the selection lay past the end";
  EXPECT_EQ(gHexEditor.SelectEnd, 0u);
  // With nothing selected the cut still returns success and tells the user through the status
  // line, so the message has to be checked as well.
  EXPECT_EQ(HexEditorCut(), EFI_SUCCESS);
  EXPECT_EQ(Message(), "No Block is Selected");
  MoveTo(0);
  ASSERT_EQ(HexBufferHandleInput(&Delete), EFI_SUCCESS);
  std::vector<UINT8> Left(Original.begin() + 1, Original.begin() + 21);
  Left.push_back(Original[31]);
  EXPECT_EQ(Bytes(), Left);

  // A paste moves no selection; deletes after it that leave it past the end cut it back.
  Load(Original);
  MoveTo(24);
  ASSERT_EQ(HexEditorSelectStart(), EFI_SUCCESS);
  MoveTo(31);
  ASSERT_EQ(HexEditorSelectEnd(), EFI_SUCCESS);
  MoveTo(0);
  ASSERT_EQ(HexEditorPaste(), EFI_SUCCESS);
  // 32 + 4 = 36: the clipboard still holds the second step's cut, as the refused cut in the third
  // step did not replace it.
  EXPECT_EQ(HexBufferTotalSize(), 36u);
  EXPECT_EQ(gHexEditor.SelectStart, 25u);
  EXPECT_EQ(gHexEditor.SelectEnd, 32u);
  ASSERT_EQ(HexBufferDeleteBytes(0, 10, nullptr), EFI_SUCCESS);
  // After the paste and the delete the buffer is Original from offset 6 on, 26 bytes. Positions 25
  // and 26 are therefore Original[30] and Original[31].
  EXPECT_EQ(gHexEditor.SelectEnd, 26u);
  ASSERT_EQ(HexEditorCut(), EFI_SUCCESS);
  EXPECT_EQ(HexBufferTotalSize(), 24u);
  ASSERT_EQ(ClipboardGet(&Clip), 2u);
  EXPECT_EQ(std::vector<UINT8>(Clip, Clip + 2), std::vector<UINT8>(Original.begin() + 30, Original.end()));

  // A stale selection set by hand (as before the fit) is refused whole.
  Load(Original);
  gHexEditor.SelectStart = 20;
  gHexEditor.SelectEnd = 40;
  EXPECT_EQ(HexEditorCut(), EFI_LOAD_ERROR);
  EXPECT_EQ(Message(), "Invalid Block End");
  EXPECT_EQ(Bytes(), Original);
  ASSERT_EQ(ClipboardGet(&Clip), 2u) << "the clipboard keeps the last cut";
}

TEST_F(HexEditTest, RangesOutsideTheBufferAreRefusedAndChangeNothing)
{
  const std::vector<UINT8> Original = Counting(32);
  // An offset equal to the size is accepted with count 0, but 33 is refused even then. MAX_UINTN +
  // 2 wraps to 1, so a bounds check that merely added offset and count would let those two cases
  // through.
  struct Case {
    UINTN Offset;
    UINTN Count;
    EFI_STATUS Status;
  } Cases[] = {
      {0, 32, EFI_SUCCESS},           {31, 1, EFI_SUCCESS},           {31, 2, EFI_LOAD_ERROR},
      {20, 20, EFI_LOAD_ERROR},       {33, 0, EFI_LOAD_ERROR},        {0, 33, EFI_LOAD_ERROR},
      {MAX_UINTN, 2, EFI_LOAD_ERROR}, {2, MAX_UINTN, EFI_LOAD_ERROR}, {32, 0, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    Load(Original);
    UINT8 Copy[64] = {};
    EXPECT_EQ(HexBufferDeleteBytes(C.Offset, C.Count, Copy), C.Status) << C.Offset << "+" << C.Count;
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(Bytes(), Original);
    } else {
      EXPECT_EQ(HexBufferTotalSize(), 32 - C.Count);
    }
  }
  const UINT8 Two[] = {0xAA, 0xBB};
  Load(Original);
  EXPECT_EQ(HexBufferInsertBytes(33, 2, Two), EFI_LOAD_ERROR);
  // The count has to be refused before the source is read, since Two holds just two bytes.
  EXPECT_EQ(HexBufferInsertBytes(0, MAX_UINTN, Two), EFI_LOAD_ERROR);
  EXPECT_EQ(Bytes(), Original);
  // Offset 32 is the buffer's size, so this insert appends.
  EXPECT_EQ(HexBufferInsertBytes(32, 2, Two), EFI_SUCCESS);
  EXPECT_EQ(Bytes().back(), 0xBB);

  // Selecting where there is no byte.
  Load(Counting(20));
  // 20 bytes fill offsets 0-19. The cursor may rest one place further, at row 2, column 5, but
  // there is no byte there to select.
  MoveTo(20);
  EXPECT_EQ(gHexBuffer.BufferPosition.Column, 5u);
  EXPECT_EQ(HexEditorSelectStart(), EFI_LOAD_ERROR);
  EXPECT_EQ(Message(), "Invalid Block Start");
  EXPECT_EQ(HexEditorSelectEnd(), EFI_LOAD_ERROR);
  EXPECT_EQ(Message(), "Invalid Block End");
  MoveTo(10);
  ASSERT_EQ(HexEditorSelectStart(), EFI_SUCCESS);
  MoveTo(3);
  // The refusal above left the same text, so the message is replaced first; the one checked below
  // must come from the next call.
  StatusLineSetMessage(u"");
  // An end before the start (4 against 11) is reported in the status line yet returns success,
  // unlike an end where there is no byte, which returns EFI_LOAD_ERROR.
  EXPECT_EQ(HexEditorSelectEnd(), EFI_SUCCESS);
  EXPECT_EQ(Message(), "Invalid Block End") << "an end before the start";
  EXPECT_EQ(gHexEditor.SelectEnd, 0u);
  EXPECT_EQ(HexEditorPaste(), EFI_SUCCESS);
  EXPECT_EQ(Message(), "Nothing to Paste");
}

// The pointing device: 50 counts a cell (resolutions of the screen's size). A click
// puts the cursor on the digit under the pointer; a drag selects from the pressed byte.
TEST_F(HexEditTest, APointerClickMovesTheCursorAndADragSelects)
{
  // The resolutions equal the screen's 80 columns and 25 rows. Movements below are multiples of
  // 50: 300 is 6 cells, 450 is 9, and negative values go left or up.
  EFI_SIMPLE_POINTER_MODE Mode = {80, 25, 0, TRUE, FALSE};
  // Only Mode is filled in, because the test passes movement and button state to
  // HexEditorHandlePointer itself.
  EFI_SIMPLE_POINTER_PROTOCOL Pointer = {nullptr, nullptr, nullptr, &Mode};
  gHexEditor.Pointer.Device = &Pointer;
  gHexEditor.Pointer.InUse = TRUE;
  const std::vector<UINT8> Original = Counting(40, 0x10);
  Load(Original);
  gHexBuffer.PointerPosition = {2, 10};
  // Carries the button's state from one call to the next, which is how a press, a drag and a
  // release are told apart. It must be FALSE again before another press begins.
  BOOLEAN Down = FALSE;
  EXPECT_EQ(HexEditorHandlePointer(0, 0, FALSE, &Down), EFI_NOT_FOUND) << "nothing moved, no button";
  // Press 6 columns right: column 16, byte 3's high digit.
  ASSERT_EQ(HexEditorHandlePointer(300, 0, TRUE, &Down), EFI_SUCCESS);
  EXPECT_EQ(HexBufferCursorOffset(), 2u);
  EXPECT_TRUE(gHexBuffer.HighNibble);
  EXPECT_EQ(HexEditorHandlePointer(0, 0, TRUE, &Down), EFI_NOT_FOUND) << "held still";
  // Drag 9 right and 1 down: column 25 of the second line, byte 22; then release.
  ASSERT_EQ(HexEditorHandlePointer(450, 50, TRUE, &Down), EFI_SUCCESS);
  // The press was on byte 3. Column 25 is the high digit of byte 6 in its line (3 * 6 + 7), and in
  // the second line that is 16 + 6 = 22.
  EXPECT_EQ(gHexEditor.SelectStart, 3u);
  EXPECT_EQ(gHexEditor.SelectEnd, 22u);
  // Nothing moved here either, but letting go of the button counts as an event, so the result is
  // success and not EFI_NOT_FOUND.
  ASSERT_EQ(HexEditorHandlePointer(0, 0, FALSE, &Down), EFI_SUCCESS);
  EXPECT_EQ(gHexEditor.SelectStart, 3u);
  EXPECT_EQ(gHexEditor.SelectEnd, 22u);
  ASSERT_EQ(HexEditorCut(), EFI_SUCCESS);
  std::vector<UINT8> Left(Original.begin(), Original.begin() + 2);
  Left.insert(Left.end(), Original.begin() + 22, Original.end());
  EXPECT_EQ(Bytes(), Left);

  // A drag back before the pressed byte selects nothing.
  Load(Original);
  gHexBuffer.PointerPosition = {3, 25};
  ASSERT_EQ(HexEditorHandlePointer(0, 0, TRUE, &Down), EFI_SUCCESS);
  EXPECT_EQ(HexBufferCursorOffset(), 21u);
  ASSERT_EQ(HexEditorHandlePointer(-450, -50, TRUE, &Down), EFI_SUCCESS);
  // The drag ends on byte 3 while the press was on byte 22, so no end is set; the release then
  // clears the start too.
  EXPECT_EQ(gHexEditor.SelectEnd, 0u);
  ASSERT_EQ(HexEditorHandlePointer(0, 0, FALSE, &Down), EFI_SUCCESS);
  EXPECT_EQ(gHexEditor.SelectStart, 0u);
  EXPECT_EQ(gHexEditor.SelectEnd, 0u);

  // On the short last line: a press past its bytes lands just past them; held and moved,
  // the cursor goes to its last byte's low digit. Columns stay within the bytes.
  Load(Original);
  gHexBuffer.PointerPosition = {2, 10};
  // 100 rows' worth of counts is 2 cells down to screen row 4, the third line. It holds 8 bytes
  // (33-40), so the cursor stops at column 9, the place after them.
  ASSERT_EQ(HexEditorHandlePointer(5000, 100, TRUE, &Down), EFI_SUCCESS);
  EXPECT_EQ(gHexBuffer.PointerPosition.Row, 4u);
  EXPECT_EQ(gHexBuffer.BufferPosition.Row, 3u);
  EXPECT_EQ(gHexBuffer.BufferPosition.Column, 9u);
  EXPECT_TRUE(gHexBuffer.HighNibble);
  ASSERT_EQ(HexEditorHandlePointer(0, 50, TRUE, &Down), EFI_SUCCESS);
  EXPECT_EQ(gHexBuffer.BufferPosition.Row, 3u) << "no line past the last";
  EXPECT_EQ(gHexBuffer.BufferPosition.Column, 8u);
  EXPECT_FALSE(gHexBuffer.HighNibble);
  ASSERT_EQ(HexEditorHandlePointer(0, 0, FALSE, &Down), EFI_SUCCESS);
  // Device points to a local of this test, while gHexEditor outlives it and the fixture's
  // destructor runs after the body. The pointer is dropped before the local goes away.
  gHexEditor.Pointer.Device = nullptr;
  gHexEditor.Pointer.InUse = FALSE;
}

TEST_F(HexEditTest, TheCommandLineIsCheckedBeforeTheEditorStarts)
{
  struct Case {
    // The first word is the command's name. The refusals cover unknown flags, too few and too many
    // arguments for each way of opening, a size that is not a number, and file names with
    // characters such as '?' or '|'.
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    const char16_t *Output;
  } Cases[] = {
      {{u"hexedit", u"-x"}, SHELL_INVALID_PARAMETER, u"hexedit: Unknown flag - '-x'\r\n"},
      {{u"hexedit", u"-d", u"blk0", u"1"}, SHELL_INVALID_PARAMETER, u"hexedit: Too few arguments.\r\n"},
      {{u"hexedit", u"-d", u"blk0", u"1", u"2", u"3"}, SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments.\r\n"},
      {{u"hexedit", u"-d", u"blk0", u"0", u"many"},
       SHELL_INVALID_PARAMETER,
       u"hexedit: Missing argument for flag - '-d'\r\n"},
      {{u"hexedit", u"-f"}, SHELL_INVALID_PARAMETER, u"hexedit: Too few arguments.\r\n"},
      {{u"hexedit", u"-f", u"a", u"b"}, SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments.\r\n"},
      {{u"hexedit", u"-f", u"a?b"}, SHELL_INVALID_PARAMETER, u"hexedit: Invalid argument - 'a?b'\r\n"},
      {{u"hexedit", u"a|b"}, SHELL_INVALID_PARAMETER, u"hexedit: Invalid argument - 'a|b'\r\n"},
      {{u"hexedit", u"a", u"b"}, SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments.\r\n"},
      {{u"hexedit", u"-m", u"100000"}, SHELL_INVALID_PARAMETER, u"hexedit: Too few arguments.\r\n"},
      {{u"hexedit", u"-m", u"1", u"2", u"3"}, SHELL_INVALID_PARAMETER, u"hexedit: Too many arguments.\r\n"},
  };
  for (const Case &C : Cases) {
    // The last word labels a failure, since it differs in most rows.
    EXPECT_EQ(Run(C.Words), C.Result) << std::string(C.Words.back().begin(), C.Words.back().end());
    std::u16string Output = StdOutText();
    // Without the colour escapes.
    for (const char16_t *Escape : {u"\x1b[1m", u"\x1b[0m"}) {
      // The search starts over after an erase, so repeated escapes are removed until none is
      // found.
      for (size_t At = Output.find(Escape); At != std::u16string::npos; At = Output.find(Escape)) {
        Output.erase(At, std::char_traits<char16_t>::length(Escape));
      }
    }
    // The whole output is compared, so anything printed besides the one refusal fails the case.
    EXPECT_EQ(Output, C.Output);
  }
}

// Without CPU I/O 2 the editor cannot start, even for a file; what was set up is taken
// down again and nothing is left behind.
class HexEditWithoutCpuIoTest : public ConsoleCommandTest {
protected:
  HexEditWithoutCpuIoTest()
  {
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(CommandLibInit(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(Debug1LibraryInit(gImageHandle, gST), EFI_SUCCESS);
    Keys("");
  }
  ~HexEditWithoutCpuIoTest() override
  {
    // Undoes the constructor's two library inits in reverse order.
    Debug1LibraryExit(gImageHandle, gST);
    CommandLibExit(gImageHandle, gST);
  }

  SHELL_STATUS Run(const std::vector<std::u16string> &Words)
  {
    SetArgs(Words);
    // Starts with a value the test does not expect, so a command that sets no result is noticed.
    SHELL_STATUS Result = SHELL_NOT_FOUND;
    // Counted after SetArgs, so the argument words are not taken for blocks the command left
    // behind.
    const size_t Before = PoolBlocks();
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, nullptr), EFI_SUCCESS);
    EXPECT_EQ(PoolBlocks(), Before) << "pool left behind";
    return Result;
  }
};

TEST_F(HexEditWithoutCpuIoTest, TheEditorDoesNotStartAndSaysSo)
{
  PutFile(u"fs0:", "f.bin", "bytes");
  EXPECT_EQ(Run({u"hexedit", u"f.bin"}), SHELL_UNSUPPORTED);
  const std::u16string Output = StdOutText();
  // The failure is reported at several levels, and each text is looked for separately, whatever
  // else is printed around it.
  EXPECT_NE(Output.find(u"BufferImage initialization failed"), std::u16string::npos);
  EXPECT_NE(Output.find(u"Initialization failed"), std::u16string::npos);
  EXPECT_NE(Output.find(u"Unknown editor error"), std::u16string::npos);
  // ReadFile gives an empty string for a file it cannot open, so a deleted file fails here just
  // like a changed one.
  EXPECT_EQ(ReadFile(Folder() / "f.bin"), "bytes");
}

} // namespace
} // namespace Host::Test

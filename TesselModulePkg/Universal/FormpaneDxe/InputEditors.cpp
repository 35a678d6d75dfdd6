// The editors a selected question runs: the text box of strings and passwords, digit
// entry and step adjustment of numbers, dates and times, and the selection pop-up of
// one-of and ordered-list questions (where an ordered list is also reordered).
#include "FormDisplay.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Edits the value of one selected question and leaves the result in gUserInput->InputValue or, for
// text, in the caller's buffer. RunSelectionPopup shows the options and finishes through
// FinishOneOf or FinishOrderedList; ReadNumericInput gets its limits from NumericLimits, builds or
// steps a NUMBER_ENTRY and hands it to StoreNumber; ReadStringInput edits the text in place in a
// scrolling field. Each runs its own key loop and draws straight on the console. EFI_DEVICE_ERROR
// stands for no new value, as after Esc, a failed key read or, in the pop-up, an unchanged choice.
constexpr UINTN kMaxDigits = 20;

// The opcode as raw bytes, for reading a field by its offset once the opcode's length has been
// checked.
const UINT8 *OpBytes(const DISPLAY_STATEMENT *Statement)
{
  return reinterpret_cast<const UINT8 *>(Statement->OpCode);
}

VOID SetAttribute(UINTN Attribute)
{
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

// ---- Selection pop-up ----

DISPLAY_OPTION_ENTRY *OptionOf(LIST_LINK *Link)
{
  return BASE_CR(Link, DISPLAY_OPTION_ENTRY, Link);
}

// Reads the number stored after the option's fixed part, zero-extended to 64 bits. The copy stops
// at the opcode's own length, so a short opcode gives zero high bytes instead of bytes of the next
// one. Width must not exceed 8, the size of Value.
UINT64 OptionNumber(const EFI_IFR_ONE_OF_OPTION *Option, UINTN Width)
{
  UINT64 Value = 0;
  const UINTN Room = OpCodeLength(&Option->Header) > sizeof(EFI_IFR_ONE_OF_OPTION)
                         ? OpCodeLength(&Option->Header) - sizeof(EFI_IFR_ONE_OF_OPTION)
                         : 0;
  CopyBuffer(&Value, reinterpret_cast<const UINT8 *>(Option) + sizeof(EFI_IFR_ONE_OF_OPTION),
             Width < Room ? Width : Room);
  return Value;
}

// Bytes the value of an option type takes. A type not listed gives 0, so nothing is copied for it,
// and OrderedListShape rejects it.
UINTN TypeWidth(UINT8 Type)
{
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
  case EFI_IFR_TYPE_BOOLEAN:
    return 1;
  case EFI_IFR_TYPE_NUM_SIZE_16:
  case EFI_IFR_TYPE_STRING:
    return 2;
  case EFI_IFR_TYPE_NUM_SIZE_32:
    return 4;
  case EFI_IFR_TYPE_NUM_SIZE_64:
    return 8;
  case EFI_IFR_TYPE_TIME:
    return 3;
  case EFI_IFR_TYPE_DATE:
    return 4;
  default:
    return 0;
  }
}

// An ordered list's element width (its first option's type) and how many elements its
// buffer holds: never more than its length gives.
BOOLEAN OrderedListShape(DISPLAY_STATEMENT *Statement, UINTN *Width, UINTN *Count)
{
  // The length test comes before MaxContainers is read, as a shorter opcode would not contain that
  // byte.
  if (IsListEmpty(&Statement->OptionList) || Statement->Value.Buffer == nullptr ||
      OpCodeLength(Statement->OpCode) <= OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers)) {
    return FALSE;
  }
  const UINT8 Type = OptionOf(GetFirstNode(&Statement->OptionList))->OptionOpCode->Type;
  *Width = Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? TypeWidth(Type) : 0;
  if (*Width == 0) {
    return FALSE;
  }
  const UINTN Containers = OpBytes(Statement)[OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers)];
  // With 8 containers, a 12-byte buffer and 2-byte elements, Fit is 6 and Count becomes 6, so
  // indexes below Count stay inside the buffer.
  const UINTN Fit = Statement->Value.BufferLen / *Width;
  *Count = Containers < Fit ? Containers : Fit;
  return TRUE;
}

// Zero-extends like OptionNumber, so the two results can be compared directly. Index is not
// checked here; callers keep it below the Count of OrderedListShape.
UINT64 ReadElement(const UINT8 *Buffer, UINTN Width, UINTN Index)
{
  UINT64 Value = 0;
  CopyBuffer(&Value, Buffer + Index * Width, Width);
  return Value;
}

// Finds the first option with this number, or null when the list has none.
LIST_LINK *OptionWithNumber(DISPLAY_STATEMENT *Statement, UINT64 Number, UINTN Width)
{
  for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsHeadNode(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    if (OptionNumber(OptionOf(Link)->OptionOpCode, Width) == Number) {
      return Link;
    }
  }
  return nullptr;
}

// Puts the options in the order of the buffer's values: each value's option moves to the
// head (last to first) or, with ToTail, to the tail (first to last).
EFI_STATUS ArrangeOptions(DISPLAY_STATEMENT *Statement, UINTN Width, UINTN Values, BOOLEAN ToTail)
{
  for (UINTN Step = 0; Step < Values; Step++) {
    // Going backwards to the head makes the first value end up first. With values 3, 1, 2 and
    // options 1, 2, 3, 4 the list becomes 2 1 3 4, then 1 2 3 4, then 3 1 2 4. Forwards to the
    // tail gives 4 3 1 2, the same run of values with the other options before it.
    const UINTN Index = ToTail ? Step : Values - 1 - Step;
    LIST_LINK *Link = OptionWithNumber(Statement, ReadElement(Statement->Value.Buffer, Width, Index), Width);
    if (Link == nullptr) {
      // Options moved in earlier steps stay where they are; the list is not put back.
      return EFI_NOT_FOUND;
    }
    UnlinkNode(Link);
    if (ToTail) {
      InsertAtListTail(&Statement->OptionList, Link);
    } else {
      InsertAtListHead(&Statement->OptionList, Link);
    }
  }
  return EFI_SUCCESS;
}

// Options are addressed by their index in the statement's list, not by pointer, so the highlight
// and the scroll position stay meaningful while an ordered list is being rearranged.
struct POPUP_STATE {
  DISPLAY_STATEMENT *Statement;
  BOOLEAN Ordered;
  UINTN Lines;
  // Length in characters of the longest option text, from which the width is derived.
  UINTN Longest;
  UINTN Highlight;
  // Index of the option on the first row inside the frame; above 0 there are options hidden above.
  UINTN FirstVisible;
  // Columns between the side lines: the right side is drawn at Left + Width + 1.
  UINTN Width;
  UINTN Left;
  UINTN Top;
  // The row of the bottom border, so Bottom - Top - 1 options can be seen at once.
  UINTN Bottom;
  // The most option rows the statement area can take between the two borders.
  UINTN Room;
  BOOLEAN Scrolls;
};

// Walks from the head each time, so it sees the list as the last swap left it. An Index at or past
// the end yields the list head, which is no option; callers stay below Lines.
LIST_LINK *NthOption(DISPLAY_STATEMENT *Statement, UINTN Index)
{
  LIST_LINK *Link = GetFirstNode(&Statement->OptionList);
  for (UINTN Step = 0; Step < Index && !IsHeadNode(&Statement->OptionList, Link); Step++) {
    Link = GetNodeAfter(&Statement->OptionList, Link);
  }
  return Link;
}

VOID DrawPopupBorder(const POPUP_STATE &Popup, UINTN Row, CHAR16 Left, CHAR16 Right, BOOLEAN Arrow, CHAR16 Mark)
{
  const UINTN End = Popup.Left + Popup.Width + 2;
  // With Left 10 and Width 15 the inner columns are 11 to 25 and the arrow goes on 18, their
  // middle.
  const UINTN Middle = (Popup.Left + End) / 2;
  DrawCharAt(Popup.Left, Row, Left);
  for (UINTN Column = Popup.Left + 1; Column <= Popup.Left + Popup.Width; Column++) {
    DrawCharAt(DRAW_AT_CURSOR, Row, Arrow && Column == Middle ? Mark : 0x2500);
  }
  DrawCharAt(DRAW_AT_CURSOR, Row, Right);
}

// Redraws the whole pop-up from its state after each key. An arrow in the top or bottom border
// shows that options are hidden on that side.
VOID DrawPopup(const POPUP_STATE &Popup, EFI_HII_HANDLE Handle)
{
  BlankLines(Popup.Left, Popup.Left + Popup.Width + 2, Popup.Top, Popup.Bottom, PopupColour());
  SetAttribute(PopupColour());
  const UINTN Visible = Popup.Bottom - Popup.Top - 1;
  DrawPopupBorder(Popup, Popup.Top, 0x250C, 0x2510, Popup.FirstVisible > 0, 0x25B2);
  for (UINTN Line = 0; Line < Visible && Popup.FirstVisible + Line < Popup.Lines; Line++) {
    const UINTN Index = Popup.FirstVisible + Line;
    const UINTN Row = Popup.Top + 1 + Line;
    SetAttribute(PopupColour());
    DrawCharAt(Popup.Left, Row, 0x2502);
    DrawCharAt(Popup.Left + Popup.Width + 1, Row, 0x2502);
    CHAR16 *Text = GetEngineString(OptionOf(NthOption(Popup.Statement, Index))->OptionOpCode->Option, Handle);
    // An option without a text keeps its row, with only the side lines, so the rows still match
    // the indexes.
    if (Text == nullptr) {
      continue;
    }
    // Text starts two columns right of Left. With Width 20, a text of 20 or more characters is cut
    // to 15 and "..." makes it 18, which leaves a blank before the right side. The cut text is
    // shorter than the one it replaces, so it fits the same buffer.
    if (StrLen(Text) > Popup.Width - 1 && Popup.Width > 5) {
      Text[Popup.Width - 5] = 0;
      StrCatS(Text, StrLen(Text) + 4, u"...");
    }
    SetAttribute(Index == Popup.Highlight ? SelectionHighlightColour() : PopupColour());
    DrawTextAt(Popup.Left + 2, Row, Text);
    PoolFree(Text);
  }
  for (UINTN Row = Popup.Top + 1 + (Popup.Lines < Visible ? Popup.Lines : Visible); Row < Popup.Bottom; Row++) {
    SetAttribute(PopupColour());
    DrawCharAt(Popup.Left, Row, 0x2502);
    DrawCharAt(Popup.Left + Popup.Width + 1, Row, 0x2502);
  }
  SetAttribute(PopupColour());
  DrawPopupBorder(Popup, Popup.Bottom, 0x2514, 0x2518, Popup.FirstVisible + Visible < Popup.Lines, 0x25BC);
}

// Scrolls by the least that brings the highlight back. With 5 visible rows from index 0, moving to
// 5 makes the first one 1; moving above the first makes the highlight itself the first.
VOID KeepHighlightVisible(POPUP_STATE &Popup)
{
  const UINTN Visible = Popup.Bottom - Popup.Top - 1;
  if (Popup.Highlight < Popup.FirstVisible) {
    Popup.FirstVisible = Popup.Highlight;
  } else if (Popup.Highlight >= Popup.FirstVisible + Visible) {
    Popup.FirstVisible = Popup.Highlight + 1 - Visible;
  }
}

// The order of the option list is the answer: the numbers are collected from it in list order, up
// to Count elements, into a new buffer. The statement's own buffer is left untouched.
EFI_STATUS FinishOrderedList(POPUP_STATE &Popup, UINTN Width, UINTN Count)
{
  DISPLAY_STATEMENT *Statement = Popup.Statement;
  UINT8 *Fresh = static_cast<UINT8 *>(PoolAllocZeroed(Statement->Value.BufferLen));
  ASSERT(Fresh != nullptr);
  // ASSERT can be disabled in a build, so the failure is still handled.
  if (Fresh == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList);
       !IsHeadNode(&Statement->OptionList, Link) && Index < Count; Link = GetNodeAfter(&Statement->OptionList, Link)) {
    const UINT64 Number = OptionNumber(OptionOf(Link)->OptionOpCode, Width);
    CopyBuffer(Fresh + Index * Width, &Number, Width);
    Index++;
  }
  // The same order as before counts as no input and gives the status Esc gives.
  if (CompareBuffer(Fresh, Statement->Value.Buffer, Statement->Value.BufferLen) == 0) {
    PoolFree(Fresh);
    return EFI_DEVICE_ERROR;
  }
  gUserInput->InputValue.Type = Statement->Value.Type;
  // The new buffer passes to gUserInput, so it is not freed here on success.
  gUserInput->InputValue.Buffer = Fresh;
  gUserInput->InputValue.BufferLen = Statement->Value.BufferLen;
  return EFI_SUCCESS;
}

// Builds a value from the highlighted option and passes it on only if it differs from the
// question's. The list must not be empty, since the highlight has to name an option.
EFI_STATUS FinishOneOf(POPUP_STATE &Popup)
{
  const EFI_IFR_ONE_OF_OPTION *Option = OptionOf(NthOption(Popup.Statement, Popup.Highlight))->OptionOpCode;
  DISPLAY_VALUE Chosen = {};
  Chosen.Type = Option->Type;
  const UINTN Width = TypeWidth(Option->Type);
  const UINTN Room = OpCodeLength(&Option->Header) > sizeof(EFI_IFR_ONE_OF_OPTION)
                         ? OpCodeLength(&Option->Header) - sizeof(EFI_IFR_ONE_OF_OPTION)
                         : 0;
  CopyBuffer(&Chosen.Value, reinterpret_cast<const UINT8 *>(Option) + sizeof(EFI_IFR_ONE_OF_OPTION),
             Width < Room ? Width : Room);
  // Starts as different, so a comparison that fails does not pass for an unchanged choice.
  INTN Result = 1;
  if (!EFI_ERROR(CompareDisplayValue(&Chosen, &Popup.Statement->Value, &Result, nullptr)) && Result == 0) {
    return EFI_DEVICE_ERROR;
  }
  gUserInput->InputValue.Type = Chosen.Type;
  CopyBuffer(&gUserInput->InputValue.Value, &Chosen.Value, Width < Room ? Width : Room);
  return EFI_SUCCESS;
}

// ---- Digit entry ----

struct NUMBER_ENTRY {
  BOOLEAN Signed;
  BOOLEAN Hex;
  UINT64 Value; // with Signed, an INT64 in two's complement
  UINT64 Minimum;
  UINT64 Maximum;
  // 0 means the value cannot be stepped.
  UINT64 Step;
  UINTN Width; // storage bytes
  // Cells for typing, with one for the minus sign when Signed.
  UINTN InputWidth;
  UINTN Digits;
  // History[n - 1] is the value after n digits, which lets backspace go back without dividing.
  UINT64 History[kMaxDigits + 1];
  // Screen column where the next character typed goes.
  UINTN Column;
  // A minus sign has been typed; digits then build the value downwards from 0.
  BOOLEAN Negative;
};

// Carries the sign of a stored number into 64 bits: the one-byte 0xFB becomes -5. Eight bytes need
// no change.
UINT64 SignExtend(UINT64 Value, UINTN Width)
{
  switch (Width) {
  case 1:
    return UINT64(INT64(INT8(Value)));
  case 2:
    return UINT64(INT64(INT16(Value)));
  case 4:
    return UINT64(INT64(INT32(Value)));
  default:
    return Value;
  }
}

UINT64 WidthMask(UINTN Width)
{
  // Shifting a 64-bit number by 64 is undefined, so eight bytes get their own case. Two bytes give
  // 0xFFFF.
  return Width >= 8 ? ~0ULL : (1ULL << (8 * Width)) - 1;
}

// The value, minimum and maximum in an order unsigned comparison keeps.
UINT64 Ordered(const NUMBER_ENTRY &Entry, UINT64 Value)
{
  // Flipping the top bit moves the negatives below the rest: -1 becomes 0x7FFFFFFFFFFFFFFF and 0
  // becomes 0x8000000000000000.
  return Entry.Signed ? Value ^ (1ULL << 63) : Value;
}

UINTN MaxDayOf(UINT16 Year, UINT8 Month)
{
  switch (Month) {
  case 4:
  case 6:
  case 9:
  case 11:
    return 30;
  case 2:
    // So 2000 and 2024 have 29 days in February, 1900 and 2023 have 28.
    return (Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0)) ? 29 : 28;
  default:
    return 31;
  }
}

// Mends a day that the new month or year does not have. After a month change it becomes the
// month's last day, so 31 January turned to April gives the 30th; after a year change, 29 February
// turned to 2023 gives the 1st.
VOID FixDay(EFI_HII_DATE *Date, UINTN Part)
{
  const UINTN Max = MaxDayOf(Date->Year, Date->Month);
  if (Date->Day <= Max) {
    return;
  }
  if (Part == 0) {
    Date->Day = UINT8(Max);
  } else if (Part == 2) {
    Date->Day = 1;
  }
}

// Fills in the entry's current value, range, step and field width. Time and date parts have fixed
// ranges; a numeric question's come from its opcode. FALSE means the opcode is too short to hold
// them.
BOOLEAN NumericLimits(MENU_ROW *Row, NUMBER_ENTRY *Entry)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  const UINT8 OpCode = Statement->OpCode->OpCode;
  const DISPLAY_VALUE &Value = Statement->Value;
  Entry->Step = 1;
  if (OpCode == EFI_IFR_TIME_OP) {
    const UINT8 Parts[3] = {Value.Value.time.Hour, Value.Value.time.Minute, Value.Value.time.Second};
    Entry->Value = Parts[Row->Part];
    Entry->Minimum = 0;
    Entry->Maximum = Row->Part == 0 ? 23 : 59;
    Entry->Width = 1;
    Entry->InputWidth = 2;
    return TRUE;
  }
  if (OpCode == EFI_IFR_DATE_OP) {
    const EFI_HII_DATE &Date = Value.Value.date;
    Entry->Width = Row->Part == 2 ? 2 : 1;
    Entry->InputWidth = Row->Part == 2 ? 4 : 2;
    Entry->Value = Row->Part == 0 ? Date.Month : Row->Part == 1 ? Date.Day : Date.Year;
    Entry->Minimum = 1;
    // The day's limit follows the month and year the question holds now, so a day typed alone is
    // always one that month has.
    Entry->Maximum = Row->Part == 0 ? 12 : Row->Part == 1 ? MaxDayOf(Date.Year, Date.Month) : 65535;
    return TRUE;
  }
  const UINT8 *Bytes = OpBytes(Statement);
  const UINTN Length = OpCodeLength(Statement->OpCode);
  if (Length <= OFFSET_OF(EFI_IFR_NUMERIC, Flags)) {
    return FALSE;
  }
  const UINT8 Flags = Bytes[OFFSET_OF(EFI_IFR_NUMERIC, Flags)];
  // The size bits are a power of two: 0 to 3 give 1, 2, 4 and 8 bytes.
  Entry->Width = UINTN(1) << (Flags & EFI_IFR_NUMERIC_SIZE);
  // Minimum, maximum and step follow the fixed part, each Width bytes long, so all three must lie
  // inside the opcode before they are copied.
  if (Length < sizeof(EFI_IFR_NUMERIC) + 3 * Entry->Width) {
    return FALSE;
  }
  Entry->Signed = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC;
  Entry->Hex = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
  UINT64 Limits[3] = {};
  for (UINTN Index = 0; Index < 3; Index++) {
    CopyBuffer(&Limits[Index], Bytes + sizeof(EFI_IFR_NUMERIC) + Index * Entry->Width, Entry->Width);
  }
  Entry->Minimum = Limits[0];
  // A stored maximum of 0 is taken as no limit; an unsigned two-byte question then goes up to
  // 0xFFFF.
  Entry->Maximum = Limits[1] == 0 ? WidthMask(Entry->Width) : Limits[1];
  Entry->Step = Limits[2];
  CopyBuffer(&Entry->Value, &Value.Value, Entry->Width);
  if (Entry->Signed) {
    Entry->Minimum = SignExtend(Entry->Minimum, Entry->Width);
    if (Limits[1] != 0) {
      Entry->Maximum = SignExtend(Entry->Maximum, Entry->Width);
    }
    Entry->Value = SignExtend(Entry->Value, Entry->Width);
  }
  // Indexed by the width in bytes: 255 has 3 digits, 65535 has 5, 4294967295 has 10 and the
  // largest 64-bit number 20. Hexadecimal takes two digits a byte.
  const UINTN DecimalDigits[9] = {0, 3, 5, 0, 10, 0, 0, 0, 20};
  Entry->InputWidth = Entry->Hex ? 2 * Entry->Width : DecimalDigits[Entry->Width];
  if (Entry->Signed) {
    Entry->InputWidth++;
  }
  return TRUE;
}

// Blanks the part being typed but keeps its punctuation. A number gets both brackets; of a date or
// time, the first part opens the bracket, the last closes it, and the others end in their
// separator.
VOID DrawEmptyField(MENU_ROW *Row)
{
  const UINT8 OpCode = Row->Statement->OpCode->OpCode;
  CHAR16 Field[32];
  UINTN Used = 0;
  NUMBER_ENTRY Entry = {};
  NumericLimits(Row, &Entry);
  if (OpCode == EFI_IFR_NUMERIC_OP || Row->Part == 0) {
    Field[Used++] = u'[';
  }
  // Stopping at 30 leaves the array's last two places for the closing character and the NUL.
  for (UINTN Index = 0; Index < Entry.InputWidth && Used < 30; Index++) {
    Field[Used++] = u' ';
  }
  if (OpCode == EFI_IFR_NUMERIC_OP || Row->Part == 2) {
    Field[Used++] = u']';
  } else {
    Field[Used++] = OpCode == EFI_IFR_DATE_OP ? u'/' : u':';
  }
  Field[Used] = 0;
  SetAttribute(HighlightRowColour());
  DrawTextAt(Row->ValueColumn, Row->Row, Field);
}

// Steps the value by the entry's step, wrapping to the other end past a limit.
VOID AdjustValue(NUMBER_ENTRY &Entry, BOOLEAN Increase)
{
  // The comparisons use the ordered forms, but the step is added to the plain value, since two's
  // complement addition is the same for both signs.
  const UINT64 Value = Ordered(Entry, Entry.Value);
  const UINT64 Minimum = Ordered(Entry, Entry.Minimum);
  const UINT64 Maximum = Ordered(Entry, Entry.Maximum);
  if (Increase) {
    // Testing the maximum against the step first keeps Maximum - Step from wrapping.
    if (Maximum >= Entry.Step && Value <= Maximum - Entry.Step) {
      Entry.Value += Entry.Step;
    } else {
      // A step too long for the rest of the range stops at the limit, and only the next one wraps.
      // For 0 to 10 by 3, going up from 9 gives 10 and then 0; going down from 2 gives 0 and then
      // 10.
      Entry.Value = Value < Maximum ? Entry.Maximum : Entry.Minimum;
    }
    return;
  }
  if (Value >= Minimum && Value - Minimum >= Entry.Step) {
    Entry.Value -= Entry.Step;
  } else {
    Entry.Value = Value > Minimum ? Entry.Minimum : Entry.Maximum;
  }
}

VOID ShowAdjustedValue(MENU_ROW *Row, const NUMBER_ENTRY &Entry)
{
  const UINT8 OpCode = Row->Statement->OpCode->OpCode;
  CHAR16 Text[64];
  UINTN Blank = gOptionWidth;
  if (OpCode == EFI_IFR_NUMERIC_OP) {
    // The new number is written into the statement itself, because ProcessQuestionOption is given
    // the row and not a value to format.
    CopyBuffer(&Row->Statement->Value.Value, &Entry.Value, Entry.Width);
    CHAR16 *Number = nullptr;
    ProcessQuestionOption(Row, FALSE, &Number, TRUE);
    StrCpyS(Text, sizeof(Text) / sizeof(Text[0]), Number != nullptr ? Number : u"");
    if (Number != nullptr) {
      PoolFree(Number);
    }
  } else {
    const BOOLEAN IsTime = OpCode == EFI_IFR_TIME_OP;
    const CHAR16 Separator = IsTime ? u':' : u'/';
    if (!IsTime && Row->Part == 2) {
      UnicodeFormat(Text, sizeof(Text), u"%04d]", UINTN(Entry.Value));
    } else if (Row->Part == 2) {
      UnicodeFormat(Text, sizeof(Text), u"%02d]", UINTN(Entry.Value));
    } else {
      UnicodeFormat(Text, sizeof(Text), Row->Part == 0 ? u"[%02d%c" : u"%02d%c", UINTN(Entry.Value), Separator);
    }
    // Cells of each part with its punctuation: "[12:" is 4, "30:" and "45]" are 3, and "2024]" is
    // 5.
    const UINTN TimeBlank[3] = {4, 3, 3};
    const UINTN DateBlank[3] = {4, 3, 5};
    Blank = IsTime ? TimeBlank[Row->Part] : DateBlank[Row->Part];
  }
  BlankLines(Row->ValueColumn, Row->ValueColumn + Blank, Row->Row, Row->Row, NormalRowColour());
  SetAttribute(HighlightRowColour());
  DrawTextAt(Row->ValueColumn, Row->Row, Text);
}

// The digit's value in the entry's base, or -1.
INTN DigitOf(const NUMBER_ENTRY &Entry, CHAR16 Char)
{
  if (Char >= u'0' && Char <= u'9') {
    return INTN(Char - u'0');
  }
  if (Entry.Hex && Char >= u'a' && Char <= u'f') {
    return INTN(Char - u'a' + 10);
  }
  if (Entry.Hex && Char >= u'A' && Char <= u'F') {
    return INTN(Char - u'A' + 10);
  }
  return -1;
}

// The value after one more digit; FALSE when it would overflow or leave the limits.
BOOLEAN NextValue(const NUMBER_ENTRY &Entry, UINT64 Digit, UINT64 *Next)
{
  const UINT64 Base = Entry.Hex ? 16 : 10;
  if (Entry.Signed) {
    // The first digit replaces the question's old value, which Entry.Value holds until then.
    const INT64 Value = Entry.Digits == 0 ? 0 : INT64(Entry.Value);
    if (Entry.Negative) {
      // Tested before multiplying, because signed overflow is undefined. Going down, -12 and the
      // digit 3 give -123.
      if (Value < (INT64(-0x7FFFFFFFFFFFFFFFLL - 1) + INT64(Digit)) / 10) {
        return FALSE;
      }
      const INT64 Result = Value * 10 - INT64(Digit);
      *Next = UINT64(Result);
      // Only the limit the digits move towards is tested. The near one must wait for BelowLimits:
      // with a minimum of 10, the 1 of 15 has to be accepted first.
      return Result >= INT64(Entry.Minimum);
    }
    if (Value > (0x7FFFFFFFFFFFFFFFLL - INT64(Digit)) / 10) {
      return FALSE;
    }
    const INT64 Result = Value * 10 + INT64(Digit);
    *Next = UINT64(Result);
    return Result <= INT64(Entry.Maximum);
  }
  const UINT64 Value = Entry.Digits == 0 ? 0 : Entry.Value;
  if (Value > (~0ULL - Digit) / Base) {
    return FALSE;
  }
  *Next = Value * Base + Digit;
  // With a maximum of 255, 25 followed by 5 is accepted and followed by 6 is refused. Next is
  // written even then, so it may be used only on TRUE.
  return *Next <= Entry.Maximum;
}

// The check left over from NextValue, made when entry ends. For a negative number the near limit
// is the maximum: with -20 to -10, the value -5 is still outside.
BOOLEAN BelowLimits(const NUMBER_ENTRY &Entry)
{
  if (!Entry.Signed) {
    return Entry.Value < Entry.Minimum;
  }
  const INT64 Value = INT64(Entry.Value);
  return Value >= 0 ? Value < INT64(Entry.Minimum) : Value > INT64(Entry.Maximum);
}

EFI_STATUS StoreNumber(MENU_ROW *Row, const NUMBER_ENTRY &Entry)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  DISPLAY_VALUE &Input = gUserInput->InputValue;
  Input.Type = Statement->Value.Type;
  // Starts from the whole current value, so that setting one part of a date or time keeps the
  // other two.
  CopyBuffer(&Input.Value, &Statement->Value.Value, sizeof(Input.Value));
  switch (Statement->OpCode->OpCode) {
  case EFI_IFR_TIME_OP: {
    UINT8 *Parts[3] = {&Input.Value.time.Hour, &Input.Value.time.Minute, &Input.Value.time.Second};
    *Parts[Row->Part] = UINT8(Entry.Value);
    break;
  }
  case EFI_IFR_DATE_OP:
    if (Row->Part == 0) {
      Input.Value.date.Month = UINT8(Entry.Value);
    } else if (Row->Part == 1) {
      Input.Value.date.Day = UINT8(Entry.Value);
    } else {
      Input.Value.date.Year = UINT16(Entry.Value);
    }
    // A changed day is already within its month; a new month or year may leave the old day without
    // a place.
    if (Row->Part != 1) {
      FixDay(&Input.Value.date, Row->Part);
    }
    break;
  default:
    Input.Value.u64 = Entry.Value;
    break;
  }
  return EFI_SUCCESS;
}

// ---- Text box ----

// The first character the field shows. A text that fits with the cell after it, where
// the cursor goes at its end, shows whole; a longer one keeps the window of the last draw
// while the cursor stays in the field's cells, and is moved just enough to bring the
// cursor back into them, never leaving cells unused at the end.
UINTN FirstShownIndex(UINTN First, UINTN Length, UINTN Cursor, UINTN AreaWidth)
{
  // Also keeps Length + 1 - Cells below from wrapping, as Length is at least Cells from here on.
  if (AreaWidth <= 3 || Length < AreaWidth - 3) {
    return 0;
  }
  const UINTN Cells = AreaWidth - 3;
  // Must come before the next test, since Cursor - First would wrap with the cursor left of the
  // window.
  if (Cursor < First) {
    First = Cursor;
  }
  // With an area of 13 there are 10 cells. A text of 15 with the cursor at its end moves First to
  // 6: characters 6 to 14 show and the cursor stands in the tenth cell.
  if (Cursor - First > Cells - 1) {
    First = Cursor - (Cells - 1);
  }
  // After deleting one from that text, Length is 14 and First drops to 5, so the freed cell is
  // filled from the left.
  if (First > Length + 1 - Cells) {
    First = Length + 1 - Cells;
  }
  return First;
}

// Redraws the whole field, clearing it first so that nothing of a longer text remains. First must
// not exceed the text's length, which FirstShownIndex ensures.
VOID DrawTextField(const CHAR16 *Text, UINTN First, UINTN Column, UINTN Row, UINTN BoxWidth, UINTN AreaWidth,
                   BOOLEAN Password)
{
  BlankLines(Column, Column + BoxWidth - 1, Row, Row, InputBoxColour());
  const UINTN Length = StrLen(Text);
  UINTN End = Length;
  if (AreaWidth > 3 && End - First > AreaWidth - 3) {
    End = First + AreaWidth - 3;
  }
  SetAttribute(NormalRowColour());
  gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
  for (UINTN Index = First; Index < End; Index++) {
    CHAR16 Glyph[2] = {Password ? u'*' : Text[Index], 0};
    gST->ConOut->OutputString(gST->ConOut, Glyph);
  }
}

} // namespace

// Edits Text in place. On entry it must be NUL-terminated, and its buffer must hold MaxSize
// characters and the NUL. Edits stay in the buffer after Esc as well, so the text counts only when
// the status is success.
EFI_STATUS ReadStringInput(MENU_ROW *Row, const CHAR16 *Prompt, CHAR16 *Text)
{
  UINTN MinSize = 0;
  UINTN MaxSize = 0;
  QuestionTextLimits(Row->Statement, &MinSize, &MaxSize);
  const BOOLEAN Password = Row->Statement->OpCode->OpCode == EFI_IFR_PASSWORD_OP;
  const UINTN L = gStatementArea.LeftColumn;
  const UINTN T = gStatementArea.TopRow;
  const UINTN B = gStatementArea.BottomRow;
  const UINTN W = gStatementArea.RightColumn - L;
  UINTN BoxWidth = GetStringWidth(Prompt) / 2;
  if (MaxSize + 1 > BoxWidth) {
    BoxWidth = MaxSize + 1;
  }
  if (BoxWidth + 2 > W) {
    BoxWidth = W - 2;
  }
  // The field's place is worked out here and not taken from DrawPromptBox, so the two must agree
  // on the layout.
  const UINTN Start = L + (W - 2 - BoxWidth) / 2;
  const UINTN Top = T + (B - 6 - T) / 2;
  DrawPromptBox(BoxWidth, 4, EngineText(STR_EMPTY), Prompt, u" ", EngineText(STR_EMPTY));
  const BOOLEAN CursorVisible = gST->ConOut->Mode->CursorVisible;
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  const UINTN FieldColumn = Start + 2;
  const UINTN FieldRow = Top + 2;
  UINTN Cursor = StrLen(Text);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN First = FirstShownIndex(0, Cursor, Cursor, W);
  DrawTextField(Text, First, FieldColumn, FieldRow, BoxWidth, W, Password);
  gST->ConOut->SetCursorPosition(gST->ConOut, FieldColumn + Cursor - First, FieldRow);
  while (TRUE) {
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(ReadKeyBlocking(&Key))) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    const UINTN Length = StrLen(Text);
    if (Key.UnicodeChar == 0) {
      if (Key.ScanCode == SCAN_ESC) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
      if (Key.ScanCode == SCAN_RIGHT && Cursor < Length) {
        Cursor++;
      } else if (Key.ScanCode == SCAN_LEFT && Cursor > 0) {
        Cursor--;
      } else if (Key.ScanCode == SCAN_DELETE && Cursor < Length) {
        // The count takes the NUL along: in "abcd" with the cursor on b, 3 characters move, c, d
        // and the NUL. The ranges overlap, so CopyBuffer has to cope with that.
        CopyBuffer(Text + Cursor, Text + Cursor + 1, (Length - Cursor) * sizeof(CHAR16));
      }
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      if (Length >= MinSize) {
        Status = EFI_SUCCESS;
        break;
      }
      // Too short a text is not edited further: the message stays until Enter, and the whole entry
      // then ends without a value.
      EFI_INPUT_KEY Answer;
      do {
        ShowDialog(&Answer, EngineText(STR_EMPTY), EngineText(STR_ENOUGH_CHARACTERS), EngineText(STR_PRESS_ENTER),
                   EngineText(STR_EMPTY), nullptr);
      } while (Answer.UnicodeChar != CHAR_CARRIAGE_RETURN);
      Status = EFI_DEVICE_ERROR;
      break;
    } else if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Cursor > 0) {
        CopyBuffer(Text + Cursor - 1, Text + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
        Cursor--;
      }
    } else if (Length < MaxSize) {
      // A full text takes no more, whether it started empty or not.
      CopyBuffer(Text + Cursor + 1, Text + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
      // The tail and its NUL have just moved up one, which leaves this place free.
      Text[Cursor] = Key.UnicodeChar;
      Cursor++;
    }
    // The length is taken afresh, as the key may have changed it; the old First goes in so that
    // the window moves no more than needed.
    First = FirstShownIndex(First, StrLen(Text), Cursor, W);
    DrawTextField(Text, First, FieldColumn, FieldRow, BoxWidth, W, Password);
    gST->ConOut->SetCursorPosition(gST->ConOut, FieldColumn + Cursor - First, FieldRow);
  }
  SetAttribute(0x07);
  gST->ConOut->EnableCursor(gST->ConOut, CursorVisible);
  return Status;
}

// Runs in one of two ways. With no adjust direction the user types digits into an emptied field;
// otherwise the value is stepped once and, if within its limits, stored without waiting for a key.
EFI_STATUS ReadNumericInput(MENU_ROW *Row)
{
  NUMBER_ENTRY Entry = {};
  if (!NumericLimits(Row, &Entry)) {
    return EFI_DEVICE_ERROR;
  }
  const UINT8 OpCode = Row->Statement->OpCode->OpCode;
  const BOOLEAN Manual = gAdjustDirection == ADJUST_NONE;
  // Skips the opening bracket, which only a number or the first part of a date or time has.
  Entry.Column = Row->ValueColumn + ((OpCode == EFI_IFR_NUMERIC_OP || Row->Part == 0) ? 1 : 0);
  if (Manual) {
    DrawEmptyField(Row);
  }
  BOOLEAN First = !Manual;
  while (TRUE) {
    EFI_INPUT_KEY Key = {};
    if (First) {
      // The direction that started the adjustment is fed in as if its arrow had been pressed, so
      // it takes the same path as a key read.
      Key.ScanCode = gAdjustDirection == ADJUST_UP ? SCAN_RIGHT : SCAN_LEFT;
      First = FALSE;
    } else if (EFI_ERROR(ReadKeyBlocking(&Key))) {
      return EFI_DEVICE_ERROR;
    }
    BOOLEAN Finish = FALSE;
    const CHAR16 Char = Key.UnicodeChar;
    if (Char != 0) {
      const INTN Digit = DigitOf(Entry, Char);
      if (Manual && Digit >= 0) {
        // The minus sign takes one of the cells, so it counts with the digits. The second test
        // keeps History within its array.
        if (Entry.Digits + (Entry.Negative ? 1 : 0) >= Entry.InputWidth || Entry.Digits >= kMaxDigits) {
          continue;
        }
        UINT64 Next = 0;
        if (!NextValue(Entry, UINT64(Digit), &Next)) {
          // The refused digit is not drawn and the value stays; the mark goes off with the next
          // digit accepted.
          ShowStatusMark(STATUS_MARK_INPUT_ERROR, TRUE);
          continue;
        }
        ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
        Entry.Value = Next;
        Entry.History[Entry.Digits++] = Next;
        SetAttribute(HighlightRowColour());
        DrawCharAt(Entry.Column++, Row->Row, Char);
        continue;
      }
      if (Manual && Char == CHAR_BACKSPACE) {
        if (Entry.Digits == 0) {
          // With no digits left, backspace takes away the minus sign.
          if (Entry.Negative) {
            Entry.Negative = FALSE;
            SetAttribute(HighlightRowColour());
            DrawCharAt(--Entry.Column, Row->Row, u' ');
          }
          continue;
        }
        Entry.Digits--;
        // Steps back through the history: after 1, 12, 123 it returns to 12. With the last digit
        // gone the value is 0, not the question's old value.
        Entry.Value = Entry.Digits == 0 ? 0 : Entry.History[Entry.Digits - 1];
        ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
        SetAttribute(HighlightRowColour());
        DrawCharAt(--Entry.Column, Row->Row, u' ');
        continue;
      }
      // Here the signs belong to the number, and minus counts only before the first digit. Others
      // are dropped, so that they do not reach the stepping below.
      if (Manual && Entry.Signed && (Char == u'-' || Char == u'+')) {
        if (Char == u'-' && !Entry.Negative && Entry.Digits == 0) {
          Entry.Negative = TRUE;
          SetAttribute(HighlightRowColour());
          DrawCharAt(Entry.Column++, Row->Row, u'-');
        }
        continue;
      }
      if (Char == u'+') {
        Key.ScanCode = SCAN_RIGHT;
      } else if (Char == u'-') {
        Key.ScanCode = SCAN_LEFT;
      } else if (Char == CHAR_CARRIAGE_RETURN) {
        Finish = TRUE;
      } else {
        if (Manual) {
          ShowStatusMark(STATUS_MARK_INPUT_ERROR, TRUE);
        }
        continue;
      }
    }
    if (!Finish) {
      switch (Key.ScanCode) {
      case SCAN_ESC:
        return EFI_DEVICE_ERROR;
      case SCAN_RIGHT:
      case SCAN_LEFT:
        // While typing, left and right only end the entry. A step of 0 also ends it, with the
        // value unchanged.
        if (!Manual && Entry.Step != 0) {
          AdjustValue(Entry, Key.ScanCode == SCAN_RIGHT);
          ShowAdjustedValue(Row, Entry);
        }
        Finish = TRUE;
        break;
      // Up and down finish like Enter. If no digit was typed, Value still holds the question's own
      // and is stored again.
      case SCAN_UP:
      case SCAN_DOWN:
        Finish = TRUE;
        break;
      default:
        continue;
      }
    }
    // The loop goes on with the digits kept, so a number too small can be completed or corrected.
    if (BelowLimits(Entry)) {
      ShowStatusMark(STATUS_MARK_INPUT_ERROR, TRUE);
      continue;
    }
    ShowStatusMark(STATUS_MARK_INPUT_ERROR, FALSE);
    return StoreNumber(Row, Entry);
  }
}

// Prepares the options by kind, sizes and centres the box, then loops over keys. For an ordered
// list, plus and minus rearrange the statement's own option list; the value buffer is only
// compared and copied from, so Esc can restore the order from it.
EFI_STATUS RunSelectionPopup(MENU_ROW *Row)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  POPUP_STATE Popup = {};
  Popup.Statement = Statement;
  Popup.Ordered = Statement->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  if (IsListEmpty(&Statement->OptionList)) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Width = 0;
  UINTN Count = 0;
  if (Popup.Ordered) {
    if (!OrderedListShape(Statement, &Width, &Count)) {
      return EFI_DEVICE_ERROR;
    }
    UINTN Values = 0;
    // A zero element ends the values: 3, 1, 0, 0 has two.
    while (Values < Count && ReadElement(Statement->Value.Buffer, Width, Values) != 0) {
      Values++;
    }
    if (EFI_ERROR(ArrangeOptions(Statement, Width, Values, FALSE))) {
      return EFI_NOT_FOUND;
    }
    // After arranging, the listed options are the first ones, so showing this many leaves out
    // those not in the value.
    Popup.Lines = Values;
  } else {
    UINTN Index = 0;
    for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsHeadNode(&Statement->OptionList, Link);
         Link = GetNodeAfter(&Statement->OptionList, Link), Index++) {
      DISPLAY_VALUE Candidate = {};
      const EFI_IFR_ONE_OF_OPTION *Option = OptionOf(Link)->OptionOpCode;
      Candidate.Type = Option->Type;
      Candidate.Value.u64 = OptionNumber(Option, TypeWidth(Option->Type) > 8 ? 8 : TypeWidth(Option->Type));
      INTN Result = 1;
      if (!EFI_ERROR(CompareDisplayValue(&Candidate, &Statement->Value, &Result, nullptr)) && Result == 0) {
        // Puts the highlight on the current value. If several options match, the last one wins; if
        // none does, it stays on the first.
        Popup.Highlight = Index;
      }
    }
    Popup.Lines = Index;
  }
  for (UINTN Index = 0; Index < Popup.Lines; Index++) {
    CHAR16 *Text = GetEngineString(OptionOf(NthOption(Statement, Index))->OptionOpCode->Option, Row->HiiHandle);
    if (Text != nullptr) {
      const UINTN Length = StrLen(Text);
      Popup.Longest = Length > Popup.Longest ? Length : Popup.Longest;
      PoolFree(Text);
    }
  }
  const UINTN L = gStatementArea.LeftColumn;
  const UINTN T = gStatementArea.TopRow;
  const UINTN B = gStatementArea.BottomRow;
  const UINTN W = gStatementArea.RightColumn - L;
  // In an area 80 wide, a longest text of 20 gives 25, and one of 75 is held to 78, so that both
  // side lines still fit.
  Popup.Width = Popup.Longest + 7 > W ? W - 2 : Popup.Longest + 5;
  Popup.Left = L + (W - 2 - Popup.Width) / 2;
  Popup.Room = B - T - 2;
  // With T 3 and B 20 there is room for 15. Five options get the borders on rows 8 and 14; more
  // than 15 fill rows 3 to 19 and scroll.
  if (Popup.Lines <= Popup.Room) {
    Popup.Top = T + (Popup.Room - Popup.Lines) / 2;
    Popup.Bottom = Popup.Top + Popup.Lines + 1;
  } else {
    Popup.Top = T;
    Popup.Bottom = B - 1;
  }
  const UINTN Visible = Popup.Bottom - Popup.Top - 1;
  // A highlight further down starts on the last visible row: index 17 with 15 rows makes the first
  // one 3.
  Popup.FirstVisible = Popup.Highlight >= Visible ? Popup.Highlight + 1 - Visible : 0;
  const INT32 Attribute = gST->ConOut->Mode->Attribute;
  while (TRUE) {
    DrawPopup(Popup, Row->HiiHandle);
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(ReadKeyBlocking(&Key))) {
      return EFI_DEVICE_ERROR;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      const EFI_STATUS Status = Popup.Ordered ? FinishOrderedList(Popup, Width, Count) : FinishOneOf(Popup);
      SetAttribute(UINTN(Attribute));
      return Status;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC) {
      SetAttribute(UINTN(Attribute));
      // The buffer still has the order from before the pop-up, so arranging by it undoes the
      // swaps. Using the tail puts options outside the value first.
      if (Popup.Ordered && EFI_ERROR(ArrangeOptions(Statement, Width, Popup.Lines, TRUE))) {
        return EFI_NOT_FOUND;
      }
      return EFI_DEVICE_ERROR;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_UP && Popup.Highlight > 0) {
      Popup.Highlight--;
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_DOWN && Popup.Highlight + 1 < Popup.Lines) {
      Popup.Highlight++;
    } else if (Popup.Ordered && Key.UnicodeChar == u'+' && Popup.Highlight > 0) {
      // The list itself is changed, and the highlight moves along so that the same option stays
      // selected for the next key.
      SwapNodes(NthOption(Statement, Popup.Highlight - 1), NthOption(Statement, Popup.Highlight));
      Popup.Highlight--;
    } else if (Popup.Ordered && Key.UnicodeChar == u'-' && Popup.Highlight + 1 < Popup.Lines) {
      SwapNodes(NthOption(Statement, Popup.Highlight), NthOption(Statement, Popup.Highlight + 1));
      Popup.Highlight++;
    }
    // Needed after each move, since DrawPopup draws from FirstVisible without looking for the
    // highlight.
    KeepHighlightVisible(Popup);
  }
}

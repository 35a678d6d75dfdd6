// Question values: the text each question shows in the value column, the value a
// selected question gets, and the correction of a value that matches none of its
// question's options.
#include "FormDisplay.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Room for the longest number NumberText writes and its terminator: 21 characters of 2 bytes. Both
// 18446744073709551615 and -9223372036854775808 take 20 characters, so a wider format needs more
// room here.
constexpr UINTN kNumberRoom = 42; // bytes

const UINT8 *OpBytes(const DISPLAY_STATEMENT *Statement)
{
  return reinterpret_cast<const UINT8 *>(Statement->OpCode);
}

// Bytes of a value of Type in its union; 0 for a type without a fixed width.
UINTN ValueWidthOf(UINT8 Type)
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
  // Hour, minute and second take one byte apiece; a date below takes 4, because its year has two
  // bytes.
  case EFI_IFR_TYPE_TIME:
    return 3;
  case EFI_IFR_TYPE_DATE:
    return 4;
  // A reference holds a question id (2), a form id (2), a form set GUID (16) and a device path
  // string id (2).
  case EFI_IFR_TYPE_REF:
    return 22;
  default:
    return 0;
  }
}

// An option's value as a display value: the type's width of bytes, no more than the
// opcode holds.
VOID OptionValue(const EFI_IFR_ONE_OF_OPTION *Option, DISPLAY_VALUE *Value)
{
  // The zeroing matters beyond tidiness: bytes that the copy below doesn't reach stay 0, and
  // OptionNumber reads the whole 64-bit member.
  ZeroBuffer(Value, sizeof(*Value));
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Option);
  const UINTN Length = OpCodeLength(&Option->Header);
  Value->Type = Option->Type;
  UINTN Width = ValueWidthOf(Option->Type);
  // The value bytes start right behind the fixed part of the opcode, so Room is what its length
  // leaves for them. A NUM_SIZE_32 option with just 2 bytes there gets Width 2 and the upper half
  // of its value stays 0; an opcode no longer than the fixed part gives 0 instead of wrapping
  // around.
  const UINTN Room = Length > sizeof(EFI_IFR_ONE_OF_OPTION) ? Length - sizeof(EFI_IFR_ONE_OF_OPTION) : 0;
  if (Width > Room) {
    Width = Room;
  }
  CopyBuffer(&Value->Value, Bytes + sizeof(EFI_IFR_ONE_OF_OPTION), Width);
}

// Steps back from the embedded link to the entry around it. Link must belong to an option, not be
// the list head, which has no entry around it.
DISPLAY_OPTION_ENTRY *OptionOf(LIST_LINK *Link)
{
  return BASE_CR(Link, DISPLAY_OPTION_ENTRY, Link);
}

// The empty check is needed because the first node of an empty list is the list head itself, which
// OptionOf must not be given.
DISPLAY_OPTION_ENTRY *FirstOption(DISPLAY_STATEMENT *Statement)
{
  if (IsListEmpty(&Statement->OptionList)) {
    return nullptr;
  }
  return OptionOf(GetFirstNode(&Statement->OptionList));
}

// Returns the first option in list order whose value compares equal, or null if none does. The
// entry still belongs to the statement's list.
DISPLAY_OPTION_ENTRY *FindOptionByValue(DISPLAY_STATEMENT *Statement, const DISPLAY_VALUE *Value)
{
  for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsHeadNode(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    DISPLAY_OPTION_ENTRY *Option = OptionOf(Link);
    DISPLAY_VALUE Candidate;
    OptionValue(Option->OptionOpCode, &Candidate);
    // Starts as unequal, so an option counts as a match just when the comparison succeeds and sets
    // the result to 0.
    INTN Result = 1;
    if (!EFI_ERROR(CompareDisplayValue(&Candidate, Value, &Result, nullptr)) && Result == 0) {
      return Option;
    }
  }
  return nullptr;
}

// Adds "<text>" to what Text already holds, so Text must be terminated on entry. An option without
// a string still gives "<>". WithReturn puts a carriage return behind it, which keeps the entries
// of an ordered list apart; a one-of shows a single entry and goes without.
VOID AppendOptionText(CHAR16 *Text, UINTN Capacity, EFI_HII_HANDLE Handle, const EFI_IFR_ONE_OF_OPTION *Option,
                      BOOLEAN WithReturn)
{
  CHAR16 *OptionText = GetEngineString(Option->Option, Handle);
  NarrowAppend(Text, Capacity, u"<");
  if (OptionText != nullptr) {
    NarrowAppend(Text, Capacity, OptionText);
    PoolFree(OptionText);
  }
  NarrowAppend(Text, Capacity, WithReturn ? u">\r" : u">");
}

VOID ShowMismatchDialog(VOID)
{
  EFI_INPUT_KEY Key;
  do {
    ShowDialog(&Key, EngineText(STR_EMPTY), EngineText(STR_OPTION_MISMATCH), EngineText(STR_PRESS_ENTER),
               EngineText(STR_EMPTY), nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// The width in bytes of an ordered list's elements: its first option's type.
UINTN ElementWidthOf(DISPLAY_STATEMENT *Statement)
{
  DISPLAY_OPTION_ENTRY *First = FirstOption(Statement);
  if (First == nullptr) {
    return 0;
  }
  const UINTN Width = ValueWidthOf(First->OptionOpCode->Type);
  // Elements are handled as plain numbers of at most 8 bytes. Booleans, strings, times, dates and
  // references therefore give 0, which callers take as "no usable list".
  return Width == 0 || Width > 8 || First->OptionOpCode->Type > EFI_IFR_TYPE_NUM_SIZE_64 ? 0 : Width;
}

UINT8 MaxContainersOf(DISPLAY_STATEMENT *Statement)
{
  // The length must reach past the field before it is read; a shorter opcode counts as a list of 0
  // containers.
  if (OpCodeLength(Statement->OpCode) <= OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers)) {
    return 0;
  }
  return OpBytes(Statement)[OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers)];
}

// Elements the buffer holds for the list: never more than BufferLen bytes give.
UINTN ElementCapacity(DISPLAY_STATEMENT *Statement, UINTN Width)
{
  const UINTN Containers = MaxContainersOf(Statement);
  if (Width == 0 || Statement->Value.Buffer == nullptr) {
    return 0;
  }
  // Whole elements in the buffer. With MaxContainers 10, BufferLen 8 and Width 2, Fit is 4 and the
  // capacity is 4, so loops bounded by it stay inside the buffer.
  const UINTN Fit = Statement->Value.BufferLen / Width;
  return Containers < Fit ? Containers : Fit;
}

// Widens an element to 64 bits with zeros above it, which relies on little-endian order. Width
// must not exceed 8, as ElementWidthOf ensures, and Index must lie below the capacity.
UINT64 ReadElement(const UINT8 *Buffer, UINTN Width, UINTN Index)
{
  UINT64 Value = 0;
  CopyBuffer(&Value, Buffer + Index * Width, Width);
  return Value;
}

// Stores the low Width bytes of Value; higher bytes are dropped.
VOID WriteElement(UINT8 *Buffer, UINTN Width, UINTN Index, UINT64 Value)
{
  CopyBuffer(Buffer + Index * Width, &Value, Width);
}

// Searches the used part of the list, which ends at the first zero element or at Count. A Value of
// 0 is therefore not found, even if the buffer has zero elements.
BOOLEAN BufferHasElement(const UINT8 *Buffer, UINTN Width, UINTN Count, UINT64 Value)
{
  // Keeps as many bits as an element has: Width 2 gives 0xFFFF. Width 8 is treated apart because
  // shifting a 64-bit number by 64 is undefined.
  const UINT64 Mask = Width >= 8 ? ~0ULL : (1ULL << (8 * Width)) - 1;
  Value &= Mask;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT64 Element = ReadElement(Buffer, Width, Index);
    if (Element == 0) {
      return FALSE;
    }
    if (Element == Value) {
      return TRUE;
    }
  }
  return FALSE;
}

// The option's value as a zero-extended number, comparable with what ReadElement returns for the
// same width.
UINT64 OptionNumber(const EFI_IFR_ONE_OF_OPTION *Option)
{
  DISPLAY_VALUE Value;
  OptionValue(Option, &Value);
  return Value.Value.u64;
}

// The browser gets the corrected value and the form loop returns to it.
VOID HandMismatchToBrowser(MENU_ROW *Row)
{
  // Sets the statement and the exit flag but not the value; the callers fill
  // gUserInput->InputValue themselves.
  gUserInput->SelectedStatement = Row->Statement;
  gExitToBrowser = TRUE;
}

// Builds one "<text>" entry per element in the buffer's order. Unless SuppressMismatch is set, an
// element without an option rebuilds the whole list, and an option missing from a list with free
// places is added. Either correction goes to gUserInput->InputValue, leaves the statement's own
// buffer as it was, and returns EFI_NOT_FOUND so that the caller drops the text.
EFI_STATUS OrderedListText(MENU_ROW *Row, CHAR16 *Text, UINTN Capacity, BOOLEAN SuppressMismatch)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  const UINTN Width = ElementWidthOf(Statement);
  const UINTN Count = ElementCapacity(Statement, Width);
  if (Width == 0) {
    return EFI_SUCCESS;
  }
  const UINT8 *Buffer = Statement->Value.Buffer;
  UINTN Index = 0;
  BOOLEAN Rebuild = FALSE;
  for (; Index < Count; Index++) {
    const UINT64 Element = ReadElement(Buffer, Width, Index);
    // Zero marks the end of the used elements, and Index then is the first free place.
    if (Element == 0) {
      break;
    }
    DISPLAY_VALUE Value = {};
    // The element has no type of its own, so it takes the first option's, the same one that gave
    // Width. The first option exists here because Width isn't 0.
    Value.Type = FirstOption(Statement)->OptionOpCode->Type;
    Value.Value.u64 = Element;
    DISPLAY_OPTION_ENTRY *Option = FindOptionByValue(Statement, &Value);
    // With SuppressMismatch an element without an option adds no text and the loop goes on to the
    // next.
    if (Option != nullptr) {
      AppendOptionText(Text, Capacity, Row->HiiHandle, Option->OptionOpCode, TRUE);
    } else if (!SuppressMismatch) {
      Rebuild = TRUE;
      break;
    }
  }
  if (Rebuild) {
    ShowMismatchDialog();
    HandMismatchToBrowser(Row);
    UINT8 *Fresh = static_cast<UINT8 *>(PoolAllocZeroed(Statement->Value.BufferLen));
    if (Fresh == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The new list is the options in their own order, up to the capacity. With one-byte options 1,
    // 2, 3 and a buffer of 1, 9, 0, 0, the 9 matches nothing and the result is 1, 2, 3, 0.
    UINTN Written = 0;
    for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList);
         !IsHeadNode(&Statement->OptionList, Link) && Written < Count;
         Link = GetNodeAfter(&Statement->OptionList, Link)) {
      WriteElement(Fresh, Width, Written++, OptionNumber(OptionOf(Link)->OptionOpCode));
    }
    gUserInput->InputValue.Type = Statement->Value.Type;
    // The copy isn't freed here: it is passed on through the input value.
    gUserInput->InputValue.Buffer = Fresh;
    gUserInput->InputValue.BufferLen = Statement->Value.BufferLen;
    return EFI_NOT_FOUND;
  }
  // All places are taken, or there are none, so no option could be added.
  if (Index >= Count) {
    return EFI_SUCCESS;
  }
  // The list ended early: options missing from it are added behind.
  UINT8 *Corrected = nullptr;
  // The first free place. For a buffer of 3, 1, 0, 0 and options 1, 2, 3, Next starts at 2, option
  // 2 is the one missing, and the corrected list is 3, 1, 2, 0.
  UINTN Next = Index;
  for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsHeadNode(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    const EFI_IFR_ONE_OF_OPTION *Option = OptionOf(Link)->OptionOpCode;
    const UINT64 Number = OptionNumber(Option);
    if (BufferHasElement(Buffer, Width, Count, Number)) {
      continue;
    }
    // Here the missing options are just shown behind the others; no value changes.
    if (SuppressMismatch) {
      AppendOptionText(Text, Capacity, Row->HiiHandle, Option, TRUE);
      continue;
    }
    if (Next >= Count) {
      break;
    }
    // The dialog and the copy wait for the first missing option, so a complete list changes
    // nothing and the user is asked once, however many options are missing.
    if (Corrected == nullptr) {
      ShowMismatchDialog();
      HandMismatchToBrowser(Row);
      Corrected = static_cast<UINT8 *>(PoolAllocCopy(Statement->Value.BufferLen, Buffer));
      if (Corrected == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      gUserInput->InputValue.Type = Statement->Value.Type;
      gUserInput->InputValue.Buffer = Corrected;
      gUserInput->InputValue.BufferLen = Statement->Value.BufferLen;
    }
    WriteElement(Corrected, Width, Next++, Number);
  }
  return Corrected != nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Shows the option that matches the value. Without a match, SuppressMismatch shows the first
// option and leaves the value alone; otherwise the first option's value becomes the input value
// and EFI_NOT_FOUND discards the text. A question without options gives no text.
EFI_STATUS OneOfText(MENU_ROW *Row, CHAR16 *Text, UINTN Capacity, BOOLEAN SuppressMismatch)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  DISPLAY_OPTION_ENTRY *First = FirstOption(Statement);
  if (First == nullptr) {
    return EFI_SUCCESS;
  }
  DISPLAY_OPTION_ENTRY *Option = FindOptionByValue(Statement, &Statement->Value);
  if (Option != nullptr) {
    AppendOptionText(Text, Capacity, Row->HiiHandle, Option->OptionOpCode, FALSE);
    return EFI_SUCCESS;
  }
  if (SuppressMismatch) {
    AppendOptionText(Text, Capacity, Row->HiiHandle, First->OptionOpCode, FALSE);
    return EFI_SUCCESS;
  }
  ShowMismatchDialog();
  HandMismatchToBrowser(Row);
  DISPLAY_VALUE Corrected;
  OptionValue(First->OptionOpCode, &Corrected);
  // The type comes from the option, so that it fits the bytes copied with it.
  gUserInput->InputValue.Type = Corrected.Type;
  CopyBuffer(&gUserInput->InputValue.Value, &Corrected.Value, sizeof(Corrected.Value));
  return EFI_NOT_FOUND;
}

// Writes the value in brackets, in the base and signedness the opcode's display flags ask for. An
// opcode too short to hold the flags, or a display style not listed, gives EFI_UNSUPPORTED and no
// text.
EFI_STATUS NumberText(MENU_ROW *Row, CHAR16 *Text, UINTN Capacity)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  if (OpCodeLength(Statement->OpCode) <= OFFSET_OF(EFI_IFR_NUMERIC, Flags)) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 Flags = OpBytes(Statement)[OFFSET_OF(EFI_IFR_NUMERIC, Flags)];
  CHAR16 Number[kNumberRoom / sizeof(CHAR16)];
  UINT64 Value = 0;
  // Copies the bytes the type has into a zeroed number, so leftovers above them in the union don't
  // show. The limit of 8 is the size of Value.
  CopyBuffer(&Value, &Statement->Value.Value,
             ValueWidthOf(Statement->Value.Type) > 8 ? 8 : ValueWidthOf(Statement->Value.Type));
  switch (Flags & EFI_IFR_DISPLAY) {
  case EFI_IFR_DISPLAY_UINT_HEX:
    UnicodeFormat(Number, sizeof(Number), u"%lx", Value);
    // Turns the digits A to F into lower case: 0x1F is shown as [1f].
    for (CHAR16 *Digit = Number; *Digit != 0; Digit++) {
      if (*Digit >= u'A' && *Digit <= u'F') {
        *Digit = CHAR16(*Digit - u'A' + u'a');
      }
    }
    break;
  case EFI_IFR_DISPLAY_UINT_DEC:
    UnicodeFormat(Number, sizeof(Number), u"%lu", Value);
    break;
  case EFI_IFR_DISPLAY_INT_DEC: {
    INT64 Signed = INT64(Value);
    // The sign bit sits at the top of the stored width, so the number is cut to that width first.
    // A one-byte 0xFE becomes -2; taken as 64 bits it would show as 254.
    switch (Statement->Value.Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
      Signed = INT8(Value);
      break;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      Signed = INT16(Value);
      break;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      Signed = INT32(Value);
      break;
    default:
      break;
    }
    if (Signed < 0) {
      // The magnitude as unsigned, so that the smallest value keeps its digits.
      UnicodeFormat(Number, sizeof(Number), u"-%lu", UINT64(0) - UINT64(Signed));
    } else {
      UnicodeFormat(Number, sizeof(Number), u"%lu", UINT64(Signed));
    }
    break;
  }
  default:
    return EFI_UNSUPPORTED;
  }
  NarrowAppend(Text, Capacity, u"[");
  NarrowAppend(Text, Capacity, Number);
  NarrowAppend(Text, Capacity, u"]");
  return EFI_SUCCESS;
}

// A date or time is spread over three rows, and Row->Part (0 to 2) picks the piece. The 7th of
// March 2024 gives "[03/", "    07/" and "       2024]": the first piece opens the bracket, the
// last closes it, and the spaces indent the later ones.
VOID DateTimeText(MENU_ROW *Row, CHAR16 *Text, UINTN Capacity)
{
  const DISPLAY_VALUE &Value = Row->Statement->Value;
  CHAR16 Piece[16];
  const BOOLEAN IsDate = Row->Statement->OpCode->OpCode == EFI_IFR_DATE_OP;
  if (IsDate) {
    const UINT8 Month = Value.Value.date.Month;
    const UINT8 Day = Value.Value.date.Day;
    const UINT16 Year = Value.Value.date.Year;
    switch (Row->Part) {
    case 0:
      Month == 0xFF ? UnicodeFormat(Piece, sizeof(Piece), u"[?\?/")
                    : UnicodeFormat(Piece, sizeof(Piece), u"[%02d/", UINTN(Month));
      break;
    case 1:
      Day == 0xFF ? UnicodeFormat(Piece, sizeof(Piece), u"    ?\?/")
                  : UnicodeFormat(Piece, sizeof(Piece), u"    %02d/", UINTN(Day));
      break;
    default:
      Year == 0xFF ? UnicodeFormat(Piece, sizeof(Piece), u"       ?\?\?\?]")
                   : UnicodeFormat(Piece, sizeof(Piece), u"       %04d]", UINTN(Year));
      break;
    }
  } else {
    const UINT8 Parts[3] = {Value.Value.time.Hour, Value.Value.time.Minute, Value.Value.time.Second};
    const CHAR16 *Known[3] = {u"[%02d:", u"    %02d:", u"       %02d]"};
    const CHAR16 *Unknown[3] = {u"[?\?:", u"    ?\?:", u"       ?\?]"};
    // Part indexes three-element arrays here, so it must not exceed 2; the date branch has a
    // default case instead.
    const UINT8 Part = Parts[Row->Part];
    Part == 0xFF ? UnicodeFormat(Piece, sizeof(Piece), Unknown[Row->Part])
                 : UnicodeFormat(Piece, sizeof(Piece), Known[Row->Part], UINTN(Part));
  }
  NarrowAppend(Text, Capacity, Piece);
}

// Shows an underscore for an empty or absent string, so the row still has something in its value
// column. String id 0 means no string and isn't looked up.
VOID StringText(MENU_ROW *Row, CHAR16 *Text, UINTN Capacity)
{
  CHAR16 *Current = Row->Statement->Value.Value.string == 0
                        ? nullptr
                        : GetEngineString(Row->Statement->Value.Value.string, Row->HiiHandle);
  if (Current == nullptr || Current[0] == 0) {
    NarrowAppend(Text, Capacity, u"_");
  } else {
    NarrowAppend(Text, Capacity, Current);
  }
  if (Current != nullptr) {
    PoolFree(Current);
  }
}

// The password check answers "no password handling wanted".
constexpr EFI_STATUS kPasswordNothingToAsk = 0xA000000000000002ULL;

VOID ShowMessageUntilEnter(const CHAR16 *Message)
{
  EFI_INPUT_KEY Key;
  do {
    ShowDialog(&Key, EngineText(STR_EMPTY), Message, EngineText(STR_PRESS_ENTER), EngineText(STR_EMPTY), nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// A zeroed buffer for a text of MaxSize characters and whatever else the question's
// value holds.
CHAR16 *NewTextBuffer(const DISPLAY_STATEMENT *Statement, UINTN MaxSize, UINTN *Size)
{
  // The larger of the two needs, in bytes, with 2 more for the terminator added below. A MaxSize
  // of 20 and a BufferLen of 10 give 40, and so a buffer of 42 bytes.
  const UINTN Bytes = Statement->Value.BufferLen > 2 * MaxSize ? Statement->Value.BufferLen : 2 * MaxSize;
  *Size = Bytes + 2;
  return static_cast<CHAR16 *>(PoolAllocZeroed(*Size));
}

// Overwrites a buffer that held a text (a password) before it goes back to the pool.
VOID FreeTextBuffer(CHAR16 *Text, UINTN Size)
{
  if (Text != nullptr) {
    ZeroBuffer(Text, Size);
    PoolFree(Text);
  }
}

// The new text as the input value: its bytes (as many as the question's value holds)
// and a string of the form's package holding it.
EFI_STATUS StoreTextInput(MENU_ROW *Row, const CHAR16 *Text)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  DISPLAY_VALUE &Input = gUserInput->InputValue;
  const UINTN Length = Statement->Value.BufferLen;
  UINT8 *Copy = nullptr;
  if (Length > 0) {
    Copy = static_cast<UINT8 *>(PoolAllocZeroed(Length));
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    const UINTN TextBytes = StrLen(Text) * sizeof(CHAR16);
    // Copies without the terminator and cuts at the value's size. "abc" has 6 bytes: a 10-byte
    // value gets them and 4 zeros, a 4-byte value gets "ab". The string stored below keeps the
    // whole text.
    CopyBuffer(Copy, Text, TextBytes < Length ? TextBytes : Length);
  }
  // An input value that already has a type passes its string id on; otherwise 0 is passed. This
  // must run before Input.Type is overwritten below, since the type tells whether the id means
  // anything.
  const EFI_STRING_ID Id = StoreHiiString(
      gFormData->HiiHandle, Input.Type == DISPLAY_VALUE_TYPE_NONE ? 0 : Input.Value.string, Text, nullptr);
  Input.Type = Statement->Value.Type;
  Input.Buffer = Copy;
  Input.BufferLen = UINT16(Length);
  Input.Value.string = Id;
  return EFI_SUCCESS;
}

// Lets the user edit a copy of the current text. The input value changes only if the entry
// succeeds, and the buffer is wiped on either path.
EFI_STATUS EditString(MENU_ROW *Row)
{
  UINTN MinSize = 0;
  UINTN MaxSize = 0;
  QuestionTextLimits(Row->Statement, &MinSize, &MaxSize);
  UINTN Size = 0;
  CHAR16 *Text = NewTextBuffer(Row->Statement, MaxSize, &Size);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Row->Statement->Value.Value.string != 0) {
    CHAR16 *Current = GetEngineString(Row->Statement->Value.Value.string, Row->HiiHandle);
    if (Current != nullptr) {
      // At most MaxSize characters are taken, and NewTextBuffer has room for those and a
      // terminator, so a longer current text is shortened to fit.
      StrnCpyS(Text, Size / sizeof(CHAR16), Current, MaxSize);
      PoolFree(Current);
    }
  }
  EFI_STATUS Status = ReadStringInput(Row, EngineText(STR_ENTER_DATA), Text);
  if (!EFI_ERROR(Status)) {
    Status = StoreTextInput(Row, Text);
  }
  FreeTextBuffer(Text, Size);
  return Status;
}

// Calls the password check with an empty text to learn the state, asks for the old password if
// that call fails, then reads the new one twice and stores it if both entries match. Entered text
// lives in buffers that are wiped before being freed.
EFI_STATUS RunPasswordFlow(MENU_ROW *Row)
{
  DISPLAY_STATEMENT *Statement = Row->Statement;
  if (Statement->PasswordCheck == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINTN MinSize = 0;
  UINTN MaxSize = 0;
  QuestionTextLimits(Statement, &MinSize, &MaxSize);
  UINTN Size = 0;
  CHAR16 *Text = NewTextBuffer(Statement, MaxSize, &Size);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Statement->PasswordCheck(gFormData, Statement, Text);
  // This must come before the general error test: the code has its top bit set, so EFI_ERROR would
  // take it for an error and the old password would be asked for.
  if (Status == kPasswordNothingToAsk) {
    FreeTextBuffer(Text, Size);
    return EFI_SUCCESS;
  }
  if (Status == EFI_UNSUPPORTED) {
    FreeTextBuffer(Text, Size);
    ShowMessageUntilEnter(EngineText(STR_NOT_INTERACTIVE));
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    // A password is set: the old one first.
    Status = ReadStringInput(Row, EngineText(STR_ENTER_PASSWORD), Text);
    if (EFI_ERROR(Status)) {
      FreeTextBuffer(Text, Size);
      return Status;
    }
    Status = Statement->PasswordCheck(gFormData, Statement, Text);
    // EFI_NOT_READY is the answer to a wrong old password: the user sees a message and the status
    // goes back to the caller. Other errors end the flow quietly with success and no new value.
    if (Status == EFI_NOT_READY) {
      FreeTextBuffer(Text, Size);
      ShowMessageUntilEnter(EngineText(STR_INCORRECT_PASSWORD));
      return EFI_NOT_READY;
    }
    if (EFI_ERROR(Status)) {
      FreeTextBuffer(Text, Size);
      return EFI_SUCCESS;
    }
  }
  // Clears the old password, so that the entry of the new one starts empty.
  ZeroBuffer(Text, Size);
  Status = ReadStringInput(Row, EngineText(STR_ENTER_NEW_PASSWORD), Text);
  if (EFI_ERROR(Status)) {
    // A null text tells the check that no new password follows. The same call is made when the
    // confirmation is cancelled or differs.
    Statement->PasswordCheck(gFormData, Statement, nullptr);
    FreeTextBuffer(Text, Size);
    return Status;
  }
  UINTN ConfirmSize = 0;
  CHAR16 *Confirm = NewTextBuffer(Statement, MaxSize, &ConfirmSize);
  if (Confirm == nullptr) {
    FreeTextBuffer(Text, Size);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ReadStringInput(Row, EngineText(STR_CONFIRM_PASSWORD), Confirm);
  if (EFI_ERROR(Status)) {
    Statement->PasswordCheck(gFormData, Statement, nullptr);
  } else if (StrCompare(Text, Confirm) == 0) {
    Status = StoreTextInput(Row, Text);
  } else {
    Statement->PasswordCheck(gFormData, Statement, nullptr);
    ShowMessageUntilEnter(EngineText(STR_PASSWORDS_DIFFER));
    Status = EFI_INVALID_PARAMETER;
  }
  FreeTextBuffer(Confirm, ConfirmSize);
  FreeTextBuffer(Text, Size);
  return Status;
}

} // namespace

// Reads the length limits, in characters, from a string or password opcode. Both stay 0 for other
// opcodes and for one too short to hold them. String limits are single bytes; password limits are
// 16-bit and may lie at odd addresses, hence the unaligned loads.
VOID QuestionTextLimits(const DISPLAY_STATEMENT *Statement, UINTN *MinSize, UINTN *MaxSize)
{
  *MinSize = 0;
  *MaxSize = 0;
  const UINT8 *Bytes = OpBytes(Statement);
  const UINTN Length = OpCodeLength(Statement->OpCode);
  if (Statement->OpCode->OpCode == EFI_IFR_STRING_OP && Length >= OFFSET_OF(EFI_IFR_STRING, Flags)) {
    *MinSize = Bytes[OFFSET_OF(EFI_IFR_STRING, MinSize)];
    *MaxSize = Bytes[OFFSET_OF(EFI_IFR_STRING, MaxSize)];
  } else if (Statement->OpCode->OpCode == EFI_IFR_PASSWORD_OP && Length >= sizeof(EFI_IFR_PASSWORD)) {
    *MinSize = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + OFFSET_OF(EFI_IFR_PASSWORD, MinSize)));
    *MaxSize = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + OFFSET_OF(EFI_IFR_PASSWORD, MaxSize)));
  }
}

// Draws a framed box centred in the statement area, with Count lines passed as CHAR16 pointers
// behind Count. Exactly Count of them must follow; a null one gives a blank line. A line that
// starts with a space is drawn as an input field.
VOID EFIAPI DrawPromptBox(UINTN Width, UINTN Count, ...)
{
  const UINTN L = gStatementArea.LeftColumn;
  const UINTN T = gStatementArea.TopRow;
  const UINTN B = gStatementArea.BottomRow;
  const UINTN W = gStatementArea.RightColumn - L;
  // Leaves a column free on both sides. In an area 80 wide from column 0, a Width of 30 puts the
  // left border at column 25 and the right one at 55.
  const UINTN BoxWidth = Width + 2 > W ? W - 2 : Width;
  const UINTN Start = L + (W - 2 - BoxWidth) / 2 + 1;
  const UINTN Room = B - T - 2;
  // Centres the lines between the borders. With rows 3 to 23 and 4 lines, Room is 18 and Top is
  // 10, so the borders lie on rows 9 and 14.
  const UINTN Top = T + (Room > Count ? (Room - Count) / 2 : 0);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Draws a corner at Start, BoxWidth - 1 line characters and a corner at Start + BoxWidth, the
  // same columns the side borders use below.
  auto Border = [&](UINTN Row, CHAR16 Left, CHAR16 Right) {
    Out->SetAttribute(Out, PopupColour());
    DrawCharAt(Start, Row, Left);
    for (UINTN Index = 1; Index < BoxWidth; Index++) {
      DrawCharAt(DRAW_AT_CURSOR, Row, 0x2500);
    }
    DrawCharAt(DRAW_AT_CURSOR, Row, Right);
  };
  Border(Top - 1, 0x250C, 0x2510);
  VA_LIST Marker;
  VA_START(Marker, Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    const CHAR16 *Line = VA_ARG(Marker, const CHAR16 *);
    const UINTN Row = Top + Index;
    if (Line == nullptr) {
      Line = u"";
    }
    BlankLines(Start, Start + BoxWidth, Row, Row, PopupColour());
    if (Line[0] == u' ') {
      BlankLines(Start + 1, Start + BoxWidth - 1, Row, Row, InputBoxColour());
    }
    // A line longer than the box is cut to it.
    CHAR16 *Shown = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Line), Line));
    if (Shown != nullptr) {
      // BoxWidth - 1 columns lie between the side borders: a box of 30 shows 29 characters. The
      // cut is made in a copy because the caller's line is constant.
      if (BoxWidth > 1 && StrLen(Shown) > BoxWidth - 1) {
        Shown[BoxWidth - 1] = 0;
      }
      const UINTN Length = StrLen(Shown);
      if (Length > 0) {
        Out->SetAttribute(Out, Line[0] == u' ' ? InputBoxColour() : PopupColour());
        DrawTextAt(L + (W > Length + 1 ? (W - (Length + 1)) / 2 : 0) + 1, Row, Shown);
      }
      PoolFree(Shown);
    }
    // The text may have been drawn in the input colour, so the box colour is set again before the
    // side borders.
    Out->SetAttribute(Out, PopupColour());
    DrawCharAt(Start, Row, 0x2502);
    DrawCharAt(Start + BoxWidth, Row, 0x2502);
  }
  VA_END(Marker);
  Border(Top + Count, 0x2514, 0x2518);
}

// For a selected row, starts the entry or popup and leaves the new value in
// gUserInput->InputValue, with *ValueText null. Otherwise builds the text for the value column. A
// text returned through *ValueText belongs to the caller, who must free it; null with success
// means there is nothing to show.
EFI_STATUS ProcessQuestionOption(MENU_ROW *Row, BOOLEAN Selected, CHAR16 **ValueText, BOOLEAN SuppressMismatch)
{
  *ValueText = nullptr;
  DISPLAY_STATEMENT *Statement = Row->Statement;
  const UINT8 OpCode = Statement->OpCode->OpCode;
  // A coarse filter: opcodes of other kinds also lie in this range, and the default cases below
  // let them pass with success.
  if (OpCode < EFI_IFR_ONE_OF_OP || OpCode > EFI_IFR_ORDERED_LIST_OP) {
    return EFI_SUCCESS;
  }
  if (Selected) {
    switch (OpCode) {
    case EFI_IFR_CHECKBOX_OP:
      gUserInput->InputValue.Type = Statement->Value.Type;
      // The toggled state goes to the input value; the statement keeps its old one.
      gUserInput->InputValue.Value.b = Statement->Value.Value.b ? FALSE : TRUE;
      return EFI_SUCCESS;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      // Without options there is nothing to choose.
      return IsListEmpty(&Statement->OptionList) ? EFI_DEVICE_ERROR : RunSelectionPopup(Row);
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return ReadNumericInput(Row);
    case EFI_IFR_STRING_OP:
      return EditString(Row);
    case EFI_IFR_PASSWORD_OP:
      return RunPasswordFlow(Row);
    default:
      return EFI_SUCCESS;
    }
  }
  switch (OpCode) {
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
  case EFI_IFR_STRING_OP:
  case EFI_IFR_ORDERED_LIST_OP:
    break;
  // Passwords end up here, so their value column stays empty.
  default:
    return EFI_SUCCESS;
  }
  UINTN Bytes = (UINTN(gOptionWidth) * 2 + 2) * gStatementArea.BottomRow;
  if (OpCode == EFI_IFR_ORDERED_LIST_OP) {
    // An ordered list shows many entries, so its buffer grows with half its container count. An
    // option width of 20 and a bottom row of 23 give 42 * 23 = 966 bytes, and 10 containers make
    // that 4830. One container would halve to 0, so 1 is used instead.
    const UINTN Half = MaxContainersOf(Statement) / 2;
    Bytes *= Half == 0 ? 1 : Half;
  }
  const UINTN Capacity = Bytes / sizeof(CHAR16);
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZeroed(Bytes));
  ASSERT(Text != nullptr);
  // ASSERT can be compiled out, so the null case is handled as well.
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  switch (OpCode) {
  case EFI_IFR_ONE_OF_OP:
    Status = OneOfText(Row, Text, Capacity, SuppressMismatch);
    break;
  case EFI_IFR_CHECKBOX_OP:
    NarrowAppend(Text, Capacity, Statement->Value.Value.u8 != 0 ? u"[X]" : u"[ ]");
    break;
  case EFI_IFR_NUMERIC_OP:
    Status = NumberText(Row, Text, Capacity);
    break;
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
    DateTimeText(Row, Text, Capacity);
    break;
  case EFI_IFR_STRING_OP:
    StringText(Row, Text, Capacity);
    break;
  case EFI_IFR_ORDERED_LIST_OP:
    Status = OrderedListText(Row, Text, Capacity, SuppressMismatch);
    break;
  default:
    break;
  }
  // An empty text is freed like a failed one, but its status is still success. EFI_NOT_FOUND from
  // a corrected mismatch also leaves here, without a text.
  if (EFI_ERROR(Status) || Text[0] == 0) {
    PoolFree(Text);
    return Status;
  }
  *ValueText = Text;
  return EFI_SUCCESS;
}

// The format engine: one pass over the format, one element at a time.
#include "PrintLibInternal.h"

#include <Uefi/UefiBaseType.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace {

// Expands a format string into 8-bit or 16-bit characters, or only counts them, and converts
// single integers to text. FormatEngine checks its input, then alternates between FormatPlain and
// FormatConversion until the format ends or the output is full. A conversion is parsed into an
// ELEMENT and ends in EmitNumber or EmitText, which write through Emit. FORMAT_OUTPUT and
// FORMAT_ARGUMENTS are passed by reference, so every step moves on the same output position and
// argument list. GUIDs, times and unknown status codes re-enter the engine to fill a scratch
// buffer first. ValueToTextWorker stands apart and shares only DigitsReversed.
constexpr CHAR8 mHexDigits[] = "0123456789ABCDEF";

constexpr CHAR8 mNullString[] = "<null string>";
constexpr CHAR8 mNullGuid[] = "<null guid>";
constexpr CHAR8 mNullTime[] = "<null time>";
// Expands to 36 characters, so the scratch buffer needs room for 37. The digits come out in upper
// case despite the 'x', because they are taken from mHexDigits.
constexpr CHAR8 mGuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 mTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 mStatusFormat[] = "%08X";

// Warning texts by value, error texts by code minus one.
constexpr const CHAR8 *mWarningTexts[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};
constexpr const CHAR8 *mErrorTexts[] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
};
// StatusText indexes both tables by the status value, so an entry left out would shift every text
// behind it.
static_assert(ARRAY_SIZE(mWarningTexts) == 6 && ARRAY_SIZE(mErrorTexts) == 33, "status text tables");

// Per-element flags, reset for every element.
constexpr UINTN LEFT_JUSTIFY = 0x0001;
constexpr UINTN SIGN_PREFIX = 0x0002;
constexpr UINTN BLANK_PREFIX = 0x0004;
constexpr UINTN COMMA_GROUPS = 0x0008;
constexpr UINTN LONG_ARGUMENT = 0x0010;
constexpr UINTN ZERO_PAD = 0x0020;
constexpr UINTN HEX_RADIX = 0x0040;
constexpr UINTN UNSIGNED_VALUE = 0x0080;
constexpr UINTN WIDTH_GIVEN = 0x0100;
constexpr UINTN PRECISION_GIVEN = 0x0200;
constexpr UINTN UNICODE_ARGUMENT = 0x0400;

struct FORMAT_OUTPUT {
  CHAR8 *Buffer; // next output position; NULL in count-only mode
  // The slot kept for the terminator, where writing stops. A buffer of 8 characters takes at most
  // 7 of text.
  CHAR8 *EndBuffer;
  UINTN BytesPerCharacter;
  UINTN Count; // count-only total
};

// Must be passed by reference: each read advances the list, and a copy would make the next element
// read the same argument again.
struct FORMAT_ARGUMENTS {
  VA_LIST VaList;
  BASE_LIST BaseList; // used instead of VaList when not NULL
};

struct ELEMENT {
  UINTN Flags;
  UINTN Width;
  // For numbers the least count of digits, for texts the most characters to read. The emit
  // functions then raise it to the printed length, which the width fill is measured against.
  UINTN Precision;
  // Sign or blank printed before a number; 0 means none.
  CHAR8 Prefix;
};

// A text of one element: ASCII bytes or 16-bit units.
struct ELEMENT_TEXT {
  const CHAR8 *Text;
  UINTN BytesPerCharacter;
};

// Builds a 16-bit character from single bytes, so the format and the string arguments need no
// alignment. The UINT8 casts stop a byte such as 0xE9 from being sign-extended into a huge value.
UINTN FormatCharacter(const CHAR8 *Format, UINTN BytesPerCharacter)
{
  if (BytesPerCharacter == 1) {
    return (UINT8)Format[0];
  }
  return (UINTN)(UINT8)Format[0] | ((UINTN)(UINT8)Format[1] << 8);
}

UINTN TextCharacter(const ELEMENT_TEXT &Text, UINTN Index)
{
  return FormatCharacter(Text.Text + Index * Text.BytesPerCharacter, Text.BytesPerCharacter);
}

// A short argument comes back zero-extended; EmitNumber has to restore the sign itself.
UINT64 EFIAPI NextArgument(FORMAT_ARGUMENTS &Arguments, BOOLEAN Long)
{
  if (Arguments.BaseList != NULL) {
    if (Long) {
      return BASE_ARG(Arguments.BaseList, UINT64);
    }
    return BASE_ARG(Arguments.BaseList, UINT32);
  }
  if (Long) {
    return VA_ARG(Arguments.VaList, UINT64);
  }
  return VA_ARG(Arguments.VaList, UINT32);
}

// Pointers are always taken as 64-bit arguments, whatever the size of a pointer.
const VOID *EFIAPI NextPointer(FORMAT_ARGUMENTS &Arguments)
{
  return (const VOID *)(UINTN)NextArgument(Arguments, TRUE);
}

// Is never true in count-only mode, so the loops that test it run to the end of their text there.
BOOLEAN OutputFull(const FORMAT_OUTPUT &Out)
{
  return Out.Buffer != NULL && Out.Buffer >= Out.EndBuffer;
}

void Emit(FORMAT_OUTPUT &Out, UINTN Count, UINTN Character)
{
  if (Out.Buffer == NULL) {
    Out.Count += Count;
    return;
  }
  // EmitRepeated takes a signed count. A larger width, for instance from '*', would turn negative
  // and print nothing instead of filling the buffer.
  if (Count > (UINTN)MAX_INTN) {
    Count = (UINTN)MAX_INTN;
  }
  Out.Buffer = EmitRepeated(Out.Buffer, Out.EndBuffer, (INTN)Count, Character, Out.BytesPerCharacter);
}

// Width fill before the element's own Precision characters.
void EmitLeadingFill(FORMAT_OUTPUT &Out, const ELEMENT &Element)
{
  // The masked comparison holds when a width is given and left justification is not. Testing Width
  // against Precision first keeps the unsigned subtraction from wrapping: width 8 and precision 5
  // give 3 blanks.
  if ((Element.Flags & (WIDTH_GIVEN | LEFT_JUSTIFY)) == WIDTH_GIVEN && Element.Width > Element.Precision) {
    Emit(Out, Element.Width - Element.Precision, ' ');
  }
}

void EmitTrailingFill(FORMAT_OUTPUT &Out, const ELEMENT &Element)
{
  if ((Element.Flags & (WIDTH_GIVEN | LEFT_JUSTIFY)) == (WIDTH_GIVEN | LEFT_JUSTIFY) &&
      Element.Width > Element.Precision) {
    Emit(Out, Element.Width - Element.Precision, ' ');
  }
}

void EmitText(FORMAT_OUTPUT &Out, ELEMENT &Element, const ELEMENT_TEXT &Text)
{
  // With a precision the text is never read past it, so it need not be terminated.
  UINTN Count = 0;
  while (((Element.Flags & PRECISION_GIVEN) == 0 || Count < Element.Precision) && TextCharacter(Text, Count) != 0) {
    Count++;
  }
  // From here on Precision is the full printed length, so neither this subtraction nor the ones in
  // the fill functions can wrap.
  if (Element.Precision < Count) {
    Element.Precision = Count;
  }
  EmitLeadingFill(Out, Element);
  // A precision above the text length pads on the left with blanks: "%.5a" with "abc" prints two
  // blanks and then "abc".
  Emit(Out, Element.Precision - Count, ' ');
  for (UINTN Index = 0; Index < Count && !OutputFull(Out); Index++) {
    Emit(Out, 1, TextCharacter(Text, Index));
  }
  EmitTrailingFill(Out, Element);
}

void EmitNumber(FORMAT_OUTPUT &Out, ELEMENT &Element, FORMAT_ARGUMENTS &Arguments)
{
  const BOOLEAN Long = (Element.Flags & LONG_ARGUMENT) != 0;
  UINT64 Value = NextArgument(Arguments, Long);
  if (!Long) {
    // Widens a 32-bit argument with its sign, so that -5 passed as 0xFFFFFFFB is still negative in
    // the 64-bit test below.
    Value = (UINT64)(INT64)(INT32)(UINT32)Value;
  }
  // '+' wins over the blank, and a negative decimal value replaces either with '-'.
  if ((Element.Flags & SIGN_PREFIX) != 0) {
    Element.Prefix = '+';
  } else if ((Element.Flags & BLANK_PREFIX) != 0) {
    Element.Prefix = ' ';
  }

  UINTN Radix = 10;
  if ((Element.Flags & HEX_RADIX) != 0) {
    Radix = 16;
    Element.Flags &= ~COMMA_GROUPS;
    if (!Long) {
      // Undoes the sign extension, so that a 32-bit -1 prints as FFFFFFFF and not as sixteen
      // digits.
      Value = (UINT32)Value;
    }
  } else {
    if ((Element.Flags & COMMA_GROUPS) != 0) {
      // Grouping drops any precision and zero padding, because padded zeros would not be split
      // into groups.
      Element.Precision = 1;
      Element.Flags &= ~ZERO_PAD;
    }
    if ((Element.Flags & UNSIGNED_VALUE) == 0 && (INT64)Value < 0) {
      Element.Prefix = '-';
      // Unsigned negation is also right for the smallest INT64, whose magnitude of 2^63 does not
      // fit a signed value.
      Value = 0 - Value;
    } else if ((Element.Flags & UNSIGNED_VALUE) != 0 && !Long) {
      Value = (UINT32)Value;
    }
  }

  CHAR8 Scratch[MAXIMUM_VALUE_CHARACTERS];
  // Scratch[0] holds a NUL and the digits start at Scratch[1], last digit first. The distance to
  // the returned pointer is therefore the digit count.
  const UINTN Digits = (UINTN)(DigitsReversed(Scratch, Value, Radix) - Scratch);
  UINTN Count = Digits;
  // Only an explicit precision of 0 gets here, since the default is 1. "%.0d" with 0 prints no
  // digit at all.
  if (Value == 0 && Element.Precision == 0) {
    Count = 0;
  }
  // Kept apart from Count, which goes on to include commas and the prefix, while the output loop
  // needs the digits alone.
  const UINTN ShownDigits = Count;
  if ((Element.Flags & COMMA_GROUPS) != 0 && Count > 0) {
    // Seven digits need (7 - 1) / 3 = 2 commas, so 1234567 takes 9 characters.
    Count += (Count - 1) / 3;
  }
  if (Element.Prefix != 0) {
    Count++;
    // Raised together with Count so that the prefix does not use up a zero: "%.5d" with -42 has
    // precision 6 and count 3, which gives "-00042".
    Element.Precision++;
  }
  if ((Element.Flags & (ZERO_PAD | WIDTH_GIVEN | LEFT_JUSTIFY | PRECISION_GIVEN)) == (ZERO_PAD | WIDTH_GIVEN)) {
    // With zero padding the width becomes the precision, prefix included: "%06d" with -42 prints
    // three zeros, "-00042". An explicit precision or left justification switches this off.
    Element.Precision = Element.Width;
  }
  if (Element.Precision < Count) {
    Element.Precision = Count;
  }

  // Blanks go before the prefix and zeros after it, so the sign always stands next to the digits
  // or zeros.
  EmitLeadingFill(Out, Element);
  if (Element.Prefix != 0) {
    Emit(Out, 1, (UINT8)Element.Prefix);
  }
  Emit(Out, Element.Precision - Count, '0');
  for (UINTN Index = ShownDigits; Index > 0 && !OutputFull(Out); Index--) {
    Emit(Out, 1, (UINT8)Scratch[Index]);
    // Index - 1 digits are still to come, and a comma goes in when that is a multiple of three.
    // For 1234567 this happens at Index 7 and 4, giving "1,234,567".
    if ((Element.Flags & COMMA_GROUPS) != 0 && Index > 1 && (Index - 1) % 3 == 0) {
      Emit(Out, 1, ',');
    }
  }
  EmitTrailingFill(Out, Element);
}

// The CR LF pairing of plain text: a CR or LF followed by its partner is one line end.
const CHAR8 *LineEndText(const CHAR8 *Format, UINTN BytesPerFormatCharacter, UINTN Character, ELEMENT_TEXT &Text)
{
  Text.BytesPerCharacter = 1;
  const UINTN Next = FormatCharacter(Format + BytesPerFormatCharacter, BytesPerFormatCharacter);
  if (Character == '\n') {
    // A lone LF also becomes CR LF, while a lone CR stays as it is.
    Text.Text = "\r\n";
    if (Next == '\r') {
      Format += BytesPerFormatCharacter;
    }
    return Format;
  }
  if (Next == '\n') {
    Text.Text = "\r\n";
    return Format + BytesPerFormatCharacter;
  }
  Text.Text = "\r";
  return Format;
}

// The top bit separates errors from warnings: error code 14 picks entry 13, "Not Found". The
// result points either to a table or to Scratch, so Scratch must outlive its use.
const CHAR8 *StatusText(EFI_STATUS Status, CHAR8 *Scratch)
{
  if ((Status & MAX_BIT) != 0) {
    const UINT64 Code = Status & ~MAX_BIT;
    if (Code >= 1 && Code <= ARRAY_SIZE(mErrorTexts)) {
      return mErrorTexts[Code - 1];
    }
  } else if (Status < ARRAY_SIZE(mWarningTexts)) {
    return mWarningTexts[Status];
  }
  // Values without a text, including an error with code 0, show only their low 32 bits, so on
  // 64-bit builds the error bit is not visible.
  FormatEngineVarArgs(Scratch, MAXIMUM_VALUE_CHARACTERS, 0, mStatusFormat, (UINTN)(UINT32)Status);
  return Scratch;
}

// Reads the flags, width and precision after '%'; returns the position of the conversion
// character (the NUL when the format ends inside the element).
const CHAR8 *ReadConversion(const CHAR8 *Format, UINTN BytesPerFormatCharacter, ELEMENT &Element,
                            FORMAT_ARGUMENTS &Arguments, UINTN &Conversion)
{
  // Flags, width and precision are accepted in any order and may repeat. Format still points at
  // '%' on entry, so each round steps forward before it reads.
  while (TRUE) {
    Format += BytesPerFormatCharacter;
    UINTN Character = FormatCharacter(Format, BytesPerFormatCharacter);
    switch (Character) {
    case '.':
      Element.Flags |= PRECISION_GIVEN;
      break;
    case '-':
      Element.Flags |= LEFT_JUSTIFY;
      break;
    case '+':
      Element.Flags |= SIGN_PREFIX;
      break;
    case ' ':
      Element.Flags |= BLANK_PREFIX;
      break;
    case ',':
      Element.Flags |= COMMA_GROUPS;
      break;
    case 'l':
    case 'L':
      Element.Flags |= LONG_ARGUMENT;
      break;
    case '*': {
      // Read as a 64-bit argument even without 'l', so callers have to pass a value of that size.
      const UINTN Number = (UINTN)NextArgument(Arguments, TRUE);
      if ((Element.Flags & PRECISION_GIVEN) != 0) {
        Element.Precision = Number;
      } else {
        Element.Flags |= WIDTH_GIVEN;
        Element.Width = Number;
      }
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // Only a zero that begins a number before the '.' asks for zero padding. In "%08x" it sets
      // the flag and is then read again as part of the number 8; in "%10d" it is not the first
      // digit.
      if (Character == '0' && (Element.Flags & PRECISION_GIVEN) == 0) {
        Element.Flags |= ZERO_PAD;
      }
      UINTN Number = 0;
      while (Character >= '0' && Character <= '9') {
        Number = Number * 10 + (Character - '0');
        Format += BytesPerFormatCharacter;
        Character = FormatCharacter(Format, BytesPerFormatCharacter);
      }
      // Steps back to the last digit, because the outer loop moves forward before reading the next
      // character.
      Format -= BytesPerFormatCharacter;
      if ((Element.Flags & PRECISION_GIVEN) != 0) {
        Element.Precision = Number;
      } else {
        Element.Flags |= WIDTH_GIVEN;
        Element.Width = Number;
      }
      break;
    }
    case 0:
      // Clears the default of 1, which would make EmitText print one blank for the empty text of
      // an unfinished element.
      Element.Precision = 0;
      Conversion = 0;
      // Stays on the NUL so that the main loop in FormatEngine sees the end of the format.
      return Format;
    default:
      Conversion = Character;
      return Format;
    }
  }
}

// One '%' element; returns the position after it (at the NUL when the format ended).
const CHAR8 *FormatConversion(FORMAT_OUTPUT &Out, const CHAR8 *Format, UINTN BytesPerFormatCharacter,
                              FORMAT_ARGUMENTS &Arguments)
{
  // The default precision of 1 makes a value of zero print as "0".
  ELEMENT Element = {0, 0, 1, 0};
  UINTN Conversion = 0;
  Format = ReadConversion(Format, BytesPerFormatCharacter, Element, Arguments, Conversion);

  CHAR8 Scratch[MAXIMUM_VALUE_CHARACTERS];
  // The second unit is the terminator that lets EmitText treat a single character as a text of
  // length one.
  CHAR16 Character[2] = {0, 0};
  ELEMENT_TEXT Text = {(const CHAR8 *)Character, sizeof(CHAR16)};
  // Number conversions emit and return at once. The others only choose a Text and share the
  // EmitText call at the end.
  switch (Conversion) {
  case 'p':
    // An address has no sign and is always read as 64 bits. The zero padding takes effect only if
    // the format gives a width.
    Element.Flags &= ~(SIGN_PREFIX | BLANK_PREFIX);
    Element.Flags |= LONG_ARGUMENT | ZERO_PAD | HEX_RADIX;
    EmitNumber(Out, Element, Arguments);
    return Format + BytesPerFormatCharacter;
  case 'X':
    // This, not the case of the digits, is what sets 'X' apart from 'x': for 0xBEEF, "%8X" prints
    // "0000BEEF" and "%8x" pads with blanks.
    Element.Flags |= ZERO_PAD | HEX_RADIX;
    EmitNumber(Out, Element, Arguments);
    return Format + BytesPerFormatCharacter;
  case 'x':
    Element.Flags |= HEX_RADIX;
    EmitNumber(Out, Element, Arguments);
    return Format + BytesPerFormatCharacter;
  case 'u':
    Element.Flags &= ~SIGN_PREFIX;
    Element.Flags |= UNSIGNED_VALUE;
    EmitNumber(Out, Element, Arguments);
    return Format + BytesPerFormatCharacter;
  case 'd':
    EmitNumber(Out, Element, Arguments);
    return Format + BytesPerFormatCharacter;
  case 'a':
  case 's':
  case 'S': {
    const VOID *String = NextPointer(Arguments);
    if ((Element.Flags & PRECISION_GIVEN) == 0) {
      // With the default of 1 left in place, an empty string would print as one blank.
      Element.Precision = 0;
    }
    // The substitute text obeys width and precision as well, so "%.3a" with a null pointer prints
    // "<nu".
    if (String == NULL) {
      Text = {mNullString, 1};
    } else if (Conversion == 'a') {
      Text = {(const CHAR8 *)String, 1};
    } else {
      Element.Flags |= UNICODE_ARGUMENT;
      Text = {(const CHAR8 *)String, sizeof(CHAR16)};
    }
    break;
  }
  case 'c':
    // Keeps the low 16 bits, of which 8-bit output then writes the low byte.
    Character[0] = (CHAR16)NextArgument(Arguments, FALSE);
    break;
  case 'g': {
    // A GUID may sit at any address: no member is read through a GUID pointer.
    const UINT8 *Guid = (const UINT8 *)NextPointer(Arguments);
    if (Guid == NULL) {
      Text = {mNullGuid, 1};
      break;
    }
    const UINT8 *Data4 = Guid + OFFSET_OF(GUID, Data4);
    FormatEngineVarArgs(Scratch, MAXIMUM_VALUE_CHARACTERS, 0, mGuidFormat,
                        (UINTN)LoadUnaligned32((const UINT32 *)(Guid + OFFSET_OF(GUID, Data1))),
                        (UINTN)LoadUnaligned16((const UINT16 *)(Guid + OFFSET_OF(GUID, Data2))),
                        (UINTN)LoadUnaligned16((const UINT16 *)(Guid + OFFSET_OF(GUID, Data3))), (UINTN)Data4[0],
                        (UINTN)Data4[1], (UINTN)Data4[2], (UINTN)Data4[3], (UINTN)Data4[4], (UINTN)Data4[5],
                        (UINTN)Data4[6], (UINTN)Data4[7]);
    Text = {Scratch, 1};
    break;
  }
  case 't': {
    const EFI_TIME *Time = (const EFI_TIME *)NextPointer(Arguments);
    if (Time == NULL) {
      Text = {mNullTime, 1};
      break;
    }
    // Seconds and the fields after them are not printed. The members are read directly, so unlike
    // the GUID above this structure must be properly aligned.
    FormatEngineVarArgs(Scratch, MAXIMUM_VALUE_CHARACTERS, 0, mTimeFormat, (UINTN)Time->Month, (UINTN)Time->Day,
                        (UINTN)Time->Year, (UINTN)Time->Hour, (UINTN)Time->Minute);
    Text = {Scratch, 1};
    break;
  }
  case 'r':
    Text = {StatusText((EFI_STATUS)NextArgument(Arguments, TRUE), Scratch), 1};
    break;
  case '\n':
  case '\r':
    // A line end directly after '%' is treated as in plain text, but width and precision apply to
    // it.
    Format = LineEndText(Format, BytesPerFormatCharacter, Conversion, Text);
    break;
  case 0:
    // The format ended inside the element: only the width fill remains.
    EmitText(Out, Element, Text);
    return Format;
  default:
    // Any other character stands for itself, which is how "%%" prints a percent sign; "%5q" prints
    // four blanks and "q".
    Character[0] = (CHAR16)Conversion;
    break;
  }
  EmitText(Out, Element, Text);
  return Format + BytesPerFormatCharacter;
}

// One element of plain text; returns the position after it.
const CHAR8 *FormatPlain(FORMAT_OUTPUT &Out, const CHAR8 *Format, UINTN BytesPerFormatCharacter, UINTN Character)
{
  if (Character == '\n' || Character == '\r') {
    ELEMENT_TEXT Text;
    Format = LineEndText(Format, BytesPerFormatCharacter, Character, Text);
    // The space is tested for every character, so a line end may be cut after its CR when one slot
    // is left.
    for (UINTN Index = 0; TextCharacter(Text, Index) != 0 && !OutputFull(Out); Index++) {
      Emit(Out, 1, TextCharacter(Text, Index));
    }
    return Format + BytesPerFormatCharacter;
  }
  Emit(Out, 1, Character);
  return Format + BytesPerFormatCharacter;
}

} // namespace

// Writes no terminator and stops at EndBuffer, so the returned position never passes it when
// output characters fit the range evenly. A count of zero or less writes nothing.
CHAR8 *EmitRepeated(CHAR8 *Buffer, const CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN BytesPerCharacter)
{
  for (INTN Index = 0; Index < Count && Buffer < EndBuffer; Index++) {
    Buffer[0] = (CHAR8)(Character & 0xFF);
    if (BytesPerCharacter != 1) {
      Buffer[1] = (CHAR8)((Character >> 8) & 0xFF);
    }
    Buffer += BytesPerCharacter;
  }
  return Buffer;
}

CHAR8 *DigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix)
{
  *Buffer = 0;
  // The body runs at least once, so 0 yields one digit. For 180 in radix 10 the buffer holds NUL,
  // '0', '8', '1' and the result points at the '1'. A 64-bit decimal value needs up to 21 bytes.
  do {
    UINT32 Remainder = 0;
    Value = DivU64x32Remainder(Value, (UINT32)Radix, &Remainder);
    *(++Buffer) = mHexDigits[Remainder];
  } while (Value != 0);
  return Buffer;
}

// BufferSize counts output characters including the terminator, not bytes. The checks come first
// and return 0 without touching the buffer; after them the text is always terminated, even when it
// was cut.
UINTN EFIAPI FormatEngine(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, VA_LIST VaListMarker,
                          BASE_LIST BaseListMarker)
{
  const BOOLEAN CountOnly = (Flags & FORMAT_COUNT_ONLY) != 0;
  const UINTN BytesPerOutputCharacter = (Flags & FORMAT_UNICODE_OUTPUT) != 0 ? sizeof(CHAR16) : 1;
  const UINTN BytesPerFormatCharacter = (Flags & FORMAT_UNICODE_FORMAT) != 0 ? sizeof(CHAR16) : 1;

  if (BufferSize != 0 && !CountOnly) {
    ASSERT((Buffer != NULL));
    if (Buffer == NULL) {
      return 0;
    }
  }
  if (CountOnly || BufferSize != 0) {
    ASSERT((Format != NULL));
    if (Format == NULL) {
      return 0;
    }
  }
  // clang-format off
  if (BytesPerOutputCharacter == sizeof(CHAR16)) {
    // A maximum of 0 switches the limit off. The same rule holds for the other length checks
    // below.
    if (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength != 0) {
      ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));
      if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
        return 0;
      }
    }
  } else if (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength != 0) {
    ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      return 0;
    }
  }
  if (BytesPerFormatCharacter == sizeof(CHAR16)) {
    if (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength != 0) {
      ASSERT((StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));
      // Looks at most one character past the maximum, which is enough to tell that the format is
      // too long without scanning all of it.
      if (StrnLenS ((const CHAR16 *)Format, (UINTN)_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1) > _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
        return 0;
      }
    }
  } else if (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength != 0) {
    ASSERT((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    if (AsciiStrnLenS (Format, (UINTN)_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      return 0;
    }
  }
  // clang-format on
  if (!CountOnly && BufferSize == 0) {
    // Placed after the format checks, so that an overlong format is reported even for a call with
    // no room to write.
    return 0;
  }

  FORMAT_OUTPUT Out = {nullptr, nullptr, BytesPerOutputCharacter, 0};
  if (!CountOnly) {
    Out.Buffer = Buffer;
    // Leaves the last character free for the terminator: 8 Unicode characters end at byte 14 of
    // 16.
    Out.EndBuffer = Buffer + (BufferSize - 1) * BytesPerOutputCharacter;
  }
  FORMAT_ARGUMENTS Arguments;
  // The engine consumes its own copy, so the caller still has to end the list it passed in.
  VA_COPY(Arguments.VaList, VaListMarker);
  Arguments.BaseList = BaseListMarker;

  while (TRUE) {
    const UINTN Character = FormatCharacter(Format, BytesPerFormatCharacter);
    // A full buffer ends the pass here, and the rest of the format and its arguments are left
    // unread.
    if (Character == 0 || OutputFull(Out)) {
      break;
    }
    if (Character == '%') {
      Format = FormatConversion(Out, Format, BytesPerFormatCharacter, Arguments);
    } else {
      Format = FormatPlain(Out, Format, BytesPerFormatCharacter, Character);
    }
  }
  VA_END(Arguments.VaList);

  if (CountOnly) {
    return Out.Count;
  }
  ASSERT(Buffer != NULL);
  // Always has room, since Out.Buffer never moves past the slot that EndBuffer reserves.
  Out.Buffer[0] = 0;
  if (BytesPerOutputCharacter != 1) {
    Out.Buffer[1] = 0;
  }
  return (UINTN)(Out.Buffer - Buffer) / BytesPerOutputCharacter;
}

// Used within the engine for GUID, time and status texts. Such a nested call has its own output
// and argument state and leaves the outer element untouched.
UINTN EFIAPI FormatEngineVarArgs(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Length = FormatEngine(Buffer, BufferSize, Flags, Format, Marker, nullptr);
  VA_END(Marker);
  return Length;
}

namespace {

// At End the character is dropped and the position stays, so callers can go on writing a number
// that is cut by its width.
CHAR8 *WriteTextCharacter(CHAR8 *Position, const CHAR8 *End, CHAR8 Character, UINTN Increment)
{
  if (Position >= End) {
    return Position;
  }
  Position[0] = Character;
  if (Increment != 1) {
    Position[1] = 0;
  }
  return Position + Increment;
}

} // namespace

RETURN_STATUS EFIAPI ValueToTextWorker(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width,
                                       UINTN Increment)
{
  // clang-format off
  ASSERT((Buffer != NULL));
  if (Buffer == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  if (Increment == 1 && _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength != 0) {
    ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    if (BufferSize > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
      return RETURN_INVALID_PARAMETER;
    }
  }
  if (Increment == 2 && _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength != 0) {
    // BufferSize is in bytes here, so the limit is scaled by the character size, unlike the
    // character counts compared in FormatEngine.
    ASSERT((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1));
    if (BufferSize > (UINTN)_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength * sizeof (CHAR16) + 1) {
      return RETURN_INVALID_PARAMETER;
    }
  }
  ASSERT(((Flags & ~(VALUE_TEXT_LEFT_JUSTIFY | VALUE_TEXT_COMMA | VALUE_TEXT_ZERO_PAD | VALUE_TEXT_HEX)) == 0));
  if ((Flags & ~(VALUE_TEXT_LEFT_JUSTIFY | VALUE_TEXT_COMMA | VALUE_TEXT_ZERO_PAD | VALUE_TEXT_HEX)) != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  ASSERT((((Flags & VALUE_TEXT_COMMA) == 0) || ((Flags & VALUE_TEXT_HEX) == 0)));
  if ((Flags & VALUE_TEXT_COMMA) != 0 && (Flags & VALUE_TEXT_HEX) != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  ASSERT((Width < MAXIMUM_VALUE_CHARACTERS));
  if (Width >= MAXIMUM_VALUE_CHARACTERS) {
    return RETURN_INVALID_PARAMETER;
  }
  // clang-format on

  if (Width == 0 || (Flags & VALUE_TEXT_COMMA) != 0) {
    // Zeros need a width to fill up to, and they would not fit into comma groups.
    Flags &= ~(UINTN)VALUE_TEXT_ZERO_PAD;
  }
  if (Width == 0) {
    // No width means no cap of the caller's own; the largest accepted width takes its place.
    Width = MAXIMUM_VALUE_CHARACTERS - 1;
  }
  const BOOLEAN Hex = (Flags & VALUE_TEXT_HEX) != 0;
  const BOOLEAN Negative = !Hex && Value < 0;
  const BOOLEAN ZeroPad = (Flags & VALUE_TEXT_ZERO_PAD) != 0;
  const BOOLEAN Comma = (Flags & VALUE_TEXT_COMMA) != 0;
  // Hexadecimal output shows the bit pattern, so only decimal values are negated. The cast comes
  // first so that the smallest INT64 does not overflow.
  const UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;

  CHAR8 Scratch[MAXIMUM_VALUE_CHARACTERS];
  const UINTN Digits = (UINTN)(DigitsReversed(Scratch, Magnitude, Hex ? 16 : 10) - Scratch);
  UINTN Count = Width;
  if (!ZeroPad) {
    // For -1234567 with commas this is 7 digits, a sign and 2 commas, 10 in all. Without zero
    // padding the width is only an upper limit, and short texts are not filled up.
    Count = Digits + (Negative ? 1 : 0) + (Comma ? (Digits - 1) / 3 : 0);
    if (Count > Width) {
      // A number that is too long loses its last digits: 12345 with width 3 becomes "123".
      Count = Width;
    }
  }

  Width = Count;
  ASSERT((BufferSize >= (Width + 1) * Increment));
  // Tested before the first write, so a buffer that is too small is left unchanged.
  if ((Count + 1) * Increment > BufferSize) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  // Marks both where characters stop being accepted and where the terminator goes.
  CHAR8 *const End = Buffer + Count * Increment;
  CHAR8 *Position = Buffer;
  if (Negative) {
    Position = WriteTextCharacter(Position, End, '-', Increment);
    // The sign takes one place of the width, so -42 with width 6 gets 5 - 2 = 3 zeros and prints
    // as "-00042".
    Count--;
  }
  for (UINTN Index = Digits; ZeroPad && Index < Count; Index++) {
    Position = WriteTextCharacter(Position, End, '0', Increment);
  }
  for (UINTN Index = Digits; Index > 0; Index--) {
    Position = WriteTextCharacter(Position, End, Scratch[Index], Increment);
    if (Comma && Index > 1 && (Index - 1) % 3 == 0) {
      Position = WriteTextCharacter(Position, End, ',', Increment);
    }
  }
  // Position has reached End by now, as Count is either the exact length, the zero-padded width or
  // a cut, so no gap is left before the terminator.
  End[0] = 0;
  if (Increment != 1) {
    End[1] = 0;
  }
  return RETURN_SUCCESS;
}

// Number text of command arguments: tests and conversions, decimal or hexadecimal.
#include <Library/BaseLib.h>
#include <Library/ShellParameterLib.h>

namespace {

// Checks and converts number text in two layers. IsNumberText judges the form, and the two Strict
// converters compute the value, guarding against overflow but simply stopping at the first
// character that is not a digit. StringToUint64 joins them, testing the form before converting.
// The UINTN wrappers turn any failure into MAX_UINTN, which a caller cannot tell from a real value
// of that size.
inline constexpr UINT64 MaxUint64 = ~(UINT64)0;

// Skips tabs and spaces, then leading zeros.
const CHAR16 *SkipBlanksAndZeros(const CHAR16 *String)
{
  while (*String == u' ' || *String == u'\t') {
    String++;
  }
  // Dropping the zeros turns "0x1F" into "x1F", which is why the hexadecimal converter looks for a
  // bare x.
  while (*String == u'0') {
    String++;
  }
  return String;
}

} // namespace

BOOLEAN EFIAPI IsHexDigitChar(CHAR16 Char)
{
  return (Char >= u'0' && Char <= u'9') || (Char >= u'a' && Char <= u'f') || (Char >= u'A' && Char <= u'F');
}

BOOLEAN EFIAPI IsDecimalDigitChar(CHAR16 Char)
{
  return Char >= u'0' && Char <= u'9';
}

UINTN EFIAPI HexDigitCharValue(CHAR16 Char)
{
  if (IsDecimalDigitChar(Char)) {
    return (UINTN)(Char - u'0');
  }
  // Char must already be a hexadecimal digit, as nothing is checked here. A is 0x41, and 0x41 -
  // 0x37 = 10; f is raised to F, 0x46, and gives 15.
  return (UINTN)(ToUpperChar(Char) - 0x37);
}

BOOLEAN EFIAPI IsNumberText(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers)
{
  if (String == NULL) {
    return FALSE;
  }
  BOOLEAN Hex = ForceHex;
  if (*String == u'-') {
    String++;
  }
  if (*String == CHAR_NULL) {
    return FALSE;
  }
  BOOLEAN LeadingZero = FALSE;
  while (*String == u'0') {
    LeadingZero = TRUE;
    String++;
  }
  if (*String == u'x' || *String == u'X') {
    // An x counts as a prefix only after a zero, so "x1F" is refused.
    if (!LeadingZero) {
      return FALSE;
    }
    Hex = TRUE;
    String++;
  }
  for (; *String != CHAR_NULL; String++) {
    if (TimeNumbers && *String == u':') {
      continue;
    }
    // What follows the space is not looked at: "12 zz" is number text when StopAtSpace is set.
    if (StopAtSpace && *String == u' ') {
      return TRUE;
    }
    if (Hex ? !IsHexDigitChar(*String) : !IsDecimalDigitChar(*String)) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS EFIAPI HexTextToUint64Strict(const CHAR16 *String, UINT64 *Value, BOOLEAN StopAtSpace)
{
  if (String == NULL || Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  String = SkipBlanksAndZeros(String);
  // A blank right after the "x" is refused; after zeros alone it ends the number as any
  // non-digit does.
  if (*String == u'x' || *String == u'X') {
    String++;
    if (*String == u' ') {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINT64 Result = 0;
  while (IsHexDigitChar(*String)) {
    UINTN Digit = HexDigitCharValue(*String);
    // Tests before multiplying, so the sum cannot wrap. Sixteen F digits just fit; a seventeenth
    // digit gives EFI_DEVICE_ERROR and leaves *Value untouched.
    if (Result > (MaxUint64 - Digit) / 16) {
      return EFI_DEVICE_ERROR;
    }
    Result = Result * 16 + Digit;
    String++;
    if (StopAtSpace && *String == u' ') {
      break;
    }
  }
  *Value = Result;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DecimalTextToUint64Strict(const CHAR16 *String, UINT64 *Value, BOOLEAN StopAtSpace)
{
  if (String == NULL || Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  String = SkipBlanksAndZeros(String);
  UINT64 Result = 0;
  while (IsDecimalDigitChar(*String)) {
    UINTN Digit = (UINTN)(*String - u'0');
    // At 1844674407370955161 a further 5 gives exactly the maximum and passes; a 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (Result > (MaxUint64 - Digit) / 10) {
      return EFI_DEVICE_ERROR;
    }
    Result = Result * 10 + Digit;
    String++;
    if (StopAtSpace && *String == u' ') {
      break;
    }
  }
  *Value = Result;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StringToUint64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace)
{
  if (!IsNumberText(String, ForceHex, StopAtSpace, FALSE)) {
    // Text that fails as decimal gets a second chance as hexadecimal: "1F" is accepted and becomes
    // 31.
    if (ForceHex || !IsNumberText(String, TRUE, StopAtSpace, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    ForceHex = TRUE;
  }
  while (*String == u' ') {
    String++;
  }
  // The test is repeated because, with StopAtSpace, a leading space ended the first one before any
  // digit was seen: " zz" passes there and fails here.
  if (*String == CHAR_NULL || !IsNumberText(String, ForceHex, StopAtSpace, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  // A signed text is number text, but it has no unsigned value: the converters would stop
  // at the sign and give 0.
  if (*String == u'-') {
    return Value == NULL ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }

  UINT64 Result = 0;
  EFI_STATUS Status;
  if (ForceHex || StrCompareN(String, u"0x", 2) == 0 || StrCompareN(String, u"0X", 2) == 0) {
    Status = HexTextToUint64Strict(String, &Result, StopAtSpace);
  } else {
    Status = DecimalTextToUint64Strict(String, &Result, StopAtSpace);
  }
  if (Value == NULL) {
    // Without a Value the call only tests the text, and EFI_NOT_FOUND is the answer for a good
    // number. IsValidNumber relies on exactly this code, so text that overflows is not valid.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    *Value = Result;
  }
  return Status;
}

BOOLEAN EFIAPI IsValidNumber(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace)
{
  return StringToUint64(String, nullptr, ForceHex, StopAtSpace) == EFI_NOT_FOUND;
}

UINTN EFIAPI StringToUintn(const CHAR16 *String)
{
  // Text that is not decimal is forced to hexadecimal. NULL also lands here and ends as MAX_UINTN.
  BOOLEAN ForceHex = !IsNumberText(String, FALSE, TRUE, FALSE);
  UINT64 Value = 0;
  if (EFI_ERROR(StringToUint64(String, &Value, ForceHex, TRUE))) {
    return MAX_UINTN;
  }
  return (UINTN)Value;
}

UINTN EFIAPI HexTextToUintn(const CHAR16 *String)
{
  UINT64 Value = 0;
  // Hexadecimal is forced even without a prefix, so "10" gives 16.
  if (EFI_ERROR(StringToUint64(String, &Value, TRUE, TRUE))) {
    return MAX_UINTN;
  }
  return (UINTN)Value;
}

// Bounded string copy and append, conversions, and text to numbers and addresses.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Assertion and constraint texts are stringized as written, so their spacing is kept.
// clang-format off
#define ASSERT_UNICODE_ALIGNED(Pointer) ASSERT (((UINTN) Pointer & 0x00000001) == 0)
// clang-format on

// A failed constraint check reports the condition and ends the routine with Status.
#define SAFE_STRING_CONSTRAINT_CHECK(Expression, Status)                                                               \
  do {                                                                                                                 \
    if (!(Expression)) {                                                                                               \
      SafeStringConstraintReport(__LINE__, __func__, #Expression, Status);                                             \
      return Status;                                                                                                   \
    }                                                                                                                  \
  } while (FALSE)

// The same, for a worker that serves routines of several names.
#define SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, Expression, Status)                                                   \
  do {                                                                                                                 \
    if (!(Expression)) {                                                                                               \
      SafeStringConstraintReport(__LINE__, Routine, #Expression, Status);                                              \
      return Status;                                                                                                   \
    }                                                                                                                  \
  } while (FALSE)

namespace {

// Copies, appends and converts strings within a stated destination size, and turns text into
// integers, addresses, GUIDs and bytes. The string routines check their arguments, measure the
// source no further than the room allows, test that it fits and does not overlap, and then write,
// so a refused call leaves the destination unchanged. The UTF-16 copy, append and number routines
// are thin wrappers that pass their own name to a shared worker for its reports. The address and
// GUID parsers build on the number and hex routines and fill the result once parsing has
// succeeded.
constexpr UINTN kIpv4Bytes = 4;
constexpr UINTN kIpv6Bytes = 16;
// Prefix length given back when the text has none. Accepted ones end at 32 for IPv4 and 128 for
// IPv6, so 0xFF cannot be mistaken for one.
constexpr UINTN kNoPrefix = 0xFF;

VOID SafeStringConstraintReport(int Line, const CHAR8 *Routine, const CHAR8 *Condition, RETURN_STATUS Status)
{
  DEBUG((DEBUG_VERBOSE, "%a(%d) %a: SAFE_STRING_CONSTRAINT_CHECK(%a) failed.  Return %r\n", __FILE__, Line, Routine,
         Condition, Status));
}

// Checks shared by the text-to-number routines.
RETURN_STATUS CheckNumberText(const CHAR8 *Routine, const CHAR16 *String, const VOID *Data)
{
  ASSERT_UNICODE_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (Data != NULL), RETURN_INVALID_PARAMETER);
  // Measuring up to RSIZE_MAX + 1 characters is enough to tell a string at the limit from a longer
  // one without reading further. A limit of 0 turns the check off.
  if (RSIZE_MAX != 0) {
    // clang-format off
    SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (StrnLenS (String, RSIZE_MAX + 1) <= RSIZE_MAX), RETURN_INVALID_PARAMETER);
    // clang-format on
  }
  return RETURN_SUCCESS;
}

// Blanks go first and zeros second, so the result may stand right behind a zero; HexToUint64 looks
// back at it to recognise "0x". Text such as "0 5" stops at the inner space.
const CHAR16 *SkipBlanksAndZeros(const CHAR16 *String)
{
  while (*String == u' ' || *String == u'\t') {
    String++;
  }
  while (*String == u'0') {
    String++;
  }
  return String;
}

VOID SetEnd(CHAR16 **EndPointer, const CHAR16 *At)
{
  if (EndPointer != NULL) {
    *EndPointer = const_cast<CHAR16 *>(At);
  }
}

// Text without digits is not an error: it gives 0, with EndPointer at the first character behind
// the blanks. Callers that need a digit must test for one themselves.
RETURN_STATUS DecimalToUint64(const CHAR8 *Routine, const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data)
{
  RETURN_STATUS Status = CheckNumberText(Routine, String, Data);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  SetEnd(EndPointer, String);
  String = SkipBlanksAndZeros(String);
  *Data = 0;
  while (IsDecimalChar(*String)) {
    UINT64 Digit = *String - u'0';
    // Tested before multiplying, since the product could wrap. With 1844674407370955161 so far, a
    // 5 fits and gives MAX_UINT64, while a 6 lowers the bound to 1844674407370955160 and is
    // refused. Data is then pinned to MAX_UINT64 and EndPointer shows the digit that did not fit.
    if (*Data > (MAX_UINT64 - Digit) / 10) {
      *Data = MAX_UINT64;
      SetEnd(EndPointer, String);
      return RETURN_UNSUPPORTED;
    }
    *Data = *Data * 10 + Digit;
    String++;
  }
  SetEnd(EndPointer, String);
  return RETURN_SUCCESS;
}

RETURN_STATUS HexToUint64(const CHAR8 *Routine, const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data)
{
  RETURN_STATUS Status = CheckNumberText(Routine, String, Data);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  const CHAR16 *Start = String;
  SetEnd(EndPointer, String);
  String = SkipBlanksAndZeros(String);
  if (ToUpperChar(*String) == u'X') {
    // Only a "0x" prefix counts; a bare 'x' is no number at all.
    if (String == Start || String[-1] != u'0') {
      *Data = 0;
      return RETURN_SUCCESS;
    }
    String++;
  }
  *Data = 0;
  while (IsHexChar(*String)) {
    UINT64 Digit = HexCharValue(*String);
    // The shift must not push bits out at the top, so the largest value that can take another
    // digit is 0x0FFFFFFFFFFFFFFF. That allows 16 digits behind the leading zeros.
    if (*Data > ((MAX_UINT64 - Digit) >> 4)) {
      *Data = MAX_UINT64;
      SetEnd(EndPointer, String);
      return RETURN_UNSUPPORTED;
    }
    *Data = (*Data << 4) + Digit;
    String++;
  }
  SetEnd(EndPointer, String);
  return RETURN_SUCCESS;
}

// Destination needs room for Count + 1 characters, as the terminator is written even when Count is
// 0.
VOID CopyCharacters(CHAR16 *Destination, const CHAR16 *Source, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Destination[Index] = Source[Index];
  }
  Destination[Count] = 0;
}

// The limits a routine's sizes are held to, in the order it checks them.
enum SIZE_LIMITS : UINT8 { kUnicodeLimit, kAsciiLimit, kUnicodeThenAsciiLimit, kAsciiThenUnicodeLimit };

// The checks a bounded copy, append or conversion starts with, in their order: both
// pointers, DestMax (and the length, when the routine takes one) against their limits,
// then a destination of some room. Routine is the caller's name for the report.
RETURN_STATUS CheckCopyArguments(const CHAR8 *Routine, const VOID *Destination, const VOID *Source, UINTN DestMax,
                                 const UINTN *LengthGiven, SIZE_LIMITS Limits)
{
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (Source != NULL), RETURN_INVALID_PARAMETER);
  if (ASCII_RSIZE_MAX != 0 && (Limits == kAsciiLimit || Limits == kAsciiThenUnicodeLimit)) {
    SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (DestMax <= ASCII_RSIZE_MAX), RETURN_INVALID_PARAMETER);
  }
  if (RSIZE_MAX != 0 && Limits != kAsciiLimit) {
    SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (DestMax <= RSIZE_MAX), RETURN_INVALID_PARAMETER);
    if (LengthGiven != NULL) {
      // The local's name matters: the macro turns the condition into text, so the report reads
      // Length and not *LengthGiven.
      const UINTN Length = *LengthGiven;
      SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (Length <= RSIZE_MAX), RETURN_INVALID_PARAMETER);
    }
  }
  if (ASCII_RSIZE_MAX != 0 && Limits == kUnicodeThenAsciiLimit) {
    SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (DestMax <= ASCII_RSIZE_MAX), RETURN_INVALID_PARAMETER);
  }
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (DestMax != 0), RETURN_INVALID_PARAMETER);
  return RETURN_SUCCESS;
}

// An append's checks: the copy's, then the room behind the DestLen characters already
// there (none: the destination holds no terminator within DestMax).
RETURN_STATUS CheckAppendArguments(const CHAR8 *Routine, const VOID *Destination, const VOID *Source, UINTN DestMax,
                                   const UINTN *LengthGiven, SIZE_LIMITS Limits, UINTN DestLen, UINTN *Room)
{
  // The callers measure DestLen before this null check, which works because both length routines
  // return 0 for a null string.
  RETURN_STATUS Status = CheckCopyArguments(Routine, Destination, Source, DestMax, LengthGiven, Limits);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // DestLen was measured within DestMax, so this cannot wrap. The room includes the terminator's
  // place: a DestMax of 8 with 5 characters present leaves 3, enough for two more characters.
  const UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (CopyLen != 0), RETURN_BAD_BUFFER_SIZE);
  *Room = CopyLen;
  return RETURN_SUCCESS;
}

// The last check of the copies and appends, then the copy: SourceLen characters and a
// terminator from Source to Destination + DestLen, unless they overlap the destination.
RETURN_STATUS CopyUnlessOverlapping(const CHAR8 *Routine, CHAR16 *Destination, UINTN DestMax, UINTN DestLen,
                                    const CHAR16 *Source, UINTN SourceLen)
{
  // clang-format off
  SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on
  CopyCharacters(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// StrCpyS and StrnCpyS: without LengthGiven the whole source is copied.
RETURN_STATUS CopyString(const CHAR8 *Routine, CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                         const UINTN *LengthGiven)
{
  ASSERT_UNICODE_ALIGNED(Destination);
  ASSERT_UNICODE_ALIGNED(Source);
  RETURN_STATUS Status = CheckCopyArguments(Routine, Destination, Source, DestMax, LengthGiven, kUnicodeLimit);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  const UINTN Length = LengthGiven != NULL ? *LengthGiven : MAX_UINTN;
  UINTN SourceLen = StrnLenS(Source, MIN(DestMax, Length));
  // A Length below DestMax is sure to leave a place for the terminator, so the fit is tested just
  // in the other case. With DestMax 4, the source "ABCD" measures 4 and is refused, but a Length
  // of 3 copies "ABC".
  if (Length >= DestMax) {
    SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }
  SourceLen = MIN(SourceLen, Length);
  // The overlap test covers all DestMax characters of the destination, not just those to be
  // written, so a source lying in its unused tail is refused too.
  return CopyUnlessOverlapping(Routine, Destination, DestMax, 0, Source, SourceLen);
}

// StrCatS and StrnCatS: without LengthGiven the whole source is appended.
RETURN_STATUS AppendString(const CHAR8 *Routine, CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source,
                           const UINTN *LengthGiven)
{
  ASSERT_UNICODE_ALIGNED(Destination);
  ASSERT_UNICODE_ALIGNED(Source);
  UINTN DestLen = StrnLenS(Destination, DestMax);
  UINTN CopyLen = 0;
  RETURN_STATUS Status =
      CheckAppendArguments(Routine, Destination, Source, DestMax, LengthGiven, kUnicodeLimit, DestLen, &CopyLen);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  const UINTN Length = LengthGiven != NULL ? *LengthGiven : MAX_UINTN;
  UINTN SourceLen = StrnLenS(Source, MIN(CopyLen, Length));
  if (CopyLen <= Length) {
    SAFE_STRING_CONSTRAINT_CHECK_IN(Routine, (CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }
  SourceLen = MIN(SourceLen, Length);
  return CopyUnlessOverlapping(Routine, Destination, DestMax, DestLen, Source, SourceLen);
}

} // namespace

// Returns MaxSize when no terminator is found within that many characters. The copy and append
// routines rely on this: a source length equal to the room means that it does not fit.
UINTN EFIAPI StrnLenS(const CHAR16 *String, UINTN MaxSize)
{
  ASSERT_UNICODE_ALIGNED(String);
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN EFIAPI AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize)
{
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Compares the distance between the two starts with the size of the range that starts lower. A
// 0x10-byte range at 0x1000 overlaps one at 0x100F, as 0xF is below 0x10, but not one at 0x1010:
// ranges may touch.
BOOLEAN EFIAPI InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2)
{
  UINTN Address1 = (UINTN)Base1;
  UINTN Address2 = (UINTN)Base2;
  // Differences instead of sums, so a range at the top of memory cannot wrap.
  if (Address1 >= Address2 && Address1 - Address2 < Size2) {
    return TRUE;
  }
  if (Address2 >= Address1 && Address2 - Address1 < Size1) {
    return TRUE;
  }
  return FALSE;
}

BOOLEAN EFIAPI InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2)
{
  return !InternalSafeStringIsOverlap(Str1, Size1 * sizeof(CHAR16), Str2, Size2 * sizeof(CHAR16));
}

BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap(const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2, UINTN Size2)
{
  return !InternalSafeStringIsOverlap(Str1, Size1, Str2, Size2);
}

RETURN_STATUS EFIAPI AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source)
{
  UINTN DestLen = AsciiStrnLenS(Destination, DestMax);
  UINTN CopyLen = 0;
  RETURN_STATUS Status =
      CheckAppendArguments(__func__, Destination, Source, DestMax, nullptr, kAsciiLimit, DestLen, &CopyLen);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // Reading CopyLen characters is enough, since reaching that count already leaves no place for
  // the terminator. With DestMax 6 and "abc" present, "de" fits and "def" does not.
  UINTN SourceLen = AsciiStrnLenS(Source, CopyLen);
  SAFE_STRING_CONSTRAINT_CHECK((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CONSTRAINT_CHECK(InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[DestLen + Index] = Source[Index];
  }
  Destination[DestLen + SourceLen] = 0;
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source)
{
  return CopyString(__func__, Destination, DestMax, Source, nullptr);
}

RETURN_STATUS EFIAPI StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length)
{
  return CopyString(__func__, Destination, DestMax, Source, &Length);
}

RETURN_STATUS EFIAPI StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source)
{
  return AppendString(__func__, Destination, DestMax, Source, nullptr);
}

RETURN_STATUS EFIAPI StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length)
{
  return AppendString(__func__, Destination, DestMax, Source, &Length);
}

RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax)
{
  ASSERT_UNICODE_ALIGNED(Source);
  RETURN_STATUS Status = CheckCopyArguments(__func__, Destination, Source, DestMax, nullptr, kAsciiThenUnicodeLimit);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  UINTN SourceLen = StrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CONSTRAINT_CHECK(!InternalSafeStringIsOverlap (Destination, DestMax, (VOID *)Source, (SourceLen + 1) * sizeof(CHAR16)), RETURN_ACCESS_DENIED);
  // clang-format on
  for (; *Source != 0; Source++, Destination++) {
    // The cast below keeps the low byte, so 0x0141 would be stored as 0x41; the assertion reports
    // such a character.
    ASSERT(*Source < 0x100);
    *Destination = (CHAR8)*Source;
  }
  *Destination = 0;
  return RETURN_SUCCESS;
}

// Bytes are widened through UINT8 so that those above 0x7F are not sign-extended where CHAR8 is
// signed: 0xE9 becomes 0x00E9, not 0xFFE9.
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax)
{
  ASSERT_UNICODE_ALIGNED(Destination);
  RETURN_STATUS Status = CheckCopyArguments(__func__, Destination, Source, DestMax, nullptr, kUnicodeThenAsciiLimit);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CONSTRAINT_CHECK(!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (VOID *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on
  for (; *Source != 0; Source++, Destination++) {
    *Destination = (CHAR16)(UINT8)*Source;
  }
  *Destination = 0;
  return RETURN_SUCCESS;
}

// Passing Data on as a UINT64 pointer compiles only where UINTN and UINT64 are the same type,
// which ties this to 64-bit builds.
RETURN_STATUS EFIAPI StrDecimalToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data)
{
  return DecimalToUint64(__func__, String, EndPointer, Data);
}

RETURN_STATUS EFIAPI StrDecimalToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data)
{
  return DecimalToUint64(__func__, String, EndPointer, Data);
}

RETURN_STATUS EFIAPI StrHexToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data)
{
  return HexToUint64(__func__, String, EndPointer, Data);
}

RETURN_STATUS EFIAPI StrHexToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data)
{
  return HexToUint64(__func__, String, EndPointer, Data);
}

RETURN_STATUS EFIAPI StrToIpv4Address(const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv4_ADDRESS *Address,
                                      UINT8 *PrefixLength)
{
  ASSERT_UNICODE_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Address != NULL), RETURN_INVALID_PARAMETER);

  UINT8 LocalAddress[kIpv4Bytes];
  UINTN AddressIndex = 0;
  UINTN Prefix = kNoPrefix;
  const CHAR16 *Pointer = String;
  // The number routine would skip blanks and accept text without digits, so a digit is demanded
  // before it is called.
  if (!IsDecimalChar(*Pointer)) {
    return RETURN_UNSUPPORTED;
  }
  while (TRUE) {
    UINTN Value;
    CHAR16 *End;
    if (RETURN_ERROR(StrDecimalToUintnS(Pointer, &End, &Value))) {
      return RETURN_UNSUPPORTED;
    }
    Pointer = End;
    if (AddressIndex < kIpv4Bytes) {
      if (Value > MAX_UINT8) {
        return RETURN_UNSUPPORTED;
      }
      LocalAddress[AddressIndex++] = (UINT8)Value;
      if (AddressIndex < kIpv4Bytes) {
        if (*Pointer != u'.') {
          return RETURN_UNSUPPORTED;
        }
        Pointer++;
        if (!IsDecimalChar(*Pointer)) {
          return RETURN_UNSUPPORTED;
        }
        continue;
      }
    } else {
      if (Value > 32) {
        return RETURN_UNSUPPORTED;
      }
      Prefix = Value;
    }
    // Four bytes stored: an optional "/prefix" may follow.
    if (*Pointer != u'/') {
      break;
    }
    Pointer++;
    if (!IsDecimalChar(*Pointer)) {
      break;
    }
  }

  for (UINTN Index = 0; Index < kIpv4Bytes; Index++) {
    Address->Addr[Index] = LocalAddress[Index];
  }
  if (PrefixLength != NULL) {
    *PrefixLength = (UINT8)Prefix;
  }
  SetEnd(EndPointer, Pointer);
  return RETURN_SUCCESS;
}

// The colon behind a group is consumed at the end of that group's pass, so a colon met at the
// start of a later pass is the second of a double colon. Groups are packed into LocalAddress
// without a gap; the final loop opens it.
RETURN_STATUS EFIAPI StrToIpv6Address(const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv6_ADDRESS *Address,
                                      UINT8 *PrefixLength)
{
  ASSERT_UNICODE_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Address != NULL), RETURN_INVALID_PARAMETER);

  UINT8 LocalAddress[kIpv6Bytes];
  UINTN AddressIndex = 0;
  // kIpv6Bytes means that no double colon was seen. A real start is smaller, because a colon
  // behind sixteen stored bytes is refused.
  UINTN CompressStart = kIpv6Bytes;
  BOOLEAN ExpectPrefix = FALSE;
  UINTN Prefix = kNoPrefix;
  const CHAR16 *Pointer = String;
  while (TRUE) {
    if (!IsHexChar(*Pointer)) {
      // Only a colon may stand here, and only one double colon is allowed.
      if (ExpectPrefix || *Pointer != u':' || AddressIndex == kIpv6Bytes || CompressStart != kIpv6Bytes) {
        return RETURN_UNSUPPORTED;
      }
      Pointer++;
      CompressStart = AddressIndex;
      // At the start of the text no group has consumed a first colon, so both are read here: "::1"
      // passes and ":1" is refused.
      if (AddressIndex == 0) {
        if (*Pointer != u':') {
          return RETURN_UNSUPPORTED;
        }
        Pointer++;
      }
    }
    if (!IsHexChar(*Pointer)) {
      if (*Pointer != u'/') {
        break;
      }
      if (CompressStart != AddressIndex) {
        return RETURN_UNSUPPORTED;
      }
      ExpectPrefix = TRUE;
      Pointer++;
      continue;
    }

    UINTN Value;
    CHAR16 *End;
    if (ExpectPrefix) {
      // The hex test above lets a letter such as 'a' through to this point. The decimal routine
      // reports 0 for it without an error, so End == Pointer is what catches it.
      if (RETURN_ERROR(StrDecimalToUintnS(Pointer, &End, &Value)) || End == Pointer || Value > 128) {
        return RETURN_UNSUPPORTED;
      }
      Prefix = Value;
      Pointer = End;
      break;
    }
    // At most four characters keep the value within 0xFFFF, so the two bytes stored below hold all
    // of it, high byte first.
    if (RETURN_ERROR(StrHexToUintnS(Pointer, &End, &Value)) || End - Pointer > 4) {
      return RETURN_UNSUPPORTED;
    }
    // clang-format off
    ASSERT (AddressIndex + 1 < (sizeof (Address->Addr) / sizeof ((Address->Addr)[0])));
    // clang-format on
    LocalAddress[AddressIndex] = (UINT8)(Value >> 8);
    LocalAddress[AddressIndex + 1] = (UINT8)Value;
    AddressIndex += 2;
    Pointer = End;
    if (*Pointer == u'/') {
      ExpectPrefix = TRUE;
      Pointer++;
      continue;
    }
    if (AddressIndex == kIpv6Bytes || *Pointer != u':') {
      break;
    }
    Pointer++;
  }

  // A double colon must stand for at least one group, so "1:2:3:4:5:6:7::8", with all sixteen
  // bytes written out, is refused.
  if (CompressStart != kIpv6Bytes && AddressIndex == kIpv6Bytes) {
    return RETURN_UNSUPPORTED;
  }
  // Without a double colon all eight groups must be present: "1:2:3" stores 6 bytes and is
  // refused.
  if (CompressStart == kIpv6Bytes && AddressIndex != kIpv6Bytes) {
    return RETURN_UNSUPPORTED;
  }
  // The double colon stands for the zero bytes between the groups before and after it.
  UINTN Zeros = kIpv6Bytes - AddressIndex;
  // "fe80::1" stores FE 80 00 01 with CompressStart 2 and AddressIndex 4, so Zeros is 12: bytes 0
  // and 1 are copied, 2 to 13 are zero, and 14 and 15 take stored bytes 2 and 3.
  for (UINTN Index = 0; Index < kIpv6Bytes; Index++) {
    if (Index < CompressStart) {
      Address->Addr[Index] = LocalAddress[Index];
    } else if (Index < CompressStart + Zeros) {
      Address->Addr[Index] = 0;
    } else {
      Address->Addr[Index] = LocalAddress[Index - Zeros];
    }
  }
  if (PrefixLength != NULL) {
    *PrefixLength = (UINT8)Prefix;
  }
  SetEnd(EndPointer, Pointer);
  return RETURN_SUCCESS;
}

// Reads 36 characters and does not look at what follows them, so trailing text is not an error.
RETURN_STATUS EFIAPI StrToGuid(const CHAR16 *String, GUID *Guid)
{
  ASSERT_UNICODE_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Guid != NULL), RETURN_INVALID_PARAMETER);

  // Fields of the registry form, in text order, with the hyphen that follows each.
  struct GuidField {
    UINTN Offset;
    UINTN Digits;
  };
  // The digits add up to 32, which fill the 16 bytes below. An offset is the previous field's end
  // plus one for the hyphen, as in 9 + 4 + 1 = 14.
  static constexpr GuidField Fields[] = {{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}};
  UINT8 Bytes[16];
  UINTN ByteIndex = 0;
  for (const GuidField &Field : Fields) {
    // The order keeps a short string from being read past its end: its terminator fails either the
    // digit scan or the hyphen test before a later offset is reached.
    if (RETURN_ERROR(StrHexToBytes(String + Field.Offset, Field.Digits, Bytes + ByteIndex, Field.Digits / 2))) {
      return RETURN_UNSUPPORTED;
    }
    ByteIndex += Field.Digits / 2;
    UINTN Hyphen = Field.Offset + Field.Digits;
    if (Hyphen < 36 && String[Hyphen] != u'-') {
      return RETURN_UNSUPPORTED;
    }
  }

  // Bytes holds the text order, most significant first, so "00112233" gives a Data1 of 0x00112233
  // whatever the processor's byte order.
  Guid->Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Guid->Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Guid->Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  for (UINTN Index = 0; Index < ARRAY_SIZE(Guid->Data4); Index++) {
    Guid->Data4[Index] = Bytes[8 + Index];
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI StrHexToBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize)
{
  ASSERT_UNICODE_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK((String != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Buffer != NULL), RETURN_INVALID_PARAMETER);
  if (RSIZE_MAX != 0) {
    SAFE_STRING_CONSTRAINT_CHECK((Length <= RSIZE_MAX), RETURN_INVALID_PARAMETER);
  }
  SAFE_STRING_CONSTRAINT_CHECK(((Length & BIT0) == 0), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((MaxBufferSize >= Length / 2), RETURN_BUFFER_TOO_SMALL);

  // The scan stops at the first non-digit, so a NUL inside the range is never passed.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHexChar(String[Index])) {
      return RETURN_UNSUPPORTED;
    }
  }
  // Every digit was checked before this loop, so Buffer stays unchanged when the text is refused.
  // "1F" gives (1 << 4) | 15 = 0x1F.
  for (UINTN Index = 0; Index < Length / 2; Index++) {
    Buffer[Index] = (UINT8)((HexCharValue(String[2 * Index]) << 4) | HexCharValue(String[2 * Index + 1]));
  }
  return RETURN_SUCCESS;
}

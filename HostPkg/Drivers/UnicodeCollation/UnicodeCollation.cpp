#include "UnicodeCollation.h"

#include "Board.h"
#include "ProtocolDatabase.h"

#include <array>

namespace Host {

namespace {

// Upper-case ranges whose lower-case partners sit 0x20 above them.
struct CaseRange {
  CHAR16 First;
  CHAR16 Last;
  CHAR16 Unpaired; // a character inside the range without a partner, or 0
};
constexpr CaseRange kUpperRanges[] = {
    {u'A', u'Z', 0}, {0x00C0, 0x00DE, 0x00D7}, // U+00D7 is the multiplication sign
};
constexpr CHAR16 kCaseDistance = 0x20;

bool InUpperRange(CHAR16 Char)
{
  for (const CaseRange &Range : kUpperRanges) {
    if (Char >= Range.First && Char <= Range.Last && Char != Range.Unpaired) {
      return true;
    }
  }
  return false;
}

CHAR16 ToLower(CHAR16 Char)
{
  return InUpperRange(Char) ? CHAR16(Char + kCaseDistance) : Char;
}

CHAR16 ToUpper(CHAR16 Char)
{
  if (Char < kCaseDistance) {
    return Char;
  }
  return InUpperRange(CHAR16(Char - kCaseDistance)) ? CHAR16(Char - kCaseDistance) : Char;
}

// Characters an 8.3 name component cannot hold, besides the controls and DEL.
constexpr std::array<CHAR16, 16> kFatIllegal = {u'"', u'*', u'+', u',', u'.', u'/',  u':', u';',
                                                u'<', u'=', u'>', u'?', u'[', u'\\', u']', u'|'};

bool IsFatCharacter(CHAR16 Char)
{
  if (Char < 0x20 || Char == 0x7F || Char > 0xFF) {
    return false;
  }
  for (CHAR16 Illegal : kFatIllegal) {
    if (Char == Illegal) {
      return false;
    }
  }
  return true;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *Str1, const CHAR16 *Str2)
{
  if (Str1 == nullptr || Str2 == nullptr) {
    // No text sorts before any text.
    return (Str1 != nullptr) - (Str2 != nullptr);
  }
  while (*Str1 != 0 && ToUpper(*Str1) == ToUpper(*Str2)) {
    Str1++;
    Str2++;
  }
  return INTN(ToUpper(*Str1)) - INTN(ToUpper(*Str2));
}

bool SameIgnoringCase(CHAR16 Pattern, CHAR16 Char)
{
  return ToUpper(Pattern) == ToUpper(Char);
}

// A character is in the range when it, or its other case, lies between the bounds.
bool InRange(CHAR16 Low, CHAR16 High, CHAR16 Char)
{
  for (CHAR16 Form : {Char, ToUpper(Char), ToLower(Char)}) {
    if (Form >= Low && Form <= High) {
      return true;
    }
  }
  return false;
}

enum class ElementMatch { Yes, No, Malformed };

// Matches Char against the pattern element at Pattern (not '*') and sets Next past it.
// A set ends at the first ']'; one that is never closed is malformed.
ElementMatch MatchElement(const CHAR16 *Pattern, CHAR16 Char, const CHAR16 **Next)
{
  if (*Pattern == u'?') {
    *Next = Pattern + 1;
    return ElementMatch::Yes;
  }
  if (*Pattern != u'[') {
    *Next = Pattern + 1;
    return SameIgnoringCase(*Pattern, Char) ? ElementMatch::Yes : ElementMatch::No;
  }
  bool Found = false;
  const CHAR16 *Member = Pattern + 1;
  while (*Member != u']') {
    if (*Member == 0) {
      return ElementMatch::Malformed;
    }
    CHAR16 High = *Member;
    const CHAR16 Low = *Member;
    // "a-z" is a range; a '-' before the closing bracket is itself a member.
    if (Member[1] == u'-' && Member[2] != 0 && Member[2] != u']') {
      High = Member[2];
      Member += 3;
    } else {
      Member++;
    }
    if (InRange(Low, High, Char)) {
      Found = true;
    }
  }
  *Next = Member + 1;
  return Found ? ElementMatch::Yes : ElementMatch::No;
}

// Matching walks string and pattern once, going back only to the last '*' seen: a later
// '*' can absorb whatever an earlier one would, so no other choice needs retrying.
BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, const CHAR16 *Pattern)
{
  if (String == nullptr || Pattern == nullptr) {
    return FALSE;
  }
  const CHAR16 *StarPattern = nullptr;
  const CHAR16 *StarString = nullptr;
  while (*String != 0) {
    if (*Pattern == u'*') {
      while (*Pattern == u'*') {
        Pattern++;
      }
      StarPattern = Pattern;
      StarString = String;
      continue;
    }
    if (*Pattern != 0) {
      const CHAR16 *Next = nullptr;
      const ElementMatch Result = MatchElement(Pattern, *String, &Next);
      if (Result == ElementMatch::Malformed) {
        return FALSE;
      }
      if (Result == ElementMatch::Yes) {
        Pattern = Next;
        String++;
        continue;
      }
    }
    if (StarPattern == nullptr) {
      return FALSE;
    }
    StarString++;
    String = StarString;
    Pattern = StarPattern;
  }
  while (*Pattern == u'*') {
    Pattern++;
  }
  return *Pattern == 0 ? TRUE : FALSE;
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str)
{
  if (Str == nullptr) {
    return;
  }
  for (; *Str != 0; Str++) {
    *Str = ToLower(*Str);
  }
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str)
{
  if (Str == nullptr) {
    return;
  }
  for (; *Str != 0; Str++) {
    *Str = ToUpper(*Str);
  }
}

VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, const CHAR8 *Fat, CHAR16 *String)
{
  if (String == nullptr) {
    return;
  }
  UINTN Index = 0;
  if (Fat != nullptr) {
    for (; Index < FatSize && Fat[Index] != 0; Index++) {
      String[Index] = CHAR16(UINT8(Fat[Index]));
    }
  }
  String[Index] = 0;
}

// Writes a terminator too when the name leaves room for one.
BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, UINTN FatSize, CHAR8 *Fat)
{
  if (String == nullptr || Fat == nullptr) {
    return FALSE;
  }
  BOOLEAN Replaced = FALSE;
  UINTN Index = 0;
  for (; Index < FatSize && String[Index] != 0; Index++) {
    const CHAR16 Char = ToUpper(String[Index]);
    if (IsFatCharacter(Char)) {
      Fat[Index] = CHAR8(UINT8(Char));
      continue;
    }
    Fat[Index] = '_';
    Replaced = TRUE;
  }
  if (Index < FatSize) {
    Fat[Index] = 0;
  }
  return Replaced;
}

} // namespace

UnicodeCollation::UnicodeCollation(Board &B) : Board_(B)
{
  Collation_ = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, "eng"};
  Collation2_ = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, "en"};
  const ProtocolDatabase::InterfacePair Pairs[] = {
      {&gEfiUnicodeCollationProtocolGuid, &Collation_},
      {&gEfiUnicodeCollation2ProtocolGuid, &Collation2_},
  };
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  if (EFI_ERROR(Status_)) {
    Handle_ = nullptr;
  }
}

UnicodeCollation::~UnicodeCollation()
{
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    Board_.Protocols().DestroyHandle(Handle_);
  }
}

} // namespace Host

// String lengths, comparison and search, character tests, number texts and paths.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

FIXED_SETTING_DEFAULT(UINT32, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength, 1000000);
FIXED_SETTING_DEFAULT(UINT32, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength, 1000000);

namespace {

// Shifts the rest of the string left over Count characters at At.
VOID RemoveCharacters(CHAR16 *At, UINTN Count)
{
  CHAR16 *Source = At + Count;
  while (*Source != 0) {
    *At++ = *Source++;
  }
  *At = 0;
}

// The checks StrLen and AsciiLength make, also for the routines that walk their strings
// as far as they compare them instead of measuring them whole first: the start at once,
// the length limit for each character read at or past it. The assertions are made only
// when a check fails, with the same reports in the same order.
VOID CheckUnicodeStart(const CHAR16 *String)
{
  if (String != NULL && ((UINTN)String & 0x00000001) == 0) {
    return;
  }
  // clang-format off
  ASSERT (String != NULL);
  ASSERT (((UINTN) String & 0x00000001) == 0);
  // clang-format on
}

VOID CheckUnicodeLength(UINTN Length)
{
  ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
}

// Each of the two strings whose character at Index is not its end.
VOID CheckUnicodePair(const CHAR16 *First, const CHAR16 *Second, UINTN Index)
{
  if (First[Index] != 0) {
    CheckUnicodeLength(Index);
  }
  if (Second[Index] != 0) {
    CheckUnicodeLength(Index);
  }
}

VOID CheckAsciiStart(const CHAR8 *String)
{
  if (String == NULL) {
    ASSERT(String != NULL);
  }
}

VOID CheckAsciiLength(UINTN Length)
{
  ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
}

VOID CheckAsciiPair(const CHAR8 *First, const CHAR8 *Second, UINTN Index)
{
  if (First[Index] != 0) {
    CheckAsciiLength(Index);
  }
  if (Second[Index] != 0) {
    CheckAsciiLength(Index);
  }
}

} // namespace

UINTN EFIAPI StrLen(const CHAR16 *String)
{
  CheckUnicodeStart(String);
  // Reported above; a missing string counts as empty rather than faulting.
  if (String == NULL) {
    return 0;
  }
  // Only characters past the limit can fail the check: the walk up to it is tight, four
  // characters a step, each read only when the one before was not the end.
  const UINTN Limit = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength;
  const UINTN Bound = Limit != 0 ? Limit : MAX_UINTN;
  UINTN Length = 0;
  for (; Bound - Length >= 4; Length += 4) {
    if (String[Length] == 0) {
      return Length;
    }
    if (String[Length + 1] == 0) {
      return Length + 1;
    }
    if (String[Length + 2] == 0) {
      return Length + 2;
    }
    if (String[Length + 3] == 0) {
      return Length + 3;
    }
  }
  for (; Length < Bound; Length++) {
    if (String[Length] == 0) {
      return Length;
    }
  }
  for (; String[Length] != 0; Length++) {
    CheckUnicodeLength(Length);
  }
  return Length;
}

UINTN EFIAPI StrSize(const CHAR16 *String)
{
  return (StrLen(String) + 1) * sizeof(CHAR16);
}

UINTN EFIAPI AsciiLength(const CHAR8 *String)
{
  CheckAsciiStart(String);
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  const UINTN Limit = _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
  for (; String[Length] != 0; Length++) {
    // Only characters past the limit can fail the check, so the common walk stays tight.
    if (Limit != 0 && Length >= Limit) {
      CheckAsciiLength(Length);
    }
  }
  return Length;
}

UINTN EFIAPI AsciiStrSize(const CHAR8 *String)
{
  return AsciiLength(String) + 1;
}

INTN EFIAPI StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString)
{
  CheckUnicodeStart(FirstString);
  CheckUnicodeStart(SecondString);
  // A missing string, already reported, compares as an empty one.
  const CHAR16 *First = FirstString != NULL ? FirstString : u"";
  const CHAR16 *Second = SecondString != NULL ? SecondString : u"";
  const UINTN Limit = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength;
  UINTN Index = 0;
  while (First[Index] != 0 && First[Index] == Second[Index]) {
    if (Limit != 0 && Index >= Limit) {
      CheckUnicodePair(First, Second, Index);
    }
    Index++;
  }
  if (Limit != 0 && Index >= Limit) {
    CheckUnicodePair(First, Second, Index);
  }
  return (INTN)First[Index] - (INTN)Second[Index];
}

INTN EFIAPI StrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length)
{
  if (Length == 0) {
    return 0;
  }
  CheckUnicodeStart(FirstString);
  CheckUnicodeStart(SecondString);
  const UINTN Limit = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength;
  if (Limit != 0 && Length > Limit) {
    ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  }
  const CHAR16 *First = FirstString != NULL ? FirstString : u"";
  const CHAR16 *Second = SecondString != NULL ? SecondString : u"";
  // The last character compared is at Length - 1.
  const UINTN Last = Length - 1;
  UINTN Index = 0;
  while (Index < Last && First[Index] != 0 && Second[Index] != 0 && First[Index] == Second[Index]) {
    if (Limit != 0 && Index >= Limit) {
      CheckUnicodePair(First, Second, Index);
    }
    Index++;
  }
  if (Limit != 0 && Index >= Limit) {
    CheckUnicodePair(First, Second, Index);
  }
  return (INTN)First[Index] - (INTN)Second[Index];
}

INTN EFIAPI AsciiStrCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length)
{
  if (Length == 0) {
    return 0;
  }
  CheckAsciiStart(FirstString);
  CheckAsciiStart(SecondString);
  const UINTN Limit = _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
  if (Limit != 0 && Length > Limit) {
    ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  }
  const CHAR8 *First = FirstString != NULL ? FirstString : "";
  const CHAR8 *Second = SecondString != NULL ? SecondString : "";
  const UINTN Last = Length - 1;
  UINTN Index = 0;
  while (Index < Last && First[Index] != 0 && Second[Index] != 0 && First[Index] == Second[Index]) {
    if (Limit != 0 && Index >= Limit) {
      CheckAsciiPair(First, Second, Index);
    }
    Index++;
  }
  if (Limit != 0 && Index >= Limit) {
    CheckAsciiPair(First, Second, Index);
  }
  return (INTN)(UINT8)First[Index] - (INTN)(UINT8)Second[Index];
}

CHAR16 *EFIAPI StrStr(const CHAR16 *String, const CHAR16 *SearchString)
{
  CheckUnicodeStart(String);
  // The search string is read whole at the first position anyway.
  StrLen(SearchString);
  if (String == NULL || SearchString == NULL) {
    return nullptr;
  }
  if (*SearchString == 0) {
    return const_cast<CHAR16 *>(String);
  }
  const UINTN Limit = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength;
  for (UINTN Index = 0; String[Index] != 0; Index++) {
    if (Limit != 0 && Index >= Limit) {
      CheckUnicodeLength(Index);
    }
    const CHAR16 *Match = String + Index;
    const CHAR16 *Search = SearchString;
    while (*Match != 0 && *Match == *Search) {
      Match++;
      Search++;
    }
    if (*Search == 0) {
      return const_cast<CHAR16 *>(String + Index);
    }
    // The text ended before the search string did: no later position can match.
    if (*Match == 0) {
      return nullptr;
    }
  }
  return nullptr;
}

BOOLEAN EFIAPI IsDecimalChar(CHAR16 Char)
{
  return (BOOLEAN)(Char >= u'0' && Char <= u'9');
}

BOOLEAN EFIAPI IsHexChar(CHAR16 Char)
{
  return (BOOLEAN)(IsDecimalChar(Char) || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f'));
}

CHAR16 EFIAPI ToUpperChar(CHAR16 Char)
{
  if (Char >= u'a' && Char <= u'z') {
    return (CHAR16)(Char - (u'a' - u'A'));
  }
  return Char;
}

UINTN EFIAPI HexCharValue(CHAR16 Char)
{
  if (IsDecimalChar(Char)) {
    return Char - u'0';
  }
  return ToUpperChar(Char) - u'A' + 10;
}

UINTN EFIAPI DecimalTextToUintn(const CHAR16 *String)
{
  UINTN Result = 0;
  StrDecimalToUintnS(String, nullptr, &Result);
  return Result;
}

UINT64 EFIAPI DecimalTextToUint64(const CHAR16 *String)
{
  UINT64 Result = 0;
  StrDecimalToUint64S(String, nullptr, &Result);
  return Result;
}

UINTN EFIAPI HexTextToUintnValue(const CHAR16 *String)
{
  UINTN Result = 0;
  StrHexToUintnS(String, nullptr, &Result);
  return Result;
}

UINT64 EFIAPI HexTextToUint64(const CHAR16 *String)
{
  UINT64 Result = 0;
  StrHexToUint64S(String, nullptr, &Result);
  return Result;
}

BOOLEAN EFIAPI PathDropLastItem(CHAR16 *Path)
{
  if (Path == NULL) {
    return FALSE;
  }
  // The cut keeps the separator: after the last '\' that ends an item, or after a
  // volume's ':' that is followed by a relative item.
  CHAR16 *Cut = nullptr;
  for (CHAR16 *Walker = Path; *Walker != 0; Walker++) {
    if (*Walker == u'\\' && Walker[1] != 0) {
      Cut = Walker + 1;
    } else if (*Walker == u':' && Walker[1] != 0 && Walker[1] != u'\\') {
      Cut = Walker + 1;
    }
  }
  if (Cut == nullptr) {
    return FALSE;
  }
  *Cut = 0;
  return TRUE;
}

CHAR16 *EFIAPI PathNormalize(CHAR16 *Path)
{
  if (Path == NULL) {
    return nullptr;
  }
  for (CHAR16 *Walker = Path; *Walker != 0; Walker++) {
    if (*Walker == u'/') {
      *Walker = u'\\';
    }
  }
  CHAR16 *Found;
  while ((Found = StrStr(Path, u"\\\\")) != nullptr) {
    RemoveCharacters(Found, 1);
  }
  while ((Found = StrStr(Path, u"\\.\\")) != nullptr) {
    RemoveCharacters(Found, 2);
  }
  UINTN Length = StrLen(Path);
  if (Length >= 2 && Path[Length - 2] == u'\\' && Path[Length - 1] == u'.') {
    Path[Length - 1] = 0;
  }
  while ((Found = StrStr(Path, u"\\..")) != nullptr) {
    CHAR16 After = Found[3];
    if (After != u'\\' && After != 0) {
      break;
    }
    // The rest stays in place while the head is cut; it is copied back behind the
    // shortened head, which ends before it, so a forward copy is safe.
    CHAR16 *Rest = After == u'\\' ? Found + 4 : nullptr;
    Found[1] = 0;
    if (!PathDropLastItem(Path) && Path[0] != u'\\' && StrStr(Path, u":") == nullptr) {
      // The head is the one item of a relative path: it goes, unless it is a dot item
      // that only the caller's current directory can resolve.
      if (StrCompare(Path, u".\\") == 0 || StrCompare(Path, u"..\\") == 0) {
        Found[1] = u'.';
        break;
      }
      Path[0] = 0;
    }
    if (Rest != nullptr) {
      CHAR16 *Tail = Path + StrLen(Path);
      while (*Rest != 0) {
        *Tail++ = *Rest++;
      }
      *Tail = 0;
    }
  }
  return Path;
}

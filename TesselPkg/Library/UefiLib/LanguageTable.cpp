// Language codes and the language/string tables behind component names.
//
// A language list is ASCII codes separated by ';' (a run of ';' is one separator); in
// ISO 639-2 mode a supported-language text is three-letter codes run together.
#include <Library/UefiLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Matches language codes against supported lists and keeps a growable table that maps languages to
// strings. Lookup and insertion both test the language against the supported list first, then scan
// the table rows. A table is an array that ends at a row with a null Language, and it owns the
// text its rows point to. AddLanguageString replaces the array on success, and
// FreeLanguageStringTable releases the array and its texts.
constexpr UINTN kIso639CodeLength = 3;

// The length of the code at List (up to ';' or the end).
UINTN CodeLength(const CHAR8 *List)
{
  UINTN Length = 0;
  while (List[Length] != '\0' && List[Length] != ';') {
    Length++;
  }
  return Length;
}

const CHAR8 *SkipSeparators(const CHAR8 *List)
{
  while (*List == ';') {
    List++;
  }
  return List;
}

// A Right string shorter than Count ends the comparison at its terminator, as long as Left has no
// terminator within Count. A Count of zero matches anything, so callers skip separators first to
// avoid empty codes.
BOOLEAN SameChars(const CHAR8 *Left, const CHAR8 *Right, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The three-letter codes of Supported, read until fewer than three characters remain.
BOOLEAN InIso639List(const CHAR8 *Supported, const CHAR8 *Language)
{
  // SameIso639Code reads three bytes unconditionally, so a shorter language must be turned away
  // here. Characters after the third are ignored.
  if (AsciiStrnLenS(Language, kIso639CodeLength) < kIso639CodeLength) {
    return FALSE;
  }
  for (const CHAR8 *Code = Supported; AsciiStrnLenS(Code, kIso639CodeLength) == kIso639CodeLength;
       Code += kIso639CodeLength) {
    if (SameIso639Code(Code, Language)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS SupportedLanguageTest(const CHAR8 *Language, const CHAR8 *Supported, BOOLEAN Iso639Language)
{
  if (Iso639Language) {
    return InIso639List(Supported, Language) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  return LanguageInList(Supported, Language);
}

// TRUE when Language starts with one whole code of the row's list.
BOOLEAN RowMatches(const CHAR8 *RowLanguages, const CHAR8 *Language)
{
  for (const CHAR8 *Code = SkipSeparators(RowLanguages); *Code != '\0'; Code = SkipSeparators(Code)) {
    const UINTN Length = CodeLength(Code);
    // The end of Language is not checked: a row "en" matches "en-US", but a row "en-US" does not
    // match "en".
    if (SameChars(Code, Language, Length)) {
      return TRUE;
    }
    Code += Length;
  }
  return FALSE;
}

UINTN RowCount(const LANGUAGE_STRING_ENTRY *Table)
{
  UINTN Count = 0;
  while (Table != NULL && Table[Count].Language != NULL) {
    Count++;
  }
  return Count;
}

} // namespace

BOOLEAN EFIAPI SameIso639Code(const CHAR8 *Language1, const CHAR8 *Language2)
{
  return ReadThreeByteValue(Language1) == ReadThreeByteValue(Language2);
}

// Bytes are read one at a time with the lowest first, so the buffer needs no alignment. For
// example, "eng" gives 0x676E65.
UINT32 EFIAPI ReadThreeByteValue(const VOID *Buffer)
{
  ASSERT(Buffer != NULL);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16);
}

EFI_STATUS EFIAPI LanguageInList(const CHAR8 *List, const CHAR8 *Language)
{
  ASSERT(List != NULL && Language != NULL);
  for (const CHAR8 *Code = SkipSeparators(List); *Code != '\0'; Code = SkipSeparators(Code)) {
    const UINTN Length = CodeLength(Code);
    // The terminator test makes the match exact: "en" in the list does not accept "en-US".
    if (SameChars(Code, Language, Length) && Language[Length] == '\0') {
      return EFI_SUCCESS;
    }
    Code += Length;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LookupLanguageString(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                       const LANGUAGE_STRING_ENTRY *Table, CHAR16 **UnicodeString,
                                       BOOLEAN Iso639Language)
{
  if (Language == NULL || UnicodeString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL || Table == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(SupportedLanguageTest(Language, SupportedLanguages, Iso639Language))) {
    return EFI_UNSUPPORTED;
  }
  for (const LANGUAGE_STRING_ENTRY *Row = Table; Row->Language != NULL; Row++) {
    // The first matching row wins. The returned pointer refers to the table's own text, so it must
    // not be freed and lasts only as long as the table does.
    if (RowMatches(Row->Language, Language)) {
      *UnicodeString = Row->String;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// *Table may be null for a first entry; otherwise it must be a pool allocation, since it is freed
// here. It changes only on success, and other pointers to the old array are then stale.
EFI_STATUS EFIAPI AddLanguageString(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                    LANGUAGE_STRING_ENTRY **Table, const CHAR16 *UnicodeString, BOOLEAN Iso639Language)
{
  if (Language == NULL || Table == NULL || UnicodeString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (*UnicodeString == u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(SupportedLanguageTest(Language, SupportedLanguages, Iso639Language))) {
    return EFI_UNSUPPORTED;
  }
  const UINTN Count = RowCount(*Table);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (RowMatches((*Table)[Index].Language, Language)) {
      return EFI_ALREADY_STARTED;
    }
  }

  // Two extra rows are needed, one for the new entry and one left zeroed as the end mark. With two
  // existing rows, four are allocated: 0 and 1 are copied, 2 is new and 3 ends the table.
  auto *NewTable = (LANGUAGE_STRING_ENTRY *)PoolAllocZeroed((Count + 2) * sizeof(LANGUAGE_STRING_ENTRY));
  if (NewTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *LanguageCopy = (CHAR8 *)PoolAllocCopy(AsciiStrSize(Language), Language);
  auto *StringCopy = (CHAR16 *)PoolAllocCopy(StrSize(UnicodeString), UnicodeString);
  if (LanguageCopy == NULL || StringCopy == NULL) {
    if (LanguageCopy != NULL) {
      PoolFree(LanguageCopy);
    }
    if (StringCopy != NULL) {
      PoolFree(StringCopy);
    }
    PoolFree(NewTable);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    // Rows are copied with their pointers, so the texts pass to the new array. That is why only
    // the old array is freed below, not its strings.
    CopyBuffer(NewTable, *Table, Count * sizeof(LANGUAGE_STRING_ENTRY));
  }
  NewTable[Count].Language = LanguageCopy;
  NewTable[Count].String = StringCopy;
  if (*Table != NULL) {
    PoolFree(*Table);
  }
  *Table = NewTable;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeLanguageStringTable(LANGUAGE_STRING_ENTRY *Table)
{
  if (Table == NULL) {
    return EFI_SUCCESS;
  }
  // The texts go first, because the rows that point to them are gone once the array is freed.
  for (LANGUAGE_STRING_ENTRY *Row = Table; Row->Language != NULL; Row++) {
    PoolFree(Row->Language);
    if (Row->String != NULL) {
      PoolFree(Row->String);
    }
  }
  PoolFree(Table);
  return EFI_SUCCESS;
}

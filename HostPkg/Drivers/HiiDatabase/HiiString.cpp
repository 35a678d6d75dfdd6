// The string protocol's members over the string packages of a package list.
#include "HiiDatabase.h"

#include "Board.h"
#include "HiiStringPackage.h"

#include <cstring>

namespace Host {
namespace {

std::string Ascii(const CHAR8 *Text)
{
  return std::string(Text);
}

std::u16string Wide(const CHAR16 *Text)
{
  return std::u16string(Text);
}

// Copies Text (with its terminator) out, or reports the size it needs.
EFI_STATUS CopyOut(const void *Text, UINTN Needed, void *Buffer, UINTN *BufferSize)
{
  // The size is checked before Buffer is touched, so a caller may pass size 0 with a null buffer
  // to learn how many bytes it needs.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Needed;
  std::memcpy(Buffer, Text, Needed);
  return EFI_SUCCESS;
}

} // namespace

// One pass over the string packages picks an id above those in use; a second builds edited copies,
// which replace the old bytes once they have all been built. A language with no package yet gets a
// new one. *StringId is written on success alone.
EFI_STATUS HiiDatabase::NewString(EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
                                  const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo)
{
  if (StringId == NULL || Language == NULL || String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The struct keyword is needed because the parameter PackageList hides the type of the same
  // name.
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (StringFontInfo != NULL) {
    return EFI_UNSUPPORTED;
  }
  // The new id is free in every language, and reserved in all of them with this text.
  UINT32 NewId = 1;
  bool HasLanguage = false;
  for (const PackagePtr &Item : List->Packages) {
    if (Item->Type != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    // LastStringId counts skipped ids too, so a reserved id is not handed out again. With last ids
    // 5 and 9 in two packages, NewId becomes 10.
    NewId = std::max<UINT32>(NewId, UINT32(Hii::LastStringId(Item->Bytes)) + 1);
    HasLanguage = HasLanguage || Hii::SameLanguage(Hii::PrimaryLanguage(Item->Bytes), Ascii(Language));
  }
  bool NamesLanguage = !HasLanguage && LanguageName != NULL;
  // NewId is 32 bits wide, so a last id of 0xFFFF gives 0x10000 here instead of wrapping to 0. A
  // last id of 0xFFFE leaves room for the string but not for a language name as well.
  if (NewId + (NamesLanguage ? 1 : 0) > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::u16string Text = Wide(String);
  // Everything is built first, so that a failure changes nothing.
  std::vector<std::pair<PackagePtr, Hii::Bytes>> Edits;
  for (const PackagePtr &Item : List->Packages) {
    if (Item->Type != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    // Packages may end at different ids; AppendString fills the gap with a skip, so the text gets
    // the same id in each of them.
    std::optional<Hii::Bytes> Edited = Hii::AppendString(Item->Bytes, EFI_STRING_ID(NewId), Text);
    if (!Edited) {
      return EFI_OUT_OF_RESOURCES;
    }
    Edits.emplace_back(Item, std::move(*Edited));
  }
  PackagePtr Created;
  if (!HasLanguage) {
    Hii::Bytes Fresh = Hii::NewStringPackage(Ascii(Language), 0);
    std::optional<Hii::Bytes> Edited = Hii::AppendString(Fresh, EFI_STRING_ID(NewId), Text);
    if (Edited && NamesLanguage) {
      // The language's name takes the id after the new string, in the new package alone. The next
      // call still steps past it, because it takes the highest id over the list's packages.
      Edited = Hii::AppendString(*Edited, EFI_STRING_ID(NewId + 1), Wide(LanguageName));
      if (Edited) {
        Hii::SetLanguageName(*Edited, EFI_STRING_ID(NewId + 1));
      }
    }
    if (!Edited) {
      return EFI_OUT_OF_RESOURCES;
    }
    Created = std::make_shared<Package>(Package{EFI_HII_PACKAGE_STRINGS, std::move(*Edited)});
  }
  for (auto &[Item, Bytes] : Edits) {
    Item->Bytes = std::move(Bytes);
  }
  if (Created) {
    List->Packages.push_back(Created);
  }
  *StringId = EFI_STRING_ID(NewId);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                  EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo)
{
  if (Language == NULL || StringSize == NULL || (*StringSize > 0 && String == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr || StringId == 0) {
    return EFI_NOT_FOUND;
  }
  // Remembers that the id has text in some other language, which decides between the two errors at
  // the end.
  bool ElsewhereOnly = false;
  for (const PackagePtr &Item : List->Packages) {
    if (Item->Type != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    std::optional<Hii::StringEntry> Entry = Hii::FindString(Item->Bytes, StringId);
    if (!Entry) {
      continue;
    }
    if (!Hii::SameLanguage(Hii::PrimaryLanguage(Item->Bytes), Ascii(Language))) {
      ElsewhereOnly = true;
      continue;
    }
    // The size is in bytes and includes the terminator: "Hello" needs (5 + 1) * 2 = 12.
    UINTN Needed = (Entry->Text.size() + 1) * sizeof(CHAR16);
    EFI_STATUS Status = CopyOut(Entry->Text.c_str(), Needed, String, StringSize);
    // A size probe leaves here, so StringFontInfo is written only after the text has been copied.
    if (EFI_ERROR(Status) || StringFontInfo == NULL) {
      return Status;
    }
    *StringFontInfo = nullptr;
    // The string's block may name no font, or one that the package does not define; both give
    // success with a null font info.
    std::optional<Hii::FontEntry> Font =
        Entry->FontId ? Hii::FindFont(Item->Bytes, *Entry->FontId) : std::optional<Hii::FontEntry>();
    if (!Font) {
      return EFI_SUCCESS;
    }
    UINTN InfoSize = OFFSET_OF(EFI_FONT_INFO, FontName) + (Font->FontName.size() + 1) * sizeof(CHAR16);
    VOID *Info = nullptr;
    // The block is handed to the caller and no pointer to it is kept here. If the allocation
    // fails, the text has already been copied out and the font info stays null.
    Status = Board_.BootServices()->AllocatePool(EfiBootServicesData, InfoSize, &Info);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *FontInfo = static_cast<EFI_FONT_INFO *>(Info);
    FontInfo->FontStyle = Font->FontStyle;
    FontInfo->FontSize = Font->FontSize;
    std::memcpy(FontInfo->FontName, Font->FontName.c_str(), (Font->FontName.size() + 1) * sizeof(CHAR16));
    *StringFontInfo = FontInfo;
    return EFI_SUCCESS;
  }
  return ElsewhereOnly ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
}

// Changes the text in one language: the first package that matches the language and defines the
// id. Packages of other languages keep their text under the same id.
EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                                  const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo)
{
  if (Language == NULL || String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr || StringId == 0) {
    return EFI_NOT_FOUND;
  }
  if (StringFontInfo != NULL) {
    return EFI_UNSUPPORTED;
  }
  for (const PackagePtr &Item : List->Packages) {
    // The type is tested first because the two calls after it read the bytes as a string package.
    if (Item->Type != EFI_HII_PACKAGE_STRINGS ||
        !Hii::SameLanguage(Hii::PrimaryLanguage(Item->Bytes), Ascii(Language)) ||
        !Hii::FindString(Item->Bytes, StringId)) {
      continue;
    }
    std::optional<Hii::Bytes> Edited = Hii::SetString(Item->Bytes, StringId, Wide(String));
    if (!Edited) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The old bytes stay in place until the edit has succeeded.
    Item->Bytes = std::move(*Edited);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize)
{
  if (LanguagesSize == NULL || (*LanguagesSize > 0 && Languages == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<std::string> Seen;
  std::string Result;
  for (const PackagePtr &Item : List->Packages) {
    if (Item->Type != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    std::string Language = Hii::PrimaryLanguage(Item->Bytes);
    bool Known = false;
    // Two packages may share a language, perhaps in different case; the spelling met first is the
    // one reported.
    for (const std::string &Other : Seen) {
      Known = Known || Hii::SameLanguage(Other, Language);
    }
    if (Known) {
      continue;
    }
    Seen.push_back(Language);
    // The separator goes before each language but the first, giving for example "en-US;fr-FR".
    Result += (Result.empty() ? "" : ";") + Language;
  }
  return CopyOut(Result.c_str(), Result.size() + 1, Languages, LanguagesSize);
}

EFI_STATUS HiiDatabase::GetSecondaryLanguages(EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                              CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize)
{
  if (PrimaryLanguage == NULL || SecondaryLanguagesSize == NULL ||
      (*SecondaryLanguagesSize > 0 && SecondaryLanguages == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  struct PackageList *List = FindList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const PackagePtr &Item : List->Packages) {
    if (Item->Type == EFI_HII_PACKAGE_STRINGS &&
        Hii::SameLanguage(Hii::PrimaryLanguage(Item->Bytes), Ascii(PrimaryLanguage))) {
      std::string Secondary = Hii::SecondaryLanguages(Item->Bytes);
      // The first package of the language answers. With no secondary languages the result is an
      // empty string, which still needs one byte for its terminator.
      return CopyOut(Secondary.c_str(), Secondary.size() + 1, SecondaryLanguages, SecondaryLanguagesSize);
    }
  }
  return EFI_INVALID_LANGUAGE;
}

} // namespace Host

// String packages as bytes: validation, lookup of a string by id, and the edits the
// string protocol makes (set a string, append one). Packages are kept as the bytes a
// caller gave; an edit rewrites only the blocks it touches, so untouched packages
// export exactly as they came in.
//
// SCSU strings are decoded from SCSU's default windows; a package's LanguageWindow
// values are kept but not used. Strings that need characters beyond U+FFFF are refused.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Host::Hii {

using Bytes = std::vector<UINT8>;

// A string's text and, when its block names one, its font.
struct StringEntry {
  std::u16string Text;
  std::optional<UINT8> FontId;
};

// A font defined by a font block of the package.
struct FontEntry {
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  std::u16string FontName;
};

// Decodes one NUL-terminated SCSU string; Consumed gets the bytes read, terminator
// included. Nothing on malformed or unterminated input.
std::optional<std::u16string> DecodeScsu(std::span<const UINT8> Input, size_t &Consumed);

// Whether Package (its header's length equal to the span) is a well-formed string
// package: header, language and every block inside the package, an end block present.
bool ValidStringPackage(std::span<const UINT8> Package);

// The primary language (before the first ';') and the secondary ones (after it).
std::string PrimaryLanguage(std::span<const UINT8> Package);
std::string SecondaryLanguages(std::span<const UINT8> Package);

// The highest id the package's blocks reach (0 for none).
UINT16 LastStringId(std::span<const UINT8> Package);

std::optional<StringEntry> FindString(std::span<const UINT8> Package, EFI_STRING_ID Id);
std::optional<FontEntry> FindFont(std::span<const UINT8> Package, UINT8 FontId);

// The package with string Id (which it must define) replaced by Text; strings that
// duplicated it keep their old text. Nothing when the result would not fit a package.
std::optional<Bytes> SetString(std::span<const UINT8> Package, EFI_STRING_ID Id, const std::u16string &Text);

// The package with Text added as string Id (past LastStringId), skipping the ids between.
std::optional<Bytes> AppendString(std::span<const UINT8> Package, EFI_STRING_ID Id, const std::u16string &Text);

// An empty string package for Language.
Bytes NewStringPackage(const std::string &Language, EFI_STRING_ID LanguageName);

// Sets the header's language-name id.
void SetLanguageName(Bytes &Package, EFI_STRING_ID LanguageName);

// Case-insensitive comparison of two language codes.
bool SameLanguage(const std::string &Left, const std::string &Right);

} // namespace Host::Hii

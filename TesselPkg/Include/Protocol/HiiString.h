// HII string protocol: strings of a package list by id and language.
#pragma once

#include <Uefi/UefiTables.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Gives access to the strings that package lists hold, each found by package list handle, string
// id and language code. NewString yields the id that GetString and SetString later take, and the
// two language calls tell which codes can be asked for. Language codes are CHAR8 text while the
// strings themselves are CHAR16.
#define EFI_HII_STRING_PROTOCOL_GUID                                                                                   \
  {                                                                                                                    \
    0x0FD96974, 0x23AA, 0x4CDC,                                                                                        \
    {                                                                                                                  \
      0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;

// StringId is an output here: the new id is written through it.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID *StringId, const CHAR8 *Language,
                                               const CHAR16 *LanguageName, const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
// Language comes before PackageList here, while the other calls put PackageList right after This.
// StringSize counts bytes, not characters, and is read and written: when the buffer is too small
// the call fails with EFI_BUFFER_TOO_SMALL and leaves the needed size there.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
// StringId is passed by value because the string must already exist; a new one goes through
// NewString.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
// LanguagesSize is in and out like StringSize in GetString, so a caller can ask for the size first
// and then allocate.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                  CHAR8 *Languages, UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                      const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                                      UINTN *SecondaryLanguagesSize);

// Callers reach each function by its offset, so the order of the members is fixed; GetString is at
// offset 8 on a 64-bit target.
struct _EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};

inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;

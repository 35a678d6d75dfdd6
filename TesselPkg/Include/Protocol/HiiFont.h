// HII font protocol: the GUID and member table. The board installs no font protocol;
// images look for it and carry on without it.
#pragma once

#include <Uefi/UefiTables.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Declares how text would be turned into pixels with the fonts held in the HII database. A caller
// draws a given string, or a string named by its id in a package list, and can also fetch a single
// glyph or look through the fonts. The drawing types are left incomplete, so code using this
// header can pass pointers to them but cannot create them or read their fields.
#define EFI_HII_FONT_PROTOCOL_GUID                                                                                     \
  {                                                                                                                    \
    0xE9CA4775, 0x8657, 0x47FC,                                                                                        \
    {                                                                                                                  \
      0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;

typedef UINT32 EFI_HII_OUT_FLAGS;
// An opaque place marker for walking the fonts with GetFontInfo, not something to dereference or
// free.
typedef VOID *EFI_FONT_HANDLE;
// Drawing targets and row descriptions; only pointers to them cross this interface here.
typedef struct _EFI_IMAGE_OUTPUT EFI_IMAGE_OUTPUT;
typedef struct _EFI_HII_ROW_INFO EFI_HII_ROW_INFO;
typedef struct _EFI_FONT_DISPLAY_INFO EFI_FONT_DISPLAY_INFO;

// With *Blt NULL the function allocates the image and the caller frees it; otherwise it draws into
// the image given, at BltX and BltY. Row details returned through RowInfoArray are also a buffer
// for the caller to free.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_TO_IMAGE)(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                    const CHAR16 *String, const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                    EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                    UINTN *ColumnInfoArray);
// Works as StringToImage does, but first fetches the text by PackageList and StringId; a NULL
// Language selects the current one.
typedef EFI_STATUS(EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                       const CHAR8 *Language, const EFI_FONT_DISPLAY_INFO *StringInfo,
                                                       EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                                       EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                                       UINTN *ColumnInfoArray);
// A character without a glyph gives a warning status and a substitute glyph. EFI_ERROR is false
// for warnings, so a caller that cares must compare the status itself.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_GLYPH)(const EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                              const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                              UINTN *Baseline);
// Start with a NULL font handle and pass back the one returned to reach the next matching font.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_FONT_INFO)(const EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                                                  const EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO **StringInfoOut, const CHAR16 *String);

struct _EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};

inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = EFI_HII_FONT_PROTOCOL_GUID;

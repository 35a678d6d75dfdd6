// Unicode collation protocols: case-insensitive comparison, wildcard matching, case
// conversion and FAT name conversion. The older form names its languages in ISO 639-2
// codes ("eng"), the newer in RFC 4646 codes ("en"); both share one layout.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_UNICODE_COLLATION_PROTOCOL_GUID                                                                            \
  {                                                                                                                    \
    0x1D85CD7F, 0xF43D, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }
#define EFI_UNICODE_COLLATION_PROTOCOL2_GUID                                                                           \
  {                                                                                                                    \
    0xA4C751FC, 0x23AE, 0x4C3E,                                                                                        \
    {                                                                                                                  \
      0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_UNICODE_COLLATION_PROTOCOL EFI_UNICODE_COLLATION_PROTOCOL;
typedef EFI_UNICODE_COLLATION_PROTOCOL EFI_UNICODE_COLLATION2_PROTOCOL;

// Negative when Str1 sorts before Str2, 0 when they are equal ignoring case, positive after.
typedef INTN(EFIAPI *EFI_UNICODE_COLLATION_STRICOLL)(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *Str1,
                                                     const CHAR16 *Str2);
// TRUE when String matches Pattern ('*', '?', "[set]", "[a-z]"), ignoring case.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_METAIMATCH)(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *String,
                                                          const CHAR16 *Pattern);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRLWR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRUPR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
// FatSize bytes of an OEM name to a string; String holds at least FatSize + 1 characters.
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_FATTOSTR)(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize,
                                                     const CHAR8 *Fat, CHAR16 *String);
// A string to at most FatSize bytes of legal FAT characters; TRUE when a character had
// to be replaced by '_'.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_STRTOFAT)(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *String,
                                                        UINTN FatSize, CHAR8 *Fat);

struct _EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  // Languages this instance supports: ISO 639-2 codes for the older protocol, RFC 4646
  // codes separated by ';' for the newer.
  const CHAR8 *SupportedLanguages;
};

inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = EFI_UNICODE_COLLATION_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiUnicodeCollation2ProtocolGuid = EFI_UNICODE_COLLATION_PROTOCOL2_GUID;

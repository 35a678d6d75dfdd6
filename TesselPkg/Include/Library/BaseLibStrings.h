// Strings, safe strings and text conversions of the base library.
#pragma once

#include <Base.h>
#include <Uefi/UefiBaseType.h>
#include <Library/FixedSettings.h>

// Longest strings the routines accept, in characters; 0 switches the length checks off.
FIXED_SETTING(UINT32, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
FIXED_SETTING(UINT32, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);

#define RSIZE_MAX ((UINTN)_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)
#define ASCII_RSIZE_MAX ((UINTN)_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)

// Lengths, sizes, comparison and search.
UINTN EFIAPI StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN EFIAPI AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
UINTN EFIAPI StrLen(const CHAR16 *String);
UINTN EFIAPI StrSize(const CHAR16 *String);
UINTN EFIAPI AsciiLength(const CHAR8 *String);
UINTN EFIAPI AsciiStrSize(const CHAR8 *String);
INTN EFIAPI StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString);
INTN EFIAPI StrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
INTN EFIAPI AsciiStrCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);
CHAR16 *EFIAPI StrStr(const CHAR16 *String, const CHAR16 *SearchString);

// Character tests.
BOOLEAN EFIAPI IsDecimalChar(CHAR16 Char);
BOOLEAN EFIAPI IsHexChar(CHAR16 Char);
CHAR16 EFIAPI ToUpperChar(CHAR16 Char);
UINTN EFIAPI HexCharValue(CHAR16 Char);

// Overlap tests of the safe-string routines (sizes in bytes, and in characters).
BOOLEAN EFIAPI InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2);
BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap(const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2, UINTN Size2);

// Bounded copy and append; DestMax and Length in characters. Destination is untouched on failure.
RETURN_STATUS EFIAPI StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS EFIAPI StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
// DestMax in bytes.
RETURN_STATUS EFIAPI AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);
// DestMax in characters.
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

// Text to numbers.
RETURN_STATUS EFIAPI StrDecimalToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrDecimalToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS EFIAPI StrHexToUintnS(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
UINTN EFIAPI DecimalTextToUintn(const CHAR16 *String);
UINT64 EFIAPI DecimalTextToUint64(const CHAR16 *String);
UINTN EFIAPI HexTextToUintnValue(const CHAR16 *String);
UINT64 EFIAPI HexTextToUint64(const CHAR16 *String);

// Text to addresses and bytes. PrefixLength is 0xFF when the text gives none.
RETURN_STATUS EFIAPI StrToIpv4Address(const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv4_ADDRESS *Address,
                                      UINT8 *PrefixLength);
RETURN_STATUS EFIAPI StrToIpv6Address(const CHAR16 *String, CHAR16 **EndPointer, EFI_IPv6_ADDRESS *Address,
                                      UINT8 *PrefixLength);
RETURN_STATUS EFIAPI StrToGuid(const CHAR16 *String, GUID *Guid);
RETURN_STATUS EFIAPI StrHexToBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);

// Paths, changed in place.
BOOLEAN EFIAPI PathDropLastItem(CHAR16 *Path);
CHAR16 *EFIAPI PathNormalize(CHAR16 *Path);

// HII package lists and strings of an image, read in the best language.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Registers the packages of each package array (a UINT32 length, this field included,
// then the packages), up to a NULL, as one package list. NULL on failure.
EFI_HII_HANDLE EFIAPI AddHiiPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
VOID EFIAPI RemoveHiiPackageList(EFI_HII_HANDLE HiiHandle);
// Writes String under StringId (0: a new id) in every language of Languages, or of the
// package list but its "x-UEFI" ones when Languages is NULL. The id, or 0 on failure.
EFI_STRING_ID EFIAPI StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                                    const CHAR8 *Languages);
// A new copy of the string in the best language: Language, "PlatformLang", the list's
// first. NULL when there is none.
CHAR16 *EFIAPI FetchHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);
// A new copy of the package list's ";"-separated languages, or NULL.
CHAR8 *EFIAPI ListHiiLanguages(EFI_HII_HANDLE HiiHandle);

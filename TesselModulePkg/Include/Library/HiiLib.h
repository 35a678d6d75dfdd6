// HII package lists and strings of an image, read in the best language.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/FormBrowser2.h>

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

// The GUID of the handle's package list.
EFI_STATUS EFIAPI HiiPackageListGuidOf(EFI_HII_HANDLE Handle, EFI_GUID *Guid);
// A new NULL-terminated array of the handles of every package list, or of those with
// PackageListGuid; NULL when there is none.
EFI_HII_HANDLE *EFIAPI HiiCollectHandles(const EFI_GUID *PackageListGuid);
// New copies of the first FORM_SET opcode of each forms package of the list, back to
// back. EFI_NOT_FOUND when there is none (*Buffer NULL, *BufferSize 0).
EFI_STATUS EFIAPI HiiCollectFormSetOps(EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize);

// Configuration strings: a header GUID=<32 hex digits>&NAME=<4 per character>&PATH=<2 per
// device-path byte>, digits in lower case, then the elements.
// Lower-cases the hexadecimal letters of every value in place; returns ConfigString.
EFI_STRING EFIAPI HiiLowerConfigHex(EFI_STRING ConfigString);
// The routing protocol's response to ConfigRequest from Block, or NULL.
EFI_STRING EFIAPI HiiBlockToConfigText(const EFI_STRING ConfigRequest, const UINT8 *Block, UINTN BlockSize);
// SetResultsData NULL: a new copy of the browser's values of the store (an empty string
// when it has none); else hands them to the browser and returns SetResultsData. NULL
// when there is no browser or it refuses.
EFI_STRING EFIAPI HiiBrowserCall(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                 const EFI_STRING SetResultsData);
// A new header for the store; Guid, Name and DriverHandle (its device path) may be NULL.
EFI_STRING EFIAPI HiiBuildConfigHeader(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle);
// TRUE when both strings hold the same text from StartSearchString up to StopSearchString.
BOOLEAN EFIAPI HiiCompareConfigSegments(const EFI_STRING FirstString, const EFI_STRING SecondString,
                                        const CHAR16 *StartSearchString, const CHAR16 *StopSearchString);
// TRUE when ConfigHdr names the store Guid / Name (each NULL matches any); the path is
// not compared.
BOOLEAN EFIAPI HiiConfigHeaderMatches(const EFI_STRING ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name);
// The browser's current values of the store, written into Buffer.
BOOLEAN EFIAPI HiiReadBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                  UINT8 *Buffer);
// Buffer's bytes become the browser's values of the store: the element RequestElement
// ("&OFFSET=..&WIDTH=..") or, when NULL, the whole store.
BOOLEAN EFIAPI HiiWriteBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                   const UINT8 *Buffer, const CHAR16 *RequestElement);

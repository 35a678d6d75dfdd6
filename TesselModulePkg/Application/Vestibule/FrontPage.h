// The front page of the setup application: its record, module state and routines.
#pragma once

#include "FrontPageIds.h"

#include <Uefi.h>
#include <Library/SetupPageLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

// Declares the record, shared state and routines through which the front page's sources work
// together. FrontPageRun drives the page, while the banner, language and form-set routines fill
// the package list whose handle is kept in gFrontPagePrivate. The language globals are built with
// the menu, read by the browser callbacks, and released by FreeLanguageMenu after the page has
// closed.
#define FRONT_PAGE_PRIVATE_SIGNATURE SIGNATURE_32('F', 'P', 'C', 'B')

// Initialised by position in FrontPage.cpp, so a change in the order of the fields must be made
// there too.
typedef struct {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
} FRONT_PAGE_PRIVATE;

// One listed form set. The three string ids belong to the front page's own package list, not to
// that of the listed form set, and a PromptId of 0 ends the list.
typedef struct {
  EFI_STRING_ID PromptId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId;
  EFI_GUID FormSetGuid;
} FRONT_PAGE_FORMSET_ENTRY;

#pragma pack(push, 1)
// Packed because the nodes of a device path must follow each other without padding; the end node
// begins right after the vendor node's bytes.
typedef struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} FRONT_PAGE_VENDOR_PATH;
#pragma pack(pop)

extern FRONT_PAGE_PRIVATE gFrontPagePrivate;
extern SETUP_PAGE gFrontPageSetup;
extern EFI_HII_HANDLE gStringPackHandle;
extern CHAR8 *gLanguageString;
extern EFI_STRING_ID *gLanguageToken;
// Index into the codes of gLanguageString, and equally the value of the matching option.
extern UINT8 gCurrentLanguageIndex;

// The front page strings and forms (package arrays).
extern const UINT8 FrontPageStrings[];
extern const UINT8 FrontPageForms[];
extern const UINT8 FrontPageFont[];

EFI_STATUS EFIAPI FrontPageAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI FrontPageRun(BOOLEAN ConnectAllHappened);
EFI_STATUS EFIAPI InitializeFrontPage(VOID);
EFI_STATUS EFIAPI CallFrontPage(VOID);
VOID EFIAPI FreeFrontPage(VOID);
VOID EFIAPI UpdateFrontPageForm(VOID);
VOID EFIAPI CustomizeFrontPage(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);

EFI_STATUS EFIAPI FrontPageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);
EFI_STATUS EFIAPI FrontPageCallbackHandler(EFI_HII_HANDLE HiiHandle, EFI_BROWSER_ACTION Action,
                                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);
BOOLEAN EFIAPI FrontPageQuestionHandler(EFI_HII_HANDLE HiiHandle, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                        UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest, EFI_STATUS *Status);

VOID EFIAPI SetResetRequired(VOID);
BOOLEAN EFIAPI GetResetRequired(VOID);

// Strings and fonts.
VOID EFIAPI AddStringPackage(VOID);
VOID EFIAPI RemoveStringPackage(VOID);
// The callers take over the returned text and free it with PoolFree; they also allow for null.
CHAR16 *EFIAPI StringPackageText(EFI_STRING_ID StringId);
EFI_HII_HANDLE EFIAPI AddFontPackage(VOID);

// The banner.
VOID EFIAPI UpdateFrontPageBannerStrings(VOID);
VOID EFIAPI CustomizeBannerLine(UINTN LineIndex, BOOLEAN LeftAligned, CHAR16 **String);
// Strings count from 1; 0 gives an empty text, and a number past the last gives the missing-string
// text. The result is EFI_SUCCESS even when memory runs out, so test *String. The caller frees it.
EFI_STATUS EFIAPI SmbiosStringByIndex(const CHAR8 *StringArea, UINT8 StringNumber, CHAR16 **String);
// The speed is Speed times 10 to the power Exponent, in Hz: 3450 with exponent 6 is 3450 MHz and
// gives "3.45 GHz".
VOID EFIAPI ProcessorSpeedText(UINT16 Speed, UINT16 Exponent, CHAR16 **String);
VOID EFIAPI MemorySizeText(UINT32 SizeInMb, CHAR16 **String);

// The language one-of.
VOID EFIAPI CreateLanguageMenu(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle);
VOID EFIAPI NextLanguageCode(CHAR8 **LanguageString, CHAR8 *Language, UINTN LanguageSize);
EFI_STATUS EFIAPI LanguageChangeHandler(UINT8 Value);
// What the run kept for the language one-of and the form-set list, freed at its end.
VOID EFIAPI FreeLanguageMenu(VOID);

// The form sets of a class; FreeClassFormSets frees the list behind the entries.
VOID EFIAPI FreeClassFormSets(VOID);
EFI_STATUS EFIAPI ListClassFormSets(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, VOID *StartOpCodeHandle);
BOOLEAN EFIAPI FormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                              EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid);

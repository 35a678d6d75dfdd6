// Form browser protocol: shows the forms of HII package lists and gives drivers the
// browser's current, not yet saved, values of a variable store.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/HiiConfigAccess.h>

#define EFI_FORM_BROWSER2_PROTOCOL_GUID                                                                                \
  {                                                                                                                    \
    0xB9D4C360, 0xBCFB, 0x4F9B,                                                                                        \
    {                                                                                                                  \
      0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_FORM_BROWSER2_PROTOCOL EFI_FORM_BROWSER2_PROTOCOL;

// The part of the screen the browser may use; zero columns/rows means all of it.
typedef struct {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
} EFI_SCREEN_DESCRIPTOR;

// Shows the form sets of the HandleCount package lists (FormSetGuid NULL: the first
// form set; FormId 0: its first form) until the user leaves; ActionRequest tells what
// the user asked for on leaving.
typedef EFI_STATUS(EFIAPI *EFI_SEND_FORM2)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                           const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// RetrieveData TRUE: the browser's values of the store named by VariableGuid and
// VariableName (both NULL: the store of the form shown) as configuration elements in
// ResultsData, *ResultsDataSize bytes on input; EFI_BUFFER_TOO_SMALL with the size
// needed. FALSE: ResultsData's elements become the browser's values of the store.
typedef EFI_STATUS(EFIAPI *EFI_BROWSER_CALLBACK2)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                  EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                  const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

struct _EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};

inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid = EFI_FORM_BROWSER2_PROTOCOL_GUID;

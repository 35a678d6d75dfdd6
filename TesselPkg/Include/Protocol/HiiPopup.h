// The HII pop-up protocol: a framed message from an HII string package with a title by
// style and a row of buttons; the answer is the button the user chose.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Lets a driver or application ask the user a question through firmware. The caller finds the
// interface by its GUID, then calls CreatePopup with a style, a button set and a message id, and
// reads the answer from UserSelection. The enums are passed by value across that call, so their
// numbers are part of the binary interface.
#define EFI_HII_POPUP_PROTOCOL_GUID                                                                                    \
  {                                                                                                                    \
    0x4311EDC0, 0x6054, 0x46D4,                                                                                        \
    {                                                                                                                  \
      0x9E, 0x40, 0x89, 0x3E, 0xA9, 0x52, 0xFC, 0xCC                                                                   \
    }                                                                                                                  \
  }

#define EFI_HII_POPUP_PROTOCOL_REVISION 1

typedef struct _EFI_HII_POPUP_PROTOCOL EFI_HII_POPUP_PROTOCOL;

typedef enum : UINT32 {
  EfiHiiPopupStyleInfo,
  EfiHiiPopupStyleWarning,
  EfiHiiPopupStyleError,
} EFI_HII_POPUP_STYLE;

typedef enum : UINT32 {
  EfiHiiPopupTypeOk,
  EfiHiiPopupTypeOkCancel,
  EfiHiiPopupTypeYesNo,
  EfiHiiPopupTypeYesNoCancel,
} EFI_HII_POPUP_TYPE;

// Numbers name the button, not its place in the row: a Yes/No pop-up answers 2 or 3, never 0 or 1.
typedef enum : UINT32 {
  EfiHiiPopupSelectionOk,
  EfiHiiPopupSelectionCancel,
  EfiHiiPopupSelectionYes,
  EfiHiiPopupSelectionNo,
} EFI_HII_POPUP_SELECTION;

// Message is an id within the package list of HiiHandle, so the two must belong together.
typedef EFI_STATUS(EFIAPI *EFI_HII_CREATE_POPUP)(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                                                 EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                                                 EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection);

// Revision takes the first 8 bytes, which puts CreatePopup at offset 8.
struct _EFI_HII_POPUP_PROTOCOL {
  UINT64 Revision;
  EFI_HII_CREATE_POPUP CreatePopup;
};

inline constexpr EFI_GUID gEfiHiiPopupProtocolGuid = EFI_HII_POPUP_PROTOCOL_GUID;

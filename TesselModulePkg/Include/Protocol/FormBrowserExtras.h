// The form browser's extension protocol: hot keys shown on every form, and whether a
// saved question asked for a reset. Every member is pointer-sized and none is NULL; the
// members the system does not call are the board browser's own and take no arguments.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>

#define FORM_BROWSER_EXTRAS_PROTOCOL_GUID                                                                              \
  {                                                                                                                    \
    0xA770C357, 0xB693, 0x4E6D,                                                                                        \
    {                                                                                                                  \
      0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B                                                                   \
    }                                                                                                                  \
  }

typedef EFI_STATUS(EFIAPI *FORM_BROWSER_RESERVED)(VOID);
// Puts KeyData (its scan code) with Action, DefaultId and a copy of HelpString on every
// form's hot-key list; a key already known is replaced.
typedef EFI_STATUS(EFIAPI *FORM_BROWSER_ADD_HOT_KEY)(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                                                     CHAR16 *HelpString);
// TRUE for good once a question that requires a reset has been saved.
typedef BOOLEAN(EFIAPI *FORM_BROWSER_RESET_REQUIRED)(VOID);

typedef struct {
  FORM_BROWSER_RESERVED Reserved1;
  FORM_BROWSER_RESERVED Reserved2;
  FORM_BROWSER_ADD_HOT_KEY AddBrowserHotKey;
  FORM_BROWSER_RESERVED Reserved4;
  FORM_BROWSER_RESERVED Reserved5;
  FORM_BROWSER_RESERVED Reserved6;
  FORM_BROWSER_RESERVED Reserved7;
  FORM_BROWSER_RESERVED Reserved8;
  FORM_BROWSER_RESERVED Reserved9;
  FORM_BROWSER_RESERVED Reserved10;
  FORM_BROWSER_RESET_REQUIRED BrowserResetRequired;
} FORM_BROWSER_EXTRAS_PROTOCOL;

static_assert(OFFSET_OF(FORM_BROWSER_EXTRAS_PROTOCOL, AddBrowserHotKey) == 2 * sizeof(VOID *) &&
                  OFFSET_OF(FORM_BROWSER_EXTRAS_PROTOCOL, BrowserResetRequired) == 10 * sizeof(VOID *),
              "browser extras members");

inline constexpr EFI_GUID gFormBrowserExtrasProtocolGuid = FORM_BROWSER_EXTRAS_PROTOCOL_GUID;

// HII configuration access protocol: a driver's answer to the configuration strings of
// its variable stores and to the form browser's question callbacks.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Declares the callbacks that a driver with settings offers to the HII configuration system.
// ExtractConfig turns the driver's stored values into a configuration string, and RouteConfig
// takes such a string and stores its values. Callback is called by the form browser while a user
// works with a question; the driver answers through its status, Value and ActionRequest. The
// action constants tell the driver why it was called, and the request constants are what it can
// ask of the browser in return.
#define EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID                                                                            \
  {                                                                                                                    \
    0x330D4706, 0xF2A0, 0x4E4F,                                                                                        \
    {                                                                                                                  \
      0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_HII_CONFIG_ACCESS_PROTOCOL EFI_HII_CONFIG_ACCESS_PROTOCOL;

typedef UINTN EFI_BROWSER_ACTION;

// CHANGING comes before a new value is accepted, so an error from Callback can still refuse it;
// CHANGED comes after. A driver that acts on both without checking the action would do its work
// twice for one edit.
#define EFI_BROWSER_ACTION_CHANGING 0
#define EFI_BROWSER_ACTION_CHANGED 1
#define EFI_BROWSER_ACTION_RETRIEVE 2
#define EFI_BROWSER_ACTION_FORM_OPEN 3
#define EFI_BROWSER_ACTION_FORM_CLOSE 4
#define EFI_BROWSER_ACTION_SUBMITTED 5
// Actions from 0x1000 up ask the driver for a question's default of the named kind, which it
// returns through Value.
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD 0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING 0x1001
#define EFI_BROWSER_ACTION_DEFAULT_SAFE 0x1002
#define EFI_BROWSER_ACTION_DEFAULT_PLATFORM 0x2000
#define EFI_BROWSER_ACTION_DEFAULT_HARDWARE 0x3000
#define EFI_BROWSER_ACTION_DEFAULT_FIRMWARE 0x4000

// Travels from the driver to the browser, the opposite way to EFI_BROWSER_ACTION. Both are plain
// UINTN, so the compiler does not catch a mix-up: 2 is RETRIEVE as an action but SUBMIT as a
// request.
typedef UINTN EFI_BROWSER_ACTION_REQUEST;

#define EFI_BROWSER_ACTION_REQUEST_NONE 0
#define EFI_BROWSER_ACTION_REQUEST_RESET 1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT 2
#define EFI_BROWSER_ACTION_REQUEST_EXIT 3
#define EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT 4
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT 5
#define EFI_BROWSER_ACTION_REQUEST_FORM_APPLY 6
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD 7
#define EFI_BROWSER_ACTION_REQUEST_RECONNECT 8
#define EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY 9

// Request: a configuration request for one of the driver's stores, or NULL for all of
// them. Results: a new pool string. Progress: the terminator on success, else where the
// failure lies in Request.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          const CHAR16 *Request, const CHAR16 **Progress,
                                                          CHAR16 **Results);
// Progress points into Configuration itself, at the place of the failure or at the terminator on
// success, so it must not be freed.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        const CHAR16 *Configuration, const CHAR16 **Progress);
// Type tells which member of the Value union holds the data, so check it before reading. Return
// EFI_UNSUPPORTED for actions the driver does not handle.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct _EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};

inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;

// Form presentation: the form browser hands the display engine one form at a time as
// these records and reads the user's answer back. The browser owns every record; the
// engine writes only the user input, never frees what it is given, and passes to the
// browser the pool block it puts into the input value's Buffer. Pointers are 64-bit and
// the records keep natural alignment; fields marked as the browser's own are neither
// read nor written by the engine.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/FormBrowser2.h>

#define FORM_PRESENTATION_PROTOCOL_GUID                                                                                \
  {                                                                                                                    \
    0x9BBE29E9, 0xFDA1, 0x41EC,                                                                                        \
    {                                                                                                                  \
      0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E                                                                   \
    }                                                                                                                  \
  }

#define DISPLAY_STATEMENT_SIGNATURE SIGNATURE_32('F', 'S', 'T', 'A')
#define DISPLAY_OPTION_SIGNATURE SIGNATURE_32('Q', 'O', 'P', 'T')
#define DISPLAY_HOT_KEY_SIGNATURE SIGNATURE_32('B', 'H', 'K', 'S')

// Browser status reported before a form is drawn (DISPLAY_FORM.Status).
#define BROWSER_STATUS_SAVE_FAILED 0x80000001U
#define BROWSER_STATUS_NO_SUBMIT_IF 0x80000002U
#define BROWSER_STATUS_FORM_NOT_FOUND 0x80000003U
#define BROWSER_STATUS_FORM_SUPPRESSED 0x80000004U
#define BROWSER_STATUS_DEVICE_PATH_FAILED 0x80000005U
#define BROWSER_STATUS_INCONSISTENT_IF 0x80000006U
#define BROWSER_STATUS_WARNING_IF 0x80000007U
#define BROWSER_STATUS_SAVE_REFUSED 0x80000008U
#define BROWSER_STATUS_RECONNECT_REQUIRED 0x80000009U
#define BROWSER_STATUS_RECONNECT_FAILED 0x8000000AU
#define BROWSER_STATUS_RECONNECT_UNSAVED 0x8000000BU

// Browser action bits: hot keys, status answers, ConfirmUnsavedChanges and the user input.
#define BROWSER_ACTION_DISCARD 0x00000001U
#define BROWSER_ACTION_DEFAULT 0x00000002U
#define BROWSER_ACTION_SUBMIT 0x00000004U
#define BROWSER_ACTION_RESET 0x00000008U
#define BROWSER_ACTION_EXIT 0x00000010U
#define BROWSER_ACTION_SECOND_CHOICE 0x00000020U
#define BROWSER_ACTION_NONE 0x00010000U
#define BROWSER_ACTION_FORM_EXIT 0x00020000U

// DISPLAY_FORM.Attribute.
#define DISPLAY_FORM_GRAYED 0x00000002U
#define DISPLAY_FORM_MODAL 0x00000008U

// DISPLAY_STATEMENT.Attribute.
#define DISPLAY_STATEMENT_GRAYED_BY_EXPRESSION 0x00000001U
#define DISPLAY_STATEMENT_GRAYED 0x00000002U
#define DISPLAY_STATEMENT_READ_ONLY 0x00000004U

// The type of an input value that holds nothing new: the browser sets it before each
// PresentForm, so that no value never reads as an 8-bit number (type 0).
#define DISPLAY_VALUE_TYPE_NONE 0xFF

typedef struct _FORM_PRESENTATION_PROTOCOL FORM_PRESENTATION_PROTOCOL;
typedef struct _DISPLAY_FORM DISPLAY_FORM;
typedef struct _DISPLAY_STATEMENT DISPLAY_STATEMENT;

// A question value; a string value holds a string id, a buffer value (ordered list) or
// a new string or password its bytes in Buffer.
typedef struct {
  UINT8 Type; // EFI_IFR_TYPE_*
  UINT8 *Buffer;
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
} DISPLAY_VALUE;

// The browser's check of a password statement's text (NULL: a change ends).
typedef EFI_STATUS(EFIAPI *DISPLAY_PASSWORD_CHECK)(DISPLAY_FORM *Form, DISPLAY_STATEMENT *Statement,
                                                   CHAR16 *PasswordString);

struct _DISPLAY_STATEMENT {
  UINTN Signature; // DISPLAY_STATEMENT_SIGNATURE
  UINTN BrowserRevision;
  LIST_LINK Link; // in StatementList, ExtraStatementList or a parent's NestedList
  EFI_IFR_OP_HEADER *OpCode;
  DISPLAY_VALUE Value;
  UINTN BrowserQuestion;
  LIST_LINK NestedList; // statements shown indented under this one
  LIST_LINK OptionList; // DISPLAY_OPTION_ENTRY of a one-of or ordered list
  UINT32 Attribute;     // DISPLAY_STATEMENT_*
  UINTN BrowserFlags;
  DISPLAY_PASSWORD_CHECK PasswordCheck;
};

typedef struct {
  UINTN Signature; // DISPLAY_OPTION_SIGNATURE
  LIST_LINK Link;  // in the statement's OptionList
  EFI_IFR_ONE_OF_OPTION *OptionOpCode;
} DISPLAY_OPTION_ENTRY;

typedef struct {
  UINTN Signature;        // DISPLAY_HOT_KEY_SIGNATURE
  LIST_LINK Link;         // in HotKeyList
  EFI_INPUT_KEY *KeyData; // only the scan code is compared
  UINT32 Action;          // BROWSER_ACTION_*
  UINT16 DefaultId;       // default store of the load-default action
  CHAR16 *HelpString;     // footer text
} DISPLAY_HOT_KEY;

struct _DISPLAY_FORM {
  UINTN BrowserSignature;
  UINTN BrowserRevision;
  LIST_LINK StatementList;           // DISPLAY_STATEMENT in display order
  LIST_LINK ExtraStatementList;      // not displayed: the form set, class and banner opcodes
  EFI_SCREEN_DESCRIPTOR *ScreenArea; // NULL: the whole console
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  UINT16 TitleId;
  UINT32 Attribute; // DISPLAY_FORM_*
  BOOLEAN Changed;  // the form set has unsaved changes
  DISPLAY_STATEMENT *Highlighted;
  EFI_EVENT RefreshEvent;
  LIST_LINK HotKeyList; // DISPLAY_HOT_KEY
  UINT32 BrowserStatusFlags;
  UINT32 Status;      // BROWSER_STATUS_*, 0 for none
  CHAR16 *StatusText; // replaces the standard status message, or NULL
};

// What the engine writes back.
typedef struct {
  DISPLAY_STATEMENT *SelectedStatement;
  DISPLAY_VALUE InputValue; // the new value of SelectedStatement when it changed
  UINT32 Action;            // BROWSER_ACTION_*
  UINT16 DefaultId;         // with BROWSER_ACTION_DEFAULT
} DISPLAY_USER_INPUT;

typedef EFI_STATUS(EFIAPI *FORM_PRESENT)(DISPLAY_FORM *FormData, DISPLAY_USER_INPUT *UserInput);
typedef VOID(EFIAPI *FORM_END_PRESENTATION)(VOID);
typedef UINT32(EFIAPI *FORM_CONFIRM_UNSAVED_CHANGES)(VOID);

struct _FORM_PRESENTATION_PROTOCOL {
  FORM_PRESENT PresentForm;
  FORM_END_PRESENTATION EndPresentation;
  FORM_CONFIRM_UNSAVED_CHANGES ConfirmUnsavedChanges;
};

static_assert(sizeof(DISPLAY_VALUE) == 40 && OFFSET_OF(DISPLAY_VALUE, Buffer) == 8 &&
                  OFFSET_OF(DISPLAY_VALUE, BufferLen) == 16 && OFFSET_OF(DISPLAY_VALUE, Value) == 18,
              "display value");
static_assert(OFFSET_OF(DISPLAY_STATEMENT, Link) == 16 && OFFSET_OF(DISPLAY_STATEMENT, OpCode) == 32 &&
                  OFFSET_OF(DISPLAY_STATEMENT, Value) == 40 && OFFSET_OF(DISPLAY_STATEMENT, NestedList) == 88 &&
                  OFFSET_OF(DISPLAY_STATEMENT, OptionList) == 104 && OFFSET_OF(DISPLAY_STATEMENT, Attribute) == 120 &&
                  OFFSET_OF(DISPLAY_STATEMENT, PasswordCheck) == 136 && sizeof(DISPLAY_STATEMENT) == 144,
              "display statement");
static_assert(OFFSET_OF(DISPLAY_OPTION_ENTRY, OptionOpCode) == 24 && sizeof(DISPLAY_OPTION_ENTRY) == 32,
              "display option");
static_assert(OFFSET_OF(DISPLAY_HOT_KEY, KeyData) == 24 && OFFSET_OF(DISPLAY_HOT_KEY, Action) == 32 &&
                  OFFSET_OF(DISPLAY_HOT_KEY, DefaultId) == 36 && OFFSET_OF(DISPLAY_HOT_KEY, HelpString) == 40 &&
                  sizeof(DISPLAY_HOT_KEY) == 48,
              "display hot key");
static_assert(OFFSET_OF(DISPLAY_FORM, StatementList) == 16 && OFFSET_OF(DISPLAY_FORM, ExtraStatementList) == 32 &&
                  OFFSET_OF(DISPLAY_FORM, ScreenArea) == 48 && OFFSET_OF(DISPLAY_FORM, FormSetGuid) == 56 &&
                  OFFSET_OF(DISPLAY_FORM, HiiHandle) == 72 && OFFSET_OF(DISPLAY_FORM, FormId) == 80 &&
                  OFFSET_OF(DISPLAY_FORM, TitleId) == 82 && OFFSET_OF(DISPLAY_FORM, Attribute) == 84 &&
                  OFFSET_OF(DISPLAY_FORM, Changed) == 88 && OFFSET_OF(DISPLAY_FORM, Highlighted) == 96 &&
                  OFFSET_OF(DISPLAY_FORM, RefreshEvent) == 104 && OFFSET_OF(DISPLAY_FORM, HotKeyList) == 112 &&
                  OFFSET_OF(DISPLAY_FORM, Status) == 132 && OFFSET_OF(DISPLAY_FORM, StatusText) == 136 &&
                  sizeof(DISPLAY_FORM) == 144,
              "display form");
static_assert(OFFSET_OF(DISPLAY_USER_INPUT, InputValue) == 8 && OFFSET_OF(DISPLAY_USER_INPUT, Action) == 48 &&
                  OFFSET_OF(DISPLAY_USER_INPUT, DefaultId) == 52 && sizeof(DISPLAY_USER_INPUT) == 56,
              "display user input");

inline constexpr EFI_GUID gFormPresentationProtocolGuid = FORM_PRESENTATION_PROTOCOL_GUID;

// The form display engine's records and state, shared by its modules: the driver and
// browser contract, the form loop, the row layout and the question values.
#pragma once

#include <Uefi.h>
#include <Library/CustomizedDisplayLib.h>
#include <Protocol/FormPresentation.h>
#include <Protocol/HiiPopup.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include "FormpaneDxeStrDefs.h"

#define FORM_PRESENTATION_PRIVATE_SIGNATURE SIGNATURE_32('F', 'D', 'D', 'V')
#define MENU_ROW_SIGNATURE SIGNATURE_32('u', 'i', 'm', 'm')

typedef struct {
  UINTN Signature;
  EFI_HANDLE Handle;
  FORM_PRESENTATION_PROTOCOL FormPresentation;
  EFI_HII_POPUP_PROTOCOL HiiPopup;
} FORM_PRESENTATION_PRIVATE;

// One screen entry of the form; a date or a time makes three, one per part.
typedef struct {
  UINTN Signature;
  LIST_LINK Link; // in gMenuOption
  EFI_HII_HANDLE HiiHandle;
  DISPLAY_STATEMENT *Statement;
  UINT16 Ordinal;
  UINTN Row; // screen row of the first line; 0 until laid out
  UINTN PromptColumn;
  UINTN ValueColumn;
  CHAR16 *PromptText;
  UINTN LineCount; // 0 for the first two parts of a date or time
  UINTN Part;
  BOOLEAN Grey;
  BOOLEAN IsReadOnly;
  BOOLEAN Question;
  BOOLEAN Nested;
} MENU_ROW;

// The highlighted and top-of-screen rows, kept between PresentForm calls.
typedef struct {
  EFI_HII_HANDLE Handle;
  UINT16 Form;
  UINT16 HLTQuestion;
  EFI_IFR_OP_HEADER *HLTOpCode;
  UINTN HLTPosition;
  UINTN HLTPart;
  UINT16 TOSQuestion;
  EFI_IFR_OP_HEADER *TOSOpCode;
  UINTN TOSPosition;
  UINT16 TOSSkip;
} HIGHLIGHT_MEMORY;

typedef struct {
  EFI_HII_HANDLE HiiHandle;
  EFI_GUID FormSetGuid;
  UINT16 FormId;
} PREVIOUS_FORM;

#define ENGINE_STRING_COUNT (STR_POPUP_INFO + 1)

// Adjust directions of the number editor.
#define ADJUST_NONE 0
#define ADJUST_UP 3
#define ADJUST_DOWN 4

extern DISPLAY_FORM *gFormData;
extern DISPLAY_USER_INPUT *gUserInput;
extern EFI_SCREEN_DESCRIPTOR gStatementArea;
extern UINT16 gOptionWidth;
extern UINT16 gHelpBlockWidth;
extern UINT16 gPromptWidth;
extern LIST_LINK gMenuOption;
extern PREVIOUS_FORM gPreviousForm;
extern BOOLEAN gExitToBrowser;
extern HIGHLIGHT_MEMORY gHighligthMenuInfo;
extern EFI_HII_HANDLE gHiiHandle;
extern UINTN gModalIndent;
extern UINT16 gAdjustDirection;

inline MENU_ROW *MenuRowOf(LIST_LINK *Link)
{
  return BASE_CR(Link, MENU_ROW, Link);
}

inline UINTN OpCodeLength(const EFI_IFR_OP_HEADER *OpCode)
{
  return OpCode->Length & 0x7F;
}

inline BOOLEAN FormIsModal(VOID)
{
  return (gFormData->Attribute & DISPLAY_FORM_MODAL) != 0;
}

// FormDisplay: strings and shared operations.
const CHAR16 *EngineText(EFI_STRING_ID Id);
CHAR16 *GetEngineString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle);
UINTN GetStringWidth(const CHAR16 *Text);
VOID NarrowAppend(CHAR16 *Text, UINTN Capacity, const CHAR16 *Addition);
EFI_STATUS CompareDisplayValue(const DISPLAY_VALUE *Value1, const DISPLAY_VALUE *Value2, INTN *Result,
                               EFI_HII_HANDLE HiiHandle);
EFI_STATUS BuildMenuRows(DISPLAY_FORM *FormData);
VOID FreeMenuRows(VOID);
VOID ShowBrowserStatus(DISPLAY_FORM *FormData);
UINT16 PromptIdOf(const EFI_IFR_OP_HEADER *OpCode);
UINT16 HelpIdOf(const EFI_IFR_OP_HEADER *OpCode);

// FormLoop.
EFI_STATUS RunFormLoop(DISPLAY_FORM *FormData);

// RowLayout.
EFI_STATUS DrawMenuRow(MENU_ROW *Row, UINTN FirstColumn, UINTN SkipLines, UINTN LastRow, BOOLEAN Highlight,
                       BOOLEAN UpdateValueColumn);
BOOLEAN CanHighlight(MENU_ROW *Row);
UINT16 CutLineByWidth(const CHAR16 *Text, UINTN Width, UINTN *GlyphWidth, UINTN *Index, CHAR16 **Line);
VOID MeasureRow(MENU_ROW *Row);
UINTN CountTextLines(const CHAR16 *Text, UINTN Width);
UINT16 PromptWidthOf(MENU_ROW *Row, UINTN *Adjust);
BOOLEAN HasValueColumn(MENU_ROW *Row);
VOID SetRowColumns(MENU_ROW *Row);
VOID SetRowColour(MENU_ROW *Row, BOOLEAN Highlight);
VOID LocateHighlightAndTop(DISPLAY_FORM *FormData, LIST_LINK **Top, LIST_LINK **Highlight, UINTN *Skip);
VOID RememberHighlight(LIST_LINK *Highlight, LIST_LINK *Top, UINTN Skip);
BOOLEAN SnapDateTimePart(BOOLEAN Up, LIST_LINK **Position);
INTN StepToSelectable(BOOLEAN Up, LIST_LINK **Position, UINTN Room, BOOLEAN StopAtLast);
LIST_LINK *FindTopAbove(LIST_LINK *Row, UINTN Room, UINTN *Skip);
BOOLEAN IsNeighbourHead(BOOLEAN Up, LIST_LINK *Position);
UINTN FormatHelpText(const CHAR16 *Text, CHAR16 **Lines, UINTN *Stride, UINTN Rows);
BOOLEAN IsDateOrTime(const MENU_ROW *Row);

// QuestionValue.
EFI_STATUS ProcessQuestionOption(MENU_ROW *Row, BOOLEAN Selected, CHAR16 **ValueText, BOOLEAN SuppressMismatch);
// MinSize and MaxSize of a string or password question; 0 and 0 for any other.
VOID QuestionTextLimits(const DISPLAY_STATEMENT *Statement, UINTN *MinSize, UINTN *MaxSize);
// A framed box of Count lines centred in the statement area.
VOID EFIAPI DrawPromptBox(UINTN Width, UINTN Count, ...);

// InputEditors.
EFI_STATUS ReadStringInput(MENU_ROW *Row, const CHAR16 *Prompt, CHAR16 *Text);
EFI_STATUS ReadNumericInput(MENU_ROW *Row);
EFI_STATUS RunSelectionPopup(MENU_ROW *Row);

// HiiPopup.
EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                              EFI_HII_POPUP_SELECTION *UserSelection);

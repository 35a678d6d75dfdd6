// The dynamic pages: each is rebuilt from the menus and the store when the user enters
// it and spliced into its form between the page's start label and the end label; the
// main page's items, with links to other drivers' form sets of the boot-maintenance
// class.
#include "BootMaintenanceManager.h"
#include "BootMaintenanceManagerStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Builds page content as opcodes in one start buffer and splices it into the form set. The usual
// path is TrackPageId, then a builder that calls BeginPage, appends its questions and calls
// EndPage, which adds the commit and discard actions and replaces the section. CreatePageBuffers
// has to run first, since it alone makes the end buffer. BeginPage and EndPage work on
// CallbackData->PageId and not on a form id argument, so PageId must already name the page being
// built. Check boxes and terminal links are numbered by position, which ties a page to the menus
// as they stood when it was built.
VOID *mStartOpCodeHandle = nullptr;
// Holds the end label alone and is reused for each page.
VOID *mEndOpCodeHandle = nullptr;

namespace {

// A form set linked from the main page.
typedef struct {
  // Doubles as the end mark of the list. The three string ids belong to the boot maintenance
  // package, not to the linked driver's.
  EFI_STRING_ID PromptId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId; // 0: none
  EFI_GUID FormSetGuid;
  UINT8 BlankLineAfter;
} BMM_DRIVER_FORMSET_ENTRY;

// Growth step in entries; one stays free for the terminator, so the first 8 hold 7 links.
constexpr UINTN kDriverListStep = 8;
// Enough for two 64-bit numbers of 20 digits and the three characters between them, 43 in all.
constexpr UINTN kTextModeChars = 50;

// The six line settings of the COM settings page, in the page's order.
struct COM_QUESTION {
  EFI_QUESTION_ID QuestionBase;
  UINT16 OffsetBase;
  EFI_STRING_ID Prompt;
  const BMM_COM_CHOICE *Choices; // nullptr: the StringIds below
  const EFI_STRING_ID *StringIds;
  // Must match the length of the table in use, and DefaultIndex must lie below it.
  UINTN Count;
  UINTN DefaultIndex;
};

constexpr EFI_STRING_ID kTerminalTypeStrings[BMM_TERMINAL_TYPE_COUNT] = {
    STR_BMM_TERMINAL_PC_ANSI,  STR_BMM_TERMINAL_VT_100,   STR_BMM_TERMINAL_VT_100_PLUS,
    STR_BMM_TERMINAL_VT_UTF8,  STR_BMM_TERMINAL_TTY_TERM, STR_BMM_TERMINAL_LINUX,
    STR_BMM_TERMINAL_XTERM_R6, STR_BMM_TERMINAL_VT_400,   STR_BMM_TERMINAL_SCO,
};
constexpr EFI_STRING_ID kFlowControlStrings[BMM_FLOW_CONTROL_COUNT] = {STR_BMM_FLOW_NONE, STR_BMM_FLOW_HARDWARE};

// Parity comes before stop bits here though the store has them the other way round; each row
// carries its own offset, so the page's order is independent of the store's.
const COM_QUESTION kComQuestions[] = {
    {BMM_Q_COM_BAUD_BASE, OFFSET_OF(BMM_SETTINGS, COMBaudRate), STR_BMM_COM_BAUD_RATE, BaudRateList, nullptr,
     BMM_BAUD_RATE_COUNT, 0},
    {BMM_Q_COM_DATA_BASE, OFFSET_OF(BMM_SETTINGS, COMDataRate), STR_BMM_COM_DATA_BITS, DataBitsList, nullptr,
     BMM_DATA_BITS_COUNT, 3},
    {BMM_Q_COM_PARITY_BASE, OFFSET_OF(BMM_SETTINGS, COMParity), STR_BMM_COM_PARITY, ParityList, nullptr,
     BMM_PARITY_COUNT, 0},
    {BMM_Q_COM_STOP_BASE, OFFSET_OF(BMM_SETTINGS, COMStopBits), STR_BMM_COM_STOP_BITS, StopBitsList, nullptr,
     BMM_STOP_BITS_COUNT, 0},
    {BMM_Q_COM_TYPE_BASE, OFFSET_OF(BMM_SETTINGS, COMTermType), STR_BMM_COM_TERMINAL_TYPE, nullptr,
     kTerminalTypeStrings, BMM_TERMINAL_TYPE_COUNT, 0},
    {BMM_Q_COM_FLOW_BASE, OFFSET_OF(BMM_SETTINGS, COMFlowCtl), STR_BMM_COM_FLOW_CONTROL, nullptr, kFlowControlStrings,
     BMM_FLOW_CONTROL_COUNT, 0},
};

// The console selection pages: the check array, its first question and its offset.
struct CONSOLE_PAGE {
  UINT16 FormId;
  EFI_QUESTION_ID QuestionBase;
  UINT16 OffsetBase;
};

// In each row the question base is 0x1200 above the offset: for the output page 0x1472 and 626,
// which is 0x272.
constexpr CONSOLE_PAGE kConsolePages[] = {
    {BMM_FORM_CON_IN, BMM_Q_CON_IN_BASE, OFFSET_OF(BMM_SETTINGS, ConInCheck)},
    {BMM_FORM_CON_OUT, BMM_Q_CON_OUT_BASE, OFFSET_OF(BMM_SETTINGS, ConOutCheck)},
    {BMM_FORM_ERR_OUT, BMM_Q_ERR_OUT_BASE, OFFSET_OF(BMM_SETTINGS, ErrOutCheck)},
};

// Appends a label opcode numbered Number; FALSE when the buffer cannot grow.
BOOLEAN AddLabel(VOID *OpCodeHandle, UINT16 Number)
{
  auto *Label = (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(OpCodeHandle, &gIfrLabelExtensionGuid, nullptr,
                                                           sizeof(EFI_IFR_GUID_LABEL));
  if (Label == nullptr) {
    return FALSE;
  }
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return TRUE;
}

// Renumbers the start buffer's label, its first opcode.
VOID SetStartLabel(UINT16 Number)
{
  // Relies on AddLabel having written the first opcode; a buffer shorter than that has no label to
  // renumber.
  if (mStartOpCodeHandle == nullptr || HiiOpBufferUsed(mStartOpCodeHandle) < sizeof(EFI_IFR_GUID_LABEL)) {
    return;
  }
  auto *Label = (EFI_IFR_GUID_LABEL *)HiiOpBufferData(mStartOpCodeHandle);
  Label->Number = Number;
}

// Replaces what lies between the start label and BMM_LABEL_END in the form. A failure is logged
// but not returned, so callers aren't told.
VOID ReplaceSection(BMM_CALLBACK_INFO *CallbackData, UINT16 FormId)
{
  if (mStartOpCodeHandle == nullptr || mEndOpCodeHandle == nullptr) {
    return;
  }
  const EFI_STATUS Status =
      HiiReplaceFormSection(CallbackData->BmmHiiHandle, &gBmmFormSetGuid, FormId, mStartOpCodeHandle, mEndOpCodeHandle);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "BMM: form 0x%x not updated (%r)\n", (UINT32)FormId, Status));
  }
}

// An unchecked cast: the caller must know from the menu which kind of context its items have.
template <typename T> T *ContextOf(BMM_MENU_ITEM *Item)
{
  return (T *)Item->Context;
}

// The option whose list value (option number + 1) is Value, or NULL.
BMM_MENU_ITEM *ItemOfListValue(BMM_MENU *Menu, UINT32 Value)
{
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link);
       Link = GetNodeAfter(&Menu->Head, Link)) {
    auto *Item = CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE);
    // Value 1 finds option 0, as the list keeps the number plus one.
    if (Item->OptionNumber + 1 == Value) {
      return Item;
    }
  }
  return nullptr;
}

// The delete page of an option menu: a check box per position below 100; a legacy boot
// option is never offered.
VOID BuildDeletePage(BMM_CALLBACK_INFO *CallbackData, BMM_MENU *Menu, UINT8 *Delete, UINT8 *SavedDelete,
                     const UINT8 *Confirm, EFI_QUESTION_ID QuestionBase, UINT16 OffsetBase, BOOLEAN SkipLegacy)
{
  BeginPage(CallbackData);
  const UINTN Count = MIN(Menu->MenuNumber, (UINTN)BMM_MAX_ENTRIES);
  for (UINTN Index = 0; Index < Count; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(Menu, Index);
    if (Item == nullptr) {
      break;
    }
    auto *Context = ContextOf<BMM_LOAD_CONTEXT>(Item);
    // A skipped option keeps its place in the numbering: with the boot option at position 1 left
    // out of three, the questions are 0x185C and 0x185E.
    if (SkipLegacy && Context->LegacyBbs) {
      continue;
    }
    Context->MarkedForDelete = 0;
    // A tick that wasn't confirmed is dropped from the working and the saved copy alike, so it
    // isn't left as a difference between the two.
    if (Delete[Index] != 0 && Confirm[Index] == 0) {
      Delete[Index] = 0;
      SavedDelete[Index] = 0;
    }
    HiiOpBufferAddCheckbox(mStartOpCodeHandle, (EFI_QUESTION_ID)(QuestionBase + Index), kBmmVarStoreId,
                           (UINT16)(OffsetBase + Index), Item->DisplayToken, Item->HelpToken, EFI_IFR_FLAG_CALLBACK, 0,
                           nullptr);
  }
  EndPage(CallbackData);
}

// The terminal's flag for the console page's variable.
UINT8 TerminalFlagOf(const BMM_TERMINAL_CONTEXT *Terminal, UINT16 FormId)
{
  switch (FormId) {
  case BMM_FORM_CON_IN:
    return Terminal->OnConIn;
  case BMM_FORM_CON_OUT:
    return Terminal->OnConOut;
  // Any form other than input and output falls to the error output, here and in CheckArrayOf, so
  // BuildConsoleSelectPage checks FormId against kConsolePages first.
  default:
    return Terminal->OnErrOut;
  }
}

UINT8 *CheckArrayOf(BMM_SETTINGS *Settings, UINT16 FormId)
{
  switch (FormId) {
  case BMM_FORM_CON_IN:
    return Settings->ConInCheck;
  case BMM_FORM_CON_OUT:
    return Settings->ConOutCheck;
  default:
    return Settings->ErrOutCheck;
  }
}

// The one-of of one line setting, its options the table's, the default flagged.
VOID AddComQuestion(const COM_QUESTION &Question, UINTN Terminal)
{
  // The options need a buffer of their own because the one-of takes them as a nested list; without
  // memory the question is left out.
  VOID *Options = HiiOpBufferNew();
  if (Options == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Question.Count; Index++) {
    const EFI_STRING_ID Text =
        Question.Choices != nullptr ? Question.Choices[Index].StringId : Question.StringIds[Index];
    // The stored value is the index: choosing 38400 puts 2 in COMBaudRate.
    HiiOpBufferAddOption(Options, Text, Index == Question.DefaultIndex ? EFI_IFR_OPTION_DEFAULT : 0,
                         EFI_IFR_TYPE_NUM_SIZE_8, Index);
  }
  // For the terminal at position 2 the baud question is 0x19EE at offset 2030.
  HiiOpBufferAddOneOf(mStartOpCodeHandle, (EFI_QUESTION_ID)(Question.QuestionBase + Terminal), kBmmVarStoreId,
                      (UINT16)(Question.OffsetBase + Terminal), Question.Prompt, Question.Prompt, EFI_IFR_FLAG_CALLBACK,
                      EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
  HiiOpBufferDelete(Options);
}

// The class GUIDs of one FORM_SET opcode: only those that lie inside it.
BOOLEAN FormSetHasClass(const UINT8 *OpCode, UINTN Length, const EFI_GUID *ClassGuid)
{
  // The fixed part of the opcode is 23 bytes; with a shorter one the subtraction below would wrap
  // round.
  if (Length <= 22) {
    return FALSE;
  }
  const auto *FormSet = (const EFI_IFR_FORM_SET *)OpCode;
  const UINTN Room = (Length - sizeof(EFI_IFR_FORM_SET)) / sizeof(EFI_GUID);
  // The low two bits of Flags give the number of class GUIDs, but the length caps it: 39 bytes
  // have room for (39 - 23) / 16 = 1, whatever the flags claim.
  const UINTN Count = MIN((UINTN)(FormSet->Flags & 0x3), Room);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_GUID Class;
    // Copied out because the GUID may sit at an address not aligned for EFI_GUID.
    CopyBuffer(&Class, OpCode + sizeof(EFI_IFR_FORM_SET) + Index * sizeof(EFI_GUID), sizeof(Class));
    if (CompareGuid(&Class, ClassGuid)) {
      return TRUE;
    }
  }
  return FALSE;
}

// A new string in the boot maintenance package for the text of another package's
// string; "Missing String" when it has none.
EFI_STRING_ID CopyForeignString(EFI_HII_HANDLE BmmHandle, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                                BMM_FORMSET_NAME_HANDLER NameHandler, BOOLEAN *BlankLineAfter)
{
  // A string id has meaning only within its own package list, so the text is fetched from one and
  // stored in the other.
  CHAR16 *Text = FetchHiiString(Handle, Id, nullptr);
  if (Text == nullptr) {
    Text = FetchHiiString(BmmHandle, STR_BMM_MISSING_STRING, nullptr);
  }
  // Without even the substitute text, 0 tells the caller that no string was made.
  if (Text == nullptr) {
    return 0;
  }
  CHAR16 *NewTitle = nullptr;
  BOOLEAN BlankLine = FALSE;
  // The handler may swap the text for one of its own, which must come from the pool because
  // PoolFree releases it below. BlankLineAfter is written only when that happens.
  if (NameHandler != nullptr && BlankLineAfter != nullptr && NameHandler(Text, &NewTitle, &BlankLine) &&
      NewTitle != nullptr) {
    PoolFree(Text);
    Text = NewTitle;
    *BlankLineAfter = BlankLine;
  }
  const EFI_STRING_ID NewId = StoreHiiString(BmmHandle, 0, Text, nullptr);
  PoolFree(Text);
  return NewId;
}

} // namespace

// Makes both buffers, the start one with a provisional label 0 that SetStartLabel renumbers for
// each page. The handles are overwritten without deleting what they held, so no buffers may be
// live at the call. A buffer that can't take its label is dropped, and ReplaceSection then does
// nothing.
VOID EFIAPI CreatePageBuffers(VOID)
{
  mStartOpCodeHandle = HiiOpBufferNew();
  if (mStartOpCodeHandle != nullptr && !AddLabel(mStartOpCodeHandle, 0)) {
    HiiOpBufferDelete(mStartOpCodeHandle);
    mStartOpCodeHandle = nullptr;
  }
  mEndOpCodeHandle = HiiOpBufferNew();
  if (mEndOpCodeHandle != nullptr && !AddLabel(mEndOpCodeHandle, BMM_LABEL_END)) {
    HiiOpBufferDelete(mEndOpCodeHandle);
    mEndOpCodeHandle = nullptr;
  }
}

// Throws away the opcodes of the previous page; the end buffer stays as it is.
VOID EFIAPI RenewStartBuffer(VOID)
{
  if (mStartOpCodeHandle != nullptr) {
    HiiOpBufferDelete(mStartOpCodeHandle);
  }
  mStartOpCodeHandle = HiiOpBufferNew();
  if (mStartOpCodeHandle != nullptr && !AddLabel(mStartOpCodeHandle, 0)) {
    HiiOpBufferDelete(mStartOpCodeHandle);
    mStartOpCodeHandle = nullptr;
  }
}

// PageId must stay the same from here until EndPage, because the label is numbered from it now and
// the section replaced under it then.
VOID EFIAPI BeginPage(BMM_CALLBACK_INFO *CallbackData)
{
  RenewStartBuffer();
  SetStartLabel(CallbackData->PageId);
}

// The last step of a page, since opcodes appended later don't reach the form. If BeginPage got no
// buffer, nothing is replaced.
VOID EFIAPI EndPage(BMM_CALLBACK_INFO *CallbackData)
{
  if (mStartOpCodeHandle == nullptr) {
    return;
  }
  HiiOpBufferAddSubtitle(mStartOpCodeHandle, STR_BMM_BLANK, STR_BMM_BLANK, 0, 0);
  HiiOpBufferAddAction(mStartOpCodeHandle, BMM_Q_PAGE_COMMIT, STR_BMM_COMMIT_AND_EXIT, STR_BMM_BLANK,
                       EFI_IFR_FLAG_CALLBACK, 0);
  HiiOpBufferAddAction(mStartOpCodeHandle, BMM_Q_PAGE_DISCARD, STR_BMM_DISCARD_AND_EXIT, STR_BMM_BLANK,
                       EFI_IFR_FLAG_CALLBACK, 0);
  ReplaceSection(CallbackData, CallbackData->PageId);
}

// A start buffer with just its label empties the section, while the label itself remains for the
// next build to find.
VOID EFIAPI ClearPage(UINT16 FormId, BMM_CALLBACK_INFO *CallbackData)
{
  RenewStartBuffer();
  SetStartLabel(FormId);
  ReplaceSection(CallbackData, FormId);
}

// Question ids from 1 to 0x10FE are read as form ids, and the page left is kept in PreviousPageId,
// one step back and no further. 0x1014 gives page 0x1014, 0x5002 gives 0x1018 and 0x110B gives
// 0x1001, while a check box such as 0x140E is out of range and leaves both fields alone.
VOID EFIAPI TrackPageId(BMM_CALLBACK_INFO *CallbackData, EFI_QUESTION_ID QuestionId)
{
  UINT16 NewPage = QuestionId;
  if (QuestionId == BMM_Q_PAGE_COMMIT || QuestionId == BMM_Q_PAGE_DISCARD) {
    NewPage = BMM_FORM_MAIN;
  } else if (QuestionId >= BMM_Q_COM_LINK_BASE && QuestionId <= BMM_Q_COM_LINK_LAST) {
    NewPage = BMM_FORM_COM_SETTINGS;
  }
  if (NewPage >= 1 && NewPage <= 0x10FE) {
    CallbackData->PreviousPageId = CallbackData->PageId;
    CallbackData->PageId = NewPage;
  }
}

// Forms without a case are just cleared. The builders called below splice under PageId, so it must
// equal FormId for the cleared form to be the one that is filled.
VOID EFIAPI BuildPageBody(UINT16 FormId, BMM_CALLBACK_INFO *CallbackData)
{
  ClearPage(FormId, CallbackData);
  switch (FormId) {
  case BMM_FORM_BOOT_ORDER:
    BuildOrderPage(FormId, &BootOptionMenu, CallbackData);
    break;
  case BMM_FORM_DRIVER_ORDER:
    BuildOrderPage(FormId, &DriverOptionMenu, CallbackData);
    break;
  case BMM_FORM_CON_IN:
    BuildConsoleSelectPage(FormId, &ConsoleInpMenu, CallbackData);
    break;
  case BMM_FORM_CON_OUT:
    BuildConsoleSelectPage(FormId, &ConsoleOutMenu, CallbackData);
    break;
  case BMM_FORM_ERR_OUT:
    BuildConsoleSelectPage(FormId, &ConsoleErrMenu, CallbackData);
    break;
  default:
    break;
  }
}

VOID EFIAPI BuildBootDeletePage(BMM_CALLBACK_INFO *CallbackData)
{
  BuildDeletePage(CallbackData, &BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionDel,
                  CallbackData->SavedSettings.BootOptionDel, CallbackData->BmmFakeNvData.BootOptionDelConfirm,
                  BMM_Q_BOOT_DEL_BASE, OFFSET_OF(BMM_SETTINGS, BootOptionDel), TRUE);
}

// No driver option is held back, so the check boxes run without gaps.
VOID EFIAPI BuildDriverDeletePage(BMM_CALLBACK_INFO *CallbackData)
{
  BuildDeletePage(CallbackData, &DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionDel,
                  CallbackData->SavedSettings.DriverOptionDel, CallbackData->BmmFakeNvData.DriverOptionDelConfirm,
                  BMM_Q_DRIVER_DEL_BASE, OFFSET_OF(BMM_SETTINGS, DriverOptionDel), FALSE);
}

VOID EFIAPI BuildComListPage(BMM_CALLBACK_INFO *CallbackData)
{
  BeginPage(CallbackData);
  // A terminal's line settings have a place in each array only below 100.
  const UINTN Count = MIN(SerialTerminalMenu.MenuNumber, (UINTN)BMM_MAX_ENTRIES);
  for (UINTN Index = 0; Index < Count; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(&SerialTerminalMenu, Index);
    if (Item == nullptr) {
      break;
    }
    // The link's id carries the terminal's position: 0x5003 stands for position 3, and TrackPageId
    // turns it into the settings page.
    HiiOpBufferAddGoto(mStartOpCodeHandle, BMM_FORM_COM_SETTINGS, Item->DisplayToken, STR_BMM_BLANK,
                       EFI_IFR_FLAG_CALLBACK, (EFI_QUESTION_ID)(BMM_Q_COM_LINK_BASE + Index));
  }
  EndPage(CallbackData);
}

VOID EFIAPI BuildComSettingsPage(BMM_CALLBACK_INFO *CallbackData)
{
  // Must hold the chosen terminal's position before the call.
  const UINTN Terminal = CallbackData->CurrentTerminalIndex;
  // The limit protects the store's arrays, which have 100 places, and MenuItemAt rules out a
  // terminal the menu doesn't have. In either case nothing is spliced.
  if (Terminal >= BMM_MAX_ENTRIES || MenuItemAt(&SerialTerminalMenu, Terminal) == nullptr) {
    return;
  }
  BeginPage(CallbackData);
  for (const COM_QUESTION &Question : kComQuestions) {
    AddComQuestion(Question, Terminal);
  }
  EndPage(CallbackData);
}

VOID EFIAPI BuildTextModePage(BMM_CALLBACK_INFO *CallbackData)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // MaxMode is signed, so it is tested before the cast to UINTN.
  if (ConOut == nullptr || ConOut->Mode == nullptr || ConOut->Mode->MaxMode <= 0) {
    return;
  }
  const UINTN MaxMode = (UINTN)ConOut->Mode->MaxMode;
  // Counted ahead of building so that a console without a usable mode leaves the form's section
  // untouched.
  UINTN Valid = 0;
  for (UINTN Mode = 0; Mode < MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(ConOut->QueryMode(ConOut, Mode, &Columns, &Rows))) {
      Valid++;
    }
  }
  if (Valid == 0) {
    return;
  }
  FindCurrentTextMode(CallbackData);
  // Made before BeginPage, so lack of memory also leaves the section as it was.
  VOID *Options = HiiOpBufferNew();
  if (Options == nullptr) {
    return;
  }
  BeginPage(CallbackData);
  for (UINTN Mode = 0; Mode < MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(ConOut->QueryMode(ConOut, Mode, &Columns, &Rows))) {
      continue;
    }
    CHAR16 Text[kTextModeChars + 1];
    // The casts supply the 64 bits that %lu takes, also where UINTN is 32 bits wide.
    UnicodeFormat(Text, sizeof(Text), u"%lu x %lu", (UINT64)Columns, (UINT64)Rows);
    const EFI_STRING_ID Id = StoreHiiString(CallbackData->BmmHiiHandle, 0, Text, nullptr);
    const UINT8 Flags = Mode == CallbackData->BmmFakeNvData.ConOutModeIndex ? EFI_IFR_OPTION_DEFAULT : 0;
    // The value is the mode number and not the place in the list: if mode 1 of four is refused,
    // the values are 0, 2 and 3.
    HiiOpBufferAddOption(Options, Id, Flags, EFI_IFR_TYPE_NUM_SIZE_16, Mode);
  }
  // Asks for no callback, but marks a change as needing a reset.
  HiiOpBufferAddOneOf(mStartOpCodeHandle, BMM_Q_TEXT_MODE_LIST, kBmmVarStoreId,
                      OFFSET_OF(BMM_SETTINGS, ConOutModeIndex), STR_BMM_SET_TEXT_MODE, STR_BMM_SET_TEXT_MODE,
                      EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_2, Options, nullptr);
  HiiOpBufferDelete(Options);
  EndPage(CallbackData);
}

// Fills the check array from the items' own flags, so a tick held only in the store is overwritten
// when the page is built again.
VOID EFIAPI BuildConsoleSelectPage(UINT16 FormId, BMM_MENU *ConsoleMenu, BMM_CALLBACK_INFO *CallbackData)
{
  const CONSOLE_PAGE *Page = nullptr;
  for (const CONSOLE_PAGE &Candidate : kConsolePages) {
    if (Candidate.FormId == FormId) {
      Page = &Candidate;
    }
  }
  if (Page == nullptr) {
    return;
  }
  UINT8 *Checks = CheckArrayOf(&CallbackData->BmmFakeNvData, FormId);
  BeginPage(CallbackData);
  // Consoles first, then the terminals, all below the array's 100 places.
  UINTN Position = 0;
  BMM_MENU *Menus[] = {ConsoleMenu, &SerialTerminalMenu};
  for (BMM_MENU *Menu : Menus) {
    // Position runs on from one menu to the next: with three consoles, the first terminal of the
    // output page is question 0x1475 at offset 629.
    for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link) && Position < BMM_MAX_ENTRIES;
         Link = GetNodeAfter(&Menu->Head, Link)) {
      auto *Item = CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE);
      const UINT8 Value = Menu == &SerialTerminalMenu ? TerminalFlagOf(ContextOf<BMM_TERMINAL_CONTEXT>(Item), FormId)
                                                      : ContextOf<BMM_CONSOLE_CONTEXT>(Item)->Selected;
      Checks[Position] = Value;
      HiiOpBufferAddCheckbox(mStartOpCodeHandle, (EFI_QUESTION_ID)(Page->QuestionBase + Position), kBmmVarStoreId,
                             (UINT16)(Page->OffsetBase + Position), Item->DisplayToken, Item->HelpToken,
                             EFI_IFR_FLAG_CALLBACK, Value != 0 ? EFI_IFR_CHECKBOX_DEFAULT : 0, nullptr);
      Position++;
    }
  }
  EndPage(CallbackData);
}

VOID EFIAPI BuildOrderPage(UINT16 FormId, BMM_MENU *OptionMenu, BMM_CALLBACK_INFO *CallbackData)
{
  const BOOLEAN Boot = FormId == BMM_FORM_BOOT_ORDER;
  UINT32 *List = Boot ? CallbackData->BmmFakeNvData.BootOptionOrder : CallbackData->BmmFakeNvData.DriverOptionOrder;
  const UINT32 *Saved =
      Boot ? CallbackData->SavedSettings.BootOptionOrder : CallbackData->SavedSettings.DriverOptionOrder;
  // Not reordered since the last submission: the order as the variables now have it.
  if (CompareBuffer(List, Saved, sizeof(UINT32) * BMM_MAX_ENTRIES) == 0) {
    if (Boot) {
      FillBootOrderField(CallbackData);
    } else {
      FillDriverOrderField(CallbackData);
    }
  }
  VOID *Options = HiiOpBufferNew();
  if (Options == nullptr) {
    return;
  }
  BeginPage(CallbackData);
  for (UINTN Index = 0; Index < BMM_MAX_ENTRIES && List[Index] != 0; Index++) {
    // A value whose option has since left the menu finds no item and is dropped from the choices.
    BMM_MENU_ITEM *Item = ItemOfListValue(OptionMenu, List[Index]);
    if (Item != nullptr) {
      HiiOpBufferAddOption(Options, Item->DisplayToken, 0, EFI_IFR_TYPE_NUM_SIZE_32, List[Index]);
    }
  }
  // With an empty menu the page has just the commit and discard actions, rather than a list
  // without choices.
  if (OptionMenu->MenuNumber > 0) {
    HiiOpBufferAddOrderedList(
        mStartOpCodeHandle, Boot ? BMM_Q_BOOT_ORDER_LIST : BMM_Q_DRIVER_ORDER_LIST, kBmmVarStoreId,
        Boot ? OFFSET_OF(BMM_SETTINGS, BootOptionOrder) : OFFSET_OF(BMM_SETTINGS, DriverOptionOrder),
        STR_BMM_CHANGE_ORDER, STR_BMM_CHANGE_ORDER, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, BMM_MAX_ENTRIES, Options, nullptr);
  }
  HiiOpBufferDelete(Options);
  EndPage(CallbackData);
}

VOID EFIAPI BuildOptionDescriptionPage(BMM_CALLBACK_INFO *CallbackData, UINT16 FormId,
                                       const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  // Stands in when there is no path, no name or no stored string, so the subtitle has an id to
  // show.
  EFI_STRING_ID NameId = STR_BMM_BLANK;
  CHAR16 *Name = DevicePath != nullptr ? FileNameOfPath(DevicePath) : nullptr;
  if (Name != nullptr) {
    const EFI_STRING_ID Stored = StoreHiiString(CallbackData->BmmHiiHandle, 0, Name, nullptr);
    if (Stored != 0) {
      NameId = Stored;
    }
    PoolFree(Name);
  }
  // Both copies are emptied together so that the cleared fields don't count as an edit. Each round
  // tests the flag of the working copy, as the saved one may differ.
  BMM_SETTINGS *Copies[] = {&CallbackData->BmmFakeNvData, &CallbackData->SavedSettings};
  for (BMM_SETTINGS *Settings : Copies) {
    if (FormId == BMM_FORM_DRIVER_DESCRIPTION && !CallbackData->BmmFakeNvData.DriverOptionEdited) {
      ZeroBuffer(Settings->NewDriverData, sizeof(Settings->NewDriverData));
      ZeroBuffer(Settings->NewDriverDesc, sizeof(Settings->NewDriverDesc));
    }
    if (FormId == BMM_FORM_BOOT_DESCRIPTION && !CallbackData->BmmFakeNvData.BootOptionEdited) {
      ZeroBuffer(Settings->NewBootData, sizeof(Settings->NewBootData));
      ZeroBuffer(Settings->NewBootDesc, sizeof(Settings->NewBootDesc));
    }
  }
  // Splices under FormId and without EndPage, so PageId plays no part and the page commit and
  // discard actions aren't added.
  RenewStartBuffer();
  SetStartLabel(FormId);
  if (mStartOpCodeHandle != nullptr) {
    HiiOpBufferAddSubtitle(mStartOpCodeHandle, NameId, STR_BMM_BLANK, 0, 0);
  }
  ReplaceSection(CallbackData, FormId);
}

// Appends to the caller's buffer and splices nothing. The boot option menu must be built first,
// since its items and their marks shape the next-boot question.
VOID EFIAPI AddMainPageItems(EFI_HII_HANDLE HiiHandle, VOID *StartOpCodeHandle)
{
  HiiOpBufferAddGoto(StartOpCodeHandle, BMM_FORM_BOOT_OPTIONS, STR_BMM_BOOT_OPTIONS, STR_BMM_BOOT_OPTIONS_HELP,
                     EFI_IFR_FLAG_CALLBACK, BMM_Q_BOOT_OPTIONS);
  HiiOpBufferAddGoto(StartOpCodeHandle, BMM_FORM_DRIVER_OPTIONS, STR_BMM_DRIVER_OPTIONS, STR_BMM_DRIVER_OPTIONS_HELP,
                     EFI_IFR_FLAG_CALLBACK, BMM_Q_DRIVER_OPTIONS);
  HiiOpBufferAddGoto(StartOpCodeHandle, BMM_FORM_CONSOLES, STR_BMM_CONSOLE_OPTIONS, STR_BMM_CONSOLE_OPTIONS_HELP,
                     EFI_IFR_FLAG_CALLBACK, BMM_Q_CONSOLES);
  // The link points back at the main form, so what it does depends on the callback. Its id,
  // 0x110D, is above the range that moves PageId.
  HiiOpBufferAddGoto(StartOpCodeHandle, BMM_FORM_MAIN, STR_BMM_BOOT_FROM_FILE, STR_BMM_BOOT_FROM_FILE_HELP,
                     EFI_IFR_FLAG_CALLBACK, BMM_Q_BOOT_FROM_FILE);
  AddClassFormSetLinks(HiiHandle, &gBmmBootMaintenanceClassGuid, nullptr, StartOpCodeHandle);
  HiiOpBufferAddSubtitle(StartOpCodeHandle, STR_BMM_BLANK, STR_BMM_BLANK, 0, 0);

  if (BootOptionMenu.MenuNumber > 0) {
    VOID *Options = HiiOpBufferNew();
    if (Options != nullptr) {
      BOOLEAN AnyMarked = FALSE;
      UINTN Position = 0;
      for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
           Link = GetNodeAfter(&BootOptionMenu.Head, Link), Position++) {
        auto *Item = CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE);
        const BOOLEAN Marked = ContextOf<BMM_LOAD_CONTEXT>(Item)->MarkedBootNext != 0;
        AnyMarked = AnyMarked || Marked;
        HiiOpBufferAddOption(Options, Item->DisplayToken, Marked ? EFI_IFR_OPTION_DEFAULT : 0, EFI_IFR_TYPE_NUM_SIZE_32,
                             Position);
      }
      // Values are menu positions: with the second of three options marked, the default is 1; with
      // none marked it is this extra choice, 0x10000.
      HiiOpBufferAddOption(Options, STR_BMM_NONE, AnyMarked ? 0 : EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32,
                           BMM_BOOT_NEXT_NONE);
      HiiOpBufferAddOneOf(StartOpCodeHandle, BMM_Q_BOOT_NEXT, kBmmVarStoreId, OFFSET_OF(BMM_SETTINGS, BootNextIndex),
                          STR_BMM_BOOT_NEXT, STR_BMM_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options, nullptr);
      HiiOpBufferDelete(Options);
    }
  }
  HiiOpBufferAddNumeric(StartOpCodeHandle, BMM_Q_AUTO_BOOT_TIMEOUT, kBmmVarStoreId,
                        OFFSET_OF(BMM_SETTINGS, TimeoutSeconds), STR_BMM_AUTO_BOOT_TIMEOUT,
                        STR_BMM_AUTO_BOOT_TIMEOUT_HELP, EFI_IFR_FLAG_CALLBACK,
                        EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 65535, 0, nullptr);
}

// Collects the matching form sets first and then appends a link for each. It returns EFI_SUCCESS
// even when there is no memory for the list, in which case no link is added.
EFI_STATUS EFIAPI AddClassFormSetLinks(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid,
                                       BMM_FORMSET_NAME_HANDLER NameHandler, VOID *StartOpCodeHandle)
{
  // The linked form sets, ended by an entry whose PromptId is 0; made anew for each build.
  UINTN Capacity = kDriverListStep;
  POOL_GUARD<BMM_DRIVER_FORMSET_ENTRY> DriverList(
      (BMM_DRIVER_FORMSET_ENTRY *)PoolAllocZeroed(Capacity * sizeof(BMM_DRIVER_FORMSET_ENTRY)));
  if (!DriverList) {
    return EFI_SUCCESS;
  }
  // The array ends with a null handle and is released by the guard; without an array the loop
  // doesn't run.
  POOL_GUARD<EFI_HII_HANDLE> Handles(HiiCollectHandles(nullptr));
  UINTN Count = 0;
  for (UINTN Index = 0; Handles && Handles[Index] != nullptr; Index++) {
    EFI_STRING_ID TitleId = 0;
    EFI_STRING_ID HelpId = 0;
    EFI_GUID FormSetGuid = {};
    if (!FindClassFormSet(Handles[Index], ClassGuid, &TitleId, &HelpId, &FormSetGuid)) {
      continue;
    }
    // Room for this entry and the terminator; a list that cannot grow keeps what it has.
    if (Count + 1 >= Capacity) {
      // With a capacity of 8 the list grows when Count is 7, since the entry after the last must
      // stay zeroed as the end mark. Leaving the loop on failure keeps that mark.
      if (!DriverList.Grow(Capacity * sizeof(BMM_DRIVER_FORMSET_ENTRY),
                           (Capacity + kDriverListStep) * sizeof(BMM_DRIVER_FORMSET_ENTRY))) {
        break;
      }
      Capacity += kDriverListStep;
    }
    BMM_DRIVER_FORMSET_ENTRY *Entry = &DriverList[Count];
    BOOLEAN BlankLine = FALSE;
    Entry->PromptId = CopyForeignString(HiiHandle, Handles[Index], TitleId, NameHandler, &BlankLine);
    // Count doesn't advance, so the next form set reuses this entry; if none follows, its zero
    // PromptId ends the list.
    if (Entry->PromptId == 0) {
      continue;
    }
    // The handler is left out here because it applies to titles alone.
    Entry->HelpId = CopyForeignString(HiiHandle, Handles[Index], HelpId, nullptr, nullptr);
    POOL_GUARD<CHAR16> PathText(DriverPathTextOfHii(Handles[Index]));
    if (PathText) {
      Entry->DevicePathId = StoreHiiString(HiiHandle, 0, PathText.Get(), nullptr);
    }
    Entry->FormSetGuid = FormSetGuid;
    Entry->BlankLineAfter = BlankLine;
    Count++;
  }
  for (UINTN Index = 0; DriverList[Index].PromptId != 0; Index++) {
    const BMM_DRIVER_FORMSET_ENTRY &Entry = DriverList[Index];
    // The GUID names the target form set; no particular form or question in it is given.
    HiiOpBufferAddCrossGoto(StartOpCodeHandle, 0, Entry.PromptId, Entry.HelpId, 0, 0, 0, &Entry.FormSetGuid,
                            Entry.DevicePathId);
    if (Entry.BlankLineAfter) {
      HiiOpBufferAddSubtitle(StartOpCodeHandle, STR_BMM_BLANK, STR_BMM_BLANK, 0, 0);
    }
  }
  return EFI_SUCCESS;
}

// If a package list has several form sets of the class, the last one is reported, since the walk
// goes on after a match. The outputs are written only on a match, and the two string ids belong to
// the package list of HiiHandle.
BOOLEAN EFIAPI FindClassFormSet(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *TitleId,
                                EFI_STRING_ID *HelpId, EFI_GUID *FormSetGuid)
{
  EFI_IFR_FORM_SET *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(HiiCollectFormSetOps(HiiHandle, &Buffer, &Size)) || Buffer == nullptr) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  const auto *Bytes = (const UINT8 *)Buffer;
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_IFR_OP_HEADER) <= Size) {
    const auto *Header = (const EFI_IFR_OP_HEADER *)(Bytes + Offset);
    const UINTN Length = Header->Length;
    // A length of 0 would keep the walk from advancing, and one beyond the remaining bytes would
    // lead outside the buffer.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - Offset) {
      break;
    }
    if (Header->OpCode == EFI_IFR_FORM_SET_OP && FormSetHasClass(Bytes + Offset, Length, ClassGuid)) {
      EFI_IFR_FORM_SET FormSet;
      // The copy stays inside the opcode, because a class match means it has at least 23 + 16
      // bytes.
      CopyBuffer(&FormSet, Bytes + Offset, sizeof(FormSet));
      *TitleId = FormSet.FormSetTitle;
      *HelpId = FormSet.Help;
      CopyBuffer(FormSetGuid, &FormSet.Guid, sizeof(EFI_GUID));
      Found = TRUE;
    }
    Offset += Length;
  }
  PoolFree(Buffer);
  return Found;
}

// Returns text that the caller must free with PoolFree, or NULL when the driver handle can't be
// found or has no device path.
CHAR16 *EFIAPI DriverPathTextOfHii(EFI_HII_HANDLE HiiHandle)
{
  EFI_HANDLE DriverHandle = nullptr;
  if (gHiiDbProtocol == nullptr ||
      EFI_ERROR(gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, HiiHandle, &DriverHandle))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(DriverHandle);
  if (Path == nullptr) {
    return nullptr;
  }
  return DevicePathAsText(Path, FALSE, FALSE);
}

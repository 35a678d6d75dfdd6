// The store's values and the menus: the settings loaded from the menus and variables,
// and the routines that copy store fields back into the menus' items.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FixedSettings.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiLib.h>

// The auto-boot time-out shown when no "Timeout" variable is stored.
FIXED_SETTING_DEFAULT(UINT16, BmmDefaultBootTimeout, 3);

// Starting text size of 80 by 25. RecordTextMode replaces both values together, and only when
// QueryMode accepts the chosen mode, so they describe one mode as a pair.
UINT32 mBmmSetupTextColumns = 80;
UINT32 mBmmSetupTextRows = 25;

namespace {

// Set once BuildAllMenus has filled the menus and cleared by FreeAllMenus, which does nothing
// while it is FALSE.
BOOLEAN mMenusBuilt = FALSE;

// The menu positions that have a place in the store's arrays.
UINTN Placed(UINTN Count)
{
  // A menu can hold more items than the arrays have places, so loops that index a store array by
  // menu position take their bound from here.
  return Count < BMM_MAX_ENTRIES ? Count : BMM_MAX_ENTRIES;
}

// The cast is unchecked: the caller must name the context type that belongs to the menu the item
// came from.
template <typename T> T *ContextOf(BMM_MENU_ITEM *Item)
{
  return static_cast<T *>(Item->Context);
}

// Falls back to the default when the variable cannot be read or its size is not exactly two bytes.
UINT16 StoredTimeout(VOID)
{
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableCopy(u"Timeout", &Value, &Size)) || Value == nullptr) {
    return BmmDefaultBootTimeout;
  }
  UINT16 Timeout = BmmDefaultBootTimeout;
  if (Size == sizeof(UINT16)) {
    CopyBuffer(&Timeout, Value, sizeof(UINT16));
  }
  PoolFree(Value);
  return Timeout;
}

} // namespace

// The list heads are reset without freeing what they link, so a rebuild needs FreeAllMenus first
// or the earlier items are lost.
VOID EFIAPI BuildAllMenus(BMM_CALLBACK_INFO *CallbackData)
{
  ResetListHead(&BootOptionMenu.Head);
  ResetListHead(&DriverOptionMenu.Head);
  BootOptionMenu.MenuNumber = 0;
  DriverOptionMenu.MenuNumber = 0;
  BuildBootOptionMenu(CallbackData);
  BuildDriverOptionMenu(CallbackData);
  ResetListHead(&ConsoleInpMenu.Head);
  ResetListHead(&ConsoleOutMenu.Head);
  ResetListHead(&ConsoleErrMenu.Head);
  ResetListHead(&SerialTerminalMenu.Head);
  ConsoleInpMenu.MenuNumber = 0;
  ConsoleOutMenu.MenuNumber = 0;
  ConsoleErrMenu.MenuNumber = 0;
  SerialTerminalMenu.MenuNumber = 0;
  BuildSerialTerminalMenu();
  BuildConsoleMenus();
  mMenusBuilt = TRUE;
}

VOID EFIAPI FreeAllMenus(VOID)
{
  if (!mMenusBuilt) {
    return;
  }
  ClearMenu(&BootOptionMenu);
  ClearMenu(&DriverOptionMenu);
  FreeConsoleMenus();
  // With the flag cleared, a second call returns early instead of walking the lists again.
  mMenusBuilt = FALSE;
}

// Gives a menu position, not an option number: if the third item is the first one marked, the
// result is 2. WriteBootNext uses the same position to find the item again.
UINT32 EFIAPI MarkedBootNextPosition(VOID)
{
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    if (ContextOf<BMM_LOAD_CONTEXT>(MenuItemAt(&BootOptionMenu, Index))->MarkedBootNext != 0) {
      return (UINT32)Index;
    }
  }
  return BMM_BOOT_NEXT_NONE;
}

// The menus must be built first, since the BootNext position is searched in BootOptionMenu.
VOID EFIAPI LoadBmmSettings(BMM_CALLBACK_INFO *CallbackData)
{
  BMM_SETTINGS &Settings = CallbackData->BmmFakeNvData;
  Settings.BootNextIndex = MarkedBootNextPosition();
  Settings.TimeoutSeconds = StoredTimeout();
  FillBootOrderField(CallbackData);
  FillDriverOrderField(CallbackData);
  FindCurrentTextMode(CallbackData);
  FillConInChecks(CallbackData);
  FillConOutChecks(CallbackData);
  FillErrOutChecks(CallbackData);
  FillTerminalFields(CallbackData);
  Settings.DriverReconnect = 1;
  // Taken last, so the saved copy matches the fully loaded settings. RevertPageChanges later
  // restores the order fields from it.
  CopyBuffer(&CallbackData->SavedSettings, &Settings, sizeof(BMM_SETTINGS));
}

namespace {

// Clears the delete marks the user did not confirm on the page, in both copies.
VOID DropUnconfirmed(BMM_CALLBACK_INFO *CallbackData, const BMM_MENU &Menu, UINTN DelOffset, UINTN ConfirmOffset)
{
  auto *Current = (UINT8 *)&CallbackData->BmmFakeNvData;
  auto *Saved = (UINT8 *)&CallbackData->SavedSettings;
  const UINTN Count = Placed(Menu.MenuNumber);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Current[DelOffset + Index] != 0 && Current[ConfirmOffset + Index] == 0) {
      Current[DelOffset + Index] = 0;
      // Clearing the saved mark as well keeps the dropped mark from showing up as a difference
      // between the two copies.
      Saved[DelOffset + Index] = 0;
    }
  }
}

} // namespace

VOID EFIAPI DropUnconfirmedDeletes(BMM_CALLBACK_INFO *CallbackData)
{
  // Marks on the delete page itself are still being edited there, so they are left alone while
  // that page is the recorded one.
  if (CallbackData->PreviousPageId != BMM_FORM_BOOT_DELETE) {
    DropUnconfirmed(CallbackData, BootOptionMenu, OFFSET_OF(BMM_SETTINGS, BootOptionDel),
                    OFFSET_OF(BMM_SETTINGS, BootOptionDelConfirm));
  }
  if (CallbackData->PreviousPageId != BMM_FORM_DRIVER_DELETE) {
    DropUnconfirmed(CallbackData, DriverOptionMenu, OFFSET_OF(BMM_SETTINGS, DriverOptionDel),
                    OFFSET_OF(BMM_SETTINGS, DriverOptionDelConfirm));
  }
}

// Delete pages go back to no marks at all, while order pages get the whole saved array back. Any
// other page leaves Settings untouched.
VOID EFIAPI RevertPageChanges(BMM_CALLBACK_INFO *CallbackData, BMM_SETTINGS *Settings)
{
  switch (CallbackData->PreviousPageId) {
  case BMM_FORM_BOOT_DELETE:
    ZeroBuffer(Settings->BootOptionDel, Placed(BootOptionMenu.MenuNumber));
    break;
  case BMM_FORM_BOOT_ORDER:
    CopyBuffer(Settings->BootOptionOrder, CallbackData->SavedSettings.BootOptionOrder,
               sizeof(Settings->BootOptionOrder));
    break;
  case BMM_FORM_DRIVER_DELETE:
    ZeroBuffer(Settings->DriverOptionDel, Placed(DriverOptionMenu.MenuNumber));
    break;
  case BMM_FORM_DRIVER_ORDER:
    CopyBuffer(Settings->DriverOptionOrder, CallbackData->SavedSettings.DriverOptionOrder,
               sizeof(Settings->DriverOptionOrder));
    break;
  default:
    break;
  }
}

VOID EFIAPI ApplyTerminalSettings(BMM_SETTINGS *Settings)
{
  const UINTN Count = Placed(SerialTerminalMenu.MenuNumber);
  for (UINTN Index = 0; Index < Count; Index++) {
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(MenuItemAt(&SerialTerminalMenu, Index));
    // An index the question does not offer keeps the terminal's value.
    const UINT8 Baud = Settings->COMBaudRate[Index];
    if (Baud < BMM_BAUD_RATE_COUNT) {
      // The list index and the value it stands for are stored together, so the two must change as
      // a pair.
      Terminal->BaudChoice = Baud;
      Terminal->BaudRate = BaudRateList[Baud].Value;
    }
    const UINT8 Data = Settings->COMDataRate[Index];
    if (Data < BMM_DATA_BITS_COUNT) {
      Terminal->DataBitsChoice = Data;
      Terminal->DataBits = (UINT8)DataBitsList[Data].Value;
    }
    const UINT8 Stop = Settings->COMStopBits[Index];
    if (Stop < BMM_STOP_BITS_COUNT) {
      Terminal->StopBitsChoice = Stop;
      Terminal->StopBits = (UINT8)StopBitsList[Stop].Value;
    }
    const UINT8 Parity = Settings->COMParity[Index];
    if (Parity < BMM_PARITY_COUNT) {
      Terminal->ParityChoice = Parity;
      Terminal->Parity = (UINT8)ParityList[Parity].Value;
    }
    if (Settings->COMTermType[Index] < BMM_TERMINAL_TYPE_COUNT) {
      Terminal->TerminalType = Settings->COMTermType[Index];
    }
    if (Settings->COMFlowCtl[Index] < BMM_FLOW_CONTROL_COUNT) {
      Terminal->FlowCtl = Settings->COMFlowCtl[Index];
    }
    // Comes after the fields are updated, so the path is given the new line settings.
    PushTerminalAttributesToPath(Terminal->DevicePath, FALSE);
  }
}

// Copies one console's checks into the flags that WriteConsoleVariable reads, so it has to run
// before that variable is written. An unknown name changes nothing.
VOID EFIAPI ApplyConsoleChecks(const CHAR16 *ConsoleName, BMM_SETTINGS *Settings)
{
  BMM_MENU *Menu = nullptr;
  const UINT8 *Checks = nullptr;
  // Byte offset of the terminal flag for this console, which lets the last loop set any of the
  // three flags with the same code.
  UINTN TerminalFlag = 0;
  if (StrCompare(ConsoleName, u"ConIn") == 0) {
    Menu = &ConsoleInpMenu;
    Checks = Settings->ConInCheck;
    TerminalFlag = OFFSET_OF(BMM_TERMINAL_CONTEXT, OnConIn);
  } else if (StrCompare(ConsoleName, u"ConOut") == 0) {
    Menu = &ConsoleOutMenu;
    Checks = Settings->ConOutCheck;
    TerminalFlag = OFFSET_OF(BMM_TERMINAL_CONTEXT, OnConOut);
  } else if (StrCompare(ConsoleName, u"ErrOut") == 0) {
    Menu = &ConsoleErrMenu;
    Checks = Settings->ErrOutCheck;
    TerminalFlag = OFFSET_OF(BMM_TERMINAL_CONTEXT, OnErrOut);
  } else {
    return;
  }
  const UINTN Consoles = Placed(Menu->MenuNumber);
  for (UINTN Index = 0; Index < Consoles; Index++) {
    ContextOf<BMM_CONSOLE_CONTEXT>(MenuItemAt(Menu, Index))->Selected = Checks[Index];
  }
  // Terminals follow the consoles in the check array: with two consoles, terminal 0 reads
  // Checks[2]. Terminals that would fall past the array's end keep their flags.
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Consoles + Index < BMM_MAX_ENTRIES; Index++) {
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(MenuItemAt(&SerialTerminalMenu, Index));
    ((UINT8 *)Terminal)[TerminalFlag] = Checks[Consoles + Index];
  }
}

// Returns the text after the last backslash, so "\EFI\a.efi" gives "a.efi". The caller frees the
// result, which is null when the text or its copy cannot be made.
CHAR16 *EFIAPI FileNameOfPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  CHAR16 *Text = DevicePathDisplayText(DevicePath);
  if (Text == nullptr) {
    return nullptr;
  }
  const UINTN Length = StrLen(Text);
  // The search starts at the second character; a text without any backslash there
  // gives what follows its first character.
  const CHAR16 *Name = Length > 0 ? Text + 1 : Text;
  for (UINTN Index = 1; Index < Length; Index++) {
    if (Text[Index] == u'\\') {
      // No early exit, so the last backslash wins; a text ending in one gives an empty name.
      Name = Text + Index + 1;
    }
  }
  // Name points into Text, so it must be copied before Text is freed.
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Name), Name));
  PoolFree(Text);
  return Copy;
}

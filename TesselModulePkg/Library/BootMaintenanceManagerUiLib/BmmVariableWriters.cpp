// The variable writers: a submitted page becomes Boot####, Driver####, BootNext,
// BootOrder, DriverOrder, the console variables and the setup text mode. Each builds the
// new value first and lets SetVariable replace the old one, so a failing write leaves
// the variable as it was.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr const CHAR16 *kBootNextName = u"BootNext";
constexpr const CHAR16 *kBootOrderName = u"BootOrder";
constexpr const CHAR16 *kDriverOrderName = u"DriverOrder";

#pragma pack(push, 1)
struct TERMINAL_TYPE_NODE {
  VENDOR_DEVICE_PATH Vendor;
};
#pragma pack(pop)
static_assert(sizeof(TERMINAL_TYPE_NODE) == 20, "terminal type node");

// Deletes a global variable; one that is not there counts as deleted.
EFI_STATUS DeleteIfPresent(const CHAR16 *Name)
{
  const EFI_STATUS Status = DeleteGlobalVar(Name, &gEfiGlobalVariableGuid);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// Number of leading entries of an order field, up to the first 0. Options deleted in the
// same submission are still listed, so the count may exceed the menu's.
UINTN ListedEntries(const UINT32 *Order)
{
  UINTN Count = 0;
  while (Count < BMM_MAX_ENTRIES && Order[Count] != 0) {
    Count++;
  }
  return Count;
}

BOOLEAN MenuHoldsOption(BMM_MENU *Menu, UINTN OptionNumber)
{
  for (LIST_LINK *Link = GetFirstNode(&Menu->Head); !IsHeadNode(&Menu->Head, Link);
       Link = GetNodeAfter(&Menu->Head, Link)) {
    if (CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE)->OptionNumber == OptionNumber) {
      return TRUE;
    }
  }
  return FALSE;
}

// A terminated copy of at most MaxChars characters of a routed string field, which need
// not hold a terminator. NULL when memory runs out.
CHAR16 *BoundedCopy(const CHAR16 *Field, UINTN MaxChars)
{
  const UINTN Length = StrnLenS(Field, MaxChars);
  auto *Copy = (CHAR16 *)PoolAllocZeroed((Length + 1) * sizeof(CHAR16));
  if (Copy != nullptr) {
    CopyBuffer(Copy, Field, Length * sizeof(CHAR16));
  }
  return Copy;
}

BMM_LOAD_CONTEXT *LoadContextOf(BMM_MENU_ITEM *Item)
{
  return (BMM_LOAD_CONTEXT *)Item->Context;
}

// Unlinks and frees the menu's items marked for deletion after deleting their variables;
// the first failing deletion ends the walk with its status.
EFI_STATUS DeleteMarkedOptions(BMM_MENU *Menu, BOOT_MGR_OPTION_TYPE OptionType)
{
  const UINTN Count = Menu->MenuNumber;
  UINTN Removed = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(Menu, Index - Removed);
    if (Item == nullptr) {
      break;
    }
    BMM_LOAD_CONTEXT *Context = LoadContextOf(Item);
    if (!Context->MarkedForDelete) {
      continue;
    }
    const EFI_STATUS Status = BootMgrDeleteOptionVariable(Item->OptionNumber, OptionType);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (OptionType == LoadOptionTypeBoot && Context->MarkedBootNext) {
      DeleteIfPresent(kBootNextName);
    }
    UnlinkNode(&Item->Link);
    FreeMenuItem(Item);
    Menu->MenuNumber--;
    Removed++;
  }
  return EFI_SUCCESS;
}

// The terminal's path followed by the vendor node of its terminal type, its UART nodes
// carrying the terminal's line settings. NULL when memory runs out.
EFI_DEVICE_PATH_PROTOCOL *TerminalConsolePath(BMM_TERMINAL_CONTEXT *Terminal)
{
  TERMINAL_TYPE_NODE Node = {};
  Node.Vendor.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Vendor.Header.SubType = MSG_VENDOR_DP;
  SetDevicePathNodeSize(&Node.Vendor.Header, sizeof(Node));
  AssignGuid(&Node.Vendor.Guid, &TerminalTypeGuid[Terminal->TerminalType]);
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendNodeToDevicePath(Terminal->DevicePath, &Node.Vendor.Header);
  if (Path != nullptr) {
    PushTerminalAttributesToPath(Path, TRUE);
  }
  return Path;
}

// A terminal whose type is none of the table's has no console path to write.
BOOLEAN TerminalOnPage(const BMM_TERMINAL_CONTEXT *Terminal, UINT16 PageId)
{
  if (Terminal->TerminalType >= BMM_TERMINAL_TYPE_COUNT || Terminal->DevicePath == nullptr) {
    return FALSE;
  }
  switch (PageId) {
  case BMM_FORM_CON_IN:
    return Terminal->OnConIn != 0;
  case BMM_FORM_CON_OUT:
    return Terminal->OnConOut != 0;
  case BMM_FORM_ERR_OUT:
    return Terminal->OnErrOut != 0;
  default:
    return FALSE;
  }
}

// *Multi with Instance appended as its last instance; FALSE when memory runs out, *Multi
// then unchanged.
BOOLEAN AppendInstance(EFI_DEVICE_PATH_PROTOCOL **Multi, const EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  EFI_DEVICE_PATH_PROTOCOL *Grown = DevicePathAddInstance(*Multi, Instance);
  if (Grown == nullptr) {
    return FALSE;
  }
  if (*Multi != nullptr) {
    PoolFree(*Multi);
  }
  *Multi = Grown;
  return TRUE;
}

// A load item for the option just written; NULL when a copy cannot be made.
BMM_MENU_ITEM *LoadItemOfOption(const BOOT_MGR_LOAD_OPTION *Option, EFI_HII_HANDLE HiiHandle)
{
  BMM_MENU_ITEM *Item = NewMenuItem(BMM_LOAD_CONTEXT_KIND);
  if (Item == nullptr) {
    return nullptr;
  }
  BMM_LOAD_CONTEXT *Context = LoadContextOf(Item);
  const UINTN PathSize = DevicePathByteSize(Option->FilePath);
  Context->MarkedForDelete = 0;
  Context->Attributes = Option->Attributes;
  Context->FilePathListLength = (UINT16)PathSize;
  Context->Description = (CHAR16 *)PoolAllocCopy(StrSize(Option->Description), Option->Description);
  Context->FilePathList = CloneDevicePath(Option->FilePath);
  if (Option->OptionalDataLength != 0) {
    Context->OptionalData = (UINT8 *)PoolAllocCopy(Option->OptionalDataLength, Option->OptionalData);
  }
  Item->DisplayString = Context->Description;
  Item->HelpString = DevicePathDisplayText(Option->FilePath);
  Item->OptionNumber = Option->OptionNumber;
  if (Context->Description == nullptr || Context->FilePathList == nullptr || Item->HelpString == nullptr ||
      (Option->OptionalDataLength != 0 && Context->OptionalData == nullptr)) {
    FreeMenuItem(Item);
    return nullptr;
  }
  Item->DisplayToken = StoreHiiString(HiiHandle, 0, Item->DisplayString, nullptr);
  Item->HelpToken = StoreHiiString(HiiHandle, 0, Item->HelpString, nullptr);
  return Item;
}

// Writes a new option of the type for the path chosen in the explorer, last in its order
// variable, and appends its item to the menu. Description and OptionalData are routed
// fields, not necessarily terminated; an empty description field takes the variable's name.
EFI_STATUS CreateOptionFromForm(BMM_CALLBACK_INFO *CallbackData, BOOT_MGR_OPTION_TYPE OptionType, BMM_MENU *Menu,
                                EFI_HII_HANDLE HiiHandle, CHAR16 *Description, const CHAR16 *OptionalData,
                                UINT32 Attributes)
{
  const EFI_DEVICE_PATH_PROTOCOL *FilePath = CallbackData->CurrentLoadContext->FilePathList;
  if (FilePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Number = 0;
  EFI_STATUS Status =
      OptionType == LoadOptionTypeBoot ? FreeBootOptionNumber(&Number) : FreeDriverOptionNumber(&Number);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Name[16];
  UnicodeFormat(Name, sizeof(Name), OptionType == LoadOptionTypeBoot ? u"Boot%04x" : u"Driver%04x", (UINT32)Number);
  // Without a description the option is named after its variable, and the form shows
  // that name.
  if (StrnLenS(Description, BMM_DESC_CHARS) == 0) {
    CopyBuffer(Description, Name, StrSize(Name));
  }
  CHAR16 *Desc = BoundedCopy(Description, BMM_DESC_CHARS);
  CHAR16 *Data = BoundedCopy(OptionalData, BMM_DATA_CHARS);
  if (Desc == nullptr || Data == nullptr) {
    PoolFree(Desc);
    PoolFree(Data);
    return EFI_OUT_OF_RESOURCES;
  }
  // Optional data is the text with its terminator; none when empty.
  const UINT32 DataSize = Data[0] == 0 ? 0 : (UINT32)StrSize(Data);
  BOOT_MGR_LOAD_OPTION Option;
  Status = BootMgrInitOption(&Option, Number, OptionType, Attributes, Desc, FilePath,
                             DataSize == 0 ? nullptr : (const UINT8 *)Data, DataSize);
  PoolFree(Desc);
  PoolFree(Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BootMgrAddOptionVariable(&Option, (UINTN)-1);
  if (EFI_ERROR(Status)) {
    BootMgrFreeOption(&Option);
    return Status;
  }
  // The variable is written; the caller rebuilds the menu from the variables, so an item
  // that cannot be made only leaves the menu behind until then.
  BMM_MENU_ITEM *Item = LoadItemOfOption(&Option, HiiHandle);
  if (Item != nullptr) {
    InsertAtListTail(&Menu->Head, &Item->Link);
    Menu->MenuNumber++;
  }
  BootMgrFreeOption(&Option);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI DeleteGlobalVar(const CHAR16 *VariableName, const EFI_GUID *VendorGuid)
{
  return gRT->SetVariable(VariableName, VendorGuid, 0, 0, nullptr);
}

UINTN EFIAPI PathInstanceCount(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  // The walk writes into the path it reads (end-instance markers), so it walks a copy.
  EFI_DEVICE_PATH_PROTOCOL *Copy = CloneDevicePath(DevicePath);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Copy;
  UINTN Count = 0;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    PoolFree(Instance);
    Count++;
  }
  if (Copy != nullptr) {
    PoolFree(Copy);
  }
  return Count;
}

EFI_STATUS EFIAPI DeleteMarkedBootOptions(VOID)
{
  return DeleteMarkedOptions(&BootOptionMenu, LoadOptionTypeBoot);
}

EFI_STATUS EFIAPI DeleteMarkedDriverOptions(VOID)
{
  return DeleteMarkedOptions(&DriverOptionMenu, LoadOptionTypeDriver);
}

EFI_STATUS EFIAPI WriteConsoleVariable(const CHAR16 *ConsoleName, BMM_MENU *ConsoleMenu, UINT16 PageId)
{
  EFI_DEVICE_PATH_PROTOCOL *NewPath = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&ConsoleMenu->Head); !IsHeadNode(&ConsoleMenu->Head, Link);
       Link = GetNodeAfter(&ConsoleMenu->Head, Link)) {
    auto *Item = CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE);
    auto *Console = (BMM_CONSOLE_CONTEXT *)Item->Context;
    if (!Console->Selected || Console->DevicePath == nullptr) {
      continue;
    }
    if (!AppendInstance(&NewPath, Console->DevicePath)) {
      PoolFree(NewPath);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (LIST_LINK *Link = GetFirstNode(&SerialTerminalMenu.Head); !IsHeadNode(&SerialTerminalMenu.Head, Link);
       Link = GetNodeAfter(&SerialTerminalMenu.Head, Link)) {
    auto *Item = CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE);
    auto *Terminal = (BMM_TERMINAL_CONTEXT *)Item->Context;
    if (!TerminalOnPage(Terminal, PageId)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *TerminalPath = TerminalConsolePath(Terminal);
    const BOOLEAN Appended = TerminalPath != nullptr && AppendInstance(&NewPath, TerminalPath);
    if (TerminalPath != nullptr) {
      PoolFree(TerminalPath);
    }
    if (!Appended) {
      PoolFree(NewPath);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (NewPath == nullptr) {
    return DeleteIfPresent(ConsoleName);
  }
  const EFI_STATUS Status =
      gRT->SetVariable(ConsoleName, &gEfiGlobalVariableGuid, kNvBsRt, DevicePathByteSize(NewPath), NewPath);
  PoolFree(NewPath);
  return Status;
}

EFI_STATUS EFIAPI WriteConIn(VOID)
{
  return WriteConsoleVariable(u"ConIn", &ConsoleInpMenu, BMM_FORM_CON_IN);
}

EFI_STATUS EFIAPI WriteConOut(VOID)
{
  return WriteConsoleVariable(u"ConOut", &ConsoleOutMenu, BMM_FORM_CON_OUT);
}

EFI_STATUS EFIAPI WriteErrOut(VOID)
{
  return WriteConsoleVariable(u"ErrOut", &ConsoleErrMenu, BMM_FORM_ERR_OUT);
}

EFI_STATUS EFIAPI CreateBootOptionFromForm(BMM_CALLBACK_INFO *CallbackData)
{
  BMM_SETTINGS *Settings = &CallbackData->BmmFakeNvData;
  return CreateOptionFromForm(CallbackData, LoadOptionTypeBoot, &BootOptionMenu, CallbackData->BmmHiiHandle,
                              Settings->NewBootDesc, Settings->NewBootData, LOAD_OPTION_ACTIVE);
}

EFI_STATUS EFIAPI CreateDriverOptionFromForm(BMM_CALLBACK_INFO *CallbackData, EFI_HII_HANDLE HiiHandle,
                                             CHAR16 *Description, const CHAR16 *OptionalData, BOOLEAN Reconnect)
{
  const UINT32 Attributes = LOAD_OPTION_ACTIVE | (Reconnect ? LOAD_OPTION_FORCE_RECONNECT : 0);
  return CreateOptionFromForm(CallbackData, LoadOptionTypeDriver, &DriverOptionMenu, HiiHandle, Description,
                              OptionalData, Attributes);
}

EFI_STATUS EFIAPI WriteBootNext(BMM_CALLBACK_INFO *CallbackData)
{
  const UINT32 Index = CallbackData->BmmFakeNvData.BootNextIndex;
  if (Index != BMM_BOOT_NEXT_NONE && Index >= BootOptionMenu.MenuNumber) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  BMM_MENU_ITEM *Chosen = nullptr;
  if (Index == BMM_BOOT_NEXT_NONE) {
    Status = DeleteIfPresent(kBootNextName);
  } else {
    Chosen = MenuItemAt(&BootOptionMenu, Index);
    if (Chosen == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    UINT16 Number = (UINT16)Chosen->OptionNumber;
    Status = gRT->SetVariable(kBootNextName, &gEfiGlobalVariableGuid, kNvBsRt, sizeof(Number), &Number);
  }
  // The marks follow the variable: a failed write leaves both as they were.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (LIST_LINK *Link = GetFirstNode(&BootOptionMenu.Head); !IsHeadNode(&BootOptionMenu.Head, Link);
       Link = GetNodeAfter(&BootOptionMenu.Head, Link)) {
    LoadContextOf(CR(Link, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE))->MarkedBootNext = 0;
  }
  if (Chosen != nullptr) {
    LoadContextOf(Chosen)->MarkedBootNext = 1;
  }
  CallbackData->SavedSettings.BootNextIndex = Index;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteBootOrderFromForm(BMM_CALLBACK_INFO *CallbackData)
{
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableCopy(kBootOrderName, (VOID **)&Order, &Size)) || Order == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Count = Size / sizeof(UINT16);
  const UINT32 *Listed = CallbackData->BmmFakeNvData.BootOptionOrder;
  const UINTN ListedCount = ListedEntries(Listed);
  // Each listed number still in BootOrder moves to the next place; the numbers the page
  // does not list keep their order behind them, and a listed one deleted takes no place.
  UINTN Position = 0;
  for (UINTN Entry = 0; Entry < ListedCount && Position < Count; Entry++) {
    const UINT16 Target = (UINT16)(Listed[Entry] - 1);
    for (UINTN Index = Position; Index < Count; Index++) {
      if (Order[Index] != Target) {
        continue;
      }
      CopyBuffer(&Order[Position + 1], &Order[Position], (Index - Position) * sizeof(UINT16));
      Order[Position] = Target;
      Position++;
      break;
    }
  }
  const EFI_STATUS Status = gRT->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, kNvBsRt, Size, Order);
  PoolFree(Order);
  ClearMenu(&BootOptionMenu);
  BuildBootOptionMenu(CallbackData);
  return Status;
}

EFI_STATUS EFIAPI WriteDriverOrderFromForm(BMM_CALLBACK_INFO *CallbackData)
{
  if (DriverOptionMenu.MenuNumber == 0) {
    return DeleteIfPresent(kDriverOrderName);
  }
  UINT16 *OldOrder = nullptr;
  UINTN OldSize = 0;
  if (EFI_ERROR(ReadGlobalVariableCopy(kDriverOrderName, (VOID **)&OldOrder, &OldSize))) {
    OldOrder = nullptr;
    OldSize = 0;
  }
  const UINTN OldCount = OldSize / sizeof(UINT16);
  const UINT32 *Listed = CallbackData->BmmFakeNvData.DriverOptionOrder;
  const UINTN ListedCount = ListedEntries(Listed);
  auto *NewOrder = (UINT16 *)PoolAlloc((ListedCount + OldCount) * sizeof(UINT16) + sizeof(UINT16));
  if (NewOrder == nullptr) {
    PoolFree(OldOrder);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN NewCount = 0;
  // A listed option deleted in the same submission is no longer in the menu.
  for (UINTN Index = 0; Index < ListedCount; Index++) {
    if (MenuHoldsOption(&DriverOptionMenu, (UINT16)(Listed[Index] - 1))) {
      NewOrder[NewCount++] = (UINT16)(Listed[Index] - 1);
    }
  }
  // Numbers of the old order that the page did not list stay behind, in their order.
  for (UINTN Old = 0; Old < OldCount; Old++) {
    BOOLEAN Present = FALSE;
    for (UINTN Index = 0; Index < NewCount && !Present; Index++) {
      Present = NewOrder[Index] == OldOrder[Old];
    }
    if (!Present) {
      NewOrder[NewCount++] = OldOrder[Old];
    }
  }
  if (OldOrder != nullptr) {
    PoolFree(OldOrder);
  }
  EFI_STATUS Status = NewCount == 0 ? DeleteIfPresent(kDriverOrderName)
                                    : gRT->SetVariable(kDriverOrderName, &gEfiGlobalVariableGuid, kNvBsRt,
                                                       NewCount * sizeof(UINT16), NewOrder);
  PoolFree(NewOrder);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ClearMenu(&DriverOptionMenu);
  BuildDriverOptionMenu(CallbackData);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordTextMode(BMM_CALLBACK_INFO *CallbackData)
{
  UINTN Columns = 0;
  UINTN Rows = 0;
  const EFI_STATUS Status =
      gST->ConOut->QueryMode(gST->ConOut, CallbackData->BmmFakeNvData.ConOutModeIndex, &Columns, &Rows);
  if (!EFI_ERROR(Status)) {
    mBmmSetupTextColumns = (UINT32)Columns;
    mBmmSetupTextRows = (UINT32)Rows;
  }
  return Status;
}

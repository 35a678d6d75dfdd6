// The boot and driver option menus, read from the order variables and the options they
// name, the store's order fields derived from them, and free option numbers.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Turns the BootOrder and DriverOrder variables into menu items, and the menus into the store's
// order lists. A builder empties its menu, reads the order, loads the option behind each number
// and appends an item that has taken over the option's strings and path. The fill functions read
// the menus, so a builder must have run before them. Numbers for new options are searched straight
// from the variables and don't depend on the menus.
constexpr UINTN kOptionNameChars = 24;

// The order variable as a pool array; EFI_NOT_FOUND when it is absent.
EFI_STATUS ReadOrder(const CHAR16 *Name, UINT16 **Order, UINTN *Count)
{
  VOID *Data = nullptr;
  UINTN Size = 0;
  *Order = nullptr;
  *Count = 0;
  const EFI_STATUS Status = ReadGlobalVariableCopy(Name, &Data, &Size);
  // A read that succeeds without data counts as absent. The count below rounds down, so five bytes
  // give two numbers; the caller frees the array.
  if (EFI_ERROR(Status) || Data == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Order = static_cast<UINT16 *>(Data);
  *Count = Size / sizeof(UINT16);
  return EFI_SUCCESS;
}

// Tests the first node alone; a path with such a node further on doesn't count.
BOOLEAN StartsWithBbsNode(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP;
}

// A load item that takes over the record's description, path and optional data.
BMM_MENU_ITEM *LoadItemOf(BOOT_MGR_LOAD_OPTION *Option, EFI_HII_HANDLE HiiHandle)
{
  // On failure the record still owns all its memory, so the caller frees the record in either
  // case.
  BMM_MENU_ITEM *Item = NewMenuItem(BMM_LOAD_CONTEXT_KIND);
  if (Item == nullptr) {
    return nullptr;
  }
  auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Item->Context);
  Item->OptionNumber = Option->OptionNumber;
  Load->Attributes = Option->Attributes;
  Load->FilePathListLength = (UINT16)DevicePathByteSize(Option->FilePath);
  Load->Description = Option->Description;
  Load->FilePathList = Option->FilePath;
  if (Option->OptionalDataLength != 0) {
    Load->OptionalData = Option->OptionalData;
    Option->OptionalData = nullptr;
  }
  // Cleared so that BootMgrFreeOption, which both builders call next, can't release memory the
  // item now owns.
  Option->Description = nullptr;
  Option->FilePath = nullptr;
  // Display text and description are one allocation; FreeMenuItem compares the two pointers to
  // free it once.
  Item->DisplayString = Load->Description;
  Item->DisplayToken = StoreHiiString(HiiHandle, 0, Item->DisplayString, nullptr);
  Item->HelpString = DevicePathDisplayText(Load->FilePathList);
  if (Item->HelpString != nullptr) {
    Item->HelpToken = StoreHiiString(HiiHandle, 0, Item->HelpString, nullptr);
  }
  return Item;
}

VOID AppendItem(BMM_MENU *Menu, BMM_MENU_ITEM *Item)
{
  InsertAtListTail(&Menu->Head, &Item->Link);
  Menu->MenuNumber++;
}

} // namespace

// The menu holds just the active options that aren't hidden, so a menu position isn't a position
// in BootOrder: with order 3, 0, 1 and option 0 hidden, position 1 is option 1. With no readable
// BootOrder the menu is left empty. If memory runs out, the items added so far stay and
// EFI_OUT_OF_RESOURCES is returned.
EFI_STATUS EFIAPI BuildBootOptionMenu(BMM_CALLBACK_INFO *CallbackData)
{
  ClearMenu(&BootOptionMenu);
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(ReadOrder(u"BootOrder", &Order, &Count))) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN HasBootNext = FALSE;
  UINT16 BootNext = 0;
  VOID *Next = nullptr;
  UINTN NextSize = 0;
  if (!EFI_ERROR(ReadGlobalVariableCopy(u"BootNext", &Next, &NextSize)) && Next != nullptr) {
    // Data of another size can't be an option number and is treated as no BootNext.
    if (NextSize == sizeof(UINT16)) {
      CopyBuffer(&BootNext, Next, sizeof(UINT16));
      HasBootNext = TRUE;
    }
    PoolFree(Next);
  }
  // Drops references to missing options from the variable; the walk uses the order read.
  UINTN OptionCount = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&OptionCount, LoadOptionTypeBoot);

  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[kOptionNameChars];
    if (EFI_ERROR(BootMgrOptionVariableName(LoadOptionTypeBoot, Order[Index], Name, sizeof(Name)))) {
      continue;
    }
    BOOT_MGR_LOAD_OPTION Option;
    ZeroBuffer(&Option, sizeof(Option));
    if (EFI_ERROR(BootMgrReadOptionVariable(Name, &Option))) {
      continue;
    }
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0 || (Option.Attributes & LOAD_OPTION_HIDDEN) != 0) {
      BootMgrFreeOption(&Option);
      continue;
    }
    // Read before LoadItemOf, which takes FilePath out of the record.
    const BOOLEAN Legacy = StartsWithBbsNode(Option.FilePath);
    BMM_MENU_ITEM *Item = LoadItemOf(&Option, CallbackData->BmmHiiHandle);
    BootMgrFreeOption(&Option);
    if (Item == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Item->Context);
    // Without HasBootNext an absent variable would mark option 0, the initial value of BootNext.
    Load->MarkedBootNext = (HasBootNext && BootNext == Order[Index]) ? 1 : 0;
    Load->LegacyBbs = Legacy ? 1 : 0;
    AppendItem(&BootOptionMenu, Item);
  }
  if (Options != nullptr) {
    BootMgrFreeOptions(Options, OptionCount);
  }
  PoolFree(Order);
  return Status;
}

// Unlike the boot menu this lists inactive and hidden options too. LegacyBbs keeps its zero, so
// FillOrderField leaves no driver out below the limit of 100.
EFI_STATUS EFIAPI BuildDriverOptionMenu(BMM_CALLBACK_INFO *CallbackData)
{
  ClearMenu(&DriverOptionMenu);
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(ReadOrder(u"DriverOrder", &Order, &Count))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Name[kOptionNameChars];
    if (EFI_ERROR(BootMgrOptionVariableName(LoadOptionTypeDriver, Order[Index], Name, sizeof(Name)))) {
      continue;
    }
    BOOT_MGR_LOAD_OPTION Option;
    ZeroBuffer(&Option, sizeof(Option));
    if (EFI_ERROR(BootMgrReadOptionVariable(Name, &Option))) {
      continue;
    }
    BMM_MENU_ITEM *Item = LoadItemOf(&Option, CallbackData->BmmHiiHandle);
    BootMgrFreeOption(&Option);
    if (Item == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    AppendItem(&DriverOptionMenu, Item);
  }
  PoolFree(Order);
  return Status;
}

namespace {

// Finds the lowest number that is neither in the order nor has a variable: with order 0, 1 and an
// unlisted option 2, the result is 3. Nothing is reserved, so a second call gives the same number
// until the option is written. With all 65536 taken, OptionNumber is left alone and
// EFI_OUT_OF_RESOURCES returned.
EFI_STATUS FreeOptionNumber(BOOT_MGR_OPTION_TYPE Type, const CHAR16 *OrderName, UINT16 *OptionNumber)
{
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  // The status can be ignored: on failure Count is 0 and no number counts as listed.
  ReadOrder(OrderName, &Order, &Count);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  // Number must be wider than 16 bits; a UINT16 would wrap to 0 and never end the loop.
  for (UINTN Number = 0; Number <= 0xFFFF; Number++) {
    BOOLEAN Listed = FALSE;
    for (UINTN Index = 0; Index < Count && !Listed; Index++) {
      Listed = Order[Index] == Number;
    }
    if (Listed) {
      continue;
    }
    CHAR16 Name[kOptionNameChars];
    BootMgrOptionVariableName(Type, Number, Name, sizeof(Name));
    DEBUG((DEBUG_INFO, "Option = %s\n", Name));
    UINTN Size = 0;
    // With a size of 0 an existing variable answers EFI_BUFFER_TOO_SMALL, so its presence is
    // tested without a buffer. Any result other than EFI_NOT_FOUND counts as taken.
    if (gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      *OptionNumber = (UINT16)Number;
      Status = EFI_SUCCESS;
      break;
    }
  }
  if (Order != nullptr) {
    PoolFree(Order);
  }
  return Status;
}

// The order field of a menu: option number + 1 of each item, legacy options of a device
// type already listed left out; at most BMM_MAX_ENTRIES.
VOID FillOrderField(BMM_MENU *Menu, UINT32 *Field)
{
  // Zeroing first supplies the end mark after the last item placed.
  ZeroBuffer(Field, BMM_MAX_ENTRIES * sizeof(UINT32));
  BOOLEAN SeenLegacy = FALSE;
  UINT16 LegacyType = 0;
  UINTN Placed = 0;
  for (UINTN Index = 0; Index < Menu->MenuNumber && Placed < BMM_MAX_ENTRIES; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(Menu, Index);
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Item->Context);
    // DeviceType lies just before StatusFlag, so the node must reach that offset, 6 bytes, before
    // the type may be read.
    if (Load->LegacyBbs != 0 && Load->FilePathList != nullptr &&
        DevicePathNodeSize(Load->FilePathList) >= OFFSET_OF(BBS_BBS_DEVICE_PATH, StatusFlag)) {
      const UINT16 Type = ((const BBS_BBS_DEVICE_PATH *)Load->FilePathList)->DeviceType;
      if (SeenLegacy && Type == LegacyType) {
        continue;
      }
      SeenLegacy = TRUE;
      LegacyType = Type;
    }
    Field[Placed++] = (UINT32)(Item->OptionNumber + 1);
  }
}

} // namespace

EFI_STATUS EFIAPI FreeBootOptionNumber(UINT16 *OptionNumber)
{
  return FreeOptionNumber(LoadOptionTypeBoot, u"BootOrder", OptionNumber);
}

EFI_STATUS EFIAPI FreeDriverOptionNumber(UINT16 *OptionNumber)
{
  return FreeOptionNumber(LoadOptionTypeDriver, u"DriverOrder", OptionNumber);
}

// Changes the working copy alone; BuildOrderPage compares it with the order in SavedSettings.
VOID EFIAPI FillBootOrderField(BMM_CALLBACK_INFO *CallbackData)
{
  FillOrderField(&BootOptionMenu, CallbackData->BmmFakeNvData.BootOptionOrder);
}

VOID EFIAPI FillDriverOrderField(BMM_CALLBACK_INFO *CallbackData)
{
  FillOrderField(&DriverOptionMenu, CallbackData->BmmFakeNvData.DriverOptionOrder);
}

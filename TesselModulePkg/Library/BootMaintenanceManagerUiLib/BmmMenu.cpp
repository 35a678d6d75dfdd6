// The menus' items and the line-setting and terminal-type tables.
#include "BootMaintenanceManager.h"
#include "BootMaintenanceManagerStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

// Holds the six global menus and governs the life of the items in them. NewMenuItem makes an item
// with a zeroed context of its kind, the caller fills it in and links it into a menu, and
// ClearMenu unlinks and frees what a menu holds. An item owns the strings and device paths it
// points to, so FreeMenuItem has to know which pointers are shared. The line-setting tables are
// offered by index, and that index is what the store keeps, so their order is part of the data
// format.
BMM_MENU BootOptionMenu = {BMM_MENU_SIGNATURE, INITIALIZE_LIST_HEAD_VARIABLE(BootOptionMenu.Head), 0};
BMM_MENU DriverOptionMenu = {BMM_MENU_SIGNATURE, INITIALIZE_LIST_HEAD_VARIABLE(DriverOptionMenu.Head), 0};
BMM_MENU ConsoleInpMenu = {BMM_MENU_SIGNATURE, INITIALIZE_LIST_HEAD_VARIABLE(ConsoleInpMenu.Head), 0};
BMM_MENU ConsoleOutMenu = {BMM_MENU_SIGNATURE, INITIALIZE_LIST_HEAD_VARIABLE(ConsoleOutMenu.Head), 0};
BMM_MENU ConsoleErrMenu = {BMM_MENU_SIGNATURE, INITIALIZE_LIST_HEAD_VARIABLE(ConsoleErrMenu.Head), 0};
BMM_MENU SerialTerminalMenu = {BMM_MENU_SIGNATURE, INITIALIZE_LIST_HEAD_VARIABLE(SerialTerminalMenu.Head), 0};

// Index 0, 115200, is the default set in kComQuestions; a new rate put at the front would change
// both the default and the meaning of stored indexes.
const BMM_COM_CHOICE BaudRateList[BMM_BAUD_RATE_COUNT] = {
    {115200, STR_BMM_BAUD_115200}, {57600, STR_BMM_BAUD_57600}, {38400, STR_BMM_BAUD_38400},
    {19200, STR_BMM_BAUD_19200},   {9600, STR_BMM_BAUD_9600},   {7200, STR_BMM_BAUD_7200},
    {4800, STR_BMM_BAUD_4800},     {3600, STR_BMM_BAUD_3600},   {2400, STR_BMM_BAUD_2400},
    {2000, STR_BMM_BAUD_2000},     {1800, STR_BMM_BAUD_1800},   {1200, STR_BMM_BAUD_1200},
    {600, STR_BMM_BAUD_600},       {300, STR_BMM_BAUD_300},     {150, STR_BMM_BAUD_150},
    {134, STR_BMM_BAUD_134},       {110, STR_BMM_BAUD_110},     {75, STR_BMM_BAUD_75},
    {50, STR_BMM_BAUD_50},
};

// Index 3, eight bits, is the default set in kComQuestions.
const BMM_COM_CHOICE DataBitsList[BMM_DATA_BITS_COUNT] = {
    {5, STR_BMM_DATA_BITS_5},
    {6, STR_BMM_DATA_BITS_6},
    {7, STR_BMM_DATA_BITS_7},
    {8, STR_BMM_DATA_BITS_8},
};

// The numbers match the UEFI type EFI_PARITY_TYPE, whose 0, the device's default parity, isn't
// offered.
const BMM_COM_CHOICE ParityList[BMM_PARITY_COUNT] = {
    {1, STR_BMM_PARITY_NONE}, {2, STR_BMM_PARITY_EVEN},  {3, STR_BMM_PARITY_ODD},
    {4, STR_BMM_PARITY_MARK}, {5, STR_BMM_PARITY_SPACE},
};

// The numbers match EFI_STOP_BITS_TYPE, so 2 means one and a half and 3 means two.
const BMM_COM_CHOICE StopBitsList[BMM_STOP_BITS_COUNT] = {
    {1, STR_BMM_STOP_BITS_ONE},
    {2, STR_BMM_STOP_BITS_ONE_AND_HALF},
    {3, STR_BMM_STOP_BITS_TWO},
};

// Must keep the order of kTerminalTypeStrings in BmmPages.cpp: index 3 is VT_UTF8 in both.
const EFI_GUID TerminalTypeGuid[BMM_TERMINAL_TYPE_COUNT] = {
    {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, // PC_ANSI
    {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, // VT_100
    {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}}, // VT_100_PLUS
    {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}}, // VT_UTF8
    {0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}}, // TTY_TERM
    {0xE4364A7F, 0xF825, 0x430E, {0x9D, 0x3A, 0x9C, 0x9B, 0xE6, 0x81, 0x7C, 0xA5}}, // LINUX
    {0xFBFCA56B, 0xBB36, 0x4B78, {0xAA, 0xAB, 0xBE, 0x1B, 0x97, 0xEC, 0x7C, 0xCB}}, // XTERM_R6
    {0x8E46DDDD, 0x3D49, 0x4A9D, {0xB8, 0x75, 0x3C, 0x08, 0x6F, 0x6A, 0xA2, 0xBD}}, // VT_400
    {0xFC7DD6E0, 0x813C, 0x434D, {0xB4, 0x3A, 0x3B, 0xD6, 0x49, 0xE9, 0xE1, 0x5A}}, // SCO
};

namespace {

// Context sizes by kind; 0: the kind makes no item.
constexpr UINTN kContextSize[] = {
    sizeof(BMM_LOAD_CONTEXT),     sizeof(BMM_CONSOLE_CONTEXT), sizeof(BMM_LOAD_CONTEXT), sizeof(BMM_LOAD_CONTEXT), 0,
    sizeof(BMM_TERMINAL_CONTEXT),
};

} // namespace

// Returns NULL for a kind out of range, for kind 4, whose size is 0, and when memory runs out. The
// zeroed memory matters: FreeMenuItem can take an item that is only partly filled in, as pointers
// not yet set are NULL.
BMM_MENU_ITEM *EFIAPI NewMenuItem(UINTN ContextKind)
{
  if (ContextKind >= ARRAY_SIZE(kContextSize) || kContextSize[ContextKind] == 0) {
    return nullptr;
  }
  auto *Item = static_cast<BMM_MENU_ITEM *>(PoolAllocZeroed(sizeof(BMM_MENU_ITEM)));
  if (Item == nullptr) {
    return nullptr;
  }
  Item->Context = PoolAllocZeroed(kContextSize[ContextKind]);
  if (Item->Context == nullptr) {
    PoolFree(Item);
    return nullptr;
  }
  Item->Signature = BMM_MENU_ITEM_SIGNATURE;
  Item->ContextKind = ContextKind;
  return Item;
}

// Doesn't unlink the item; one that is in a menu must be taken off the list first, as ClearMenu
// does.
VOID EFIAPI FreeMenuItem(BMM_MENU_ITEM *Item)
{
  if (Item == nullptr) {
    return;
  }
  switch (Item->ContextKind) {
  case BMM_LOAD_CONTEXT_KIND: {
    auto *Load = static_cast<BMM_LOAD_CONTEXT *>(Item->Context);
    if (Load->FilePathList != nullptr) {
      PoolFree(Load->FilePathList);
    }
    if (Load->OptionalData != nullptr) {
      PoolFree(Load->OptionalData);
    }
    // The description is the display string, freed below.
    if (Load->Description != nullptr && Load->Description != Item->DisplayString) {
      PoolFree(Load->Description);
    }
    break;
  }
  case BMM_CONSOLE_CONTEXT_KIND: {
    auto *Console = static_cast<BMM_CONSOLE_CONTEXT *>(Item->Context);
    if (Console->DevicePath != nullptr) {
      PoolFree(Console->DevicePath);
    }
    break;
  }
  case BMM_TERMINAL_CONTEXT_KIND: {
    auto *Terminal = static_cast<BMM_TERMINAL_CONTEXT *>(Item->Context);
    if (Terminal->DevicePath != nullptr) {
      PoolFree(Terminal->DevicePath);
    }
    break;
  }
  default:
    break;
  }
  // The context goes after the switch because its members were needed to find what it owned.
  PoolFree(Item->Context);
  if (Item->DisplayString != nullptr) {
    PoolFree(Item->DisplayString);
  }
  // Help and display text may be one string, which must be freed once.
  if (Item->HelpString != nullptr && Item->HelpString != Item->DisplayString) {
    PoolFree(Item->HelpString);
  }
  PoolFree(Item);
}

// Walks the list from its head, so a loop that calls it for each position takes quadratic time. A
// position out of range trips the assertion and, where assertions are compiled out, gives NULL.
BMM_MENU_ITEM *EFIAPI MenuItemAt(BMM_MENU *Menu, UINTN Position)
{
  ASSERT(Position < Menu->MenuNumber);
  if (Position >= Menu->MenuNumber) {
    return nullptr;
  }
  LIST_LINK *Node = GetFirstNode(&Menu->Head);
  for (UINTN Index = 0; Index < Position; Index++) {
    Node = GetNodeAfter(&Menu->Head, Node);
  }
  return CR(Node, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE);
}

VOID EFIAPI ClearMenu(BMM_MENU *Menu)
{
  while (!IsListEmpty(&Menu->Head)) {
    LIST_LINK *Node = GetFirstNode(&Menu->Head);
    // The link is part of the item, so it has to leave the list before the item is freed.
    UnlinkNode(Node);
    FreeMenuItem(CR(Node, BMM_MENU_ITEM, Link, BMM_MENU_ITEM_SIGNATURE));
  }
  Menu->MenuNumber = 0;
}

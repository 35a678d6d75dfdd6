// The console menus (the instances of ConInDev, ConOutDev and ErrOutDev that are not
// serial terminals) and the serial terminal menu with each terminal's line settings and
// type, read from the serial handles and the console variables.
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SerialIo.h>

namespace {

// Lists console devices and serial terminals as menu items and copies their state into the setup
// form's fields. BuildSerialTerminalMenu makes one item per serial handle with a UID, lets the
// console variables override the line settings, then marks which consoles use each terminal.
// BuildConsoleMenu splits a device variable into instances and keeps those that TerminalTypeOfPath
// does not recognise. The Fill functions read the shared menus by position, so the menus have to
// be built first. A terminal is tied to its UART nodes by the UID of the PNP0501 node, which its
// item holds in OptionNumber.
constexpr UINT32 kPnp0501 = EISA_PNP_ID(0x0501);

// Caps a menu's count at BMM_MAX_ENTRIES, so that the form's arrays are indexed only below that
// limit; items past it stay in the menu but get no field.
UINTN Placed(UINTN Count)
{
  return Count < BMM_MAX_ENTRIES ? Count : BMM_MAX_ENTRIES;
}

// The cast is unchecked: T has to match the context kind the item was created with,
// BMM_CONSOLE_CONTEXT for the console menus and BMM_TERMINAL_CONTEXT for the terminal menu.
template <typename T> T *ContextOf(BMM_MENU_ITEM *Item)
{
  return static_cast<T *>(Item->Context);
}

// Accepts NULL, which NodeBeforeUart returns for an empty path or one that starts with a UART. The
// size is checked before HID is read, so a short ACPI node is rejected without reading past its
// end.
BOOLEAN IsPnp0501Node(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return Node != nullptr && Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP &&
         DevicePathNodeSize(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
         ((const ACPI_HID_DEVICE_PATH *)Node)->HID == kPnp0501;
}

BOOLEAN IsUartNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_UART_DP &&
         DevicePathNodeSize(Node) >= sizeof(UART_DEVICE_PATH);
}

// Reads the node without a check; call it only after IsPnp0501Node has accepted the node.
UINT32 UidOf(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return ((const ACPI_HID_DEVICE_PATH *)Node)->UID;
}

// The node before the first UART node, or the path's last node when it has none.
const EFI_DEVICE_PATH_PROTOCOL *NodeBeforeUart(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  const EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (IsUartNode(Node)) {
      return Previous;
    }
    Previous = Node;
  }
  return Previous;
}

EFI_DEVICE_PATH_PROTOCOL *FirstUartNode(EFI_DEVICE_PATH_PROTOCOL *Path)
{
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (IsUartNode(Node)) {
      return Node;
    }
  }
  return nullptr;
}

// Uid is written only when the result is TRUE. Because NodeBeforeUart falls back to the last node,
// a path that ends in PNP0501 with no UART node also yields a UID.
BOOLEAN UartUidOfHandle(EFI_HANDLE Handle, UINT32 *Uid)
{
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr || !IsDevicePathWellFormed(Path, 0)) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = NodeBeforeUart(Path);
  if (!IsPnp0501Node(Node)) {
    return FALSE;
  }
  *Uid = UidOf(Node);
  return TRUE;
}

// Ascending by UID; a handle without one is neither chosen nor moved at its own turn.
VOID SortSerialHandlesByUid(EFI_HANDLE *Handles, UINTN Count)
{
  for (UINTN Turn = 0; Turn < Count; Turn++) {
    UINT32 Lowest = 0;
    if (!UartUidOfHandle(Handles[Turn], &Lowest)) {
      continue;
    }
    UINTN Chosen = Turn;
    for (UINTN Index = Turn + 1; Index < Count; Index++) {
      UINT32 Uid = 0;
      // The strict comparison keeps the earliest of several handles with the same lowest UID.
      if (UartUidOfHandle(Handles[Index], &Uid) && Uid < Lowest) {
        Lowest = Uid;
        Chosen = Index;
      }
    }
    EFI_HANDLE Kept = Handles[Turn];
    Handles[Turn] = Handles[Chosen];
    Handles[Chosen] = Kept;
  }
}

// Searches by UID, not by position. If two terminals share a UID, the first in the menu is
// returned.
BMM_MENU_ITEM *TerminalWithUid(UINTN Uid)
{
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber; Index++) {
    BMM_MENU_ITEM *Item = MenuItemAt(&SerialTerminalMenu, Index);
    if (Item->OptionNumber == Uid) {
      return Item;
    }
  }
  return nullptr;
}

VOID CopyLineSettings(UART_DEVICE_PATH *Uart, const BMM_TERMINAL_CONTEXT *Terminal)
{
  Uart->BaudRate = Terminal->BaudRate;
  Uart->DataBits = Terminal->DataBits;
  Uart->Parity = Terminal->Parity;
  Uart->StopBits = Terminal->StopBits;
}

// A console variable's path; NULL when it is absent or not a well-formed path.
EFI_DEVICE_PATH_PROTOCOL *ReadConsoleVariable(const CHAR16 *Name)
{
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableCopy(Name, &Value, &Size)) || Value == nullptr) {
    return nullptr;
  }
  if (!IsDevicePathWellFormed((EFI_DEVICE_PATH_PROTOCOL *)Value, Size)) {
    PoolFree(Value);
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Value;
}

// The terminal's path followed by the vendor node of terminal type Type.
EFI_DEVICE_PATH_PROTOCOL *TerminalPathOfType(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Type)
{
  VENDOR_DEVICE_PATH Vendor;
  // Callers compare the resulting path byte by byte, so no byte of the node may be left undefined.
  ZeroBuffer(&Vendor, sizeof(Vendor));
  Vendor.Header.Type = MESSAGING_DEVICE_PATH;
  Vendor.Header.SubType = MSG_VENDOR_DP;
  SetDevicePathNodeSize(&Vendor.Header, sizeof(Vendor));
  CopyBuffer(&Vendor.Guid, &TerminalTypeGuid[Type], sizeof(EFI_GUID));
  return AppendNodeToDevicePath(Path, &Vendor.Header);
}

// Builds an unlinked item, or returns NULL when the item, the path copy or the display text cannot
// be had. The path is a copy because later steps rewrite its UART node, which must not alter the
// path installed on the handle.
BMM_MENU_ITEM *TerminalItemOf(EFI_SERIAL_IO_PROTOCOL *SerialIo, const EFI_DEVICE_PATH_PROTOCOL *Path, UINT32 Uid)
{
  BMM_MENU_ITEM *Item = NewMenuItem(BMM_TERMINAL_CONTEXT_KIND);
  if (Item == nullptr) {
    return nullptr;
  }
  auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(Item);
  Terminal->DevicePath = CloneDevicePath(Path);
  Item->DisplayString = DevicePathDisplayText(Path);
  if (Terminal->DevicePath == nullptr || Item->DisplayString == nullptr) {
    FreeMenuItem(Item);
    return nullptr;
  }
  Item->OptionNumber = Uid;
  Item->DisplayToken = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Item->DisplayString, nullptr);
  Item->HelpToken = Item->DisplayToken;
  // These are starting values: PullTerminalAttributesFromPath later replaces them where a console
  // variable describes the same UART. The casts narrow to the one-byte fields of a UART node.
  if (SerialIo->Mode != nullptr) {
    Terminal->BaudRate = SerialIo->Mode->BaudRate;
    Terminal->DataBits = (UINT8)SerialIo->Mode->DataBits;
    Terminal->Parity = (UINT8)SerialIo->Mode->Parity;
    Terminal->StopBits = (UINT8)SerialIo->Mode->StopBits;
  }
  return Item;
}

// Tries each terminal type in turn: the terminal's own path plus that type's vendor node must
// equal a whole instance of the console variable. The match covers the UART node too, so the
// terminal's path must already carry the variable's line settings.
VOID MarkTerminalConsoles(const EFI_DEVICE_PATH_PROTOCOL *ConIn, const EFI_DEVICE_PATH_PROTOCOL *ConOut,
                          const EFI_DEVICE_PATH_PROTOCOL *ErrOut)
{
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber; Index++) {
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(MenuItemAt(&SerialTerminalMenu, Index));
    Terminal->OnConIn = 0;
    Terminal->OnConOut = 0;
    Terminal->OnErrOut = 0;
    // Type 0 stands when no console uses the terminal. When the consoles list it under several
    // types, the highest matching index remains, since later rounds overwrite earlier ones.
    Terminal->TerminalType = 0;
    for (UINTN Type = 0; Type < BMM_TERMINAL_TYPE_COUNT; Type++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = TerminalPathOfType(Terminal->DevicePath, Type);
      if (Path == nullptr) {
        continue;
      }
      if (PathInMultiInstance(ConOut, Path)) {
        Terminal->OnConOut = 1;
        Terminal->TerminalType = (UINT8)Type;
      }
      if (PathInMultiInstance(ConIn, Path)) {
        Terminal->OnConIn = 1;
        Terminal->TerminalType = (UINT8)Type;
      }
      if (PathInMultiInstance(ErrOut, Path)) {
        Terminal->OnErrOut = 1;
        Terminal->TerminalType = (UINT8)Type;
      }
      PoolFree(Path);
    }
  }
}

} // namespace

EFI_STATUS EFIAPI BuildSerialTerminalMenu(VOID)
{
  ClearMenu(&SerialTerminalMenu);
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Handles))) {
    return EFI_UNSUPPORTED;
  }
  // Sorting first puts the terminals in UID order in the menu, and that position is the index
  // later used for the check boxes and the COM fields.
  SortSerialHandlesByUid(Handles, Count);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Uid = 0;
    if (!UartUidOfHandle(Handles[Index], &Uid)) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *SerialIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **)&SerialIo))) {
      continue;
    }
    BMM_MENU_ITEM *Item = TerminalItemOf(SerialIo, GetHandleDevicePath(Handles[Index]), Uid);
    if (Item == nullptr) {
      // Stops adding terminals, but those already linked stay in the menu and are still given
      // their settings and marks below before the error is returned.
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    InsertAtListTail(&SerialTerminalMenu.Head, &Item->Link);
    SerialTerminalMenu.MenuNumber++;
  }
  PoolFree(Handles);

  EFI_DEVICE_PATH_PROTOCOL *ConOut = ReadConsoleVariable(u"ConOut");
  EFI_DEVICE_PATH_PROTOCOL *ConIn = ReadConsoleVariable(u"ConIn");
  EFI_DEVICE_PATH_PROTOCOL *ErrOut = ReadConsoleVariable(u"ErrOut");
  // This order decides conflicts: if the variables hold different settings for one UART, those in
  // ErrOut win over ConIn, and those in ConIn over ConOut.
  EFI_DEVICE_PATH_PROTOCOL *Consoles[] = {ConOut, ConIn, ErrOut};
  for (EFI_DEVICE_PATH_PROTOCOL *Console : Consoles) {
    if (Console != nullptr) {
      PullTerminalAttributesFromPath(Console);
    }
  }
  // Has to follow the pull above. If a handle's UART node says 9600 baud and ConOut says 115200,
  // the paths match only after 115200 has been copied into the terminal's own path.
  MarkTerminalConsoles(ConIn, ConOut, ErrOut);
  for (EFI_DEVICE_PATH_PROTOCOL *Console : Consoles) {
    if (Console != nullptr) {
      PoolFree(Console);
    }
  }
  return Status;
}

// Copies the line settings of each UART node in the path into the terminal with its UID.
// EFI_NOT_FOUND means the path was NULL or at least one UID named no terminal; settings found for
// other terminals are applied all the same.
EFI_STATUS EFIAPI PullTerminalAttributesFromPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Each instance on its own, from its first node: a UART's UID is the PNP0501 node
  // before it in the same instance. A UART without one, or whose UID names no terminal,
  // is passed over and the walk goes on.
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN HasUid = FALSE;
  UINTN Uid = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (IsEndTypeNode(Node)) {
      // An instance end is an end-type node but not the end of the whole path. Forgetting the UID
      // here keeps a UART in the next instance from being credited to this instance's terminal.
      HasUid = FALSE;
      continue;
    }
    if (IsPnp0501Node(Node)) {
      HasUid = TRUE;
      Uid = UidOf(Node);
      continue;
    }
    if (!IsUartNode(Node) || !HasUid) {
      continue;
    }
    BMM_MENU_ITEM *Item = TerminalWithUid(Uid);
    if (Item == nullptr) {
      Status = EFI_NOT_FOUND;
      continue;
    }
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(Item);
    const auto *Uart = (const UART_DEVICE_PATH *)Node;
    Terminal->BaudRate = Uart->BaudRate;
    Terminal->DataBits = Uart->DataBits;
    Terminal->Parity = Uart->Parity;
    Terminal->StopBits = Uart->StopBits;
    // Keeps the terminal's own path in step with its fields, because MarkTerminalConsoles and
    // TerminalPathOfType work from that path.
    EFI_DEVICE_PATH_PROTOCOL *Own = FirstUartNode(Terminal->DevicePath);
    if (Own != nullptr) {
      CopyLineSettings((UART_DEVICE_PATH *)Own, Terminal);
    }
  }
  return Status;
}

// The reverse of PullTerminalAttributesFromPath: overwrites UART nodes in the caller's path, in
// place, with the settings of the matching terminals. The path's length does not change. A NULL
// path counts as success, with nothing to do.
EFI_STATUS EFIAPI PushTerminalAttributesToPath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN AlsoOwnPath)
{
  if (DevicePath == nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Uid = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (IsPnp0501Node(Node)) {
      Uid = UidOf(Node);
      continue;
    }
    if (!IsUartNode(Node)) {
      continue;
    }
    BMM_MENU_ITEM *Item = TerminalWithUid(Uid);
    if (Item == nullptr) {
      continue;
    }
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(Item);
    CopyLineSettings((UART_DEVICE_PATH *)Node, Terminal);
    // With AlsoOwnPath the walk ends at the first UART that matches a terminal, so later instances
    // stay untouched; without it every node is visited.
    if (AlsoOwnPath) {
      EFI_DEVICE_PATH_PROTOCOL *Own = FirstUartNode(Terminal->DevicePath);
      if (Own != nullptr) {
        CopyLineSettings((UART_DEVICE_PATH *)Own, Terminal);
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// Recognises a terminal by three things: a UART node, a PNP0501 node directly before the first
// UART, and a last node that is a vendor messaging node with a known type GUID. TerminalType and
// Uid are written only on TRUE. Expects a single instance, since the walk does not stop at
// instance ends.
BOOLEAN EFIAPI TerminalTypeOfPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN *TerminalType, UINTN *Uid)
{
  if (DevicePath == nullptr || IsDevicePathEnd(DevicePath)) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *BeforeUart = nullptr;
  BOOLEAN HasUart = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (IsUartNode(Node) && !HasUart) {
      HasUart = TRUE;
      BeforeUart = Last;
    }
    Last = Node;
  }
  // Last cannot be NULL here, because HasUart implies that the loop saw at least one node.
  if (!HasUart || !IsPnp0501Node(BeforeUart) || Last->Type != MESSAGING_DEVICE_PATH || Last->SubType != MSG_VENDOR_DP ||
      DevicePathNodeSize(Last) < sizeof(VENDOR_DEVICE_PATH)) {
    return FALSE;
  }
  const EFI_GUID *Guid = &((const VENDOR_DEVICE_PATH *)Last)->Guid;
  for (UINTN Type = 0; Type < BMM_TERMINAL_TYPE_COUNT; Type++) {
    if (CompareGuid(Guid, &TerminalTypeGuid[Type])) {
      *TerminalType = Type;
      *Uid = UidOf(BeforeUart);
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE when one instance of Multi equals Single byte for byte. A NULL argument or a failed copy
// gives FALSE, so an absent console variable reads as "not selected".
BOOLEAN EFIAPI PathInMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *Multi, const EFI_DEVICE_PATH_PROTOCOL *Single)
{
  if (Multi == nullptr || Single == nullptr) {
    return FALSE;
  }
  // The instances are taken out of a copy: the walk writes the path.
  EFI_DEVICE_PATH_PROTOCOL *Copy = CloneDevicePath(Multi);
  if (Copy == nullptr) {
    return FALSE;
  }
  const UINTN SingleSize = DevicePathByteSize(Single);
  BOOLEAN Found = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Rest = Copy;
  while (Rest != nullptr && !Found) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Rest, &Size);
    if (Instance == nullptr) {
      break;
    }
    // Comparing sizes first keeps CompareBuffer within both paths and stops a shorter instance
    // from matching as a mere prefix.
    Found = DevicePathByteSize(Instance) == SingleSize && CompareBuffer(Instance, Single, SingleSize) == 0;
    PoolFree(Instance);
  }
  PoolFree(Copy);
  return Found;
}

EFI_STATUS EFIAPI BuildConsoleMenu(UINTN ConsoleKind)
{
  const CHAR16 *ActiveName = nullptr;
  const CHAR16 *AllName = nullptr;
  BMM_MENU *Menu = nullptr;
  switch (ConsoleKind) {
  case BMM_CONSOLE_IN:
    ActiveName = u"ConIn";
    AllName = u"ConInDev";
    Menu = &ConsoleInpMenu;
    break;
  case BMM_CONSOLE_OUT:
    ActiveName = u"ConOut";
    AllName = u"ConOutDev";
    Menu = &ConsoleOutMenu;
    break;
  case BMM_CONSOLE_ERR:
    ActiveName = u"ErrOut";
    AllName = u"ErrOutDev";
    Menu = &ConsoleErrMenu;
    break;
  default:
    return EFI_UNSUPPORTED;
  }
  // Read before the menu is cleared, so a missing or malformed device variable returns
  // EFI_NOT_FOUND and leaves the previous menu as it was.
  EFI_DEVICE_PATH_PROTOCOL *All = ReadConsoleVariable(AllName);
  if (All == nullptr) {
    return EFI_NOT_FOUND;
  }
  // May be NULL; the items are then all listed as not selected.
  EFI_DEVICE_PATH_PROTOCOL *Active = ReadConsoleVariable(ActiveName);
  ClearMenu(Menu);
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL *Rest = All;
  while (Rest != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Rest, &Size);
    if (Instance == nullptr) {
      break;
    }
    BMM_MENU_ITEM *Item = NewMenuItem(BMM_CONSOLE_CONTEXT_KIND);
    if (Item == nullptr) {
      PoolFree(Instance);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    auto *Console = ContextOf<BMM_CONSOLE_CONTEXT>(Item);
    Console->DevicePath = Instance;
    UINTN Type = 0;
    UINTN Uid = 0;
    // Only the verdict matters here; Type and Uid are discarded. A serial path with an unknown
    // vendor GUID, or with no PNP0501 node before its UART, is not a terminal by this test and is
    // listed as an ordinary console.
    Console->OnTerminal = TerminalTypeOfPath(Instance, &Type, &Uid) ? 1 : 0;
    if (Console->OnTerminal != 0) {
      // Terminals are listed from the terminal menu.
      FreeMenuItem(Item);
      continue;
    }
    Console->Selected = PathInMultiInstance(Active, Instance) ? 1 : 0;
    Item->DisplayString = DevicePathDisplayText(Instance);
    // Unlike a terminal, a console without display text is still listed.
    if (Item->DisplayString != nullptr) {
      Item->DisplayToken = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Item->DisplayString, nullptr);
    }
    Item->HelpToken = Item->DisplayToken;
    // Numbered by position in the menu, not in the variable: if the second of three instances is a
    // terminal, the other two get 0 and 1.
    Item->OptionNumber = Menu->MenuNumber;
    InsertAtListTail(&Menu->Head, &Item->Link);
    Menu->MenuNumber++;
  }
  if (Active != nullptr) {
    PoolFree(Active);
  }
  PoolFree(All);
  return Status;
}

// Each menu is built independently and its result dropped, so a platform without ErrOutDev, for
// example, still gets its input and output menus.
EFI_STATUS EFIAPI BuildConsoleMenus(VOID)
{
  BuildConsoleMenu(BMM_CONSOLE_IN);
  BuildConsoleMenu(BMM_CONSOLE_OUT);
  BuildConsoleMenu(BMM_CONSOLE_ERR);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeConsoleMenus(VOID)
{
  ClearMenu(&ConsoleInpMenu);
  ClearMenu(&ConsoleOutMenu);
  ClearMenu(&ConsoleErrMenu);
  ClearMenu(&SerialTerminalMenu);
  return EFI_SUCCESS;
}

// Stores the first text mode whose size equals the setup page's columns and rows. Modes that
// QueryMode rejects are skipped, and ConOutModeIndex keeps its value when none fits.
VOID EFIAPI FindCurrentTextMode(BMM_CALLBACK_INFO *CallbackData)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out == nullptr || Out->Mode == nullptr) {
    return;
  }
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows)) && Columns == mBmmSetupTextColumns &&
        Rows == mBmmSetupTextRows) {
      CallbackData->BmmFakeNvData.ConOutModeIndex = (UINT16)Mode;
      return;
    }
  }
}

namespace {

// Console item i's Selected at i, then terminal t's flag at console count + t.
VOID FillConsoleChecks(UINT8 *Checks, BMM_MENU *Menu, UINTN TerminalFlag)
{
  const UINTN Consoles = Placed(Menu->MenuNumber);
  for (UINTN Index = 0; Index < Consoles; Index++) {
    Checks[Index] = ContextOf<BMM_CONSOLE_CONTEXT>(MenuItemAt(Menu, Index))->Selected;
  }
  for (UINTN Index = 0; Index < SerialTerminalMenu.MenuNumber && Consoles + Index < BMM_MAX_ENTRIES; Index++) {
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(MenuItemAt(&SerialTerminalMenu, Index));
    // TerminalFlag is a byte offset into the context, which lets one function serve the OnConIn,
    // OnConOut and OnErrOut flags; the flag is read as a single byte.
    Checks[Consoles + Index] = ((const UINT8 *)Terminal)[TerminalFlag];
  }
}

// The first index of the table whose value is Value; Choice unchanged when none.
VOID ChoiceOf(const BMM_COM_CHOICE *Table, UINTN Count, UINT64 Value, UINT8 *Choice)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Value == Value) {
      *Choice = (UINT8)Index;
      return;
    }
  }
}

} // namespace

// Needs both the input console menu and the terminal menu in their final state: a console added or
// removed shifts every terminal's entry.
VOID EFIAPI FillConInChecks(BMM_CALLBACK_INFO *CallbackData)
{
  FillConsoleChecks(CallbackData->BmmFakeNvData.ConInCheck, &ConsoleInpMenu, OFFSET_OF(BMM_TERMINAL_CONTEXT, OnConIn));
}

VOID EFIAPI FillConOutChecks(BMM_CALLBACK_INFO *CallbackData)
{
  FillConsoleChecks(CallbackData->BmmFakeNvData.ConOutCheck, &ConsoleOutMenu,
                    OFFSET_OF(BMM_TERMINAL_CONTEXT, OnConOut));
}

VOID EFIAPI FillErrOutChecks(BMM_CALLBACK_INFO *CallbackData)
{
  FillConsoleChecks(CallbackData->BmmFakeNvData.ErrOutCheck, &ConsoleErrMenu,
                    OFFSET_OF(BMM_TERMINAL_CONTEXT, OnErrOut));
}

// Turns each terminal's raw line settings into table indexes, stored both in its context and in
// the form's COM fields at the terminal's menu position.
VOID EFIAPI FillTerminalFields(BMM_CALLBACK_INFO *CallbackData)
{
  BMM_SETTINGS &Settings = CallbackData->BmmFakeNvData;
  const UINTN Count = Placed(SerialTerminalMenu.MenuNumber);
  for (UINTN Index = 0; Index < Count; Index++) {
    auto *Terminal = ContextOf<BMM_TERMINAL_CONTEXT>(MenuItemAt(&SerialTerminalMenu, Index));
    // A rate that is not in the table leaves BaudChoice at its earlier value, and that value is
    // what the form then shows. The other three settings behave alike.
    ChoiceOf(BaudRateList, BMM_BAUD_RATE_COUNT, Terminal->BaudRate, &Terminal->BaudChoice);
    ChoiceOf(DataBitsList, BMM_DATA_BITS_COUNT, Terminal->DataBits, &Terminal->DataBitsChoice);
    ChoiceOf(ParityList, BMM_PARITY_COUNT, Terminal->Parity, &Terminal->ParityChoice);
    ChoiceOf(StopBitsList, BMM_STOP_BITS_COUNT, Terminal->StopBits, &Terminal->StopBitsChoice);
    Settings.COMBaudRate[Index] = Terminal->BaudChoice;
    Settings.COMDataRate[Index] = Terminal->DataBitsChoice;
    Settings.COMStopBits[Index] = Terminal->StopBitsChoice;
    Settings.COMParity[Index] = Terminal->ParityChoice;
    Settings.COMTermType[Index] = Terminal->TerminalType;
    Settings.COMFlowCtl[Index] = Terminal->FlowCtl;
  }
}

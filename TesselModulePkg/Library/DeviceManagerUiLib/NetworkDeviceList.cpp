// The device manager's network devices: form sets whose device path carries a MAC node
// are grouped by the MAC's text in a list of entries added to the package list.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/PciIo.h>

#include "DeviceManager.h"

// Decides which form sets belong on the network pages, and fills the list of MAC entries as a side
// effect. NeedNetworkMenu turns an HII handle into its driver's device path and hands it to
// CheckMacDevicePath, trying the controller's children when that path has no MAC node. What a
// match means depends on the form: the first page only asks whether a MAC exists, the list page
// adds its text to gMacDeviceList, and the device page compares that text with gSelectedMacText.
MAC_DEVICE_LIST gMacDeviceList = {};
// While this is null, no form set matches on the device page.
CHAR16 *gSelectedMacText = nullptr;

namespace {

// A node shorter than its kind's layout counts as absent.
BOOLEAN IsMacNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_MAC_ADDR_DP &&
         DevicePathNodeSize(Node) >= sizeof(MAC_ADDR_DEVICE_PATH);
}

BOOLEAN IsVlanNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_VLAN_DP &&
         DevicePathNodeSize(Node) >= sizeof(VLAN_DEVICE_PATH);
}

// The next node; NULL past the end node or at a node too short to step over.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  // The length check also keeps a walk from standing still: a node of length 0 would step onto
  // itself for ever.
  if (IsDevicePathEnd(Node) || DevicePathNodeSize(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  return StepDevicePathNode(Node);
}

// Writes the high digit first, so 0x5E gives "5E", and moves Length on by two. It neither checks
// the room nor adds a terminator; both are up to the caller.
VOID AppendHexByte(CHAR16 *Text, UINTN *Length, UINT8 Byte)
{
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  Text[(*Length)++] = kDigits[Byte >> 4];
  Text[(*Length)++] = kDigits[Byte & 0xF];
}

} // namespace

// MacNode must lie in a complete device path, because the search for VLAN nodes runs on past it to
// the end node. On success the caller owns Text and frees it with PoolFree; on failure Text is
// null.
BOOLEAN EFIAPI MacAddressText(const MAC_ADDR_DEVICE_PATH *MacNode, CHAR16 **Text)
{
  *Text = nullptr;
  const UINTN Size = MacNode->IfType == 0 || MacNode->IfType == 1 ? 6 : 32;
  // Room for "MAC:", two digits per byte, the colons between bytes, a backslash with four VLAN
  // digits, and the terminator. Six bytes need 4 + 12 + 5 + 5 + 1 = 27 characters. The zeroed
  // buffer supplies the terminator, whichever length is reached.
  CHAR16 *Buffer = (CHAR16 *)PoolAllocZeroed((4 + 2 * Size + (Size - 1) + 5 + 1) * sizeof(CHAR16));
  if (Buffer == nullptr) {
    return FALSE;
  }
  constexpr CHAR16 kPrefix[] = u"MAC:";
  UINTN Length = 0;
  for (; kPrefix[Length] != 0; Length++) {
    Buffer[Length] = kPrefix[Length];
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Index > 0) {
      Buffer[Length++] = u':';
    }
    AppendHexByte(Buffer, &Length, MacNode->MacAddress.Addr[Index]);
  }
  UINT16 VlanId = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = NextNode(&MacNode->Header); Node != nullptr; Node = NextNode(Node)) {
    if (IsVlanNode(Node)) {
      // A later VLAN node replaces an earlier one, and a last id of 0 drops the suffix altogether.
      VlanId = ((const VLAN_DEVICE_PATH *)Node)->VlanId;
    }
  }
  if (VlanId != 0) {
    Buffer[Length++] = u'\\';
    // High byte first, always four digits: VLAN 100 is 0x0064 and ends the text with "\0064".
    AppendHexByte(Buffer, &Length, UINT8(VlanId >> 8));
    AppendHexByte(Buffer, &Length, UINT8(VlanId));
  }
  *Text = Buffer;
  return TRUE;
}

// Returns TRUE only when a new item was appended; a duplicate and a failure both give FALSE.
BOOLEAN EFIAPI AddMacToDeviceList(const CHAR16 *MacText)
{
  for (UINTN Index = 0; Index < gMacDeviceList.CurListLen; Index++) {
    POOL_GUARD<CHAR16> Listed(
        FetchHiiString(gDeviceManagerPrivate.HiiHandle, gMacDeviceList.NodeList[Index].PromptId, nullptr));
    // An entry whose text can't be fetched can't be ruled out as a duplicate, so nothing is added.
    if (!Listed || StrCompare(Listed.Get(), MacText) == 0) {
      return FALSE;
    }
  }
  const EFI_STRING_ID PromptId = StoreHiiString(gDeviceManagerPrivate.HiiHandle, 0, MacText, nullptr);
  if (PromptId == 0) {
    return FALSE;
  }
  // Grows while one slot is still free: with a capacity of 20, the array is enlarged once 19 items
  // are listed.
  if (gMacDeviceList.MaxListLen <= gMacDeviceList.CurListLen + 1) {
    // The capacity moves only with the array, so a refused grow leaves both as they were.
    const UINTN Grown = gMacDeviceList.MaxListLen + MAC_DEVICE_LIST_STEP;
    auto *List = (MAC_DEVICE_ITEM *)PoolRealloc(gMacDeviceList.MaxListLen * sizeof(MAC_DEVICE_ITEM),
                                                Grown * sizeof(MAC_DEVICE_ITEM), gMacDeviceList.NodeList);
    if (List == nullptr) {
      return FALSE;
    }
    gMacDeviceList.NodeList = List;
    gMacDeviceList.MaxListLen = Grown;
  }
  // The question id is the base plus the item's index, so items must keep their positions for an
  // id to lead back to its MAC.
  gMacDeviceList.NodeList[gMacDeviceList.CurListLen] = {PromptId,
                                                        EFI_QUESTION_ID(kMacQuestionBase + gMacDeviceList.CurListLen)};
  gMacDeviceList.CurListLen++;
  return TRUE;
}

// The return value says whether the path has a MAC node, NeedAdd whether the form should act on
// it. On the list page a repeated MAC therefore gives TRUE with NeedAdd FALSE.
BOOLEAN EFIAPI CheckMacDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FORM_ID FormId, BOOLEAN *NeedAdd)
{
  *NeedAdd = FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (Node != nullptr && !IsMacNode(Node)) {
    Node = NextNode(Node);
  }
  if (Node == nullptr) {
    return FALSE;
  }
  if (FormId == kDeviceManagerForm) {
    *NeedAdd = TRUE;
    return TRUE;
  }
  CHAR16 *Text = nullptr;
  if (!MacAddressText((const MAC_ADDR_DEVICE_PATH *)Node, &Text)) {
    // Still TRUE without the text, since the path does have a MAC; FALSE would send
    // NeedNetworkMenu on to the children.
    return TRUE;
  }
  if (FormId == kNetworkDeviceListForm) {
    *NeedAdd = AddMacToDeviceList(Text);
  } else if (FormId == kNetworkDeviceForm) {
    *NeedAdd = gSelectedMacText != nullptr && StrCompare(Text, gSelectedMacText) == 0;
  }
  PoolFree(Text);
  return TRUE;
}

BOOLEAN EFIAPI NeedNetworkMenu(EFI_HII_HANDLE HiiHandle, EFI_FORM_ID FormId, UINTN *ItemCount)
{
  if (ItemCount != nullptr) {
    *ItemCount = 0;
  }
  if (HiiHandle == nullptr || ItemCount == nullptr) {
    return FALSE;
  }
  EFI_HANDLE DriverHandle = nullptr;
  if (EFI_ERROR(gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, HiiHandle, &DriverHandle))) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath))) {
    return FALSE;
  }
  BOOLEAN Need = FALSE;
  if (CheckMacDevicePath(DevicePath, FormId, &Need)) {
    if (FormId == kNetworkDeviceListForm && Need) {
      *ItemCount = 1;
    }
    return Need;
  }

  // A controller without a MAC of its own: the MACs of the children on its PCI I/O.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Controller = nullptr;
  // LocateDevicePath moves Remaining past the part it matched. Only an end node left over means
  // that Controller has this very path and is not merely a parent of it.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Controller)) ||
      !IsDevicePathEnd(Remaining)) {
    return FALSE;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Records = nullptr;
  UINTN RecordCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Records, &RecordCount))) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < RecordCount; Index++) {
    if ((Records[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *ChildPath = nullptr;
    // GET_PROTOCOL only reads the child's path and needs no matching close.
    if (EFI_ERROR(gBS->OpenProtocol(Records[Index].ControllerHandle, &gEfiDevicePathProtocolGuid, (VOID **)&ChildPath,
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    if (!CheckMacDevicePath(ChildPath, FormId, &Need)) {
      continue;
    }
    if (FormId != kNetworkDeviceListForm) {
      break;
    }
    // Need is TRUE only for a newly listed MAC: children ending in 01, 02 and 01 give a count of
    // 2.
    if (Need) {
      (*ItemCount)++;
    }
  }
  // The boot service allocated the records for the caller, so they are freed here after either way
  // out of the loop.
  PoolFree(Records);
  // On the list page a later duplicate MAC must not hide the ones just added.
  return FormId == kNetworkDeviceListForm ? *ItemCount > 0 : Need;
}

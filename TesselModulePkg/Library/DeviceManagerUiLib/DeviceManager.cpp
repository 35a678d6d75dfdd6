// The device manager's form set: its installation, its callback and the building of its
// three pages from the platform-setup form sets of every HII package list.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "DeviceManager.h"
#include "DeviceManagerUiLibForms.h"
#include "DeviceManagerUiLibStrDefs.h"

namespace {

#pragma pack(push, 1)
// Publishes the device manager's form set and builds its pages at run time. DeviceManagerUiInit
// installs the handle and the package list, connects the controllers and builds the main form;
// DeviceManagerCallback rebuilds a network page when its entry is chosen. For each build,
// CreateDeviceManagerForm walks the package lists through AddHandleEntries, which hands matching
// form sets to AddFormSetEntries to append go-to opcodes. The steps share gDeviceManagerPrivate,
// gMacDeviceList and gSelectedMacText, so a selection must be stored before the page that depends
// on it is built. DeviceManagerUiExit releases this state.
struct DEVICE_MANAGER_VENDOR_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The nodes are packed because a device path is read by stepping from node to node by length. Each
// length is stored as a low and a high byte. Install and uninstall must both pass this same
// address, so the path has to be static.
DEVICE_MANAGER_VENDOR_PATH mVendorPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, DEVICE_MANAGER_VENDOR_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Where the fields of a FORM_SET opcode lie.
constexpr UINTN kFormSetGuidOffset = 2;
constexpr UINTN kFormSetTitleOffset = 18;
constexpr UINTN kFormSetHelpOffset = 20;
constexpr UINTN kFormSetFlagsOffset = 22;
constexpr UINTN kFormSetClassOffset = 23;

// TRUE when one of the class GUIDs that lie inside the opcode is Class.
BOOLEAN FormSetHasClass(const UINT8 *OpCode, UINTN Length, const EFI_GUID *Class)
{
  // The flags byte at offset 22 must be present before it is read. A match further down also
  // proves that the GUID, title and help fields before it lie inside the opcode, which
  // AddFormSetEntries relies on.
  if (Length <= kFormSetFlagsOffset) {
    return FALSE;
  }
  const UINTN Count = OpCode[kFormSetFlagsOffset] & 0x3;
  for (UINTN Index = 0; Index < Count; Index++) {
    // The GUIDs lie 16 bytes apart from offset 23. With a count of 2 but a length of 39, the first
    // is compared and the second, which would end at 55, is not read.
    const UINTN Offset = kFormSetClassOffset + Index * sizeof(EFI_GUID);
    if (Offset + sizeof(EFI_GUID) > Length) {
      return FALSE;
    }
    EFI_GUID Guid;
    CopyBuffer(&Guid, OpCode + Offset, sizeof(Guid));
    if (CompareGuid(&Guid, Class)) {
      return TRUE;
    }
  }
  return FALSE;
}

// A label opcode for the buffer; FALSE when it could not be added.
BOOLEAN AddLabel(VOID *OpCodes, UINT16 Number)
{
  auto *Label =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(OpCodes, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  if (Label == nullptr) {
    return FALSE;
  }
  // The added opcode is filled in through the returned pointer, so its label fields are set only
  // after it is in the buffer.
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return TRUE;
}

// The driver's string copied into the device manager's package list, "Missing String"
// when the driver has none (string id 0 names none); 0 when neither can be had.
EFI_STRING_ID CopyDriverString(EFI_HII_HANDLE DriverHii, EFI_STRING_ID Id)
{
  // Each fetched text is a pool copy that the guard frees; only the new string id outlives the
  // call.
  POOL_GUARD<CHAR16> Text(Id != 0 ? FetchHiiString(DriverHii, Id, nullptr) : nullptr);
  if (!Text) {
    Text.Reset(FetchHiiString(gDeviceManagerPrivate.HiiHandle, STR_DM_MISSING_STRING, nullptr));
  }
  if (!Text) {
    return 0;
  }
  return StoreHiiString(gDeviceManagerPrivate.HiiHandle, 0, Text.Get(), nullptr);
}

// The title of form 0x1002: "Network Device <selected MAC>". When either text is missing
// (the French strings have no prefix) the title keeps its package text.
VOID SetNetworkDeviceTitle()
{
  POOL_GUARD<CHAR16> Prefix(FetchHiiString(gDeviceManagerPrivate.HiiHandle, STR_DM_NETWORK_DEVICE_PREFIX, nullptr));
  if (!Prefix || gSelectedMacText == nullptr) {
    return;
  }
  // The 4 extra bytes hold the space and the terminator. A prefix of 14 characters and a MAC text
  // of 21 give 35 * 2 + 4 = 74 bytes, or 37 characters.
  const UINTN Size = (StrLen(Prefix.Get()) + StrLen(gSelectedMacText)) * sizeof(CHAR16) + 4;
  POOL_GUARD<CHAR16> Title((CHAR16 *)PoolAllocZeroed(Size));
  if (!Title) {
    return;
  }
  UnicodeFormat(Title.Get(), Size, u"%s %s", Prefix.Get(), gSelectedMacText);
  StoreHiiString(gDeviceManagerPrivate.HiiHandle, STR_DM_NETWORK_DEVICE_TITLE, Title.Get(), nullptr);
}

// The entries one platform-setup form set of the handle at Position gives the form.
VOID AddFormSetEntries(EFI_HII_HANDLE DriverHii, UINTN Position, const UINT8 *FormSet, EFI_FORM_ID FormId,
                       VOID *OpCodes, BOOLEAN *NetworkListAdded)
{
  const EFI_STRING_ID Title =
      CopyDriverString(DriverHii, LoadUnaligned16((const UINT16 *)(FormSet + kFormSetTitleOffset)));
  const EFI_STRING_ID Help =
      CopyDriverString(DriverHii, LoadUnaligned16((const UINT16 *)(FormSet + kFormSetHelpOffset)));
  EFI_GUID FormSetGuid;
  CopyBuffer(&FormSetGuid, FormSet + kFormSetGuidOffset, sizeof(FormSetGuid));

  UINTN Count = 0;
  const BOOLEAN Network = NeedNetworkMenu(DriverHii, FormId, &Count);
  // The main form gets a single entry for the network list, however many network form sets there
  // are; the flag carries this across all handles of one build.
  if (Network && FormId == kDeviceManagerForm) {
    if (!*NetworkListAdded) {
      HiiOpBufferAddGoto(OpCodes, kNetworkDeviceListForm, STR_DM_NETWORK_LIST, STR_DM_NETWORK_LIST_HELP,
                         EFI_IFR_FLAG_CALLBACK, kNetworkDeviceListQuestion);
      *NetworkListAdded = TRUE;
    }
    return;
  }
  if (Network && FormId == kNetworkDeviceListForm) {
    // The items just added are the last Count of the list, taken in list order: with 5 items and a
    // Count of 2, indexes 3 and 4. The bound on Back keeps the index from wrapping.
    for (UINTN Back = Count; Back > 0 && Back <= gMacDeviceList.CurListLen; Back--) {
      const MAC_DEVICE_ITEM *Item = &gMacDeviceList.NodeList[gMacDeviceList.CurListLen - Back];
      HiiOpBufferAddGoto(OpCodes, kNetworkDeviceForm, Item->PromptId, STR_DM_MAC_HELP, EFI_IFR_FLAG_CALLBACK,
                         Item->QuestionId);
    }
    return;
  }
  // Tested only here because the network list entries above do not use the driver's title or help.
  if (Title == 0 || Help == 0) {
    return;
  }
  // A form set of the selected MAC goes on the network device form, one without a network device
  // on the main form. Other combinations add nothing.
  if ((Network && FormId == kNetworkDeviceForm) || (!Network && FormId == kDeviceManagerForm)) {
    EFI_STRING_ID PathId = 0;
    POOL_GUARD<CHAR16> PathText(HiiHandleDevicePathText(DriverHii));
    if (PathText) {
      PathId = StoreHiiString(gDeviceManagerPrivate.HiiHandle, 0, PathText.Get(), nullptr);
    }
    // The question id follows the handle's position, so position 3 gives 0x4003, and form sets of
    // the same handle share it. PathId stays 0 when the handle has no path text.
    HiiOpBufferAddCrossGoto(OpCodes, 0, Title, Help, 0, EFI_QUESTION_ID(kDriverFormSetQuestionBase + Position), 0,
                            &FormSetGuid, PathId);
  }
}

// Every platform-setup form set of the handle's package list, walked by the opcodes'
// lengths.
VOID AddHandleEntries(EFI_HII_HANDLE DriverHii, UINTN Position, EFI_FORM_ID FormId, VOID *OpCodes,
                      BOOLEAN *NetworkListAdded)
{
  EFI_IFR_FORM_SET *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(HiiCollectFormSetOps(DriverHii, &Buffer, &Size))) {
    return;
  }
  POOL_GUARD<EFI_IFR_FORM_SET> Guard(Buffer);
  const UINT8 *Ops = (const UINT8 *)Buffer;
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_IFR_OP_HEADER) <= Size) {
    const UINT8 *OpCode = Ops + Offset;
    const UINTN Length = OpCode[1] & 0x7F;
    // A length below the header size would stall the walk or misread the next opcode, and one
    // beyond the remaining bytes would run past the buffer; either ends the walk, keeping the
    // entries already added.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - Offset) {
      break;
    }
    if (FormSetHasClass(OpCode, Length, &gEfiHiiPlatformSetupFormsetGuid)) {
      AddFormSetEntries(DriverHii, Position, OpCode, FormId, OpCodes, NetworkListAdded);
    }
    Offset += Length;
  }
}

} // namespace

DEVICE_MANAGER_PRIVATE gDeviceManagerPrivate = {
    DEVICE_MANAGER_SIGNATURE, nullptr, nullptr, {NoStorageExtractConfig, NoStorageRouteConfig, DeviceManagerCallback}};

// Rebuilds the part of one form between its start label and the end label. The start label is
// added first and the entries after it, in the same buffer. The result is the status of the
// replacement.
EFI_STATUS EFIAPI CreateDeviceManagerForm(EFI_FORM_ID FormId)
{
  // Only the length is reset; the array stays allocated and the scan below fills it again. Without
  // this, known MACs would not count as new and would get no entry.
  if (FormId == kNetworkDeviceListForm && gMacDeviceList.CurListLen > 0) {
    gMacDeviceList.CurListLen = 0;
  }
  if (FormId == kNetworkDeviceForm) {
    SetNetworkDeviceTitle();
  }
  VOID *Start = HiiOpBufferNew();
  VOID *End = HiiOpBufferNew();
  if (Start == nullptr || End == nullptr || !AddLabel(Start, UINT16(FormId + kDeviceManagerLabelOffset)) ||
      !AddLabel(End, kDeviceManagerEndLabel)) {
    HiiOpBufferDelete(Start);
    HiiOpBufferDelete(End);
    return EFI_OUT_OF_RESOURCES;
  }
  // The array ends with a null handle and is freed after use. Position doubles as the offset for
  // the question ids.
  EFI_HII_HANDLE *Handles = HiiCollectHandles(nullptr);
  BOOLEAN NetworkListAdded = FALSE;
  for (UINTN Position = 0; Handles != nullptr && Handles[Position] != nullptr; Position++) {
    AddHandleEntries(Handles[Position], Position, FormId, Start, &NetworkListAdded);
  }
  const EFI_STATUS Status =
      HiiReplaceFormSection(gDeviceManagerPrivate.HiiHandle, &gDeviceManagerFormSetGuid, FormId, Start, End);
  HiiOpBufferDelete(Start);
  HiiOpBufferDelete(End);
  if (Handles != nullptr) {
    PoolFree(Handles);
  }
  return Status;
}

EFI_STATUS EFIAPI DeviceManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  // Pages are rebuilt only while an entry is being chosen; other browser actions are declined.
  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The chosen MAC text replaces the old one before the form is built, because both the title and
  // the choice of form sets depend on it. The new text is fetched before the old one is freed.
  if (QuestionId >= kMacQuestionBase && QuestionId <= kMacQuestionLast) {
    for (UINTN Index = 0; Index < gMacDeviceList.CurListLen; Index++) {
      if (gMacDeviceList.NodeList[Index].QuestionId != QuestionId) {
        continue;
      }
      // A text that cannot be fetched leaves the selection as it was.
      CHAR16 *Text = FetchHiiString(gDeviceManagerPrivate.HiiHandle, gMacDeviceList.NodeList[Index].PromptId, nullptr);
      if (Text == nullptr) {
        continue;
      }
      if (gSelectedMacText != nullptr) {
        PoolFree(gSelectedMacText);
      }
      gSelectedMacText = Text;
    }
    CreateDeviceManagerForm(kNetworkDeviceForm);
  } else if (QuestionId == kNetworkDeviceListQuestion) {
    CreateDeviceManagerForm(kNetworkDeviceListForm);
  }
  return EFI_SUCCESS;
}

// Both failure paths log and still return success. The handle is installed first because the
// package list is registered on it.
EFI_STATUS EFIAPI DeviceManagerUiInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gDeviceManagerPrivate.DriverHandle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gDeviceManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mVendorPath, &gEfiHiiConfigAccessProtocolGuid,
      &gDeviceManagerPrivate.ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "DeviceManagerUiInit: protocols not installed (%r)\n", Status));
    // Left null so that DeviceManagerUiExit does not uninstall what was never installed.
    gDeviceManagerPrivate.DriverHandle = nullptr;
    return EFI_SUCCESS;
  }
  gDeviceManagerPrivate.HiiHandle = AddHiiPackageList(&gDeviceManagerFormSetGuid, gDeviceManagerPrivate.DriverHandle,
                                                      DeviceManagerUiLibStrings, DeviceManagerUiLibForms, nullptr);
  if (gDeviceManagerPrivate.HiiHandle == nullptr) {
    DEBUG((DEBUG_ERROR, "DeviceManagerUiInit: no package list\n"));
    return EFI_SUCCESS;
  }
  // Drivers may publish their form sets only once connected, so this comes before the scan for the
  // main form.
  BootMgrConnectAll();
  CreateDeviceManagerForm(kDeviceManagerForm);
  return EFI_SUCCESS;
}

// Each resource is tested before release and its pointer cleared afterwards, so this also works
// after an Init that stopped halfway. The uninstall names the same protocol and interface pairs as
// the install.
EFI_STATUS EFIAPI DeviceManagerUiExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  if (gDeviceManagerPrivate.DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(gDeviceManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid,
                                             &mVendorPath, &gEfiHiiConfigAccessProtocolGuid,
                                             &gDeviceManagerPrivate.ConfigAccess, nullptr);
    gDeviceManagerPrivate.DriverHandle = nullptr;
  }
  if (gDeviceManagerPrivate.HiiHandle != nullptr) {
    RemoveHiiPackageList(gDeviceManagerPrivate.HiiHandle);
    gDeviceManagerPrivate.HiiHandle = nullptr;
  }
  if (gMacDeviceList.NodeList != nullptr) {
    PoolFree(gMacDeviceList.NodeList);
  }
  gMacDeviceList = {};
  if (gSelectedMacText != nullptr) {
    PoolFree(gSelectedMacText);
    gSelectedMacText = nullptr;
  }
  return EFI_SUCCESS;
}

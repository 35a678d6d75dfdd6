// The VLAN configuration form: published on a child handle of the controller, the list
// of the controller's VLANs rebuilt into it, and the add and remove actions applied
// through the controller's VLAN configuration protocol.
#include "VlanForm.h"

#include "VlanConfigForms.h"
#include "TagwardenStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Publishes a VLAN page for one network controller and turns its buttons into calls on the
// controller's VLAN configuration protocol. PublishVlanForm has to run first, since it creates the
// child handle and the HII handle that the list and the access functions use; WithdrawVlanForm
// undoes it. The browser enters through the ConfigAccess member, from which ContextOf recovers the
// context. The list on the page and the VlanIds array are rebuilt together, so a checkbox index
// leads back to a VLAN id.
static_assert(STR_VLAN_FORM_SET_HELP == 3 && STR_VLAN_FORM_HELP == 5 && STR_VLAN_VLAN_LIST_HELP == 14 &&
                  STR_VLAN_NULL == 17 && STR_VLAN_ENTER_HELP == 19,
              "the form's strings keep their numbers");

namespace {

// Joining the u literal with the narrow macro gives a CHAR16 name, so the form and the driver take
// the store name from one macro.
constexpr const CHAR16 *kStoreName = u"" VLAN_VARSTORE_NAME;
constexpr UINTN kStoreSize = sizeof(VLAN_CONFIG_NVDATA);
// Characters of the help text with the MAC, the terminator included.
constexpr UINTN kHelpChars = 92;
// The longest prompt the argument types allow has 29 characters, with a five-digit id and a
// three-digit priority, so it fits with its terminator.
constexpr UINTN kPromptChars = 40;

#pragma pack(push, 1)
// Packing puts the id directly after the 4-byte header and keeps the size at 6, the length
// FindVlanChildHandle writes into the node.
struct VLAN_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
#pragma pack(pop)
static_assert(sizeof(VLAN_NODE) == 6, "VLAN device path node");

// Values are given by position, so a change in the member order of VLAN_FORM_CONTEXT must be
// repeated here.
const VLAN_FORM_CONTEXT mVlanFormTemplate = {
    VLAN_FORM_SIGNATURE,
    {ExportVlanFormState, ImportVlanFormState, HandleVlanFormAction},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    {},
};

// Steps back from the embedded ConfigAccess member to the context around it, and gives null when
// the signature differs. The pointer must already be one to such a member, because the signature
// is read from memory in front of it.
VLAN_FORM_CONTEXT *ContextOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This)
{
  VLAN_FORM_CONTEXT *Context = BASE_CR(This, VLAN_FORM_CONTEXT, ConfigAccess);
  return Context->Signature == VLAN_FORM_SIGNATURE ? Context : nullptr;
}

// An opcode buffer holding the label Number.
VOID *LabelBuffer(UINT16 Number)
{
  VOID *Buffer = HiiOpBufferNew();
  if (Buffer == NULL) {
    return nullptr;
  }
  // The opcode is added without contents of its own, so the label fields are filled in afterwards
  // through the returned pointer.
  EFI_IFR_GUID_LABEL *Label =
      (EFI_IFR_GUID_LABEL *)HiiOpBufferAddGuidOp(Buffer, &gIfrLabelExtensionGuid, nullptr, sizeof(EFI_IFR_GUID_LABEL));
  if (Label == NULL) {
    HiiOpBufferDelete(Buffer);
    return nullptr;
  }
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return Buffer;
}

// Connects the handle and everything below it.
VOID ConnectRecursively(EFI_HANDLE Handle)
{
  gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
}

} // namespace

// Controller, Image, ParentPath and VlanConfig are still null in the copy and must be set before
// PublishVlanForm or RebuildVlanList uses them.
VLAN_FORM_CONTEXT *MakeVlanFormContext()
{
  VLAN_FORM_CONTEXT *Context = (VLAN_FORM_CONTEXT *)PoolAlloc(sizeof(VLAN_FORM_CONTEXT));
  if (Context != NULL) {
    CopyBuffer(Context, &mVlanFormTemplate, sizeof(*Context));
  }
  return Context;
}

// Builds the path a VLAN's child would have, the controller's path plus a VLAN node, and looks for
// the handle that carries it. Returns null when the controller has no path, memory runs out or
// there is no such handle.
EFI_HANDLE FindVlanChildHandle(EFI_HANDLE Controller, UINT16 VlanId)
{
  EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Parent)) || Parent == NULL) {
    return nullptr;
  }
  VLAN_NODE Node;
  Node.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_VLAN_DP;
  SetDevicePathNodeSize(&Node.Header, sizeof(Node));
  Node.VlanId = VlanId;
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendNodeToDevicePath(Parent, &Node.Header);
  if (Path == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Child = nullptr;
  const EFI_STATUS Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Child);
  // LocateDevicePath also succeeds for a handle that matches only the front of the path, such as
  // the controller itself, and leaves Remaining at the unmatched rest. Only when the end node is
  // reached is the handle the VLAN's own.
  const BOOLEAN Whole = !EFI_ERROR(Status) && IsDevicePathEnd(Remaining);
  // Remaining points into Path, so the end check has to come before this.
  PoolFree(Path);
  return Whole ? Child : nullptr;
}

// Replaces what lies between the two labels with one checkbox for each VLAN listed and records its
// id under the same index. HandleVlanFormAction relies on this pairing when it takes mark n for
// VlanIds[n].
VOID RebuildVlanList(VLAN_FORM_CONTEXT *Context)
{
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA *Vlans = nullptr;
  // A failed Find is shown as an empty list, and Vlans is reset so that the cleanup has nothing to
  // free.
  if (EFI_ERROR(Context->VlanConfig->Find(Context->VlanConfig, nullptr, &Count, &Vlans))) {
    Count = 0;
    Vlans = nullptr;
  }
  // VlanIds and RemoveMarks have kMaxVlanListed entries; of 130 VLANs the first 100 are listed.
  Context->VlanCount = Count > kMaxVlanListed ? kMaxVlanListed : Count;
  VOID *Start = LabelBuffer(kVlanListStartLabel);
  VOID *End = LabelBuffer(kVlanListEndLabel);
  if (Start != NULL && End != NULL) {
    for (UINT16 Index = 0; Index < Context->VlanCount; Index++) {
      CHAR16 Prompt[kPromptChars];
      UnicodeFormat(Prompt, sizeof(Prompt), u"  VLAN ID:%4d, Priority:%d", (UINTN)Vlans[Index].VlanId,
                    (UINTN)Vlans[Index].Priority);
      const EFI_STRING_ID Id = StoreHiiString(Context->HiiHandle, 0, Prompt, nullptr);
      // Index 4 becomes question 3 + 4 = 7, bound to store offset 3 + 4 = 7, which is
      // RemoveMarks[4].
      HiiOpBufferAddCheckbox(Start, (EFI_QUESTION_ID)(VLAN_LIST_QUESTION_BASE + Index), kVlanVarStoreId,
                             (UINT16)(OFFSET_OF(VLAN_CONFIG_NVDATA, RemoveMarks) + Index), Id, STR_VLAN_VLAN_LIST_HELP,
                             0, 0, nullptr);
      Context->VlanIds[Index] = Vlans[Index].VlanId;
    }
    // With no VLANs the start buffer holds only its label, and this empties the list on the page.
    HiiReplaceFormSection(Context->HiiHandle, &gVlanConfigFormSetGuid, kVlanConfigFormId, Start, End);
  }
  HiiOpBufferDelete(Start);
  HiiOpBufferDelete(End);
  if (Vlans != NULL) {
    PoolFree(Vlans);
  }
}

// Creates the child handle, attaches the strings and forms to it, then writes the MAC address into
// the two help texts. A failure returns at once and leaves the finished steps in Context;
// WithdrawVlanForm tests each field, so it can undo a partly published form.
EFI_STATUS PublishVlanForm(VLAN_FORM_CONTEXT *Context)
{
  EFI_STATUS Status = PublishFormChild(Context->Controller, Context->Image, Context->ParentPath,
                                       &gVlanConfigFormSetGuid, &gEfiVlanConfigProtocolGuid, &Context->ConfigAccess,
                                       &Context->VendorPath, &Context->ChildHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Context->HiiHandle =
      AddHiiPackageList(&gVlanConfigFormSetGuid, Context->ChildHandle, TagwardenStrings, VlanConfigForms, nullptr);
  if (Context->HiiHandle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = BuildMacAddressString(Context->Controller, Context->Image, &Context->MacString);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The fixed text takes 25 characters and the terminator one, which leaves 66 for the MAC string.
  CHAR16 Help[kHelpChars];
  UnicodeFormat(Help, sizeof(Help), u"VLAN Configuration (MAC:%s)", Context->MacString);
  if (StoreHiiString(Context->HiiHandle, STR_VLAN_FORM_SET_HELP, Help, nullptr) == 0 ||
      StoreHiiString(Context->HiiHandle, STR_VLAN_FORM_HELP, Help, nullptr) == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Releases what PublishVlanForm made and nulls each field afterwards, so a repeated call finds
// nothing left to do. If the child's protocols cannot be uninstalled it returns before freeing
// anything, because the handle still refers to VendorPath and ConfigAccess.
EFI_STATUS WithdrawVlanForm(VLAN_FORM_CONTEXT *Context)
{
  if (Context->ChildHandle != NULL) {
    EFI_STATUS Status =
        gBS->CloseProtocol(Context->Controller, &gEfiVlanConfigProtocolGuid, Context->Image, Context->ChildHandle);
    // EFI_NOT_FOUND means the child did not have the protocol open, which is the state wanted
    // here.
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    Status =
        gBS->UninstallMultipleProtocolInterfaces(Context->ChildHandle, &gEfiDevicePathProtocolGuid, Context->VendorPath,
                                                 &gEfiHiiConfigAccessProtocolGuid, &Context->ConfigAccess, nullptr);
    if (EFI_ERROR(Status)) {
      // The child stays, so its open on the controller's VLAN protocol, closed above, is made
      // again.
      VOID *VlanConfig = nullptr;
      gBS->OpenProtocol(Context->Controller, &gEfiVlanConfigProtocolGuid, &VlanConfig, Context->Image,
                        Context->ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
    Context->ChildHandle = nullptr;
  }
  if (Context->VendorPath != NULL) {
    PoolFree(Context->VendorPath);
    Context->VendorPath = nullptr;
  }
  if (Context->MacString != NULL) {
    PoolFree(Context->MacString);
    Context->MacString = nullptr;
  }
  if (Context->HiiHandle != NULL) {
    RemoveHiiPackageList(Context->HiiHandle);
    Context->HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

// Answers with a store of zeros, since the VLANs themselves are read from the protocol and not
// from saved settings. A null Request skips the header match.
EFI_STATUS EFIAPI ExportVlanFormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                      const CHAR16 **Progress, CHAR16 **Results)
{
  if (This == NULL || Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  VLAN_FORM_CONTEXT *Context = ContextOf(This);
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Request != NULL && !HiiConfigHeaderMatches((EFI_STRING)Request, &gVlanConfigFormSetGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  VLAN_CONFIG_NVDATA NvData;
  ZeroBuffer(&NvData, sizeof(NvData));
  return HiiExtractBufferStore(&gVlanConfigFormSetGuid, kStoreName, Context->ChildHandle, (const UINT8 *)&NvData,
                               kStoreSize, Request, Progress, Results);
}

// Accepts a configuration for this store without saving it, because VLANs change only through the
// add and remove actions. Progress at the string's end reports that all of it was handled.
EFI_STATUS EFIAPI ImportVlanFormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                      const CHAR16 **Progress)
{
  if (This == NULL || Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!HiiConfigHeaderMatches((EFI_STRING)Configuration, &gVlanConfigFormSetGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  *Progress = Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

// Carries out the enter, add and remove questions. Enter acts on CHANGING, before the page is
// shown, while add and remove act on CHANGED. A failed add or remove returns before the browser
// data is written back.
EFI_STATUS EFIAPI HandleVlanFormAction(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  VLAN_FORM_CONTEXT *Context = ContextOf(This);
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VLAN_CONFIG_NVDATA NvData;
  ZeroBuffer(&NvData, sizeof(NvData));
  // What the browser holds decides what is added or removed: without it nothing is.
  if (!HiiReadBrowserData(&gVlanConfigFormSetGuid, kStoreName, sizeof(NvData), (UINT8 *)&NvData)) {
    return EFI_NOT_FOUND;
  }
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = Context->VlanConfig;
  if (Action == EFI_BROWSER_ACTION_CHANGING && QuestionId == VLAN_ENTER_QUESTION) {
    RebuildVlanList(Context);
  } else if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == VLAN_ADD_QUESTION) {
    const EFI_STATUS Status = VlanConfig->Set(VlanConfig, NvData.NewVlanId, NvData.NewPriority);
    // Runs before the status is looked at, so the page shows the actual VLANs after a refusal too.
    RebuildVlanList(Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // If the new VLAN's handle is not found, the controller is connected instead, and with it
    // whatever lies below.
    const EFI_HANDLE Child = FindVlanChildHandle(Context->Controller, NvData.NewVlanId);
    ConnectRecursively(Child != NULL ? Child : Context->Controller);
    if (ActionRequest != NULL) {
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    }
    // Sent to the browser at the end, this empties the fields for the next VLAN.
    NvData.NewVlanId = 0;
    NvData.NewPriority = 0;
  } else if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == VLAN_REMOVE_QUESTION) {
    // Every marked VLAN is asked for; the first refusal is reported.
    EFI_STATUS Status = EFI_SUCCESS;
    // The removals must come before the rebuild, which overwrites VlanIds with the ids of the new
    // list.
    for (UINT16 Index = 0; Index < Context->VlanCount; Index++) {
      if (NvData.RemoveMarks[Index] != 0) {
        const EFI_STATUS Removed = VlanConfig->Remove(VlanConfig, Context->VlanIds[Index]);
        Status = EFI_ERROR(Status) ? Status : Removed;
      }
    }
    RebuildVlanList(Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Context->VlanCount == 0) {
      ConnectRecursively(Context->Controller);
    }
    if (ActionRequest != NULL) {
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    }
    ZeroBuffer(NvData.RemoveMarks, sizeof(NvData.RemoveMarks));
  }
  HiiWriteBrowserData(&gVlanConfigFormSetGuid, kStoreName, sizeof(NvData), (const UINT8 *)&NvData, nullptr);
  return EFI_SUCCESS;
}

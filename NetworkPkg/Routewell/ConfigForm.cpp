// The IPv4 configuration form: published on a child handle of the controller with a
// vendor device path of its own, its buffer store filled from and applied to the
// configuration items through the controller's configuration protocol.
#include "ConfigForm.h"

#include "Config2.h"
#include "Ipv4ConfigForms.h"
#include "Ipv4ConfigStrDefs.h"
#include "Output.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Carries IPv4 settings between the HII form browser and the configuration protocol. Export and
// import go through the form's buffer store, a zeroed IP4_CONFIG2_IFR_NVDATA filled by
// ConfigToFormData or consumed by FormDataToConfig. The browser callback reads its unsaved values
// into the same structure, then either checks the edited question or applies the whole form. A
// static save validates the texts first, keeps pool copies in the form context, switches the
// policy, and then sets address, gateway and DNS servers. Publishing creates the child handle
// before adding the form packages to it, and withdrawal undoes a complete or a partial publish.
static_assert(STR_IP4_CONFIG2_FORM_HELP == 3 && STR_IP4_MAC_TEXT == 5 && STR_IP4_SAVE_CHANGES == 17 &&
                  STR_IP4_NULL == 18,
              "the form's strings keep their numbers");

namespace {

// The empty u"" literal joined to the macro's string makes the whole name a CHAR16 literal, which
// the HII calls expect.
constexpr const CHAR16 *kStoreName = u"" IP4_CONFIG2_VARSTORE_NAME;
constexpr UINTN kStoreSize = sizeof(IP4_CONFIG2_IFR_NVDATA);
// Bytes each formatted help string may take.
constexpr UINTN kHelpTextBytes = 128;
// 5 s in 100 ns units: how long a save waits for the manual address to settle.
constexpr UINT64 kManualAddressWait = 50000000;
constexpr UINTN kPopUpAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;

// The texts of the form data, each terminated whatever the store held.
struct FORM_TEXTS {
  // One character more than the form field in each array, so a field filled to its last character
  // still gets a terminator.
  CHAR16 Address[IP4_TEXT_CHARS + 1];
  CHAR16 Mask[IP4_TEXT_CHARS + 1];
  CHAR16 Gateway[IP4_TEXT_CHARS + 1];
  CHAR16 Dns[IP4_DNS_TEXT_CHARS + 1];
};

// The limit passed to each copy is the field's length without the terminator, which must stay one
// less than the destination array.
VOID ReadTexts(const IP4_CONFIG2_IFR_NVDATA *NvData, FORM_TEXTS *Texts)
{
  CopyFormText(NvData->AddressText, IP4_TEXT_CHARS, Texts->Address);
  CopyFormText(NvData->MaskText, IP4_TEXT_CHARS, Texts->Mask);
  CopyFormText(NvData->GatewayText, IP4_TEXT_CHARS, Texts->Gateway);
  CopyFormText(NvData->DnsText, IP4_DNS_TEXT_CHARS, Texts->Dns);
}

// Steps back from the protocol member to the form context and from there to the controller's
// context. BASE_CR is plain pointer arithmetic, so the signature is what tells a form context set
// up by PublishConfigForm from other memory; a mismatch gives null and the callers answer
// EFI_INVALID_PARAMETER.
IPV4_CONFIG2_CONTEXT *InstanceOfAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This)
{
  IPV4_CONFIG2_FORM_CONTEXT *Form = BASE_CR(This, IPV4_CONFIG2_FORM_CONTEXT, ConfigAccess);
  if (Form->Signature != IPV4_CONFIG2_FORM_SIGNATURE) {
    return nullptr;
  }
  return BASE_CR(Form, IPV4_CONFIG2_CONTEXT, FormContext);
}

// Passing a key makes the box wait for a keystroke, so the user sees the message before the error
// goes back to the caller.
EFI_STATUS Refuse(const CHAR16 *Message)
{
  EFI_INPUT_KEY Key;
  ShowPopUpBox(kPopUpAttribute, &Key, Message, nullptr);
  return EFI_INVALID_PARAMETER;
}

// A count of 0 gives FALSE without touching the pointer, so an empty list may come with a null
// one.
BOOLEAN HoldsZeroOrBroadcast(const EFI_IPv4_ADDRESS *Addresses, UINT32 Count)
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT32 Address = HostOrderOf(&Addresses[Index]);
    if (Address == 0 || Address == 0xFFFFFFFFu) {
      return TRUE;
    }
  }
  return FALSE;
}

// A contiguous mask (0 counts as one).
BOOLEAN IsPrefixMask(const EFI_IPv4_ADDRESS *Mask)
{
  UINT32 Wire = 0;
  CopyBuffer(&Wire, Mask, sizeof(Wire));
  return Wire == 0 || CountMaskBits(Wire) != 0;
}

// Leaves a null pointer and a zero count, so it can be repeated and pointer and count stay in
// step.
VOID FreePending(VOID **Copy, UINT32 *Count)
{
  if (*Copy != NULL) {
    PoolFree(*Copy);
    *Copy = nullptr;
  }
  *Count = 0;
}

// Pending := a copy of Size bytes (none for an empty copy).
EFI_STATUS ReplacePending(VOID **Copy, UINT32 *Count, const VOID *Data, UINT32 Items, UINTN ItemSize)
{
  // The new copy is made before the old one is released; when the allocation fails, the previous
  // pending value and its count are untouched.
  VOID *Made = nullptr;
  if (Items != 0) {
    Made = PoolAlloc(Items * ItemSize);
    if (Made == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBuffer(Made, Data, Items * ItemSize);
  }
  FreePending(Copy, Count);
  *Copy = Made;
  *Count = Items;
  return EFI_SUCCESS;
}

// Context is the flag on the stack of ApplyStaticItems, which has to close the event before it
// returns.
VOID EFIAPI OnManualAddressApplied(EFI_EVENT Event, VOID *Context)
{
  *(BOOLEAN *)Context = TRUE;
}

// The texts of a static save checked in order; each refusal shows its pop-up.
EFI_STATUS CheckStaticTexts(const FORM_TEXTS *Texts, EFI_IP4_CONFIG2_MANUAL_ADDRESS *Manual, EFI_IPv4_ADDRESS *Gateway,
                            EFI_IPv4_ADDRESS **Dns, UINT32 *DnsCount)
{
  // The mask comes first because the address and gateway checks below depend on it.
  if (EFI_ERROR(ParseDottedAddress(Texts->Mask, &Manual->SubnetMask)) || !IsPrefixMask(&Manual->SubnetMask)) {
    return Refuse(u"Invalid Subnet Mask!");
  }
  const UINT32 Mask = HostOrderOf(&Manual->SubnetMask);
  if (EFI_ERROR(ParseDottedAddress(Texts->Address, &Manual->Address))) {
    return Refuse(u"Invalid IP address!");
  }
  const UINT32 Address = HostOrderOf(&Manual->Address);
  // With a mask of 0 there is no subnet to test against, so the unicast test is skipped and
  // IsUsableStationAddress decides alone.
  if ((Mask != 0 && !IsUnicastIpv4(Address, Mask)) || !IsUsableStationAddress(Address, Mask)) {
    return Refuse(u"Invalid IP address!");
  }
  if (EFI_ERROR(ParseDottedAddress(Texts->Gateway, Gateway))) {
    return Refuse(u"Invalid Gateway!");
  }
  const UINT32 Router = HostOrderOf(Gateway);
  if (Router != 0 && Mask != 0 && (!IsUnicastIpv4(Router, Mask) || (Router & Mask) != (Address & Mask))) {
    return Refuse(u"Invalid Gateway!");
  }
  if (EFI_ERROR(ParseAddressList(Texts->Dns, Dns, DnsCount))) {
    return Refuse(u"Invalid Dns Server!");
  }
  if (HoldsZeroOrBroadcast(*Dns, *DnsCount)) {
    // The caller returns at once on an error and does not free the list, so it is released here.
    // On success the caller owns it.
    PoolFree(*Dns);
    *Dns = nullptr;
    *DnsCount = 0;
    return Refuse(u"Invalid Dns Server!");
  }
  return EFI_SUCCESS;
}

// Sets the manual address, waiting up to 5 s for it to settle when the protocol
// answers that it is not ready; then the gateway and the DNS servers.
EFI_STATUS ApplyStaticItems(IPV4_CONFIG2_CONTEXT *Instance, EFI_IP4_CONFIG2_MANUAL_ADDRESS *Manual,
                            EFI_IPv4_ADDRESS *Gateway, EFI_IPv4_ADDRESS *Dns, UINT32 DnsCount)
{
  // The caller must already have set the static policy, as the protocol does not take a manual
  // address or gateway under DHCP.
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &Instance->Config2;
  BOOLEAN Applied = FALSE;
  EFI_EVENT Timer = nullptr;
  EFI_EVENT Notify = nullptr;
  // A timer event without a notification function can be polled with CheckEvent. The
  // EVT_NOTIFY_SIGNAL event below cannot, which is why its callback sets a flag instead.
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // TPL_NOTIFY lets the callback interrupt the polling loop even when this code itself runs at
  // TPL_CALLBACK.
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnManualAddressApplied, &Applied, &Notify);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(Timer);
    return EFI_OUT_OF_RESOURCES;
  }
  // Registered before the address is set, so that a signal arriving right after SetData is not
  // missed.
  Status = Config2->RegisterDataNotify(Config2, Ip4Config2DataTypeManualAddress, Notify);
  if (!EFI_ERROR(Status)) {
    Status = Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof(*Manual), Manual);
    // EFI_NOT_READY means the address was taken but is still being checked for duplicates on the
    // link; other results are final and need no wait.
    if (Status == EFI_NOT_READY) {
      gBS->SetTimer(Timer, TimerRelative, kManualAddressWait);
      while (!Applied) {
        // CheckEvent succeeds once the timer has expired, which ends the wait.
        if (!EFI_ERROR(gBS->CheckEvent(Timer))) {
          break;
        }
      }
      // The flag decides, not the timer: an address that settles just as the time runs out still
      // counts as applied.
      Status = Applied ? EFI_SUCCESS : EFI_NOT_READY;
    }
    // Done on the timeout path as well, since the protocol must not keep an event that is closed
    // below.
    Config2->UnregisterDataNotify(Config2, Ip4Config2DataTypeManualAddress, Notify);
  }
  // A gateway of 0.0.0.0 is none: the gateway list is emptied.
  if (!EFI_ERROR(Status)) {
    const BOOLEAN NoGateway = (BOOLEAN)(HostOrderOf(Gateway) == 0);
    Status = Config2->SetData(Config2, Ip4Config2DataTypeGateway, NoGateway ? 0 : sizeof(*Gateway),
                              NoGateway ? nullptr : Gateway);
  }
  // The size is in bytes, so two servers are passed as 8.
  if (!EFI_ERROR(Status) && DnsCount != 0) {
    Status = Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, sizeof(EFI_IPv4_ADDRESS) * DnsCount, Dns);
  }
  // Reached on success and failure alike once both events exist. After this nothing can write to
  // Applied, which goes out of scope on return.
  gBS->CloseEvent(Notify);
  gBS->CloseEvent(Timer);
  return Status;
}

// Checks of the questions the user changes on the form.
EFI_STATUS CheckChangedQuestion(EFI_QUESTION_ID QuestionId, const FORM_TEXTS *Texts)
{
  // Each edited field is judged on its own here. Whether address, mask and gateway fit together is
  // tested in CheckStaticTexts at save time, since the user may still be changing the other
  // fields.
  EFI_IPv4_ADDRESS Address;
  switch (QuestionId) {
  case KEY_LOCAL_IP: {
    if (EFI_ERROR(ParseDottedAddress(Texts->Address, &Address)) || HoldsZeroOrBroadcast(&Address, 1)) {
      return Refuse(u"Invalid IP address!");
    }
    return EFI_SUCCESS;
  }
  case KEY_SUBNET_MASK:
    if (EFI_ERROR(ParseDottedAddress(Texts->Mask, &Address)) || !IsPrefixMask(&Address)) {
      return Refuse(u"Invalid Subnet Mask!");
    }
    return EFI_SUCCESS;
  case KEY_GATE_WAY:
    if (EFI_ERROR(ParseDottedAddress(Texts->Gateway, &Address)) || HostOrderOf(&Address) == 0xFFFFFFFFu) {
      return Refuse(u"Invalid Gateway!");
    }
    return EFI_SUCCESS;
  case KEY_DNS: {
    EFI_IPv4_ADDRESS *Dns = nullptr;
    UINT32 Count = 0;
    const EFI_STATUS Status = ParseAddressList(Texts->Dns, &Dns, &Count);
    if (EFI_ERROR(Status)) {
      Refuse(u"Invalid Dns Server!");
      // The parser's own status is returned rather than the one from Refuse, so the caller can
      // tell its failures apart.
      return Status;
    }
    // The verdict is taken before the list is freed, and the pop-up comes after it.
    const BOOLEAN Bad = HoldsZeroOrBroadcast(Dns, Count);
    if (Dns != NULL) {
      PoolFree(Dns);
    }
    return Bad ? Refuse(u"Invalid Dns Server!") : EFI_SUCCESS;
  }
  default:
    return EFI_SUCCESS;
  }
}

// String Id := Format of its current text (or of the MAC text alone) and the MAC text.
EFI_STATUS SetMacHelpText(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Id, const CHAR16 *Format, const CHAR16 *Mac,
                          BOOLEAN WithCurrent)
{
  // With WithCurrent the MAC is appended to the string's present text, so a second call on the
  // same package list would append it twice. PublishConfigForm adds a new package list each time
  // and calls this once for each string.
  CHAR16 *Current = nullptr;
  if (WithCurrent) {
    Current = FetchHiiString(HiiHandle, Id, nullptr);
    if (Current == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // 128 bytes hold 64 characters including the terminator; longer text is cut by UnicodeFormat,
  // which is given the size in bytes.
  CHAR16 Text[kHelpTextBytes / sizeof(CHAR16)];
  if (WithCurrent) {
    UnicodeFormat(Text, sizeof(Text), Format, Current, Mac);
    PoolFree(Current);
  } else {
    UnicodeFormat(Text, sizeof(Text), Format, Mac);
  }
  // HII string identifiers start at 1, so a result of 0 means that the string was not stored.
  return StoreHiiString(HiiHandle, Id, Text, nullptr) == 0 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

} // namespace

// Expects a zeroed buffer: the early returns fill in just the flags and leave the texts as the
// caller set them.
EFI_STATUS ConfigToFormData(IPV4_CONFIG2_CONTEXT *Instance, IP4_CONFIG2_IFR_NVDATA *NvData)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  // Until the default interface has an address there is nothing to show, so the form reads as not
  // configured, which is a success.
  if (IpSb->DefaultInterface == NULL || !IpSb->DefaultInterface->Configured) {
    NvData->ConfiguredFlag = 0;
    return EFI_SUCCESS;
  }
  NvData->ConfiguredFlag = 1;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &Instance->Config2;
  UINT32 Policy = 0;
  UINTN Size = sizeof(Policy);
  EFI_STATUS Status = Config2->GetData(Config2, Ip4Config2DataTypePolicy, &Size, &Policy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Under DHCP the addresses come from the lease, so the static text fields are not filled.
  if (Policy == Ip4Config2PolicyDhcp) {
    NvData->DhcpFlag = 1;
    return EFI_SUCCESS;
  }
  NvData->DhcpFlag = 0;
  // A first call with size 0 yields the needed size in Size. The interface information ends with a
  // route table of varying length, so its size is not that of the structure.
  Size = 0;
  Status = Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *)PoolAllocZeroed(Size);
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_IPv4_ADDRESS Gateway;
  EFI_IPv4_ADDRESS *Dns = nullptr;
  UINTN DnsSize = 0;
  Status = Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Info);
  if (!EFI_ERROR(Status)) {
    Size = sizeof(Gateway);
    Status = Config2->GetData(Config2, Ip4Config2DataTypeGateway, &Size, &Gateway);
  }
  if (!EFI_ERROR(Status)) {
    Status = Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
    // Having no DNS server is normal: the size goes back to 0 and the list formatted below has no
    // entries.
    if (Status == EFI_NOT_FOUND) {
      DnsSize = 0;
      Status = EFI_SUCCESS;
    } else if (Status == EFI_BUFFER_TOO_SMALL) {
      Dns = (EFI_IPv4_ADDRESS *)PoolAlloc(DnsSize);
      Status =
          Dns == NULL ? EFI_OUT_OF_RESOURCES : Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &DnsSize, Dns);
    }
  }
  // The texts are written once all reads have succeeded, so a failure does not leave a mix of
  // filled and empty fields. The DNS count comes from the byte size: 8 bytes are two addresses.
  if (!EFI_ERROR(Status)) {
    FormatDottedAddress(&Info->StationAddress, NvData->AddressText);
    FormatDottedAddress(&Info->SubnetMask, NvData->MaskText);
    FormatDottedAddress(&Gateway, NvData->GatewayText);
    Status = FormatAddressList(Dns, (UINT32)(DnsSize / sizeof(EFI_IPv4_ADDRESS)), NvData->DnsText, IP4_DNS_TEXT_CHARS);
  }
  if (Dns != NULL) {
    PoolFree(Dns);
  }
  PoolFree(Info);
  return Status;
}

// Used by both the browser's save and the import of a configuration string. An error can leave
// earlier steps in force, for example the static policy when setting the address then fails.
EFI_STATUS FormDataToConfig(const IP4_CONFIG2_IFR_NVDATA *NvData, IPV4_CONFIG2_CONTEXT *Instance)
{
  if (NvData == NULL || Instance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Data that does not mark the interface as configured changes nothing and is reported as a
  // success.
  if (NvData->ConfiguredFlag != 1) {
    return EFI_SUCCESS;
  }
  IPV4_CONFIG2_FORM_CONTEXT *Form = &Instance->FormContext;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = &Instance->Config2;
  // DHCP needs the policy alone; the text fields are neither read nor checked.
  if (NvData->DhcpFlag == 1) {
    Form->PendingPolicy = Ip4Config2PolicyDhcp;
    return Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Form->PendingPolicy), &Form->PendingPolicy);
  }
  Form->PendingPolicy = Ip4Config2PolicyStatic;
  FORM_TEXTS *Texts = (FORM_TEXTS *)PoolAlloc(sizeof(FORM_TEXTS));
  if (Texts == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReadTexts(NvData, Texts);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  EFI_IPv4_ADDRESS Gateway;
  EFI_IPv4_ADDRESS *Dns = nullptr;
  UINT32 DnsCount = 0;
  // All texts are checked before anything is set, so a refused entry leaves the policy and the
  // addresses in use as they were.
  EFI_STATUS Status = CheckStaticTexts(Texts, &Manual, &Gateway, &Dns, &DnsCount);
  PoolFree(Texts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The form context holds these copies until the next static save replaces them or
  // WithdrawConfigForm frees them. The calls below pass the local values, so Dns is still this
  // function's to free.
  Status = ReplacePending(&Form->PendingAddress, &Form->PendingAddressCount, &Manual, 1, sizeof(Manual));
  if (!EFI_ERROR(Status)) {
    Status = ReplacePending(&Form->PendingGateway, &Form->PendingGatewayCount, &Gateway, 1, sizeof(Gateway));
  }
  if (!EFI_ERROR(Status)) {
    Status = ReplacePending(&Form->PendingDns, &Form->PendingDnsCount, Dns, DnsCount, sizeof(EFI_IPv4_ADDRESS));
  }
  if (!EFI_ERROR(Status)) {
    // The switch to static has to precede ApplyStaticItems, because a manual address is accepted
    // under that policy alone.
    Status = Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Form->PendingPolicy), &Form->PendingPolicy);
  }
  if (!EFI_ERROR(Status)) {
    Status = ApplyStaticItems(Instance, &Manual, &Gateway, Dns, DnsCount);
  }
  if (Dns != NULL) {
    PoolFree(Dns);
  }
  return Status;
}

EFI_STATUS EFIAPI ExportIpv4FormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                      const CHAR16 **Progress, CHAR16 **Results)
{
  if (This == NULL || Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  IPV4_CONFIG2_CONTEXT *Instance = InstanceOfAccess(This);
  if (Instance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A null request asks for the whole store, so there is no header to compare. A string addressed
  // to another form set or store is answered with EFI_NOT_FOUND.
  if (Request != NULL && !HiiConfigHeaderMatches((EFI_STRING)Request, &gIp4Config2FormSetGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_IFR_NVDATA *NvData = (IP4_CONFIG2_IFR_NVDATA *)PoolAllocZeroed(kStoreSize);
  if (NvData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The buffer was zeroed, so whatever this call does not fill is exported as zero.
  ConfigToFormData(Instance, NvData);
  const EFI_STATUS Status =
      HiiExtractBufferStore(&gIp4Config2FormSetGuid, kStoreName, Instance->FormContext.ChildHandle,
                            (const UINT8 *)NvData, kStoreSize, Request, Progress, Results);
  PoolFree(NvData);
  return Status;
}

EFI_STATUS EFIAPI ImportIpv4FormState(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                      const CHAR16 **Progress)
{
  if (This == NULL || Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  IPV4_CONFIG2_CONTEXT *Instance = InstanceOfAccess(This);
  if (Instance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The header is checked before any parsing, so settings meant for another store are not applied
  // here.
  if (!HiiConfigHeaderMatches((EFI_STRING)Configuration, &gIp4Config2FormSetGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_IFR_NVDATA *NvData = (IP4_CONFIG2_IFR_NVDATA *)PoolAllocZeroed(kStoreSize);
  if (NvData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Turns the string back into the buffer layout and moves Progress along. The configuration is
  // touched only if the conversion succeeds.
  EFI_STATUS Status = HiiRouteBufferStore(Configuration, (UINT8 *)NvData, kStoreSize, Progress);
  if (!EFI_ERROR(Status)) {
    Status = FormDataToConfig(NvData, Instance);
  }
  PoolFree(NvData);
  return Status;
}

EFI_STATUS EFIAPI HandleIpv4FormAction(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  // Reacts once a value has changed; other browser actions, such as opening the form or asking for
  // defaults, get EFI_UNSUPPORTED.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  IPV4_CONFIG2_CONTEXT *Instance = InstanceOfAccess(This);
  if (Instance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The values come from the browser rather than from the protocol, so they include edits that are
  // not saved yet.
  IP4_CONFIG2_IFR_NVDATA *NvData = (IP4_CONFIG2_IFR_NVDATA *)PoolAllocZeroed(kStoreSize);
  if (NvData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A failed read leaves the buffer as it was: nothing of it is used.
  if (!HiiReadBrowserData(&gIp4Config2FormSetGuid, kStoreName, kStoreSize, (UINT8 *)NvData)) {
    PoolFree(NvData);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Saving applies the whole form at once. A change to another question is merely checked, and an
  // error status makes the browser reject the new value.
  if (QuestionId == KEY_SAVE_CHANGES) {
    Status = FormDataToConfig(NvData, Instance);
    if (ActionRequest != NULL) {
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
    }
  } else {
    FORM_TEXTS *Texts = (FORM_TEXTS *)PoolAlloc(sizeof(FORM_TEXTS));
    if (Texts == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      ReadTexts(NvData, Texts);
      Status = CheckChangedQuestion(QuestionId, Texts);
      PoolFree(Texts);
    }
  }
  PoolFree(NvData);
  return Status;
}

EFI_STATUS PublishConfigForm(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  IPV4_CONFIG2_FORM_CONTEXT *Form = &Instance->FormContext;
  // The signature and the callbacks are set before ConfigAccess is published, since
  // InstanceOfAccess needs the signature as soon as a callback can arrive.
  Form->Signature = IPV4_CONFIG2_FORM_SIGNATURE;
  Form->ConfigAccess.ExtractConfig = ExportIpv4FormState;
  Form->ConfigAccess.RouteConfig = ImportIpv4FormState;
  Form->ConfigAccess.Callback = HandleIpv4FormAction;

  EFI_DEVICE_PATH_PROTOCOL *ParentPath = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(IpSb->Controller, &gEfiDevicePathProtocolGuid, (VOID **)&ParentPath);
  if (EFI_ERROR(Status)) {
    // Withdrawal tests each handle and pointer for null, so it suits a failure at any stage,
    // provided the form context started out zeroed.
    WithdrawConfigForm(Instance);
    return Status;
  }
  Status = PublishFormChild(IpSb->Controller, IpSb->Image, ParentPath, &gIp4Config2DriverGuid,
                            &gEfiManagedNetworkServiceBindingProtocolGuid, &Form->ConfigAccess, &Form->VendorPath,
                            &Form->ChildHandle);
  if (EFI_ERROR(Status)) {
    WithdrawConfigForm(Instance);
    return Status;
  }
  // The package list is tied to the child handle, which carries the device path and the access
  // protocol, so the child has to exist first.
  Form->HiiHandle =
      AddHiiPackageList(&gIp4Config2FormSetGuid, Form->ChildHandle, Ipv4ConfigStrings, Ipv4ConfigForms, nullptr);
  if (Form->HiiHandle == NULL) {
    WithdrawConfigForm(Instance);
    return EFI_OUT_OF_RESOURCES;
  }
  // Stays null if the address string cannot be built, so the free below covers both outcomes.
  CHAR16 *Mac = nullptr;
  Status = BuildMacAddressString(IpSb->Controller, IpSb->Image, &Mac);
  if (!EFI_ERROR(Status)) {
    Status = SetMacHelpText(Form->HiiHandle, STR_IP4_CONFIG2_FORM_HELP, u"%s (MAC:%s)", Mac, TRUE);
  }
  if (!EFI_ERROR(Status)) {
    Status = SetMacHelpText(Form->HiiHandle, STR_IP4_MAC_TEXT, u"MAC:%s", Mac, FALSE);
  }
  if (Mac != NULL) {
    PoolFree(Mac);
  }
  if (EFI_ERROR(Status)) {
    WithdrawConfigForm(Instance);
  }
  return Status;
}

VOID WithdrawConfigForm(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  IPV4_CONFIG2_FORM_CONTEXT *Form = &Instance->FormContext;
  if (Form->ChildHandle != NULL) {
    // Ends the child's use of the controller's service binding while the child handle is still
    // valid; the handle disappears with its last protocol.
    gBS->CloseProtocol(IpSb->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, IpSb->Image, Form->ChildHandle);
    // Protocols are uninstalled by their interface pointer, so VendorPath must still be the
    // installed one and is freed afterwards.
    gBS->UninstallMultipleProtocolInterfaces(Form->ChildHandle, &gEfiDevicePathProtocolGuid, Form->VendorPath,
                                             &gEfiHiiConfigAccessProtocolGuid, &Form->ConfigAccess, nullptr);
    Form->ChildHandle = nullptr;
  }
  if (Form->VendorPath != NULL) {
    PoolFree(Form->VendorPath);
    Form->VendorPath = nullptr;
  }
  // Tested apart from the child handle, because publishing can fail after the child was made and
  // before the packages were added.
  if (Form->HiiHandle != NULL) {
    RemoveHiiPackageList(Form->HiiHandle);
    Form->HiiHandle = nullptr;
  }
  // Each release resets its pointer and count, so withdrawing a second time does nothing.
  FreePending(&Form->PendingAddress, &Form->PendingAddressCount);
  FreePending(&Form->PendingGateway, &Form->PendingGatewayCount);
  FreePending(&Form->PendingDns, &Form->PendingDnsCount);
}

// Works the board's first network controller as its load options say, one command after
// the other, and prints one line per result on the console:
//   media                  "media snp=<0|1> detect=<status>": the simple network mode's
//                          MediaPresent after GetStatus, and the media detection routine's
//                          verdict
//   arp STATION TARGET     an ARP child configured as STATION resolves TARGET:
//                          "arp TARGET is xx:xx:xx:xx:xx:xx" or "arp TARGET not resolved"
//   frame                  an MNP child of EtherType 0x88B5 broadcasts the probe frame,
//                          then waits up to 10 s for one of that type:
//                          "frame answer OFFSET <hex of its payload>" (a line every 32
//                          bytes) or "frame no answer"
//   serve STATION SECONDS  an ARP child configured as STATION, and an MNP child of
//                          EtherType 0x88B5 that posts no receive, kept for SECONDS of
//                          waiting for an event ("serving" first, "served" after)
//   ip4 ADDRESS MASK [GATEWAY]
//                          the IPv4 configuration protocol of the first controller
//                          that has one gets the static policy, ADDRESS/MASK as its
//                          manual address and GATEWAY: "ip4 set <status>"
//   wait SECONDS           "waiting", SECONDS of waiting for an event, "waited"
//   dhcp                   a DHCPv4 child asks for subnet mask, router and DNS servers
//                          and runs the exchange (up to 120 s): "dhcp state N", then when
//                          bound "dhcp address A mask M router R", a line "dhcp option
//                          CODE HEX" per option of the acknowledgement, and after its
//                          Stop "dhcp stop <status>"
//   dhcp-service SECONDS   "dhcp service after N s" once the DHCPv4 service binding is
//                          there (looked for each second of waiting), or "dhcp service
//                          absent" after SECONDS
//   vlan-set ID PRIORITY   "vlan set ID <status>" of the controller's VLAN configuration
//   vlan-remove ID         "vlan remove ID <status>"
//   vlan-find              "vlan ID priority P" for each VLAN, or "vlan none <status>"
//   vlan-frame ID          an MNP child of EtherType 0x88B5 on VLAN ID's device
//                          broadcasts the probe frame; then the first frame of that
//                          type it receives and the first one the controller's own
//                          child receives (up to 10 s): "vlan frame TEXT" and "plain
//                          frame TEXT", TEXT the payload up to its first zero byte
#include "TestImageLib.h"

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Arp.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/VlanConfig.h>

namespace {

constexpr UINTN kMaxWords = 16;
constexpr UINT16 kProbeType = 0x88B5;
constexpr UINT64 kSecond = 10000000;
constexpr UINTN kProbePayload = 46;

// The probe frame's payload: "tessel-frame-" and then the bytes 0, 1, 2 ...
void ProbePayload(UINT8 *Payload)
{
  const CHAR8 Prefix[] = "tessel-frame-";
  for (UINTN Index = 0; Index < kProbePayload; Index++) {
    Payload[Index] = Index < sizeof(Prefix) - 1 ? UINT8(Prefix[Index]) : UINT8(Index - (sizeof(Prefix) - 1));
  }
}

EFI_HANDLE FirstHandleWith(const EFI_GUID *Protocol)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(Protocol), nullptr, &Count, &Handles)) ||
      Count == 0) {
    return nullptr;
  }
  EFI_HANDLE First = Handles[0];
  gBS->FreePool(Handles);
  return First;
}

// A child of the service binding on the first handle that has it, and its protocol.
EFI_STATUS MakeChild(const EFI_GUID *Binding, const EFI_GUID *Protocol, EFI_HANDLE *Child, VOID **Interface)
{
  EFI_HANDLE Controller = FirstHandleWith(Binding);
  if (Controller == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Controller, const_cast<EFI_GUID *>(Binding), (VOID **)&Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Child = nullptr;
  Status = Service->CreateChild(Service, Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->HandleProtocol(*Child, const_cast<EFI_GUID *>(Protocol), Interface);
}

// Waits for Event or until Seconds pass; TRUE when the event came.
BOOLEAN WaitFor(EFI_EVENT Event, UINT64 Seconds)
{
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer))) {
    return FALSE;
  }
  gBS->SetTimer(Timer, TimerRelative, Seconds * kSecond);
  EFI_EVENT Both[2] = {Event, Timer};
  UINTN Index = 1;
  gBS->WaitForEvent(2, Both, &Index);
  gBS->CloseEvent(Timer);
  return Index == 0;
}

void Media()
{
  EFI_HANDLE Nic = FirstHandleWith(&gEfiSimpleNetworkProtocolGuid);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (Nic == nullptr || EFI_ERROR(gBS->HandleProtocol(Nic, &gEfiSimpleNetworkProtocolGuid, (VOID **)&Snp))) {
    Say(u"media no controller\r\n");
    return;
  }
  UINT32 Interrupts = 0;
  Snp->GetStatus(Snp, &Interrupts, nullptr);
  EFI_STATUS State = EFI_NOT_READY;
  const EFI_STATUS Status = DetectMediaWithTimeout(Nic, 0, &State);
  Say(u"media snp=%d detect=%r\r\n", Snp->Mode->MediaPresent ? 1 : 0, EFI_ERROR(Status) ? Status : State);
}

void Arp(const CHAR16 *StationText, const CHAR16 *TargetText, UINT64 ServeSeconds)
{
  UINT8 Station[4];
  UINT8 Target[4];
  if (!ParseIpv4(StationText, Station) || (TargetText != nullptr && !ParseIpv4(TargetText, Target))) {
    Say(u"arp bad address\r\n");
    return;
  }
  EFI_HANDLE Child = nullptr;
  EFI_ARP_PROTOCOL *Arp = nullptr;
  EFI_STATUS Status = MakeChild(&gEfiArpServiceBindingProtocolGuid, &gEfiArpProtocolGuid, &Child, (VOID **)&Arp);
  if (EFI_ERROR(Status)) {
    Say(u"arp no child %r\r\n", Status);
    return;
  }
  EFI_ARP_CONFIG_DATA Config = {};
  Config.SwAddressType = 0x0800;
  Config.SwAddressLength = 4;
  Config.StationAddress = Station;
  Status = Arp->Configure(Arp, &Config);
  if (EFI_ERROR(Status)) {
    Say(u"arp configure %r\r\n", Status);
    return;
  }
  if (TargetText == nullptr) {
    Say(u"serving\r\n");
    // Waiting for an event, as a prompt does: the board's idle wait handles the frames.
    EFI_EVENT Never = nullptr;
    gBS->CreateEvent(0, 0, nullptr, nullptr, &Never);
    WaitFor(Never, ServeSeconds);
    gBS->CloseEvent(Never);
    Say(u"served\r\n");
    return;
  }
  EFI_EVENT Resolved = nullptr;
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Resolved);
  UINT8 Mac[6] = {};
  Status = Arp->Request(Arp, Target, Resolved, Mac);
  if (Status == EFI_NOT_READY) {
    WaitFor(Resolved, 10);
    Status = EFI_SUCCESS;
  }
  gBS->CloseEvent(Resolved);
  const UINT8 Zero[6] = {};
  if (EFI_ERROR(Status) || CompareBuffer(Mac, Zero, sizeof(Mac)) == 0) {
    Say(u"arp %s not resolved\r\n", TargetText);
    return;
  }
  Say(u"arp %s is %02x:%02x:%02x:%02x:%02x:%02x\r\n", TargetText, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
}

EFI_MANAGED_NETWORK_PROTOCOL *ProbeChild()
{
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_STATUS Status =
      MakeChild(&gEfiManagedNetworkServiceBindingProtocolGuid, &gEfiManagedNetworkProtocolGuid, &Child, (VOID **)&Mnp);
  if (EFI_ERROR(Status)) {
    Say(u"frame no child %r\r\n", Status);
    return nullptr;
  }
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.ProtocolTypeFilter = kProbeType;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  Config.FlushQueuesOnReset = TRUE;
  Status = Mnp->Configure(Mnp, &Config);
  if (EFI_ERROR(Status)) {
    Say(u"frame configure %r\r\n", Status);
    return nullptr;
  }
  return Mnp;
}

// "frame answer OFFSET HEX", 32 bytes a line, so that no line wraps on the console.
void PrintAnswer(const UINT8 *Bytes, UINT32 Length)
{
  constexpr UINTN kPerLine = 32;
  for (UINTN Start = 0; Start < Length; Start += kPerLine) {
    CHAR16 Hex[kPerLine * 2 + 1] = {};
    for (UINTN Index = Start; Index < Length && Index < Start + kPerLine; Index++) {
      UnicodeFormat(Hex + (Index - Start) * 2, 3 * sizeof(CHAR16), u"%02x", Bytes[Index]);
    }
    Say(u"frame answer %02u %s\r\n", Start, Hex);
  }
}

void Frame()
{
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = ProbeChild();
  if (Mnp == nullptr) {
    return;
  }
  UINT8 Payload[kProbePayload];
  ProbePayload(Payload);
  EFI_MAC_ADDRESS Broadcast;
  FillBuffer(&Broadcast, sizeof(Broadcast), 0xFF);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  Tx.DestinationAddress = &Broadcast;
  Tx.ProtocolType = kProbeType;
  Tx.DataLength = sizeof(Payload);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0].FragmentLength = sizeof(Payload);
  Tx.FragmentTable[0].FragmentBuffer = Payload;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Send = {};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Receive = {};
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Send.Event);
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Receive.Event);
  EFI_STATUS Status = Mnp->Receive(Mnp, &Receive);
  if (!EFI_ERROR(Status)) {
    Send.Packet.TxData = &Tx;
    Status = Mnp->Transmit(Mnp, &Send);
  }
  if (EFI_ERROR(Status)) {
    Say(u"frame send %r\r\n", Status);
  } else if (!WaitFor(Receive.Event, 10) || EFI_ERROR(Receive.Status) || Receive.Packet.RxData == nullptr) {
    Say(u"frame no answer\r\n");
  } else {
    const EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Receive.Packet.RxData;
    PrintAnswer((const UINT8 *)Rx->PacketData, Rx->DataLength);
    gBS->SignalEvent(Rx->RecycleEvent);
  }
  Mnp->Configure(Mnp, nullptr);
  gBS->CloseEvent(Send.Event);
  gBS->CloseEvent(Receive.Event);
}

void Ip4(const CHAR16 *AddressText, const CHAR16 *MaskText, const CHAR16 *GatewayText)
{
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {};
  UINT8 Gateway[4] = {};
  if (!ParseIpv4(AddressText, Manual.Address.Addr) || !ParseIpv4(MaskText, Manual.SubnetMask.Addr) ||
      (GatewayText != nullptr && !ParseIpv4(GatewayText, Gateway))) {
    Say(u"ip4 bad address\r\n");
    return;
  }
  EFI_HANDLE Controller = FirstHandleWith(&gEfiIp4Config2ProtocolGuid);
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  if (Controller == nullptr ||
      EFI_ERROR(
          gBS->HandleProtocol(Controller, const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid), (VOID **)&Config2))) {
    Say(u"ip4 no configuration protocol\r\n");
    return;
  }
  UINT32 Policy = Ip4Config2PolicyStatic;
  EFI_STATUS Status = Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  if (!EFI_ERROR(Status)) {
    Status = Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
  }
  if (!EFI_ERROR(Status) && GatewayText != nullptr) {
    Status = Config2->SetData(Config2, Ip4Config2DataTypeGateway, sizeof(Gateway), Gateway);
  }
  Say(u"ip4 set %r\r\n", Status);
}

void SayAddress(const CHAR16 *Name, const EFI_IPv4_ADDRESS &A)
{
  Say(u" %s %d.%d.%d.%d", Name, A.Addr[0], A.Addr[1], A.Addr[2], A.Addr[3]);
}

void PrintOptions(EFI_DHCP4_PROTOCOL *Dhcp, EFI_DHCP4_PACKET *Packet)
{
  UINT32 Count = 0;
  EFI_STATUS Status = Dhcp->Parse(Dhcp, Packet, &Count, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Say(u"dhcp parse %r\r\n", Status);
    return;
  }
  EFI_DHCP4_PACKET_OPTION **List = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Count * sizeof(*List), (VOID **)&List))) {
    return;
  }
  Status = Dhcp->Parse(Dhcp, Packet, &Count, List);
  for (UINT32 Index = 0; !EFI_ERROR(Status) && Index < Count; Index++) {
    CHAR16 Hex[2 * 255 + 1] = {};
    for (UINTN Byte = 0; Byte < List[Index]->Length; Byte++) {
      UnicodeFormat(Hex + Byte * 2, 3 * sizeof(CHAR16), u"%02x", List[Index]->Data[Byte]);
    }
    Say(u"dhcp option %d %s\r\n", List[Index]->OpCode, Hex);
  }
  gBS->FreePool(List);
}

void Dhcp()
{
  EFI_HANDLE Child = nullptr;
  EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
  EFI_STATUS Status = MakeChild(&gEfiDhcp4ServiceBindingProtocolGuid, &gEfiDhcp4ProtocolGuid, &Child, (VOID **)&Dhcp);
  if (EFI_ERROR(Status)) {
    Say(u"dhcp no child %r\r\n", Status);
    return;
  }
  UINT8 Parameters[] = {55, 3, 1, 3, 6};
  EFI_DHCP4_PACKET_OPTION *List[] = {(EFI_DHCP4_PACKET_OPTION *)Parameters};
  EFI_DHCP4_CONFIG_DATA Config = {};
  Config.OptionCount = 1;
  Config.OptionList = List;
  EFI_EVENT Done = nullptr;
  Status = Dhcp->Configure(Dhcp, &Config);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(0, 0, nullptr, nullptr, &Done);
  }
  if (!EFI_ERROR(Status)) {
    Status = Dhcp->Start(Dhcp, Done);
  }
  if (EFI_ERROR(Status)) {
    Say(u"dhcp start %r\r\n", Status);
  } else {
    WaitFor(Done, 120);
    EFI_DHCP4_MODE_DATA Mode = {};
    Dhcp->GetModeData(Dhcp, &Mode);
    Say(u"dhcp state %d\r\n", Mode.State);
    if (Mode.State == Dhcp4Bound) {
      Say(u"dhcp");
      SayAddress(u"address", Mode.ClientAddress);
      SayAddress(u"mask", Mode.SubnetMask);
      SayAddress(u"router", Mode.RouterAddress);
      Say(u"\r\n");
      PrintOptions(Dhcp, Mode.ReplyPacket);
    }
    Say(u"dhcp stop %r\r\n", Dhcp->Stop(Dhcp));
  }
  if (Done != nullptr) {
    gBS->CloseEvent(Done);
  }
  Dhcp->Configure(Dhcp, nullptr);
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_HANDLE Controller = FirstHandleWith(&gEfiDhcp4ServiceBindingProtocolGuid);
  if (Controller != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(Controller, const_cast<EFI_GUID *>(&gEfiDhcp4ServiceBindingProtocolGuid),
                                     (VOID **)&Service))) {
    Service->DestroyChild(Service, Child);
  }
}

void DhcpService(UINTN Seconds)
{
  EFI_EVENT Never = nullptr;
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Never);
  for (UINTN Waited = 0; Waited <= Seconds; Waited++) {
    if (FirstHandleWith(&gEfiDhcp4ServiceBindingProtocolGuid) != nullptr) {
      Say(u"dhcp service after %d s\r\n", Waited);
      gBS->CloseEvent(Never);
      return;
    }
    if (Waited < Seconds) {
      WaitFor(Never, 1);
    }
  }
  gBS->CloseEvent(Never);
  Say(u"dhcp service absent\r\n");
}

EFI_VLAN_CONFIG_PROTOCOL *VlanConfig()
{
  EFI_HANDLE Controller = FirstHandleWith(&gEfiVlanConfigProtocolGuid);
  EFI_VLAN_CONFIG_PROTOCOL *Vlan = nullptr;
  if (Controller == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Controller, const_cast<EFI_GUID *>(&gEfiVlanConfigProtocolGuid), (VOID **)&Vlan))) {
    return nullptr;
  }
  return Vlan;
}

void VlanFind()
{
  EFI_VLAN_CONFIG_PROTOCOL *Vlan = VlanConfig();
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA *Entries = nullptr;
  const EFI_STATUS Status = Vlan == nullptr ? EFI_NOT_FOUND : Vlan->Find(Vlan, nullptr, &Count, &Entries);
  if (EFI_ERROR(Status)) {
    Say(u"vlan none %r\r\n", Status);
    return;
  }
  for (UINT16 Index = 0; Index < Count; Index++) {
    Say(u"vlan %d priority %d\r\n", Entries[Index].VlanId, Entries[Index].Priority);
  }
  gBS->FreePool(Entries);
}

// The handle with a managed network service binding whose path has a VLAN node of Id.
EFI_HANDLE VlanDevice(UINT16 Id)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol,
                                        const_cast<EFI_GUID *>(&gEfiManagedNetworkServiceBindingProtocolGuid), nullptr,
                                        &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Node))) {
      continue;
    }
    while (Node->Type != END_DEVICE_PATH_TYPE) {
      const UINT8 *Bytes = (const UINT8 *)Node;
      if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == 20 && (Bytes[4] | (Bytes[5] << 8)) == Id) {
        Found = Handles[Index];
      }
      Node = (EFI_DEVICE_PATH_PROTOCOL *)(Bytes + (Node->Length[0] | (Node->Length[1] << 8)));
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// A configured MNP child of the probe's type on Handle, with a receive posted.
EFI_MANAGED_NETWORK_PROTOCOL *ProbeOn(EFI_HANDLE Handle, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Receive)
{
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiManagedNetworkServiceBindingProtocolGuid),
                                    (VOID **)&Service)) ||
      EFI_ERROR(Service->CreateChild(Service, &Child)) ||
      EFI_ERROR(gBS->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiManagedNetworkProtocolGuid), (VOID **)&Mnp))) {
    return nullptr;
  }
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.ProtocolTypeFilter = kProbeType;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  Config.FlushQueuesOnReset = TRUE;
  Receive->Status = EFI_NOT_READY;
  if (EFI_ERROR(Mnp->Configure(Mnp, &Config)) || EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &Receive->Event)) ||
      EFI_ERROR(Mnp->Receive(Mnp, Receive))) {
    return nullptr;
  }
  return Mnp;
}

void SayPayload(const CHAR16 *Who, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Receive)
{
  CHAR16 Text[64] = {};
  const EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Receive->Packet.RxData;
  if (EFI_ERROR(Receive->Status) || Rx == nullptr) {
    Say(u"%s frame none\r\n", Who);
    return;
  }
  const UINT8 *Bytes = (const UINT8 *)Rx->PacketData;
  for (UINTN Index = 0; Index < Rx->DataLength && Index < 63 && Bytes[Index] != 0; Index++) {
    Text[Index] = Bytes[Index];
  }
  Say(u"%s frame %s\r\n", Who, Text);
  gBS->SignalEvent(Rx->RecycleEvent);
}

void VlanFrame(UINT16 Id)
{
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN OnVlan = {};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN OnController = {};
  EFI_MANAGED_NETWORK_PROTOCOL *Vlan = ProbeOn(VlanDevice(Id), &OnVlan);
  EFI_MANAGED_NETWORK_PROTOCOL *Plain = ProbeOn(FirstHandleWith(&gEfiVlanConfigProtocolGuid), &OnController);
  if (Vlan == nullptr || Plain == nullptr) {
    Say(u"vlan frame no child\r\n");
    return;
  }
  UINT8 Payload[kProbePayload];
  ProbePayload(Payload);
  EFI_MAC_ADDRESS Broadcast;
  FillBuffer(&Broadcast, sizeof(Broadcast), 0xFF);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  Tx.DestinationAddress = &Broadcast;
  Tx.ProtocolType = kProbeType;
  Tx.DataLength = sizeof(Payload);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0].FragmentLength = sizeof(Payload);
  Tx.FragmentTable[0].FragmentBuffer = Payload;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Send = {};
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Send.Event);
  Send.Packet.TxData = &Tx;
  const EFI_STATUS Status = Vlan->Transmit(Vlan, &Send);
  if (EFI_ERROR(Status)) {
    Say(u"vlan frame send %r\r\n", Status);
  } else {
    WaitFor(OnVlan.Event, 10);
    WaitFor(OnController.Event, 10);
  }
  SayPayload(u"vlan", &OnVlan);
  SayPayload(u"plain", &OnController);
  Vlan->Configure(Vlan, nullptr);
  Plain->Configure(Plain, nullptr);
  gBS->CloseEvent(Send.Event);
  gBS->CloseEvent(OnVlan.Event);
  gBS->CloseEvent(OnController.Event);
}

} // namespace

EFI_STATUS EFIAPI NetProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded->LoadOptions == nullptr) {
    Say(u"no commands\r\n");
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Words[kMaxWords];
  const UINTN Count =
      SplitWords((CHAR16 *)Loaded->LoadOptions, Loaded->LoadOptionsSize / sizeof(CHAR16), Words, kMaxWords);
  // The first word is the image's own name.
  for (UINTN Index = 1; Index < Count; Index++) {
    if (StrCompare(Words[Index], u"media") == 0) {
      Media();
    } else if (StrCompare(Words[Index], u"arp") == 0 && Index + 2 < Count) {
      Arp(Words[Index + 1], Words[Index + 2], 0);
      Index += 2;
    } else if (StrCompare(Words[Index], u"frame") == 0) {
      Frame();
    } else if (StrCompare(Words[Index], u"serve") == 0 && Index + 2 < Count) {
      EFI_MANAGED_NETWORK_PROTOCOL *Idle = ProbeChild();
      UINTN Seconds = 0;
      StrDecimalToUintnS(Words[Index + 2], nullptr, &Seconds);
      Arp(Words[Index + 1], nullptr, Seconds);
      if (Idle != nullptr) {
        Idle->Configure(Idle, nullptr);
      }
      Index += 2;
    } else if (StrCompare(Words[Index], u"ip4") == 0 && Index + 2 < Count) {
      const BOOLEAN HasGateway = Index + 3 < Count && Words[Index + 3][0] >= u'0' && Words[Index + 3][0] <= u'9';
      Ip4(Words[Index + 1], Words[Index + 2], HasGateway ? Words[Index + 3] : nullptr);
      Index += HasGateway ? 3 : 2;
    } else if (StrCompare(Words[Index], u"dhcp") == 0) {
      Dhcp();
    } else if (StrCompare(Words[Index], u"dhcp-service") == 0 && Index + 1 < Count) {
      UINTN Seconds = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Seconds);
      DhcpService(Seconds);
      Index += 1;
    } else if (StrCompare(Words[Index], u"vlan-set") == 0 && Index + 2 < Count) {
      UINTN Id = 0;
      UINTN Priority = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Id);
      StrDecimalToUintnS(Words[Index + 2], nullptr, &Priority);
      EFI_VLAN_CONFIG_PROTOCOL *Vlan = VlanConfig();
      Say(u"vlan set %d %r\r\n", Id, Vlan == nullptr ? EFI_NOT_FOUND : Vlan->Set(Vlan, UINT16(Id), UINT8(Priority)));
      Index += 2;
    } else if (StrCompare(Words[Index], u"vlan-remove") == 0 && Index + 1 < Count) {
      UINTN Id = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Id);
      EFI_VLAN_CONFIG_PROTOCOL *Vlan = VlanConfig();
      Say(u"vlan remove %d %r\r\n", Id, Vlan == nullptr ? EFI_NOT_FOUND : Vlan->Remove(Vlan, UINT16(Id)));
      Index += 1;
    } else if (StrCompare(Words[Index], u"vlan-find") == 0) {
      VlanFind();
    } else if (StrCompare(Words[Index], u"vlan-frame") == 0 && Index + 1 < Count) {
      UINTN Id = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Id);
      VlanFrame(UINT16(Id));
      Index += 1;
    } else if (StrCompare(Words[Index], u"wait") == 0 && Index + 1 < Count) {
      UINTN Seconds = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Seconds);
      EFI_EVENT Never = nullptr;
      gBS->CreateEvent(0, 0, nullptr, nullptr, &Never);
      Say(u"waiting\r\n");
      WaitFor(Never, Seconds);
      gBS->CloseEvent(Never);
      Say(u"waited\r\n");
      Index += 1;
    } else {
      Say(u"unknown command %s\r\n", Words[Index]);
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

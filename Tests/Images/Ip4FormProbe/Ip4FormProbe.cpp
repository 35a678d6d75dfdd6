// Works the IPv4 configuration form's store through the board's HII configuration
// routing, one command after the other as the load options say:
//   extract                "form configured=C dhcp=D address=A mask=M gateway=G dns=LIST"
//   route ADDRESS MASK GATEWAY [DNS ...]
//                          the store of a static configuration routed to the form:
//                          "route <status>"
//   dhcp                   the store of the DHCP policy routed: "dhcp <status>"
//   lease SECONDS          waits up to SECONDS for the controller's address: "lease
//                          ADDRESS/MASK gateway G dns LIST" (G from the default route,
//                          LIST from the configuration's DNS item) or "lease none"
//   media SECONDS          "media watching", then, within SECONDS, "media absent" once
//                          the first controller's media was absent for a second and
//                          "media present" once it is back
//   vlan ID PRIORITY ADDRESS MASK
//                          the first controller's VLAN configuration gets VLAN ID, its
//                          device is connected, its IPv4 configuration gets ADDRESS/MASK:
//                          "vlan ID <status> ip4 <status> mtu N" (N: the largest
//                          datagram a child of the VLAN's IPv4 service sends in a frame)
//   wait SECONDS           "waiting", SECONDS of waiting for an event, "waited"
#include "TestImageLib.h"

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Ip4.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/VlanConfig.h>

#include "Ipv4ConfigIds.h"

namespace {

// Splits the load options into words and runs them as commands in order, each reporting on the
// console. The form commands share one path: StoreHeader names the store, Extract turns the
// configuration string that comes back into an IP4_CONFIG2_IFR_NVDATA, and Route does the reverse
// for RouteStatic and the dhcp command. Lease, Media and Vlan talk to the drivers' protocols
// instead, each starting from the first handle that carries the one it needs. The program keeps no
// state between commands, so one command sees the effect of another only through the drivers.
constexpr UINTN kMaxWords = 24;
// One second in the 100 ns units of SetTimer.
constexpr UINT64 kSecond = 10000000;
// Joining the macro to a u literal makes the whole name a CHAR16 string.
constexpr const CHAR16 *kStoreName = u"" IP4_CONFIG2_VARSTORE_NAME;

// The header naming the form's store on the handle that owns its package list.
CHAR16 *StoreHeader()
{
  // More than one handle may come back; the first one is used and the array is freed here.
  EFI_HII_HANDLE *Handles = HiiCollectHandles(&gIp4Config2FormSetGuid);
  if (Handles == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Driver = nullptr;
  const EFI_STATUS Status = gHiiDbProtocol->GetPackageListHandle(gHiiDbProtocol, Handles[0], &Driver);
  PoolFree(Handles);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // The driver's handle supplies the device path part of the header, by which the routing finds
  // the driver. The caller frees the string.
  return HiiBuildConfigHeader(&gIp4Config2FormSetGuid, kStoreName, Driver);
}

VOID Extract()
{
  CHAR16 *Header = StoreHeader();
  if (Header == nullptr) {
    Say(u"form not found\r\n");
    return;
  }
  CHAR16 *Results = nullptr;
  const CHAR16 *Progress = nullptr;
  // The request is the bare header without any offset and width, which asks for the whole store.
  // The protocol allocates Results, and this method frees it.
  EFI_STATUS Status = gHiiRoutingProtocol->ExtractConfig(gHiiRoutingProtocol, Header, &Progress, &Results);
  PoolFree(Header);
  // Two zero bytes, one CHAR16, follow the structure, so a text field that ends it is terminated
  // even when it is full.
  IP4_CONFIG2_IFR_NVDATA *NvData = (IP4_CONFIG2_IFR_NVDATA *)PoolAllocZeroed(sizeof(IP4_CONFIG2_IFR_NVDATA) + 2);
  if (!EFI_ERROR(Status) && NvData != nullptr) {
    UINTN Size = sizeof(IP4_CONFIG2_IFR_NVDATA);
    Status = gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Results, (UINT8 *)NvData, &Size, &Progress);
  }
  if (Results != nullptr) {
    PoolFree(Results);
  }
  if (EFI_ERROR(Status) || NvData == nullptr) {
    Say(u"form extract %r\r\n", Status);
  } else {
    Say(u"form configured=%d dhcp=%d address=%s mask=%s gateway=%s dns=%s\r\n", NvData->ConfiguredFlag,
        NvData->DhcpFlag, NvData->AddressText, NvData->MaskText, NvData->GatewayText, NvData->DnsText);
  }
  if (NvData != nullptr) {
    PoolFree(NvData);
  }
}

// Stops at the end of Text or after Chars characters and writes no terminator. The field must
// therefore be zeroed beforehand, and a text of Chars characters or more fills it without a null.
VOID PutText(CHAR16 *Field, UINTN Chars, const CHAR16 *Text)
{
  for (UINTN Index = 0; Index < Chars && Text[Index] != CHAR_NULL; Index++) {
    Field[Index] = Text[Index];
  }
}

// Turns the structure into a configuration string and routes it to the form's driver. The result
// is the status of the first step that fails, EFI_NOT_FOUND when the form's store cannot be named.
EFI_STATUS Route(const IP4_CONFIG2_IFR_NVDATA *NvData)
{
  CHAR16 *Header = StoreHeader();
  if (Header == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The suffix needs 16 fixed characters, four width digits and the terminator, 21 in all, so 32
  // extra characters are enough.
  const UINTN Bytes = (StrLen(Header) + 32) * sizeof(CHAR16);
  CHAR16 *Request = (CHAR16 *)PoolAlloc(Bytes);
  if (Request == nullptr) {
    PoolFree(Header);
    return EFI_OUT_OF_RESOURCES;
  }
  // A single element covers the whole structure from offset 0; a size of 300 bytes would give
  // WIDTH=012c.
  UnicodeFormat(Request, Bytes, u"%s&OFFSET=0&WIDTH=%04x", Header, (UINTN)sizeof(IP4_CONFIG2_IFR_NVDATA));
  PoolFree(Header);
  CHAR16 *Config = nullptr;
  const CHAR16 *Progress = nullptr;
  // Adds the bytes of NvData to the request as its value. Config is allocated by the protocol and
  // freed below.
  EFI_STATUS Status = gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, Request, (const UINT8 *)NvData,
                                                         sizeof(*NvData), &Config, &Progress);
  PoolFree(Request);
  if (!EFI_ERROR(Status)) {
    Status = gHiiRoutingProtocol->RouteConfig(gHiiRoutingProtocol, Config, &Progress);
  }
  if (Config != nullptr) {
    PoolFree(Config);
  }
  return Status;
}

// Words holds address, mask and gateway, then Count - 3 DNS servers. The caller guarantees the
// first three.
VOID RouteStatic(CHAR16 **Words, UINTN Count)
{
  IP4_CONFIG2_IFR_NVDATA NvData;
  // The zeros leave DhcpFlag off, which makes this a static configuration, and provide the
  // terminators that PutText does not write.
  ZeroBuffer(&NvData, sizeof(NvData));
  NvData.ConfiguredFlag = 1;
  PutText(NvData.AddressText, IP4_TEXT_CHARS, Words[0]);
  PutText(NvData.MaskText, IP4_TEXT_CHARS, Words[1]);
  PutText(NvData.GatewayText, IP4_TEXT_CHARS, Words[2]);
  UINTN At = 0;
  for (UINTN Index = 3; Index < Count; Index++) {
    // At runs on across the words, and its limit cuts a list that is too long instead of writing
    // past the field.
    for (const CHAR16 *Char = Words[Index]; *Char != CHAR_NULL && At < IP4_DNS_TEXT_CHARS; Char++) {
      NvData.DnsText[At++] = *Char;
    }
    // A blank goes between servers but not behind the last: with Count 5, the words 3 and 4 give
    // one blank.
    if (Index + 1 < Count && At < IP4_DNS_TEXT_CHARS) {
      NvData.DnsText[At++] = u' ';
    }
  }
  Say(u"route %r\r\n", Route(&NvData));
}

// The controller's interface information, or none.
EFI_IP4_CONFIG2_INTERFACE_INFO *InterfaceInfo(EFI_IP4_CONFIG2_PROTOCOL *Config2)
{
  UINTN Size = 0;
  // The call with size 0 only asks for the length, so the expected answer is EFI_BUFFER_TOO_SMALL;
  // with another answer there is nothing to fetch.
  if (Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // The length varies with the route table, hence the allocation. The caller frees the result.
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *)PoolAllocZeroed(Size);
  if (Info != nullptr && EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Info))) {
    PoolFree(Info);
    return nullptr;
  }
  return Info;
}

VOID SayAddress(const CHAR16 *Before, const EFI_IPv4_ADDRESS *Address)
{
  Say(u"%s%d.%d.%d.%d", Before, Address->Addr[0], Address->Addr[1], Address->Addr[2], Address->Addr[3]);
}

// Polls the interface information ten times a second until the station address is set, then prints
// it with its default route and DNS servers.
VOID Lease(UINTN Seconds)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid), nullptr,
                                        &Count, &Handles)) ||
      Count == 0 ||
      EFI_ERROR(
          gBS->HandleProtocol(Handles[0], const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid), (VOID **)&Config2))) {
    Say(u"lease no configuration protocol\r\n");
    return;
  }
  gBS->FreePool(Handles);
  EFI_EVENT Tick = nullptr;
  gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Tick);
  gBS->SetTimer(Tick, TimerPeriodic, kSecond / 10);
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = nullptr;
  // The check comes before the wait, so an address that is already there is reported at once.
  // SECONDS 3 gives the passes 0 to 30, 31 checks, and SECONDS 0 still gives one.
  for (UINTN Pass = 0; Pass <= Seconds * 10; Pass++) {
    Info = InterfaceInfo(Config2);
    const UINT8 Zero[4] = {};
    if (Info != nullptr && CompareBuffer(Info->StationAddress.Addr, Zero, 4) != 0) {
      break;
    }
    // Dropping each miss means that a non-null Info after the loop holds an address.
    if (Info != nullptr) {
      PoolFree(Info);
      Info = nullptr;
    }
    UINTN Which = 0;
    gBS->WaitForEvent(1, &Tick, &Which);
  }
  gBS->CloseEvent(Tick);
  if (Info == nullptr) {
    Say(u"lease none\r\n");
    return;
  }
  SayAddress(u"lease ", &Info->StationAddress);
  SayAddress(u"/", &Info->SubnetMask);
  for (UINT32 Index = 0; Index < Info->RouteTableSize; Index++) {
    const UINT8 Zero[4] = {};
    // A route with zero subnet and zero mask matches each destination, which makes it the default
    // route.
    if (CompareBuffer(Info->RouteTable[Index].SubnetAddress.Addr, Zero, 4) == 0 &&
        CompareBuffer(Info->RouteTable[Index].SubnetMask.Addr, Zero, 4) == 0) {
      SayAddress(u" gateway ", &Info->RouteTable[Index].GatewayAddress);
    }
  }
  PoolFree(Info);
  Say(u" dns");
  UINTN Size = 0;
  // The same two calls as in InterfaceInfo, first for the length, then for the data. When there is
  // no list, the line ends after "dns".
  if (Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    EFI_IPv4_ADDRESS *Dns = (EFI_IPv4_ADDRESS *)PoolAlloc(Size);
    if (Dns != nullptr && !EFI_ERROR(Config2->GetData(Config2, Ip4Config2DataTypeDnsServer, &Size, Dns))) {
      // Size is in bytes: 8 bytes are two addresses.
      for (UINTN Index = 0; Index < Size / sizeof(EFI_IPv4_ADDRESS); Index++) {
        SayAddress(u" ", &Dns[Index]);
      }
    }
    if (Dns != nullptr) {
      PoolFree(Dns);
    }
  }
  Say(u"\r\n");
}

// Counts consecutive polls without media. Absent below kAbsentPolls is a drop not yet reported,
// and from there on the command waits for the media's return.
VOID Media(UINTN Seconds)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSimpleNetworkProtocolGuid), nullptr,
                                        &Count, &Handles)) ||
      Count == 0 ||
      EFI_ERROR(
          gBS->HandleProtocol(Handles[0], const_cast<EFI_GUID *>(&gEfiSimpleNetworkProtocolGuid), (VOID **)&Snp))) {
    Say(u"media no controller\r\n");
    return;
  }
  gBS->FreePool(Handles);
  // Ten polls a tenth of a second apart make up the second of absence.
  constexpr UINTN kAbsentPolls = 10;
  EFI_EVENT Tick = nullptr;
  gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Tick);
  gBS->SetTimer(Tick, TimerPeriodic, kSecond / 10);
  Say(u"media watching\r\n");
  UINTN Absent = 0;
  for (UINTN Pass = 0; Pass < Seconds * 10; Pass++) {
    UINTN Which = 0;
    gBS->WaitForEvent(1, &Tick, &Which);
    UINT32 Interrupts = 0;
    // Called for its side effect: the driver brings Mode->MediaPresent up to date. The interrupt
    // bits are discarded.
    Snp->GetStatus(Snp, &Interrupts, nullptr);
    if (!Snp->Mode->MediaPresent) {
      // Testing for equality prints the message once, however long the absence lasts.
      if (++Absent == kAbsentPolls) {
        Say(u"media absent\r\n");
      }
    } else if (Absent >= kAbsentPolls) {
      Say(u"media present\r\n");
      break;
    } else {
      // The media came back too early, for example after nine polls, so the count starts over and
      // nothing is printed.
      Absent = 0;
    }
  }
  gBS->CloseEvent(Tick);
}

// The handle whose device path ends in the VLAN node of Id.
EFI_HANDLE VlanHandle(UINT16 Id)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), nullptr,
                                        &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  // The scan ends at the first match.
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
    gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), (VOID **)&Node);
    const UINT8 *Last = nullptr;
    // Byte 0 of a node is its type, byte 1 its subtype, and bytes 2 and 3 its whole length, low
    // byte first; the bytes 06 00 move on by 6. Last ends up on the node before the first end
    // node.
    for (const UINT8 *At = (const UINT8 *)Node; At != nullptr && At[0] != END_DEVICE_PATH_TYPE;
         At += At[2] | (At[3] << 8)) {
      Last = At;
    }
    // The VLAN ID follows the four header bytes, low byte first: 64 00 in hexadecimal is VLAN 100.
    if (Last != nullptr && Last[0] == MESSAGING_DEVICE_PATH && Last[1] == MSG_VLAN_DP &&
        (UINT16)(Last[4] | (Last[5] << 8)) == Id) {
      Found = Handles[Index];
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// The largest datagram a child of the handle's IPv4 service sends in one frame; 0 when
// there is no service.
UINT32 Ipv4MaxPacket(EFI_HANDLE Handle)
{
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  if (EFI_ERROR(
          gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Binding))) {
    return 0;
  }
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Child))) {
    return 0;
  }
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  EFI_IP4_MODE_DATA Mode;
  // The zeros make the result 0 as well when the child offers no IPv4 protocol.
  ZeroBuffer(&Mode, sizeof(Mode));
  if (!EFI_ERROR(gBS->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiIp4ProtocolGuid), (VOID **)&Ip4))) {
    Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  }
  // The child serves this one query and is never configured. Mode is a local copy, so it can be
  // read after the child is gone.
  Binding->DestroyChild(Binding, Child);
  return Mode.MaxPacketSize;
}

// Words must hold four entries: ID, priority, address and mask. The entry function checks that
// before the call.
VOID Vlan(CHAR16 **Words)
{
  UINTN Id = 0;
  UINTN Priority = 0;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  ZeroBuffer(&Manual, sizeof(Manual));
  if (EFI_ERROR(StrDecimalToUintnS(Words[0], nullptr, &Id)) ||
      EFI_ERROR(StrDecimalToUintnS(Words[1], nullptr, &Priority)) || !ParseIpv4(Words[2], Manual.Address.Addr) ||
      !ParseIpv4(Words[3], Manual.SubnetMask.Addr)) {
    Say(u"vlan bad arguments\r\n");
    return;
  }
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_VLAN_CONFIG_PROTOCOL *VlanConfig = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiVlanConfigProtocolGuid), nullptr,
                                        &Count, &Handles)) ||
      Count == 0 ||
      EFI_ERROR(
          gBS->HandleProtocol(Handles[0], const_cast<EFI_GUID *>(&gEfiVlanConfigProtocolGuid), (VOID **)&VlanConfig))) {
    Say(u"vlan no configuration protocol\r\n");
    return;
  }
  gBS->FreePool(Handles);
  EFI_STATUS Status = VlanConfig->Set(VlanConfig, (UINT16)Id, (UINT8)Priority);
  // Setting the VLAN creates its device, so the handle is looked up only after Set has succeeded.
  EFI_HANDLE Child = EFI_ERROR(Status) ? nullptr : VlanHandle((UINT16)Id);
  // This status stays when the device or its IPv4 configuration protocol is not found.
  EFI_STATUS Applied = EFI_NOT_FOUND;
  if (Child != nullptr) {
    // The recursive connect lets the network drivers bind to the new device, so that its IPv4
    // configuration protocol can be looked up below.
    gBS->ConnectController(Child, nullptr, nullptr, TRUE);
    EFI_IP4_CONFIG2_PROTOCOL *Config2 = nullptr;
    if (!EFI_ERROR(
            gBS->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid), (VOID **)&Config2))) {
      UINT32 Policy = Ip4Config2PolicyStatic;
      // The policy comes first because a manual address is refused while the DHCP policy is in
      // force. The status printed is that of the address.
      Applied = Config2->SetData(Config2, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
      Applied = Config2->SetData(Config2, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
    }
  }
  Say(u"vlan %d %r ip4 %r mtu %d\r\n", Id, Status, Applied, Child != nullptr ? Ipv4MaxPacket(Child) : 0);
}

} // namespace

EFI_STATUS EFIAPI Ip4FormProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded->LoadOptions == nullptr) {
    Say(u"no commands\r\n");
    return EFI_INVALID_PARAMETER;
  }
  // The image's name takes one of the 24 places, which leaves 23 for commands and their arguments.
  CHAR16 *Words[kMaxWords];
  const UINTN Count =
      SplitWords((CHAR16 *)Loaded->LoadOptions, Loaded->LoadOptionsSize / sizeof(CHAR16), Words, kMaxWords);
  // The first word is the image's own name.
  for (UINTN Index = 1; Index < Count; Index++) {
    if (StrCompare(Words[Index], u"extract") == 0) {
      Extract();
    } else if (StrCompare(Words[Index], u"dhcp") == 0) {
      IP4_CONFIG2_IFR_NVDATA NvData;
      // The text fields stay empty; the two flags alone ask for DHCP.
      ZeroBuffer(&NvData, sizeof(NvData));
      NvData.ConfiguredFlag = 1;
      NvData.DhcpFlag = 1;
      Say(u"dhcp %r\r\n", Route(&NvData));
    } else if (StrCompare(Words[Index], u"route") == 0 && Index + 3 < Count) {
      // The DNS servers run up to the next command.
      UINTN End = Index + 4;
      while (End < Count && StrCompare(Words[End], u"wait") != 0 && StrCompare(Words[End], u"extract") != 0 &&
             StrCompare(Words[End], u"route") != 0 && StrCompare(Words[End], u"lease") != 0 &&
             StrCompare(Words[End], u"media") != 0 && StrCompare(Words[End], u"vlan") != 0) {
        End++;
      }
      // For "route A M G D wait 5" with route at index 1, End stops at 6. RouteStatic gets 6 - 1 -
      // 1 = 4 words, and Index becomes 5, so the loop's own increment lands on "wait".
      RouteStatic(&Words[Index + 1], End - Index - 1);
      Index = End - 1;
    } else if (StrCompare(Words[Index], u"vlan") == 0 && Index + 4 < Count) {
      Vlan(&Words[Index + 1]);
      // Skips the four arguments; the loop's increment then moves to the next command.
      Index += 4;
    } else if (StrCompare(Words[Index], u"media") == 0 && Index + 1 < Count) {
      UINTN Seconds = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Seconds);
      Media(Seconds);
      Index += 1;
    } else if (StrCompare(Words[Index], u"lease") == 0 && Index + 1 < Count) {
      UINTN Seconds = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Seconds);
      Lease(Seconds);
      Index += 1;
    } else if (StrCompare(Words[Index], u"wait") == 0 && Index + 1 < Count) {
      UINTN Seconds = 0;
      StrDecimalToUintnS(Words[Index + 1], nullptr, &Seconds);
      EFI_EVENT Timer = nullptr;
      gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
      gBS->SetTimer(Timer, TimerRelative, Seconds * kSecond);
      Say(u"waiting\r\n");
      UINTN Which = 0;
      gBS->WaitForEvent(1, &Timer, &Which);
      gBS->CloseEvent(Timer);
      Say(u"waited\r\n");
      Index += 1;
    } else {
      // A known command with too few arguments ends up here too. The words behind it are not run.
      Say(u"unknown command %s\r\n", Words[Index]);
      return EFI_INVALID_PARAMETER;
    }
  }
  // Success says only that the commands were recognized; their own failures show in the printed
  // text.
  return EFI_SUCCESS;
}

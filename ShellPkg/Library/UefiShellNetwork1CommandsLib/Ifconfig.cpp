// ifconfig: lists, sets and renews the IPv4 configuration of the network interfaces
// through the IPv4 configuration protocol of each handle with an IPv4 service binding.
#include "UefiShellNetwork1CommandsLib.h"
#include "UefiShellNetwork1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

namespace {

// Operation codes that ReadRequest stores and RunRequest dispatches on. Zero, the value in a
// freshly zeroed request, is none of them and would end in SHELL_UNSUPPORTED.
constexpr UINT32 IFCONFIG_LIST = 1;
constexpr UINT32 IFCONFIG_SET = 2;
constexpr UINT32 IFCONFIG_CLEAR = 3;

constexpr UINT32 MAX_HW_ADDRESS_SIZE = 32;
constexpr UINT64 ADDRESS_WAIT = 50000000; // 5 s in 100 ns units

// "-c" is in the table so that the parser accepts it and IfconfigWithPackage can answer with its
// own message. The words after "-s" reach ReadRequest as one text, which SplitIntoWords cuts apart
// again.
constexpr PARAM_DEFINITION mIfconfigParams[] = {{u"-b", PARAM_KIND_FLAG},       {u"-l", PARAM_KIND_VALUE},
                                                {u"-r", PARAM_KIND_VALUE},      {u"-c", PARAM_KIND_VALUE},
                                                {u"-s", PARAM_KIND_ALL_VALUES}, {nullptr, PARAM_KIND_END}};

// One word of the "-s" value. The nodes are separate allocations, but their texts share one
// buffer, so a single Arg must not be freed by itself; FreeWords releases the whole chain.
struct ARG_LIST {
  ARG_LIST *Next;
  CHAR16 *Arg;
};

// Everything one run of the command owns: the interface records, the name filter and the words of
// "-s". FreeRequest releases all three, so a function that fails halfway can simply return and
// leave its partial results here.
struct IFCONFIG_REQUEST {
  LIST_LINK IfList;
  UINT32 Operation;
  // NULL selects all interfaces. With a name set, CollectInterfaces stops at the first match, so
  // IfList then holds at most one record.
  CHAR16 *IfName;
  // The first word is the interface name; the keywords for WalkSetWords begin at the second.
  ARG_LIST *VarArg;
};

// Snapshot of one interface, taken by BuildAdapter. Info is owned and freed with the record, while
// Handle and Config belong to the firmware and are merely borrowed.
struct IFCONFIG_ADAPTER {
  EFI_HANDLE Handle;
  LIST_LINK Link;
  EFI_IP4_CONFIG2_PROTOCOL *Config;
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info;
  UINT32 Policy;
  UINT32 DnsCount;
  // Lives in the same allocation, directly behind the fixed fields. sizeof(IFCONFIG_ADAPTER) does
  // not count it, so the allocation adds the byte size of the server list.
  EFI_IPv4_ADDRESS DnsServers[];
};

// Keyword checks of the set operation: unknown, duplicate and conflicting words.
constexpr UINT32 KEYWORD_OK = 0;
constexpr UINT32 KEYWORD_DUPLICATE = 1;
constexpr UINT32 KEYWORD_CONFLICT = 2;
constexpr UINT32 KEYWORD_UNKNOWN = 3;

// Flag identifies the word itself and catches a repetition; Conflict is a bit shared by words that
// exclude one another.
struct SET_KEYWORD {
  const CHAR16 *Name;
  UINT32 Flag;
  UINT32 Conflict;
};

// "static" and "dhcp" share conflict bit 0x1, so whichever comes second is refused. "dns" has 0x4
// to itself and can follow either one.
constexpr SET_KEYWORD mSetKeywords[] = {
    {u"static", 0x1, 0x1}, {u"dhcp", 0x2, 0x1}, {u"dns", 0x8, 0x4}, {nullptr, 0, 0}};

// These two masks keep their values between calls and between runs, so ConfigureInterface has to
// reset them before a new word list is walked.
UINT32 mKeywordFlags = 0;
UINT32 mKeywordConflicts = 0;

// Classifies one word and, when it is accepted, records it, so the answer depends on the words
// checked before. After "static", a second "static" gives KEYWORD_DUPLICATE and "dhcp" gives
// KEYWORD_CONFLICT. Refused words leave the masks unchanged. With Reset set, Word is not read and
// may be null.
UINT32 CheckSetKeyword(const CHAR16 *Word, BOOLEAN Reset)
{
  if (Reset) {
    mKeywordFlags = 0;
    mKeywordConflicts = 0;
    return KEYWORD_OK;
  }
  for (const SET_KEYWORD *Entry = mSetKeywords; Entry->Name != NULL; Entry++) {
    if (StrCompare(Entry->Name, Word) != 0) {
      continue;
    }
    // Tested before the conflict bits, because a repeated word also collides with its own conflict
    // bit and would otherwise be reported as a conflict.
    if ((mKeywordFlags & Entry->Flag) != 0) {
      return KEYWORD_DUPLICATE;
    }
    if ((mKeywordConflicts & Entry->Conflict) != 0) {
      return KEYWORD_CONFLICT;
    }
    mKeywordFlags |= Entry->Flag;
    mKeywordConflicts |= Entry->Conflict;
    return KEYWORD_OK;
  }
  return KEYWORD_UNKNOWN;
}

// Runs as an event notification while SetManualAddress is spinning on the flag. The write goes
// through a volatile pointer, matching the volatile field that the loop reads.
VOID EFIAPI MarkAddressNotified(EFI_EVENT Event, VOID *Context)
{
  *static_cast<volatile BOOLEAN *>(Context) = TRUE;
}

VOID PrintMacText(const UINT8 *Bytes, UINT32 Size)
{
  // The hardware-address field holds 32 bytes; a larger size is the driver's fault.
  Size = MIN(Size, MAX_HW_ADDRESS_SIZE);
  for (UINT32 Index = 0; Index < Size; Index++) {
    NETWORK1_PRINT(STR_IFCONFIG_INFO_MAC_ADDR_BODY, Bytes[Index]);
    // Separators go between bytes, so the last byte gets none; a size of 0 prints just the
    // newline.
    if (Index + 1 < Size) {
      NETWORK1_PRINT(STR_IFCONFIG_INFO_COLON);
    }
  }
  NETWORK1_PRINT(STR_IFCONFIG_INFO_NEWLINE);
}

VOID PrintAddress(const EFI_IPv4_ADDRESS *Address)
{
  NETWORK1_PRINT(STR_IFCONFIG_INFO_IP_ADDR_BODY, Address->Addr[0], Address->Addr[1], Address->Addr[2],
                 Address->Addr[3]);
}

UINT32 HostOrder(const EFI_IPv4_ADDRESS *Address)
{
  return ((UINT32)Address->Addr[0] << 24) | ((UINT32)Address->Addr[1] << 16) | ((UINT32)Address->Addr[2] << 8) |
         Address->Addr[3];
}

// The words of Text split at blanks, each pointing into one copy of the text that starts
// with the first word; NULL when there is none or memory runs out.
ARG_LIST *SplitIntoWords(const CHAR16 *Text, BOOLEAN *OutOfMemory)
{
  *OutOfMemory = FALSE;
  // Leading blanks are dropped before copying, so the first word starts exactly at the start of
  // the copy. FreeWords depends on this when it frees the buffer through the first node's Arg.
  while (*Text == u' ') {
    Text++;
  }
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
  if (Copy == NULL) {
    *OutOfMemory = TRUE;
    return nullptr;
  }
  ARG_LIST *Head = nullptr;
  // Tail points at the link to fill next, which appends in order without a special case for the
  // first node.
  ARG_LIST **Tail = &Head;
  CHAR16 *Walk = Copy;
  while (*Walk != CHAR_NULL) {
    // Blanks are overwritten with terminators, which ends the preceding word in place: "eth0 dhcp"
    // becomes two strings in one buffer. Trailing blanks lead to the terminator check below and
    // add no empty word.
    while (*Walk == u' ') {
      *Walk++ = CHAR_NULL;
    }
    if (*Walk == CHAR_NULL) {
      break;
    }
    auto *Node = static_cast<ARG_LIST *>(PoolAllocZeroed(sizeof(ARG_LIST)));
    if (Node == NULL) {
      *OutOfMemory = TRUE;
      break;
    }
    Node->Arg = Walk;
    *Tail = Node;
    Tail = &Node->Next;
    while (*Walk != CHAR_NULL && *Walk != u' ') {
      Walk++;
    }
  }
  // Reached with an empty list when the text was blank; OutOfMemory then stays FALSE, which is how
  // the caller tells a missing value from a failed allocation.
  if (Head == NULL || *OutOfMemory) {
    // The copy is owned through the first word; without one it goes now.
    for (ARG_LIST *Node = Head; Node != NULL;) {
      ARG_LIST *Next = Node->Next;
      PoolFree(Node);
      Node = Next;
    }
    PoolFree(Copy);
    return nullptr;
  }
  return Head;
}

// Frees the word nodes and the text the first one points into.
VOID FreeWords(ARG_LIST *Head)
{
  // The text goes first, while the head node that holds its address still exists.
  if (Head != NULL) {
    PoolFree(Head->Arg);
  }
  while (Head != NULL) {
    ARG_LIST *Next = Head->Next;
    PoolFree(Head);
    Head = Next;
  }
}

VOID FreeAdapter(IFCONFIG_ADAPTER *Adapter)
{
  FreeIfSet(Adapter->Info);
  PoolFree(Adapter);
}

VOID FreeRequest(IFCONFIG_REQUEST *Request)
{
  // Each record is unlinked before it is freed, so the list head never points into released
  // memory.
  while (!IsListEmpty(&Request->IfList)) {
    IFCONFIG_ADAPTER *Adapter = BASE_CR(Request->IfList.ForwardLink, IFCONFIG_ADAPTER, Link);
    UnlinkNode(&Adapter->Link);
    FreeAdapter(Adapter);
  }
  FreeIfSet(Request->IfName);
  FreeWords(Request->VarArg);
  PoolFree(Request);
}

// --- collection --------------------------------------------------------------------------

EFI_STATUS GetInterfaceInformation(EFI_IP4_CONFIG2_PROTOCOL *Config, EFI_IP4_CONFIG2_INTERFACE_INFO **Info)
{
  *Info = nullptr;
  // Asking with size 0 makes the driver report the size it needs through EFI_BUFFER_TOO_SMALL. Any
  // other answer, success included, gives no usable size and is turned into an error.
  UINTN Size = 0;
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(PoolAllocZeroed(Size));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, *Info);
  if (EFI_ERROR(Status)) {
    PoolFree(*Info);
    *Info = nullptr;
  }
  return Status;
}

// The record of one interface: its DNS servers and policy beside the information.
EFI_STATUS BuildAdapter(EFI_HANDLE Handle, EFI_IP4_CONFIG2_PROTOCOL *Config, EFI_IP4_CONFIG2_INTERFACE_INFO *Info,
                        IFCONFIG_ADAPTER **Built)
{
  *Built = nullptr;
  // Same size query as for the interface information, but here EFI_NOT_FOUND is a normal answer:
  // the interface has no DNS servers and the record is built with an empty list.
  UINTN DnsSize = 0;
  EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
  if (Status != EFI_NOT_FOUND && Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  if (Status == EFI_NOT_FOUND) {
    DnsSize = 0;
  }
  auto *Adapter = static_cast<IFCONFIG_ADAPTER *>(PoolAllocZeroed(sizeof(IFCONFIG_ADAPTER) + DnsSize));
  if (Adapter == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Adapter->Handle = Handle;
  Adapter->Config = Config;
  // An IPv4 address takes 4 bytes, so a reported size of 8 gives two servers.
  Adapter->DnsCount = (UINT32)(DnsSize / sizeof(EFI_IPv4_ADDRESS));
  if (DnsSize != 0) {
    Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, Adapter->DnsServers);
    if (EFI_ERROR(Status)) {
      PoolFree(Adapter);
      return Status;
    }
  }
  UINTN PolicySize = sizeof(Adapter->Policy);
  Status = Config->GetData(Config, Ip4Config2DataTypePolicy, &PolicySize, &Adapter->Policy);
  if (EFI_ERROR(Status)) {
    PoolFree(Adapter);
    return Status;
  }
  // Info changes hands here, at the last step that cannot fail. On the error returns above it
  // still belongs to the caller, which frees it.
  Adapter->Info = Info;
  *Built = Adapter;
  return EFI_SUCCESS;
}

// Fills IfList with the interfaces that match the request. A failure on one handle stops the
// collection and is returned; records already linked stay on the list until FreeRequest releases
// them.
EFI_STATUS CollectInterfaces(IFCONFIG_REQUEST *Request)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, nullptr, &Count, &Handles);
  // No handle with the service binding counts as success with an empty list, so the operation
  // itself reports that there is no such interface.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
    Status = gBS->HandleProtocol(Handles[Index], &gEfiIp4Config2ProtocolGuid, reinterpret_cast<VOID **>(&Config));
    EFI_IP4_CONFIG2_INTERFACE_INFO *Info = nullptr;
    if (!EFI_ERROR(Status)) {
      Status = GetInterfaceInformation(Config, &Info);
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The name is known only after the information has been fetched, so a mismatch has to release
    // it again before moving on.
    if (Request->IfName != NULL && StrCompare(Request->IfName, Info->Name) != 0) {
      PoolFree(Info);
      continue;
    }
    IFCONFIG_ADAPTER *Adapter = nullptr;
    Status = BuildAdapter(Handles[Index], Config, Info, &Adapter);
    if (EFI_ERROR(Status)) {
      PoolFree(Info);
      break;
    }
    InsertAtListTail(&Request->IfList, &Adapter->Link);
    // One name selects one interface, so the remaining handles need not be queried.
    if (Request->IfName != NULL) {
      break;
    }
  }
  // The handle buffer was allocated by LocateHandleBuffer; the handles copied into the records
  // remain valid without it.
  PoolFree(Handles);
  return Status;
}

// --- list --------------------------------------------------------------------------------

const CHAR16 *MediaStateText(EFI_HANDLE Handle)
{
  // Two results are involved: the call's own status says whether detection worked, and MediaState
  // says what it found. The timeout of 0 keeps the listing from waiting for a link.
  EFI_STATUS MediaState = EFI_SUCCESS;
  if (EFI_ERROR(DetectMediaWithTimeout(Handle, 0, &MediaState))) {
    return u"Media state unknown";
  }
  return MediaState == EFI_SUCCESS ? u"Media present" : u"Media disconnected";
}

VOID ShowInterface(const IFCONFIG_ADAPTER *Adapter)
{
  const EFI_IP4_CONFIG2_INTERFACE_INFO *Info = Adapter->Info;
  NETWORK1_PRINT(STR_IFCONFIG_INFO_BREAK);
  NETWORK1_PRINT(STR_IFCONFIG_INFO_IF_NAME, Info->Name);
  NETWORK1_PRINT(STR_IFCONFIG_INFO_MEDIA_STATE, MediaStateText(Adapter->Handle));
  NETWORK1_PRINT(Adapter->Policy == Ip4Config2PolicyDhcp ? STR_IFCONFIG_POLICY_DHCP : STR_IFCONFIG_POLICY_STATIC);
  NETWORK1_PRINT(STR_IFCONFIG_INFO_MAC_ADDR_HEAD);
  PrintMacText(Info->HwAddress.Addr, Info->HwAddressSize);

  NETWORK1_PRINT(STR_IFCONFIG_INFO_IP_ADDR_HEAD);
  PrintAddress(&Info->StationAddress);
  NETWORK1_PRINT(STR_IFCONFIG_INFO_SUBNET_MASK_HEAD);
  PrintAddress(&Info->SubnetMask);
  EFI_IPv4_ADDRESS Gateway = {};
  for (UINT32 Index = 0; Index < Info->RouteTableSize; Index++) {
    const EFI_IP4_ROUTE_TABLE &Route = Info->RouteTable[Index];
    if (HostOrder(&Route.SubnetAddress) == 0 && HostOrder(&Route.SubnetMask) == 0) {
      Gateway = Route.GatewayAddress;
    }
  }
  NETWORK1_PRINT(STR_IFCONFIG_INFO_GATEWAY_HEAD);
  PrintAddress(&Gateway);

  NETWORK1_PRINT(STR_IFCONFIG_ROUTES_SIZE, Info->RouteTableSize);
  for (UINT32 Index = 0; Index < Info->RouteTableSize; Index++) {
    const EFI_IP4_ROUTE_TABLE &Route = Info->RouteTable[Index];
    NETWORK1_PRINT(STR_IFCONFIG_ROUTES_ENTRY_INDEX, Index);
    const struct {
      const CHAR16 *Label;
      const EFI_IPv4_ADDRESS *Address;
    } Lines[] = {
        {u"Subnet ", &Route.SubnetAddress}, {u"Netmask", &Route.SubnetMask}, {u"Gateway", &Route.GatewayAddress}};
    for (const auto &Line : Lines) {
      NETWORK1_PRINT(STR_IFCONFIG_SHOW_IP_ADDR, Line.Label, Line.Address->Addr[0], Line.Address->Addr[1],
                     Line.Address->Addr[2], Line.Address->Addr[3]);
    }
  }

  NETWORK1_PRINT(STR_IFCONFIG_INFO_DNS_ADDR_HEAD);
  for (UINT32 Index = 0; Index < Adapter->DnsCount; Index++) {
    const EFI_IPv4_ADDRESS &Dns = Adapter->DnsServers[Index];
    NETWORK1_PRINT(STR_IFCONFIG_INFO_DNS_ADDR_BODY, Dns.Addr[0], Dns.Addr[1], Dns.Addr[2], Dns.Addr[3]);
    NETWORK1_PRINT(STR_IFCONFIG_INFO_NEWLINE);
  }
}

VOID ShowInterfaces(IFCONFIG_REQUEST *Request)
{
  if (IsListEmpty(&Request->IfList)) {
    NETWORK1_PRINT(STR_IFCONFIG_INVALID_INTERFACE);
  }
  FOR_EACH_LINK_CHECKED(Link, &Request->IfList) {
    ShowInterface(BASE_CR(Link, IFCONFIG_ADAPTER, Link));
  }
  NETWORK1_PRINT(STR_IFCONFIG_INFO_BREAK);
}

// --- renew -------------------------------------------------------------------------------

EFI_STATUS SetPolicy(IFCONFIG_ADAPTER *Adapter, EFI_IP4_CONFIG2_POLICY Policy)
{
  return Adapter->Config->SetData(Adapter->Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
}

// Works in two passes, static and then DHCP. A failure in the first pass returns before DHCP has
// been requested on the interface.
SHELL_STATUS ResetInterfaces(IFCONFIG_REQUEST *Request)
{
  if (IsListEmpty(&Request->IfList)) {
    NETWORK1_PRINT(STR_IFCONFIG_INVALID_INTERFACE);
    return SHELL_SUCCESS;
  }
  ASSERT(InternalBaseLibIsListValid(&Request->IfList));
  // A named interface goes static first, so that DHCP starts over on it.
  for (LIST_LINK *Link = Request->IfList.ForwardLink; Link != &Request->IfList; Link = Link->ForwardLink) {
    IFCONFIG_ADAPTER *Adapter = BASE_CR(Link, IFCONFIG_ADAPTER, Link);
    // Without a name the first pass changes nothing, and the second merely asks for the DHCP
    // policy on all listed interfaces.
    if (Request->IfName != NULL && StrCompare(Request->IfName, Adapter->Info->Name) == 0 &&
        EFI_ERROR(SetPolicy(Adapter, Ip4Config2PolicyStatic))) {
      NETWORK1_PRINT(STR_GEN_ERR_AD, u"ifconfig");
      return SHELL_ACCESS_DENIED;
    }
  }
  for (LIST_LINK *Link = Request->IfList.ForwardLink; Link != &Request->IfList; Link = Link->ForwardLink) {
    if (EFI_ERROR(SetPolicy(BASE_CR(Link, IFCONFIG_ADAPTER, Link), Ip4Config2PolicyDhcp))) {
      NETWORK1_PRINT(STR_GEN_ERR_AD, u"ifconfig");
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

// --- set ---------------------------------------------------------------------------------

struct SET_CONTEXT {
  IFCONFIG_ADAPTER *Adapter;
  EFI_EVENT Timer;
  // Signaled by the driver when the manual address data changes. An event with a notification
  // function cannot be polled with CheckEvent, hence the separate AddressReady flag.
  EFI_EVENT Notify;
  volatile BOOLEAN AddressReady;
};

// The manual address, waiting up to five seconds for the driver to confirm it when it
// answers that it is not ready yet.
EFI_STATUS SetManualAddress(SET_CONTEXT *Context, EFI_IP4_CONFIG2_MANUAL_ADDRESS *Manual)
{
  EFI_IP4_CONFIG2_PROTOCOL *Config = Context->Adapter->Config;
  // The flag is cleared and the notification registered before the address is set; in the other
  // order a quick confirmation could be missed or wiped out.
  Context->AddressReady = FALSE;
  EFI_STATUS Status = Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Context->Notify);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(*Manual), Manual);
  if (Status == EFI_NOT_READY) {
    Status = gBS->SetTimer(Context->Timer, TimerRelative, ADDRESS_WAIT);
    // Ends in one of three ways: the timer could not be started, the flag was set (Status is still
    // success), or the timer expired and Status becomes EFI_NOT_READY, which the loop condition
    // treats as an error.
    while (!EFI_ERROR(Status)) {
      if (Context->AddressReady) {
        break;
      }
      if (gBS->CheckEvent(Context->Timer) == EFI_SUCCESS) {
        Status = EFI_NOT_READY;
      }
    }
    gBS->SetTimer(Context->Timer, TimerCancel, 0);
  }
  // Runs after success, failure and timeout alike, because Notify is closed by ConfigureInterface
  // and must not stay registered with the driver.
  Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Context->Notify);
  return Status;
}

// "static ADDRESS MASK GATEWAY"; *Word moves past the gateway.
SHELL_STATUS SetStatic(SET_CONTEXT *Context, ARG_LIST **Word)
{
  // Collects the three operands before parsing them, so a short command is refused before the
  // interface is touched.
  ARG_LIST *Words[3] = {};
  ARG_LIST *Walk = (*Word)->Next;
  for (ARG_LIST *&Slot : Words) {
    if (Walk == NULL) {
      NETWORK1_PRINT(STR_IFCONFIG_LACK_COMMAND);
      return SHELL_INVALID_PARAMETER;
    }
    Slot = Walk;
    Walk = Walk->Next;
  }
  EFI_IPv4_ADDRESS Addresses[3] = {};
  for (UINTN Index = 0; Index < 3; Index++) {
    if (EFI_ERROR(TextToIpv4(Words[Index]->Arg, &Addresses[Index]))) {
      NETWORK1_PRINT(STR_IFCONFIG_INVALID_IPADDRESS, Words[Index]->Arg);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // The gateway lies in the address's subnet; checked before anything is applied.
  const UINT32 Mask = HostOrder(&Addresses[1]);
  const UINT32 Gateway = HostOrder(&Addresses[2]);
  if (Mask != 0 && Mask != 0xFFFFFFFF &&
      (!IsUnicastIpv4(Gateway, Mask) || (Gateway & Mask) != (HostOrder(&Addresses[0]) & Mask))) {
    NETWORK1_PRINT(STR_IFCONFIG_INVALID_GATEWAY, Words[2]->Arg);
    return SHELL_INVALID_PARAMETER;
  }
  // Must come before the address: the IPv4 configuration protocol does not accept a manual address
  // while the DHCP policy is in force.
  if (EFI_ERROR(SetPolicy(Context->Adapter, Ip4Config2PolicyStatic))) {
    NETWORK1_PRINT(STR_GEN_ERR_AD, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {Addresses[0], Addresses[1]};
  if (EFI_ERROR(SetManualAddress(Context, &Manual))) {
    NETWORK1_PRINT(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  // A gateway of 0.0.0.0 is none: the gateway list is emptied.
  EFI_IP4_CONFIG2_PROTOCOL *Config = Context->Adapter->Config;
  const UINTN GatewaySize = Gateway == 0 ? 0 : sizeof(Addresses[2]);
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeGateway, GatewaySize,
                                GatewaySize == 0 ? nullptr : &Addresses[2]))) {
    NETWORK1_PRINT(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  *Word = Words[2];
  return SHELL_SUCCESS;
}

// "dns ADDRESS...": every word after it.
SHELL_STATUS SetDns(SET_CONTEXT *Context, ARG_LIST *Word)
{
  UINTN Count = 0;
  for (ARG_LIST *Walk = Word->Next; Walk != NULL; Walk = Walk->Next) {
    Count++;
  }
  // The extra byte keeps the request from being zero bytes long when no address follows "dns", so
  // a NULL result can be read as memory exhaustion.
  auto *Servers = static_cast<EFI_IPv4_ADDRESS *>(PoolAllocZeroed(Count * sizeof(EFI_IPv4_ADDRESS) + 1));
  if (Servers == NULL) {
    NETWORK1_PRINT(STR_GEN_OUT_MEM, u"ifconfig");
    return SHELL_OUT_OF_RESOURCES;
  }
  // The whole list is parsed before the driver sees it; one malformed address leaves the
  // configured servers as they were.
  UINTN Index = 0;
  for (ARG_LIST *Walk = Word->Next; Walk != NULL; Walk = Walk->Next, Index++) {
    if (EFI_ERROR(TextToIpv4(Walk->Arg, &Servers[Index]))) {
      NETWORK1_PRINT(STR_IFCONFIG_INVALID_IPADDRESS, Walk->Arg);
      PoolFree(Servers);
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config = Context->Adapter->Config;
  const EFI_STATUS Status =
      Config->SetData(Config, Ip4Config2DataTypeDnsServer, Count * sizeof(EFI_IPv4_ADDRESS), Servers);
  PoolFree(Servers);
  if (EFI_ERROR(Status)) {
    NETWORK1_PRINT(STR_GEN_ERR_AD, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// Applies the words from left to right, so earlier settings stay in effect when a later word
// fails. Refused words are reported and skipped: in "dhcp static A M G" the word "static"
// conflicts, and its three operands are then reported as unknown words.
SHELL_STATUS WalkSetWords(SET_CONTEXT *Context, ARG_LIST *Words)
{
  for (ARG_LIST *Word = Words; Word != NULL; Word = Word->Next) {
    switch (CheckSetKeyword(Word->Arg, FALSE)) {
    case KEYWORD_DUPLICATE:
      NETWORK1_PRINT(STR_IFCONFIG_DUPLICATE_COMMAND, Word->Arg);
      continue;
    case KEYWORD_CONFLICT:
      NETWORK1_PRINT(STR_IFCONFIG_CONFLICT_COMMAND, Word->Arg);
      continue;
    case KEYWORD_UNKNOWN:
      // Compared without regard to case, unlike the keywords in the table, and it ends the walk
      // instead of being skipped.
      if (SameWordIgnoringCase(Word->Arg, u"PERMANENT")) {
        NETWORK1_PRINT(STR_IFCONFIG_UNSUPPORTED_OPTION, u"PERMANENT");
        return SHELL_SUCCESS;
      }
      NETWORK1_PRINT(STR_IFCONFIG_UNKNOWN_COMMAND, Word->Arg);
      continue;
    // This break leaves just the switch and goes on to apply the accepted keyword; the continue
    // statements above move the for loop to the next word.
    default:
      break;
    }
    if (StrCompare(Word->Arg, u"dhcp") == 0) {
      if (EFI_ERROR(SetPolicy(Context->Adapter, Ip4Config2PolicyDhcp))) {
        NETWORK1_PRINT(STR_GEN_ERR_AD, u"ifconfig");
        return SHELL_ACCESS_DENIED;
      }
    } else if (StrCompare(Word->Arg, u"static") == 0) {
      // Passes the loop variable itself. SetStatic leaves it on the gateway word, so the loop's
      // own step lands on the word after the operands.
      const SHELL_STATUS Result = SetStatic(Context, &Word);
      if (Result != SHELL_SUCCESS) {
        return Result;
      }
    } else {
      // Returns at once because "dns" consumes all remaining words; it therefore has to be the
      // last keyword.
      return SetDns(Context, Word);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ConfigureInterface(IFCONFIG_REQUEST *Request)
{
  if (IsListEmpty(&Request->IfList)) {
    NETWORK1_PRINT(STR_IFCONFIG_INVALID_INTERFACE);
    return SHELL_INVALID_PARAMETER;
  }
  CheckSetKeyword(nullptr, TRUE);
  SET_CONTEXT Context = {};
  Context.Adapter = BASE_CR(Request->IfList.ForwardLink, IFCONFIG_ADAPTER, Link);
  // Created without a notification function, which is what allows SetManualAddress to poll it with
  // CheckEvent.
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Context.Timer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, MarkAddressNotified,
                              const_cast<BOOLEAN *>(&Context.AddressReady), &Context.Notify);
  }
  SHELL_STATUS Result = SHELL_ACCESS_DENIED;
  if (EFI_ERROR(Status)) {
    NETWORK1_PRINT(STR_GEN_ERR_AD, u"ifconfig");
  } else {
    // ReadRequest has made sure that a second word exists; the first is the interface name and is
    // skipped.
    Result = WalkSetWords(&Context, Request->VarArg->Next);
  }
  // Both events go on every path.
  if (Context.Notify != NULL) {
    gBS->CloseEvent(Context.Notify);
  }
  if (Context.Timer != NULL) {
    gBS->CloseEvent(Context.Timer);
  }
  return Result;
}

// --- handler -----------------------------------------------------------------------------

SHELL_STATUS RunRequest(IFCONFIG_REQUEST *Request)
{
  if (EFI_ERROR(CollectInterfaces(Request))) {
    return SHELL_NOT_FOUND;
  }
  switch (Request->Operation) {
  case IFCONFIG_LIST:
    ShowInterfaces(Request);
    return SHELL_SUCCESS;
  case IFCONFIG_SET:
    return ConfigureInterface(Request);
  case IFCONFIG_CLEAR:
    return ResetInterfaces(Request);
  default:
    return SHELL_UNSUPPORTED;
  }
}

// Fills the request from the parsed line; SHELL_SUCCESS when it is ready to run.
SHELL_STATUS ReadRequest(const LIST_LINK *Package, IFCONFIG_REQUEST *Request)
{
  // Stays NULL when "-l" or "-r" is given without a value, which leaves IfName unset and selects
  // all interfaces.
  const CHAR16 *Name = nullptr;
  if (GetFlagPresent(Package, u"-l")) {
    Request->Operation = IFCONFIG_LIST;
    Name = GetFlagValue(Package, u"-l");
  } else if (GetFlagPresent(Package, u"-r")) {
    Request->Operation = IFCONFIG_CLEAR;
    Name = GetFlagValue(Package, u"-r");
  }
  if (Name != NULL) {
    Request->IfName = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Name), Name));
    if (Request->IfName == NULL) {
      NETWORK1_PRINT(STR_GEN_OUT_MEM, u"ifconfig");
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  if (!GetFlagPresent(Package, u"-s")) {
    return SHELL_SUCCESS;
  }
  const CHAR16 *Value = GetFlagValue(Package, u"-s");
  if (Value == NULL) {
    NETWORK1_PRINT(STR_IFCONFIG_LACK_INTERFACE);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN OutOfMemory = FALSE;
  Request->VarArg = SplitIntoWords(Value, &OutOfMemory);
  if (OutOfMemory) {
    NETWORK1_PRINT(STR_GEN_OUT_MEM, u"ifconfig");
    return SHELL_OUT_OF_RESOURCES;
  }
  Request->Operation = IFCONFIG_SET;
  // One word would be an interface name with nothing to do. ConfigureInterface relies on this
  // check when it follows VarArg->Next.
  if (Request->VarArg == NULL || Request->VarArg->Next == NULL) {
    NETWORK1_PRINT(STR_IFCONFIG_LACK_COMMAND);
    return SHELL_INVALID_PARAMETER;
  }
  // A separate copy, because FreeRequest frees IfName and the word buffer independently.
  Request->IfName = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Request->VarArg->Arg), Request->VarArg->Arg));
  if (Request->IfName == NULL) {
    NETWORK1_PRINT(STR_GEN_OUT_MEM, u"ifconfig");
    return SHELL_OUT_OF_RESOURCES;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfconfigWithPackage(const LIST_LINK *Package)
{
  if (GetFlagPresent(Package, u"-c")) {
    NETWORK1_PRINT(STR_IFCONFIG_UNSUPPORTED_OPTION, u"-c");
    return SHELL_INVALID_PARAMETER;
  }
  // Counts the operations so that exactly one remains; ReadRequest can then test the flags in
  // sequence without one hiding another.
  const UINTN Operations = (GetFlagPresent(Package, u"-r") ? 1 : 0) + (GetFlagPresent(Package, u"-s") ? 1 : 0) +
                           (GetFlagPresent(Package, u"-l") ? 1 : 0);
  if (Operations == 0) {
    NETWORK1_PRINT(STR_IFCONFIG_LACK_OPTION);
    return SHELL_INVALID_PARAMETER;
  }
  if (Operations > 1) {
    NETWORK1_PRINT(STR_GEN_PARAM_CON, u"ifconfig");
    return SHELL_INVALID_PARAMETER;
  }
  auto *Request = static_cast<IFCONFIG_REQUEST *>(PoolAllocZeroed(sizeof(IFCONFIG_REQUEST)));
  if (Request == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // A zeroed list head is not an empty list: its links must point to itself before FreeRequest or
  // IsListEmpty may look at it.
  ResetListHead(&Request->IfList);
  SHELL_STATUS Result = ReadRequest(Package, Request);
  if (Result == SHELL_SUCCESS) {
    Result = RunRequest(Request);
  }
  // The single release point, reached whether reading or running the request failed or succeeded.
  FreeRequest(Request);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI IfconfigCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ParseCommandLine(mIfconfigParams, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    SHELL_STATUS Result = SHELL_SUCCESS;
    // With this status the parser hands back the text it could not accept, which is printed and
    // then freed here.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
      NETWORK1_PRINT(STR_GEN_PARAM_INV, u"ifconfig", Problem);
      Result = SHELL_INVALID_PARAMETER;
    }
    FreeIfSet(Problem);
    return Result;
  }
  const SHELL_STATUS Result = IfconfigWithPackage(Package);
  FreeParsedLine(Package);
  return Result;
}

// Automatic configuration through DHCPv4: one exchange at a time on a child of the
// controller's DHCPv4 service, the lease applied when it completes and renewed at its
// renewal time, and a new exchange when the media comes back.
#include "Config2.h"
#include "Input.h"
#include "LinkLayer.h"
#include "Output.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINT8 kOptionSubnetMask = 1;
constexpr UINT8 kOptionRouter = 3;
constexpr UINT8 kOptionDnsServers = 6;
constexpr UINT8 kOptionRenewalTime = 58;
constexpr UINT8 kOptionParameterRequest = 55;
constexpr UINT32 kInfiniteLease = 0xFFFFFFFFu;
constexpr UINT64 kSecondTicks = 10000000;

// The parameter request list sent with every exchange.
#pragma pack(push, 1)
struct PARAMETER_REQUEST {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[3];
};
#pragma pack(pop)
constexpr PARAMETER_REQUEST mParameterRequest = {
    kOptionParameterRequest, 3, {kOptionSubnetMask, kOptionRouter, kOptionDnsServers}};

BOOLEAN IsRunningOrConfigured(const IPV4_SERVICE_CONTEXT *IpSb)
{
  return IpSb->State == IPV4_SERVICE_STARTED || IpSb->State == IPV4_SERVICE_CONFIGURED;
}

VOID CloseEvent(EFI_EVENT *Event)
{
  if (*Event != NULL) {
    gBS->CloseEvent(*Event);
    *Event = nullptr;
  }
}

// The first option of Code in the reply's option list, or none.
const EFI_DHCP4_PACKET_OPTION *FindOption(EFI_DHCP4_PACKET_OPTION **List, UINT32 Count, UINT8 Code)
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (List[Index]->OpCode == Code) {
      return List[Index];
    }
  }
  return nullptr;
}

// Seconds until the lease is renewed: its renewal time, else half of the lease; 0 for a
// lease that never ends.
UINT32 RenewalSeconds(const EFI_DHCP4_MODE_DATA *Mode, EFI_DHCP4_PACKET_OPTION **List, UINT32 Count)
{
  if (Mode->LeaseTime == kInfiniteLease) {
    return 0;
  }
  const EFI_DHCP4_PACKET_OPTION *Renewal = FindOption(List, Count, kOptionRenewalTime);
  if (Renewal != NULL && Renewal->Length == 4) {
    UINT32 Value = 0;
    CopyBuffer(&Value, Renewal->Data, sizeof(Value));
    Value = ByteSwap32(Value);
    if (Value != kInfiniteLease) {
      return Value;
    }
    return 0;
  }
  return Mode->LeaseTime / 2;
}

// The DNS servers of the reply and the time of the renewal; TRUE when the options could
// be read.
BOOLEAN TakeReplyOptions(IPV4_CONFIG2_CONTEXT *Instance, EFI_DHCP4_MODE_DATA *Mode, UINT32 *Renewal)
{
  EFI_DHCP4_PROTOCOL *Dhcp4 = Instance->Dhcp4;
  UINT32 Count = 0;
  if (Dhcp4->Parse(Dhcp4, Mode->ReplyPacket, &Count, nullptr) != EFI_BUFFER_TOO_SMALL || Count == 0) {
    return FALSE;
  }
  EFI_DHCP4_PACKET_OPTION **List =
      (EFI_DHCP4_PACKET_OPTION **)PoolAllocZeroed(Count * sizeof(EFI_DHCP4_PACKET_OPTION *));
  if (List == NULL) {
    return FALSE;
  }
  BOOLEAN Read = FALSE;
  if (!EFI_ERROR(Dhcp4->Parse(Dhcp4, Mode->ReplyPacket, &Count, List))) {
    const EFI_DHCP4_PACKET_OPTION *Dns = FindOption(List, Count, kOptionDnsServers);
    if (Dns != NULL && Dns->Length != 0 && Dns->Length % sizeof(EFI_IPv4_ADDRESS) == 0) {
      StoreDnsServers(Instance, Dns->Length, (VOID *)Dns->Data);
    }
    *Renewal = RenewalSeconds(Mode, List, Count);
    Read = TRUE;
  }
  PoolFree(List);
  return Read;
}

// A new exchange from the start while the address stays in use; the same address keeps the
// interface.
VOID RunExchangeKeepingAddress(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  const UINTN State = IpSb->State;
  IpSb->State = IPV4_SERVICE_UNSTARTED;
  const EFI_STATUS Status = StartDhcpAutoConfig(Instance);
  if (IpSb->State == IPV4_SERVICE_STARTED || EFI_ERROR(Status)) {
    IpSb->State = State;
  }
}

// The lease is gone (refused, or ended unrenewed): its address is no longer this host's,
// so the default interface is made anew without it before a new exchange.
VOID RunExchangeWithoutAddress(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  if (EFI_ERROR(RenewDefaultInterface(IpSb))) {
    // No interface could be made: the old one keeps the address rather than none.
    RunExchangeKeepingAddress(Instance);
    return;
  }
  IpSb->State = IPV4_SERVICE_UNSTARTED;
  StartDhcpAutoConfig(Instance);
}

// TRUE when the child no longer holds the lease it was given.
BOOLEAN LeaseIsGone(EFI_DHCP4_PROTOCOL *Dhcp4)
{
  EFI_DHCP4_MODE_DATA Mode;
  ZeroBuffer(&Mode, sizeof(Mode));
  return !EFI_ERROR(Dhcp4->GetModeData(Dhcp4, &Mode)) && Mode.State != Dhcp4Bound;
}

// The bound child asks its server to extend the lease (a unicast request); FALSE when the
// renewal could not start.
BOOLEAN RenewKeptLease(IPV4_CONFIG2_CONTEXT *Instance)
{
  Instance->DhcpLeaseKept = FALSE;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDhcpComplete, Instance, &Instance->Dhcp4Event))) {
    Instance->Dhcp4Event = nullptr;
    return FALSE;
  }
  Instance->DhcpRenewing = TRUE;
  if (EFI_ERROR(Instance->Dhcp4->RenewRebind(Instance->Dhcp4, FALSE, Instance->Dhcp4Event))) {
    Instance->DhcpRenewing = FALSE;
    CloseEvent(&Instance->Dhcp4Event);
    return FALSE;
  }
  RunDeferredCalls();
  return TRUE;
}

VOID EFIAPI OnRenewalDue(EFI_EVENT Event, VOID *Context)
{
  IPV4_CONFIG2_CONTEXT *Instance = (IPV4_CONFIG2_CONTEXT *)Context;
  if (Instance->Policy != Ip4Config2PolicyDhcp) {
    return;
  }
  if (Instance->DhcpLeaseKept) {
    if (LeaseIsGone(Instance->Dhcp4)) {
      CleanupDhcpClient(Instance);
      RunExchangeWithoutAddress(Instance);
      return;
    }
    if (RenewKeptLease(Instance)) {
      return;
    }
    CleanupDhcpClient(Instance);
  }
  if (Instance->Dhcp4Handle != NULL) {
    return;
  }
  RunExchangeKeepingAddress(Instance);
}

// A one-shot timer for the renewal of the lease just applied.
VOID ArmRenewal(IPV4_CONFIG2_CONTEXT *Instance, UINT32 Seconds)
{
  if (Seconds == 0) {
    return;
  }
  if (Instance->RenewTimer == NULL && EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                                 OnRenewalDue, Instance, &Instance->RenewTimer))) {
    Instance->RenewTimer = nullptr;
    return;
  }
  gBS->SetTimer(Instance->RenewTimer, TimerRelative, (UINT64)Seconds * kSecondTicks);
}

} // namespace

VOID OnPolicyChange(IPV4_SERVICE_CONTEXT *IpSb, EFI_IP4_CONFIG2_POLICY Policy)
{
  if (IsRunningOrConfigured(IpSb)) {
    IpSb->State = IPV4_SERVICE_UNSTARTED;
  }
  if (Policy == Ip4Config2PolicyDhcp) {
    StartDhcpAutoConfig(&IpSb->Config2Context);
  }
}

EFI_STATUS StartDhcpAutoConfig(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  // A lease kept for its renewal gives way to a new exchange.
  if (IpSb->State == IPV4_SERVICE_UNSTARTED && Instance->DhcpLeaseKept) {
    StopDhcpClient(Instance);
  }
  if (IpSb->State > IPV4_SERVICE_UNSTARTED || Instance->Dhcp4Handle != NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status =
      SpawnServiceChild(IpSb->Controller, IpSb->Image, &gEfiDhcp4ServiceBindingProtocolGuid, &Instance->Dhcp4Handle);
  if (Status == EFI_UNSUPPORTED) {
    Instance->Dhcp4Handle = nullptr;
    if (Instance->DhcpServiceWatch == NULL) {
      Instance->DhcpServiceWatch =
          CreateProtocolWatchEvent(&gEfiDhcp4ServiceBindingProtocolGuid, TPL_CALLBACK, OnDhcpServiceAppeared, Instance,
                                   &Instance->DhcpServiceRegistration);
    }
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    Instance->Dhcp4Handle = nullptr;
    return Status;
  }
  CloseEvent(&Instance->DhcpServiceWatch);
  Instance->DhcpServiceRegistration = nullptr;
  // A new exchange: what an earlier one achieved no longer counts.
  Instance->DhcpSuccess = FALSE;
  Status = gBS->OpenProtocol(Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, (VOID **)&Instance->Dhcp4, IpSb->Image,
                             IpSb->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    ReapServiceChild(IpSb->Controller, IpSb->Image, &gEfiDhcp4ServiceBindingProtocolGuid, Instance->Dhcp4Handle);
    Instance->Dhcp4Handle = nullptr;
    Instance->Dhcp4 = nullptr;
    return Status;
  }
  EFI_DHCP4_MODE_DATA Mode;
  ZeroBuffer(&Mode, sizeof(Mode));
  if (!EFI_ERROR(Instance->Dhcp4->GetModeData(Instance->Dhcp4, &Mode)) && Mode.State == Dhcp4Bound) {
    OnDhcpComplete(nullptr, Instance);
    return EFI_SUCCESS;
  }
  EFI_DHCP4_PACKET_OPTION *Options[1] = {(EFI_DHCP4_PACKET_OPTION *)&mParameterRequest};
  EFI_DHCP4_CONFIG_DATA Config;
  ZeroBuffer(&Config, sizeof(Config));
  Config.OptionCount = 1;
  Config.OptionList = Options;
  Status = Instance->Dhcp4->Configure(Instance->Dhcp4, &Config);
  if (EFI_ERROR(Status)) {
    gBS->CloseProtocol(Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, IpSb->Image, IpSb->Controller);
    ReapServiceChild(IpSb->Controller, IpSb->Image, &gEfiDhcp4ServiceBindingProtocolGuid, Instance->Dhcp4Handle);
    Instance->Dhcp4Handle = nullptr;
    Instance->Dhcp4 = nullptr;
    return Status;
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDhcpComplete, Instance, &Instance->Dhcp4Event);
  if (EFI_ERROR(Status)) {
    Instance->Dhcp4Event = nullptr;
    StopDhcpClient(Instance);
    return Status;
  }
  Status = Instance->Dhcp4->Start(Instance->Dhcp4, Instance->Dhcp4Event);
  if (EFI_ERROR(Status)) {
    StopDhcpClient(Instance);
    CloseEvent(&Instance->Dhcp4Event);
    return Status;
  }
  IpSb->State = IPV4_SERVICE_STARTED;
  RunDeferredCalls();
  return EFI_SUCCESS;
}

VOID EFIAPI OnDhcpServiceAppeared(EFI_EVENT Event, VOID *Context)
{
  IPV4_CONFIG2_CONTEXT *Instance = (IPV4_CONFIG2_CONTEXT *)Context;
  if (Instance->Dhcp4Handle == NULL && Instance->Policy == Ip4Config2PolicyDhcp) {
    StartDhcpAutoConfig(Instance);
  }
}

VOID EFIAPI OnDhcpComplete(EFI_EVENT Event, VOID *Context)
{
  IPV4_CONFIG2_CONTEXT *Instance = (IPV4_CONFIG2_CONTEXT *)Context;
  if (Instance->Dhcp4 == NULL) {
    return;
  }
  const BOOLEAN Renewal = Instance->DhcpRenewing;
  Instance->DhcpRenewing = FALSE;
  EFI_DHCP4_MODE_DATA Mode;
  ZeroBuffer(&Mode, sizeof(Mode));
  BOOLEAN Leased = FALSE;
  UINT32 RenewAfter = 0;
  const BOOLEAN Read = !EFI_ERROR(Instance->Dhcp4->GetModeData(Instance->Dhcp4, &Mode));
  if (Read && Mode.State == Dhcp4Bound) {
    const EFI_STATUS Status = ApplyDhcpLease(Instance, HostOrderOf(&Mode.ClientAddress), HostOrderOf(&Mode.SubnetMask),
                                             HostOrderOf(&Mode.RouterAddress));
    if (!EFI_ERROR(Status) && TakeReplyOptions(Instance, &Mode, &RenewAfter)) {
      Instance->DhcpSuccess = TRUE;
      Leased = TRUE;
      ArmRenewal(Instance, RenewAfter);
    }
  }
  // A lease to renew keeps its bound child, which renews it with its own server.
  if (Leased && RenewAfter != 0) {
    Instance->DhcpLeaseKept = TRUE;
    CloseEvent(&Instance->Dhcp4Event);
  } else {
    CleanupDhcpClient(Instance);
  }
  // A renewal that ended without a lease is followed by a new exchange; when the child
  // lost the lease (refused, or ended) its address goes first.
  if (Renewal && !Leased && Instance->Policy == Ip4Config2PolicyDhcp) {
    if (Read && Mode.State != Dhcp4Bound) {
      RunExchangeWithoutAddress(Instance);
    } else {
      RunExchangeKeepingAddress(Instance);
    }
  }
  RunDeferredCalls();
}

VOID CleanupDhcpClient(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  Instance->DhcpLeaseKept = FALSE;
  Instance->DhcpRenewing = FALSE;
  if (Instance->Dhcp4 != NULL) {
    Instance->Dhcp4->Stop(Instance->Dhcp4);
    gBS->CloseProtocol(Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, IpSb->Image, IpSb->Controller);
    Instance->Dhcp4 = nullptr;
  }
  if (Instance->Dhcp4Handle != NULL) {
    ReapServiceChild(IpSb->Controller, IpSb->Image, &gEfiDhcp4ServiceBindingProtocolGuid, Instance->Dhcp4Handle);
    Instance->Dhcp4Handle = nullptr;
  }
  CloseEvent(&Instance->Dhcp4Event);
}

EFI_STATUS StopDhcpClient(IPV4_CONFIG2_CONTEXT *Instance)
{
  IPV4_SERVICE_CONTEXT *IpSb = ServiceOfConfig2(Instance);
  // Stop signals a running exchange's end at once: its notification finds no client and
  // leaves the child to this function.
  EFI_DHCP4_PROTOCOL *Dhcp4 = Instance->Dhcp4;
  Instance->Dhcp4 = nullptr;
  Instance->DhcpLeaseKept = FALSE;
  Instance->DhcpRenewing = FALSE;
  if (Dhcp4 != NULL) {
    Dhcp4->Stop(Dhcp4);
    Dhcp4->Configure(Dhcp4, nullptr);
  }
  if (Instance->Dhcp4Handle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gBS->CloseProtocol(Instance->Dhcp4Handle, &gEfiDhcp4ProtocolGuid, IpSb->Image, IpSb->Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReapServiceChild(IpSb->Controller, IpSb->Image, &gEfiDhcp4ServiceBindingProtocolGuid, Instance->Dhcp4Handle);
  Instance->Dhcp4Handle = nullptr;
  return Status;
}

VOID CloseDhcpEvents(IPV4_CONFIG2_CONTEXT *Instance)
{
  CloseEvent(&Instance->DhcpServiceWatch);
  Instance->DhcpServiceRegistration = nullptr;
  CloseEvent(&Instance->RenewTimer);
  CloseEvent(&Instance->Dhcp4Event);
}

VOID EFIAPI OnReconfigureSignal(EFI_EVENT Event, VOID *Context)
{
  QueueDeferredCall(TPL_CALLBACK, RestartAutoConfig, Context);
}

VOID EFIAPI RestartAutoConfig(VOID *Context)
{
  IPV4_SERVICE_CONTEXT *IpSb = (IPV4_SERVICE_CONTEXT *)Context;
  if (IsRunningOrConfigured(IpSb)) {
    IpSb->State = IPV4_SERVICE_UNSTARTED;
  }
  IpSb->Reconfiguring = TRUE;
  StartDhcpAutoConfig(&IpSb->Config2Context);
}

#include "ArpService.h"

#include "ArpInstance.h"
#include "Board.h"
#include "CallbackLevel.h"
#include "Clock.h"
#include "Events.h"
#include "ProtocolDatabase.h"

#include <Protocol/DeferredCall.h>

#include <cstring>

namespace Host {

namespace {

constexpr UINT16 kTypeArp = 0x0806;
constexpr UINT16 kHwEthernet = 1;
constexpr UINT16 kRequest = 1;
constexpr UINT16 kReply = 2;
constexpr size_t kMacSize = 6;
constexpr UINT8 kBroadcast[kMacSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

UINT16 Read16(const UINT8 *Bytes)
{
  return UINT16((Bytes[0] << 8) | Bytes[1]);
}

} // namespace

ArpService::ArpService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle)
    : Board_(B), Controller_(Controller), DriverHandle_(DriverHandle)
{
  Binding_.Protocol = {BindingCreateChild, BindingDestroyChild};
  Binding_.Self = this;
  Status_ = OpenMnpChild();
  if (EFI_ERROR(Status_)) {
    CloseMnpChild();
    return;
  }
  Events &E = B.Events();
  Status_ = E.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReceived, this, nullptr, &ReceiveToken_.Event);
  if (!EFI_ERROR(Status_)) {
    Status_ = E.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTimer, this, nullptr, &Timer_);
  }
  if (!EFI_ERROR(Status_)) {
    Status_ = E.SetTimer(Timer_, TimerPeriodic, kTimerPeriod);
  }
  if (EFI_ERROR(Status_)) {
    CloseMnpChild();
    return;
  }
  PostReceive();
}

ArpService::~ArpService()
{
  Stopping_ = true;
  while (!Children_.empty()) {
    DestroyChild(Children_.front()->Handle());
  }
  CloseMnpChild();
  Events &E = Board_.Events();
  if (Timer_ != nullptr) {
    E.CloseEvent(Timer_);
  }
  if (ReceiveToken_.Event != nullptr) {
    E.CloseEvent(ReceiveToken_.Event);
  }
  for (auto &Record : Sends_) {
    E.CloseEvent(Record->Token.Event);
  }
  Sends_.clear();
}

EFI_STATUS ArpService::OpenMnpChild()
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  EFI_SERVICE_BINDING_PROTOCOL *Mnp = nullptr;
  EFI_STATUS Status = Protocols.HandleProtocol(Controller_, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                               reinterpret_cast<VOID **>(&Mnp));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Mnp->CreateChild(Mnp, &MnpChild_);
  if (EFI_ERROR(Status)) {
    MnpChild_ = nullptr;
    return Status;
  }
  Status = Protocols.OpenProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&Mnp_),
                                  DriverHandle_, Controller_, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Mnp_ = nullptr;
    return Status;
  }
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = kTypeArp;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  Config.FlushQueuesOnReset = TRUE;
  Status = Mnp_->Configure(Mnp_, &Config);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_NETWORK_MODE Mode{};
  Status = Mnp_->GetModeData(Mnp_, nullptr, &Mode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Mode.HwAddressSize != kMacSize) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Mac_.data(), Mode.CurrentAddress.Addr, kMacSize);
  return EFI_SUCCESS;
}

void ArpService::Detach()
{
  Stopping_ = true;
  while (!Children_.empty()) {
    DestroyChild(Children_.front()->Handle());
  }
  ProtocolDatabase &Protocols = Board_.Protocols();
  if (Mnp_ != nullptr) {
    Mnp_->Configure(Mnp_, nullptr);
    Protocols.CloseProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, DriverHandle_, Controller_);
  }
  Mnp_ = nullptr;
  MnpChild_ = nullptr;
}

void ArpService::CloseMnpChild()
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  // The child may be gone with its service already.
  VOID *Current = nullptr;
  if (Mnp_ != nullptr &&
      (EFI_ERROR(Protocols.HandleProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, &Current)) || Current != Mnp_)) {
    Mnp_ = nullptr;
    MnpChild_ = nullptr;
  }
  if (Mnp_ != nullptr) {
    Mnp_->Configure(Mnp_, nullptr);
    Protocols.CloseProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, DriverHandle_, Controller_);
    Mnp_ = nullptr;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Mnp = nullptr;
  if (MnpChild_ != nullptr &&
      !EFI_ERROR(Protocols.HandleProtocol(Controller_, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&Mnp)))) {
    Mnp->DestroyChild(Mnp, MnpChild_);
  }
  MnpChild_ = nullptr;
}

EFI_STATUS EFIAPI ArpService::BindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle)
{
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<BindingRecord *>(This)->Self->CreateChild(ChildHandle);
}

EFI_STATUS EFIAPI ArpService::BindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle)
{
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<BindingRecord *>(This)->Self->DestroyChild(ChildHandle);
}

EFI_STATUS ArpService::CreateChild(EFI_HANDLE *ChildHandle)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  auto Child = std::make_unique<ArpInstance>(*this, *ChildHandle);
  EFI_HANDLE Handle = *ChildHandle;
  EFI_STATUS Status =
      Protocols.InstallProtocolInterface(&Handle, &gEfiArpProtocolGuid, EFI_NATIVE_INTERFACE, Child->Protocol());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The child is a child of the service's MNP child.
  VOID *Interface = nullptr;
  Status = Protocols.OpenProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, &Interface, DriverHandle_, Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    Protocols.UninstallProtocolInterface(Handle, &gEfiArpProtocolGuid, Child->Protocol());
    return Status;
  }
  Child->SetHandle(Handle);
  *ChildHandle = Handle;
  CallbackLevel Level(Board_.Events());
  Children_.push_back(std::move(Child));
  return EFI_SUCCESS;
}

EFI_STATUS ArpService::DestroyChild(EFI_HANDLE ChildHandle)
{
  auto Found = Children_.begin();
  while (Found != Children_.end() && (*Found)->Handle() != ChildHandle) {
    ++Found;
  }
  if (Found == Children_.end()) {
    return EFI_UNSUPPORTED;
  }
  ArpInstance &Child = **Found;
  ProtocolDatabase &Protocols = Board_.Protocols();
  Protocols.CloseProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, DriverHandle_, ChildHandle);
  const EFI_STATUS Status = Protocols.UninstallProtocolInterface(ChildHandle, &gEfiArpProtocolGuid, Child.Protocol());
  if (EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    Protocols.OpenProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, &Interface, DriverHandle_, ChildHandle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  {
    CallbackLevel Level(Board_.Events());
    Child.Reset();
    Children_.erase(Found);
  }
  RunDeferredCalls();
  return EFI_SUCCESS;
}

ArpInstance *ArpService::ChildOn(EFI_HANDLE ChildHandle)
{
  for (auto &Child : Children_) {
    if (Child->Handle() == ChildHandle) {
      return Child.get();
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> ArpService::ChildHandles() const
{
  std::vector<EFI_HANDLE> Handles;
  for (const auto &Child : Children_) {
    Handles.push_back(Child->Handle());
  }
  return Handles;
}

void ArpService::RunDeferredCalls()
{
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  if (EFI_ERROR(
          Board_.Protocols().LocateProtocol(&gDeferredCallProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Calls))) ||
      Calls == nullptr) {
    return;
  }
  Calls->Dispatch(Calls);
}

ArpService::Entry *ArpService::FindEntry(UINT16 SwType, const UINT8 *Sw, size_t Length)
{
  for (Entry &Known : Cache_) {
    if (Known.SwType == SwType && Known.Sw.size() == Length && std::memcmp(Known.Sw.data(), Sw, Length) == 0) {
      return &Known;
    }
  }
  return nullptr;
}

void ArpService::Learn(Entry NewEntry)
{
  Entry *Known = NewEntry.Sw.empty() ? nullptr : FindEntry(NewEntry.SwType, NewEntry.Sw.data(), NewEntry.Sw.size());
  if (Known != nullptr) {
    *Known = NewEntry;
  } else {
    if (Cache_.size() >= kCacheLimit) {
      // The oldest learnt entry makes room; entries added as static stay.
      auto Oldest = Cache_.begin();
      while (Oldest != Cache_.end() && Oldest->Static) {
        ++Oldest;
      }
      if (Oldest == Cache_.end()) {
        return;
      }
      Cache_.erase(Oldest);
    }
    Cache_.push_back(NewEntry);
  }
  if (NewEntry.Deny || NewEntry.Sw.empty()) {
    return;
  }
  for (auto It = Resolutions_.begin(); It != Resolutions_.end(); ++It) {
    if (It->SwType == NewEntry.SwType && It->Target == NewEntry.Sw) {
      Complete(*It, NewEntry.Hw.data());
      Resolutions_.erase(It);
      return;
    }
  }
}

void ArpService::Complete(Resolution &Done, const UINT8 *Hw)
{
  for (const Waiter &W : Done.Waiters) {
    if (Hw != nullptr && W.Out != nullptr) {
      std::memcpy(W.Out, Hw, kMacSize);
    }
    Board_.Events().SignalEvent(W.Event);
  }
  Done.Waiters.clear();
}

EFI_STATUS ArpService::Resolve(ArpInstance &By, const std::vector<UINT8> &Target, EFI_EVENT Event, UINT8 *Out)
{
  Resolution *Under = nullptr;
  for (Resolution &R : Resolutions_) {
    if (R.SwType == By.SwAddressType() && R.Target == Target) {
      Under = &R;
      break;
    }
  }
  if (Under == nullptr) {
    const UINT64 Now = Board_.Clock().Now();
    Resolutions_.push_back(
        {Target, By.SwAddressType(), &By, By.RetryCount(), By.RetryTimeOut(), Now + By.RetryTimeOut(), {}});
    Under = &Resolutions_.back();
    SendPacket(kRequest, By, nullptr, Target.data(), kBroadcast);
    RequestsSent_++;
  }
  if (Event != nullptr) {
    Under->Waiters.push_back({&By, Event, Out});
  }
  return EFI_NOT_READY;
}

bool ArpService::CancelWaiters(ArpInstance &By, const UINT8 *Target, EFI_EVENT Event)
{
  bool Found = false;
  for (auto It = Resolutions_.begin(); It != Resolutions_.end();) {
    Resolution &R = *It;
    if (Target != nullptr &&
        (R.SwType != By.SwAddressType() || std::memcmp(R.Target.data(), Target, R.Target.size()) != 0)) {
      ++It;
      continue;
    }
    std::vector<Waiter> Kept;
    bool Removed = false;
    for (const Waiter &W : R.Waiters) {
      if (W.By == &By && (Event == nullptr || W.Event == Event)) {
        Board_.Events().SignalEvent(W.Event);
        Removed = true;
      } else {
        Kept.push_back(W);
      }
    }
    R.Waiters = std::move(Kept);
    Found = Found || Removed;
    if (R.By == &By && !R.Waiters.empty()) {
      R.By = R.Waiters.front().By;
    }
    if ((Removed && R.Waiters.empty()) || R.By == &By) {
      It = Resolutions_.erase(It);
      continue;
    }
    ++It;
  }
  return Found;
}

ArpInstance *ArpService::StationFor(UINT16 SwType, const UINT8 *Sw, size_t Length)
{
  for (auto &Child : Children_) {
    const std::vector<UINT8> &Station = Child->StationAddress();
    if (Child->Configured() && Child->SwAddressType() == SwType && Station.size() == Length &&
        std::memcmp(Station.data(), Sw, Length) == 0) {
      return Child.get();
    }
  }
  return nullptr;
}

void ArpService::SendPacket(UINT16 Operation, const ArpInstance &From, const UINT8 *TargetHw, const UINT8 *TargetSw,
                            const UINT8 *Destination)
{
  const std::vector<UINT8> &Station = From.StationAddress();
  auto Record = std::make_unique<Send>();
  Record->Service = this;
  std::vector<UINT8> &P = Record->Packet;
  const size_t SwLength = Station.size();
  P.assign(8 + 2 * (kMacSize + SwLength), 0);
  const UINT8 Header[8] = {0,
                           UINT8(kHwEthernet),
                           UINT8(From.SwAddressType() >> 8),
                           UINT8(From.SwAddressType() & 0xFF),
                           UINT8(kMacSize),
                           UINT8(SwLength),
                           0,
                           UINT8(Operation)};
  std::memcpy(P.data(), Header, sizeof(Header));
  std::memcpy(P.data() + 8, Mac_.data(), kMacSize);
  std::memcpy(P.data() + 8 + kMacSize, Station.data(), SwLength);
  if (TargetHw != nullptr) {
    std::memcpy(P.data() + 8 + kMacSize + SwLength, TargetHw, kMacSize);
  }
  std::memcpy(P.data() + 8 + 2 * kMacSize + SwLength, TargetSw, SwLength);
  std::memcpy(Record->Destination.Addr, Destination, kMacSize);
  Record->Data.DestinationAddress = &Record->Destination;
  Record->Data.ProtocolType = kTypeArp;
  Record->Data.DataLength = UINT32(P.size());
  Record->Data.FragmentCount = 1;
  Record->Data.FragmentTable[0] = {UINT32(P.size()), P.data()};
  Record->Token.Packet.TxData = &Record->Data;
  if (EFI_ERROR(Board_.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSent, Record.get(), nullptr,
                                            &Record->Token.Event))) {
    return;
  }
  if (EFI_ERROR(Mnp_->Transmit(Mnp_, &Record->Token))) {
    Board_.Events().CloseEvent(Record->Token.Event);
    return;
  }
  Sends_.push_back(std::move(Record));
}

VOID EFIAPI ArpService::OnSent(EFI_EVENT Event, VOID *Context)
{
  auto *Record = static_cast<Send *>(Context);
  ArpService &Self = *Record->Service;
  Self.Board_.Events().CloseEvent(Event);
  Self.Sends_.remove_if([Record](const std::unique_ptr<Send> &Item) { return Item.get() == Record; });
}

void ArpService::PostReceive()
{
  if (Stopping_ || Mnp_ == nullptr) {
    return;
  }
  ReceiveToken_.Packet.RxData = nullptr;
  Mnp_->Receive(Mnp_, &ReceiveToken_);
}

void ArpService::HandlePacket(const UINT8 *P, UINT32 Length)
{
  if (Length < 8) {
    return;
  }
  const UINT16 HwType = Read16(P);
  const UINT16 SwType = Read16(P + 2);
  const UINT8 HwLength = P[4];
  const UINT8 SwLength = P[5];
  const UINT16 Operation = Read16(P + 6);
  if (HwType != kHwEthernet || HwLength != kMacSize || SwLength == 0 ||
      (Operation != kRequest && Operation != kReply) || Length < 8 + 2 * (UINT32(HwLength) + SwLength)) {
    return;
  }
  // Only the protocol types and address lengths some instance was configured with.
  bool Known = false;
  for (const auto &Child : Children_) {
    Known = Known ||
            (Child->Configured() && Child->SwAddressType() == SwType && Child->StationAddress().size() == SwLength);
  }
  const UINT8 *SenderHw = P + 8;
  const UINT8 *SenderSw = SenderHw + kMacSize;
  const UINT8 *TargetSw = SenderSw + SwLength + kMacSize;
  if (!Known || (SenderHw[0] & 1) != 0) {
    return;
  }
  for (const Entry &Denied : Cache_) {
    if (Denied.Deny && Denied.Sw.empty() && std::memcmp(Denied.Hw.data(), SenderHw, kMacSize) == 0) {
      return;
    }
  }
  ArpInstance *Station = StationFor(SwType, TargetSw, SwLength);
  Entry *Sender = FindEntry(SwType, SenderSw, SwLength);
  if (Sender != nullptr && Sender->Deny) {
    return;
  }
  if (Sender != nullptr && Sender->Static) {
    // Kept as added; a resolution for it was completed then.
  } else if (Sender != nullptr || Station != nullptr) {
    const UINT64 Lifetime = Station != nullptr ? Station->EntryTimeOut() : Sender->Lifetime;
    Entry Learnt;
    Learnt.Sw.assign(SenderSw, SenderSw + SwLength);
    std::memcpy(Learnt.Hw.data(), SenderHw, kMacSize);
    Learnt.SwType = SwType;
    Learnt.Lifetime = Lifetime;
    Learnt.Expires = Board_.Clock().Now() + Lifetime;
    Learn(std::move(Learnt));
  }
  if (Operation == kRequest && Station != nullptr) {
    SendPacket(kReply, *Station, SenderHw, SenderSw, SenderHw);
  }
}

VOID EFIAPI ArpService::OnReceived(EFI_EVENT Event, VOID *Context)
{
  auto &Self = *static_cast<ArpService *>(Context);
  const EFI_STATUS Status = Self.ReceiveToken_.Status;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Self.ReceiveToken_.Packet.RxData;
  if (!EFI_ERROR(Status) && Rx != nullptr) {
    Self.HandlePacket(static_cast<const UINT8 *>(Rx->PacketData), Rx->DataLength);
    Self.Board_.Events().SignalEvent(Rx->RecycleEvent);
  }
  if (Status != EFI_ABORTED) {
    Self.PostReceive();
  }
  Self.RunDeferredCalls();
}

void ArpService::Tick()
{
  const UINT64 Now = Board_.Clock().Now();
  bool Signalled = false;
  for (auto It = Resolutions_.begin(); It != Resolutions_.end();) {
    Resolution &R = *It;
    if (Now < R.NextTry) {
      ++It;
      continue;
    }
    if (R.RetriesLeft > 0) {
      R.RetriesLeft--;
      R.NextTry = Now + R.RetryTimeOut;
      SendPacket(kRequest, *R.By, nullptr, R.Target.data(), kBroadcast);
      RequestsSent_++;
      ++It;
      continue;
    }
    // Given up: the waiters are told, their addresses left as they were.
    Signalled = Signalled || !R.Waiters.empty();
    Complete(R, nullptr);
    It = Resolutions_.erase(It);
  }
  Cache_.remove_if([Now](const Entry &Known) { return !Known.Static && Known.Expires != 0 && Now >= Known.Expires; });
  if (Signalled) {
    RunDeferredCalls();
  }
}

VOID EFIAPI ArpService::OnTimer(EFI_EVENT Event, VOID *Context)
{
  static_cast<ArpService *>(Context)->Tick();
}

} // namespace Host

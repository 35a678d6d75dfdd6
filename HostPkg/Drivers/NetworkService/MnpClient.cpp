/*
 * Runs a network service over one managed network child, configured for a single protocol type.
 * Open makes the child, then the events, and posts the first receive; after that OnReceived passes
 * good frames to OnFrame, recycles the buffer and posts the same token again, while OnTimer drives
 * Tick. Transmit gives an outgoing frame a record of its own, which OnSent frees. Close sets
 * Stopping_ and destroys the service's children first, then lets go of the MNP child, then of the
 * events.
 */
#include "MnpClient.h"

#include "Board.h"
#include "Events.h"
#include "ProtocolDatabase.h"

#include <cstring>

namespace Host {

MnpClient::MnpClient(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle)
    : ServiceBase(B, Controller, DriverHandle)
{
}

MnpClient::~MnpClient()
{
  // After Close both calls find nothing left, since each clears what it releases; after a failed
  // Open they close the events that were already made.
  CloseMnpChild();
  CloseEvents();
}

EFI_STATUS MnpClient::Open(UINT16 ProtocolType, UINT64 Period)
{
  Status_ = OpenMnpChild(ProtocolType);
  if (EFI_ERROR(Status_)) {
    CloseMnpChild();
    return Status_;
  }
  Events &E = Board_.Events();
  Status_ = E.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReceived, this, nullptr, &ReceiveToken_.Event);
  if (!EFI_ERROR(Status_)) {
    Status_ = E.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTimer, this, nullptr, &Timer_);
  }
  if (!EFI_ERROR(Status_)) {
    // Period counts 100 ns units, so 10000000 ticks once a second.
    Status_ = E.SetTimer(Timer_, TimerPeriodic, Period);
  }
  if (EFI_ERROR(Status_)) {
    CloseMnpChild();
    return Status_;
  }
  PostReceive();
  return Status_;
}

void MnpClient::Close()
{
  Stopping_ = true;
  // The children go while MnpChild_ is still set, because DestroyChild closes their opens on it.
  DestroyChildren();
  CloseMnpChild();
  CloseEvents();
}

void MnpClient::CloseEvents()
{
  Events &E = Board_.Events();
  if (Timer_ != nullptr) {
    E.CloseEvent(Timer_);
    Timer_ = nullptr;
  }
  if (ReceiveToken_.Event != nullptr) {
    E.CloseEvent(ReceiveToken_.Event);
    ReceiveToken_.Event = nullptr;
  }
  // The event's context is the record, so the event is closed before the record is freed.
  for (auto &Record : Sends_) {
    E.CloseEvent(Record->Token.Event);
  }
  Sends_.clear();
}

EFI_STATUS MnpClient::OpenMnpChild(UINT16 ProtocolType)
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
    // A null Mnp_ beside a set MnpChild_ tells CloseMnpChild that no open has to be undone and
    // only the child is left to destroy.
    Mnp_ = nullptr;
    return Status;
  }
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = ProtocolType;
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
  // Mac_ and the address copied in Transmit are both six bytes, so no other size can be served.
  if (Mode.HwAddressSize != kMacSize) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Mac_.data(), Mode.CurrentAddress.Addr, kMacSize);
  return EFI_SUCCESS;
}

void MnpClient::Detach()
{
  Stopping_ = true;
  DestroyChildren();
  if (Mnp_ != nullptr) {
    Mnp_->Configure(Mnp_, nullptr);
    Board_.Protocols().CloseProtocol(MnpChild_, &gEfiManagedNetworkProtocolGuid, DriverHandle_, Controller_);
  }
  // Clearing both fields turns the later CloseMnpChild into a no-op and makes Transmit and
  // PostReceive return at once.
  Mnp_ = nullptr;
  MnpChild_ = nullptr;
}

void MnpClient::CloseMnpChild()
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  // The child may be gone with its service already.
  VOID *Current = nullptr;
  // The child counts as ours only while its handle still carries the very interface that was
  // opened; otherwise both fields are dropped without a call through the old pointer.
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

void MnpClient::Transmit(const UINT8 *Destination, UINT16 ProtocolType, std::vector<UINT8> Packet)
{
  if (Mnp_ == nullptr) {
    return;
  }
  // The token points into the record, so the record must stay in place until OnSent. HeaderLength
  // stays 0, which leaves the media header to MNP. A 28-byte packet gives DataLength 28 and one
  // fragment of 28.
  auto Record = std::make_unique<Send>();
  Record->Service = this;
  Record->Packet = std::move(Packet);
  std::memcpy(Record->Destination.Addr, Destination, kMacSize);
  Record->Data.DestinationAddress = &Record->Destination;
  Record->Data.ProtocolType = ProtocolType;
  Record->Data.DataLength = UINT32(Record->Packet.size());
  Record->Data.FragmentCount = 1;
  Record->Data.FragmentTable[0] = {UINT32(Record->Packet.size()), Record->Packet.data()};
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

VOID EFIAPI MnpClient::OnSent(EFI_EVENT Event, VOID *Context)
{
  auto *Record = static_cast<Send *>(Context);
  MnpClient &Self = *Record->Service;
  Self.Board_.Events().CloseEvent(Event);
  // Removing the list entry frees the record that Context points to, so nothing may use it
  // afterwards.
  Self.Sends_.remove_if([Record](const std::unique_ptr<Send> &Item) { return Item.get() == Record; });
}

void MnpClient::PostReceive()
{
  if (Stopping_ || Mnp_ == nullptr) {
    return;
  }
  // Cleared so that OnReceived can't take the previous frame's buffer for a new one.
  ReceiveToken_.Packet.RxData = nullptr;
  Mnp_->Receive(Mnp_, &ReceiveToken_);
}

VOID EFIAPI MnpClient::OnReceived(EFI_EVENT Event, VOID *Context)
{
  auto &Self = *static_cast<MnpClient *>(Context);
  const EFI_STATUS Status = Self.ReceiveToken_.Status;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Self.ReceiveToken_.Packet.RxData;
  if (!EFI_ERROR(Status) && Rx != nullptr) {
    Self.OnFrame(*Rx);
    Self.Board_.Events().SignalEvent(Rx->RecycleEvent);
  }
  // A reset of the MNP child completes the pending token with EFI_ABORTED, and posting again would
  // work against the teardown. Other errors still post the next receive.
  if (Status != EFI_ABORTED) {
    Self.PostReceive();
  }
  Self.RunDeferredCalls();
}

VOID EFIAPI MnpClient::OnTimer(EFI_EVENT Event, VOID *Context)
{
  static_cast<MnpClient *>(Context)->Tick();
}

} // namespace Host

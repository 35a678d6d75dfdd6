// The managed network service of one network controller: the service binding that
// makes children, and the work on the simple network interface they share. Frames are
// read by Poll (a child's, the background timer's, or the idle wait's when a frame
// arrives) and offered to every configured child; each delivered frame has its own
// recycle event and stays valid until it is signalled, whatever becomes of its child.
// Every completion is followed by a run of the deferred calls.
#pragma once

#include <Uefi.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

namespace Host {

class Board;
class MnpChild;

class MnpService {
public:
  // The background poll: every tick of the board's timer.
  static constexpr UINT64 kPollPeriod = 100000;

  MnpService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_SIMPLE_NETWORK_PROTOCOL *Snp);
  ~MnpService();
  MnpService(const MnpService &) = delete;
  MnpService &operator=(const MnpService &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_SERVICE_BINDING_PROTOCOL *ServiceBinding() { return &Binding_.Protocol; }
  EFI_HANDLE Controller() const { return Controller_; }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp() { return Snp_; }
  Board &Owner() { return Board_; }

  EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle);
  MnpChild *ChildOn(EFI_HANDLE ChildHandle);
  std::vector<EFI_HANDLE> ChildHandles() const;
  // Delivered frames not yet recycled.
  size_t Outstanding() const { return Deliveries_.size(); }

  // Reads the device: transmit completions, then every frame waiting. True when
  // something was processed.
  bool Poll();
  // Sends a child's frame now; the token completes at a later poll.
  EFI_STATUS Send(MnpChild &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  // Aborts the child's pending transmits (one token or all); whether one was found.
  bool AbortSends(MnpChild &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  bool HasSend(const MnpChild &Child, const EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) const;
  // The receive filters of the device for what the configured children want.
  void UpdateFilters();
  // The receive data of a frame handed to a child, with its own recycle event.
  EFI_MANAGED_NETWORK_RECEIVE_DATA *MakeDelivery(const std::vector<UINT8> &Frame, bool Broadcast, bool Multicast,
                                                 bool Promiscuous, bool Timestamp);
  void RunDeferredCalls();
  // Signals a completed token's event.
  void Signal(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status);

private:
  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    MnpService *Self;
  };
  struct PendingSend {
    MnpChild *Child; // null once the token was aborted
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token;
    std::unique_ptr<std::vector<UINT8>> Frame;
  };
  struct Delivery {
    MnpService *Service;
    std::vector<UINT8> Frame;
    EFI_MANAGED_NETWORK_RECEIVE_DATA RxData;
  };

  static EFI_STATUS EFIAPI BindingCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
  static EFI_STATUS EFIAPI BindingDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
  static VOID EFIAPI OnPollTimer(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnArrival(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context);

  // Takes back the buffers the device has sent; true when one completed.
  bool CollectSent();
  void Dispatch(const std::vector<UINT8> &Frame);

  Board &Board_;
  EFI_HANDLE Controller_;
  EFI_HANDLE DriverHandle_;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp_;
  BindingRecord Binding_{};
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  EFI_EVENT PollTimer_ = nullptr;
  EFI_EVENT Arrival_ = nullptr;
  bool Polling_ = false;
  std::list<std::unique_ptr<MnpChild>> Children_;
  std::list<PendingSend> Sends_;
  std::map<Delivery *, std::unique_ptr<Delivery>> Deliveries_;
  std::vector<UINT8> ReceiveBuffer_;
};

} // namespace Host

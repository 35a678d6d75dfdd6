// The managed network service of one network controller: the service binding that
// makes children, and the work on the simple network interface they share. Frames are
// read by Poll (a child's, the background timer's, or the idle wait's when a frame
// arrives) and offered to every configured child; each delivered frame has its own
// recycle event and stays valid until it is signalled, whatever becomes of its child.
// Every completion is followed by a run of the deferred calls.
//
// A VLAN's service shares its controller's service: its frames go out through the
// controller's device with the 802.1Q tag of its id and priority, and the controller's
// service hands it the frames tagged with its id, tag removed. Tagged frames of an id
// no VLAN has are dropped and counted; untagged ones stay with the controller's own
// children. The controller's service keeps the controller's VLAN configuration.
#pragma once

#include "ChildService.h"
#include "ServiceBase.h"

#include <Uefi.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

namespace Host {

class Board;
class MnpChild;
class VlanConfig;

class MnpService : public ChildService<MnpService, MnpChild, ServiceBase> {
public:
  // The background poll: every tick of the board's timer.
  static constexpr UINT64 kPollPeriod = 100000;

  MnpService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_SIMPLE_NETWORK_PROTOCOL *Snp);
  // The service of a VLAN of Parent's controller, on the VLAN's handle.
  MnpService(MnpService &Parent, EFI_HANDLE VlanHandle, UINT16 VlanId, UINT8 Priority);
  ~MnpService() override;
  MnpService(const MnpService &) = delete;
  MnpService &operator=(const MnpService &) = delete;

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp() { return Snp_; }
  // The controller's VLAN configuration (none on a VLAN's service).
  VlanConfig *VlanConfiguration() { return VlanConfiguration_.get(); }

  // Delivered frames not yet recycled.
  size_t Outstanding() const { return Deliveries_.size(); }
  bool IsVlan() const { return Parent_ != nullptr; }
  UINT16 VlanId() const { return VlanId_; }
  UINT8 Priority() const { return Priority_; }
  void SetPriority(UINT8 Priority) { Priority_ = Priority; }
  // Tagged frames dropped because no VLAN has their id.
  UINT64 UnknownVlanDropped() const { return UnknownVlan_; }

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
  // Signals a completed token's event.
  void Signal(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status);

private:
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

  static VOID EFIAPI OnPollTimer(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnArrival(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context);

  EFI_HANDLE AnchorHandle() const override { return Controller_; }
  const EFI_GUID *AnchorProtocol() const override { return Anchor_; }
  void EndChild(MnpChild &Child) override;
  void ChildEnded() override;
  // Takes back the buffers the device has sent; true when one completed.
  bool CollectSent();
  void Dispatch(const std::vector<UINT8> &Frame);
  void Offer(const std::vector<UINT8> &Frame);
  // The controller's service and the services of its VLANs.
  std::vector<MnpService *> Services();
  EFI_STATUS Transmit(MnpChild &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token,
                      std::unique_ptr<std::vector<UINT8>> Frame, bool BuildHeader);

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp_;
  EFI_EVENT PollTimer_ = nullptr;
  EFI_EVENT Arrival_ = nullptr;
  bool Polling_ = false;
  std::list<PendingSend> Sends_;
  std::map<Delivery *, std::unique_ptr<Delivery>> Deliveries_;
  std::vector<UINT8> ReceiveBuffer_;
  // The protocol of Controller_ that children open: the simple network, or a VLAN's path.
  const EFI_GUID *Anchor_ = &gEfiSimpleNetworkProtocolGuid;
  MnpService *Parent_ = nullptr;
  std::vector<MnpService *> Vlans_;
  UINT16 VlanId_ = 0;
  UINT8 Priority_ = 0;
  UINT64 UnknownVlan_ = 0;
  std::unique_ptr<VlanConfig> VlanConfiguration_;
};

} // namespace Host

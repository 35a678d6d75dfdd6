// One child of the managed network service: an EFI_MANAGED_NETWORK_PROTOCOL on a child
// handle with its configuration, the receive requests it posted, the frames waiting
// for one (a bounded queue: the oldest goes first) and the groups it joined.
#pragma once

#include <Uefi.h>
#include <Protocol/ManagedNetwork.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

namespace Host {

class MnpService;

class MnpChild {
public:
  // Frames kept while no receive is posted; beyond it the oldest is dropped.
  static constexpr size_t kQueueLimit = 128;

  struct Flags {
    bool Broadcast = false;
    bool Multicast = false;
    bool Promiscuous = false;
  };

  MnpChild(MnpService &Service, EFI_HANDLE Handle);
  ~MnpChild();
  MnpChild(const MnpChild &) = delete;
  MnpChild &operator=(const MnpChild &) = delete;

  EFI_MANAGED_NETWORK_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }
  void SetHandle(EFI_HANDLE Handle) { Handle_ = Handle; }
  bool Configured() const { return Configured_; }
  const EFI_MANAGED_NETWORK_CONFIG_DATA &Config() const { return Config_; }
  const std::vector<std::array<UINT8, 6>> &Groups() const { return Groups_; }
  size_t Queued() const { return Queue_.size(); }
  UINT64 QueueDropped() const { return QueueDropped_; }

  // Whether this child takes a frame, and the flags it gets with it.
  bool Wants(const std::vector<UINT8> &Frame, bool ForStation, Flags &Out) const;
  // A frame for this child: into a posted receive, else onto the queue.
  void Offer(const std::vector<UINT8> &Frame, const Flags &With);
  // Drops queued frames older than the configured time-out.
  void AgeQueue(UINT64 Now);
  // Aborts every posted receive and the child's transmits; drops the queue and groups.
  void Reset();

  static MnpChild *From(EFI_MANAGED_NETWORK_PROTOCOL *This);

private:
  struct Instance {
    EFI_MANAGED_NETWORK_PROTOCOL Protocol;
    MnpChild *Self;
  };
  struct QueuedFrame {
    std::vector<UINT8> Frame;
    Flags With;
    UINT64 Arrived;
  };

  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                       EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                       EFI_SIMPLE_NETWORK_MODE *SnpModeData);
  static EFI_STATUS EFIAPI Configure(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                     EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
  static EFI_STATUS EFIAPI McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                        EFI_MAC_ADDRESS *MacAddress);
  static EFI_STATUS EFIAPI Groups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress);
  static EFI_STATUS EFIAPI Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  static EFI_STATUS EFIAPI Receive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  static EFI_STATUS EFIAPI Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  static EFI_STATUS EFIAPI Poll(EFI_MANAGED_NETWORK_PROTOCOL *This);

  bool InGroup(const UINT8 *Mac) const;
  bool HasReceive(const EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) const;
  void Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, const std::vector<UINT8> &Frame, const Flags &With);
  // Posted receives and transmits of this child (one token, or all with none), aborted.
  bool AbortTokens(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);

  MnpService &Service_;
  EFI_HANDLE Handle_;
  Instance Instance_{};
  bool Configured_ = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config_{};
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> Receives_;
  std::deque<QueuedFrame> Queue_;
  UINT64 QueueDropped_ = 0;
  std::vector<std::array<UINT8, 6>> Groups_;
};

} // namespace Host

// The DHCPv4 service of one network controller, over an MNP child of its own for IPv4
// frames. The exchange and the lease belong to the service: one child at a time is
// configured and runs it, and every child's GetModeData reports it (so a child made
// after another bound sees the lease). DISCOVER takes the first usable OFFER at once;
// REQUEST, ACK binds; a NAK to a REQUEST starts over with a DISCOVER, at most once per
// discover try. Each message is sent again when its time-out passes, as often as the
// try counts say, and then the exchange gives up: every Start, RenewRebind or Stop ends,
// and its event is signalled once. Stop and a child's end send nothing: the lease stays
// with the board until Release. Replies with the wrong op, xid, client MAC or cookie, a
// broken option walk, an unusable address or mask, or from another server are ignored.
#pragma once

#include "ChildService.h"
#include "MnpClient.h"
#include "Dhcp4Packet.h"

#include <Uefi.h>
#include <Protocol/Dhcp4.h>

#include <array>
#include <optional>
#include <list>
#include <memory>
#include <random>
#include <vector>

namespace Host {

class Board;
class Dhcp4Instance;

class Dhcp4Service : public ChildService<Dhcp4Service, Dhcp4Instance, MnpClient> {
public:
  // A zero try count takes these tries with their time-outs (seconds); a try count
  // without time-outs takes the first ones of the list, 64 s after its end. A time-out
  // of zero is one second.
  static constexpr UINT32 kDefaultTimeouts[] = {4, 8, 16, 32};
  static constexpr UINT32 kDefaultTries = 4;
  static constexpr UINT64 kSecond = 10000000;
  // The retransmission timer: every tick of the board's timer.
  static constexpr UINT64 kTimerPeriod = 100000;
  // Messages the board sends are padded to the BOOTP minimum.
  static constexpr size_t kMinSent = 300;

  Dhcp4Service(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle);
  ~Dhcp4Service() override;
  Dhcp4Service(const Dhcp4Service &) = delete;
  Dhcp4Service &operator=(const Dhcp4Service &) = delete;

  EFI_DHCP4_STATE State() const { return State_; }
  const Dhcp4::Ipv4 &ClientAddress() const { return Client_; }

  // The members of EFI_DHCP4_PROTOCOL that work on the exchange.
  void FillModeData(const Dhcp4Instance &By, EFI_DHCP4_MODE_DATA &Mode) const;
  EFI_STATUS Configure(Dhcp4Instance &By, const EFI_DHCP4_CONFIG_DATA *Data);
  EFI_STATUS Start(Dhcp4Instance &By, EFI_EVENT CompletionEvent);
  EFI_STATUS RenewRebind(Dhcp4Instance &By, bool Rebind, EFI_EVENT CompletionEvent);
  EFI_STATUS Release(Dhcp4Instance &By);
  EFI_STATUS Stop(Dhcp4Instance &By);

private:
  enum class Outcome { Running, Bound, Failed, TimedOut, Aborted };

  bool Running() const;
  UINT32 Tries() const;
  UINT64 TimeoutOf(UINT32 Try) const;
  // Starts or ends a phase of the exchange.
  void Begin(EFI_DHCP4_STATE Phase);
  void End(Outcome How, EFI_DHCP4_STATE Next);
  // Runs the exchange (its event set) to its end when the caller gave no event.
  EFI_STATUS Run(EFI_EVENT CompletionEvent, EFI_DHCP4_STATE Phase);
  std::vector<UINT8> Message(UINT8 Type) const;
  void SendCurrent();
  void SendFrame(const Dhcp4::Ipv4 &Source, const Dhcp4::Ipv4 &Destination, const UINT8 *DestinationMac,
                 const std::vector<UINT8> &Dhcp);
  void HandleFrame(const UINT8 *Source, const UINT8 *Datagram, size_t Length);
  void Bind(const Dhcp4::Reply &R, const UINT8 *Message, size_t Length, const UINT8 *Source);
  // Forgets the lease: refused by its server, released or ended.
  void DropLease();
  void OnFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx) override;
  void Tick() override;
  void EndChild(Dhcp4Instance &Child) override;

  std::mt19937 Random_;

  // The configured child, and the exchange.
  Dhcp4Instance *Active_ = nullptr;
  EFI_DHCP4_STATE State_ = Dhcp4Stopped;
  Outcome Outcome_ = Outcome::Running;
  EFI_EVENT Completion_ = nullptr;
  UINT32 Xid_ = 0;
  UINT32 Try_ = 0;
  UINT32 Restarts_ = 0;
  UINT64 Started_ = 0;
  UINT64 Deadline_ = 0;
  Dhcp4::Ipv4 Offered_{};
  Dhcp4::Ipv4 OfferServer_{};

  // The lease.
  Dhcp4::Ipv4 Client_{};
  Dhcp4::Ipv4 Server_{};
  Dhcp4::Ipv4 Router_{};
  Dhcp4::Ipv4 Mask_{};
  UINT32 LeaseTime_ = 0;
  std::optional<UINT64> LeaseEnd_; // none for a lease that never ends
  std::array<UINT8, 6> ServerMac_{};
  std::vector<UINT8> Reply_; // an EFI_DHCP4_PACKET
};

} // namespace Host

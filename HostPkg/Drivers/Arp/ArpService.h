// The ARP service of one network controller, over an MNP child of its own: the cache
// of address mappings (bounded: the oldest learnt entry goes first), the resolutions
// under way (one per target, one request on the wire per retry, joined by every later
// request for it), and the answers to requests for any configured station address.
// Packets of wrong types or lengths are ignored. Completions are followed by a run of
// the deferred calls.
#pragma once

#include "ChildService.h"
#include "MnpClient.h"

#include <Uefi.h>
#include <Protocol/Arp.h>

#include <array>
#include <list>
#include <memory>
#include <vector>

namespace Host {

class ArpInstance;
class Board;

class ArpService : public ChildService<ArpService, ArpInstance, MnpClient> {
public:
  // Defaults of a zero count or time-out in an instance's configuration.
  static constexpr UINT32 kDefaultRetryCount = 2;           // requests after the first
  static constexpr UINT64 kDefaultRetryTimeOut = 10000000;  // 1 s between requests
  static constexpr UINT64 kDefaultEntryTimeOut = 200000000; // a learnt entry lives 20 s
  static constexpr size_t kCacheLimit = 256;
  // The retry and ageing timer: every tick of the board's timer.
  static constexpr UINT64 kTimerPeriod = 100000;

  struct Entry {
    std::vector<UINT8> Sw;
    std::array<UINT8, 6> Hw{};
    UINT16 SwType = 0;
    bool Deny = false;
    bool Static = false;
    UINT64 Expires = 0; // board clock; 0 never
    UINT64 Lifetime = 0;
  };

  ArpService(Board &B, EFI_HANDLE Controller, EFI_HANDLE DriverHandle);
  ~ArpService() override;
  ArpService(const ArpService &) = delete;
  ArpService &operator=(const ArpService &) = delete;

  const std::array<UINT8, 6> &StationMac() const { return Mac_; }

  std::list<Entry> &Cache() { return Cache_; }
  Entry *FindEntry(UINT16 SwType, const UINT8 *Sw, size_t Length);
  // Adds or replaces an entry (the oldest learnt one goes when the cache is full) and
  // completes a resolution waiting for its address.
  void Learn(Entry NewEntry);
  // Starts a resolution for Target or joins the one under way; Event (may be null) is
  // signalled with Out filled on success, or left alone when it gives up.
  EFI_STATUS Resolve(ArpInstance &By, const std::vector<UINT8> &Target, EFI_EVENT Event, UINT8 *Out);
  // Drops the instance's waiters (for a target, an event, or all), signalling them.
  bool CancelWaiters(ArpInstance &By, const UINT8 *Target, EFI_EVENT Event);
  // Requests on the wire so far, for tests.
  UINT64 RequestsSent() const { return RequestsSent_; }

private:
  struct Waiter {
    ArpInstance *By;
    EFI_EVENT Event;
    UINT8 *Out;
  };
  struct Resolution {
    std::vector<UINT8> Target;
    UINT16 SwType;
    ArpInstance *By; // whose station address asks
    UINT32 RetriesLeft;
    UINT64 RetryTimeOut;
    UINT64 NextTry;
    std::vector<Waiter> Waiters;
  };

  void HandlePacket(const UINT8 *Packet, UINT32 Length);
  ArpInstance *StationFor(UINT16 SwType, const UINT8 *Sw, size_t Length);
  void SendPacket(UINT16 Operation, const ArpInstance &From, const UINT8 *TargetHw, const UINT8 *TargetSw,
                  const UINT8 *Destination);
  void Complete(Resolution &Done, const UINT8 *Hw);
  void OnFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx) override;
  void Tick() override;
  void EndChild(ArpInstance &Child) override;

  std::list<Entry> Cache_;
  std::list<Resolution> Resolutions_;
  UINT64 RequestsSent_ = 0;
};

} // namespace Host

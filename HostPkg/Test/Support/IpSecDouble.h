// An IPsec2 protocol for tests of the IP drivers, installed on a handle of its own when
// a test says. Each call takes the next action of the test's script (the default one
// when the script has run out): pass the datagram through (the same table back), hand
// back copies of its fragments cut at other places, fail with a chosen status, or hand
// back tunnel mode (a zero header, no options, and the payload as the inner datagram).
// It records every call as it came (direction, header in network order, options,
// fragments), and each recycle event it hands out counts its signals, so that a test
// can check that every one was signalled exactly once. Never part of the board.
#pragma once

#include <Uefi.h>
#include <Protocol/IpSec2.h>

#include <deque>
#include <list>
#include <memory>
#include <vector>

namespace Host {
class Board;
}

namespace Host::Test {

class IpSecDouble {
public:
  enum class Action { PassThrough, Recut, Fail, Tunnel };

  struct Call {
    bool Ext = true; // ProcessExt, or Process
    EFI_HANDLE Nic = nullptr;
    UINT8 IpVersion = 0;
    EFI_IPSEC_TRAFFIC_DIR Direction = EfiIPsecInBound;
    std::vector<UINT8> Header; // 20 bytes as given
    UINT8 LastHead = 0;
    std::vector<UINT8> Options;
    std::vector<std::vector<UINT8>> Fragments;
    Action Taken = Action::PassThrough;
  };

  explicit IpSecDouble(Board &B);
  ~IpSecDouble();
  IpSecDouble(const IpSecDouble &) = delete;
  IpSecDouble &operator=(const IpSecDouble &) = delete;

  EFI_STATUS Install();
  EFI_STATUS Uninstall();
  EFI_IPSEC2_PROTOCOL *Protocol() { return &Record_.Protocol; }

  // The actions of the next calls, in order; then Default.
  void Script(std::vector<Action> Actions) { Script_.assign(Actions.begin(), Actions.end()); }
  void SetDefault(Action A) { Default_ = A; }
  void SetFailure(EFI_STATUS Status) { Failure_ = Status; }
  // Sets DisabledFlag and signals DisabledEvent.
  void SetDisabled(bool Disabled);

  const std::vector<Call> &Calls() const { return Calls_; }
  // Recycle events handed out, those signalled at least once, and those signalled more
  // than once.
  size_t HandedOut() const { return Handouts_.size(); }
  size_t Recycled() const;
  size_t SignalledTwice() const;
  bool AllRecycledOnce() const { return Recycled() == HandedOut() && SignalledTwice() == 0; }

private:
  struct Record {
    EFI_IPSEC2_PROTOCOL Protocol;
    IpSecDouble *Self;
  };
  // What one recycle event keeps alive: the table and buffers handed back.
  struct Handout {
    IpSecDouble *Owner = nullptr;
    EFI_EVENT Event = nullptr;
    unsigned Signals = 0;
    std::vector<std::vector<UINT8>> Buffers;
    std::vector<EFI_IPSEC_FRAGMENT_DATA> Table;
  };

  static EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer, VOID *IpHead,
                                      UINT8 *LastHead, VOID **ExtHdrs, UINT32 *ExtHdrsLen,
                                      EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                      EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal);
  static EFI_STATUS EFIAPI Process(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer, VOID *IpHead,
                                   UINT8 *LastHead, VOID **OptionsBuffer, UINT32 *OptionsLength,
                                   EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                   EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal);
  static VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context);

  EFI_STATUS Handle(bool Ext, EFI_HANDLE Nic, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead, VOID **Options,
                    UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **Table, UINT32 *Count,
                    EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal);
  // A new handout with its event, holding Buffers as its table.
  Handout *HandOut(std::vector<std::vector<UINT8>> Buffers);

  Board &Board_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::deque<Action> Script_;
  Action Default_ = Action::PassThrough;
  EFI_STATUS Failure_ = EFI_ACCESS_DENIED;
  std::vector<Call> Calls_;
  std::list<std::unique_ptr<Handout>> Handouts_;
};

} // namespace Host::Test

// An in-process wire: what the board sends goes to a listener on the other end (a test
// peer), which answers by putting frames on the wire towards the board. The link can be
// pulled and completions held, so that tests decide every step on the manual clock.
#pragma once

#include "NetworkBackend.h"

#include <deque>
#include <functional>

namespace Host {

class WireBackend : public NetworkBackend {
public:
  // Frames waiting for the board beyond this are dropped, as a full receive ring would.
  static constexpr size_t kQueueLimit = 4096;

  explicit WireBackend(UINT32 Mtu = 1500) : Mtu_(Mtu) {}

  using Listener = std::function<void(const std::vector<UINT8> &Frame)>;
  // The other end: called with every frame the board sends while the link is up.
  void Attach(Listener Peer) { Peer_ = std::move(Peer); }
  // A frame towards the board; false when it was dropped (link down or queue full).
  bool Put(std::vector<UINT8> Frame);
  void SetLinkUp(bool Up) { Up_ = Up; }
  void HoldCompletions(bool Hold) { Held_ = Hold; }
  size_t Waiting() const { return Queue_.size(); }
  UINT64 Dropped() const { return Dropped_; }

  std::string Name() const override { return "wire"; }
  UINT32 Mtu() override { return Mtu_; }
  bool LinkUp() override { return Up_; }
  EFI_STATUS Send(const UINT8 *Frame, size_t Length) override;
  bool Receive(std::vector<UINT8> &Frame) override;
  bool CompletionsHeld() const override { return Held_; }

private:
  UINT32 Mtu_;
  bool Up_ = true;
  bool Held_ = false;
  Listener Peer_;
  std::deque<std::vector<UINT8>> Queue_;
  UINT64 Dropped_ = 0;
};

} // namespace Host

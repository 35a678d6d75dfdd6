/*
 * Joins the board to one listener by direct calls and a queue: Send hands the listener a copy of
 * the frame at once, and Put queues frames that Receive takes in order.
 */
#include "WireBackend.h"

namespace Host {

bool WireBackend::Put(std::vector<UINT8> Frame)
{
  // Frames queued before the link went down can still be received.
  if (!Up_ || Queue_.size() >= kQueueLimit) {
    Dropped_++;
    return false;
  }
  Queue_.push_back(std::move(Frame));
  return true;
}

EFI_STATUS WireBackend::Send(const UINT8 *Frame, size_t Length)
{
  // A pulled cable loses the frame; the sender cannot tell.
  if (!Up_ || !Peer_) {
    return EFI_SUCCESS;
  }
  Peer_(std::vector<UINT8>(Frame, Frame + Length));
  return EFI_SUCCESS;
}

bool WireBackend::Receive(std::vector<UINT8> &Frame)
{
  if (Queue_.empty()) {
    return false;
  }
  Frame = std::move(Queue_.front());
  Queue_.pop_front();
  return true;
}

} // namespace Host

// A network controller of the board: a handle whose device path ends in the
// controller's MAC address node, carrying the host NIC protocol, over a back end. It
// reads the back end's frames into a bounded ring, dropping runts and frames longer
// than the MTU allows, and counts what it drops.
#pragma once

#include "HostNic.h"
#include "NetworkBackend.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

namespace Host {

class Board;

using MacBytes = std::array<UINT8, 6>;

class NicDevice {
public:
  static constexpr size_t kHeaderSize = 14;
  // A frame may carry one VLAN tag beyond the MTU and header.
  static constexpr size_t kVlanTagSize = 4;
  static constexpr size_t kRingLimit = 512;

  NicDevice(Board &B, std::unique_ptr<NetworkBackend> Backend, UINT32 Index, const MacBytes &Mac);
  ~NicDevice();
  NicDevice(const NicDevice &) = delete;
  NicDevice &operator=(const NicDevice &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_STATUS InstallStatus() const { return InstallStatus_; }
  NetworkBackend &Backend() { return *Backend_; }
  UINT32 Index() const { return Index_; }
  const MacBytes &Mac() const { return Mac_; }
  Board &Owner() { return Board_; }

  // PciRoot(0x0)/Pci(0x4,INDEX)/MAC(MAC,0x1) for controller INDEX (0-7; 8 and on take
  // the next device number).
  static std::vector<UINT8> DevicePathFor(UINT32 Index, const MacBytes &Mac);

  // The MTU frames are checked against: the back end's, read when the controller is
  // made and again at each initialisation of its interface.
  UINT32 Mtu() const { return Mtu_; }
  UINT32 RefreshMtu();

  // Reads what the back end has into the ring; the number of frames kept.
  size_t Pump();
  bool HasFrame() const { return !Ring_.empty(); }
  // The oldest frame of the ring (after a pump); false when none waits.
  bool TakeFrame(std::vector<UINT8> &Frame);
  // The oldest frame, left in the ring; nullptr when none waits.
  const std::vector<UINT8> *PeekFrame() const { return Ring_.empty() ? nullptr : &Ring_.front(); }

  // Signalled when the board's idle wait finds frames (so they are handled at once).
  void SetArrivalEvent(EFI_EVENT Event) { ArrivalEvent_ = Event; }

  UINT64 Undersize() const { return Undersize_; }
  UINT64 Oversize() const { return Oversize_; }
  UINT64 Dropped() const { return Dropped_; }

private:
  Board &Board_;
  std::unique_ptr<NetworkBackend> Backend_;
  UINT32 Index_;
  MacBytes Mac_;
  UINT32 Mtu_ = 0;
  std::vector<UINT8> DevicePath_;
  HOST_NIC_PROTOCOL Protocol_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS InstallStatus_ = EFI_NOT_STARTED;
  std::deque<std::vector<UINT8>> Ring_;
  EFI_EVENT ArrivalEvent_ = nullptr;
  UINT64 WatchId_ = 0;
  UINT64 Undersize_ = 0;
  UINT64 Oversize_ = 0;
  UINT64 Dropped_ = 0;
};

} // namespace Host

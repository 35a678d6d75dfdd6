// The board's network controllers: one per [nic] section and --nic option, each over
// its TAP device, with the drivers that start on them.
#pragma once

#include "BoardConfig.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class Board;
class NicDevice;
class SimpleNetworkDriver;
class ManagedNetworkDriver;
class ArpDriver;
class Dhcp4Driver;

class BoardNetwork {
public:
  // Nullptr with Error naming the device and the reason when a TAP cannot be opened.
  static std::unique_ptr<BoardNetwork> Start(Board &B, const std::vector<NicConfig> &Nics,
                                             const std::filesystem::path &StateDir, std::string &Error);
  ~BoardNetwork();
  BoardNetwork(const BoardNetwork &) = delete;
  BoardNetwork &operator=(const BoardNetwork &) = delete;

  const std::vector<std::unique_ptr<NicDevice>> &Devices() const { return Devices_; }

private:
  explicit BoardNetwork(Board &B);
  // Whether the DHCPv4 service may start on a controller: a network controller whose
  // service is on or due, or a device below one (a VLAN).
  bool DhcpAllowed(EFI_HANDLE Controller);
  static VOID EFIAPI OnDhcpDue(EFI_EVENT Event, VOID *Context);

  struct DhcpLater {
    BoardNetwork *Network;
    EFI_HANDLE Controller;
    EFI_EVENT Timer;
  };

  Board &Board_;
  // The drivers outlive the controllers, which are disconnected as they go.
  std::unique_ptr<SimpleNetworkDriver> SimpleNetwork_;
  std::unique_ptr<ManagedNetworkDriver> ManagedNetwork_;
  std::unique_ptr<ArpDriver> Arp_;
  std::unique_ptr<Dhcp4Driver> Dhcp4_;
  std::vector<std::unique_ptr<NicDevice>> Devices_;
  // Per controller, whether its DHCPv4 service is on now.
  std::vector<bool> DhcpOn_;
  std::vector<std::unique_ptr<DhcpLater>> Later_;
};

} // namespace Host

/*
 * Brings up the board's network controllers and decides on which of them DHCPv4 may run. Start
 * makes a device over a TAP backend for each configured controller and records its DHCP flag, so
 * Devices_ and DhcpOn_ share one index. DhcpAllowed, handed to the DHCPv4 driver as a callback,
 * traces a handle back to a device and returns that flag. For a delayed service the flag starts
 * false, until a timer runs OnDhcpDue, which sets it and connects the controller again.
 */
#include "BoardNetwork.h"

#include "ArpDriver.h"
#include "Board.h"
#include "Dhcp4Driver.h"
#include "DriverModel.h"
#include "Events.h"
#include "ManagedNetworkDriver.h"
#include "NicDevice.h"
#include "SimpleNetworkDriver.h"
#include "ProtocolDatabase.h"
#include "TapBackend.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>

#include <cstdint>
#include <cstring>

namespace Host {

BoardNetwork::BoardNetwork(Board &B)
    : Board_(B), SimpleNetwork_(std::make_unique<SimpleNetworkDriver>(B)),
      ManagedNetwork_(std::make_unique<ManagedNetworkDriver>(B)), Arp_(std::make_unique<ArpDriver>(B)),
      Dhcp4_(std::make_unique<Dhcp4Driver>(B))
{
  Dhcp4_->SetAllowed([this](EFI_HANDLE Controller) { return DhcpAllowed(Controller); });
}

BoardNetwork::~BoardNetwork()
{
  // The timers go first: OnDhcpDue uses both the DhcpLater object and this network. The driver
  // members outlive this body, so the devices end while the drivers still exist.
  for (auto &Later : Later_) {
    Board_.Events().CloseEvent(Later->Timer);
  }
  Later_.clear();
  Devices_.clear();
}

namespace {

// The bytes of a device path's first instance before its end node.
size_t PathBytes(const VOID *Path)
{
  return FindDevicePathEnd(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), SIZE_MAX, true).Offset;
}

} // namespace

bool BoardNetwork::DhcpAllowed(EFI_HANDLE Controller)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  VOID *Path = nullptr;
  if (EFI_ERROR(Protocols.HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path))) {
    return false;
  }
  for (size_t Index = 0; Index < Devices_.size(); Index++) {
    VOID *Own = nullptr;
    if (Devices_[Index]->Handle() == Controller) {
      return DhcpOn_[Index];
    }
    if (EFI_ERROR(Protocols.HandleProtocol(Devices_[Index]->Handle(), &gEfiDevicePathProtocolGuid, &Own))) {
      continue;
    }
    // A device below the controller: its path starts with the controller's, end node aside.
    const size_t Length = PathBytes(Own);
    // The length test keeps memcmp within Path. It is strict: if Own has 30 bytes, a Path of 30
    // never matches, while one of 67 with the same first 30 does.
    if (PathBytes(Path) > Length && std::memcmp(Own, Path, Length) == 0) {
      return DhcpOn_[Index];
    }
  }
  return false;
}

VOID EFIAPI BoardNetwork::OnDhcpDue(EFI_EVENT Event, VOID *Context)
{
  auto *Later = static_cast<DhcpLater *>(Context);
  BoardNetwork &Self = *Later->Network;
  for (size_t Index = 0; Index < Self.Devices_.size(); Index++) {
    if (Self.Devices_[Index]->Handle() == Later->Controller) {
      Self.DhcpOn_[Index] = true;
    }
  }
  // The flag must be set before this call, since DhcpAllowed would otherwise still refuse the
  // controller.
  Self.Board_.Drivers().ConnectController(Later->Controller, nullptr, nullptr, TRUE);
}

std::unique_ptr<BoardNetwork> BoardNetwork::Start(Board &B, const std::vector<NicConfig> &Nics,
                                                  const std::filesystem::path &StateDir, std::string &Error)
{
  std::unique_ptr<BoardNetwork> Network(new BoardNetwork(B));
  for (const NicConfig &Nic : Nics) {
    auto Tap = TapBackend::Open(Nic.Tap, Error);
    if (Tap == nullptr) {
      return nullptr;
    }
    const UINT32 Index = UINT32(Network->Devices_.size());
    const MacBytes Mac = Nic.Mac.value_or(DefaultNicMac(StateDir, Index));
    auto Device = std::make_unique<NicDevice>(B, std::move(Tap), Index, Mac);
    if (EFI_ERROR(Device->InstallStatus())) {
      Error = "cannot make the network controller of " + Nic.Tap;
      return nullptr;
    }
    Network->Devices_.push_back(std::move(Device));
    Network->DhcpOn_.push_back(Nic.Dhcp4 == NicConfig::Dhcp::On);
    if (Nic.Dhcp4 != NicConfig::Dhcp::Later) {
      continue;
    }
    // The event holds a raw pointer to this heap object, whose address stays the same as Later_
    // grows.
    auto Later = std::make_unique<DhcpLater>(DhcpLater{Network.get(), Network->Devices_.back()->Handle(), nullptr});
    Events &E = B.Events();
    // The timer counts units of 100 ns, so 5 seconds become 50000000. Without the cast to UINT64,
    // 430 seconds would already overflow 32 bits.
    if (EFI_ERROR(E.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDhcpDue, Later.get(), nullptr,
                                &Later->Timer)) ||
        EFI_ERROR(E.SetTimer(Later->Timer, TimerRelative, UINT64(Nic.DhcpDelay) * 10000000))) {
      Error = "cannot arm the DHCPv4 timer of " + Nic.Tap;
      return nullptr;
    }
    Network->Later_.push_back(std::move(Later));
  }
  // The boot's connect starts the drivers on them.
  return Network;
}

} // namespace Host

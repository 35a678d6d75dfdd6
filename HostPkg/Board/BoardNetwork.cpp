#include "BoardNetwork.h"

#include "ArpDriver.h"
#include "Board.h"
#include "ManagedNetworkDriver.h"
#include "NicDevice.h"
#include "SimpleNetworkDriver.h"
#include "TapBackend.h"

namespace Host {

BoardNetwork::BoardNetwork(Board &B)
    : Board_(B), SimpleNetwork_(std::make_unique<SimpleNetworkDriver>(B)),
      ManagedNetwork_(std::make_unique<ManagedNetworkDriver>(B)), Arp_(std::make_unique<ArpDriver>(B))
{
}

BoardNetwork::~BoardNetwork()
{
  Devices_.clear();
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
  }
  // The boot's connect starts the drivers on them.
  return Network;
}

} // namespace Host

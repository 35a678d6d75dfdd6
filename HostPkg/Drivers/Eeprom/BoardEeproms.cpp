/*
 * Opens and checks every chip, grouped by bus, before creating the driver and the bus devices, so
 * a bad chip fails with no bus made; teardown disconnects the buses, destroys them, then destroys
 * the driver.
 */
#include "BoardEeproms.h"

#include "Board.h"
#include "DriverModel.h"

#include <map>

namespace Host {

std::unique_ptr<BoardEeproms> BoardEeproms::Make(Board &B, const std::vector<EepromSettings> &Chips,
                                                 const std::filesystem::path &StateDir, std::string &Error)
{
  std::map<UINT16, std::vector<std::unique_ptr<EepromChip>>> ByBus;
  for (const EepromSettings &Settings : Chips) {
    auto &OnBus = ByBus[Settings.Bus];
    for (const auto &Other : OnBus) {
      // Only chips of one bus are compared, so address 80 may appear on both bus 0 and bus 1.
      if (Other->Settings().Address == Settings.Address) {
        Error = "two EEPROMs at address " + std::to_string(Settings.Address) + " of I2C bus " +
                std::to_string(Settings.Bus);
        return nullptr;
      }
    }
    auto Chip = EepromChip::Open(Settings, StateDir / EepromFileName(Settings), Error);
    if (Chip == nullptr) {
      return nullptr;
    }
    OnBus.push_back(std::move(Chip));
  }
  std::unique_ptr<BoardEeproms> Eeproms(new BoardEeproms(B));
  for (auto &[Bus, OnBus] : ByBus) {
    auto Device = std::make_unique<I2cBusDevice>(B, Bus, std::move(OnBus));
    if (EFI_ERROR(Device->Status())) {
      Error = "the I2C bus " + std::to_string(Bus) + " cannot be installed";
      // Leaving here destroys Eeproms, whose destructor disconnects and frees the buses already
      // added.
      return nullptr;
    }
    Eeproms->Buses_.push_back(std::move(Device));
  }
  return Eeproms;
}

BoardEeproms::~BoardEeproms()
{
  // The children go before their buses.
  for (const auto &Bus : Buses_) {
    // The two nulls select every driver and every child on the handle.
    Driver_->Owner().Drivers().DisconnectController(Bus->Handle(), nullptr, nullptr);
  }
  Buses_.clear();
  Driver_.reset();
}

} // namespace Host

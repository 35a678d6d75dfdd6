// The board's I2C buses with their EEPROM chips, and the EEPROM driver that starts on
// them. Each chip's bytes are STATE/eeprom-BUS-AA.bin.
#pragma once

#include "EepromDriver.h"
#include "I2cBusDevice.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class BoardEeproms {
public:
  // One bus per bus number the chips name, in ascending order. Nullptr with Error set
  // for a chip that cannot be made or two chips at one address of one bus.
  static std::unique_ptr<BoardEeproms> Make(Board &B, const std::vector<EepromSettings> &Chips,
                                            const std::filesystem::path &StateDir, std::string &Error);
  ~BoardEeproms();
  BoardEeproms(const BoardEeproms &) = delete;
  BoardEeproms &operator=(const BoardEeproms &) = delete;

  const std::vector<std::unique_ptr<I2cBusDevice>> &Buses() const { return Buses_; }
  EepromDriver &Driver() { return *Driver_; }

private:
  explicit BoardEeproms(Board &B) : Driver_(std::make_unique<EepromDriver>(B)) {}

  std::unique_ptr<EepromDriver> Driver_;
  std::vector<std::unique_ptr<I2cBusDevice>> Buses_;
};

} // namespace Host

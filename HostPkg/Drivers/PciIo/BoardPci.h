// The board's PCI: the root bridge with a PCI I/O handle per function, the functions
// read from the board's own dump text (BoardPci.txt, made by Tools/PciFixture) and from
// the --pci sources, an imported function joining the board's or replacing the one at
// its address.
#pragma once

#include "PciDumpText.h"
#include "PciIoDevice.h"
#include "PciRootBridge.h"

#include <memory>
#include <string>
#include <vector>

namespace Host {

class Board;

// The board's own functions as `lspci -xxxx` text.
extern const char *const kBoardPciText;

class BoardPci {
public:
  // Nothing, with Error set, when a function's space or handle cannot be made.
  static std::unique_ptr<BoardPci> Make(Board &B, const std::vector<PciFunctionImage> &Imports, std::string &Error);
  ~BoardPci();

  PciRootBridge &RootBridge() { return *Bridge_; }

private:
  explicit BoardPci(Board &B);

  std::unique_ptr<PciRootBridge> Bridge_;
  std::vector<std::unique_ptr<PciIoDevice>> Functions_;
};

} // namespace Host

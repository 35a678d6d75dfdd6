// The consoles of the board's serial ports: each port's VT-100 terminal is a console
// device, and a terminal console runs on the port's pty when ConIn or ConOut names it.
#pragma once

#include "SerialPort.h"
#include "TerminalDriver.h"

#include <memory>
#include <vector>

namespace Host {

class Board;

// The terminal paths of the ports, in their order.
std::vector<std::vector<UINT8>> SerialTerminalPaths(const std::vector<std::unique_ptr<SerialPort>> &Ports);

// A terminal device over the pty of every port whose terminal path is an instance of
// ConIn or ConOut, connected so that its console runs; the devices made.
std::vector<std::unique_ptr<TerminalDevice>> StartSerialConsoles(Board &B,
                                                                 const std::vector<std::unique_ptr<SerialPort>> &Ports);

} // namespace Host

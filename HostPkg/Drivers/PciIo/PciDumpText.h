// PCI functions read from outside text: `lspci -x`/`-xxx`/`-xxxx` output (an address line
// "BB:DD.F ..." or "SSSS:BB:DD.F ...", then rows "OO: xx xx ..." of 16 bytes) or a raw
// configuration space (a copy of a sysfs config file, 256 or 4096 bytes) named for one
// address as FILE@BB:DD.F.
#pragma once

#include <Uefi.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

struct PciFunctionImage {
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 Function = 0;
  std::vector<UINT8> Space; // 64, 256 or 4096 bytes as the source held them
};

// The functions of dump text, in its order; nothing, with Error set, when a line is not
// dump text, a row is out of order or incomplete, or an address comes twice.
std::optional<std::vector<PciFunctionImage>> ParsePciDumpText(std::string_view Text, std::string &Error);

// A --pci argument: a dump text file, or a raw space as FILE@BB:DD.F.
std::optional<std::vector<PciFunctionImage>> ReadPciSource(const std::string &Argument, std::string &Error);

} // namespace Host

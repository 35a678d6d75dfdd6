// The board's RAM window: memory the commands may address (dmem, mm, hexedit -m), mapped
// in the board process at its own board address and claimed on the bus over the same
// bytes, so a direct load, CPU I/O 2 and the I/O library's MMIO routines see one memory.
// The memory map shows it as reserved memory.
#pragma once

#include <Uefi.h>

namespace Host {

class Board;

inline constexpr UINT64 kRamWindowBase = 0x100000;
inline constexpr UINT64 kRamWindowSize = 0x3000000 - kRamWindowBase;

class RamWindow {
public:
  // Maps the window and claims it on the board's bus; throws when the address range is
  // taken in the process or on the bus.
  explicit RamWindow(Board &B);
  ~RamWindow();
  RamWindow(const RamWindow &) = delete;
  RamWindow &operator=(const RamWindow &) = delete;

  UINT8 *Data() const { return Data_; }

private:
  class WindowRegion;
  Board &Board_;
  UINT8 *Data_ = nullptr;
};

} // namespace Host

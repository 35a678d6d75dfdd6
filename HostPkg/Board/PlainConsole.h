// The console on the host's standard output and input, without a screen model.
#pragma once

#include "Board.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace Host {

class PlainConsole {
public:
  explicit PlainConsole(Board &B);
  ~PlainConsole();
  PlainConsole(const PlainConsole &) = delete;
  PlainConsole &operator=(const PlainConsole &) = delete;

private:
  Board &Board_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input_{};
  EFI_HANDLE Handle_ = nullptr;
};

} // namespace Host

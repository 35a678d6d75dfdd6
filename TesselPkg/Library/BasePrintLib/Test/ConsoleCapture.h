// A text output protocol that records what it is given, for the console print tests.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextOut.h>

#include <string>
#include <vector>

namespace Host::Test {

class ConsoleCapture {
public:
  ConsoleCapture()
  {
    Protocol_.Base.OutputString = OutputString;
    Protocol_.Base.Mode = &Mode_;
    Protocol_.Owner = this;
  }
  ConsoleCapture(const ConsoleCapture &) = delete;
  ConsoleCapture &operator=(const ConsoleCapture &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Protocol_.Base; }
  // Each OutputString call's text, in order.
  const std::vector<std::u16string> &Calls() const { return Calls_; }
  // The status every OutputString call returns.
  void FailWith(EFI_STATUS Status) { Status_ = Status; }

private:
  struct CAPTURE_PROTOCOL {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Base;
    ConsoleCapture *Owner;
  };

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String)
  {
    ConsoleCapture *Self = reinterpret_cast<CAPTURE_PROTOCOL *>(This)->Owner;
    Self->Calls_.emplace_back(String);
    return Self->Status_;
  }

  CAPTURE_PROTOCOL Protocol_{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  std::vector<std::u16string> Calls_;
  EFI_STATUS Status_ = EFI_SUCCESS;
};

} // namespace Host::Test

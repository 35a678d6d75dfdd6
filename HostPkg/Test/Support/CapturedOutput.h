// A console output that keeps what the firmware printed, for tests.
#pragma once

#include <Uefi.h>

#include <string>

namespace Host::Test {

class CapturedOutput {
public:
  CapturedOutput();
  CapturedOutput(const CapturedOutput &) = delete;
  CapturedOutput &operator=(const CapturedOutput &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Record_.Protocol; }
  const std::u16string &Text() const { return Text_; }

  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    CapturedOutput *Owner;
  };
  void Append(const CHAR16 *String) { Text_ += String; }

private:
  Record Record_{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  std::u16string Text_;
};

} // namespace Host::Test

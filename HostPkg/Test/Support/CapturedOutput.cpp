/*
 * Appends what is printed through OutputString to a string; the callback casts the protocol
 * pointer to its enclosing Record, so Protocol must stay the first member there.
 */
#include "CapturedOutput.h"

namespace Host::Test {

namespace {
EFI_STATUS EFIAPI CaptureString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  reinterpret_cast<CapturedOutput::Record *>(This)->Owner->Append(String);
  return EFI_SUCCESS;
}
} // namespace

CapturedOutput::CapturedOutput()
{
  Record_.Owner = this;
  Record_.Protocol.OutputString = CaptureString;
  Record_.Protocol.Mode = &Mode_;
}

} // namespace Host::Test

// Fuzz target: any bytes as what a terminal sends. The decoder must turn them into keys
// without faults, give the same keys whether the bytes come at once or one by one,
// and leave nothing pending after a flush.
#include "KeyDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

bool SameKeys(const std::deque<EFI_KEY_DATA> &A, const std::deque<EFI_KEY_DATA> &B)
{
  if (A.size() != B.size()) {
    return false;
  }
  // Field by field: the record has padding.
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (A[Index].Key.ScanCode != B[Index].Key.ScanCode || A[Index].Key.UnicodeChar != B[Index].Key.UnicodeChar ||
        A[Index].KeyState.KeyShiftState != B[Index].KeyState.KeyShiftState ||
        A[Index].KeyState.KeyToggleState != B[Index].KeyState.KeyToggleState) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  const std::string Bytes(reinterpret_cast<const char *>(Data), Size);
  Host::KeyDecoder Whole;
  std::deque<EFI_KEY_DATA> AtOnce;
  Whole.Feed(Bytes, AtOnce);
  Whole.Flush(AtOnce);
  Require(!Whole.HasPending());

  Host::KeyDecoder Split;
  std::deque<EFI_KEY_DATA> OneByOne;
  for (char Byte : Bytes) {
    Split.Feed(std::string(1, Byte), OneByOne);
  }
  Split.Flush(OneByOne);
  Require(!Split.HasPending());
  Require(SameKeys(AtOnce, OneByOne));
  for (const EFI_KEY_DATA &Key : AtOnce) {
    // A key is a character or a scan code.
    Require(Key.Key.UnicodeChar != 0 || Key.Key.ScanCode != 0 || Key.KeyState.KeyShiftState != 0);
  }
  return 0;
}

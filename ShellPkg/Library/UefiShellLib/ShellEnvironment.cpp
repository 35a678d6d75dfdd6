// Environment variables, current directories, page break and break requests through
// the bound shell, and the growing string builder.
#include <Library/ShellLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Requests go to whichever shell interface is bound, with mShellProtocol tried first, so
// mEfiShellEnvironment2 is reached only when the newer one is absent. With neither bound, lookups
// give NULL, the break test gives FALSE and page break switching does nothing. Strings from the
// lookups are the shell's own pointers, passed on without a copy. The two string helpers at the
// end need no shell.
const CHAR16 *EFIAPI GetShellEnvValue(const CHAR16 *EnvKey)
{
  if (mShellProtocol != NULL) {
    return mShellProtocol->GetEnv(EnvKey);
  }
  if (mEfiShellEnvironment2 != NULL) {
    return mEfiShellEnvironment2->GetEnv(EnvKey);
  }
  return nullptr;
}

// Only mShellProtocol can set a variable here; under the older environment the result is
// EFI_UNSUPPORTED, although GetShellEnvValue can read there.
EFI_STATUS EFIAPI SetShellEnvValue(const CHAR16 *EnvKey, const CHAR16 *EnvVal, BOOLEAN Volatile)
{
  if (mShellProtocol != NULL) {
    return mShellProtocol->SetEnv(EnvKey, EnvVal, Volatile);
  }
  return EFI_UNSUPPORTED;
}

const CHAR16 *EFIAPI GetShellCurDir(const CHAR16 *DeviceName)
{
  if (mShellProtocol != NULL) {
    return mShellProtocol->GetCurDir(DeviceName);
  }
  if (mEfiShellEnvironment2 != NULL) {
    return mEfiShellEnvironment2->CurDir(DeviceName);
  }
  return nullptr;
}

VOID EFIAPI SwitchPageBreak(BOOLEAN CurrentState)
{
  if (mShellProtocol != NULL) {
    if (CurrentState) {
      mShellProtocol->EnablePageBreak();
    } else {
      mShellProtocol->DisablePageBreak();
    }
    return;
  }
  if (mEfiShellEnvironment2 != NULL) {
    if (CurrentState) {
      mEfiShellEnvironment2->EnablePageBreak(1, FALSE);
    } else {
      mEfiShellEnvironment2->DisablePageBreak();
    }
  }
}

BOOLEAN EFIAPI IsBreakRequested(VOID)
{
  if (mShellProtocol != NULL) {
    // CheckEvent also clears a signaled event, so a break request is reported once; a caller must
    // act on TRUE or remember it.
    return gBS->CheckEvent(mShellProtocol->ExecutionBreak) == EFI_SUCCESS;
  }
  if (mEfiShellEnvironment2 != NULL) {
    return mEfiShellEnvironment2->GetExecutionBreak();
  }
  return FALSE;
}

BOOLEAN EFIAPI SameWordIgnoringCase(const CHAR16 *First, const CHAR16 *Second)
{
  auto Fold = [](CHAR16 Char) { return (Char >= u'A' && Char <= u'Z') ? CHAR16(Char - u'A' + u'a') : Char; };
  for (; *First != CHAR_NULL && *Second != CHAR_NULL; First++, Second++) {
    if (Fold(*First) != Fold(*Second)) {
      return FALSE;
    }
  }
  // The loop stops when either word ends, so this is TRUE only if both did: "ab" against "abc"
  // compares 0 with c.
  return *First == *Second;
}

CHAR16 *EFIAPI GrowAppendString(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count)
{
  if (Destination == NULL) {
    return nullptr;
  }
  if (Source == NULL) {
    return *Destination;
  }
  if (CurrentSize != NULL && *CurrentSize == 0) {
    *Destination = nullptr;
  }
  if (*Destination != NULL) {
    ASSERT(CurrentSize != NULL);
    // Growing without a known buffer size, or past a size the string already exceeds,
    // would lose the text or never end.
    if (CurrentSize == NULL) {
      return nullptr;
    }
    ASSERT(StrSize(*Destination) <= *CurrentSize);
    if (StrSize(*Destination) > *CurrentSize) {
      return nullptr;
    }
  }
  // A Count of 0 takes the whole source. If that is empty too, the growth loop is not entered,
  // because the size was checked above to cover the text already held.
  if (Count == 0) {
    Count = StrLen(Source);
  }

  UINTN Capacity = Count * sizeof(CHAR16) + sizeof(CHAR16);
  if (CurrentSize != NULL) {
    // With "ab" in 6 bytes and 3 characters to add, Needed is 6 + 6 = 12, and one step of 12 makes
    // Capacity 18.
    const UINTN Needed = (*Destination != NULL ? StrSize(*Destination) : 0) + Count * sizeof(CHAR16);
    Capacity = *CurrentSize;
    if (Capacity < Needed) {
      while (Capacity < Needed) {
        Capacity += Count * sizeof(CHAR16) * 2;
      }
      auto *Grown = static_cast<CHAR16 *>(PoolRealloc(*CurrentSize, Capacity, *Destination));
      // The caller's pointer and size are updated only on success, so a failed growth leaves both
      // as they were.
      if (Grown == NULL) {
        return nullptr;
      }
      *Destination = Grown;
      *CurrentSize = Capacity;
    }
  } else {
    *Destination = static_cast<CHAR16 *>(PoolAllocZeroed(Capacity));
  }
  if (*Destination == NULL) {
    return nullptr;
  }
  StrnCatS(*Destination, Capacity / sizeof(CHAR16), Source, Count);
  return *Destination;
}

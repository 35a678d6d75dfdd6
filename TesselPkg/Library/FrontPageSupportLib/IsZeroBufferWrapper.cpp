// All-zero tests of a GUID and of a buffer.
#include <Library/FrontPageSupportLib.h>

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

BOOLEAN EFIAPI GuidIsZero(const EFI_GUID *Guid)
{
  const UINT64 *Halves = reinterpret_cast<const UINT64 *>(Guid);
  return LoadUnaligned64(&Halves[0]) == 0 && LoadUnaligned64(&Halves[1]) == 0;
}

BOOLEAN EFIAPI BufferIsZero(const VOID *Buffer, UINTN Length)
{
  ASSERT(!(Buffer == NULL && Length > 0));
  if (Length == 0) {
    return TRUE;
  }
  ASSERT((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  // After a reported assertion the scan must not run off the address space.
  if (Buffer == NULL || (Length - 1) > (MAX_ADDRESS - (UINTN)Buffer)) {
    return FALSE;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

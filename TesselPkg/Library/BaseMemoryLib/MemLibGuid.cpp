// GUID copy and compare, as two unaligned 64-bit halves.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

// Moves and compares a GUID's 16 bytes as two 64-bit words through the unaligned load and store
// helpers, so neither pointer needs alignment.
GUID *EFIAPI AssignGuid(GUID *Destination, const GUID *Source)
{
  UINT64 *To = (UINT64 *)Destination;
  const UINT64 *From = (const UINT64 *)Source;
  // Source's second half is loaded after this store.
  StoreUnaligned64(To, LoadUnaligned64(From));
  StoreUnaligned64(To + 1, LoadUnaligned64(From + 1));
  return Destination;
}

BOOLEAN EFIAPI CompareGuid(const GUID *Guid1, const GUID *Guid2)
{
  const UINT64 *First = (const UINT64 *)Guid1;
  const UINT64 *Second = (const UINT64 *)Guid2;
  return (BOOLEAN)(LoadUnaligned64(First) == LoadUnaligned64(Second) &&
                   LoadUnaligned64(First + 1) == LoadUnaligned64(Second + 1));
}

// Overlap-safe copy.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

template <typename WORD> VOID CopyForwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  const UINTN Words = Length / sizeof(WORD);
  for (UINTN Index = 0; Index < Words; Index++) {
    ((WORD *)To)[Index] = ((const WORD *)From)[Index];
  }
  for (UINTN Index = Words * sizeof(WORD); Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

// The trailing bytes first, from the last one down, then whole words from the end.
template <typename WORD> VOID CopyBackwards(UINT8 *To, const UINT8 *From, UINTN Length)
{
  const UINTN Words = Length / sizeof(WORD);
  for (UINTN Index = Length; Index > Words * sizeof(WORD); Index--) {
    To[Index - 1] = From[Index - 1];
  }
  for (UINTN Index = Words; Index != 0; Index--) {
    ((WORD *)To)[Index - 1] = ((const WORD *)From)[Index - 1];
  }
}

template <typename WORD> VOID CopyWords(UINT8 *To, const UINT8 *From, UINTN Length)
{
  if (To < From) {
    CopyForwards<WORD>(To, From, Length);
  } else {
    CopyBackwards<WORD>(To, From, Length);
  }
}

} // namespace

VOID *EFIAPI CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length)
{
  if (Length == 0 || Destination == Source) {
    return Destination;
  }
  // clang-format off
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Destination));
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Source));
  // clang-format on
  if ((Length - 1) > (MAX_ADDRESS - (UINTN)Destination) || (Length - 1) > (MAX_ADDRESS - (UINTN)Source)) {
    return Destination;
  }

  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  const UINTN Alignment = (UINTN)To | (UINTN)From;
  if (Length >= 8 && (Alignment & 7) == 0) {
    CopyWords<UINT64>(To, From, Length);
  } else if (Length >= 4 && (Alignment & 3) == 0) {
    CopyWords<UINT32>(To, From, Length);
  } else {
    CopyWords<UINT8>(To, From, Length);
  }
  return Destination;
}

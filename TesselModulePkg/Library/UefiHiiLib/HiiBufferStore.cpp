// A driver's configuration access over a buffer store of fixed size: what ExtractConfig
// gives of the store's bytes and what RouteConfig writes into them.
#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

// Characters a whole-store element adds to the header, the terminator included.
constexpr UINTN kWholeElementChars = 64;

// The first "&OFFSET=..&WIDTH=.." element of Configuration that reaches past BlockSize,
// or none.
const CHAR16 *FindBlockPastStore(const CHAR16 *Configuration, UINTN BlockSize)
{
  constexpr const CHAR16 *kOffset = u"&OFFSET=";
  constexpr const CHAR16 *kWidth = u"&WIDTH=";
  for (const CHAR16 *At = StrStr(Configuration, kOffset); At != NULL; At = StrStr(At + 1, kOffset)) {
    UINTN Offset = 0;
    UINTN Width = 0;
    CHAR16 *End = nullptr;
    if (EFI_ERROR(StrHexToUintnS(At + StrLen(kOffset), &End, &Offset)) || End == NULL ||
        StrCompareN(End, kWidth, StrLen(kWidth)) != 0 ||
        EFI_ERROR(StrHexToUintnS(End + StrLen(kWidth), nullptr, &Width))) {
      continue;
    }
    if (Offset > BlockSize || Width > BlockSize - Offset) {
      return At;
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS EFIAPI HiiExtractBufferStore(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle,
                                        const UINT8 *Block, UINTN BlockSize, const CHAR16 *Request,
                                        const CHAR16 **Progress, CHAR16 **Results)
{
  CHAR16 *Whole = nullptr;
  const CHAR16 *Asked = Request;
  const BOOLEAN WholeStore = Request == NULL || StrStr(Request, u"OFFSET") == NULL;
  if (WholeStore) {
    CHAR16 *Header = HiiBuildConfigHeader(Guid, Name, DriverHandle);
    if (Header == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    const UINTN Bytes = (StrLen(Header) + kWholeElementChars) * sizeof(CHAR16);
    Whole = (CHAR16 *)PoolAlloc(Bytes);
    if (Whole != NULL) {
      UnicodeFormat(Whole, Bytes, u"%s&OFFSET=0&WIDTH=%016LX", Header, (UINT64)BlockSize);
    }
    PoolFree(Header);
    if (Whole == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Asked = Whole;
  }
  const EFI_STATUS Status =
      gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, Asked, Block, BlockSize, Results, Progress);
  if (Whole != NULL) {
    PoolFree(Whole);
  }
  if (Request == NULL) {
    *Progress = nullptr;
  } else if (WholeStore) {
    *Progress = Request + StrLen(Request);
  }
  return Status;
}

EFI_STATUS EFIAPI HiiRouteBufferStore(const CHAR16 *Configuration, UINT8 *Block, UINTN BlockSize,
                                      const CHAR16 **Progress)
{
  UINTN Size = 0;
  EFI_STATUS Status = gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Configuration, Block, &Size, Progress);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  if (Size > BlockSize) {
    // Blocks past the store are refused whole: nothing is written.
    const CHAR16 *Past = FindBlockPastStore(Configuration, BlockSize);
    *Progress = Past != NULL ? Past : Configuration;
    return EFI_INVALID_PARAMETER;
  }
  Size = BlockSize;
  return gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Configuration, Block, &Size, Progress);
}

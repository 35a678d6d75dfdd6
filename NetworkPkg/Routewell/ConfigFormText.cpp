// The address texts of the IPv4 configuration form: dotted decimal addresses, lists of
// them, and prefix lengths of masks.
#include "ConfigForm.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// Converts IPv4 addresses to and from the text of a form, and masks to prefix lengths. The list
// functions build on the single-address ones: ParseAddressList cuts its text at spaces and parses
// each piece, and FormatAddressList joins formatted addresses with single spaces. A list is handed
// out only when all its pieces parse, while formatting stops before the first address that does
// not fit.
constexpr UINTN kAddressParts = 4;

// The length of the piece of Text up to the next space or the end.
UINTN PieceLength(const CHAR16 *Text)
{
  UINTN Length = 0;
  while (Text[Length] != CHAR_NULL && Text[Length] != u' ') {
    Length++;
  }
  return Length;
}

} // namespace

UINTN CountMaskBits(UINT32 Mask)
{
  const UINT32 Host = ByteSwap32(Mask);
  UINTN Bits = 0;
  while (Bits < 32 && (Host & (0x80000000u >> Bits)) != 0) {
    Bits++;
  }
  if (Bits < 32 && (Host << Bits) != 0) {
    return 0;
  }
  return Bits;
}

EFI_STATUS ParseDottedAddress(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address)
{
  if (Text == NULL || *Text == CHAR_NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Parts[kAddressParts] = {};
  UINTN Count = 0;
  while (*Text != CHAR_NULL) {
    if (Count == kAddressParts) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Value = 0;
    while (*Text >= u'0' && *Text <= u'9') {
      Value = Value * 10 + (UINTN)(*Text - u'0');
      // Tested after each digit, so a long run of digits is refused before Value can overflow.
      if (Value > 255) {
        return EFI_INVALID_PARAMETER;
      }
      Text++;
    }
    if (*Text == u'.') {
      Text++;
    } else if (*Text != CHAR_NULL) {
      return EFI_INVALID_PARAMETER;
    }
    Parts[Count++] = (UINT8)Value;
  }
  if (Count != kAddressParts) {
    return EFI_INVALID_PARAMETER;
  }
  CopyBuffer(Address->Addr, Parts, sizeof(Parts));
  return EFI_SUCCESS;
}

// Walks the text twice, first to size the array, then to fill it. Null, empty or all-space text
// succeeds without an array, and on failure the outputs stay null and 0. The caller frees a
// returned array.
EFI_STATUS ParseAddressList(const CHAR16 *Text, EFI_IPv4_ADDRESS **Addresses, UINT32 *Count)
{
  *Addresses = nullptr;
  *Count = 0;
  if (Text == NULL) {
    return EFI_SUCCESS;
  }
  UINT32 Pieces = 0;
  for (const CHAR16 *At = Text; *At != CHAR_NULL;) {
    if (*At == u' ') {
      At++;
      continue;
    }
    Pieces++;
    At += PieceLength(At);
  }
  if (Pieces == 0) {
    return EFI_SUCCESS;
  }
  EFI_IPv4_ADDRESS *List = (EFI_IPv4_ADDRESS *)PoolAllocZeroed(sizeof(EFI_IPv4_ADDRESS) * Pieces);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Index = 0;
  for (const CHAR16 *At = Text; *At != CHAR_NULL;) {
    if (*At == u' ') {
      At++;
      continue;
    }
    const UINTN Length = PieceLength(At);
    // ParseDottedAddress reads up to a terminator and refuses a space, so it needs a terminated
    // copy of the piece.
    CHAR16 *Piece = (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
    if (Piece == NULL) {
      PoolFree(List);
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBuffer(Piece, At, Length * sizeof(CHAR16));
    Piece[Length] = CHAR_NULL;
    const EFI_STATUS Status = ParseDottedAddress(Piece, &List[Index]);
    PoolFree(Piece);
    if (EFI_ERROR(Status)) {
      PoolFree(List);
      return EFI_INVALID_PARAMETER;
    }
    Index++;
    At += Length;
  }
  *Addresses = List;
  *Count = Pieces;
  return EFI_SUCCESS;
}

VOID FormatDottedAddress(const EFI_IPv4_ADDRESS *Address, CHAR16 *Text)
{
  UnicodeFormat(Text, IP4_TEXT_CHARS * sizeof(CHAR16), u"%d.%d.%d.%d", Address->Addr[0], Address->Addr[1],
                Address->Addr[2], Address->Addr[3]);
}

EFI_STATUS FormatAddressList(const EFI_IPv4_ADDRESS *Addresses, UINT32 Count, CHAR16 *Text, UINTN Capacity)
{
  if (Capacity == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Text[0] = CHAR_NULL;
  CHAR16 *Scratch = (CHAR16 *)PoolAlloc(IP4_TEXT_CHARS * sizeof(CHAR16));
  if (Scratch == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    FormatDottedAddress(&Addresses[Index], Scratch);
    const UINTN Length = StrLen(Scratch);
    const UINTN Separator = Used == 0 ? 0 : 1;
    // The address, its separator and the terminator must fit.
    if (Used + Separator + Length + 1 > Capacity) {
      break;
    }
    if (Separator != 0) {
      Text[Used++] = u' ';
    }
    CopyBuffer(Text + Used, Scratch, Length * sizeof(CHAR16));
    Used += Length;
    Text[Used] = CHAR_NULL;
  }
  PoolFree(Scratch);
  return EFI_SUCCESS;
}

// Text needs room for Chars + 1 characters, because a full field gets its terminator behind its
// last character.
VOID CopyFormText(const CHAR16 *Field, UINTN Chars, CHAR16 *Text)
{
  UINTN Length = 0;
  while (Length < Chars && Field[Length] != CHAR_NULL) {
    Length++;
  }
  CopyBuffer(Text, Field, Length * sizeof(CHAR16));
  Text[Length] = CHAR_NULL;
}

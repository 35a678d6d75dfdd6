// Configuration strings taken apart and put together: the header that names a store
// (GUID=...&NAME=...&PATH=...), the name/value pairs after it, the OFFSET/WIDTH/VALUE
// blocks, and the sections of a chained string. Every position is an index into the
// text, so the routing service can point Progress at the character it names.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#include "UefiData.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Host::Config {

using Text = std::u16string_view;

// Where parsing stopped: the status and the index of the offending pair's first
// character (its '&', or 0 for the GUID pair at the start).
struct Failure {
  EFI_STATUS Status = EFI_SUCCESS;
  size_t At = 0;
  explicit operator bool() const { return EFI_ERROR(Status); }
};

struct Header {
  size_t End = 0; // index just past the PATH digits
  EFI_GUID Guid{};
  Text NameDigits;
  std::vector<UINT8> Path;
};

// One OFFSET/WIDTH pair with its VALUE digits in a response.
struct Block {
  UINT64 Offset = 0;
  UINT64 Width = 0;
  Text Value;     // empty in a request
  size_t At = 0;  // the '&' before OFFSET
  size_t End = 0; // just past WIDTH's digits in a request, VALUE's in a response
};

int HexDigit(CHAR16 C);
// A number of any length whose value fits 64 bits; nullopt for no digits, a non-digit
// or an overflow.
std::optional<UINT64> ParseNumber(Text Digits);
// Two digits per byte, bytes in the order written; nullopt for an odd count or a non-digit.
std::optional<std::vector<UINT8>> ParseBytes(Text Digits);
// Two lower-case digits per byte, in memory order.
std::u16string BytesText(const UINT8 *Bytes, size_t Size);
// Four lower-case digits per character.
std::u16string NameText(Text Name);
// Digit strings compared without regard to the case of a-f.
bool SameDigits(Text A, Text B);

// The header at the start of S.
Failure ParseHeader(Text S, Header &Out);

// The OFFSET/WIDTH blocks from From to the end of S (each with a VALUE when WithValue).
// Blocks before a failure are kept in Out.
Failure ParseBlocks(Text S, size_t From, bool WithValue, std::vector<Block> &Out);

// The sections of a chained string: each starts at a "GUID=" at the start of S or
// after a '&', and ends before the '&' of the next.
struct Section {
  size_t Start;
  size_t End;
};
std::vector<Section> SplitSections(Text S);

// The core's device-path size, as the configuration strings use it.
using Host::DevicePathSize;

} // namespace Host::Config

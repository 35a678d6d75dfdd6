// Names on a FAT volume: long names (VFAT, UCS-2, at most 255 characters) and the short
// 8.3 names beside them, compared without case through the board's collation.
#pragma once

#include <Uefi.h>
#include <Protocol/UnicodeCollation.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace Host {

using ShortName = std::array<UINT8, 11>;

// The case bits of a short entry (its byte 12): base and extension shown in lower case.
inline constexpr UINT8 kLowerBase = 0x08;
inline constexpr UINT8 kLowerExtension = 0x10;

class FatNames {
public:
  // Without a collation protocol, ASCII letters only fold.
  explicit FatNames(EFI_UNICODE_COLLATION_PROTOCOL *Collation) : Collation_(Collation) {}

  bool Equal(std::u16string_view A, std::u16string_view B) const;
  std::u16string Upper(std::u16string_view Name) const;

  // The short name shown for an entry: "NAME.EXT" with the case bits applied.
  std::u16string ShowShort(const ShortName &Name, UINT8 CaseBits) const;
  // A name that a short entry holds as it is (8.3, legal characters, each part in one
  // case): its 11 bytes and case bits.
  std::optional<ShortName> AsShort(std::u16string_view Name, UINT8 &CaseBits) const;
  // A short name for a long one, "BASE~N.EXT", none of Taken.
  std::optional<ShortName> MakeShort(std::u16string_view Name, const std::set<ShortName> &Taken) const;

private:
  EFI_UNICODE_COLLATION_PROTOCOL *Collation_;
};

// A name a FAT volume can hold as one path component, with trailing dots and blanks
// removed (as FAT drops them); nothing when it is empty, too long or has a character
// FAT refuses.
std::optional<std::u16string> NormalizeFatName(std::u16string_view Name);

UINT8 ShortNameChecksum(const ShortName &Name);

} // namespace Host

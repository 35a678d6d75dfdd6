// Text between UCS-2 and UTF-8.
#include "Utf8.h"

namespace Host {

namespace {

// Packs the code point into one to four bytes, six bits to each byte after the first: U+20AC
// becomes E2 82 AC. Surrogates are not checked here; the caller has joined or refused them.
void AppendUtf8(std::string &Out, char32_t Code)
{
  if (Code < 0x80) {
    Out += char(Code);
  } else if (Code < 0x800) {
    Out += char(0xC0 | (Code >> 6));
    Out += char(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += char(0xE0 | (Code >> 12));
    Out += char(0x80 | ((Code >> 6) & 0x3F));
    Out += char(0x80 | (Code & 0x3F));
  } else {
    Out += char(0xF0 | (Code >> 18));
    Out += char(0x80 | ((Code >> 12) & 0x3F));
    Out += char(0x80 | ((Code >> 6) & 0x3F));
    Out += char(0x80 | (Code & 0x3F));
  }
}

} // namespace

std::optional<std::string> Utf8FromUcs2(std::u16string_view Name)
{
  std::string Out;
  for (size_t Index = 0; Index < Name.size(); Index++) {
    char32_t Code = Name[Index];
    if (Code >= 0xD800 && Code <= 0xDBFF) {
      if (Index + 1 >= Name.size() || Name[Index + 1] < 0xDC00 || Name[Index + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // second unit is skipped below, as it is used up.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Name[Index + 1] - 0xDC00);
      Index++;
    } else if (Code >= 0xDC00 && Code <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

std::optional<std::u16string> Ucs2FromUtf8(std::string_view Name)
{
  std::u16string Out;
  size_t Index = 0;
  while (Index < Name.size()) {
    const unsigned char Lead = static_cast<unsigned char>(Name[Index]);
    size_t Length = 0;
    char32_t Code = 0;
    if (Lead < 0x80) {
      Length = 1;
      Code = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Length = 2;
      Code = Lead & 0x1F;
    } else if ((Lead & 0xF0) == 0xE0) {
      Length = 3;
      Code = Lead & 0x0F;
    } else if ((Lead & 0xF8) == 0xF0) {
      Length = 4;
      Code = Lead & 0x07;
    } else {
      // A continuation byte cannot lead, and neither can F8 and above.
      return std::nullopt;
    }
    if (Index + Length > Name.size()) {
      return std::nullopt;
    }
    for (size_t Next = 1; Next < Length; Next++) {
      const unsigned char Byte = static_cast<unsigned char>(Name[Index + Next]);
      if ((Byte & 0xC0) != 0x80) {
        return std::nullopt;
      }
      Code = (Code << 6) | (Byte & 0x3F);
    }
    // Indexed by Length, the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused, so no two byte strings give the same text.
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < kShortest[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
      return std::nullopt;
    }
    if (Code >= 0x10000) {
      // The reverse of the joining above: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits
      // give D83D and lower ten DE00.
      Out += char16_t(0xD800 + ((Code - 0x10000) >> 10));
      Out += char16_t(0xDC00 + ((Code - 0x10000) & 0x3FF));
    } else {
      Out += char16_t(Code);
    }
    Index += Length;
  }
  return Out;
}

} // namespace Host

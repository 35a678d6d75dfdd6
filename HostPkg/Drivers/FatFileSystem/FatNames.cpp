/*
 * Compares, checks and converts file names between the long form and the 11-byte short form.
 * NormalizeFatName trims and checks a path component; AsShort tells whether a short entry can hold
 * a name alone, and MakeShort builds a numbered alias for one that needs it. ShowShort turns
 * stored bytes back into text, and ShortNameChecksum computes the byte that ties long-name entries
 * to their short entry. Case folding goes through the collation protocol when there is one.
 */
#include "FatNames.h"

#include <algorithm>

namespace Host {

namespace {

constexpr std::u16string_view kRefusedInLong = u"\"*/:<>?\\|";
// Legal in a long name, not in a short one.
constexpr std::u16string_view kLongOnly = u"+,;=[] ";

char16_t FoldAscii(char16_t C)
{
  return C >= u'a' && C <= u'z' ? char16_t(C - u'a' + u'A') : C;
}

bool IsShortCharacter(char16_t C)
{
  if (C < 0x20 || C > 0x7E) {
    return false;
  }
  return kRefusedInLong.find(C) == std::u16string_view::npos && kLongOnly.find(C) == std::u16string_view::npos &&
         C != u'.';
}

} // namespace

bool FatNames::Equal(std::u16string_view A, std::u16string_view B) const
{
  if (A.size() != B.size()) {
    return false;
  }
  if (Collation_ == nullptr) {
    return std::equal(A.begin(), A.end(), B.begin(),
                      [](char16_t X, char16_t Y) { return FoldAscii(X) == FoldAscii(Y); });
  }
  // Views need not end in a null, which StriColl requires, so both are copied.
  const std::u16string Left(A);
  const std::u16string Right(B);
  return Collation_->StriColl(Collation_, Left.c_str(), Right.c_str()) == 0;
}

std::u16string FatNames::Upper(std::u16string_view Name) const
{
  std::u16string Text(Name);
  if (Collation_ == nullptr) {
    std::transform(Text.begin(), Text.end(), Text.begin(), FoldAscii);
    return Text;
  }
  Collation_->StrUpr(Collation_, Text.data());
  return Text;
}

std::u16string FatNames::ShowShort(const ShortName &Name, UINT8 CaseBits) const
{
  auto Part = [&](size_t From, size_t Count, bool Lower) {
    std::u16string Text;
    for (size_t Index = From; Index < From + Count; Index++) {
      UINT8 Byte = Name[Index];
      // A first byte of 0xE5 marks a deleted entry on disk, so a name that begins with it is
      // stored as 0x05 and turned back here.
      if (Index == 0 && Byte == 0x05) {
        Byte = 0xE5;
      }
      Text += char16_t(Byte);
    }
    while (!Text.empty() && Text.back() == u' ') {
      Text.pop_back();
    }
    if (Lower) {
      for (char16_t &C : Text) {
        if (C >= u'A' && C <= u'Z') {
          C = char16_t(C - u'A' + u'a');
        }
      }
    }
    return Text;
  };
  // The bytes "README  TXT" with kLowerExtension give "README.txt"; a blank extension adds no dot.
  std::u16string Text = Part(0, 8, (CaseBits & kLowerBase) != 0);
  const std::u16string Extension = Part(8, 3, (CaseBits & kLowerExtension) != 0);
  if (!Extension.empty()) {
    Text += u'.';
    Text += Extension;
  }
  return Text;
}

// The name may have one dot, with one to eight characters before it and one to three after it. A
// part in mixed case fails, because one bit per part cannot describe it: "readme.TXT" fits with
// kLowerBase, "ReadMe.txt" does not. CaseBits has meaning only when a name is returned.
std::optional<ShortName> FatNames::AsShort(std::u16string_view Name, UINT8 &CaseBits) const
{
  const size_t Dot = Name.find(u'.');
  const std::u16string_view Base = Name.substr(0, Dot);
  const std::u16string_view Extension = Dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(Dot + 1);
  if (Base.empty() || Base.size() > 8 || Extension.size() > 3 ||
      (Dot != std::u16string_view::npos && (Extension.empty() || Extension.find(u'.') != std::u16string_view::npos))) {
    return std::nullopt;
  }
  CaseBits = 0;
  ShortName Short;
  Short.fill(' ');
  auto Fill = [&](std::u16string_view Part, size_t At, UINT8 LowerBit) {
    bool HasUpper = false;
    bool HasLower = false;
    for (size_t Index = 0; Index < Part.size(); Index++) {
      const char16_t C = Part[Index];
      if (!IsShortCharacter(C)) {
        return false;
      }
      HasUpper = HasUpper || (C >= u'A' && C <= u'Z');
      HasLower = HasLower || (C >= u'a' && C <= u'z');
      Short[At + Index] = UINT8(FoldAscii(C));
    }
    if (HasUpper && HasLower) {
      return false;
    }
    CaseBits |= HasLower ? LowerBit : 0;
    return true;
  };
  if (!Fill(Base, 0, kLowerBase) || !Fill(Extension, 8, kLowerExtension)) {
    return std::nullopt;
  }
  if (Short[0] == 0xE5) {
    Short[0] = 0x05;
  }
  return Short;
}

std::optional<ShortName> FatNames::MakeShort(std::u16string_view Name, const std::set<ShortName> &Taken) const
{
  const std::u16string Folded = Upper(Name);
  const size_t Dot = Folded.rfind(u'.');
  std::u16string_view Base = Folded;
  std::u16string_view Extension;
  // A leading dot belongs to the base, so ".profile" has no extension.
  if (Dot != std::u16string::npos && Dot != 0) {
    Base = std::u16string_view(Folded).substr(0, Dot);
    Extension = std::u16string_view(Folded).substr(Dot + 1);
  }
  auto Keep = [](std::u16string_view Part, size_t Limit) {
    std::string Bytes;
    for (const char16_t C : Part) {
      if (Bytes.size() == Limit) {
        break;
      }
      if (C == u' ' || C == u'.') {
        continue;
      }
      // Blanks and dots are dropped and other characters a short name refuses become an
      // underscore, so "a+b c" gives "A_BC".
      Bytes += IsShortCharacter(C) ? char(C) : '_';
    }
    return Bytes;
  };
  const std::string BaseBytes = Keep(Base, 8);
  const std::string ExtensionBytes = Keep(Extension, 3);
  for (UINT32 Number = 1; Number < 1000000; Number++) {
    const std::string Tail = "~" + std::to_string(Number);
    // The base gives way to the number so that both fit in eight bytes: LONGFILE becomes LONGFI~1,
    // and LONGF~10 at ten. Six digits at most leave one place for the base.
    const std::string Stem = BaseBytes.substr(0, 8 - Tail.size()) + Tail;
    ShortName Short;
    Short.fill(' ');
    std::copy(Stem.begin(), Stem.end(), Short.begin());
    std::copy(ExtensionBytes.begin(), ExtensionBytes.end(), Short.begin() + 8);
    if (Taken.count(Short) == 0) {
      return Short;
    }
  }
  return std::nullopt;
}

std::optional<std::u16string> NormalizeFatName(std::u16string_view Name)
{
  // This also empties "." and "..", so a caller that gives them a meaning must handle them before.
  while (!Name.empty() && (Name.back() == u'.' || Name.back() == u' ')) {
    Name.remove_suffix(1);
  }
  if (Name.empty() || Name.size() > 255) {
    return std::nullopt;
  }
  for (const char16_t C : Name) {
    if (C < 0x20 || kRefusedInLong.find(C) != std::u16string_view::npos) {
      return std::nullopt;
    }
  }
  return std::u16string(Name);
}

UINT8 ShortNameChecksum(const ShortName &Name)
{
  UINT8 Sum = 0;
  for (UINT8 Byte : Name) {
    // The sum turns right by one bit before the byte is added, modulo 256: from 0x41, adding 0x42
    // gives 0xA0 + 0x42 = 0xE2.
    Sum = UINT8(((Sum & 1) << 7) + (Sum >> 1) + Byte);
  }
  return Sum;
}

} // namespace Host

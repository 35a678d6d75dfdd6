/*
 * Converts, checks and compares file names. Look-ups without case rest on FoldCase, which maps one
 * character to one character, so NamesEqualIgnoringCase and equality of FoldedName keys agree.
 */
#include "FileNames.h"

#include "Utf8.h"

#include <algorithm>
#include <array>

namespace Host {

namespace {

constexpr std::u16string_view kRefusedCharacters = u"\"*/:<>?\\|";

// Whether each ASCII character is refused in a name: the control characters and
// kRefusedCharacters.
constexpr auto kRefusedAscii = [] {
  std::array<bool, 0x80> Refused{};
  for (size_t C = 0; C < 0x20; C++) {
    Refused[C] = true;
  }
  for (const char16_t C : kRefusedCharacters) {
    Refused[C] = true;
  }
  return Refused;
}();

constexpr size_t kMaxNameLength = 255;

// Folds to upper case: 'a' (0x61) becomes 0x41. 0xFF stays as it is, since its capital lies
// outside Latin-1 and 0xFF - 0x20 would give the sharp s.
char16_t FoldCase(char16_t C)
{
  if (C >= u'a' && C <= u'z') {
    return char16_t(C - 0x20);
  }
  // Latin-1 small letters à..þ, except the division sign.
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) {
    return char16_t(C - 0x20);
  }
  return C;
}

} // namespace

std::optional<std::string> ToHostName(std::u16string_view Name)
{
  return Utf8FromUcs2(Name);
}

std::optional<std::u16string> FromHostName(std::string_view Name)
{
  return Ucs2FromUtf8(Name);
}

bool IsValidFileName(std::u16string_view Name)
{
  if (Name.empty() || Name.size() > kMaxNameLength || Name == u"." || Name == u"..") {
    return false;
  }
  for (const char16_t C : Name) {
    // The size test comes first to keep the index inside the table; characters from 0x80 up are
    // accepted.
    if (C < kRefusedAscii.size() && kRefusedAscii[C]) {
      return false;
    }
  }
  return true;
}

bool NamesEqualIgnoringCase(std::u16string_view A, std::u16string_view B)
{
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (FoldCase(A[Index]) != FoldCase(B[Index])) {
      return false;
    }
  }
  return true;
}

std::u16string FoldedName(std::u16string_view Name)
{
  std::u16string Folded(Name);
  for (char16_t &C : Folded) {
    C = FoldCase(C);
  }
  return Folded;
}

// Tests the prefix only, so ".HOSTFS-META.new" matches too, and so does any longer name that
// starts this way.
bool IsMetadataName(std::u16string_view Name)
{
  constexpr std::u16string_view kPrefix = u".hostfs-meta";
  static_assert(std::equal(kPrefix.begin(), kPrefix.end(), kFolderMetadataName.begin(), kFolderMetadataName.end()));
  return Name.size() >= kPrefix.size() && NamesEqualIgnoringCase(Name.substr(0, kPrefix.size()), kPrefix);
}

} // namespace Host

// Builders of HII packages and package lists for tests, so that each case says what it
// holds instead of spelling bytes.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <string>
#include <vector>

namespace Host::Test {

using Bytes = std::vector<UINT8>;

// A string package, its blocks in the order added.
class StringPackageBuilder {
public:
  explicit StringPackageBuilder(std::string Language, EFI_STRING_ID LanguageName = 0);
  StringPackageBuilder &Ucs2(const std::u16string &Text);
  StringPackageBuilder &Ucs2Font(UINT8 FontId, const std::u16string &Text);
  StringPackageBuilder &Ucs2Strings(const std::vector<std::u16string> &Texts);
  // Encoded SCSU text, its terminator included.
  StringPackageBuilder &Scsu(const Bytes &Encoded);
  StringPackageBuilder &ScsuStrings(const std::vector<Bytes> &Encoded);
  StringPackageBuilder &Duplicate(EFI_STRING_ID Of);
  StringPackageBuilder &Skip(UINT16 Count);
  StringPackageBuilder &Font(UINT8 FontId, UINT16 Size, EFI_HII_FONT_STYLE Style, const std::u16string &Name);
  StringPackageBuilder &Raw(const Bytes &Block);
  Bytes Build(bool WithEnd = true) const;

private:
  std::string Language_;
  EFI_STRING_ID LanguageName_;
  Bytes Blocks_;
};

// A package of Type with Body after its 4-byte header.
Bytes MakePackage(UINT8 Type, const Bytes &Body);
Bytes GuidPackage(const EFI_GUID &Guid, const Bytes &Data);
Bytes DevicePathPackage(const Bytes &Path);
// A string package of one UCS-2 string; a forms package whose bytes carry Marker.
Bytes Strings(const std::string &Language, const std::u16string &Text = u"x");
Bytes Forms(UINT8 Marker = 0);
// A package list: header, the packages, the end package (unless WithEnd is false).
Bytes PackageList(const EFI_GUID &Guid, const std::vector<Bytes> &Packages, bool WithEnd = true);

inline const EFI_HII_PACKAGE_LIST_HEADER *AsList(const Bytes &List)
{
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data());
}

} // namespace Host::Test

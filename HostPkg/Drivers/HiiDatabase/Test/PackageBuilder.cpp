/*
 * Turns short calls into the bytes of HII packages and package lists. StringPackageBuilder gathers
 * string blocks in one buffer, and Build puts the header in front once their total size is known.
 * The free functions wrap a ready body in a header, and PackageList joins finished packages under
 * one GUID.
 */
#include "PackageBuilder.h"

#include <cstring>

namespace Host::Test {
namespace {

void Put16(Bytes &Out, UINT16 Value)
{
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}

void Put32(Bytes &Out, UINT32 Value)
{
  Put16(Out, UINT16(Value));
  Put16(Out, UINT16(Value >> 16));
}

void PutText(Bytes &Out, const std::u16string &Text)
{
  for (char16_t Char : Text) {
    Put16(Out, UINT16(Char));
  }
  Put16(Out, 0);
}

// Length fills the low 24 bits and Type the top 8: length 10 and type 2 give 0A 00 00 02. Length
// counts the header itself and must stay below 0x1000000, or it would run into the type.
void PutHeader(Bytes &Out, size_t Length, UINT8 Type)
{
  Put32(Out, UINT32(Length) | UINT32(Type) << 24);
}

} // namespace

StringPackageBuilder::StringPackageBuilder(std::string Language, EFI_STRING_ID LanguageName)
    : Language_(std::move(Language)), LanguageName_(LanguageName)
{
}

StringPackageBuilder &StringPackageBuilder::Ucs2(const std::u16string &Text)
{
  Blocks_.push_back(EFI_HII_SIBT_STRING_UCS2);
  PutText(Blocks_, Text);
  return *this;
}

StringPackageBuilder &StringPackageBuilder::Ucs2Font(UINT8 FontId, const std::u16string &Text)
{
  Blocks_.push_back(EFI_HII_SIBT_STRING_UCS2_FONT);
  Blocks_.push_back(FontId);
  PutText(Blocks_, Text);
  return *this;
}

// One block holds all the texts, each with its own terminator. The 16-bit count limits Texts to
// 65535 entries.
StringPackageBuilder &StringPackageBuilder::Ucs2Strings(const std::vector<std::u16string> &Texts)
{
  Blocks_.push_back(EFI_HII_SIBT_STRINGS_UCS2);
  Put16(Blocks_, UINT16(Texts.size()));
  for (const std::u16string &Text : Texts) {
    PutText(Blocks_, Text);
  }
  return *this;
}

// Adds no terminator: without the one in Encoded, a reader would take the next block for text.
StringPackageBuilder &StringPackageBuilder::Scsu(const Bytes &Encoded)
{
  Blocks_.push_back(EFI_HII_SIBT_STRING_SCSU);
  Blocks_.insert(Blocks_.end(), Encoded.begin(), Encoded.end());
  return *this;
}

StringPackageBuilder &StringPackageBuilder::ScsuStrings(const std::vector<Bytes> &Encoded)
{
  Blocks_.push_back(EFI_HII_SIBT_STRINGS_SCSU);
  Put16(Blocks_, UINT16(Encoded.size()));
  for (const Bytes &Text : Encoded) {
    Blocks_.insert(Blocks_.end(), Text.begin(), Text.end());
  }
  return *this;
}

StringPackageBuilder &StringPackageBuilder::Duplicate(EFI_STRING_ID Of)
{
  Blocks_.push_back(EFI_HII_SIBT_DUPLICATE);
  Put16(Blocks_, Of);
  return *this;
}

// 0xFF is the last count in the one-byte form; 0x100 takes the two-byte form, stored as 00 01.
StringPackageBuilder &StringPackageBuilder::Skip(UINT16 Count)
{
  if (Count <= 0xFF) {
    Blocks_.push_back(EFI_HII_SIBT_SKIP1);
    Blocks_.push_back(UINT8(Count));
    return *this;
  }
  Blocks_.push_back(EFI_HII_SIBT_SKIP2);
  Put16(Blocks_, Count);
  return *this;
}

StringPackageBuilder &StringPackageBuilder::Font(UINT8 FontId, UINT16 Size, EFI_HII_FONT_STYLE Style,
                                                 const std::u16string &Name)
{
  // Covers the whole block, from the EXT2 byte to the name's terminator: 11 fixed bytes and 2 per
  // character, so "Arial" gives 11 + 6 * 2 = 23.
  size_t Length = OFFSET_OF(EFI_HII_SIBT_FONT_BLOCK, FontName) + (Name.size() + 1) * 2;
  Blocks_.push_back(EFI_HII_SIBT_EXT2);
  Blocks_.push_back(EFI_HII_SIBT_FONT);
  Put16(Blocks_, UINT16(Length));
  Blocks_.push_back(FontId);
  Put16(Blocks_, Size);
  Put32(Blocks_, Style);
  PutText(Blocks_, Name);
  return *this;
}

StringPackageBuilder &StringPackageBuilder::Raw(const Bytes &Block)
{
  Blocks_.insert(Blocks_.end(), Block.begin(), Block.end());
  return *this;
}

// Leaves the builder unchanged, so more blocks can be added and Build called again. Without the
// end block Length is one less, so the header still matches the bytes.
Bytes StringPackageBuilder::Build(bool WithEnd) const
{
  // 46 fixed bytes, the language and its terminator: "en-US" gives 46 + 6 = 52.
  size_t HdrSize = OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language) + Language_.size() + 1;
  size_t Length = HdrSize + Blocks_.size() + (WithEnd ? 1 : 0);
  Bytes Out;
  PutHeader(Out, Length, EFI_HII_PACKAGE_STRINGS);
  // Written twice: as the header's size and as the offset of the first string block, which follows
  // directly.
  Put32(Out, UINT32(HdrSize));
  Put32(Out, UINT32(HdrSize));
  Out.resize(Out.size() + 32, 0); // language windows
  Put16(Out, LanguageName_);
  Out.insert(Out.end(), Language_.begin(), Language_.end());
  Out.push_back(0);
  Out.insert(Out.end(), Blocks_.begin(), Blocks_.end());
  if (WithEnd) {
    Out.push_back(EFI_HII_SIBT_END);
  }
  return Out;
}

Bytes MakePackage(UINT8 Type, const Bytes &Body)
{
  Bytes Out;
  PutHeader(Out, Body.size() + 4, Type);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes GuidPackage(const EFI_GUID &Guid, const Bytes &Data)
{
  Bytes Body(sizeof(EFI_GUID));
  std::memcpy(Body.data(), &Guid, sizeof(Guid));
  Body.insert(Body.end(), Data.begin(), Data.end());
  return MakePackage(EFI_HII_PACKAGE_TYPE_GUID, Body);
}

Bytes DevicePathPackage(const Bytes &Path)
{
  return MakePackage(EFI_HII_PACKAGE_DEVICE_PATH, Path);
}

Bytes Strings(const std::string &Language, const std::u16string &Text)
{
  return StringPackageBuilder(Language).Ucs2(Text).Build();
}

Bytes Forms(UINT8 Marker)
{
  return MakePackage(EFI_HII_PACKAGE_FORMS, {0x0E, 0x02, Marker, Marker});
}

Bytes PackageList(const EFI_GUID &Guid, const std::vector<Bytes> &Packages, bool WithEnd)
{
  Bytes Out(sizeof(EFI_GUID));
  std::memcpy(Out.data(), &Guid, sizeof(Guid));
  Put32(Out, 0);
  for (const Bytes &Item : Packages) {
    Out.insert(Out.end(), Item.begin(), Item.end());
  }
  if (WithEnd) {
    PutHeader(Out, 4, EFI_HII_PACKAGE_END);
  }
  // Known only now, so it replaces the 0 written above. It counts everything: one Forms package
  // gives 20 + 8 + 4 = 32, or 28 without the end package.
  UINT32 Length = UINT32(Out.size());
  std::memcpy(Out.data() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, sizeof(Length));
  return Out;
}

} // namespace Host::Test

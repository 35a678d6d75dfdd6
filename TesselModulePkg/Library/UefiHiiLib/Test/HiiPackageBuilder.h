// Byte builders for HII packages and package arrays, as images and the database hold them.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <string>
#include <vector>

namespace Host::Test {

using Bytes = std::vector<UINT8>;

inline constexpr EFI_GUID kGuidPackageGuid = {
    0x6E2B4A02, 0x9C3D, 0x4E5F, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x19}};

inline void Append(Bytes &To, const void *Data, size_t Size)
{
  const auto *From = static_cast<const UINT8 *>(Data);
  To.insert(To.end(), From, From + Size);
}
inline void Append32(Bytes &To, UINT32 Value)
{
  Append(To, &Value, sizeof(Value));
}
inline void PackageHeader(Bytes &To, size_t Length, UINT8 Type)
{
  Append32(To, UINT32(Length) | UINT32(Type) << 24);
}

// A GUID package of Size bytes in all.
inline Bytes GuidPackage(size_t Size)
{
  Bytes Package;
  PackageHeader(Package, Size, EFI_HII_PACKAGE_TYPE_GUID);
  Append(Package, &kGuidPackageGuid, sizeof(kGuidPackageGuid));
  Package.resize(Size, 0x5A);
  return Package;
}

// A forms package of Size bytes in all; the database keeps its body as it is.
inline Bytes FormsPackage(size_t Size)
{
  Bytes Package;
  PackageHeader(Package, Size, EFI_HII_PACKAGE_FORMS);
  Package.resize(Size, 0x29);
  return Package;
}

// A string package of UCS-2 strings, ids from 1.
inline Bytes StringPackage(const std::string &Language, const std::vector<std::u16string> &Strings)
{
  const size_t HeaderSize = sizeof(EFI_HII_PACKAGE_HEADER) + 8 + 32 + 2 + Language.size() + 1;
  Bytes Blocks;
  for (const std::u16string &Text : Strings) {
    Blocks.push_back(EFI_HII_SIBT_STRING_UCS2);
    Append(Blocks, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  }
  Blocks.push_back(EFI_HII_SIBT_END);
  Bytes Package;
  PackageHeader(Package, HeaderSize + Blocks.size(), EFI_HII_PACKAGE_STRINGS);
  Append32(Package, UINT32(HeaderSize));
  Append32(Package, UINT32(HeaderSize));
  Package.resize(Package.size() + 32 + 2, 0);
  Append(Package, Language.c_str(), Language.size() + 1);
  Append(Package, Blocks.data(), Blocks.size());
  return Package;
}

// A package array as an image holds one: its UINT32 length, then the packages.
inline Bytes PackageArray(const std::vector<Bytes> &Packages)
{
  Bytes Body;
  for (const Bytes &Package : Packages) {
    Append(Body, Package.data(), Package.size());
  }
  Bytes Array;
  Append32(Array, UINT32(Body.size() + sizeof(UINT32)));
  Append(Array, Body.data(), Body.size());
  return Array;
}

} // namespace Host::Test

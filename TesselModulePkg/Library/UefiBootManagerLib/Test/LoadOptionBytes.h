// Byte images of device paths, load-option variables, order variables and PE headers,
// built on the host side of the tests.
#pragma once

#include <Uefi.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

// Builds one device path node: type, subtype, a 16-bit length with the low byte first, then the
// payload. The length counts the 4 header bytes. A given Length replaces only that field; the
// whole payload still follows, which lets a test describe a node whose length disagrees with its
// bytes.
inline std::vector<UINT8> Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Payload,
                               std::optional<UINT16> Length = std::nullopt)
{
  UINT16 Size = Length.value_or(static_cast<UINT16>(4 + Payload.size()));
  std::vector<UINT8> Bytes = {Type, SubType, static_cast<UINT8>(Size), static_cast<UINT8>(Size >> 8)};
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

inline std::vector<UINT8> EndNode()
{
  return Node(0x7F, 0xFF, {});
}
// Subtype 0x01 ends one instance of a multi-instance path and lets another follow, where 0xFF ends
// the whole path.
inline std::vector<UINT8> EndInstanceNode()
{
  return Node(0x7F, 0x01, {});
}

inline std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Parts)
{
  std::vector<UINT8> All;
  for (const std::vector<UINT8> &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// Writes each UTF-16 unit low byte first, so "A" becomes 41 00, then 00 00 when Terminated.
inline std::vector<UINT8> Utf16Bytes(const std::u16string &Text, bool Terminated = true)
{
  std::vector<UINT8> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<UINT8>(C));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  if (Terminated) {
    Bytes.insert(Bytes.end(), {0, 0});
  }
  return Bytes;
}

// Type 4, subtype 4 is a media file path. A two-character path takes 4 bytes plus 2 for the
// terminator, so the node's length is 10.
inline std::vector<UINT8> FileNode(const std::u16string &Path)
{
  return Node(4, 4, Utf16Bytes(Path));
}

// Appends the low Size bytes of Value, lowest first: 0x1234 with Size 2 gives 34 12. Size must not
// exceed 8, the width of Value.
inline void PutLe(std::vector<UINT8> &Bytes, UINT64 Value, int Size)
{
  for (int Index = 0; Index < Size; Index++) {
    Bytes.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  }
}

// A GPT partition node with a signature made from SignatureSeed.
inline std::vector<UINT8> HardDriveNode(UINT32 Partition, UINT8 SignatureSeed, UINT64 Start = 2048, UINT64 Size = 4096)
{
  std::vector<UINT8> Payload;
  PutLe(Payload, Partition, 4);
  PutLe(Payload, Start, 8);
  PutLe(Payload, Size, 8);
  for (int Index = 0; Index < 16; Index++) {
    Payload.push_back(static_cast<UINT8>(SignatureSeed + Index));
  }
  Payload.push_back(0x02); // GPT
  Payload.push_back(0x02); // GUID signature
  // The payload is 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes, so Node writes a length of 42.
  return Node(4, 1, Payload);
}

// An EFI_LOAD_OPTION; PathLength replaces the real FilePathListLength when given.
inline std::vector<UINT8> LoadOptionData(UINT32 Attributes, const std::u16string &Description,
                                         const std::vector<UINT8> &Path, const std::vector<UINT8> &Optional = {},
                                         std::optional<size_t> PathLength = std::nullopt)
{
  std::vector<UINT8> Bytes;
  PutLe(Bytes, Attributes, 4);
  PutLe(Bytes, PathLength.value_or(Path.size()), 2);
  std::vector<UINT8> Text = Utf16Bytes(Description);
  Bytes.insert(Bytes.end(), Text.begin(), Text.end());
  Bytes.insert(Bytes.end(), Path.begin(), Path.end());
  Bytes.insert(Bytes.end(), Optional.begin(), Optional.end());
  return Bytes;
}

inline std::vector<UINT8> OrderBytes(const std::vector<UINT16> &Order)
{
  std::vector<UINT8> Bytes;
  for (UINT16 Number : Order) {
    PutLe(Bytes, Number, 2);
  }
  return Bytes;
}

// Copies instead of casting because Offset may be unaligned. The caller must make sure that Offset
// + 4 lies within Bytes.
inline UINT32 LoadUint32(const std::vector<UINT8> &Bytes, size_t Offset)
{
  UINT32 Value;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

inline bool GuidIsAllZero(const EFI_GUID &Guid)
{
  static const EFI_GUID Zero = {};
  return std::memcmp(&Guid, &Zero, sizeof(Guid)) == 0;
}

// The headers of a PE/COFF image: DOS header, PE signature at 0x40, the optional header's
// magic and subsystem, and nothing more.
inline std::vector<UINT8> PeImage(UINT16 Subsystem, UINT16 Magic = 0x20B)
{
  // 0x108 is 4 bytes of signature, 20 of COFF header and 240 of PE32+ optional header.
  std::vector<UINT8> File(0x40 + 0x108, 0);
  File[0] = 'M';
  File[1] = 'Z';
  File[0x3C] = 0x40;
  std::memcpy(&File[0x40], "PE\0\0", 4);
  // The optional header starts 24 bytes after the signature does, and its first field is the
  // magic.
  std::memcpy(&File[0x40 + 24], &Magic, 2);
  // Subsystem lies 68 bytes into the optional header in both PE32 and PE32+, so 24 + 68 = 92
  // serves either magic.
  std::memcpy(&File[0x40 + 92], &Subsystem, 2);
  return File;
}

} // namespace Host::Test

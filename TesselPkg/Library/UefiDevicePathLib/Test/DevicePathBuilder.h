// Byte-level builders of device paths for the tests.
#pragma once

#include <Uefi.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace Host::Test {

using Bytes = std::vector<UINT8>;

// Low byte first, as in the node fields: 0x1234 gives 34 12.
inline Bytes U16(UINT16 Value)
{
  return {(UINT8)Value, (UINT8)(Value >> 8)};
}

inline Bytes U32(UINT32 Value)
{
  return {(UINT8)Value, (UINT8)(Value >> 8), (UINT8)(Value >> 16), (UINT8)(Value >> 24)};
}

inline Bytes U64(UINT64 Value)
{
  Bytes Out;
  for (int Shift = 0; Shift < 64; Shift += 8) {
    Out.push_back((UINT8)(Value >> Shift));
  }
  return Out;
}

// Copies the structure as it lies in memory, so the first three fields come out in the host's byte
// order.
inline Bytes GuidBytes(const EFI_GUID &Guid)
{
  Bytes Out(sizeof(EFI_GUID));
  std::memcpy(Out.data(), &Guid, sizeof(EFI_GUID));
  return Out;
}

// ASCII text; with Terminate, its 0 byte too.
inline Bytes Ascii(const std::string &Text, bool Terminate = true)
{
  Bytes Out(Text.begin(), Text.end());
  if (Terminate) {
    Out.push_back(0);
  }
  return Out;
}

// Takes two bytes per UTF-16 unit, low byte first; the terminator is two bytes as well.
inline Bytes Utf16(const std::u16string &Text, bool Terminate = true)
{
  Bytes Out;
  for (char16_t Char : Text) {
    Out.push_back((UINT8)Char);
    Out.push_back((UINT8)(Char >> 8));
  }
  if (Terminate) {
    Out.push_back(0);
    Out.push_back(0);
  }
  return Out;
}

inline Bytes Cat(std::initializer_list<Bytes> Parts)
{
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A node whose Length field counts the header and the body.
inline Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Body = {})
{
  // A 2-byte body gives length 6. The cast keeps 16 bits, so Body must not exceed 65531 bytes for
  // the field to match.
  return Cat({{Type, SubType}, U16((UINT16)(Body.size() + 4)), Body});
}

// A node with a Length field that need not match its bytes.
inline Bytes RawNode(UINT8 Type, UINT8 SubType, UINT16 Length, const Bytes &Body = {})
{
  return Cat({{Type, SubType}, U16(Length), Body});
}

inline Bytes EndNode()
{
  return {0x7F, 0xFF, 0x04, 0x00};
}

// Separates two instances and does not close a path; it differs from EndNode only in the subtype.
inline Bytes EndInstanceNode()
{
  return {0x7F, 0x01, 0x04, 0x00};
}

// The nodes followed by the end-of-entire-path node.
inline Bytes Path(std::initializer_list<Bytes> Nodes)
{
  // Passing no nodes gives the empty path, 4 bytes long.
  Bytes Out = Cat(Nodes);
  Bytes End = EndNode();
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

inline Bytes PciNode(UINT8 Device, UINT8 Function)
{
  // The node stores the function ahead of the device, the reverse of the argument order.
  return Node(1, 1, {Function, Device});
}

inline Bytes AcpiNode(UINT32 Hid, UINT32 Uid)
{
  return Node(2, 1, Cat({U32(Hid), U32(Uid)}));
}

inline Bytes FileNode(const std::u16string &Name)
{
  // The terminator is part of the name, which IsDevicePathWellFormed requires of a file node.
  return Node(4, 4, Utf16(Name));
}

// Points into the vector's own storage, so Data must outlive the result and must not be resized
// meanwhile.
inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Data)
{
  return (const EFI_DEVICE_PATH_PROTOCOL *)Data.data();
}

// Size comes from the caller and is not checked against the path, which lets tests read paths that
// DevicePathByteSize rejects.
inline Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size)
{
  const UINT8 *Data = (const UINT8 *)Path;
  return Bytes(Data, Data + Size);
}

} // namespace Host::Test

// Configuration database images: the tokens of one database laid out as the driver and
// the earlier boot phase read them (an 80-byte header, the local token table, ex-map,
// GUID, size, SKU and name tables, variable entries, values and the string table),
// followed in their carrier by the SKU delta records.
//
// Layout of an image, in this order, each part at the next multiple of its alignment:
//   header (80), local tokens (4 each), ex-map (8 each), GUIDs (16 each), sizes (4 per
//   buffer token), SKU table (8-aligned: count and ids), names (8 each, when kept),
//   variable entries (20 each), values (each at a multiple of its width, buffers of 8),
//   string table (2-aligned). Fixed-width data tokens whose default is 0 take no image
//   bytes: they lie past ImageLength in the zeroed storage counted by ZeroDataSize.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Tools {

enum class PcdWidth { Bool, U8, U16, U32, U64, Buffer };
enum class PcdStorage { Data, String, Vpd, Variable };

struct PcdGuid {
  std::string Name;
  uint8_t Bytes[16] = {}; // as stored: Data1..Data3 little-endian, then Data4
};

struct PcdToken {
  std::string Space; // name of the token space (a GUID of the source)
  std::string Name;
  PcdWidth Width = PcdWidth::U8;
  PcdStorage Storage = PcdStorage::Data;
  std::vector<uint8_t> Value; // the default (fixed: its width in bytes, little-endian)
  uint32_t MaxSize = 0;       // buffers: the room kept for the value
  std::optional<uint32_t> ExNumber;
  uint32_t VpdOffset = 0;
  // Variable-backed values.
  std::u16string VariableName;
  std::string VariableGuid; // a GUID of the source
  uint16_t VariableOffset = 0;
  uint32_t Attributes = 0;
  bool Lock = false;
  bool DefaultInStrings = false; // kind 0x9: the default lies in the string table
  // Values of other SKUs, each as the default is given.
  std::map<uint64_t, std::vector<uint8_t>> SkuValues;
};

struct PcdDatabaseSource {
  std::vector<PcdToken> Tokens; // in any order: the image puts the extended ones last
  std::vector<uint64_t> Skus{0};
  bool Names = true;
};

struct PcdDeltaRecord {
  uint64_t SkuId = 0;
  uint64_t ComparedSku = 0;
  std::vector<uint32_t> Deltas;   // offset in bits 23..0, byte in bits 31..24
  std::optional<uint32_t> Length; // the written length when not 20 + 4 per delta
};

struct PcdDatabaseImage {
  std::vector<uint8_t> Image; // ImageLength bytes
  uint32_t ZeroDataSize = 0;
  std::vector<PcdDeltaRecord> Records;
};

inline constexpr uint32_t kPcdHeaderSize = 80;
inline constexpr uint32_t kPcdVersion = 7;
inline constexpr uint8_t kPcdSignature[16] = {0x3C, 0x19, 0x7D, 0x3C, 0x2C, 0x68, 0x14, 0x4C,
                                              0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E};

// Lays out Source's tokens; the first token is number FirstToken system-wide (the PEI
// database starts at 1, the DXE one after the PEI tokens). VPD values are written into
// Vpd, which grows as needed. nullopt with Error when the tokens do not fit the format.
std::optional<PcdDatabaseImage> BuildPcdDatabase(const std::vector<PcdGuid> &Guids, const PcdDatabaseSource &Source,
                                                 uint32_t FirstToken, std::vector<uint8_t> &Vpd, std::string &Error);

// The image followed by its records, each at the next multiple of 8 after the one before
// (records with a written length shorter or longer than their bytes keep their bytes;
// a longer one is padded with zeros).
std::vector<uint8_t> PcdCarrier(const PcdDatabaseImage &Database);

// The database an earlier phase hands over from a carrier: the image with its zeroed
// storage (ImageLength + ZeroDataSize bytes). With a SkuId other than 0, that SKU's
// record (compared SKU 0) applied and CurrentSku set. nullopt with Error when the carrier
// is no database image, SkuId is not in its SKU table or no record is there for it.
std::optional<std::vector<uint8_t>> PcdDatabaseForSku(const std::vector<uint8_t> &Carrier, uint64_t SkuId,
                                                      std::string &Error);

// Reads a little-endian field of an image.
uint64_t PcdField(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size);

} // namespace Tools

/*
 * Makes the strings and identify structures by which a disk describes itself. Model and serial
 * either come from settings, checked by CheckDiskString, or are derived from the image path. The
 * builders then place them in ATA or NVMe fields together with the disk's geometry. They keep no
 * state and report no errors, and text too long for its field is cut silently, so strings should
 * be checked first.
 */
#include "DiskIdentity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Host {

namespace {

// Bytes from 0x80 up fail whether char is signed or not, being either negative or above 0x7E.
bool IsPrintable(char C)
{
  return C >= 0x20 && C <= 0x7E;
}

// An ATA string: two characters per word, the first in the high byte, blank-padded.
void PutAtaString(CHAR8 *Field, size_t Length, std::string_view Text)
{
  // Flipping the lowest index bit swaps each pair of characters, so "1.0" is stored as ".1 0"
  // followed by blanks. Length must be even, or the last write would land past the field.
  for (size_t I = 0; I < Length; I++) {
    char C = I < Text.size() ? Text[I] : ' ';
    Field[I ^ 1] = C;
  }
}

// Characters in plain order, padded with blanks and without a terminating zero.
void PutAsciiString(CHAR8 *Field, size_t Length, std::string_view Text)
{
  std::memset(Field, ' ', Length);
  std::memcpy(Field, Text.data(), std::min(Length, Text.size()));
}

// Rounds down, and is exact for powers of two: 512 gives 9 and 4096 gives 12. Zero and one both
// give 0.
UINT32 Log2(UINT32 Value)
{
  UINT32 Bits = 0;
  while (Value > 1) {
    Value >>= 1;
    Bits++;
  }
  return Bits;
}

} // namespace

std::optional<std::string> CheckDiskString(std::string_view Setting, std::string_view Text, size_t MaxLength,
                                           std::string &Error)
{
  // A text of exactly MaxLength characters passes, and so does an empty one.
  if (Text.size() > MaxLength) {
    Error = std::string(Setting) + " is longer than " + std::to_string(MaxLength) + " characters";
    return std::nullopt;
  }
  if (!std::all_of(Text.begin(), Text.end(), IsPrintable)) {
    Error = std::string(Setting) + " holds a character that is not printable ASCII";
    return std::nullopt;
  }
  return std::string(Text);
}

std::string DefaultDiskModel(const std::filesystem::path &Image)
{
  std::filesystem::path Name = Image.filename();
  if (Name.empty()) {
    Name = Image.parent_path().filename(); // a folder named with a trailing separator
  }
  // Clips by bytes, so a character of several bytes becomes one '_' for each byte that is kept.
  std::string Model = Name.string().substr(0, kDiskModelLength);
  std::replace_if(
      Model.begin(), Model.end(), [](char C) { return !IsPrintable(C); }, '_');
  return Model;
}

std::string DefaultDiskSerial(const std::filesystem::path &Image)
{
  std::error_code Ignored;
  // Normalizing makes "a/../disk.img" and "disk.img" yield the same serial. Symbolic links are not
  // resolved, so a link and its target differ.
  const std::string Text = std::filesystem::absolute(Image, Ignored).lexically_normal().string();
  UINT64 Hash = 0xCBF29CE484222325ULL; // FNV-1a
  for (unsigned char C : Text) {
    Hash = (Hash ^ C) * 0x100000001B3ULL;
  }
  // Sixteen digits and the terminator; the result fits the 20 characters of a serial.
  char Digits[17];
  std::snprintf(Digits, sizeof(Digits), "%016llX", static_cast<unsigned long long>(Hash));
  return Digits;
}

ATA_IDENTIFY_DATA BuildAtaIdentify(const DiskIdentity &Identity, UINT64 Blocks, UINT32 BlockSize)
{
  ATA_IDENTIFY_DATA Data{};
  Data.config = 0x0040; // fixed, non-removable ATA device
  PutAtaString(Data.SerialNo, sizeof(Data.SerialNo), Identity.Serial);
  PutAtaString(Data.FirmwareVer, sizeof(Data.FirmwareVer), "1.0");
  PutAtaString(Data.ModelName, sizeof(Data.ModelName), Identity.Model);
  Data.capabilities_49 = 0x0300;
  Data.field_validity = 0x0006;
  // The 28-bit count saturates for larger disks, whose full size is in the 48-bit field below.
  const UINT64 Lba28 = std::min<UINT64>(Blocks, 0x0FFFFFFF);
  Data.user_addressable_sectors_lo = UINT16(Lba28 & 0xFFFF);
  Data.user_addressable_sectors_hi = UINT16(Lba28 >> 16);
  Data.major_version_no = 0x01F0; // ATA/ATAPI-4 to ATA8-ACS
  Data.command_set_supported_83 = 0x4400;
  Data.command_set_feature_enb_86 = 0x0400;
  // Splits the count into 16-bit words, lowest first.
  for (unsigned I = 0; I < 4; I++) {
    Data.maximum_lba_for_48bit_addressing[I] = UINT16(Blocks >> (16 * I));
  }
  // Larger logical sectors are given in 16-bit words: 4096 bytes are 2048 words, so the low half
  // is 0x0800 and the high half 0.
  if (BlockSize > 512) {
    const UINT32 Words = BlockSize / 2;
    Data.phy_logic_sector_support = 0x4000 | 0x1000;
    Data.logic_sector_size_lo = UINT16(Words & 0xFFFF);
    Data.logic_sector_size_hi = UINT16(Words >> 16);
  } else {
    Data.phy_logic_sector_support = 0x4000;
  }
  // The integrity word: signature 0xA5 and a checksum making all 512 bytes sum to 0.
  Data.integrity_word = 0x00A5;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Data);
  UINT8 Sum = 0;
  // Leaves out the last byte, which will hold the checksum, but includes the signature set above.
  // A sum of 0xA5 gives a checksum of 0x5B, and together they wrap to 0. Any field changed after
  // this point would break the sum.
  for (size_t I = 0; I < sizeof(Data) - 1; I++) {
    Sum = UINT8(Sum + Bytes[I]);
  }
  Data.integrity_word = UINT16(0x00A5 | (UINT8(-Sum) << 8));
  return Data;
}

NVME_ADMIN_CONTROLLER_DATA BuildNvmeControllerData(const DiskIdentity &Identity, UINT32 Namespaces)
{
  NVME_ADMIN_CONTROLLER_DATA Data{};
  Data.Vid = kBoardPciVendorId;
  Data.Ssvid = kBoardPciVendorId;
  PutAsciiString(Data.Sn, sizeof(Data.Sn), Identity.Serial);
  PutAsciiString(Data.Mn, sizeof(Data.Mn), Identity.Model);
  PutAsciiString(Data.Fr, sizeof(Data.Fr), "1.0");
  Data.Ver = 0x00010400; // 1.4
  // Holds the highest namespace id in use, as passed by NvmeController::PassThru.
  Data.Nn = Namespaces;
  return Data;
}

NVME_ADMIN_NAMESPACE_DATA BuildNvmeNamespaceData(UINT64 Blocks, UINT32 BlockSize)
{
  NVME_ADMIN_NAMESPACE_DATA Data{};
  // Size, capacity and use are equal, so the namespace reports itself as fully allocated.
  Data.Nsze = Data.Ncap = Data.Nuse = Blocks;
  Data.Nlbaf = 0;
  Data.Flbas = 0;
  // The format stores the block size as a power of two, 9 for 512 bytes.
  Data.LbaFormat[0].Lbads = UINT8(Log2(BlockSize));
  return Data;
}

} // namespace Host

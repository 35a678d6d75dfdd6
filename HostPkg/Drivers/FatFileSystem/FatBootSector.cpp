/*
 * Turns one raw sector into a FatGeometry in a single pass: the cheap signature check, the raw
 * fields, then values derived from them, each tested before the next step uses it. The order
 * matters, because later divisions and cluster checks rely on sizes already known to be nonzero
 * and in range. The geometry is built in a local and copied to the caller at the end, so a refused
 * sector leaves the caller's copy untouched.
 */
#include "FatBootSector.h"

namespace Host {

namespace {

// Little-endian, put together from single bytes, so Offset may be odd: 00 02 gives 0x0200, which
// is 512. There is no bounds check; the parser's offsets rely on the 512-byte minimum tested
// first.
UINT16 Get16(std::span<const UINT8> Bytes, size_t Offset)
{
  return UINT16(Bytes[Offset] | Bytes[Offset + 1] << 8);
}

UINT32 Get32(std::span<const UINT8> Bytes, size_t Offset)
{
  return UINT32(Get16(Bytes, Offset)) | UINT32(Get16(Bytes, Offset + 2)) << 16;
}

// Zero has to be excluded by itself, since 0 & (0 - 1) is 0 as well.
bool IsPowerOfTwo(UINT32 Value)
{
  return Value != 0 && (Value & (Value - 1)) == 0;
}

std::u16string LabelOf(std::span<const UINT8> Field)
{
  std::u16string Text;
  for (UINT8 Byte : Field) {
    Text += char16_t(Byte);
  }
  while (!Text.empty() && Text.back() == u' ') {
    Text.pop_back();
  }
  return Text == u"NO NAME" ? std::u16string() : Text;
}

} // namespace

bool LooksLikeFatBootSector(std::span<const UINT8> Sector)
{
  if (Sector.size() < 512 || Sector[510] != 0x55 || Sector[511] != 0xAA) {
    return false;
  }
  return Sector[0] == 0xE9 || (Sector[0] == 0xEB && Sector[2] == 0x90);
}

EFI_STATUS ParseFatBootSector(std::span<const UINT8> Sector, UINT64 MediaBytes, FatGeometry &Out)
{
  if (!LooksLikeFatBootSector(Sector)) {
    return EFI_VOLUME_CORRUPTED;
  }
  FatGeometry G;
  G.BytesPerSector = Get16(Sector, 11);
  G.SectorsPerCluster = Sector[13];
  G.ReservedSectors = Get16(Sector, 14);
  G.NumberOfFats = Sector[16];
  G.RootEntries = Get16(Sector, 17);
  const UINT32 Total16 = Get16(Sector, 19);
  const UINT32 Fat16Sectors = Get16(Sector, 22);
  const UINT32 Total32 = Get32(Sector, 32);
  if (G.BytesPerSector < 512 || G.BytesPerSector > 4096 || !IsPowerOfTwo(G.BytesPerSector) ||
      !IsPowerOfTwo(G.SectorsPerCluster) || G.ReservedSectors == 0 || G.NumberOfFats == 0 || G.NumberOfFats > 4) {
    return EFI_VOLUME_CORRUPTED;
  }
  // At most 4096 * 128, so the 32-bit product cannot overflow before the limit is tested.
  G.ClusterBytes = G.BytesPerSector * G.SectorsPerCluster;
  if (G.ClusterBytes > 65536) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The 16-bit count wins when it is set; zero there means the 32-bit field holds the count.
  G.TotalSectors = Total16 != 0 ? Total16 : Total32;
  G.FatSectors = Fat16Sectors != 0 ? Fat16Sectors : Get32(Sector, 36);
  if (G.TotalSectors == 0 || G.FatSectors == 0 || G.TotalSectors * G.BytesPerSector > MediaBytes) {
    return EFI_VOLUME_CORRUPTED;
  }
  G.RootBytes = G.RootEntries * 32;
  // Rounded up to whole sectors. With 512-byte sectors, 1 reserved, 2 FATs of 9 and 224 root
  // entries: 7168 root bytes are 14 sectors, and data starts at sector 1 + 18 + 14 = 33.
  const UINT64 RootSectors = (G.RootBytes + G.BytesPerSector - 1) / G.BytesPerSector;
  const UINT64 DataSector = UINT64(G.ReservedSectors) + UINT64(G.NumberOfFats) * G.FatSectors + RootSectors;
  if (DataSector >= G.TotalSectors) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 Clusters = (G.TotalSectors - DataSector) / G.SectorsPerCluster;
  // Cluster numbers run to Clusters + 1, so this limit keeps the highest at 0x0FFFFFF6, below
  // FAT32's bad-cluster mark 0x0FFFFFF7.
  if (Clusters == 0 || Clusters > 0x0FFFFFF5) {
    return EFI_VOLUME_CORRUPTED;
  }
  G.Clusters = UINT32(Clusters);
  // A boot sector without a 16-bit FAT size is FAT32's, whatever its cluster count (as
  // mkfs.fat makes small ones); otherwise the count tells FAT12 from FAT16.
  if (Fat16Sectors == 0) {
    G.Type = FatType::Fat32;
  } else if (Clusters < 4085) {
    G.Type = FatType::Fat12;
  } else if (Clusters < 65525) {
    G.Type = FatType::Fat16;
  } else {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 FatBytes = UINT64(G.FatSectors) * G.BytesPerSector;
  // Entries 0 and 1 of a FAT are reserved, hence two more than there are clusters.
  const UINT64 Entries = Clusters + 2;
  // FAT12 packs two entries into three bytes, rounded up: 2849 entries need 4274 bytes.
  const UINT64 Needed = G.Type == FatType::Fat12 ? (Entries * 3 + 1) / 2 : Entries * (G.Type == FatType::Fat16 ? 2 : 4);
  if (FatBytes < Needed) {
    return EFI_VOLUME_CORRUPTED;
  }
  G.FatStart = UINT64(G.ReservedSectors) * G.BytesPerSector;
  G.RootStart = G.FatStart + UINT64(G.NumberOfFats) * FatBytes;
  G.DataStart = DataSector * G.BytesPerSector;
  size_t LabelOffset = 43;
  if (G.Type == FatType::Fat32) {
    if (G.RootEntries != 0 || Fat16Sectors != 0 || Get16(Sector, 42) != 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    const UINT16 Flags = Get16(Sector, 40);
    // Bit 7 turns mirroring off, and then the low four bits name the one FAT in use.
    G.Mirrored = (Flags & 0x80) == 0;
    G.ActiveFat = G.Mirrored ? 0 : (Flags & 0x0F);
    G.RootCluster = Get32(Sector, 44);
    G.FsInfoSector = Get16(Sector, 48);
    // IsValidCluster compares with G.Clusters, which must be set by now.
    if (G.ActiveFat >= G.NumberOfFats || !G.IsValidCluster(G.RootCluster)) {
      return EFI_VOLUME_CORRUPTED;
    }
    // A bad position here means "none" instead of a refused volume.
    if (G.FsInfoSector == 0 || G.FsInfoSector == 0xFFFF || G.FsInfoSector >= G.ReservedSectors) {
      G.FsInfoSector = 0;
    }
    G.BackupBootSector = Get16(Sector, 50);
    if (G.BackupBootSector == 0xFFFF || G.BackupBootSector >= G.ReservedSectors) {
      G.BackupBootSector = 0;
    }
    LabelOffset = 71;
    G.Serial = Get32(Sector, 67);
    // Without the 0x29 signature the label field is not there, and offset 0 stands for no label.
    if (Sector[66] != 0x29) {
      LabelOffset = 0;
    }
  } else {
    if (G.RootEntries == 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    G.Serial = Get32(Sector, 39);
    if (Sector[38] != 0x29) {
      LabelOffset = 0;
    }
  }
  if (LabelOffset != 0) {
    G.Label = LabelOf(Sector.subspan(LabelOffset, 11));
    G.LabelOffset = UINT32(LabelOffset);
  }
  Out = G;
  return EFI_SUCCESS;
}

} // namespace Host

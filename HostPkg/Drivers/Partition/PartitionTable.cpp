// Reading a disk's partition table: the GUID partition table behind a protective MBR
// (primary header, else the backup at the last block), or a master boot record with
// its primary partitions and the logical ones of an extended partition.
#include "PartitionDriver.h"
#include "UefiData.h"

#include <Guid/Gpt.h>

#include <cstring>
#include <optional>

namespace Host {

namespace {

// GPT tables larger than this are refused rather than read.
constexpr UINT64 kMaxEntryArrayBytes = 16u << 20;
// Logical partitions walked in one extended partition at most.
constexpr unsigned kMaxLogicalPartitions = 128;
constexpr UINT32 kFirstLogicalNumber = 5;

constexpr UINT8 kExtendedTypes[] = {EXTENDED_DOS_PARTITION, EXTENDED_WINDOWS_PARTITION, EXTENDED_LINUX_PARTITION};

struct DiskReader {
  EFI_BOOT_SERVICES &Bs;
  EFI_DISK_IO_PROTOCOL &DiskIo;
  UINT32 MediaId;
  UINT32 BlockSize;
  EFI_LBA LastBlock;

  bool Read(UINT64 Offset, UINTN Size, std::vector<UINT8> &Out) const
  {
    Out.assign(Size, 0);
    return !EFI_ERROR(DiskIo.ReadDisk(&DiskIo, MediaId, Offset, Size, Out.data()));
  }

  std::optional<MASTER_BOOT_RECORD> ReadMbr(EFI_LBA Lba) const
  {
    std::vector<UINT8> Bytes;
    if (!Read(Lba * BlockSize, sizeof(MASTER_BOOT_RECORD), Bytes)) {
      return std::nullopt;
    }
    MASTER_BOOT_RECORD Mbr;
    std::memcpy(&Mbr, Bytes.data(), sizeof(Mbr));
    if (Mbr.Signature != MBR_SIGNATURE) {
      return std::nullopt;
    }
    return Mbr;
  }

  bool Crc32(const VOID *Data, UINTN Size, UINT32 &Crc) const
  {
    return !EFI_ERROR(Bs.CalculateCrc32(Data, Size, &Crc));
  }
};

UINT32 ReadLe32(const UINT8 (&Bytes)[4])
{
  return UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24;
}

bool IsPowerOfTwo(UINT64 Value)
{
  return Value != 0 && (Value & (Value - 1)) == 0;
}

bool Overlaps(EFI_LBA StartA, EFI_LBA EndA, EFI_LBA StartB, EFI_LBA EndB)
{
  return StartA <= EndB && StartB <= EndA;
}

bool IsExtended(UINT8 Type)
{
  for (UINT8 Extended : kExtendedTypes) {
    if (Type == Extended) {
      return true;
    }
  }
  return false;
}

bool IsUnused(const EFI_GUID &Guid)
{
  return SameGuid(Guid, gEfiPartTypeUnusedGuid);
}

// A GPT header at Lba with its entry array, both checked against their CRCs.
struct GptTable {
  EFI_PARTITION_TABLE_HEADER Header;
  std::vector<UINT8> Entries;
};

std::optional<GptTable> ReadGpt(const DiskReader &Disk, EFI_LBA Lba)
{
  std::vector<UINT8> Block;
  if (!Disk.Read(Lba * Disk.BlockSize, Disk.BlockSize, Block)) {
    return std::nullopt;
  }
  GptTable Table;
  std::memcpy(&Table.Header, Block.data(), sizeof(Table.Header));
  const EFI_PARTITION_TABLE_HEADER &H = Table.Header;
  if (H.Header.Signature != EFI_PTAB_HEADER_ID || H.Header.HeaderSize < sizeof(EFI_PARTITION_TABLE_HEADER) ||
      H.Header.HeaderSize > Disk.BlockSize || H.MyLBA != Lba) {
    return std::nullopt;
  }
  // The header's CRC is taken with its own field zero.
  UINT32 Crc = 0;
  std::memset(Block.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, sizeof(UINT32));
  if (!Disk.Crc32(Block.data(), H.Header.HeaderSize, Crc) || Crc != H.Header.CRC32) {
    return std::nullopt;
  }
  // The usable blocks lie on the disk, past the MBR and clear of this header.
  if (H.FirstUsableLBA == 0 || H.FirstUsableLBA > H.LastUsableLBA || H.LastUsableLBA > Disk.LastBlock ||
      Overlaps(H.FirstUsableLBA, H.LastUsableLBA, Lba, Lba)) {
    return std::nullopt;
  }
  if (H.SizeOfPartitionEntry < sizeof(EFI_PARTITION_ENTRY) ||
      H.SizeOfPartitionEntry % sizeof(EFI_PARTITION_ENTRY) != 0 ||
      !IsPowerOfTwo(H.SizeOfPartitionEntry / sizeof(EFI_PARTITION_ENTRY))) {
    return std::nullopt;
  }
  UINT64 ArrayBytes = UINT64(H.NumberOfPartitionEntries) * H.SizeOfPartitionEntry;
  if (ArrayBytes == 0 || ArrayBytes > kMaxEntryArrayBytes) {
    return std::nullopt;
  }
  // The array lies on the disk, clear of the usable blocks and of its header.
  UINT64 ArrayBlocks = (ArrayBytes + Disk.BlockSize - 1) / Disk.BlockSize;
  if (H.PartitionEntryLBA == 0 || H.PartitionEntryLBA > Disk.LastBlock ||
      ArrayBlocks > Disk.LastBlock - H.PartitionEntryLBA + 1) {
    return std::nullopt;
  }
  EFI_LBA ArrayEnd = H.PartitionEntryLBA + ArrayBlocks - 1;
  if (Overlaps(H.PartitionEntryLBA, ArrayEnd, H.FirstUsableLBA, H.LastUsableLBA) ||
      Overlaps(H.PartitionEntryLBA, ArrayEnd, Lba, Lba)) {
    return std::nullopt;
  }
  if (!Disk.Read(H.PartitionEntryLBA * Disk.BlockSize, UINTN(ArrayBytes), Table.Entries)) {
    return std::nullopt;
  }
  if (!Disk.Crc32(Table.Entries.data(), Table.Entries.size(), Crc) || Crc != H.PartitionEntryArrayCRC32) {
    return std::nullopt;
  }
  return Table;
}

EFI_PARTITION_ENTRY EntryAt(const GptTable &Table, UINT32 Index)
{
  EFI_PARTITION_ENTRY Entry;
  std::memcpy(&Entry, Table.Entries.data() + UINT64(Index) * Table.Header.SizeOfPartitionEntry, sizeof(Entry));
  return Entry;
}

bool EntryInRange(const EFI_PARTITION_TABLE_HEADER &H, const EFI_PARTITION_ENTRY &Entry)
{
  return Entry.StartingLBA <= Entry.EndingLBA && Entry.StartingLBA >= H.FirstUsableLBA &&
         Entry.EndingLBA <= H.LastUsableLBA;
}

// Entries out of the usable range, and every entry that overlaps another, are left out.
std::vector<PartitionInfo> GptPartitions(const GptTable &Table)
{
  const EFI_PARTITION_TABLE_HEADER &H = Table.Header;
  std::vector<PartitionInfo> Found;
  for (UINT32 Index = 0; Index < H.NumberOfPartitionEntries; Index++) {
    EFI_PARTITION_ENTRY Entry = EntryAt(Table, Index);
    if (IsUnused(Entry.PartitionTypeGUID) || !EntryInRange(H, Entry)) {
      continue;
    }
    bool Overlapped = false;
    for (UINT32 Other = 0; Other < H.NumberOfPartitionEntries && !Overlapped; Other++) {
      EFI_PARTITION_ENTRY OtherEntry = EntryAt(Table, Other);
      Overlapped = Other != Index && !IsUnused(OtherEntry.PartitionTypeGUID) && EntryInRange(H, OtherEntry) &&
                   Overlaps(Entry.StartingLBA, Entry.EndingLBA, OtherEntry.StartingLBA, OtherEntry.EndingLBA);
    }
    if (Overlapped) {
      continue;
    }
    PartitionInfo Info{};
    Info.Number = Index + 1;
    Info.Start = Entry.StartingLBA;
    Info.Blocks = Entry.EndingLBA - Entry.StartingLBA + 1;
    Info.MbrType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Info.SignatureType = SIGNATURE_TYPE_GUID;
    std::memcpy(Info.Signature, &Entry.UniquePartitionGUID, sizeof(EFI_GUID));
    Info.SystemPartition = SameGuid(Entry.PartitionTypeGUID, gEfiPartTypeSystemPartGuid);
    Found.push_back(Info);
  }
  return Found;
}

bool IsProtectiveMbr(const MASTER_BOOT_RECORD &Mbr)
{
  for (const MBR_PARTITION_RECORD &Record : Mbr.Partition) {
    if (Record.OSIndicator == PMBR_GPT_PARTITION) {
      return true;
    }
  }
  return false;
}

bool RecordUsed(const MBR_PARTITION_RECORD &Record)
{
  return Record.OSIndicator != 0 && ReadLe32(Record.SizeInLBA) != 0;
}

// Every used record starts past the MBR, ends on the disk and overlaps no other one.
bool ValidMbr(const MASTER_BOOT_RECORD &Mbr, EFI_LBA LastBlock)
{
  bool Any = false;
  for (unsigned Index = 0; Index < MAX_MBR_PARTITIONS; Index++) {
    const MBR_PARTITION_RECORD &Record = Mbr.Partition[Index];
    if (!RecordUsed(Record)) {
      continue;
    }
    EFI_LBA Start = ReadLe32(Record.StartingLBA);
    EFI_LBA End = Start + ReadLe32(Record.SizeInLBA) - 1;
    if (Start == 0 || End > LastBlock) {
      return false;
    }
    for (unsigned Other = 0; Other < Index; Other++) {
      const MBR_PARTITION_RECORD &OtherRecord = Mbr.Partition[Other];
      EFI_LBA OtherStart = ReadLe32(OtherRecord.StartingLBA);
      if (RecordUsed(OtherRecord) &&
          Overlaps(Start, End, OtherStart, OtherStart + ReadLe32(OtherRecord.SizeInLBA) - 1)) {
        return false;
      }
    }
    Any = true;
  }
  return Any;
}

PartitionInfo MbrPartition(const MASTER_BOOT_RECORD &Mbr, UINT32 Number, EFI_LBA Start, UINT64 Blocks)
{
  PartitionInfo Info{};
  Info.Number = Number;
  Info.Start = Start;
  Info.Blocks = Blocks;
  Info.MbrType = MBR_TYPE_PCAT;
  Info.SignatureType = SIGNATURE_TYPE_MBR;
  std::memcpy(Info.Signature, Mbr.UniqueMbrSignature, sizeof(Mbr.UniqueMbrSignature));
  Info.SystemPartition = false;
  return Info;
}

// The chain of extended boot records: each holds one logical partition (relative to
// itself) and the link to the next record (relative to the extended partition). The
// walk stays inside the extended partition and only moves forward, so a looping chain
// ends. A logical partition that overlaps another one or a record of the chain is left
// out, as overlapping primary entries are.
void LogicalPartitions(const DiskReader &Disk, const MASTER_BOOT_RECORD &Mbr, EFI_LBA ExtStart, UINT64 ExtBlocks,
                       std::vector<PartitionInfo> &Found)
{
  struct Logical {
    EFI_LBA Start;
    UINT64 Blocks;
  };
  const EFI_LBA ExtEnd = ExtStart + ExtBlocks - 1;
  std::vector<EFI_LBA> Records;
  std::vector<Logical> Logicals;
  EFI_LBA Ebr = ExtStart;
  for (unsigned Walked = 0; Walked < kMaxLogicalPartitions; Walked++) {
    std::optional<MASTER_BOOT_RECORD> Record = Disk.ReadMbr(Ebr);
    if (!Record) {
      break;
    }
    Records.push_back(Ebr);
    const MBR_PARTITION_RECORD &Entry = Record->Partition[0];
    if (RecordUsed(Entry) && !IsExtended(Entry.OSIndicator)) {
      EFI_LBA Start = Ebr + ReadLe32(Entry.StartingLBA);
      UINT64 Blocks = ReadLe32(Entry.SizeInLBA);
      if (Start > Ebr && Start <= ExtEnd && Blocks <= ExtEnd - Start + 1) {
        Logicals.push_back({Start, Blocks});
      }
    }
    const MBR_PARTITION_RECORD &Link = Record->Partition[1];
    if (!RecordUsed(Link) || !IsExtended(Link.OSIndicator)) {
      break;
    }
    EFI_LBA Next = ExtStart + ReadLe32(Link.StartingLBA);
    if (Next <= Ebr || Next > ExtEnd) {
      break;
    }
    Ebr = Next;
  }
  UINT32 Number = kFirstLogicalNumber;
  for (size_t Index = 0; Index < Logicals.size(); Index++) {
    const Logical &Part = Logicals[Index];
    const EFI_LBA End = Part.Start + Part.Blocks - 1;
    bool Overlapped = false;
    for (EFI_LBA Lba : Records) {
      Overlapped = Overlapped || Overlaps(Part.Start, End, Lba, Lba);
    }
    for (size_t Other = 0; Other < Logicals.size(); Other++) {
      Overlapped = Overlapped || (Other != Index && Overlaps(Part.Start, End, Logicals[Other].Start,
                                                             Logicals[Other].Start + Logicals[Other].Blocks - 1));
    }
    if (!Overlapped) {
      Found.push_back(MbrPartition(Mbr, Number++, Part.Start, Part.Blocks));
    }
  }
}

std::vector<PartitionInfo> MbrPartitions(const DiskReader &Disk, const MASTER_BOOT_RECORD &Mbr)
{
  std::vector<PartitionInfo> Found;
  if (!ValidMbr(Mbr, Disk.LastBlock)) {
    return Found;
  }
  for (unsigned Index = 0; Index < MAX_MBR_PARTITIONS; Index++) {
    const MBR_PARTITION_RECORD &Record = Mbr.Partition[Index];
    if (!RecordUsed(Record)) {
      continue;
    }
    EFI_LBA Start = ReadLe32(Record.StartingLBA);
    UINT64 Blocks = ReadLe32(Record.SizeInLBA);
    if (IsExtended(Record.OSIndicator)) {
      LogicalPartitions(Disk, Mbr, Start, Blocks, Found);
      continue;
    }
    Found.push_back(MbrPartition(Mbr, Index + 1, Start, Blocks));
  }
  return Found;
}

} // namespace

std::vector<PartitionInfo> PartitionDriver::FindPartitions(EFI_BOOT_SERVICES &Bs, EFI_BLOCK_IO_PROTOCOL &BlockIo,
                                                           EFI_DISK_IO_PROTOCOL &DiskIo)
{
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo.Media;
  DiskReader Disk{Bs, DiskIo, Media.MediaId, Media.BlockSize, Media.LastBlock};
  std::optional<MASTER_BOOT_RECORD> Mbr = Disk.ReadMbr(0);
  if (!Mbr) {
    return {};
  }
  if (!IsProtectiveMbr(*Mbr)) {
    return MbrPartitions(Disk, *Mbr);
  }
  // A GPT disk: the primary table, else the backup; never the protective MBR's records.
  std::optional<GptTable> Table = ReadGpt(Disk, PRIMARY_PART_HEADER_LBA);
  if (!Table && Disk.LastBlock > PRIMARY_PART_HEADER_LBA) {
    Table = ReadGpt(Disk, Disk.LastBlock);
  }
  if (!Table) {
    return {};
  }
  return GptPartitions(*Table);
}

} // namespace Host

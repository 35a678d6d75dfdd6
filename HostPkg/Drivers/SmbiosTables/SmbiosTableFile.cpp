/*
 * Turns a raw SMBIOS dump into a checked SmbiosTableFile. ReadSmbiosTableFile splits the option,
 * loads the dump and passes it to ParseSmbiosDump, which validates the entry point, cuts out the
 * table it points to and has CheckStructures walk it. If an event log file is named, its bytes are
 * accepted only when the table has a memory-mapped log area large enough for them. Every failure
 * returns nothing and leaves its reason in Error.
 */
#include "SmbiosTableFile.h"

#include <IndustryStandard/SmBios.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace Host {

namespace {

constexpr size_t kLogAreaLength = 4;
constexpr size_t kLogAccessMethod = 10;
constexpr UINT8 kMemoryMappedLog = 3;

bool SumsToZero(const UINT8 *Bytes, size_t Length)
{
  // The sum wraps at 8 bits, so 0xF0 and 0x10 together count as zero.
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum = UINT8(Sum + Bytes[Index]);
  }
  return Sum == 0;
}

UINT16 Read16(const UINT8 *Bytes)
{
  return UINT16(Bytes[0] | (Bytes[1] << 8));
}

std::string Hex(size_t Value)
{
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%zX", Value);
  return Text;
}

std::optional<std::vector<UINT8>> ReadBytes(const std::filesystem::path &Path, std::string &Error)
{
  std::ifstream In(Path, std::ios::binary);
  std::error_code Ignored;
  // Opening a directory as a stream can succeed on some systems, so it is refused explicitly. The
  // error_code overload keeps the check from throwing.
  if (!In || std::filesystem::is_directory(Path, Ignored)) {
    Error = Path.string() + ": cannot be read";
    return std::nullopt;
  }
  return std::vector<UINT8>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Walks the structures of Table: each whole, the walk ending after type 127 or at the end
// of the bytes. The table is cut after the last structure.
bool CheckStructures(SmbiosTableFile &File, std::vector<UINT8> Table, std::string &Error)
{
  size_t Offset = 0;
  size_t Count = 0;
  size_t Largest = 0;
  // Fewer than four bytes left cannot hold a header; they end the walk and are cut off below.
  while (Offset + sizeof(SMBIOS_STRUCTURE) <= Table.size()) {
    const UINT8 Type = Table[Offset];
    const UINT8 Length = Table[Offset + 1];
    const std::string Where = "the structure at table offset " + Hex(Offset) + " (type " + std::to_string(Type) + ")";
    if (Length < sizeof(SMBIOS_STRUCTURE)) {
      Error = Where + " has a formatted length of " + std::to_string(Length) + ", below 4";
      return false;
    }
    size_t End = Offset + Length;
    // The string set ends at the first pair of zero bytes at or after the formatted area; zeros
    // inside that area do not count. With length 8 and the string "A", the bytes from 8 on are
    // 'A', 0, 0: End stops at 9 and becomes 11 after the pair is skipped. A structure without
    // strings still needs both zeros.
    while (End + 1 < Table.size() && (Table[End] != 0 || Table[End + 1] != 0)) {
      End++;
    }
    // This also catches a formatted length that itself reaches beyond the table.
    if (End + 1 >= Table.size()) {
      Error = Where + " runs past the end of the table (its strings do not end)";
      return false;
    }
    End += 2;
    Count++;
    Largest = std::max(Largest, End - Offset);
    Offset = End;
    if (Type == SMBIOS_TYPE_END_OF_TABLE) {
      break;
    }
  }
  if (Count == 0) {
    Error = "the table holds no structure";
    return false;
  }
  // The count must fit StructureCount exactly, so too many structures are an error, while the
  // largest size is merely capped at 0xFFFF.
  if (Count > 0xFFFF) {
    Error = "the table holds more than 65535 structures";
    return false;
  }
  Table.resize(Offset);
  File.Table = std::move(Table);
  File.StructureCount = UINT16(Count);
  File.LargestStructure = UINT16(std::min<size_t>(Largest, 0xFFFF));
  return true;
}

} // namespace

std::optional<SmbiosTableFile> ParseSmbiosDump(const std::vector<UINT8> &Bytes, std::string &Error)
{
  SmbiosTableFile File;
  UINT64 Address = 0;
  UINT64 Length = 0;
  if (Bytes.size() >= sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) && std::memcmp(Bytes.data(), "_SM3_", 5) == 0) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry;
    std::memcpy(&Entry, Bytes.data(), sizeof(Entry));
    // The lower bound makes sure the checksum covers all the fields read here; the upper bound
    // keeps the sum inside Bytes.
    if (Entry.EntryPointLength < sizeof(Entry) || Entry.EntryPointLength > Bytes.size()) {
      Error = "the 64-bit entry point's length " + std::to_string(Entry.EntryPointLength) + " is wrong";
      return std::nullopt;
    }
    if (!SumsToZero(Bytes.data(), Entry.EntryPointLength)) {
      Error = "the 64-bit entry point's checksum is wrong";
      return std::nullopt;
    }
    File.MajorVersion = Entry.MajorVersion;
    File.MinorVersion = Entry.MinorVersion;
    File.DocRev = Entry.DocRev;
    File.Has3xEntryPoint = true;
    Address = Entry.TableAddress;
    Length = Entry.TableMaximumSize;
  } else if (Bytes.size() >= sizeof(SMBIOS_TABLE_ENTRY_POINT) && std::memcmp(Bytes.data(), "_SM_", 4) == 0) {
    SMBIOS_TABLE_ENTRY_POINT Entry;
    std::memcpy(&Entry, Bytes.data(), sizeof(Entry));
    // Version 2.1 tables were written with a length of 0x1E for a 0x1F-byte entry point.
    if ((Entry.EntryPointLength != 0x1F && Entry.EntryPointLength != 0x1E) ||
        std::memcmp(Entry.IntermediateAnchorString, "_DMI_", 5) != 0) {
      Error = "the entry point's length or its \"_DMI_\" anchor is wrong";
      return std::nullopt;
    }
    // The second sum covers bytes 16 to 30, the part starting at "_DMI_". The size test above
    // guarantees 0x1F bytes, so both ranges lie inside the dump.
    if (!SumsToZero(Bytes.data(), Entry.EntryPointLength) || !SumsToZero(Bytes.data() + 16, 15)) {
      Error = "the entry point's checksums are wrong";
      return std::nullopt;
    }
    File.MajorVersion = Entry.MajorVersion;
    File.MinorVersion = Entry.MinorVersion;
    Address = Entry.TableAddress;
    Length = Entry.TableLength;
  } else {
    Error = "no \"_SM_\" or \"_SM3_\" entry point at the start of the file";
    return std::nullopt;
  }
  // Comparing Length with what remains after Address avoids adding the two, which could wrap. With
  // 100 bytes and a table at 32, a length of 68 passes and 69 does not.
  if (Address > Bytes.size() || Length > Bytes.size() - Address) {
    Error = "the table (at " + Hex(Address) + ", " + std::to_string(Length) + " bytes) lies past the end of the file";
    return std::nullopt;
  }
  // For a 64-bit entry point Length is only a maximum; CheckStructures shortens the table to what
  // the structures really use.
  std::vector<UINT8> Table(Bytes.begin() + Address, Bytes.begin() + Address + Length);
  if (!CheckStructures(File, std::move(Table), Error)) {
    return std::nullopt;
  }
  return File;
}

// Expects a table that passed CheckStructures, as it does not report broken structures itself. The
// minimum length of 20 guarantees that the access method at 10 and the four address bytes at 16,
// which the publisher overwrites, belong to the structure.
std::vector<size_t> MemoryMappedLogs(const std::vector<UINT8> &Table)
{
  std::vector<size_t> Logs;
  size_t Offset = 0;
  while (Offset + sizeof(SMBIOS_STRUCTURE) <= Table.size()) {
    const UINT8 Length = Table[Offset + 1];
    if (Table[Offset] == SMBIOS_TYPE_SYSTEM_EVENT_LOG && Length >= 20 &&
        Table[Offset + kLogAccessMethod] == kMemoryMappedLog) {
      Logs.push_back(Offset);
    }
    size_t End = Offset + Length;
    while (End + 1 < Table.size() && (Table[End] != 0 || Table[End + 1] != 0)) {
      End++;
    }
    Offset = End + 2;
  }
  return Logs;
}

std::optional<SmbiosTableFile> ReadSmbiosTableFile(const std::string &Option, std::string &Error)
{
  std::string Path = Option;
  std::string LogPath;
  const size_t Comma = Option.find(',');
  if (Comma != std::string::npos) {
    Path = Option.substr(0, Comma);
    const std::string Rest = Option.substr(Comma + 1);
    // Only the first comma separates, so the log's path may contain commas but the dump's may not.
    // The prefix is 9 characters long; a rest of just that length names no file.
    if (Rest.rfind("eventlog=", 0) != 0 || Rest.size() == 9) {
      Error = "--smbios " + Option + ": FILE[,eventlog=FILE] expected";
      return std::nullopt;
    }
    LogPath = Rest.substr(9);
  }
  auto Bytes = ReadBytes(Path, Error);
  if (!Bytes) {
    return std::nullopt;
  }
  std::string Why;
  auto File = ParseSmbiosDump(*Bytes, Why);
  if (!File) {
    Error = Path + ": " + Why;
    return std::nullopt;
  }
  if (LogPath.empty()) {
    return File;
  }
  auto Log = ReadBytes(LogPath, Error);
  if (!Log) {
    return std::nullopt;
  }
  const std::vector<size_t> Logs = MemoryMappedLogs(File->Table);
  if (Logs.empty()) {
    Error = LogPath + ": the table has no memory-mapped event log (type 15, access method 3) to fill";
    return std::nullopt;
  }
  // Only the first log area receives the file's bytes, so only its length sets the limit. A
  // shorter log is accepted.
  const size_t AreaLength = Read16(File->Table.data() + Logs.front() + kLogAreaLength);
  if (Log->size() > AreaLength) {
    Error = LogPath + ": " + std::to_string(Log->size()) + " bytes do not fit the log area of " +
            std::to_string(AreaLength) + " bytes";
    return std::nullopt;
  }
  File->EventLog = std::move(*Log);
  return File;
}

} // namespace Host

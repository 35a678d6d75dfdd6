// An SMBIOS table read from a dump (the entry point at 0, the table where the entry
// point's address says, as `dmidecode --dump-bin` writes it), checked whole before the
// board publishes it, and the optional contents of its event log area.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Host {

struct SmbiosTableFile {
  UINT8 MajorVersion = 0;
  UINT8 MinorVersion = 0;
  UINT8 DocRev = 0;
  bool Has3xEntryPoint = false; // the dump held a 64-bit entry point
  std::vector<UINT8> Table;     // the structures, each one whole
  UINT16 StructureCount = 0;
  UINT16 LargestStructure = 0;
  std::vector<UINT8> EventLog; // what the first memory-mapped log area starts with
};

// Checks Bytes as a dump: the anchor, length and checksums of its entry point, the table
// inside the dump, and every structure (a formatted length of at least 4, a string set
// that ends inside the table). Nothing with Error saying why.
std::optional<SmbiosTableFile> ParseSmbiosDump(const std::vector<UINT8> &Bytes, std::string &Error);

// Reads "FILE[,eventlog=FILE]" as --smbios gives it. Nothing with Error naming the file
// and the fault.
std::optional<SmbiosTableFile> ReadSmbiosTableFile(const std::string &Option, std::string &Error);

// The offset of each type 15 structure whose log is memory-mapped (access method 3).
std::vector<size_t> MemoryMappedLogs(const std::vector<UINT8> &Table);

} // namespace Host

// SMBIOS tables made from a readable source: the version, the structures with their
// fields and strings, and the records of a system event log area. The result is a dump
// as dmidecode reads and writes one (the entry point at 0, the table at 0x20), so one
// file feeds the board and `dmidecode --from-dump`.
//
// Source lines (a '#' outside quotes starts a comment; numbers are C literals):
//   version MAJOR.MINOR          first; entry 2|3 picks the entry point (default: 3 from
//                                version 3.0 on, else 2)
//   structure TYPE HANDLE        starts a structure; the fields below follow its header
//     byte|word|dword|qword V... little-endian fields
//     string "TEXT"...           byte fields holding string numbers ("" is 0)
//     strings "TEXT"...          strings added to the set without a field
//     uuid XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX   the SMBIOS byte order
//     length N                   the formatted length written instead of the real one
//     unterminated               the string set is left without its final NUL
//   eventlog                     starts the log area; byte/word/dword lines add raw bytes
//     record TYPE YY MM DD HH MI SS [BYTE...]   one record, its length byte computed
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

struct SmbiosDump {
  std::vector<uint8_t> Table;    // entry point area (0x20 bytes) and table
  std::vector<uint8_t> EventLog; // the log area's bytes; empty without an eventlog section
};

// Builds the dump of Source; false with Error ("line N: why") when it does not parse.
bool BuildSmbiosDump(const std::string &Source, SmbiosDump &Dump, std::string &Error);

} // namespace Tools

// A set of ACPI tables read from a folder: the binary tables a dump writes (*.dat) or
// compiled ones (*.aml). Root pointers and root tables (RSDP, RSDT, XSDT) are left out:
// the board builds its own.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Host {

struct AcpiTable {
  std::string Signature; // four characters
  std::filesystem::path File;
  std::vector<UINT8> Bytes;
};

struct AcpiTableSet {
  std::optional<AcpiTable> Fadt;
  std::optional<AcpiTable> Dsdt;
  std::optional<AcpiTable> Facs;
  // Every other table, in file-name order: the XSDT's entries after the FADT.
  std::vector<AcpiTable> Others;
  // The image a BGRT of the set is pointed at when placed (a BMP file), or none.
  std::vector<UINT8> BootLogo;
};

// Reads the tables of Folder (*.dat, *.bin and *.aml files) in file-name order. A file
// that is no table (shorter than a table header, or a length field past the file's end),
// or a folder without a table, makes the result empty, with Error saying which and why.
std::optional<AcpiTableSet> ReadAcpiTableSet(const std::filesystem::path &Folder, std::string &Error);

} // namespace Host

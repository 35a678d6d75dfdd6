/*
 * Reads a folder of ACPI table files into one AcpiTableSet, or returns nothing and says why in
 * Error. The files are taken in sorted order, checked against the length in their header, cut to
 * it and filed by signature: FADT, DSDT and FACS have one place each, the rest go to a list. The
 * checks after the loop look at the set as a whole, so that a DSDT or FACS in the result has a
 * FADT field to point at it.
 */
#include "AcpiTableSet.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace Host {

namespace {

constexpr size_t kHeaderLength = 36;
// The FADT's 32-bit FIRMWARE_CTRL and DSDT fields end at these lengths.
constexpr size_t kFadtFacsFieldEnd = 40;
constexpr size_t kFadtDsdtFieldEnd = 44;

UINT32 Read32(const std::vector<UINT8> &Bytes, size_t Offset)
{
  return UINT32(Bytes[Offset]) | UINT32(Bytes[Offset + 1]) << 8 | UINT32(Bytes[Offset + 2]) << 16 |
         UINT32(Bytes[Offset + 3]) << 24;
}

bool IsTableFile(const std::filesystem::directory_entry &Entry)
{
  std::error_code Error;
  if (!Entry.is_regular_file(Error)) {
    return false;
  }
  std::string Extension = Entry.path().extension().string();
  std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  return Extension == ".dat" || Extension == ".bin" || Extension == ".aml";
}

} // namespace

std::optional<AcpiTableSet> ReadAcpiTableSet(const std::filesystem::path &Folder, std::string &Error)
{
  std::error_code FolderError;
  std::vector<std::filesystem::path> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder, FolderError)) {
    if (IsTableFile(Entry)) {
      Files.push_back(Entry.path());
    }
  }
  // A folder that cannot be opened gives an end iterator, so the loop above runs zero times and
  // the error surfaces here.
  if (FolderError) {
    Error = "--acpi " + Folder.string() + ": " + FolderError.message();
    return std::nullopt;
  }
  // Directory order is unspecified. Sorting keeps the order of Others, and with it that of the
  // XSDT entries, the same from run to run.
  std::sort(Files.begin(), Files.end());

  AcpiTableSet Set;
  for (const auto &File : Files) {
    std::ifstream In(File, std::ios::binary);
    std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A failed open leaves the stream's fail bit set, which tells it from an empty file; that one
    // is refused below for its size.
    if (!In.eof() && In.fail()) {
      Error = File.string() + " cannot be read";
      return std::nullopt;
    }
    // The root pointer is no description table and is rebuilt anyway.
    if (Bytes.size() >= 8 && std::equal(Bytes.begin(), Bytes.begin() + 8, "RSD PTR ")) {
      continue;
    }
    // The root pointer test has to come before this one, as an ACPI 1.0 root pointer has only 20
    // bytes and would be refused here.
    if (Bytes.size() < kHeaderLength) {
      Error = File.string() + " is no ACPI table: it holds " + std::to_string(Bytes.size()) +
              " bytes, fewer than the 36 of a table header";
      return std::nullopt;
    }
    const UINT32 Length = Read32(Bytes, 4);
    if (Length > Bytes.size()) {
      Error = File.string() + " is no ACPI table: its length field says " + std::to_string(Length) +
              " bytes, past the file's " + std::to_string(Bytes.size());
      return std::nullopt;
    }
    if (Length < kHeaderLength) {
      Error = File.string() + " is no ACPI table: its length field says " + std::to_string(Length) +
              " bytes, fewer than the 36 of a table header";
      return std::nullopt;
    }
    // Only ever shrinks, since Length was checked against the file's size: a 4096-byte file whose
    // header says 276 keeps 276 bytes.
    Bytes.resize(Length);
    // Braced initializers are evaluated left to right, so the signature is copied out before Bytes
    // is moved from.
    AcpiTable Table{std::string(Bytes.begin(), Bytes.begin() + 4), File, std::move(Bytes)};
    // The publisher builds its own XSDT, and the addresses in these would not match the pages it
    // allocates.
    if (Table.Signature == "RSDT" || Table.Signature == "XSDT") {
      continue;
    }
    std::optional<AcpiTable> *Special = Table.Signature == "FACP"   ? &Set.Fadt
                                        : Table.Signature == "DSDT" ? &Set.Dsdt
                                        : Table.Signature == "FACS" ? &Set.Facs
                                                                    : nullptr;
    // Signatures without a place of their own may repeat, as SSDTs commonly do.
    if (Special == nullptr) {
      Set.Others.push_back(std::move(Table));
      continue;
    }
    if (Special->has_value()) {
      Error =
          File.string() + " is a second " + Table.Signature + " table (the first is " + (*Special)->File.string() + ")";
      return std::nullopt;
    }
    *Special = std::move(Table);
  }
  if (!Set.Fadt && !Set.Dsdt && !Set.Facs && Set.Others.empty()) {
    Error = "--acpi " + Folder.string() + " holds no ACPI table (a *.dat, *.bin or *.aml file)";
    return std::nullopt;
  }
  // Only the FADT points at the DSDT and the FACS: without one they could not be reached.
  for (const std::optional<AcpiTable> *Pointed : {&Set.Dsdt, &Set.Facs}) {
    if (Pointed->has_value() && !Set.Fadt.has_value()) {
      Error = (*Pointed)->File.string() + " is a " + (*Pointed)->Signature +
              " table, which only a FACP table points at, and the folder holds none";
      return std::nullopt;
    }
  }
  // A FADT too short for the field that points at one of them would leave it out.
  for (const auto &[Pointed, FieldEnd] :
       {std::pair{&Set.Dsdt, kFadtDsdtFieldEnd}, std::pair{&Set.Facs, kFadtFacsFieldEnd}}) {
    // The loop above made sure that a FADT exists whenever Pointed holds a table. A FADT of 42
    // bytes could point at a FACS (40) but not at a DSDT (44).
    if (Pointed->has_value() && Set.Fadt->Bytes.size() < FieldEnd) {
      Error = (*Pointed)->File.string() + " is a " + (*Pointed)->Signature + " table, and the FACP table " +
              Set.Fadt->File.string() + " is too short to point at it (" + std::to_string(Set.Fadt->Bytes.size()) +
              " bytes, fewer than " + std::to_string(FieldEnd) + ")";
      return std::nullopt;
    }
  }
  return Set;
}

} // namespace Host

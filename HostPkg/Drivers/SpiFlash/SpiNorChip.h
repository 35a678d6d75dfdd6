// A SPI NOR flash chip as its serial interface shows it: commands clocked in while it is
// selected, carried out when the selection ends. Programming only clears bits (old AND
// new) inside one 256-byte page; erasing sets a whole 4 KiB sector to 0xFF; both need
// the write-enable latch, which each of them clears. Its bytes live in a file of the
// chip's size (0xFF when new, made when they first change), replaced atomically at each
// commit; a new chip's bytes are made in memory at its first program or erase. A file
// that may not be written is a write-protected chip: programs and erases change nothing.
#pragma once

#include <Uefi.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class Faults;

inline constexpr UINT32 kSpiNorPageSize = 256;
inline constexpr UINT32 kSpiNorSectorSize = 4096;
// The smallest and largest chips the board makes: 64 KiB and 256 MiB.
inline constexpr UINT64 kSpiNorMinimumSize = 64 * 1024;
inline constexpr UINT64 kSpiNorMaximumSize = 256ULL * 1024 * 1024;
inline constexpr UINT64 kSpiNorDefaultSize = 16ULL * 1024 * 1024;

// The commands the chip decodes.
enum SpiNorCommand : UINT8 {
  kSpiWriteEnable = 0x06,
  kSpiWriteDisable = 0x04,
  kSpiReadStatus = 0x05,
  kSpiReadJedecId = 0x9F,
  kSpiRead = 0x03,
  kSpiPageProgram = 0x02,
  kSpiSectorErase = 0x20,
  kSpiRead4 = 0x13,
  kSpiPageProgram4 = 0x12,
  kSpiSectorErase4 = 0x21,
};

class SpiNorChip {
public:
  // The chip over File: its bytes when the file exists (its size must be Size, or Size
  // is taken from it when 0), else a new erased chip of Size (16 MiB when 0). Nullptr
  // with Error set for a size that is no power of two from 64 KiB to 256 MiB, or a file
  // that cannot be read or does not fit.
  static std::unique_ptr<SpiNorChip> Open(const std::filesystem::path &File, UINT64 Size, std::string &Error);

  UINT64 Size() const { return Size_; }
  // Winbond's manufacturer and memory type, then log2 of the size: EF 40 18 for 16 MiB.
  std::array<UINT8, 3> JedecId() const;
  const std::filesystem::path &File() const { return File_; }

  // One selection: Select, a byte clocked out to the chip and its answer back per
  // Clock, then Release, which carries out a program or an erase.
  void Select();
  UINT8 Clock(UINT8 Out);
  void Release();

  // Writes the file when the bytes changed since the last commit; EFI_DEVICE_ERROR (or
  // EFI_OUT_OF_RESOURCES for a full disk) when it cannot, the old file kept and the chip
  // holding its old bytes again; EFI_WRITE_PROTECTED when a program or erase since then
  // was refused. Injected fails the file write of "FlashFileWrite".
  EFI_STATUS Commit(Faults *Injected = nullptr);

private:
  // Bytes empty: a new chip of Size, erased.
  SpiNorChip(std::filesystem::path File, UINT64 Size, std::vector<UINT8> Bytes, bool ReadOnly)
      : File_(std::move(File)), Size_(Size), Bytes_(std::move(Bytes)), ReadOnly_(ReadOnly)
  {
  }
  UINT8 AddressBytesOf(UINT8 Command) const;
  UINT64 Address() const;
  // The chip's bytes, made erased on the first call for a new chip.
  std::vector<UINT8> &Bytes();
  // Keeps the committed bytes of the sector at Sector before it first changes.
  void KeepSector(UINT64 Sector);

  std::filesystem::path File_;
  UINT64 Size_;
  std::vector<UINT8> Bytes_;
  bool ReadOnly_;
  bool Dirty_ = false;
  // The sectors changed since the last commit, with their committed bytes.
  std::map<UINT64, std::vector<UINT8>> Committed_;
  bool Refused_ = false;
  bool WriteEnabled_ = false;
  bool Selected_ = false;
  // The selection so far: its command, address bytes and the data of a program.
  UINT8 Command_ = 0;
  UINTN Clocked_ = 0;
  UINT8 AddressBytes_[4] = {};
  std::vector<UINT8> PageData_;
};

} // namespace Host

// An I2C EEPROM chip as the bus sees it: a write sets its word address (one byte for
// chips up to 256 bytes, else two) and writes what follows into the current page,
// wrapping inside it; a read goes on from the word address to the end of the chip and
// wraps to its start. A read-only chip (its write-protect pin held) acknowledges writes
// and keeps its bytes; so does a chip whose file may not be written. The bytes live in a
// file of the chip's size (0xFF when new), replaced atomically at each commit; a commit
// whose file write fails leaves the chip with the file's bytes.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Host {

class Faults;

struct EepromSettings {
  UINT16 Bus = 0;
  UINT8 Address = 0x57; // 7-bit
  UINT32 Size = 256;
  UINT32 PageSize = 16;
  bool ReadOnly = false;
};

// The chip's file in the state folder: eeprom-BUS-AA.bin (the address in hexadecimal).
std::filesystem::path EepromFileName(const EepromSettings &Settings);

class EepromChip {
public:
  // Nullptr with Error set for sizes that are no power of two (size 128 to 64K, page
  // 1 to the size), an address past 7 bits, or a file that cannot be read or does not fit.
  static std::unique_ptr<EepromChip> Open(const EepromSettings &Settings, const std::filesystem::path &File,
                                          std::string &Error);

  const EepromSettings &Settings() const { return Settings_; }
  UINT32 WordAddressBytes() const { return Settings_.Size > 256 ? 2 : 1; }

  // One operation of a request addressed to the chip.
  void Write(std::span<const UINT8> Bytes);
  void Read(std::span<UINT8> Bytes);

  // Writes the changes since the last commit to the file; when that fails (Injected fails
  // the write of "EepromFileWrite") they are undone.
  EFI_STATUS Commit(Faults *Injected = nullptr);

private:
  EepromChip(EepromSettings Settings, std::filesystem::path File, std::vector<UINT8> Bytes)
      : Settings_(Settings), File_(std::move(File)), Bytes_(std::move(Bytes)), Committed_(Bytes_)
  {
  }

  EepromSettings Settings_;
  std::filesystem::path File_;
  std::vector<UINT8> Bytes_;
  // What the file holds.
  std::vector<UINT8> Committed_;
  UINT32 Pointer_ = 0;
  bool Dirty_ = false;
};

} // namespace Host

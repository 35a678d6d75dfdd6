/*
 * Models one EEPROM chip in memory and keeps its bytes in a state file. Open checks the settings,
 * then loads the file or creates it filled with 0xFF; Write and Read work on the memory copy
 * through a shared word address that lasts from one call to the next. Changes reach the file only
 * in Commit, so a caller has to commit after its writes or they stay in memory alone.
 */
#include "EepromChip.h"

#include "Faults.h"
#include "StateFile.h"

#include <bit>
#include <cstdio>

namespace Host {

std::filesystem::path EepromFileName(const EepromSettings &Settings)
{
  char Name[32];
  std::snprintf(Name, sizeof(Name), "eeprom-%u-%02x.bin", unsigned(Settings.Bus), unsigned(Settings.Address));
  return Name;
}

std::unique_ptr<EepromChip> EepromChip::Open(const EepromSettings &Settings, const std::filesystem::path &File,
                                             std::string &Error)
{
  // Write and Read wrap by masking with Size - 1 and PageSize - 1, which works only for powers of
  // two; has_single_bit also refuses 0.
  if (!std::has_single_bit(Settings.Size) || Settings.Size < 128 || Settings.Size > 65536) {
    Error = "the EEPROM size " + std::to_string(Settings.Size) + " is not a power of two from 128 to 64K";
    return nullptr;
  }
  if (!std::has_single_bit(Settings.PageSize) || Settings.PageSize > Settings.Size) {
    Error = "the EEPROM page " + std::to_string(Settings.PageSize) + " is not a power of two up to its size";
    return nullptr;
  }
  if (Settings.Address > 0x7F) {
    Error = "the EEPROM address " + std::to_string(Settings.Address) + " is past 7 bits";
    return nullptr;
  }
  bool Unreadable = false;
  std::optional<std::vector<UINT8>> Stored = ReadStateFile(File, &Unreadable);
  if (Unreadable) {
    Error = "the EEPROM file " + File.string() + " cannot be read";
    return nullptr;
  }
  if (Stored) {
    if (Stored->size() != Settings.Size) {
      Error = "the EEPROM file " + File.string() + " holds " + std::to_string(Stored->size()) +
              " bytes, not the chip's " + std::to_string(Settings.Size);
      return nullptr;
    }
    EepromSettings Held = Settings;
    // A file that may not be written makes the chip read-only from the start, so Write never sets
    // Dirty_ and Commit never tries the file.
    Held.ReadOnly = Held.ReadOnly || IsReadOnlyFile(File);
    return std::unique_ptr<EepromChip>(new EepromChip(Held, File, std::move(*Stored)));
  }
  std::vector<UINT8> Bytes(Settings.Size, 0xFF);
  if (EFI_ERROR(WriteStateFile(File, Bytes))) {
    Error = "the EEPROM file " + File.string() + " cannot be written";
    return nullptr;
  }
  return std::unique_ptr<EepromChip>(new EepromChip(Settings, File, std::move(Bytes)));
}

void EepromChip::Write(std::span<const UINT8> Bytes)
{
  const UINT32 AddressBytes = WordAddressBytes();
  if (Bytes.size() < AddressBytes) {
    // An address probe, or an address cut short: nothing changes.
    return;
  }
  UINT32 Address = 0;
  for (UINT32 Index = 0; Index < AddressBytes; Index++) {
    Address = (Address << 8) | Bytes[Index];
  }
  // Address bits past the chip's size drop out: on a 128-byte chip 0xFE becomes 0x7E.
  Pointer_ = Address & (Settings_.Size - 1);
  const std::span<const UINT8> Data = Bytes.subspan(AddressBytes);
  if (Data.empty()) {
    return;
  }
  const UINT32 Page = Pointer_ & ~(Settings_.PageSize - 1);
  UINT32 Offset = Pointer_ & (Settings_.PageSize - 1);
  for (const UINT8 Byte : Data) {
    // Rewriting equal bytes leaves Dirty_ clear, which spares a file write.
    if (!Settings_.ReadOnly && Bytes_[Page + Offset] != Byte) {
      Bytes_[Page + Offset] = Byte;
      Dirty_ = true;
    }
    Offset = (Offset + 1) & (Settings_.PageSize - 1);
  }
  // The offset has already wrapped here: 16 bytes written from 0x20 on 16-byte pages leave the
  // word address at 0x20, not 0x30.
  Pointer_ = Page + Offset;
}

void EepromChip::Read(std::span<UINT8> Bytes)
{
  for (UINT8 &Byte : Bytes) {
    Byte = Bytes_[Pointer_];
    Pointer_ = (Pointer_ + 1) & (Settings_.Size - 1);
  }
}

EFI_STATUS EepromChip::Commit(Faults *Injected)
{
  if (!Dirty_) {
    return EFI_SUCCESS;
  }
  const auto Fault = Injected != nullptr ? Injected->Check("EepromFileWrite") : std::nullopt;
  const EFI_STATUS Status = Fault ? *Fault : WriteStateFile(File_, Bytes_);
  if (EFI_ERROR(Status)) {
    // The file keeps the bytes of the last commit: so does the chip.
    Bytes_ = Committed_;
  } else {
    Committed_ = Bytes_;
  }
  Dirty_ = false;
  return Status;
}

} // namespace Host

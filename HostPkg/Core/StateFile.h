// Files of the board's state folder, written so that a kill at any instant leaves
// either the old or the new contents, never a mix.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace Host {

// Writes Contents to Path.tmp, flushes it, renames it over Path and flushes the folder
// (made when missing); a Path that is a link is written at its target. EFI_SUCCESS only
// once all of that is done; on failure Path is untouched: EFI_OUT_OF_RESOURCES when the
// disk is full, EFI_DEVICE_ERROR otherwise.
EFI_STATUS WriteStateFile(const std::filesystem::path &Path, std::span<const UINT8> Contents);

// The same, writing aside to Aside (in Path's folder) instead of Path.tmp, for folders
// whose readers take every file but hidden ones.
EFI_STATUS WriteStateFile(const std::filesystem::path &Path, std::span<const UINT8> Contents,
                          const std::filesystem::path &Aside);

// The file's contents; std::nullopt when it does not exist. A file that exists but
// cannot be read gives std::nullopt too, with Unreadable set.
std::optional<std::vector<UINT8>> ReadStateFile(const std::filesystem::path &Path, bool *Unreadable = nullptr);

// True for a file that exists and may not be written: no write permission in its mode
// (even for a user whom the host would let write it), or none for this user.
bool IsReadOnlyFile(const std::filesystem::path &Path);

// Renames a damaged file to Path.corrupt (Path.corrupt.1, .2, ... when taken) so that
// it is kept for inspection; returns the new name, or an empty path on failure.
std::filesystem::path SetAsideStateFile(const std::filesystem::path &Path);

// Appends and reads the little-endian fields the state files are made of.
class StateWriter {
public:
  void Bytes(const void *Data, size_t Size);
  void U16(UINT16 Value) { Bytes(&Value, sizeof(Value)); }
  void U32(UINT32 Value) { Bytes(&Value, sizeof(Value)); }
  void U64(UINT64 Value) { Bytes(&Value, sizeof(Value)); }
  // Appends the CRC-32 of everything so far.
  void Checksum();
  const std::vector<UINT8> &Contents() const { return Contents_; }

private:
  std::vector<UINT8> Contents_;
};

class StateReader {
public:
  explicit StateReader(std::span<const UINT8> Contents) : Contents_(Contents) {}
  // Each read fails (false) rather than run past the end.
  bool Bytes(void *Data, size_t Size);
  bool U16(UINT16 &Value) { return Bytes(&Value, sizeof(Value)); }
  bool U32(UINT32 &Value) { return Bytes(&Value, sizeof(Value)); }
  bool U64(UINT64 &Value) { return Bytes(&Value, sizeof(Value)); }
  size_t Remaining() const { return Contents_.size() - Offset_; }

  // True when the last four bytes are the CRC-32 of the rest; the reader then stops
  // before them.
  bool VerifyChecksum();

private:
  std::span<const UINT8> Contents_;
  size_t Offset_ = 0;
};

} // namespace Host

/*
 * Models a NOR flash chip byte by byte, with its contents kept in a file. Select starts a command,
 * Clock takes its command, address and data bytes and answers reads, and Release carries out what
 * changes the chip. Programs and erases need the write-enable latch and alter only the bytes in
 * memory, after saving each touched sector. Commit then writes the whole image, or puts the saved
 * sectors back if the write fails.
 */
#include "SpiNorChip.h"

#include "Faults.h"
#include "StateFile.h"

#include <bit>
#include <fstream>
#include <iterator>

namespace Host {

// A Size of 0 takes the stored file's size, or the default when there is no file. Failure returns
// null with the reason in Error.
std::unique_ptr<SpiNorChip> SpiNorChip::Open(const std::filesystem::path &File, UINT64 Size, std::string &Error)
{
  bool Unreadable = false;
  std::optional<std::vector<UINT8>> Stored = ReadStateFile(File, &Unreadable);
  if (Unreadable) {
    Error = "the flash file " + File.string() + " cannot be read";
    return nullptr;
  }
  const bool SizedByFile = Size == 0 && Stored;
  if (Size == 0) {
    Size = Stored ? Stored->size() : kSpiNorDefaultSize;
  }
  // Addresses are cut to the chip with Size - 1 as a mask, which works only for a power of two.
  if (!std::has_single_bit(Size) || Size < kSpiNorMinimumSize || Size > kSpiNorMaximumSize) {
    Error = SizedByFile ? "the flash file " + File.string() + " holds " + std::to_string(Size) +
                              " bytes, not a power of two from 64K to 256M"
                        : "the flash size " + std::to_string(Size) + " is not a power of two from 64K to 256M";
    return nullptr;
  }
  if (Stored && Stored->size() != Size) {
    Error = "the flash file " + File.string() + " holds " + std::to_string(Stored->size()) + " bytes, not the chip's " +
            std::to_string(Size);
    return nullptr;
  }
  if (Stored) {
    return std::unique_ptr<SpiNorChip>(new SpiNorChip(File, Size, std::move(*Stored), IsReadOnlyFile(File)));
  }
  // A new chip is erased; its bytes are made when it is first programmed or erased and
  // its file written once they first change, so a board that never writes its flash
  // neither fills nor writes 16 MiB at every start.
  return std::unique_ptr<SpiNorChip>(new SpiNorChip(File, Size, {}, false));
}

// Everything that changes bytes gets them through here. An empty vector stands for a fully erased
// chip, and reads answer 0xFF for it without filling it.
std::vector<UINT8> &SpiNorChip::Bytes()
{
  if (Bytes_.empty()) {
    Bytes_.assign(Size_, 0xFF);
  }
  return Bytes_;
}

// Saves a sector as it was at the last commit, so it has to run before the first change. Later
// calls for the same sector keep the first copy. Sector is its start offset, not its index.
void SpiNorChip::KeepSector(UINT64 Sector)
{
  if (Committed_.count(Sector) != 0) {
    return;
  }
  const auto First = Bytes().begin() + std::ptrdiff_t(Sector);
  Committed_.emplace(Sector, std::vector<UINT8>(First, First + kSpiNorSectorSize));
}

std::array<UINT8, 3> SpiNorChip::JedecId() const
{
  // The last byte is the size's log2: a 16 MiB chip gives 24, which the flash driver's Init turns
  // back into the size.
  return {0xEF, 0x40, UINT8(std::countr_zero(Size_))};
}

UINT8 SpiNorChip::AddressBytesOf(UINT8 Command) const
{
  switch (Command) {
  case kSpiRead:
  case kSpiPageProgram:
  case kSpiSectorErase:
    return 3;
  case kSpiRead4:
  case kSpiPageProgram4:
  case kSpiSectorErase4:
    return 4;
  default:
    return 0;
  }
}

// The address clocked in after the command, within the chip (its high bits ignored).
UINT64 SpiNorChip::Address() const
{
  const UINT8 Count = AddressBytesOf(Command_);
  UINT64 Value = 0;
  for (UINT8 Index = 0; Index < Count; Index++) {
    Value = (Value << 8) | AddressBytes_[Index];
  }
  // On a 64 KiB chip the address 0x012345 becomes 0x2345.
  return Value & (Size_ - 1);
}

// Drops whatever an unfinished selection had gathered, but keeps the write-enable latch, which has
// to last from one selection to the next.
void SpiNorChip::Select()
{
  Selected_ = true;
  Command_ = 0;
  Clocked_ = 0;
  PageData_.clear();
}

// The byte's position decides its meaning. With a three-byte address, byte 0 is the command, 1 to
// 3 the address, and byte 4 is data byte 0.
UINT8 SpiNorChip::Clock(UINT8 Out)
{
  if (!Selected_) {
    return 0xFF;
  }
  const UINTN Index = Clocked_++;
  if (Index == 0) {
    Command_ = Out;
    return 0xFF;
  }
  const UINT8 AddressBytes = AddressBytesOf(Command_);
  if (Index <= AddressBytes) {
    AddressBytes_[Index - 1] = Out;
    return 0xFF;
  }
  const UINTN Data = Index - 1 - AddressBytes;
  switch (Command_) {
  case kSpiReadJedecId:
    return Data < 3 ? JedecId()[Data] : 0xFF;
  case kSpiReadStatus:
    // Never busy: the latch alone (bit 1).
    return WriteEnabled_ ? 0x02 : 0x00;
  case kSpiRead:
  case kSpiRead4:
    // A read running past the end goes on from the chip's first byte.
    return Bytes_.empty() ? 0xFF : Bytes_[(Address() + Data) & (Size_ - 1)];
  case kSpiPageProgram:
  case kSpiPageProgram4:
    // Past a page's worth only the last 256 bytes clocked in count.
    if (PageData_.size() == kSpiNorPageSize) {
      PageData_.erase(PageData_.begin());
    }
    PageData_.push_back(Out);
    return 0xFF;
  default:
    return 0xFF;
  }
}

void SpiNorChip::Release()
{
  if (!Selected_) {
    return;
  }
  Selected_ = false;
  // A program cut off inside its address must not run, as the address would hold stale bytes. With
  // three address bytes at least 4 must have been clocked.
  const bool AddressComplete = Clocked_ >= 1u + AddressBytesOf(Command_);
  switch (Command_) {
  case kSpiWriteEnable:
    WriteEnabled_ = Clocked_ == 1;
    return;
  case kSpiWriteDisable:
    WriteEnabled_ = false;
    return;
  case kSpiPageProgram:
  case kSpiPageProgram4: {
    if (!WriteEnabled_ || !AddressComplete) {
      return;
    }
    WriteEnabled_ = false;
    // The latch is already spent. The refusal is only noted here, and the next Commit reports it.
    if (ReadOnly_) {
      Refused_ = true;
      return;
    }
    const UINT64 Start = Address();
    const UINT64 Page = Start & ~UINT64(kSpiNorPageSize - 1);
    std::vector<UINT8> &Chip = Bytes();
    for (size_t Index = 0; Index < PageData_.size(); Index++) {
      // Inside the page the address wraps to its start.
      const UINT64 Target = Page | ((Start + Index) & (kSpiNorPageSize - 1));
      KeepSector(Target & ~UINT64(kSpiNorSectorSize - 1));
      const UINT8 Old = Chip[Target];
      // Programming only clears bits: 0x3C over 0xF0 leaves 0x30. A program that changes nothing
      // does not make the file due for writing.
      Chip[Target] = UINT8(Old & PageData_[Index]);
      Dirty_ = Dirty_ || Chip[Target] != Old;
    }
    return;
  }
  case kSpiSectorErase:
  case kSpiSectorErase4: {
    // Exactly the command and its address: anything more cancels it.
    if (!WriteEnabled_ || Clocked_ != 1u + AddressBytesOf(Command_)) {
      return;
    }
    WriteEnabled_ = false;
    if (ReadOnly_) {
      Refused_ = true;
      return;
    }
    // Any address inside a sector erases the whole of it.
    const UINT64 Sector = Address() & ~UINT64(kSpiNorSectorSize - 1);
    KeepSector(Sector);
    std::vector<UINT8> &Chip = Bytes();
    std::fill(Chip.begin() + std::ptrdiff_t(Sector), Chip.begin() + std::ptrdiff_t(Sector + kSpiNorSectorSize), 0xFF);
    Dirty_ = true;
    return;
  }
  default:
    return;
  }
}

// Ends the changes made since the last commit, for good or by undoing them. A refusal is reported
// once and then forgotten.
EFI_STATUS SpiNorChip::Commit(Faults *Injected)
{
  if (Refused_) {
    Refused_ = false;
    return EFI_WRITE_PROTECTED;
  }
  if (!Dirty_) {
    Committed_.clear();
    return EFI_SUCCESS;
  }
  // An injected fault takes the place of the file write, so the rollback below runs just as for a
  // real failure.
  const auto Fault = Injected != nullptr ? Injected->Check("FlashFileWrite") : std::nullopt;
  const EFI_STATUS Status = Fault ? *Fault : WriteStateFile(File_, Bytes_);
  if (EFI_ERROR(Status)) {
    // The file keeps the bytes of the last commit: so does the chip.
    for (const auto &[Sector, Bytes] : Committed_) {
      std::copy(Bytes.begin(), Bytes.end(), Bytes_.begin() + std::ptrdiff_t(Sector));
    }
  }
  // Cleared on failure too: the chip matches its last commit again, so nothing is left to retry.
  Committed_.clear();
  Dirty_ = false;
  return Status;
}

} // namespace Host

// The board's SPI controller: ZENTRIX_SPI_MASTER_PROTOCOL on a handle with the
// controller's device path, the NOR chip on select 0. Device records are the master's:
// SetupDevice hands them out, FreeDevice takes them back, and a record it did not hand
// out is refused. Buffers from the firmware must be the board's memory.
#pragma once

#include "SpiNorChip.h"

#include <Protocol/SpiMaster.h>

#include <memory>
#include <vector>

namespace Host {

class Board;

inline constexpr UINT32 kSpiChipSelects = 4;

class SpiMasterService {
public:
  SpiMasterService(Board &B, std::unique_ptr<SpiNorChip> Chip);
  ~SpiMasterService();
  SpiMasterService(const SpiMasterService &) = delete;
  SpiMasterService &operator=(const SpiMasterService &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  ZENTRIX_SPI_MASTER_PROTOCOL *Protocol() { return &Record_.Protocol; }
  Board &Owner() { return Board_; }
  SpiNorChip &Chip() { return *Chip_; }

  // The members' work, for the board's own flash driver (its buffers are its own).
  EFI_STATUS Transfer(ZENTRIX_SPI_DEVICE &Device, UINTN ByteCount, const UINT8 *DataOut, UINT8 *DataIn, UINT32 Flags);
  EFI_STATUS ReadWrite(ZENTRIX_SPI_DEVICE &Device, const UINT8 *Command, UINTN CommandSize, const UINT8 *DataOut,
                       UINT8 *DataIn, UINTN DataSize);
  ZENTRIX_SPI_DEVICE *SetupDevice(ZENTRIX_SPI_DEVICE *Device, UINT32 ChipSelect, UINT32 Mode);
  EFI_STATUS FreeDevice(ZENTRIX_SPI_DEVICE *Device);
  // TRUE for a record this master handed out and has not taken back.
  bool IsLive(const ZENTRIX_SPI_DEVICE *Device) const;
  // The master that handed out a live record: the members that get only the record
  // (FreeDevice, the flash's) find it so; nullptr for any other pointer.
  static SpiMasterService *OwnerOf(const ZENTRIX_SPI_DEVICE *Device);

  // While one lives, the chip's file is written once, when the last one ends, instead
  // of after each selection.
  class Batch {
  public:
    explicit Batch(SpiMasterService &Master) : Master_(Master) { Master_.BatchDepth_++; }
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    // Ends the batch early and reports the commit's status.
    EFI_STATUS Commit();

  private:
    SpiMasterService &Master_;
    bool Done_ = false;
  };

  struct Record {
    ZENTRIX_SPI_MASTER_PROTOCOL Protocol;
    UINT64 Signature;
    SpiMasterService *Owner;
  };
  static constexpr UINT64 kSignature = 0x5254534D49505348ULL; // "HSPIMSTR"

private:
  // The masters there are; the record-only members carry no other context.
  static std::vector<SpiMasterService *> &Live();
  static SpiMasterService *FromProtocol(ZENTRIX_SPI_MASTER_PROTOCOL *This);
  static EFI_STATUS EFIAPI TransferThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device, UINTN ByteCount,
                                         const UINT8 *DataOut, UINT8 *DataIn, UINT32 Flags);
  static EFI_STATUS EFIAPI ReadWriteThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                          const UINT8 *Command, UINTN CommandSize, const UINT8 *DataOut, UINT8 *DataIn,
                                          UINTN DataSize);
  static EFI_STATUS EFIAPI CommandThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                        const UINT8 *Command, UINTN CommandSize);
  static ZENTRIX_SPI_DEVICE *EFIAPI SetupDeviceThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                     UINT32 ChipSelect, UINT32 Mode);
  static EFI_STATUS EFIAPI FreeDeviceThunk(ZENTRIX_SPI_DEVICE *Device);
  // The chip that answers on the record's select in its mode; nullptr when none does.
  SpiNorChip *ChipFor(const ZENTRIX_SPI_DEVICE &Device) const;
  EFI_STATUS EndSelection(SpiNorChip *Chip);
  bool IsBoardMemory(const void *Buffer, UINTN Size) const;

  Board &Board_;
  std::unique_ptr<SpiNorChip> Chip_;
  std::vector<std::unique_ptr<ZENTRIX_SPI_DEVICE>> Devices_;
  std::vector<UINT8> Path_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
  unsigned BatchDepth_ = 0;
  // A commit that failed inside a batch, reported when the batch ends.
  EFI_STATUS PendingCommit_ = EFI_SUCCESS;
};

} // namespace Host

// One I2C bus of the board: a controller handle with VenHw(kI2cBusGuid,BUS) and
// EFI_I2C_MASTER_PROTOCOL, and the EEPROM chips on it. A request to an address no
// chip answers is EFI_NO_RESPONSE; buffers from the firmware must be the board's memory.
#pragma once

#include "EepromChip.h"

#include <Protocol/I2cMaster.h>

#include <memory>
#include <vector>

namespace Host {

class Board;

// {3B8F0E6D-2C47-4A91-8D5E-61F7A2C9B034}
inline constexpr EFI_GUID kI2cBusGuid = {0x3B8F0E6D, 0x2C47, 0x4A91, {0x8D, 0x5E, 0x61, 0xF7, 0xA2, 0xC9, 0xB0, 0x34}};

class I2cBusDevice {
public:
  I2cBusDevice(Board &B, UINT16 Bus, std::vector<std::unique_ptr<EepromChip>> Chips);
  ~I2cBusDevice();
  I2cBusDevice(const I2cBusDevice &) = delete;
  I2cBusDevice &operator=(const I2cBusDevice &) = delete;

  EFI_STATUS Status() const { return Status_; }
  EFI_HANDLE Handle() const { return Handle_; }
  UINT16 Bus() const { return Bus_; }
  Board &Owner() { return Board_; }
  const std::vector<UINT8> &DevicePath() const { return Path_; }
  const std::vector<std::unique_ptr<EepromChip>> &Chips() const { return Chips_; }
  EepromChip *ChipAt(UINTN SlaveAddress) const;

  // The request's operations in turn, with the board's own buffers; the chips' files
  // are not written (CommitChips does that).
  EFI_STATUS Request(UINTN SlaveAddress, const EFI_I2C_REQUEST_PACKET &Packet);
  EFI_STATUS CommitChips();

  static I2cBusDevice *FromProtocol(const EFI_I2C_MASTER_PROTOCOL *This);

  struct Record {
    EFI_I2C_MASTER_PROTOCOL Protocol;
    UINT64 Signature;
    I2cBusDevice *Owner;
  };
  static constexpr UINT64 kSignature = 0x5355424332494848ULL; // "HHI2CBUS"
  // The most bytes one operation moves: the largest chip and its word address.
  static constexpr UINT32 kMaximumOperation = 65536 + 2;

private:
  static EFI_STATUS EFIAPI SetBusFrequency(const EFI_I2C_MASTER_PROTOCOL *This, UINTN *BusClockHertz);
  static EFI_STATUS EFIAPI Reset(const EFI_I2C_MASTER_PROTOCOL *This);
  static EFI_STATUS EFIAPI StartRequest(const EFI_I2C_MASTER_PROTOCOL *This, UINTN SlaveAddress,
                                        EFI_I2C_REQUEST_PACKET *RequestPacket, EFI_EVENT Event, EFI_STATUS *I2cStatus);
  EFI_STATUS CheckedRequest(UINTN SlaveAddress, const EFI_I2C_REQUEST_PACKET *Packet);

  Board &Board_;
  UINT16 Bus_;
  std::vector<std::unique_ptr<EepromChip>> Chips_;
  std::vector<UINT8> Path_;
  EFI_I2C_CONTROLLER_CAPABILITIES Capabilities_{};
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_STARTED;
};

} // namespace Host

/*
 * Puts an I2C bus with its EEPROM chips on a controller handle and carries out requests against
 * them. Firmware calls enter through the static protocol functions, which find the object by way
 * of its signed record. StartRequest passes the packet to CheckedRequest, which validates it, runs
 * it through Request and commits the chips; the EEPROM driver calls Request and CommitChips
 * itself, with buffers of its own.
 */
#include "I2cBusDevice.h"

#include "Board.h"
#include "Events.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Host {

namespace {

constexpr UINTN kFastModeHertz = 400000;

std::vector<UINT8> BusPath(UINT16 Bus)
{
  // Packing keeps the bus number directly behind the GUID: 20 bytes of vendor node and 1 of data,
  // 21 in the header's length.
  struct {
    VENDOR_DEVICE_PATH Vendor;
    UINT8 Bus;
  } __attribute__((packed)) Node{};
  Node.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {UINT8(sizeof(Node)), 0}};
  Node.Vendor.Guid = kI2cBusGuid;
  Node.Bus = UINT8(Bus);
  std::vector<UINT8> Path(sizeof(Node));
  std::memcpy(Path.data(), &Node, sizeof(Node));
  const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  Path.insert(Path.end(), End, End + sizeof(End));
  return Path;
}

} // namespace

I2cBusDevice::I2cBusDevice(Board &B, UINT16 Bus, std::vector<std::unique_ptr<EepromChip>> Chips)
    : Board_(B), Bus_(Bus), Chips_(std::move(Chips)), Path_(BusPath(Bus))
{
  Capabilities_ = {sizeof(Capabilities_), kMaximumOperation, kMaximumOperation, 2 * kMaximumOperation};
  Record_.Protocol = {SetBusFrequency, Reset, StartRequest, &Capabilities_};
  Record_.Signature = kSignature;
  Record_.Owner = this;
  // The database gets pointers into this object, and Record_.Owner points back at it, so it must
  // stay at its address while the handle exists. The outcome is kept in Status_ because a
  // constructor cannot return it.
  const ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiDevicePathProtocolGuid, Path_.data()},
                                                   {&gEfiI2cMasterProtocolGuid, &Record_.Protocol}};
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
}

I2cBusDevice::~I2cBusDevice()
{
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    Board_.Protocols().DestroyHandle(Handle_);
  }
}

EepromChip *I2cBusDevice::ChipAt(UINTN SlaveAddress) const
{
  for (const auto &Chip : Chips_) {
    if (Chip->Settings().Address == SlaveAddress) {
      return Chip.get();
    }
  }
  return nullptr;
}

EFI_STATUS I2cBusDevice::Request(UINTN SlaveAddress, const EFI_I2C_REQUEST_PACKET &Packet)
{
  // The chips have 7-bit addresses, so a 10-bit request finds none. ChipAt compares the full value
  // and does not cut it to 8 bits.
  EepromChip *Chip = (SlaveAddress & I2C_ADDRESSING_10_BIT) != 0 ? nullptr : ChipAt(SlaveAddress);
  if (Chip == nullptr) {
    return EFI_NO_RESPONSE;
  }
  for (UINTN Index = 0; Index < Packet.OperationCount; Index++) {
    const EFI_I2C_OPERATION &Operation = Packet.Operation[Index];
    if ((Operation.Flags & I2C_FLAG_READ) != 0) {
      Chip->Read({Operation.Buffer, Operation.LengthInBytes});
    } else {
      Chip->Write({Operation.Buffer, Operation.LengthInBytes});
    }
  }
  return EFI_SUCCESS;
}

// Commits each chip on the bus, not just the one last addressed; chips without changes return at
// once. An error does not keep the remaining chips from being committed, and the last error is
// returned.
EFI_STATUS I2cBusDevice::CommitChips()
{
  EFI_STATUS Result = EFI_SUCCESS;
  for (const auto &Chip : Chips_) {
    const EFI_STATUS Status = Chip->Commit(&Board_.Faults());
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}

I2cBusDevice *I2cBusDevice::FromProtocol(const EFI_I2C_MASTER_PROTOCOL *This)
{
  if (This == nullptr) {
    return nullptr;
  }
  const auto *Found = reinterpret_cast<const Record *>(This);
  return Found->Signature == kSignature ? Found->Owner : nullptr;
}

EFI_STATUS EFIAPI I2cBusDevice::SetBusFrequency(const EFI_I2C_MASTER_PROTOCOL *This, UINTN *BusClockHertz)
{
  if (FromProtocol(This) == nullptr || BusClockHertz == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A faster clock is lowered in the caller's variable: 1000000 becomes 400000, while 100000 stays
  // as it is.
  if (*BusClockHertz > kFastModeHertz) {
    *BusClockHertz = kFastModeHertz;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI I2cBusDevice::Reset(const EFI_I2C_MASTER_PROTOCOL *This)
{
  // Nothing is changed on the bus: the chips keep their bytes and their word addresses.
  return FromProtocol(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS I2cBusDevice::CheckedRequest(UINTN SlaveAddress, const EFI_I2C_REQUEST_PACKET *Packet)
{
  const Memory &Mem = Board_.Memory();
  // The count must itself be readable before it can tell how long the packet is, so the range is
  // checked twice: first for the count, then for the full operation array.
  if (Packet == nullptr || !Mem.IsBackedRange(Packet, sizeof(UINTN))) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Count = Packet->OperationCount;
  if (Count == 0 || Count > 64 ||
      !Mem.IsBackedRange(Packet, OFFSET_OF(EFI_I2C_REQUEST_PACKET, Operation) + Count * sizeof(EFI_I2C_OPERATION))) {
    return EFI_INVALID_PARAMETER;
  }
  // All operations are checked before the first one runs, so a bad second operation cannot leave
  // the chip half changed.
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_I2C_OPERATION &Operation = Packet->Operation[Index];
    if ((Operation.Flags & ~UINT32(I2C_FLAG_READ)) != 0) {
      return EFI_UNSUPPORTED;
    }
    if (Operation.LengthInBytes > kMaximumOperation) {
      return EFI_BAD_BUFFER_SIZE;
    }
    if (Operation.LengthInBytes != 0 &&
        (Operation.Buffer == nullptr || !Mem.IsBackedRange(Operation.Buffer, Operation.LengthInBytes))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  EFI_STATUS Status = Request(SlaveAddress, *Packet);
  const EFI_STATUS Committed = CommitChips();
  return EFI_ERROR(Status) ? Status : Committed;
}

EFI_STATUS EFIAPI I2cBusDevice::StartRequest(const EFI_I2C_MASTER_PROTOCOL *This, UINTN SlaveAddress,
                                             EFI_I2C_REQUEST_PACKET *RequestPacket, EFI_EVENT Event,
                                             EFI_STATUS *I2cStatus)
{
  I2cBusDevice *Bus = FromProtocol(This);
  // A bad status pointer is refused up front, before the request can change a chip.
  if (Bus == nullptr || (I2cStatus != nullptr && !Bus->Board_.Memory().IsBackedRange(I2cStatus, sizeof(*I2cStatus)))) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = Bus->CheckedRequest(SlaveAddress, RequestPacket);
  if (I2cStatus != nullptr) {
    *I2cStatus = Status;
  }
  // With an event the call itself reports success, and the request's result is found only in
  // I2cStatus. That was stored above, so it is there when the event is signalled.
  if (Event == nullptr) {
    return Status;
  }
  // Done at once: the completion is signalled before the call returns.
  Bus->Board_.BootServices()->SignalEvent(Event);
  return EFI_SUCCESS;
}

} // namespace Host

/*
 * Plays an SPI controller with one NOR chip behind it. Firmware calls enter through the thunks,
 * which find the master from the protocol or the record, check records and buffers, and pass on to
 * the methods that select, clock and release the chip. Ending a selection commits the chip's
 * changes to its file unless a Batch is open, in which case the last batch to end does it. The
 * masters' static list lets calls that bring only a record find their owner.
 */
#include "SpiMasterService.h"

#include "Board.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// VenHw(8E2C4B17-5A63-4D09-B1F2-7C3A9D5E6F48): the board's SPI controller.
constexpr EFI_GUID kSpiControllerGuid = {0x8E2C4B17, 0x5A63, 0x4D09, {0xB1, 0xF2, 0x7C, 0x3A, 0x9D, 0x5E, 0x6F, 0x48}};

// Builds the path as raw bytes: one vendor node, then the end node that closes it. The node's size
// fits the low length byte, so the high one is 0.
std::vector<UINT8> ControllerPath()
{
  VENDOR_DEVICE_PATH Node{};
  Node.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {UINT8(sizeof(Node)), 0}};
  Node.Guid = kSpiControllerGuid;
  std::vector<UINT8> Path(sizeof(Node));
  std::memcpy(Path.data(), &Node, sizeof(Node));
  const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  Path.insert(Path.end(), End, End + sizeof(End));
  return Path;
}

// The NOR chip decodes SPI modes 0 and 3 only.
bool ChipDecodes(UINT32 Mode)
{
  return Mode == 0 || Mode == 3;
}

} // namespace

// Takes ownership of the chip, which must not be null: ending a batch uses it without a check.
SpiMasterService::SpiMasterService(Board &B, std::unique_ptr<SpiNorChip> Chip)
    : Board_(B), Chip_(std::move(Chip)), Path_(ControllerPath())
{
  // The thunks get only the protocol's address. The signature and owner stored beside it let
  // FromProtocol get back to this object.
  Record_.Protocol = {TransferThunk, ReadWriteThunk, CommandThunk, SetupDeviceThunk, FreeDeviceThunk};
  Record_.Signature = kSignature;
  Record_.Owner = this;
  // The database is given pointers into this object, so Path_ must not be resized while the
  // protocols are installed.
  const ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiDevicePathProtocolGuid, Path_.data()},
                                                   {&gZentrixSpiMasterProtocolGuid, &Record_.Protocol}};
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  Live().push_back(this);
}

SpiMasterService::~SpiMasterService()
{
  // Leaves the list first, so OwnerOf no longer finds this master or its records.
  std::erase(Live(), this);
  if (Handle_ != nullptr && Board_.Protocols().IsValidHandle(Handle_)) {
    // The pairs must match those the constructor installed, GUID and pointer alike.
    const ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiDevicePathProtocolGuid, Path_.data()},
                                                     {&gZentrixSpiMasterProtocolGuid, &Record_.Protocol}};
    Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Pairs);
  }
}

// Covers early returns. The status is lost here, so a caller that has to report a failed write
// calls Commit itself.
SpiMasterService::Batch::~Batch()
{
  if (!Done_) {
    Commit();
  }
}

// Only the outermost batch writes. With two open, the first Commit takes the depth from 2 to 1 and
// returns success without writing; the second reaches 0 and its status speaks for both.
EFI_STATUS SpiMasterService::Batch::Commit()
{
  if (Done_) {
    return EFI_SUCCESS;
  }
  // Set before the count drops, so that the destructor after an explicit Commit does not count
  // this batch twice.
  Done_ = true;
  if (--Master_.BatchDepth_ != 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Master_.Chip_->Commit(&Master_.Board_.Faults());
  if (!EFI_ERROR(Status)) {
    Status = Master_.PendingCommit_;
  }
  Master_.PendingCommit_ = EFI_SUCCESS;
  return Status;
}

// Compares addresses without reading through Device, so any pointer value can be asked about.
bool SpiMasterService::IsLive(const ZENTRIX_SPI_DEVICE *Device) const
{
  return Device != nullptr &&
         std::any_of(Devices_.begin(), Devices_.end(), [Device](const auto &Live) { return Live.get() == Device; });
}

SpiNorChip *SpiMasterService::ChipFor(const ZENTRIX_SPI_DEVICE &Device) const
{
  return Device.ChipSelect == 0 && ChipDecodes(Device.Mode) ? Chip_.get() : nullptr;
}

// Release comes first because the chip carries out a program or erase only when it is deselected;
// a commit before it would miss that change. Inside a batch the result waits for the batch's end.
EFI_STATUS SpiMasterService::EndSelection(SpiNorChip *Chip)
{
  Chip->Release();
  if (BatchDepth_ != 0) {
    return EFI_SUCCESS;
  }
  return Chip->Commit(&Board_.Faults());
}

// Clocks bytes both ways at once. The flags let one command span several calls: the first carries
// SPI_TRANSFER_BEGIN, the last SPI_TRANSFER_END, and the chip stays selected in between.
EFI_STATUS SpiMasterService::Transfer(ZENTRIX_SPI_DEVICE &Device, UINTN ByteCount, const UINT8 *DataOut, UINT8 *DataIn,
                                      UINT32 Flags)
{
  SpiNorChip *Chip = ChipFor(Device);
  if (Chip != nullptr && (Flags & SPI_TRANSFER_BEGIN) != 0) {
    Chip->Select();
  }
  for (UINTN Index = 0; Index < ByteCount; Index++) {
    // With no output buffer the line idles high, and with no chip the input reads high too.
    const UINT8 Out = DataOut != nullptr ? DataOut[Index] : 0xFF;
    const UINT8 In = Chip != nullptr ? Chip->Clock(Out) : 0xFF;
    if (DataIn != nullptr) {
      DataIn[Index] = In;
    }
  }
  if (Chip != nullptr && (Flags & SPI_TRANSFER_END) != 0) {
    return EndSelection(Chip);
  }
  return EFI_SUCCESS;
}

// Runs a whole selection in one call: command bytes, then data, then release. What the chip
// returns during the command bytes is dropped, so DataIn starts with the first data byte.
EFI_STATUS SpiMasterService::ReadWrite(ZENTRIX_SPI_DEVICE &Device, const UINT8 *Command, UINTN CommandSize,
                                       const UINT8 *DataOut, UINT8 *DataIn, UINTN DataSize)
{
  SpiNorChip *Chip = ChipFor(Device);
  if (Chip == nullptr) {
    // Nobody drives the data line: it floats high.
    if (DataIn != nullptr) {
      std::memset(DataIn, 0xFF, DataSize);
    }
    return EFI_SUCCESS;
  }
  Chip->Select();
  for (UINTN Index = 0; Index < CommandSize; Index++) {
    Chip->Clock(Command[Index]);
  }
  for (UINTN Index = 0; Index < DataSize; Index++) {
    const UINT8 In = Chip->Clock(DataOut != nullptr ? DataOut[Index] : 0xFF);
    if (DataIn != nullptr) {
      DataIn[Index] = In;
    }
  }
  return EndSelection(Chip);
}

// Makes a record when Device is null, otherwise sets an existing one up again. Null comes back for
// a select or mode out of range, or for a record this master does not hold. Selects 1 to 3 are
// accepted though no chip answers there.
ZENTRIX_SPI_DEVICE *SpiMasterService::SetupDevice(ZENTRIX_SPI_DEVICE *Device, UINT32 ChipSelect, UINT32 Mode)
{
  if (ChipSelect >= kSpiChipSelects || Mode > 3) {
    return nullptr;
  }
  if (Device != nullptr && !IsLive(Device)) {
    return nullptr;
  }
  if (Device == nullptr) {
    // Each record is allocated on its own, so the pointers handed out stay valid when the vector
    // grows.
    Devices_.push_back(std::make_unique<ZENTRIX_SPI_DEVICE>());
    Device = Devices_.back().get();
  } else if (Device->ChipSelect == ChipSelect && Device->Mode == Mode) {
    // The same chip: what a probe learnt of it still holds.
    return Device;
  }
  // Set up afresh: what a probe learnt belongs to the select and mode it was made on.
  *Device = {};
  Device->Signature = ZENTRIX_SPI_DEVICE_SIGNATURE;
  Device->ChipSelect = ChipSelect;
  Device->Mode = Mode;
  Device->Master = &Record_.Protocol;
  return Device;
}

// Destroys the record, so the caller's pointer is dead afterwards. Null and records of other
// masters match nothing and are refused.
EFI_STATUS SpiMasterService::FreeDevice(ZENTRIX_SPI_DEVICE *Device)
{
  for (auto It = Devices_.begin(); It != Devices_.end(); ++It) {
    if (It->get() == Device) {
      Devices_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// An empty buffer passes whatever its pointer, so the thunks need no special case for zero sizes.
bool SpiMasterService::IsBoardMemory(const void *Buffer, UINTN Size) const
{
  return Size == 0 || (Buffer != nullptr && Board_.Memory().IsBackedRange(Buffer, Size));
}

SpiMasterService *SpiMasterService::FromProtocol(ZENTRIX_SPI_MASTER_PROTOCOL *This)
{
  if (This == nullptr) {
    return nullptr;
  }
  // The cast holds only while Protocol is the first member of Record, where both share one
  // address.
  auto *Found = reinterpret_cast<Record *>(This);
  return Found->Signature == kSignature ? Found->Owner : nullptr;
}

EFI_STATUS EFIAPI SpiMasterService::TransferThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                  UINTN ByteCount, const UINT8 *DataOut, UINT8 *DataIn, UINT32 Flags)
{
  SpiMasterService *Master = FromProtocol(This);
  // Either buffer may be left out; one that is given must lie in the board's memory for all of
  // ByteCount.
  if (Master == nullptr || !Master->IsLive(Device) ||
      (DataOut != nullptr && !Master->IsBoardMemory(DataOut, ByteCount)) ||
      (DataIn != nullptr && !Master->IsBoardMemory(DataIn, ByteCount))) {
    return EFI_INVALID_PARAMETER;
  }
  return Master->Transfer(*Device, ByteCount, DataOut, DataIn, Flags);
}

EFI_STATUS EFIAPI SpiMasterService::ReadWriteThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                   const UINT8 *Command, UINTN CommandSize, const UINT8 *DataOut,
                                                   UINT8 *DataIn, UINTN DataSize)
{
  SpiMasterService *Master = FromProtocol(This);
  // Data goes one way per call: both buffers together are refused, and so is a data size with
  // neither. Reading an identifier passes a one-byte command and a three-byte DataIn.
  if (Master == nullptr || !Master->IsLive(Device) || !Master->IsBoardMemory(Command, CommandSize) ||
      (DataOut != nullptr && DataIn != nullptr) || (DataSize != 0 && DataOut == nullptr && DataIn == nullptr) ||
      (DataOut != nullptr && !Master->IsBoardMemory(DataOut, DataSize)) ||
      (DataIn != nullptr && !Master->IsBoardMemory(DataIn, DataSize))) {
    return EFI_INVALID_PARAMETER;
  }
  return Master->ReadWrite(*Device, Command, CommandSize, DataOut, DataIn, DataSize);
}

EFI_STATUS EFIAPI SpiMasterService::CommandThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                 const UINT8 *Command, UINTN CommandSize)
{
  SpiMasterService *Master = FromProtocol(This);
  if (Master == nullptr || !Master->IsLive(Device) || !Master->IsBoardMemory(Command, CommandSize)) {
    return EFI_INVALID_PARAMETER;
  }
  return Master->ReadWrite(*Device, Command, CommandSize, nullptr, nullptr, 0);
}

ZENTRIX_SPI_DEVICE *EFIAPI SpiMasterService::SetupDeviceThunk(ZENTRIX_SPI_MASTER_PROTOCOL *This,
                                                              ZENTRIX_SPI_DEVICE *Device, UINT32 ChipSelect,
                                                              UINT32 Mode)
{
  SpiMasterService *Master = FromProtocol(This);
  return Master != nullptr ? Master->SetupDevice(Device, ChipSelect, Mode) : nullptr;
}

EFI_STATUS EFIAPI SpiMasterService::FreeDeviceThunk(ZENTRIX_SPI_DEVICE *Device)
{
  // There is no This here, so the record itself leads to its master; a record already freed has no
  // owner and is refused.
  SpiMasterService *Master = OwnerOf(Device);
  return Master != nullptr ? Master->FreeDevice(Device) : EFI_INVALID_PARAMETER;
}

std::vector<SpiMasterService *> &SpiMasterService::Live()
{
  static std::vector<SpiMasterService *> Masters;
  return Masters;
}

// Asks each live master in turn. A record sits in one master's list, so the first match is the
// owner.
SpiMasterService *SpiMasterService::OwnerOf(const ZENTRIX_SPI_DEVICE *Device)
{
  for (SpiMasterService *Master : Live()) {
    if (Master->IsLive(Device)) {
      return Master;
    }
  }
  return nullptr;
}

} // namespace Host

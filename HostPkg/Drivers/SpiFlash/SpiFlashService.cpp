/*
 * Answers the flash protocol's calls by turning them into NOR commands sent through the SPI
 * master. A record has to pass ReadId and then Init, which sets its size, page, sector and address
 * width; until then BeginCall turns the data calls away with EFI_NOT_READY. BeginCall finds the
 * record's master and checks range and buffer, and the FlashCall it fills builds and sends the
 * commands. Write, Erase and Update hold a Batch over their many selections, so the chip's file is
 * written once and the result comes from the batch's commit.
 */
#include "SpiFlashService.h"

#include "Board.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <algorithm>
#include <vector>

namespace Host {

namespace {

// The smallest and largest capacities a JEDEC identifier's third byte gives (log2).
constexpr UINT8 kSmallestCapacity = 16;
constexpr UINT8 kLargestCapacity = 28;

// One operation's view of a record: its master, once the record is known to be live.
struct FlashCall {
  // Both pointers are borrowed. They are set only when BeginCall succeeds, so the methods below
  // must not run on a call it refused.
  SpiMasterService *Master;
  ZENTRIX_SPI_DEVICE *Device;

  // The command with the record's address width.
  UINTN Command(UINT8 *Bytes, UINT8 Command3, UINT8 Command4, UINT64 Address) const
  {
    const bool Wide = Device->AddressBytes == 4;
    Bytes[0] = Wide ? Command4 : Command3;
    UINTN Size = 1;
    // The address goes out high byte first. With three address bytes 0x012345 gives the command,
    // 01, 23, 45 and a size of 4; with four the size is 5, so callers pass room for five bytes.
    for (int Shift = Wide ? 24 : 16; Shift >= 0; Shift -= 8) {
      Bytes[Size++] = UINT8(Address >> Shift);
    }
    return Size;
  }

  // The chip takes the latch when this selection ends and drops it again at the next program or
  // erase, so each of those needs its own write enable in a selection before it.
  EFI_STATUS WriteEnable() const
  {
    const UINT8 Enable = kSpiWriteEnable;
    return Master->ReadWrite(*Device, &Enable, 1, nullptr, nullptr, 0);
  }

  // One command covers any length: the chip steps its address with each byte clocked, so a read
  // needs no split at page or sector borders.
  EFI_STATUS Read(UINT64 Offset, UINTN Length, UINT8 *Buffer) const
  {
    UINT8 Bytes[5];
    const UINTN Size = Command(Bytes, kSpiRead, kSpiRead4, Offset);
    return Master->ReadWrite(*Device, Bytes, Size, nullptr, Buffer, Length);
  }

  // Programs inside one page; the latch set first.
  EFI_STATUS ProgramPage(UINT64 Offset, UINTN Length, const UINT8 *Data) const
  {
    EFI_STATUS Status = WriteEnable();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 Bytes[5];
    const UINTN Size = Command(Bytes, kSpiPageProgram, kSpiPageProgram4, Offset);
    return Master->ReadWrite(*Device, Bytes, Size, Data, nullptr, Length);
  }

  // Splits a range at page borders, because the chip wraps inside a page instead of moving to the
  // next. Programming can only clear bits, so the range must be erased first if bits are to go
  // from 0 to 1.
  EFI_STATUS Program(UINT64 Offset, UINTN Length, const UINT8 *Data) const
  {
    while (Length != 0) {
      // The first chunk ends at the page border and the later ones start on one. With 256-byte
      // pages, offset 0x1F0 and length 0x120 give chunks of 0x10, 0x100 and 0x10.
      const UINTN Chunk = std::min<UINT64>(Length, Device->PageSize - Offset % Device->PageSize);
      EFI_STATUS Status = ProgramPage(Offset, Chunk, Data);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Offset += Chunk;
      Data += Chunk;
      Length -= Chunk;
    }
    return EFI_SUCCESS;
  }

  // The chip rounds the address down to its sector, so any offset inside one would erase all of
  // it; the callers pass sector starts.
  EFI_STATUS EraseSector(UINT64 Offset) const
  {
    EFI_STATUS Status = WriteEnable();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 Bytes[5];
    const UINTN Size = Command(Bytes, kSpiSectorErase, kSpiSectorErase4, Offset);
    return Master->ReadWrite(*Device, Bytes, Size, nullptr, nullptr, 0);
  }
};

// The record's master and the range checks every data operation makes: a live record,
// probed and initialised, a range inside the chip and a buffer of the board's memory.
EFI_STATUS BeginCall(ZENTRIX_SPI_DEVICE *Device, UINT64 Offset, UINTN Length, const VOID *Buffer, bool NeedsBuffer,
                     FlashCall &Call)
{
  // The lookup compares pointers only, so a null or unknown record is refused before any of its
  // fields is read.
  SpiMasterService *Master = SpiMasterService::OwnerOf(Device);
  if (Master == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Device->Initialised) {
    return EFI_NOT_READY;
  }
  // The first test catches a sum that wraps past 64 bits. A range may end exactly at the chip's
  // size: on a 0x1000000-byte chip, offset 0xFFFF00 takes length 0x100 but not 0x101.
  if (Offset + Length < Offset || Offset + Length > Device->Size) {
    return EFI_INVALID_PARAMETER;
  }
  if (NeedsBuffer && Length != 0 && (Buffer == nullptr || !Master->Owner().Memory().IsBackedRange(Buffer, Length))) {
    return EFI_INVALID_PARAMETER;
  }
  Call = {Master, Device};
  return EFI_SUCCESS;
}

// The list Init checks its This pointer against. Constructors add to it and destructors remove
// from it.
std::vector<SpiFlashService *> &LiveServices()
{
  static std::vector<SpiFlashService *> Services;
  return Services;
}

} // namespace

// The master must have installed its own protocols already: its handle is passed in, so this
// protocol joins it there. The service keeps a reference to the master and must be destroyed
// before it.
SpiFlashService::SpiFlashService(SpiMasterService &Master) : Master_(Master)
{
  Protocol_ = {Init, ReadId, Read, Write, Erase, Update};
  EFI_HANDLE Handle = Master.Handle();
  const ProtocolDatabase::InterfacePair Pairs[] = {{&gZentrixSpiFlashProtocolGuid, &Protocol_}};
  Status_ = Master.Owner().Protocols().InstallMultipleProtocolInterfaces(&Handle, Pairs);
  LiveServices().push_back(this);
}

SpiFlashService::~SpiFlashService()
{
  std::erase(LiveServices(), this);
  // Uninstalls only what was installed, with the same GUID and interface pointer, and only while
  // the database still knows the handle.
  if (!EFI_ERROR(Status_) && Master_.Owner().Protocols().IsValidHandle(Master_.Handle())) {
    const ProtocolDatabase::InterfacePair Pairs[] = {{&gZentrixSpiFlashProtocolGuid, &Protocol_}};
    Master_.Owner().Protocols().UninstallMultipleProtocolInterfaces(Master_.Handle(), Pairs);
  }
}

// Derives the geometry from the identifier ReadId stored and sends nothing to the chip. This is
// only compared with the live services' protocols, not read through.
EFI_STATUS EFIAPI SpiFlashService::Init(ZENTRIX_SPI_FLASH_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device)
{
  const auto &Services = LiveServices();
  if (std::none_of(Services.begin(), Services.end(), [This](SpiFlashService *S) { return S->Protocol() == This; }) ||
      SpiMasterService::OwnerOf(Device) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Device->IdRead) {
    return EFI_NOT_READY;
  }
  const UINT8 Capacity = Device->JedecId[2];
  if (Capacity < kSmallestCapacity || Capacity > kLargestCapacity) {
    return EFI_UNSUPPORTED;
  }
  // The third identifier byte is the log2 of the size: 24 gives 0x1000000 bytes, 16 MiB.
  Device->Size = 1ULL << Capacity;
  Device->PageSize = kSpiNorPageSize;
  Device->SectorSize = kSpiNorSectorSize;
  // Three address bytes reach exactly 16 MiB, so only a larger chip needs the four-byte commands.
  Device->AddressBytes = Device->Size > 0x1000000 ? 4 : 3;
  Device->Initialised = TRUE;
  return EFI_SUCCESS;
}

// Probes the chip. A probe that gets through clears Initialised, so Init must run again before the
// next data call, even when the same chip answered.
EFI_STATUS EFIAPI SpiFlashService::ReadId(ZENTRIX_SPI_DEVICE *Device, BOOLEAN UseInRuntime)
{
  SpiMasterService *Master = SpiMasterService::OwnerOf(Device);
  if (Master == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Command = kSpiReadJedecId;
  UINT8 Id[3] = {};
  EFI_STATUS Status = Master->ReadWrite(*Device, &Command, 1, nullptr, Id, sizeof(Id));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A line nobody drives reads all ones; a shorted one all zeros.
  const bool Floating = (Id[0] == 0xFF && Id[1] == 0xFF && Id[2] == 0xFF) || (Id[0] == 0 && Id[1] == 0 && Id[2] == 0);
  // A select or mode that no chip answers still transfers successfully and reads all ones, so this
  // check is what reports the missing chip.
  Device->IdRead = !Floating;
  Device->Initialised = FALSE;
  if (Floating) {
    return EFI_DEVICE_ERROR;
  }
  std::copy(Id, Id + sizeof(Id), Device->JedecId);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SpiFlashService::Read(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer)
{
  FlashCall Call{};
  EFI_STATUS Status = BeginCall(Device, Offset, Length, Buffer, true, Call);
  if (EFI_ERROR(Status) || Length == 0) {
    return Status;
  }
  // A read changes no bytes, so it needs no batch.
  return Call.Read(Offset, Length, static_cast<UINT8 *>(Buffer));
}

EFI_STATUS EFIAPI SpiFlashService::Write(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer)
{
  FlashCall Call{};
  EFI_STATUS Status = BeginCall(Device, Offset, Length, Buffer, true, Call);
  if (EFI_ERROR(Status) || Length == 0) {
    return Status;
  }
  // Without the batch every page would write the file as its selection ended.
  SpiMasterService::Batch Batch(*Call.Master);
  Status = Call.Program(Offset, Length, static_cast<const UINT8 *>(Buffer));
  // Inside the batch a selection reports success even if the chip refused it, so a write-protected
  // or failed file write shows up here.
  const EFI_STATUS Committed = Batch.Commit();
  return EFI_ERROR(Status) ? Status : Committed;
}

EFI_STATUS EFIAPI SpiFlashService::Erase(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length)
{
  FlashCall Call{};
  EFI_STATUS Status = BeginCall(Device, Offset, Length, nullptr, false, Call);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Both ends must lie on sector borders; a partial sector is refused rather than rounded, since
  // rounding would erase bytes outside the range.
  if (Offset % Device->SectorSize != 0 || Length % Device->SectorSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  SpiMasterService::Batch Batch(*Call.Master);
  // The loop counts in 64 bits so that the end of the range cannot wrap a 32-bit offset.
  for (UINT64 Sector = Offset; Sector < UINT64(Offset) + Length && !EFI_ERROR(Status); Sector += Device->SectorSize) {
    Status = Call.EraseSector(Sector);
  }
  const EFI_STATUS Committed = Batch.Commit();
  return EFI_ERROR(Status) ? Status : Committed;
}

// Rewrites any byte range and keeps the rest of the sectors it touches: read, merge, erase,
// program. If the file write fails, the chip puts back the bytes of its last commit for the whole
// call.
EFI_STATUS EFIAPI SpiFlashService::Update(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length, VOID *Buffer)
{
  FlashCall Call{};
  EFI_STATUS Status = BeginCall(Device, Offset, Length, Buffer, true, Call);
  if (EFI_ERROR(Status) || Length == 0) {
    return Status;
  }
  const UINT32 SectorSize = Device->SectorSize;
  const auto *Data = static_cast<const UINT8 *>(Buffer);
  const UINT64 End = UINT64(Offset) + Length;
  std::vector<UINT8> Sector(SectorSize);
  SpiMasterService::Batch Batch(*Call.Master);
  // Starts at the sector holding Offset. With 4 KiB sectors, offset 0x1800 and length 0x1000 visit
  // 0x1000, replacing its upper half, and 0x2000, replacing its lower half.
  for (UINT64 Start = Offset - Offset % SectorSize; Start < End && !EFI_ERROR(Status); Start += SectorSize) {
    // The sector as it is, the new bytes over their part of it, then erased and programmed.
    const UINT64 From = std::max<UINT64>(Start, Offset);
    const UINT64 To = std::min<UINT64>(Start + SectorSize, End);
    // A sector that is replaced whole needs no read, since the copy below fills the entire buffer.
    if (From != Start || To != Start + SectorSize) {
      Status = Call.Read(Start, SectorSize, Sector.data());
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    std::copy(Data + (From - Offset), Data + (To - Offset), Sector.begin() + std::ptrdiff_t(From - Start));
    Status = Call.EraseSector(Start);
    // An erased page is all ones already: only the others are programmed.
    for (UINT32 Page = 0; Page < SectorSize && !EFI_ERROR(Status); Page += Device->PageSize) {
      const auto First = Sector.begin() + Page;
      if (std::any_of(First, First + Device->PageSize, [](UINT8 Byte) { return Byte != 0xFF; })) {
        Status = Call.ProgramPage(Start + Page, Device->PageSize, Sector.data() + Page);
      }
    }
  }
  const EFI_STATUS Committed = Batch.Commit();
  return EFI_ERROR(Status) ? Status : Committed;
}

} // namespace Host

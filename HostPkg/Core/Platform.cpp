// The platform's entries of the boot, runtime, DXE services and processor tables, and
// the CRC-32; the services behind them are in the Platform*.cpp files beside this one.
#include "Platform.h"

#include "Board.h"
#include "Events.h"
#include "Memory.h"

#include <Guid/DxeServices.h>

#include <array>
#include <cstring>

namespace Host {

namespace {

// Boot services
EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID *Guid, VOID *Table)
{
  // Table entries are plain function pointers without a context argument, so the forwarding thunks
  // find their object through Board::Current(). A call through a table therefore acts on the board
  // that is current at that moment.
  return Board::Current().Platform().InstallConfigurationTable(Guid, Table);
}

EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64 *Count)
{
  return Board::Current().Platform().GetNextMonotonicCount(Count);
}

EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData)
{
  return Board::Current().Platform().SetWatchdogTimer(Timeout, WatchdogCode, DataSize, WatchdogData);
}

EFI_STATUS EFIAPI CalculateCrc32Thunk(const VOID *Data, UINTN DataSize, UINT32 *Crc32)
{
  return Board::Current().Platform().CalculateCrc32(Data, DataSize, Crc32);
}

VOID EFIAPI CopyMemThunk(VOID *Destination, const VOID *Source, UINTN Length)
{
  // memmove must not be given null pointers even for a length of zero, so an empty copy returns
  // first. It is memmove and not memcpy because CopyMem allows the buffers to overlap.
  if (Length == 0) {
    return;
  }
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value)
{
  if (Size == 0) {
    return;
  }
  // The size and the value change places here: SetMem takes the size first, memset the value.
  std::memset(Buffer, Value, Size);
}

// Runtime services
EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32 *HighCount)
{
  return Board::Current().Platform().GetNextHighMonotonicCount(HighCount);
}

VOID EFIAPI ResetSystemThunk(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData)
{
  Board::Current().Platform().ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
}

EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, VOID **)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *)
{
  return EFI_UNSUPPORTED;
}

// DXE services: the board has no GCD of its own beyond describing the page heap.
EFI_STATUS EFIAPI AddMemorySpaceThunk(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AllocateMemorySpaceThunk(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                           EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MemorySpaceRangeThunk(EFI_PHYSICAL_ADDRESS, UINT64)
{
  // One refusal serves four slots, freeing and removing both memory and I/O space, since they all
  // take a base and a length.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MemorySpaceBitsThunk(EFI_PHYSICAL_ADDRESS, UINT64, UINT64)
{
  // Shared by the attributes and the capabilities slots, which have the same parameters.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptorThunk(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor)
{
  return Board::Current().Platform().GetMemorySpaceDescriptor(BaseAddress, Descriptor);
}

EFI_STATUS EFIAPI GetMemorySpaceMapThunk(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap)
{
  return Board::Current().Platform().GetMemorySpaceMap(NumberOfDescriptors, MemorySpaceMap);
}

EFI_STATUS EFIAPI AddIoSpaceThunk(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AllocateIoSpaceThunk(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                       EFI_HANDLE, EFI_HANDLE)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetIoSpaceDescriptorThunk(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetIoSpaceMapThunk(UINTN *, EFI_GCD_IO_SPACE_DESCRIPTOR **)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DispatchThunk(VOID)
{
  return Board::Current().Platform().Dispatch();
}

EFI_STATUS EFIAPI FirmwareVolumeFileThunk(EFI_HANDLE, const EFI_GUID *)
{
  // Shared by Schedule and Trust, which both take a volume handle and a file name.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ProcessFirmwareVolumeThunk(const VOID *, UINTN, EFI_HANDLE *)
{
  return EFI_UNSUPPORTED;
}

// The processor and bus table
EFI_STATUS EFIAPI MmioReadThunk(UINT64 Address, UINT32 Width, UINT64 *Value)
{
  return Board::Current().Platform().MmioRead(Address, Width, Value);
}

EFI_STATUS EFIAPI MmioWriteThunk(UINT64 Address, UINT32 Width, UINT64 Value)
{
  return Board::Current().Platform().MmioWrite(Address, Width, Value);
}

VOID EFIAPI CpuBreakpointThunk(VOID)
{
  Board::Current().Platform().Breakpoint();
}

VOID EFIAPI CpuDeadLoopThunk(VOID)
{
  Board::Current().Platform().DeadLoop();
}

BOOLEAN EFIAPI GetInterruptMaskThunk(VOID)
{
  return Board::Current().Platform().InterruptsMasked() ? TRUE : FALSE;
}

VOID EFIAPI SetInterruptMaskThunk(BOOLEAN Masked)
{
  // BOOLEAN is an integer type, so any value other than FALSE counts as masked.
  Board::Current().Platform().SetInterruptsMasked(Masked != FALSE);
}

} // namespace

Platform::Platform(Board &B) : Board_(B)
{
  // This reads the board's options, so they must be in place before the board constructs its
  // Platform. The tables and the HOB list wait for Install.
  LoadHighCount();
}

Platform::~Platform()
{
  // The event and memory services are used here, so the board must keep both alive until its
  // Platform is gone. A null event or a zero address means there is nothing to give back.
  if (Watchdog_ != nullptr) {
    Board_.Events().CloseEvent(Watchdog_);
  }
  if (HobPages_ != 0) {
    Board_.Memory().FreePages(HobPages_, HobPageCount_);
  }
}

void Platform::Install(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt)
{
  // These assignments change both tables, so a checksum taken over Bs or Rt before this point no
  // longer matches.
  Bs.InstallConfigurationTable = InstallConfigurationTableThunk;
  Bs.GetNextMonotonicCount = GetNextMonotonicCountThunk;
  Bs.SetWatchdogTimer = SetWatchdogTimerThunk;
  Bs.CalculateCrc32 = CalculateCrc32Thunk;
  Bs.CopyMem = CopyMemThunk;
  Bs.SetMem = SetMemThunk;

  Rt.GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  Rt.ResetSystem = ResetSystemThunk;
  Rt.SetVirtualAddressMap = SetVirtualAddressMapThunk;
  Rt.ConvertPointer = ConvertPointerThunk;
  Rt.UpdateCapsule = UpdateCapsuleThunk;
  Rt.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;

  DxeServices_.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  DxeServices_.Hdr.Revision = DXE_SERVICES_REVISION;
  DxeServices_.Hdr.HeaderSize = sizeof(DXE_SERVICES);
  DxeServices_.AddMemorySpace = AddMemorySpaceThunk;
  DxeServices_.AllocateMemorySpace = AllocateMemorySpaceThunk;
  DxeServices_.FreeMemorySpace = MemorySpaceRangeThunk;
  DxeServices_.RemoveMemorySpace = MemorySpaceRangeThunk;
  DxeServices_.GetMemorySpaceDescriptor = GetMemorySpaceDescriptorThunk;
  DxeServices_.SetMemorySpaceAttributes = MemorySpaceBitsThunk;
  DxeServices_.GetMemorySpaceMap = GetMemorySpaceMapThunk;
  DxeServices_.AddIoSpace = AddIoSpaceThunk;
  DxeServices_.AllocateIoSpace = AllocateIoSpaceThunk;
  DxeServices_.FreeIoSpace = MemorySpaceRangeThunk;
  DxeServices_.RemoveIoSpace = MemorySpaceRangeThunk;
  DxeServices_.GetIoSpaceDescriptor = GetIoSpaceDescriptorThunk;
  DxeServices_.GetIoSpaceMap = GetIoSpaceMapThunk;
  DxeServices_.Dispatch = DispatchThunk;
  DxeServices_.Schedule = FirmwareVolumeFileThunk;
  DxeServices_.Trust = FirmwareVolumeFileThunk;
  DxeServices_.ProcessFirmwareVolume = ProcessFirmwareVolumeThunk;
  DxeServices_.SetMemorySpaceCapabilities = MemorySpaceBitsThunk;
  // The checksum covers the service pointers as well as the header, so it is taken after the last
  // slot is filled; a slot changed later needs it taken again.
  Board::UpdateTableCrc(DxeServices_.Hdr);

  PlatformTable_.Revision = HOST_PLATFORM_TABLE_REVISION;
  PlatformTable_.MmioRead = MmioReadThunk;
  PlatformTable_.MmioWrite = MmioWriteThunk;
  PlatformTable_.CpuBreakpoint = CpuBreakpointThunk;
  PlatformTable_.CpuDeadLoop = CpuDeadLoopThunk;
  PlatformTable_.GetInterruptMask = GetInterruptMaskThunk;
  PlatformTable_.SetInterruptMask = SetInterruptMaskThunk;

  // Both tables are complete before they are published, so whoever finds one can use it at once.
  // They are registered by address and are members of this object, so those pointers hold only
  // while it lives.
  InstallConfigurationTable(&gHostPlatformTableGuid, &PlatformTable_);
  InstallConfigurationTable(&gEfiDxeServicesTableGuid, &DxeServices_);
  BuildHobList();
}

// CRC-32

EFI_STATUS Platform::CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32Out)
{
  // Empty data is an error for the service, while the static Crc32 accepts it and returns 0.
  if (Data == NULL || DataSize == 0 || Crc32Out == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

namespace {

// The CRC-32 (reflected polynomial 0xEDB88320) by tables for eight bytes a step: table 0
// is the CRC of each byte value, table K that of the byte followed by K zero bytes.
constexpr std::array<std::array<UINT32, 256>, 8> MakeCrc32Tables()
{
  std::array<std::array<UINT32, 256>, 8> Tables{};
  for (UINT32 Value = 0; Value < 256; Value++) {
    UINT32 Crc = Value;
    for (int Bit = 0; Bit < 8; Bit++) {
      // Shifts one bit out and applies the polynomial if that bit was 1: 0u - 1u is a mask of all
      // ones, 0u - 0u is zero. For value 0x80, seven shifts leave 1 and the eighth gives
      // 0xEDB88320.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    Tables[0][Value] = Crc;
  }
  // Each table feeds one more zero byte through the one before it. This needs a loop of its own,
  // because Previous & 0xFF can pick any entry of table 0, which must be complete by then.
  for (UINT32 Value = 0; Value < 256; Value++) {
    for (size_t Table = 1; Table < Tables.size(); Table++) {
      const UINT32 Previous = Tables[Table - 1][Value];
      Tables[Table][Value] = (Previous >> 8) ^ Tables[0][Previous & 0xFF];
    }
  }
  return Tables;
}

// Built at compile time, so Crc32 works even during static initialization.
constexpr std::array<std::array<UINT32, 256>, 8> kCrc32Tables = MakeCrc32Tables();

} // namespace

UINT32 Platform::Crc32(const VOID *Data, UINTN DataSize)
{
  const auto &T = kCrc32Tables;
  // The register starts as all ones and is inverted at the end, the usual CRC-32 convention; the
  // nine bytes "123456789" give 0xCBF43926, by one step of eight and one single byte.
  UINT32 Crc = 0xFFFFFFFF;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINTN Index = 0;
  for (; Index + 8 <= DataSize; Index += 8) {
    UINT32 Low;
    UINT32 High;
    // memcpy permits data of any alignment. The lookups below take the lowest byte of Low as the
    // first in memory, which holds on a little-endian processor.
    std::memcpy(&Low, Bytes + Index, sizeof(Low));
    std::memcpy(&High, Bytes + Index + 4, sizeof(High));
    // The running CRC is 32 bits wide, so it mixes with only the first four of the eight bytes.
    Low ^= Crc;
    // A byte's table number is how many bytes follow it in the step: the first has seven after it
    // and uses T[7], the last has none and uses T[0].
    Crc = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^ T[3][High & 0xFF] ^
          T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
  }
  // Takes the 0 to 7 bytes left over one at a time, with the same result as a full step would
  // give. Of 13 bytes, eight go through the loop above and five through this one.
  for (; Index < DataSize; Index++) {
    Crc = (Crc >> 8) ^ T[0][(Crc ^ Bytes[Index]) & 0xFF];
  }
  return ~Crc;
}

} // namespace Host

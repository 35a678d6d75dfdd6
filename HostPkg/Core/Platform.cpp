#include "Platform.h"

#include "Board.h"
#include "Events.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"
#include "MmioBus.h"

#include <Guid/DxeServices.h>
#include <Guid/EventGroup.h>
#include <Guid/HobList.h>
#include <Pi/PiHob.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Host {

namespace {

constexpr const char *kCounterFileName = "MonotonicCounter";
constexpr UINT64 kTicksPerSecond = 10000000; // 100 ns units
constexpr UINT64 kGcdCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
constexpr UINTN kHobAlignment = 8;
constexpr UINTN kMaxHobLength = 0xFFF8; // the largest 8-byte aligned 16-bit length

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right)
{
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

std::string Narrow(const std::u16string &Text)
{
  std::string Result;
  for (const char16_t Char : Text) {
    Result.push_back(Char >= 0x20 && Char < 0x7F ? static_cast<char>(Char) : '?');
  }
  return Result;
}

// Writes Text to Path so that a crash leaves either the old or the new contents.
bool WriteFileAtomically(const std::filesystem::path &Path, const std::string &Text)
{
  std::error_code Ignored;
  std::filesystem::create_directories(Path.parent_path(), Ignored);
  const std::filesystem::path Temp = Path.string() + ".tmp";
  const int Fd = open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return false;
  }
  bool Ok = write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  Ok = fsync(Fd) == 0 && Ok;
  Ok = close(Fd) == 0 && Ok;
  if (!Ok || std::rename(Temp.c_str(), Path.c_str()) != 0) {
    std::filesystem::remove(Temp, Ignored);
    return false;
  }
  const int Dir = open(Path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    fsync(Dir);
    close(Dir);
  }
  return true;
}

// Boot services
EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID *Guid, VOID *Table)
{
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
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MemorySpaceBitsThunk(EFI_PHYSICAL_ADDRESS, UINT64, UINT64)
{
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
  Board::Current().Platform().SetInterruptsMasked(Masked != FALSE);
}

} // namespace

Platform::Platform(Board &B) : Board_(B)
{
  if (B.Options().StateDir.empty()) {
    HighCount_ = 1;
    return;
  }
  // Every start takes the next high count, so counts never repeat across restarts.
  CounterFile_ = B.Options().StateDir / kCounterFileName;
  UINT32 Stored = 0;
  std::ifstream In(CounterFile_);
  if (In) {
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) {
      Text.pop_back();
    }
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Stored);
    if (Error != std::errc() || End != Text.data() + Text.size()) {
      std::fprintf(stderr, "hostboard: %s is damaged; the monotonic counter starts again\n", CounterFile_.c_str());
      Stored = 0;
    }
  }
  HighCount_ = Stored == MAX_UINT32 ? Stored : Stored + 1;
  if (EFI_ERROR(PersistHighCount())) {
    std::fprintf(stderr, "hostboard: cannot write %s: %s\n", CounterFile_.c_str(), std::strerror(errno));
  }
}

Platform::~Platform()
{
  if (Watchdog_ != nullptr) {
    Board_.Events().CloseEvent(Watchdog_);
  }
  if (HobPages_ != 0) {
    Board_.Memory().FreePages(HobPages_, HobPageCount_);
  }
}

void Platform::Install(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt)
{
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
  Board::UpdateTableCrc(DxeServices_.Hdr);

  PlatformTable_.Revision = HOST_PLATFORM_TABLE_REVISION;
  PlatformTable_.MmioRead = MmioReadThunk;
  PlatformTable_.MmioWrite = MmioWriteThunk;
  PlatformTable_.CpuBreakpoint = CpuBreakpointThunk;
  PlatformTable_.CpuDeadLoop = CpuDeadLoopThunk;
  PlatformTable_.GetInterruptMask = GetInterruptMaskThunk;
  PlatformTable_.SetInterruptMask = SetInterruptMaskThunk;

  InstallConfigurationTable(&gHostPlatformTableGuid, &PlatformTable_);
  InstallConfigurationTable(&gEfiDxeServicesTableGuid, &DxeServices_);
  BuildHobList();
}

// Configuration tables

void Platform::PublishTables()
{
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  St->NumberOfTableEntries = Tables_.size();
  St->ConfigurationTable = Tables_.empty() ? nullptr : Tables_.data();
  Board_.UpdateSystemTableCrc();
}

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table)
{
  if (Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(Tables_.begin(), Tables_.end(),
                         [Guid](const EFI_CONFIGURATION_TABLE &Entry) { return SameGuid(Entry.VendorGuid, *Guid); });
  if (Table == NULL) {
    if (It == Tables_.end()) {
      return EFI_NOT_FOUND;
    }
    Tables_.erase(It);
  } else if (It != Tables_.end()) {
    It->VendorTable = Table;
  } else {
    Tables_.push_back({*Guid, Table});
  }
  // A table in pool memory outlives the image that installed it: the board holds it.
  if (Table != NULL) {
    Board_.Memory().HandOver(Table, Board_.Images().BoardImage());
  }
  PublishTables();
  // Whoever waits on the table's GUID as an event group learns of the change.
  Board_.Events().SignalGroup(*Guid);
  return EFI_SUCCESS;
}

VOID *Platform::FindConfigurationTable(const EFI_GUID &Guid) const
{
  for (const EFI_CONFIGURATION_TABLE &Entry : Tables_) {
    if (SameGuid(Entry.VendorGuid, Guid)) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

// Reset and watchdog

void Platform::ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN, const VOID *)
{
  Board_.Events().SignalGroup(gEfiEventResetSystemGuid);
  Board_.Stop(ResetType == EfiResetShutdown ? BoardStop::PowerOff : BoardStop::Reset, ResetType, ResetStatus);
}

EFI_STATUS Platform::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData)
{
  // The code is only logged at expiry. The firmware's own callers use codes below
  // 0x10000, which are reserved for it, so every code is taken.
  if (Timeout == 0) {
    if (Watchdog_ != nullptr) {
      Board_.Events().SetTimer(Watchdog_, TimerCancel, 0);
    }
    return EFI_SUCCESS;
  }
  if (Watchdog_ == nullptr) {
    const EFI_STATUS Status = Board_.Events().CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogExpired,
                                                          this, nullptr, &Watchdog_);
    if (EFI_ERROR(Status)) {
      Watchdog_ = nullptr;
      return Status;
    }
  }
  WatchdogCode_ = WatchdogCode;
  WatchdogText_.clear();
  for (UINTN Index = 0; WatchdogData != NULL && Index < DataSize / sizeof(CHAR16) && WatchdogData[Index] != 0;
       Index++) {
    WatchdogText_.push_back(WatchdogData[Index]);
  }
  // A timeout too long for the clock never expires rather than wrapping into a short one.
  const UINT64 Ticks = Timeout > MAX_UINT64 / kTicksPerSecond ? MAX_UINT64 : Timeout * kTicksPerSecond;
  return Board_.Events().SetTimer(Watchdog_, TimerRelative, Ticks);
}

VOID EFIAPI Platform::WatchdogExpired(EFI_EVENT, VOID *Context)
{
  Platform &Self = *static_cast<Platform *>(Context);
  if (Self.WatchdogText_.empty()) {
    std::fprintf(stderr, "hostboard: watchdog timer expired (code 0x%llx)\n",
                 static_cast<unsigned long long>(Self.WatchdogCode_));
  } else {
    std::fprintf(stderr, "hostboard: watchdog timer expired (code 0x%llx): %s\n",
                 static_cast<unsigned long long>(Self.WatchdogCode_), Narrow(Self.WatchdogText_).c_str());
  }
  Board::Current().Stop(BoardStop::Reset, EfiResetCold, EFI_TIMEOUT);
}

// Monotonic counter

EFI_STATUS Platform::PersistHighCount()
{
  if (CounterFile_.empty()) {
    return EFI_SUCCESS;
  }
  return WriteFileAtomically(CounterFile_, std::to_string(HighCount_) + "\n") ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS Platform::GetNextMonotonicCount(UINT64 *Count)
{
  if (const auto Fault = Board_.Faults().Check("GetNextMonotonicCount")) {
    return *Fault;
  }
  if (Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (LowCount_ == MAX_UINT32 && HighCount_ == MAX_UINT32) {
    return EFI_DEVICE_ERROR;
  }
  *Count = (static_cast<UINT64>(HighCount_) << 32) | LowCount_;
  LowCount_++;
  if (LowCount_ != 0) {
    return EFI_SUCCESS;
  }
  HighCount_++;
  if (EFI_ERROR(PersistHighCount())) {
    std::fprintf(stderr, "hostboard: cannot write %s: %s\n", CounterFile_.c_str(), std::strerror(errno));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Platform::GetNextHighMonotonicCount(UINT32 *HighCount)
{
  if (HighCount == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (HighCount_ == MAX_UINT32) {
    return EFI_DEVICE_ERROR;
  }
  HighCount_++;
  if (EFI_ERROR(PersistHighCount())) {
    std::fprintf(stderr, "hostboard: cannot write %s: %s\n", CounterFile_.c_str(), std::strerror(errno));
    return EFI_DEVICE_ERROR;
  }
  *HighCount = HighCount_;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::SetMonotonicCount(UINT64 Count)
{
  HighCount_ = static_cast<UINT32>(Count >> 32);
  LowCount_ = static_cast<UINT32>(Count);
  return PersistHighCount();
}

// CRC-32

EFI_STATUS Platform::CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32Out)
{
  if (Data == NULL || DataSize == 0 || Crc32Out == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

namespace {

// The CRC-32 (reflected polynomial 0xEDB88320) of each byte value, for a byte a step.
constexpr std::array<UINT32, 256> MakeCrc32Table()
{
  std::array<UINT32, 256> Table{};
  for (UINT32 Value = 0; Value < 256; Value++) {
    UINT32 Crc = Value;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    Table[Value] = Crc;
  }
  return Table;
}

constexpr std::array<UINT32, 256> kCrc32Table = MakeCrc32Table();

} // namespace

UINT32 Platform::Crc32(const VOID *Data, UINTN DataSize)
{
  UINT32 Crc = 0xFFFFFFFF;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Index = 0; Index < DataSize; Index++) {
    Crc = (Crc >> 8) ^ kCrc32Table[(Crc ^ Bytes[Index]) & 0xFF];
  }
  return ~Crc;
}

// Processor and bus

void Platform::Breakpoint()
{
  if (Breakpoint_) {
    Breakpoint_();
    return;
  }
  const std::string Name = Board_.Images().NameOf(Board_.Images().CurrentImage());
  std::fprintf(stderr, "hostboard: breakpoint in %s; resuming\n", Name.empty() ? "an unknown image" : Name.c_str());
}

void Platform::DeadLoop()
{
  Board_.Stop(BoardStop::Halted, EfiResetShutdown, EFI_ABORTED);
}

EFI_STATUS Platform::MmioRead(UINT64 Address, UINT32 Width, UINT64 *Value)
{
  if (Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = Board_.Bus().Read(Address, Width, *Value);
  if (Status == EFI_NO_MAPPING && ReportedUnmapped_.insert(Address).second) {
    std::fprintf(stderr, "hostboard: MMIO read of %u bytes at 0x%llx refused: no device or RAM window there\n", Width,
                 static_cast<unsigned long long>(Address));
  }
  return Status;
}

EFI_STATUS Platform::MmioWrite(UINT64 Address, UINT32 Width, UINT64 Value)
{
  const EFI_STATUS Status = Board_.Bus().Write(Address, Width, Value);
  if (Status == EFI_NO_MAPPING && ReportedUnmapped_.insert(Address).second) {
    std::fprintf(stderr, "hostboard: MMIO write of %u bytes at 0x%llx refused: no device or RAM window there\n", Width,
                 static_cast<unsigned long long>(Address));
  }
  return Status;
}

// DXE services

EFI_STATUS Platform::Dispatch()
{
  if (!Dispatch_) {
    return EFI_NOT_FOUND;
  }
  return Dispatch_();
}

EFI_STATUS Platform::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                              EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor)
{
  if (Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (BaseAddress < Memory::kHeapBase || BaseAddress - Memory::kHeapBase >= Memory::kHeapSize) {
    return EFI_NOT_FOUND;
  }
  *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{};
  Descriptor->BaseAddress = Memory::kHeapBase;
  Descriptor->Length = Memory::kHeapSize;
  Descriptor->Capabilities = kGcdCapabilities;
  Descriptor->Attributes = EFI_MEMORY_WB;
  Descriptor->GcdMemoryType = EfiGcdMemoryTypeSystemMemory;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap)
{
  if (NumberOfDescriptors == NULL || MemorySpaceMap == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  const EFI_STATUS Status =
      Board_.Memory().AllocatePool(EfiBootServicesData, sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Map = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Buffer);
  GetMemorySpaceDescriptor(Memory::kHeapBase, Map);
  *NumberOfDescriptors = 1;
  *MemorySpaceMap = Map;
  return EFI_SUCCESS;
}

// HOB list

void Platform::AddGuidHob(const EFI_GUID &Guid, const void *Data, size_t Size)
{
  if (Size > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE) || (Data == nullptr && Size != 0)) {
    std::fprintf(stderr, "hostboard: a GUID HOB of %zu bytes does not fit the HOB list; dropped\n", Size);
    return;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  GuidHobs_.push_back({Guid, std::vector<UINT8>(Bytes, Bytes + Size)});
  if (!BuildHobList()) {
    GuidHobs_.pop_back();
  }
}

const VOID *Platform::HobList() const
{
  return FindConfigurationTable(gEfiHobListGuid);
}

bool Platform::BuildHobList()
{
  UINTN Size = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const GuidHob &Hob : GuidHobs_) {
    Size += ALIGN_VALUE(sizeof(EFI_HOB_GUID_TYPE) + Hob.Data.size(), kHobAlignment);
  }
  const UINTN Pages = (Size + Memory::kPageSize - 1) / Memory::kPageSize;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = Board_.Memory().AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "hostboard: no pages for the HOB list; it keeps its old contents\n");
    return false;
  }
  UINT8 *List = reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(Address));
  std::memset(List, 0, Pages * Memory::kPageSize);

  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Handoff->EfiMemoryBottom = Memory::kHeapBase;
  Handoff->EfiMemoryTop = Memory::kHeapBase + Memory::kHeapSize;
  Handoff->EfiFreeMemoryBottom = Memory::kHeapBase;
  Handoff->EfiFreeMemoryTop = Memory::kHeapBase + Memory::kHeapSize;
  UINT8 *Cursor = List + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);

  for (const GuidHob &Hob : GuidHobs_) {
    const UINTN Length = ALIGN_VALUE(sizeof(EFI_HOB_GUID_TYPE) + Hob.Data.size(), kHobAlignment);
    auto *Header = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Cursor);
    Header->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    Header->Header.HobLength = static_cast<UINT16>(Length);
    Header->Name = Hob.Guid;
    if (!Hob.Data.empty()) {
      std::memcpy(Cursor + sizeof(EFI_HOB_GUID_TYPE), Hob.Data.data(), Hob.Data.size());
    }
    Cursor += Length;
  }

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  Handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(Cursor);

  InstallConfigurationTable(&gEfiHobListGuid, List);
  if (HobPages_ != 0) {
    Board_.Memory().FreePages(HobPages_, HobPageCount_);
  }
  HobPages_ = Address;
  HobPageCount_ = Pages;
  return true;
}

} // namespace Host

// The rest of the platform: reset, watchdog, counters, CRC, configuration tables, the
// DXE services table, the HOB list, and the processor and bus table images reach.
#pragma once

#include <Uefi.h>
#include <Guid/HostPlatform.h>
#include <Pi/PiDxeCis.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Host {

class Board;

class Platform {
public:
  explicit Platform(Board &B);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;
  void Install(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt);

  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  // The table's pointer, or nullptr.
  VOID *FindConfigurationTable(const EFI_GUID &Guid) const;

  [[noreturn]] void ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                const VOID *ResetData);
  // Timeout in seconds, 0 disables. Expiry resets the board (cold, EFI_TIMEOUT).
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData);
  // The high 32 bits persist in the state folder and go up by one at every board start;
  // the low 32 bits count calls and carry into the high part.
  EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  EFI_STATUS GetNextHighMonotonicCount(UINT32 *HighCount);
  // Places the counter, so that tests can reach a carry; the high part is kept.
  EFI_STATUS SetMonotonicCount(UINT64 Count);
  // Writes the high part this start took, which a board whose state is held keeps
  // unwritten until its start is accepted.
  void WriteHeldHighCount();
  EFI_STATUS CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
  static UINT32 Crc32(const VOID *Data, UINTN DataSize);

  // Hooks for the processor routines: a test may catch the breakpoint and the dead loop.
  using BreakpointHook = std::function<void()>;
  void SetBreakpointHook(BreakpointHook Hook) { Breakpoint_ = std::move(Hook); }
  void Breakpoint();
  [[noreturn]] void DeadLoop();
  bool InterruptsMasked() const { return InterruptsMasked_; }
  void SetInterruptsMasked(bool Masked) { InterruptsMasked_ = Masked; }
  // MMIO through the board's bus; an access no region claims is refused and reported
  // once per address.
  EFI_STATUS MmioRead(UINT64 Address, UINT32 Width, UINT64 *Value);
  EFI_STATUS MmioWrite(UINT64 Address, UINT32 Width, UINT64 Value);

  const HOST_PLATFORM_TABLE &PlatformTable() const { return PlatformTable_; }
  DXE_SERVICES &DxeServices() { return DxeServices_; }

  // What the DXE services' Dispatch runs; by default there is nothing to dispatch.
  using DispatchHook = std::function<EFI_STATUS()>;
  void SetDispatchHook(DispatchHook Hook) { Dispatch_ = std::move(Hook); }
  EFI_STATUS Dispatch();
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
  EFI_STATUS GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);

  // Adds a GUID extension record to the HOB list. The list is rebuilt at a new address,
  // so this is for the board's set-up, before images start and cache the list. Data
  // that cannot fit a record's 16-bit length is refused with a line on standard error.
  void AddGuidHob(const EFI_GUID &Guid, const void *Data, size_t Size);
  const VOID *HobList() const;

private:
  struct GuidHob {
    EFI_GUID Guid;
    std::vector<UINT8> Data;
  };

  void PublishTables();
  void LoadHighCount();
  EFI_STATUS PersistHighCount();
  bool BuildHobList();
  void ArmWatchdog(UINT64 Timeout);
  static VOID EFIAPI WatchdogExpired(EFI_EVENT Event, VOID *Context);

  Board &Board_;
  HOST_PLATFORM_TABLE PlatformTable_{};
  DXE_SERVICES DxeServices_{};
  BreakpointHook Breakpoint_;
  DispatchHook Dispatch_;
  bool InterruptsMasked_ = false;

  std::vector<EFI_CONFIGURATION_TABLE> Tables_;

  std::filesystem::path CounterFile_;
  UINT32 HighCount_ = 0;
  UINT32 LowCount_ = 0;

  EFI_EVENT Watchdog_ = nullptr;
  UINT64 WatchdogCode_ = 0;
  std::u16string WatchdogText_;

  std::vector<GuidHob> GuidHobs_;
  EFI_PHYSICAL_ADDRESS HobPages_ = 0;
  UINTN HobPageCount_ = 0;

  std::set<UINT64> ReportedUnmapped_;
};

} // namespace Host

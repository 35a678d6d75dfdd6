// The rest of the platform: reset, watchdog, counters, CRC, configuration tables, the
// DXE services table, the HOB list, and the processor and bus table images reach.
#pragma once

#include <Uefi.h>
#include <Guid/HostPlatform.h>
#include <Pi/PiDxeCis.h>

#include <functional>

namespace Host {

class Board;

class Platform {
public:
  explicit Platform(Board &B);
  ~Platform();
  void Install(EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt);

  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  // The table's pointer, or nullptr.
  VOID *FindConfigurationTable(const EFI_GUID &Guid) const;

  [[noreturn]] void ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                const VOID *ResetData);
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16 *WatchdogData);
  EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  EFI_STATUS GetNextHighMonotonicCount(UINT32 *HighCount);
  EFI_STATUS CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
  static UINT32 Crc32(const VOID *Data, UINTN DataSize);

  // Hooks for the processor routines: a test may catch the breakpoint and the dead loop.
  using BreakpointHook = std::function<void()>;
  void SetBreakpointHook(BreakpointHook Hook) { Breakpoint_ = std::move(Hook); }
  void Breakpoint();
  [[noreturn]] void DeadLoop();
  bool InterruptsMasked() const { return InterruptsMasked_; }
  void SetInterruptsMasked(bool Masked) { InterruptsMasked_ = Masked; }

  const HOST_PLATFORM_TABLE &PlatformTable() const { return PlatformTable_; }
  DXE_SERVICES &DxeServices() { return DxeServices_; }

private:
  Board &Board_;
  HOST_PLATFORM_TABLE PlatformTable_{};
  DXE_SERVICES DxeServices_{};
  BreakpointHook Breakpoint_;
  bool InterruptsMasked_ = false;
};

} // namespace Host

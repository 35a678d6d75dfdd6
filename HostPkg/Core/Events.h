// Events, timers and task priority levels.
#pragma once

#include <Uefi.h>

namespace Host {

class Board;

class Events {
public:
  explicit Events(Board &B);
  ~Events();
  void Install(EFI_BOOT_SERVICES &Bs);

  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const;

  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                         const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  EFI_STATUS Stall(UINTN Microseconds);

  // Signals every event of a group (ready-to-boot, exit-boot-services, ...).
  void SignalGroup(const EFI_GUID &Group);
  bool IsValid(EFI_EVENT Event) const;
  // Delivers expired timers: the board's stand-in for the timer interrupt.
  void Tick();
};

} // namespace Host

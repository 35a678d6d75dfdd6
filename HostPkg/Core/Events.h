// Events, timers and task priority levels.
#pragma once

#include <Uefi.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace Host {

class Board;

// Time is the board clock's (100 ns units). The board's timer interrupt is a tick every
// TimerTickPeriod, at multiples of it since the board started: a relative timer of 0
// fires at the next tick, a periodic timer of 0 on every tick. Other triggers are exact.
// Tick() stands in for the interrupt; CheckEvent, WaitForEvent, Stall and RestoreTpl call
// it, and so may console input pumps.
class Events {
public:
  static constexpr UINT64 TimerTickPeriod = 100000; // 10 ms
  // The longest a wait on the real clock sleeps before looking again.
  static constexpr UINT64 MaxRealWait = 100000;

  explicit Events(Board &B);
  ~Events();
  Events(const Events &) = delete;
  Events &operator=(const Events &) = delete;

  void Install(EFI_BOOT_SERVICES &Bs);

  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return Tpl_; }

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

  // Called while WaitForEvent has nothing signalled, in place of sleeping, with the
  // ticks until the next timer deadline (~0 when no timer is armed; at most MaxRealWait
  // on the real clock). Says whether it delivered something, and whether its source
  // has ended, so that a wait with no timer left can be seen to be endless.
  enum class IdleResult { Delivered, Nothing, Ended };
  using IdleHandler = std::function<IdleResult(UINT64 TimeoutTicks)>;
  void SetIdleHandler(IdleHandler Handler) { Idle_ = std::move(Handler); }
  void SetIdleHandler(std::nullptr_t) { Idle_ = nullptr; }
  // A handler that only says whether it delivered something; its source never ends.
  void SetIdleHandler(std::function<bool(UINT64 TimeoutTicks)> Handler)
  {
    Idle_ = [Handler = std::move(Handler)](UINT64 TimeoutTicks) {
      return Handler(TimeoutTicks) ? IdleResult::Delivered : IdleResult::Nothing;
    };
  }

  // Marks a wait event that only the board's input can signal (a console's key wait).
  // Once the idle handler says its source has ended, a wait on nothing but such events
  // is endless, whatever timers are armed.
  EFI_STATUS MarkInputWait(EFI_EVENT Event);

  // Host descriptors the idle wait watches besides its own input (a TAP device's frames).
  // Descriptor is asked at each wait (-1: not now); OnReadable runs when it has input and
  // says whether it delivered something.
  using DescriptorSource = std::function<int()>;
  using DescriptorHandler = std::function<bool()>;
  UINT64 WatchDescriptor(DescriptorSource Descriptor, DescriptorHandler OnReadable);
  void UnwatchDescriptor(UINT64 Id);
  bool HasWatchedDescriptors() const { return !Watched_.empty(); }
  // Waits up to TimeoutMs for a watched descriptor or InputFd (-1: none) to become
  // readable, then runs the handlers of the ready watched ones; true when one delivered.
  bool WaitForDescriptors(int TimeoutMs, int InputFd);

private:
  using TimerKey = std::pair<UINT64, UINT64>; // deadline, arming order

  struct EventRecord {
    UINT64 Id = 0;
    EFI_EVENT Handle = nullptr;
    UINT32 Type = 0;
    EFI_TPL NotifyTpl = 0;
    EFI_EVENT_NOTIFY NotifyFunction = nullptr;
    const VOID *NotifyContext = nullptr;
    std::optional<EFI_GUID> Group;
    bool Signalled = false;
    bool Queued = false;
    bool TimerArmed = false;
    bool InputWait = false;
    TimerKey Timer{};
    UINT64 Period = 0; // 0 for a one-shot timer
  };

  EventRecord *Find(EFI_EVENT Event);
  const EventRecord *Find(EFI_EVENT Event) const;
  void Raise(EventRecord &Record);
  void Signal(EventRecord &Record);
  void QueueNotify(EventRecord &Record);
  void Unqueue(EventRecord &Record);
  void Dispatch(EFI_TPL Target);
  void CollectExpiredTimers();
  void ArmTimer(EventRecord &Record, UINT64 Deadline, UINT64 Period);
  void DisarmTimer(EventRecord &Record);
  std::optional<UINT64> NextDeadline() const;
  void WaitForSomething(bool OnlyInputWaits);
  void StopEndlessWait();

  Board &Board_;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  UINT64 NextId_ = 1;
  UINT64 NextTimerOrder_ = 0;
  // By creation order, so that group members are notified in the order they were made.
  std::map<UINT64, EventRecord> Records_;
  std::map<TimerKey, UINT64> Timers_;
  std::array<std::deque<UINT64>, TPL_HIGH_LEVEL + 1> Pending_;
  IdleHandler Idle_;
  struct WatchedDescriptor {
    DescriptorSource Descriptor;
    DescriptorHandler OnReadable;
  };
  std::map<UINT64, WatchedDescriptor> Watched_;
  UINT64 NextWatchId_ = 1;
};

} // namespace Host

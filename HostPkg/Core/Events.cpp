/*
 * Runs the board's events, timers and task priority levels. Signalling marks an EventRecord and
 * queues its notification by level in Pending_; Dispatch then runs what lies above the current
 * level, so notify functions run from within calls such as SignalEvent, CheckEvent, RestoreTpl and
 * Stall. Timers sit in a map ordered by deadline and are looked at when Tick or RestoreTpl runs,
 * since no interrupt drives them. WaitForEvent alternates between checking its events and
 * WaitForSomething, which lets time pass or input arrive. Notify functions may themselves signal
 * or close events, which shapes the order of steps in Dispatch.
 */
#include "Events.h"

#include "Board.h"
#include "Clock.h"
#include "Faults.h"
#include "UefiData.h"

#include <Guid/EventGroup.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <poll.h>
#include <vector>

namespace Host {

namespace {

// Event handles are tokens, never the address of a record, so that a stale handle
// cannot alias a later event. Nothing dereferences them.
constexpr uintptr_t kHandleBase = 0x00007E7E00000000;
// Id 3 becomes kHandleBase + 0x30, and Find turns it back; a value between two multiples is no
// handle.
constexpr uintptr_t kHandleStride = 16;

constexpr UINT64 kNever = std::numeric_limits<UINT64>::max();

// Types apart from EVT_RUNTIME, which any of them may carry.
constexpr UINT32 kValidTypes[] = {
    0,
    EVT_TIMER,
    EVT_NOTIFY_WAIT,
    EVT_NOTIFY_SIGNAL,
    EVT_TIMER | EVT_NOTIFY_WAIT,
    EVT_TIMER | EVT_NOTIFY_SIGNAL,
    EVT_SIGNAL_EXIT_BOOT_SERVICES,
    EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE & ~EVT_RUNTIME,
};

bool IsValidType(UINT32 Type)
{
  const UINT32 Base = Type & ~UINT32(EVT_RUNTIME);
  // The virtual address change type contains the runtime bit, so it is refused without it; for the
  // others the bit is optional.
  if (Base == (EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE & ~EVT_RUNTIME) && Type != EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    return false;
  }
  for (UINT32 Valid : kValidTypes) {
    if (Base == Valid) {
      return true;
    }
  }
  return false;
}

UINT64 SaturatingAdd(UINT64 A, UINT64 B)
{
  // Compared by subtraction, because A + B itself could wrap. A sum past the limit becomes kNever.
  return A > kNever - B ? kNever : A + B;
}

UINT64 SaturatingMul(UINT64 A, UINT64 B)
{
  return B != 0 && A > kNever / B ? kNever : A * B;
}

UINT64 NextTickAfter(UINT64 Now)
{
  // The result lies after Now even when Now is on a tick: with a period of 100, 250 gives 300 and
  // 300 gives 400.
  return SaturatingAdd(Now - Now % Events::TimerTickPeriod, Events::TimerTickPeriod);
}

Events &Current()
{
  return Board::Current().Events();
}

EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl)
{
  return Current().RaiseTpl(NewTpl);
}

VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl)
{
  Current().RestoreTpl(OldTpl);
}

EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                   EFI_EVENT *Event)
{
  if (auto Status = Board::Current().Faults().Check("CreateEvent")) {
    return *Status;
  }
  return Current().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event)
{
  if (auto Status = Board::Current().Faults().Check("CreateEventEx")) {
    return *Status;
  }
  return Current().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime)
{
  if (auto Status = Board::Current().Faults().Check("SetTimer")) {
    return *Status;
  }
  return Current().SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index)
{
  if (auto Status = Board::Current().Faults().Check("WaitForEvent")) {
    return *Status;
  }
  return Current().WaitForEvent(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event)
{
  if (auto Status = Board::Current().Faults().Check("SignalEvent")) {
    return *Status;
  }
  return Current().SignalEvent(Event);
}

EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event)
{
  if (auto Status = Board::Current().Faults().Check("CloseEvent")) {
    return *Status;
  }
  return Current().CloseEvent(Event);
}

EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT Event)
{
  if (auto Status = Board::Current().Faults().Check("CheckEvent")) {
    return *Status;
  }
  return Current().CheckEvent(Event);
}

EFI_STATUS EFIAPI StallThunk(UINTN Microseconds)
{
  return Current().Stall(Microseconds);
}

} // namespace

Events::Events(Board &B) : Board_(B) {}
Events::~Events() = default;

void Events::Install(EFI_BOOT_SERVICES &Bs)
{
  Bs.RaiseTPL = RaiseTplThunk;
  Bs.RestoreTPL = RestoreTplThunk;
  Bs.CreateEvent = CreateEventThunk;
  Bs.CreateEventEx = CreateEventExThunk;
  Bs.SetTimer = SetTimerThunk;
  Bs.WaitForEvent = WaitForEventThunk;
  Bs.SignalEvent = SignalEventThunk;
  Bs.CloseEvent = CloseEventThunk;
  Bs.CheckEvent = CheckEventThunk;
  Bs.Stall = StallThunk;
}

// ---------------------------------------------------------------------------------------
// Task priority levels

EFI_TPL Events::RaiseTpl(EFI_TPL NewTpl)
{
  // The old level is returned even when the request is refused, so the caller's matching
  // RestoreTpl stays valid.
  const EFI_TPL Old = Tpl_;
  // Never lowers, never leaves the defined range.
  if (NewTpl > Old && NewTpl <= TPL_HIGH_LEVEL) {
    Tpl_ = NewTpl;
  }
  return Old;
}

void Events::RestoreTpl(EFI_TPL OldTpl)
{
  // Never raises, never goes below the application level.
  if (OldTpl > Tpl_ || OldTpl < TPL_APPLICATION) {
    return;
  }
  // Timers are not looked at while the level is at its highest, so those that expired meanwhile
  // are collected first and their notifications run in the same Dispatch.
  if (OldTpl < TPL_HIGH_LEVEL) {
    CollectExpiredTimers();
  }
  Dispatch(OldTpl);
}

// Runs the queued notifications above Target, highest level first and in order within a
// level, each at its own level; leaves the level at Target.
void Events::Dispatch(EFI_TPL Target)
{
  while (TRUE) {
    // The search starts from the top for each notification, since the one that just ran may have
    // queued something at a higher level.
    EFI_TPL Level = TPL_HIGH_LEVEL;
    while (Level > Target && Pending_[Level].empty()) {
      Level--;
    }
    if (Level <= Target) {
      break;
    }
    const UINT64 Id = Pending_[Level].front();
    Pending_[Level].pop_front();
    auto It = Records_.find(Id);
    if (It == Records_.end()) {
      continue;
    }
    EventRecord &Record = It->second;
    // Both flags are cleared before the call, so that the function may signal its own event and
    // have it queued again. A notify-wait event keeps Signalled, which CheckEvent reads.
    Record.Queued = false;
    if ((Record.Type & EVT_NOTIFY_SIGNAL) != 0) {
      Record.Signalled = false;
    }
    // The notify function may close its own event: copy what the call needs.
    const EFI_EVENT_NOTIFY Function = Record.NotifyFunction;
    const EFI_EVENT Handle = Record.Handle;
    VOID *Context = const_cast<VOID *>(Record.NotifyContext);
    // Dispatch calls made by the function see this level and run only what is above it.
    Tpl_ = Level;
    Function(Handle, Context);
  }
  Tpl_ = Target;
}

// ---------------------------------------------------------------------------------------
// Events

EFI_STATUS Events::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event)
{
  if (Event == NULL || !IsValidType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  // An application-level notification could not run: Dispatch takes what lies above its target,
  // which RestoreTpl keeps at the application level or higher.
  if (Notifies && (NotifyFunction == NULL || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The two special types name their group themselves.
  std::optional<EFI_GUID> Group;
  const bool ExitBootServices = (Type & ~UINT32(EVT_RUNTIME)) == EVT_SIGNAL_EXIT_BOOT_SERVICES;
  if (ExitBootServices || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != NULL) {
      return EFI_INVALID_PARAMETER;
    }
    Group = ExitBootServices ? gEfiEventExitBootServicesGuid : gEfiEventVirtualAddressChangeGuid;
  } else if (EventGroup != NULL) {
    Group = *EventGroup;
  }

  // NextId_ has to stay above 0, because Find refuses the bare kHandleBase.
  const UINT64 Id = NextId_++;
  EventRecord &Record = Records_[Id];
  Record.Id = Id;
  Record.Handle = reinterpret_cast<EFI_EVENT>(kHandleBase + Id * kHandleStride);
  Record.Type = Type;
  if (Notifies) {
    Record.NotifyTpl = NotifyTpl;
    Record.NotifyFunction = NotifyFunction;
    Record.NotifyContext = NotifyContext;
  }
  Record.Group = Group;
  *Event = Record.Handle;
  return EFI_SUCCESS;
}

Events::EventRecord *Events::Find(EFI_EVENT Event)
{
  return const_cast<EventRecord *>(static_cast<const Events *>(this)->Find(Event));
}

const Events::EventRecord *Events::Find(EFI_EVENT Event) const
{
  const uintptr_t Value = reinterpret_cast<uintptr_t>(Event);
  if (Value <= kHandleBase || (Value - kHandleBase) % kHandleStride != 0) {
    return nullptr;
  }
  auto It = Records_.find((Value - kHandleBase) / kHandleStride);
  if (It == Records_.end()) {
    return nullptr;
  }
  return &It->second;
}

bool Events::IsValid(EFI_EVENT Event) const
{
  return Find(Event) != nullptr;
}

void Events::QueueNotify(EventRecord &Record)
{
  if (Record.Queued) {
    return;
  }
  Record.Queued = true;
  Pending_[Record.NotifyTpl].push_back(Record.Id);
}

void Events::Unqueue(EventRecord &Record)
{
  if (!Record.Queued) {
    return;
  }
  Record.Queued = false;
  auto &Queue = Pending_[Record.NotifyTpl];
  for (auto It = Queue.begin(); It != Queue.end(); ++It) {
    if (*It == Record.Id) {
      Queue.erase(It);
      return;
    }
  }
}

// Marks one event signalled; a notify-signal event's notification is queued once.
void Events::Raise(EventRecord &Record)
{
  // An event still signalled queues nothing new: two signals before its function runs give one
  // call.
  if (Record.Signalled) {
    return;
  }
  Record.Signalled = true;
  if ((Record.Type & EVT_NOTIFY_SIGNAL) != 0) {
    QueueNotify(Record);
  }
}

// Signals an event, or every member of its group. Nothing runs here.
void Events::Signal(EventRecord &Record)
{
  if (!Record.Group) {
    Raise(Record);
    return;
  }
  const EFI_GUID Group = *Record.Group;
  // Raise marks and queues without calling out, so Records_ cannot change under this loop.
  for (auto &[Id, Member] : Records_) {
    if (Member.Group && SameGuid(*Member.Group, Group)) {
      Raise(Member);
    }
  }
}

EFI_STATUS Events::SignalEvent(EFI_EVENT Event)
{
  EventRecord *Record = Find(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Signal(*Record);
  // Runs what is above the caller's level before returning. At TPL_CALLBACK a TPL_NOTIFY function
  // runs here, while one at TPL_CALLBACK waits for RestoreTpl.
  Dispatch(Tpl_);
  return EFI_SUCCESS;
}

void Events::SignalGroup(const EFI_GUID &Group)
{
  for (auto &[Id, Member] : Records_) {
    if (Member.Group && SameGuid(*Member.Group, Group)) {
      Raise(Member);
    }
  }
  Dispatch(Tpl_);
}

EFI_STATUS Events::CheckEvent(EFI_EVENT Event)
{
  EventRecord *Record = Find(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Tick();
  // The notify function of a notify-wait event gets the chance to signal it now. If its level is
  // not above the caller's, it stays queued and the answer is EFI_NOT_READY.
  if (!Record->Signalled && (Record->Type & EVT_NOTIFY_WAIT) != 0) {
    QueueNotify(*Record);
    Dispatch(Tpl_);
    // Its notify function may have closed it.
    Record = Find(Event);
    if (Record == nullptr) {
      return EFI_NOT_READY;
    }
  }
  if (!Record->Signalled) {
    return EFI_NOT_READY;
  }
  Record->Signalled = false;
  return EFI_SUCCESS;
}

EFI_STATUS Events::CloseEvent(EFI_EVENT Event)
{
  EventRecord *Record = Find(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The timer and the queue entry refer to the record by Id and must go before it:
  // CollectExpiredTimers uses at(), which throws for a missing Id.
  DisarmTimer(*Record);
  Unqueue(*Record);
  Records_.erase(Record->Id);
  return EFI_SUCCESS;
}

EFI_STATUS Events::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index)
{
  if (Tpl_ != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  if (NumberOfEvents == 0 || Event == NULL || Index == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Refused before any event is consumed.
  for (UINTN I = 0; I < NumberOfEvents; I++) {
    const EventRecord *Record = Find(Event[I]);
    if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
      *Index = I;
      return EFI_INVALID_PARAMETER;
    }
  }
  while (TRUE) {
    bool OnlyInputWaits = true;
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      const EFI_STATUS Status = CheckEvent(Event[I]);
      // Besides success this catches an event closed during the wait, which CheckEvent answers
      // with EFI_INVALID_PARAMETER.
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
      const EventRecord *Record = Find(Event[I]);
      OnlyInputWaits = OnlyInputWaits && Record != nullptr && Record->InputWait;
    }
    WaitForSomething(OnlyInputWaits);
  }
}

EFI_STATUS Events::MarkInputWait(EFI_EVENT Event)
{
  EventRecord *Record = Find(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Record->InputWait = true;
  return EFI_SUCCESS;
}

// Lets time pass once between two looks at the events being waited for. A wait with no
// timer left, or on nothing but input waits, ends the board once the input has ended:
// periodic timers of the board's devices (a network poll) never signal a key.
void Events::WaitForSomething(bool OnlyInputWaits)
{
  Clock &Clk = Board_.Clock();
  const UINT64 Now = Clk.Now();
  const std::optional<UINT64> Next = NextDeadline();
  UINT64 Timeout = kNever;
  if (Next) {
    // A deadline already passed gives 0, since the unsigned difference would wrap.
    Timeout = *Next > Now ? *Next - Now : 0;
  }
  if (Clk.IsManual()) {
    // The idle handler comes before the jump, so input is delivered ahead of moving time forward.
    const IdleResult Result = Idle_ ? Idle_(Timeout) : IdleResult::Nothing;
    if (Result == IdleResult::Delivered) {
      return;
    }
    // Jumps to the next timer unless the input has ended and nothing but input is awaited: a
    // periodic timer could then fire without end and not help.
    if (Next && !(Result == IdleResult::Ended && OnlyInputWaits)) {
      Clk.WaitUntil(*Next);
      return;
    }
    StopEndlessWait();
    return;
  }
  if (Timeout > MaxRealWait) {
    Timeout = MaxRealWait;
  }
  // A handler whose source has ended returns at once: sleep until the timer instead.
  const IdleResult Result = Idle_ ? Idle_(Timeout) : IdleResult::Ended;
  if (Result == IdleResult::Ended) {
    // Without an idle handler the wait goes on while a timer is armed; with one whose input has
    // ended, a wait for input alone stops.
    if (!Next || (Idle_ && OnlyInputWaits)) {
      StopEndlessWait();
      return;
    }
    Clk.WaitUntil(Now + Timeout);
  }
}

void Events::StopEndlessWait()
{
  std::fprintf(stderr, "hostboard: WaitForEvent would wait forever\n");
  Board_.Stop(BoardStop::Halted, EfiResetShutdown, EFI_TIMEOUT);
}

// ---------------------------------------------------------------------------------------
// Timers

void Events::ArmTimer(EventRecord &Record, UINT64 Deadline, UINT64 Period)
{
  // An event has one timer, so a new setting replaces the old. The order number makes keys unique:
  // two timers for deadline 500 both fit in Timers_ and fire in the order they were armed.
  DisarmTimer(Record);
  Record.Timer = {Deadline, NextTimerOrder_++};
  Record.Period = Period;
  Record.TimerArmed = true;
  Timers_.emplace(Record.Timer, Record.Id);
}

void Events::DisarmTimer(EventRecord &Record)
{
  if (!Record.TimerArmed) {
    return;
  }
  // Record.Timer is the map's key, so it must not change while the timer is armed.
  Timers_.erase(Record.Timer);
  Record.TimerArmed = false;
  Record.Period = 0;
}

EFI_STATUS Events::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime)
{
  EventRecord *Record = Find(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Now = Board_.Clock().Now();
  switch (Type) {
  case TimerCancel:
    DisarmTimer(*Record);
    return EFI_SUCCESS;
  case TimerRelative:
    ArmTimer(*Record, TriggerTime == 0 ? NextTickAfter(Now) : SaturatingAdd(Now, TriggerTime), 0);
    return EFI_SUCCESS;
  case TimerPeriodic:
    if (TriggerTime == 0) {
      // A zero period means one signal per timer tick, starting at the next tick boundary.
      ArmTimer(*Record, NextTickAfter(Now), TimerTickPeriod);
    } else {
      ArmTimer(*Record, SaturatingAdd(Now, TriggerTime), TriggerTime);
    }
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

std::optional<UINT64> Events::NextDeadline() const
{
  if (Timers_.empty()) {
    return std::nullopt;
  }
  return Timers_.begin()->first.first;
}

// Signals every timer whose deadline has passed; a periodic timer keeps its phase, and
// periods missed while nobody looked coalesce into one signal.
void Events::CollectExpiredTimers()
{
  const UINT64 Now = Board_.Clock().Now();
  while (!Timers_.empty() && Timers_.begin()->first.first <= Now) {
    const UINT64 Deadline = Timers_.begin()->first.first;
    EventRecord &Record = Records_.at(Timers_.begin()->second);
    // Saved because DisarmTimer sets the period to 0.
    const UINT64 Period = Record.Period;
    DisarmTimer(Record);
    if (Period != 0) {
      // With deadline 100, period 50 and Now 230 this gives 130 / 50 + 1 = 3, so the next deadline
      // is 250: later than Now and in step with 100, 150, 200.
      const UINT64 Periods = (Now - Deadline) / Period + 1;
      ArmTimer(Record, SaturatingAdd(Deadline, SaturatingMul(Periods, Period)), Period);
    }
    Signal(Record);
  }
}

void Events::Tick()
{
  // The timer interrupt is masked at the highest level.
  if (Tpl_ >= TPL_HIGH_LEVEL) {
    return;
  }
  CollectExpiredTimers();
  Dispatch(Tpl_);
}

EFI_STATUS Events::Stall(UINTN Microseconds)
{
  Clock &Clk = Board_.Clock();
  // One microsecond is 10 clock units: 1500 become 15000.
  const UINT64 Target = SaturatingAdd(Clk.Now(), SaturatingMul(Microseconds, 10));
  if (Clk.IsManual()) {
    // Step from deadline to deadline, so that each timer fires at its own time.
    while (Tpl_ < TPL_HIGH_LEVEL) {
      const std::optional<UINT64> Next = NextDeadline();
      if (!Next || *Next > Target) {
        break;
      }
      Clk.WaitUntil(*Next);
      Tick();
    }
    // At the highest level the loop above is skipped: time jumps to Target, Tick does nothing and
    // expired timers wait for RestoreTpl.
    Clk.WaitUntil(Target);
    Tick();
    return EFI_SUCCESS;
  }
  while (TRUE) {
    Tick();
    const UINT64 Now = Clk.Now();
    if (Now >= Target) {
      return EFI_SUCCESS;
    }
    UINT64 Until = Target;
    // At the highest level Tick leaves expired timers armed; taking their deadlines into account
    // there would ask for a moment already past, so they are left out.
    const std::optional<UINT64> Next = NextDeadline();
    if (Tpl_ < TPL_HIGH_LEVEL && Next && *Next < Until) {
      Until = *Next;
    }
    if (Until - Now > MaxRealWait) {
      Until = Now + MaxRealWait;
    }
    Clk.WaitUntil(Until);
  }
}

// Descriptor is a function asked anew before each poll, so the number may change; a negative one
// is left out of that poll.
UINT64 Events::WatchDescriptor(DescriptorSource Descriptor, DescriptorHandler OnReadable)
{
  const UINT64 Id = NextWatchId_++;
  Watched_[Id] = {std::move(Descriptor), std::move(OnReadable)};
  return Id;
}

void Events::UnwatchDescriptor(UINT64 Id)
{
  Watched_.erase(Id);
}

bool Events::WaitForDescriptors(int TimeoutMs, int InputFd)
{
  std::vector<pollfd> Fds;
  std::vector<UINT64> Ids;
  for (const auto &[Id, Watch] : Watched_) {
    const int Fd = Watch.Descriptor();
    if (Fd >= 0) {
      Fds.push_back({Fd, POLLIN, 0});
      Ids.push_back(Id);
    }
  }
  if (InputFd >= 0) {
    // The input descriptor goes last and has no Id, so the indexes of Ids and Fds stay in step.
    // Its readiness ends the poll but does not count as delivered.
    Fds.push_back({InputFd, POLLIN, 0});
  }
  // An empty set returns at once without sleeping; a timeout and a failed poll also give false.
  if (Fds.empty() || poll(Fds.data(), Fds.size(), TimeoutMs) <= 0) {
    return false;
  }
  bool Delivered = false;
  for (size_t Index = 0; Index < Ids.size(); Index++) {
    // poll also reports hang-ups and errors, which were not asked for; the handler runs for these
    // too.
    if (Fds[Index].revents == 0) {
      continue;
    }
    // A handler may unwatch its own or another descriptor.
    const auto Found = Watched_.find(Ids[Index]);
    if (Found != Watched_.end() && Found->second.OnReadable()) {
      Delivered = true;
    }
  }
  return Delivered;
}

} // namespace Host

/*
 * Checks event, timer, task-priority and group behaviour through the board's boot services and its
 * Events object. Notify functions all go through RecordNotify, which appends name, level and clock
 * time to a log that a test then compares with an exact sequence. Fixture tests run on a manual
 * clock counted in 100 ns ticks, so stalls and waits move simulated time and expected times are
 * exact; the EventsRealClockTest cases build their own real-time board. A wait that cannot end
 * calls the stop handler, which throws so that the test gets control back.
 */
#include "Clock.h"
#include "Events.h"
#include "Faults.h"
#include "TestBoard.h"

#include <Guid/EventGroup.h>

#include <functional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// One log entry. The defaulted comparison covers all three fields, so comparing whole logs checks
// order, level and time together.
struct Call {
  std::string Name;
  EFI_TPL Tpl;
  UINT64 Time;
  bool operator==(const Call &) const = default;
};

// What a notify function saw, and what it does next.
struct Probe {
  std::string Name;
  // Must be set before the event can fire, since RecordNotify writes through it unchecked;
  // MakeProbe points it at the fixture's log.
  std::vector<Call> *Log = nullptr;
  // Optional. Receives the event being notified, so a test can signal or close that event from
  // inside its own notify.
  std::function<void(EFI_EVENT)> Then;
};

// The context must be a Probe that outlives the event. Level and time are read while the notify
// runs, so the entry shows the level it was dispatched at and not the level of whoever signalled
// it.
VOID EFIAPI RecordNotify(EFI_EVENT Event, VOID *Context)
{
  auto *P = static_cast<Probe *>(Context);
  Board &B = Board::Current();
  // Logged before Then runs, so whatever Then triggers lands behind this entry. The nesting test
  // relies on that order.
  P->Log->push_back({P->Name, B.Events().CurrentTpl(), B.Clock().Now()});
  if (P->Then) {
    P->Then(Event);
  }
}

// Has static storage, so the constexpr case table can hold its address and the captureless lambdas
// further down can use it.
constexpr EFI_GUID kTestGroup = {0x1F0E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// Thrown by the stop handlers and caught by the tests that expect a stop. It carries the handler's
// three arguments out for checking.
struct StopSeen {
  BoardStop Stop;
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
};

class EventsTest : public BoardTest {
protected:
  EventsTest()
  {
    // Throwing leaves the service call that asked for the stop, so a wait that would never return
    // ends in the test's catch block.
    B().SetStopHandler([](BoardStop S, EFI_RESET_TYPE T, EFI_STATUS St) { throw StopSeen{S, T, St}; });
  }

  // Runs before the members and the BoardTest base are destroyed, so the board, the probes and the
  // log still exist while events are closed.
  ~EventsTest() override
  {
    for (EFI_EVENT Event : Created_) {
      // Tests may have closed some events themselves. Because a new event never reuses a closed
      // handle, a stale entry cannot name another live event here.
      if (Ev().IsValid(Event)) {
        Bs()->CloseEvent(Event);
      }
    }
  }

  Events &Ev() { return B().Events(); }
  UINT64 Now() { return B().Clock().Now(); }
  // Moves time in one jump. Tests follow it with Tick or a service call before they look for
  // expired timers, whereas Stall visits each deadline on its way.
  void Advance(UINT64 Ticks) { B().Clock().Advance(Ticks); }

  // Each probe is allocated separately, so the returned reference and the context pointer held by
  // an event stay valid when the vector grows.
  Probe &MakeProbe(std::string Name)
  {
    Probes_.push_back(std::make_unique<Probe>());
    Probes_.back()->Name = std::move(Name);
    Probes_.back()->Log = &Log_;
    return *Probes_.back();
  }

  // Creates an event that the destructor will close. A type with a notify kind needs a non-null P,
  // because RecordNotify dereferences its context; for other types P may stay null.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl = TPL_CALLBACK, Probe *P = nullptr, const EFI_GUID *Group = nullptr)
  {
    EFI_EVENT Event = nullptr;
    // The special signal types count as notifying too: EVT_SIGNAL_EXIT_BOOT_SERVICES is 0x201,
    // which contains the 0x200 bit of EVT_NOTIFY_SIGNAL.
    const bool Notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
    EFI_STATUS Status = Bs()->CreateEventEx(Type, Tpl, Notifies ? RecordNotify : nullptr, P, Group, &Event);
    // EXPECT and not ASSERT, since ASSERT macros only work in functions returning void. After a
    // failure Event may still be null, which the destructor skips as invalid.
    EXPECT_EQ(Status, EFI_SUCCESS);
    Created_.push_back(Event);
    return Event;
  }

  // Pairs a new event with a new probe, so the log tells events apart by Name. Type defaults to a
  // plain signal event; the timer and wait tests pass their own.
  EFI_EVENT MakeNotify(const std::string &Name, EFI_TPL Tpl, UINT32 Type = EVT_NOTIFY_SIGNAL,
                       const EFI_GUID *Group = nullptr)
  {
    return Make(Type, Tpl, &MakeProbe(Name), Group);
  }

  // Drops level and time, for tests where only the order of notifies matters.
  std::vector<std::string> Names() const
  {
    std::vector<std::string> Out;
    for (const Call &C : Log_) {
      Out.push_back(C.Name);
    }
    return Out;
  }

  // Declared before the probes, so it is destroyed after them and their Log pointers never outlive
  // it.
  std::vector<Call> Log_;

private:
  std::vector<std::unique_ptr<Probe>> Probes_;
  std::vector<EFI_EVENT> Created_;
};

// ---------------------------------------------------------------------------------------
// Creating events

struct CreateCase {
  const char *What;
  UINT32 Type;
  EFI_TPL Tpl;
  // Selects RecordNotify or a null function pointer.
  bool Function;
  const EFI_GUID *Group;
  EFI_STATUS Expected;
};

// Refusals come first, then accepted combinations. A notify level must lie above TPL_APPLICATION
// (4) and at most at TPL_HIGH_LEVEL (31), so 4, 0 and 32 fail while 31 passes. Without a notify
// kind the level is not looked at, hence 99 on a plain timer. The two special types already imply
// a group, so naming one as well is refused.
constexpr CreateCase kCreateCases[] = {
    {"signal without function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
    {"wait without function", EVT_NOTIFY_WAIT, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
    {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
    {"notify at level 0", EVT_NOTIFY_WAIT, 0, true, nullptr, EFI_INVALID_PARAMETER},
    {"notify above high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, nullptr, EFI_INVALID_PARAMETER},
    {"both notify kinds", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
    {"timer with both notify kinds", EVT_TIMER | EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, nullptr,
     EFI_INVALID_PARAMETER},
    {"unknown type bit", 0x00000001, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
    {"unknown high bit", 0x20000000, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
    {"exit-boot-services type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &kTestGroup,
     EFI_INVALID_PARAMETER},
    {"address-change type with a group", EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true, &kTestGroup,
     EFI_INVALID_PARAMETER},
    {"exit-boot-services without function", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, false, nullptr,
     EFI_INVALID_PARAMETER},
    {"plain event", 0, 0, false, nullptr, EFI_SUCCESS},
    {"plain timer ignores level", EVT_TIMER, 99, false, nullptr, EFI_SUCCESS},
    {"signal timer", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
    {"wait timer", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
    {"wait at high level", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true, nullptr, EFI_SUCCESS},
    {"runtime signal", EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
    {"exit boot services", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
    {"virtual address change", EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
    {"group member", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, &kTestGroup, EFI_SUCCESS},
};

TEST_F(EventsTest, CreateEventValidatesTypeLevelAndFunction)
{
  for (const CreateCase &Case : kCreateCases) {
    SCOPED_TRACE(Case.What);
    Probe &P = MakeProbe(Case.What);
    // Starts null, so after a refusal the IsValid check also shows that no live handle was handed
    // out.
    EFI_EVENT Event = nullptr;
    const EFI_STATUS Status =
        Bs()->CreateEventEx(Case.Type, Case.Tpl, Case.Function ? RecordNotify : nullptr, &P, Case.Group, &Event);
    EXPECT_EQ(Status, Case.Expected);
    EXPECT_EQ(Ev().IsValid(Event), Case.Expected == EFI_SUCCESS);
    if (Status == EFI_SUCCESS) {
      // These events bypass Make and are not in the destructor's list, so each one is closed here.
      EXPECT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
    }
  }
}

// With no place to return the handle, creation has to fail even when the other arguments would be
// accepted.
TEST_F(EventsTest, CreateEventRefusesMissingOutput)
{
  EXPECT_EQ(Bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->CreateEventEx(0, 0, nullptr, nullptr, &kTestGroup, nullptr), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------
// Failure injection

struct FaultCase {
  const char *Service;
  // Calls the service with arguments that would succeed without the injected failure, so a second
  // call can prove that the failure is gone.
  std::function<EFI_STATUS(EFI_BOOT_SERVICES *, EFI_EVENT)> Invoke;
};

// Runs each service twice after arming one failure: the first call must return EFI_DEVICE_ERROR
// and the second must work normally. CloseEvent is handled apart, because its handle has to be
// inspected between the two calls.
TEST_F(EventsTest, ServicesReturnInjectedFailureOnce)
{
  const FaultCase Cases[] = {
      {"CreateEvent",
       [](EFI_BOOT_SERVICES *Bs, EFI_EVENT) {
         EFI_EVENT E = nullptr;
         EFI_STATUS S = Bs->CreateEvent(0, 0, nullptr, nullptr, &E);
         // Only a successful call leaves an event to close; on the injected failure there is none.
         if (S == EFI_SUCCESS) {
           Bs->CloseEvent(E);
         }
         return S;
       }},
      {"CreateEventEx",
       [](EFI_BOOT_SERVICES *Bs, EFI_EVENT) {
         EFI_EVENT E = nullptr;
         EFI_STATUS S = Bs->CreateEventEx(0, 0, nullptr, nullptr, &kTestGroup, &E);
         if (S == EFI_SUCCESS) {
           Bs->CloseEvent(E);
         }
         return S;
       }},
      {"SetTimer", [](EFI_BOOT_SERVICES *Bs, EFI_EVENT E) { return Bs->SetTimer(E, TimerCancel, 0); }},
      {"SignalEvent", [](EFI_BOOT_SERVICES *Bs, EFI_EVENT E) { return Bs->SignalEvent(E); }},
      {"CheckEvent",
       [](EFI_BOOT_SERVICES *Bs, EFI_EVENT E) {
         // Signalled on every invocation, because an unsignalled event would give EFI_NOT_READY
         // and hide whether the second call got through.
         Bs->SignalEvent(E);
         return Bs->CheckEvent(E);
       }},
      {"WaitForEvent",
       [](EFI_BOOT_SERVICES *Bs, EFI_EVENT E) {
         // The wait needs a signal in place. With no timer armed, waiting on an unsignalled event
         // would stop the board.
         Bs->SignalEvent(E);
         UINTN Index = 9;
         return Bs->WaitForEvent(1, &E, &Index);
       }},
  };
  for (const FaultCase &Case : Cases) {
    SCOPED_TRACE(Case.Service);
    // A timer without a notify function suits every case: it can be armed, signalled, checked and
    // waited for. It is created before arming, as Make itself calls CreateEventEx and would use up
    // that case's failure.
    EFI_EVENT Event = Make(EVT_TIMER);
    B().Faults().Arm(Case.Service, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(Case.Invoke(Bs(), Event), EFI_DEVICE_ERROR);
    EXPECT_EQ(Case.Invoke(Bs(), Event), EFI_SUCCESS);
  }
  EFI_EVENT Event = Make(0);
  B().Faults().Arm("CloseEvent", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_DEVICE_ERROR);
  // A failed close must leave the event alive, so that the caller can try again.
  EXPECT_TRUE(Ev().IsValid(Event));
  EXPECT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
}

// ---------------------------------------------------------------------------------------
// Task priority levels

struct TplStep {
  bool Raise;
  EFI_TPL Argument;
  EFI_TPL Returned; // RaiseTPL only
  EFI_TPL After;
};

// The steps build on each other: each starts at the level the previous one left. Raising to 8
// while at 16 returns 16 and stays there, and so does raising to 32, which is out of range.
// Restoring to 31 from 16 changes nothing either. The last step returns to the application level.
TEST_F(EventsTest, RaiseNeverLowersAndRestoreNeverRaises)
{
  constexpr TplStep kSteps[] = {
      {true, TPL_CALLBACK, TPL_APPLICATION, TPL_CALLBACK},
      {true, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY},
      {true, TPL_CALLBACK, TPL_NOTIFY, TPL_NOTIFY}, // would lower
      {true, TPL_HIGH_LEVEL + 1, TPL_NOTIFY, TPL_NOTIFY},
      {false, TPL_HIGH_LEVEL, 0, TPL_NOTIFY}, // would raise
      {false, TPL_CALLBACK, 0, TPL_CALLBACK},
      {true, TPL_HIGH_LEVEL, TPL_CALLBACK, TPL_HIGH_LEVEL},
      {true, TPL_HIGH_LEVEL, TPL_HIGH_LEVEL, TPL_HIGH_LEVEL},
      {false, TPL_APPLICATION, 0, TPL_APPLICATION},
  };
  for (const TplStep &Step : kSteps) {
    SCOPED_TRACE(testing::Message() << (Step.Raise ? "raise " : "restore ") << Step.Argument);
    if (Step.Raise) {
      EXPECT_EQ(Bs()->RaiseTPL(Step.Argument), Step.Returned);
    } else {
      Bs()->RestoreTPL(Step.Argument);
    }
    EXPECT_EQ(Ev().CurrentTpl(), Step.After);
  }
}

TEST_F(EventsTest, LoweringDispatchesHighestLevelFirstAndInOrderWithinALevel)
{
  struct Signalled {
    const char *Name;
    EFI_TPL Tpl;
  };
  // Levels are interleaved, so neither creation order nor signal order matches the expected order.
  // Only sorting by level, then by signal order within a level, gives the expected log.
  constexpr Signalled kOrder[] = {
      {"callback-1", TPL_CALLBACK}, {"notify-1", TPL_NOTIFY}, {"level-20", 20},
      {"callback-2", TPL_CALLBACK}, {"notify-2", TPL_NOTIFY}, {"high", TPL_HIGH_LEVEL},
  };
  std::vector<EFI_EVENT> Created;
  for (const Signalled &S : kOrder) {
    Created.push_back(MakeNotify(S.Name, S.Tpl));
  }
  // At the highest level even the "high" event has to wait, since a notify needs a level strictly
  // above the current one.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT Event : Created) {
    EXPECT_EQ(Bs()->SignalEvent(Event), EFI_SUCCESS);
  }
  EXPECT_TRUE(Log_.empty());

  // Down to the callback level: only what is above it runs.
  Bs()->RestoreTPL(TPL_CALLBACK);
  // Times are 0 because nothing moves the manual clock in this test.
  const std::vector<Call> AboveCallback = {
      {"high", TPL_HIGH_LEVEL, 0}, {"level-20", 20, 0}, {"notify-1", TPL_NOTIFY, 0}, {"notify-2", TPL_NOTIFY, 0}};
  EXPECT_EQ(Log_, AboveCallback);
  EXPECT_EQ(Ev().CurrentTpl(), TPL_CALLBACK);

  // Dropping to the application level releases the two callback events, which are appended behind
  // the four that already ran.
  Bs()->RestoreTPL(Old);
  const std::vector<std::string> All = {"high", "level-20", "notify-1", "notify-2", "callback-1", "callback-2"};
  EXPECT_EQ(Names(), All);
  EXPECT_EQ(Log_[4].Tpl, TPL_CALLBACK);
  EXPECT_EQ(Log_[5].Tpl, TPL_CALLBACK);
  EXPECT_EQ(Ev().CurrentTpl(), TPL_APPLICATION);
}

// A notify runs inside SignalEvent only when its level is strictly above the current one; equal
// levels wait, as the 8/8 and 31/31 cases show. Otherwise it runs when RestoreTPL drops the level.
TEST_F(EventsTest, SignalRunsNotifyAtOnceOnlyBelowItsLevel)
{
  struct Case {
    EFI_TPL Current;
    EFI_TPL EventTpl;
    bool RunsAtOnce;
  };
  constexpr Case kCases[] = {
      {TPL_APPLICATION, TPL_CALLBACK, true}, {TPL_CALLBACK, TPL_NOTIFY, true},
      {TPL_CALLBACK, TPL_CALLBACK, false},   {TPL_NOTIFY, TPL_CALLBACK, false},
      {TPL_NOTIFY, TPL_HIGH_LEVEL, true},    {TPL_HIGH_LEVEL, TPL_HIGH_LEVEL, false},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(testing::Message() << "at " << C.Current << " event " << C.EventTpl);
    Log_.clear();
    EFI_EVENT Event = MakeNotify("n", C.EventTpl);
    const EFI_TPL Old = Bs()->RaiseTPL(C.Current);
    Bs()->SignalEvent(Event);
    EXPECT_EQ(Log_.size(), C.RunsAtOnce ? 1U : 0U);
    if (C.RunsAtOnce) {
      EXPECT_EQ(Log_[0].Tpl, C.EventTpl);
      // Dispatch raises the level for the notify and must put the caller's level back before
      // SignalEvent returns.
      EXPECT_EQ(Ev().CurrentTpl(), C.Current);
    }
    Bs()->RestoreTPL(Old);
    // One entry in both kinds of case: a delayed notify has run by now, and one that ran at once
    // must not run again. ASSERT guards the index below.
    ASSERT_EQ(Log_.size(), 1U);
    EXPECT_EQ(Log_[0].Tpl, C.EventTpl);
  }
}

TEST_F(EventsTest, SignalledEventIsQueuedOnceAndCanBeSignalledAgainAfterItsNotify)
{
  EFI_EVENT Event = MakeNotify("n", TPL_CALLBACK);
  // Keeps the callback-level notify queued, so the three signals arrive while it is still pending
  // and collapse into one call.
  EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  Bs()->SignalEvent(Event);
  Bs()->SignalEvent(Event);
  Bs()->SignalEvent(Event);
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Log_.size(), 1U);
  // Back at the application level the notify runs within this call, which shows that the earlier
  // run cleared the pending state.
  Bs()->SignalEvent(Event);
  EXPECT_EQ(Log_.size(), 2U);

  // A wait event checked repeatedly while its notify cannot run is queued once too.
  Log_.clear();
  EFI_EVENT Wait = MakeNotify("wait", TPL_CALLBACK, EVT_NOTIFY_WAIT);
  // Equal to the notify's own level, so CheckEvent can queue the notify but not run it, and
  // reports EFI_NOT_READY.
  Old = Bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Bs()->CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_EQ(Bs()->CheckEvent(Wait), EFI_NOT_READY);
  EXPECT_TRUE(Log_.empty());
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Log_.size(), 1U);
}

// The outer notify signals an event of its own level first and a higher one second. The higher one
// still runs first, nested before "outer-end", while the equal one waits for the outer notify to
// return. So level decides, not signal order.
TEST_F(EventsTest, NotifySignallingHigherLevelRunsItInsideAndSameLevelAfter)
{
  EFI_EVENT Inner = MakeNotify("inner-notify", TPL_NOTIFY);
  EFI_EVENT Later = MakeNotify("later-callback", TPL_CALLBACK);
  Probe &Outer = MakeProbe("outer-callback");
  Outer.Then = [&](EFI_EVENT) {
    Bs()->SignalEvent(Later);
    Bs()->SignalEvent(Inner);
    Log_.push_back({"outer-end", Ev().CurrentTpl(), 0});
  };
  EFI_EVENT OuterEvent = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Outer);
  Bs()->SignalEvent(OuterEvent);
  const std::vector<Call> Expected = {{"outer-callback", TPL_CALLBACK, 0},
                                      {"inner-notify", TPL_NOTIFY, 0},
                                      {"outer-end", TPL_CALLBACK, 0},
                                      {"later-callback", TPL_CALLBACK, 0}};
  EXPECT_EQ(Log_, Expected);
  EXPECT_EQ(Ev().CurrentTpl(), TPL_APPLICATION);
}

// ---------------------------------------------------------------------------------------
// Timers on the manual clock

TEST_F(EventsTest, RelativeTimerFiresOnceAtItsDeadline)
{
  EFI_EVENT Timer = Make(EVT_TIMER);
  Advance(123);
  ASSERT_EQ(Bs()->SetTimer(Timer, TimerRelative, 1000), EFI_SUCCESS);
  Advance(999);
  EXPECT_EQ(Bs()->CheckEvent(Timer), EFI_NOT_READY);
  Advance(1);
  EXPECT_EQ(Bs()->CheckEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CheckEvent(Timer), EFI_NOT_READY);
  Advance(100000);
  EXPECT_EQ(Bs()->CheckEvent(Timer), EFI_NOT_READY);
}

// The stall delivers at 300, 600 and 900, leaving 1200 due. Seen late at 1250, that deadline logs
// 1250, yet the next one is 1500 and not 1550. The jump to 3500 yields a single call for six
// missed deadlines, and the next falls at 3600.
TEST_F(EventsTest, PeriodicTimerFiresEveryPeriodAndKeepsPhase)
{
  EFI_EVENT Timer = MakeNotify("tick", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(Bs()->SetTimer(Timer, TimerPeriodic, 300), EFI_SUCCESS);
  ASSERT_EQ(Bs()->Stall(100), EFI_SUCCESS); // 1000 ticks
  EXPECT_EQ(Now(), 1000U);
  // Looked at late: one signal, and the next deadline stays on the 300 grid.
  Advance(250);
  Ev().Tick();
  Advance(250);
  Ev().Tick();
  Advance(2000); // to 3500: deadlines 1800..3300 coalesce
  Ev().Tick();
  Advance(100);
  Ev().Tick();
  std::vector<UINT64> Times;
  for (const Call &C : Log_) {
    Times.push_back(C.Time);
    EXPECT_EQ(C.Tpl, TPL_CALLBACK);
  }
  const std::vector<UINT64> Expected = {300, 600, 900, 1250, 1500, 3500, 3600};
  EXPECT_EQ(Times, Expected);
}

// A trigger time of 0 means the next multiple of the tick period, not one full period from now:
// armed at half a tick, both timers fire at 1 tick. The relative one then ends, and the periodic
// one goes on at 2 and 3.
TEST_F(EventsTest, ZeroTriggerTimesUseTheTimerTick)
{
  constexpr UINT64 Tick = Events::TimerTickPeriod;
  EFI_EVENT Periodic = MakeNotify("periodic", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  EFI_EVENT Relative = MakeNotify("relative", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Advance(Tick / 2);
  ASSERT_EQ(Bs()->SetTimer(Periodic, TimerPeriodic, 0), EFI_SUCCESS);
  ASSERT_EQ(Bs()->SetTimer(Relative, TimerRelative, 0), EFI_SUCCESS);
  // Nothing is due yet at half a tick, so zero must not mean "fire immediately".
  Ev().Tick();
  EXPECT_TRUE(Log_.empty());
  // Ends at three and a half ticks, short of a fourth periodic call.
  Bs()->Stall(UINTN(Tick * 3 / 10)); // three ticks, in microseconds
  const std::vector<Call> Expected = {{"periodic", TPL_CALLBACK, Tick},
                                      {"relative", TPL_CALLBACK, Tick},
                                      {"periodic", TPL_CALLBACK, 2 * Tick},
                                      {"periodic", TPL_CALLBACK, 3 * Tick}};
  EXPECT_EQ(Log_, Expected);
}

// One microsecond is ten clock ticks, so 7 gives 70 and 2500000 gives 25000000. A stall of 0
// succeeds and leaves the clock alone.
TEST_F(EventsTest, StallAdvancesTheManualClockExactly)
{
  constexpr UINTN kStalls[] = {0, 1, 7, 1000, 2500000};
  for (UINTN Microseconds : kStalls) {
    const UINT64 Before = Now();
    EXPECT_EQ(Bs()->Stall(Microseconds), EFI_SUCCESS);
    EXPECT_EQ(Now() - Before, UINT64(Microseconds) * 10);
  }
}

TEST_F(EventsTest, CancelStopsATimerAndRestartReplacesIt)
{
  EFI_EVENT Cancelled = MakeNotify("cancelled", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  EFI_EVENT Restarted = MakeNotify("restarted", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  EFI_EVENT Demoted = MakeNotify("periodic-then-relative", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Bs()->SetTimer(Cancelled, TimerPeriodic, 100);
  Bs()->SetTimer(Restarted, TimerRelative, 1000);
  Bs()->SetTimer(Demoted, TimerPeriodic, 200);
  Bs()->Stall(25); // 250
  // At tick 200 two timers are due together. The one armed for 200 at the start is expected before
  // the one that re-armed for 200 only after firing at 100.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cancelled", "periodic-then-relative", "cancelled"}));
  Log_.clear();
  EXPECT_EQ(Bs()->SetTimer(Cancelled, TimerCancel, 0), EFI_SUCCESS);
  // Setting a timer again replaces its old deadline: counted from 250, this one is now due at
  // 5250, and nothing may fire at 1000.
  EXPECT_EQ(Bs()->SetTimer(Restarted, TimerRelative, 5000), EFI_SUCCESS);
  // Turns the periodic timer into a one-shot due at 250 + 1750 = 2000. Had the old period
  // survived, more calls would show up before tick 10250.
  EXPECT_EQ(Bs()->SetTimer(Demoted, TimerRelative, 1750), EFI_SUCCESS);
  Bs()->Stall(1000); // to 10250
  const std::vector<Call> Expected = {{"periodic-then-relative", TPL_CALLBACK, 2000},
                                      {"restarted", TPL_CALLBACK, 5250}};
  EXPECT_EQ(Log_, Expected);
}

// SetTimer needs an event created with EVT_TIMER and one of the three known delay kinds, numbered
// 0 to 2. The last call shows that the refusal did not spoil the timer.
TEST_F(EventsTest, SetTimerRefusesNonTimerEventsAndUnknownDelays)
{
  EFI_EVENT Plain = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &MakeProbe("p"));
  EFI_EVENT Timer = Make(EVT_TIMER);
  EXPECT_EQ(Bs()->SetTimer(Plain, TimerRelative, 10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->SetTimer(Timer, static_cast<EFI_TIMER_DELAY>(3), 10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->SetTimer(Timer, TimerRelative, 10), EFI_SUCCESS);
}

// At TPL_HIGH_LEVEL neither Stall nor an explicit Tick may run the notify, although the clock
// still moves past the deadline. The expiry is not lost: lowering the level runs the notify once.
TEST_F(EventsTest, HighLevelMasksTimerDeliveryUntilLowered)
{
  EFI_EVENT Timer = MakeNotify("t", TPL_NOTIFY, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Bs()->SetTimer(Timer, TimerRelative, 500);
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_HIGH_LEVEL);
  Bs()->Stall(100);
  Ev().Tick();
  EXPECT_TRUE(Log_.empty());
  EXPECT_EQ(Now(), 1000U);
  Bs()->RestoreTPL(Old);
  ASSERT_EQ(Log_.size(), 1U);
  EXPECT_EQ(Log_[0].Tpl, TPL_NOTIFY);
}

// Unlike the high-level case, the timer's level is below the current one here, so the notify is
// only queued. The log gets the time it ran, not the time the timer expired.
TEST_F(EventsTest, TimerAtOrBelowCurrentLevelWaitsForTheLevelToDrop)
{
  EFI_EVENT Timer = MakeNotify("t", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Bs()->SetTimer(Timer, TimerRelative, 500);
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  Bs()->Stall(100);
  EXPECT_TRUE(Log_.empty());
  Bs()->RestoreTPL(Old);
  ASSERT_EQ(Log_.size(), 1U);
  EXPECT_EQ(Log_[0].Time, 1000U); // delivered at 500, notified when allowed
}

// ---------------------------------------------------------------------------------------
// CheckEvent and WaitForEvent

TEST_F(EventsTest, CheckEventPollsWaitNotifyUntilSignalled)
{
  Probe &P = MakeProbe("wait");
  int Calls = 0;
  P.Then = [&](EFI_EVENT Self) {
    if (++Calls == 3) {
      Bs()->SignalEvent(Self);
    }
  };
  EFI_EVENT Event = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, &P);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_NOT_READY);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_NOT_READY);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_SUCCESS);
  ASSERT_EQ(Log_.size(), 3U);
  EXPECT_EQ(Log_[2].Tpl, TPL_NOTIFY);
  // Already signalled: the notify function is not called.
  Bs()->SignalEvent(Event);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Log_.size(), 3U);
}

// An event of the notify-signal kind cannot be polled, with or without a timer, since its signal
// is meant for its notify function.
TEST_F(EventsTest, CheckEventRefusesSignalEvents)
{
  EFI_EVENT Event = MakeNotify("s", TPL_CALLBACK);
  EXPECT_EQ(Bs()->CheckEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->CheckEvent(MakeNotify("ts", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL)), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, WaitForEventRefusals)
{
  EFI_EVENT Good = Make(EVT_TIMER);
  EFI_EVENT Signal = MakeNotify("s", TPL_CALLBACK);
  EFI_EVENT Stale = Make(0);
  // Closed before the cases run, so the list holds a handle that used to be valid.
  Bs()->CloseEvent(Stale);
  Bs()->SignalEvent(Good);
  struct Case {
    const char *What;
    EFI_TPL Tpl;
    std::vector<EFI_EVENT> List;
    EFI_STATUS Expected;
    UINTN Index;
  };
  // Index stays at its initial 99 when the call is refused before the list is examined, and
  // otherwise names the offending entry. Good is already signalled and stands ahead of the bad
  // entries, yet the refusal wins, so the whole list has to be validated before any signal is
  // taken.
  const Case Cases[] = {
      {"no events", TPL_APPLICATION, {}, EFI_INVALID_PARAMETER, 99},
      {"raised level", TPL_CALLBACK, {Good}, EFI_UNSUPPORTED, 99},
      {"signal event", TPL_APPLICATION, {Good, Signal}, EFI_INVALID_PARAMETER, 1},
      {"closed event", TPL_APPLICATION, {Good, Good, Stale}, EFI_INVALID_PARAMETER, 2},
      {"null event", TPL_APPLICATION, {nullptr}, EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // A mutable copy, because the service takes a non-const array and the case is const.
    std::vector<EFI_EVENT> List = C.List;
    UINTN Index = 99;
    const EFI_TPL Old = Bs()->RaiseTPL(C.Tpl);
    EXPECT_EQ(Bs()->WaitForEvent(List.size(), List.data(), &Index), C.Expected);
    Bs()->RestoreTPL(Old);
    EXPECT_EQ(Index, C.Index);
  }
  // None of the refusals consumed the signal.
  UINTN Index = 99;
  EXPECT_EQ(Bs()->WaitForEvent(1, &Good, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  EXPECT_EQ(Bs()->WaitForEvent(1, &Good, nullptr), EFI_INVALID_PARAMETER);
}

// At 2000 two timers expire together and the lower index is returned. The other keeps its signal,
// so the second wait returns at once without moving the clock. The third jumps on to 5000. Only
// the returned event is consumed.
TEST_F(EventsTest, WaitForEventJumpsTheClockAndReturnsFirstSignalled)
{
  EFI_EVENT List[] = {Make(EVT_TIMER), Make(EVT_TIMER), Make(EVT_TIMER)};
  Bs()->SetTimer(List[0], TimerRelative, 5000);
  Bs()->SetTimer(List[1], TimerRelative, 2000);
  Bs()->SetTimer(List[2], TimerRelative, 2000);
  UINTN Index = 99;
  ASSERT_EQ(Bs()->WaitForEvent(3, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1U);
  EXPECT_EQ(Now(), 2000U);
  ASSERT_EQ(Bs()->WaitForEvent(3, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 2U);
  EXPECT_EQ(Now(), 2000U);
  ASSERT_EQ(Bs()->WaitForEvent(3, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  EXPECT_EQ(Now(), 5000U);
}

// The waited event has no timer of its own; an unrelated periodic notify signals it on its fourth
// run, at 4 x 700 = 2800. The wait must keep running due timers and recheck its list after each.
TEST_F(EventsTest, WaitForEventSeesSignalFromATimerNotify)
{
  EFI_EVENT Key = Make(0);
  Probe &P = MakeProbe("poll");
  int Polls = 0;
  P.Then = [&](EFI_EVENT) {
    if (++Polls == 4) {
      Bs()->SignalEvent(Key);
    }
  };
  EFI_EVENT Poll = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &P);
  Bs()->SetTimer(Poll, TimerPeriodic, 700);
  UINTN Index = 99;
  ASSERT_EQ(Bs()->WaitForEvent(1, &Key, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  EXPECT_EQ(Now(), 2800U);
}

// Before each jump the idle handler gets the ticks left until the next deadline: 700 - 200 = 500,
// then 700 twice. Answering Nothing lets the clock jump there, and Delivered makes the wait
// recheck its events, so time stays at 1400 after the third question.
TEST_F(EventsTest, IdleHandlerIsAskedBeforeTheClockJumps)
{
  EFI_EVENT Key = Make(0);
  EFI_EVENT Timer = Make(EVT_TIMER);
  std::vector<UINT64> Timeouts;
  Ev().SetIdleHandler([&](UINT64 Timeout) {
    Timeouts.push_back(Timeout);
    if (Timeouts.size() == 3) {
      Bs()->SignalEvent(Key);
      return Events::IdleResult::Delivered;
    }
    return Events::IdleResult::Nothing;
  });
  Bs()->SetTimer(Timer, TimerPeriodic, 700);
  Advance(200);
  UINTN Index = 99;
  ASSERT_EQ(Bs()->WaitForEvent(1, &Key, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  const std::vector<UINT64> Expected = {500, 700, 700};
  EXPECT_EQ(Timeouts, Expected);
  EXPECT_EQ(Now(), 1400U);
  // The handler captures locals by reference, so it is removed before they go out of scope.
  Ev().SetIdleHandler(nullptr);
}

// With no signal, no armed timer and nothing from the idle handler, simulated time has nowhere to
// go. The board then has to stop with a timeout status instead of looping.
TEST_F(EventsTest, WaitThatCanNeverEndStopsTheBoard)
{
  struct Case {
    const char *What;
    bool WithIdle;
  };
  constexpr Case kCases[] = {{"no idle handler", false}, {"idle handler with nothing to deliver", true}};
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    EFI_EVENT Key = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, &MakeProbe("poll"));
    int IdleCalls = 0;
    if (C.WithIdle) {
      Ev().SetIdleHandler([&](UINT64 Timeout) {
        // The largest 64-bit value tells the handler that no timer limits the wait.
        EXPECT_EQ(Timeout, ~UINT64(0));
        IdleCalls++;
        return Events::IdleResult::Nothing;
      });
    } else {
      Ev().SetIdleHandler(nullptr);
    }
    UINTN Index = 99;
    // Must be matched by GetCapturedStderr on every path, so the stop exception is caught before
    // the captured text is read.
    testing::internal::CaptureStderr();
    bool Stopped = false;
    try {
      Ev().WaitForEvent(1, &Key, &Index);
    } catch (const StopSeen &S) {
      Stopped = true;
      EXPECT_EQ(S.Stop, BoardStop::Halted);
      EXPECT_EQ(S.Type, EfiResetShutdown);
      EXPECT_EQ(S.Status, EFI_TIMEOUT);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hostboard: WaitForEvent would wait forever\n");
    EXPECT_TRUE(Stopped);
    // One question is enough, because on the manual clock Nothing with no timer armed already
    // means the wait cannot end.
    EXPECT_EQ(IdleCalls, C.WithIdle ? 1 : 0);
    EXPECT_FALSE(Log_.empty()); // the wait notify was polled first
  }
  Ev().SetIdleHandler(nullptr);
}

// Not a BoardTest: this board runs on real time. The idle handler answers at once, so
// nothing sleeps.
TEST(EventsRealClockTest, WaitHandsTheIdleHandlerBoundedSlices)
{
  // Declared before the board, so the directory is removed only after the board using it is gone.
  TempDir State;
  BoardOptions Options;
  Options.StateDir = State.Path();
  Options.ManualClock = false;
  Board Real(Options);
  EFI_BOOT_SERVICES *Bs = Real.BootServices();
  EFI_EVENT Key = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Key), EFI_SUCCESS);
  std::vector<UINT64> Timeouts;
  Real.Events().SetIdleHandler([&](UINT64 Timeout) {
    Timeouts.push_back(Timeout);
    // The first answer is Nothing, and unlike on the manual clock that must not stop the board:
    // real input may still arrive, so the handler is asked again with the same limit.
    if (Timeouts.size() == 2) {
      Bs->SignalEvent(Key);
      return Events::IdleResult::Delivered;
    }
    return Events::IdleResult::Nothing;
  });
  UINTN Index = 99;
  EXPECT_EQ(Bs->WaitForEvent(1, &Key, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  const std::vector<UINT64> Expected = {Events::MaxRealWait, Events::MaxRealWait};
  EXPECT_EQ(Timeouts, Expected);
  // The vector the handler writes to is destroyed before the board, as locals go in reverse order,
  // so the handler must not stay registered.
  Real.Events().SetIdleHandler(nullptr);
  EXPECT_EQ(Bs->CloseEvent(Key), EFI_SUCCESS);
}

// On the real clock an input that has ended answers at once: with no timer left the wait
// is endless and stops the board; with a timer the board sleeps until it instead of
// spinning.
TEST(EventsRealClockTest, EndedIdleSourceStopsAWaitWithNoTimerLeft)
{
  TempDir State;
  BoardOptions Options;
  Options.StateDir = State.Path();
  Options.ManualClock = false;
  Board Real(Options);
  Real.SetStopHandler([](BoardStop S, EFI_RESET_TYPE T, EFI_STATUS St) { throw StopSeen{S, T, St}; });
  EFI_BOOT_SERVICES *Bs = Real.BootServices();
  EFI_EVENT Key = nullptr;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Key), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  int IdleCalls = 0;
  Real.Events().SetIdleHandler([&](UINT64) {
    IdleCalls++;
    return Events::IdleResult::Ended;
  });

  // The clock counts 100 ns units, so 20000 of them make 2 ms.
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, 20000), EFI_SUCCESS); // 2 ms
  UINTN Index = 99;
  EXPECT_EQ(Bs->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_LE(IdleCalls, 3); // slept until the timer, not polled in a loop

  testing::internal::CaptureStderr();
  bool Stopped = false;
  try {
    // The one-shot timer has fired and is no longer armed, so with the input ended nothing can
    // signal Key.
    Bs->WaitForEvent(1, &Key, &Index);
  } catch (const StopSeen &S) {
    Stopped = true;
    EXPECT_EQ(S.Stop, BoardStop::Halted);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hostboard: WaitForEvent would wait forever\n");
  EXPECT_TRUE(Stopped);
  Real.Events().SetIdleHandler(nullptr);
  Bs->CloseEvent(Timer);
  Bs->CloseEvent(Key);
}

// A device's periodic poll (a network controller's) keeps a timer armed for good: once
// the input has ended, a wait on nothing but key waits is endless all the same, while a
// wait that also holds another event goes on with the timer.
TEST_F(EventsTest, EndedInputStopsAWaitOnKeyWaitsWhateverPeriodicTimersRun)
{
  EFI_EVENT Key = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, &MakeProbe("key"));
  EFI_EVENT Other = Make(0, 0, nullptr);
  EFI_EVENT Poll = MakeNotify("poll", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  // Marks the event as one that only input can signal. This lets a wait on it alone be judged
  // endless once the idle handler reports Ended, even while a timer is armed. Events that cannot
  // be waited for and null handles are refused.
  EXPECT_EQ(Ev().MarkInputWait(Key), EFI_SUCCESS);
  EXPECT_EQ(Ev().MarkInputWait(Poll), EFI_INVALID_PARAMETER) << "a notify-signal event is never waited for";
  EXPECT_EQ(Ev().MarkInputWait(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs()->SetTimer(Poll, TimerPeriodic, 100000), EFI_SUCCESS);
  int Polls = 0;
  Ev().SetIdleHandler([&](UINT64) {
    // The other event comes after a few polls of the device.
    if (++Polls == 5) {
      Bs()->SignalEvent(Other);
    }
    return Events::IdleResult::Ended;
  });
  EFI_EVENT Both[] = {Key, Other};
  UINTN Index = 99;
  ASSERT_EQ(Bs()->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1U);

  testing::internal::CaptureStderr();
  bool Stopped = false;
  try {
    // Same timer and same handler, but the list now holds only the marked event, so the armed
    // periodic timer no longer keeps the wait alive.
    Bs()->WaitForEvent(1, &Key, &Index);
  } catch (const StopSeen &S) {
    Stopped = true;
    EXPECT_EQ(S.Stop, BoardStop::Halted);
    EXPECT_EQ(S.Status, EFI_TIMEOUT);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hostboard: WaitForEvent would wait forever\n");
  EXPECT_TRUE(Stopped);

  // While the input goes on, the same wait lets the timer run.
  Polls = 0;
  // Replaces the Ended answers with Nothing, and then Delivered on the third call. The marked wait
  // must continue across the timer's deadlines until Key is signalled.
  Ev().SetIdleHandler([&](UINT64) {
    if (++Polls == 3) {
      Bs()->SignalEvent(Key);
      return Events::IdleResult::Delivered;
    }
    return Events::IdleResult::Nothing;
  });
  EXPECT_EQ(Bs()->WaitForEvent(1, &Key, &Index), EFI_SUCCESS);
  Ev().SetIdleHandler(nullptr);
}

// ---------------------------------------------------------------------------------------
// Event groups

TEST_F(EventsTest, SignallingOneMemberSignalsTheWholeGroup)
{
  EFI_EVENT First = MakeNotify("first", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kTestGroup);
  EFI_EVENT Outsider = MakeNotify("outsider", TPL_CALLBACK);
  EFI_EVENT Plain = Make(0, 0, nullptr, &kTestGroup);
  MakeNotify("second", TPL_NOTIFY, EVT_NOTIFY_SIGNAL, &kTestGroup);
  MakeNotify("third", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kTestGroup);
  MakeNotify("other-group", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &gEfiEventReadyToBootGuid);
  EXPECT_EQ(Bs()->SignalEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<std::string>{"second", "first", "third"}));
  // Without a notify function the member keeps its signal until a check consumes it, so the later
  // check needs the second group signal to succeed.
  EXPECT_EQ(Bs()->CheckEvent(Plain), EFI_SUCCESS);
  Log_.clear();
  Bs()->SignalEvent(First);
  EXPECT_EQ(Names(), (std::vector<std::string>{"second", "first", "third"}));
  EXPECT_EQ(Bs()->CheckEvent(Plain), EFI_SUCCESS);
  (void)Outsider;
}

// Events of the two special types are given no group, yet they must react to the matching group's
// signal alongside members that named its GUID. Within one level they run in creation order.
// Signalling a group without members does nothing.
TEST_F(EventsTest, HostSignalsGroupsAndSpecialTypesJoinTheirGroups)
{
  struct Case {
    const char *Name;
    UINT32 Type;
    const EFI_GUID *Group;
  };
  const Case kMembers[] = {
      {"exit-type", EVT_SIGNAL_EXIT_BOOT_SERVICES, nullptr},
      {"exit-type-runtime", EVT_RUNTIME | EVT_SIGNAL_EXIT_BOOT_SERVICES, nullptr},
      {"exit-guid", EVT_NOTIFY_SIGNAL, &gEfiEventExitBootServicesGuid},
      {"address-type", EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, nullptr},
      {"address-guid", EVT_NOTIFY_SIGNAL, &gEfiEventVirtualAddressChangeGuid},
      {"ready", EVT_NOTIFY_SIGNAL, &gEfiEventReadyToBootGuid},
  };
  for (const Case &C : kMembers) {
    MakeNotify(C.Name, TPL_CALLBACK, C.Type, C.Group);
  }
  struct Signal {
    const EFI_GUID *Group;
    std::vector<std::string> Notified;
  };
  const Signal kSignals[] = {
      {&gEfiEventReadyToBootGuid, {"ready"}},
      {&gEfiEventExitBootServicesGuid, {"exit-type", "exit-type-runtime", "exit-guid"}},
      {&gEfiEventVirtualAddressChangeGuid, {"address-type", "address-guid"}},
      {&kTestGroup, {}},
  };
  for (const Signal &S : kSignals) {
    // Each signal is judged alone, so a member answering to the wrong group shows up as an extra
    // name.
    Log_.clear();
    Ev().SignalGroup(*S.Group);
    EXPECT_EQ(Names(), S.Notified);
  }
}

// ---------------------------------------------------------------------------------------
// Closing and stale handles

TEST_F(EventsTest, CloseInsideOwnNotifyIsSafe)
{
  Probe &Once = MakeProbe("once");
  Once.Then = [&](EFI_EVENT Self) { EXPECT_EQ(Bs()->CloseEvent(Self), EFI_SUCCESS); };
  EFI_EVENT Periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Once, &kTestGroup);
  Bs()->SetTimer(Periodic, TimerPeriodic, 100);
  // Lasts 1000 ticks, enough for ten periods of 100, but only the first run may be logged because
  // it closes the timer.
  Bs()->Stall(100);
  EXPECT_EQ(Log_.size(), 1U);
  EXPECT_FALSE(Ev().IsValid(Periodic));

  Probe &Wait = MakeProbe("wait");
  Wait.Then = [&](EFI_EVENT Self) { Bs()->CloseEvent(Self); };
  EFI_EVENT WaitEvent = Make(EVT_NOTIFY_WAIT, TPL_CALLBACK, &Wait);
  // The check that ran the closing notify still answers EFI_NOT_READY. Only the next one sees a
  // dead handle and is refused.
  EXPECT_EQ(Bs()->CheckEvent(WaitEvent), EFI_NOT_READY);
  EXPECT_FALSE(Ev().IsValid(WaitEvent));
  EXPECT_EQ(Bs()->CheckEvent(WaitEvent), EFI_INVALID_PARAMETER);
}

// Closes one event that is queued, one with an armed timer and one in a group, then triggers all
// three sources. Only the remaining group member may run.
TEST_F(EventsTest, ClosedEventLeavesQueueTimerAndGroup)
{
  EFI_EVENT Queued = MakeNotify("queued", TPL_CALLBACK);
  EFI_EVENT Timed = MakeNotify("timed", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  EFI_EVENT Member = MakeNotify("member", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kTestGroup);
  MakeNotify("survivor", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kTestGroup);
  Bs()->SetTimer(Timed, TimerPeriodic, 100);
  // Blocks callback-level notifies, so Queued is still pending when it is closed.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  Bs()->SignalEvent(Queued);
  EXPECT_EQ(Bs()->CloseEvent(Queued), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CloseEvent(Timed), EFI_SUCCESS);
  EXPECT_EQ(Bs()->CloseEvent(Member), EFI_SUCCESS);
  Bs()->RestoreTPL(Old);
  Bs()->Stall(100);
  Ev().SignalGroup(kTestGroup);
  EXPECT_EQ(Names(), std::vector<std::string>{"survivor"});
}

TEST_F(EventsTest, StaleAndForeignHandlesAreRefused)
{
  EFI_EVENT Closed = Make(EVT_TIMER);
  ASSERT_EQ(Bs()->CloseEvent(Closed), EFI_SUCCESS);
  int Local = 0;
  // Besides a closed handle and null, these are pointers that never were events. The value 1 is no
  // readable address, so validity has to be decided without reading through the handle.
  const EFI_EVENT Handles[] = {Closed, nullptr, &Local, reinterpret_cast<EFI_EVENT>(uintptr_t(1))};
  for (EFI_EVENT Handle : Handles) {
    SCOPED_TRACE(testing::Message() << Handle);
    EXPECT_FALSE(Ev().IsValid(Handle));
    EXPECT_EQ(Bs()->SignalEvent(Handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs()->CheckEvent(Handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs()->SetTimer(Handle, TimerRelative, 10), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs()->CloseEvent(Handle), EFI_INVALID_PARAMETER);
  }
  // A new event never takes a closed one's handle.
  EFI_EVENT Fresh = Make(EVT_TIMER);
  EXPECT_NE(Fresh, Closed);
  EXPECT_FALSE(Ev().IsValid(Closed));
}

} // namespace
} // namespace Host::Test

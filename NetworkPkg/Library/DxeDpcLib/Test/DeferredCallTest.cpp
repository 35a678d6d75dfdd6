// Deferred calls through the library and the board's service: levels, order, once only.
#include "FirmwareTest.h"

#include "DeferredCallService.h"

#include <Library/DpcLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// What a call saw: its name and the TPL it ran at.
struct CallRun {
  std::string Name;
  EFI_TPL Tpl;
  bool operator==(const CallRun &) const = default;
};

// Record and QueueMore are plain callbacks that get only a Context pointer, so they log here. The
// fixture clears the log before each test.
std::vector<CallRun> gRuns;

// RaiseTPL returns the level it replaces, which is the only way to read it. TPL_HIGH_LEVEL is used
// because raising to a level below the current one is not allowed.
EFI_TPL CurrentTpl()
{
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

// Context for Record. The queue holds a pointer to it, so an instance must live until the dispatch
// that runs its call.
struct Named {
  const char *Name;
};

VOID EFIAPI Record(VOID *Context)
{
  gRuns.push_back({static_cast<Named *>(Context)->Name, CurrentTpl()});
}

class DeferredCallTest : public FirmwareTest {
protected:
  // The service is constructed before the body runs, so the lookup below can find its protocol.
  // The checks are EXPECT because a fatal ASSERT returns from the function, which a constructor
  // does not permit.
  DeferredCallTest() : Service_(B())
  {
    gRuns.clear();
    EXPECT_EQ(Service_.Status(), EFI_SUCCESS);
    EXPECT_EQ(LocateDeferredCallService(nullptr, St()), EFI_SUCCESS);
  }
  Host::DeferredCallService Service_;
};

TEST_F(DeferredCallTest, QueueRefusesBadLevelsAndMissingProcedures)
{
  DEFERRED_CALL_PROTOCOL *Dpc = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Dpc)), EFI_SUCCESS);
  Named A{"a"};
  const struct {
    EFI_TPL Tpl;
    DEFERRED_CALL_PROCEDURE Procedure;
    EFI_STATUS Expected;
  } Cases[] = {
      {TPL_HIGH_LEVEL + 1, Record, EFI_INVALID_PARAMETER},
      {0, Record, EFI_INVALID_PARAMETER},
      {TPL_CALLBACK, nullptr, EFI_INVALID_PARAMETER},
      {TPL_APPLICATION, Record, EFI_SUCCESS},
      {TPL_HIGH_LEVEL, Record, EFI_SUCCESS},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Dpc->Queue(Dpc, C.Tpl, C.Procedure, &A), C.Expected) << C.Tpl;
  }
  // Only the last two cases count: a refused request leaves nothing in the queue.
  EXPECT_EQ(Service_.Pending(), 2u);
  EXPECT_EQ(RunDeferredCalls(), EFI_SUCCESS);
  // The application-level call was queued first yet runs second, so level outweighs queue order.
  EXPECT_EQ(gRuns, (std::vector<CallRun>{{"a", TPL_HIGH_LEVEL}, {"a", TPL_APPLICATION}}));
}

TEST_F(DeferredCallTest, DispatchRunsHighestLevelFirstEachOnceAtItsOwnLevel)
{
  Named Callback1{"callback1"}, Notify{"notify"}, Callback2{"callback2"}, Application{"application"};
  ASSERT_EQ(QueueDeferredCall(TPL_CALLBACK, Record, &Callback1), EFI_SUCCESS);
  ASSERT_EQ(QueueDeferredCall(TPL_NOTIFY, Record, &Notify), EFI_SUCCESS);
  ASSERT_EQ(QueueDeferredCall(TPL_CALLBACK, Record, &Callback2), EFI_SUCCESS);
  ASSERT_EQ(QueueDeferredCall(TPL_APPLICATION, Record, &Application), EFI_SUCCESS);

  EXPECT_EQ(RunDeferredCalls(), EFI_SUCCESS);
  // The two callback-level calls keep their queue order although the notify call was queued
  // between them.
  EXPECT_EQ(gRuns, (std::vector<CallRun>{{"notify", TPL_NOTIFY},
                                         {"callback1", TPL_CALLBACK},
                                         {"callback2", TPL_CALLBACK},
                                         {"application", TPL_APPLICATION}}));
  // The dispatch gives the caller back its own level after running calls at higher ones.
  EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
  // Nothing runs twice.
  EXPECT_EQ(RunDeferredCalls(), EFI_NOT_FOUND);
  EXPECT_EQ(gRuns.size(), 4u);
}

TEST_F(DeferredCallTest, CallbackQueuedFromNotifyWaitsForALaterDispatch)
{
  Named Callback{"callback"}, Notify{"notify"};
  // At TPL_NOTIFY (16) a dispatch may not run the TPL_CALLBACK (8) call, since that would mean
  // lowering the caller's level.
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(QueueDeferredCall(TPL_CALLBACK, Record, &Callback), EFI_SUCCESS);
  ASSERT_EQ(QueueDeferredCall(TPL_NOTIFY, Record, &Notify), EFI_SUCCESS);
  EXPECT_EQ(RunDeferredCalls(), EFI_SUCCESS);
  EXPECT_EQ(gRuns, (std::vector<CallRun>{{"notify", TPL_NOTIFY}}));
  // Not found means nothing eligible at this level; the callback is still queued.
  EXPECT_EQ(RunDeferredCalls(), EFI_NOT_FOUND);
  gBS->RestoreTPL(Old);

  EXPECT_EQ(RunDeferredCalls(), EFI_SUCCESS);
  EXPECT_EQ(gRuns, (std::vector<CallRun>{{"notify", TPL_NOTIFY}, {"callback", TPL_CALLBACK}}));
}

// A call that queues more: one at its own level and one above it.
struct Chain {
  // The contexts of the follow-up calls sit inside the chain, so they outlive QueueMore's return.
  const char *Name;
  Named Same{"same-level"};
  Named Higher{"higher-level"};
};

VOID EFIAPI QueueMore(VOID *Context)
{
  auto *C = static_cast<Chain *>(Context);
  // Logged before queueing, so the entry precedes those of the calls it adds.
  gRuns.push_back({C->Name, CurrentTpl()});
  EXPECT_EQ(QueueDeferredCall(TPL_CALLBACK, Record, &C->Same), EFI_SUCCESS);
  EXPECT_EQ(QueueDeferredCall(TPL_NOTIFY, Record, &C->Higher), EFI_SUCCESS);
}

TEST_F(DeferredCallTest, CallsQueuedByARunningCallRunInTheSameDispatch)
{
  Chain First{"first"};
  Named Later{"queued-before"};
  ASSERT_EQ(QueueDeferredCall(TPL_CALLBACK, QueueMore, &First), EFI_SUCCESS);
  ASSERT_EQ(QueueDeferredCall(TPL_CALLBACK, Record, &Later), EFI_SUCCESS);
  EXPECT_EQ(RunDeferredCalls(), EFI_SUCCESS);
  // After "first" runs, the queue holds "queued-before" and "same-level" at 8 and "higher-level"
  // at 16. The level is chosen anew after each call, so 16 goes next, then the two at 8 in queue
  // order.
  EXPECT_EQ(gRuns, (std::vector<CallRun>{{"first", TPL_CALLBACK},
                                         {"higher-level", TPL_NOTIFY},
                                         {"queued-before", TPL_CALLBACK},
                                         {"same-level", TPL_CALLBACK}}));
  EXPECT_EQ(Service_.Pending(), 0u);
}

} // namespace

// Finding a network interface's simple network protocol and detecting its media, with
// test interfaces installed on handles of the board.
#include "FirmwareTest.h"
#include "NetLibReports.h"
#include "TestNetwork.h"

#include "Clock.h"
#include "Faults.h"
#include "Images.h"
#include "Memory.h"

#include <Library/NetLib.h>
#include <Protocol/DevicePath.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;

// What the test interfaces answer when told to fail: distinct from what the routines
// themselves return.
constexpr EFI_STATUS kInjected = EFI_NO_RESPONSE;
// Given to an interface that starts out initialized, so a restart that loses the receive filters
// shows up as a changed ReceiveFilterSetting.
constexpr UINT32 kFilters =
    EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
// AddHandle installs this with a null interface when it has nothing else to install. A handle
// exists only while it carries a protocol, so this is how a test gets a valid handle with neither
// a device path nor a network interface.
constexpr EFI_GUID kOtherProtocolGuid = {0x6F1C2E47, 0x3B0A, 0x4D55, {0x8E, 0x21, 0x7A, 0x90, 0x4C, 0x13, 0xB2, 0x6D}};

using Bytes = std::vector<UINT8>;

// A path of PCI nodes, one per device number, ended.
Bytes PciPath(std::initializer_list<UINT8> Devices)
{
  Bytes Path;
  for (UINT8 Device : Devices) {
    // A PCI node is six bytes: type, subtype, the length 6 as two little-endian bytes, function 0,
    // then the device number.
    Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, Device});
  }
  // The end node is four bytes long and carries its own length, 4. PciPath({1, 2}) is therefore 6
  // + 6 + 4 = 16 bytes, and its first node is the same as that of PciPath({1}), which makes the
  // second path a parent of the first.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Used for failure messages; a state outside the three named ones still yields printable text.
const char *StateName(UINT32 State)
{
  switch (State) {
  case EfiSimpleNetworkStopped:
    return "stopped";
  case EfiSimpleNetworkStarted:
    return "started";
  case EfiSimpleNetworkInitialized:
    return "initialized";
  default:
    return "other";
  }
}

// Fixture that owns the fake interfaces and the device path bytes. A test takes an interface from
// NewSnp or NewAip, sets it up, puts it on a handle with AddHandle and then calls the library with
// that handle. The protocol database holds bare pointers into these objects, so they must stay at
// the same address until the test ends.
class MediaDetectionTest : public FirmwareTest {
protected:
  // A handle with the given path (none for an empty one) and protocols; what it
  // borrows lives as long as the test.
  EFI_HANDLE AddHandle(const Bytes &Path, TestSnp *Snp = nullptr, TestAip *Aip = nullptr)
  {
    // A null handle makes the first InstallProtocolInterface call create one. The later installs
    // get that same handle and add their protocols to it, so the path, the network interface and
    // the adapter end up together.
    EFI_HANDLE Handle = nullptr;
    if (!Path.empty()) {
      // The database keeps the pointer it is given and makes no copy of the path. The caller's
      // Bytes is often a temporary, so a copy owned by the fixture is what gets installed.
      Paths_.push_back(std::make_unique<Bytes>(Path));
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Paths_.back()->data()),
                EFI_SUCCESS);
    }
    if (Snp != nullptr) {
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Snp->Protocol()),
                EFI_SUCCESS);
    }
    if (Aip != nullptr) {
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &gEfiAdapterInformationProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Aip->Protocol()),
                EFI_SUCCESS);
    }
    // Still null means no path and no protocol was given, as in the NoDevicePath case.
    if (Handle == nullptr) {
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &kOtherProtocolGuid, EFI_NATIVE_INTERFACE, nullptr),
                EFI_SUCCESS);
    }
    return Handle;
  }

  // A new interface in the test's keeping, on a handle of its own.
  TestSnp &NewSnp()
  {
    // Each interface has its own heap allocation, so a reference returned earlier stays valid when
    // the vector grows; some tests hold two at once.
    Snps_.push_back(std::make_unique<TestSnp>());
    return *Snps_.back();
  }
  TestAip &NewAip()
  {
    Aips_.push_back(std::make_unique<TestAip>());
    TestAip &Aip = *Aips_.back();
    // Gives the adapter the board's clock, the same time base the library's wait runs on, so that
    // the gaps between queries can be compared with the poll interval.
    Aip.Clock = [this] { return B().Clock().Now(); };
    return Aip;
  }
  // Increments before use, so the first path is device 0x11 and the next 0x12. Tests that loop
  // over cases need a fresh path each time: with a shared one, a lookup by path could land on the
  // interface of an earlier case.
  Bytes NextPath() { return PciPath({++PathDevice_}); }

  // Counts the pool blocks recorded for the current image. Tests take the count just before a
  // library call and again after it; a larger second count means the call kept a buffer.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  void ExpectReports(const std::vector<std::string> &Texts) { ExpectNetLibReports(Assertions(), Texts, SerialLog()); }

private:
  std::vector<std::unique_ptr<Bytes>> Paths_;
  std::vector<std::unique_ptr<TestSnp>> Snps_;
  std::vector<std::unique_ptr<TestAip>> Aips_;
  // Starts above the device numbers the tests write by hand (1 to 8), so a generated path is never
  // a parent or child of a handwritten one.
  UINT8 PathDevice_ = 0x10;
};

TEST_F(MediaDetectionTest, FindSnpHandleTakesTheHandleItselfOrTheNearestOnItsPath)
{
  TestSnp &OuterSnp = NewSnp();
  TestSnp &InnerSnp = NewSnp();
  // The paths form a small tree. Inner lies below Outer, so InnerChild at 1/2/3 has two interfaces
  // above it and must get the nearer one. OuterChild at 1/4/3 shares just the first node with
  // them. Elsewhere at 5/2 ends in the same node as Inner but begins differently, so it must not
  // match.
  const EFI_HANDLE Outer = AddHandle(PciPath({1}), &OuterSnp);
  const EFI_HANDLE Inner = AddHandle(PciPath({1, 2}), &InnerSnp);
  const EFI_HANDLE InnerChild = AddHandle(PciPath({1, 2, 3}));
  const EFI_HANDLE OuterChild = AddHandle(PciPath({1, 4, 3}));
  const EFI_HANDLE Elsewhere = AddHandle(PciPath({5, 2}));
  const EFI_HANDLE NoPath = AddHandle({});

  struct Case {
    const char *Name;
    EFI_HANDLE Service;
    EFI_HANDLE Expected;
    EFI_SIMPLE_NETWORK_PROTOCOL *ExpectedSnp;
  };
  const Case Cases[] = {
      {"ItselfOuter", Outer, Outer, OuterSnp.Protocol()},
      {"ItselfInner", Inner, Inner, InnerSnp.Protocol()},
      {"NearestTowardsTheRoot", InnerChild, Inner, InnerSnp.Protocol()},
      {"OnlyTheOuterMatches", OuterChild, Outer, OuterSnp.Protocol()},
      {"NoSnpOnThePath", Elsewhere, nullptr, nullptr},
      {"NoDevicePath", NoPath, nullptr, nullptr},
      {"NullHandle", nullptr, nullptr, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Reset for each case, so a pointer left by the previous case cannot pass for an answer.
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
    EXPECT_EQ(FindSnpHandle(C.Service, &Snp), C.Expected);
    EXPECT_EQ(Snp, C.ExpectedSnp);
    // The interface is optional.
    EXPECT_EQ(FindSnpHandle(C.Service, nullptr), C.Expected);
  }
}

// One run of DetectMediaBySnp: the state the interface is found in, the call that is made to fail,
// if any, and what must come back.
struct RestartCase {
  const char *Name;
  UINT32 Found;
  bool Link;
  std::optional<SnpCall> Failing;
  EFI_STATUS Expected;
  BOOLEAN ExpectedMedia; // read on success only
  bool FiltersKept;      // an initialized interface gets its receive filters back
  // Last address byte of each multicast filter entry. It is read for an initialized interface; an
  // empty list covers the restore with no entries to copy back.
  std::vector<UINT8> Multicast = {1, 2, 3};
};

// GoogleTest finds this overload by argument type and prints the row's name in place of a dump of
// the struct's bytes.
void PrintTo(const RestartCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// The expected status depends on where the interface started. A refused Initialize is
// EFI_DEVICE_ERROR from stopped or started, where it was needed to read the link, but the
// interface's own status from initialized. A single refused Shutdown or Stop on the way back to
// stopped or started must not reach the caller, so the FailsOnce rows expect success.
const RestartCase kRestartCases[] = {
    {"StoppedWithLink", EfiSimpleNetworkStopped, true, std::nullopt, EFI_SUCCESS, TRUE, false},
    {"StoppedWithoutLink", EfiSimpleNetworkStopped, false, std::nullopt, EFI_SUCCESS, FALSE, false},
    {"StoppedGetStatusFails", EfiSimpleNetworkStopped, true, SnpCall::GetStatus, kInjected, FALSE, false},
    {"StoppedStartFails", EfiSimpleNetworkStopped, true, SnpCall::Start, kInjected, FALSE, false},
    {"StoppedInitializeFails", EfiSimpleNetworkStopped, true, SnpCall::Initialize, EFI_DEVICE_ERROR, FALSE, false},
    {"StoppedShutdownFailsOnce", EfiSimpleNetworkStopped, true, SnpCall::Shutdown, EFI_SUCCESS, TRUE, false},
    {"StoppedStopFailsOnce", EfiSimpleNetworkStopped, true, SnpCall::Stop, EFI_SUCCESS, TRUE, false},
    {"StartedWithLink", EfiSimpleNetworkStarted, true, std::nullopt, EFI_SUCCESS, TRUE, false},
    {"StartedWithoutLink", EfiSimpleNetworkStarted, false, std::nullopt, EFI_SUCCESS, FALSE, false},
    {"StartedGetStatusFails", EfiSimpleNetworkStarted, true, SnpCall::GetStatus, kInjected, FALSE, false},
    {"StartedInitializeFails", EfiSimpleNetworkStarted, true, SnpCall::Initialize, EFI_DEVICE_ERROR, FALSE, false},
    {"StartedShutdownFailsOnce", EfiSimpleNetworkStarted, true, SnpCall::Shutdown, EFI_SUCCESS, TRUE, false},
    {"InitializedWithLink", EfiSimpleNetworkInitialized, true, std::nullopt, EFI_SUCCESS, TRUE, true},
    {"InitializedWithoutLink", EfiSimpleNetworkInitialized, false, std::nullopt, EFI_SUCCESS, FALSE, true},
    {"InitializedWithoutMulticast", EfiSimpleNetworkInitialized, true, std::nullopt, EFI_SUCCESS, TRUE, true, {}},
    {"InitializedGetStatusFails", EfiSimpleNetworkInitialized, true, SnpCall::GetStatus, kInjected, FALSE, true},
    {"InitializedShutdownFails", EfiSimpleNetworkInitialized, true, SnpCall::Shutdown, kInjected, FALSE, true},
    {"InitializedStopFails", EfiSimpleNetworkInitialized, true, SnpCall::Stop, kInjected, FALSE, true},
    {"InitializedStartFails", EfiSimpleNetworkInitialized, true, SnpCall::Start, kInjected, FALSE, true},
    {"InitializedInitializeFails", EfiSimpleNetworkInitialized, true, SnpCall::Initialize, kInjected, FALSE, true},
    {"InitializedInitializeFailsWithoutMulticast",
     EfiSimpleNetworkInitialized,
     true,
     SnpCall::Initialize,
     kInjected,
     FALSE,
     true,
     {}},
    {"InitializedReceiveFiltersFails", EfiSimpleNetworkInitialized, true, SnpCall::ReceiveFilters, kInjected, FALSE,
     false},
};

class DetectMediaBySnpTest : public MediaDetectionTest, public testing::WithParamInterface<RestartCase> {};

TEST_P(DetectMediaBySnpTest, LeavesTheInterfaceInTheStateItWasFound)
{
  const RestartCase &C = GetParam();
  TestSnp &Snp = NewSnp();
  Snp.Mode.State = C.Found;
  Snp.Link = C.Link;
  if (C.Found == EfiSimpleNetworkInitialized) {
    Snp.Mode.ReceiveFilterSetting = kFilters;
    // Empties the list first, because the loop below appends at MCastFilterCount. Last bytes 1, 2,
    // 3 then fill entries 0, 1 and 2 and leave the count at 3.
    Snp.SetMulticast({});
    for (UINT8 Last : C.Multicast) {
      // 01:00:5E is the Ethernet prefix for IPv4 multicast. The six bytes go to the front of the
      // longer EFI_MAC_ADDRESS.
      const UINT8 Bytes[] = {0x01, 0x00, 0x5E, 0x00, 0x00, Last};
      std::memcpy(Snp.Mode.MCastFilter[Snp.Mode.MCastFilterCount++].Addr, Bytes, sizeof(Bytes));
    }
  }
  // A copy by value, taken once the setup is complete: the call changes Snp.Mode itself while it
  // restarts the interface.
  const EFI_SIMPLE_NETWORK_MODE Before = Snp.Mode;
  if (C.Failing) {
    Snp.Faults.Fail(*C.Failing, kInjected);
  }
  const EFI_HANDLE Handle = AddHandle(NextPath(), &Snp);
  // Counted after AddHandle, so whatever the setup allocates is not charged to the library.
  const size_t Held = PoolBlocks();

  // 0xAA is neither TRUE nor FALSE, so an answer that was not written can be told from one that
  // was.
  BOOLEAN Media = 0xAA;
  EXPECT_EQ(DetectMediaBySnp(Handle, &Media), C.Expected) << Snp.CallText();
  // Checked for success and failure alike: even when a step is refused, the interface must be back
  // in the state it was found in.
  EXPECT_EQ(Snp.Mode.State, C.Found) << StateName(Snp.Mode.State) << ": " << Snp.CallText();
  if (C.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Media, C.ExpectedMedia);
  } else if (C.Failing != SnpCall::ReceiveFilters) {
    // Only the last step, setting the filters again, fails after the media was read.
    EXPECT_EQ(Media, 0xAA);
  }
  if (C.FiltersKept) {
    EXPECT_EQ(Snp.Mode.ReceiveFilterSetting, Before.ReceiveFilterSetting) << Snp.CallText();
    // Stops here on a mismatch, because the comparison below takes its length from the earlier
    // count. With no multicast entries that length is 0 and the comparison passes trivially.
    ASSERT_EQ(Snp.Mode.MCastFilterCount, Before.MCastFilterCount) << Snp.CallText();
    EXPECT_EQ(std::memcmp(Snp.Mode.MCastFilter, Before.MCastFilter, Before.MCastFilterCount * sizeof(EFI_MAC_ADDRESS)),
              0);
  }
  EXPECT_FALSE(Snp.ExtraBuffersAsked);
  EXPECT_EQ(PoolBlocks(), Held);
  EXPECT_TRUE(Assertions().empty()) << SerialLog();
}

// The lambda makes the row's name part of the test's name, for example
// Steps/DetectMediaBySnpTest.LeavesTheInterfaceInTheStateItWasFound/StoppedWithLink. Names must
// therefore be unique within the table and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, DetectMediaBySnpTest, testing::ValuesIn(kRestartCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(MediaDetectionTest, DetectMediaBySnpFailsWhenTheInterfaceCannotBeReturned)
{
  struct Case {
    const char *Name;
    UINT32 Found;
    SnpCall Failing;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"StoppedShutdownRefused", EfiSimpleNetworkStopped, SnpCall::Shutdown, EFI_DEVICE_ERROR},
      {"StoppedStopRefused", EfiSimpleNetworkStopped, SnpCall::Stop, EFI_DEVICE_ERROR},
      {"StartedShutdownRefused", EfiSimpleNetworkStarted, SnpCall::Shutdown, EFI_DEVICE_ERROR},
      {"InitializedStartRefused", EfiSimpleNetworkInitialized, SnpCall::Start, kInjected},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestSnp &Snp = NewSnp();
    Snp.Mode.State = C.Found;
    Snp.Link = true;
    // Refuses the call 100 times, enough to outlast a retry. With a single refusal the stopped and
    // started cases succeed, as the FailsOnce rows above show; here the refusal has to surface as
    // an error.
    Snp.Faults.Fail(C.Failing, kInjected, 100);
    BOOLEAN Media = FALSE;
    // Only the status is checked. The interface cannot be brought back while the call keeps being
    // refused, so its final state is not part of the expectation.
    EXPECT_EQ(DetectMediaBySnp(AddHandle(NextPath(), &Snp), &Media), C.Expected) << Snp.CallText();
  }
}

TEST_F(MediaDetectionTest, DetectMediaBySnpAnswersBeforeTouchingTheInterface)
{
  struct Case {
    const char *Name;
    std::function<void(TestSnp &)> Setup;
    EFI_STATUS Expected;
    // The exact sequence of interface calls. Empty means the answer came from the mode data alone;
    // "GetStatus" means nothing was started, stopped or initialized after it.
    std::string Calls;
    BOOLEAN ExpectedMedia;
  };
  const Case Cases[] = {
      {"MediaShownInTheMode", [](TestSnp &S) { S.Mode.MediaPresent = TRUE; }, EFI_SUCCESS, "GetStatus", TRUE},
      {"MediaNotSupported", [](TestSnp &S) { S.Mode.MediaPresentSupported = FALSE; }, EFI_UNSUPPORTED, "", FALSE},
      {"UnknownState", [](TestSnp &S) { S.Mode.State = EfiSimpleNetworkMaxState; }, EFI_DEVICE_ERROR, "GetStatus",
       FALSE},
      {"MoreMulticastEntriesThanTheModeHolds",
       [](TestSnp &S) {
         // One entry more than the MCastFilter array holds. Saving that many would read past the
         // array, so the count has to be refused before the interface is shut down.
         S.Mode.State = EfiSimpleNetworkInitialized;
         S.Mode.MCastFilterCount = MAX_MCAST_FILTER_CNT + 1;
       },
       EFI_DEVICE_ERROR, "GetStatus", FALSE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestSnp &Snp = NewSnp();
    // The link is up in every case, so a call that went on to restart the interface would find
    // media. Setup runs afterwards and may override this.
    Snp.Link = true;
    C.Setup(Snp);
    // Read after Setup, which may have changed the state.
    const UINT32 Found = Snp.Mode.State;
    BOOLEAN Media = 0xAA;
    EXPECT_EQ(DetectMediaBySnp(AddHandle(NextPath(), &Snp), &Media), C.Expected);
    EXPECT_EQ(Snp.CallText(), C.Calls);
    EXPECT_EQ(Snp.Mode.State, Found);
    // A failing call must leave the caller's answer untouched, so ExpectedMedia does not count in
    // the failing cases.
    EXPECT_EQ(Media, C.Expected == EFI_SUCCESS ? C.ExpectedMedia : 0xAA);
  }
}

TEST_F(MediaDetectionTest, DetectMediaBySnpReachesTheInterfaceThroughTheDevicePath)
{
  TestSnp &Snp = NewSnp();
  Snp.Link = true;
  AddHandle(PciPath({7}), &Snp);
  // This handle has no network interface of its own; its path 7/1 leads up to the one at 7.
  const EFI_HANDLE Service = AddHandle(PciPath({7, 1}));
  BOOLEAN Media = FALSE;
  EXPECT_EQ(DetectMediaBySnp(Service, &Media), EFI_SUCCESS);
  EXPECT_TRUE(Media);
  EXPECT_EQ(Snp.Mode.State, (UINT32)EfiSimpleNetworkStopped);

  // Nothing on the way up from 8/1 carries a network interface, so the handle itself is the
  // invalid parameter.
  EXPECT_EQ(DetectMediaBySnp(AddHandle(PciPath({8, 1})), &Media), EFI_INVALID_PARAMETER);
}

TEST_F(MediaDetectionTest, DetectMediaBySnpWithoutAnAnswerPlaceIsAnAssertion)
{
  TestSnp &Snp = NewSnp();
  // The assertion is recorded and execution goes on, so both the report and the returned status
  // can be checked.
  EXPECT_EQ(DetectMediaBySnp(AddHandle(NextPath(), &Snp), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Snp.Calls.empty());
  // The text is the condition as the report prints it, with NULL already expanded.
  ExpectReports({"MediaPresent != ((void *) 0)"});
}

TEST_F(MediaDetectionTest, DetectMediaBySnpWithoutMemoryForTheFiltersLeavesTheInterfaceAlone)
{
  TestSnp &Snp = NewSnp();
  Snp.Mode.State = EfiSimpleNetworkInitialized;
  Snp.Mode.ReceiveFilterSetting = kFilters;
  Snp.SetMulticast({9});
  const EFI_HANDLE Handle = AddHandle(NextPath(), &Snp);
  // Armed after the handle is set up, so the failure is left for the library's own allocation.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  BOOLEAN Media = FALSE;
  EXPECT_EQ(DetectMediaBySnp(Handle, &Media), EFI_OUT_OF_RESOURCES);
  // The copy of the filters has to be allocated before the first Shutdown. Were it the other way
  // round, a failed allocation would leave an interface that is down with its filter list gone.
  EXPECT_EQ(Snp.CallText(), "GetStatus");
  EXPECT_EQ(Snp.Mode.State, (UINT32)EfiSimpleNetworkInitialized);
  EXPECT_EQ(Snp.Mode.MCastFilterCount, 1u);
  ExpectReports({"MCastFilter != ((void *) 0)"});
}

// States are the adapter's answers in order, with the last one repeating: a single EFI_NOT_READY
// serves six queries in one row. Timeout is in units of 100 ns. Expected is what the routine
// returns, ExpectedState the media state it stores, and Queries includes the first one, made
// before any waiting.
struct TimeoutCase {
  const char *Name;
  std::vector<EFI_STATUS> States;
  UINT64 Timeout;
  EFI_STATUS Expected;
  EFI_STATUS ExpectedState;
  unsigned Queries;
};

void PrintTo(const TimeoutCase &Case, std::ostream *Out)
{
  *Out << Case.Name;
}

// Whole intervals of 1000000 are polled and the remainder is dropped: 5000000 gives 5 polls after
// the first query, 6 in all, while 1999999 gives one poll, 2 in all. Below one interval no wait
// takes place, so 999999 returns success with EFI_NOT_READY as the state, not EFI_TIMEOUT.
const TimeoutCase kTimeoutCases[] = {
    {"ZeroAsksOnce", {EFI_NOT_READY}, 0, EFI_SUCCESS, EFI_NOT_READY, 1},
    {"BelowOneIntervalAsksOnce", {EFI_NOT_READY}, 999999, EFI_SUCCESS, EFI_NOT_READY, 1},
    {"PresentAtOnce", {EFI_SUCCESS}, 5000000, EFI_SUCCESS, EFI_SUCCESS, 1},
    {"AbsentAtOnce", {EFI_NO_MEDIA}, 5000000, EFI_SUCCESS, EFI_NO_MEDIA, 1},
    {"NeverReadyFivePolls", {EFI_NOT_READY}, 5000000, EFI_TIMEOUT, EFI_NOT_READY, 6},
    {"NeverReadyOnePoll", {EFI_NOT_READY}, 1000000, EFI_TIMEOUT, EFI_NOT_READY, 2},
    {"PartIntervalIsNotPolled", {EFI_NOT_READY}, 1999999, EFI_TIMEOUT, EFI_NOT_READY, 2},
    {"LinkComesUp", {EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS}, 5000000, EFI_SUCCESS, EFI_SUCCESS, 3},
    {"LinkFoundAbsent", {EFI_NOT_READY, EFI_NO_MEDIA}, 5000000, EFI_SUCCESS, EFI_NO_MEDIA, 2},
    {"ReadyOnTheLastPoll", {EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS}, 2000000, EFI_SUCCESS, EFI_SUCCESS, 3},
};

class DetectMediaWithTimeoutTest : public MediaDetectionTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(DetectMediaWithTimeoutTest, PollsTheAdapterEveryIntervalWhileNotReady)
{
  const TimeoutCase &C = GetParam();
  TestSnp &Snp = NewSnp();
  TestAip &Aip = NewAip();
  Aip.States = C.States;
  const EFI_HANDLE Handle = AddHandle(NextPath(), &Snp, &Aip);
  const size_t Held = PoolBlocks();

  // No row expects EFI_ABORTED, so a state the routine did not store is noticed.
  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ(DetectMediaWithTimeout(Handle, C.Timeout, &State), C.Expected);
  EXPECT_EQ(State, C.ExpectedState);
  EXPECT_EQ(Aip.Queries(), C.Queries);
  // Each poll waits one interval of the board's clock (the wait stalls in steps of 1 ms).
  for (size_t Index = 1; Index < Aip.QueryTimes.size(); Index++) {
    // The gaps start at the second query, so rows with one query have nothing to measure. The
    // upper bound allows one extra stall step: 1 ms is 10000 units of 100 ns.
    const UINT64 Gap = Aip.QueryTimes[Index] - Aip.QueryTimes[Index - 1];
    EXPECT_GE(Gap, MEDIA_STATE_POLL_INTERVAL) << "poll " << Index;
    EXPECT_LE(Gap, MEDIA_STATE_POLL_INTERVAL + 10000) << "poll " << Index;
  }
  // The adapter alone answers; the simple network interface is not touched.
  EXPECT_TRUE(Snp.Calls.empty()) << Snp.CallText();
  EXPECT_EQ(PoolBlocks(), Held);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, DetectMediaWithTimeoutTest, testing::ValuesIn(kTimeoutCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(MediaDetectionTest, DetectMediaWithTimeoutReportsFailuresAndFallsBack)
{
  struct Case {
    const char *Name;
    // When false, the adapter is still created and passed to Setup but is not installed, so the
    // library has just the network interface to ask.
    bool WithAip;
    std::function<void(TestAip &, TestSnp &, Host::Board &)> Setup;
    UINT64 Timeout;
    EFI_STATUS Expected;
    // EFI_SUCCESS when the call fails before a media state is known, and the last state read once
    // there has been one.
    EFI_STATUS ExpectedState;
    bool SnpAsked;
  };
  const auto None = [](TestAip &, TestSnp &, Host::Board &) {};
  const Case Cases[] = {
      {"NoAdapterNoMedia", false, None, 5000000, EFI_SUCCESS, EFI_NO_MEDIA, true},
      {"NoAdapterMedia", false, [](TestAip &, TestSnp &S, Host::Board &) { S.Link = true; }, 0, EFI_SUCCESS,
       EFI_SUCCESS, true},
      {"NoAdapterAndSnpCannotTell", false,
       [](TestAip &, TestSnp &S, Host::Board &) { S.Mode.MediaPresentSupported = FALSE; }, 0, EFI_UNSUPPORTED,
       EFI_SUCCESS, false},
      {"NoAdapterAndSnpFails", false,
       [](TestAip &, TestSnp &S, Host::Board &) { S.Faults.Fail(SnpCall::GetStatus, kInjected); }, 0, kInjected,
       EFI_SUCCESS, true},
      {"AdapterWithoutMediaStateFallsBack", true,
       [](TestAip &A, TestSnp &S, Host::Board &) {
         // EFI_UNSUPPORTED is the one adapter error here that sends the library on to the network
         // interface. The next case fails the same query with another status, which is returned as
         // it is and leaves the network interface unasked.
         A.FailingQuery = 1;
         A.FailStatus = EFI_UNSUPPORTED;
         S.Link = true;
       },
       5000000, EFI_SUCCESS, EFI_SUCCESS, true},
      {"AdapterFailsWithABlock", true,
       [](TestAip &A, TestSnp &, Host::Board &) {
         A.FailingQuery = 1;
         A.FailStatus = kInjected;
         A.BlockWithFailure = true;
       },
       5000000, kInjected, EFI_SUCCESS, false},
      {"AdapterFailsDuringTheWait", true,
       [](TestAip &A, TestSnp &, Host::Board &) {
         A.States = {EFI_NOT_READY};
         // The first two queries answer EFI_NOT_READY, so the failure falls on the second poll.
         // The call returns the failure while the stored state stays EFI_NOT_READY.
         A.FailingQuery = 3;
         A.FailStatus = kInjected;
         A.BlockWithFailure = true;
       },
       5000000, kInjected, EFI_NOT_READY, false},
      {"AdapterGivesNoBlock", true, [](TestAip &A, TestSnp &, Host::Board &) { A.NoBlock = true; }, 0, EFI_DEVICE_ERROR,
       EFI_SUCCESS, false},
      {"AdapterGivesAShortBlock", true, [](TestAip &A, TestSnp &, Host::Board &) { A.BlockSize = 4; }, 0,
       EFI_DEVICE_ERROR, EFI_SUCCESS, false},
      {"NoTimerEvent", true,
       [](TestAip &A, TestSnp &, Host::Board &Board) {
         // The adapter has to answer not ready, or the routine would return before it needs a
         // timer. The caller gets EFI_DEVICE_ERROR, not the status armed here.
         A.States = {EFI_NOT_READY};
         Board.Faults().Arm("CreateEvent", 1, EFI_OUT_OF_RESOURCES);
       },
       5000000, EFI_DEVICE_ERROR, EFI_NOT_READY, false},
      {"TimerRefused", true,
       [](TestAip &A, TestSnp &, Host::Board &Board) {
         A.States = {EFI_NOT_READY};
         Board.Faults().Arm("SetTimer", 2, EFI_INVALID_PARAMETER);
       },
       5000000, EFI_DEVICE_ERROR, EFI_NOT_READY, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TestSnp &Snp = NewSnp();
    TestAip &Aip = NewAip();
    C.Setup(Aip, Snp, B());
    const EFI_HANDLE Handle = AddHandle(NextPath(), &Snp, C.WithAip ? &Aip : nullptr);
    const size_t Held = PoolBlocks();
    EFI_STATUS State = EFI_ABORTED;
    EXPECT_EQ(DetectMediaWithTimeout(Handle, C.Timeout, &State), C.Expected) << Snp.CallText();
    EXPECT_EQ(State, C.ExpectedState);
    EXPECT_EQ(!Snp.Calls.empty(), C.SnpAsked) << Snp.CallText();
    EXPECT_EQ(Snp.Mode.State, (UINT32)EfiSimpleNetworkStopped);
    EXPECT_EQ(PoolBlocks(), Held);
    // The board is shared by the cases, so a failure still armed would strike the next one.
    B().Faults().Clear();
  }
}

TEST_F(MediaDetectionTest, DetectMediaWithTimeoutNeedsAnInterfaceAndAnAnswerPlace)
{
  TestSnp &Snp = NewSnp();
  TestAip &Aip = NewAip();
  const EFI_HANDLE Interface = AddHandle(PciPath({3}), &Snp, &Aip);
  EXPECT_EQ(DetectMediaWithTimeout(Interface, 0, nullptr), EFI_INVALID_PARAMETER);
  // A missing answer place is refused before the adapter is queried.
  EXPECT_EQ(Aip.Queries(), 0u);

  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ(DetectMediaWithTimeout(AddHandle(PciPath({4, 1})), 0, &State), EFI_INVALID_PARAMETER);
  // The state is set to EFI_SUCCESS even though the call fails, so it means nothing until the
  // returned status has been checked.
  EXPECT_EQ(State, EFI_SUCCESS);

  // A service handle below the interface reaches the adapter on the interface's handle.
  Aip.States = {EFI_NO_MEDIA};
  State = EFI_ABORTED;
  EXPECT_EQ(DetectMediaWithTimeout(AddHandle(PciPath({3, 1})), 0, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_NO_MEDIA);
  // One query in total: the refused call above added none, and a zero timeout asks once.
  EXPECT_EQ(Aip.Queries(), 1u);
}

} // namespace

// The handle and protocol database through the boot-services table.
#include "TestBoard.h"

#include "Faults.h"
#include "Memory.h"
#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// The four GUIDs differ in their second field and last byte, so a comparison that looked at the
// first field alone would take them for one protocol. The tests install the first three and look
// them up again.
constexpr EFI_GUID kGuidA = {0x1C3B2A10, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A}};
constexpr EFI_GUID kGuidB = {0x1C3B2A10, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B}};
constexpr EFI_GUID kGuidC = {0x1C3B2A10, 0x0003, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}};
// Goes on handles that serve as agents, drivers or controllers. A handle lives only while it
// carries a protocol, so these need one, and this one keeps them out of searches for kGuidA,
// kGuidB and kGuidC.
constexpr EFI_GUID kMarker = {0x1C3B2A10, 0x00FF, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}};

// Short names keep the case tables readable. In the record strings the values show as two hex
// digits, from 01 for kByHandle up to 20 for kExclusive, and kDriver with kExclusive shows as 30.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// A device path built from (type, sub-type, payload byte) nodes of 5 bytes, then an end node.
std::vector<UINT8> PathOf(std::initializer_list<UINT8> Payloads, bool EndInstance = false)
{
  std::vector<UINT8> Bytes;
  for (UINT8 Payload : Payloads) {
    // The bytes are type, sub-type, length low, length high and payload. The length counts the
    // four header bytes too, so one payload byte makes 5.
    Bytes.insert(Bytes.end(), {HARDWARE_DEVICE_PATH, 0x01, 5, 0, Payload});
  }
  // The end node has a header and no payload, hence length 4. PathOf({0x11, 0x22}) is therefore 5
  // + 5 + 4 = 14 bytes. With EndInstance set, the path closes with an end-of-instance node and the
  // vector holds nothing behind it, so a reader has to stop there.
  Bytes.insert(Bytes.end(),
               {END_DEVICE_PATH_TYPE,
                static_cast<UINT8>(EndInstance ? END_INSTANCE_DEVICE_PATH_SUBTYPE : END_ENTIRE_DEVICE_PATH_SUBTYPE), 4,
                0});
  // A path installed through data() is stored as that pointer, not as a copy, so the vector has to
  // live for as long as the protocol stays installed.
  return Bytes;
}

// Context object for CountNotify. The event holds its bare address, so the tests close the event
// before the object leaves scope.
struct NotifyCount {
  int Calls = 0;
  // Optional work to do inside the notification. It stays empty in tests that need just the number
  // of calls.
  std::function<void()> OnNotify;
};

// EFIAPI gives the function the calling convention of a UEFI event notification, so it can be
// passed to CreateEvent. State arrives through Context because a plain function pointer cannot
// capture anything.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context)
{
  auto *Count = static_cast<NotifyCount *>(Context);
  Count->Calls++;
  // Calling an empty std::function throws, so the callback is tested first.
  if (Count->OnNotify) {
    Count->OnNotify();
  }
}

// Fixture whose helpers turn database state into values that compare directly. NewHandle makes a
// handle, Locate turns a search into a vector, and Records turns open records into text. SetName
// has to run before Records for a handle to show under its letter or word, since Records looks
// names up through Name.
class ProtocolDatabaseTest : public BoardTest {
protected:
  EFI_HANDLE NewHandle(const EFI_GUID &Guid, VOID *Interface)
  {
    // A null handle going in asks the install to create one and write it back here.
    EFI_HANDLE Handle = nullptr;
    // EXPECT is used since the ASSERT macros return without a value and do not compile in a
    // function that returns a handle. After a failure the test runs on with whatever Handle holds.
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }

  // Returns the handles in the order the database reports them. Any error gives an empty vector,
  // so a search without matches and a refused search look alike here; tests that care about the
  // status call the service directly.
  std::vector<EFI_HANDLE> Locate(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, VOID *Key = nullptr)
  {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(Type, Guid, Key, &Count, &Buffer))) {
      return {};
    }
    // The service allocates the buffer from pool and leaves it to the caller, so the handles are
    // copied out before it is freed.
    std::vector<EFI_HANDLE> Handles(Buffer, Buffer + Count);
    B().Memory().FreePool(Buffer);
    return Handles;
  }

  // The open records of a protocol as "agent/controller/attributes/count" words.
  std::string Records(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    const EFI_STATUS Status = Bs()->OpenProtocolInformation(Handle, &Guid, &Entries, &Count);
    if (EFI_ERROR(Status)) {
      return "error";
    }
    std::string Text;
    for (UINTN Index = 0; Index < Count; Index++) {
      char Word[64];
      // The separator goes in front of each word but the first, giving for example "X/-/02/1
      // X/C/08/1": agent X without a controller opened by get once, then X with controller C
      // opened as child once.
      std::snprintf(Word, sizeof(Word), "%s%s/%s/%02X/%u", Text.empty() ? "" : " ", Name(Entries[Index].AgentHandle),
                    Name(Entries[Index].ControllerHandle), Entries[Index].Attributes, Entries[Index].OpenCount);
      Text += Word;
    }
    B().Memory().FreePool(Entries);
    return Text;
  }

  // An unnamed handle shows as "?", which makes an unexpected agent or controller stand out in a
  // comparison. The pointer belongs to the map entry and holds until SetName changes that handle's
  // text.
  const char *Name(EFI_HANDLE Handle) const
  {
    auto It = Names_.find(Handle);
    return It == Names_.end() ? "?" : It->second.c_str();
  }
  // Setting a name again for the same handle replaces it. Loops that make new handles per case
  // reuse the same letters, so several keys may carry one name.
  void SetName(EFI_HANDLE Handle, std::string Text) { Names_[Handle] = std::move(Text); }

private:
  // The null handle is named from the start, so a record without a controller reads "-".
  std::map<EFI_HANDLE, std::string> Names_{{nullptr, "-"}};
};

// Two orders matter here: searches list handles by age, and a handle lists its protocols by when
// they were installed.
TEST_F(ProtocolDatabaseTest, HandlesAndProtocolsKeepTheirOrder)
{
  // The board may hold handles before the test adds its own, so the full list is compared against
  // this snapshot plus the new ones.
  const auto Before = Locate(AllHandles, nullptr);
  int A1 = 0, B2 = 0, A3 = 0, C1 = 0, B1 = 0;
  EFI_HANDLE H1 = NewHandle(kGuidA, &A1);
  EFI_HANDLE H2 = NewHandle(kGuidB, &B2);
  EFI_HANDLE H3 = NewHandle(kGuidA, &A3);
  // H1 is not null here, so the install adds to the handle and creates no new one.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&H1, &kGuidC, EFI_NATIVE_INTERFACE, &C1), EFI_SUCCESS);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&H1, &kGuidB, EFI_NATIVE_INTERFACE, &B1), EFI_SUCCESS);

  auto All = Before;
  All.insert(All.end(), {H1, H2, H3});
  EXPECT_EQ(Locate(AllHandles, nullptr), All);
  EXPECT_EQ(Locate(ByProtocol, &kGuidA), (std::vector<EFI_HANDLE>{H1, H3}));
  // H2 received kGuidB before H1 did, yet H1 comes first. The order follows the age of the handle
  // and not the time of the install.
  EXPECT_EQ(Locate(ByProtocol, &kGuidB), (std::vector<EFI_HANDLE>{H1, H2}));

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs()->ProtocolsPerHandle(H1, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  // The expected order is A, C, B, just as the three were put on H1. Sorting by GUID would give A,
  // B, C and fail here.
  EXPECT_TRUE(SameGuid(*Guids[0], kGuidA));
  EXPECT_TRUE(SameGuid(*Guids[1], kGuidC));
  EXPECT_TRUE(SameGuid(*Guids[2], kGuidB));
  // The array is the caller's to free. The GUIDs it points to stay with the database.
  B().Memory().FreePool(Guids);

  VOID *Found = nullptr;
  // With no registration, LocateProtocol takes the first handle that has the protocol, so it
  // yields A1 from H1 and not A3 from H3.
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A1);
  EXPECT_EQ(Bs()->HandleProtocol(H1, &kGuidB, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &B1);
}

TEST_F(ProtocolDatabaseTest, LookUpsFollowUninstallsAndHandlesThatGo)
{
  int A1 = 0, A2 = 0, A3 = 0, B1 = 0;
  EFI_HANDLE H1 = NewHandle(kGuidA, &A1);
  // The second protocol keeps H1 alive when kGuidA is taken off it below, so the same handle can
  // get kGuidA back and show that its place did not change.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&H1, &kGuidB, EFI_NATIVE_INTERFACE, &B1), EFI_SUCCESS);
  EFI_HANDLE H2 = NewHandle(kGuidA, &A2);
  EFI_HANDLE H3 = NewHandle(kGuidA, &A3);
  VOID *Found = nullptr;

  // Gone from the oldest handle, the protocol is found on the next one.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(H1, &kGuidA, &A1), EFI_SUCCESS);
  EXPECT_EQ(Locate(ByProtocol, &kGuidA), (std::vector<EFI_HANDLE>{H2, H3}));
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A2);
  // Installed again, the older handle is first again.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&H1, &kGuidA, EFI_NATIVE_INTERFACE, &A1), EFI_SUCCESS);
  EXPECT_EQ(Locate(ByProtocol, &kGuidA), (std::vector<EFI_HANDLE>{H1, H2, H3}));
  // A handle whose last protocol goes is no answer any more.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(H2, &kGuidA, &A2), EFI_SUCCESS);
  EXPECT_EQ(Locate(ByProtocol, &kGuidA), (std::vector<EFI_HANDLE>{H1, H3}));
  ASSERT_EQ(Bs()->UninstallProtocolInterface(H1, &kGuidA, &A1), EFI_SUCCESS);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(H1, &kGuidB, &B1), EFI_SUCCESS);
  EXPECT_EQ(Locate(ByProtocol, &kGuidB), (std::vector<EFI_HANDLE>{}));
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidB, nullptr, &Found), EFI_NOT_FOUND);
  // H1 and H2 are gone by now, which leaves H3 as the one handle with kGuidA.
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A3);
  // A handle made later gets a place after every older one.
  int A4 = 0;
  EFI_HANDLE H4 = NewHandle(kGuidA, &A4);
  EXPECT_EQ(Locate(ByProtocol, &kGuidA), (std::vector<EFI_HANDLE>{H3, H4}));
}

// A handle made after others went never has the value of one that went: the shell
// numbers handles by value, so a new one would show under a gone handle's number.
TEST_F(ProtocolDatabaseTest, AHandleThatWentIsNeverAValueAgain)
{
  int Interface = 0;
  std::vector<EFI_HANDLE> Made;
  // All 64 handles exist together before the first one goes, so their values are distinct and the
  // set below really holds 64 values to collide with.
  for (int Index = 0; Index < 64; Index++) {
    Made.push_back(NewHandle(kGuidA, &Interface));
  }
  std::set<EFI_HANDLE> Gone;
  for (EFI_HANDLE Handle : Made) {
    ASSERT_EQ(Bs()->UninstallProtocolInterface(Handle, &kGuidA, &Interface), EFI_SUCCESS);
    Gone.insert(Handle);
  }
  // The new handles stay alive through the loop. An allocator that hands out freed blocks again
  // would soon return one of the old addresses, so many rounds make such reuse likely to show.
  for (int Index = 0; Index < 64; Index++) {
    EFI_HANDLE Handle = NewHandle(kGuidB, &Interface);
    EXPECT_EQ(Gone.count(Handle), 0u) << Index;
  }
  EXPECT_EQ(Locate(ByProtocol, &kGuidA), (std::vector<EFI_HANDLE>{}));
}

TEST_F(ProtocolDatabaseTest, InstallRefusesBadArguments)
{
  // How the handle argument is prepared. NullPointer and New need no handle beforehand and take
  // the default branch of the switch; the other three replace the null handle with a live, a freed
  // or an invented one.
  enum class Target { NullPointer, New, HasA, Stale, Foreign };
  struct Case {
    const char *Name;
    Target Handle;
    const EFI_GUID *Protocol;
    // Kept as int so that the table can hold 1, which is not EFI_NATIVE_INTERFACE; the call casts
    // it.
    int InterfaceType;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"new handle", Target::New, &kGuidA, EFI_NATIVE_INTERFACE, EFI_SUCCESS},
      {"second protocol", Target::HasA, &kGuidB, EFI_NATIVE_INTERFACE, EFI_SUCCESS},
      {"no handle pointer", Target::NullPointer, &kGuidA, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"no protocol", Target::New, nullptr, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"not native", Target::New, &kGuidA, 1, EFI_INVALID_PARAMETER},
      {"protocol already there", Target::HasA, &kGuidA, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"freed handle", Target::Stale, &kGuidA, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"not a handle", Target::Foreign, &kGuidA, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
  };
  int Interface = 0;
  // Plain zeroed memory that the database never handed out, used as a handle it cannot know.
  UINT64 NotAHandle[4] = {};
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Handles from earlier cases stay in the database, so the starting number is taken anew for
    // each case.
    const size_t HandlesBefore = Locate(AllHandles, nullptr).size();
    EFI_HANDLE Handle = nullptr;
    // How many handles a successful install adds: one when the call creates the handle, none when
    // the handle was made during preparation.
    size_t Created = 1;
    switch (Each.Handle) {
    case Target::HasA:
      Handle = NewHandle(kGuidA, &Interface);
      Created = 0;
      break;
    case Target::Stale:
      Handle = NewHandle(kGuidA, &Interface);
      // Making and freeing the handle cancel out, so the count is back at HandlesBefore when the
      // call under test runs.
      ASSERT_EQ(Bs()->UninstallProtocolInterface(Handle, &kGuidA, &Interface), EFI_SUCCESS);
      break;
    case Target::Foreign:
      Handle = NotAHandle;
      break;
    default:
      break;
    }
    EFI_HANDLE *Pointer = Each.Handle == Target::NullPointer ? nullptr : &Handle;
    const EFI_STATUS Status = Bs()->InstallProtocolInterface(
        Pointer, Each.Protocol, static_cast<EFI_INTERFACE_TYPE>(Each.InterfaceType), &Interface);
    EXPECT_EQ(Status, Each.Expected);
    // With n handles before, "second protocol" expects n + 1 + 0, where the 1 is the prepared
    // handle. "New handle" expects n + 0 + 1. A refused install on a null handle expects n, which
    // shows that no half-made handle stays behind.
    const size_t Expected =
        HandlesBefore + (Each.Handle == Target::HasA ? 1 : 0) + (Status == EFI_SUCCESS ? Created : 0);
    EXPECT_EQ(Locate(AllHandles, nullptr).size(), Expected);
    if (Status == EFI_SUCCESS) {
      VOID *Found = nullptr;
      EXPECT_EQ(Bs()->HandleProtocol(Handle, Each.Protocol, &Found), EFI_SUCCESS);
      EXPECT_EQ(Found, &Interface);
    }
  }
}

TEST_F(ProtocolDatabaseTest, GuidsAreCopiedFromUnalignedCallerMemory)
{
  // The array starts on an 8-byte boundary, so one byte further is misaligned for the 32-bit first
  // field of a GUID on any run.
  alignas(8) UINT8 Storage[sizeof(EFI_GUID) + 1] = {};
  auto *Unaligned = reinterpret_cast<EFI_GUID *>(Storage + 1);
  // Copied as bytes, since assigning through the misaligned pointer would let the compiler assume
  // an alignment that is not there.
  std::memcpy(Unaligned, &kGuidA, sizeof(EFI_GUID));
  int Interface = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, Unaligned, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
  // The caller's copy changes; the database keeps the GUID it was given.
  std::memset(Storage, 0xEE, sizeof(Storage));
  VOID *Found = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kGuidA, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
  // The overwritten copy is restored so that a lookup, and not just an install, is also tried with
  // a misaligned GUID.
  std::memcpy(Unaligned, &kGuidA, sizeof(EFI_GUID));
  EXPECT_EQ(Bs()->HandleProtocol(Handle, Unaligned, &Found), EFI_SUCCESS);
}

// A handle freed because its last protocol went leaves no open record elsewhere naming it,
// as its agent or as its controller.
TEST_F(ProtocolDatabaseTest, OpenRecordsNamingAFreedHandleGoWithIt)
{
  // One address serves as the interface of several protocols here. Uninstall matches on GUID and
  // interface together, so the shared address causes no mix-up.
  int Interface = 0;
  VOID *Out = nullptr;
  EFI_HANDLE Parent = NewHandle(kGuidA, &Interface);
  EFI_HANDLE Driver = NewHandle(kMarker, &Interface);
  SetName(Parent, "parent");
  SetName(Driver, "driver");
  using Free = std::function<EFI_STATUS(EFI_HANDLE)>;
  // Both ways of uninstalling are tried, because each has to drop the foreign records when the
  // handle goes.
  const Free Single = [&](EFI_HANDLE H) { return Bs()->UninstallProtocolInterface(H, &kGuidB, &Interface); };
  const Free Multiple = [&](EFI_HANDLE H) {
    return Bs()->UninstallMultipleProtocolInterfaces(H, &kGuidB, &Interface, nullptr);
  };
  struct {
    const char *Name;
    bool GoneIsAgent; // else the controller of a child record
    Free Release;
  } const Cases[] = {
      {"ChildControllerUninstalled", false, Single},
      {"ChildControllerUninstalledInAList", false, Multiple},
      {"AgentUninstalled", true, Single},
      {"AgentUninstalledInAList", true, Multiple},
  };
  for (const auto &Case : Cases) {
    // The handle carries kGuidB alone, so releasing that one protocol is enough to free it.
    EFI_HANDLE Gone = NewHandle(kGuidB, &Interface);
    SetName(Gone, "gone");
    if (Case.GoneIsAgent) {
      ASSERT_EQ(Bs()->OpenProtocol(Parent, &kGuidA, &Out, Gone, nullptr, kGet), EFI_SUCCESS) << Case.Name;
    } else {
      // The record sits on the parent's protocol and merely names Gone as controller. It therefore
      // does not hold kGuidB on Gone, and the release below can succeed.
      ASSERT_EQ(Bs()->OpenProtocol(Parent, &kGuidA, &Out, Driver, Gone, kChild), EFI_SUCCESS) << Case.Name;
    }
    // Shows that the record existed. Without this, the empty string expected after the release
    // would prove nothing.
    ASSERT_NE(Records(Parent, kGuidA), "") << Case.Name;
    ASSERT_EQ(Case.Release(Gone), EFI_SUCCESS) << Case.Name;
    ASSERT_FALSE(B().Protocols().IsValidHandle(Gone)) << Case.Name;
    EXPECT_EQ(Records(Parent, kGuidA), "") << Case.Name;
  }
}

// Passes a freed handle, an address that was never a handle and null into the handle arguments of
// the services. Afterwards it checks that none of the refused calls left a trace.
TEST_F(ProtocolDatabaseTest, StaleAndForeignHandlesAreRefusedEverywhere)
{
  int Interface = 0;
  // A valid partner for calls that take more than one handle. The handle under test is then the
  // only bad argument, and a refusal must come from it.
  EFI_HANDLE Live = NewHandle(kMarker, &Interface);
  EFI_HANDLE Stale = NewHandle(kGuidA, &Interface);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Stale, &kGuidA, &Interface), EFI_SUCCESS);
  ASSERT_FALSE(B().Protocols().IsValidHandle(Stale));
  UINT64 Foreign[8] = {};

  using Call = std::function<EFI_STATUS(EFI_HANDLE)>;
  VOID *Out = nullptr;
  EFI_GUID **Guids = nullptr;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  struct Entry {
    const char *Name;
    Call Invoke;
    bool NullIsValid = false; // NULL there means "any"
  };
  const Entry Calls[] = {
      {"HandleProtocol", [&](EFI_HANDLE H) { return Bs()->HandleProtocol(H, &kGuidA, &Out); }},
      {"OpenProtocol", [&](EFI_HANDLE H) { return Bs()->OpenProtocol(H, &kGuidA, &Out, Live, nullptr, kGet); }},
      {"OpenProtocol agent", [&](EFI_HANDLE H) { return Bs()->OpenProtocol(Live, &kMarker, &Out, H, Live, kDriver); }},
      {"OpenProtocol controller",
       [&](EFI_HANDLE H) { return Bs()->OpenProtocol(Live, &kMarker, &Out, Live, H, kChild); }},
      {"CloseProtocol", [&](EFI_HANDLE H) { return Bs()->CloseProtocol(H, &kGuidA, Live, nullptr); }},
      {"CloseProtocol agent", [&](EFI_HANDLE H) { return Bs()->CloseProtocol(Live, &kMarker, H, nullptr); }},
      {"OpenProtocolInformation",
       [&](EFI_HANDLE H) { return Bs()->OpenProtocolInformation(H, &kGuidA, &Entries, &Count); }},
      {"ProtocolsPerHandle", [&](EFI_HANDLE H) { return Bs()->ProtocolsPerHandle(H, &Guids, &Count); }},
      {"UninstallProtocolInterface",
       [&](EFI_HANDLE H) { return Bs()->UninstallProtocolInterface(H, &kGuidA, &Interface); }},
      {"ReinstallProtocolInterface",
       [&](EFI_HANDLE H) { return Bs()->ReinstallProtocolInterface(H, &kGuidA, &Interface, &Interface); }},
      {"UninstallMultipleProtocolInterfaces",
       [&](EFI_HANDLE H) { return Bs()->UninstallMultipleProtocolInterfaces(H, &kGuidA, &Interface, nullptr); }},
      {"ConnectController", [&](EFI_HANDLE H) { return Bs()->ConnectController(H, nullptr, nullptr, TRUE); }},
      {"DisconnectController", [&](EFI_HANDLE H) { return Bs()->DisconnectController(H, nullptr, nullptr); }},
      {"DisconnectController driver", [&](EFI_HANDLE H) { return Bs()->DisconnectController(Live, H, nullptr); }, true},
      {"DisconnectController child", [&](EFI_HANDLE H) { return Bs()->DisconnectController(Live, nullptr, H); }, true},
  };
  const size_t HandlesBefore = Locate(AllHandles, nullptr).size();
  // Null goes through the same table as the two bad values. It counts as an error except in the
  // rows flagged NullIsValid.
  for (EFI_HANDLE Bad : {Stale, static_cast<EFI_HANDLE>(Foreign), static_cast<EFI_HANDLE>(nullptr)}) {
    for (const Entry &Each : Calls) {
      SCOPED_TRACE(Each.Name);
      // The condition groups as (Bad is null and NullIsValid) before the choice. Disconnecting
      // Live for any driver or any child succeeds although nothing manages it.
      EXPECT_EQ(Each.Invoke(Bad), Bad == nullptr && Each.NullIsValid ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    }
    // No handle there asks for a new one.
    if (Bad != nullptr) {
      // The install takes the address of a handle variable and may write to it, so it gets a copy
      // and Bad stays as it was for the rest of the loop.
      EFI_HANDLE Target = Bad;
      EXPECT_EQ(Bs()->InstallProtocolInterface(&Target, &kGuidB, EFI_NATIVE_INTERFACE, &Interface),
                EFI_INVALID_PARAMETER);
    }
  }
  EXPECT_EQ(Locate(AllHandles, nullptr).size(), HandlesBefore);
  // Several rows try to open kMarker on Live with a bad agent or controller. An empty string shows
  // that those opens were refused before a record was added.
  EXPECT_EQ(Records(Live, kMarker), "");
}

TEST_F(ProtocolDatabaseTest, UninstallOfLastProtocolFreesHandle)
{
  int A = 0, Bi = 0, Other = 0;
  EFI_HANDLE Handle = NewHandle(kGuidA, &A);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &kGuidB, EFI_NATIVE_INTERFACE, &Bi), EFI_SUCCESS);

  // Uninstall needs the GUID and the interface address to match. Other is not what was installed
  // under kGuidA, so the protocol stays.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &kGuidA, &Other), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &kGuidC, &A), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, nullptr, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &kGuidA, &A), EFI_SUCCESS);
  // kGuidB is still there, so the handle outlives its first protocol.
  EXPECT_TRUE(B().Protocols().IsValidHandle(Handle));
  VOID *Found = nullptr;
  // A live handle without the protocol gives EFI_UNSUPPORTED, whereas a handle that is itself
  // invalid gives EFI_INVALID_PARAMETER.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kGuidA, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &kGuidB, &Bi), EFI_SUCCESS);
  EXPECT_FALSE(B().Protocols().IsValidHandle(Handle));
  EXPECT_TRUE(Locate(ByProtocol, &kGuidB).empty());
}

// Opens the protocol once by agent X (unless First is 0), then once more as the case
// says, and compares the status, the interface handed back and the records.
TEST_F(ProtocolDatabaseTest, OpenProtocolFollowsTheAttributeRules)
{
  struct Case {
    const char *Name;
    // Attributes of the opening made beforehand by X, or 0 to start without a record.
    UINT32 First;
    char FirstController; // 'H' the handle itself, 'C' another handle, '-' none
    char Agent;           // 'X', 'Y' or '-' for no agent
    UINT32 Second;
    char Controller;
    EFI_STATUS Expected;
    const char *Records;
  };
  // Opens merge into one record when agent, controller and attributes agree. X opening by get
  // twice gives "X/-/02/2", but a second get with controller C gives the two records "X/-/02/1
  // X/C/02/1". A refused open changes no record, and an open without an agent succeeds for get but
  // leaves no record.
  const Case Cases[] = {
      {"by handle", 0, '-', 'X', kByHandle, '-', EFI_SUCCESS, "X/-/01/1"},
      {"get", 0, '-', 'X', kGet, '-', EFI_SUCCESS, "X/-/02/1"},
      {"test", 0, '-', 'X', kTest, '-', EFI_SUCCESS, "X/-/04/1"},
      {"get without agent", 0, '-', '-', kGet, '-', EFI_SUCCESS, ""},
      {"get twice counts", kGet, '-', 'X', kGet, '-', EFI_SUCCESS, "X/-/02/2"},
      {"get for other controller", kGet, '-', 'X', kGet, 'C', EFI_SUCCESS, "X/-/02/1 X/C/02/1"},
      {"child twice counts", kChild, 'C', 'X', kChild, 'C', EFI_SUCCESS, "X/C/08/2"},
      {"child of itself", 0, '-', 'X', kChild, 'H', EFI_INVALID_PARAMETER, ""},
      {"child without agent", 0, '-', '-', kChild, 'C', EFI_INVALID_PARAMETER, ""},
      {"driver", 0, '-', 'X', kDriver, 'H', EFI_SUCCESS, "X/H/10/1"},
      {"driver without controller", 0, '-', 'X', kDriver, '-', EFI_INVALID_PARAMETER, ""},
      {"driver without agent", 0, '-', '-', kDriver, 'H', EFI_INVALID_PARAMETER, ""},
      {"driver again", kDriver, 'H', 'X', kDriver, 'H', EFI_ALREADY_STARTED, "X/H/10/1"},
      {"second driver", kDriver, 'H', 'Y', kDriver, 'H', EFI_ACCESS_DENIED, "X/H/10/1"},
      {"get beside driver", kDriver, 'H', 'Y', kGet, '-', EFI_SUCCESS, "X/H/10/1 Y/-/02/1"},
      {"driver beside get", kGet, '-', 'Y', kDriver, 'H', EFI_SUCCESS, "X/-/02/1 Y/H/10/1"},
      {"driver beside child", kChild, 'C', 'Y', kDriver, 'H', EFI_SUCCESS, "X/C/08/1 Y/H/10/1"},
      {"exclusive driver again", kDriver | kExclusive, 'H', 'X', kDriver | kExclusive, 'H', EFI_ALREADY_STARTED,
       "X/H/30/1"},
      {"driver beside exclusive driver", kDriver | kExclusive, 'H', 'Y', kDriver, 'H', EFI_ACCESS_DENIED, "X/H/30/1"},
      {"exclusive twice", kExclusive, '-', 'X', kExclusive, '-', EFI_ACCESS_DENIED, "X/-/20/1"},
      {"exclusive beside exclusive", kExclusive, '-', 'Y', kExclusive, '-', EFI_ACCESS_DENIED, "X/-/20/1"},
      {"driver beside exclusive", kExclusive, '-', 'Y', kDriver, 'H', EFI_ACCESS_DENIED, "X/-/20/1"},
      {"get beside exclusive", kExclusive, '-', 'Y', kGet, '-', EFI_SUCCESS, "X/-/20/1 Y/-/02/1"},
      {"exclusive beside get", kGet, '-', 'Y', kExclusive, '-', EFI_SUCCESS, "X/-/02/1 Y/-/20/1"},
      {"exclusive without agent", 0, '-', '-', kExclusive, '-', EFI_INVALID_PARAMETER, ""},
      // X is no driver, so it cannot be disconnected to make way.
      {"exclusive over a non-driver", kDriver, 'H', 'Y', kExclusive, '-', EFI_ACCESS_DENIED, "X/H/10/1"},
      {"no attributes", 0, '-', 'X', 0, '-', EFI_INVALID_PARAMETER, ""},
      {"mixed attributes", 0, '-', 'X', kDriver | kGet, 'H', EFI_INVALID_PARAMETER, ""},
      {"get and test", 0, '-', 'X', kGet | kTest, '-', EFI_INVALID_PARAMETER, ""},
  };
  int Interface = 0, Mark = 0;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Each case gets its own handles, so holds left by an earlier case, such as a driver or
    // exclusive open, cannot affect it.
    EFI_HANDLE X = NewHandle(kMarker, &Mark);
    EFI_HANDLE Y = NewHandle(kMarker, &Mark);
    EFI_HANDLE C = NewHandle(kMarker, &Mark);
    EFI_HANDLE H = NewHandle(kGuidA, &Interface);
    SetName(X, "X");
    SetName(Y, "Y");
    SetName(C, "C");
    SetName(H, "H");
    // Translates the letters of the table into this round's handles; '-' becomes a null argument.
    const std::map<char, EFI_HANDLE> Handles = {{'X', X}, {'Y', Y}, {'C', C}, {'H', H}, {'-', nullptr}};
    VOID *Out = nullptr;
    if (Each.First != 0) {
      ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, X, Handles.at(Each.FirstController), Each.First), EFI_SUCCESS);
    }
    int Sentinel = 0;
    // Out now points to a value the database does not know, so an output left alone differs from
    // one that was filled in or cleared.
    Out = &Sentinel;
    const EFI_STATUS Status =
        Bs()->OpenProtocol(H, &kGuidA, &Out, Handles.at(Each.Agent), Handles.at(Each.Controller), Each.Second);
    EXPECT_EQ(Status, Each.Expected);
    // EFI_ALREADY_STARTED still hands back the interface, as success does. A test open does not
    // touch the output even when it succeeds, so Out stays at Sentinel there, just as after a
    // refusal.
    const bool Hands = (Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED) && Each.Second != kTest;
    EXPECT_EQ(Out, Hands ? static_cast<VOID *>(&Interface) : static_cast<VOID *>(&Sentinel));
    EXPECT_EQ(Records(H, kGuidA), Each.Records);
  }
}

TEST_F(ProtocolDatabaseTest, OpenProtocolOfMissingProtocolIsUnsupported)
{
  int Interface = 0;
  EFI_HANDLE Agent = NewHandle(kMarker, &Interface);
  EFI_HANDLE Handle = NewHandle(kGuidA, &Interface);
  // Starts out non-null so that the check below shows that the failed open cleared it.
  VOID *Out = &Interface;
  EXPECT_EQ(Bs()->OpenProtocol(Handle, &kGuidB, &Out, Agent, nullptr, kGet), EFI_UNSUPPORTED);
  EXPECT_EQ(Out, nullptr);
  // A test open needs no place for an interface. The missing pointer is accepted, and the status
  // speaks about the protocol instead.
  EXPECT_EQ(Bs()->OpenProtocol(Handle, &kGuidB, nullptr, Agent, nullptr, kTest), EFI_UNSUPPORTED);
  // Here the protocol is present, so the refusal comes from the missing output pointer.
  EXPECT_EQ(Bs()->OpenProtocol(Handle, &kGuidA, nullptr, Agent, nullptr, kGet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->OpenProtocol(Handle, nullptr, &Out, Agent, nullptr, kGet), EFI_INVALID_PARAMETER);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  // The information call reports a missing protocol as EFI_NOT_FOUND, while OpenProtocol reports
  // the same state as EFI_UNSUPPORTED.
  EXPECT_EQ(Bs()->OpenProtocolInformation(Handle, &kGuidB, &Entries, &Count), EFI_NOT_FOUND);
}

TEST_F(ProtocolDatabaseTest, CloseProtocolRemovesOnlyMatchingRecords)
{
  struct Case {
    const char *Name;
    char Agent;
    char Controller;
    const EFI_GUID *Protocol;
    EFI_STATUS Expected;
    const char *Left;
  };
  // Every case starts from "X/-/02/1 X/C/08/1 Y/-/02/1". A null controller is matched literally
  // and is no wildcard, so closing X with '-' removes X/-/02/1 and keeps X/C/08/1. A refused close
  // leaves the three records as they were.
  const Case Cases[] = {
      {"agent without controller", 'X', '-', &kGuidA, EFI_SUCCESS, "X/C/08/1 Y/-/02/1"},
      {"agent and controller", 'X', 'C', &kGuidA, EFI_SUCCESS, "X/-/02/1 Y/-/02/1"},
      {"agent with no such record", 'Y', 'C', &kGuidA, EFI_NOT_FOUND, "X/-/02/1 X/C/08/1 Y/-/02/1"},
      {"protocol not on handle", 'X', '-', &kGuidB, EFI_NOT_FOUND, "X/-/02/1 X/C/08/1 Y/-/02/1"},
      {"no agent", '-', '-', &kGuidA, EFI_INVALID_PARAMETER, "X/-/02/1 X/C/08/1 Y/-/02/1"},
      {"no protocol", 'X', '-', nullptr, EFI_INVALID_PARAMETER, "X/-/02/1 X/C/08/1 Y/-/02/1"},
  };
  int Interface = 0, Mark = 0;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    EFI_HANDLE X = NewHandle(kMarker, &Mark);
    EFI_HANDLE Y = NewHandle(kMarker, &Mark);
    EFI_HANDLE C = NewHandle(kMarker, &Mark);
    EFI_HANDLE H = NewHandle(kGuidA, &Interface);
    SetName(X, "X");
    SetName(Y, "Y");
    SetName(C, "C");
    const std::map<char, EFI_HANDLE> Handles = {{'X', X}, {'Y', Y}, {'C', C}, {'-', nullptr}};
    VOID *Out = nullptr;
    // These three opens differ in agent or controller, so a close that compared just one of the
    // two would remove too much and show up in the record string.
    ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, X, nullptr, kGet), EFI_SUCCESS);
    ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, X, C, kChild), EFI_SUCCESS);
    ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, Y, nullptr, kGet), EFI_SUCCESS);
    EXPECT_EQ(Bs()->CloseProtocol(H, Each.Protocol, Handles.at(Each.Agent), Handles.at(Each.Controller)),
              Each.Expected);
    EXPECT_EQ(Records(H, kGuidA), Each.Left);
  }
}

TEST_F(ProtocolDatabaseTest, UninstallClosesLookupsAndRefusesHeldInterfaces)
{
  struct Case {
    const char *Name;
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // Opens by handle, get and test are mere lookups, and their records fall away with the protocol.
  // Child, exclusive and unstoppable driver opens hold the interface, so the uninstall is refused.
  const Case Cases[] = {
      {"by handle", kByHandle, EFI_SUCCESS},
      {"get", kGet, EFI_SUCCESS},
      {"test", kTest, EFI_SUCCESS},
      {"child", kChild, EFI_ACCESS_DENIED},
      {"exclusive", kExclusive, EFI_ACCESS_DENIED},
      // The agent has no driver binding, so it cannot be stopped.
      {"driver", kDriver, EFI_ACCESS_DENIED},
  };
  int Interface = 0, Mark = 0;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    EFI_HANDLE Agent = NewHandle(kMarker, &Mark);
    EFI_HANDLE Other = NewHandle(kMarker, &Mark);
    EFI_HANDLE H = NewHandle(kGuidA, &Interface);
    VOID *Out = nullptr;
    // The controller has to fit the attribute. A child open needs a handle other than H, a driver
    // open here manages H itself, and the remaining kinds go without one.
    const EFI_HANDLE Controller = Each.Attributes == kChild ? Other : Each.Attributes == kDriver ? H : nullptr;
    ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, Agent, Controller, Each.Attributes), EFI_SUCCESS);
    EXPECT_EQ(Bs()->UninstallProtocolInterface(H, &kGuidA, &Interface), Each.Expected);
    // kGuidA is the sole protocol on H, so a successful uninstall frees the handle and a refused
    // one keeps it.
    EXPECT_EQ(B().Protocols().IsValidHandle(H), Each.Expected != EFI_SUCCESS);
    if (Each.Expected != EFI_SUCCESS) {
      // A refused uninstall must leave the protocol usable and the record that blocked it in
      // place.
      EXPECT_EQ(Bs()->HandleProtocol(H, &kGuidA, &Out), EFI_SUCCESS);
      EXPECT_NE(Records(H, kGuidA), "");
    }
  }
}

TEST_F(ProtocolDatabaseTest, ReinstallReplacesTheInterfaceInPlace)
{
  int A = 0, Bi = 0, NewA = 0;
  EFI_HANDLE H = NewHandle(kGuidA, &A);
  ASSERT_EQ(Bs()->InstallProtocolInterface(&H, &kGuidB, EFI_NATIVE_INTERFACE, &Bi), EFI_SUCCESS);
  // The old interface comes before the new one in the arguments. NewA is not installed yet, so
  // naming it as the old one finds nothing.
  EXPECT_EQ(Bs()->ReinstallProtocolInterface(H, &kGuidA, &NewA, &A), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->ReinstallProtocolInterface(H, &kGuidC, &A, &NewA), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->ReinstallProtocolInterface(H, &kGuidA, &A, &NewA), EFI_SUCCESS);
  VOID *Out = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(H, &kGuidA, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &NewA);
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs()->ProtocolsPerHandle(H, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // kGuidA keeps the first place. Had the reinstall removed the entry and added it anew, kGuidB
  // would be first.
  EXPECT_TRUE(SameGuid(*Guids[0], kGuidA));
  B().Memory().FreePool(Guids);
}

TEST_F(ProtocolDatabaseTest, LocateHandleReportsSizesAndErrors)
{
  int Interface = 0;
  EFI_HANDLE H1 = NewHandle(kGuidA, &Interface);
  EFI_HANDLE H2 = NewHandle(kGuidA, &Interface);
  // Room for four handles where two match, so a successful call has to shrink the size as well as
  // fill the buffer.
  EFI_HANDLE Buffer[4] = {};
  VOID *BogusKey = &Interface;
  struct Case {
    const char *Name;
    // An int, so the table can also hold 7, a search type the database does not accept.
    int SearchType;
    const EFI_GUID *Protocol;
    VOID *Key;
    // Sizes are in bytes. SizeAfter is what the call leaves in the same variable: the size needed
    // on success or when the buffer is too small, 0 when nothing matches, and the old value when
    // an argument is refused.
    UINTN Size;
    bool NoBuffer;
    EFI_STATUS Expected;
    UINTN SizeAfter;
  };
  const Case Cases[] = {
      {"fits", ByProtocol, &kGuidA, nullptr, sizeof(Buffer), false, EFI_SUCCESS, 2 * sizeof(EFI_HANDLE)},
      {"exactly fits", ByProtocol, &kGuidA, nullptr, 2 * sizeof(EFI_HANDLE), false, EFI_SUCCESS,
       2 * sizeof(EFI_HANDLE)},
      {"too small", ByProtocol, &kGuidA, nullptr, sizeof(EFI_HANDLE), false, EFI_BUFFER_TOO_SMALL,
       2 * sizeof(EFI_HANDLE)},
      {"size query", ByProtocol, &kGuidA, nullptr, 0, true, EFI_BUFFER_TOO_SMALL, 2 * sizeof(EFI_HANDLE)},
      {"nobody has it", ByProtocol, &kGuidB, nullptr, sizeof(Buffer), false, EFI_NOT_FOUND, 0},
      {"no protocol", ByProtocol, nullptr, nullptr, sizeof(Buffer), false, EFI_INVALID_PARAMETER, sizeof(Buffer)},
      {"no buffer", ByProtocol, &kGuidA, nullptr, sizeof(Buffer), true, EFI_INVALID_PARAMETER, sizeof(Buffer)},
      {"unknown registration", ByRegisterNotify, nullptr, BogusKey, sizeof(Buffer), false, EFI_INVALID_PARAMETER,
       sizeof(Buffer)},
      {"unknown search type", 7, &kGuidA, nullptr, sizeof(Buffer), false, EFI_INVALID_PARAMETER, sizeof(Buffer)},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Clears what the previous case wrote, so the null check after a failure shows that not even a
    // part of the answer was stored. With room for one handle and two matches, the buffer stays
    // empty.
    std::fill(std::begin(Buffer), std::end(Buffer), nullptr);
    UINTN Size = Each.Size;
    EXPECT_EQ(Bs()->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(Each.SearchType), Each.Protocol, Each.Key, &Size,
                                 Each.NoBuffer ? nullptr : Buffer),
              Each.Expected);
    EXPECT_EQ(Size, Each.SizeAfter);
    if (Each.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Buffer[0], H1);
      EXPECT_EQ(Buffer[1], H2);
    } else {
      EXPECT_EQ(Buffer[0], nullptr);
    }
  }
  EXPECT_EQ(Bs()->LocateHandle(AllHandles, nullptr, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);

  // Both outputs begin with values that are not empty, so the checks below can tell that the
  // failed search reset them.
  UINTN Count = 5;
  EFI_HANDLE *Pool = Buffer;
  EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &kGuidB, nullptr, &Count, &Pool), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Pool, nullptr);
  EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, nullptr, &Pool), EFI_INVALID_PARAMETER);
  VOID *Found = &Interface;
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidB, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  // kGuidA exists, but the key is no known registration, and a bad key is refused instead of being
  // ignored.
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, BogusKey, &Found), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleIsAllOrNothing)
{
  // The variable arguments are pairs of GUID and interface, closed by a null pointer that ends the
  // list.
  int A = 0, Bi = 0, C = 0;
  const auto Path = PathOf({0x11});
  const auto Before = Locate(AllHandles, nullptr);

  // A duplicate GUID in the list undoes what went before.
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &A, &kGuidB, &Bi, &kGuidA, &C, nullptr),
            EFI_INVALID_PARAMETER);
  // The first two pairs could be installed before the third one failed. A null handle and an
  // unchanged list show that the handle made for them was taken back as well.
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Locate(AllHandles, nullptr), Before);

  ASSERT_EQ(
      Bs()->InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &A, &gEfiDevicePathProtocolGuid, Path.data(), nullptr),
      EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  VOID *Out = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Out), EFI_SUCCESS);
  // The database returns the very address it was given, so Path has to stay alive and unmoved for
  // the rest of the test.
  EXPECT_EQ(Out, Path.data());

  // The same device path again, even in another buffer, is refused.
  const auto Copy = PathOf({0x11});
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(
      Bs()->InstallMultipleProtocolInterfaces(&Second, &kGuidB, &Bi, &gEfiDevicePathProtocolGuid, Copy.data(), nullptr),
      EFI_ALREADY_STARTED);
  // kGuidB comes ahead of the path in that list, so the refusal must also leave no handle that
  // carries kGuidB alone.
  EXPECT_EQ(Second, nullptr);
  EXPECT_TRUE(Locate(ByProtocol, &kGuidB).empty());
  // A longer path is another device.
  const auto Longer = PathOf({0x11, 0x22});
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Second, &gEfiDevicePathProtocolGuid, Longer.data(), nullptr),
            EFI_SUCCESS);

  // Onto an existing handle: a failure keeps what the handle had.
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kGuidC, &C, &kGuidA, &A, nullptr), EFI_INVALID_PARAMETER);
  // In the failed list kGuidC came first and kGuidA was the duplicate. The new kGuidC has to be
  // gone while the older kGuidA remains, so undoing is limited to what the call itself added.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kGuidC, &Out), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kGuidA, &Out), EFI_SUCCESS);
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(nullptr, &kGuidA, &A, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, UninstallMultipleRestoresOnFailure)
{
  int A = 0, Bi = 0, Wrong = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &A, &kGuidB, &Bi, nullptr), EFI_SUCCESS);
  // The first pair is right and the second names a wrong interface, so kGuidA has to be back on
  // the handle afterwards. The list call reports EFI_INVALID_PARAMETER where a single uninstall
  // with a wrong interface gives EFI_NOT_FOUND.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &kGuidA, &A, &kGuidB, &Wrong, nullptr),
            EFI_INVALID_PARAMETER);
  ASSERT_TRUE(B().Protocols().IsValidHandle(Handle));
  VOID *Out = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kGuidA, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &A);
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kGuidB, &Out), EFI_SUCCESS);

  // The order of the list need not follow the order of installing. Once both pairs are gone, the
  // handle is freed.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &kGuidB, &Bi, &kGuidA, &A, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(B().Protocols().IsValidHandle(Handle));
}

TEST_F(ProtocolDatabaseTest, NotifyRegistrationSeesEachNewHandleOnce)
{
  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  // The counter is passed as the context, so each run of CountNotify adds to this test's own
  // object.
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&kGuidA, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(Bs()->RegisterProtocolNotify(&kGuidA, nullptr, &Registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->RegisterProtocolNotify(nullptr, Event, &Registration), EFI_INVALID_PARAMETER);

  // Nothing new yet.
  EFI_HANDLE Next = nullptr;
  UINTN Size = sizeof(Next);
  // The registration acts as a queue of news. An empty queue is EFI_NOT_FOUND, which differs from
  // the EFI_INVALID_PARAMETER of an unknown registration.
  EXPECT_EQ(Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next), EFI_NOT_FOUND);

  int A1 = 0, A2 = 0, A3 = 0, Other = 0;
  EFI_HANDLE H1 = NewHandle(kGuidA, &A1);
  NewHandle(kGuidB, &Other);
  EFI_HANDLE H2 = NewHandle(kGuidA, &A2);
  // Three handles were made but two carry kGuidA; the one with kGuidB does not signal the event.
  EXPECT_EQ(Count.Calls, 2);

  // A buffer too small takes nothing away.
  Size = 0;
  EXPECT_EQ(Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Two handles are waiting, yet the size asked for is that of one, because this search hands out
  // a single handle per call.
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  // Each successful call takes one handle off the queue, oldest first. The size is set again
  // before each call since the service writes to it.
  for (EFI_HANDLE Expected : {H1, H2}) {
    Size = sizeof(Next);
    EXPECT_EQ(Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next), EFI_SUCCESS);
    EXPECT_EQ(Next, Expected);
  }
  Size = sizeof(Next);
  EXPECT_EQ(Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next), EFI_NOT_FOUND);

  // A reinstall is news again; LocateProtocol hands out the new interface.
  ASSERT_EQ(Bs()->ReinstallProtocolInterface(H1, &kGuidA, &A1, &A3), EFI_SUCCESS);
  EXPECT_EQ(Count.Calls, 3);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A3);
  // LocateProtocol with a registration draws on the same queue as LocateHandle, so the reinstall
  // is reported once and then used up.
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, Registration, &Interface), EFI_NOT_FOUND);

  // A handle gone before it was looked at is not reported.
  EFI_HANDLE H3 = NewHandle(kGuidA, &A1);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(H3, &kGuidA, &A1), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, Registration, &Interface), EFI_NOT_FOUND);
  Bs()->CloseEvent(Event);
}

TEST_F(ProtocolDatabaseTest, NotifyOfMultipleInstallComesAfterEveryInterface)
{
  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&kGuidA, Event, &Registration), EFI_SUCCESS);
  bool SawB = false;
  // Runs inside the notification and asks at that moment whether the reported handle already has
  // kGuidB. The captures are references, so the lambda sees the Registration filled in above and
  // writes to the SawB of the test.
  Count.OnNotify = [&] {
    EFI_HANDLE Next = nullptr;
    UINTN Size = sizeof(Next);
    VOID *Out = nullptr;
    if (Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next) == EFI_SUCCESS) {
      SawB = Bs()->HandleProtocol(Next, &kGuidB, &Out) == EFI_SUCCESS;
    }
  };
  int A = 0, Bi = 0;
  EFI_HANDLE Handle = nullptr;
  // kGuidA comes first in the list. If the event were signalled right after that install, kGuidB
  // would be missing in the callback and SawB would stay false.
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &A, &kGuidB, &Bi, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count.Calls, 1);
  EXPECT_TRUE(SawB);
  Bs()->CloseEvent(Event);
}

TEST_F(ProtocolDatabaseTest, ClosedEventEndsItsRegistration)
{
  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Count, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&kGuidA, Event, &Registration), EFI_SUCCESS);
  int A = 0;
  // This handle is never fetched, so news is still waiting when the event is closed. The refusals
  // below then mean that the registration itself has ended, not that its queue is empty.
  NewHandle(kGuidA, &A);
  ASSERT_EQ(Count.Calls, 1);
  ASSERT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
  EFI_HANDLE Next = nullptr;
  UINTN Size = sizeof(Next);
  EXPECT_EQ(Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next), EFI_INVALID_PARAMETER);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(&kGuidA, Registration, &Interface), EFI_INVALID_PARAMETER);
  // An install after the close must not reach the old context, hence the call count stays at 1.
  NewHandle(kGuidA, &A);
  EXPECT_EQ(Count.Calls, 1);
  Size = sizeof(Next);
  EXPECT_EQ(Bs()->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Next), EFI_INVALID_PARAMETER);
  // A closed event is no valid event any more and cannot carry a new registration.
  EXPECT_EQ(Bs()->RegisterProtocolNotify(&kGuidA, Event, &Registration), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, LocateDevicePathFindsTheLongestPrefix)
{
  const auto P1 = PathOf({0x11});
  const auto P12 = PathOf({0x11, 0x22});
  const auto P3 = PathOf({0x33});
  int Interface = 0;
  EFI_HANDLE H1 = nullptr, H12 = nullptr, H3 = nullptr;
  // H1 also gets kGuidA, the one handle here to have both. This lets a query limited to kGuidA
  // pass over the longer match on H12.
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&H1, &gEfiDevicePathProtocolGuid, P1.data(), &kGuidA, &Interface,
                                                    nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&H12, &gEfiDevicePathProtocolGuid, P12.data(), nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&H3, &gEfiDevicePathProtocolGuid, P3.data(), nullptr), EFI_SUCCESS);

  std::vector<UINT8> ShortNode = PathOf({0x11});
  // Inserted just ahead of the 4-byte end node. Its length of 2 is less than the 4-byte node
  // header, so it cannot be stepped over by its own length and the walk has to stop there.
  ShortNode.insert(ShortNode.end() - 4, {HARDWARE_DEVICE_PATH, 0x01, 2, 0});
  struct Case {
    const char *Name;
    std::vector<UINT8> Query;
    const EFI_GUID *Protocol;
    EFI_HANDLE Expected;
    size_t Consumed; // bytes the caller's pointer moves on
  };
  // Take the query 11 22 44: H1 matches 5 bytes and H12 matches 10, so H12 wins and the pointer
  // ends on node 44. Limited to kGuidA, H12 drops out and H1 answers with 5. For the query 11
  // alone, H12 is longer than the query and thus no prefix of it.
  const Case Cases[] = {
      {"longer than every handle", PathOf({0x11, 0x22, 0x44}), &gEfiDevicePathProtocolGuid, H12, 10},
      {"exact", PathOf({0x11, 0x22}), &gEfiDevicePathProtocolGuid, H12, 10},
      {"shorter than a handle's path", PathOf({0x11}), &gEfiDevicePathProtocolGuid, H1, 5},
      {"shorter match only", PathOf({0x11, 0x55}), &gEfiDevicePathProtocolGuid, H1, 5},
      {"other branch", PathOf({0x33}), &gEfiDevicePathProtocolGuid, H3, 5},
      {"limited to the protocol", PathOf({0x11, 0x22, 0x44}), &kGuidA, H1, 5},
      {"first instance only", PathOf({0x11, 0x22}, true), &gEfiDevicePathProtocolGuid, H12, 10},
      {"node too short ends the walk", ShortNode, &gEfiDevicePathProtocolGuid, H1, 5},
      {"no match", PathOf({0x66}), &gEfiDevicePathProtocolGuid, nullptr, 0},
      {"protocol nobody has", PathOf({0x11}), &kGuidC, nullptr, 0},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // The service takes a non-const path and moves the pointer, so it works on a copy and the
    // offset is measured from the copy's start.
    auto Query = Each.Query;
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Query.data());
    EFI_HANDLE Device = nullptr;
    const EFI_STATUS Status = Bs()->LocateDevicePath(Each.Protocol, &Path, &Device);
    EXPECT_EQ(Status, Each.Expected == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS);
    EXPECT_EQ(Device, Each.Expected);
    // The pointer moves past the nodes that matched and stays at the start when nothing did.
    EXPECT_EQ(reinterpret_cast<UINT8 *>(Path) - Query.data(), static_cast<std::ptrdiff_t>(Each.Consumed));
  }
  auto Query = PathOf({0x11});
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Query.data());
  EFI_DEVICE_PATH_PROTOCOL *NoPath = nullptr;
  EFI_HANDLE Device = nullptr;
  // Each call leaves out one thing: the protocol, the pointer to the path, the path itself and the
  // place for the device.
  EXPECT_EQ(Bs()->LocateDevicePath(nullptr, &Path, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, nullptr, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &NoPath, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Path, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, LocateDevicePathFollowsPathsThatChangeOrGo)
{
  // Hides the fixture's Locate within this test. The query is taken by value, which gives the
  // service a writable buffer of its own, and any error comes back as a null handle.
  auto Locate = [&](std::vector<UINT8> Query) {
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Query.data());
    EFI_HANDLE Device = nullptr;
    return EFI_ERROR(Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Path, &Device)) ? nullptr : Device;
  };
  const auto P1 = PathOf({0x11});
  const auto P1Again = PathOf({0x11});
  const auto P2 = PathOf({0x22});
  const auto Bare = PathOf({});
  // Two handles may carry one path when installed one protocol at a time: the older one
  // answers until its path goes.
  EFI_HANDLE Older = NewHandle(gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(P1.data()));
  // The single install accepts a path that another handle already has, whereas the list install
  // refuses it with EFI_ALREADY_STARTED.
  EFI_HANDLE Newer = NewHandle(gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(P1Again.data()));
  EXPECT_EQ(Locate(PathOf({0x11, 0x44})), Older);
  int Keep = 0;
  // Gives the older handle a second protocol, so it loses its path below without being freed. The
  // search then has to follow the path and not the life of the handle.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Older, &kGuidA, EFI_NATIVE_INTERFACE, &Keep), EFI_SUCCESS);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Older, &gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(P1.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Locate(PathOf({0x11, 0x44})), Newer);
  // A replaced path is found by its new bytes only.
  ASSERT_EQ(Bs()->ReinstallProtocolInterface(Newer, &gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(P1Again.data()),
                                             const_cast<UINT8 *>(P2.data())),
            EFI_SUCCESS);
  // The reinstall swapped the stored path from 11 to 22. A search still working with the old bytes
  // would answer Newer here.
  EXPECT_EQ(Locate(PathOf({0x11})), nullptr);
  EXPECT_EQ(Locate(PathOf({0x22})), Newer);
  // A handle whose path is an end node alone is a prefix of every path.
  EFI_HANDLE Root = NewHandle(gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(Bare.data()));
  EXPECT_EQ(Locate(PathOf({0x11})), Root);
  // Root matches with no nodes and Newer with one, so the longer match wins although both are
  // prefixes.
  EXPECT_EQ(Locate(PathOf({0x22, 0x33})), Newer);
  // A handle that goes takes its path with it.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Newer, &gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(P2.data())),
            EFI_SUCCESS);
  // With Newer gone, the query falls back to the empty path of Root instead of failing.
  EXPECT_EQ(Locate(PathOf({0x22})), Root);
}

TEST_F(ProtocolDatabaseTest, ImageCleanUpRemovesItsRecordsAndHandle)
{
  int Interface = 0, Mark = 0;
  EFI_HANDLE Image = NewHandle(kMarker, &Mark);
  EFI_HANDLE Other = NewHandle(kMarker, &Mark);
  EFI_HANDLE Child = NewHandle(kMarker, &Mark);
  EFI_HANDLE H = NewHandle(kGuidA, &Interface);
  SetName(Image, "I");
  SetName(Other, "O");
  SetName(Child, "C");
  VOID *Out = nullptr;
  ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, Image, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, Other, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(Bs()->OpenProtocol(H, &kGuidA, &Out, Other, Child, kChild), EFI_SUCCESS);
  // Removes records by their agent alone. The two opens made by Other on the same protocol stay,
  // in their old order.
  B().Protocols().CloseOpensByAgent(Image);
  EXPECT_EQ(Records(H, kGuidA), "O/-/02/1 O/C/08/1");
  // A destroyed handle leaves no record that names it.
  B().Protocols().DestroyHandle(Child);
  EXPECT_FALSE(B().Protocols().IsValidHandle(Child));
  // Child was named as a controller in O/C/08/1, so that record goes and the get record of the
  // same agent stays.
  EXPECT_EQ(Records(H, kGuidA), "O/-/02/1");
  // Other still has a get record on this handle, and destroying it goes through all the same.
  B().Protocols().DestroyHandle(H);
  EXPECT_FALSE(B().Protocols().IsValidHandle(H));
  EXPECT_TRUE(Locate(ByProtocol, &kGuidA).empty());
}

TEST_F(ProtocolDatabaseTest, InjectedFaultsReachTheCaller)
{
  int Interface = 0;
  // The armed status comes back from the next install, and the one after it works again, so the
  // fault is used up by a single call.
  B().Faults().Arm("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &kGuidA, EFI_NATIVE_INTERFACE, &Interface), EFI_OUT_OF_RESOURCES);
  // The failed call must leave the handle null. The retry passes the same variable, and a value
  // left in it would be taken for an existing handle.
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &kGuidA, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
}

} // namespace
} // namespace Host::Test

// The IPsec2 double that the IP drivers' tests install: what each action hands back,
// what it records, and how it keeps count of its recycle events.
#include "Events.h"
#include "IpSecDouble.h"
#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <cstring>

namespace Host::Test {
namespace {

using Bytes = std::vector<UINT8>;

// An IPv4 header in network order: protocol 17, 10.0.0.1 to 10.0.0.2, total Length.
Bytes Header(UINT16 Length, UINT8 Id = 1)
{
  // 0x45 is version 4 with a header of 5 words, 20 bytes. Length goes in high byte first, so 40
  // becomes 0, 40; Id fills only the low byte of its field, and the checksum stays 0.
  return {0x45, 0, UINT8(Length >> 8), UINT8(Length), 0, Id, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
}

// Call fills the members with fresh input and leaves the outcome in the same members, so a test
// must look at one call's results before it makes the next.
class IpSecDoubleTest : public BoardTest {
protected:
  IpSecDoubleTest() : Double_(B()) {}

  // A call as the IPv4 driver makes it, over two fragments of 6 and 10 bytes and 4 bytes
  // of options; what came back is left in the members.
  EFI_STATUS Call(EFI_IPSEC_TRAFFIC_DIR Direction, bool Ext = true)
  {
    // The length of 40 covers the 20-byte header, 4 bytes of options and the 6 and 10 bytes of
    // payload.
    Head_ = Header(40);
    Options_ = {1, 1, 1, 0};
    First_ = {1, 2, 3, 4, 5, 6};
    Second_ = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Given_[0] = {UINT32(First_.size()), First_.data()};
    Given_[1] = {UINT32(Second_.size()), Second_.data()};
    // Table_ starts out pointing at Given_, so finding it unchanged afterwards means that the
    // caller's own table was handed back.
    Table_ = Given_;
    Count_ = 2;
    OptionsOut_ = Options_.data();
    OptionsLength_ = UINT32(Options_.size());
    Last_ = 17;
    // A value that is not null and not a real event. If Recycle_ is null after the call, the
    // double must have written it.
    Recycle_ = reinterpret_cast<EFI_EVENT>(1);
    EFI_IPSEC2_PROTOCOL *P = Double_.Protocol();
    // Process and ProcessExt take the same arguments, so the choice between them is made right at
    // the call.
    return (Ext ? P->ProcessExt : P->Process)(P, Nic_, 4, Head_.data(), &Last_, &OptionsOut_, &OptionsLength_, &Table_,
                                              &Count_, Direction, &Recycle_);
  }

  // Joins the returned fragments in table order, so payloads can be compared however they were
  // cut.
  Bytes Returned() const
  {
    Bytes All;
    for (UINT32 Index = 0; Index < Count_; Index++) {
      const auto *P = static_cast<const UINT8 *>(Table_[Index].FragmentBuffer);
      All.insert(All.end(), P, P + Table_[Index].FragmentLength);
    }
    return All;
  }

  IpSecDouble Double_;
  // A made-up handle that is passed along and compared, but never looked into here.
  EFI_HANDLE Nic_ = reinterpret_cast<EFI_HANDLE>(0x1234);
  Bytes Head_, Options_, First_, Second_;
  EFI_IPSEC_FRAGMENT_DATA Given_[2] = {};
  EFI_IPSEC_FRAGMENT_DATA *Table_ = nullptr;
  UINT32 Count_ = 0;
  VOID *OptionsOut_ = nullptr;
  UINT32 OptionsLength_ = 0;
  UINT8 Last_ = 0;
  EFI_EVENT Recycle_ = nullptr;
};

// Merely building the double must not publish it, so that a test can choose when IPsec appears.
// The lookups before, during and after check this, and a second Install is refused while the first
// still stands.
TEST_F(IpSecDoubleTest, InstalledWhenTheTestSaysAndFoundByItsGuid)
{
  VOID *Found = nullptr;
  EXPECT_EQ(B().Protocols().LocateProtocol(&gEfiIpSec2ProtocolGuid, nullptr, &Found), EFI_NOT_FOUND);
  ASSERT_EQ(Double_.Install(), EFI_SUCCESS);
  EXPECT_EQ(Double_.Install(), EFI_ALREADY_STARTED);
  ASSERT_EQ(B().Protocols().LocateProtocol(&gEfiIpSec2ProtocolGuid, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Double_.Protocol());
  ASSERT_EQ(Double_.Uninstall(), EFI_SUCCESS);
  EXPECT_EQ(B().Protocols().LocateProtocol(&gEfiIpSec2ProtocolGuid, nullptr, &Found), EFI_NOT_FOUND);
}

TEST_F(IpSecDoubleTest, EachActionHandsBackWhatItSaysAndEveryCallIsRecorded)
{
  // Sets the status that the Fail action will return when the script reaches it.
  Double_.SetFailure(EFI_SECURITY_VIOLATION);
  // One action is used up per call, in order. The fifth call below finds the script empty and gets
  // the default.
  Double_.Script({IpSecDouble::Action::PassThrough, IpSecDouble::Action::Recut, IpSecDouble::Action::Fail,
                  IpSecDouble::Action::Tunnel});
  const Bytes Payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  // Passed through: the same table, nothing to recycle.
  ASSERT_EQ(Call(EfiIPsecOutBound), EFI_SUCCESS);
  EXPECT_EQ(Table_, Given_);
  EXPECT_EQ(Count_, 2u);
  EXPECT_EQ(Recycle_, nullptr);
  EXPECT_EQ(OptionsOut_, Options_.data());

  // Copies cut at other places: the same bytes in 1, 2, 4, 8 and 1 byte pieces.
  ASSERT_EQ(Call(EfiIPsecInBound), EFI_SUCCESS);
  EXPECT_NE(Table_, Given_);
  ASSERT_EQ(Count_, 5u);
  // The sizes add up to 16, the same as 6 and 10. The 4-byte piece holds the values 4 to 7 and so
  // crosses the old border after 6, which makes callers cope with other cuts than their own.
  const UINT32 Sizes[] = {1, 2, 4, 8, 1};
  for (UINT32 Index = 0; Index < Count_; Index++) {
    EXPECT_EQ(Table_[Index].FragmentLength, Sizes[Index]);
    EXPECT_NE(Table_[Index].FragmentBuffer, First_.data());
  }
  EXPECT_EQ(Returned(), Payload);
  EXPECT_NE(Recycle_, nullptr);
  // Recutting changes the fragments and leaves the IP header as it was.
  EXPECT_EQ(Head_, Header(40));

  // A failure: its status, the table untouched.
  EXPECT_EQ(Call(EfiIPsecOutBound), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Table_, Given_);
  // A failed call hands out no memory, so there must be no event that a caller would have to
  // signal.
  EXPECT_EQ(Recycle_, nullptr);

  // Tunnel mode: a zero header, no options, the payload as the inner datagram.
  ASSERT_EQ(Call(EfiIPsecInBound), EFI_SUCCESS);
  // The whole 20-byte outer header is cleared in the caller's own buffer.
  EXPECT_EQ(Head_, Bytes(20, 0));
  EXPECT_EQ(OptionsOut_, nullptr);
  EXPECT_EQ(OptionsLength_, 0u);
  EXPECT_EQ(Returned(), Payload);
  EXPECT_NE(Recycle_, nullptr);

  // The default after the script; Process is recorded as such.
  ASSERT_EQ(Call(EfiIPsecOutBound, false), EFI_SUCCESS);
  EXPECT_EQ(Table_, Given_);

  // The records must hold copies of the input: Head_ was cleared in tunnel mode and every member
  // is refilled by each call, yet all five records still have to match the original values.
  const std::vector<IpSecDouble::Call> &Calls = Double_.Calls();
  ASSERT_EQ(Calls.size(), 5u);
  const IpSecDouble::Action Taken[] = {IpSecDouble::Action::PassThrough, IpSecDouble::Action::Recut,
                                       IpSecDouble::Action::Fail, IpSecDouble::Action::Tunnel,
                                       IpSecDouble::Action::PassThrough};
  const EFI_IPSEC_TRAFFIC_DIR Directions[] = {EfiIPsecOutBound, EfiIPsecInBound, EfiIPsecOutBound, EfiIPsecInBound,
                                              EfiIPsecOutBound};
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    SCOPED_TRACE(Index);
    const IpSecDouble::Call &C = Calls[Index];
    EXPECT_EQ(C.Taken, Taken[Index]);
    EXPECT_EQ(C.Direction, Directions[Index]);
    // The last call, index 4, is the one that went through Process.
    EXPECT_EQ(C.Ext, Index != 4);
    EXPECT_EQ(C.Nic, Nic_);
    EXPECT_EQ(C.IpVersion, 4);
    EXPECT_EQ(C.LastHead, 17);
    EXPECT_EQ(C.Header, Header(40)) << "recorded as it came, before tunnel mode zeroed it";
    EXPECT_EQ(C.Options, (Bytes{1, 1, 1, 0}));
    ASSERT_EQ(C.Fragments.size(), 2u);
    EXPECT_EQ(C.Fragments[0], First_);
    EXPECT_EQ(C.Fragments[1], Second_);
  }
}

// Two calls hand out two separate events. The count of recycled buffers goes from 0 to 1 to 2, and
// AllRecycledOnce holds just at that last point: before it a buffer is still out, and after it a
// second signal of the first event spoils the result.
TEST_F(IpSecDoubleTest, EveryRecycleEventIsCountedAndASecondSignalIsSeen)
{
  Double_.SetDefault(IpSecDouble::Action::Recut);
  ASSERT_EQ(Call(EfiIPsecInBound), EFI_SUCCESS);
  const EFI_EVENT First = Recycle_;
  ASSERT_EQ(Call(EfiIPsecOutBound), EFI_SUCCESS);
  const EFI_EVENT Second = Recycle_;
  EXPECT_NE(First, Second);
  EXPECT_EQ(Double_.HandedOut(), 2u);
  EXPECT_EQ(Double_.Recycled(), 0u);
  EXPECT_FALSE(Double_.AllRecycledOnce());

  ASSERT_EQ(B().Events().SignalEvent(First), EFI_SUCCESS);
  EXPECT_EQ(Double_.Recycled(), 1u);
  EXPECT_FALSE(Double_.AllRecycledOnce());
  ASSERT_EQ(B().Events().SignalEvent(Second), EFI_SUCCESS);
  EXPECT_TRUE(Double_.AllRecycledOnce());

  // The repeated signal itself succeeds. It is the double's own count that reveals it.
  ASSERT_EQ(B().Events().SignalEvent(First), EFI_SUCCESS);
  EXPECT_EQ(Double_.SignalledTwice(), 1u);
  EXPECT_FALSE(Double_.AllRecycledOnce());
}

// Drivers may either read the flag or wait for the event, so switching IPsec off must do both.
// Switching it on again is checked through the flag alone.
TEST_F(IpSecDoubleTest, DisabledFlagCanBeSetAndItsEventIsSignalled)
{
  EFI_IPSEC2_PROTOCOL *P = Double_.Protocol();
  EXPECT_EQ(P->DisabledFlag, FALSE);
  ASSERT_NE(P->DisabledEvent, nullptr);
  EXPECT_EQ(B().Events().CheckEvent(P->DisabledEvent), EFI_NOT_READY);
  Double_.SetDisabled(true);
  EXPECT_EQ(P->DisabledFlag, TRUE);
  EXPECT_EQ(B().Events().CheckEvent(P->DisabledEvent), EFI_SUCCESS);
  Double_.SetDisabled(false);
  EXPECT_EQ(P->DisabledFlag, FALSE);
}

TEST_F(IpSecDoubleTest, MissingArgumentsAreRefusedAndNotRecorded)
{
  EFI_IPSEC2_PROTOCOL *P = Double_.Protocol();
  UINT8 Head[20] = {};
  UINT8 Last = 17;
  VOID *Options = nullptr;
  UINT32 Length = 0;
  EFI_IPSEC_FRAGMENT_DATA *Table = nullptr;
  // Count promises one fragment while Table is null, so the second call below is refused even
  // though its protocol and header are given.
  UINT32 Count = 1;
  EFI_EVENT Recycle = nullptr;
  EXPECT_EQ(P->ProcessExt(nullptr, Nic_, 4, Head, &Last, &Options, &Length, &Table, &Count, EfiIPsecInBound, &Recycle),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->ProcessExt(P, Nic_, 4, Head, &Last, &Options, &Length, &Table, &Count, EfiIPsecInBound, &Recycle),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->ProcessExt(P, Nic_, 4, nullptr, &Last, &Options, &Length, &Table, &Count, EfiIPsecInBound, &Recycle),
            EFI_INVALID_PARAMETER);
  // Arguments are checked before recording, so a refused call does not shift the indexes of the
  // calls a test looks at.
  EXPECT_TRUE(Double_.Calls().empty());
}

} // namespace
} // namespace Host::Test

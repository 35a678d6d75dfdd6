// Input: crafted frames through the service's receive, each followed by a good one that
// proves the receive is still armed; reassembly orders, overlaps and bounds; IPsec.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include "Delivery.h"
#include "Instance.h"

#include <Library/NetLib.h>
#include <Library/UefiLib.h>

#include <string>

namespace {

using namespace Host::Test;

constexpr UINT32 kLocal = Ip(10, 9, 0, 2);
constexpr UINT32 kPeer = Ip(10, 9, 0, 1);

// What one call of the delivery probe saw, with the payload copied so it outlives the packet.
struct Delivery {
  UINT8 Protocol;
  Bytes Payload;
};
// Global because the probe is a plain function without a context argument. The fixture empties it
// before each test.
std::vector<Delivery> gDelivered;

// Copies the payload out through the packet buffer routines, since a reassembled datagram can lie
// in several blocks and has no single pointer to its data.
VOID Probe(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  Bytes Payload(Packet->TotalSize);
  PacketBufferCopyOut(Packet, 0, Packet->TotalSize, Payload.data());
  gDelivered.push_back({Header->Protocol, Payload});
}

// The defaults describe a whole UDP datagram for this host. Offset is in bytes and must be a
// multiple of 8, and Options must fill whole 4-byte words, because Frame divides both down to
// header units.
struct FrameFields {
  UINT16 Id = 1;
  UINT32 Offset = 0;
  bool MoreFragments = false;
  bool DontFragment = false;
  UINT8 Protocol = 17;
  UINT32 Dst = kLocal;
  Bytes Options;
};

// Bytes rise by 3 and repeat after 256, and 1480 is not a multiple of 256. A fragment placed at
// the wrong 1480-byte step therefore changes the content: byte 1480 differs from byte 0 by 88.
Bytes Payload(size_t Length, UINT8 Seed)
{
  Bytes Out(Length);
  for (size_t Index = 0; Index < Length; Index++) {
    Out[Index] = (UINT8)(Seed + Index * 3);
  }
  return Out;
}

// The sum is not complemented: a header with its correct checksum in place gives 0xFFFF.
UINT16 FoldedSum(const Bytes &Header)
{
  return BlockChecksum(Header.data(), (UINT32)Header.size());
}

Bytes Frame(const FrameFields &Fields, const Bytes &Data)
{
  const size_t HeadLen = 20 + Fields.Options.size();
  const size_t Total = HeadLen + Data.size();
  Bytes F(Total);
  F[0] = (UINT8)(0x40 | (HeadLen / 4));
  F[2] = (UINT8)(Total >> 8);
  F[3] = (UINT8)Total;
  F[4] = (UINT8)(Fields.Id >> 8);
  F[5] = (UINT8)Fields.Id;
  // The offset is stored in units of 8 bytes below the flag bits: offset 1480 with more fragments
  // to come is 185 | 0x2000 = 0x20B9.
  const UINT16 Fragment =
      (UINT16)(Fields.Offset / 8 | (Fields.MoreFragments ? 0x2000 : 0) | (Fields.DontFragment ? 0x4000 : 0));
  F[6] = (UINT8)(Fragment >> 8);
  F[7] = (UINT8)Fragment;
  F[8] = 64;
  F[9] = Fields.Protocol;
  const UINT32 Addresses[] = {kPeer, Fields.Dst};
  for (int Which = 0; Which < 2; Which++) {
    for (int Byte = 0; Byte < 4; Byte++) {
      F[12 + Which * 4 + Byte] = (UINT8)(Addresses[Which] >> (24 - 8 * Byte));
    }
  }
  std::copy(Fields.Options.begin(), Fields.Options.end(), F.begin() + 20);
  // Covers the header with its options but not the data, and is taken while the checksum field is
  // still zero.
  const UINT16 Checksum = (UINT16)~BlockChecksum(F.data(), (UINT32)HeadLen);
  std::memcpy(&F[10], &Checksum, 2);
  std::copy(Data.begin(), Data.end(), F.begin() + (ptrdiff_t)HeadLen);
  return F;
}

class InputTest : public LinkFixture {
protected:
  InputTest()
  {
    gDelivered.clear();
    gIpv4DeliveryProbe = Probe;
    Configure(kLocal, 0xFFFFFF00u);
    EXPECT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  }
  ~InputTest() override
  {
    // The globals are cleared here because they outlive the fixture. The IPsec doubles are locals
    // of the test bodies, so by now mIpSec would point at an object that is gone.
    gIpv4DeliveryProbe = nullptr;
    mIpSec = nullptr;
    IpSec2Installed = FALSE;
    // A queued fragment keeps its received frame, so the table has to be emptied before the frames
    // are counted.
    FlushReassemblyTable(&Sb.ReassemblyTable);
    EXPECT_EQ(Mnp.Unrecycled(), 0u);
  }
  void Receive(const Bytes &F) { ASSERT_TRUE(Mnp.Deliver(F)) << "the receive is not armed"; }
  // A good datagram arrives and is delivered.
  void ExpectStillReceiving()
  {
    const size_t Before = gDelivered.size();
    const Bytes Data = Payload(33, 0x77);
    FrameFields Fields;
    // An identification that the tests' own fragments do not use, so this datagram cannot join a
    // partial one left in the table.
    Fields.Id = 0x7777;
    Receive(Frame(Fields, Data));
    ASSERT_EQ(gDelivered.size(), Before + 1);
    EXPECT_EQ(gDelivered.back().Payload, Data);
  }
};

TEST_F(InputTest, CraftedFramesAreDroppedOrAcceptedAndTheReceiveStaysArmed)
{
  const Bytes Data = Payload(100, 1);
  const Bytes Whole = Payload(3000, 2);
  // Cuts a piece out of Whole. Overlapping pieces therefore carry the same bytes, and the cases
  // show that nothing is doubled or lost, not which copy was kept.
  auto Fragment = [&](UINT32 Offset, UINT32 Length, bool More, UINT16 Id = 9) {
    FrameFields Fields;
    Fields.Id = Id;
    Fields.Offset = Offset;
    Fields.MoreFragments = More;
    return Frame(Fields, Bytes(Whole.begin() + Offset, Whole.begin() + Offset + Length));
  };
  Bytes FillBytes = Frame({}, Data);
  // The frame is now 124 bytes while its total length still says 120; the four extra bytes must
  // not reach the payload.
  FillBytes.insert(FillBytes.end(), {0, 0, 0, 0});
  Bytes Truncated = Frame({}, Data);
  // One byte fewer than the total length promises: 119 of 120.
  Truncated.resize(Truncated.size() - 1);
  Bytes BadChecksum = Frame({}, Data);
  BadChecksum[10] ^= 0x01;
  Bytes ZeroedChecksum = Frame({}, Data);
  // The TTL is changed as well, so the header is really corrupt. Reading a zero field as "no
  // checksum given" would let it through.
  ZeroedChecksum[8] = 1;
  ZeroedChecksum[10] = ZeroedChecksum[11] = 0;
  // A header whose correct checksum is 0: the identification makes the other words sum
  // to all ones.
  Bytes ChecksumZero = Frame({}, Data);
  ChecksumZero[4] = ChecksumZero[5] = ChecksumZero[10] = ChecksumZero[11] = 0;
  const UINT16 Rest = FoldedSum(Bytes(ChecksumZero.begin(), ChecksumZero.begin() + 20));
  // The identification is chosen as the complement of the other words' sum: a Rest of 0x1234 would
  // give 0xEDCB, and together they make 0xFFFF. The right checksum is then 0, which must be
  // accepted, unlike the zero field above.
  const UINT16 Id = (UINT16)(0xFFFF - Rest);
  std::memcpy(&ChecksumZero[4], &Id, 2);
  ASSERT_EQ(FoldedSum(Bytes(ChecksumZero.begin(), ChecksumZero.begin() + 20)), 0xFFFF);
  FrameFields DontFragment;
  DontFragment.MoreFragments = true;
  DontFragment.DontFragment = true;
  FrameFields NotForUs;
  NotForUs.Dst = Ip(10, 9, 0, 3);
  Bytes BadVersion = Frame({}, Data);
  // Version 6 in the high nibble, with the header length left at 5 words.
  BadVersion[0] = 0x65;

  struct Case {
    const char *Name;
    std::vector<Bytes> Frames;
    std::vector<Bytes> Delivered;
  };
  // Frames arrive in the order listed. 1001 is not a multiple of 8, so no later fragment could
  // start where that one ends. In OverlapCut the second piece covers 1000 to 2480 and shares 480
  // bytes with the first. In CoveredFragmentReplaced the queued bytes 1480 to 1488 lie wholly
  // inside the later piece 0 to 2960.
  const Case Cases[] = {
      {"FillBytesTrimmed", {FillBytes}, {Data}},
      {"Short", {Bytes(10, 0x45)}, {}},
      {"ShorterThanItsTotalLength", {Truncated}, {}},
      {"BadChecksum", {BadChecksum}, {}},
      {"CorruptedHeaderWithAZeroChecksumField", {ZeroedChecksum}, {}},
      {"ValidHeaderWhoseChecksumIsZero", {ChecksumZero}, {Data}},
      {"BadVersion", {BadVersion}, {}},
      {"NotForThisHost", {Frame(NotForUs, Data)}, {}},
      {"DontFragmentFragment", {Frame(DontFragment, Bytes(96, 1))}, {}},
      {"NonLastFragmentOf1001Bytes", {Fragment(0, 1001, true)}, {}},
      {"SecondThirdFirst",
       {Fragment(1480, 1480, true, 20), Fragment(2960, 40, false, 20), Fragment(0, 1480, true, 20)},
       {Whole}},
      {"DuplicateSecond",
       {Fragment(1480, 1480, true, 21), Fragment(1480, 1480, true, 21), Fragment(0, 1480, true, 21),
        Fragment(2960, 40, false, 21)},
       {Whole}},
      {"OverlapCut",
       {Fragment(0, 1480, true, 22), Fragment(1000, 1480, true, 22), Fragment(2480, 520, false, 22)},
       {Whole}},
      {"CoveredFragmentReplaced",
       {Fragment(1480, 8, true, 23), Fragment(0, 2960, true, 23), Fragment(2960, 40, false, 23)},
       {Whole}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    gDelivered.clear();
    for (const Bytes &F : C.Frames) {
      Receive(F);
    }
    ASSERT_EQ(gDelivered.size(), C.Delivered.size());
    for (size_t Index = 0; Index < C.Delivered.size(); Index++) {
      EXPECT_EQ(gDelivered[Index].Payload, C.Delivered[Index]);
    }
    ExpectStillReceiving();
    // Also holds for the refused fragments: they must not leave an empty entry behind.
    EXPECT_EQ(Sb.ReassemblyTable.EntryCount, 0u);
  }
}

TEST_F(InputTest, ABogusEndIsDiscardedWhenComplete)
{
  // The last fragment says 3000; the others reach 3008.
  const Bytes Whole = Payload(3008, 5);
  FrameFields First;
  First.Id = 30;
  First.MoreFragments = true;
  FrameFields Second = First;
  Second.Offset = 1480;
  FrameFields Last = First;
  Last.Offset = 2960;
  Last.MoreFragments = false;
  // The last fragment comes first and sets the end at 3000; the second then runs from 1480 to
  // 3008. The contradiction is settled when the first one fills the gap, and the whole datagram
  // goes, its frames included.
  Receive(Frame(Last, Bytes(Whole.begin() + 2960, Whole.begin() + 3000)));
  Receive(Frame(Second, Bytes(Whole.begin() + 1480, Whole.begin() + 3008)));
  Receive(Frame(First, Bytes(Whole.begin(), Whole.begin() + 1480)));
  EXPECT_TRUE(gDelivered.empty());
  EXPECT_EQ(Sb.ReassemblyTable.EntryCount, 0u);
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  ExpectStillReceiving();
}

TEST_F(InputTest, AFragmentFloodStaysWithinTheBounds)
{
  // First fragments of many datagrams: the oldest go beyond the entry bound.
  for (UINT16 Id = 1; Id <= 100; Id++) {
    FrameFields Fields;
    Fields.Id = Id;
    Fields.MoreFragments = true;
    Receive(Frame(Fields, Bytes(8, (UINT8)Id)));
    ASSERT_LE(Sb.ReassemblyTable.EntryCount, (UINT32)IPV4_REASSEMBLY_MAX_ENTRIES);
  }
  EXPECT_EQ(Sb.ReassemblyTable.EntryCount, (UINT32)IPV4_REASSEMBLY_MAX_ENTRIES);
  // Every entry holds one fragment, and each fragment keeps its frame, so frames and entries are
  // equal in number.
  EXPECT_EQ(Mnp.Unrecycled(), (size_t)IPV4_REASSEMBLY_MAX_ENTRIES);
  FlushReassemblyTable(&Sb.ReassemblyTable);
  EXPECT_EQ(Mnp.Unrecycled(), 0u);

  // Eight-byte pieces of one datagram, none adjacent: the datagram goes at the bound.
  for (UINT32 Index = 0; Index < IPV4_REASSEMBLY_MAX_FRAGMENTS + 10; Index++) {
    FrameFields Fields;
    Fields.Id = 500;
    // Offsets 8, 24, 40 and so on leave 8-byte gaps, and nothing starts at 0, so the datagram can
    // never complete and its fragment count just grows.
    Fields.Offset = 16 * Index + 8;
    Fields.MoreFragments = true;
    Receive(Frame(Fields, Bytes(8, 0x33)));
    ASSERT_LE(Mnp.Unrecycled(), (size_t)IPV4_REASSEMBLY_MAX_FRAGMENTS);
  }
  // Reaching the bound drops the datagram with its queued frames. What remains are the few pieces
  // that arrived afterwards and began a new entry.
  EXPECT_LT(Mnp.Unrecycled(), 20u);
  ExpectStillReceiving();

  // A 32768-byte datagram in 23 fragments still reassembles.
  const Bytes Whole = Payload(32768, 9);
  for (UINT32 Offset = 0; Offset < Whole.size(); Offset += 1480) {
    FrameFields Fields;
    Fields.Id = 600;
    Fields.Offset = Offset;
    // 22 full fragments reach 32560 and the last carries the remaining 208 bytes, which also makes
    // it the one without the more-fragments flag.
    const UINT32 Length = std::min<UINT32>(1480, (UINT32)Whole.size() - Offset);
    Fields.MoreFragments = Offset + Length < Whole.size();
    Receive(Frame(Fields, Bytes(Whole.begin() + Offset, Whole.begin() + Offset + Length)));
  }
  ASSERT_FALSE(gDelivered.empty());
  EXPECT_EQ(gDelivered.back().Payload, Whole);
}

TEST_F(InputTest, APartialDatagramExpiresAfter120SecondsWithItsBuffersBack)
{
  const size_t Before = PoolBlocks();
  FrameFields First;
  First.Id = 900;
  First.MoreFragments = true;
  Receive(Frame(First, Bytes(16, 1)));
  ASSERT_EQ(Sb.ReassemblyTable.EntryCount, 1u);
  ASSERT_EQ(Mnp.Unrecycled(), 1u);
  // The service's one-second tick, once a second on the board's timer.
  for (int Second = 1; Second < IPV4_FRAGMENT_LIFE; Second++) {
    OnSecondTick(nullptr, &Sb);
  }
  EXPECT_EQ(Sb.ReassemblyTable.EntryCount, 1u);
  EXPECT_EQ(Mnp.Unrecycled(), 1u);
  OnSecondTick(nullptr, &Sb);
  EXPECT_EQ(Sb.ReassemblyTable.EntryCount, 0u);
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  EXPECT_EQ(PoolBlocks(), Before);
  // The last fragment alone is a new partial datagram, not the old one completed.
  FrameFields Last;
  Last.Id = 900;
  // Offset 16 is exactly where the expired first fragment ended. Had any of it survived, this
  // fragment would complete the datagram instead of opening a new entry.
  Last.Offset = 16;
  Receive(Frame(Last, Bytes(8, 2)));
  EXPECT_EQ(Sb.ReassemblyTable.EntryCount, 1u);
  ExpectStillReceiving();
}

TEST_F(InputTest, ErrorsOfTheReceiveEndItUnlessTheLinkLayerRanOutOfMemory)
{
  // A frame the link layer cannot wrap is lost; the receive goes on.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  Receive(Frame({}, Payload(10, 1)));
  B().Faults().Clear();
  EXPECT_TRUE(gDelivered.empty());
  ExpectStillReceiving();
  // A cancel ends it; so does a destroyed service.
  Mnp.FailReceive(EFI_ABORTED);
  EXPECT_EQ(Mnp.PendingRx, nullptr);
  // Has to be armed by hand, because an aborted receive does not arm itself again.
  EXPECT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  Sb.State = IPV4_SERVICE_DESTROYED;
  Receive(Frame({}, Payload(10, 1)));
  EXPECT_EQ(Mnp.PendingRx, nullptr);
  // The one delivery is the good datagram from before the cancel; the frame taken by the destroyed
  // service added none.
  EXPECT_EQ(gDelivered.size(), 1u);
}

// An IPsec2 protocol that hands back the datagram in a copy of its own, with a recycle
// event, or leaves it alone. InPlace writes the copy's one fragment into the caller's own
// table instead of a table of its own.
struct IpSecDouble {
  EFI_IPSEC2_PROTOCOL Protocol{};
  unsigned Calls = 0;
  bool Copy = false;
  bool InPlace = false;
  // Storage behind Fragment. The next call empties it, so one double can have a single datagram
  // outstanding at a time.
  Bytes Held;
  EFI_IPSEC_FRAGMENT_DATA Fragment{};
  // Handed out with each copy; the stack signals it when it no longer needs Held.
  EFI_EVENT Recycle = nullptr;
  unsigned Recycled = 0;
};
// The callbacks find their double through this pointer, so the double must live as long as it can
// be called.
IpSecDouble *gIpSec = nullptr;

VOID EFIAPI OnIpSecRecycle(EFI_EVENT Event, VOID *Context)
{
  gIpSec->Recycled++;
}

// Joins the pieces of the caller's table into Held and returns them as one fragment with the
// recycle event. Without Copy it counts the call and leaves the table, the count and the event
// pointer as they were.
EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE Nic, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead,
                             VOID **ExtHdrs, UINT32 *ExtHdrsLen, EFI_IPSEC_FRAGMENT_DATA **Table, UINT32 *Count,
                             EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal)
{
  gIpSec->Calls++;
  if (!gIpSec->Copy) {
    return EFI_SUCCESS;
  }
  gIpSec->Held.clear();
  for (UINT32 Index = 0; Index < *Count; Index++) {
    const UINT8 *Piece = static_cast<const UINT8 *>((*Table)[Index].FragmentBuffer);
    gIpSec->Held.insert(gIpSec->Held.end(), Piece, Piece + (*Table)[Index].FragmentLength);
  }
  // Set after the last insert, since a growing vector moves its bytes and would leave an earlier
  // pointer stale.
  gIpSec->Fragment = {(UINT32)gIpSec->Held.size(), gIpSec->Held.data()};
  // Only the first entry of the caller's table is rewritten. The entries after it still describe
  // the old pieces, and the new count of 1 is what rules them out.
  if (gIpSec->InPlace) {
    (*Table)[0] = gIpSec->Fragment;
  } else {
    *Table = &gIpSec->Fragment;
  }
  *Count = 1;
  *RecycleSignal = gIpSec->Recycle;
  return EFI_SUCCESS;
}

// Double becomes the service's IPsec protocol, handing datagrams back in copies of its
// own when Copy; its recycle event counts in Recycled.
void InstallIpsec(IpSecDouble &Double, bool Copy)
{
  gIpSec = &Double;
  Double.Protocol.ProcessExt = ProcessExt;
  Double.Copy = Copy;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnIpSecRecycle, nullptr, &Double.Recycle), EFI_SUCCESS);
  // Sets by hand the two globals that the installation watch would set, so these tests need no
  // installed protocol.
  mIpSec = &Double.Protocol;
  IpSec2Installed = TRUE;
}

TEST_F(InputTest, IpsecShrinksThePacketSizeAndRecyclesItsBuffers)
{
  IpSecDouble Double;
  InstallIpsec(Double, false);

  ExpectStillReceiving();
  EXPECT_EQ(Double.Calls, 1u);
  // The size is adjusted while a frame is being received, which is why a datagram goes through
  // before each check: 1426 with IPsec active, 1480 again once it is disabled.
  EXPECT_EQ(Sb.MaxPacketSize, 1480u - 54u);
  Double.Protocol.DisabledFlag = TRUE;
  ExpectStillReceiving();
  EXPECT_EQ(Double.Calls, 1u);
  EXPECT_EQ(Sb.MaxPacketSize, 1480u);

  // IPsec's own copy: delivered, then its recycle event and the frame's both come back.
  Double.Protocol.DisabledFlag = FALSE;
  Double.Copy = true;
  ExpectStillReceiving();
  EXPECT_EQ(Double.Recycled, 1u);
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  gBS->CloseEvent(Double.Recycle);
}

} // namespace

namespace {

using namespace Host::Test;

// Adds nothing to InputTest; it gives the allocation sweeps a suite name of their own.
class InputAllocationTest : public InputTest {};

// Each refused allocation while the last fragment completes a datagram: the datagram is
// delivered whole or not at all, and nothing stays behind.
TEST_F(InputTest, AnOutboundPacketIpsecReplacedIsReleasedOnceWhetherSentOrRefused)
{
  IpSecDouble Double;
  InstallIpsec(Double, true);
  Arp->Known[kPeer] = {0x02, 0, 0, 0, 0, 9};
  // The head room leaves space in front of the data for the headers. The packet starts with one
  // reference, which passes to the send if it succeeds and stays with the caller if it fails.
  auto MakePacket = [] {
    const Bytes Data = Payload(100, 5);
    PACKET_BUFFER *Packet = PacketBufferCreate((UINT32)Data.size() + IPV4_HEAD_ROOM);
    PacketBufferReserveHead(Packet, IPV4_HEAD_ROOM);
    std::memcpy(PacketBufferGrow(Packet, (UINT32)Data.size(), FALSE), Data.data(), Data.size());
    return Packet;
  };
  IPV4_HEADER Header{};
  Header.Ttl = 64;
  Header.Protocol = 17;
  Header.Dst = kPeer;
  // A first datagram without IPsec leaves the route cache entry behind.
  Double.Protocol.DisabledFlag = TRUE;
  // A send gets its own copy because the header is passed by a writable pointer, and fields filled
  // in for one datagram must not carry over to another.
  IPV4_HEADER First = Header;
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, MakePacket(), &First, nullptr, 0, 0, OnSystemPacketSent, nullptr),
            EFI_SUCCESS);
  Mnp.CompleteTransmits();
  Mnp.Sent.clear();
  Double.Protocol.DisabledFlag = FALSE;
  // Counted after the first send, or the route cache entry that stays behind would look like a
  // leak.
  const size_t Before = PoolBlocks();

  // Sent: IPsec's packet leaves; its completion gives IPsec its buffers and releases ours.
  IPV4_HEADER Second = Header;
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, MakePacket(), &Second, nullptr, 0, 0, OnSystemPacketSent, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Mnp.Sent.size(), 1u);
  // The frame still points into IPsec's buffer while the transmit is pending, so recycling before
  // the completion would be too early.
  EXPECT_EQ(Double.Recycled, 0u);
  Mnp.CompleteTransmits();
  EXPECT_EQ(Double.Recycled, 1u);
  EXPECT_EQ(PoolBlocks(), Before);

  // Refused: the caller still owns its packet, IPsec's replacement is gone.
  Mnp.TransmitStatus = EFI_DEVICE_ERROR;
  PACKET_BUFFER *Mine = MakePacket();
  EXPECT_EQ(SendIpv4Packet(&Sb, nullptr, Mine, &Header, nullptr, 0, 0, OnSystemPacketSent, nullptr), EFI_DEVICE_ERROR);
  Mnp.TransmitStatus = EFI_SUCCESS;
  RunDeferred();
  EXPECT_EQ(Double.Recycled, 2u);
  // A single reference shows that the failed send neither released the packet nor kept a hold on
  // it, so the release below is the one that frees it.
  EXPECT_EQ(Mine->RefCnt, 1);
  PacketBufferRelease(Mine);
  EXPECT_EQ(PoolBlocks(), Before);
  gBS->CloseEvent(Double.Recycle);
}

// Each allocation of an outbound datagram that IPsec replaces refused in turn: it leaves
// whole and goes with its completion, or the send fails and the caller keeps its packet;
// IPsec gets back every datagram it handed out, once, no pool stays behind and nothing is
// freed twice.
TEST_F(InputAllocationTest, AnOutboundIpsecSendOutOfPoolAtAnyAllocationFreesWhatItTook)
{
  IpSecDouble Double;
  InstallIpsec(Double, true);
  Arp->Known[kPeer] = {0x02, 0, 0, 0, 0, 9};
  IPV4_HEADER Header{};
  Header.Ttl = 64;
  Header.Protocol = 17;
  Header.Dst = kPeer;
  // The route cache holds the next hop from here on.
  ReleaseRouteCacheEntry(ResolveNextHop(Sb.DefaultRouteTable, kPeer, kLocal, 0xFFFFFF00u, TRUE));
  // Has to exceed the number of allocations in the larger send; the checks after the inner loop
  // fail if it does not.
  constexpr unsigned kLastRefusal = 16;
  // 100 bytes leave in one frame. 4000 exceed the packet size and leave in three, which adds the
  // allocations made for fragmenting.
  for (const size_t Length : {(size_t)100, (size_t)4000}) {
    unsigned Refused = 0;
    EFI_STATUS Status = EFI_NOT_READY;
    for (unsigned Nth = 1; Nth <= kLastRefusal; Nth++) {
      SCOPED_TRACE(std::to_string(Length) + " bytes, allocation " + std::to_string(Nth));
      Mnp.Sent.clear();
      // Taken before the packet is built, so the comparison at the end of the round also covers
      // the packet itself.
      const size_t Blocks = PoolBlocks();
      const unsigned Calls = Double.Calls;
      const unsigned Recycled = Double.Recycled;
      const Bytes Data = Payload(Length, 6);
      PACKET_BUFFER *Mine = PacketBufferCreate((UINT32)Data.size() + IPV4_HEAD_ROOM);
      PacketBufferReserveHead(Mine, IPV4_HEAD_ROOM);
      std::memcpy(PacketBufferGrow(Mine, (UINT32)Data.size(), FALSE), Data.data(), Data.size());
      IPV4_HEADER Sent = Header;
      // Armed after the packet is complete, so Nth counts the allocations of the send and not
      // those of the setup.
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      Status = SendIpv4Packet(&Sb, nullptr, Mine, &Sent, nullptr, 0, 0, OnSystemPacketSent, nullptr);
      B().Faults().Clear();
      Mnp.CompleteTransmits();
      RunDeferred();
      if (EFI_ERROR(Status)) {
        Refused++;
        EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(Mine->RefCnt, 1);
        PacketBufferRelease(Mine);
      } else {
        // Sent, the packet went with its completion.
        EXPECT_EQ(Mnp.Sent.size(), Length > 1400 ? 3u : 1u);
      }
      // Compared as differences because a refusal can come before IPsec is called: then both are
      // 0, otherwise both are 1.
      EXPECT_EQ(Double.Recycled - Recycled, Double.Calls - Calls);
      EXPECT_EQ(PoolBlocks(), Blocks);
      ExpectNoPoolReports();
    }
    // The sweep met every allocation of the send and went past the last.
    EXPECT_GT(Refused, 0u) << Length;
    // Fewer refusals than rounds, together with the success of the last round, shows that the
    // final Nth lay beyond the last allocation.
    EXPECT_LT(Refused, kLastRefusal) << Length;
    EXPECT_EQ(Status, EFI_SUCCESS) << Length;
  }
  gBS->CloseEvent(Double.Recycle);
}

// The same for an inbound datagram that IPsec replaces: delivered whole or lost alone,
// IPsec's and the frame's buffers all given back.
TEST_F(InputAllocationTest, AnInboundIpsecDatagramOutOfPoolAtAnyAllocationFreesWhatItTook)
{
  IpSecDouble Double;
  InstallIpsec(Double, true);
  const Bytes Data = Payload(200, 8);
  const size_t Blocks = PoolBlocks();
  constexpr unsigned kLastRefusal = 12;
  unsigned Lost = 0;
  for (unsigned Nth = 1; Nth <= kLastRefusal; Nth++) {
    SCOPED_TRACE(Nth);
    gDelivered.clear();
    const unsigned Calls = Double.Calls;
    const unsigned Recycled = Double.Recycled;
    FrameFields Fields;
    Fields.Id = (UINT16)(200 + Nth);
    // Stays armed until Deliver returns, so the refusal can also hit the allocations that arm the
    // next receive.
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    Receive(Frame(Fields, Data));
    B().Faults().Clear();
    if (gDelivered.empty()) {
      Lost++;
    } else {
      ASSERT_EQ(gDelivered.size(), 1u);
      EXPECT_EQ(gDelivered[0].Payload, Data);
    }
    EXPECT_EQ(Double.Recycled - Recycled, Double.Calls - Calls);
    EXPECT_EQ(Mnp.Unrecycled(), 0u);
    // If arming was what failed, it is repeated here before the pool is counted, because Blocks
    // was taken with a receive armed.
    if (Mnp.PendingRx == NULL) {
      ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
    }
    EXPECT_EQ(PoolBlocks(), Blocks);
    ExpectNoPoolReports();
  }
  EXPECT_GT(Lost, 0u);
  EXPECT_FALSE(gDelivered.empty()) << "the sweep went past the last allocation";
  gBS->CloseEvent(Double.Recycle);
}

// The test's own bytes under a wrapped packet stay the test's.
VOID EFIAPI KeepPieces(VOID *Arg) {}

// IPsec that answers in the stack's own table with fewer fragments: the table it rewrote
// is the one wrapped, inbound (a datagram reassembled from three fragments) and outbound
// (a packet of two blocks).
TEST_F(InputAllocationTest, IpsecAnsweringInTheStacksOwnTableIsWrappedFromIt)
{
  IpSecDouble Double;
  InstallIpsec(Double, true);
  Double.InPlace = true;
  const Bytes Whole = Payload(3000, 9);
  const size_t Blocks = PoolBlocks();
  // The piece at offset 0 comes last and completes the datagram, so IPsec sees a table built from
  // three fragments.
  for (const UINT32 Offset : {1480u, 2960u, 0u}) {
    FrameFields Fields;
    Fields.Id = 77;
    Fields.Offset = Offset;
    Fields.MoreFragments = Offset != 2960;
    const UINT32 Length = Offset == 2960 ? 40 : 1480;
    Receive(Frame(Fields, Bytes(Whole.begin() + Offset, Whole.begin() + Offset + Length)));
  }
  ASSERT_EQ(gDelivered.size(), 1u);
  EXPECT_EQ(gDelivered[0].Payload, Whole);
  // One call for three frames: IPsec is given the reassembled datagram, not the single fragments.
  EXPECT_EQ(Double.Calls, 1u);
  EXPECT_EQ(Double.Recycled, 1u);
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  EXPECT_EQ(PoolBlocks(), Blocks);

  Arp->Known[kPeer] = {0x02, 0, 0, 0, 0, 9};
  ReleaseRouteCacheEntry(ResolveNextHop(Sb.DefaultRouteTable, kPeer, kLocal, 0xFFFFFF00u, TRUE));
  const size_t SendBlocks = PoolBlocks();
  Bytes Front = Payload(60, 1);
  Bytes Back = Payload(90, 2);
  // Two separate blocks of 60 and 90 bytes, so the outbound table has more than the one entry that
  // the double rewrites.
  const EXTERNAL_FRAGMENT Pieces[] = {{(UINT32)Front.size(), Front.data()}, {(UINT32)Back.size(), Back.data()}};
  PACKET_BUFFER *Mine = PacketBufferWrap(Pieces, 2, IPV4_HEAD_ROOM, 0, KeepPieces, nullptr);
  ASSERT_NE(Mine, nullptr);
  IPV4_HEADER Header{};
  Header.Ttl = 64;
  Header.Protocol = 17;
  Header.Dst = kPeer;
  Mnp.Sent.clear();
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Mine, &Header, nullptr, 0, 0, OnSystemPacketSent, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Mnp.Sent.size(), 1u);
  Bytes Expected = Front;
  Expected.insert(Expected.end(), Back.begin(), Back.end());
  const Bytes &Sent = Mnp.Sent[0].Data;
  // A 20-byte header and 150 bytes of data; wrapping the stale second entry as well would make the
  // frame longer.
  ASSERT_EQ(Sent.size(), 20u + Expected.size());
  EXPECT_EQ(Bytes(Sent.begin() + 20, Sent.end()), Expected);
  Mnp.CompleteTransmits();
  RunDeferred();
  EXPECT_EQ(Double.Calls, 2u);
  EXPECT_EQ(Double.Recycled, 2u);
  EXPECT_EQ(PoolBlocks(), SendBlocks);
  ExpectNoPoolReports();
  gBS->CloseEvent(Double.Recycle);
}

TEST_F(InputAllocationTest, RefusedAllocationsWhileReassemblingLoseOnlyTheDatagram)
{
  const Bytes Whole = Payload(3000, 4);
  auto Fragment = [&](UINT16 Id, UINT32 Offset, UINT32 Length, bool More) {
    FrameFields Fields;
    Fields.Id = Id;
    Fields.Offset = Offset;
    Fields.MoreFragments = More;
    return Frame(Fields, Bytes(Whole.begin() + Offset, Whole.begin() + Offset + Length));
  };
  for (unsigned Nth = 1; Nth <= 12; Nth++) {
    SCOPED_TRACE(Nth);
    gDelivered.clear();
    // A new identification for each round keeps its fragments apart from those of the round
    // before.
    const UINT16 Id = (UINT16)(100 + Nth);
    Receive(Fragment(Id, 1480, 1480, true));
    Receive(Fragment(Id, 2960, 40, false));
    // The first two fragments are already queued, so the refusals fall on taking the last one,
    // joining the three and delivering the result.
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    Receive(Fragment(Id, 0, 1480, true));
    B().Faults().Clear();
    if (!gDelivered.empty()) {
      ASSERT_EQ(gDelivered.size(), 1u);
      EXPECT_EQ(gDelivered[0].Payload, Whole);
    }
    // After a refusal the other fragments may still be queued with their frames; emptying the
    // table tells those apart from frames that were really lost.
    FlushReassemblyTable(&Sb.ReassemblyTable);
    EXPECT_EQ(Mnp.Unrecycled(), 0u);
    if (Mnp.PendingRx == NULL) {
      ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
    }
    ExpectStillReceiving();
  }
}

} // namespace

namespace {

using namespace Host::Test;

// Takes the InputTest fixture for its destructor, which resets the IPsec globals that these tests
// change through the real watch.
class IpsecWatchTest : public InputTest {};

TEST_F(IpsecWatchTest, TheFirstIpsecProtocolInstalledIsFoundAndKept)
{
  VOID *Registration = nullptr;
  EFI_EVENT Watch =
      CreateProtocolWatchEvent(&gEfiIpSec2ProtocolGuid, TPL_CALLBACK, OnIpsecProtocolInstalled, nullptr, &Registration);
  ASSERT_NE(Watch, nullptr);
  // The watch alone must change nothing while no IPsec protocol is installed.
  EXPECT_FALSE(IpSec2Installed);
  EXPECT_EQ(mIpSec, nullptr);

  IpSecDouble First;
  IpSecDouble Second;
  EFI_HANDLE FirstHandle = nullptr;
  EFI_HANDLE SecondHandle = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&FirstHandle, &gEfiIpSec2ProtocolGuid, &First.Protocol, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(IpSec2Installed);
  EXPECT_EQ(mIpSec, &First.Protocol);
  // The watch is closed: another instance changes nothing.
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&SecondHandle, &gEfiIpSec2ProtocolGuid, &Second.Protocol, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(mIpSec, &First.Protocol);
  // The boot services used here refuse an event that is closed, which proves that the callback
  // closed its own watch after the first find.
  EXPECT_EQ(gBS->SignalEvent(Watch), EFI_INVALID_PARAMETER);
  // The interfaces are members of local doubles and have to leave the protocol database before
  // those go out of scope.
  gBS->UninstallMultipleProtocolInterfaces(SecondHandle, &gEfiIpSec2ProtocolGuid, &Second.Protocol, nullptr);
  gBS->UninstallMultipleProtocolInterfaces(FirstHandle, &gEfiIpSec2ProtocolGuid, &First.Protocol, nullptr);
}

TEST_F(IpsecWatchTest, AnUnloadedDriversWatchIsClosedSoLaterInstallationsCallNothing)
{
  ASSERT_EQ(InstallIpv4Driver(gImageHandle, St()), EFI_SUCCESS);
  // Kept in a local because closing the watch clears the global, and the handle is needed
  // afterwards to show that the event is gone.
  EFI_EVENT Watch = mIpsecWatch;
  ASSERT_NE(Watch, nullptr);
  // What the image's destructors do after a successful unload.
  EXPECT_EQ(CloseIpsecWatch(gImageHandle, St()), EFI_SUCCESS);
  EXPECT_EQ(mIpsecWatch, nullptr);
  EXPECT_EQ(gBS->SignalEvent(Watch), EFI_INVALID_PARAMETER);
  IpSecDouble Late;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiIpSec2ProtocolGuid, &Late.Protocol, nullptr),
            EFI_SUCCESS);
  // The installation above would have set both globals if the callback had still been registered.
  EXPECT_EQ(mIpSec, nullptr);
  EXPECT_FALSE(IpSec2Installed);
  gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiIpSec2ProtocolGuid, &Late.Protocol, nullptr);
  // Removes what InstallIpv4Driver put on the image handle, so that later tests do not find the
  // driver already installed.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(gImageHandle, &gEfiDriverBindingProtocolGuid, &gIpv4DriverBinding,
                                                     &gEfiComponentNameProtocolGuid, &gIpv4ComponentName,
                                                     &gEfiComponentName2ProtocolGuid, &gIpv4ComponentName2, nullptr),
            EFI_SUCCESS);
}

} // namespace

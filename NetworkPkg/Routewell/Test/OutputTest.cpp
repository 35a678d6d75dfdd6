// Output: fragmentation order and fields, options in later fragments, broadcasts, and
// the address and option checks.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include <Library/NetLib.h>

#include <string>

namespace {

using namespace Host::Test;

const Bytes kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

unsigned gCallerCompletions = 0;
// Starts at a status no test expects from a send, so a check for EFI_SUCCESS cannot pass without
// the callback.
EFI_STATUS gCallerStatus = EFI_NOT_READY;
// Counts calls because a datagram sent as several frames must still report to its caller once.
VOID CallerDone(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                VOID *Context)
{
  gCallerCompletions++;
  gCallerStatus = IoStatus;
}

// A frame's IPv4 header read from the wire.
struct WireHeader {
  // Lengths and Offset are in bytes, already converted from the 4-byte and 8-byte units of the
  // wire.
  UINT32 HeadLen;
  UINT32 TotalLen;
  UINT16 Id;
  bool MoreFragments;
  bool DontFragment;
  UINT32 Offset;
  UINT32 Src;
  UINT32 Dst;
  bool ChecksumGood;
  Bytes Options;
  Bytes Payload;
};

// Reads the fields byte by byte in network order. The frame must hold at least its whole header,
// since nothing here checks its size.
WireHeader Parse(const Bytes &Frame)
{
  WireHeader H{};
  // The low nibble counts 4-byte words: 5 gives 20 bytes, 7 gives 28.
  H.HeadLen = (Frame[0] & 0xF) * 4u;
  H.TotalLen = (UINT32)Frame[2] << 8 | Frame[3];
  H.Id = (UINT16)(Frame[4] << 8 | Frame[5]);
  // Two flags share this word with a 13-bit offset in units of 8 bytes. For example 0x20B9 has the
  // more-fragments bit set and offset 185 * 8 = 1480.
  const UINT16 Fragment = (UINT16)(Frame[6] << 8 | Frame[7]);
  H.MoreFragments = (Fragment & 0x2000) != 0;
  H.DontFragment = (Fragment & 0x4000) != 0;
  H.Offset = (Fragment & 0x1FFFu) * 8;
  // The casts come before the shifts because a byte is promoted to signed int, and one of 0x80 or
  // above would not fit when shifted by 24.
  H.Src = (UINT32)Frame[12] << 24 | (UINT32)Frame[13] << 16 | (UINT32)Frame[14] << 8 | Frame[15];
  H.Dst = (UINT32)Frame[16] << 24 | (UINT32)Frame[17] << 16 | (UINT32)Frame[18] << 8 | Frame[19];
  // Summing a header with its checksum field included gives 0xFFFF when the stored value is right.
  H.ChecksumGood = BlockChecksum(Frame.data(), H.HeadLen) == 0xFFFF;
  // Includes the padding up to the 4-byte boundary, so expected option lists must contain it too.
  H.Options.assign(Frame.begin() + 20, Frame.begin() + H.HeadLen);
  // Runs to the end of the frame and not to TotalLen, so stray trailing bytes would show up in a
  // payload comparison.
  H.Payload.assign(Frame.begin() + H.HeadLen, Frame.end());
  return H;
}

class OutputTest : public LinkFixture {
protected:
  OutputTest()
  {
    gCallerCompletions = 0;
    gCallerStatus = EFI_NOT_READY;
    // The gateway's MAC is known, so frames through it leave at once; a test that wants them to
    // wait picks another host on the subnet.
    Configure(Ip(10, 9, 0, 2), 0xFFFFFF00u, Ip(10, 9, 0, 1));
    Arp->Known[Ip(10, 9, 0, 1)] = kPeerMac;
  }
  // A payload with the head room output needs.
  PACKET_BUFFER *Payload(const Bytes &Data)
  {
    // Room for the headers is reserved in front of the data, so they can be put there without
    // moving the payload. The caller releases the packet, since this fixture keeps no list.
    PACKET_BUFFER *Packet = PacketBufferCreate((UINT32)Data.size() + IPV4_HEAD_ROOM);
    PacketBufferReserveHead(Packet, IPV4_HEAD_ROOM);
    std::memcpy(PacketBufferGrow(Packet, (UINT32)Data.size(), FALSE), Data.data(), Data.size());
    return Packet;
  }
  // Sets just the fields a caller chooses. Lengths, fragment fields and checksum stay zero here,
  // and the tests check them on the wire.
  IPV4_HEADER Template(UINT32 Dst, UINT32 Src = Ip(10, 9, 0, 2))
  {
    IPV4_HEADER Header{};
    Header.Ttl = 64;
    Header.Protocol = 17;
    Header.Src = Src;
    Header.Dst = Dst;
    return Header;
  }
  static Bytes Data(size_t Length)
  {
    Bytes Out(Length);
    for (size_t Index = 0; Index < Length; Index++) {
      // Index * 7 alone would repeat every 256 bytes. Adding the block number shifts each block by
      // one, so byte 0 is 0 and byte 256 is 1, and a fragment cut at the wrong offset is noticed.
      Out[Index] = (UINT8)(Index * 7 + (Index >> 8));
    }
    return Out;
  }
};

TEST_F(OutputTest, FourThousandBytesLeaveAsThreeFragmentsLastFirst)
{
  const Bytes Data4000 = Data(4000);
  PACKET_BUFFER *Packet = Payload(Data4000);
  IPV4_HEADER Header = Template(Ip(10, 9, 0, 1));
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, CallerDone, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Mnp.Sent.size(), 3u);
  struct Expected {
    UINT32 Offset;
    bool MoreFragments;
    UINT32 PayloadLength;
  };
  // 4000 bytes split into 1480 + 1480 + 1040. With a 20-byte header a full fragment is 1500 bytes,
  // and 1480 is a multiple of 8 as the offset field requires. The tail leaves first and is the one
  // without the more-fragments flag.
  const Expected Rows[] = {{2960, false, 1040}, {1480, true, 1480}, {0, true, 1480}};
  for (size_t Index = 0; Index < 3; Index++) {
    SCOPED_TRACE(Index);
    const WireHeader H = Parse(Mnp.Sent[Index].Data);
    EXPECT_EQ(H.HeadLen, 20u);
    EXPECT_EQ(H.Offset, Rows[Index].Offset);
    EXPECT_EQ(H.MoreFragments, Rows[Index].MoreFragments);
    EXPECT_FALSE(H.DontFragment);
    EXPECT_EQ(H.TotalLen, 20 + Rows[Index].PayloadLength);
    EXPECT_EQ(H.Payload, Bytes(Data4000.begin() + Rows[Index].Offset,
                               Data4000.begin() + Rows[Index].Offset + Rows[Index].PayloadLength));
    EXPECT_TRUE(H.ChecksumGood);
    EXPECT_EQ(H.Src, Ip(10, 9, 0, 2));
    // The fragments must share one Id, or the receiver could not put them back together.
    EXPECT_EQ(H.Id, Parse(Mnp.Sent[0].Data).Id);
    EXPECT_EQ(Mnp.Sent[Index].Dst, kPeerMac);
  }
  // Three frames are on the wire and the caller has heard nothing; the single completion comes
  // after they have finished.
  EXPECT_EQ(gCallerCompletions, 0u);
  Mnp.CompleteTransmits();
  EXPECT_EQ(gCallerCompletions, 1u);
  EXPECT_EQ(gCallerStatus, EFI_SUCCESS);
  // The send does not take over the caller's reference, so the packet is released here even after
  // a successful completion.
  PacketBufferRelease(Packet);
}

TEST_F(OutputTest, FragmentsWaitingForArpLeaveInTheSameOrder)
{
  PACKET_BUFFER *Packet = Payload(Data(4000));
  IPV4_HEADER Header = Template(Ip(10, 9, 0, 77));
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, CallerDone, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Mnp.Sent.empty());
  EXPECT_EQ(Arp->Requested.size(), 1u);
  Arp->Resolve(Ip(10, 9, 0, 77), kPeerMac);
  ASSERT_EQ(Mnp.Sent.size(), 3u);
  EXPECT_EQ(Parse(Mnp.Sent[0].Data).Offset, 2960u);
  EXPECT_EQ(Parse(Mnp.Sent[1].Data).Offset, 1480u);
  EXPECT_EQ(Parse(Mnp.Sent[2].Data).Offset, 0u);
  Mnp.CompleteTransmits();
  EXPECT_EQ(gCallerCompletions, 1u);
  PacketBufferRelease(Packet);
}

// MNP refuses the Nth frame: the frames already queued are cancelled with its status, the
// caller's completion never runs, and the fragments are freed.
TEST_F(OutputTest, AFragmentThatCannotBeSentCancelsTheOthers)
{
  // The route cache holds the next hop from here on.
  ReleaseRouteCacheEntry(ResolveNextHop(Sb.DefaultRouteTable, Ip(10, 9, 0, 1), Ip(10, 9, 0, 2), 0xFFFFFF00u, TRUE));
  // Refuses the first, second and third frame in turn, which covers a failure with zero, one and
  // two fragments already queued.
  for (unsigned RefuseAt = 1; RefuseAt <= 3; RefuseAt++) {
    SCOPED_TRACE(RefuseAt);
    // The double counts transmit calls across sends, so the count restarts here to make RefuseAt
    // mean a frame of this datagram.
    Mnp.TransmitCalls = 0;
    Mnp.RefuseTransmitAt = RefuseAt;
    const size_t Blocks = PoolBlocks();
    const size_t SentBefore = Mnp.Sent.size();
    PACKET_BUFFER *Packet = Payload(Data(4000));
    IPV4_HEADER Header = Template(Ip(10, 9, 0, 1));
    EXPECT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, CallerDone, nullptr), EFI_DEVICE_ERROR);
    // Frames before the refused one did reach MNP, and none after it: refusing the third leaves
    // two.
    EXPECT_EQ(Mnp.Sent.size() - SentBefore, RefuseAt - 1);
    EXPECT_TRUE(IsListEmpty(&Sb.DefaultInterface->SentFrames));
    // The error was already returned by the call; a completion as well would let the caller
    // release the packet twice.
    EXPECT_EQ(gCallerCompletions, 0u);
    PacketBufferRelease(Packet);
    EXPECT_EQ(PoolBlocks(), Blocks);
  }
  Mnp.RefuseTransmitAt = 0;
}

// Each allocation of a send refused in turn: the datagram leaves whole with one completion,
// or the send fails with nothing waiting on the wire, no completion and the packet still
// the caller's; either way no pool stays behind and nothing is freed twice.
TEST_F(OutputTest, ASendOutOfPoolAtAnyAllocationFreesWhatItTook)
{
  UINT8 Options[] = {0x01, 0x44, 0x02, 0x94, 0x03, 0x00};
  const struct {
    const char *Name;
    size_t Length;
    UINT32 Dst;
    bool WithOptions;
    size_t Frames;
  } Cases[] = {
      {"one frame", 100, Ip(10, 9, 0, 1), false, 1},
      {"three fragments", 4000, Ip(10, 9, 0, 1), false, 3},
      {"three fragments with options", 4000, Ip(10, 9, 0, 1), true, 3},
      {"three fragments waiting for ARP", 4000, Ip(10, 9, 0, 77), false, 3},
  };
  // Must be larger than the number of allocations in the longest case; the checks after the sweep
  // fail if it is not.
  constexpr unsigned kLastRefusal = 24;
  for (const auto &Case : Cases) {
    // The route cache holds the next hop from here on.
    ReleaseRouteCacheEntry(ResolveNextHop(Sb.DefaultRouteTable, Case.Dst, Ip(10, 9, 0, 2), 0xFFFFFF00u, TRUE));
    const Bytes Sent = Data(Case.Length);
    unsigned Refused = 0;
    EFI_STATUS Status = EFI_NOT_READY;
    // Runs all passes instead of stopping at the first success, because a refused allocation may
    // also end in a send that still goes out whole.
    for (unsigned Nth = 1; Nth <= kLastRefusal; Nth++) {
      SCOPED_TRACE(std::string(Case.Name) + ", allocation " + std::to_string(Nth));
      gCallerCompletions = 0;
      Mnp.Sent.clear();
      // Taken before the payload is made and compared after it is released, so the packet's own
      // memory cancels out.
      const size_t Blocks = PoolBlocks();
      PACKET_BUFFER *Packet = Payload(Sent);
      IPV4_HEADER Header = Template(Case.Dst);
      // Armed after the payload exists, so Nth counts allocations inside the send and not those of
      // the test.
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      Status = SendIpv4Packet(&Sb, nullptr, Packet, &Header, Case.WithOptions ? Options : nullptr,
                              Case.WithOptions ? sizeof(Options) : 0, 0, CallerDone, nullptr);
      B().Faults().Clear();
      // Answered even when the send failed: a fragment left behind in the ARP queue would go out
      // now and show up in the checks below.
      Arp->Resolve(Case.Dst, kPeerMac);
      Mnp.CompleteTransmits();
      if (EFI_ERROR(Status)) {
        Refused++;
        EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(gCallerCompletions, 0u);
        EXPECT_TRUE(IsListEmpty(&Sb.DefaultInterface->SentFrames));
      } else {
        EXPECT_EQ(Mnp.Sent.size(), Case.Frames);
        EXPECT_EQ(gCallerCompletions, 1u);
        EXPECT_EQ(gCallerStatus, EFI_SUCCESS);
      }
      // Just the caller's reference remains. A higher count would be a leaked fragment reference,
      // a lower one a release too many.
      EXPECT_EQ(Packet->RefCnt, 1);
      PacketBufferRelease(Packet);
      EXPECT_EQ(PoolBlocks(), Blocks);
      ExpectNoPoolReports();
    }
    // The sweep met every allocation of the send and went past the last.
    EXPECT_GT(Refused, 0u) << Case.Name;
    EXPECT_LT(Refused, kLastRefusal) << Case.Name;
    // The last pass succeeded and fewer than 24 were refused, so the sweep reached past the final
    // allocation.
    EXPECT_EQ(Status, EFI_SUCCESS) << Case.Name;
  }
}

TEST_F(OutputTest, LaterFragmentsCarryOnlyCopiedOptions)
{
  // No-operation, a timestamp-like option without the copy flag, one with it.
  UINT8 Options[] = {0x01, 0x44, 0x02, 0x94, 0x03, 0x00};
  PACKET_BUFFER *Packet = Payload(Data(4000));
  IPV4_HEADER Header = Template(Ip(10, 9, 0, 1));
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, Options, sizeof(Options), 0, CallerDone, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Mnp.Sent.size(), 3u);
  const WireHeader Last = Parse(Mnp.Sent[0].Data);
  const WireHeader Middle = Parse(Mnp.Sent[1].Data);
  const WireHeader First = Parse(Mnp.Sent[2].Data);
  // Six option bytes are padded to 8, making the first header 28 bytes and leaving 1500 - 28 =
  // 1472 for data. Later fragments have shorter headers but keep the same step, so the offsets are
  // 1472 and 2944.
  EXPECT_EQ(Middle.Offset, 1472u);
  EXPECT_EQ(Last.Offset, 2944u);
  EXPECT_EQ(First.HeadLen, 28u);
  EXPECT_EQ(First.Options, (Bytes{0x01, 0x44, 0x02, 0x94, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(First.Payload.size(), 1472u);
  for (const WireHeader *Later : {&Middle, &Last}) {
    // The 0x44 option lacks the copy bit 0x80 and is dropped. The no-operation byte and the three
    // bytes of 0x94 remain, exactly 4 bytes with no padding needed, so the header is 24.
    EXPECT_EQ(Later->HeadLen, 24u);
    EXPECT_EQ(Later->Options, (Bytes{0x01, 0x94, 0x03, 0x00}));
    EXPECT_TRUE(Later->ChecksumGood);
  }
  Mnp.CompleteTransmits();
  EXPECT_EQ(gCallerCompletions, 1u);
  PacketBufferRelease(Packet);
}

TEST_F(OutputTest, AFragmentTooSmallForEightBytesIsABadBufferSize)
{
  // 40 option bytes and the fixed 20 make a 60-byte header, already more than this limit of 45, so
  // not even one 8-byte unit of data fits.
  Sb.MaxPacketSize = 45;
  UINT8 Options[40];
  // Forty no-operation bytes are a valid list of the maximum length, so the failure comes from the
  // size and not from the option check.
  std::memset(Options, 0x01, sizeof(Options));
  PACKET_BUFFER *Packet = Payload(Data(100));
  IPV4_HEADER Header = Template(Ip(10, 9, 0, 1));
  EXPECT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, Options, sizeof(Options), 0, CallerDone, nullptr),
            EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(Mnp.Sent.empty());
  // The refused send left the payload untouched, and the caller could send it again.
  EXPECT_EQ(Packet->TotalSize, 100u);
  PacketBufferRelease(Packet);
}

TEST_F(OutputTest, BroadcastsGoWithoutARouteAndSourceZeroTakesTheInterfaceAddress)
{
  PACKET_BUFFER *Packet = Payload(Data(10));
  IPV4_HEADER Header = Template(Ip(10, 9, 0, 255), 0);
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, CallerDone, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Mnp.Sent.size(), 1u);
  EXPECT_EQ(Mnp.Sent[0].Dst, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Parse(Mnp.Sent[0].Data).Src, Ip(10, 9, 0, 2));
  EXPECT_TRUE(Arp->Pending.empty());
  Mnp.CompleteTransmits();
  PacketBufferRelease(Packet);
  // Off the subnet, through the default gateway.
  Packet = Payload(Data(10));
  Header = Template(Ip(172, 16, 0, 1));
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, CallerDone, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mnp.Sent.back().Dst, kPeerMac);
  Mnp.CompleteTransmits();
  PacketBufferRelease(Packet);
  EXPECT_EQ(gCallerCompletions, 2u);
}

TEST_F(OutputTest, StationAddressesAndOptionLists)
{
  const struct {
    UINT32 Address;
    UINT32 Mask;
    bool Usable;
  } Addresses[] = {
      {0, 0, true},
      {0, 0xFFFFFF00u, false},
      {Ip(224, 0, 0, 1), 0xF0000000u, false},
      {Ip(240, 0, 0, 1), 0xFF000000u, false},
      {Ip(10, 0, 0, 0), 0xFF000000u, false},
      {Ip(10, 0, 0, 1), 0xFF000000u, true},
      {Ip(10, 0, 0, 1), 0, false},
      {Ip(10, 0, 0, 1), 0xFF00FF00u, false},
      {Ip(192, 168, 1, 255), 0xFFFFFF00u, false},
      {Ip(192, 168, 1, 5), 0xFFFFFFFFu, true},
  };
  for (const auto &A : Addresses) {
    EXPECT_EQ(IsUsableStationAddress(A.Address, A.Mask), A.Usable) << std::hex << A.Address << "/" << A.Mask;
  }

  // Each list has two verdicts, because a source route is judged differently by direction. Sent,
  // its pointer must be 4, the first slot; received, it must be past the end, as with pointer 8
  // and length 7. A route option's length is 3 plus 4 per address, so 7 passes and 6 does not.
  const struct {
    const char *Name;
    Bytes Options;
    bool Send;
    bool Received;
  } Lists[] = {
      {"Empty", {}, true, true},
      {"NoOperationsThenEnd", {1, 1, 0, 0xAA}, true, true},
      {"RecordRoute", {7, 7, 4, 0, 0, 0, 0, 0}, true, true},
      {"RecordRouteLengthNotThreeModFour", {7, 6, 4, 0, 0, 0}, false, false},
      {"RecordRoutePointerPastTheEnd", {7, 7, 12, 0, 0, 0, 0, 0}, false, false},
      {"SourceRoutePointerEightLengthSeven", {0x83, 7, 8, 1, 2, 3, 4, 0}, false, true},
      {"SourceRoutePointerFour", {0x89, 7, 4, 1, 2, 3, 4, 0}, true, false},
      {"LengthBeyondTheList", {0x44, 9, 0, 0}, false, false},
      {"LengthBelowTwo", {0x44, 1, 0, 0}, false, false},
      {"LoneTypeByteAtTheEnd", {1, 1, 1, 0x44}, false, false},
      {"RecordRouteTypeAndLengthOnly", {1, 1, 7, 3}, false, false},
      {"SourceRouteTypeOnly", {1, 1, 1, 0x83}, false, false},
  };
  for (const auto &L : Lists) {
    SCOPED_TRACE(L.Name);
    EXPECT_EQ(ValidateIpv4Options(L.Options.data(), (UINT32)L.Options.size(), FALSE), L.Send);
    EXPECT_EQ(ValidateIpv4Options(L.Options.data(), (UINT32)L.Options.size(), TRUE), L.Received);
  }
}

TEST_F(OutputTest, CopyingOptionsStopsAtTheLastWholeOption)
{
  // Results are padded with zeros to a multiple of 4. A malformed option ends the copy but keeps
  // what came before it: in LengthZero the leading 1 survives and becomes 1, 0, 0, 0.
  const struct {
    const char *Name;
    Bytes Options;
    BOOLEAN First;
    Bytes Copied;
  } Cases[] = {
      {"FirstFragmentTakesAll", {0x44, 2, 0x94, 4, 0, 0}, TRUE, {0x44, 2, 0x94, 4, 0, 0, 0, 0}},
      {"LaterFragmentTakesCopiedOnly", {0x44, 2, 0x94, 4, 0, 0}, FALSE, {0x94, 4, 0, 0}},
      {"NothingLeft", {0x44, 2}, FALSE, {}},
      {"EndStops", {1, 0, 0x94, 4, 0, 0}, TRUE, {1, 0, 0, 0}},
      {"LoneTypeByte", {0x94, 4, 0, 0, 0x44}, TRUE, {0x94, 4, 0, 0}},
      {"LengthPastTheBytes", {0x94, 4, 0, 0, 0x44, 30, 0}, TRUE, {0x94, 4, 0, 0}},
      {"LengthZero", {1, 0x44, 0, 1}, TRUE, {1, 0, 0, 0}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    UINT32 Needed = 0;
    // A first call with no buffer and length zero just asks for the size. When nothing is to be
    // copied zero bytes are enough, so that case returns success instead of EFI_BUFFER_TOO_SMALL.
    const EFI_STATUS Counted = CopyIpv4Options(C.Options.data(), (UINT32)C.Options.size(), C.First, nullptr, &Needed);
    EXPECT_EQ(Needed, C.Copied.size());
    EXPECT_EQ(Counted, C.Copied.empty() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
    UINT8 Buffer[48];
    // The fill value marks untouched bytes, so a write just past the returned length is caught
    // below.
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    // 40 is the most an IPv4 header can hold in options, 60 - 20. The buffer has 8 bytes more, so
    // the byte at Length can be read in every case.
    UINT32 Length = 40;
    EXPECT_EQ(CopyIpv4Options(C.Options.data(), (UINT32)C.Options.size(), C.First, Buffer, &Length), EFI_SUCCESS);
    EXPECT_EQ(Bytes(Buffer, Buffer + Length), C.Copied);
    EXPECT_EQ(Buffer[Length], 0xEE);
  }
  // Never more than 40 bytes, whatever length is claimed.
  Bytes Long(60, 1);
  UINT8 Buffer[64];
  std::memset(Buffer, 0xEE, sizeof(Buffer));
  // Both the source, 60 bytes, and the claimed space, 64 bytes, exceed the limit, so the cap of 40
  // must come from the copy itself.
  UINT32 Length = sizeof(Buffer);
  EXPECT_EQ(CopyIpv4Options(Long.data(), (UINT32)Long.size(), TRUE, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 40u);
  EXPECT_EQ(Buffer[40], 0xEE);
}

} // namespace

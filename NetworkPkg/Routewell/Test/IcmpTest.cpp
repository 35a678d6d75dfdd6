// ICMP through the service's receive: echo requests answered by the driver, other
// messages handed on, malformed ones and requests from sources that name no single host
// dropped; each case followed by a check that the receive is still armed.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include "Delivery.h"
#include "Icmp.h"
#include "Instance.h"

#include <Library/NetLib.h>

#include <string>

namespace {

using namespace Host::Test;

constexpr UINT32 kLocal = Ip(10, 9, 0, 2);
constexpr UINT32 kPeer = Ip(10, 9, 0, 1);
const Bytes kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

struct Seen {
  UINT8 Type;
  EFI_STATUS Status;
  Bytes Message;
};
std::vector<Seen> gSeen;

VOID Probe(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  Bytes Message(Packet->TotalSize);
  PacketBufferCopyOut(Packet, 0, Packet->TotalSize, Message.data());
  gSeen.push_back({Message.empty() ? (UINT8)0xFF : Message[0], ClipOf(Packet)->Status, Message});
}

UINT16 Sum(const Bytes &Data, size_t From = 0, size_t Length = SIZE_MAX)
{
  Length = std::min(Length, Data.size() - From);
  return BlockChecksum(Data.data() + From, (UINT32)Length);
}

void SetChecksum(Bytes &Data, size_t At, size_t From, size_t Length)
{
  Data[At] = Data[At + 1] = 0;
  const UINT16 Checksum = (UINT16)~Sum(Data, From, Length);
  std::memcpy(&Data[At], &Checksum, 2);
}

Bytes Datagram(UINT32 Src, const Bytes &Icmp, UINT32 Dst = kLocal)
{
  Bytes F(20 + Icmp.size());
  F[0] = 0x45;
  F[2] = (UINT8)(F.size() >> 8);
  F[3] = (UINT8)F.size();
  F[5] = 7;
  F[8] = 64;
  F[9] = 1;
  for (int Byte = 0; Byte < 4; Byte++) {
    F[12 + Byte] = (UINT8)(Src >> (24 - 8 * Byte));
    F[16 + Byte] = (UINT8)(Dst >> (24 - 8 * Byte));
  }
  SetChecksum(F, 10, 0, 20);
  std::copy(Icmp.begin(), Icmp.end(), F.begin() + 20);
  return F;
}

// Type, code, checksum, identifier 0x1234, sequence 5, then Data; checksum right.
Bytes Message(UINT8 Type, const Bytes &Data, UINT8 Code = 0)
{
  Bytes M = {Type, Code, 0, 0, 0x12, 0x34, 0x00, 0x05};
  M.insert(M.end(), Data.begin(), Data.end());
  SetChecksum(M, 2, 0, M.size());
  return M;
}

// A destination unreachable quoting a UDP datagram from the local address.
Bytes Unreachable(UINT8 Type = 3)
{
  Bytes Quoted = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 9, 0, 2, 10, 9, 0, 1};
  Quoted.insert(Quoted.end(), {0x30, 0x39, 0x00, 0x35, 0, 8, 0, 0});
  Bytes M = {Type, 3, 0, 0, 0, 0, 0, 0};
  if (Type == ICMP_REDIRECT) {
    M[4] = 10, M[5] = 9, M[6] = 0, M[7] = 7;
  }
  M.insert(M.end(), Quoted.begin(), Quoted.end());
  SetChecksum(M, 2, 0, M.size());
  return M;
}

class IcmpTest : public LinkFixture {
protected:
  IcmpTest()
  {
    gSeen.clear();
    gIpv4DeliveryProbe = Probe;
    Configure(kLocal, 0xFFFFFF00u);
    Arp->Known[kPeer] = kPeerMac;
    EXPECT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  }
  ~IcmpTest() override
  {
    Mnp.CompleteTransmits();
    gIpv4DeliveryProbe = nullptr;
  }
  // Frame arrives with its Nth allocation refused; then the receive goes on (a receive
  // that could not be armed again is armed by the next second's tick), the next request
  // is answered, and neither frames nor pool beyond Before blocks stay behind.
  void DeliverOutOfPool(const Bytes &Frame, unsigned Nth, size_t Before)
  {
    B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    ASSERT_TRUE(Mnp.Deliver(Frame));
    B().Faults().Clear();
    Replies();
    if (Mnp.PendingRx == NULL) {
      OnSecondTick(nullptr, &Sb);
    }
    ASSERT_NE(Mnp.PendingRx, nullptr);
    ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, {}))));
    EXPECT_EQ(Replies().size(), 1u);
    EXPECT_EQ(Mnp.Unrecycled(), 0u);
    EXPECT_EQ(PoolBlocks(), Before);
  }
  // The frames the service sent since the last call.
  std::vector<Bytes> Replies()
  {
    std::vector<Bytes> Out;
    for (const SentFrame &Frame : Mnp.Sent) {
      Out.push_back(Frame.Data);
    }
    Mnp.Sent.clear();
    Mnp.CompleteTransmits();
    return Out;
  }
};

TEST_F(IcmpTest, AnEchoRequestIsAnsweredWithItsIdentifierSequenceAndDataAndNotHandedOn)
{
  const Bytes Data = {'e', 'c', 'h', 'o', 1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, Data))));
  const std::vector<Bytes> Sent = Replies();
  ASSERT_EQ(Sent.size(), 1u);
  const Bytes &Reply = Sent[0];
  ASSERT_EQ(Reply.size(), 20 + 8 + Data.size());
  EXPECT_EQ(Reply[8], 64) << "TTL";
  EXPECT_EQ(Reply[9], 1);
  EXPECT_EQ(Bytes(Reply.begin() + 12, Reply.begin() + 20), (Bytes{10, 9, 0, 2, 10, 9, 0, 1}));
  EXPECT_EQ(Sum(Reply, 0, 20), 0xFFFF) << "header checksum";
  const Bytes Expected = [&] {
    Bytes M = Message(ICMP_ECHO_REPLY, Data);
    return M;
  }();
  EXPECT_EQ(Bytes(Reply.begin() + 20, Reply.end()), Expected);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_NE(Mnp.PendingRx, nullptr);
}

TEST_F(IcmpTest, MessagesAreHandedOnOrDroppedByTheirClassAndChecksum)
{
  Bytes ZeroFieldCorrupted = Message(ICMP_ECHO_REPLY, {1, 2, 3});
  ZeroFieldCorrupted[2] = ZeroFieldCorrupted[3] = 0;
  ZeroFieldCorrupted[9] ^= 0x40;
  Bytes BadChecksum = Message(ICMP_ECHO_REPLY, {1, 2, 3});
  BadChecksum[3] ^= 1;
  Bytes ShortError = Unreachable();
  ShortError.resize(20);
  SetChecksum(ShortError, 2, 0, ShortError.size());
  const struct {
    const char *Name;
    Bytes Icmp;
    int HandedOnType; // -1: dropped
    EFI_STATUS Status;
  } Cases[] = {
      {"echo reply", Message(ICMP_ECHO_REPLY, {9, 9}), ICMP_ECHO_REPLY, EFI_SUCCESS},
      {"timestamp", Message(13, Bytes(12, 0)), 13, EFI_SUCCESS},
      {"destination unreachable", Unreachable(), 3, EFI_ICMP_ERROR},
      {"type 17", Message(17, {}), -1, EFI_SUCCESS},
      {"type 1", Message(1, {}), -1, EFI_SUCCESS},
      {"type 6", Message(6, {}), -1, EFI_SUCCESS},
      {"type 14", Message(14, {}), -1, EFI_SUCCESS},
      {"bad checksum", BadChecksum, -1, EFI_SUCCESS},
      {"corrupted, checksum field 0", ZeroFieldCorrupted, -1, EFI_SUCCESS},
      {"three bytes", {0, 0, 0xFF}, -1, EFI_SUCCESS},
      {"query head cut", Bytes{0, 0, 0xFF, 0xFF, 0, 0}, -1, EFI_SUCCESS},
      {"error head cut", ShortError, -1, EFI_SUCCESS},
      {"redirect", Unreachable(ICMP_REDIRECT), -1, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gSeen.clear();
    ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Case.Icmp)));
    EXPECT_TRUE(Replies().empty());
    if (Case.HandedOnType < 0) {
      EXPECT_TRUE(gSeen.empty());
    } else {
      ASSERT_EQ(gSeen.size(), 1u);
      EXPECT_EQ(gSeen[0].Type, Case.HandedOnType);
      EXPECT_EQ(gSeen[0].Status, Case.Status);
      EXPECT_EQ(gSeen[0].Message, Case.Icmp);
    }
    // The receive goes on: the next request is answered.
    ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, {}))));
    EXPECT_EQ(Replies().size(), 1u);
  }
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
}

TEST_F(IcmpTest, NoAnswerGoesToASourceThatNamesNoSingleHost)
{
  const struct {
    const char *Name;
    UINT32 Src;
  } Cases[] = {
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"224.0.0.9", Ip(224, 0, 0, 9)},
      {"240.0.0.1", Ip(240, 0, 0, 1)},
      {"the subnet broadcast", Ip(10, 9, 0, 255)},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_TRUE(Mnp.Deliver(Datagram(Case.Src, Message(ICMP_ECHO_REQUEST, {1}))));
    EXPECT_TRUE(Replies().empty());
    EXPECT_TRUE(Arp->Requested.empty());
    ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, {}))));
    EXPECT_EQ(Replies().size(), 1u);
  }
  EXPECT_TRUE(gSeen.empty());
}

TEST_F(IcmpTest, AnEchoRequestToTheSubnetBroadcastIsAnswered)
{
  ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, {4}), Ip(10, 9, 0, 255)), true));
  const std::vector<Bytes> Sent = Replies();
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Bytes(Sent[0].begin() + 12, Sent[0].begin() + 20), (Bytes{10, 9, 0, 2, 10, 9, 0, 1}));
}

TEST_F(IcmpTest, ARefusedAllocationWhileAnsweringLosesOnlyTheAnswer)
{
  // The first answer leaves a route cache entry behind.
  ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, {}))));
  EXPECT_EQ(Replies().size(), 1u);
  const size_t Before = PoolBlocks();
  for (unsigned Nth = 1; Nth <= 12; Nth++) {
    SCOPED_TRACE("allocation " + std::to_string(Nth));
    DeliverOutOfPool(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, Bytes(100, 7))), Nth, Before);
  }
}

} // namespace

namespace {

using namespace Host::Test;

// Each allocation refused in turn while a message of each class is taken: the message is
// answered, handed on or applied, or lost alone; the receive goes on, no pool stays behind
// and nothing is freed twice.
TEST_F(IcmpTest, AMessageOutOfPoolAtAnyAllocationFreesWhatItTook)
{
  const struct {
    const char *Name;
    Bytes Icmp;
  } Cases[] = {
      {"echo request", Message(ICMP_ECHO_REQUEST, Bytes(100, 7))},
      {"echo request of 1400 bytes", Message(ICMP_ECHO_REQUEST, Bytes(1400, 3))},
      {"timestamp", Message(13, Bytes(12, 0))},
      {"destination unreachable", Unreachable()},
      {"redirect", Unreachable(ICMP_REDIRECT)},
  };
  // The first answer leaves a route cache entry behind.
  ASSERT_TRUE(Mnp.Deliver(Datagram(kPeer, Message(ICMP_ECHO_REQUEST, {}))));
  EXPECT_EQ(Replies().size(), 1u);
  const size_t Before = PoolBlocks();
  for (const auto &Case : Cases) {
    for (unsigned Nth = 1; Nth <= 12; Nth++) {
      SCOPED_TRACE(std::string(Case.Name) + ", allocation " + std::to_string(Nth));
      DeliverOutOfPool(Datagram(kPeer, Case.Icmp), Nth, Before);
      ExpectNoPoolReports();
    }
  }
}

} // namespace

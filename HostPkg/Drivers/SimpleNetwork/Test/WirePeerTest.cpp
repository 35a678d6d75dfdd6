// The test peer of the in-process wire: its ARP and echo answers are what a real host
// sends, checksums included.
#include "WirePeer.h"

#include <gtest/gtest.h>

namespace Host::Test {
namespace {

// Test addresses of the two ends. The board's side is played by the test itself, which sends raw
// frames and reads the answers back from the wire.
constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};
constexpr Ipv4Bytes kBoardIp = {10, 0, 0, 2};
constexpr Ipv4Bytes kPeerIp = {10, 0, 0, 1};

// The ones'-complement sum over a range, folded: 0xFFFF for a range with a right checksum.
UINT16 Folded(const Frame &F, size_t Start, size_t Length)
{
  UINT32 Sum = 0;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) {
    Sum += UINT32((F[Start + Index] << 8) | F[Start + Index + 1]);
  }
  // A last odd byte counts as the high half of a word padded with zero. The 13-byte echo message
  // needs this: its final 'o' adds 0x6F00.
  if (Length % 2 != 0) {
    Sum += UINT32(F[Start + Length - 1] << 8);
  }
  // One fold can leave a new carry, hence the loop: 0x1FFFF becomes 0x10000, then 0x0001.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return UINT16(Sum);
}

Frame EchoRequest(const Ipv4Bytes &To, UINT8 Type = 8)
{
  // Total length 33 is the 20-byte IP header, the 8-byte ICMP header and "hello". The checksum
  // fields start as zero.
  std::vector<UINT8> Ip = {0x45, 0, 0, 28 + 5, 0x12, 0x34, 0, 0, 64, 1, 0, 0};
  Ip.insert(Ip.end(), kBoardIp.begin(), kBoardIp.end());
  Ip.insert(Ip.end(), To.begin(), To.end());
  const std::vector<UINT8> Icmp = {Type, 0, 0, 0, 0x00, 0x07, 0x00, 0x01, 'h', 'e', 'l', 'l', 'o'};
  Ip.insert(Ip.end(), Icmp.begin(), Icmp.end());
  return WirePeer::Ethernet(WirePeer::kDefaultMac, kBoardMac, 0x0800, Ip);
}

TEST(WirePeerTest, AnswersEchoRequestsForItsAddressesWithValidChecksums)
{
  WireBackend Wire;
  WirePeer Peer(Wire);
  Peer.AddAddress(kPeerIp);
  const Frame Request = EchoRequest(kPeerIp);
  // Send runs the listener before it returns, so the answer must already be queued and the test
  // needs no waiting.
  ASSERT_EQ(Wire.Send(Request.data(), Request.size()), EFI_SUCCESS);
  Frame Reply;
  ASSERT_TRUE(Wire.Receive(Reply));
  ASSERT_EQ(Reply.size(), Request.size());
  EXPECT_EQ(Frame(Reply.begin(), Reply.begin() + 6), Frame(kBoardMac.begin(), kBoardMac.end()));
  // The IP header starts at 14, which puts the source address at 26 and the destination at 30;
  // both must be swapped against the request.
  EXPECT_EQ(Frame(Reply.begin() + 26, Reply.begin() + 30), Frame(kPeerIp.begin(), kPeerIp.end()));
  EXPECT_EQ(Frame(Reply.begin() + 30, Reply.begin() + 34), Frame(kBoardIp.begin(), kBoardIp.end()));
  EXPECT_EQ(Reply[34], 0);
  EXPECT_EQ(Folded(Reply, 14, 20), 0xFFFF);
  EXPECT_EQ(Folded(Reply, 34, Reply.size() - 34), 0xFFFF);
  // Bytes 34 to 37 hold type, code and checksum and may differ. Identifier, sequence number and
  // payload from 38 on must come back unchanged.
  EXPECT_EQ(Frame(Reply.begin() + 38, Reply.end()), Frame(Request.begin() + 38, Request.end()));

  // Another address, another message type, a lost frame: no answer.
  for (const Frame &Other : {EchoRequest({10, 0, 0, 9}), EchoRequest(kPeerIp, 0)}) {
    Wire.Send(Other.data(), Other.size());
  }
  Peer.LoseNext(1);
  Wire.Send(Request.data(), Request.size());
  EXPECT_FALSE(Wire.Receive(Reply));
  // Four frames were sent in all; the expected count leaves out the lost one.
  EXPECT_EQ(Peer.Log().size(), 3u);
}

TEST(WirePeerTest, AnswersArpRequestsForItsAddressesAndPulledCablesLoseFrames)
{
  WireBackend Wire;
  WirePeer Peer(Wire);
  Peer.AddAddress(kPeerIp);
  const MacBytes Zero = {};
  const Frame Request = WirePeer::Arp(1, kBoardMac, kBoardIp, Zero, kPeerIp, WirePeer::kBroadcast);
  Wire.Send(Request.data(), Request.size());
  Frame Reply;
  ASSERT_TRUE(Wire.Receive(Reply));
  EXPECT_EQ(Reply, WirePeer::Arp(2, Peer.Mac(), kPeerIp, kBoardMac, kBoardIp, kBoardMac));
  Peer.PullCable();
  Wire.Send(Request.data(), Request.size());
  EXPECT_FALSE(Peer.Inject(Reply));
  EXPECT_FALSE(Wire.Receive(Reply));
  // The frame sent after the cable was pulled must not reach the log.
  EXPECT_EQ(Peer.Log().size(), 1u);
}

} // namespace
} // namespace Host::Test

/*
 * Plays the remote host on an in-process wire. The constructor attaches OnFrame to the wire; a
 * frame from the board is either lost or logged, and is then passed to the ARP or echo answerer
 * according to its EtherType. The answerers check the frame, build a reply and put it back on the
 * same wire. Ethernet and Arp are static builders that tests can use for frames of their own.
 */
#include "WirePeer.h"

#include <cstring>

namespace Host::Test {

namespace {

constexpr UINT16 kTypeIpv4 = 0x0800;
constexpr UINT16 kTypeArp = 0x0806;
constexpr size_t kHeader = 14;

// The Internet checksum: big-endian 16-bit words are summed, carries are folded back in, and the
// result is inverted. An odd last byte counts as the high half of a word. The bytes 45 00 give
// ~0x4500 = 0xBAFF.
UINT16 Checksum(const UINT8 *Data, size_t Length)
{
  UINT32 Sum = 0;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) {
    Sum += UINT32((Data[Index] << 8) | Data[Index + 1]);
  }
  if (Length % 2 != 0) {
    Sum += UINT32(Data[Length - 1] << 8);
  }
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return UINT16(~Sum);
}

} // namespace

WirePeer::WirePeer(WireBackend &Wire, MacBytes Mac) : Wire_(Wire), Mac_(Mac)
{
  // The handler captures this, so the peer must outlive any delivery of frames by the wire.
  Wire_.Attach([this](const Frame &F) { OnFrame(F); });
}

std::vector<Frame> WirePeer::LoggedOfType(UINT16 Type) const
{
  std::vector<Frame> Found;
  for (const Frame &F : Log_) {
    if (TypeOf(F) == Type) {
      Found.push_back(F);
    }
  }
  return Found;
}

Frame WirePeer::Ethernet(const MacBytes &Destination, const MacBytes &Source, UINT16 Type,
                         const std::vector<UINT8> &Payload)
{
  Frame F(Destination.begin(), Destination.end());
  F.insert(F.end(), Source.begin(), Source.end());
  F.push_back(UINT8(Type >> 8));
  F.push_back(UINT8(Type & 0xFF));
  F.insert(F.end(), Payload.begin(), Payload.end());
  return F;
}

Frame WirePeer::Arp(UINT16 Operation, const MacBytes &SenderMac, const Ipv4Bytes &SenderIp, const MacBytes &TargetMac,
                    const Ipv4Bytes &TargetIp, const MacBytes &Destination)
{
  std::vector<UINT8> Body = {0x00, 0x01, 0x08, 0x00, 6, 4, UINT8(Operation >> 8), UINT8(Operation & 0xFF)};
  Body.insert(Body.end(), SenderMac.begin(), SenderMac.end());
  Body.insert(Body.end(), SenderIp.begin(), SenderIp.end());
  Body.insert(Body.end(), TargetMac.begin(), TargetMac.end());
  Body.insert(Body.end(), TargetIp.begin(), TargetIp.end());
  return Ethernet(Destination, SenderMac, kTypeArp, Body);
}

bool WirePeer::IsOurs(const UINT8 *Address) const
{
  for (const Ipv4Bytes &Ours : Addresses_) {
    if (std::memcmp(Ours.data(), Address, 4) == 0) {
      return true;
    }
  }
  return false;
}

void WirePeer::OnFrame(const Frame &F)
{
  // A lost frame uses up one count and is neither logged nor answered.
  if (Lose_ != 0) {
    Lose_--;
    return;
  }
  Log_.push_back(F);
  if (TypeOf(F) == kTypeArp && AnswerArp_) {
    AnswerArpRequest(F);
  }
  if (TypeOf(F) == kTypeIpv4 && AnswerEcho_) {
    AnswerEchoRequest(F);
  }
}

void WirePeer::AnswerArpRequest(const Frame &F)
{
  // Ethernet, IPv4, a request whose target is one of ours.
  if (F.size() < kHeader + 28 || F[kHeader + 1] != 1 || F[kHeader + 2] != 0x08 || F[kHeader + 3] != 0 ||
      F[kHeader + 4] != 6 || F[kHeader + 5] != 4 || F[kHeader + 7] != 1 || !IsOurs(&F[kHeader + 24])) {
    return;
  }
  MacBytes SenderMac;
  Ipv4Bytes SenderIp;
  Ipv4Bytes TargetIp;
  std::memcpy(SenderMac.data(), &F[kHeader + 8], 6);
  std::memcpy(SenderIp.data(), &F[kHeader + 14], 4);
  std::memcpy(TargetIp.data(), &F[kHeader + 24], 4);
  // The reply's sender is the address that was asked for, paired with the peer's MAC, and it goes
  // to the requester alone, not to broadcast.
  Wire_.Put(Arp(2, Mac_, TargetIp, SenderMac, SenderIp, SenderMac));
}

void WirePeer::AnswerEchoRequest(const Frame &F)
{
  if (F.size() < kHeader + 20) {
    return;
  }
  const UINT8 *Ip = &F[kHeader];
  // The low nibble counts 32-bit words, so 5 means a header of 20 bytes.
  const size_t HeaderLength = size_t(Ip[0] & 0x0F) * 4;
  const size_t Total = size_t((Ip[2] << 8) | Ip[3]);
  if ((Ip[0] >> 4) != 4 || HeaderLength < 20 || Total < HeaderLength + 8 || kHeader + Total > F.size() || Ip[9] != 1 ||
      !IsOurs(Ip + 16)) {
    return;
  }
  if (Ip[HeaderLength] != 8) {
    return;
  }
  // Copies only up to the IP total length, which leaves out Ethernet padding: a 28-byte packet in
  // a 60-byte frame gives a 42-byte reply.
  Frame Reply(F.begin(), F.begin() + std::ptrdiff_t(kHeader + Total));
  std::memcpy(&Reply[0], &F[6], 6);
  std::memcpy(&Reply[6], Mac_.data(), 6);
  UINT8 *Header = &Reply[kHeader];
  std::memcpy(Header + 12, Ip + 16, 4);
  std::memcpy(Header + 16, Ip + 12, 4);
  Header[8] = 64;
  // The checksum field must be zero while the sum is taken; the same holds for the ICMP checksum
  // below.
  Header[10] = 0;
  Header[11] = 0;
  const UINT16 HeaderSum = Checksum(Header, HeaderLength);
  Header[10] = UINT8(HeaderSum >> 8);
  Header[11] = UINT8(HeaderSum & 0xFF);
  UINT8 *Icmp = Header + HeaderLength;
  Icmp[0] = 0;
  Icmp[2] = 0;
  Icmp[3] = 0;
  const UINT16 IcmpSum = Checksum(Icmp, Total - HeaderLength);
  Icmp[2] = UINT8(IcmpSum >> 8);
  Icmp[3] = UINT8(IcmpSum & 0xFF);
  Wire_.Put(std::move(Reply));
}

} // namespace Host::Test

/*
 * Reads and builds the DHCPv4 messages and the IPv4/UDP datagrams that carry them. UdpPayload
 * checks a received datagram and finds the message in it; ReadReply matches a message to a request
 * and collects its options through WalkOptions, which also follows options into the file and sname
 * fields. Datagram wraps an outgoing message, using the same checksum helpers that UdpPayload
 * checks with. Multi-byte fields are big-endian, and input is checked against its length before it
 * is read.
 */
#include "Dhcp4Packet.h"

#include <cstring>

namespace Host::Dhcp4 {

namespace {

constexpr UINT8 kCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr size_t kSnameOffset = 44;
constexpr size_t kFileOffset = 108;
constexpr UINT8 kBootReply = 2;
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr UINT8 kUdp = 17;

// A range of the message, End not included.
struct Field {
  size_t Begin;
  size_t End;
  bool Main; // the options field: it needs an end option, and only it may overload
};

// The options of one field: their offsets, or false when one runs past the field or an
// end option is missing where it is needed.
bool WalkField(const UINT8 *Message, const Field &F, std::vector<size_t> &Found)
{
  size_t At = F.Begin;
  while (At < F.End) {
    const UINT8 Code = Message[At];
    if (Code == kEnd) {
      return true;
    }
    // A pad is a single byte without a length.
    if (Code == kPad) {
      At++;
      continue;
    }
    // The tests run in this order so that the length byte is known to be inside the field before
    // it is read.
    if (At + 1 >= F.End || At + 2 + Message[At + 1] > F.End || (Code == kOverload && !F.Main)) {
      return false;
    }
    Found.push_back(At);
    At += 2 + Message[At + 1];
  }
  // Reaching the end of the field without an end option is fine for file and sname, but not for
  // the options field.
  return !F.Main;
}

UINT16 Read16(const UINT8 *Bytes)
{
  return UINT16((Bytes[0] << 8) | Bytes[1]);
}

UINT32 Read32(const UINT8 *Bytes)
{
  return (UINT32(Bytes[0]) << 24) | (UINT32(Bytes[1]) << 16) | (UINT32(Bytes[2]) << 8) | Bytes[3];
}

// Adds up 16-bit words without folding the carries. An odd last byte counts as the high half of a
// word, and Start lets a sum go on from the pseudo header.
UINT32 Sum(const UINT8 *Bytes, size_t Length, UINT32 Start = 0)
{
  UINT32 Total = Start;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) {
    Total += Read16(Bytes + Index);
  }
  if ((Length & 1) != 0) {
    Total += UINT32(Bytes[Length - 1]) << 8;
  }
  return Total;
}

// Adds the carries back in and inverts: 0x1FFFE becomes 0xFFFF and then 0. Data summed together
// with its own correct checksum gives 0, which is what UdpPayload tests for.
UINT16 Fold(UINT32 Total)
{
  while ((Total >> 16) != 0) {
    Total = (Total & 0xFFFF) + (Total >> 16);
  }
  return UINT16(~Total & 0xFFFF);
}

// The UDP checksum also covers the addresses, protocol number and UDP length, which are not all in
// the UDP header.
UINT32 PseudoHeader(const UINT8 *Source, const UINT8 *Destination, size_t UdpLength)
{
  UINT32 Total = Sum(Source, 4) + Sum(Destination, 4);
  return Total + kUdp + UINT32(UdpLength);
}

void Put16(UINT8 *Bytes, UINT16 Value)
{
  Bytes[0] = UINT8(Value >> 8);
  Bytes[1] = UINT8(Value & 0xFF);
}

} // namespace

EFI_STATUS WalkOptions(const UINT8 *Message, size_t Length, const std::function<void(size_t Offset)> &Visit)
{
  if (Message == nullptr || Length < kMinMessage || std::memcmp(Message + kHeaderSize, kCookie, 4) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<size_t> Found;
  if (!WalkField(Message, {kMinMessage, Length, true}, Found)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Overload = 0;
  // The first overload option decides: 1 is the file field, 2 is sname, 3 is both. This loop must
  // end before the other fields are walked, since they append to Found.
  for (size_t At : Found) {
    if (Message[At] == kOverload) {
      if (Message[At + 1] != 1 || Message[At + 2] < 1 || Message[At + 2] > 3) {
        return EFI_INVALID_PARAMETER;
      }
      Overload = Message[At + 2];
      break;
    }
  }
  if ((Overload & 1) != 0 && !WalkField(Message, {kFileOffset, kHeaderSize, false}, Found)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Overload & 2) != 0 && !WalkField(Message, {kSnameOffset, kFileOffset, false}, Found)) {
    return EFI_INVALID_PARAMETER;
  }
  // Visits start after all fields have passed, so a malformed message causes none. The order is
  // options, file, sname.
  for (size_t At : Found) {
    Visit(At);
  }
  return EFI_SUCCESS;
}

std::optional<Reply> ReadReply(const UINT8 *Message, size_t Length, UINT32 Xid, const UINT8 *Mac)
{
  if (Message == nullptr || Length < kMinMessage) {
    return std::nullopt;
  }
  // A reply to this client: Ethernet with 6-byte addresses, the transaction ID of the request, and
  // the client's own hardware address at offset 28.
  if (Message[0] != kBootReply || Message[1] != 1 || Message[2] != 6 || Read32(Message + 4) != Xid ||
      std::memcmp(Message + 28, Mac, 6) != 0) {
    return std::nullopt;
  }
  Reply Out;
  std::memcpy(Out.YourAddress.data(), Message + 16, 4);
  bool Typed = false;
  bool SeenMask = false;
  bool SeenRouter = false;
  const auto Take = [&](size_t At) {
    const UINT8 Code = Message[At];
    const UINT8 Size = Message[At + 1];
    const UINT8 *Data = Message + At + 2;
    Ipv4 Address{};
    if (Size >= 4) {
      std::memcpy(Address.data(), Data, 4);
    }
    // The first occurrence of each option counts.
    if (Code == kMessageType && Size == 1 && !Typed) {
      Out.Type = Data[0];
      Typed = true;
    } else if (Code == kServerId && Size == 4 && !Out.ServerId) {
      Out.ServerId = Address;
    } else if (Code == kSubnetMask && !SeenMask) {
      // Set whatever the size, so a malformed first mask is reported through BadMask and a later
      // good one does not replace it. A server ID or lease time of the wrong size is just passed
      // over.
      SeenMask = true;
      if (Size == 4) {
        Out.Mask = Address;
      } else {
        Out.BadMask = true;
      }
    } else if (Code == kRouter && Size >= 4 && Size % 4 == 0 && !SeenRouter) {
      SeenRouter = true;
      // The option may list several routers, four bytes each; the first is taken.
      Out.Router = Address;
    } else if (Code == kLeaseTime && Size == 4 && !Out.LeaseTime) {
      Out.LeaseTime = Read32(Data);
    }
  };
  // A message without a usable type option is not taken as a DHCP reply.
  if (EFI_ERROR(WalkOptions(Message, Length, Take)) || !Typed) {
    return std::nullopt;
  }
  return Out;
}

Ipv4 ClassMask(const Ipv4 &Address)
{
  if (Address[0] < 128) {
    return {255, 0, 0, 0};
  }
  if (Address[0] < 192) {
    return {255, 255, 0, 0};
  }
  return {255, 255, 255, 0};
}

bool UsableLease(const Ipv4 &Address, const std::optional<Ipv4> &Mask)
{
  const UINT32 Host = Read32(Address.data());
  // Zero is no address, and from 224 up come multicast and reserved ones.
  if (Host == 0 || Address[0] >= 224) {
    return false;
  }
  const Ipv4 Used = Mask.value_or(ClassMask(Address));
  const UINT32 Bits = Read32(Used.data());
  // Contiguous: the ones, then only zeros.
  if (Bits == 0 || ((~Bits + 1) & ~Bits) != 0) {
    return false;
  }
  return (Host & ~Bits) != ~Bits || Bits == 0xFFFFFFFF;
}

bool UdpPayload(const UINT8 *Datagram, size_t Length, const UINT8 *&Payload, size_t &PayloadLength)
{
  if (Datagram == nullptr || Length < kIpHeader || (Datagram[0] >> 4) != 4) {
    return false;
  }
  const size_t HeaderLength = size_t(Datagram[0] & 0x0F) * 4;
  const size_t Total = Read16(Datagram + 2);
  // Total may be less than Length, as a frame can carry padding. The mask 0x3FFF covers the
  // fragment offset and the more-fragments flag, so fragments are refused while don't-fragment,
  // 0x4000, passes. The sizes are tested before the checksum reads the header.
  if (HeaderLength < kIpHeader || Total < HeaderLength + kUdpHeader || Total > Length || Datagram[9] != kUdp ||
      (Read16(Datagram + 6) & 0x3FFF) != 0 || Fold(Sum(Datagram, HeaderLength)) != 0) {
    return false;
  }
  const UINT8 *Udp = Datagram + HeaderLength;
  const size_t UdpLength = Read16(Udp + 4);
  if (Read16(Udp) != kServerPort || Read16(Udp + 2) != kClientPort || UdpLength < kUdpHeader ||
      UdpLength > Total - HeaderLength) {
    return false;
  }
  // A checksum field of zero means the sender computed none. Payload and PayloadLength are set
  // only after this last check.
  if (Read16(Udp + 6) != 0 && Fold(Sum(Udp, UdpLength, PseudoHeader(Datagram + 12, Datagram + 16, UdpLength))) != 0) {
    return false;
  }
  Payload = Udp + kUdpHeader;
  PayloadLength = UdpLength - kUdpHeader;
  return true;
}

std::vector<UINT8> Datagram(const Ipv4 &Source, const Ipv4 &Destination, const std::vector<UINT8> &Message)
{
  const size_t UdpLength = kUdpHeader + Message.size();
  // Zero-filled, so both checksum fields count as zero while their sums are taken.
  std::vector<UINT8> D(kIpHeader + UdpLength, 0);
  UINT8 *Ip = D.data();
  // Version 4 and a header of five 32-bit words, 20 bytes.
  Ip[0] = 0x45;
  Put16(Ip + 2, UINT16(D.size()));
  Ip[8] = 64;
  Ip[9] = kUdp;
  std::memcpy(Ip + 12, Source.data(), 4);
  std::memcpy(Ip + 16, Destination.data(), 4);
  // Comes after the other header fields, since it covers them.
  Put16(Ip + 10, Fold(Sum(Ip, kIpHeader)));
  UINT8 *Udp = Ip + kIpHeader;
  Put16(Udp, kClientPort);
  Put16(Udp + 2, kServerPort);
  Put16(Udp + 4, UINT16(UdpLength));
  std::memcpy(Udp + kUdpHeader, Message.data(), Message.size());
  UINT16 Check = Fold(Sum(Udp, UdpLength, PseudoHeader(Source.data(), Destination.data(), UdpLength)));
  // A computed 0 is sent as 0xFFFF, its equal in this arithmetic, because 0 would say there is no
  // checksum.
  Put16(Udp + 6, Check == 0 ? 0xFFFF : Check);
  return D;
}

} // namespace Host::Dhcp4

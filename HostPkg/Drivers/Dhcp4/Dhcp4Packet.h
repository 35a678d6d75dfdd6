// DHCPv4 messages as they travel: the option walk over a message (bounded by it, and
// through the file and sname fields once when the options field's overload option says so), the checks a reply must
// pass before the client reads it, and the IPv4 and UDP headers around a message on the wire.
#pragma once

#include <Uefi.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace Host::Dhcp4 {

using Ipv4 = std::array<UINT8, 4>;

constexpr size_t kHeaderSize = 236;
constexpr size_t kMinMessage = kHeaderSize + 4; // the header and the magic cookie
constexpr UINT16 kServerPort = 67;
constexpr UINT16 kClientPort = 68;

enum Code : UINT8 {
  kPad = 0,
  kSubnetMask = 1,
  kRouter = 3,
  kDnsServer = 6,
  kRequestedAddress = 50,
  kLeaseTime = 51,
  kOverload = 52,
  kMessageType = 53,
  kServerId = 54,
  kParameterList = 55,
  kRenewalTime = 58,
  kRebindingTime = 59,
  kEnd = 255,
};

enum MessageType : UINT8 {
  kDiscover = 1,
  kOffer = 2,
  kRequest = 3,
  kDecline = 4,
  kAck = 5,
  kNak = 6,
  kRelease = 7,
};

// Calls Visit with the offset of each option's code byte (pad and end excepted) in the
// order options, file, sname. EFI_INVALID_PARAMETER, before any visit, when the message
// is shorter than its header and cookie, the cookie is wrong, an option runs past its
// field, the options field has no end option, the overload value is not 1, 2 or 3, or
// file or sname overload again (a loop).
EFI_STATUS WalkOptions(const UINT8 *Message, size_t Length, const std::function<void(size_t Offset)> &Visit);

// What the client reads of a reply that passed ReadReply.
struct Reply {
  UINT8 Type = 0;
  Ipv4 YourAddress{};
  std::optional<Ipv4> ServerId;
  std::optional<Ipv4> Mask;
  bool BadMask = false; // a mask option not 4 bytes long
  Ipv4 Router{};
  std::optional<UINT32> LeaseTime;
};

// A reply for this client: BOOTREPLY over Ethernet, Xid and the client's MAC, a well
// formed option walk and a message type. Nullopt for anything else.
std::optional<Reply> ReadReply(const UINT8 *Message, size_t Length, UINT32 Xid, const UINT8 *Mac);

// Whether an offered or acknowledged address and mask can be bound: not 0, not class
// D or E, not a broadcast address, and a contiguous mask (the class's own when absent).
bool UsableLease(const Ipv4 &Address, const std::optional<Ipv4> &Mask);
// The class's mask of an address (A, B or C).
Ipv4 ClassMask(const Ipv4 &Address);

// The UDP payload of an IPv4 datagram from port 67 to port 68, checksums verified;
// false for fragments and anything malformed.
bool UdpPayload(const UINT8 *Datagram, size_t Length, const UINT8 *&Payload, size_t &PayloadLength);
// An IPv4 datagram (no options, TTL 64, don't fragment clear) with a UDP header from
// port 68 to port 67 around Message.
std::vector<UINT8> Datagram(const Ipv4 &Source, const Ipv4 &Destination, const std::vector<UINT8> &Message);

} // namespace Host::Dhcp4

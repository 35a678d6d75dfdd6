// Output and input against the Linux kernel's IPv4 stack: in a network namespace of the
// test's own, a TAP device carries the managed network double's frames. A 4000-byte echo
// request leaves in three fragments, the kernel reassembles it and answers, and its
// fragmented answer is reassembled by the service's input. Needs root and /dev/net/tun.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestLink.h"

#include "Delivery.h"
#include "Igmp.h"
#include "Instance.h"

#include <Library/MemoryAllocationLib.h>

#include <Library/NetLib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using namespace Host::Test;

// The bridge test writes rw0 out by hand in its ip command and in the listing it looks for, so a
// change of this name has to be made there too.
constexpr const char *kTap = "rw0";
// Both addresses are host-order numbers, compared with bytes put together most significant first.
// The ip and ping command strings repeat them as text, so the two forms must change together.
constexpr UINT32 kLocal = Ip(10, 9, 0, 2);
constexpr UINT32 kKernel = Ip(10, 9, 0, 1);
// Pump passes on unicast frames only when they carry this destination, and AnswerArp gives it to
// the kernel, so the two have to agree.
const Bytes kLocalMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

std::vector<Bytes> gIcmpReceived;
VOID RecordIcmp(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  if (Header->Protocol != 1) {
    return;
  }
  // The copy joins a packet that may lie in several blocks into one run of bytes, which the test
  // can then checksum and compare directly.
  Bytes Payload(Packet->TotalSize);
  PacketBufferCopyOut(Packet, 0, Packet->TotalSize, Payload.data());
  gIcmpReceived.push_back(Payload);
}

VOID Sent(IPV4_CHILD_INSTANCE *IpInstance, PACKET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags, VOID *Context)
{
  *static_cast<EFI_STATUS *>(Context) = IoStatus;
}

UINT16 InternetChecksum(const Bytes &Data)
{
  // The result goes into a message by memcpy, without a byte swap. Over data that already holds
  // its right checksum the sum is 0xFFFF, so the function returns 0, which is how the tests verify
  // messages.
  return (UINT16)~BlockChecksum(Data.data(), (UINT32)Data.size());
}

// Joins the managed network double to the TAP: OnSend writes each sent frame to the device, and
// Pump reads the kernel's frames and hands them to the double. All of it runs on the test's own
// thread, so nothing from the kernel reaches the service except inside Pump.
class KernelPeerTest : public LinkFixture {
protected:
  // The namespace, the TAP in it with the kernel's address, and a capture of what the
  // kernel receives on it.
  void SetUpPeer()
  {
    ASSERT_EQ(geteuid(), 0u) << "the kernel peer test needs root to make its network namespace";
    // This has to come before the TAP, the sockets and the ip commands, since each belongs to the
    // namespace current when it is made. Each test calls it anew, so the same device name and
    // addresses can be used again.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << std::strerror(errno);
    // Non-blocking, so that the read loop in Pump ends when the queue is empty instead of waiting
    // for another frame.
    Tap_ = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
    ASSERT_GE(Tap_, 0) << "/dev/net/tun: " << std::strerror(errno);
    struct ifreq Request {};
    // Without IFF_NO_PI four bytes of packet information would precede each frame, and the offsets
    // 12 and 14 used on it would be wrong.
    Request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(Request.ifr_name, kTap, IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(Tap_, TUNSETIFF, &Request), 0) << "TUNSETIFF: " << std::strerror(errno);
    const std::string Setup =
        std::string("ip link set lo up && ip addr add 10.9.0.1/24 dev ") + kTap + " && ip link set " + kTap + " up";
    ASSERT_EQ(std::system(Setup.c_str()), 0) << "ip (iproute2) could not configure " << kTap;
    // A raw packet socket returns the Ethernet header too, so readers skip 14 bytes. Tied to
    // ETH_P_IP, it sees what the kernel receives and not what it sends.
    Capture_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_IP));
    ASSERT_GE(Capture_, 0) << "AF_PACKET: " << std::strerror(errno);
    // sysfs shows the first namespace: the kernel's address comes from the device.
    struct ifreq Hardware {};
    std::strncpy(Hardware.ifr_name, kTap, IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(Capture_, SIOCGIFHWADDR, &Hardware), 0) << "SIOCGIFHWADDR: " << std::strerror(errno);
    KernelMac_.assign((UINT8 *)Hardware.ifr_hwaddr.sa_data, (UINT8 *)Hardware.ifr_hwaddr.sa_data + 6);

    struct sockaddr_ll Link {};
    Link.sll_family = AF_PACKET;
    Link.sll_protocol = htons(ETH_P_IP);
    struct ifreq Index {};
    std::strncpy(Index.ifr_name, kTap, IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(Capture_, SIOCGIFINDEX, &Index), 0) << "SIOCGIFINDEX: " << std::strerror(errno);
    Link.sll_ifindex = Index.ifr_ifindex;
    // Until it is bound to the interface index, the socket takes IPv4 frames from all interfaces
    // of the namespace.
    ASSERT_EQ(bind(Capture_, reinterpret_cast<sockaddr *>(&Link), sizeof(Link)), 0);

    // The double hands over addresses and payload separately. The 14-byte Ethernet header is built
    // here as destination, source and type 0x0800, so everything sent this way is marked IPv4.
    Mnp.OnSend = [this](const SentFrame &Frame, const EFI_MAC_ADDRESS *Src) {
      Bytes Wire(Frame.Dst);
      Wire.insert(Wire.end(), Src->Addr, Src->Addr + 6);
      Wire.insert(Wire.end(), {0x08, 0x00});
      Wire.insert(Wire.end(), Frame.Data.begin(), Frame.Data.end());
      EXPECT_EQ(write(Tap_, Wire.data(), Wire.size()), (ssize_t)Wire.size());
    };
  }
  ~KernelPeerTest() override
  {
    // The descriptors start at -1, so a SetUpPeer that stopped half way leaves only the opened
    // ones to close. Closing the TAP's descriptor also removes the device.
    if (Capture_ >= 0) {
      close(Capture_);
    }
    if (Tap_ >= 0) {
      close(Tap_);
    }
  }

  // Frames from the kernel until Done or two seconds pass: ARP requests for the local
  // address are answered here, IPv4 frames for it (and multicast ones) go to the
  // service's receive.
  void Pump(const std::function<bool()> &Done)
  {
    // 200 rounds of at most 10 ms of waiting make the two seconds. Done is looked at between
    // rounds only, so frames already queued are still delivered after the one that satisfies it.
    for (int Round = 0; Round < 200 && !Done(); Round++) {
      struct pollfd Wait = {Tap_, POLLIN, 0};
      if (poll(&Wait, 1, 10) <= 0) {
        continue;
      }
      UINT8 Buffer[2048];
      ssize_t Length;
      // Each read returns one frame. The loop ends at -1 when the queue is empty, or at a frame
      // with nothing after its Ethernet header.
      while ((Length = read(Tap_, Buffer, sizeof(Buffer))) > 14) {
        const Bytes Frame(Buffer, Buffer + Length);
        // Bytes 12 and 13 hold the EtherType. The lowest bit of the first destination byte, tested
        // below, marks multicast and broadcast addresses.
        const UINT16 Type = (UINT16)(Frame[12] << 8 | Frame[13]);
        if (Type == 0x0806) {
          AnswerArp(Frame);
        } else if (Type == 0x0800 &&
                   (std::equal(kLocalMac.begin(), kLocalMac.end(), Frame.begin()) || (Frame[0] & 1) != 0)) {
          // The double takes the payload alone, so the Ethernet header is cut off.
          EXPECT_TRUE(Mnp.Deliver(Bytes(Frame.begin() + 14, Frame.end())));
        }
      }
    }
  }
  void AnswerArp(const Bytes &Frame)
  {
    // Ethernet/IPv4 requests for the local address.
    const UINT8 *Arp = Frame.data() + 14;
    const UINT32 Target = (UINT32)Arp[24] << 24 | (UINT32)Arp[25] << 16 | (UINT32)Arp[26] << 8 | Arp[27];
    if (Frame.size() < 42 || Arp[7] != 1 || Target != kLocal) {
      return;
    }
    // The requester's address, bytes 6 to 11 of its frame, becomes the destination of the reply.
    Bytes Reply(Frame.begin() + 6, Frame.begin() + 12);
    Reply.insert(Reply.end(), kLocalMac.begin(), kLocalMac.end());
    // EtherType ARP, then hardware type 1 (Ethernet), protocol 0x0800, address lengths 6 and 4,
    // and operation 2, a reply.
    Reply.insert(Reply.end(), {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02});
    Reply.insert(Reply.end(), kLocalMac.begin(), kLocalMac.end());
    Reply.insert(Reply.end(), Arp + 24, Arp + 28);
    // The sender's MAC and IPv4 address, ten bytes in a row in the request, become the target pair
    // of the reply.
    Reply.insert(Reply.end(), Arp + 8, Arp + 18);
    EXPECT_EQ(write(Tap_, Reply.data(), Reply.size()), (ssize_t)Reply.size());
  }
  // IPv4 headers the kernel received, in order.
  std::vector<Bytes> Captured()
  {
    // Each entry is a whole frame starting at its Ethernet header. Reading empties the socket, so
    // a second call returns only what came in between.
    std::vector<Bytes> Headers;
    UINT8 Buffer[2048];
    ssize_t Length;
    while ((Length = recv(Capture_, Buffer, sizeof(Buffer), 0)) > 0) {
      Headers.emplace_back(Buffer, Buffer + Length);
    }
    return Headers;
  }

  int Tap_ = -1;
  int Capture_ = -1;
  Bytes KernelMac_;
};

TEST_F(KernelPeerTest, TheKernelReassemblesOurFragmentsAndWeReassembleItsAnswer)
{
  // A failed ASSERT in SetUpPeer returns from SetUpPeer alone; this wrapper makes the test stop as
  // well.
  ASSERT_NO_FATAL_FAILURE(SetUpPeer());
  Configure(kLocal, 0xFFFFFF00u);
  // The ARP double answers from this table, so the service's own lookup does not go out on the
  // TAP.
  Arp->Known[kKernel] = KernelMac_;
  gIcmpReceived.clear();
  gIpv4DeliveryProbe = RecordIcmp;
  // A receive has to be armed before Pump delivers the first frame.
  ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);

  // An echo request of 4000 data bytes.
  Bytes Echo = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x01};
  // The shift term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index 256
  // gives 2. Data put back at a wrong offset therefore shows in the comparison.
  for (UINT32 Index = 0; Index < 4000; Index++) {
    Echo.push_back((UINT8)(Index * 11 + (Index >> 7)));
  }
  // Computed while the checksum field is still zero, as the algorithm requires.
  const UINT16 Checksum = InternetChecksum(Echo);
  std::memcpy(&Echo[2], &Checksum, 2);
  PACKET_BUFFER *Packet = PacketBufferCreate((UINT32)Echo.size() + IPV4_HEAD_ROOM);
  // Keeps room in front of the payload for the headers that sending adds.
  PacketBufferReserveHead(Packet, IPV4_HEAD_ROOM);
  std::memcpy(PacketBufferGrow(Packet, (UINT32)Echo.size(), FALSE), Echo.data(), Echo.size());
  IPV4_HEADER Header{};
  Header.Ttl = 64;
  Header.Protocol = 1;
  Header.Src = kLocal;
  Header.Dst = kKernel;
  // A value the callback is not expected to report, so the check below also shows that Sent has
  // run.
  EFI_STATUS SendStatus = EFI_NOT_READY;
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, Sent, &SendStatus), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  EXPECT_EQ(SendStatus, EFI_SUCCESS);

  Pump([] { return !gIcmpReceived.empty(); });
  // Exactly one delivery: the kernel's fragments must arrive as a single packet and not one by
  // one.
  ASSERT_EQ(gIcmpReceived.size(), 1u) << "no echo reply from the kernel";
  const Bytes &Reply = gIcmpReceived[0];
  ASSERT_EQ(Reply.size(), Echo.size());
  EXPECT_EQ(Reply[0], 0);
  EXPECT_EQ(InternetChecksum(Reply), 0);
  // The first four bytes, type, code and checksum, differ between request and reply. Identifier,
  // sequence number and data must come back unchanged.
  EXPECT_TRUE(std::equal(Echo.begin() + 4, Echo.end(), Reply.begin() + 4));

  // What the kernel saw: our fragments, last first.
  const std::vector<Bytes> Frames = Captured();
  std::vector<std::pair<UINT32, bool>> Fragments;
  for (const Bytes &Frame : Frames) {
    const UINT8 *Ip4 = Frame.data() + 14;
    // 34 is the Ethernet header plus a minimal IPv4 header. Protocol 1 and the local source leave
    // only our ICMP fragments.
    if (Frame.size() < 34 || Ip4[9] != 1 || (Ip4[12] << 24 | Ip4[13] << 16 | Ip4[14] << 8 | Ip4[15]) != (int)kLocal) {
      continue;
    }
    // The low 13 bits are the offset in units of eight bytes, and 0x2000 is the more-fragments
    // flag.
    const UINT16 Field = (UINT16)(Ip4[6] << 8 | Ip4[7]);
    Fragments.push_back({(Field & 0x1FFFu) * 8, (Field & 0x2000) != 0});
  }
  // The message is 4008 bytes with its ICMP header. At 1480 bytes a fragment this makes 1480, 1480
  // and 1048, at offsets 0, 1480 and 2960; the last is stored as 370, and 370 * 8 = 2960. The
  // order of the list is checked too.
  const std::vector<std::pair<UINT32, bool>> Expected = {{2960, false}, {1480, true}, {0, true}};
  EXPECT_EQ(Fragments, Expected);

  gIpv4DeliveryProbe = nullptr;
  PacketBufferRelease(Packet);
}

VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context)
{
  (*static_cast<int *>(Context))++;
}

TEST_F(KernelPeerTest, TheKernelsPortUnreachableReachesAChildThatAcceptsIcmpErrors)
{
  ASSERT_NO_FATAL_FAILURE(SetUpPeer());
  Configure(kLocal, 0xFFFFFF00u);
  Arp->Known[kKernel] = KernelMac_;
  ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);

  // A UDP child on the default interface, made as its configuration leaves it.
  auto *Child = (IPV4_CHILD_INSTANCE *)PoolAlloc(sizeof(IPV4_CHILD_INSTANCE));
  // The common set-up comes first, and the fields this test needs are then written over it.
  SetUpChildInstance(&Sb, Child);
  Child->ConfigData.DefaultProtocol = 17;
  Child->ConfigData.AcceptIcmpErrors = TRUE;
  Child->State = IPV4_CHILD_CONFIGURED;
  Child->Interface = Sb.DefaultInterface;
  // The links are made by hand: the interface counts one more user, and the child goes on both the
  // interface's list and the service's.
  Sb.DefaultInterface->RefCnt++;
  InsertAtListTail(&Sb.DefaultInterface->IpInstances, &Child->AddrLink);
  InsertAtListTail(&Sb.Children, &Child->Link);
  int Signalled = 0;
  EFI_IP4_COMPLETION_TOKEN Token{};
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Signalled, &Token.Event), EFI_SUCCESS);
  // The token is queued straight on the child, so it is already waiting when the error arrives.
  ASSERT_EQ(KeyValueMapAppend(&Child->RxTokens, &Token, nullptr), EFI_SUCCESS);

  // A datagram to a port nobody listens on in the namespace.
  const Bytes Udp = {0x9C, 0x40, 0x80, 0x01, 0x00, 0x0C, 0x00, 0x00, 'p', 'o', 'r', 't'};
  PACKET_BUFFER *Packet = PacketBufferCreate((UINT32)Udp.size() + IPV4_HEAD_ROOM);
  PacketBufferReserveHead(Packet, IPV4_HEAD_ROOM);
  std::memcpy(PacketBufferGrow(Packet, (UINT32)Udp.size(), FALSE), Udp.data(), Udp.size());
  IPV4_HEADER Header{};
  Header.Ttl = 64;
  Header.Protocol = 17;
  Header.Src = kLocal;
  Header.Dst = kKernel;
  // Unlike the echo test, which passes its own callback and releases the packet itself, this one
  // uses OnSystemPacketSent and does no release.
  ASSERT_EQ(SendIpv4Packet(&Sb, nullptr, Packet, &Header, nullptr, 0, 0, OnSystemPacketSent, nullptr), EFI_SUCCESS);
  Mnp.CompleteTransmits();

  Pump([&] { return Signalled != 0; });
  // A count and not a flag, so a token signalled twice would fail here.
  ASSERT_EQ(Signalled, 1) << "no port unreachable from the kernel";
  EXPECT_EQ(Token.Status, EFI_ICMP_ERROR);
  const EFI_IP4_RECEIVE_DATA *Rx = Token.Packet.RxData;
  ASSERT_GE(Rx->DataLength, 28u);
  Bytes Message;
  // The data may come in several pieces, which are joined so that fixed offsets can be used on it.
  for (UINT32 Index = 0; Index < Rx->FragmentCount; Index++) {
    const UINT8 *Piece = static_cast<const UINT8 *>(Rx->FragmentTable[Index].FragmentBuffer);
    Message.insert(Message.end(), Piece, Piece + Rx->FragmentTable[Index].FragmentLength);
  }
  EXPECT_EQ(Message[0], 3);
  EXPECT_EQ(Message[1], 3) << "port unreachable";
  // The quoted IPv4 header starts after the eight-byte ICMP header, and its byte 9 is the
  // protocol. The quoted UDP header follows at 8 + 20 = 28.
  EXPECT_EQ(Message[8 + 9], 17) << "quotes our UDP datagram";
  EXPECT_EQ(Bytes(Message.begin() + 28, Message.begin() + 36), Bytes(Udp.begin(), Udp.begin() + 8));

  // Recycling gives the receive data back, so it waits until Message holds a copy and Rx is no
  // longer read. The child is then reset and unlinked before its memory is freed.
  gBS->SignalEvent(Rx->RecycleSignal);
  ResetChild(Child);
  DetachDeliveredWraps(Child);
  UnlinkNode(&Child->Link);
  PoolFree(Child);
  gBS->CloseEvent(Token.Event);
}

// The IGMP messages from the local address among captured frames: {type, group,
// destination, TTL, options}.
struct IgmpSeen {
  // IgmpFrom and the expected values fill the fields by position, so their order matters. The
  // defaulted comparison covers them all, TTL and options included.
  UINT8 Type;
  UINT32 Group;
  UINT32 Dst;
  UINT8 Ttl;
  Bytes Options;
  bool operator==(const IgmpSeen &) const = default;
};
std::vector<IgmpSeen> IgmpFrom(const std::vector<Bytes> &Frames)
{
  std::vector<IgmpSeen> Out;
  for (const Bytes &Frame : Frames) {
    const UINT8 *Ip4 = Frame.data() + 14;
    // The low four bits count 32-bit words: 0x46 gives 24 bytes, of which the last four are
    // options.
    const size_t HeadLen = (size_t)(Ip4[0] & 15) * 4;
    auto Word = [](const UINT8 *At) { return (UINT32)At[0] << 24 | (UINT32)At[1] << 16 | (UINT32)At[2] << 8 | At[3]; };
    // Protocol 2 is IGMP. The source check drops the bridge's own queries, which the capture also
    // sees.
    if (Frame.size() < 14 + HeadLen + 8 || Ip4[9] != 2 || Word(Ip4 + 12) != kLocal) {
      continue;
    }
    EXPECT_EQ(InternetChecksum(Bytes(Ip4 + HeadLen, Ip4 + HeadLen + 8)), 0);
    Out.push_back({Ip4[HeadLen], Word(Ip4 + HeadLen + 4), Word(Ip4 + 16), Ip4[8], Bytes(Ip4 + 20, Ip4 + HeadLen)});
  }
  return Out;
}

TEST_F(KernelPeerTest, IgmpAgainstTheKernelsBridgeQuerier)
{
  ASSERT_NO_FATAL_FAILURE(SetUpPeer());
  // The TAP as the port of a snooping bridge that queries every two seconds, IGMP
  // version 2 with a 10-second response time.
  ASSERT_EQ(std::system("ip addr flush dev rw0 && ip link add br0 type bridge mcast_snooping 1 mcast_querier 1 "
                        "mcast_igmp_version 2 mcast_query_use_ifaddr 1 mcast_startup_query_interval 100 "
                        "mcast_query_interval 200 && ip link set rw0 master br0 && ip addr add 10.9.0.1/24 dev br0 && "
                        "ip link set br0 up"),
            0)
      << "ip (iproute2) could not make the bridge";
  // What the bridge port receives is taken before the protocol taps: capture it all.
  const int All = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
  ASSERT_GE(All, 0);
  struct sockaddr_ll Link {};
  Link.sll_family = AF_PACKET;
  Link.sll_protocol = htons(ETH_P_ALL);
  struct ifreq Index {};
  std::strncpy(Index.ifr_name, kTap, IFNAMSIZ - 1);
  ASSERT_EQ(ioctl(All, SIOCGIFINDEX, &Index), 0);
  Link.sll_ifindex = Index.ifr_ifindex;
  ASSERT_EQ(bind(All, reinterpret_cast<sockaddr *>(&Link), sizeof(Link)), 0);
  // Each call empties the socket and returns only messages seen since the last one. A call whose
  // result is dropped therefore discards older traffic. The group filter keeps reports for the
  // other joined group out of the exact comparisons.
  auto Seen = [&](UINT32 Group) {
    std::vector<Bytes> Frames;
    UINT8 Buffer[2048];
    ssize_t Length;
    while ((Length = recv(All, Buffer, sizeof(Buffer), 0)) > 0) {
      if (Length > 14 && Buffer[12] == 0x08 && Buffer[13] == 0x00) {
        Frames.emplace_back(Buffer, Buffer + Length);
      }
    }
    std::vector<IgmpSeen> Out;
    for (const IgmpSeen &Message : IgmpFrom(Frames)) {
      if (Message.Group == Group) {
        Out.push_back(Message);
      }
    }
    return Out;
  };
  // Protocol time moves only through these calls, one per second, without real waiting.
  auto Tick = [&](int Seconds) {
    for (int Second = 0; Second < Seconds; Second++) {
      TickIgmp(&Sb);
    }
    Mnp.CompleteTransmits();
  };

  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x0800;
  Mnp.Protocol()->Configure(Mnp.Protocol(), &Config);
  Configure(kLocal, 0xFFFFFF00u);
  ASSERT_EQ(StartIgmp(&Sb), EFI_SUCCESS);
  ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  IPV4_CHILD_INSTANCE Child;
  SetUpChildInstance(&Sb, &Child);
  const UINT32 Group = Ip(224, 0, 0, 5);
  // The bridge keeps no entries for 224.0.0.x, which is always flooded: a group it lists.
  const UINT32 Listed = Ip(239, 1, 2, 3);
  const Bytes RouterAlert = {0x94, 0x04, 0x00, 0x00};
  // A report goes to the group itself with TTL 1, and carries the router alert option.
  const IgmpSeen Report = {IGMP_V2_MEMBERSHIP_REPORT, Group, Group, 1, RouterAlert};

  // A join reports at once, and again 10 seconds later.
  ASSERT_EQ(JoinMulticastGroup(&Child, Group), EFI_SUCCESS);
  ASSERT_EQ(JoinMulticastGroup(&Child, Listed), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  EXPECT_EQ(Seen(Group), std::vector<IgmpSeen>{Report});
  std::string Mdb;
  for (int Attempt = 0; Attempt < 20 && Mdb.find("239.1.2.3") == std::string::npos; Attempt++) {
    // A condition that stays false lets Pump run all its rounds, which gives the bridge time to
    // list the group while its queries are still received.
    Pump([] { return false; });
    FILE *Pipe = popen("bridge mdb show 2>&1", "r");
    char Line[512];
    // Only the newest listing is kept, so the check after the loop judges the last state.
    Mdb.clear();
    while (Pipe != nullptr && fgets(Line, sizeof(Line), Pipe) != nullptr) {
      Mdb += Line;
    }
    if (Pipe != nullptr) {
      pclose(Pipe);
    }
  }
  EXPECT_NE(Mdb.find("port rw0 grp 239.1.2.3"), std::string::npos) << Mdb;
  // Queries the bridge sent meanwhile set a delay of their own: start afresh.
  LookupGroup(&Sb, Group)->DelayTime = IGMP_UNSOLICITED_REPORT_INTERVAL;
  // Drops reports sent while the listing was awaited.
  Seen(Group);
  Tick(9);
  EXPECT_TRUE(Seen(Group).empty());
  Tick(1);
  EXPECT_EQ(Seen(Group), std::vector<IgmpSeen>{Report});

  // The bridge's general query: answered within its 10 seconds.
  Pump([&] { return LookupGroup(&Sb, Group)->DelayTime != 0; });
  // The delay was zero after the report above, so a nonzero one means a query has set it. With a
  // delay of 7, six ticks stay silent and the seventh reports.
  const INTN Delay = LookupGroup(&Sb, Group)->DelayTime;
  ASSERT_GE(Delay, 1) << "no general query from the bridge";
  EXPECT_LE(Delay, 10);
  Tick((int)Delay - 1);
  EXPECT_TRUE(Seen(Group).empty());
  Tick(1);
  EXPECT_EQ(Seen(Group), std::vector<IgmpSeen>{Report});

  // A leave goes to all routers.
  ASSERT_EQ(LeaveMulticastGroup(&Child, Group), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  const IgmpSeen Leave = {IGMP_LEAVE_GROUP, Group, IGMP_ALL_ROUTERS, 1, RouterAlert};
  EXPECT_EQ(Seen(Group), std::vector<IgmpSeen>{Leave});

  // Another member's report cancels ours: no report, and no leave at the end.
  ASSERT_EQ(JoinMulticastGroup(&Child, Group), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  Seen(Group);
  Bytes OtherReport = {
      0x46, 0, 0, 32,  0, 2, 0, 0, 1, 2, 0, 0, 10, 9, 0, 77, 224, 0, 0, 5, 0x94, 4, 0, 0, IGMP_V2_MEMBERSHIP_REPORT,
      0,    0, 0, 224, 0, 0, 5};
  // Two separate checksums: the header's at byte 10 covers 24 bytes, and the message's at 26
  // covers the last eight. Each is taken while its field is zero.
  UINT16 Sum = InternetChecksum(Bytes(OtherReport.begin(), OtherReport.begin() + 24));
  std::memcpy(&OtherReport[10], &Sum, 2);
  Sum = InternetChecksum(Bytes(OtherReport.begin() + 24, OtherReport.end()));
  std::memcpy(&OtherReport[26], &Sum, 2);
  ASSERT_TRUE(Mnp.Deliver(OtherReport));
  // Ten ticks cover the full wait for the join's second report. The TAP is not pumped in this
  // part, so no bridge query can start a new delay.
  Tick(10);
  EXPECT_TRUE(Seen(Group).empty()) << "suppressed by the other member's report";
  ASSERT_EQ(LeaveMulticastGroup(&Child, Group), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  EXPECT_TRUE(Seen(Group).empty()) << "the last report was not ours";

  // A version 1 query: version 1 reports, and no leave, while its window lasts.
  ASSERT_EQ(JoinMulticastGroup(&Child, Group), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  Seen(Group);
  // The byte after the type, the response time, is zero, which is what marks a version 1 query.
  // The zero group makes it a general one.
  Bytes V1Query = {
      0x46, 0, 0, 32, 0, 1, 0, 0, 1, 2, 0, 0, 10, 9, 0, 1, 224, 0, 0, 1, 0x94, 4, 0, 0, IGMP_MEMBERSHIP_QUERY,
      0,    0, 0, 0,  0, 0, 0};
  Sum = InternetChecksum(Bytes(V1Query.begin(), V1Query.begin() + 24));
  std::memcpy(&V1Query[10], &Sum, 2);
  Sum = InternetChecksum(Bytes(V1Query.begin() + 24, V1Query.end()));
  std::memcpy(&V1Query[26], &Sum, 2);
  ASSERT_TRUE(Mnp.Deliver(V1Query));
  EXPECT_EQ(Sb.V1QuerierTimer, IGMP_V1_ROUTER_PRESENT);
  Tick(10);
  const std::vector<IgmpSeen> AfterV1 = Seen(Group);
  ASSERT_FALSE(AfterV1.empty());
  // Only the last report is checked, as more than one may have gone out.
  EXPECT_EQ(AfterV1.back().Type, IGMP_V1_MEMBERSHIP_REPORT);
  ASSERT_EQ(LeaveMulticastGroup(&Child, Group), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  EXPECT_TRUE(Seen(Group).empty()) << "no leave while a version 1 querier is present";
  ASSERT_EQ(LeaveMulticastGroup(&Child, Listed), EFI_SUCCESS);
  Mnp.CompleteTransmits();
  StopIgmp(&Sb);
  // The child lives on the stack, so it is reset and not freed.
  ResetChild(&Child);
  close(All);
}

TEST_F(KernelPeerTest, AFloodOfPingsIsAnsweredAndEveryBlockComesBack)
{
  ASSERT_NO_FATAL_FAILURE(SetUpPeer());
  Configure(kLocal, 0xFFFFFF00u);
  Arp->Known[kKernel] = KernelMac_;
  ASSERT_EQ(ArmFrameReceive(Sb.DefaultInterface, nullptr, AcceptIncomingFrame, &Sb), EFI_SUCCESS);
  // One answered request first: its route cache entry stays.
  const std::string Output = std::string("/tmp/routewell-flood-") + std::to_string(getpid());
  auto RunPing = [&](const char *Options) {
    // Ping needs a process of its own, because the test must go on pumping frames while ping
    // waits. The child inherits the namespace.
    const pid_t Ping = fork();
    if (Ping == 0) {
      const int Out = open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(Out, 1);
      dup2(Out, 2);
      execlp("sh", "sh", "-c", (std::string("ping -n -q ") + Options + " 10.9.0.2").c_str(), nullptr);
      // Reached only when exec fails. _exit ends the child without running the test program's exit
      // handlers.
      _exit(127);
    }
    int Status = 0;
    // waitpid returns 0 while ping runs. Once the call inside Pump has reaped it, the next one
    // here returns -1, which also ends the loop. Thirty rounds of up to two seconds bound the wait
    // to about a minute.
    for (int Round = 0; Round < 30 && waitpid(Ping, &Status, WNOHANG) == 0; Round++) {
      Pump([&] { return waitpid(Ping, &Status, WNOHANG) != 0; });
      Mnp.CompleteTransmits();
    }
    std::string Text;
    FILE *In = fopen(Output.c_str(), "r");
    char Line[512];
    while (In != nullptr && fgets(Line, sizeof(Line), In) != nullptr) {
      Text += Line;
    }
    if (In != nullptr) {
      fclose(In);
    }
    return Text;
  };
  const std::string One = RunPing("-c 1 -W 2");
  EXPECT_NE(One.find("1 received"), std::string::npos) << One;
  // Counted after the first ping, so that what it leaves allocated is part of the baseline.
  const size_t Before = PoolBlocks();
  const std::string Flood = RunPing("-f -c 2000 -W 1");
  unlink(Output.c_str());
  EXPECT_NE(Flood.find("2000 packets transmitted, 2000 received"), std::string::npos) << Flood;
  // Pending transmits are completed first, since blocks they still hold would be counted as
  // missing.
  Mnp.CompleteTransmits();
  EXPECT_EQ(Mnp.Unrecycled(), 0u);
  EXPECT_EQ(PoolBlocks(), Before);
}

} // namespace

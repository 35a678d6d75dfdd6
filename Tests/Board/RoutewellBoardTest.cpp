// The IPv4 driver on the board's network controller, with the Linux kernel's network
// stack in a namespace of the test's own as its peer: the driver starts through the
// board's dispatch and connect, a test application sets the static address through the
// configuration protocol, and the kernel's ping is answered, fragmented both ways, also
// after a restart; crafted requests from addresses no answer may go to get none; the
// IPv4 form typed through the display engine; a lease renewed with a scripted server.
#include "BoardProcess.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

constexpr const char *kBoardMac = "02:00:00:aa:bb:02";

// Prints "frag OFFSET MF LENGTH" for every IPv4 frame of protocol 1 from 10.9.0.2 on the
// device, then "done" after argv[2] seconds.
constexpr const char *kCapturePeer = R"(dev, seconds = sys.argv[1], float(sys.argv[2])
s = packet_socket(dev, 0x0800, timeout=0.1)
print("ready", flush=True)
end = time.time() + seconds
while time.time() < end:
    try:
        f, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    if addr[2] == socket.PACKET_OUTGOING or len(f) < 34:
        continue
    ip = f[14:]
    if ip[9] == 1 and ip[12:16] == bytes([10, 9, 0, 2]):
        field = int.from_bytes(ip[6:8], 'big')
        total = int.from_bytes(ip[2:4], 'big')
        print("frag %d %d %d" % ((field & 0x1FFF) * 8, (field >> 13) & 1, total - (ip[0] & 15) * 4), flush=True)
print("done", flush=True)
)";

// Echo requests to the board (MAC argv[2]) from each source given, identifier = the
// source's index + 0x4100; then "reply ID" for every echo reply the board sends within
// a second and a half, and "done".
constexpr const char *kCraftedPeer = R"(dev, board = sys.argv[1], bytes.fromhex(sys.argv[2].replace(':', ''))
sources = sys.argv[3:]
mine = mac_of(dev)
s = packet_socket(dev, 0x0800)
for n, src in enumerate(sources):
    ident = 0x4100 + n
    icmp = bytes([8, 0, 0, 0]) + ident.to_bytes(2, 'big') + (1).to_bytes(2, 'big') + b'crafted-echo'
    icmp = icmp[:2] + csum(icmp).to_bytes(2, 'big') + icmp[4:]
    ip = bytes([0x45, 0]) + (20 + len(icmp)).to_bytes(2, 'big') + ident.to_bytes(2, 'big') + b'\0\0' + bytes([64, 1])
    ip += b'\0\0' + socket.inet_aton(src) + bytes([10, 9, 0, 2])
    ip = ip[:10] + csum(ip).to_bytes(2, 'big') + ip[12:]
    s.send(board + mine + b'\x08\x00' + ip + icmp)
s.settimeout(0.1)
end = time.time() + 1.5
while time.time() < end:
    try:
        f, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    ip = f[14:]
    if addr[2] != socket.PACKET_OUTGOING and len(ip) >= 28 and ip[9] == 1 and ip[12:16] == bytes([10, 9, 0, 2]):
        icmp = ip[(ip[0] & 15) * 4:]
        if icmp[0] == 0:
            print("reply %x" % int.from_bytes(icmp[4:6], 'big'), flush=True)
print("done", flush=True)
)";

// Decodes the exported configuration variable of the controller (attributes, then the
// variable): a checksum, a record count, 12-byte records {offset, reserved, size,
// type}, the data packed from the end. Prints what it finds.
constexpr const char *kVariableDecoder = R"(import glob, ipaddress
names = glob.glob(sys.argv[1] + "/" + sys.argv[2] + "-5[bB]446[eE][dD]1-*")
if not names:
    print("no variable")
    sys.exit(0)
raw = open(names[0], "rb").read()
attributes, data = struct.unpack("<I", raw[:4])[0], raw[4:]
print("attributes %d size %d" % (attributes, len(data)))
words = data + (b"\0" if len(data) % 2 else b"")
total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
while total >> 16:
    total = (total & 0xFFFF) + (total >> 16)
print("checksum " + ("ok" if total == 0xFFFF else "bad"))
count = struct.unpack("<H", data[2:4])[0]
end = len(data)
for n in range(count):
    offset, reserved, size, kind = struct.unpack("<HHII", data[4 + 12 * n:16 + 12 * n])
    item = data[offset:offset + size]
    if offset + size != end or reserved != 0:
        print("record %d misplaced" % n)
    end = offset
    if kind == 1:
        print("policy " + ["static", "dhcp"][struct.unpack("<I", item)[0]])
    elif kind == 2:
        print("manual %s/%s" % (ipaddress.ip_address(item[:4]), ipaddress.ip_address(item[4:8])))
    elif kind == 3:
        print("gateway " + " ".join(str(ipaddress.ip_address(item[i:i + 4])) for i in range(0, size, 4)))
    elif kind == 4:
        print("dns " + " ".join(str(ipaddress.ip_address(item[i:i + 4])) for i in range(0, size, 4)))
    else:
        print("type %d" % kind)
if end != 4 + 12 * count:
    print("gap before the data")
)";

// UDP datagrams of 1400 and 4000 bytes from 10.9.0.1 to port 7 of the board (argv[1]),
// the subnet broadcast and the group argv[2]; a line for each answer and "done".
constexpr const char *kEchoPeer = R"(board, group = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.9.0.1"))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
s.bind(("10.9.0.1", 40000))
s.settimeout(5)
for name, dest in (("unicast", board), ("broadcast", "10.9.0.255"), ("group", group)):
    for size in (1400, 4000):
        data = bytes((i * 7 + size + len(name)) & 255 for i in range(size))
        s.sendto(data, (dest, 7))
        try:
            answer, peer = s.recvfrom(65535)
            print("%s %d %s from %s:%d" % (name, size, "same" if answer == data else "differs", peer[0], peer[1]),
                  flush=True)
        except socket.timeout:
            print("%s %d no answer" % (name, size), flush=True)
print("done", flush=True)
)";

// On VLAN 5 of the device: an ARP request for 10.9.5.2 from 10.9.5.1, then an echo
// request to the board's MAC (argv[2]); answers the board's ARP requests for 10.9.5.1;
// prints each reply with the tag it came with (read from the packet socket's auxiliary
// data when the kernel took the tag off), then "done".
constexpr const char *kTaggedPeer = R"(dev, board = sys.argv[1], bytes.fromhex(sys.argv[2].replace(':', ''))
mine = mac_of(dev)
me, it = socket.inet_aton("10.9.5.1"), socket.inet_aton("10.9.5.2")
tag = struct.pack('!HH', 0x8100, 5)
s = packet_socket(dev, 3, bound=0)
s.setsockopt(263, 8, 1)
s.settimeout(0.1)
def frames(seconds):
    end = time.time() + seconds
    while time.time() < end:
        try:
            data, anc, flags, addr = s.recvmsg(65535, socket.CMSG_SPACE(20))
        except socket.timeout:
            continue
        if addr[2] == socket.PACKET_OUTGOING or data[6:12] != board:
            continue
        tci = None
        for level, kind, value in anc:
            if level == 263 and kind == 8 and len(value) >= 20:
                status, _, _, _, _, vtci, _ = struct.unpack('=IIIHHHH', value[:20])
                if status & 0x10:
                    tci = vtci
        if tci is None and data[12:14] == b'\x81\x00':
            tci = int.from_bytes(data[14:16], 'big')
            data = data[:12] + data[16:]
        if tci is not None:
            yield tci, data
def arp(op, target_mac, target_ip, dst):
    body = struct.pack('!HHBBH', 1, 0x0800, 6, 4, op) + mine + me + target_mac + target_ip
    s.send(dst + mine + tag + b'\x08\x06' + body)
arp(1, b'\0' * 6, it, b'\xff' * 6)
for tci, f in frames(3):
    if f[12:14] == b'\x08\x06' and int.from_bytes(f[20:22], 'big') == 2 and f[28:32] == it:
        print("arp reply tag %d priority %d is %s" % (tci & 0xFFF, tci >> 13, ':'.join('%02x' % b for b in f[22:28])), flush=True)
        break
payload = bytes(range(48))
icmp = bytes([8, 0, 0, 0]) + (0x4242).to_bytes(2, 'big') + (1).to_bytes(2, 'big') + payload
icmp = icmp[:2] + csum(icmp).to_bytes(2, 'big') + icmp[4:]
ip = bytes([0x45, 0]) + (20 + len(icmp)).to_bytes(2, 'big') + b'\x12\x34\0\0' + bytes([64, 1]) + b'\0\0' + me + it
ip = ip[:10] + csum(ip).to_bytes(2, 'big') + ip[12:]
s.send(board + mine + tag + b'\x08\x00' + ip + icmp)
for tci, f in frames(3):
    if f[12:14] == b'\x08\x06' and int.from_bytes(f[20:22], 'big') == 1 and f[38:42] == me:
        arp(2, f[22:28], f[28:32], f[6:12])
    elif f[12:14] == b'\x08\x00' and f[23] == 1 and f[34] == 0:
        print("echo reply tag %d priority %d data %s" % (tci & 0xFFF, tci >> 13, "same" if f[42:] [:48] == payload else "differs"), flush=True)
        break
print("done", flush=True)
)";

// A DHCP server of its own on tap0 (AF_PACKET, server 10.9.0.1): it offers 10.9.0.77 for
// 120 s with a renewal time of 3 s and prints "TYPE ciaddr=A to=MAC/IP 50=X 54=Y" for each
// message of the board (MAC "server" when sent to its own, "all" when broadcast). A request
// of a client that holds an address (ciaddr set) is acknowledged, or with "nak" the first
// one is refused and 10.9.0.78 offered after it. "done" follows the acknowledgement of
// argv[4] requests, or 120 s. With "gone" the lease is 12 s and the server answers nothing
// after its first acknowledgement; "done" follows the next discover, or 20 s.
constexpr const char *kRenewalServerPeer =
    R"(dev, board, mode, wanted = sys.argv[1], bytes.fromhex(sys.argv[2].replace(':', '')), sys.argv[3], int(sys.argv[4])
mine = mac_of(dev)
server = bytes([10, 9, 0, 1])
s = packet_socket(dev, 0x0800, timeout=0.1)
def send(xid, kind, yiaddr, to):
    options = bytes([53, 1, kind, 54, 4]) + server
    if kind != 6:
        options += bytes([51, 4, 0, 0, 0, 12 if mode == 'gone' else 120, 58, 4, 0, 0, 0, 3, 1, 4, 255, 255, 255, 0, 3, 4])
        options += server
    m = bytes([2, 1, 6, 0]) + xid + bytes(8) + yiaddr + server + bytes(4) + board + bytes(10)
    m += bytes(192) + b'\x63\x82\x53\x63' + options + b'\xff'
    udp = struct.pack('!HHHH', 67, 68, 8 + len(m), 0) + m
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, server, to)
    ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
    s.send(board + mine + b'\x08\x00' + ip + udp)
def dotted(b):
    return '.'.join(str(x) for x in b)
offer, refused, acked = bytes([10, 9, 0, 77]), False, 0
print("ready", flush=True)
end = time.time() + (20 if mode == 'gone' else 120)
while time.time() < end and acked < wanted:
    try:
        f = s.recv(65535)
    except socket.timeout:
        continue
    m = dhcp_from(f, board)
    if m is None:
        continue
    o = dhcp_options(m)
    kind = o.get(53, b'\0')[0]
    asked, named = dotted(o[50]) if 50 in o else '-', dotted(o[54]) if 54 in o else '-'
    to = 'server' if f[0:6] == mine else 'all' if f[0:6] == b'\xff' * 6 else 'other'
    ciaddr = m[12:16]
    print("%d ciaddr=%s to=%s/%s 50=%s 54=%s" % (kind, dotted(ciaddr), to, dotted(f[30:34]), asked, named), flush=True)
    xid = m[4:8]
    if mode == 'gone' and acked:
        if kind == 1:
            break
        continue
    if kind == 1:
        send(xid, 2, offer, b'\xff' * 4)
    elif kind == 3 and ciaddr != bytes(4) and mode == 'nak' and not refused:
        refused = True
        offer = bytes([10, 9, 0, 78])
        send(xid, 6, bytes(4), b'\xff' * 4)
    elif kind == 3:
        send(xid, 5, ciaddr if ciaddr != bytes(4) else offer, ciaddr if ciaddr != bytes(4) else b'\xff' * 4)
        acked += 1
print("done", flush=True)
)";

class RoutewellBoardTest : public ::testing::Test {
protected:
  static std::string Ping(const NetworkNamespace &Ns, const std::string &Options)
  {
    return NetworkNamespace::Run("ip netns exec " + Ns.Name() + " ping -n " + Options + " 10.9.0.2 2>&1");
  }

  // The board's stored variables as files, decoded for the controller.
  std::string DecodedVariable()
  {
    const auto Folder = Files_.Path() / "exported";
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    const BoardResult Export = RunBoardProgram(State_.Path(), {"--export-variables", Folder.string()});
    EXPECT_EQ(Export.ExitCode, 0) << Export.Stderr;
    return NetworkNamespace::Run("python3 " + WritePeerScript(Files_.Path(), "decode.py", kVariableDecoder).string() +
                                 " " + Folder.string() + " 020000AABB02");
  }

  TempDir State_;
  TempDir Files_;
};

TEST_F(RoutewellBoardTest, TheKernelPingsTheStaticAddressSetThroughTheConfigurationProtocol)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  {
    BoardProcess Board(State_.Path(),
                       {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "NetProbe.efi", "--", "ip4",
                        "10.9.0.2", "255.255.255.0", "10.9.0.1", "wait", "30"},
                       Ns.Launcher());
    ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
    EXPECT_NE(Board.OutputSoFar().find("ip4 set Success"), std::string::npos) << Board.OutputSoFar();

    const std::string Three = Ping(Ns, "-c 3 -i 0.2 -W 2");
    EXPECT_NE(Three.find("3 packets transmitted, 3 received"), std::string::npos) << Three;
    EXPECT_EQ(std::regex_search(Three, std::regex("icmp_seq=3 ttl=64")), true) << Three;

    // 4000 data bytes: the kernel's fragments are reassembled, the answer leaves in
    // three fragments, the last first.
    Peer Capture(Ns, WritePeerScript(Files_.Path(), "capture.py", kCapturePeer), "tap0 3");
    ASSERT_EQ(Capture.Line(), "ready");
    const std::string Large = Ping(Ns, "-c 1 -s 4000 -W 3");
    EXPECT_NE(Large.find("1 packets transmitted, 1 received"), std::string::npos) << Large;
    EXPECT_NE(Large.find("4008 bytes from 10.9.0.2"), std::string::npos) << Large;
    const std::vector<std::string> Expected = {"frag 2960 0 1048", "frag 1480 1 1480", "frag 0 1 1480"};
    EXPECT_EQ(Capture.LinesToDone(), Expected);

    // A request with the record-route option is answered too.
    const std::string Route = Ping(Ns, "-c 1 -R -W 2");
    EXPECT_NE(Route.find("1 packets transmitted, 1 received"), std::string::npos) << Route;

    // No answer to sources that name no single host; the one from the kernel's own
    // address shows the peer's requests are answered at all.
    Peer Crafted(Ns, WritePeerScript(Files_.Path(), "crafted.py", kCraftedPeer),
                 "tap0 " + std::string(kBoardMac) + " 10.9.0.1 0.0.0.0 255.255.255.255 224.0.0.9 10.9.0.255");
    EXPECT_EQ(Crafted.LinesToDone(), std::vector<std::string>{"reply 4100"});

    Board.Kill(SIGTERM);
    Board.Wait();
  }

  // The address is stored: after a restart the board answers at its prompt.
  BoardProcess Board(State_.Path(), {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Shell.efi"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("Shell>")) << Board.OutputSoFar();
  const std::string Again = Ping(Ns, "-c 3 -i 0.2 -W 2");
  EXPECT_NE(Again.find("3 packets transmitted, 3 received"), std::string::npos) << Again;
  Board.Send("reset -s\r");
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
}

TEST_F(RoutewellBoardTest, TwoChildrenEchoUnicastBroadcastAndGroupDatagramsOfTheKernel)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Ip4EchoProbe.efi", "--", "10.9.0.2",
                      "255.255.255.0", "224.0.0.5", "60"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("echo ready")) << Board.OutputSoFar();
  Peer Echo(Ns, WritePeerScript(Files_.Path(), "echo.py", kEchoPeer), "10.9.0.2 224.0.0.5");
  const std::vector<std::string> Expected = {
      "unicast 1400 same from 10.9.0.2:7",   "unicast 4000 same from 10.9.0.2:7", "broadcast 1400 same from 10.9.0.2:7",
      "broadcast 4000 same from 10.9.0.2:7", "group 1400 same from 10.9.0.2:7",   "group 4000 same from 10.9.0.2:7",
  };
  EXPECT_EQ(Echo.LinesToDone(), Expected) << Board.OutputSoFar();
  // What the board received, and that each answer completed.
  for (const char *Line :
       {"echo 1400 from 10.9.0.1 to 10.9.0.2 sent Success", "echo 4000 from 10.9.0.1 to 10.9.0.2 sent Success",
        "echo 1400 from 10.9.0.1 to 10.9.0.255 sent Success", "echo 4000 from 10.9.0.1 to 10.9.0.255 sent Success",
        "echo 1400 from 10.9.0.1 to 224.0.0.5 sent Success", "echo 4000 from 10.9.0.1 to 224.0.0.5 sent Success"}) {
    EXPECT_TRUE(Board.WaitForOutput(Line, std::chrono::seconds(5))) << Line << "\n" << Board.OutputSoFar();
  }
  Board.Kill(SIGTERM);
  Board.Wait();
}

TEST_F(RoutewellBoardTest, AStaticConfigurationRoutedToTheFormIsAppliedAndABadMaskShowsItsPopUp)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const std::vector<std::string> Nic = {"--nic", std::string("tap:tap0,mac=") + kBoardMac};
  {
    std::vector<std::string> Arguments = Nic;
    Arguments.insert(Arguments.end(), {"--boot", "Ip4FormProbe.efi", "--", "route", "10.9.0.2", "255.255.255.0",
                                       "10.9.0.1", "10.9.0.53", "10.9.0.54", "extract", "wait", "30"});
    BoardProcess Board(State_.Path(), Arguments, Ns.Launcher());
    ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
    EXPECT_NE(Board.OutputSoFar().find("route Success"), std::string::npos) << Board.OutputSoFar();
    EXPECT_NE(Board.OutputSoFar().find("form configured=1 dhcp=0 address=10.9.0.2 mask=255.255.255.0 "
                                       "gateway=10.9.0.1 dns=10.9.0.53 10.9.0.54"),
              std::string::npos)
        << Board.OutputSoFar();
    const std::string Three = Ping(Ns, "-c 3 -i 0.2 -W 2");
    EXPECT_NE(Three.find("3 packets transmitted, 3 received"), std::string::npos) << Three;
    Board.Kill(SIGTERM);
    Board.Wait();
  }
  // A mask with a hole: the pop-up waits for a key, nothing is applied.
  const auto Keys = Files_.Path() / "keys.txt";
  std::ofstream(Keys) << "\n";
  const auto Screen = Files_.Path() / "screen.txt";
  std::vector<std::string> Arguments = Nic;
  Arguments.insert(Arguments.end(),
                   {"--keys", Keys.string(), "--screen-dump", Screen.string(), "--boot", "Ip4FormProbe.efi", "--",
                    "route", "10.9.0.3", "255.0.255.0", "10.9.0.1", "extract"});
  BoardProcess Board(State_.Path(), Arguments, Ns.Launcher());
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = ScreenText(Screen);
  EXPECT_NE(Text.find("Invalid Subnet Mask!"), std::string::npos) << Text;
  EXPECT_NE(Text.find("route Invalid Parameter"), std::string::npos) << Text;
  EXPECT_NE(Text.find("form configured=1 dhcp=0 address=10.9.0.2 mask=255.255.255.0"), std::string::npos) << Text;
}

// A gateway of 0.0.0.0 on the form is none: the address and the DNS servers are applied
// and stored, no gateway is.
TEST_F(RoutewellBoardTest, AFormSavedWithAZeroGatewayAppliesTheAddressAndDnsWithoutAGateway)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Ip4FormProbe.efi", "--", "route",
                      "10.9.0.2", "255.255.255.0", "0.0.0.0", "10.9.0.53", "lease", "5", "wait", "30"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
  EXPECT_NE(Board.OutputSoFar().find("route Success"), std::string::npos) << Board.OutputSoFar();
  EXPECT_NE(Board.OutputSoFar().find("lease 10.9.0.2/255.255.255.0 dns 10.9.0.53"), std::string::npos)
      << Board.OutputSoFar();
  const std::string One = Ping(Ns, "-c 1 -W 2");
  EXPECT_NE(One.find("1 packets transmitted, 1 received"), std::string::npos) << One;
  Board.Kill(SIGTERM);
  Board.Wait();
  EXPECT_EQ(DecodedVariable(),
            "attributes 3 size 56\nchecksum ok\npolicy static\nmanual 10.9.0.2/255.255.255.0\ndns 10.9.0.53\n");
}

// The IPv4 form typed through the display engine at the shell: a mask with a hole is
// refused with its pop-up on the screen, the corrected configuration is saved with "Save
// Changes and Exit", applied and stored, and the kernel pings the address.
TEST_F(RoutewellBoardTest, AStaticConfigurationTypedIntoTheFormIsAppliedAndPinged)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const auto Fs = State_.Path() / "fs0";
  std::filesystem::create_directories(Fs);
  for (const char *Image : {"FormOpen.efi", "Ip4FormProbe.efi"}) {
    std::filesystem::copy_file(BoardProcess::ImageDir() / Image, Fs / Image);
  }
  std::string Erase;
  for (int Count = 0; Count < 11; Count++) {
    Erase += "{bs}";
  }
  // Enter checks "Configured"; each text box opens with Enter and closes with Enter; the
  // pop-up waits for a key; the refused text is erased before the mask is typed again.
  const auto Keys = Files_.Path() / "keys.txt";
  std::ofstream(Keys, std::ios::binary)
      << "fs0:\nFormOpen.efi 9B942747-154E-4D29-A436-BF7100C8B53B\n\r{down}{down}\r10.9.0.2\r{down}\r255.0.255.0\r"
      << "{snap bad-mask}\r\r" << Erase << "255.255.255.0\r{down}\r10.9.0.1\r{down}\r10.9.0.53 10.9.0.54\r"
      << "{snap filled}{down}\r{wait \"SendForm\" 10s}\nIp4FormProbe.efi extract wait 30\n";
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Shell.efi", "--keys", Keys.string(),
                      "--screen-dump", (Files_.Path() / "screen.txt").string(), "--", "-nostartup"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
  const std::string Three = Ping(Ns, "-c 3 -i 0.2 -W 2");
  EXPECT_NE(Three.find("3 packets transmitted, 3 received"), std::string::npos) << Three;
  EXPECT_NE(Board.OutputSoFar().find("form configured=1 dhcp=0 address=10.9.0.2 mask=255.255.255.0 "
                                     "gateway=10.9.0.1 dns=10.9.0.53 10.9.0.54"),
            std::string::npos)
      << Board.OutputSoFar();
  Board.Kill(SIGTERM);
  Board.Wait();
  const std::string Refused = ScreenText(Files_.Path() / "bad-mask");
  EXPECT_NE(Refused.find("│Invalid Subnet Mask!│"), std::string::npos) << Refused;
  const std::string Filled = ScreenText(Files_.Path() / "filled");
  for (const char *Row :
       {"   Local IP Address           10.9.0.2 ", "   Local NetMask              255.255.255.0 ",
        "   Local Gateway              10.9.0.1 ", "   Local DNS Servers          10.9.0.53 10.9.0.54\n"}) {
    EXPECT_NE(Filled.find(Row), std::string::npos) << Row << "\n" << Filled;
  }
  EXPECT_EQ(DecodedVariable(), "attributes 3 size 76\nchecksum ok\npolicy static\nmanual 10.9.0.2/255.255.255.0\n"
                               "gateway 10.9.0.1\ndns 10.9.0.53 10.9.0.54\n");
}

// "Enable DHCP" checked on the form and saved: the policy goes to DHCP, dnsmasq's lease is
// taken, and the form opened again shows both boxes checked and no address fields.
TEST_F(RoutewellBoardTest, DhcpSwitchedOnInTheFormTakesALeaseTheFormThenShows)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  Dnsmasq Server(Ns, Files_.Path() / "leases", {.LogDhcp = false, .QuietStandardError = true});
  ASSERT_TRUE(Server.Started());
  const auto Fs = State_.Path() / "fs0";
  std::filesystem::create_directories(Fs);
  for (const char *Image : {"FormOpen.efi", "Ip4FormProbe.efi"}) {
    std::filesystem::copy_file(BoardProcess::ImageDir() / Image, Fs / Image);
  }
  const std::string Open = "FormOpen.efi 9B942747-154E-4D29-A436-BF7100C8B53B\n";
  const auto Keys = Files_.Path() / "keys.txt";
  std::ofstream(Keys, std::ios::binary) << "fs0:\n"
                                        << Open << "\r{down}\r{snap checked}{down}\r{wait \"SendForm\" 10s}\n"
                                        << "Ip4FormProbe.efi lease 30\n"
                                        << Open << "{snap leased}{esc}{wait \"SendForm\" 10s}\nexit\n";
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Shell.efi", "--keys", Keys.string(),
                      "--screen-dump", (Files_.Path() / "screen.txt").string(), "--", "-nostartup"},
                     Ns.Launcher());
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_TRUE(std::regex_search(Result.Stdout, std::regex("lease 10\\.9\\.0\\.(5[0-9]|60)/255\\.255\\.255\\.0 gateway "
                                                          "10\\.9\\.0\\.1 dns 10\\.9\\.0\\.1 10\\.9\\.0\\.53")))
      << Result.Stdout;
  EXPECT_EQ(Server.Count("DHCPACK(tap0)"), 1u);
  const std::string Checked = ScreenText(Files_.Path() / "checked");
  EXPECT_NE(Checked.find("   Enable DHCP                [X]"), std::string::npos) << Checked;
  EXPECT_EQ(Checked.find("Local IP Address"), std::string::npos) << "the address fields hide";
  const std::string Leased = ScreenText(Files_.Path() / "leased");
  EXPECT_NE(Leased.find("   Configured                 [X]"), std::string::npos) << Leased;
  EXPECT_NE(Leased.find("   Enable DHCP                [X]"), std::string::npos) << Leased;
  EXPECT_EQ(Leased.find("Local IP Address"), std::string::npos) << Leased;
  EXPECT_EQ(DecodedVariable(), "attributes 3 size 20\nchecksum ok\npolicy dhcp\n");
}

TEST_F(RoutewellBoardTest, ADhcpLeaseIsAppliedPingedAndTakenAgainWhenTheLinkComesBack)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  Dnsmasq Server(Ns, Files_.Path() / "leases", {.LogDhcp = false, .QuietStandardError = true});
  ASSERT_TRUE(Server.Started());
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Ip4FormProbe.efi", "--", "dhcp",
                      "lease", "30", "media", "60", "wait", "60"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("media watching")) << Board.OutputSoFar();
  const std::string Output = Board.OutputSoFar();
  EXPECT_NE(Output.find("dhcp Success"), std::string::npos) << Output;
  std::smatch Match;
  ASSERT_TRUE(
      std::regex_search(Output, Match,
                        std::regex("lease (10\\.9\\.0\\.(5[0-9]|60))/255\\.255\\.255\\.0 gateway 10\\.9\\.0\\.1 "
                                   "dns 10\\.9\\.0\\.1 10\\.9\\.0\\.53\r?\n")))
      << Output;
  const std::string Leased = Match[1];
  const std::string Three = NetworkNamespace::Run("ip netns exec " + Ns.Name() + " ping -n -c 3 -i 0.2 -W 2 " + Leased);
  EXPECT_NE(Three.find("3 packets transmitted, 3 received"), std::string::npos) << Three;
  EXPECT_EQ(Server.Count("DHCPDISCOVER(tap0)", 1, std::chrono::seconds(2)), 1u);
  EXPECT_EQ(Server.Count("DHCPREQUEST(tap0)"), 1u);

  // The cable out and in again: a new exchange, and the rebuilt default interface
  // answers at the address leased again.
  Ns.Ip("link set tap0 down");
  ASSERT_TRUE(Board.WaitForOutput("media absent")) << Board.OutputSoFar();
  Ns.Ip("link set tap0 up");
  ASSERT_TRUE(Board.WaitForOutput("media present")) << Board.OutputSoFar();
  EXPECT_GE(Server.Count("DHCPACK(tap0)", 2, std::chrono::seconds(20)), 2u);
  EXPECT_GE(Server.Count("DHCPREQUEST(tap0)"), 2u);
  const std::string Again = NetworkNamespace::Run("ip netns exec " + Ns.Name() + " ping -n -c 3 -i 0.2 -W 2 " + Leased);
  EXPECT_NE(Again.find("3 packets transmitted, 3 received"), std::string::npos) << Again;
  Board.Kill(SIGTERM);
  Board.Wait();
  // The policy is stored; the DNS servers a lease gives are not.
  EXPECT_EQ(DecodedVariable(), "attributes 3 size 20\nchecksum ok\npolicy dhcp\n");
}

// On the manual clock the lease's renewal time comes while the probe waits: the board asks
// the server that gave the lease, by unicast with its address in ciaddr and no server or
// requested address, and keeps the address; a server that refuses the renewal gets a new
// exchange from the start and its new address is taken; a lease whose server is gone is
// given up when it ends.
TEST_F(RoutewellBoardTest, ALeaseIsRenewedWithItsServerAtTheRenewalTime)
{
  const struct {
    const char *Mode;
    std::vector<std::string> Messages;
    const char *Wait;
    const char *After;
  } Cases[] = {
      {"ack",
       {"1 ciaddr=0.0.0.0 to=all/255.255.255.255 50=- 54=-",
        "3 ciaddr=0.0.0.0 to=all/255.255.255.255 50=10.9.0.77 54=10.9.0.1",
        "3 ciaddr=10.9.0.77 to=server/10.9.0.1 50=- 54=-", "3 ciaddr=10.9.0.77 to=server/10.9.0.1 50=- 54=-"},
       "8",
       "lease 10.9.0.77/255.255.255.0 gateway 10.9.0.1"},
      {"nak",
       {"1 ciaddr=0.0.0.0 to=all/255.255.255.255 50=- 54=-",
        "3 ciaddr=0.0.0.0 to=all/255.255.255.255 50=10.9.0.77 54=10.9.0.1",
        "3 ciaddr=10.9.0.77 to=server/10.9.0.1 50=- 54=-", "1 ciaddr=0.0.0.0 to=all/255.255.255.255 50=- 54=-",
        "3 ciaddr=0.0.0.0 to=all/255.255.255.255 50=10.9.0.78 54=10.9.0.1"},
       "8",
       "lease 10.9.0.78/255.255.255.0 gateway 10.9.0.1"},
      // Unanswered renewals at 3 s and 7 s; at the lease's end, 12 s, the address is given
      // up and a new exchange starts.
      {"gone",
       {"1 ciaddr=0.0.0.0 to=all/255.255.255.255 50=- 54=-",
        "3 ciaddr=0.0.0.0 to=all/255.255.255.255 50=10.9.0.77 54=10.9.0.1",
        "3 ciaddr=10.9.0.77 to=server/10.9.0.1 50=- 54=-", "3 ciaddr=10.9.0.77 to=server/10.9.0.1 50=- 54=-",
        "1 ciaddr=0.0.0.0 to=all/255.255.255.255 50=- 54=-"},
       "14",
       "lease none"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Mode);
    NetworkNamespace Ns;
    ASSERT_TRUE(Ns.Ready()) << Ns.Error();
    // The first exchange's acknowledgement, then two renewals (one and a new exchange).
    Peer Server(Ns, WritePeerScript(Files_.Path(), "server.py", kRenewalServerPeer),
                "tap0 " + std::string(kBoardMac) + " " + Case.Mode + (Case.Mode == std::string("ack") ? " 3" : " 2"));
    ASSERT_EQ(Server.Line(), "ready");
    BoardProcess Board(State_.Path(),
                       {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--manual-clock", "--boot",
                        "Ip4FormProbe.efi", "--", "dhcp", "lease", "30", "wait", Case.Wait, "lease", "1"},
                       Ns.Launcher());
    const std::vector<std::string> Seen = Server.LinesToDone();
    const BoardResult Result = Board.Wait();
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    std::string Joined;
    for (const std::string &Line : Seen) {
      Joined += Line + "\n";
    }
    std::string Expected;
    for (const std::string &Line : Case.Messages) {
      Expected += Line + "\n";
    }
    EXPECT_EQ(Joined, Expected) << Result.Stdout;
    // The address before the renewal, and after it.
    const size_t Waited = Result.Stdout.find("waited");
    ASSERT_NE(Waited, std::string::npos) << Result.Stdout;
    EXPECT_NE(Result.Stdout.substr(0, Waited).find("lease 10.9.0.77/255.255.255.0 gateway 10.9.0.1"), std::string::npos)
        << Result.Stdout;
    EXPECT_NE(Result.Stdout.find(Case.After, Waited), std::string::npos) << Result.Stdout;
  }
}

TEST_F(RoutewellBoardTest, ADhcpPolicySetBeforeTheDhcpServiceIsThereStartsWhenItComes)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  Dnsmasq Server(Ns, Files_.Path() / "leases", {.LogDhcp = false, .QuietStandardError = true});
  ASSERT_TRUE(Server.Started());
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac + ",dhcp=later:3", "--boot", "Ip4FormProbe.efi",
                      "--", "dhcp", "lease", "1", "lease", "30"},
                     Ns.Launcher());
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // The policy is taken at once; the first second has no service, the lease comes after.
  EXPECT_NE(Result.Stdout.find("dhcp Success"), std::string::npos) << Result.Stdout;
  EXPECT_NE(Result.Stdout.find("lease none"), std::string::npos) << Result.Stdout;
  EXPECT_TRUE(
      std::regex_search(Result.Stdout, std::regex("lease 10\\.9\\.0\\.(5[0-9]|60)/255\\.255\\.255\\.0 gateway")))
      << Result.Stdout;
  EXPECT_EQ(Server.Count("DHCPACK(tap0)"), 1u);
}

TEST_F(RoutewellBoardTest, TheIpv4AndVlanFormsAreListedUnderTheController)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const auto Fs = State_.Path() / "fs0";
  std::filesystem::create_directories(Fs);
  std::filesystem::copy_file(BoardProcess::ImageDir() / "FormOpen.efi", Fs / "FormOpen.efi");
  const auto Keys = Files_.Path() / "keys.txt";
  std::ofstream(Keys) << "fs0:\nFormOpen.efi\nexit\n";
  const auto Screen = Files_.Path() / "screen.txt";
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Shell.efi", "--keys", Keys.string(),
                      "--screen-dump", Screen.string(), "--", "-nostartup"},
                     Ns.Launcher());
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Text = ScreenText(Screen);
  // Each on a handle of its own below the controller: the controller's path, then the
  // form's vendor node.
  EXPECT_TRUE(std::regex_search(Text, std::regex(" [0-9]+\\. IPv4 Network Configuration "
                                                 "\\{9B942747-154E-4D29-A436-BF7100C8B53B\\}\n"
                                                 "    \\S*MAC\\(0200..aabb02,0x1\\)/"
                                                 "VenHw\\(9fb1a1f3-3b71-4324-b39a-745cbb015fff\\)\n")))
      << Text;
  EXPECT_TRUE(std::regex_search(Text, std::regex(" [0-9]+\\. VLAN Configuration "
                                                 "\\{D79DF6B0-EF44-43BD-9797-43E93BCF5FA8\\}\n"
                                                 "    \\S*MAC\\(0200..aabb02,0x1\\)/"
                                                 "VenHw\\(d79df6b0-ef44-43bd-9797-43e93bcf5fa8\\)\n")))
      << Text;
}

TEST_F(RoutewellBoardTest, TheServiceOnAVlanDeviceAnswersTaggedArpAndEchoRequests)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Ip4FormProbe.efi", "--", "vlan",
                      "5", "7", "10.9.5.2", "255.255.255.0", "wait", "30"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
  // Four bytes of each frame go to the tag.
  EXPECT_NE(Board.OutputSoFar().find("vlan 5 Success ip4 Success mtu 1476"), std::string::npos) << Board.OutputSoFar();
  Peer Tagged(Ns, WritePeerScript(Files_.Path(), "tagged.py", kTaggedPeer), "tap0 " + std::string(kBoardMac));
  const std::vector<std::string> Expected = {"arp reply tag 5 priority 7 is " + std::string(kBoardMac),
                                             "echo reply tag 5 priority 7 data same"};
  EXPECT_EQ(Tagged.LinesToDone(), Expected) << Board.OutputSoFar();
  Board.Kill(SIGTERM);
  Board.Wait();
}

TEST_F(RoutewellBoardTest, TheStoredVariableReadsAsItsLayoutSaysAndADamagedOneIsReplaced)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const std::vector<std::string> Nic = {"--nic", std::string("tap:tap0,mac=") + kBoardMac};
  std::vector<std::string> Arguments = Nic;
  Arguments.insert(Arguments.end(),
                   {"--boot", "NetProbe.efi", "--", "ip4", "192.168.1.10", "255.255.255.0", "192.168.1.1"});
  BoardProcess Board(State_.Path(), Arguments, Ns.Launcher());
  Board.CloseInput();
  const BoardResult Result = Board.Wait();
  EXPECT_NE(Result.Stdout.find("ip4 set Success"), std::string::npos) << Result.Stdout;
  EXPECT_EQ(DecodedVariable(), "attributes 3 size 56\nchecksum ok\npolicy static\n"
                               "manual 192.168.1.10/255.255.255.0\ngateway 192.168.1.1\n");

  // One byte changed in the stored variable: the next start deletes it and stores the
  // defaults.
  const auto Folder = Files_.Path() / "exported";
  std::filesystem::path File;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    if (Entry.path().filename().string().rfind("020000AABB02-", 0) == 0) {
      File = Entry.path();
    }
  }
  ASSERT_FALSE(File.empty());
  {
    std::fstream Stream(File, std::ios::in | std::ios::out | std::ios::binary);
    Stream.seekp(4 + 50);
    Stream.put(char(0x7F));
  }
  const BoardResult Import = RunBoardProgram(State_.Path(), {"--import-variables", Folder.string()});
  ASSERT_EQ(Import.ExitCode, 0) << Import.Stderr;
  EXPECT_EQ(DecodedVariable().substr(0, 33), "attributes 3 size 56\nchecksum bad") << "the damage is stored";
  {
    std::vector<std::string> Again = Nic;
    Again.insert(Again.end(), {"--boot", "NetProbe.efi", "--", "media"});
    BoardProcess Boot(State_.Path(), Again, Ns.Launcher());
    Boot.CloseInput();
    EXPECT_EQ(Boot.Wait().ExitCode, 0);
  }
  EXPECT_EQ(DecodedVariable(), "attributes 3 size 20\nchecksum ok\npolicy static\n");
}

} // namespace
} // namespace Host::Test

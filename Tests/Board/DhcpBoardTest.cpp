// The board's DHCPv4 client against dnsmasq in a network namespace of the test's own:
// the lease dnsmasq gives, the options read from its acknowledgement, nothing sent when
// the client stops; crafted replies from an AF_PACKET peer that the client ignores
// before dnsmasq answers; and the DHCPv4 service switched off or installed later.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace Host::Test {
namespace {

constexpr const char *kBoardMac = "02:00:00:aa:bb:01";

// The board's DHCP messages as an AF_PACKET peer sees them, one line each: "TYPE
// REQUESTED-ADDRESS-HEX" (or "-"). With "crafted" it answers the first DISCOVER with the
// replies of the table, each with one fault, and says "crafted N". It stops when the
// file argv[3] exists, or after 90 s.
constexpr const char *kDhcpPeer =
    R"(dev, board, stop, mode = sys.argv[1], bytes.fromhex(sys.argv[2].replace(':', '')), sys.argv[3], sys.argv[4]
mine = mac_of(dev)
s = packet_socket(dev, 0x0800, timeout=0.2)
def frame(msg):
    udp = struct.pack('!HHHH', 67, 68, 8 + len(msg), 0) + msg
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes([10, 9, 0, 1]), b'\xff' * 4)
    ip = ip[:10] + struct.pack('!H', csum(ip)) + ip[12:]
    return board + mine + b'\x08\x00' + ip + udp
def reply(xid, yiaddr, options, op=2, chaddr=None, cookie=b'\x63\x82\x53\x63'):
    m = bytes([op, 1, 6, 0]) + xid + bytes(8) + bytes(yiaddr) + bytes(8) + (chaddr or board) + bytes(10)
    return m + bytes(192) + cookie + bytes(options)
def overloaded(m):
    # file and sname overload again
    m = bytearray(m)
    m[108:112] = bytes([52, 1, 2, 255])
    m[44:48] = bytes([52, 1, 1, 255])
    return bytes(m)
good = [53, 1, 2, 54, 4, 10, 9, 0, 1, 1, 4, 255, 255, 255, 0, 3, 4, 10, 9, 0, 1, 51, 4, 0, 0, 0, 120, 255]
def crafted(xid):
    other = bytes([xid[0] ^ 0x55]) + xid[1:]
    return [
        ('short', reply(xid, [10, 9, 0, 77], good)[:180]),
        ('option past the end', reply(xid, [10, 9, 0, 77], [53, 1, 2, 54, 4, 10, 9, 0, 1, 6, 200, 10, 9, 0, 1])),
        ('overload loop', overloaded(reply(xid, [10, 9, 0, 77], [52, 1, 3, 53, 1, 2, 54, 4, 10, 9, 0, 1, 255]))),
        ('wrong xid', reply(other, [10, 9, 0, 77], good)),
        ('wrong chaddr', reply(xid, [10, 9, 0, 77], good, chaddr=b'\x02\x99\x99\x99\x99\x99')),
        ('address 0', reply(xid, [0, 0, 0, 0], good)),
        ('no magic cookie', reply(xid, [10, 9, 0, 77], good, cookie=bytes(4))),
        ('wrong op', reply(xid, [10, 9, 0, 77], good, op=1)),
    ]
print("ready", flush=True)
end = time.time() + 90
answered = False
while time.time() < end and not os.path.exists(stop):
    try:
        f = s.recv(65535)
    except socket.timeout:
        continue
    m = dhcp_from(f, board)
    if m is None:
        continue
    o = dhcp_options(m)
    kind, asked = o.get(53, b'\0')[0], o[50].hex() if 50 in o else '-'
    print("%d %s" % (kind, asked), flush=True)
    if mode == 'crafted' and kind == 1 and not answered:
        answered = True
        table = crafted(m[4:8])
        for name, msg in table:
            s.send(frame(msg))
        print("crafted %d" % len(table), flush=True)
)";

// The address the lease file gives the board's MAC, waiting a little for dnsmasq to write it.
std::string LeasedAddress(const std::filesystem::path &Leases)
{
  std::smatch Match;
  const std::string Text = ReadHostFile(Leases);
  if (std::regex_search(Text, Match, std::regex(std::string("\\d+ ") + kBoardMac + " (10\\.9\\.0\\.\\d+) "))) {
    return Match[1];
  }
  return {};
}

class DhcpBoardTest : public ::testing::Test {
protected:
  std::vector<std::string> BoardArguments(const std::string &Dhcp, std::vector<std::string> Commands)
  {
    std::vector<std::string> Arguments = {"--nic", std::string("tap:tap0,mac=") + kBoardMac + Dhcp, "--boot",
                                          "NetProbe.efi", "--"};
    Arguments.insert(Arguments.end(), Commands.begin(), Commands.end());
    return Arguments;
  }
  // The board's DHCP messages the peer saw, up to its end.
  std::vector<std::string> Messages(Peer &P, const std::filesystem::path &Stop)
  {
    std::ofstream(Stop) << "";
    std::vector<std::string> Lines;
    for (std::string Line = P.Line(); !Line.empty(); Line = P.Line()) {
      Lines.push_back(Line);
    }
    return Lines;
  }

  TempDir State_;
  TempDir Files_;
};

TEST_F(DhcpBoardTest, TheClientBindsDnsmasqsLeaseReadsItsOptionsAndStopsWithoutAWord)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const auto Leases = Files_.Path() / "leases";
  const auto Stop = Files_.Path() / "stop";
  Peer Capture(Ns, WritePeerScript(Files_.Path(), "peer.py", kDhcpPeer),
               std::string("tap0 ") + kBoardMac + " " + Stop.string() + " capture");
  ASSERT_EQ(Capture.Line(), "ready");
  Dnsmasq Server(Ns, Leases, {.LogDhcp = false});
  ASSERT_TRUE(Server.Started());

  BoardProcess Board(State_.Path(), BoardArguments("", {"dhcp", "wait", "2"}), Ns.Launcher());
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Leased = LeasedAddress(Leases);
  ASSERT_FALSE(Leased.empty()) << ReadHostFile(Leases) << Result.Stdout;
  EXPECT_NE(Result.Stdout.find("dhcp state 4\n"), std::string::npos) << Result.Stdout;
  EXPECT_NE(Result.Stdout.find("dhcp address " + Leased + " mask 255.255.255.0 router 10.9.0.1\n"), std::string::npos)
      << Result.Stdout;
  // dnsmasq's values: the mask, the router, both DNS servers, 2 minutes, itself.
  const char *Options[] = {"dhcp option 1 FFFFFF00\n", "dhcp option 3 0A090001\n", "dhcp option 6 0A0900010A090035\n",
                           "dhcp option 51 00000078\n", "dhcp option 54 0A090001\n"};
  for (const char *Option : Options) {
    EXPECT_NE(Result.Stdout.find(Option), std::string::npos) << Option << Result.Stdout;
  }
  EXPECT_NE(Result.Stdout.find("dhcp stop Success\n"), std::string::npos) << Result.Stdout;

  // After the board stopped, the lease is still in the file, and the last message the
  // board sent is its REQUEST: no release, nothing after.
  EXPECT_EQ(LeasedAddress(Leases), Leased);
  const std::vector<std::string> Sent = Messages(Capture, Stop);
  ASSERT_FALSE(Sent.empty());
  EXPECT_EQ(Sent.front().substr(0, 2), "1 ");
  std::ostringstream Hex;
  std::istringstream Parts(Leased);
  for (std::string Part; std::getline(Parts, Part, '.');) {
    Hex << std::hex << (std::stoi(Part) < 16 ? "0" : "") << std::stoi(Part);
  }
  EXPECT_EQ(Sent.back(), "3 " + Hex.str());
  for (const std::string &Line : Sent) {
    EXPECT_NE(Line.substr(0, 2), "7 ") << "a DHCPRELEASE";
  }
}

TEST_F(DhcpBoardTest, CraftedRepliesAreIgnoredAndTheExchangeThenBindsWithDnsmasq)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const auto Leases = Files_.Path() / "leases";
  const auto Stop = Files_.Path() / "stop";
  Peer Crafter(Ns, WritePeerScript(Files_.Path(), "peer.py", kDhcpPeer),
               std::string("tap0 ") + kBoardMac + " " + Stop.string() + " crafted");
  ASSERT_EQ(Crafter.Line(), "ready");
  BoardProcess Board(State_.Path(), BoardArguments("", {"dhcp"}), Ns.Launcher());
  std::vector<std::string> Sent;
  Sent.push_back(Crafter.Line());
  EXPECT_EQ(Sent.back(), "1 -");
  ASSERT_EQ(Crafter.Line(), "crafted 8");
  // dnsmasq answers the DISCOVER the board sends again when its first time-out passes.
  Dnsmasq Server(Ns, Leases, {.LogDhcp = false});
  ASSERT_TRUE(Server.Started());
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Leased = LeasedAddress(Leases);
  ASSERT_FALSE(Leased.empty()) << Result.Stdout;
  EXPECT_NE(Result.Stdout.find("dhcp address " + Leased + " mask 255.255.255.0 router 10.9.0.1\n"), std::string::npos)
      << Result.Stdout;
  for (const std::string &Line : Messages(Crafter, Stop)) {
    Sent.push_back(Line);
  }
  // No REQUEST for a crafted offer's 10.9.0.77, and DISCOVER was sent again.
  for (const std::string &Line : Sent) {
    EXPECT_NE(Line, "3 0a09004d");
  }
  ASSERT_GE(Sent.size(), 3u);
  EXPECT_EQ(Sent[1], "1 -");
}

TEST_F(DhcpBoardTest, DhcpOffHasNoServiceAndLaterInstallsItAtItsTime)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const struct {
    const char *Setting;
    const char *Expected;
  } Cases[] = {
      {"", "dhcp service after 0 s\n"},
      {",dhcp=off", "dhcp service absent\n"},
      {",dhcp=later:3", "dhcp service after 3 s\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Setting);
    std::vector<std::string> Arguments = BoardArguments(Case.Setting, {"dhcp-service", "4"});
    Arguments.insert(Arguments.begin(), "--manual-clock");
    BoardProcess Board(State_.Path(), Arguments, Ns.Launcher());
    const BoardResult Result = Board.Wait();
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_NE(Result.Stdout.find(Case.Expected), std::string::npos) << Result.Stdout;
  }
  // Off holds for the controller's VLAN devices too.
  const char *Runs[][3] = {{"vlan-set", "100", "0"}, {"vlan-find", "dhcp-service", "0"}};
  BoardResult Last;
  for (const auto &Commands : Runs) {
    BoardProcess Board(State_.Path(), BoardArguments(",dhcp=off", {Commands[0], Commands[1], Commands[2]}),
                       Ns.Launcher());
    Last = Board.Wait();
    EXPECT_EQ(Last.ExitCode, 0) << Last.Stderr;
  }
  EXPECT_NE(Last.Stdout.find("vlan 100 priority 0\ndhcp service absent\n"), std::string::npos) << Last.Stdout;
}

} // namespace
} // namespace Host::Test

// The board's VLAN devices on the wire, against an AF_PACKET peer in a namespace of the
// test's own that reads each frame's 802.1Q tag from the kernel's auxiliary data (the
// kernel here has no VLAN links): the tag of a VLAN's frames, which tagged and untagged
// frames reach which child, the VLAN list across board restarts, and VLANs added and
// removed on the VLAN form typed through the display engine.
#include "BoardProcess.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "ScreenDump.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <regex>

namespace Host::Test {
namespace {

constexpr const char *kBoardMac = "02:00:00:aa:bb:01";

// Captures the first frame of EtherType 0x88B5 with its auxiliary data and prints
// "captured tci=N" (or "captured untagged") and the payload's prefix; then answers
// with three frames of that type to the board: tagged 200 "wrong", untagged "plain",
// tagged argv[2] "right".
constexpr const char *kVlanPeer = R"(dev, vid = sys.argv[1], int(sys.argv[2])
SOL_PACKET, PACKET_AUXDATA, TP_STATUS_VLAN_VALID = 263, 8, 0x10
s = packet_socket(dev, 0x0003, bound=0)
s.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
s.settimeout(30)
print("ready", flush=True)
while True:
    data, ancillary, flags, address = s.recvmsg(65535, socket.CMSG_LEN(64))
    if len(data) >= 14 and data[12:14] == b'\x88\xb5':
        break
tci = None
for level, kind, value in ancillary:
    if level == SOL_PACKET and kind == PACKET_AUXDATA:
        status, length, snaplen, mac, net, vlan_tci, vlan_tpid = struct.unpack_from('IIIHHHH', value)
        if status & TP_STATUS_VLAN_VALID:
            tci = vlan_tci
print("captured " + ("tci=%d" % tci if tci is not None else "untagged") + " " + data[14:26].decode(), flush=True)
board = data[6:12]
mine = mac_of(dev)
def frame(tag, text):
    body = text.encode() + bytes(46 - len(text))
    head = board + mine + (b'\x81\x00' + struct.pack('!H', tag) if tag is not None else b'')
    return head + b'\x88\xb5' + body
for tag, text in ((200, "wrong"), (None, "plain"), (vid, "right")):
    s.send(frame(tag, text))
print("answered", flush=True)
)";

// Echo requests to the board (MAC argv[2], 10.9.0.2) from 10.9.0.1, tagged with each TCI
// given (priority and id; "none" sends it untagged), identifier 0x4300 + its index; then
// "reply ID" for each echo reply within a second and a half, and "done".
constexpr const char *kTaggedEchoPeer = R"(dev, board = sys.argv[1], bytes.fromhex(sys.argv[2].replace(':', ''))
mine = mac_of(dev)
s = packet_socket(dev, 3, bound=0)
for n, tci in enumerate(sys.argv[3:]):
    ident = 0x4300 + n
    icmp = bytes([8, 0, 0, 0]) + ident.to_bytes(2, 'big') + (1).to_bytes(2, 'big') + b'priority-echo'
    icmp = icmp[:2] + csum(icmp).to_bytes(2, 'big') + icmp[4:]
    ip = bytes([0x45, 0]) + (20 + len(icmp)).to_bytes(2, 'big') + ident.to_bytes(2, 'big') + b'\0\0' + bytes([64, 1])
    ip += b'\0\0' + bytes([10, 9, 0, 1, 10, 9, 0, 2])
    ip = ip[:10] + csum(ip).to_bytes(2, 'big') + ip[12:]
    tag = b'' if tci == 'none' else b'\x81\x00' + int(tci).to_bytes(2, 'big')
    s.send(board + mine + tag + b'\x08\x00' + ip + icmp)
s.settimeout(0.1)
end = time.time() + 1.5
while time.time() < end:
    try:
        f, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    ip = f[14:]
    if addr[2] != socket.PACKET_OUTGOING and f[12:14] == b'\x08\x00' and len(ip) >= 28 and ip[9] == 1 and ip[20] == 0:
        print("reply %x" % int.from_bytes(ip[24:26], 'big'), flush=True)
print("done", flush=True)
)";

class VlanBoardTest : public ::testing::Test {
protected:
  BoardResult Run(const NetworkNamespace &Ns, std::vector<std::string> Commands)
  {
    std::vector<std::string> Arguments = {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "NetProbe.efi",
                                          "--"};
    Arguments.insert(Arguments.end(), Commands.begin(), Commands.end());
    BoardProcess Board(State_.Path(), Arguments, Ns.Launcher());
    return Board.Wait();
  }

  // Boots the shell on the controller and types Keys at fs0:; the terminal's output comes
  // back without escapes, snapshots land beside the screen dump in Files_.
  BoardResult Shell(const NetworkNamespace &Ns, const std::string &Keys)
  {
    const auto Fs = State_.Path() / "fs0";
    std::filesystem::create_directories(Fs);
    std::filesystem::copy_file(BoardProcess::ImageDir() / "FormOpen.efi", Fs / "FormOpen.efi",
                               std::filesystem::copy_options::skip_existing);
    BoardResult Result = BootShellWithKeys(
        State_.Path(), "fs0:\n" + Keys + "exit\n", {"--nic", std::string("tap:tap0,mac=") + kBoardMac},
        {"--screen-dump", (Files_.Path() / "screen.txt").string()}, {"-nostartup"}, Ns.Launcher());
    Result.Stdout = PlainText(Result.Stdout);
    return Result;
  }
  std::string Snap(const std::string &Name) const { return ScreenText(Files_.Path() / Name); }

  TempDir State_;
  TempDir Files_;
};

// The VLAN form opened at the shell and typed through the display engine.
constexpr const char *kOpenVlanForm = "FormOpen.efi D79DF6B0-EF44-43BD-9797-43E93BCF5FA8\n\r";
// Routewell's IPv4 form on the VLAN device: the stack runs on Mac(...)/Vlan(5).
const std::regex kStackOnVlan5("MAC\\(020000aabb01,0x1\\)/Vlan\\(5\\)/VenHw\\(9fb1a1f3-3b71-4324-b39a-745cbb015fff\\)");
const std::regex kStackOnController("MAC\\(020000aabb01,0x1\\)/VenHw\\(9fb1a1f3-3b71-4324-b39a-745cbb015fff\\)");

TEST_F(VlanBoardTest, AVlansFrameCarriesItsTagAndOnlyItsTaggedFramesComeBackToIt)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  Peer Tags(Ns, WritePeerScript(Files_.Path(), "peer.py", kVlanPeer), "tap0 100");
  ASSERT_EQ(Tags.Line(), "ready");
  const BoardResult Result = Run(Ns, {"vlan-set", "100", "5", "vlan-frame", "100"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_NE(Result.Stdout.find("vlan set 100 Success\n"), std::string::npos) << Result.Stdout;
  // The kernel saw the tag: priority 5, id 100.
  EXPECT_EQ(Tags.Line(), "captured tci=" + std::to_string((5 << 13) | 100) + " tessel-frame");
  EXPECT_EQ(Tags.Line(), "answered");
  // Tag 200 reached nobody, the untagged frame only the controller's child.
  EXPECT_NE(Result.Stdout.find("vlan frame right\nplain frame plain\n"), std::string::npos) << Result.Stdout;
}

TEST_F(VlanBoardTest, TheVlanListIsKeptAcrossRestartsAndRemovedVlansStayGone)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const struct {
    std::vector<std::string> Commands;
    const char *Expected;
  } Steps[] = {
      {{"vlan-find", "vlan-set", "100", "5", "vlan-set", "200", "1", "vlan-set", "4095", "0", "vlan-set", "7", "8"},
       "vlan none Not Found\nvlan set 100 Success\nvlan set 200 Success\nvlan set 4095 Invalid Parameter\n"
       "vlan set 7 Invalid Parameter\n"},
      {{"vlan-find", "vlan-set", "100", "3", "vlan-remove", "200", "vlan-remove", "300"},
       "vlan 100 priority 5\nvlan 200 priority 1\nvlan set 100 Success\nvlan remove 200 Success\n"
       "vlan remove 300 Not Found\n"},
      {{"vlan-find"}, "vlan 100 priority 3\n"},
  };
  for (const auto &Step : Steps) {
    SCOPED_TRACE(Step.Expected);
    const BoardResult Result = Run(Ns, Step.Commands);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_NE(Result.Stdout.find(Step.Expected), std::string::npos) << Result.Stdout;
  }
}

// VLAN 5 with priority 7 typed into the form: listed, stored in the VLAN configuration,
// its frames tagged on the wire, the IPv4 stack started on its device; checked and removed
// on the form again: gone from the list, the configuration and the device tree, the
// controller's own stack still there.
TEST_F(VlanBoardTest, VlansTypedIntoTheFormReachTheConfigurationTheWireAndTheStack)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const BoardResult Added =
      Shell(Ns, std::string(kOpenVlanForm) + "\r5\r{down}\r7\r{down}\r{snap added}{esc}{esc}{wait \"SendForm\" 10s}\n"
                                             "devtree\n");
  EXPECT_EQ(Added.ExitCode, 0) << Added.Stderr;
  const std::string List = Snap("added");
  EXPECT_NE(List.find("   Configured VLAN List"), std::string::npos) << List;
  EXPECT_NE(List.find("\n     VLAN ID:   5, Priority:7 [ ]"), std::string::npos) << List;
  EXPECT_NE(List.find("     VLAN ID                  [0]"), std::string::npos) << "the new VLAN's fields cleared";
  EXPECT_TRUE(std::regex_search(Added.Stdout, kStackOnVlan5)) << Added.Stdout;

  Peer Tags(Ns, WritePeerScript(Files_.Path(), "peer.py", kVlanPeer), "tap0 5");
  ASSERT_EQ(Tags.Line(), "ready");
  const BoardResult Probe = Run(Ns, {"vlan-find", "vlan-frame", "5"});
  EXPECT_EQ(Probe.ExitCode, 0) << Probe.Stderr;
  EXPECT_NE(Probe.Stdout.find("vlan 5 priority 7\n"), std::string::npos) << Probe.Stdout;
  EXPECT_EQ(Tags.Line(), "captured tci=" + std::to_string((7 << 13) | 5) + " tessel-frame");
  EXPECT_EQ(Tags.Line(), "answered");

  const BoardResult Removed = Shell(
      Ns, std::string(kOpenVlanForm) +
              "{down}{down}{down} {snap marked}{down}\r{snap removed}{esc}{esc}{wait \"SendForm\" 10s}\ndevtree\n");
  EXPECT_EQ(Removed.ExitCode, 0) << Removed.Stderr;
  EXPECT_NE(Snap("marked").find("     VLAN ID:   5, Priority:7 [X]"), std::string::npos) << Snap("marked");
  const std::string After = Snap("removed");
  EXPECT_EQ(After.find("VLAN ID:   5"), std::string::npos) << After;
  EXPECT_NE(After.find("   Configured VLAN List\n   Remove VLAN"), std::string::npos) << After;
  EXPECT_FALSE(std::regex_search(Removed.Stdout, kStackOnVlan5)) << Removed.Stdout;
  EXPECT_TRUE(std::regex_search(Removed.Stdout, kStackOnController)) << "the controller reconnected";
  const BoardResult Gone = Run(Ns, {"vlan-find"});
  EXPECT_NE(Gone.Stdout.find("vlan none Not Found\n"), std::string::npos) << Gone.Stdout;
}

// VLAN id 0 typed into the form makes no VLAN device: such a device would be the untagged
// controller again (its stack stored its address in the controller's own variable), so the
// controller's stored address is still answered after a restart. The refused values stay in
// the fields, so leaving the form asks about them ('n' discards).
TEST_F(VlanBoardTest, AVlanIdOfZeroTypedIntoTheFormMakesNoDeviceAndTheControllersAddressStays)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const BoardResult Set = Run(Ns, {"ip4", "10.9.0.2", "255.255.255.0", "10.9.0.1"});
  ASSERT_NE(Set.Stdout.find("ip4 set Success"), std::string::npos) << Set.Stdout;
  const BoardResult Typed =
      Shell(Ns, std::string(kOpenVlanForm) + "\r0\r{down}\r3\r{down}\r{snap zero}{esc}{esc}{wait \"Changes have not "
                                             "saved\" 10s}n{wait \"SendForm\" 10s}\n");
  EXPECT_EQ(Typed.ExitCode, 0) << Typed.Stderr;
  const std::string List = Snap("zero");
  EXPECT_NE(List.find("   Configured VLAN List\n   Remove VLAN"), std::string::npos) << List;
  const BoardResult Found = Run(Ns, {"vlan-find"});
  EXPECT_NE(Found.Stdout.find("vlan none Not Found\n"), std::string::npos) << Found.Stdout;

  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "NetProbe.efi", "--", "wait", "30"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
  const std::string Ping =
      NetworkNamespace::Run("ip netns exec " + Ns.Name() + " ping -n -c 2 -i 0.2 -W 2 10.9.0.2 2>&1");
  EXPECT_NE(Ping.find("2 packets transmitted, 2 received"), std::string::npos) << Ping;
  Board.Kill(SIGTERM);
  Board.Wait();
}

// A priority-tagged frame (id 0) belongs to the untagged network: the controller's own
// stack answers it, while a frame of a VLAN the board does not have reaches nobody.
TEST_F(VlanBoardTest, APriorityTaggedEchoRequestIsAnsweredByTheControllersStack)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  BoardProcess Board(State_.Path(),
                     {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "NetProbe.efi", "--", "ip4",
                      "10.9.0.2", "255.255.255.0", "10.9.0.1", "wait", "30"},
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("waiting")) << Board.OutputSoFar();
  // Untagged, priority 5 with id 0, priority 0 with id 0, and VLAN 7.
  Peer Echo(Ns, WritePeerScript(Files_.Path(), "echo.py", kTaggedEchoPeer),
            "tap0 " + std::string(kBoardMac) + " none " + std::to_string(5 << 13) + " 0 7");
  EXPECT_EQ(Echo.LinesToDone(), (std::vector<std::string>{"reply 4300", "reply 4301", "reply 4302"}));
  Board.Kill(SIGTERM);
  Board.Wait();
}

} // namespace
} // namespace Host::Test

// The board's network controller over a TAP device, with the Linux kernel's network
// stack in a namespace of the test's own as its peer: ARP both ways, a frame of the
// board's own type captured and answered by an AF_PACKET peer, the link's state as the
// firmware sees it, and hostile traffic.
#include "BoardProcess.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace Host::Test {
namespace {

constexpr const char *kBoardMac = "02:00:00:aa:bb:01";

std::string Lower(std::string Text)
{
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return char(std::tolower(C)); });
  return Text;
}

std::string Hex(const std::string &Bytes)
{
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string Text;
  for (unsigned char C : Bytes) {
    Text += kDigits[C >> 4];
    Text += kDigits[C & 15];
  }
  return Text;
}

// Bytes 0, 1, ... Count - 1.
std::string Counting(size_t Count)
{
  std::string Bytes;
  for (size_t Index = 0; Index < Count; Index++) {
    Bytes += char(Index);
  }
  return Bytes;
}

// The peer: captures the first frame of EtherType 0x88B5, prints it, answers its sender.
constexpr const char *kFramePeer = R"(dev = sys.argv[1]
s = packet_socket(dev, 0x88B5, timeout=30)
print("ready", flush=True)
while True:
    frame = s.recv(65535)
    if len(frame) >= 14 and frame[12:14] == b'\x88\xb5':
        break
print("captured " + frame.hex(), flush=True)
mine = mac_of(dev)
s.send(frame[6:12] + mine + b'\x88\xb5' + b'tessel-answer-' + bytes(range(32)))
print("answered", flush=True)
)";

// Hostile traffic for a board serving 10.9.0.2 with MAC argv[2]: frames longer than the
// board's MTU, 100,000 frames of a type nobody receives, ARP requests from 10,000
// senders; then an ARP request of the host's own that must still be answered.
constexpr const char *kFloodPeer = R"(dev, board = sys.argv[1], bytes.fromhex(sys.argv[2].replace(':', ''))
mine = mac_of(dev)
s = packet_socket(dev, 0x0806, bound=0)
def send(frame):
    while True:
        try:
            s.send(frame)
            return
        except BlockingIOError:
            time.sleep(0.001)
        except OSError as e:
            if e.errno != 105:
                raise
            time.sleep(0.001)
def arp(op, sha, spa, tha, tpa, dst):
    return dst + sha + b'\x08\x06' + b'\x00\x01\x08\x00\x06\x04' + op.to_bytes(2, 'big') + sha + spa + tha + tpa
for n in range(20):
    send(board + mine + b'\x88\xb5' + bytes(4000))
for n in range(100000):
    send(board + mine + b'\x88\xb5' + n.to_bytes(4, 'big') + bytes(42))
for n in range(10000):
    sha = b'\x02\x01' + n.to_bytes(4, 'big')
    send(arp(1, sha, bytes([10, 9, 1 + n // 250, 1 + n % 250]), bytes(6), bytes([10, 9, 0, 2]), b'\xff' * 6))
print("flooded", flush=True)
s.settimeout(0.2)
for attempt in range(50):
    send(arp(1, mine, bytes([10, 9, 0, 1]), bytes(6), bytes([10, 9, 0, 2]), b'\xff' * 6))
    end = time.time() + 0.2
    while time.time() < end:
        try:
            f = s.recv(65535)
        except socket.timeout:
            break
        if len(f) >= 42 and f[12:14] == b'\x08\x06' and f[20:22] == b'\x00\x02' and f[38:42] == bytes([10, 9, 0, 1]):
            print("answered " + f[22:28].hex(), flush=True)
            sys.exit(0)
print("unanswered", flush=True)
)";

class NetworkBoardTest : public ::testing::Test {
protected:
  std::vector<std::string> BoardArguments(std::vector<std::string> Commands)
  {
    std::vector<std::string> Arguments = {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "NetProbe.efi",
                                          "--"};
    Arguments.insert(Arguments.end(), Commands.begin(), Commands.end());
    return Arguments;
  }

  TempDir State_;
  TempDir Files_;
};

TEST_F(NetworkBoardTest, ArpResolvesTheHostTheKernelLearnsTheBoardAndAFrameGoesBothWays)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  Peer FramePeer(Ns, WritePeerScript(Files_.Path(), "peer.py", kFramePeer), "tap0");
  ASSERT_EQ(FramePeer.Line(), "ready");

  BoardProcess Board(State_.Path(), BoardArguments({"arp", "10.9.0.2", "10.9.0.1", "frame", "serve", "10.9.0.2", "2"}),
                     Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("serving")) << Board.OutputSoFar();
  // While the board runs (the kernel forgets its neighbours when the TAP loses carrier).
  EXPECT_NE(Ns.Ip("neigh show 10.9.0.2").find(std::string("lladdr ") + kBoardMac), std::string::npos) << Ns.Ip("neigh");
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;

  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Result.Stdout, Match, std::regex("arp 10\\.9\\.0\\.1 is ([0-9A-Fa-f:]{17})")))
      << Result.Stdout;
  EXPECT_EQ(Lower(Match[1]), Ns.MacOf("tap0"));

  // The frame byte for byte: broadcast, from the board, type 0x88B5, the probe's payload.
  const std::string Sent = "ffffffffffff" + Lower(std::regex_replace(kBoardMac, std::regex(":"), "")) + "88b5" +
                           Hex("tessel-frame-") + Hex(Counting(33));
  EXPECT_EQ(FramePeer.Line(), "captured " + Sent);
  EXPECT_EQ(FramePeer.Line(), "answered");
  std::string Answer;
  const std::regex Line("frame answer (\\d+) ([0-9A-Fa-f]+)");
  for (auto It = std::sregex_iterator(Result.Stdout.begin(), Result.Stdout.end(), Line); It != std::sregex_iterator();
       ++It) {
    Answer += Lower((*It)[2]);
  }
  EXPECT_EQ(Answer, Hex("tessel-answer-") + Hex(Counting(32))) << Result.Stdout;
}

TEST_F(NetworkBoardTest, MediaPresentFollowsTheTapLink)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const struct {
    const char *Link;
    const char *Expected;
  } Cases[] = {
      {"down", "media snp=0 detect=No Media"},
      {"up", "media snp=1 detect=Success"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Link);
    bool Ok = false;
    Ns.Ip(std::string("link set tap0 ") + Case.Link, &Ok);
    ASSERT_TRUE(Ok);
    BoardProcess Board(State_.Path(), BoardArguments({"media"}), Ns.Launcher());
    Board.CloseInput();
    const BoardResult Result = Board.Wait();
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_NE(Result.Stdout.find(Case.Expected), std::string::npos) << Result.Stdout;
  }
}

TEST_F(NetworkBoardTest, HostileTrafficKeepsMemoryBoundedAndArpIsAnsweredAfter)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  BoardProcess Board(State_.Path(), BoardArguments({"serve", "10.9.0.2", "60"}), Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("serving")) << Board.OutputSoFar();
  const auto Resident = [&Board]() {
    std::ifstream Status("/proc/" + std::to_string(Board.Pid()) + "/status");
    std::string Line;
    while (std::getline(Status, Line)) {
      if (Line.rfind("VmRSS:", 0) == 0) {
        return std::stoul(Line.substr(6));
      }
    }
    return 0UL;
  };
  const unsigned long Before = Resident();
  // Frames above the MTU the board started with.
  bool Ok = false;
  Ns.Ip("link set tap0 mtu 9000", &Ok);
  ASSERT_TRUE(Ok);
  Peer Flood(Ns, WritePeerScript(Files_.Path(), "flood.py", kFloodPeer), std::string("tap0 ") + kBoardMac);
  EXPECT_EQ(Flood.Line(), "flooded");
  EXPECT_EQ(Flood.Line(), "answered " + Lower(std::regex_replace(kBoardMac, std::regex(":"), "")));
  const unsigned long After = Resident();
  EXPECT_LT(After, Before + 32 * 1024) << "resident KiB before " << Before << ", after " << After;
  Board.Kill(SIGTERM);
  Board.Wait();
}

TEST_F(NetworkBoardTest, AVanishedTapIsMediaAbsentWithoutABusyLoop)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  BoardProcess Board(State_.Path(), BoardArguments({"serve", "10.9.0.2", "3", "media"}), Ns.Launcher());
  ASSERT_TRUE(Board.WaitForOutput("serving")) << Board.OutputSoFar();
  // The processor time the board has used, in clock ticks.
  const auto Used = [&Board]() {
    std::ifstream Stat("/proc/" + std::to_string(Board.Pid()) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    std::istringstream Fields(Text.substr(Text.rfind(')') + 2));
    std::string Field;
    unsigned long Ticks = 0;
    for (int Index = 3; Index <= 15 && Fields >> Field; Index++) {
      if (Index == 14 || Index == 15) {
        Ticks += std::stoul(Field);
      }
    }
    return Ticks;
  };
  bool Ok = false;
  Ns.Ip("link delete tap0", &Ok);
  ASSERT_TRUE(Ok);
  const unsigned long Before = Used();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const unsigned long After = Used();
  EXPECT_LT(After - Before, unsigned(sysconf(_SC_CLK_TCK)) / 4) << "ticks of processor time in one second";
  const BoardResult Result = Board.Wait();
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_NE(Result.Stdout.find("media snp=0 detect=No Media"), std::string::npos) << Result.Stdout;
}

// The shell on a board with a NIC: the network drivers are images of the board's volume
// with their controllers and children (dh, devices, drivers, openinfo); when the key script ends at the prompt the
// board stops as it does without a NIC, although the network's poll timers stay armed.
TEST_F(NetworkBoardTest, TheNetworkDriversAreListedByTheShellAndAClosedInputEndsTheBoard)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const auto Keys = Files_.Path() / "keys.txt";
  std::ofstream(Keys) << "drivers\ndevices\n";
  const std::vector<std::string> Shell = {"--boot", "Shell.efi", "--keys", Keys.string(), "--", "-nostartup"};
  std::vector<std::string> WithNic = {"--nic", std::string("tap:tap0,mac=") + kBoardMac};
  WithNic.insert(WithNic.end(), Shell.begin(), Shell.end());
  BoardProcess Board(State_.Path(), WithNic, Ns.Launcher());
  const BoardResult Result = Board.Wait();
  const BoardResult Plain = RunBoardProgram(State_.Path(), Shell);
  EXPECT_EQ(Result.ExitCode, Plain.ExitCode) << Result.Stderr;
  EXPECT_EQ(Result.Stderr, Plain.Stderr);
  EXPECT_NE(Result.Stderr.find("WaitForEvent would wait forever"), std::string::npos) << Result.Stderr;

  const struct {
    const char *Line;
  } Rows[] = {
      {" D - -  1  - Board Simple Network Driver +Board Simple Network Driver\n"},
      // Children: the ARP service's and those of drivers dispatched from the volume.
      {" B - -  1 +[1-9] Managed Network Service Driver +Managed Network Service Driver\n"},
      {" D - -  1  - ARP Service Driver +ARP Service Driver\n"},
      // Two managed network children and the IPv4 and VLAN configuration forms' handles.
      {" R - -  0  4 +[1-9] Ethernet controller eth0 on tap0\n"},
      {" D - -  1  1   0 Managed network child \\(type 0x0806\\)\n"},
  };
  for (const auto &Row : Rows) {
    EXPECT_TRUE(std::regex_search(Result.Stdout, std::regex(Row.Line))) << Row.Line << "\n" << Result.Stdout;
  }

  // The controller's drivers and children, and the managed network's opens of it.
  std::smatch Number;
  ASSERT_TRUE(std::regex_search(Result.Stdout, Number, std::regex("\n *([0-9A-F]+) R[^\n]* Ethernet controller eth0")));
  std::ofstream(Keys) << "openinfo " << Number[1] << "\ndh -d " << Number[1] << "\n";
  BoardProcess Again(State_.Path(), WithNic, Ns.Launcher());
  const std::string Text = Again.Wait().Stdout;
  const std::string Nic = Number[1].str().size() < 2 ? "0" + Number[1].str() : Number[1].str();
  const std::string Open = "  Drv\\[[0-9A-F]+\\] Ctrl\\[";
  EXPECT_TRUE(
      std::regex_search(Text, std::regex("\nSimpleNetwork\n" + Open + Nic +
                                         "\\] Cnt\\(01\\) Driver    Image\\(Managed Network Service Driver\\)\n" +
                                         Open + "[0-9A-F]+\\] Cnt\\(01\\) Child     Image\\(Managed Network")))
      << Text;
  EXPECT_TRUE(std::regex_search(Text, std::regex("   Managed by         : \n     Drv\\[[0-9A-F]+\\] +: Board Simple "
                                                 "Network Driver\n     Drv\\[[0-9A-F]+\\] +: Managed Network Service")))
      << Text;
  EXPECT_TRUE(
      std::regex_search(Text, std::regex("     Child\\[[0-9A-F]+\\] +: Managed network child \\(type 0x0806\\)\n")))
      << Text;
}

TEST(NetworkBoardOptionTest, ATapThatCannotBeOpenedStopsTheBoardNamingDeviceAndError)
{
  TempDir State;
  const BoardResult Result = RunBoardProgram(State.Path(), {"--nic", "tap:tsl-missing0", "--boot", "Hello.efi"});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Stderr, "hostboard: cannot open the TAP device tsl-missing0: No such device\n");
  const BoardResult Bad = RunBoardProgram(State.Path(), {"--nic", "eth:x", "--boot", "Hello.efi"});
  EXPECT_EQ(Bad.ExitCode, 1);
  EXPECT_EQ(Bad.Stderr, "hostboard: --nic is tap:NAME[,mac=MAC][,dhcp=on|off|later:SECONDS], not eth:x\n");
}

} // namespace
} // namespace Host::Test

// ping and ifconfig typed at the shell prompt, with the Linux kernel's network stack in a
// namespace of the test's own (10.9.0.1/24 on tap0) as the peer: a static address set
// and kept across a reset, a DHCP lease from dnsmasq and its renewal, echo requests as
// the wire carries them, answered, fragmented and unanswered runs, a run stopped by
// CTRL-C, and the commands' argument rules.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "ShellSession.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Serves both as the board's --nic argument and as the text sought in the kernel's neighbour
// table, which prints MAC addresses in lower case; ifconfig prints the same address in upper case.
constexpr const char *kBoardMac = "02:00:00:aa:bb:02";
constexpr const char *kStaticSet = "ifconfig -s eth0 static 10.9.0.2 255.255.255.0 10.9.0.1";

// Prints "request ID SEQUENCE-BYTES LENGTH" for each ICMP echo request from 10.9.0.2 on
// the device (LENGTH: the ICMP bytes of its first fragment), "ready" first and "done"
// after argv[2] requests or 60 seconds.
constexpr const char *kRequestCapture = R"(dev, wanted = sys.argv[1], int(sys.argv[2])
s = packet_socket(dev, 0x0800, timeout=0.1)
print("ready", flush=True)
end, seen = time.time() + 60, 0
while time.time() < end and seen < wanted:
    try:
        f, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    ip = f[14:]
    if addr[2] == socket.PACKET_OUTGOING or len(ip) < 28 or ip[9] != 1 or ip[12:16] != bytes([10, 9, 0, 2]):
        continue
    if (int.from_bytes(ip[6:8], 'big') & 0x1FFF) != 0:
        continue
    icmp = ip[(ip[0] & 15) * 4:]
    if icmp[0] == 8:
        length = int.from_bytes(ip[2:4], 'big') - (ip[0] & 15) * 4
        print("request %d %s %d" % (int.from_bytes(icmp[4:6], 'big'), icmp[6:8].hex(), length), flush=True)
        seen += 1
print("done", flush=True)
)";

// Resumes one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa". The word the DHCP test passes cannot overlap itself, so there the result is the number of
// log entries.
size_t Count(const std::string &Text, const std::string &Word)
{
  size_t Found = 0;
  for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + 1)) {
    Found++;
  }
  return Found;
}

// GoogleTest builds a new fixture for each test, so a test starts with an empty state folder.
// Within one test, Type can boot the board several times on the same folder, and settings stored
// by one boot are in force in the next.
class NetworkCommandsBoardTest : public ::testing::Test {
protected:
  // Types each line at the shell prompt once the prompt is back (a line that holds a
  // key-script brace is typed as it is), then leaves the shell; the screen's text comes
  // back without escapes and carriage returns. During runs while the board does.
  std::string Type(const NetworkNamespace &Ns, const std::vector<std::string> &Lines,
                   const std::function<void(BoardProcess &)> &During = {})
  {
    // Keys sent before the shell is up would not land at a prompt, so the script first waits for
    // it.
    std::string Keys = "{wait \"Shell>\" 30s}";
    for (const std::string &Line : Lines) {
      // A plain line gets its Enter and a wait for the next prompt, which keeps it from being
      // typed into the output of the command before. A line with a brace gets neither: it must
      // carry its own "\n" and its own closing wait, as "{wait 3s}reset\n{wait \"Shell>\" 30s}"
      // does, or the next line follows at once.
      Keys += Line.find('{') == std::string::npos ? Line + "\n{wait \"Shell>\" 60s}" : Line;
    }
    Keys += "exit\n";
    const auto KeyFile = Files_.Path() / "keys.txt";
    // Written before the board starts, because the board is given the path on its command line. A
    // second Type call in the same test replaces the script.
    WriteHostFile(KeyFile, Keys);
    BoardProcess Board(State_.Path(),
                       {"--nic", std::string("tap:tap0,mac=") + kBoardMac, "--boot", "Shell.efi", "--keys",
                        KeyFile.string(), "--", "-nostartup"},
                       Ns.Launcher());
    // Runs on the test's own thread between start and Wait, so a slow callback does not stop the
    // board from typing on. A failed ASSERT inside the callback leaves only the callback; the
    // board is still waited for and the test goes on.
    if (During) {
      During(Board);
    }
    // The limit covers the whole script, in which a single prompt wait may already take up to 60
    // seconds.
    const BoardResult Result = Board.Wait(std::chrono::seconds(150));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The text is returned even after a bad exit, so the caller's checks still show what
    // was printed.
    EXPECT_EQ(Result.ExitCode, 0) << "signal " << Result.Signal << "\n" << Result.Stderr << Result.Stdout;
    return PlainText(Result.Stdout);
  }
  // What a line printed: the text between its echo at the prompt and the next prompt.
  static std::string OutputOf(const std::string &Text, const std::string &Line)
  {
    const size_t Start = Text.find("Shell> " + Line + "\n");
    // A marker instead of an empty string: for commands expected to print nothing, an empty result
    // would look like success although the line never reached the prompt.
    if (Start == std::string::npos) {
      return "(not typed: " + Line + ")";
    }
    // The 8 is the seven characters of "Shell> " plus the newline after the echoed line.
    const size_t From = Start + Line.size() + 8;
    // A silent command has the next prompt right at From, which gives length 0 and an empty
    // string. With no later prompt, find returns npos, the difference is a huge count, and substr
    // cuts it to the end of the text.
    return Text.substr(From, Text.find("Shell> ", From) - From);
  }

  // The fixture outlives the local variables of a test body, so boards and peers are destroyed
  // before the folders they use.
  TempDir State_;
  TempDir Files_;
};

TEST_F(NetworkCommandsBoardTest, AStaticAddressSetAtThePromptPingsTheKernelAndSurvivesAReset)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  // Four requests end the capture: three from the first ping and one from the large one. Changing
  // the number of pings below means changing this count and the expected list.
  Peer Capture(Ns, WritePeerScript(Files_.Path(), "capture.py", kRequestCapture), "tap0 4");
  // The script prints "ready" after opening its socket, so waiting for it here keeps the first
  // request from going out unseen.
  ASSERT_EQ(Capture.Line(), "ready");
  // The kernel learns the board's address from its requests; the entry goes when the
  // board's TAP closes, so it is read while the board runs.
  std::string Neighbours;
  // The three seconds before reset keep the board and its TAP open while the callback reads the
  // neighbour table. That line holds braces, so it brings its own Enter and its own wait for the
  // prompt of the restarted shell.
  const std::string Text = Type(Ns,
                                {kStaticSet, "ping -n 3 10.9.0.1", "ping -l 32768 -n 1 10.9.0.1", "echo %lasterror%",
                                 "{wait 3s}reset\n{wait \"Shell>\" 30s}", "ifconfig -l eth0"},
                                [&](BoardProcess &Board) {
                                  // The echo line is typed only once the prompt is back after the
                                  // large ping, so seeing it means that all requests have been
                                  // sent.
                                  ASSERT_TRUE(Board.WaitForOutput("echo %lasterror%")) << Board.OutputSoFar();
                                  Neighbours = Ns.Ip("neigh show dev tap0");
                                });

  EXPECT_EQ(OutputOf(Text, kStaticSet), "");
  const std::string Three = OutputOf(Text, "ping -n 3 10.9.0.1");
  // regex_match has to cover the whole output, so an extra or missing line fails too. Only the
  // times are left open, as they differ from run to run.
  EXPECT_TRUE(std::regex_match(Three, std::regex("Ping 10.9.0.1 16 data bytes.\n"
                                                 "16 bytes from 10.9.0.1 : icmp_seq=1 ttl=0 time\\d+~\\d+ms\n"
                                                 "16 bytes from 10.9.0.1 : icmp_seq=2 ttl=0 time\\d+~\\d+ms\n"
                                                 "16 bytes from 10.9.0.1 : icmp_seq=3 ttl=0 time\\d+~\\d+ms\n\n"
                                                 "3 packets transmitted, 3 received, 0% packet loss, time \\d+ms\n\n"
                                                 "Rtt\\(round trip time\\) min=\\d+~\\d+ms max=\\d+~\\d+ms "
                                                 "avg=\\d+~\\d+ms\n")))
      << Three;
  // The request is larger than one packet, so it leaves in fragments, and the full 32768 bytes
  // reported here mean the reply was put together again from its own.
  const std::string Large = OutputOf(Text, "ping -l 32768 -n 1 10.9.0.1");
  EXPECT_THAT(Large, HasSubstr("32768 bytes from 10.9.0.1 : icmp_seq=1 ttl=0 time"));
  EXPECT_THAT(Large, HasSubstr("1 packets transmitted, 1 received, 0% packet loss"));
  EXPECT_EQ(OutputOf(Text, "echo %lasterror%"), "0x0\n");

  // Identifier 0, the sequence number in little-endian order, the length asked for.
  const std::vector<std::string> Requests = {"request 0 0100 16", "request 0 0200 16", "request 0 0300 16",
                                             "request 0 0100 1480"};
  // The fourth entry starts again at sequence 1 because it is a new ping run. Its length is that
  // of the first fragment, the only one the script reports: 1480 ICMP bytes and a 20-byte IP
  // header make a 1500-byte packet.
  EXPECT_EQ(Capture.LinesToDone(), Requests);
  // With the device given in the query, ip leaves it out of the entry, so the address is directly
  // followed by "lladdr".
  EXPECT_THAT(Neighbours, HasSubstr(std::string("10.9.0.2 lladdr ") + kBoardMac));

  // After the reset, the stored configuration is the one in force.
  EXPECT_EQ(OutputOf(Text, "ifconfig -l eth0"),
            "\n-----------------------------------------------------------------\n\n"
            "name         : eth0\n"
            "Media State  : Media present\n"
            "policy       : static\n"
            "mac addr     : 02:00:00:AA:BB:02\n\n"
            "ipv4 address : 10.9.0.2\n\n"
            "subnet mask  : 255.255.255.0\n\n"
            "default gateway: 10.9.0.1\n\n"
            "  Routes (2 entries):\n"
            "    Entry[0]\n"
            "     Subnet : 10.9.0.0\n"
            "     Netmask: 255.255.255.0\n"
            "     Gateway: 0.0.0.0\n"
            "    Entry[1]\n"
            "     Subnet : 0.0.0.0\n"
            "     Netmask: 0.0.0.0\n"
            "     Gateway: 10.9.0.1\n\n"
            "DNS server   : \n\n"
            "-----------------------------------------------------------------\n");
}

TEST_F(NetworkCommandsBoardTest, DhcpSetAtThePromptTakesDnsmasqsLeaseAndARenewAsksAgain)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  const auto Leases = Files_.Path() / "leases";
  Dnsmasq Server(Ns, Leases);
  ASSERT_TRUE(Server.Started());
  // Stays 0 if the callback gives up early, and then the check for at least one request below
  // fails.
  size_t RequestsBeforeRenew = 0;
  // The first six seconds leave time for the lease before it is listed. The second six keep the
  // board running after the renew, since exit would otherwise end it before the new exchange
  // reaches the server.
  const std::string Text = Type(Ns,
                                {"ifconfig -s eth0 dhcp", "{wait 6s}ifconfig -l eth0\n{wait \"Shell>\" 30s}",
                                 "ifconfig -r eth0", "{wait 6s}echo renewed\n{wait \"Shell>\" 30s}"},
                                [&](BoardProcess &Board) {
                                  // The baseline is read when the renew's echo appears, by which
                                  // time the first lease has been listed.
                                  ASSERT_TRUE(Board.WaitForOutput("ifconfig -r eth0")) << Board.OutputSoFar();
                                  RequestsBeforeRenew =
                                      Count(ReadHostFile(Files_.Path() / "dnsmasq.log"), "DHCPREQUEST(tap0)");
                                });
  const std::string Shown = OutputOf(Text, "ifconfig -l eth0");
  EXPECT_THAT(Shown, HasSubstr("policy       : dhcp\n"));
  EXPECT_TRUE(std::regex_search(Shown, std::regex("ipv4 address : 10\\.9\\.0\\.(5\\d|60)\n"))) << Shown;
  EXPECT_THAT(Shown, HasSubstr("subnet mask  : 255.255.255.0\n"));
  EXPECT_THAT(Shown, HasSubstr("default gateway: 10.9.0.1\n"));
  EXPECT_THAT(Shown, HasSubstr("DNS server   : \n      10.9.0.1\n\n      10.9.0.53\n\n")) << Shown;
  EXPECT_EQ(OutputOf(Text, "ifconfig -r eth0"), "");
  // The renew starts the exchange over: dnsmasq hears another request.
  const std::string Log = ReadHostFile(Files_.Path() / "dnsmasq.log");
  // Without this check, a first lease that never happened could be hidden by the renew's request
  // raising the count from 0 to 1.
  EXPECT_GE(RequestsBeforeRenew, 1u) << Log;
  EXPECT_GT(Count(Log, "DHCPREQUEST(tap0)"), RequestsBeforeRenew) << Log;
}

TEST_F(NetworkCommandsBoardTest, UnansweredRequestsTimeOutAndCtrlCEndsARunWithItsStatistics)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  int Status = -1;
  // The setting belongs to the network namespace, so the machine running the test keeps its own.
  // The kernel still answers ARP, so the requests do go out and it is the echo reply that is
  // missing.
  NetworkNamespace::Run("ip netns exec " + Ns.Name() + " sysctl -qw net.ipv4.icmp_echo_ignore_all=1", &Status);
  ASSERT_EQ(Status, 0);
  // The last ping has no count and is cut short by CTRL-C after 2.5 seconds; its braces mean it
  // has to supply its own Enter and prompt wait.
  const std::string Text = Type(Ns, {kStaticSet, "ping -n 1 10.9.0.1",
                                     "ping 10.9.0.1\n{wait 2500ms}{ctrl-c}{wait \"Shell>\" 20s}", "echo %lasterror%"});

  // An exact comparison works here, since without a reply the total time is printed as 0ms.
  EXPECT_EQ(OutputOf(Text, "ping -n 1 10.9.0.1"), "Ping 10.9.0.1 16 data bytes.\n"
                                                  "Echo request sequence 1 timeout.\n\n"
                                                  "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n");
  const std::string Stopped = OutputOf(Text, "ping 10.9.0.1");
  // How many requests went out before CTRL-C depends on timing, so any single digit is accepted.
  EXPECT_TRUE(
      std::regex_search(Stopped, std::regex("\n\\d packets transmitted, 0 received, 100% packet loss, time 0ms\n")))
      << Stopped;
  // With nothing received there are no round trip times, so the Rtt line has to be absent.
  EXPECT_THAT(Stopped, Not(HasSubstr("Rtt")));
  EXPECT_EQ(OutputOf(Text, "echo %lasterror%"), "0x0\n");
}

TEST_F(NetworkCommandsBoardTest, PingChecksItsArgumentsAndNeedsAConfiguredInterface)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  struct {
    const char *Line;
    const char *Output;
  } const Unconfigured[] = {
      {"ping 10.9.0.1", "ping: No configured interfaces were found.\n"},
      {"echo %lasterror%", "0xF\n"},
      {"ping -_ip6 fe80::1", ""},
      {"echo %lasterror%", "0xF\n"},
  };
  std::vector<std::string> Lines;
  for (const auto &Case : Unconfigured) {
    Lines.push_back(Case.Line);
  }
  // This boot must come before the one that sets the address: the configuration is stored in the
  // state folder, and afterwards the interface would no longer be unconfigured.
  std::string Text = Type(Ns, Lines);
  for (const auto &Case : Unconfigured) {
    EXPECT_EQ(OutputOf(Text, Case.Line), Case.Output) << Case.Line;
  }
  // Both echo rows above look up the same text, and OutputOf returns the first echo for each.
  // Matching the adjacent lines ties the second 0xF to the IPv6 ping, which itself prints nothing.
  EXPECT_THAT(Text, HasSubstr("Shell> ping -_ip6 fe80::1\nShell> echo %lasterror%\n0xF\n")) << "no IPv6 stack";

  // The refused numbers lie just outside the limits: 0 and 10001 for -n, 15 and 32769 for -l. The
  // smallest size, 16, is among the accepted rows, and the static address test pings with the
  // largest, 32768.
  struct {
    const char *Arguments;
    const char *Output; // nullptr: accepted, a run of that many requests
    // Used for refused rows only; a row with a null Output is expected to leave 0x0.
    const char *Status = "0x2";
  } const Cases[] = {
      {"-n 0 10.9.0.1", "ping: Invalid argument - '0'\n"},
      {"-n 10001 10.9.0.1", "ping: Invalid argument - '10001'\n"},
      {"-l 15 10.9.0.1", "ping: Invalid argument - '15'\n"},
      {"-l 32769 10.9.0.1", "ping: Invalid argument - '32769'\n"},
      {"-n 1 10.9.0.256", "ping: Invalid argument - '10.9.0.256'\n"},
      {"-n 1 -s 10.9.0 10.9.0.1", "ping: Invalid argument - '10.9.0'\n"},
      {"", "ping: Too few arguments.\n"},
      {"10.9.0.1 10.9.0.2", "ping: Too many arguments.\n"},
      {"169.254.1.1", "Ping: Require source interface option\n", "0xF"},
      {"-n 2 10.9.0.1", nullptr},
      {"-n 1 -l 16 10.9.0.1", nullptr},
      {"-n 1 -s 10.9.0.2 10.9.0.1", nullptr},
  };
  Lines = {kStaticSet};
  for (const auto &Case : Cases) {
    Lines.push_back(std::string("ping ") + Case.Arguments);
    Lines.push_back("echo %lasterror%");
  }
  Text = Type(Ns, Lines);
  for (const auto &Case : Cases) {
    // Built exactly as when it was typed, including the trailing space that the row without
    // arguments leaves after "ping".
    const std::string Line = std::string("ping ") + Case.Arguments;
    const size_t At = Text.find("Shell> " + Line + "\n");
    // Has to be fatal, as substr with npos would throw.
    ASSERT_NE(At, std::string::npos) << Line;
    // Starting the text at this command makes the first echo of %lasterror% found in it the one
    // typed right after the command. The ping lines all differ, so the search can begin at the
    // start of the text each time.
    const std::string Rest = Text.substr(At);
    if (Case.Output != nullptr) {
      EXPECT_EQ(OutputOf(Rest, Line), Case.Output) << Line;
      EXPECT_EQ(OutputOf(Rest, "echo %lasterror%"), std::string(Case.Status) + "\n") << Line;
    } else {
      EXPECT_THAT(OutputOf(Rest, Line), HasSubstr(" received, 0% packet loss")) << Line;
      EXPECT_EQ(OutputOf(Rest, "echo %lasterror%"), "0x0\n") << Line;
    }
  }
}

TEST_F(NetworkCommandsBoardTest, IfconfigWordsAreCheckedSkippedOrRefusedAsTheirRulesSay)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  // All rows run in one boot and build on each other. The refused ones must leave the address and
  // DNS servers alone, which the first listing shows, and the last two settings switch to DHCP for
  // the second listing. Moving a row across a listing changes what that listing must contain.
  struct {
    const char *Line;
    // Null for the listings, which are examined after the loop; for them the loop checks the
    // status alone.
    const char *Output;
    // Not implied by the message: skipped words end with 0x0, and so do -l and -r with an unknown
    // interface, while -s with one ends with 0x2.
    const char *Status;
  } const Cases[] = {
      {kStaticSet, "", "0x0"},
      {"ifconfig -s eth0 static 10.9.0.300 255.255.255.0 10.9.0.1", "Invalid ipv4 address: '10.9.0.300'\n", "0x2"},
      {"ifconfig -s eth0 static 10.9.0.2 255.255.255.0 0.0.0.0", "Invalid gateway address: '0.0.0.0'\n", "0x2"},
      {"ifconfig -s eth0 static 10.9.0.2 255.255.255.0", "Lack interface config option.\n", "0x2"},
      {"ifconfig -s eth0 dns dns", "Invalid ipv4 address: 'dns'\n", "0x2"},
      {"ifconfig -s eth0 permanent static 1 2 3", "The option 'PERMANENT' is unsupported now.\n", "0x0"},
      {"ifconfig -s eth0 dns 10.9.0.53 10.9.0.54", "", "0x0"},
      {"ifconfig -s eth9 dhcp", "Invalid interface name.\n", "0x2"},
      {"ifconfig -s eth0", "Lack interface config option.\n", "0x2"},
      {"ifconfig -s", "Lack interface name.\n", "0x2"},
      {"ifconfig -l eth9",
       "Invalid interface name.\n\n-----------------------------------------------------------------\n", "0x0"},
      {"ifconfig -c eth0", "The option '-c' is unsupported now.\n", "0x2"},
      {"ifconfig", "Flags lack. Please type 'ifConfig -?' for help info.\n", "0x2"},
      {"ifconfig -l -r", "ifconfig: Parameters conflict.\n", "0x2"},
      {"ifconfig -r eth9", "Invalid interface name.\n", "0x0"},
      {"ifconfig -x", "ifconfig: Invalid argument - '-x'\n", "0x2"},
      {"ifconfig -s eth0 static 10.9.0.2 255.255.255.0 10.9.0.1 static",
       "Duplicate commands. Bad command static is skipped.\n", "0x0"},
      {"ifconfig -l eth0", nullptr, "0x0"},
      {"ifconfig -s eth0 static 10.9.0.2 255.255.255.0 10.9.0.1 dhcp 10.0.0.2",
       "Conflict commands. Bad command dhcp is skipped.\n"
       "Unknown commands. Bad command 10.0.0.2 is skipped.\n",
       "0x0"},
      // DHCP with no server on the wire: the exchange still runs when the board shuts down.
      {"ifconfig -s eth0 dhcp static 10.0.0.2 255.0.0.0 10.0.0.1",
       "Conflict commands. Bad command static is skipped.\n"
       "Unknown commands. Bad command 10.0.0.2 is skipped.\n"
       "Unknown commands. Bad command 255.0.0.0 is skipped.\n"
       "Unknown commands. Bad command 10.0.0.1 is skipped.\n",
       "0x0"},
      {"ifconfig -s eth0 dhcp dhcp", "Duplicate commands. Bad command dhcp is skipped.\n", "0x0"},
      {"ifconfig -l eth0", nullptr, "0x0"},
  };
  std::vector<std::string> Lines;
  for (const auto &Case : Cases) {
    Lines.push_back(Case.Line);
    Lines.push_back("echo %lasterror%");
  }
  const std::string Text = Type(Ns, Lines);
  size_t From = 0;
  for (const auto &Case : Cases) {
    const size_t At = Text.find(std::string("Shell> ") + Case.Line + "\n", From);
    ASSERT_NE(At, std::string::npos) << Case.Line;
    // Moves past this echo, so a line that occurs twice, such as "ifconfig -l eth0", is matched to
    // its own run and not to the earlier one.
    From = At + 1;
    const std::string Rest = Text.substr(At);
    if (Case.Output != nullptr) {
      EXPECT_EQ(OutputOf(Rest, Case.Line), Case.Output) << Case.Line;
    }
    EXPECT_EQ(OutputOf(Rest, "echo %lasterror%"), std::string(Case.Status) + "\n") << Case.Line;
  }
  // The static address with the DNS servers as given.
  const size_t Static = Text.find("Shell> ifconfig -l eth0\n");
  ASSERT_NE(Static, std::string::npos);
  const std::string Shown = OutputOf(Text.substr(Static), "ifconfig -l eth0");
  EXPECT_THAT(Shown, HasSubstr("policy       : static\n"));
  EXPECT_THAT(Shown, HasSubstr("ipv4 address : 10.9.0.2\n"));
  // The servers come from a separate dns command, and a later static command was accepted in
  // between, so this also shows that setting the address again keeps them, in the order given.
  EXPECT_THAT(Shown, HasSubstr("DNS server   : \n      10.9.0.53\n\n      10.9.0.54\n\n")) << Shown;
  // The conflicting and the duplicate words left DHCP set.
  const size_t Last = Text.rfind("Shell> ifconfig -l eth0\n");
  // The search from the end must find a second listing; otherwise the check below would read the
  // static one again.
  ASSERT_NE(Last, Static);
  EXPECT_THAT(OutputOf(Text.substr(Last), "ifconfig -l eth0"), HasSubstr("policy       : dhcp\n"));
}

// A gateway outside the address's subnet is refused before anything is applied; a gateway
// of 0.0.0.0 with a host mask is none, kept so across a reset.
TEST_F(NetworkCommandsBoardTest, AGatewayOffTheSubnetChangesNothingAndAZeroGatewayIsNone)
{
  NetworkNamespace Ns;
  ASSERT_TRUE(Ns.Ready()) << Ns.Error();
  // The part both expected listings begin with; the policy is static in each, before and after the
  // reset.
  const std::string Listing = "\n-----------------------------------------------------------------\n\n"
                              "name         : eth0\n"
                              "Media State  : Media present\n"
                              "policy       : static\n"
                              "mac addr     : 02:00:00:AA:BB:02\n\n";
  const std::string Routes24 = "  Routes (2 entries):\n"
                               "    Entry[0]\n"
                               "     Subnet : 10.9.0.0\n"
                               "     Netmask: 255.255.255.0\n"
                               "     Gateway: 0.0.0.0\n"
                               "    Entry[1]\n"
                               "     Subnet : 0.0.0.0\n"
                               "     Netmask: 0.0.0.0\n"
                               "     Gateway: 10.9.0.1\n\n";
  const std::string Host = Listing + "ipv4 address : 10.9.0.2\n\nsubnet mask  : 255.255.255.255\n\n"
                                     "default gateway: 0.0.0.0\n\n"
                                     "  Routes (1 entries):\n"
                                     "    Entry[0]\n"
                                     "     Subnet : 10.9.0.2\n"
                                     "     Netmask: 255.255.255.255\n"
                                     "     Gateway: 0.0.0.0\n\n"
                                     "DNS server   : \n\n"
                                     "-----------------------------------------------------------------\n";
  struct {
    const char *Line;
    std::string Output;
    const char *Status;
  } const Cases[] = {
      {kStaticSet, "", "0x0"},
      {"ifconfig -s eth0 static 10.9.0.5 255.255.255.0 10.9.1.1", "Invalid gateway address: '10.9.1.1'\n", "0x2"},
      {"ifconfig -s eth0 static 10.9.0.5 255.255.0.0 10.8.0.1 dns 10.9.0.53", "Invalid gateway address: '10.8.0.1'\n",
       "0x2"},
      {"ifconfig -l eth0",
       Listing + "ipv4 address : 10.9.0.2\n\nsubnet mask  : 255.255.255.0\n\ndefault gateway: 10.9.0.1\n\n" + Routes24 +
           "DNS server   : \n\n-----------------------------------------------------------------\n",
       "0x0"},
      {"ifconfig -s eth0 static 10.9.0.2 255.255.255.255 0.0.0.0", "", "0x0"},
      {"reset", "", nullptr},
      {"ifconfig -l eth0", Host, "0x0"},
  };
  std::vector<std::string> Lines;
  for (const auto &Case : Cases) {
    Lines.push_back(Case.Line);
    // The reset row has no status and so no echo after it. Type's wait for the next prompt spans
    // the restart, and the listing is typed into the new shell.
    if (Case.Status != nullptr) {
      Lines.push_back("echo %lasterror%");
    }
  }
  const std::string Text = Type(Ns, Lines);
  // The same listing command is typed before and after the reset, so the search has to move
  // forward, or the host configuration would be compared with the earlier output.
  size_t From = 0;
  for (const auto &Case : Cases) {
    const size_t At = Text.find(std::string("Shell> ") + Case.Line + "\n", From);
    ASSERT_NE(At, std::string::npos) << Case.Line << "\n" << Text;
    From = At + 1;
    // For reset it is enough that the line was typed; its effect shows in the listing that
    // follows.
    if (Case.Status == nullptr) {
      continue;
    }
    const std::string Rest = Text.substr(At);
    EXPECT_EQ(OutputOf(Rest, Case.Line), Case.Output) << Case.Line;
    EXPECT_EQ(OutputOf(Rest, "echo %lasterror%"), std::string(Case.Status) + "\n") << Case.Line;
  }
}

} // namespace
} // namespace Host::Test

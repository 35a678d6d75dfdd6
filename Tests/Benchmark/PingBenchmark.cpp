// Echo requests from the Linux kernel's ping to the board against a minimal native
// responder, in one run: the board idles at the shell prompt with 10.9.0.2 stored on
// tap0 of a namespace (set by NetProbe at a first boot); a small C responder answers ARP
// and echo requests (reassembling and fragmenting as the board does) for 10.9.1.2 on
// tap1 of the same namespace. Each ping run's wall time gives the ratio (goal: the board
// within 2x of the native responder); a flood ping gives the rate and the loss.
#include "BenchmarkNetwork.h"
#include "BoardProcess.h"
#include "NetworkNamespace.h"
#include "TestBoard.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Host::Test::BenchmarkNetwork;
using Host::Test::BoardProcess;
using Host::Test::NetworkNamespace;

constexpr unsigned char kResponderMac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x02};
constexpr unsigned char kResponderIp[4] = {10, 9, 1, 2};

// Adds the bytes as big-endian 16-bit words and leaves the carries in the upper half for Fold. An
// odd last byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402.
unsigned Sum(const unsigned char *Data, size_t Length, unsigned Start = 0)
{
  unsigned Total = Start;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) {
    Total += unsigned(Data[Index] << 8 | Data[Index + 1]);
  }
  if (Length % 2 != 0) {
    Total += unsigned(Data[Length - 1] << 8);
  }
  return Total;
}

// Adds the carries back and complements the result: 0x2DDF0 becomes 0xDDF2 and returns 0x220D. It
// loops because an addition can carry again, as 0x1FFFF does through 0x10000 to 1.
unsigned short Fold(unsigned Total)
{
  while (Total >> 16) {
    Total = (Total & 0xFFFF) + (Total >> 16);
  }
  return (unsigned short)~Total;
}

// The native peer: ARP and echo requests for kResponderIp; fragments of one datagram at
// a time are joined, and an answer longer than the link leaves in 1480-byte fragments.
class Responder {
public:
  explicit Responder(int Tap) : Tap_(Tap) {}
  void Run(std::atomic<bool> &Stop)
  {
    unsigned char Frame[2048];
    while (!Stop) {
      pollfd Fd = {Tap_, POLLIN, 0};
      // The 100 ms timeout bounds how long a set Stop goes unnoticed while no frame arrives.
      if (poll(&Fd, 1, 100) <= 0) {
        continue;
      }
      const ssize_t Length = read(Tap_, Frame, sizeof(Frame));
      // 42 bytes are an Ethernet header of 14 and an ARP packet of 28; 34 are the same header and
      // the shortest IPv4 header of 20.
      if (Length >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06) {
        Arp(Frame, Length);
      } else if (Length >= 34 && Frame[12] == 0x08 && Frame[13] == 0x00) {
        Ip(Frame, size_t(Length));
      }
    }
  }

private:
  void Arp(const unsigned char *Frame, ssize_t Length)
  {
    if (Frame[21] != 1 || std::memcmp(Frame + 38, kResponderIp, 4) != 0) {
      return;
    }
    unsigned char Reply[42];
    std::memcpy(Reply, Frame + 6, 6);
    std::memcpy(Reply + 6, kResponderMac, 6);
    std::memcpy(Reply + 12, Frame + 12, 8);
    Reply[21] = 2;
    std::memcpy(Reply + 22, kResponderMac, 6);
    std::memcpy(Reply + 28, kResponderIp, 4);
    std::memcpy(Reply + 32, Frame + 22, 10);
    Send(Reply, sizeof(Reply));
  }
  void Ip(const unsigned char *Frame, size_t Length)
  {
    const unsigned char *Head = Frame + 14;
    const size_t HeadLen = size_t(Head[0] & 15) * 4;
    const size_t Total = size_t(Head[2] << 8 | Head[3]);
    // Protocol 1 is ICMP. The datagram's length comes from its header and not from the read, as a
    // short frame can carry padding after it.
    if (Head[9] != 1 || std::memcmp(Head + 16, kResponderIp, 4) != 0 || Total > Length - 14) {
      return;
    }
    // Echo answers to this hardware address directly, without an ARP exchange of its own.
    std::memcpy(PeerMac_, Frame + 6, 6);
    const unsigned Field = unsigned(Head[6] << 8 | Head[7]);
    // The low 13 bits count units of 8 bytes: 0x20B9 means offset 185 * 8 = 1480 with more
    // fragments to follow.
    const size_t Offset = (Field & 0x1FFF) * 8;
    const bool More = (Field & 0x2000) != 0;
    // Datagram_ holds the first fragment's IP header and the payload joined so far, so the next
    // fragment fits when the size equals header plus offset, such as 20 + 1480 = 1500. Offset zero
    // starts afresh and drops an unfinished datagram.
    if (Offset == 0) {
      Datagram_.assign(Head, Head + Total);
    } else if (Datagram_.size() == HeadLen + Offset) {
      Datagram_.insert(Datagram_.end(), Head + HeadLen, Head + Total);
    } else {
      // After a gap or a repeat the rest of the datagram fails the size test too, so nothing is
      // answered until a new first fragment arrives.
      Datagram_.clear();
      return;
    }
    if (More) {
      return;
    }
    Echo();
  }
  void Echo()
  {
    std::vector<unsigned char> &D = Datagram_;
    const size_t HeadLen = size_t(D[0] & 15) * 4;
    if (D.size() < HeadLen + 8 || D[HeadLen] != 8) {
      return;
    }
    std::vector<unsigned char> Icmp(D.begin() + long(HeadLen), D.end());
    // Type 0 is the echo reply. The checksum is taken with its own field zero; identifier,
    // sequence number and payload go back unchanged, which is how ping matches the answer.
    Icmp[0] = 0;
    Icmp[2] = Icmp[3] = 0;
    const unsigned short Check = Fold(Sum(Icmp.data(), Icmp.size()));
    Icmp[2] = (unsigned char)(Check >> 8);
    Icmp[3] = (unsigned char)Check;
    const unsigned char Peer[4] = {D[12], D[13], D[14], D[15]};
    // The fragments of one answer share this identification, which lets the receiver join them.
    Id_++;
    // 1480 is a 1500-byte link less the 20-byte IP header, and a multiple of 8 as fragment offsets
    // need. For ping -s 4000 the message of 4008 bytes leaves as 1480, 1480 and 1048, with the
    // fields 0x2000, 0x20B9 and 0x0172.
    for (size_t Offset = 0; Offset < Icmp.size(); Offset += 1480) {
      const size_t Part = std::min<size_t>(1480, Icmp.size() - Offset);
      unsigned char Frame[1514];
      std::memcpy(Frame, PeerMac_, 6);
      std::memcpy(Frame + 6, kResponderMac, 6);
      Frame[12] = 0x08;
      Frame[13] = 0x00;
      unsigned char *H = Frame + 14;
      std::memset(H, 0, 20);
      H[0] = 0x45;
      H[2] = (unsigned char)((20 + Part) >> 8);
      H[3] = (unsigned char)(20 + Part);
      H[4] = (unsigned char)(Id_ >> 8);
      H[5] = (unsigned char)Id_;
      const unsigned Field = unsigned(Offset / 8) | (Offset + Part < Icmp.size() ? 0x2000 : 0);
      H[6] = (unsigned char)(Field >> 8);
      H[7] = (unsigned char)Field;
      H[8] = 64;
      H[9] = 1;
      std::memcpy(H + 12, kResponderIp, 4);
      std::memcpy(H + 16, Peer, 4);
      const unsigned short HeadCheck = Fold(Sum(H, 20));
      H[10] = (unsigned char)(HeadCheck >> 8);
      H[11] = (unsigned char)HeadCheck;
      std::memcpy(H + 20, Icmp.data() + Offset, Part);
      Send(Frame, 34 + Part);
    }
  }
  void Send(const unsigned char *Frame, size_t Length)
  {
    if (write(Tap_, Frame, Length) < 0) {
      return;
    }
  }

  int Tap_;
  unsigned char PeerMac_[6] = {};
  std::vector<unsigned char> Datagram_;
  unsigned short Id_ = 0;
};

// Seconds is the wall time of the whole command, process start included. AverageRtt stays 0 when
// ping printed no rtt line.
struct Run {
  double Seconds = 0;
  double AverageRtt = 0;
  std::string Summary;
  bool NoLoss = false;
};

Run Ping(const NetworkNamespace &Ns, const std::string &Options, const char *Target)
{
  const auto Start = std::chrono::steady_clock::now();
  Run Result;
  Result.Summary = NetworkNamespace::Run("ip netns exec " + Ns.Name() + " ping -n -q " + Options + " " + Target +
                                         " 2>&1 | grep -E 'transmitted|rtt'");
  Result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // The leading space keeps "10% packet loss" and "100% packet loss" from matching.
  Result.NoLoss = Result.Summary.find(" 0% packet loss") != std::string::npos;
  std::smatch Match;
  // Takes the second of the slash-separated figures after the equals sign, the average.
  if (std::regex_search(Result.Summary, Match, std::regex("= [0-9.]+/([0-9.]+)/"))) {
    Result.AverageRtt = std::stod(Match[1]);
  }
  return Result;
}

} // namespace

int main()
{
  BenchmarkNetwork Network("PingBenchmark");
  if (!Network.Ready()) {
    return 1;
  }
  const NetworkNamespace &Ns = Network.Namespace();
  Host::Test::TempDir State;
  const std::vector<std::string> Nic = {"--nic", "tap:tap0,mac=02:00:00:aa:bb:03"};
  {
    std::vector<std::string> First = Nic;
    First.insert(First.end(), {"--boot", "NetProbe.efi", "--", "ip4", "10.9.0.2", "255.255.255.0"});
    // This board is destroyed at the end of the block, before the next one starts on the same
    // state folder and tap0.
    BoardProcess Configure(State.Path(), First, Ns.Launcher());
    Configure.CloseInput();
    if (Configure.Wait().Stdout.find("ip4 set Success") == std::string::npos) {
      std::fprintf(stderr, "PingBenchmark: the board's address could not be set\n");
      return 1;
    }
  }
  std::vector<std::string> Idle = Nic;
  Idle.insert(Idle.end(), {"--boot", "Shell.efi"});
  BoardProcess Board(State.Path(), Idle, Ns.Launcher());
  if (!Board.WaitForOutput("Shell>")) {
    std::fprintf(stderr, "PingBenchmark: the board did not reach its prompt\n");
    return 1;
  }
  const int Tap = Network.OpenResponderTap();
  if (Tap < 0) {
    return 1;
  }
  std::atomic<bool> Stop{false};
  Responder Native(Tap);
  std::thread Thread([&] { Native.Run(Stop); });
  // The results of these two runs are dropped, so the first address resolution falls outside the
  // timed runs.
  Ping(Ns, "-c 20 -i 0.01", "10.9.0.2");
  Ping(Ns, "-c 20 -i 0.01", "10.9.1.2");

  bool AllAnswered = true;
  for (const char *Options : {"-c 1000 -i 0.001", "-c 1000 -i 0.001 -s 1400", "-c 1000 -i 0.001 -s 4000"}) {
    const Run OnBoard = Ping(Ns, Options, "10.9.0.2");
    const Run OnNative = Ping(Ns, Options, "10.9.1.2");
    AllAnswered = AllAnswered && OnBoard.NoLoss && OnNative.NoLoss;
    std::printf("ping %s: board %.2f s, native responder %.2f s; ratio %.2f (goal: within 2x); average round trip "
                "ratio %.2f\n  board: %s  native: %s",
                Options, OnBoard.Seconds, OnNative.Seconds, OnBoard.Seconds / OnNative.Seconds,
                OnBoard.AverageRtt / OnNative.AverageRtt, OnBoard.Summary.c_str(), OnNative.Summary.c_str());
  }
  const Run FloodBoard = Ping(Ns, "-f -c 20000", "10.9.0.2");
  const Run FloodNative = Ping(Ns, "-f -c 20000", "10.9.1.2");
  AllAnswered = AllAnswered && FloodBoard.NoLoss && FloodNative.NoLoss;
  std::printf("flood of 20000: board %.0f per second, native responder %.0f per second; ratio %.2f\n  board: %s  "
              "native: %s",
              20000 / FloodBoard.Seconds, 20000 / FloodNative.Seconds, FloodBoard.Seconds / FloodNative.Seconds,
              FloodBoard.Summary.c_str(), FloodNative.Summary.c_str());
  // The thread uses Stop and Native by reference, so it is joined before either leaves scope.
  Stop = true;
  Thread.join();
  Board.Kill(SIGTERM);
  Board.Wait();
  return AllAnswered ? 0 : 1;
}

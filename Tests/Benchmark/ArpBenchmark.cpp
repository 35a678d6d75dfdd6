// ARP exchanges with the board against a minimal native responder, in one run: the
// board idles at the shell prompt with an ARP child (10.9.0.2, kept by the ArpKeeper
// driver) on tap0 of a namespace; a small C responder answers for 10.9.1.2 on tap1 of
// the same namespace. The peer times 1000 exchanges with each and prints the ratio
// (goal: the board within 2x of the native responder).
#include "BenchmarkNetwork.h"
#include "BoardProcess.h"
#include "NetworkNamespace.h"
#include "TestBoard.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using Host::Test::BenchmarkNetwork;
using Host::Test::BoardProcess;
using Host::Test::NetworkNamespace;

constexpr int kExchanges = 1000;
constexpr unsigned char kResponderMac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x02};
constexpr unsigned char kResponderIp[4] = {10, 9, 1, 2};

// The native peer: answers ARP requests for kResponderIp, nothing else.
void Respond(int Tap, std::atomic<bool> &Stop)
{
  unsigned char Frame[2048];
  while (!Stop) {
    pollfd Fd = {Tap, POLLIN, 0};
    if (poll(&Fd, 1, 100) <= 0) {
      continue;
    }
    const ssize_t Length = read(Tap, Frame, sizeof(Frame));
    if (Length < 42 || Frame[12] != 0x08 || Frame[13] != 0x06 || Frame[21] != 1 ||
        std::memcmp(Frame + 38, kResponderIp, 4) != 0) {
      continue;
    }
    unsigned char Reply[42];
    std::memcpy(Reply, Frame + 6, 6);
    std::memcpy(Reply + 6, kResponderMac, 6);
    std::memcpy(Reply + 12, Frame + 12, 8);
    Reply[21] = 2;
    std::memcpy(Reply + 22, kResponderMac, 6);
    std::memcpy(Reply + 28, kResponderIp, 4);
    std::memcpy(Reply + 32, Frame + 22, 10);
    if (write(Tap, Reply, sizeof(Reply)) < 0) {
      continue;
    }
  }
}

// Seconds for Count request-reply exchanges from Device (address Own) to Target; the
// exchanges that timed out go to Lost.
double TimeExchanges(const char *Device, const unsigned char *Own, const unsigned char *Target, int Count, int &Lost)
{
  const int Socket = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
  ifreq Request{};
  std::strncpy(Request.ifr_name, Device, IFNAMSIZ - 1);
  ioctl(Socket, SIOCGIFHWADDR, &Request);
  unsigned char Mac[6];
  std::memcpy(Mac, Request.ifr_hwaddr.sa_data, 6);
  sockaddr_ll Address{};
  Address.sll_family = AF_PACKET;
  Address.sll_protocol = htons(ETH_P_ARP);
  Address.sll_ifindex = int(if_nametoindex(Device));
  bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address));
  unsigned char Frame[42] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(Frame + 6, Mac, 6);
  const unsigned char Header[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0, 1};
  std::memcpy(Frame + 12, Header, sizeof(Header));
  std::memcpy(Frame + 22, Mac, 6);
  std::memcpy(Frame + 28, Own, 4);
  std::memcpy(Frame + 38, Target, 4);
  Lost = 0;
  const auto Start = std::chrono::steady_clock::now();
  for (int Index = 0; Index < Count; Index++) {
    send(Socket, Frame, sizeof(Frame), 0);
    bool Answered = false;
    while (!Answered) {
      pollfd Fd = {Socket, POLLIN, 0};
      if (poll(&Fd, 1, 1000) <= 0) {
        Lost++;
        break;
      }
      unsigned char Reply[2048];
      const ssize_t Length = recv(Socket, Reply, sizeof(Reply), 0);
      Answered = Length >= 42 && Reply[21] == 2 && std::memcmp(Reply + 28, Target, 4) == 0;
    }
  }
  const std::chrono::duration<double> Taken = std::chrono::steady_clock::now() - Start;
  close(Socket);
  return Taken.count();
}

} // namespace

int main()
{
  BenchmarkNetwork Network("ArpBenchmark");
  if (!Network.Ready()) {
    return 1;
  }
  const NetworkNamespace &Ns = Network.Namespace();
  Host::Test::TempDir State;
  BoardProcess Board(State.Path(),
                     {"--nic", "tap:tap0,mac=02:00:00:aa:bb:01", "--driver", "ArpKeeper.efi", "--boot", "Shell.efi"},
                     Ns.Launcher());
  if (!Board.WaitForOutput("Shell>")) {
    std::fprintf(stderr, "ArpBenchmark: the board did not reach its prompt\n");
    return 1;
  }
  const int Tap = Network.OpenResponderTap();
  if (Tap < 0) {
    return 1;
  }
  std::atomic<bool> Stop{false};
  std::thread Responder(Respond, Tap, std::ref(Stop));
  const unsigned char HostOnBoardSide[4] = {10, 9, 0, 1};
  const unsigned char BoardIp[4] = {10, 9, 0, 2};
  const unsigned char HostOnResponderSide[4] = {10, 9, 1, 1};
  int Lost = 0;
  TimeExchanges("tap0", HostOnBoardSide, BoardIp, 20, Lost);
  TimeExchanges("tap1", HostOnResponderSide, kResponderIp, 20, Lost);
  int BoardLost = 0;
  int NativeLost = 0;
  const double BoardSeconds = TimeExchanges("tap0", HostOnBoardSide, BoardIp, kExchanges, BoardLost);
  const double NativeSeconds = TimeExchanges("tap1", HostOnResponderSide, kResponderIp, kExchanges, NativeLost);
  Stop = true;
  Responder.join();
  Board.Kill(SIGTERM);
  Board.Wait();
  std::printf("ARP exchanges: board %.1f us each (%d lost), native responder %.1f us each (%d lost); ratio %.2f "
              "(goal: within 2x)\n",
              BoardSeconds * 1e6 / kExchanges, BoardLost, NativeSeconds * 1e6 / kExchanges, NativeLost,
              BoardSeconds / NativeSeconds);
  return BoardLost == 0 && NativeLost == 0 ? 0 : 1;
}

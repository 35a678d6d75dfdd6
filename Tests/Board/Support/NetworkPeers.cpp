/*
 * Starts the helper programs of a network test inside a network namespace and lets the test follow
 * them. A Python peer is first written to a script file, then run through a pipe whose lines the
 * test pulls one at a time. dnsmasq is spawned without a shell and followed through its log file,
 * which is polled. Both objects own their child process and wait for its end in the destructor.
 */
#include "NetworkPeers.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace Host::Test {

namespace {

// Offsets in dhcp_from count from the start of the Ethernet frame. With f[14] = 0x45 the IP header
// takes 5 * 4 = 20 bytes, so the DHCP message starts at 14 + 20 + 8 = 42. Its options begin at
// byte 240, where code 0 is a single padding byte without a length.
constexpr const char *kPeerOpening = R"(import os, socket, struct, sys, time
def mac_of(dev):
    return bytes.fromhex(open("/sys/class/net/%s/address" % dev).read().strip().replace(':', ''))
def packet_socket(dev, ethertype, bound=None, timeout=None):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ethertype))
    s.bind((dev, ethertype if bound is None else bound))
    if timeout is not None:
        s.settimeout(timeout)
    return s
def csum(b):
    if len(b) % 2:
        b += b'\0'
    t = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xffff) + (t >> 16)
    return (~t) & 0xffff
def dhcp_from(f, board):
    if len(f) < 14 + 28 + 240 or f[6:12] != board or f[23] != 17 or f[36:38] != b'\x00\x43':
        return None
    return f[14 + (f[14] & 15) * 4 + 8:]
def dhcp_options(m):
    found, at = {}, 240
    while at < len(m) and m[at] != 255:
        if m[at] == 0:
            at += 1
            continue
        found[m[at]] = m[at + 2:at + 2 + m[at + 1]]
        at += 2 + m[at + 1]
    return found
)";

} // namespace

std::filesystem::path WritePeerScript(const std::filesystem::path &Folder, const char *Name, const char *Body)
{
  const auto Path = Folder / Name;
  // The temporary stream closes at the end of this statement, so the script is complete before a
  // Peer can run it.
  std::ofstream(Path) << kPeerOpening << Body;
  return Path;
}

Peer::Peer(const NetworkNamespace &Ns, const std::filesystem::path &Script, const std::string &Arguments)
{
  // A shell splits this string, so Arguments may hold several words; python3's error messages
  // arrive through Line() too.
  Pipe_ =
      popen(("ip netns exec " + Ns.Name() + " python3 " + Script.string() + " " + Arguments + " 2>&1").c_str(), "r");
}

Peer::~Peer()
{
  if (Pipe_ != nullptr) {
    pclose(Pipe_);
  }
}

std::string Peer::Line()
{
  if (Pipe_ == nullptr) {
    return {};
  }
  char *Buffer = nullptr;
  size_t Size = 0;
  const ssize_t Length = getline(&Buffer, &Size, Pipe_);
  std::string Text = Length > 0 ? std::string(Buffer, size_t(Length)) : std::string();
  // getline allocates the buffer, and it has to be freed even when no line was read.
  free(Buffer);
  if (!Text.empty() && Text.back() == '\n') {
    Text.pop_back();
  }
  return Text;
}

std::vector<std::string> Peer::LinesToDone()
{
  std::vector<std::string> Lines;
  // The empty string at the end of the output also stops the loop, so a script that dies before
  // "done" cannot keep it running.
  for (std::string Text = Line(); !Text.empty() && Text != "done"; Text = Line()) {
    Lines.push_back(Text);
  }
  return Lines;
}

Dnsmasq::Dnsmasq(const NetworkNamespace &Ns, const std::filesystem::path &Leases, DnsmasqSettings Settings)
    : Log_(Leases.parent_path() / "dnsmasq.log")
{
  std::vector<std::string> Words = {"ip",
                                    "netns",
                                    "exec",
                                    Ns.Name(),
                                    "dnsmasq",
                                    "--no-daemon",
                                    "--port=0",
                                    "--interface=tap0",
                                    "--bind-interfaces",
                                    "--dhcp-range=10.9.0.50,10.9.0.60,255.255.255.0,2m",
                                    "--dhcp-option=3,10.9.0.1",
                                    "--dhcp-option=6,10.9.0.1,10.9.0.53",
                                    "--dhcp-leasefile=" + Leases.string(),
                                    "--log-facility=" + Log_.string()};
  if (Settings.LogDhcp) {
    Words.insert(Words.end() - 2, "--log-dhcp");
  }
  std::vector<char *> Arguments;
  for (std::string &Word : Words) {
    // These pointers refer into Words, so they are taken only after the last insertion, which may
    // move the strings.
    Arguments.push_back(Word.data());
  }
  Arguments.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (Settings.QuietStandardError) {
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (posix_spawnp(&Pid_, "ip", &Actions, nullptr, Arguments.data(), environ) != 0) {
    Pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&Actions);
}

Dnsmasq::~Dnsmasq()
{
  if (Pid_ > 0) {
    kill(Pid_, SIGTERM);
    waitpid(Pid_, nullptr, 0);
  }
}

size_t Dnsmasq::Count(const std::string &Word, size_t Least, std::chrono::seconds Limit) const
{
  const auto End = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    // The log is opened afresh on each pass and counted from its start, so Found is a total and
    // not an increment.
    std::ifstream In(Log_);
    size_t Found = 0;
    for (std::string Line; std::getline(In, Line);) {
      Found += Line.find(Word) != std::string::npos ? 1 : 0;
    }
    // The deadline is checked after counting, so a Limit of 0 still reads the log once.
    if (Found >= Least || std::chrono::steady_clock::now() >= End) {
      return Found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

} // namespace Host::Test

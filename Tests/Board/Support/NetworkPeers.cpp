#include "NetworkPeers.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace Host::Test {

Peer::Peer(const NetworkNamespace &Ns, const std::filesystem::path &Script, const std::string &Arguments)
{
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
  char Buffer[4096];
  if (Pipe_ == nullptr || fgets(Buffer, sizeof(Buffer), Pipe_) == nullptr) {
    return {};
  }
  std::string Text = Buffer;
  if (!Text.empty() && Text.back() == '\n') {
    Text.pop_back();
  }
  return Text;
}

std::vector<std::string> Peer::LinesToDone()
{
  std::vector<std::string> Lines;
  for (std::string Text = Line(); !Text.empty() && Text != "done"; Text = Line()) {
    Lines.push_back(Text);
  }
  return Lines;
}

Dnsmasq::Dnsmasq(const NetworkNamespace &Ns, const std::filesystem::path &Leases)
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
                                    "--log-dhcp",
                                    "--dhcp-leasefile=" + Leases.string(),
                                    "--log-facility=" + (Leases.parent_path() / "dnsmasq.log").string()};
  std::vector<char *> Arguments;
  for (std::string &Word : Words) {
    Arguments.push_back(Word.data());
  }
  Arguments.push_back(nullptr);
  if (posix_spawnp(&Pid_, "ip", nullptr, nullptr, Arguments.data(), environ) != 0) {
    Pid_ = -1;
  }
}

Dnsmasq::~Dnsmasq()
{
  if (Pid_ > 0) {
    kill(Pid_, SIGTERM);
    waitpid(Pid_, nullptr, 0);
  }
}

} // namespace Host::Test

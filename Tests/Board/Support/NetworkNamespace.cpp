/*
 * Builds a network namespace by running ip commands through the shell, and deletes it again on
 * destruction. The constructor checks its needs first, clears leftovers, adds the namespace and
 * then configures it through Ip. The first failure fills Error_ and stops the setup, so an empty
 * Error_ means that each step worked.
 */
#include "NetworkNamespace.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace Host::Test {

namespace {

constexpr const char *kPrefix = "tsl-";

std::atomic<unsigned> gCount{0};

} // namespace

std::string NetworkNamespace::Run(const std::string &Command, int *Status)
{
  std::string Output;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    if (Status != nullptr) {
      *Status = -1;
    }
    return Output;
  }
  char Buffer[4096];
  size_t Count = 0;
  while ((Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Output.append(Buffer, Count);
  }
  const int Result = pclose(Pipe);
  // pclose gives a wait status, so the exit code has to be unpacked; -1 stands for a shell that
  // did not exit normally.
  if (Status != nullptr) {
    *Status = WIFEXITED(Result) ? WEXITSTATUS(Result) : -1;
  }
  return Output;
}

// Namespaces named after a test process that is gone.
void NetworkNamespace::RemoveLeftovers()
{
  std::istringstream Names(Run("ip netns list"));
  std::string Line;
  while (std::getline(Names, Line)) {
    const std::string Name = Line.substr(0, Line.find(' '));
    if (Name.rfind(kPrefix, 0) != 0) {
      continue;
    }
    // The prefix is 4 characters long: in "tsl-1234-0" the next dash is at 8, so 4 characters from
    // 4 give "1234". Names without a positive number there are left alone.
    const std::string Pid = Name.substr(4, Name.find('-', 4) - 4);
    char *End = nullptr;
    const long Owner = std::strtol(Pid.c_str(), &End, 10);
    if (End == Pid.c_str() || *End != '\0' || Owner <= 0) {
      continue;
    }
    // Signal 0 only probes for the process. Just ESRCH proves it gone; a permission error means it
    // exists.
    if (kill(pid_t(Owner), 0) != 0 && errno == ESRCH) {
      Run("ip netns delete " + Name);
    }
  }
}

NetworkNamespace::NetworkNamespace(const std::string &HostAddress)
{
  if (geteuid() != 0) {
    Error_ = "network namespace tests need root (CI runs as root)";
    return;
  }
  if (access("/dev/net/tun", R_OK | W_OK) != 0) {
    Error_ = "network namespace tests need /dev/net/tun";
    return;
  }
  int Status = 0;
  Run("ip -V", &Status);
  if (Status != 0) {
    Error_ = "network namespace tests need the ip command (iproute2)";
    return;
  }
  RemoveLeftovers();
  // The process id tells RemoveLeftovers who owns the name, and the counter separates namespaces
  // within one process.
  Name_ = std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(gCount++);
  const std::string Made = Run("ip netns add " + Name_, &Status);
  if (Status != 0) {
    Error_ = "cannot make the network namespace " + Name_ + ": " + Made;
    return;
  }
  // Set before the steps below, so the destructor also deletes a half-configured namespace.
  Made_ = true;
  const std::string Steps[] = {"tuntap add tap0 mode tap", "addr add " + HostAddress + "/24 dev tap0",
                               "link set tap0 up", "link set lo up"};
  for (const std::string &Step : Steps) {
    bool Ok = false;
    const std::string Output = Ip(Step, &Ok);
    if (!Ok) {
      Error_ = "ip -n " + Name_ + " " + Step + ": " + Output;
      return;
    }
  }
}

NetworkNamespace::~NetworkNamespace()
{
  if (Made_) {
    Run("ip netns delete " + Name_);
  }
}

std::string NetworkNamespace::Ip(const std::string &Arguments, bool *Ok) const
{
  int Status = 0;
  std::string Output = Run("ip -n " + Name_ + " " + Arguments, &Status);
  if (Ok != nullptr) {
    *Ok = Status == 0;
  }
  return Output;
}

std::string NetworkNamespace::MacOf(const std::string &Device) const
{
  const std::string Text = Ip("link show " + Device);
  const size_t At = Text.find("link/ether ");
  // "link/ether " is 11 characters and a MAC address 17: six hex pairs and five colons. A device
  // without one gives an empty string.
  return At == std::string::npos ? std::string() : Text.substr(At + 11, 17);
}

} // namespace Host::Test

#include "BenchmarkNetwork.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Host::Test {

BenchmarkNetwork::BenchmarkNetwork(const char *Benchmark) : Benchmark_(Benchmark)
{
  if (!Ns_.Ready()) {
    std::fprintf(stderr, "%s: %s\n", Benchmark_, Ns_.Error().c_str());
    return;
  }
  for (const char *Step : {"tuntap add tap1 mode tap", "addr add 10.9.1.1/24 dev tap1", "link set tap1 up"}) {
    bool Ok = false;
    Ns_.Ip(Step, &Ok);
    if (!Ok) {
      std::fprintf(stderr, "%s: ip %s failed\n", Benchmark_, Step);
      return;
    }
  }
  Ready_ = true;
}

BenchmarkNetwork::~BenchmarkNetwork()
{
  if (Tap_ >= 0) {
    close(Tap_);
  }
}

int BenchmarkNetwork::OpenResponderTap()
{
  const int Namespace = open(("/run/netns/" + Ns_.Name()).c_str(), O_RDONLY | O_CLOEXEC);
  if (Namespace < 0 || setns(Namespace, CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "%s: cannot enter the namespace\n", Benchmark_);
    return -1;
  }
  const int Fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ifreq Request{};
  std::strncpy(Request.ifr_name, "tap1", IFNAMSIZ - 1);
  // IFF_NO_PI leaves out the packet information header, so a read starts at the Ethernet header.
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (Fd < 0 || ioctl(Fd, TUNSETIFF, &Request) != 0) {
    if (Fd >= 0) {
      close(Fd);
    }
    std::fprintf(stderr, "%s: cannot open tap1\n", Benchmark_);
    return -1;
  }
  Tap_ = Fd;
  return Tap_;
}

} // namespace Host::Test

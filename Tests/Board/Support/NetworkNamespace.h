// A network namespace of a test's own, with a TAP device the board can open: the Linux
// kernel's network stack is the board's peer, and no traffic leaves the namespace. It is
// made with a unique name and deleted with the object (namespaces that a killed test
// left behind are deleted by the next one). It needs root and /dev/net/tun; without
// them Ready() is false and Error() names what is missing, so that the test fails.
#pragma once

#include <string>
#include <vector>

namespace Host::Test {

class NetworkNamespace {
public:
  // tap0 with HostAddress/24 on it, up, and the loopback device up.
  explicit NetworkNamespace(const std::string &HostAddress = "10.9.0.1");
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace &) = delete;
  NetworkNamespace &operator=(const NetworkNamespace &) = delete;

  bool Ready() const { return Error_.empty(); }
  const std::string &Error() const { return Error_; }
  const std::string &Name() const { return Name_; }
  // What runs a program in the namespace.
  std::vector<std::string> Launcher() const { return {"ip", "netns", "exec", Name_}; }

  // Runs "ip -n NAME ARGS"; its standard output, and false in Ok when it failed.
  std::string Ip(const std::string &Arguments, bool *Ok = nullptr) const;
  // The MAC address of a device of the namespace, in lower case.
  std::string MacOf(const std::string &Device) const;

  // Runs a shell command line; its standard output, and its exit status in Status.
  static std::string Run(const std::string &Command, int *Status = nullptr);

private:
  static void RemoveLeftovers();

  std::string Name_;
  std::string Error_;
  bool Made_ = false;
};

} // namespace Host::Test

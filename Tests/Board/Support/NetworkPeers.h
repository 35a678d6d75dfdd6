// Programs a network test runs in its namespace beside the board: a script whose output
// is read line by line, and a dnsmasq DHCP server.
#pragma once

#include "NetworkNamespace.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Host::Test {

// Writes Folder/Name, a peer script: the peers' shared opening, then Body. The opening
// imports os, socket, struct, sys and time and defines mac_of(dev), the device's MAC
// address as bytes; packet_socket(dev, ethertype, bound=None, timeout=None), a packet
// socket for frames of ethertype (3: all of them) bound to dev and bound (ethertype
// when None); csum(b), the internet checksum of b; dhcp_from(f, board), the DHCP
// message of frame f when the MAC board sent it to the server port (else None); and
// dhcp_options(m), the options of message m by code, up to the end option.
std::filesystem::path WritePeerScript(const std::filesystem::path &Folder, const char *Name, const char *Body);

// python3 SCRIPT ARGUMENTS in the namespace; its output read line by line.
class Peer {
public:
  Peer(const NetworkNamespace &Ns, const std::filesystem::path &Script, const std::string &Arguments);
  ~Peer();
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // The next line, whatever its length, without its end; empty at the end of the output.
  std::string Line();
  // Every line up to "done".
  std::vector<std::string> LinesToDone();

private:
  FILE *Pipe_ = nullptr;
};

// How dnsmasq runs: with each DHCP packet's details in its log, and with its standard
// error kept (or sent to /dev/null, its log then going to the file only).
struct DnsmasqSettings {
  bool LogDhcp = true;
  bool QuietStandardError = false;
};

// dnsmasq serving 10.9.0.50 to 10.9.0.60 on tap0 with the router 10.9.0.1 and the DNS
// servers 10.9.0.1 and 10.9.0.53, its leases in Leases and its log beside them in
// dnsmasq.log; ended with the object.
class Dnsmasq {
public:
  Dnsmasq(const NetworkNamespace &Ns, const std::filesystem::path &Leases, DnsmasqSettings Settings = {});
  ~Dnsmasq();
  Dnsmasq(const Dnsmasq &) = delete;
  Dnsmasq &operator=(const Dnsmasq &) = delete;

  bool Started() const { return Pid_ > 0; }
  // How many lines of the log name Word; waits up to Limit for at least Least of them.
  size_t Count(const std::string &Word, size_t Least = 0, std::chrono::seconds Limit = std::chrono::seconds(0)) const;

private:
  std::filesystem::path Log_;
  pid_t Pid_ = -1;
};

} // namespace Host::Test

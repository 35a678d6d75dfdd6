// The test peer on the other end of an in-process wire: it logs what the board sends,
// answers ARP requests and ICMP echo requests for its addresses, puts frames of the
// test's on the wire, loses frames on request, and pulls the cable or holds the
// board's transmit completions.
#pragma once

#include "NicDevice.h"
#include "WireBackend.h"

#include <array>
#include <vector>

namespace Host::Test {

using Ipv4Bytes = std::array<UINT8, 4>;
using Frame = std::vector<UINT8>;

class WirePeer {
public:
  static constexpr MacBytes kDefaultMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
  static constexpr MacBytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  explicit WirePeer(WireBackend &Wire, MacBytes Mac = kDefaultMac);

  const MacBytes &Mac() const { return Mac_; }
  // The peer answers ARP and echo requests for these addresses.
  void AddAddress(const Ipv4Bytes &Address) { Addresses_.push_back(Address); }
  void AnswerArp(bool On) { AnswerArp_ = On; }
  void AnswerEcho(bool On) { AnswerEcho_ = On; }
  // The next Count frames of the board are lost before the peer sees them.
  void LoseNext(unsigned Count) { Lose_ += Count; }
  void PullCable() { Wire_.SetLinkUp(false); }
  void PlugCable() { Wire_.SetLinkUp(true); }
  void HoldCompletions(bool Hold) { Wire_.HoldCompletions(Hold); }

  // Frames the board sent (those lost excluded), oldest first.
  const std::vector<Frame> &Log() const { return Log_; }
  // The logged frames of one EtherType.
  std::vector<Frame> LoggedOfType(UINT16 Type) const;
  void ClearLog() { Log_.clear(); }
  // Puts a frame on the wire towards the board; false when the wire dropped it.
  bool Inject(Frame F) { return Wire_.Put(std::move(F)); }

  static Frame Ethernet(const MacBytes &Destination, const MacBytes &Source, UINT16 Type,
                        const std::vector<UINT8> &Payload);
  // An ARP packet (operation 1 request, 2 reply) for IPv4 over Ethernet.
  static Frame Arp(UINT16 Operation, const MacBytes &SenderMac, const Ipv4Bytes &SenderIp, const MacBytes &TargetMac,
                   const Ipv4Bytes &TargetIp, const MacBytes &Destination);
  static UINT16 TypeOf(const Frame &F) { return F.size() < 14 ? 0 : UINT16((F[12] << 8) | F[13]); }

private:
  void OnFrame(const Frame &F);
  bool IsOurs(const UINT8 *Address) const;
  void AnswerArpRequest(const Frame &F);
  void AnswerEchoRequest(const Frame &F);

  WireBackend &Wire_;
  MacBytes Mac_;
  std::vector<Ipv4Bytes> Addresses_;
  bool AnswerArp_ = true;
  bool AnswerEcho_ = true;
  unsigned Lose_ = 0;
  std::vector<Frame> Log_;
};

} // namespace Host::Test

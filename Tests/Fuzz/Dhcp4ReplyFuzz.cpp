// Fuzz target: any bytes as a DHCPv4 reply, bare and inside an IPv4/UDP datagram. The
// option walk must stay within the message and agree with Parse's count and pointers; a
// reply that is read must have passed every check; the datagram reader must hand back a
// payload within the datagram.
#include "Dhcp4Instance.h"
#include "Dhcp4Packet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  using namespace Host;
  // An exact-size copy so that a read past the message is caught.
  std::vector<UINT8> Message(Data, Data + Size);
  std::vector<size_t> Offsets;
  const EFI_STATUS Walked =
      Dhcp4::WalkOptions(Message.data(), Message.size(), [&](size_t At) { Offsets.push_back(At); });
  for (size_t At : Offsets) {
    Require(At + 2 <= Size && At + 2 + Message[At + 1] <= Size);
  }
  const UINT8 Mac[6] = {Size > 28 ? Data[28] : UINT8(0), 0, 0, 0, 0, 0};
  const UINT32 Xid =
      Size >= 8 ? (UINT32(Data[4]) << 24) | (UINT32(Data[5]) << 16) | (UINT32(Data[6]) << 8) | Data[7] : 0;
  const auto Reply = Dhcp4::ReadReply(Message.data(), Message.size(), Xid, Mac);
  if (Reply) {
    Require(!EFI_ERROR(Walked) && Message[0] == 2 && std::memcmp(&Message[28], Mac, 6) == 0);
    (void)Dhcp4::UsableLease(Reply->YourAddress, Reply->Mask);
  }

  // Parse over the same bytes as a packet.
  std::vector<UINT8> Buffer(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4) + Size);
  auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(Buffer.data());
  Packet->Size = UINT32(Buffer.size());
  Packet->Length = UINT32(Size);
  if (Size != 0) {
    std::memcpy(&Packet->Dhcp4, Data, Size);
  }
  EFI_DHCP4_PROTOCOL *Any = reinterpret_cast<EFI_DHCP4_PROTOCOL *>(Buffer.data());
  UINT32 Count = 0;
  const EFI_STATUS Counted = Dhcp4Instance::Parse(Any, Packet, &Count, nullptr);
  Require(EFI_ERROR(Walked) ? Counted == Walked
                            : (Offsets.empty() ? Counted == EFI_SUCCESS : Counted == EFI_BUFFER_TOO_SMALL));
  if (!EFI_ERROR(Walked)) {
    Require(Count == Offsets.size());
    std::vector<EFI_DHCP4_PACKET_OPTION *> List(Count + 1);
    Require(Dhcp4Instance::Parse(Any, Packet, &Count, List.data()) == EFI_SUCCESS);
    for (UINT32 Index = 0; Index < Count; Index++) {
      Require(reinterpret_cast<UINT8 *>(List[Index]) == reinterpret_cast<UINT8 *>(&Packet->Dhcp4) + Offsets[Index]);
    }
  }

  // The bytes as an IPv4 datagram.
  const UINT8 *Payload = nullptr;
  size_t PayloadLength = 0;
  if (Dhcp4::UdpPayload(Message.data(), Message.size(), Payload, PayloadLength)) {
    Require(Payload >= Message.data() && Payload + PayloadLength <= Message.data() + Size);
    (void)Dhcp4::ReadReply(Payload, PayloadLength, Xid, Mac);
  }
  return 0;
}

// Fuzz target: frames from the wire through the IPv4 service's receive. The input is a
// run of frames, each a flags byte, a 16-bit length and its bytes; flag bit 0 has the
// header checksum fixed so that the checks behind it are reached. Every frame must be
// dropped or delivered without faults or assertions, the receive must stay armed, and
// once the partial datagrams are flushed every frame must be back with the managed
// network and every pool block freed.
#include "FuzzBoard.h"

#include "DeferredCallService.h"

#include "Delivery.h"
#include "Input.h"
#include "LinkLayer.h"
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/DpcLib.h>
#include <Library/NetLib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "FrameAcceptorFuzz";

namespace {

using Host::Fuzz::Require;

constexpr size_t kMaxInput = 0x20000;
constexpr EFI_GUID kFuzzImageGuid = {0x7A3C51E2, 0x4D90, 0x4B18, {0x9E, 0x62, 0x1F, 0x8B, 0x35, 0xC0, 0xA4, 0x17}};

// A managed network child that holds the one receive and hands it the frames it is given.
struct FuzzMnp {
  EFI_MANAGED_NETWORK_PROTOCOL Protocol{};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *PendingRx = nullptr;
  struct Held {
    std::vector<UINT8> Bytes;
    EFI_MANAGED_NETWORK_RECEIVE_DATA Data{};
    bool Recycled = false;
  };
  std::vector<std::unique_ptr<Held>> Frames;
};
FuzzMnp gMnp;

FuzzMnp &Self(EFI_MANAGED_NETWORK_PROTOCOL *This)
{
  return *reinterpret_cast<FuzzMnp *>(This);
}

EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                              EFI_SIMPLE_NETWORK_MODE *Mode)
{
  if (Mode != NULL) {
    std::memset(Mode, 0, sizeof(*Mode));
    Mode->HwAddressSize = 6;
    Mode->MaxPacketSize = 1500;
    std::memset(Mode->BroadcastAddress.Addr, 0xFF, 6);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Receive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  Require(Self(This).PendingRx == NULL);
  Self(This).PendingRx = Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  FuzzMnp &M = Self(This);
  if (M.PendingRx == NULL || (Token != NULL && Token != M.PendingRx)) {
    return EFI_NOT_FOUND;
  }
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Cancelled = M.PendingRx;
  M.PendingRx = nullptr;
  Cancelled->Status = EFI_ABORTED;
  Cancelled->Packet.RxData = nullptr;
  gBS->SignalEvent(Cancelled->Event);
  RunDeferredCalls();
  return EFI_SUCCESS;
}

// What the service sends (echo replies, IGMP reports) completes at once.
EFI_STATUS EFIAPI Transmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token)
{
  Require(Token->Packet.TxData != NULL && Token->Packet.TxData->DataLength != 0);
  Token->Status = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                               EFI_MAC_ADDRESS *Mac)
{
  std::memset(Mac, 0, sizeof(*Mac));
  const UINT8 Bytes[] = {0x01, 0x00, 0x5E, (UINT8)(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  std::memcpy(Mac->Addr, Bytes, sizeof(Bytes));
  return EFI_SUCCESS;
}

VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context)
{
  FuzzMnp::Held *Frame = static_cast<FuzzMnp::Held *>(Context);
  Require(!Frame->Recycled);
  Frame->Recycled = true;
}

VOID Probe(IPV4_SERVICE_CONTEXT *IpSb, IPV4_HEADER *Header, PACKET_BUFFER *Packet)
{
  // Every delivered byte must be readable.
  std::vector<UINT8> Payload(Packet->TotalSize);
  Require(PacketBufferCopyOut(Packet, 0, Packet->TotalSize, Payload.data()) == Packet->TotalSize);
  Require(Header != NULL && Header->Ver == 4);
}

struct Service {
  Host::Fuzz::FuzzBoard Board{{"frame-acceptor-fuzz", kFuzzImageGuid}};
  Host::DeferredCallService Dpc{Board.B()};
  IPV4_SERVICE_CONTEXT Sb{};

  Service()
  {
    Require(!EFI_ERROR(LocateDeferredCallService(nullptr, Board.B().SystemTable())));
    gMnp.Protocol.GetModeData = GetModeData;
    gMnp.Protocol.Receive = Receive;
    gMnp.Protocol.Cancel = Cancel;
    gMnp.Protocol.Transmit = Transmit;
    gMnp.Protocol.McastIpToMac = McastIpToMac;
    Sb.Signature = IPV4_SERVICE_SIGNATURE;
    ResetListHead(&Sb.Children);
    ResetListHead(&Sb.Interfaces);
    ResetListHead(&Sb.IgmpGroups);
    InitReassemblyTable(&Sb.ReassemblyTable);
    Sb.Mnp = &gMnp.Protocol;
    Sb.MaxPacketSize = 1480;
    Sb.OldMaxPacketSize = 1480;
    Sb.DefaultRouteTable = MakeRoutingTable();
    Sb.DefaultInterface = MakeLinkInterface(Sb.Mnp, nullptr, Board.Image());
    Require(Sb.DefaultInterface != NULL);
    InsertAtListHead(&Sb.Interfaces, &Sb.DefaultInterface->Link);
    // The address the frames are for, without an ARP child: input needs none.
    IPV4_LINK_INTERFACE *Interface = Sb.DefaultInterface;
    Interface->StationIp = 0x0A090002;
    Interface->SubnetMask = 0xFFFFFF00;
    Interface->SubnetBroadcast = 0x0A0900FF;
    Interface->Configured = TRUE;
    gIpv4DeliveryProbe = Probe;
    Require(ArmFrameReceive(Interface, nullptr, AcceptIncomingFrame, &Sb) == EFI_SUCCESS);
  }
};

void Deliver(const UINT8 *Bytes, size_t Length)
{
  Require(gMnp.PendingRx != NULL);
  auto Frame = std::make_unique<FuzzMnp::Held>();
  Frame->Bytes.assign(Bytes, Bytes + Length);
  Frame->Data.PacketData = Frame->Bytes.data();
  Frame->Data.DataLength = (UINT32)Length;
  Require(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle, Frame.get(), &Frame->Data.RecycleEvent) ==
          EFI_SUCCESS);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = gMnp.PendingRx;
  gMnp.PendingRx = nullptr;
  Token->Status = EFI_SUCCESS;
  Token->Packet.RxData = &Frame->Data;
  gMnp.Frames.push_back(std::move(Frame));
  gBS->SignalEvent(Token->Event);
  RunDeferredCalls();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Service S;
  if (Size > kMaxInput) {
    return 0;
  }
  const size_t Blocks = S.Board.PoolBlocks();
  size_t At = 0;
  while (At + 3 <= Size) {
    const UINT8 Flags = Data[At];
    size_t Length = (size_t)Data[At + 1] << 8 | Data[At + 2];
    At += 3;
    Length = Length < Size - At ? Length : Size - At;
    std::vector<UINT8> Frame(Data + At, Data + At + Length);
    At += Length;
    const size_t HeadLen = Frame.empty() ? 0 : (size_t)(Frame[0] & 0xF) * 4;
    if ((Flags & 1) != 0 && HeadLen >= 20 && HeadLen <= Frame.size()) {
      Frame[10] = Frame[11] = 0;
      const UINT16 Checksum = (UINT16)~BlockChecksum(Frame.data(), (UINT32)HeadLen);
      std::memcpy(&Frame[10], &Checksum, 2);
    }
    Deliver(Frame.data(), Frame.size());
    Require(gMnp.PendingRx != NULL);
  }
  FlushReassemblyTable(&S.Sb.ReassemblyTable);
  for (auto &Frame : gMnp.Frames) {
    Require(Frame->Recycled);
    gBS->CloseEvent(Frame->Data.RecycleEvent);
  }
  gMnp.Frames.clear();
  Require(S.Board.PoolBlocks() == Blocks);
  return 0;
}

/*
 * Drives a network controller through its UEFI simple network protocol, with an in-memory wire in
 * place of a host device. The fixture builds the wire, a peer on its far end, the NIC device and
 * the driver, then connects them and fetches the protocol from the controller's handle. Frames
 * sent through the protocol show up in the peer's log, and frames the peer injects come back
 * through Receive. Tests that move frames first call Initialize, because the protocol starts out
 * stopped.
 */
#include "DriverModel.h"
#include "Faults.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "SimpleNetworkDriver.h"
#include "TestBoard.h"
#include "WirePeer.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Host::Test {
namespace {

constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};

class SimpleNetworkTest : public BoardTest {
protected:
  void SetUp() override
  {
    auto Backend = std::make_unique<WireBackend>();
    // The raw pointer is taken before the backend is moved into the device, because the peer needs
    // the wire while the device owns it.
    Wire_ = Backend.get();
    Peer_ = std::make_unique<WirePeer>(*Wire_);
    Device_ = std::make_unique<NicDevice>(B(), std::move(Backend), 0, kBoardMac);
    Driver_ = std::make_unique<SimpleNetworkDriver>(B());
    // The driver must exist before this call, as connecting is what binds it to the controller and
    // makes the protocol available on the handle.
    ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(Bs()->HandleProtocol(Device_->Handle(), const_cast<EFI_GUID *>(&gEfiSimpleNetworkProtocolGuid),
                                   reinterpret_cast<VOID **>(&Snp_)),
              EFI_SUCCESS);
  }
  void TearDown() override
  {
    // The device goes before the driver. Left to the destructors, the reverse order of declaration
    // would destroy the driver first.
    Device_.reset();
    Driver_.reset();
  }

  void Initialize()
  {
    ASSERT_EQ(Snp_->Start(Snp_), EFI_SUCCESS);
    ASSERT_EQ(Snp_->Initialize(Snp_, 0, 0), EFI_SUCCESS);
  }

  // The 14-byte header and the default payload of 46 make 60 bytes, the smallest Ethernet frame
  // without its checksum.
  Frame FrameTo(const MacBytes &Destination, size_t PayloadLength = 46, UINT16 Type = 0x88B5)
  {
    return WirePeer::Ethernet(Destination, Peer_->Mac(), Type, std::vector<UINT8>(PayloadLength, 0x5A));
  }

  // Receives one frame; its status, and its bytes in Out.
  EFI_STATUS ReceiveOne(Frame &Out)
  {
    // 2000 bytes are more than the largest frame the tests expect to receive, 1518, so the size of
    // the buffer never decides the result here.
    Out.assign(2000, 0);
    UINTN Size = Out.size();
    const EFI_STATUS Status = Snp_->Receive(Snp_, nullptr, &Size, Out.data(), nullptr, nullptr, nullptr);
    // Receive writes the frame's length to Size; on an error Out is emptied, so no stale bytes can
    // pass for a frame.
    Out.resize(EFI_ERROR(Status) ? 0 : Size);
    return Status;
  }

  WireBackend *Wire_ = nullptr;
  std::unique_ptr<WirePeer> Peer_;
  std::unique_ptr<NicDevice> Device_;
  std::unique_ptr<SimpleNetworkDriver> Driver_;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp_ = nullptr;
};

TEST_F(SimpleNetworkTest, ControllerPathEndsInItsMacNodeAndTheModeDescribesEthernet)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Device_->Handle(), const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                 reinterpret_cast<VOID **>(&Path)),
            EFI_SUCCESS);
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  const UINT8 *Last = nullptr;
  // Each node starts with its type, its subtype and a little-endian 16-bit length that counts this
  // four-byte header too, so adding the length reaches the next node. Last ends up at the node
  // before the end node.
  while (Node[0] != END_DEVICE_PATH_TYPE) {
    Last = Node;
    Node += Node[2] | (Node[3] << 8);
  }
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last[0], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Last[1], MSG_MAC_ADDR_DP);
  // The address follows the node's four-byte header.
  EXPECT_EQ(std::memcmp(Last + 4, kBoardMac.data(), 6), 0);

  const EFI_SIMPLE_NETWORK_MODE *Mode = Snp_->Mode;
  EXPECT_EQ(Mode->State, UINT32(EfiSimpleNetworkStopped));
  EXPECT_EQ(Mode->HwAddressSize, 6u);
  EXPECT_EQ(Mode->MediaHeaderSize, 14u);
  // The MTU without the media header: a whole frame may have 1500 + 14 = 1514 bytes.
  EXPECT_EQ(Mode->MaxPacketSize, 1500u);
  EXPECT_TRUE(Mode->MediaPresentSupported);
  EXPECT_TRUE(Mode->MediaPresent);
  EXPECT_EQ(std::memcmp(Mode->CurrentAddress.Addr, kBoardMac.data(), 6), 0);
  EXPECT_EQ(std::memcmp(Mode->BroadcastAddress.Addr, WirePeer::kBroadcast.data(), 6), 0);
}

TEST_F(SimpleNetworkTest, MembersFollowTheStoppedStartedAndInitializedStates)
{
  UINT8 Buffer[64] = {};
  UINT32 Interrupts = 0;
  // While stopped, even a call with valid arguments gets EFI_NOT_STARTED; after Start alone the
  // same kind of call gets EFI_DEVICE_ERROR, as the GetStatus below shows.
  EXPECT_EQ(Snp_->Transmit(Snp_, 0, sizeof(Buffer), Buffer, nullptr, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(Snp_->Initialize(Snp_, 0, 0), EFI_NOT_STARTED);
  EXPECT_EQ(Snp_->Stop(Snp_), EFI_NOT_STARTED);
  ASSERT_EQ(Snp_->Start(Snp_), EFI_SUCCESS);
  EXPECT_EQ(Snp_->Start(Snp_), EFI_ALREADY_STARTED);
  EXPECT_EQ(Snp_->GetStatus(Snp_, &Interrupts, nullptr), EFI_DEVICE_ERROR);
  ASSERT_EQ(Snp_->Initialize(Snp_, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Snp_->Mode->State, UINT32(EfiSimpleNetworkInitialized));
  EXPECT_EQ(Snp_->GetStatus(Snp_, &Interrupts, nullptr), EFI_SUCCESS);
  // The way back takes one state at a time: Shutdown returns to started, and only Stop returns to
  // stopped.
  EXPECT_EQ(Snp_->Shutdown(Snp_), EFI_SUCCESS);
  EXPECT_EQ(Snp_->Mode->State, UINT32(EfiSimpleNetworkStarted));
  EXPECT_EQ(Snp_->Stop(Snp_), EFI_SUCCESS);
  EXPECT_EQ(Snp_->Mode->State, UINT32(EfiSimpleNetworkStopped));
  // The state is reported even though a read of zero bytes into a null buffer asks for nothing.
  EXPECT_EQ(Snp_->NvData(Snp_, TRUE, 0, 0, nullptr), EFI_NOT_STARTED);
}

TEST_F(SimpleNetworkTest, TransmitWithAHeaderSizeBuildsTheEthernetHeaderAndCompletesThroughGetStatus)
{
  Initialize();
  UINT8 Buffer[60] = {};
  // With a header size of 14 the caller leaves the first 14 bytes free for the header, and the
  // payload starts at index 14.
  Buffer[14] = 0xAB;
  EFI_MAC_ADDRESS Destination = {};
  std::memcpy(Destination.Addr, Peer_->Mac().data(), 6);
  const UINT16 Type = 0x88B5;
  // Holding completions separates the moment the frame is on the wire from the moment its buffer
  // is given back.
  Peer_->HoldCompletions(true);
  ASSERT_EQ(Snp_->Transmit(Snp_, 14, sizeof(Buffer), Buffer, nullptr, &Destination, &Type), EFI_SUCCESS);
  ASSERT_EQ(Peer_->Log().size(), 1u);
  const Frame &Sent = Peer_->Log()[0];
  ASSERT_EQ(Sent.size(), sizeof(Buffer));
  EXPECT_EQ(std::memcmp(Sent.data(), Peer_->Mac().data(), 6), 0);
  // No source address was passed, so the controller's own station address is filled in.
  EXPECT_EQ(std::memcmp(Sent.data() + 6, kBoardMac.data(), 6), 0);
  // The type is passed in host order but goes out high byte first, so 0x88B5 becomes 88 B5.
  EXPECT_EQ(Sent[12], 0x88);
  EXPECT_EQ(Sent[13], 0xB5);
  EXPECT_EQ(Sent[14], 0xAB);

  // Held: the buffer is not handed back yet.
  VOID *Done = nullptr;
  UINT32 Interrupts = 0;
  ASSERT_EQ(Snp_->GetStatus(Snp_, &Interrupts, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, nullptr);
  EXPECT_EQ(Interrupts & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT, 0u);
  Peer_->HoldCompletions(false);
  ASSERT_EQ(Snp_->GetStatus(Snp_, &Interrupts, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, Buffer);
  EXPECT_NE(Interrupts & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT, 0u);
  // A null interrupt pointer is allowed, and a buffer is handed back once: the second query finds
  // none.
  ASSERT_EQ(Snp_->GetStatus(Snp_, nullptr, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, nullptr);
}

TEST_F(SimpleNetworkTest, TransmitRefusesBadSizesAndHeaders)
{
  Initialize();
  std::vector<UINT8> Buffer(1600, 0);
  const UINT16 Type = 0x0800;
  EFI_MAC_ADDRESS Destination = {};
  struct Case {
    UINTN HeaderSize;
    UINTN BufferSize;
    bool WithDestination;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {0, 13, false, EFI_BUFFER_TOO_SMALL},    // shorter than a header
      {0, 1515, false, EFI_INVALID_PARAMETER}, // above MTU + header
      {14, 60, false, EFI_INVALID_PARAMETER},  // a header to build but no destination
      {12, 60, true, EFI_INVALID_PARAMETER},   // a header size that is not the media's
      {0, 1514, false, EFI_SUCCESS},           // the largest frame
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.BufferSize);
    EXPECT_EQ(Snp_->Transmit(Snp_, C.HeaderSize, C.BufferSize, Buffer.data(), nullptr,
                             C.WithDestination ? &Destination : nullptr, &Type),
              C.Expected);
  }
  // Only the last case may reach the wire; the refused ones must leave no frame behind.
  EXPECT_EQ(Peer_->Log().size(), 1u);
}

TEST_F(SimpleNetworkTest, ReceiveFiltersDecideWhichFramesArrive)
{
  Initialize();
  const MacBytes Group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x05};
  const MacBytes OtherGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x06};
  const MacBytes Stranger = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
  EFI_MAC_ADDRESS Filter = {};
  std::memcpy(Filter.Addr, Group.data(), 6);
  struct Case {
    UINT32 Filters;
    MacBytes Destination;
    bool Arrives;
  };
  const Case Cases[] = {
      {EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, kBoardMac, true},
      {EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, Stranger, false},
      {EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, WirePeer::kBroadcast, false},
      {EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, WirePeer::kBroadcast, true},
      {EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, Group, true},
      {EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, OtherGroup, false},
      {EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST, OtherGroup, true},
      {EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, Stranger, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "filters " << C.Filters << " to " << int(C.Destination[5]));
    // Disabling the rest of the mask leaves exactly the case's filters on, whatever the case
    // before had enabled. The multicast list holds only Group, which is why OtherGroup needs the
    // promiscuous multicast filter.
    ASSERT_EQ(Snp_->ReceiveFilters(Snp_, C.Filters, ~C.Filters & Snp_->Mode->ReceiveFilterMask, FALSE, 1, &Filter),
              EFI_SUCCESS);
    ASSERT_TRUE(Peer_->Inject(FrameTo(C.Destination)));
    Frame Got;
    // To the caller a filtered frame looks the same as an empty queue: EFI_NOT_READY.
    EXPECT_EQ(ReceiveOne(Got), C.Arrives ? EFI_SUCCESS : EFI_NOT_READY);
  }
  // A filter outside the mask or a unicast address in the multicast list is refused.
  EXPECT_EQ(Snp_->ReceiveFilters(Snp_, 0x20, 0, FALSE, 0, nullptr), EFI_INVALID_PARAMETER);
  EFI_MAC_ADDRESS Unicast = {};
  // The first octet is 02, whose lowest bit is clear, so this is no group address.
  std::memcpy(Unicast.Addr, Stranger.data(), 6);
  EXPECT_EQ(Snp_->ReceiveFilters(Snp_, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, &Unicast),
            EFI_INVALID_PARAMETER);
}

TEST_F(SimpleNetworkTest, ReceiveReportsTheFrameAndKeepsOneTooLargeForTheBuffer)
{
  Initialize();
  ASSERT_EQ(Snp_->ReceiveFilters(Snp_, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr), EFI_SUCCESS);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 100)));
  UINT8 Small[50];
  UINTN Size = sizeof(Small);
  // The frame has 14 + 100 = 114 bytes and the buffer 50. The call reports the size needed and
  // keeps the frame, so the caller can retry with a larger buffer.
  EXPECT_EQ(Snp_->Receive(Snp_, nullptr, &Size, Small, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 114u);
  UINT8 Big[200];
  // Size is both input and output: the failed call left 114 in it, so the new capacity has to be
  // set again.
  Size = sizeof(Big);
  UINTN Header = 0;
  EFI_MAC_ADDRESS Source = {};
  EFI_MAC_ADDRESS Destination = {};
  UINT16 Type = 0;
  ASSERT_EQ(Snp_->Receive(Snp_, &Header, &Size, Big, &Source, &Destination, &Type), EFI_SUCCESS);
  EXPECT_EQ(Size, 114u);
  EXPECT_EQ(Header, 14u);
  // The type comes back in host order, the reverse of what Transmit does with it.
  EXPECT_EQ(Type, 0x88B5);
  EXPECT_EQ(std::memcmp(Source.Addr, Peer_->Mac().data(), 6), 0);
  EXPECT_EQ(std::memcmp(Destination.Addr, kBoardMac.data(), 6), 0);
}

// The limit is 1514 bytes, or 1518 when the type is 0x8100, which leaves room for a four-byte VLAN
// tag. The 10-byte frame is shorter than a header; 1501 + 14 = 1515 and 1505 + 14 = 1519 are each
// one byte too long, while 1518 tagged and 1514 untagged just fit.
TEST_F(SimpleNetworkTest, RuntsAndOversizeFramesAreDroppedAndCounted)
{
  Initialize();
  ASSERT_EQ(Snp_->ReceiveFilters(Snp_, EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, 0, FALSE, 0, nullptr), EFI_SUCCESS);
  Frame Tagged = FrameTo(kBoardMac, 1504, 0x8100);
  Frame TaggedTooLong = FrameTo(kBoardMac, 1505, 0x8100);
  ASSERT_TRUE(Peer_->Inject(Frame(10, 0xFF)));
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 1501)));
  ASSERT_TRUE(Peer_->Inject(TaggedTooLong));
  ASSERT_TRUE(Peer_->Inject(Tagged));
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 1500)));
  Frame Got;
  // One call passes over the three bad frames and returns the first good one, so a dropped frame
  // does not show up as EFI_NOT_READY while a good one waits behind it.
  ASSERT_EQ(ReceiveOne(Got), EFI_SUCCESS);
  EXPECT_EQ(Got.size(), 1518u);
  ASSERT_EQ(ReceiveOne(Got), EFI_SUCCESS);
  EXPECT_EQ(Got.size(), 1514u);
  EXPECT_EQ(ReceiveOne(Got), EFI_NOT_READY);
  EFI_NETWORK_STATISTICS Stats = {};
  UINTN Size = sizeof(Stats);
  ASSERT_EQ(Snp_->Statistics(Snp_, FALSE, &Size, &Stats), EFI_SUCCESS);
  EXPECT_EQ(Stats.RxUndersizeFrames, 1u);
  // The untagged frame of 1515 bytes and the tagged one of 1519.
  EXPECT_EQ(Stats.RxOversizeFrames, 2u);
  EXPECT_EQ(Stats.RxGoodFrames, 2u);
  Size = 8;
  // A table that is too small is refused, and the size needed is written back, as Receive does for
  // a frame.
  EXPECT_EQ(Snp_->Statistics(Snp_, FALSE, &Size, &Stats), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(Stats));
}

TEST_F(SimpleNetworkTest, MediaFollowsTheCableAtEachGetStatus)
{
  Initialize();
  UINT32 Interrupts = 0;
  Peer_->PullCable();
  // Mode holds the link as last read, so the pulled cable stays unseen until GetStatus reads it
  // again.
  EXPECT_TRUE(Snp_->Mode->MediaPresent);
  ASSERT_EQ(Snp_->GetStatus(Snp_, &Interrupts, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Snp_->Mode->MediaPresent);
  UINT8 Buffer[60] = {};
  // Without media the send is refused before anything reaches the wire, as the empty log shows.
  EXPECT_EQ(Snp_->Transmit(Snp_, 0, sizeof(Buffer), Buffer, nullptr, nullptr, nullptr), EFI_NO_MEDIA);
  EXPECT_TRUE(Peer_->Log().empty());
  Peer_->PlugCable();
  ASSERT_EQ(Snp_->GetStatus(Snp_, &Interrupts, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Snp_->Mode->MediaPresent);
}

TEST_F(SimpleNetworkTest, FaultsFailASendWithTheirStatusAndLoseAReceivedFrame)
{
  Initialize();
  ASSERT_EQ(Snp_->ReceiveFilters(Snp_, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr), EFI_SUCCESS);
  B().Faults().Arm("FrameSend", 1, EFI_DEVICE_ERROR);
  UINT8 Buffer[60] = {};
  EXPECT_EQ(Snp_->Transmit(Snp_, 0, sizeof(Buffer), Buffer, nullptr, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Peer_->Log().empty());
  // The armed fault is used up by the first send, so the same buffer now goes out.
  EXPECT_EQ(Snp_->Transmit(Snp_, 0, sizeof(Buffer), Buffer, nullptr, nullptr, nullptr), EFI_SUCCESS);

  B().Faults().Arm("FrameReceive", 1, EFI_DEVICE_ERROR);
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 46, 0x1111)));
  ASSERT_TRUE(Peer_->Inject(FrameTo(kBoardMac, 46, 0x2222)));
  Frame Got;
  // The fault takes the 0x1111 frame without an error to the caller; the same call goes on and
  // delivers the 0x2222 one.
  ASSERT_EQ(ReceiveOne(Got), EFI_SUCCESS);
  EXPECT_EQ(WirePeer::TypeOf(Got), 0x2222);
  // The lost frame is not delivered later.
  EXPECT_EQ(ReceiveOne(Got), EFI_NOT_READY);
}

TEST_F(SimpleNetworkTest, MulticastAddressesMapToTheirMacs)
{
  Initialize();
  EFI_IP_ADDRESS Ip = {};
  EFI_MAC_ADDRESS Mac = {};
  const UINT8 Group[4] = {239, 129, 2, 3};
  std::memcpy(Ip.v4.Addr, Group, 4);
  ASSERT_EQ(Snp_->MCastIpToMac(Snp_, FALSE, &Ip, &Mac), EFI_SUCCESS);
  // Only the low 23 bits of the IPv4 group enter the MAC, after the fixed prefix 01:00:5E. The
  // second octet 129 is 0x81, and without its top bit it becomes 0x01.
  const UINT8 Expected[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::memcmp(Mac.Addr, Expected, 6), 0);
  const UINT8 Unicast[4] = {10, 0, 0, 1};
  std::memcpy(Ip.v4.Addr, Unicast, 4);
  EXPECT_EQ(Snp_->MCastIpToMac(Snp_, FALSE, &Ip, &Mac), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace Host::Test

// VLAN configuration over the in-process wire: the VLAN devices the protocol makes,
// their tags on the wire both ways, their removal, and their list across a restart.
#include "ArpDriver.h"
#include "BuiltinDriver.h"
#include "Clock.h"
#include "DeferredCallService.h"
#include "Dhcp4Driver.h"
#include "DriverModel.h"
#include "Events.h"
#include "ManagedNetworkDriver.h"
#include "Memory.h"
#include "MnpService.h"
#include "NicDevice.h"
#include "ProtocolDatabase.h"
#include "SimpleNetworkDriver.h"
#include "TestBoard.h"
#include "Variables.h"
#include "WirePeer.h"

#include <Protocol/Arp.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/VlanConfig.h>

#include <cstring>

namespace Host::Test {
namespace {

// Takes a VLAN from the configuration protocol to the wire and back. Set makes a handle under the
// controller with a managed network service of its own; a probe child on it sends frames that the
// peer logs with a tag, and receives injected frames whose tag has its id. Build and Unbuild hold
// the whole set-up and tear-down, so that Restart can run both around a fresh board and show what
// was stored. VLANs are found by device path. Two small drivers try removal against one that
// refuses to stop and one that destroys its own child.
constexpr MacBytes kBoardMac = {0x02, 0x42, 0x10, 0x20, 0x30, 0x40};
constexpr UINT16 kProbeType = 0x88B5;

// A driver on VLAN devices whose Stop refuses: nothing may pull the handle from under it.
class StubbornDriver : public BuiltinDriver {
public:
  explicit StubbornDriver(Board &B) : BuiltinDriver(B, u"Stubborn", 1) {}
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override
  {
    VOID *Interface = nullptr;
    // Opening BY_DRIVER asks whether Start could take the binding: it fails when a driver already
    // holds it that way. The open is closed again, or Start's own would fail.
    const EFI_STATUS Status =
        Owner().Protocols().OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Interface,
                                         ImageHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(Status)) {
      Owner().Protocols().CloseProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, ImageHandle(),
                                        Controller);
    }
    return Status;
  }
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override
  {
    VOID *Interface = nullptr;
    // This open stays until Stop closes it, and it is what makes the removal of the VLAN ask this
    // driver first.
    return Owner().Protocols().OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Interface,
                                            ImageHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) override
  {
    if (Refuse) {
      return EFI_ACCESS_DENIED;
    }
    return Owner().Protocols().CloseProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, ImageHandle(),
                                             Controller);
  }
  bool Refuse = true;
};

// A driver over an MNP child of its own on VLAN devices that destroys the child in its
// Stop, as the IPv4 driver does when the child's protocol is taken away.
class TidyDriver : public BuiltinDriver {
public:
  explicit TidyDriver(Board &B) : BuiltinDriver(B, u"Tidy", 1) {}
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override
  {
    VOID *Interface = nullptr;
    // There is room for one child, so a second controller is turned down until Stop clears Child_.
    if (Child_ != nullptr) {
      return EFI_ALREADY_STARTED;
    }
    return Owner().Protocols().OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Interface,
                                            ImageHandle(), Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override
  {
    Owner().Protocols().HandleProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                       reinterpret_cast<VOID **>(&Binding_));
    EFI_STATUS Status = Binding_->CreateChild(Binding_, &Child_);
    VOID *Interface = nullptr;
    if (!EFI_ERROR(Status)) {
      // The one BY_DRIVER open is on the child's protocol, in the name of the VLAN's handle. Stop
      // is thus called when that protocol is taken from the child, not on account of the binding.
      Status = Owner().Protocols().OpenProtocol(Child_, &gEfiManagedNetworkProtocolGuid, &Interface, ImageHandle(),
                                                Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    }
    Controller_ = Controller;
    return Status;
  }
  EFI_STATUS Stop(EFI_HANDLE, UINTN, EFI_HANDLE *) override
  {
    // The open is closed first, since removing a protocol still open BY_DRIVER would ask this
    // driver to stop again. DestroyChild is then called for a child whose removal may already be
    // under way, which the service has to bear.
    Owner().Protocols().CloseProtocol(Child_, &gEfiManagedNetworkProtocolGuid, ImageHandle(), Controller_);
    const EFI_STATUS Status = Binding_->DestroyChild(Binding_, Child_);
    Child_ = nullptr;
    return Status;
  }

private:
  EFI_SERVICE_BINDING_PROTOCOL *Binding_ = nullptr;
  EFI_HANDLE Child_ = nullptr;
  EFI_HANDLE Controller_ = nullptr;
};

class VlanTest : public BoardTest {
protected:
  void SetUp() override { Build(); }
  void TearDown() override { Unbuild(); }

  void Build()
  {
    Calls_ = std::make_unique<DeferredCallService>(B());
    auto Backend = std::make_unique<WireBackend>();
    Wire_ = Backend.get();
    Peer_ = std::make_unique<WirePeer>(*Wire_);
    Device_ = std::make_unique<NicDevice>(B(), std::move(Backend), 0, kBoardMac);
    Snp_ = std::make_unique<SimpleNetworkDriver>(B());
    Mnp_ = std::make_unique<ManagedNetworkDriver>(B());
    Arp_ = std::make_unique<ArpDriver>(B());
    Dhcp_ = std::make_unique<Dhcp4Driver>(B());
    // The last argument connects the handles below as well, so VLANs restored from the stored list
    // get their ARP and DHCPv4 services here.
    ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    // Valid only while the driver runs on the controller; it has to be fetched again after a
    // disconnect or a restart.
    ASSERT_EQ(B().Protocols().HandleProtocol(Device_->Handle(), &gEfiVlanConfigProtocolGuid,
                                             reinterpret_cast<VOID **>(&Vlan_)),
              EFI_SUCCESS);
  }
  void Unbuild()
  {
    for (EFI_EVENT Event : Events_) {
      B().Events().CloseEvent(Event);
    }
    // Unbuild runs once more in TearDown after a Restart, so the closed events must not stay
    // listed.
    Events_.clear();
    // The stubborn driver goes before the device and the tidy one after it, so the device's
    // removal can still reach the latter's Stop. The other drivers follow in the reverse of the
    // order they were made, with the deferred calls last.
    Stubborn_.reset();
    Device_.reset();
    Tidy_.reset();
    Dhcp_.reset();
    Arp_.reset();
    Mnp_.reset();
    Snp_.reset();
    Calls_.reset();
  }
  void Restart()
  {
    // Everything built on the old board has to be gone before it is replaced. Handles and protocol
    // pointers a test saved earlier are stale afterwards; the stored variables carry over.
    Unbuild();
    RestartBoard();
    Build();
  }

  // The device path of the controller, end node aside.
  std::vector<UINT8> ControllerPath()
  {
    VOID *Path = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Device_->Handle(), &gEfiDevicePathProtocolGuid, &Path), EFI_SUCCESS);
    const auto *Bytes = static_cast<const UINT8 *>(Path);
    size_t Size = 0;
    // Nodes start with type, subtype and a 16-bit little-endian length that covers the whole node,
    // so adding it leads to the next one; type 0x7F is the end node.
    while (Bytes[Size] != 0x7F) {
      Size += size_t(Bytes[Size + 2] | (Bytes[Size + 3] << 8));
    }
    return std::vector<UINT8>(Bytes, Bytes + Size);
  }

  // The handle whose device path is the controller's and Vlan(Id), or null.
  EFI_HANDLE VlanHandle(UINT16 Id)
  {
    std::vector<UINT8> Wanted = ControllerPath();
    // A VLAN node of 6 bytes, a 4-byte header and the id with its low byte first, then the 4-byte
    // end node. For id 100 the node is 3, 20, 6, 0, 100, 0.
    const UINT8 Tail[] = {3, 20, 6, 0, UINT8(Id & 0xFF), UINT8(Id >> 8), 0x7F, 0xFF, 4, 0};
    Wanted.insert(Wanted.end(), std::begin(Tail), std::end(Tail));
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), nullptr,
                                           &Count, &Handles))) {
      return nullptr;
    }
    EFI_HANDLE Found = nullptr;
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Path = nullptr;
      B().Protocols().HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, &Path);
      // The end node is part of the comparison, so a longer path that merely begins with the
      // VLAN's is no match.
      if (std::memcmp(Path, Wanted.data(), Wanted.size()) == 0) {
        Found = Handles[Index];
      }
    }
    Bs()->FreePool(Handles);
    return Found;
  }

  bool Has(EFI_HANDLE Handle, const EFI_GUID &Protocol)
  {
    VOID *Interface = nullptr;
    return !EFI_ERROR(B().Protocols().HandleProtocol(Handle, &Protocol, &Interface));
  }

  // A configured MNP child of the probe's type on the service binding of Handle.
  EFI_MANAGED_NETWORK_PROTOCOL *ProbeChild(EFI_HANDLE Handle, UINT16 Type = kProbeType)
  {
    EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                             reinterpret_cast<VOID **>(&Binding)),
              EFI_SUCCESS);
    if (Binding == nullptr) {
      return nullptr;
    }
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
    EXPECT_EQ(B().Protocols().HandleProtocol(Child, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&Mnp)),
              EFI_SUCCESS);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    // A type of 0 takes frames of every type. Multicast is left off. The tests never destroy this
    // child, so removing a VLAN has to cope with children still configured on it.
    Config.ProtocolTypeFilter = Type;
    Config.EnableUnicastReceive = TRUE;
    Config.EnableBroadcastReceive = TRUE;
    Config.FlushQueuesOnReset = TRUE;
    EXPECT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
    return Mnp;
  }

  // Sends Payload broadcast on Mnp, its header built by the child or given by the caller.
  void Send(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, UINT8 Marker, bool OwnHeader = false)
  {
    static EFI_MAC_ADDRESS Broadcast;
    std::memset(Broadcast.Addr, 0xFF, 6);
    // The payload, header, transmit data and token live in lists, whose elements keep their
    // address as more are added.
    Payloads_.emplace_back(46, Marker);
    std::vector<UINT8> &Payload = Payloads_.back();
    Headers_.push_back(WirePeer::Ethernet(WirePeer::kBroadcast, kBoardMac, kProbeType, {}));
    auto &Tx = Transmits_.emplace_back().Tx;
    Tx.DestinationAddress = &Broadcast;
    Tx.ProtocolType = kProbeType;
    // Counts the payload alone even with a caller's header: the two fragments then hold 14 + 46 =
    // 60 bytes for a DataLength of 46.
    Tx.DataLength = UINT32(Payload.size());
    if (OwnHeader) {
      Tx.HeaderLength = 14;
      Tx.FragmentCount = 2;
      Tx.FragmentTable[0] = {14, Headers_.back().data()};
      // Falls in the Second member, which TwoFragments places right behind the one-entry table.
      Tx.FragmentTable[1] = {UINT32(Payload.size()), Payload.data()};
    } else {
      Tx.FragmentCount = 1;
      Tx.FragmentTable[0] = {UINT32(Payload.size()), Payload.data()};
    }
    auto &Token = Tokens_.emplace_back();
    ASSERT_EQ(B().Events().CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event), EFI_SUCCESS);
    Events_.push_back(Token.Event);
    Token.Packet.TxData = &Tx;
    ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
    Mnp->Poll(Mnp);
  }

  // The marker of the next frame Mnp receives, or -1 when none came.
  int Received(EFI_MANAGED_NETWORK_PROTOCOL *Mnp)
  {
    auto &Token = Tokens_.emplace_back();
    EXPECT_EQ(B().Events().CreateEvent(0, 0, nullptr, nullptr, nullptr, &Token.Event), EFI_SUCCESS);
    Events_.push_back(Token.Event);
    EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_SUCCESS);
    Mnp->Poll(Mnp);
    if (B().Events().CheckEvent(Token.Event) != EFI_SUCCESS) {
      // Without this the token would stay posted and take the next frame, leaving a later Received
      // with none.
      Mnp->Cancel(Mnp, &Token);
      return -1;
    }
    const EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
    const auto *Header = static_cast<const UINT8 *>(Rx->MediaHeader);
    EXPECT_EQ(Rx->HeaderLength, 14u);
    EXPECT_EQ(Rx->ProtocolType, kProbeType);
    // The type sits right behind the two addresses, so a tag left in place, as 0x8100, would fail
    // here.
    EXPECT_EQ(Header[12] << 8 | Header[13], kProbeType);
    const int Marker = static_cast<const UINT8 *>(Rx->PacketData)[0];
    B().Events().SignalEvent(Rx->RecycleEvent);
    return Marker;
  }

  // A frame from the peer of the probe's type, tagged with Tci when given.
  Frame Tagged(std::optional<UINT16> Tci, UINT8 Marker)
  {
    std::vector<UINT8> Payload(46, Marker);
    if (!Tci) {
      return WirePeer::Ethernet(kBoardMac, Peer_->Mac(), kProbeType, Payload);
    }
    // The tag's control field holds the priority in its top 3 bits and the id in the low 12. With
    // 0x8100 as outer type, priority 3 and id 100 give 0x6064, so the header reads 81 00 60 64 88
    // B5 after the addresses.
    std::vector<UINT8> Body = {UINT8(*Tci >> 8), UINT8(*Tci & 0xFF), UINT8(kProbeType >> 8), UINT8(kProbeType & 0xFF)};
    Body.insert(Body.end(), Payload.begin(), Payload.end());
    return WirePeer::Ethernet(kBoardMac, Peer_->Mac(), 0x8100, Body);
  }

  std::vector<EFI_VLAN_FIND_DATA> FindAll()
  {
    UINT16 Count = 0;
    EFI_VLAN_FIND_DATA *Entries = nullptr;
    const EFI_STATUS Status = Vlan_->Find(Vlan_, nullptr, &Count, &Entries);
    std::vector<EFI_VLAN_FIND_DATA> List;
    if (EFI_ERROR(Status)) {
      // An empty list is reported as EFI_NOT_FOUND, with the count zero and the pointer null, so
      // there is nothing to free.
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      EXPECT_EQ(Count, 0u);
      EXPECT_EQ(Entries, nullptr);
      return List;
    }
    List.assign(Entries, Entries + Count);
    EXPECT_EQ(Bs()->FreePool(Entries), EFI_SUCCESS);
    return List;
  }

  std::unique_ptr<DeferredCallService> Calls_;
  WireBackend *Wire_ = nullptr;
  std::unique_ptr<WirePeer> Peer_;
  std::unique_ptr<NicDevice> Device_;
  std::unique_ptr<SimpleNetworkDriver> Snp_;
  std::unique_ptr<ManagedNetworkDriver> Mnp_;
  std::unique_ptr<ArpDriver> Arp_;
  std::unique_ptr<Dhcp4Driver> Dhcp_;
  std::unique_ptr<StubbornDriver> Stubborn_;
  std::unique_ptr<TidyDriver> Tidy_;
  EFI_VLAN_CONFIG_PROTOCOL *Vlan_ = nullptr;
  std::vector<EFI_EVENT> Events_;
  std::list<std::vector<UINT8>> Payloads_;
  std::list<Frame> Headers_;
  // Transmit data with room for a second fragment.
  struct TwoFragments {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA Second;
  };
  std::list<TwoFragments> Transmits_;
  std::list<EFI_MANAGED_NETWORK_COMPLETION_TOKEN> Tokens_;
};

TEST_F(VlanTest, SetMakesAVlanDeviceUnderTheControllerWithTheNetworkServicesAndNoSimpleNetwork)
{
  EXPECT_TRUE(FindAll().empty());
  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 5), EFI_SUCCESS);
  EFI_HANDLE Handle = VlanHandle(100);
  ASSERT_NE(Handle, nullptr);
  EXPECT_TRUE(Has(Handle, gEfiManagedNetworkServiceBindingProtocolGuid));
  EXPECT_FALSE(Has(Handle, gEfiSimpleNetworkProtocolGuid));
  EXPECT_FALSE(Has(Handle, gEfiVlanConfigProtocolGuid));
  ASSERT_EQ(B().Drivers().ConnectController(Handle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Has(Handle, gEfiArpServiceBindingProtocolGuid));
  EXPECT_TRUE(Has(Handle, gEfiDhcp4ServiceBindingProtocolGuid));
  // The controller's own services are still there.
  EXPECT_TRUE(Has(Device_->Handle(), gEfiArpServiceBindingProtocolGuid));
  // The names dh and devices show.
  EXPECT_EQ(Mnp_->ControllerName(Device_->Handle(), Handle), u"VLAN 100 (priority 5)");
  EXPECT_EQ(Dhcp_->ControllerName(Handle, nullptr), u"DHCPv4 service");

  // Find: 4-byte entries, the padding byte zero.
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA *Entries = nullptr;
  UINT16 Id = 100;
  ASSERT_EQ(Vlan_->Find(Vlan_, &Id, &Count, &Entries), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Entries);
  EXPECT_EQ(Bytes[0] | Bytes[1] << 8, 100);
  EXPECT_EQ(Bytes[2], 5);
  EXPECT_EQ(Bytes[3], 0);
  Bs()->FreePool(Entries);
  UINT16 Other = 200;
  EXPECT_EQ(Vlan_->Find(Vlan_, &Other, &Count, &Entries), EFI_NOT_FOUND);
  UINT16 TooBig = 4095;
  EXPECT_EQ(Vlan_->Find(Vlan_, &TooBig, &Count, &Entries), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vlan_->Find(Vlan_, nullptr, nullptr, &Entries), EFI_INVALID_PARAMETER);

  // The VLAN's children see the controller's mode unchanged.
  EFI_MANAGED_NETWORK_PROTOCOL *Child = ProbeChild(Handle);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  ASSERT_EQ(Child->GetModeData(Child, nullptr, &Mode), EFI_SUCCESS);
  // The 4 bytes of the tag are not taken from the 1500 a child may send.
  EXPECT_EQ(Mode.MaxPacketSize, 1500u);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, kBoardMac.data(), 6), 0);
}

TEST_F(VlanTest, AVlansFramesCarryItsTagAndOnlyFramesWithItsTagReachIt)
{
  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 5), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_PROTOCOL *OnVlan = ProbeChild(VlanHandle(100));
  EFI_MANAGED_NETWORK_PROTOCOL *OnController = ProbeChild(Device_->Handle());
  // A child of every type: it must not see frames of an unknown VLAN either.
  EFI_MANAGED_NETWORK_PROTOCOL *AnyType = ProbeChild(Device_->Handle(), 0);

  // The tag has to go in behind the addresses both when the child builds the header and when the
  // caller supplies its 14 bytes.
  for (bool OwnHeader : {false, true}) {
    SCOPED_TRACE(OwnHeader ? "header given" : "header built");
    Peer_->ClearLog();
    Send(OnVlan, 0x11, OwnHeader);
    ASSERT_EQ(Peer_->Log().size(), 1u);
    const Frame &F = Peer_->Log()[0];
    // 5 << 13 is 0xA000; with id 100 the field is 0xA064, sent as A0 64.
    const UINT16 Tci = (5 << 13) | 100;
    const std::vector<UINT8> Header = {0xFF,
                                       0xFF,
                                       0xFF,
                                       0xFF,
                                       0xFF,
                                       0xFF,
                                       0x02,
                                       0x42,
                                       0x10,
                                       0x20,
                                       0x30,
                                       0x40,
                                       0x81,
                                       0x00,
                                       UINT8(Tci >> 8),
                                       UINT8(Tci & 0xFF),
                                       0x88,
                                       0xB5};
    ASSERT_GE(F.size(), Header.size() + 46);
    EXPECT_EQ(std::vector<UINT8>(F.begin(), F.begin() + 18), Header);
    EXPECT_EQ(F[18], 0x11);
  }
  // The controller's own child sends untagged.
  Peer_->ClearLog();
  Send(OnController, 0x22);
  ASSERT_EQ(Peer_->Log().size(), 1u);
  EXPECT_EQ(WirePeer::TypeOf(Peer_->Log()[0]), kProbeType);

  const struct {
    const char *Name;
    std::optional<UINT16> Tci;
    UINT8 Marker;
    bool ToVlan;
    bool ToController;
    // The controller's running total, so it stays 1 in the rows after the frame for id 200.
    UINT64 Dropped;
  } Cases[] = {
      {"tagged 100", UINT16((3 << 13) | 100), 1, true, false, 0},
      {"tagged 100, priority 0", UINT16(100), 2, true, false, 0},
      {"tagged 200", UINT16(200), 3, false, false, 1},
      {"untagged", std::nullopt, 4, false, true, 1},
      {"priority-tagged (id 0)", UINT16(6 << 13), 5, false, true, 1},
  };
  // The received priority does not matter for the choice: 3 and 0 both reach a VLAN set to 5. Id 0
  // carries a priority only, so that frame goes to the controller's own children, with its tag
  // removed.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_TRUE(Peer_->Inject(Tagged(Case.Tci, Case.Marker)));
    EXPECT_EQ(Received(OnVlan), Case.ToVlan ? Case.Marker : -1);
    EXPECT_EQ(Received(OnController), Case.ToController ? Case.Marker : -1);
    EXPECT_EQ(Received(AnyType), Case.ToController ? Case.Marker : -1);
    EXPECT_EQ(Mnp_->ServiceOn(Device_->Handle())->UnknownVlanDropped(), Case.Dropped);
  }
}

TEST_F(VlanTest, SetRefusesBadIdsAndPrioritiesAndUpdatesAKnownVlan)
{
  // Ids 1 to 4094 and priorities 0 to 7 are allowed, and a refused pair must leave no device
  // behind. Id 0 is refused with priority 0 as with 3.
  const struct {
    UINT16 Id;
    UINT8 Priority;
    EFI_STATUS Status;
  } Cases[] = {
      {4095, 0, EFI_INVALID_PARAMETER},
      {0xFFFF, 0, EFI_INVALID_PARAMETER},
      {10, 8, EFI_INVALID_PARAMETER},
      {4094, 7, EFI_SUCCESS},
      {0, 0, EFI_INVALID_PARAMETER},
      {0, 3, EFI_INVALID_PARAMETER},
      {1, 0, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Id);
    EXPECT_EQ(Vlan_->Set(Vlan_, Case.Id, Case.Priority), Case.Status);
    EXPECT_EQ(VlanHandle(Case.Id) != nullptr, Case.Status == EFI_SUCCESS);
  }
  EXPECT_EQ(FindAll().size(), 2u);

  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 5), EFI_SUCCESS);
  EFI_HANDLE Before = VlanHandle(100);
  // Set on a known id changes the priority in place: the handle stays the same and the list gets
  // no second entry.
  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 2), EFI_SUCCESS);
  EXPECT_EQ(VlanHandle(100), Before);
  const std::vector<EFI_VLAN_FIND_DATA> List = FindAll();
  ASSERT_EQ(List.size(), 3u);
  // Entries keep the order in which the VLANs were made, 4094, 1, 100, not that of their ids.
  EXPECT_EQ(List[2].VlanId, 100);
  EXPECT_EQ(List[2].Priority, 2);
  Send(ProbeChild(Before), 0x33);
  const Frame &F = Peer_->Log().back();
  // Bytes 14 and 15 are the tag's control field, here 0x4064 for priority 2.
  EXPECT_EQ(F[14] << 8 | F[15], (2 << 13) | 100);
}

TEST_F(VlanTest, RemoveTakesTheVlanDeviceAwayUnlessADriverOnItRefusesToStop)
{
  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 5), EFI_SUCCESS);
  ASSERT_EQ(Vlan_->Set(Vlan_, 200, 1), EFI_SUCCESS);
  EFI_HANDLE Hundred = VlanHandle(100);
  ASSERT_EQ(B().Drivers().ConnectController(Hundred, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Vlan_->Remove(Vlan_, 300), EFI_NOT_FOUND);
  EXPECT_EQ(Vlan_->Remove(Vlan_, 5000), EFI_INVALID_PARAMETER);

  // A driver that will not let go of VLAN 200.
  Stubborn_ = std::make_unique<StubbornDriver>(B());
  EFI_HANDLE TwoHundred = VlanHandle(200);
  ASSERT_EQ(B().Drivers().ConnectController(TwoHundred, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // A refused removal must leave the VLAN whole: the handle, its binding, the list entry and the
  // sending of frames are checked in turn.
  EXPECT_EQ(Vlan_->Remove(Vlan_, 200), EFI_DEVICE_ERROR);
  EXPECT_EQ(VlanHandle(200), TwoHundred);
  EXPECT_TRUE(Has(TwoHundred, gEfiManagedNetworkServiceBindingProtocolGuid));
  EXPECT_EQ(FindAll().size(), 2u);
  Send(ProbeChild(TwoHundred), 0x44);
  // The low byte of the control field: priority 1 and id 200 give 0x20C8, and 0xC8 is 200.
  EXPECT_EQ(Peer_->Log().back()[15], 200);

  // VLAN 100 goes with its ARP and DHCPv4 services; the others stay.
  ASSERT_EQ(Vlan_->Remove(Vlan_, 100), EFI_SUCCESS);
  EXPECT_FALSE(B().Protocols().IsValidHandle(Hundred));
  EXPECT_EQ(VlanHandle(100), nullptr);
  ASSERT_EQ(FindAll().size(), 1u);
  EXPECT_EQ(FindAll()[0].VlanId, 200);

  Stubborn_->Refuse = false;
  ASSERT_EQ(Vlan_->Remove(Vlan_, 200), EFI_SUCCESS);
  EXPECT_TRUE(FindAll().empty());
  EXPECT_TRUE(Has(Device_->Handle(), gEfiArpServiceBindingProtocolGuid));
}

TEST_F(VlanTest, ADriverThatDestroysItsOwnChildWhenStoppedLetsTheVlanGo)
{
  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 5), EFI_SUCCESS);
  Tidy_ = std::make_unique<TidyDriver>(B());
  ASSERT_EQ(B().Drivers().ConnectController(VlanHandle(100), nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Taking the child away calls the driver's Stop, which asks for the same child to be destroyed
  // from inside the removal. The nested call must leave nothing for the outer one to trip over.
  EXPECT_EQ(Vlan_->Remove(Vlan_, 100), EFI_SUCCESS);
  EXPECT_EQ(VlanHandle(100), nullptr);
  EXPECT_TRUE(FindAll().empty());
}

TEST_F(VlanTest, A120VlansEachGetTheirOwnFramesAndAllGoAgain)
{
  for (UINT16 Id = 1; Id <= 120; Id++) {
    ASSERT_EQ(Vlan_->Set(Vlan_, Id, UINT8(Id % 8)), EFI_SUCCESS);
  }
  const std::vector<EFI_VLAN_FIND_DATA> List = FindAll();
  ASSERT_EQ(List.size(), 120u);
  for (UINT16 Id = 1; Id <= 120; Id++) {
    EXPECT_EQ(List[Id - 1].VlanId, Id);
    EXPECT_EQ(List[Id - 1].Priority, Id % 8);
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Last = ProbeChild(VlanHandle(120));
  EFI_MANAGED_NETWORK_PROTOCOL *First = ProbeChild(VlanHandle(1));
  Send(Last, 0x55);
  // A priority of 0 still sends a tag: the field is 0x0078, the id alone.
  EXPECT_EQ(Peer_->Log().back()[14] << 8 | Peer_->Log().back()[15], (0 << 13) | 120);
  // Both frames are on the wire before either child is read, so they must be sorted by id and not
  // taken in order by whoever asks first.
  ASSERT_TRUE(Peer_->Inject(Tagged(UINT16(120), 7)));
  ASSERT_TRUE(Peer_->Inject(Tagged(UINT16(1), 8)));
  EXPECT_EQ(Received(Last), 7);
  EXPECT_EQ(Received(First), 8);
  for (UINT16 Id = 1; Id <= 120; Id++) {
    ASSERT_EQ(Vlan_->Remove(Vlan_, Id), EFI_SUCCESS);
  }
  EXPECT_TRUE(FindAll().empty());
  EXPECT_EQ(VlanHandle(60), nullptr);
}

TEST_F(VlanTest, TheVlanListComesBackAfterARestartAndWithTheController)
{
  ASSERT_EQ(Vlan_->Set(Vlan_, 100, 5), EFI_SUCCESS);
  ASSERT_EQ(Vlan_->Set(Vlan_, 7, 0), EFI_SUCCESS);
  Restart();
  std::vector<EFI_VLAN_FIND_DATA> List = FindAll();
  ASSERT_EQ(List.size(), 2u);
  // The order of the Set calls survives, so 100 comes before 7.
  EXPECT_EQ(List[0].VlanId, 100);
  EXPECT_EQ(List[0].Priority, 5);
  EXPECT_EQ(List[1].VlanId, 7);
  ASSERT_NE(VlanHandle(100), nullptr);
  EXPECT_TRUE(Has(VlanHandle(100), gEfiArpServiceBindingProtocolGuid)) << "connected with the controller";
  Send(ProbeChild(VlanHandle(100)), 0x66);
  EXPECT_EQ(Peer_->Log().back()[14] << 8 | Peer_->Log().back()[15], (5 << 13) | 100);

  // A disconnect takes the VLAN devices away, a connect brings them back.
  ASSERT_EQ(B().Drivers().DisconnectController(Device_->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(VlanHandle(100), nullptr);
  ASSERT_EQ(B().Drivers().ConnectController(Device_->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The old Vlan_ went with the disconnect, so it is fetched again.
  ASSERT_EQ(
      B().Protocols().HandleProtocol(Device_->Handle(), &gEfiVlanConfigProtocolGuid, reinterpret_cast<VOID **>(&Vlan_)),
      EFI_SUCCESS);
  EXPECT_EQ(FindAll().size(), 2u);
  EXPECT_NE(VlanHandle(7), nullptr);

  // Removing the last one leaves no stored list.
  ASSERT_EQ(Vlan_->Remove(Vlan_, 100), EFI_SUCCESS);
  ASSERT_EQ(Vlan_->Remove(Vlan_, 7), EFI_SUCCESS);
  // Only a restart shows that nothing was stored: FindAll on the running controller would be empty
  // either way.
  Restart();
  EXPECT_TRUE(FindAll().empty());
}

TEST_F(VlanTest, ADamagedStoredListGivesNoVlansAndASetStartsAFreshOne)
{
  // A stored entry is 4 bytes: the id with its low byte first, the priority and a zero. One bad
  // entry rejects the whole list, as in the row for id 4095 (FF 0F), where a sound entry for 100
  // comes first and must not be used either. The last row holds 4096 entries, more than the 4094
  // ids there are.
  const struct {
    const char *Name;
    std::vector<UINT8> Data;
  } Cases[] = {
      {"not whole entries", {100, 0, 5}},
      {"id 4095", {100, 0, 5, 0, 0xFF, 0x0F, 0, 0}},
      {"id 0", {100, 0, 5, 0, 0, 0, 3, 0}},
      {"priority 8", {100, 0, 8, 0}},
      {"padding not zero", {100, 0, 5, 1}},
      {"an id twice", {100, 0, 5, 0, 100, 0, 1, 0}},
      {"more entries than ids", std::vector<UINT8>(4 * 4096, 0)},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The variable's name is the controller's MAC address in hex digits, 02 42 10 20 30 40, so it
    // has to follow kBoardMac.
    ASSERT_EQ(B().Variables().SetVariable(u"024210203040", &gEfiVlanConfigProtocolGuid,
                                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Case.Data.size(),
                                          Case.Data.data()),
              EFI_SUCCESS);
    Restart();
    EXPECT_TRUE(FindAll().empty());
    EXPECT_EQ(VlanHandle(100), nullptr);
  }
  // The last damaged list is still stored at this point; Set replaces it, and only VLAN 9 comes
  // back.
  ASSERT_EQ(Vlan_->Set(Vlan_, 9, 1), EFI_SUCCESS);
  Restart();
  ASSERT_EQ(FindAll().size(), 1u);
  EXPECT_EQ(FindAll()[0].VlanId, 9);
}

} // namespace
} // namespace Host::Test

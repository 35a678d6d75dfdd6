// The IPv4 configuration protocol of a started service: argument checks, the five
// items and their watchers, the stored variable as written and as read back (damaged
// and crafted variables, refused reads and writes), interface numbers, and children of
// the default address following it to a new address.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestService.h"

#include "Instance.h"
#include "LinkLayer.h"

#include <Library/MemoryAllocationLib.h>

namespace {

using namespace Host::Test;

// Items are given as the raw bytes SetData takes. The policy is a 32-bit little-endian number, 0
// for static and 1 for DHCP.
const Bytes kStatic = {0, 0, 0, 0};
const Bytes kDhcp = {1, 0, 0, 0};
const Bytes kManual = {192, 168, 1, 10, 255, 255, 255, 0};
const Bytes kGateway = {192, 168, 1, 1};

// Fixture for one running service. Tests reach the service record through IpSb and the protocol
// through Config; both are filled once the start has succeeded and hold good until the service is
// stopped.
class Config2Test : public ServiceFixture {
protected:
  // The variable is stored before the start because the service reads its configuration while
  // starting. An empty argument stores nothing. The results go into members because ASSERT_EQ
  // needs a function returning void.
  void StartWith(const Bytes &Stored)
  {
    if (!Stored.empty()) {
      Store(Stored);
    }
    ASSERT_EQ(Start(), EFI_SUCCESS);
    IpSb = Service();
    Config = Config2();
  }
  // A test may have stopped the service itself, so the stop is conditional. The pool count is
  // compared after the stop, when what the service allocated must have been given back.
  ~Config2Test() override
  {
    if (Service() != nullptr) {
      EXPECT_EQ(Stop(), EFI_SUCCESS);
    }
    EXPECT_EQ(PoolBlocks(), Baseline_);
  }
  // Empty data becomes size 0 with a null pointer, the form that empties an item. The const_cast
  // is there because SetData takes a pointer to non-const data.
  EFI_STATUS Set(EFI_IP4_CONFIG2_DATA_TYPE Type, const Bytes &Data)
  {
    return Config->SetData(Config, Type, Data.size(), Data.empty() ? nullptr : const_cast<UINT8 *>(Data.data()));
  }
  // Asks for the size first, with size 0 and no buffer. An item that exists answers
  // EFI_BUFFER_TOO_SMALL and the second call fetches it; another status, such as EFI_NOT_FOUND, is
  // returned as it came, with Data emptied.
  EFI_STATUS Get(EFI_IP4_CONFIG2_DATA_TYPE Type, Bytes &Data)
  {
    UINTN Size = 0;
    EFI_STATUS Status = Config->GetData(Config, Type, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      Data.clear();
      return Status;
    }
    Data.resize(Size);
    return Config->GetData(Config, Type, &Size, Data.data());
  }
  IPV4_SERVICE_CONTEXT *IpSb = nullptr;
  EFI_IP4_CONFIG2_PROTOCOL *Config = nullptr;
};

// The event's context is the test's own int, so the counter must outlive the event.
VOID EFIAPI CountSignal(EFI_EVENT Event, VOID *Context)
{
  (*static_cast<int *>(Context))++;
}

TEST_F(Config2Test, ArgumentsAndItemsAreCheckedBeforeAnythingChanges)
{
  StartWith({});
  UINT32 Value = 0;
  // A size of 4 promises room for four bytes. With a null buffer that is an invalid argument,
  // while size 0 with a null buffer is the normal question for the size, as Get asks it.
  UINTN Size = 4;
  EXPECT_EQ(Config->SetData(nullptr, Ip4Config2DataTypePolicy, 4, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, 0, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypeMaximum, 4, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Config->SetData(Config, Ip4Config2DataTypeInterfaceInfo, 4, &Value), EFI_WRITE_PROTECTED);
  // The same unknown type gives different answers: EFI_UNSUPPORTED from SetData above,
  // EFI_NOT_FOUND from GetData.
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeMaximum, &Size, &Value), EFI_NOT_FOUND);
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypePolicy, nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, nullptr), EFI_INVALID_PARAMETER);
  Bytes Data;
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress, Data), EFI_NOT_FOUND);

  const struct {
    const char *Name;
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    Bytes Data;
    EFI_STATUS Expected;
  } Cases[] = {
      {"policy of 3 bytes", Ip4Config2DataTypePolicy, {0, 0, 0}, EFI_BAD_BUFFER_SIZE},
      {"policy 2", Ip4Config2DataTypePolicy, {2, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"address of 7 bytes", Ip4Config2DataTypeManualAddress, {10, 0, 0, 1, 255, 0, 0}, EFI_BAD_BUFFER_SIZE},
      {"address 0.0.0.0/24", Ip4Config2DataTypeManualAddress, {0, 0, 0, 0, 255, 255, 255, 0}, EFI_INVALID_PARAMETER},
      {"broadcast address",
       Ip4Config2DataTypeManualAddress,
       {192, 168, 1, 255, 255, 255, 255, 0},
       EFI_INVALID_PARAMETER},
      {"gateway of 5 bytes", Ip4Config2DataTypeGateway, {192, 168, 1, 1, 0}, EFI_BAD_BUFFER_SIZE},
      {"DNS of 6 bytes", Ip4Config2DataTypeDnsServer, {8, 8, 8, 8, 0, 0}, EFI_BAD_BUFFER_SIZE},
      {"DNS 0.0.0.0", Ip4Config2DataTypeDnsServer, {8, 8, 8, 8, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"DNS 255.255.255.255", Ip4Config2DataTypeDnsServer, {255, 255, 255, 255}, EFI_INVALID_PARAMETER},
  };
  // Taken once before the loop, so a refused case that wrote anything would show in its own
  // comparison.
  const Bytes Stored = StoredVariable();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Set(Case.Type, Case.Data), Case.Expected);
    EXPECT_EQ(StoredVariable(), Stored);
  }
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, Data), EFI_NOT_FOUND);
}

TEST_F(Config2Test, AManualAddressAndGatewayAreAppliedStoredInFiftySixBytesAndListed)
{
  StartWith({});
  int Watched = 0;
  EFI_EVENT Watcher = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Watched, &Watcher), EFI_SUCCESS);
  ASSERT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Watcher), EFI_SUCCESS);
  // The same event for the same item a second time is refused, so one change signals it once.
  EXPECT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Watcher), EFI_ACCESS_DENIED);
  EXPECT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypeMaximum, Watcher), EFI_UNSUPPORTED);

  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, kManual), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, kGateway), EFI_SUCCESS);
  // Two items were set but the watcher belongs to the address alone, so the gateway does not
  // count.
  EXPECT_EQ(Watched, 1);
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_CONFIGURED);
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, Ip(192, 168, 1, 10));
  const Bytes Stored = StoredVariable();
  // A header of 4 bytes, three records of 12 and the data of 4 + 8 + 4 bytes: 4 + 36 + 16 = 56.
  // The gateway is the third record, so both items and the policy are in it.
  EXPECT_EQ(Stored.size(), 56u);
  EXPECT_EQ(Stored, MakeVariable({{1, kStatic}, {2, kManual}, {3, kGateway}}));

  Bytes Info;
  UINTN Size = 0;
  EXPECT_EQ(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // 128 bytes for the fixed part and 12 for each of the two routes, a route being three IPv4
  // addresses: 152 in all.
  EXPECT_EQ(Size, 128u + 12 * 2);
  ASSERT_EQ(Get(Ip4Config2DataTypeInterfaceInfo, Info), EFI_SUCCESS);
  const auto *IfInfo = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info.data());
  EXPECT_EQ(std::u16string((const char16_t *)IfInfo->Name), u"eth0");
  EXPECT_EQ(IfInfo->HwAddressSize, 6u);
  EXPECT_EQ(Bytes(IfInfo->StationAddress.Addr, IfInfo->StationAddress.Addr + 4), (Bytes{192, 168, 1, 10}));
  ASSERT_EQ(IfInfo->RouteTableSize, 2u);
  // The route table lies in the caller's buffer directly behind the fixed part, so the pointer
  // holds as long as Info is neither resized nor freed.
  ASSERT_EQ((const UINT8 *)IfInfo->RouteTable, Info.data() + 128);
  // Longest prefix first: the subnet, then the default route through the gateway.
  EXPECT_EQ(Bytes(IfInfo->RouteTable[0].SubnetAddress.Addr, IfInfo->RouteTable[0].SubnetAddress.Addr + 4),
            (Bytes{192, 168, 1, 0}));
  EXPECT_EQ(Bytes(IfInfo->RouteTable[1].GatewayAddress.Addr, IfInfo->RouteTable[1].GatewayAddress.Addr + 4), kGateway);

  // A gateway list with a duplicate or a broadcast is refused; the old gateway stays.
  EXPECT_EQ(Set(Ip4Config2DataTypeGateway, {192, 168, 1, 2, 192, 168, 1, 2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Ip4Config2DataTypeGateway, {192, 168, 1, 255}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Ip4Config2DataTypeGateway, {10, 0, 0, 1}), EFI_INVALID_PARAMETER);
  Bytes Gateways;
  ASSERT_EQ(Get(Ip4Config2DataTypeGateway, Gateways), EFI_SUCCESS);
  EXPECT_EQ(Gateways, kGateway);
  // Still the subnet and the default route: the refusals neither added a route nor took the old
  // one away.
  EXPECT_EQ(IpSb->DefaultRouteTable->TotalNum, 2u);
  EXPECT_EQ(StoredVariable(), Stored);

  // The watcher is taken off the list before its event is closed, so that no later change signals
  // a closed event. A second removal finds nothing.
  EXPECT_EQ(Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Watcher), EFI_SUCCESS);
  EXPECT_EQ(Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Watcher), EFI_NOT_FOUND);
  gBS->CloseEvent(Watcher);

  // Emptying the address renews the default interface, without an address.
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, {}), EFI_SUCCESS);
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_UNSTARTED);
  // A receive is still queued on the network below, so the service goes on listening without an
  // address.
  EXPECT_NE(Mnp->Ipv4Child()->PendingRx, nullptr);
}

TEST_F(Config2Test, ThePolicyItsDnsListAndWhatEachChangeStores)
{
  StartWith({});
  int Watched = 0;
  EFI_EVENT Watcher = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Watched, &Watcher), EFI_SUCCESS);
  ASSERT_EQ(Config->RegisterDataNotify(Config, Ip4Config2DataTypePolicy, Watcher), EFI_SUCCESS);
  // The same policy: watchers told, nothing written (a refused write would show).
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(Ip4Config2DataTypePolicy, kStatic), EFI_SUCCESS);
  // The fault was not used up by the call above. Left armed, it would refuse the write that the
  // DNS list below does need.
  B().Faults().Clear();
  EXPECT_EQ(Watched, 1);

  // A DNS list reordered is not stored again.
  const Bytes Dns = {8, 8, 8, 8, 1, 1, 1, 1};
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, Dns), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, kManual), EFI_SUCCESS);
  // Records stand in order of type whatever the order of the calls: the DNS list was set first but
  // comes last, and the missing gateway has no record.
  EXPECT_EQ(StoredVariable(), MakeVariable({{1, kStatic}, {2, kManual}, {4, Dns}}));
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, {1, 1, 1, 1, 8, 8, 8, 8}), EFI_SUCCESS);
  Bytes Data;
  ASSERT_EQ(Get(Ip4Config2DataTypeDnsServer, Data), EFI_SUCCESS);
  // The list in memory keeps its old order too, so a caller cannot change the order of preference
  // by sending the same servers again.
  EXPECT_EQ(Data, Dns);

  // Static to DHCP empties the other items; only the policy is stored.
  ASSERT_EQ(Set(Ip4Config2DataTypePolicy, kDhcp), EFI_SUCCESS);
  // One signal for the repeated static policy and one for this change.
  EXPECT_EQ(Watched, 2);
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress, Data), EFI_NOT_FOUND);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, Data), EFI_NOT_FOUND);
  EXPECT_EQ(StoredVariable(), MakeVariable({{1, kDhcp}}));
  // Under DHCP the address, gateway and DNS items cannot be set by hand; the policy has to go back
  // to static first.
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, kManual), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(Ip4Config2DataTypeGateway, kGateway), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, Dns), EFI_WRITE_PROTECTED);
  gBS->CloseEvent(Watcher);
}

TEST_F(Config2Test, DamagedAndCraftedVariablesAreDeletedAndTheDefaultsWritten)
{
  // The 56-byte layout the damage below is aimed at: checksum at 0, record count at 2, first
  // record at 4 with its data offset at 4, size at 8 and type at 12, and the data from 40 on.
  const Bytes Good = MakeVariable({{1, kStatic}, {2, kManual}, {3, kGateway}});
  // The checksum is left as it was, so this damage is caught by the checksum.
  auto Flip = [&](size_t At) {
    Bytes V = Good;
    V[At] ^= 0x10;
    return V;
  };
  // A variable whose checksum verifies though its records do not fit it.
  auto Signed = [](Bytes V) {
    // The checksum field counts as zero while the sum is taken, so it is cleared before the new
    // one is computed.
    V[0] = V[1] = 0;
    const UINT16 Checksum = (UINT16)~BlockChecksum(V.data(), (UINT32)V.size());
    std::memcpy(&V[0], &Checksum, 2);
    return V;
  };
  // Changes one byte and signs again. The checksum then passes, and the checks on the records
  // themselves have to refuse the variable.
  auto With = [&](size_t At, UINT8 Value) {
    Bytes V = Good;
    V[At] = Value;
    return Signed(V);
  };
  // Nine records would need 4 + 9 * 12 = 112 of 56 bytes. Offset 8 points into the records, which
  // end at 40. A size of 20 runs to 60 or further even from the first data byte. Type 0 is the
  // interface information, which cannot be set. In the 7-byte address case the good policy record
  // does not save the rest.
  const struct {
    const char *Name;
    Bytes Variable;
  } Cases[] = {
      {"one byte flipped in the data", Flip(50)},
      {"one byte flipped in a record", Flip(9)},
      {"records beyond the variable", With(2, 9)},
      {"a record's data inside the records", With(4, 8)},
      {"a record's data past the end", With(8, 20)},
      {"type 5", With(12, 5)},
      {"type 0 of 128 bytes", MakeVariable({{0, Bytes(128, 0)}})},
      {"policy 2", MakeVariable({{1, {2, 0, 0, 0}}})},
      {"an address of 7 bytes", MakeVariable({{1, kStatic}, {2, Bytes(7, 1)}})},
      {"three bytes", Bytes{1, 2, 3}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    StartWith(Case.Variable);
    EXPECT_EQ(StoredVariable(), MakeVariable({{1, kStatic}}));
    EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
    // Stopped inside the loop so that the next case can store its variable and start afresh; the
    // destructor then finds no service.
    ASSERT_EQ(Stop(), EFI_SUCCESS);
  }
}

TEST_F(Config2Test, ARefusedReadKeepsTheVariableAndARefusedWriteIsReported)
{
  const Bytes Good = MakeVariable({{1, kStatic}, {2, kManual}, {3, kGateway}});
  Store(Good);
  // Every read refused: defaults in memory, nothing deleted or written.
  B().Faults().Arm("GetVariable", 1, EFI_DEVICE_ERROR, 100);
  // Started directly, with the good variable already in place, so the two members StartWith fills
  // are set by hand below.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  B().Faults().Clear();
  IpSb = Service();
  Config = Config2();
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
  EXPECT_EQ(StoredVariable(), Good);

  // A write refused: SetData says so, the address is applied, the old variable stays.
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  // The error concerns the storing alone. A caller must not take it to mean that the address is
  // unchanged.
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, {192, 168, 1, 20, 255, 255, 255, 0}), EFI_DEVICE_ERROR);
  B().Faults().Clear();
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, Ip(192, 168, 1, 20));
  EXPECT_EQ(StoredVariable(), Good);

  // A list that would not fit the variable's 16-bit offsets is kept but not stored.
  Bytes Many;
  for (UINT32 Index = 0; Index < 16400; Index++) {
    Many.insert(Many.end(), {10, (UINT8)(Index >> 16), (UINT8)(Index >> 8), (UINT8)(Index | 1)});
  }
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, Many), EFI_BAD_BUFFER_SIZE);
  Bytes Data;
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, Data), EFI_SUCCESS);
  EXPECT_EQ(Data.size(), Many.size());
  EXPECT_EQ(StoredVariable(), Good);
}

TEST_F(Config2Test, DefaultAddressChildrenFollowTheDefaultAddressToItsNewInterface)
{
  StartWith(MakeVariable({{1, kStatic}, {2, kManual}}));
  EFI_SERVICE_BINDING_PROTOCOL *Binding = &IpSb->ServiceBinding;
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  // The child's private record is reached from the protocol installed on its handle.
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(On<EFI_IP4_PROTOCOL>(Child, gEfiIp4ProtocolGuid));
  // Configured on the default address, as Configure leaves it.
  IpInstance->ConfigData.UseDefaultAddress = TRUE;
  IpInstance->State = IPV4_CHILD_CONFIGURED;
  // The pointer, the count and the list entry belong together: the child names the interface,
  // holds a reference to it and can be found from it when the interface is replaced.
  IpInstance->Interface = IpSb->DefaultInterface;
  IpSb->DefaultInterface->RefCnt++;
  InsertAtListTail(&IpSb->DefaultInterface->IpInstances, &IpInstance->AddrLink);

  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, {192, 168, 1, 30, 255, 255, 255, 0}), EFI_SUCCESS);
  ASSERT_EQ(IpInstance->Interface, IpSb->DefaultInterface);
  EXPECT_EQ(IpInstance->Interface->StationIp, Ip(192, 168, 1, 30));
  // One reference for the service and one for the child that moved over.
  EXPECT_EQ(IpSb->DefaultInterface->RefCnt, 2);
  // The new ARP child is open for the IPv4 child; the old one is gone.
  EXPECT_EQ(IsChildOfController(IpSb->DefaultInterface->ArpHandle, Child, &gEfiArpProtocolGuid), EFI_SUCCESS);
  // A count of one proves that the old interface's ARP child was destroyed and not merely left
  // behind.
  EXPECT_EQ(Arp->Children(), 1u);

  ASSERT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  EXPECT_EQ(IpSb->DefaultInterface->RefCnt, 1);
}

TEST_F(Config2Test, InterfaceNumbersAreTheLowestFree)
{
  // Records set up and torn down directly: eth0, eth1, then eth0 again, each on a
  // controller of its own for its form.
  struct Other {
    Bytes Path;
    EFI_HANDLE Handle = nullptr;
    std::unique_ptr<MnpServiceDouble> Mnp;
  };
  // Held by pointer, so that growth of the vector does not move a record.
  std::vector<std::unique_ptr<Other>> Others;
  auto Make = [&](const char16_t *Mac) {
    auto O = std::make_unique<Other>();
    // An 8-byte hardware node and the 4-byte end node. The fifth byte is 0x10, 0x11, 0x12 for the
    // three controllers, because the same device path may not be installed on two handles.
    O->Path = {0x01,
               0x04,
               0x08,
               0x00,
               (UINT8)(0x10 + Others.size()),
               0x00,
               0x00,
               0x00,
               END_DEVICE_PATH_TYPE,
               END_ENTIRE_DEVICE_PATH_SUBTYPE,
               0x04,
               0x00};
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&O->Handle, &gEfiDevicePathProtocolGuid, O->Path.data(), nullptr),
              EFI_SUCCESS);
    O->Mnp = std::make_unique<MnpServiceDouble>(O->Handle);
    // Zeroed, with just the fields filled that the set-up needs here; no service is started. The
    // caller tears the context down and then frees the record.
    auto *Record = (IPV4_SERVICE_CONTEXT *)PoolAllocZeroed(sizeof(IPV4_SERVICE_CONTEXT));
    Record->Signature = IPV4_SERVICE_SIGNATURE;
    // Points at the literal and is not owned by the record. The same text names the stored
    // variable that is deleted at the end.
    Record->MacString = (CHAR16 *)Mac;
    Record->Controller = O->Handle;
    Record->Image = gImageHandle;
    Others.push_back(std::move(O));
    EXPECT_EQ(SetUpConfig2Context(&Record->Config2Context), EFI_SUCCESS);
    return Record;
  };
  IPV4_SERVICE_CONTEXT *First = Make(u"0A0000000001");
  IPV4_SERVICE_CONTEXT *Second = Make(u"0A0000000002");
  EXPECT_EQ(std::u16string((const char16_t *)First->Config2Context.InterfaceInfo.Name), u"eth0");
  EXPECT_EQ(std::u16string((const char16_t *)Second->Config2Context.InterfaceInfo.Name), u"eth1");
  // Gives number 0 back while eth1 stays in use, so the next set-up must take the gap rather than
  // eth2.
  TearDownConfig2Context(&First->Config2Context);
  PoolFree(First);
  IPV4_SERVICE_CONTEXT *Third = Make(u"0A0000000003");
  EXPECT_EQ(std::u16string((const char16_t *)Third->Config2Context.InterfaceInfo.Name), u"eth0");
  for (IPV4_SERVICE_CONTEXT *Record : {Second, Third}) {
    TearDownConfig2Context(&Record->Config2Context);
    PoolFree(Record);
  }
  for (const CHAR16 *Name : {u"0A0000000001", u"0A0000000002", u"0A0000000003"}) {
    EFI_GUID Guid = gEfiIp4Config2ProtocolGuid;
    // Size 0 and no attributes delete a variable. The status is not looked at, so a name without a
    // variable does no harm.
    gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, 0, 0, nullptr);
  }
  for (auto &O : Others) {
    // The reverse of the set-up: the double leaves the handle before the device path, the last
    // protocol, since a handle ends with its last protocol.
    O->Mnp.reset();
    gBS->UninstallMultipleProtocolInterfaces(O->Handle, &gEfiDevicePathProtocolGuid, O->Path.data(), nullptr);
  }
}

} // namespace

// The IPv4 service on a controller with managed network, ARP and deferred-call doubles:
// Start and Stop, the stored configuration replayed at Start, children made and
// destroyed, the component names, and Start under refused allocations and opens.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestService.h"

#include "Config2.h"
#include "Delivery.h"

#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include <string>

namespace {

using namespace Host::Test;

// Adds nothing to the fixture; the name groups the tests that run on a controller without a VLAN.
class ServiceTest : public ServiceFixture {};

class VlanServiceTest : public ServiceFixture {
protected:
  // The argument asks the fixture for the VLAN variant of the controller.
  VlanServiceTest() : ServiceFixture(true) {}
};

// Payloads of stored configuration records. The tests pair them with a data type number: 1 for the
// policy, 2 for the manual address followed by its mask, 3 for the gateway. The policy is a
// little-endian 32-bit value, while addresses are in network order.
const Bytes kPolicyStatic = {0, 0, 0, 0};
const Bytes kPolicyDhcp = {1, 0, 0, 0};
const Bytes kManual = {10, 9, 0, 2, 255, 255, 255, 0};
const Bytes kGateway = {10, 9, 0, 1};

// Follows one full cycle: a supported controller, Start, a second Start that is refused, Stop, and
// a Stop with nothing left to do.
TEST_F(ServiceTest, StartInstallsBothProtocolsOnceAndStopTakesEverythingBack)
{
  ASSERT_EQ(gIpv4DriverBinding.Supported(&gIpv4DriverBinding, Controller, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_NE(Service(), nullptr);
  ASSERT_NE(Config2(), nullptr);
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  // The doubled network reports a 1500-byte packet size; less the 20-byte IPv4 header that leaves
  // 1480.
  EXPECT_EQ(IpSb->MaxPacketSize, 1480u);
  EXPECT_EQ(IpSb->OldMaxPacketSize, 1480u);
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_UNSTARTED);
  EXPECT_EQ(std::u16string((const char16_t *)IpSb->MacString), u"020000000001");
  // One managed network child for IPv4 frames, receiving.
  MnpDouble *Ipv4 = Mnp->Ipv4Child();
  ASSERT_NE(Ipv4, nullptr);
  EXPECT_NE(Ipv4->PendingRx, nullptr);
  EXPECT_FALSE(Ipv4->Configurations.back().EnablePromiscuousReceive);
  // The defaults are stored: the policy record alone.
  EXPECT_EQ(StoredVariable(), MakeVariable({{1, kPolicyStatic}}));

  EXPECT_EQ(Start(), EFI_ALREADY_STARTED);
  // The refused Start must leave the running service record in place rather than replace it.
  EXPECT_EQ(Service(), IpSb);

  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  EXPECT_EQ(Config2(), nullptr);
  EXPECT_TRUE(Mnp->Children.empty());
  // The pool count is the broadest check here: whatever Start allocated and Stop did not free
  // shows up in it.
  EXPECT_EQ(PoolBlocks(), Baseline_);
  // A controller without the service: nothing to stop.
  EXPECT_EQ(Stop(), EFI_SUCCESS);
}

TEST_F(ServiceTest, ControllersWithoutBothServiceBindingsAreNotManaged)
{
  // Destroying the double uninstalls its service binding from the controller, leaving the managed
  // network binding alone.
  Arp.reset();
  EXPECT_EQ(gIpv4DriverBinding.Supported(&gIpv4DriverBinding, Controller, nullptr), EFI_UNSUPPORTED);
  Mnp.reset();
  // ARP is put back so that the second check lacks just the managed network binding.
  Arp = std::make_unique<ArpDouble>(Controller);
  EXPECT_EQ(gIpv4DriverBinding.Supported(&gIpv4DriverBinding, Controller, nullptr), EFI_UNSUPPORTED);
}

TEST_F(VlanServiceTest, AVlanControllerCarriesFourBytesLess)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The 1480 of an untagged controller less the 4-byte VLAN tag. The MAC string also gains a
  // suffix after the address.
  EXPECT_EQ(Service()->MaxPacketSize, 1476u);
  EXPECT_EQ(std::u16string((const char16_t *)Service()->MacString), u"020000000001\\0064");
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

TEST_F(ServiceTest, AStoredStaticConfigurationIsReplayedAndADhcpPolicyStopsTheReplay)
{
  // Stored before Start, because Start is what reads the variable and applies its records.
  Store(MakeVariable({{1, kPolicyStatic}, {2, kManual}, {3, kGateway}}));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, Ip(10, 9, 0, 2));
  EXPECT_EQ(IpSb->DefaultInterface->SubnetMask, 0xFFFFFF00u);
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_CONFIGURED);
  EXPECT_EQ(IpSb->DefaultRouteTable->TotalNum, 2u);
  EXPECT_EQ(Arp->Stations, std::vector<UINT32>{Ip(10, 9, 0, 2)});
  EXPECT_NE(Mnp->Ipv4Child()->PendingRx, nullptr);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(Arp->Children(), 0u);

  // Under DHCP the manual items stored after the policy are not applied.
  Arp->Stations.clear();
  Store(MakeVariable({{1, kPolicyDhcp}, {2, kManual}, {3, kGateway}}));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IpSb = Service();
  EXPECT_EQ(IpSb->Config2Context.Policy, (UINT32)Ip4Config2PolicyDhcp);
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
  EXPECT_FALSE(IpSb->DefaultInterface->Configured);
  EXPECT_TRUE(Arp->Stations.empty());
  EXPECT_EQ(IpSb->DefaultRouteTable->TotalNum, 0u);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

// Fails the first, second, third and so on call of one kind during Start, until a Start succeeds.
// For example, if Start makes 12 such calls, a fault armed for the 13th does not fire, so the
// sweep ends there at the latest.
TEST_F(ServiceTest, EveryRefusedAllocationOrCallInStartLeavesNoProtocolAndNoPool)
{
  Store(MakeVariable({{1, kPolicyStatic}, {2, kManual}, {3, kGateway}}));
  const Bytes Stored = StoredVariable();
  for (const char *Call :
       {"AllocatePool", "OpenProtocol", "CreateEvent", "SetTimer", "InstallMultipleProtocolInterfaces"}) {
    bool Started = false;
    for (unsigned Nth = 1; Nth < 200 && !Started; Nth++) {
      SCOPED_TRACE(std::string(Call) + " #" + std::to_string(Nth));
      B().Faults().Arm(Call, Nth, EFI_OUT_OF_RESOURCES);
      const EFI_STATUS Status = Start();
      B().Faults().Clear();
      // Work queued during the failed Start may still hold pool, so it is run before the blocks
      // are counted.
      RunDeferred();
      if (Status == EFI_SUCCESS) {
        Started = true;
        ASSERT_EQ(Stop(), EFI_SUCCESS);
      } else {
        EXPECT_EQ(Service(), nullptr);
        EXPECT_EQ(Config2(), nullptr);
        EXPECT_TRUE(Mnp->Children.empty());
        EXPECT_EQ(Arp->Children(), 0u);
      }
      // Checked on both paths: after a failed Start, and after a successful one that was stopped.
      EXPECT_EQ(PoolBlocks(), Baseline_);
    }
    // Shows that the sweep ended with a working Start and not at the bound of 200.
    EXPECT_TRUE(Started) << Call;
  }
  // The user's stored configuration is never lost on the way.
  EXPECT_EQ(StoredVariable(), Stored);
}

TEST_F(ServiceTest, ChildrenAreMadeDestroyedOnceAndKeepTheServiceUntilNamed)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  EFI_SERVICE_BINDING_PROTOCOL *Binding = &IpSb->ServiceBinding;
  EXPECT_EQ(Binding->CreateChild(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Binding->CreateChild(Binding, nullptr), EFI_INVALID_PARAMETER);
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &First), EFI_SUCCESS);
  ASSERT_EQ(Binding->CreateChild(Binding, &Second), EFI_SUCCESS);
  EXPECT_EQ(IpSb->NumChildren, 2u);
  ASSERT_NE(On<EFI_IP4_PROTOCOL>(First, gEfiIp4ProtocolGuid), nullptr);
  // Each child is a child controller of the managed network child.
  EXPECT_EQ(IsChildOfController(IpSb->MnpChildHandle, First, &gEfiManagedNetworkProtocolGuid), EFI_SUCCESS);

  // Stop without children named leaves a service that has children.
  EXPECT_EQ(Stop(), EFI_SUCCESS);
  // Asserted rather than expected, since the lines below go on using IpSb.
  ASSERT_EQ(Service(), IpSb);

  EXPECT_EQ(Binding->DestroyChild(Binding, First), EFI_SUCCESS);
  // The protocol left the handle with the first destroy, so the second finds nothing to act on,
  // and NumChildren drops by one, not two.
  EXPECT_EQ(Binding->DestroyChild(Binding, First), EFI_UNSUPPORTED);
  EXPECT_EQ(IpSb->NumChildren, 1u);
  EXPECT_EQ(Binding->DestroyChild(Binding, nullptr), EFI_INVALID_PARAMETER);

  // A child of another service is not this one's to destroy.
  IPV4_SERVICE_CONTEXT Other{};
  Other.Signature = IPV4_SERVICE_SIGNATURE;
  // The copied binding and the signature make Other pass as a service record, so the refusal comes
  // from the child belonging to IpSb. Second stays intact for the Stop below.
  Other.ServiceBinding = IpSb->ServiceBinding;
  EXPECT_EQ(Other.ServiceBinding.DestroyChild(&Other.ServiceBinding, Second), EFI_INVALID_PARAMETER);

  // Stop naming the child destroys it; the next Stop takes the service.
  EXPECT_EQ(Stop(1, &Second), EFI_SUCCESS);
  EXPECT_EQ(IpSb->NumChildren, 0u);
  EXPECT_EQ(On<EFI_IP4_PROTOCOL>(Second, gEfiIp4ProtocolGuid), nullptr);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(Service(), nullptr);
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

TEST_F(ServiceTest, DestroyChildCalledAgainWhileItRunsSucceedsAtOnce)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EFI_SERVICE_BINDING_PROTOCOL *Binding = &Service()->ServiceBinding;
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(On<EFI_IP4_PROTOCOL>(Child, gEfiIp4ProtocolGuid));
  // Set by hand to stand for a destroy already in progress. The nested call reports success but
  // does no work, so the protocol is still on the handle, and the flag must be cleared before the
  // real destroy.
  IpInstance->InDestroy = TRUE;
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  EXPECT_NE(On<EFI_IP4_PROTOCOL>(Child, gEfiIp4ProtocolGuid), nullptr);
  IpInstance->InDestroy = FALSE;
  EXPECT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

TEST_F(ServiceTest, ComponentNamesOfTheDriverAndItsChildren)
{
  CHAR16 *Name = nullptr;
  ASSERT_EQ(gIpv4ComponentName.GetDriverName(&gIpv4ComponentName, "eng", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)Name), u"IP4 Network Service Driver");
  ASSERT_EQ(gIpv4ComponentName2.GetDriverName(&gIpv4ComponentName2, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)Name), u"IP4 Network Service Driver");
  EXPECT_EQ(gIpv4ComponentName.GetDriverName(&gIpv4ComponentName, "fra", &Name), EFI_UNSUPPORTED);
  // The two protocols use different language codes, \"eng\" in the older and \"en\" in the newer,
  // and each refuses a code from outside its own list.
  EXPECT_EQ(gIpv4ComponentName2.GetDriverName(&gIpv4ComponentName2, "eng", &Name), EFI_UNSUPPORTED);

  Store(MakeVariable({{1, kPolicyStatic}, {2, {192, 168, 1, 5, 255, 255, 255, 0}}}));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  EFI_SERVICE_BINDING_PROTOCOL *Binding = &IpSb->ServiceBinding;
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
  // Returns the name, or the failure as text so that both can be compared alike. The mask drops
  // the error bit: EFI_UNSUPPORTED has the code 3 and becomes \"status 3\".
  auto Named = [&](EFI_COMPONENT_NAME_PROTOCOL *Protocol, const CHAR8 *Language, EFI_HANDLE Controller,
                   EFI_HANDLE ChildHandle) -> std::u16string {
    CHAR16 *Text = nullptr;
    const EFI_STATUS Status = Protocol->GetControllerName(Protocol, Controller, ChildHandle, Language, &Text);
    return EFI_ERROR(Status) ? u"status " + std::u16string(1, (char16_t)('0' + (Status & 0xFF))) : (char16_t *)Text;
  };
  EXPECT_EQ(Named(&gIpv4ComponentName, "eng", IpSb->MnpChildHandle, Child), u"IPv4 (Not started)");
  // A configured default-address child names the service's address.
  IPV4_CHILD_INSTANCE *IpInstance = IPV4_CHILD_FROM_PROTOCOL(On<EFI_IP4_PROTOCOL>(Child, gEfiIp4ProtocolGuid));
  // The configured state is set by hand instead of through the protocol, and no reference to the
  // interface is taken. Both fields are therefore put back before the child is destroyed.
  IpInstance->State = IPV4_CHILD_CONFIGURED;
  IpInstance->Interface = IpSb->DefaultInterface;
  EXPECT_EQ(Named(&gIpv4ComponentName2, "en", IpSb->MnpChildHandle, Child), u"IPv4 (SrcIP=192.168.1.5)");
  EXPECT_EQ(Named(&gIpv4ComponentName, "eng", IpSb->MnpChildHandle, Child), u"IPv4 (SrcIP=192.168.1.5)");
  IpInstance->State = IPV4_CHILD_UNCONFIGURED;
  IpInstance->Interface = nullptr;
  // No child handle, a handle that is not the managed network child's child.
  EXPECT_EQ(Named(&gIpv4ComponentName, "eng", IpSb->MnpChildHandle, nullptr), u"status 3");
  // The child is right but the controller is not the managed network child it hangs from.
  EXPECT_EQ(Named(&gIpv4ComponentName, "eng", Controller, Child), u"status 3");
  ASSERT_EQ(Binding->DestroyChild(Binding, Child), EFI_SUCCESS);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  // The name table is a global that outlives the service, so it has to be freed here for the pool
  // to return to the baseline. Clearing the pointer keeps later code from using the freed table.
  if (ChildNameTable != NULL) {
    FreeLanguageStringTable(ChildNameTable);
    ChildNameTable = nullptr;
  }
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

TEST_F(ServiceTest, StoppingTheDefaultArpChildRenewsTheInterfaceWithReceiveArmed)
{
  Store(MakeVariable({{1, kPolicyStatic}, {2, kManual}}));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  ASSERT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_CONFIGURED);
  EFI_HANDLE ArpChild = IpSb->DefaultInterface->ArpHandle;
  ASSERT_NE(ArpChild, nullptr);
  // Stop is called on the ARP child's handle, not on the controller. The service survives with a
  // fresh, unconfigured interface, and a receive is still posted on the managed network child.
  ASSERT_EQ(gIpv4DriverBinding.Stop(&gIpv4DriverBinding, ArpChild, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_UNSTARTED);
  EXPECT_EQ(IpSb->DefaultInterface->ArpHandle, nullptr);
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
  EXPECT_EQ(Arp->Children(), 0u);
  EXPECT_NE(Mnp->Ipv4Child()->PendingRx, nullptr);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Baseline_);
}

} // namespace

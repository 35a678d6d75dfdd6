// DHCPv4 automatic configuration of a started service over a DHCPv4 service double on
// its controller, with the manual clock: what the child is asked, the lease applied, its
// options read, the bound child kept, the renewal at the lease's renewal time, a DHCPv4
// service that comes later, a repeated policy, a policy change that cannot renew the
// default interface, and an exchange stopped while it runs.
#define FIRMWARE_TEST_MODULE_NAME "Routewell"
#include "TestService.h"

#include "Clock.h"
#include "Events.h"

#include "Config2.h"

#include <Protocol/Dhcp4.h>

#include <string>

namespace {

using namespace Host::Test;

constexpr UINT32 kLeased = Ip(10, 9, 0, 55);
constexpr UINT32 kRouter = Ip(10, 9, 0, 1);
constexpr UINT32 kMask = 0xFFFFFF00u;
// The clock counts in units of 100 ns, so a second is 10,000,000 of them.
constexpr UINT64 kSecond = 10000000;

// The DHCPv4 service binding of a controller: each child records what it is asked; a
// Start waits until the test completes it with the lease it scripts.
class Dhcp4Double {
public:
  explicit Dhcp4Double(EFI_HANDLE Controller) : Controller_(Controller)
  {
    Binding_.Binding.CreateChild = CreateChild;
    Binding_.Binding.DestroyChild = DestroyChild;
    // Self and the entry points are set before the install, because installing the protocol can
    // wake a service that waits for it and will then create a child.
    Binding_.Self = this;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller_, &gEfiDhcp4ServiceBindingProtocolGuid,
                                                     &Binding_.Binding, nullptr),
              EFI_SUCCESS);
  }
  ~Dhcp4Double()
  {
    gBS->UninstallMultipleProtocolInterfaces(Controller_, &gEfiDhcp4ServiceBindingProtocolGuid, &Binding_.Binding,
                                             nullptr);
  }

  // The lease the next completion gives: options as {code, data}.
  struct Lease {
    // Addresses are in host order here; GetModeData turns them into network order. LeaseTime is in
    // seconds, and an option's data must fit the one length byte, 255 at most.
    UINT32 Address = kLeased;
    UINT32 Mask = kMask;
    UINT32 Router = kRouter;
    UINT32 LeaseTime = 120;
    std::vector<std::pair<UINT8, Bytes>> Options;
  };
  // A child copies this when it is created and again when Complete runs. It keeps its value from
  // one exchange to the next, so a test that runs several must set back what it changed.
  Lease Next;
  // A new child reports itself bound already.
  bool ChildrenBound = false;
  // The counters run over the life of the double, across stops and starts of the service. Tests
  // with several cases compare against a value saved earlier.
  unsigned Created = 0;
  unsigned Destroyed = 0;
  unsigned Configures = 0;
  unsigned Starts = 0;
  unsigned Stops = 0;
  unsigned Renews = 0;
  // Holds the options of the latest Configure call that passed a configuration, each as code,
  // length and data.
  std::vector<Bytes> RequestedOptions;
  size_t Children() const { return Children_.size(); }
  // Looks at the newest child alone; a non-null event is what marks an exchange as running.
  bool Running() const { return !Children_.empty() && Children_.back()->Event != nullptr; }

  // The running exchange ends: bound with Next, or not.
  void Complete(bool Bound = true)
  {
    ASSERT_TRUE(Running());
    Child &C = *Children_.back();
    C.Bound = Bound;
    // The lease is taken over even when the exchange fails; Bound alone decides whether
    // GetModeData shows it.
    C.Taken = Next;
    EFI_EVENT Event = C.Event;
    // The event is cleared before it is signalled, because the service's handler may destroy this
    // child or begin another exchange on it. For the same reason C must not be used after the
    // signal.
    C.Event = nullptr;
    gBS->SignalEvent(Event);
    // Runs the work the handler put off, so that a test can check the result as soon as Complete
    // returns.
    RunDeferred();
  }

  // The bound child's lease ends with no exchange running, as when its server is gone.
  void EndLease()
  {
    ASSERT_FALSE(Children_.empty());
    // No event is signalled, so the service learns of the loss when it next asks for the child's
    // mode data.
    Children_.back()->Bound = false;
  }

private:
  struct Child {
    // Must stay the first member: ChildOf turns the protocol pointer the service passes back into
    // the Child by a plain cast.
    EFI_DHCP4_PROTOCOL Protocol;
    Dhcp4Double *Self;
    EFI_HANDLE Handle = nullptr;
    EFI_EVENT Event = nullptr;
    bool Bound = false;
    Lease Taken;
    // Backs the ReplyPacket pointer that GetModeData gives out, so it has to live as long as the
    // child.
    Bytes Packet;
  };
  struct BindingRecord {
    // Must stay first for the same reason as in Child, here for Of.
    EFI_SERVICE_BINDING_PROTOCOL Binding;
    Dhcp4Double *Self;
  };
  EFI_HANDLE Controller_;
  BindingRecord Binding_{};
  // Each Child is held by pointer because its Protocol is published by address, and a growing
  // vector must not move it.
  std::vector<std::unique_ptr<Child>> Children_;

  static Dhcp4Double &Of(EFI_SERVICE_BINDING_PROTOCOL *This) { return *reinterpret_cast<BindingRecord *>(This)->Self; }
  static Child &ChildOf(EFI_DHCP4_PROTOCOL *This) { return *reinterpret_cast<Child *>(This); }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Handle)
  {
    Dhcp4Double &D = Of(This);
    // The record starts out zeroed, so protocol functions not assigned below are null. The service
    // must get by with the six that are.
    auto C = std::make_unique<Child>();
    C->Self = &D;
    C->Protocol.GetModeData = GetModeData;
    C->Protocol.Configure = Configure;
    C->Protocol.Start = Start;
    C->Protocol.RenewRebind = RenewRebind;
    C->Protocol.Stop = Stop;
    C->Protocol.Parse = Parse;
    // ChildrenBound and Next are read at creation, so a test has to set them before the policy
    // makes the service ask for a child.
    C->Bound = D.ChildrenBound;
    C->Taken = D.Next;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&C->Handle, &gEfiDhcp4ProtocolGuid, &C->Protocol, nullptr),
              EFI_SUCCESS);
    *Handle = C->Handle;
    D.Children_.push_back(std::move(C));
    D.Created++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Handle)
  {
    Dhcp4Double &D = Of(This);
    for (size_t Index = 0; Index < D.Children_.size(); Index++) {
      if (D.Children_[Index]->Handle == Handle) {
        // The protocol comes off the handle before the record holding it is erased. If that fails
        // the child is kept and not counted as destroyed, so Children() still shows it.
        EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDhcp4ProtocolGuid,
                                                                     &D.Children_[Index]->Protocol, nullptr);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        D.Children_.erase(D.Children_.begin() + (ptrdiff_t)Index);
        D.Destroyed++;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // A reply packet of the lease's options, as the DHCPv4 service keeps it.
  static void BuildPacket(Child &C)
  {
    // The message type (an acknowledgement) leads, as in every reply.
    Bytes Options = {53, 1, 5};
    for (const auto &[Code, Data] : C.Taken.Options) {
      Options.push_back(Code);
      Options.push_back((UINT8)Data.size());
      Options.insert(Options.end(), Data.begin(), Data.end());
    }
    // The end marker is what Parse stops at. With a single DNS server the option area is 3 + 6 + 1
    // = 10 bytes.
    Options.push_back(0xFF);
    // Reassigning the buffer may move it, so a ReplyPacket from an earlier GetModeData call on
    // this child must not be used after a new one.
    C.Packet.assign(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Option) + Options.size(), 0);
    auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *>(C.Packet.data());
    Packet->Size = (UINT32)C.Packet.size();
    // Size covers the whole buffer, while Length leaves out the two 4-byte fields Size and Length
    // themselves.
    Packet->Length = (UINT32)(C.Packet.size() - 8);
    std::copy(Options.begin(), Options.end(), C.Packet.begin() + OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Option));
  }
  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode)
  {
    Child &C = ChildOf(This);
    // An unbound child thus reports zero addresses and a null ReplyPacket along with its initial
    // state.
    std::memset(Mode, 0, sizeof(*Mode));
    Mode->State = C.Bound ? Dhcp4Bound : Dhcp4Init;
    if (C.Bound) {
      Mode->ClientAddress = Wire(C.Taken.Address);
      Mode->SubnetMask = Wire(C.Taken.Mask);
      Mode->RouterAddress = Wire(C.Taken.Router);
      Mode->LeaseTime = C.Taken.LeaseTime;
      BuildPacket(C);
      Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *>(C.Packet.data());
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Config)
  {
    Child &C = ChildOf(This);
    // A null configuration is accepted and not counted, so Configures tells how often a child was
    // really set up.
    if (Config != nullptr) {
      C.Self->Configures++;
      C.Self->RequestedOptions.clear();
      for (UINT32 Index = 0; Index < Config->OptionCount; Index++) {
        const UINT8 *Option = reinterpret_cast<const UINT8 *>(Config->OptionList[Index]);
        // Copies code, length and data, 2 + Option[1] bytes: the request {55, 3, 1, 3, 6} has
        // length 3 and gives 5 bytes. A copy is kept because the list belongs to the caller.
        C.Self->RequestedOptions.emplace_back(Option, Option + 2 + Option[1]);
      }
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT Event)
  {
    Child &C = ChildOf(This);
    C.Self->Starts++;
    // Returns at once with the exchange open. It ends when the test calls Complete or the service
    // calls Stop.
    C.Event = Event;
    return EFI_SUCCESS;
  }
  // A bound child asks its server again; the test completes it as an exchange.
  static EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT Event)
  {
    Child &C = ChildOf(This);
    // A renewal needs a bound child with no exchange under way, and rebinding is refused, so a
    // service that asks at the wrong moment gets an error and Renews does not move.
    if (!C.Bound || C.Event != nullptr || RebindRequest) {
      return EFI_ACCESS_DENIED;
    }
    C.Self->Renews++;
    C.Event = Event;
    return EFI_SUCCESS;
  }
  // A running exchange ends here and its event is signalled, as the board's service does.
  static EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This)
  {
    Child &C = ChildOf(This);
    Dhcp4Double *Self = C.Self;
    Self->Stops++;
    if (C.Event != nullptr) {
      // The event is taken out of the child before the signal, as in Complete, so that a handler
      // running inside Stop finds no exchange to stop again. Bound is cleared just in this branch:
      // stopping an idle child leaves its lease alone.
      EFI_EVENT Event = C.Event;
      C.Event = nullptr;
      C.Bound = false;
      gBS->SignalEvent(Event);
    }
    return EFI_SUCCESS;
  }
  // The options of the packet, walked from its option area.
  static EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                                 EFI_DHCP4_PACKET_OPTION *List[])
  {
    std::vector<EFI_DHCP4_PACKET_OPTION *> Found;
    UINT8 *At = Packet->Dhcp4.Option;
    UINT8 *End = reinterpret_cast<UINT8 *>(Packet) + Packet->Size;
    // The walk steps over code, length and data, so {53, 1, 5} moves it by 3. It takes each option
    // before the end marker to have a length byte.
    while (At < End && *At != 0xFF) {
      Found.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(At));
      At += 2 + At[1];
    }
    // A caller first passes a count that is too small, learns the number needed and calls again
    // with a list of that size; List is untouched on the first call.
    if (*Count < Found.size()) {
      *Count = (UINT32)Found.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *Count = (UINT32)Found.size();
    for (size_t Index = 0; Index < Found.size(); Index++) {
      // The entries point into the packet and are not copies, so they hold only as long as the
      // packet does.
      List[Index] = Found[Index];
    }
    return EFI_SUCCESS;
  }
};

Bytes Address(UINT32 A)
{
  return {(UINT8)(A >> 24), (UINT8)(A >> 16), (UINT8)(A >> 8), (UINT8)A};
}

Bytes Join(std::initializer_list<Bytes> Parts)
{
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

class DhcpTest : public ServiceFixture {
protected:
  // The double is on the controller before a test starts the service. The test of a late DHCPv4
  // service removes it first and must put another in place, since the destructor uses Dhcp without
  // a null check.
  DhcpTest() { Dhcp = std::make_unique<Dhcp4Double>(Controller); }
  ~DhcpTest() override
  {
    // A test may have stopped the service itself. Stopping comes before the checks, because it is
    // what releases a child kept for renewal.
    if (Service() != nullptr) {
      EXPECT_EQ(Stop(), EFI_SUCCESS);
    }
    EXPECT_EQ(Dhcp->Children(), 0u) << "every DHCPv4 child released";
    // The double goes before the pool is counted, so that what its protocol install took is not
    // mistaken for a leak of the service.
    Dhcp.reset();
    EXPECT_EQ(PoolBlocks(), Baseline_);
  }
  EFI_STATUS SetPolicy(UINT32 Policy)
  {
    return Config2()->SetData(Config2(), Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  }
  std::vector<UINT32> Dns()
  {
    UINTN Size = 0;
    // Asks for the size with an empty buffer. A list that exists answers that the buffer is too
    // small; another status is read as no servers.
    if (Config2()->GetData(Config2(), Ip4Config2DataTypeDnsServer, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    // Four bytes for each address: a size of 8 gives two servers.
    std::vector<EFI_IPv4_ADDRESS> Got(Size / 4);
    EXPECT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypeDnsServer, &Size, Got.data()), EFI_SUCCESS);
    std::vector<UINT32> Out;
    for (const EFI_IPv4_ADDRESS &A : Got) {
      Out.push_back(((UINT32)A.Addr[0] << 24) | ((UINT32)A.Addr[1] << 16) | ((UINT32)A.Addr[2] << 8) | A.Addr[3]);
    }
    return Out;
  }
  bool HasDefaultRoute()
  {
    IPV4_ROUTING_ENTRY *Route = LongestPrefixMatch(Service()->DefaultRouteTable, Ip(192, 0, 2, 1));
    if (Route == nullptr) {
      return false;
    }
    // The lookup hands out a reference to the entry; keeping it would show up in the pool count at
    // the end.
    ReleaseRouteEntry(Route);
    return true;
  }
  // Lets the board's timers run for Ticks of 100 ns.
  void Pass(UINT64 Ticks)
  {
    const UINT64 End = B().Clock().Now() + Ticks;
    while (B().Clock().Now() < End) {
      // The clock moves by one timer period at a time with a tick after each, so a timer can fire,
      // and be set again, within one long Pass. The last step is cut short to end exactly at the
      // asked time.
      B().Clock().Advance(std::min<UINT64>(Host::Events::TimerTickPeriod, End - B().Clock().Now()));
      B().Events().Tick();
    }
  }

  std::unique_ptr<Dhcp4Double> Dhcp;
};

TEST_F(DhcpTest, TheLeaseIsAppliedWithItsOptionsAndItsBoundChildKeptForTheRenewal)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  IPV4_LINK_INTERFACE *Before = IpSb->DefaultInterface;
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_NE(IpSb->DefaultInterface, Before) << "a new default interface for the new policy";
  ASSERT_TRUE(Dhcp->Running());
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_STARTED);
  // Option 55 is the list of parameters the client asks for: three codes, the subnet mask (1), the
  // router (3) and the DNS servers (6).
  EXPECT_EQ(Dhcp->RequestedOptions, std::vector<Bytes>{Bytes({55, 3, 1, 3, 6})});
  Dhcp->Next.Options = {{1, Address(kMask)}, {6, Join({Address(Ip(10, 9, 0, 1)), Address(Ip(10, 9, 0, 53))})}};
  Dhcp->Complete();
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, kLeased);
  EXPECT_EQ(IpSb->DefaultInterface->SubnetMask, kMask);
  EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_CONFIGURED);
  EXPECT_TRUE(HasDefaultRoute());
  EXPECT_EQ(Dns(), (std::vector<UINT32>{Ip(10, 9, 0, 1), Ip(10, 9, 0, 53)}));
  EXPECT_TRUE(IpSb->Config2Context.DhcpSuccess);
  EXPECT_EQ(Dhcp->Children(), 1u) << "the bound child renews the lease later";
  // Success must not stop the child, since it holds the lease that is to be renewed.
  EXPECT_EQ(Dhcp->Stops, 0u);
  // The DNS servers of a lease are not stored.
  EXPECT_EQ(StoredVariable(), MakeVariable({{1, {1, 0, 0, 0}}}));
  // DHCP asked again after a success: nothing starts.
  EXPECT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->Created, 1u);
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, kLeased);
}

TEST_F(DhcpTest, LeaseDetailsDecideRoutesAndDnsServers)
{
  // A router of 0 gives no default route. DNS data must be a whole number of 4-byte addresses:
  // with 6 bytes the option is dropped altogether, and the first four are not used as a server.
  const struct {
    const char *Name;
    UINT32 Router;
    std::vector<std::pair<UINT8, Bytes>> Options;
    bool Route;
    std::vector<UINT32> Servers;
  } Cases[] = {
      {"router 0", 0, {{6, Address(Ip(10, 9, 0, 53))}}, false, {Ip(10, 9, 0, 53)}},
      {"DNS of 6 bytes", kRouter, {{6, {10, 9, 0, 53, 10, 9}}}, true, {}},
      {"DNS of 8 bytes",
       kRouter,
       {{6, Join({Address(Ip(10, 9, 0, 53)), Address(Ip(10, 9, 0, 54))})}},
       true,
       {Ip(10, 9, 0, 53), Ip(10, 9, 0, 54)}},
      {"no DNS option", kRouter, {{1, Address(kMask)}}, true, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
    Dhcp->Next.Router = Case.Router;
    Dhcp->Next.Options = Case.Options;
    Dhcp->Complete();
    EXPECT_EQ(Service()->DefaultInterface->StationIp, kLeased);
    EXPECT_EQ(HasDefaultRoute(), Case.Route);
    EXPECT_EQ(Dns(), Case.Servers);
    // The policy is stored, so it goes back to static before the stop, and the next case begins
    // from there.
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
    ASSERT_EQ(Stop(), EFI_SUCCESS);
  }
}

TEST_F(DhcpTest, AFailedExchangeLeavesNoAddressAndAskingAgainStartsANewOne)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  Dhcp->Complete(false);
  EXPECT_EQ(Service()->DefaultInterface->StationIp, 0u);
  // A failed exchange releases its child, so asking again has to create another.
  EXPECT_EQ(Dhcp->Children(), 0u);
  EXPECT_FALSE(Service()->Config2Context.DhcpSuccess);
  // No retry of its own; the policy asked again starts one.
  Pass(30 * kSecond);
  EXPECT_EQ(Dhcp->Created, 1u);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->Created, 2u);
  ASSERT_TRUE(Dhcp->Running());
  Dhcp->Complete();
  EXPECT_EQ(Service()->DefaultInterface->StationIp, kLeased);
  // An exchange that starts forgets the success before it: after a failed one, asking
  // for DHCP again runs another.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  Dhcp->Complete(false);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  // The count goes 1 for the failed exchange, 2 for the repeated one, 3 after static and back to
  // DHCP, and 4 here. The last one starts only because the success of the second is no longer
  // remembered.
  EXPECT_EQ(Dhcp->Created, 4u);
  EXPECT_TRUE(Dhcp->Running());
  Dhcp->Complete();
}

TEST_F(DhcpTest, AnExchangeStillRunningIsStoppedOnceAndItsChildReleased)
{
  // Its end is signalled from inside Stop; the policy going static and the service
  // stopping both end it.
  const struct {
    const char *Name;
    bool ServiceStops;
  } Cases[] = {{"policy static", false}, {"service stopped", true}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Saved because the counter carries over from the case before.
    const unsigned Stops = Dhcp->Stops;
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
    ASSERT_TRUE(Dhcp->Running());
    if (Case.ServiceStops) {
      ASSERT_EQ(Stop(), EFI_SUCCESS);
    } else {
      ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
      // Both the protocol pointer and the child's handle are cleared, so nothing in the service
      // still refers to the destroyed child.
      EXPECT_EQ(Service()->Config2Context.Dhcp4, nullptr);
      EXPECT_EQ(Service()->Config2Context.Dhcp4Handle, nullptr);
      EXPECT_EQ(Service()->DefaultInterface->StationIp, 0u);
      ASSERT_EQ(Stop(), EFI_SUCCESS);
    }
    // Work put off by the signal inside Stop runs only now, after the child is gone. It must
    // neither stop nor release the child a second time, which the two checks below would show.
    RunDeferred();
    EXPECT_EQ(Dhcp->Stops, Stops + 1);
    EXPECT_EQ(Dhcp->Children(), 0u);
  }
  EXPECT_EQ(Dhcp->Destroyed, Dhcp->Created);
}

TEST_F(DhcpTest, AChildBoundAlreadyIsAppliedWithoutConfigureOrStart)
{
  Dhcp->ChildrenBound = true;
  Dhcp->Next.Options = {{6, Address(Ip(10, 9, 0, 53))}};
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(Service()->DefaultInterface->StationIp, kLeased);
  // Configuring or starting a child that is bound already would give up a lease that can be used
  // as it is.
  EXPECT_EQ(Dhcp->Configures, 0u);
  EXPECT_EQ(Dhcp->Starts, 0u);
  EXPECT_EQ(Dhcp->Children(), 1u) << "kept for the renewal";
  EXPECT_EQ(Dns(), std::vector<UINT32>{Ip(10, 9, 0, 53)});
}

TEST_F(DhcpTest, ThePolicyWaitsForADhcpServiceThatComesLater)
{
  Dhcp.reset();
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(Service()->Config2Context.Policy, (UINT32)Ip4Config2PolicyDhcp);
  // With no DHCPv4 service to ask, the policy is still accepted and the service keeps a watch for
  // one.
  EXPECT_NE(Service()->Config2Context.DhcpServiceWatch, nullptr);
  Dhcp = std::make_unique<Dhcp4Double>(Controller);
  // The install signals the watch, but the child is created in deferred work, so nothing runs
  // until this call.
  RunDeferred();
  ASSERT_TRUE(Dhcp->Running());
  // The watch has done its job once a child exists; left open, a further install could start a
  // second exchange.
  EXPECT_EQ(Service()->Config2Context.DhcpServiceWatch, nullptr);
  Dhcp->Complete();
  EXPECT_EQ(Service()->DefaultInterface->StationIp, kLeased);
}

TEST_F(DhcpTest, TheLeaseIsRenewedAtItsRenewalTimeKeepingTheAddressMeanwhile)
{
  struct Case {
    const char *Name;
    UINT32 LeaseTime;
    std::vector<std::pair<UINT8, Bytes>> Options;
    UINT64 Renewal; // seconds; 0 never
  };
  // Option 58 carries the renewal time in seconds, high byte first, and wins over the default of
  // half the lease, 120 / 2 = 60. A lease time with all bits set does not end, so no renewal is
  // planned.
  const Case Cases[] = {
      {"renewal time option", 120, {{58, {0, 0, 0, 30}}}, 30},
      {"half the lease", 120, {}, 60},
      {"infinite lease", 0xFFFFFFFFu, {}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
    Dhcp->Next.LeaseTime = C.LeaseTime;
    Dhcp->Next.Options = C.Options;
    Dhcp->Complete();
    IPV4_SERVICE_CONTEXT *IpSb = Service();
    IPV4_LINK_INTERFACE *Interface = IpSb->DefaultInterface;
    const unsigned Created = Dhcp->Created;
    const unsigned Renews = Dhcp->Renews;
    if (C.Renewal == 0) {
      EXPECT_EQ(Dhcp->Children(), 0u) << "nothing to renew: the child is released";
      Pass(3600 * kSecond);
      EXPECT_EQ(Dhcp->Created, Created) << "never renewed";
      EXPECT_EQ(Dhcp->Renews, Renews);
    } else {
      // Twice: each renewal's answer sets the time of the next.
      for (unsigned Round = 1; Round <= 2; Round++) {
        // Checks one second either side of the due time: for 30 seconds, nothing at 29 and a
        // renewal by 31. The wait in the second round counts from the answer to the first.
        Pass((C.Renewal - 1) * kSecond);
        EXPECT_EQ(Dhcp->Renews, Renews + Round - 1) << "not before its time";
        Pass(2 * kSecond);
        ASSERT_EQ(Dhcp->Renews, Renews + Round) << "the bound child asks its server";
        EXPECT_EQ(Dhcp->Created, Created) << "no new exchange";
        ASSERT_TRUE(Dhcp->Running());
        // The address stays in use while the renewal runs.
        EXPECT_EQ(IpSb->DefaultInterface, Interface);
        EXPECT_EQ(Interface->StationIp, kLeased);
        EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_CONFIGURED);
        Dhcp->Complete();
        // A renewal with the same address leaves the interface object alone, so children
        // configured on it are not disturbed.
        EXPECT_EQ(IpSb->DefaultInterface, Interface) << "the same address keeps the interface";
        EXPECT_EQ(Interface->StationIp, kLeased);
        EXPECT_EQ(Dhcp->Children(), 1u);
      }
    }
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
    EXPECT_EQ(Dhcp->Children(), 0u) << "a static policy releases the lease's child";
    ASSERT_EQ(Stop(), EFI_SUCCESS);
  }
}

// A server that refuses the renewal takes the lease back, and a lease that ends while its
// server is silent is no longer this host's: the address is given up and a new exchange
// runs at once.
TEST_F(DhcpTest, ARefusedOrEndedLeaseGivesUpItsAddressAndRunsANewExchange)
{
  for (const bool Refused : {true, false}) {
    SCOPED_TRACE(Refused ? "refused" : "ended");
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
    // The round before left another address in Next, so it is set back for the first exchange of
    // this one.
    Dhcp->Next.Address = kLeased;
    Dhcp->Complete();
    IPV4_SERVICE_CONTEXT *IpSb = Service();
    const unsigned Created = Dhcp->Created;
    ASSERT_EQ(IpSb->DefaultInterface->StationIp, kLeased);
    if (Refused) {
      // The scripted lease is 120 seconds, so the renewal falls due at 60 and has been asked for
      // by 61.
      Pass(61 * kSecond);
      ASSERT_EQ(Dhcp->Renews, 1u);
      Dhcp->Complete(false);
    } else {
      // The lease ends without a signal. At the renewal time the service finds the child unbound,
      // and starts afresh where it would have renewed.
      Dhcp->EndLease();
      Pass(61 * kSecond);
      EXPECT_EQ(Dhcp->Renews, 0u) << "an ended lease is not renewed";
    }
    EXPECT_EQ(Dhcp->Created, Created + 1);
    ASSERT_TRUE(Dhcp->Running());
    // A count of one, with one more created, shows that the old child went and the new one took
    // its place.
    EXPECT_EQ(Dhcp->Children(), 1u) << "the old child released";
    EXPECT_FALSE(IpSb->DefaultInterface->Configured);
    EXPECT_EQ(IpSb->DefaultInterface->StationIp, 0u);
    EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_STARTED);
    // A different address shows that the interface is set up from the new lease and not from what
    // was known of the old one.
    Dhcp->Next.Address = Ip(10, 9, 0, 66);
    Dhcp->Complete();
    EXPECT_EQ(IpSb->DefaultInterface->StationIp, Ip(10, 9, 0, 66));
    EXPECT_EQ(IpSb->State, (UINTN)IPV4_SERVICE_CONFIGURED);
    ASSERT_EQ(Stop(), EFI_SUCCESS);
    // The next round expects absolute counts of renewals, so this counter is put back to zero.
    Dhcp->Renews = 0;
  }
}

TEST_F(DhcpTest, APolicyChangeThatCannotRenewTheDefaultInterfaceChangesNothing)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  IPV4_LINK_INTERFACE *Before = Service()->DefaultInterface;
  const Bytes Stored = StoredVariable();
  // Makes an allocation fail inside the policy change, where the new default interface has to be
  // made.
  B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_OUT_OF_RESOURCES);
  // Cleared at once, so that the checks and the stop in the destructor run with a working pool.
  B().Faults().Clear();
  EXPECT_EQ(Service()->Config2Context.Policy, (UINT32)Ip4Config2PolicyStatic);
  EXPECT_EQ(Service()->DefaultInterface, Before);
  EXPECT_EQ(Dhcp->Created, 0u);
  // The stored policy is unchanged too, so a later start would not come up with a policy whose
  // setting was reported as failed.
  EXPECT_EQ(StoredVariable(), Stored);
}

TEST_F(DhcpTest, TheMediaComingBackRunsANewExchange)
{
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  Dhcp->Complete();
  IPV4_SERVICE_CONTEXT *IpSb = Service();
  // The 500-ms check sees the media gone, then back.
  Mnp->Ipv4Child()->MediaPresent = false;
  // One second spans two of the 500 ms checks, so the change is seen wherever in the period it
  // falls.
  Pass(kSecond);
  EXPECT_FALSE(IpSb->MediaPresent);
  EXPECT_EQ(Dhcp->Created, 1u) << "nothing while the cable is out";
  Mnp->Ipv4Child()->MediaPresent = true;
  Pass(kSecond);
  ASSERT_EQ(Dhcp->Created, 2u);
  ASSERT_TRUE(Dhcp->Running());
  EXPECT_TRUE(IpSb->Reconfiguring);
  // Taken while the new exchange runs. The old interface is still in place at this point and is
  // replaced when the lease arrives.
  IPV4_LINK_INTERFACE *Before = IpSb->DefaultInterface;
  Dhcp->Complete();
  // The address is the same as before, yet the interface changes, unlike after a renewal: this was
  // a new exchange under Reconfiguring.
  EXPECT_NE(IpSb->DefaultInterface, Before) << "the default interface is rebuilt";
  EXPECT_EQ(IpSb->DefaultInterface->StationIp, kLeased);
  EXPECT_FALSE(IpSb->Reconfiguring);
}

} // namespace

// ifconfig against a double of an interface's IPv4 service binding and IPv4
// configuration protocols: the hardware address as the field holds it, and a manual
// address the driver never confirms, on the manual clock.
#include "Network1Test.h"

#include <Protocol/Ip4Config2.h>
#include <Protocol/ServiceBinding.h>

#include <cstdio>
#include <cstring>

namespace Host::Test {
namespace {

// An interface: a service binding that makes no children and a configuration protocol
// whose manual address answers as the test says.
class InterfaceDouble {
public:
  InterfaceDouble()
  {
    Binding_.CreateChild = NoChild;
    Binding_.DestroyChild = NoChildToDestroy;
    Config_.Protocol = {SetData, GetData, RegisterDataNotify, UnregisterDataNotify};
    // The protocol functions receive only the protocol pointer, so this back pointer is how they
    // reach the counters and settings of this object.
    Config_.Self = this;
    Info.HwAddressSize = 6;
    // Fills the whole address array, not just the six bytes in use, so a test that raises
    // HwAddressSize still knows every byte: 0x10, 0x11 and on up to 0x2F at index 31.
    for (UINT8 Index = 0; Index < sizeof(Info.HwAddress.Addr); Index++) {
      Info.HwAddress.Addr[Index] = (UINT8)(0x10 + Index);
    }
    std::memcpy(Info.Name, u"eth0", sizeof(u"eth0"));
    // Handle_ starts null, so the call creates a new handle and puts both protocols on it. The
    // pointers handed over lead into this object, which must stay where it is until the destructor
    // uninstalls them.
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle_, &gEfiIp4ServiceBindingProtocolGuid, &Binding_,
                                                     &gEfiIp4Config2ProtocolGuid, &Config_.Protocol, nullptr),
              EFI_SUCCESS);
  }
  ~InterfaceDouble()
  {
    // Uninstalling matches on the interface pointers as well as the GUIDs, so these must be the
    // same pairs the constructor installed.
    gBS->UninstallMultipleProtocolInterfaces(Handle_, &gEfiIp4ServiceBindingProtocolGuid, &Binding_,
                                             &gEfiIp4Config2ProtocolGuid, &Config_.Protocol, nullptr);
  }

  // Read afresh at each GetData call, so a test can change it between two runs.
  EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
  UINT32 Policy = Ip4Config2PolicyStatic;
  // What a manual address set answers; EFI_NOT_READY leaves it to a notification that
  // never comes.
  EFI_STATUS ManualStatus = EFI_SUCCESS;
  unsigned ManualSets = 0;
  unsigned Registered = 0;
  unsigned Unregistered = 0;

private:
  // Protocol must stay the first member: Of casts a protocol pointer straight to a Record, which
  // holds only while both share one address.
  struct Record {
    EFI_IP4_CONFIG2_PROTOCOL Protocol;
    InterfaceDouble *Self;
  };
  static EFI_STATUS EFIAPI NoChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI NoChildToDestroy(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE) { return EFI_UNSUPPORTED; }
  static InterfaceDouble &Of(EFI_IP4_CONFIG2_PROTOCOL *This) { return *reinterpret_cast<Record *>(This)->Self; }

  static EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                                   VOID *Data)
  {
    InterfaceDouble &Self = Of(This);
    // Size is not checked here, so the caller must supply at least the four bytes of a policy.
    if (Type == Ip4Config2DataTypePolicy) {
      std::memcpy(&Self.Policy, Data, sizeof(Self.Policy));
      return EFI_SUCCESS;
    }
    if (Type == Ip4Config2DataTypeManualAddress) {
      // Counted before the answer is given, so refused and pending sets count too.
      Self.ManualSets++;
      return Self.ManualStatus;
    }
    // Other data types are accepted and dropped; GetData will not return them.
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                                   VOID *Data)
  {
    InterfaceDouble &Self = Of(This);
    const VOID *From = nullptr;
    UINTN Needed = 0;
    if (Type == Ip4Config2DataTypeInterfaceInfo) {
      From = &Self.Info;
      Needed = sizeof(Self.Info);
    } else if (Type == Ip4Config2DataTypePolicy) {
      From = &Self.Policy;
      Needed = sizeof(Self.Policy);
    } else {
      return EFI_NOT_FOUND;
    }
    // The usual two-call pattern: a null or short buffer gets the needed size back, and the caller
    // asks again with enough room.
    if (Data == nullptr || *Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    *Size = Needed;
    std::memcpy(Data, From, Needed);
    return EFI_SUCCESS;
  }
  // The event is neither kept nor signalled, so whoever waits on it can only leave by a timeout of
  // its own.
  static EFI_STATUS EFIAPI RegisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT)
  {
    Of(This).Registered++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI UnregisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT)
  {
    Of(This).Unregistered++;
    return EFI_SUCCESS;
  }

  EFI_HANDLE Handle_ = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL Binding_{};
  Record Config_{};
};

class IfconfigTest : public Network1Test {
protected:
  // As a member it is built after the Network1Test base and destroyed before it, so the protocols
  // come and go within the base's lifetime.
  InterfaceDouble Nic;
};

TEST_F(IfconfigTest, AHardwareAddressSizeIsPrintedAsTheFieldHoldsIt)
{
  const struct {
    UINT32 Size;
    // Addr holds 32 bytes, so a claimed size of 40 must still print 32 and not run on into the
    // fields behind it.
    size_t Printed;
  } Cases[] = {{6, 6}, {32, 32}, {40, 32}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Size);
    Nic.Info.HwAddressSize = Case.Size;
    EXPECT_EQ(Run({u"ifconfig", u"-l", u"eth0"}), SHELL_SUCCESS);
    const std::string Text = Out();
    const size_t Head = Text.find("mac addr     : ");
    ASSERT_NE(Head, std::string::npos) << Text;
    const size_t From = Head + std::strlen("mac addr     : ");
    // Cuts the line at the first CR or LF after the label, leaving just the address.
    const std::string Line = Text.substr(From, Text.find_first_of("\r\n", From) - From);
    std::string Expected;
    for (size_t Index = 0; Index < Case.Printed; Index++) {
      char Byte[4];
      std::snprintf(Byte, sizeof(Byte), "%02X", 0x10 + (unsigned)Index);
      // The separator goes before each byte but the first, so size 6 gives 10:11:12:13:14:15.
      Expected += (Index == 0 ? "" : ":") + std::string(Byte);
    }
    EXPECT_EQ(Line, Expected);
  }
}

TEST_F(IfconfigTest, AManualAddressNeverConfirmedFailsAfterFiveSeconds)
{
  Nic.ManualStatus = EFI_NOT_READY;
  const UINT64 Started = B().Clock().Now();
  EXPECT_EQ(Run({u"ifconfig", u"-s", u"eth0", u"static", u"10.9.0.2", u"255.255.255.0", u"10.9.0.1"}),
            SHELL_ACCESS_DENIED);
  EXPECT_EQ(Out(), "Failed to set address.\r\n");
  const UINT64 Waited = B().Clock().Now() - Started;
  // The clock counts in units of 100 ns: 50000000 is five seconds, and the limit below allows a
  // tenth of a second more.
  EXPECT_GE(Waited, 50000000u);
  EXPECT_LT(Waited, 51000000u);
  EXPECT_EQ(Nic.ManualSets, 1u);
  EXPECT_EQ(Nic.Registered, 1u);
  // One removal for the one registration, so the timeout path leaves no notification behind.
  EXPECT_EQ(Nic.Unregistered, 1u);

  // Confirmed at once: no wait at all.
  Nic.ManualStatus = EFI_SUCCESS;
  const UINT64 Again = B().Clock().Now();
  EXPECT_EQ(Run({u"ifconfig", u"-s", u"eth0", u"static", u"10.9.0.2", u"255.255.255.0", u"10.9.0.1"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "");
  // The bound is one second, well short of the five-second timeout.
  EXPECT_LT(B().Clock().Now() - Again, 10000000u);
}

} // namespace
} // namespace Host::Test

// A controller with managed network and ARP service-binding doubles, on which the
// IPv4 driver binding starts its service, and the stored configuration variable.
#pragma once

#include "TestLink.h"

#include "HiiConfigRouting.h"
#include "HiiDatabase.h"

#include "Config2.h"
#include "Delivery.h"

#include <Library/NetLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include <string>

namespace Host::Test {

// The controller: a device path (with a VLAN node when asked), the managed network and
// ARP service bindings; the HII database and configuration routing its form goes to.
class ServiceFixture : public FirmwareTest {
protected:
  explicit ServiceFixture(bool Vlan = false) : Dpc_(B()), Hii_(B()), Routing_(B())
  {
    EXPECT_EQ(LocateDeferredCallService(nullptr, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    gRT = B().RuntimeServices();
    Path_ = {0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}; // a hardware node, then
    if (Vlan) {
      Path_.insert(Path_.end(), {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 0x06, 0x00, 100, 0});
    }
    Path_.insert(Path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 0x04, 0x00});
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, Path_.data(), nullptr),
              EFI_SUCCESS);
    Mnp = std::make_unique<MnpServiceDouble>(Controller);
    Arp = std::make_unique<ArpDouble>(Controller);
    gIpv4DriverBinding.ImageHandle = gImageHandle;
    gIpv4DriverBinding.DriverBindingHandle = gImageHandle;
    Baseline_ = PoolBlocks();
  }
  ~ServiceFixture() override
  {
    RunDeferred();
    Arp.reset();
    Mnp.reset();
    gBS->UninstallMultipleProtocolInterfaces(Controller, &gEfiDevicePathProtocolGuid, Path_.data(), nullptr);
    gRT = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  EFI_STATUS Start() { return gIpv4DriverBinding.Start(&gIpv4DriverBinding, Controller, nullptr); }
  // As a disconnect does: the service is stopped through the handle whose protocol it
  // opened by driver, its managed network child.
  EFI_STATUS Stop(UINTN Count = 0, EFI_HANDLE *Children = nullptr)
  {
    EFI_HANDLE Handle = Service() != nullptr ? Service()->MnpChildHandle : Controller;
    return gIpv4DriverBinding.Stop(&gIpv4DriverBinding, Handle, Count, Children);
  }
  template <typename T> T *On(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface))) {
      return nullptr;
    }
    return static_cast<T *>(Interface);
  }
  IPV4_SERVICE_CONTEXT *Service()
  {
    auto *Binding = On<EFI_SERVICE_BINDING_PROTOCOL>(Controller, gEfiIp4ServiceBindingProtocolGuid);
    return Binding == nullptr ? nullptr : IPV4_SERVICE_FROM_BINDING(Binding);
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config2() { return On<EFI_IP4_CONFIG2_PROTOCOL>(Controller, gEfiIp4Config2ProtocolGuid); }

  // The stored configuration of the controller (MAC 02:00:00:00:00:01).
  static constexpr const CHAR16 *kVariable = u"020000000001";
  Bytes StoredVariable()
  {
    UINTN Size = 0;
    EFI_GUID Guid = gEfiIp4Config2ProtocolGuid;
    if (gRT->GetVariable(const_cast<CHAR16 *>(kVariable), &Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Data(Size);
    EXPECT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(kVariable), &Guid, nullptr, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  void Store(const Bytes &Data)
  {
    EFI_GUID Guid = gEfiIp4Config2ProtocolGuid;
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(kVariable), &Guid, IPV4_CONFIG2_VARIABLE_ATTRIBUTES, Data.size(),
                               const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
  // A variable of records {type, data} laid out as SaveStoredConfig writes them.
  static Bytes MakeVariable(const std::vector<std::pair<UINT32, Bytes>> &Records)
  {
    size_t Size = 4;
    for (const auto &Record : Records) {
      Size += 12 + Record.second.size();
    }
    Bytes Data(Size, 0);
    Data[2] = (UINT8)Records.size();
    size_t End = Size;
    for (size_t Index = 0; Index < Records.size(); Index++) {
      const Bytes &Item = Records[Index].second;
      End -= Item.size();
      std::memcpy(&Data[End], Item.data(), Item.size());
      UINT8 *Record = &Data[4 + 12 * Index];
      const UINT16 Offset = (UINT16)End;
      const UINT32 ItemSize = (UINT32)Item.size();
      std::memcpy(Record, &Offset, 2);
      std::memcpy(Record + 4, &ItemSize, 4);
      std::memcpy(Record + 8, &Records[Index].first, 4);
    }
    const UINT16 Checksum = (UINT16)~BlockChecksum(Data.data(), (UINT32)Data.size());
    std::memcpy(&Data[0], &Checksum, 2);
    return Data;
  }

  Host::DeferredCallService Dpc_;
  Host::HiiDatabase Hii_;
  Host::HiiConfigRouting Routing_;
  Bytes Path_;
  EFI_HANDLE Controller = nullptr;
  std::unique_ptr<MnpServiceDouble> Mnp;
  std::unique_ptr<ArpDouble> Arp;
  size_t Baseline_ = 0;
};

} // namespace Host::Test

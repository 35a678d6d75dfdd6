// The VLAN configuration of one network controller: EFI_VLAN_CONFIG_PROTOCOL on the
// controller, and one child handle per VLAN with the controller's path and a VLAN node,
// carrying the VLAN's managed network service binding (the other network drivers start
// on it) and no simple network of its own. The list of VLANs is a non-volatile variable
// named after the controller's MAC address, written at each change and read when the
// service starts; a list that is not well formed gives no VLANs.
#pragma once

#include <Uefi.h>
#include <Protocol/VlanConfig.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class Board;
class MnpService;

class VlanConfig {
public:
  struct Vlan {
    UINT16 Id = 0;
    UINT8 Priority = 0;
    EFI_HANDLE Handle = nullptr;
    std::vector<UINT8> Path;
    std::unique_ptr<MnpService> Service;
  };

  VlanConfig(Board &B, MnpService &Controller);
  ~VlanConfig();
  VlanConfig(const VlanConfig &) = delete;
  VlanConfig &operator=(const VlanConfig &) = delete;

  EFI_VLAN_CONFIG_PROTOCOL *Protocol() { return &Record_.Protocol; }
  // Makes the VLANs of the stored list.
  void Restore();
  // Takes a VLAN's handle away (its list entry stays); the status of a driver on it that
  // refuses to stop, the VLAN kept whole.
  EFI_STATUS TearDown(EFI_HANDLE Handle);
  Vlan *VlanOn(EFI_HANDLE Handle);
  MnpService *ServiceOn(EFI_HANDLE Handle);
  const std::list<Vlan> &Vlans() const { return Vlans_; }

  EFI_STATUS Set(UINT16 VlanId, UINT8 Priority);
  EFI_STATUS Find(const UINT16 *VlanId, UINT16 *NumberOfVlan, EFI_VLAN_FIND_DATA **Entries);
  EFI_STATUS Remove(UINT16 VlanId);

  // The variable's name: the MAC address in hexadecimal.
  std::u16string VariableName() const;

private:
  struct Record {
    EFI_VLAN_CONFIG_PROTOCOL Protocol;
    VlanConfig *Self;
  };

  static EFI_STATUS EFIAPI SetThunk(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority);
  static EFI_STATUS EFIAPI FindThunk(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId, UINT16 *NumberOfVlan,
                                     EFI_VLAN_FIND_DATA **Entries);
  static EFI_STATUS EFIAPI RemoveThunk(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId);

  Vlan *Named(UINT16 VlanId);
  EFI_STATUS MakeHandle(Vlan &V);
  EFI_STATUS Save();

  Board &Board_;
  MnpService &Controller_;
  Record Record_{};
  std::list<Vlan> Vlans_;
};

} // namespace Host

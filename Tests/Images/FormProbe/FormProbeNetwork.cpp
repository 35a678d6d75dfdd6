// The form probe's network form sets, each on a handle of its own whose device path is
// a hardware vendor node, the probe's MAC address node and, for one, a VLAN node.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include "FormProbeNetwork.h"
#include "FormProbeNetworkAForms.h"
#include "FormProbeNetworkBForms.h"
#include "FormProbeNetworkIds.h"
#include "FormProbeNetworkStrDefs.h"
#include "FormProbeNetworkVlanForms.h"

namespace {

#pragma pack(push, 1)
// Publishes several form sets, each from a table entry that holds its GUID, form package, device
// path and handle. For each entry the path is built first, then installed on a new handle, and the
// packages are added to that handle last. The nodes must lie back to back, hence the byte packing,
// because a reader steps from one to the next by the length in each header.
struct NETWORK_PROBE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  MAC_ADDR_DEVICE_PATH Mac;
  VLAN_DEVICE_PATH Vlan; // an end node when there is no VLAN
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

struct NETWORK_PROBE_SET {
  const EFI_GUID *Guid;
  const UINT8 *Forms;
  BOOLEAN WithVlan;
  NETWORK_PROBE_PATH Path;
  EFI_HANDLE Handle;
};

// The entries are static because the installed protocol points straight at Path. A null Handle
// makes the install create a new one.
NETWORK_PROBE_SET mSets[] = {
    {&kFormProbeNetworkSetGuidA, FormProbeNetworkAForms, FALSE, {}, nullptr},
    {&kFormProbeNetworkSetGuidB, FormProbeNetworkBForms, FALSE, {}, nullptr},
    {&kFormProbeNetworkSetGuidVlan, FormProbeNetworkVlanForms, TRUE, {}, nullptr},
};

VOID MakePath(NETWORK_PROBE_SET *Set)
{
  NETWORK_PROBE_PATH *Path = &Set->Path;
  ZeroBuffer(Path, sizeof(*Path));
  // Length is two bytes, low byte first; each node here is under 256 bytes, so the high byte stays
  // 0.
  Path->Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  Path->Vendor.Guid = *Set->Guid;
  Path->Mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}};
  CopyBuffer(Path->Mac.MacAddress.Addr, kFormProbeNetworkMac, sizeof(kFormProbeNetworkMac));
  Path->Mac.IfType = 1;
  // Without a VLAN the 4-byte end node overlays the start of Vlan, directly after the MAC node, so
  // a reader stops there and never reaches End.
  auto *Tail = (EFI_DEVICE_PATH_PROTOCOL *)&Path->Vlan;
  if (Set->WithVlan) {
    Path->Vlan.Header = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}};
    Path->Vlan.VlanId = kFormProbeNetworkVlan;
    Tail = &Path->End;
  }
  *Tail = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
}

} // namespace

EFI_STATUS PublishNetworkFormSets()
{
  for (NETWORK_PROBE_SET &Set : mSets) {
    MakePath(&Set);
    EFI_STATUS Status =
        gBS->InstallProtocolInterface(&Set.Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &Set.Path);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A null result takes the path off again, which also removes the handle, as nothing else was
    // installed on it here.
    if (AddHiiPackageList(Set.Guid, Set.Handle, FormProbeNetworkStrings, Set.Forms, nullptr) == nullptr) {
      gBS->UninstallProtocolInterface(Set.Handle, &gEfiDevicePathProtocolGuid, &Set.Path);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// VLAN configuration protocol: the VLANs of a network controller, listed, added and
// removed.
#pragma once

#include <Uefi.h>

// Declares the interface that manages the VLANs of one network controller. Set adds a VLAN or
// changes its priority, Find reports the configured ones as an array of EFI_VLAN_FIND_DATA, and
// Remove takes one out by its id. The id is what ties the three calls together.
#define EFI_VLAN_CONFIG_PROTOCOL_GUID                                                                                  \
  {                                                                                                                    \
    0x9E23D768, 0xD2F3, 0x4366,                                                                                        \
    {                                                                                                                  \
      0x9F, 0xC3, 0x3A, 0x7A, 0xBA, 0x86, 0x43, 0x74                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_VLAN_CONFIG_PROTOCOL EFI_VLAN_CONFIG_PROTOCOL;

// The largest VLAN id and priority.
#define MAX_VLAN_ID 4094
// The priority field of a VLAN tag has three bits, hence 0 to 7.
#define MAX_VLAN_PRIORITY 7

typedef struct {
  UINT16 VlanId;
  UINT8 Priority;
} EFI_VLAN_FIND_DATA;
// Two bytes of id, one of priority and one of padding; the size is also the stride of the array
// Find returns, so entry 3 starts at byte 12.
static_assert(sizeof(EFI_VLAN_FIND_DATA) == 4, "VLAN find data layout");

typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_SET)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority);
// VlanId NULL finds every VLAN; Entries is a pool array the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_FIND)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId, UINT16 *NumberOfVlan,
                                                 EFI_VLAN_FIND_DATA **Entries);
// Takes the id by value, unlike Find, where a pointer allows NULL.
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_REMOVE)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId);

struct _EFI_VLAN_CONFIG_PROTOCOL {
  EFI_VLAN_CONFIG_SET Set;
  EFI_VLAN_CONFIG_FIND Find;
  EFI_VLAN_CONFIG_REMOVE Remove;
};

inline constexpr EFI_GUID gEfiVlanConfigProtocolGuid = EFI_VLAN_CONFIG_PROTOCOL_GUID;

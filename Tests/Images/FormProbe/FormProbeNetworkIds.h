// Ids of the form probe's network form sets: platform-setup sets on handles whose device
// path carries one MAC address, two of them without a VLAN node and one with VLAN 100.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID kFormProbeNetworkSetGuidA = {
    0xC3A81F50, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
inline constexpr EFI_GUID kFormProbeNetworkSetGuidB = {
    0xC3A81F51, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};
inline constexpr EFI_GUID kFormProbeNetworkSetGuidVlan = {
    0xC3A81F52, 0x5D2E, 0x4B77, {0x9C, 0x14, 0x6A, 0x0E, 0x52, 0x3B, 0x71, 0x01}};

inline constexpr UINT8 kFormProbeNetworkMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
inline constexpr UINT16 kFormProbeNetworkVlan = 100;
constexpr EFI_FORM_ID kFormProbeNetworkForm = 0x5000;

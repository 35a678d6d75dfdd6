// Adapter information protocol: blocks of information about a network adapter, by type.
#pragma once

#include <Uefi/UefiTables.h>

// Gives a network driver a way to publish blocks of adapter data, each kind named by a GUID, so
// new kinds can be added without changing the interface. A caller can ask GetSupportedTypes which
// kinds the adapter knows, then pass one of those GUIDs to GetInformation and read the returned
// block as the matching structure. The block carries no tag of its own, so the GUID asked for is
// what tells the caller which layout to apply. SetInformation takes a block in the other
// direction.
#define EFI_ADAPTER_INFORMATION_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0xE5DD1403, 0xD622, 0xC24E,                                                                                        \
    {                                                                                                                  \
      0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02                                                                   \
    }                                                                                                                  \
  }

// Information type: the adapter's media (link) state.
#define EFI_ADAPTER_INFO_MEDIA_STATE_GUID                                                                              \
  {                                                                                                                    \
    0xD7C74207, 0xA831, 0x4A26,                                                                                        \
    {                                                                                                                  \
      0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6                                                                   \
    }                                                                                                                  \
  }

// Declared ahead of its body because the function types below take a pointer to it.
typedef struct _EFI_ADAPTER_INFORMATION_PROTOCOL EFI_ADAPTER_INFORMATION_PROTOCOL;

// EFI_SUCCESS: media present; EFI_NO_MEDIA: absent; EFI_NOT_READY: not yet known.
typedef struct {
  // The link state is data in the block, separate from the status that GetInformation returns: a
  // call can succeed and deliver EFI_NO_MEDIA here.
  EFI_STATUS MediaState;
} EFI_ADAPTER_INFO_MEDIA_STATE;

// The block is a new pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      const EFI_GUID *InformationType, VOID **InformationBlock,
                                                      UINTN *InformationBlockSize);
// Here the size is passed by value and the block is const, since both are inputs; GetInformation
// takes pointers to fill in instead.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_SET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      const EFI_GUID *InformationType, const VOID *InformationBlock,
                                                      UINTN InformationBlockSize);
// The type list is a new pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                                 EFI_GUID **InfoTypesBuffer,
                                                                 UINTN *InfoTypesBufferCount);

// Callers reach the functions by their offset in this table, so the order of the members is part
// of the binary interface.
struct _EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};

// The macro is only an initializer; this object has an address, which the InformationType
// parameters and protocol lookups need.
inline constexpr EFI_GUID gEfiAdapterInformationProtocolGuid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiAdapterInfoMediaStateGuid = EFI_ADAPTER_INFO_MEDIA_STATE_GUID;

// Further information types: network boot capabilities, the SAN MAC address and UNDI
// IPv6 support.
typedef struct {
  // The first five flags tell what the adapter is able to do; the three ending in Boot tell how it
  // is currently set up to boot.
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
} EFI_ADAPTER_INFO_NETWORK_BOOT;

typedef struct {
  // A 6-byte Ethernet address leaves 26 bytes over, and no field here gives the length in use.
  UINT8 Addr[32];
} EFI_ADAPTER_INFO_SAN_MAC_ADDRESS;

typedef struct {
  BOOLEAN Ipv6Support;
} EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT;

inline constexpr EFI_GUID gEfiAdapterInfoNetworkBootGuid = {
    0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};
inline constexpr EFI_GUID gEfiAdapterInfoSanMacAddressGuid = {
    0x114DA5EF, 0x2CF1, 0x4E12, {0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9}};
inline constexpr EFI_GUID gEfiAdapterInfoUndiIpv6SupportGuid = {
    0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};

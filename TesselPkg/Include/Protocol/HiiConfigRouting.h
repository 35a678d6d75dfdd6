// HII configuration routing protocol: moves configuration strings between callers and
// the drivers that own the variable stores, and converts them to and from byte blocks.
//
// A configuration string names its store with a header, GUID=<32 hex digits, the
// GUID's bytes in memory order>&NAME=<4 hex digits per name character>&PATH=<2 hex
// digits per device-path byte, end node included>, followed by elements:
// &OFFSET=<number>&WIDTH=<number> in a request, plus &VALUE=<number> in a response.
// Numbers are written most significant digit first, so a VALUE holds the lowest
// addressed byte of its field in its last two digits. &ALTCFG=<number> after a header
// marks a section of default values. Several strings chain with '&' before each GUID=.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DevicePath.h>

#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID                                                                           \
  {                                                                                                                    \
    0x587E72D7, 0xCC50, 0x4F79,                                                                                        \
    {                                                                                                                  \
      0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_HII_CONFIG_ROUTING_PROTOCOL EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Request: one or more configuration requests; each goes to the driver whose handle
// carries the header's device path. Results: a new pool string of the answers, '&'
// between them. Progress: the terminator on success, else where the failure lies.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                                   const CHAR16 **Progress, CHAR16 **Results);
// Results: every configuration every driver holds, as one new pool string.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CHAR16 **Results);
// Configuration: one or more responses, each handed to the driver that owns it.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 const CHAR16 *Configuration, const CHAR16 **Progress);
// The response to ConfigRequest with the values read from Block; Config is new pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *ConfigRequest, const UINT8 *Block,
                                                    const UINTN BlockSize, CHAR16 **Config, const CHAR16 **Progress);
// The values of ConfigResp written into Block. On EFI_BUFFER_TOO_SMALL (Block NULL and
// *BlockSize 0 asks for the size) *BlockSize is the size needed and Block is untouched;
// on success it is the largest index written.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                                    const CHAR16 **Progress);
// The section of ConfigResp for the store named by Guid, Name (the plain name) and
// DevicePath (each NULL matches any) and the default id AltCfgId (NULL: the current
// values), as a new pool string: the section's header followed by its elements.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                                const EFI_GUID *Guid, const CHAR16 *Name,
                                                const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                                CHAR16 **AltCfgResp);

struct _EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};

inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;

// Identifiers of the IPv4 configuration form, shared by the driver and its form
// generator, and the form's buffer store.
#pragma once

#include <Uefi.h>

// Fixes the values on which the form and the code behind it must agree: GUIDs, store and question
// identifiers, text limits and the byte layout of the store. Questions address the store by byte
// offset, so the structure is packed and its layout is checked at compile time.
#define IP4_CONFIG2_FORM_SET_GUID                                                                                      \
  {                                                                                                                    \
    0x9B942747, 0x154E, 0x4D29,                                                                                        \
    {                                                                                                                  \
      0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B                                                                   \
    }                                                                                                                  \
  }
// Inline, so the files that include this header share one object; the macro serves where an
// initializer is needed.
inline constexpr EFI_GUID gIp4Config2FormSetGuid = IP4_CONFIG2_FORM_SET_GUID;

// The vendor node of the form's device path.
#define IP4_CONFIG2_DRIVER_GUID                                                                                        \
  {                                                                                                                    \
    0x9FB1A1F3, 0x3B71, 0x4324,                                                                                        \
    {                                                                                                                  \
      0xB3, 0x9A, 0x74, 0x5C, 0xBB, 0x01, 0x5F, 0xFF                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gIp4Config2DriverGuid = IP4_CONFIG2_DRIVER_GUID;

#define IP4_CONFIG2_VARSTORE_NAME "IP4_CONFIG2_IFR_NVDATA"

inline constexpr UINT16 kIp4Config2VarStoreId = 1;
inline constexpr UINT16 kIp4Config2FormId = 1;
// The form set's class and subclass.
inline constexpr UINT16 kIp4Config2FormClass = 4;
inline constexpr UINT16 kIp4Config2FormSubClass = 3;

// Question identifiers must differ from one another: the form's suppression conditions name a
// question by its identifier alone.
#define KEY_ENABLE 0x100
#define KEY_DHCP_ENABLE 0x101
#define KEY_LOCAL_IP 0x102
#define KEY_SUBNET_MASK 0x103
#define KEY_GATE_WAY 0x104
#define KEY_DNS 0x105
#define KEY_SAVE_CHANGES 0x106

#define IP4_TEXT_CHARS 16
#define IP4_DNS_TEXT_CHARS 255
#define IP4_TEXT_MIN_CHARS 7

#pragma pack(push, 1)
typedef struct {
  // The flags take one byte each, so the first text starts at offset 2.
  UINT8 ConfiguredFlag;
  UINT8 DhcpFlag;
  CHAR16 AddressText[IP4_TEXT_CHARS];
  CHAR16 MaskText[IP4_TEXT_CHARS];
  CHAR16 GatewayText[IP4_TEXT_CHARS];
  CHAR16 DnsText[IP4_DNS_TEXT_CHARS];
} IP4_CONFIG2_IFR_NVDATA;
#pragma pack(pop)
// Two flag bytes, three texts of 32 bytes and one of 510: 2 + 96 + 510 = 608.
static_assert(sizeof(IP4_CONFIG2_IFR_NVDATA) == 608, "form store layout");
// 2 + 16 characters of 2 bytes = 34; the next two offsets add 32 each.
static_assert(OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, MaskText) == 34, "form store layout");
static_assert(OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, GatewayText) == 66, "form store layout");
static_assert(OFFSET_OF(IP4_CONFIG2_IFR_NVDATA, DnsText) == 98, "form store layout");

// IPsec2 protocol: the hook through which an IP driver hands each datagram for
// inbound or outbound IPsec processing.
#pragma once

#include <Uefi.h>

// Connects an IP driver to IPsec processing. For each datagram the driver passes the header, the
// options or extension headers, the fragment table and the direction, and the protocol may change
// them in place or hand back others. That is why most parameters are pointers to the caller's own
// variables, which the driver must read again after the call.
#define EFI_IPSEC2_PROTOCOL_GUID                                                                                       \
  {                                                                                                                    \
    0xA3979E64, 0xACE8, 0x4DDC,                                                                                        \
    {                                                                                                                  \
      0xBC, 0x07, 0x4D, 0x66, 0xB8, 0xFD, 0x09, 0x77                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_IPSEC2_PROTOCOL EFI_IPSEC2_PROTOCOL;

typedef enum { EfiIPsecInBound, EfiIPsecOutBound } EFI_IPSEC_TRAFFIC_DIR;

// Has the same members and 16-byte size as the IPv4 driver's fragment entry, yet is a separate
// type.
typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IPSEC_FRAGMENT_DATA;
static_assert(sizeof(EFI_IPSEC_FRAGMENT_DATA) == 16, "IPsec fragment layout");

// For IPv4 the extension headers are the header's options. The fragment table may be
// replaced by one the protocol allocates; RecycleSignal is signalled when it is done with.
typedef EFI_STATUS(EFIAPI *EFI_IPSEC_PROCESSEXT)(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                                 VOID *IpHead, UINT8 *LastHead, VOID **ExtHdrs, UINT32 *ExtHdrsLen,
                                                 EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                                                 EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT *RecycleSignal);
// The parameter types are the same as those of ProcessExt, so the compiler would not notice if the
// two were exchanged; only the member order below keeps them apart.
typedef EFI_STATUS(EFIAPI *EFI_IPSEC_PROCESS)(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                              VOID *IpHead, UINT8 *LastHead, VOID **OptionsBuffer,
                                              UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
                                              UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                              EFI_EVENT *RecycleSignal);

// The last two members are data, not functions: a driver can test DisabledFlag directly before it
// makes a call. The event occupies offset 16, which puts the flag at 24.
struct _EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  EFI_IPSEC_PROCESS Process;
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
static_assert(OFFSET_OF(EFI_IPSEC2_PROTOCOL, DisabledFlag) == 24, "IPsec2 protocol layout");

inline constexpr EFI_GUID gEfiIpSec2ProtocolGuid = EFI_IPSEC2_PROTOCOL_GUID;

// Network address and media routines: ones'-complement checksums, IPv4 mask and unicast
// tests, IPv6 address classes, strict address text, and media detection through a
// network interface's simple network or adapter information protocol.
//
// IPv4 addresses and masks are UINT32 values in host order (a /24 mask is 0xFFFFFF00);
// IPv6 addresses are 16 bytes in network order. Checksums are returned uncomplemented.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleNetwork.h>

// Ipv4MaskLength's answer for a mask that is not a prefix mask.
#define IP4_MASK_NOT_PREFIX 33

// Time-outs of DetectMediaWithTimeout are in 100 ns units; the media state is read
// again every poll interval (0.1 s).
#define MEDIA_STATE_POLL_INTERVAL 1000000ULL

UINT16 EFIAPI BlockChecksum(const UINT8 *Bulk, UINT32 Len);
UINT16 EFIAPI AddChecksum16(UINT16 Checksum1, UINT16 Checksum2);

INTN EFIAPI Ipv4MaskLength(UINT32 NetMask);
BOOLEAN EFIAPI IsUnicastIpv4(UINT32 Ip, UINT32 NetMask);
BOOLEAN EFIAPI IsUnspecifiedIpv6(const EFI_IPv6_ADDRESS *Ip6);
BOOLEAN EFIAPI IsLinkLocalIpv6(const EFI_IPv6_ADDRESS *Ip6);

// EFI_SUCCESS only when the whole text is one address without a prefix length.
EFI_STATUS EFIAPI TextToIpv4(const CHAR16 *String, EFI_IPv4_ADDRESS *Ip4Address);
EFI_STATUS EFIAPI TextToIpv6(const CHAR16 *String, EFI_IPv6_ADDRESS *Ip6Address);

// The handle carrying the simple network protocol for ServiceHandle: the handle itself
// or the nearest one towards the root of its device path; NULL when there is none.
EFI_HANDLE EFIAPI FindSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);
// Media presence through the simple network protocol. The interface is brought through
// initialisation when its mode does not show media, and is left in the state it was
// found in (re-initialised with its receive filters when it was initialized); when it
// cannot be returned to that state the call fails.
EFI_STATUS EFIAPI DetectMediaBySnp(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent);
// The link state through the adapter information protocol (EFI_SUCCESS, EFI_NO_MEDIA or
// EFI_NOT_READY in *MediaState), read again every poll interval up to Timeout while it
// is EFI_NOT_READY; falls back to DetectMediaBySnp when the adapter cannot tell.
EFI_STATUS EFIAPI DetectMediaWithTimeout(EFI_HANDLE ServiceHandle, UINT64 Timeout, EFI_STATUS *MediaState);

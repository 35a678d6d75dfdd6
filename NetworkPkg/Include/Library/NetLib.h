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

// ---------------------------------------------------------------------------------------
// Network utilities shared by the network drivers.

#include <Protocol/HiiConfigAccess.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>

// 1 to 5: the class (A to E) of an IPv4 address in host order.
INTN EFIAPI AddressClassOf(UINT32 Address);
// A seed from the real-time clock and the monotonic count.
UINT32 EFIAPI MakeRandomSeed(VOID);

// The first entry, unlinked with its links cleared; NULL for an empty list.
LIST_LINK *EFIAPI ListTakeHead(LIST_LINK *Head);
// Links NewEntry immediately before PrevEntry.
VOID EFIAPI ListInsertAhead(LIST_LINK *PrevEntry, LIST_LINK *NewEntry);
typedef EFI_STATUS(EFIAPI *LIST_ENTRY_DESTROY)(LIST_LINK *Entry, VOID *Context);
// Calls Destroy on the entries until a pass leaves the length unchanged; the length left
// goes to ListLength.
EFI_STATUS EFIAPI DestroyListEntries(LIST_LINK *List, LIST_ENTRY_DESTROY Destroy, VOID *Context, UINTN *ListLength);
BOOLEAN EFIAPI HandleInList(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE *Handles);

// A key/value map whose items are recycled, allocated 64 at a time.
typedef struct {
  LIST_LINK Used;
  LIST_LINK Recycled;
  UINTN Count;
} KEY_VALUE_MAP;

typedef struct {
  LIST_LINK Link;
  VOID *Key;
  VOID *Value;
} KEY_VALUE_ITEM;

#define KEY_VALUE_MAP_BATCH 64

typedef EFI_STATUS(EFIAPI *KEY_VALUE_MAP_CALLBACK)(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Arg);

VOID EFIAPI KeyValueMapInit(KEY_VALUE_MAP *Map);
VOID EFIAPI KeyValueMapClean(KEY_VALUE_MAP *Map);
BOOLEAN EFIAPI KeyValueMapIsEmpty(const KEY_VALUE_MAP *Map);
EFI_STATUS EFIAPI KeyValueMapAppend(KEY_VALUE_MAP *Map, VOID *Key, VOID *Value);
BOOLEAN EFIAPI NetItemInMap(const KEY_VALUE_MAP *Map, const KEY_VALUE_ITEM *Item);
KEY_VALUE_ITEM *EFIAPI KeyValueMapFind(const KEY_VALUE_MAP *Map, const VOID *Key);
// The item's key; an item not on the map is an assertion and changes nothing (NULL).
VOID *EFIAPI KeyValueMapRemove(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID **Value);
// The first item's key; an empty map is an assertion and changes nothing (NULL).
VOID *EFIAPI KeyValueMapTakeHead(KEY_VALUE_MAP *Map, VOID **Value);
EFI_STATUS EFIAPI KeyValueMapForEach(KEY_VALUE_MAP *Map, KEY_VALUE_MAP_CALLBACK CallBack, VOID *Arg);

// A child of the controller's service binding ServiceBindingGuid, and its removal.
EFI_STATUS EFIAPI SpawnServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                    EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI ReapServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                   EFI_HANDLE ChildHandle);

// Publishes a form on a new child handle (*ChildHandle) of Controller: ParentPath with a
// vendor node of VendorGuid (*VendorPath, the caller's to free), that path and
// ConfigAccess installed on the child, and Controller's ParentProtocol opened by the
// child for Image. What a failure leaves made stays for the caller's withdraw; a child
// that could not be installed is NULL.
EFI_STATUS EFIAPI PublishFormChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                                   const EFI_GUID *VendorGuid, const EFI_GUID *ParentProtocol,
                                   EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigAccess, EFI_DEVICE_PATH_PROTOCOL **VendorPath,
                                   EFI_HANDLE *ChildHandle);

// The VLAN id of the controller's device path; 0 for none.
UINT16 EFIAPI VlanIdOfController(EFI_HANDLE ServiceHandle);
// The controller's current MAC address, through its simple network protocol or else a
// temporary managed-network child; an address longer than EFI_MAC_ADDRESS is refused.
EFI_STATUS EFIAPI ReadMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);
// "001122AABBCC", and "\0064" after it on VLAN 100: a pool text for the caller to free.
EFI_STATUS EFIAPI BuildMacAddressString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16 **MacString);
// The controller that opened ProtocolGuid of Handle BY_DRIVER; NULL for none.
EFI_HANDLE EFIAPI FindNicHandle(EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid);

// Disconnects this image's drivers from every controller and takes their bindings and
// names away; a controller still managed after its disconnect stops it with that status.
EFI_STATUS EFIAPI UnloadNetworkDriver(EFI_HANDLE ImageHandle);

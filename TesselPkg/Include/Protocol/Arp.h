// Address resolution protocol: per station address, a cache of software-to-hardware
// address mappings and requests that resolve them on the wire.
#pragma once

#include <Uefi.h>

// Describes ARP as UEFI network drivers offer it: a service binding protocol, found by the first
// GUID, creates child instances, and each child carries the ARP protocol found by the second. A
// new child must be given its station address through Configure before the cache and request
// functions work. After that, Request looks up or resolves an address, and the other calls inspect
// or change the cache.
#define EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0xF44C00EE, 0x1F2C, 0x4A00,                                                                                        \
    {                                                                                                                  \
      0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3                                                                   \
    }                                                                                                                  \
  }

#define EFI_ARP_PROTOCOL_GUID                                                                                          \
  {                                                                                                                    \
    0xF4B427BB, 0xBA21, 0x4F16,                                                                                        \
    {                                                                                                                  \
      0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_ARP_PROTOCOL EFI_ARP_PROTOCOL;

// One cache entry as Find returns it: this header, then the software address
// (SwAddressLength bytes) and the hardware address (HwAddressLength bytes).
#pragma pack(1)
typedef struct {
  // An IPv4 entry on Ethernet needs 12 + 4 + 6 = 22 bytes, so sizeof does not reach the next
  // entry; step through the result by the EntryLength that Find returns.
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 SwAddressLength;
  UINT8 HwAddressLength;
} EFI_ARP_FIND_DATA;
#pragma pack()
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12, "ARP find data layout");

// Unlike the find data this is not packed: 2 + 1 bytes and 5 of padding put the pointer at offset
// 8, and 4 bytes of tail padding bring the size to 32.
typedef struct {
  UINT16 SwAddressType; // EtherType of the protocol, 0x0800 for IPv4
  UINT8 SwAddressLength;
  VOID *StationAddress;
  // One second is 10,000,000 units, so 32 bits hold about 429 seconds at most.
  UINT32 EntryTimeOut; // 100 ns units; 0 for the default
  UINT32 RetryCount;   // 0 for the default
  UINT32 RetryTimeOut; // 100 ns units; 0 for the default
} EFI_ARP_CONFIG_DATA;
static_assert(OFFSET_OF(EFI_ARP_CONFIG_DATA, StationAddress) == 8, "ARP configuration layout");
static_assert(sizeof(EFI_ARP_CONFIG_DATA) == 32, "ARP configuration layout");

// A NULL ConfigData resets the instance, after which it must be configured again.
typedef EFI_STATUS(EFIAPI *EFI_ARP_CONFIGURE)(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
// A DenyFlag of TRUE makes an entry that blocks the address. A TimeoutValue of 0 makes the entry
// static. With Overwrite FALSE an existing entry is kept and the call fails.
typedef EFI_STATUS(EFIAPI *EFI_ARP_ADD)(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress,
                                        VOID *TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
// BySwAddress tells whether AddressBuffer holds a software or a hardware address; a NULL
// AddressBuffer matches any address.
typedef EFI_STATUS(EFIAPI *EFI_ARP_FIND)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer,
                                         UINT32 *EntryLength, UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                         BOOLEAN Refresh);
typedef EFI_STATUS(EFIAPI *EFI_ARP_DELETE)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
// Drops dynamic entries; static ones stay until Delete removes them.
typedef EFI_STATUS(EFIAPI *EFI_ARP_FLUSH)(EFI_ARP_PROTOCOL *This);
// On a cache hit the address is filled in at once. Otherwise the call returns EFI_NOT_READY and
// ResolvedEvent is signaled later, so the TargetHwAddress buffer must stay valid until then.
typedef EFI_STATUS(EFIAPI *EFI_ARP_REQUEST)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                            VOID *TargetHwAddress);
// Takes the same address and event that were given to Request, to identify which pending request
// to abort.
typedef EFI_STATUS(EFIAPI *EFI_ARP_CANCEL)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

struct _EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE Configure;
  EFI_ARP_ADD Add;
  EFI_ARP_FIND Find;
  EFI_ARP_DELETE Delete;
  EFI_ARP_FLUSH Flush;
  EFI_ARP_REQUEST Request;
  EFI_ARP_CANCEL Cancel;
};
static_assert(sizeof(EFI_ARP_PROTOCOL) == 7 * sizeof(VOID *), "ARP protocol layout");

inline constexpr EFI_GUID gEfiArpServiceBindingProtocolGuid = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiArpProtocolGuid = EFI_ARP_PROTOCOL_GUID;

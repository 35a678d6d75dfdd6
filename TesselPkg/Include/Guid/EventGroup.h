// Well-known event groups.
#pragma once

#include <Uefi/UefiBaseType.h>

// An event created in one of these groups is signalled together with the group's other events.
// Firmware matches the values, so a changed digit would leave a handler uncalled without any
// error.
#define EFI_EVENT_GROUP_EXIT_BOOT_SERVICES {0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}}
#define EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE {0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}}
#define EFI_EVENT_GROUP_MEMORY_MAP_CHANGE {0x78BEE926, 0x692F, 0x48FD, {0x9E, 0xDB, 0x01, 0x42, 0x2E, 0xF0, 0xD7, 0xAB}}
#define EFI_EVENT_GROUP_READY_TO_BOOT {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}}
// Signalled after the ready-to-boot group, for work that must see the results of those handlers.
#define EFI_EVENT_GROUP_AFTER_READY_TO_BOOT {0x3A2A00AD, 0x98B9, 0x4CDF, {0xA4, 0x78, 0x70, 0x27, 0x77, 0xF1, 0xC1, 0x0B}}
#define EFI_EVENT_GROUP_RESET_SYSTEM {0x62DA6A56, 0x13FB, 0x485A, {0xA8, 0xDA, 0xA3, 0xDD, 0x79, 0x12, 0xCB, 0x6B}}

// Each image has its own copy of these constants, so GUIDs that cross images must be compared by
// value, not by address.
inline constexpr EFI_GUID gEfiEventExitBootServicesGuid = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
inline constexpr EFI_GUID gEfiEventVirtualAddressChangeGuid = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
inline constexpr EFI_GUID gEfiEventMemoryMapChangeGuid = EFI_EVENT_GROUP_MEMORY_MAP_CHANGE;
inline constexpr EFI_GUID gEfiEventReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
inline constexpr EFI_GUID gEfiEventAfterReadyToBootGuid = EFI_EVENT_GROUP_AFTER_READY_TO_BOOT;
inline constexpr EFI_GUID gEfiEventResetSystemGuid = EFI_EVENT_GROUP_RESET_SYSTEM;

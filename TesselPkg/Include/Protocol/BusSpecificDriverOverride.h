// Bus specific driver override protocol: drivers a bus prefers for a controller.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct _EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;

// Gives the next driver image handle after *DriverImageHandle (NULL: the first);
// EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This,
                                                                        EFI_HANDLE *DriverImageHandle);

struct _EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};

inline constexpr EFI_GUID gEfiBusSpecificDriverOverrideProtocolGuid = {
    0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}};

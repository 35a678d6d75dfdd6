// Shared state of the GUID name tables and the protocol dumps.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Library/HandleParsingLib.h>

// Handle of the library's string package; NULL until EnsureHandleParsingStrings
// registers it.
extern EFI_HII_HANDLE mHandleParsingHiiHandle;

// A string of the library's package in the best language, as a new pool copy; NULL
// when the package or the string is missing.
CHAR16 *HandleParsingString(EFI_STRING_ID StringId);

// The dump functions of the name table.
CHAR16 *EFIAPI LoadedImageProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DevicePathProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI LoadedImageDevicePathProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI BusSpecificDriverOverrideProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DriverEfiVersionProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI TxtOutProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI GraphicsOutputProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI EdidDiscoveredProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI EdidActiveProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI BlockIoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI PciRootBridgeIoDumpInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI PciIoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI UsbIoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DebugSupportProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI AdapterInformationDumpInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI FirmwareManagementDumpInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI PartitionInfoProtocolDump(EFI_HANDLE TheHandle, BOOLEAN Verbose);

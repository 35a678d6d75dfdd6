// GUID names: the name tables, lookups both ways, registration of new names, and the
// name and text routines the dumps and the driver-model commands share.
#include "HandleParsingInternal.h"
#include "UefiHandleParsingLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Guid/Gpt.h>
#include <Guid/ShellGuidNames.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FixedSettings.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/Arp.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/DiskIo.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/HiiString.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/IpSec2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UnicodeCollation.h>
#include <Protocol/UsbIo.h>
#include <Protocol/VlanConfig.h>

// The emulation names take part in lookups (TRUE in the shell image).
FIXED_SETTING_DEFAULT(BOOLEAN, ShellIncludeEmulationGuidNames, TRUE);

// Handle of the string package list that holds the names. Null means not registered yet;
// EnsureHandleParsingStrings fills it on first use and ReleaseGuidNameState clears it. It lies
// outside the unnamed namespace, so other sources of the library can link to it.
EFI_HII_HANDLE mHandleParsingHiiHandle = nullptr;

namespace {

// Identifies this library's package list when it is added to the HII database.
constexpr EFI_GUID mHandleParsingHiiGuid = {
    0xB8969637, 0x81DE, 0x43AF, {0xBC, 0x9A, 0x24, 0xD9, 0x89, 0x13, 0xF2, 0xF6}};

// Each row links a string ID, a GUID and an optional dump routine; null means that no dump routine
// is attached. Searches go from top to bottom and stop at the first match, so order matters where
// a GUID or a string ID occurs twice. The SMM GUIDs return further down under MM string IDs: a
// lookup by GUID yields the SMM row, while either name leads to the same GUID. The last row, with
// a null GUID, ends the table for FindInTable.
constexpr GUID_NAME_ENTRY mGuidNameTable[] = {
    {STR_GN_LOADED_IMAGE, &gEfiLoadedImageProtocolGuid, LoadedImageProtocolDump},
    {STR_GN_DEVICE_PATH, &gEfiDevicePathProtocolGuid, DevicePathProtocolDump},
    {STR_GN_IMAGE_DEVICE_PATH, &gEfiLoadedImageDevicePathProtocolGuid, LoadedImageDevicePathProtocolDump},
    {STR_GN_DEVICE_PATH_UTILITIES, &gEfiDevicePathUtilitiesProtocolGuid, nullptr},
    {STR_GN_DEVICE_PATH_TO_TEXT, &gEfiDevicePathToTextProtocolGuid, nullptr},
    {STR_GN_DEVICE_PATH_FROM_TEXT, &gEfiDevicePathFromTextProtocolGuid, nullptr},
    {STR_GN_DEVICE_PATH_PCANSI, &gEfiPcAnsiGuid, nullptr},
    {STR_GN_DEVICE_PATH_VT100, &gEfiVT100Guid, nullptr},
    {STR_GN_DEVICE_PATH_VT100_PLUS, &gEfiVT100PlusGuid, nullptr},
    {STR_GN_DEVICE_PATH_VTUTF8, &gEfiVTUTF8Guid, nullptr},
    {STR_GN_DRIVER_BINDING, &gEfiDriverBindingProtocolGuid, nullptr},
    {STR_GN_PLATFORM_OVERRIDE, &gEfiPlatformDriverOverrideProtocolGuid, nullptr},
    {STR_GN_BUS_SPECIFIC_DRIVER_OVERRIDE, &gEfiBusSpecificDriverOverrideProtocolGuid,
     BusSpecificDriverOverrideProtocolDump},
    {STR_GN_DRIVER_DIAGNOSTICS, &gEfiDriverDiagnosticsProtocolGuid, nullptr},
    {STR_GN_DRIVER_DIAGNOSTICS2, &gEfiDriverDiagnostics2ProtocolGuid, nullptr},
    {STR_GN_COMPONENT_NAME, &gEfiComponentNameProtocolGuid, nullptr},
    {STR_GN_COMPONENT_NAME2, &gEfiComponentName2ProtocolGuid, nullptr},
    {STR_GN_PLATFORMTO_DRIVER_CONFIGURATION, &gEfiPlatformToDriverConfigurationProtocolGuid, nullptr},
    {STR_GN_SUPPORTED_EFI_SPEC_VERSION, &gEfiDriverSupportedEfiVersionProtocolGuid, DriverEfiVersionProtocolDump},
    {STR_GN_SIMPLE_TEXT_IN, &gEfiSimpleTextInProtocolGuid, nullptr},
    {STR_GN_SIMPLE_TEXT_IN_EX, &gEfiSimpleTextInputExProtocolGuid, nullptr},
    {STR_GN_SIMPLE_TEXT_OUT, &gEfiSimpleTextOutProtocolGuid, TxtOutProtocolDump},
    {STR_GN_SIMPLE_POINTER, &gEfiSimplePointerProtocolGuid, nullptr},
    {STR_GN_ABSOLUTE_POINTER, &gEfiAbsolutePointerProtocolGuid, nullptr},
    {STR_GN_SERIAL_IO, &gEfiSerialIoProtocolGuid, nullptr},
    {STR_GN_GRAPHICS_OUTPUT, &gEfiGraphicsOutputProtocolGuid, GraphicsOutputProtocolDump},
    {STR_GN_EDIDDISCOVERED, &gEfiEdidDiscoveredProtocolGuid, EdidDiscoveredProtocolDump},
    {STR_GN_EDIDACTIVE, &gEfiEdidActiveProtocolGuid, EdidActiveProtocolDump},
    {STR_GN_EDIDOVERRIDE, &gEfiEdidOverrideProtocolGuid, nullptr},
    {STR_GN_CONSOLE_IN, &gEfiConsoleInDeviceGuid, nullptr},
    {STR_GN_CONSOLE_OUT, &gEfiConsoleOutDeviceGuid, nullptr},
    {STR_GN_STD_ERR, &gEfiStandardErrorDeviceGuid, nullptr},
    {STR_GN_LOAD_FILE, &gEfiLoadFileProtocolGuid, nullptr},
    {STR_GN_LOAD_FILE2, &gEfiLoadFile2ProtocolGuid, nullptr},
    {STR_GN_SIMPLE_FILE_SYSTEM, &gEfiSimpleFileSystemProtocolGuid, nullptr},
    {STR_GN_TAPE_IO, &gEfiTapeIoProtocolGuid, nullptr},
    {STR_GN_DISK_IO, &gEfiDiskIoProtocolGuid, nullptr},
    {STR_GN_BLOCK_IO, &gEfiBlockIoProtocolGuid, BlockIoProtocolDump},
    {STR_GN_UNICODE_COLLATION, &gEfiUnicodeCollationProtocolGuid, nullptr},
    {STR_GN_UNICODE_COLLATION2, &gEfiUnicodeCollation2ProtocolGuid, nullptr},
    {STR_GN_PCIROOT_BRIDGE_IO, &gEfiPciRootBridgeIoProtocolGuid, PciRootBridgeIoDumpInformation},
    {STR_GN_PCIIO, &gEfiPciIoProtocolGuid, PciIoProtocolDump},
    {STR_GN_SCSIPASS_THRU, &gEfiScsiPassThruProtocolGuid, nullptr},
    {STR_GN_SCSIIO, &gEfiScsiIoProtocolGuid, nullptr},
    {STR_GN_EXTENDED_SCSIPASS_THRU, &gEfiExtScsiPassThruProtocolGuid, nullptr},
    {STR_GN_I_SCSIINITIATOR_NAME, &gEfiIScsiInitiatorNameProtocolGuid, nullptr},
    {STR_GN_USBIO, &gEfiUsbIoProtocolGuid, UsbIoProtocolDump},
    {STR_GN_USBHOST_CONTROLER, &gEfiUsbHcProtocolGuid, nullptr},
    {STR_GN_USBHOST_CONTROLLER2, &gEfiUsb2HcProtocolGuid, nullptr},
    {STR_GN_DEBUG_SUPPORT, &gEfiDebugSupportProtocolGuid, DebugSupportProtocolDump},
    {STR_GN_DEBUG_PORT, &gEfiDebugPortProtocolGuid, nullptr},
    {STR_GN_DECOMPRESS, &gEfiDecompressProtocolGuid, nullptr},
    {STR_GN_ACPI_TABLE, &gEfiAcpiTableProtocolGuid, nullptr},
    {STR_GN_EBCINTERPRETER, &gEfiEbcProtocolGuid, nullptr},
    {STR_GN_SIMPLE_NETWORK, &gEfiSimpleNetworkProtocolGuid, nullptr},
    {STR_GN_NETWORK_INTERFACE_IDENTIFIER, &gEfiNetworkInterfaceIdentifierProtocolGuid, nullptr},
    {STR_GN_NETWORK_INTERFACE_IDENTIFIER31, &gEfiNetworkInterfaceIdentifierProtocolGuid_31, nullptr},
    {STR_GN_PXEBASE_CODE, &gEfiPxeBaseCodeProtocolGuid, nullptr},
    {STR_GN_PXECALLBACK, &gEfiPxeBaseCodeCallbackProtocolGuid, nullptr},
    {STR_GN_BIS, &gEfiBisProtocolGuid, nullptr},
    {STR_GN_MANAGED_NETWORK_SERVICE_BINDING, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr},
    {STR_GN_MANAGED_NETWORK, &gEfiManagedNetworkProtocolGuid, nullptr},
    {STR_GN_ARPSERVICE_BINDING, &gEfiArpServiceBindingProtocolGuid, nullptr},
    {STR_GN_ARP, &gEfiArpProtocolGuid, nullptr},
    {STR_GN_DHCPV4_SERVICE_BINDING, &gEfiDhcp4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_DHCPV4, &gEfiDhcp4ProtocolGuid, nullptr},
    {STR_GN_TCPV4_SERVICE_BINDING, &gEfiTcp4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_TCPV4, &gEfiTcp4ProtocolGuid, nullptr},
    {STR_GN_IPV4_SERVICE_BINDING, &gEfiIp4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_IPV4, &gEfiIp4ProtocolGuid, nullptr},
    {STR_GN_IPV4_CONFIG, &gEfiIp4ConfigProtocolGuid, nullptr},
    {STR_GN_IPV4_CONFIG2, &gEfiIp4Config2ProtocolGuid, nullptr},
    {STR_GN_UDPV4_SERVICE_BINDING, &gEfiUdp4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_UDPV4, &gEfiUdp4ProtocolGuid, nullptr},
    {STR_GN_MTFTPV4_SERVICE_BINDING, &gEfiMtftp4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_MTFTPV4, &gEfiMtftp4ProtocolGuid, nullptr},
    {STR_GN_AUTHENTICATION_INFO, &gEfiAuthenticationInfoProtocolGuid, nullptr},
    {STR_GN_HASH_SERVICE_BINDING, &gEfiHashServiceBindingProtocolGuid, nullptr},
    {STR_GN_HASH, &gEfiHashProtocolGuid, nullptr},
    {STR_GN_HIIFONT, &gEfiHiiFontProtocolGuid, nullptr},
    {STR_GN_HIISTRING, &gEfiHiiStringProtocolGuid, nullptr},
    {STR_GN_HIIIMAGE, &gEfiHiiImageProtocolGuid, nullptr},
    {STR_GN_HIIDATABASE, &gEfiHiiDatabaseProtocolGuid, nullptr},
    {STR_GN_HIICONFIG_ROUTING, &gEfiHiiConfigRoutingProtocolGuid, nullptr},
    {STR_GN_HIICONFIG_ACCESS, &gEfiHiiConfigAccessProtocolGuid, nullptr},
    {STR_GN_HIIFORM_BROWSER2, &gEfiFormBrowser2ProtocolGuid, nullptr},
    {STR_GN_DRIVER_FAMILY_OVERRIDE, &gEfiDriverFamilyOverrideProtocolGuid, nullptr},
    {STR_GN_PCD, &gPcdProtocolGuid, nullptr},
    {STR_GN_TCG, &gEfiTcgProtocolGuid, nullptr},
    {STR_GN_HII_PACKAGE_LIST, &gEfiHiiPackageListProtocolGuid, nullptr},
    {STR_GN_SHELL_INTERFACE, &gLegacyShellInterfaceGuid, nullptr},
    {STR_GN_SHELL_ENVIRONMENT2, &gLegacyShellEnvironmentGuid, nullptr},
    {STR_GN_SHELL_ENVIRONMENT, &gLegacyShellEnvironmentGuid, nullptr},
    {STR_GN_DEVICE_IO, &gEfiDeviceIoProtocolGuid, nullptr},
    {STR_GN_UGADRAW, &gEfiUgaDrawProtocolGuid, nullptr},
    {STR_GN_UGAIO, &gEfiUgaIoProtocolGuid, nullptr},
    {STR_GN_EFISYSTEM_PARTITION, &gEfiPartTypeSystemPartGuid, nullptr},
    {STR_GN_LEGACY_MBR, &gEfiPartTypeLegacyMbrGuid, nullptr},
    {STR_GN_DRIVER_CONFIGURATION, &gEfiDriverConfigurationProtocolGuid, nullptr},
    {STR_GN_DRIVER_CONFIGURATION2, &gEfiDriverConfiguration2ProtocolGuid, nullptr},
    {STR_GN_ISAIO, &gEfiIsaIoProtocolGuid, nullptr},
    {STR_GN_ISAACPI, &gEfiIsaAcpiProtocolGuid, nullptr},
    {STR_GN_FILE_INFO, &gEfiFileInfoGuid, nullptr},
    {STR_GN_FILE_SYSTEM_INFO, &gEfiFileSystemInfoGuid, nullptr},
    {STR_GN_EFIGLOBAL_VARIABLE, &gEfiGlobalVariableGuid, nullptr},
    {STR_GN_IP6_SERVICE_BINDING, &gEfiIp6ServiceBindingProtocolGuid, nullptr},
    {STR_GN_IP6, &gEfiIp6ProtocolGuid, nullptr},
    {STR_GN_IP6_CONFIG, &gEfiIp6ConfigProtocolGuid, nullptr},
    {STR_GN_MTFTP6_SERVICE_BINDING, &gEfiMtftp6ServiceBindingProtocolGuid, nullptr},
    {STR_GN_MTFTP6, &gEfiMtftp6ProtocolGuid, nullptr},
    {STR_GN_DHCP6_SERVICE_BINDING, &gEfiDhcp6ServiceBindingProtocolGuid, nullptr},
    {STR_GN_DHCP6, &gEfiDhcp6ProtocolGuid, nullptr},
    {STR_GN_UDP6_SERVICE_BINDING, &gEfiUdp6ServiceBindingProtocolGuid, nullptr},
    {STR_GN_UDP6, &gEfiUdp6ProtocolGuid, nullptr},
    {STR_GN_TCP6_SERVICE_BINDING, &gEfiTcp6ServiceBindingProtocolGuid, nullptr},
    {STR_GN_TCP6, &gEfiTcp6ProtocolGuid, nullptr},
    {STR_GN_VLAN_CONFIG, &gEfiVlanConfigProtocolGuid, nullptr},
    {STR_GN_EAP, &gEfiEapProtocolGuid, nullptr},
    {STR_GN_EAP_MANAGEMENT, &gEfiEapManagementProtocolGuid, nullptr},
    {STR_GN_FTP4_SERVICE_BINDING, &gEfiFtp4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_FTP4, &gEfiFtp4ProtocolGuid, nullptr},
    {STR_GN_IP_SEC_CONFIG, &gEfiIpSecConfigProtocolGuid, nullptr},
    {STR_GN_DRIVER_HEALTH, &gEfiDriverHealthProtocolGuid, nullptr},
    {STR_GN_DEFERRED_IMAGE_LOAD, &gEfiDeferredImageLoadProtocolGuid, nullptr},
    {STR_GN_USER_CREDENTIAL, &gEfiUserCredentialProtocolGuid, nullptr},
    {STR_GN_USER_MANAGER, &gEfiUserManagerProtocolGuid, nullptr},
    {STR_GN_ATA_PASS_THRU, &gEfiAtaPassThruProtocolGuid, nullptr},
    {STR_GN_FIRMWARE_MANAGEMENT, &gEfiFirmwareManagementProtocolGuid, FirmwareManagementDumpInformation},
    {STR_GN_IP_SEC, &gEfiIpSecProtocolGuid, nullptr},
    {STR_GN_IP_SEC2, &gEfiIpSec2ProtocolGuid, nullptr},
    {STR_GN_KMS, &gEfiKmsProtocolGuid, nullptr},
    {STR_GN_BLOCK_IO2, &gEfiBlockIo2ProtocolGuid, nullptr},
    {STR_GN_STORAGE_SECURITY_COMMAND, &gEfiStorageSecurityCommandProtocolGuid, nullptr},
    {STR_GN_USER_CREDENTIAL2, &gEfiUserCredential2ProtocolGuid, nullptr},
    {STR_GN_DISK_IO2, &gEfiDiskIo2ProtocolGuid, nullptr},
    {STR_GN_ADAPTER_INFO, &gEfiAdapterInformationProtocolGuid, AdapterInformationDumpInformation},
    {STR_GN_TLS_SERVICE_BINDING, &gEfiTlsServiceBindingProtocolGuid, nullptr},
    {STR_GN_TLS, &gEfiTlsProtocolGuid, nullptr},
    {STR_GN_TLS_CONFIGURATION, &gEfiTlsConfigurationProtocolGuid, nullptr},
    {STR_GN_SUPPLICANT_SERVICE_BINDING, &gEfiSupplicantServiceBindingProtocolGuid, nullptr},
    {STR_GN_SUPPLICANT, &gEfiSupplicantProtocolGuid, nullptr},
    {STR_GN_WI_FI2, &gEfiWiFi2ProtocolGuid, nullptr},
    {STR_GN_RAM_DISK, &gEfiRamDiskProtocolGuid, nullptr},
    {STR_GN_HII_IMAGE_DECODER, &gEfiHiiImageDecoderProtocolGuid, nullptr},
    {STR_GN_HII_IMAGE_EX, &gEfiHiiImageExProtocolGuid, nullptr},
    {STR_GN_SD_MMC_PASS_THRU, &gEfiSdMmcPassThruProtocolGuid, nullptr},
    {STR_GN_ERASE_BLOCK, &gEfiEraseBlockProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_ATTRIBUTE, &gEfiBluetoothAttributeProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_ATTRIBUTE_SERVICE_BINDING, &gEfiBluetoothAttributeServiceBindingProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_LE_CONFIG, &gEfiBluetoothLeConfigProtocolGuid, nullptr},
    {STR_GN_UFS_DEVICE_CONFIG, &gEfiUfsDeviceConfigProtocolGuid, nullptr},
    {STR_GN_HTTP_BOOT_CALLBACK, &gEfiHttpBootCallbackProtocolGuid, nullptr},
    {STR_GN_RESET_NOTIFICATION, &gEfiResetNotificationProtocolGuid, nullptr},
    {STR_GN_PARTITION_INFO, &gEfiPartitionInfoProtocolGuid, PartitionInfoProtocolDump},
    {STR_GN_HII_POPUP, &gEfiHiiPopupProtocolGuid, nullptr},
    {STR_GN_IDE_CONTROLLER_INIT, &gEfiIdeControllerInitProtocolGuid, nullptr},
    {STR_GN_DISK_INFO, &gEfiDiskInfoProtocolGuid, nullptr},
    {STR_GN_BDS_ARCH, &gEfiBdsArchProtocolGuid, nullptr},
    {STR_GN_CPU_ARCH, &gEfiCpuArchProtocolGuid, nullptr},
    {STR_GN_METRONOME_ARCH, &gEfiMetronomeArchProtocolGuid, nullptr},
    {STR_GN_MONOTONIC_COUNTER_ARCH, &gEfiMonotonicCounterArchProtocolGuid, nullptr},
    {STR_GN_REAL_TIME_CLOCK_ARCH, &gEfiRealTimeClockArchProtocolGuid, nullptr},
    {STR_GN_RESET_ARCH, &gEfiResetArchProtocolGuid, nullptr},
    {STR_GN_RUNTIME_ARCH, &gEfiRuntimeArchProtocolGuid, nullptr},
    {STR_GN_SECURITY_ARCH, &gEfiSecurityArchProtocolGuid, nullptr},
    {STR_GN_TIMER_ARCH, &gEfiTimerArchProtocolGuid, nullptr},
    {STR_GN_VARIABLE_WRITE_ARCH, &gEfiVariableWriteArchProtocolGuid, nullptr},
    {STR_GN_VARIABLE_ARCH, &gEfiVariableArchProtocolGuid, nullptr},
    {STR_GN_SECURITY_POLICY, &gEfiSecurityPolicyProtocolGuid, nullptr},
    {STR_GN_WATCHDOG_TIMER_ARCH, &gEfiWatchdogTimerArchProtocolGuid, nullptr},
    {STR_GN_SMART_CARD_READER, &gEfiSmartCardEdgeProtocolGuid, nullptr},
    {STR_GN_SMBUS_HC, &gEfiSmbusHcProtocolGuid, nullptr},
    {STR_GN_FIRMWARE_VOLUME2, &gEfiFirmwareVolume2ProtocolGuid, nullptr},
    {STR_GN_FIRMWARE_VOLUME_BLOCK, &gEfiFirmwareVolumeBlockProtocolGuid, nullptr},
    {STR_GN_CAPSULE_ARCH, &gEfiCapsuleArchProtocolGuid, nullptr},
    {STR_GN_MP_SERVICE, &gEfiMpServiceProtocolGuid, nullptr},
    {STR_GN_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION, &gEfiPciHostBridgeResourceAllocationProtocolGuid, nullptr},
    {STR_GN_PCI_PLATFORM, &gEfiPciPlatformProtocolGuid, nullptr},
    {STR_GN_PCI_OVERRIDE, &gEfiPciOverrideProtocolGuid, nullptr},
    {STR_GN_PCI_ENUMERATION_COMPLETE, &gEfiPciEnumerationCompleteProtocolGuid, nullptr},
    {STR_GN_INCOMPATIBLE_PCI_DEVICE_SUPPORT, &gEfiIncompatiblePciDeviceSupportProtocolGuid, nullptr},
    {STR_GN_PCI_HOT_PLUG_INIT, &gEfiPciHotPlugInitProtocolGuid, nullptr},
    {STR_GN_PCI_HOT_PLUG_REQUEST, &gEfiPciHotPlugRequestProtocolGuid, nullptr},
    {STR_GN_SMBIOS, &gEfiSmbiosProtocolGuid, nullptr},
    {STR_GN_S3_SAVE_STATE, &gEfiS3SaveStateProtocolGuid, nullptr},
    {STR_GN_S3_SMM_SAVE_STATE, &gEfiS3SmmSaveStateProtocolGuid, nullptr},
    {STR_GN_RSC_HANDLER, &gEfiRscHandlerProtocolGuid, nullptr},
    {STR_GN_SMM_RSC_HANDLER, &gEfiSmmRscHandlerProtocolGuid, nullptr},
    {STR_GN_ACPI_SDT, &gEfiAcpiSdtProtocolGuid, nullptr},
    {STR_GN_SIO, &gEfiSioProtocolGuid, nullptr},
    {STR_GN_SMM_CPU_IO2, &gEfiSmmCpuIo2ProtocolGuid, nullptr},
    {STR_GN_SMM_BASE2, &gEfiSmmBase2ProtocolGuid, nullptr},
    {STR_GN_SMM_ACCESS2, &gEfiSmmAccess2ProtocolGuid, nullptr},
    {STR_GN_SMM_CONTROL2, &gEfiSmmControl2ProtocolGuid, nullptr},
    {STR_GN_SMM_CONFIG, &gEfiSmmConfigurationProtocolGuid, nullptr},
    {STR_GN_SMM_READY_TO_LOCK, &gEfiSmmReadyToLockProtocolGuid, nullptr},
    {STR_GN_DXE_SMM_READY_TO_LOCK, &gEfiDxeSmmReadyToLockProtocolGuid, nullptr},
    {STR_GN_SMM_COMMUNICATION, &gEfiSmmCommunicationProtocolGuid, nullptr},
    {STR_GN_SMM_STATUS_CODE, &gEfiSmmStatusCodeProtocolGuid, nullptr},
    {STR_GN_SMM_CPU, &gEfiSmmCpuProtocolGuid, nullptr},
    {STR_GN_SMM_PCIROOT_BRIDGE_IO, &gEfiSmmPciRootBridgeIoProtocolGuid, nullptr},
    {STR_GN_SMM_SW_DISPATCH2, &gEfiSmmSwDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_SX_DISPATCH2, &gEfiSmmSxDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_PERIODIC_TIMER_DISPATCH2, &gEfiSmmPeriodicTimerDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_USB_DISPATCH2, &gEfiSmmUsbDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_GPI_DISPATCH2, &gEfiSmmGpiDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_STANDBY_BUTTON_DISPATCH2, &gEfiSmmStandbyButtonDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_POWER_BUTTON_DISPATCH2, &gEfiSmmPowerButtonDispatch2ProtocolGuid, nullptr},
    {STR_GN_SMM_IO_TRAP_DISPATCH2, &gEfiSmmIoTrapDispatch2ProtocolGuid, nullptr},
    {STR_GN_PCD, &gEfiPcdProtocolGuid, nullptr},
    {STR_GN_FIRMWARE_VOLUME_BLOCK2, &gEfiFirmwareVolumeBlockProtocolGuid, nullptr},
    {STR_GN_CPU_IO2, &gEfiCpuIo2ProtocolGuid, nullptr},
    {STR_GN_LEGACY_REGION2, &gEfiLegacyRegion2ProtocolGuid, nullptr},
    {STR_GN_SECURITY2_ARCH, &gEfiSecurity2ArchProtocolGuid, nullptr},
    {STR_GN_SMM_END_OF_DXE, &gEfiSmmEndOfDxeProtocolGuid, nullptr},
    {STR_GN_ISA_HC, &gEfiIsaHcProtocolGuid, nullptr},
    {STR_GN_ISA_HC_SERVICE_BINDING, &gEfiIsaHcServiceBindingProtocolGuid, nullptr},
    {STR_GN_SIO_CONTROL, &gEfiSioControlProtocolGuid, nullptr},
    {STR_GN_GET_PCD_INFO, &gEfiGetPcdInfoProtocolGuid, nullptr},
    {STR_GN_I2C_MASTER, &gEfiI2cMasterProtocolGuid, nullptr},
    {STR_GN_I2C_IO, &gEfiI2cIoProtocolGuid, nullptr},
    {STR_GN_I2C_ENUMERATE, &gEfiI2cEnumerateProtocolGuid, nullptr},
    {STR_GN_I2C_HOST, &gEfiI2cHostProtocolGuid, nullptr},
    {STR_GN_I2C_BUS_CONFIGURATION_MANAGEMENT, &gEfiI2cBusConfigurationManagementProtocolGuid, nullptr},
    {STR_GN_TCG2, &gEfiTcg2ProtocolGuid, nullptr},
    {STR_GN_TIMESTAMP, &gEfiTimestampProtocolGuid, nullptr},
    {STR_GN_RNG, &gEfiRngProtocolGuid, nullptr},
    {STR_GN_NVM_EXPRESS_PASS_THRU, &gEfiNvmExpressPassThruProtocolGuid, nullptr},
    {STR_GN_HASH2_SERVICE_BINDING, &gEfiHash2ServiceBindingProtocolGuid, nullptr},
    {STR_GN_HASH2, &gEfiHash2ProtocolGuid, nullptr},
    {STR_GN_BLOCK_IO_CRYPTO, &gEfiBlockIoCryptoProtocolGuid, nullptr},
    {STR_GN_SMART_CARD_READER, &gEfiSmartCardReaderProtocolGuid, nullptr},
    {STR_GN_SMART_CARD_EDGE, &gEfiSmartCardEdgeProtocolGuid, nullptr},
    {STR_GN_USB_FUNCTION_IO, &gEfiUsbFunctionIoProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_HC, &gEfiBluetoothHcProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_IO_SERVICE_BINDING, &gEfiBluetoothIoServiceBindingProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_IO, &gEfiBluetoothIoProtocolGuid, nullptr},
    {STR_GN_BLUETOOTH_CONFIG, &gEfiBluetoothConfigProtocolGuid, nullptr},
    {STR_GN_REGULAR_EXPRESSION, &gEfiRegularExpressionProtocolGuid, nullptr},
    {STR_GN_BOOT_MANAGER_POLICY, &gEfiBootManagerPolicyProtocolGuid, nullptr},
    {STR_GN_CONFIG_KEYWORD_HANDLER, &gEfiConfigKeywordHandlerProtocolGuid, nullptr},
    {STR_GN_WI_FI, &gEfiWiFiProtocolGuid, nullptr},
    {STR_GN_EAP_MANAGEMENT2, &gEfiEapManagement2ProtocolGuid, nullptr},
    {STR_GN_EAP_CONFIGURATION, &gEfiEapConfigurationProtocolGuid, nullptr},
    {STR_GN_PKCS7_VERIFY, &gEfiPkcs7VerifyProtocolGuid, nullptr},
    {STR_GN_DNS4_SERVICE_BINDING, &gEfiDns4ServiceBindingProtocolGuid, nullptr},
    {STR_GN_DNS4, &gEfiDns4ProtocolGuid, nullptr},
    {STR_GN_DNS6_SERVICE_BINDING, &gEfiDns6ServiceBindingProtocolGuid, nullptr},
    {STR_GN_DNS6, &gEfiDns6ProtocolGuid, nullptr},
    {STR_GN_HTTP_SERVICE_BINDING, &gEfiHttpServiceBindingProtocolGuid, nullptr},
    {STR_GN_HTTP, &gEfiHttpProtocolGuid, nullptr},
    {STR_GN_HTTP_UTILITIES, &gEfiHttpUtilitiesProtocolGuid, nullptr},
    {STR_GN_REST, &gEfiRestProtocolGuid, nullptr},
    {STR_GN_MM_END_OF_DXE, &gEfiSmmEndOfDxeProtocolGuid, nullptr},
    {STR_GN_MM_IO_TRAP_DISPATCH, &gEfiSmmIoTrapDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_POWER_BUTTON_DISPATCH, &gEfiSmmPowerButtonDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_STANDBY_BUTTON_DISPATCH, &gEfiSmmStandbyButtonDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_GPI_DISPATCH, &gEfiSmmGpiDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_USB_DISPATCH, &gEfiSmmUsbDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_PERIODIC_TIMER_DISPATCH, &gEfiSmmPeriodicTimerDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_SX_DISPATCH, &gEfiSmmSxDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_SW_DISPATCH, &gEfiSmmSwDispatch2ProtocolGuid, nullptr},
    {STR_GN_MM_PCI_ROOT_BRIDGE_IO, &gEfiSmmPciRootBridgeIoProtocolGuid, nullptr},
    {STR_GN_MM_CPU, &gEfiSmmCpuProtocolGuid, nullptr},
    {STR_GN_MM_STATUS_CODE, &gEfiSmmStatusCodeProtocolGuid, nullptr},
    {STR_GN_DXE_MM_READY_TO_LOCK, &gEfiDxeSmmReadyToLockProtocolGuid, nullptr},
    {STR_GN_MM_CONFIGURATION, &gEfiSmmConfigurationProtocolGuid, nullptr},
    {STR_GN_MM_READY_TO_LOCK, &gEfiSmmReadyToLockProtocolGuid, nullptr},
    {STR_GN_MM_CONTROL, &gEfiSmmControl2ProtocolGuid, nullptr},
    {STR_GN_MM_ACCESS, &gEfiSmmAccess2ProtocolGuid, nullptr},
    {STR_GN_MM_BASE, &gEfiSmmBase2ProtocolGuid, nullptr},
    {STR_GN_MM_CPU_IO, &gEfiSmmCpuIo2ProtocolGuid, nullptr},
    {STR_GN_MM_RSC_HANDLER, &gEfiSmmRscHandlerProtocolGuid, nullptr},
    {STR_GN_MM_COMMUNICATION, &gEfiSmmCommunicationProtocolGuid, nullptr},
    {STR_GN_SHELL_PARAMETERS, &gEfiShellParametersProtocolGuid, nullptr},
    {STR_GN_SHELL, &gEfiShellProtocolGuid, nullptr},
    {STR_GN_SHELL_DYNAMIC_COMMAND, &gEfiShellDynamicCommandProtocolGuid, nullptr},
    {STR_GN_GET_PCD_INFO_PROTOCOL, &gGetPcdInfoProtocolGuid, nullptr},
    {0, nullptr, nullptr},
};
// The count leaves out the closing row, hence the + 1. Loops that run by count would read past the
// table if it were too large and miss names if it were too small, so adding a row means raising
// GUID_NAME_TABLE_COUNT too.
static_assert(ARRAY_SIZE(mGuidNameTable) == GUID_NAME_TABLE_COUNT + 1, "main name table size");

// Kept apart from the main table so that one setting can take these names out of lookups, name
// searches and listings together. It has the same closing row with a null GUID.
constexpr GUID_NAME_ENTRY mGuidNameEmulationTable[] = {
    {STR_GN_WIN_NT_THUNK, &gWinNtThunkProtocolGuid, nullptr},
    {STR_GN_WIN_NT_DRIVER_IO, &gWinNtIoProtocolGuid, nullptr},
    {STR_GN_WIN_NT_SERIAL_PORT, &gWinNtSerialPortGuid, nullptr},
    {0, nullptr, nullptr},
};
// Three names plus the closing row make 4, so GUID_NAME_EMULATION_COUNT has to be 3.
static_assert(ARRAY_SIZE(mGuidNameEmulationTable) == GUID_NAME_EMULATION_COUNT + 1, "emulation name table size");

// Names registered at run time, in one pool array that is reallocated for each addition. The array
// and the GUID copy in each entry belong to this module. Unlike the fixed tables it has no closing
// row, so it must be walked by mGuidNameCount.
GUID_NAME_ENTRY *mGuidNameList = nullptr;
// Number of valid entries in mGuidNameList. It is raised only after an entry is completely filled
// in, so loops up to this count never meet a half-built one.
UINTN mGuidNameCount = 0;

// Indexed directly by the memory type value, so the order must follow the EFI_MEMORY_TYPE
// enumeration. Index 14 has no name and is held by a null pointer, which keeps the next string at
// index 15; removing the null would shift it.
constexpr const CHAR16 *mMemoryTypeNames[] = {
    u"EfiReservedMemoryType",
    u"EfiLoaderCode",
    u"EfiLoaderData",
    u"EfiBootServicesCode",
    u"EfiBootServicesData",
    u"EfiRuntimeServicesCode",
    u"EfiRuntimeServicesData",
    u"EfiConventionalMemory",
    u"EfiUnusableMemory",
    u"EfiACPIReclaimMemory",
    u"EfiACPIMemoryNVS",
    u"EfiMemoryMappedIO",
    u"EfiMemoryMappedIOPortSpace",
    u"EfiPalCode",
    nullptr,
    u"EfiMaxMemoryType",
};

// Indexed by the pixel format value, 0 to 4. There are no gaps, so PixelFormatName needs only a
// range check.
constexpr const CHAR16 *mPixelFormatNames[] = {
    u"PixelRedGreenBlueReserved8BitPerColor",
    u"PixelBlueGreenRedReserved8BitPerColor",
    u"PixelBitMask",
    u"PixelBltOnly",
    u"PixelFormatMax",
};

// Single place where the setting is read. LookupGuidEntry, NameToGuid and ListKnownGuids all ask
// here, so they agree on whether the emulation names exist.
BOOLEAN EmulationNamesIncluded()
{
  return ShellIncludeEmulationGuidNames;
}

// Gives callers a pool copy that they own and free, so that the constant name tables are never
// handed out. String must not be null; the result is null when the pool is exhausted.
CHAR16 *CopyOfString(const CHAR16 *String)
{
  // The + 1 copies the terminator as well: a name of 12 characters takes 13 CHAR16 values, or 26
  // bytes.
  return (CHAR16 *)PoolAllocCopy((StrLen(String) + 1) * sizeof(CHAR16), String);
}

// Linear search by GUID value that returns the first match or null. The end is recognised by a
// null Guid, so this suits the two fixed tables but not mGuidNameList, which has no such row.
const GUID_NAME_ENTRY *FindInTable(const GUID_NAME_ENTRY *Table, const EFI_GUID *Guid)
{
  for (const GUID_NAME_ENTRY *Entry = Table; Entry->Guid != NULL; Entry++) {
    if (CompareGuid(Entry->Guid, Guid)) {
      return Entry;
    }
  }
  return nullptr;
}

// TRUE when the entry's name in Language equals Name, ignoring case.
BOOLEAN EntryHasName(const GUID_NAME_ENTRY *Entry, const CHAR16 *Name, const CHAR8 *Language)
{
  // The string comes back as a pool copy that has to be freed here. It is fetched anew for each
  // entry tested, so a name search costs one string lookup and one allocation per row.
  CHAR16 *EntryName = FetchHiiString(mHandleParsingHiiHandle, Entry->NameId, Language);
  // An entry without a string for this language simply does not match, and the search goes on with
  // the next one.
  if (EntryName == NULL) {
    return FALSE;
  }
  // The comparison has the form of a sort callback and takes pointers to the string pointers,
  // hence the address operators.
  const BOOLEAN Same = CompareStringsNoCase(&EntryName, &Name) == 0;
  PoolFree(EntryName);
  return Same;
}

// Walks by count rather than to a closing row, so the same routine serves the fixed tables and the
// registered list. Count must exclude the closing row, which has no name. With Count 0 the table
// is not touched, so a null mGuidNameList is acceptable.
const GUID_NAME_ENTRY *FindNameInTable(const GUID_NAME_ENTRY *Table, UINTN Count, const CHAR16 *Name,
                                       const CHAR8 *Language)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (EntryHasName(&Table[Index], Name, Language)) {
      return &Table[Index];
    }
  }
  return nullptr;
}

// Gives back the GUID copies and then the array that points to them, and leaves the list empty and
// ready for new entries. Used at shutdown and when the list cannot grow. Entry pointers from
// LookupGuidEntry and GUID pointers from NameToGuid that refer to registered names are dangling
// afterwards.
VOID FreeRegisteredNames()
{
  for (UINTN Index = 0; Index < mGuidNameCount; Index++) {
    // Each Guid here is a pool copy made by AddGuidNameEntry; the cast only drops the const that
    // the entry type shares with the fixed tables.
    PoolFree((VOID *)mGuidNameList[Index].Guid);
  }
  // The array is still null when no name has been registered, and there is nothing to free then.
  if (mGuidNameList != NULL) {
    PoolFree(mGuidNameList);
  }
  // Clearing both together keeps pointer and count in step, so a second call does nothing and the
  // next registration starts from an empty list.
  mGuidNameList = nullptr;
  mGuidNameCount = 0;
}

} // namespace

// Fetches one of the library's own strings without naming a language, registering the strings
// first if needed. The caller owns the returned pool string and must be ready for null.
CHAR16 *HandleParsingString(EFI_STRING_ID StringId)
{
  EnsureHandleParsingStrings();
  // The ASSERT in EnsureHandleParsingStrings may be compiled out, so a failed registration is
  // still caught here before the null handle is used.
  if (mHandleParsingHiiHandle == NULL) {
    return nullptr;
  }
  return FetchHiiString(mHandleParsingHiiHandle, StringId, nullptr);
}

// Registers the string package list on first use and does nothing on later calls, so routines that
// need strings can call it freely. If registration fails the handle stays null, and the next call
// tries again.
VOID EFIAPI EnsureHandleParsingStrings(VOID)
{
  if (mHandleParsingHiiHandle != NULL) {
    return;
  }
  // gImageHandle must be set already, as the package list is added on behalf of this image; the
  // null ends the variable list of packages.
  mHandleParsingHiiHandle =
      AddHiiPackageList(&mHandleParsingHiiGuid, gImageHandle, UefiHandleParsingLibStrings, nullptr);
  ASSERT(mHandleParsingHiiHandle != NULL);
}

// Starts with an empty list of registered names. It overwrites the pointer without freeing, so it
// belongs before the first registration or after ReleaseGuidNameState; names still held at that
// moment would be lost.
EFI_STATUS EFIAPI InitGuidNameState(VOID)
{
  mGuidNameList = nullptr;
  mGuidNameCount = 0;
  return EFI_SUCCESS;
}

// Returns everything the library keeps: registered names, the handle index list and the strings.
// Each part is left in its empty state, so the library can be used again and a repeated call finds
// none of the names or strings to free.
EFI_STATUS EFIAPI ReleaseGuidNameState(VOID)
{
  FreeRegisteredNames();
  ReleaseHandleIndexList();
  // Names added by AddRegisteredGuidName live in this package list and go away with it, which is
  // why the entries that hold their string IDs are dropped in the same routine.
  if (mHandleParsingHiiHandle != NULL) {
    RemoveHiiPackageList(mHandleParsingHiiHandle);
    // Without this reset EnsureHandleParsingStrings would take the removed list for a live one and
    // later string fetches would use a stale handle.
    mHandleParsingHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

// Has the signature of a library destructor; both parameters are unused because the state lies in
// this module's globals.
EFI_STATUS EFIAPI HandleParsingLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return ReleaseGuidNameState();
}

// Finds the entry for a GUID, or null when it is unknown or Guid is null. The search order is
// registered names, emulation names, main table. The result points into the list itself and is not
// to be freed; for a registered name it is valid only until the next registration, since growing
// the list may move the array.
const GUID_NAME_ENTRY *EFIAPI LookupGuidEntry(const EFI_GUID *Guid)
{
  if (Guid == NULL) {
    return nullptr;
  }
  // Registered entries come first, so one added directly through AddGuidNameEntry for a GUID that
  // a fixed table also has takes precedence over that row, including its dump routine.
  for (UINTN Index = 0; Index < mGuidNameCount; Index++) {
    if (CompareGuid(mGuidNameList[Index].Guid, Guid)) {
      return &mGuidNameList[Index];
    }
  }
  if (EmulationNamesIncluded()) {
    const GUID_NAME_ENTRY *Entry = FindInTable(mGuidNameEmulationTable, Guid);
    if (Entry != NULL) {
      return Entry;
    }
  }
  return FindInTable(mGuidNameTable, Guid);
}

// Translates a GUID into its name in the given language. The result is a pool string owned by the
// caller, or null if the GUID is unknown, the strings are not registered, or there is no string
// for the language.
CHAR16 *EFIAPI GuidToName(const EFI_GUID *Guid, const CHAR8 *Language)
{
  // Done before the lookup because the entry supplies only a string ID, which means nothing
  // without the package list.
  EnsureHandleParsingStrings();
  const GUID_NAME_ENTRY *Entry = LookupGuidEntry(Guid);
  if (Entry == NULL || mHandleParsingHiiHandle == NULL) {
    return nullptr;
  }
  return FetchHiiString(mHandleParsingHiiHandle, Entry->NameId, Language);
}

// Finds the GUID whose name equals Name, ignoring case. On success the caller receives a pointer
// to the stored GUID, not a copy, and must neither change nor free it; a registered one lives only
// until the names are released. On failure after the first check the output is null.
EFI_STATUS EFIAPI NameToGuid(const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid)
{
  ASSERT(Guid != NULL);
  if (Guid == NULL) {
    // ASSERT stops a debug build; where it is compiled out this return still keeps the null output
    // pointer from being written.
    return EFI_INVALID_PARAMETER;
  }
  *Guid = nullptr;
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EnsureHandleParsingStrings();
  if (mHandleParsingHiiHandle == NULL) {
    // Names exist only as strings in the package list, so without it no name can match and the
    // answer is the same as for an unknown name.
    return EFI_NOT_FOUND;
  }
  // Names are searched in another order than GUIDs: the tables first, registered names last.
  const GUID_NAME_ENTRY *Found = nullptr;
  // The first match wins, so when a registered name has the same text as a fixed one, the fixed
  // one is returned. The emulation table is skipped entirely when the setting is off.
  if (EmulationNamesIncluded()) {
    Found = FindNameInTable(mGuidNameEmulationTable, GUID_NAME_EMULATION_COUNT, Name, Language);
  }
  if (Found == NULL) {
    Found = FindNameInTable(mGuidNameTable, GUID_NAME_TABLE_COUNT, Name, Language);
  }
  if (Found == NULL) {
    Found = FindNameInTable(mGuidNameList, mGuidNameCount, Name, Language);
  }
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  *Guid = (EFI_GUID *)Found->Guid;
  return EFI_SUCCESS;
}

// Appends an entry without checking whether the GUID is already known; AddRegisteredGuidName makes
// that check first. NameId must refer to a string in this library's package list, because the
// lookups fetch it from there. The GUID is copied, so the caller may discard its own.
EFI_STATUS EFIAPI AddGuidNameEntry(const EFI_GUID *Guid, EFI_STRING_ID NameId, PROTOCOL_DUMP_FUNCTION DumpFunction)
{
  ASSERT(Guid != NULL);
  ASSERT(NameId != 0);
  // Grows by one entry per call. For the first name the old size is 0 and the old pointer is null,
  // which makes this a plain allocation; with 2 names it goes from 2 to 3 entries.
  GUID_NAME_ENTRY *Grown = (GUID_NAME_ENTRY *)PoolRealloc(
      mGuidNameCount * sizeof(GUID_NAME_ENTRY), (mGuidNameCount + 1) * sizeof(GUID_NAME_ENTRY), mGuidNameList);
  if (Grown == NULL) {
    // The list is emptied; what it held is given back rather than lost.
    FreeRegisteredNames();
    return EFI_OUT_OF_RESOURCES;
  }
  // Stored before the GUID is copied, because the reallocation has already released the old array.
  // If the copy then fails, the count is unchanged: the additional slot stays unused and the
  // earlier names remain valid.
  mGuidNameList = Grown;
  // A private copy is needed because FreeRegisteredNames later frees each entry's GUID from the
  // pool.
  EFI_GUID *Copy = (EFI_GUID *)PoolAllocCopy(sizeof(EFI_GUID), Guid);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mGuidNameList[mGuidNameCount] = {NameId, Copy, DumpFunction};
  // Raised last, which makes the finished entry visible to the lookups.
  mGuidNameCount++;
  return EFI_SUCCESS;
}

// Registers a name for a GUID that has none, without a dump routine. Null arguments give
// EFI_INVALID_PARAMETER, a known GUID gives EFI_ACCESS_DENIED, and missing strings or memory give
// EFI_OUT_OF_RESOURCES. The name text itself is not checked for duplicates.
EFI_STATUS EFIAPI AddRegisteredGuidName(const EFI_GUID *Guid, const CHAR16 *TheName, const CHAR8 *Language)
{
  EnsureHandleParsingStrings();
  if (Guid == NULL || TheName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Looks through the registered names as well as the fixed tables, so registering the same GUID a
  // second time is refused too.
  if (LookupGuidEntry(Guid) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  if (mHandleParsingHiiHandle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // String ID 0 asks for a new string instead of replacing an existing one; as a result, 0 means
  // that the string could not be stored.
  const EFI_STRING_ID NameId = StoreHiiString(mHandleParsingHiiHandle, 0, TheName, Language);
  if (NameId == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  return AddGuidNameEntry(Guid, NameId, nullptr);
}

// Copies out the known GUIDs: emulation names, main table, then registered ones. Count is in
// GUIDs, not bytes. A caller passes 0 first, gets EFI_BUFFER_TOO_SMALL with the number needed,
// allocates, and calls again. A GUID that has several rows appears several times.
EFI_STATUS EFIAPI ListKnownGuids(EFI_GUID *Guids, UINTN *Count)
{
  if (Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Emulation = EmulationNamesIncluded() ? GUID_NAME_EMULATION_COUNT : 0;
  // With the emulation names on and 2 registered names this is 3 + GUID_NAME_TABLE_COUNT + 2. A
  // registration between the two calls raises it, and the second call then reports the larger
  // number.
  const UINTN Needed = Emulation + GUID_NAME_TABLE_COUNT + mGuidNameCount;
  // Tested before Guids, so the sizing call may pass a null buffer; a null buffer is an error only
  // when Count claims enough room.
  if (*Count < Needed) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Guids == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // One running slot across the three loops packs the groups without gaps and ends equal to
  // Needed.
  UINTN Slot = 0;
  for (UINTN Index = 0; Index < Emulation; Index++) {
    CopyBuffer(&Guids[Slot++], mGuidNameEmulationTable[Index].Guid, sizeof(EFI_GUID));
  }
  // Running by count leaves out the closing row, whose null Guid must not be copied from.
  for (UINTN Index = 0; Index < GUID_NAME_TABLE_COUNT; Index++) {
    CopyBuffer(&Guids[Slot++], mGuidNameTable[Index].Guid, sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < mGuidNameCount; Index++) {
    CopyBuffer(&Guids[Slot++], mGuidNameList[Index].Guid, sizeof(EFI_GUID));
  }
  return EFI_SUCCESS;
}

// Returns a pool copy of the name for a memory type, to be freed by the caller. For example, 7
// gives "EfiConventionalMemory", while 14, which has no name, and 16, which lies past the table,
// both assert and give null.
CHAR16 *EFIAPI MemoryTypeName(UINT32 Memory)
{
  // The range test must come first, since it protects the array access after it.
  if (Memory >= ARRAY_SIZE(mMemoryTypeNames) || mMemoryTypeNames[Memory] == NULL) {
    ASSERT(FALSE);
    return nullptr;
  }
  return CopyOfString(mMemoryTypeNames[Memory]);
}

// Returns a pool copy of the name for a pixel format, to be freed by the caller: 2 gives
// "PixelBitMask", and 5 or more asserts and gives null.
CHAR16 *EFIAPI PixelFormatName(UINT32 Format)
{
  if (Format >= ARRAY_SIZE(mPixelFormatNames)) {
    ASSERT(FALSE);
    return nullptr;
  }
  return CopyOfString(mPixelFormatNames[Format]);
}

// Converts a device path to text and, unless Verbose is set, shortens it to Length characters by
// replacing the front with "..", so the end of the path stays visible. The caller frees the
// result. Null means that the conversion failed or that there was no memory for the shortened
// text.
CHAR16 *EFIAPI DevicePathTextTrimmed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Verbose, UINTN Length)
{
  CHAR16 *Text = DevicePathAsText(DevicePath, TRUE, TRUE);
  if (Text == NULL || Verbose) {
    return Text;
  }
  const UINTN TextLength = StrLen(Text);
  // The ".." mark takes two of the characters; a shorter limit still gets the mark.
  const UINTN Kept = Length > 2 ? Length - 2 : 0;
  // Text that already fits is returned as it is, without the mark and without a second allocation.
  if (TextLength <= Length || TextLength <= Kept) {
    return Text;
  }
  // Room for the two dots, the kept characters and the terminator. For 20 characters and Length
  // 10, Kept is 8: 11 CHAR16 values are allocated and the result is ".." plus the last 8
  // characters. With Length 1, Kept is 0 and the result is just "..".
  CHAR16 *Trimmed = (CHAR16 *)PoolAlloc((Kept + 3) * sizeof(CHAR16));
  if (Trimmed != NULL) {
    Trimmed[0] = u'.';
    Trimmed[1] = u'.';
    // Starts Kept characters before the end and copies one more, which brings the terminator
    // along; with Kept 0 only the terminator is copied.
    CopyBuffer(&Trimmed[2], &Text[TextLength - Kept], (Kept + 1) * sizeof(CHAR16));
  }
  // The full text is freed even when the shorter buffer could not be allocated, so the caller then
  // gets null rather than the long text.
  PoolFree(Text);
  return Trimmed;
}

// Chooses from SupportedLanguages the one that fits best, trying InputLanguage, then the
// platform's language variable, then the supported list itself. Iso639Language selects both the
// variable read and the way language codes are matched. InputLanguage may be null. The caller
// frees the result and must allow for null.
CHAR8 *EFIAPI BestDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *InputLanguage, BOOLEAN Iso639Language)
{
  VOID *Value = nullptr;
  UINTN Size = 0;
  CHAR8 *Platform = nullptr;
  // A variable that is missing or cannot be read is not an error; Platform stays null and the
  // choice is made from the other languages.
  if (!EFI_ERROR(ReadGlobalVariableCopy(Iso639Language ? u"Lang" : u"PlatformLang", &Value, &Size))) {
    // The stored value need not end with a NUL.
    Platform = (CHAR8 *)PoolAllocZeroed(Size + 1);
    if (Platform != NULL) {
      CopyBuffer(Platform, Value, Size);
    }
    // The variable's buffer is no longer needed, whether or not the copy could be made.
    PoolFree(Value);
  }
  // Candidates are tried in the order given and a null ends the list. A missing language is
  // therefore passed as an empty string, since a null there would cut off those after it.
  // SupportedLanguages as the last candidate makes the driver's first language the fallback.
  CHAR8 *Best = PickBestLanguage(SupportedLanguages, Iso639Language, InputLanguage != NULL ? InputLanguage : "",
                                 Platform != NULL ? Platform : "", SupportedLanguages, nullptr);
  if (Platform != NULL) {
    PoolFree(Platform);
  }
  return Best;
}

// Asks a driver handle for its name, trying the newer component name protocol before the older
// one. The result is the pointer the driver supplied, not a copy, so the caller must not free it.
// Null means that neither protocol gave a name.
CHAR16 *EFIAPI DriverNameOf(EFI_HANDLE TheHandle, const CHAR8 *Language)
{
  // Both protocols have the same members; the first one that names the driver wins.
  constexpr const EFI_GUID *Protocols[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  for (const EFI_GUID *Protocol : Protocols) {
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
    // GET_PROTOCOL only fetches the interface and needs no matching CloseProtocol.
    EFI_STATUS Status = gBS->OpenProtocol(TheHandle, Protocol, (VOID **)&ComponentName, gImageHandle, nullptr,
                                          EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(Status) || ComponentName == NULL) {
      continue;
    }
    // Language is only a preference: the driver is asked in a language chosen from its own
    // supported list.
    CHAR8 *BestLanguage = BestDriverLanguage(ComponentName->SupportedLanguages, Language, FALSE);
    CHAR16 *Name = nullptr;
    Status = ComponentName->GetDriverName(ComponentName, BestLanguage, &Name);
    // The language string is needed only for the call above and is freed before the result is
    // examined, so no path out of the loop leaves it behind.
    if (BestLanguage != NULL) {
      PoolFree(BestLanguage);
    }
    // A failure or a null name does not end the search; the loop goes on to the other protocol.
    if (!EFI_ERROR(Status) && Name != NULL) {
      return Name;
    }
  }
  return nullptr;
}

// Reads the user interface name of an image that was loaded from a firmware volume. Images from
// elsewhere, such as files on a disk, have no such name and give null, as does any failure on the
// way. The caller frees the returned string.
CHAR16 *EFIAPI LoadedImageUiName(const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage)
{
  if (LoadedImage == NULL || LoadedImage->FilePath == NULL) {
    return nullptr;
  }
  // Returns the GUID that names the file inside the volume, or null when the path node is not a
  // firmware volume file, which ends the search for other images.
  const EFI_GUID *FileName = FvFileNodeGuid(LoadedImage->FilePath);
  if (FileName == NULL) {
    return nullptr;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  // The image's DeviceHandle is the handle it was loaded from, so that is where the volume's
  // protocol is looked for.
  EFI_STATUS Status =
      gBS->HandleProtocol(LoadedImage->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Volume);
  if (EFI_ERROR(Status) || Volume == NULL) {
    return nullptr;
  }
  // A null buffer pointer asks ReadSection to allocate the buffer itself; with another value it
  // would treat the pointer and SectionSize as a buffer supplied by the caller.
  VOID *Section = nullptr;
  UINTN SectionSize = 0;
  UINT32 Authentication = 0;
  // Instance 0 asks for the first user interface section of the file. The authentication status is
  // a required output and is not used.
  Status =
      Volume->ReadSection(Volume, FileName, EFI_SECTION_USER_INTERFACE, 0, &Section, &SectionSize, &Authentication);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // The content of a user interface section is the NUL-terminated name itself, so the buffer can
  // be returned as a string without conversion.
  return (CHAR16 *)Section;
}

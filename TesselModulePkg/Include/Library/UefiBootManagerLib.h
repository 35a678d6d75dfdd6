// Boot manager library: load options and their variables.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/SimpleTextInEx.h>

// The kinds of load option, indexing the name prefix and order-variable tables.
typedef enum {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypeRecovery = 3,
  // One past the last type: invalid, except for the image check, where it means any.
  LoadOptionTypeMax = 4
} BOOT_MGR_OPTION_TYPE;

static_assert(sizeof(BOOT_MGR_OPTION_TYPE) == 4, "option type is a 32-bit enumeration");

// OptionNumber of a record that has no #### yet.
#define LOAD_OPTION_NUMBER_UNASSIGNED 0x10000

// The load option in memory. A record owns Description, FilePath and OptionalData.
typedef struct {
  UINTN OptionNumber;
  BOOT_MGR_OPTION_TYPE LoadOptionType;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData;
  UINT32 OptionalDataLength;
  EFI_GUID VendorGuid;
  EFI_STATUS Status;
  CHAR16 *ExitData;
  UINTN ExitDataSize;
} BOOT_MGR_LOAD_OPTION;

// Context of the variable-store scan that collects options without an order variable.
typedef struct {
  BOOT_MGR_OPTION_TYPE LoadOptionType;
  const EFI_GUID *Guid;
  BOOT_MGR_LOAD_OPTION *Options;
  UINTN OptionCount;
} BOOT_MGR_OPTION_SCAN;

// Called for each variable of the store.
typedef VOID(EFIAPI *BOOT_MGR_VARIABLE_VISITOR)(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Context);

EFI_STATUS EFIAPI BootMgrInitOption(BOOT_MGR_LOAD_OPTION *Option, UINTN OptionNumber,
                                    BOOT_MGR_OPTION_TYPE LoadOptionType, UINT32 Attributes, const CHAR16 *Description,
                                    const EFI_DEVICE_PATH_PROTOCOL *FilePath, const UINT8 *OptionalData,
                                    UINT32 OptionalDataLength);
EFI_STATUS EFIAPI BootMgrFreeOption(BOOT_MGR_LOAD_OPTION *Option);
EFI_STATUS EFIAPI BootMgrFreeOptions(BOOT_MGR_LOAD_OPTION *Options, UINTN Count);

// Reads "Driver####", "SysPrep####", "Boot####" or "PlatformRecovery####". EFI_NOT_FOUND
// when there is no such variable, EFI_INVALID_PARAMETER for a bad name or content, and
// the failing status (EFI_OUT_OF_RESOURCES ...) when the variable could not be read.
// "Boot####" and the like for the type and number (Name holds at least 21 characters).
EFI_STATUS EFIAPI BootMgrOptionVariableName(BOOT_MGR_OPTION_TYPE LoadOptionType, UINTN OptionNumber, CHAR16 *Name,
                                            UINTN NameSize);
EFI_STATUS EFIAPI BootMgrReadOptionVariable(const CHAR16 *Name, BOOT_MGR_LOAD_OPTION *Option);
EFI_STATUS EFIAPI BootMgrReadOptionVariableEx(const CHAR16 *Name, const EFI_GUID *VendorGuid,
                                              BOOT_MGR_LOAD_OPTION *Option);
EFI_STATUS EFIAPI BootMgrWriteOptionVariable(const BOOT_MGR_LOAD_OPTION *Option);
// Position (UINTN)-1, or any value at or past the end of the order, appends.
EFI_STATUS EFIAPI BootMgrAddOptionVariable(BOOT_MGR_LOAD_OPTION *Option, UINTN Position);
EFI_STATUS EFIAPI BootMgrDeleteOptionVariable(UINTN OptionNumber, BOOT_MGR_OPTION_TYPE LoadOptionType);
// Every option of the type, in order; the caller frees the array with BootMgrFreeOptions.
BOOT_MGR_LOAD_OPTION *EFIAPI BootMgrGetOptions(UINTN *Count, BOOT_MGR_OPTION_TYPE LoadOptionType);
// Index of the first record equal to Key, else (UINTN)-1.
UINTN EFIAPI BootMgrFindOption(const BOOT_MGR_LOAD_OPTION *Key, const BOOT_MGR_LOAD_OPTION *Options, UINTN Count);
// A number that neither the order, BootNext nor an existing option variable uses.
EFI_STATUS EFIAPI BootMgrFreeOptionNumber(BOOT_MGR_OPTION_TYPE LoadOptionType, UINT16 *OptionNumber);
EFI_STATUS EFIAPI BootMgrInsertInOrder(const CHAR16 *OrderVariableName, UINT16 OptionNumber, UINTN Position);
BOOLEAN EFIAPI BootMgrParseOptionName(const CHAR16 *Name, BOOT_MGR_OPTION_TYPE *LoadOptionType, UINT16 *OptionNumber);
BOOLEAN EFIAPI BootMgrValidateOption(const UINT8 *Variable, UINTN VariableSize);
UINTN EFIAPI BootMgrStrSizeBounded(const CHAR16 *String, UINTN MaxSize);
UINTN EFIAPI BootMgrDevicePathSizeBounded(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
VOID EFIAPI BootMgrForEachVariable(BOOT_MGR_VARIABLE_VISITOR Visitor, VOID *Context);
VOID EFIAPI BootMgrCollectRecoveryOption(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Context);
BOOLEAN EFIAPI BootMgrImageTypeMatches(BOOT_MGR_OPTION_TYPE LoadOptionType, const VOID *FileBuffer, UINTN FileSize);
INTN EFIAPI BootMgrHexDigitValue(CHAR16 Char);

// ---------------------------------------------------------------------------------------
// Descriptions of automatically made boot options.

typedef enum {
  DeviceKindAcpiFloppy = 0,
  DeviceKindHardwareController = 1,
  DeviceKindAtapi = 2,
  DeviceKindSata = 3,
  DeviceKindUsb = 4,
  DeviceKindScsi = 5,
  DeviceKindMisc = 6,
} BOOT_MGR_DEVICE_KIND;

// Replaces the description made for a device (a new pool string), or NULL to keep it.
typedef CHAR16 *(EFIAPI *BOOT_MGR_DESCRIPTION_HANDLER_FUNCTION)(EFI_HANDLE Handle, const CHAR16 *DefaultDescription);

#define BOOT_MGR_DESCRIPTION_HANDLER_SIGNATURE SIGNATURE_32('b', 'm', 'd', 'h')

typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  BOOT_MGR_DESCRIPTION_HANDLER_FUNCTION Handler;
} BOOT_MGR_DESCRIPTION_HANDLER;

// "UEFI " and what the device says of itself (USB strings, identify or inquiry data, the
// network or load-file path, NVMe identity) or the word for its kind; a new pool string.
CHAR16 *EFIAPI BootMgrBootDescription(EFI_HANDLE Handle);
// Later options with a description equal to an earlier one's get " 2", " 3" ... after it.
VOID EFIAPI BootMgrMakeDescriptionsUnique(BOOT_MGR_LOAD_OPTION *Options, UINTN Count);
BOOT_MGR_DEVICE_KIND EFIAPI BootMgrDeviceKind(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Drops leading blanks and blanks after a blank, in place; returns String.
CHAR16 *EFIAPI BootMgrSqueezeSpaces(CHAR16 *String);

// ---------------------------------------------------------------------------------------
// Driver health.

typedef struct {
  EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth;
  EFI_HANDLE DriverHealthHandle;
  EFI_HANDLE ControllerHandle; // NULL: the driver as a whole
  EFI_HANDLE ChildHandle;
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList; // owned by the record
  EFI_HII_HANDLE HiiHandle;
  EFI_DRIVER_HEALTH_STATUS HealthStatus;
} BOOT_MGR_HEALTH_RECORD;

// Every driver's report of itself, or of each controller and child it manages when it
// is not healthy as a whole; a pool array of *Count records (NULL when none).
BOOT_MGR_HEALTH_RECORD *EFIAPI BootMgrGetDriverHealthInfo(UINTN *Count);
EFI_STATUS EFIAPI BootMgrFreeDriverHealthInfo(BOOT_MGR_HEALTH_RECORD *Records, UINTN Count);
// Appends at most one report; EFI_ABORTED after recording a driver healthy as a whole.
EFI_STATUS EFIAPI BootMgrCollectHealthStatus(BOOT_MGR_HEALTH_RECORD **Records, UINTN *Count,
                                             EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                             EFI_HANDLE ChildHandle);
// The controller's name from its driver, else its device path as text; a new pool string.
CHAR16 *EFIAPI BootMgrControllerLabel(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                      EFI_HANDLE ChildHandle);
VOID EFIAPI BootMgrPrintHealthMessages(const BOOT_MGR_HEALTH_RECORD *Record);
EFI_STATUS EFIAPI RepairNotify(UINTN Value, UINTN Limit);
// Repairs, configures and reconnects what the drivers report; resets when one asks.
VOID EFIAPI BmRepairAllControllers(UINTN ReconnectRepairCount);

// ---- Connecting devices and consoles ----

// The console variables, in the order of their names: ConIn, ConOut, ErrOut (written
// non-volatile), ConInDev, ConOutDev, ErrOutDev (volatile).
typedef enum {
  ConsoleIn = 0,
  ConsoleOut = 1,
  ConsoleErrOut = 2,
  ConsoleInDev = 3,
  ConsoleOutDev = 4,
  ConsoleErrOutDev = 5,
  ConsoleTypeMax = 6
} BOOT_MGR_CONSOLE_TYPE;

// The default consoles, every controller (while new drivers get dispatched), then the
// consoles again; the status of the last console connection.
EFI_STATUS EFIAPI BootMgrConnectAll(VOID);
VOID EFIAPI BootMgrConnectAllDrivers(VOID);
// Connects the controllers along DevicePath; the deepest handle in *MatchingHandle.
EFI_STATUS EFIAPI BootMgrConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *MatchingHandle);
// A path that starts with a USB class or USB WWID node, connected on every USB host
// controller.
EFI_STATUS EFIAPI BootMgrConnectUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
BOOLEAN EFIAPI BootMgrIsUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Node);

EFI_STATUS EFIAPI BootMgrConnectDefaultConsoles(VOID);
EFI_STATUS EFIAPI BootMgrConnectConsoleVariable(BOOT_MGR_CONSOLE_TYPE ConsoleType);
// Adds CustomizedConDevicePath and removes ExclusiveDevicePath (either may be NULL).
EFI_STATUS EFIAPI BootMgrUpdateConsoleVariable(BOOT_MGR_CONSOLE_TYPE ConsoleType,
                                               const EFI_DEVICE_PATH_PROTOCOL *CustomizedConDevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *ExclusiveDevicePath);
BOOLEAN EFIAPI BootMgrHasInstance(const EFI_DEVICE_PATH_PROTOCOL *Multi, const EFI_DEVICE_PATH_PROTOCOL *Single);
// A new path without the instances that match Single by prefix; NULL when none is left.
// Multi itself when Single is NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BootMgrDeleteInstance(EFI_DEVICE_PATH_PROTOCOL *Multi,
                                                       const EFI_DEVICE_PATH_PROTOCOL *Single);
BOOLEAN EFIAPI BootMgrUpdateSystemTableConsole(const CHAR16 *VariableName, const EFI_GUID *ConsoleGuid,
                                               EFI_HANDLE *ConsoleHandle, VOID **ProtocolInterface);

// ---- Hot keys ----

typedef VOID *BOOT_MGR_HOT_KEY_ENTRY_HANDLE;

EFI_STATUS EFIAPI BmHotkeyCallback(EFI_KEY_DATA *KeyData);
// Console inputs with the extended text-input protocol; the caller frees the array.
EFI_HANDLE *EFIAPI BootMgrGetConsoleInHandles(UINTN *Count);
EFI_STATUS EFIAPI BootMgrUnregisterHotkey(BOOT_MGR_HOT_KEY_ENTRY_HANDLE Hotkey);
// Event-notify form: closes Event, unregisters and frees every hot key.
VOID EFIAPI BootMgrStopHotkeys(EFI_EVENT Event, VOID *Context);
// A sequence of up to three keys that selects Boot####BootNumber, or means continue.
EFI_STATUS EFIAPI BootMgrAddHotkey(BOOLEAN ContinueKey, UINT16 BootNumber, UINT8 KeyCount, const EFI_KEY_DATA *Keys);
// Signalled when a sequence completes.
VOID EFIAPI BootMgrSetHotkeyEvent(EFI_EVENT Event);
// The option the last completed sequence read; OptionNumber 0x10000 while there is none.
BOOT_MGR_LOAD_OPTION *EFIAPI BootMgrHotkeyBootOption(VOID);

// ---------------------------------------------------------------------------------------
// Booting and refreshing boot options.

// Boots the option; the outcome is in its Status, ExitData and ExitDataSize (ExitData is
// the caller's to free).
VOID EFIAPI BootMgrBoot(BOOT_MGR_LOAD_OPTION *Option);
// Keeps the automatically made Boot#### options in step with the bootable devices.
VOID EFIAPI BootMgrRefreshBootOptions(VOID);
// New unnumbered Boot options, one per bootable device.
BOOT_MGR_LOAD_OPTION *EFIAPI BootMgrEnumerateBootOptions(UINTN *Count);
// The number of a Boot#### equal to the option, or LOAD_OPTION_NUMBER_UNASSIGNED.
UINTN EFIAPI BootMgrFindOptionNumber(const BOOT_MGR_LOAD_OPTION *Option);
BOOLEAN EFIAPI BootMgrIsAutoCreated(const BOOT_MGR_LOAD_OPTION *Option);
VOID EFIAPI BootMgrUpdateMemoryTypeInfo(BOOLEAN Boot);
// SetVariable, reporting a failure as an error status code.
EFI_STATUS EFIAPI BootMgrSetVariableReport(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                           UINTN DataSize, const VOID *Data);
VOID EFIAPI BootMgrReportBootFailure(UINT32 ErrorCode, EFI_STATUS FailureStatus);
VOID EFIAPI EventSignalReadyToBoot(VOID);
EFI_STATUS EFIAPI EventCreateReadyToBoot(EFI_EVENT *ReadyToBootEvent);
EFI_STATUS EFIAPI EventCreateLegacyBoot(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                        EFI_EVENT *LegacyBootEvent);

// ---- Short-form device-path expansion and image loading ----

// The partition-path cache: full paths of the partitions short forms resolved to.
#define HDDP_VENDOR_GUID                                                                                               \
  {                                                                                                                    \
    0xFAB7E9E1, 0x39DD, 0x4F2B,                                                                                        \
    {                                                                                                                  \
      0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gHddpVendorGuid = HDDP_VENDOR_GUID;
// The boot-manager-menu application's firmware-volume file.
#define BOOT_MANAGER_MENU_FILE_GUID                                                                                    \
  {                                                                                                                    \
    0x462CAA21, 0x7614, 0x4503,                                                                                        \
    {                                                                                                                  \
      0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gBootManagerMenuFileGuid = BOOT_MANAGER_MENU_FILE_GUID;
#define HDDP_CACHE_INSTANCES 12

// The file of the first candidate after *FullPath (NULL: the first) that is an image of
// the option's type: a pool buffer, with its full path in *FullPath and size.
VOID *EFIAPI BootMgrLoadOptionImage(BOOT_MGR_OPTION_TYPE LoadOptionType, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    EFI_DEVICE_PATH_PROTOCOL **FullPath, UINTN *FileSize);
// The candidate full path after FullPath (NULL: the first); NULL when there is none.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BootMgrNextLoadOptionPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                           const EFI_DEVICE_PATH_PROTOCOL *FullPath);
VOID *EFIAPI FileBufferFromDevicePath(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize,
                                      UINT32 *AuthenticationStatus);
BOOLEAN EFIAPI BootMgrIsMenuPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BootMgrRamDiskPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
VOID EFIAPI BootMgrDestroyRamDisk(const EFI_DEVICE_PATH_PROTOCOL *RamDiskDevicePath);
VOID EFIAPI BootMgrDebugPrintPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BmExpandLoadFile(EFI_HANDLE LoadFileHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath);

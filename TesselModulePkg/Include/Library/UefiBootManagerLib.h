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

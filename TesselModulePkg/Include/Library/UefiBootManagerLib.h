// Boot manager library: load options and their variables.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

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

// Support routines of the front-page image: a boolean configuration value, zero tests,
// an ASCII comparison, whole pages, multi-instance paths, a pop-up box, TPL routines,
// the boot mode and the (inert) status-code interface. The TPL lock and the GUID-HOB
// walk are the UEFI and HOB libraries'.
#pragma once

#include <Uefi.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PcdToken.h>
#include <Protocol/SimpleTextIn.h>

// The configuration-database protocol, located on first use and kept.
PCD_TOKEN_PROTOCOL *EFIAPI PcdProtocolGet(VOID);
BOOLEAN EFIAPI PcdReadBool(UINTN TokenNumber);

BOOLEAN EFIAPI GuidIsZero(const EFI_GUID *Guid);
BOOLEAN EFIAPI BufferIsZero(const VOID *Buffer, UINTN Length);
INTN EFIAPI AsciiStrDiff(const CHAR8 *FirstString, const CHAR8 *SecondString);

// NULL for 0 pages or when the firmware has none to give.
VOID *EFIAPI PagesAllocOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages);
VOID *EFIAPI PagesAllocReserved(UINTN Pages);
VOID EFIAPI PagesFree(VOID *Buffer, UINTN Pages);

// A new path: DevicePath's instances, then Instance as the last one.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAddInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       const EFI_DEVICE_PATH_PROTOCOL *Instance);

// Display width in bytes (two per column), with the narrow and wide markers.
#define DISPLAY_NARROW_MARKER 0xFFF0
#define DISPLAY_WIDE_MARKER 0xFFF1
UINTN EFIAPI StrDisplayWidth(const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);
// A centred box of the lines (ending with NULL); waits for a key when Key is given.
VOID EFIAPI ShowPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...);

EFI_TPL EFIAPI CurrentTplGet(VOID);
VOID EFIAPI EventEmptyNotify(EFI_EVENT Event, VOID *Context);

UINT32 EFIAPI HobBootMode(VOID);

// Status codes: nothing is reported in this image.
#define STATUS_CODE_TYPE_PROGRESS 0x01
#define STATUS_CODE_TYPE_ERROR 0x02
#define STATUS_CODE_TYPE_DEBUG 0x03
EFI_STATUS EFIAPI StatusCodeReport(UINT32 Type, UINT32 Value);
EFI_STATUS EFIAPI StatusCodeReportEx(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_GUID *ExtendedDataGuid, const VOID *ExtendedData,
                                     UINTN ExtendedDataSize);
BOOLEAN EFIAPI StatusCodeProgressEnabled(VOID);
BOOLEAN EFIAPI StatusCodeErrorEnabled(VOID);
BOOLEAN EFIAPI StatusCodeDebugEnabled(VOID);

// Driver diagnostics protocols (the ISO 639-2 form and the RFC 4646 form share a layout).
#pragma once

#include <Uefi/UefiTables.h>

// Lets a platform run a driver's self-test on a controller or one of its children and receive a
// status with a readable report. The table is published under two GUIDs with one C type, and the
// GUID used for the lookup tells which form of language code to read from SupportedLanguages and
// pass to RunDiagnostics.
#define EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID                                                                           \
  {                                                                                                                    \
    0x0784924F, 0xE296, 0x11D4,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }
#define EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0x4D330321, 0x025F, 0x4AAC,                                                                                        \
    {                                                                                                                  \
      0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;
// Because this is only another name for the same type, pointers of the two protocols convert
// without a cast or a warning.
typedef EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

// The caller picks how thorough the test is. Extended and manufacturing tests may take longer or
// disturb the device more than the standard one.
typedef enum {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
  // One past the last type, so a valid request is below 4.
  EfiDriverDiagnosticTypeMaximum
} EFI_DRIVER_DIAGNOSTIC_TYPE;

// ErrorType, BufferSize and Buffer are outputs. Buffer starts with a null-terminated text, and
// BufferSize counts bytes, not characters, and can cover further data after the text. The driver
// allocates Buffer, and the caller frees it.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS)(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                                    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                                                    const CHAR8 *Language, EFI_GUID **ErrorType,
                                                                    UINTN *BufferSize, CHAR16 **Buffer);

struct _EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS RunDiagnostics;
  const CHAR8 *SupportedLanguages;
};

inline constexpr EFI_GUID gEfiDriverDiagnosticsProtocolGuid = EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;

// Driver configuration protocols (the ISO 639-2 form and the RFC 4646 form share a layout).
#pragma once

#include <Uefi/UefiTables.h>

// Lets a platform ask a driver to set, check or reset the options of a controller it manages. Both
// GUIDs lead to the same table type, so a consumer must remember which GUID it used, since that
// decides how language codes are written. After setting options or forcing defaults, the caller
// has to carry out the action the driver reports.
#define EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID                                                                         \
  {                                                                                                                    \
    0x107A772B, 0xD5E1, 0x11D4,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }
#define EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID                                                                        \
  {                                                                                                                    \
    0xBFD7DC1D, 0x24F1, 0x40D9,                                                                                        \
    {                                                                                                                  \
      0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION2_PROTOCOL;
// An alias and not a new type, so one function can serve both protocols and the compiler will not
// catch a mix-up between them.
typedef EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION_PROTOCOL;

// What the caller must do before new options take effect, rising from nothing to a platform
// restart.
typedef enum {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
  // Bound for range checks, here 4; it is not an action.
  EfiDriverConfigurationActionMaximum
} EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED;

// These are plain numbers for the UINT32 DefaultType, not an enumeration, so the parameter can
// also carry values outside this list.
#define EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS 0x00000000
#define EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS 0x00000001
#define EFI_DRIVER_CONFIGURATION_CUSTOM_DEFAULTS 0x00000002
#define EFI_DRIVER_CONFIGURATION_PERFORMANCE_DEFAULTS 0x00000003

// ChildHandle NULL means the options of the controller itself. Language must be one of the codes
// in SupportedLanguages, and ActionRequired is an output.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_SET_OPTIONS)(
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    const CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
// Only checks the current options; with no ActionRequired output, the answer is the status alone.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID)(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle);
// Takes no Language, since it sets defaults without a dialogue with the user.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS)(
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, UINT32 DefaultType,
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

struct _EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  EFI_DRIVER_CONFIGURATION2_SET_OPTIONS SetOptions;
  EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID OptionsValid;
  EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS ForceDefaults;
  // The older form runs three-letter codes together, as in "engfra", while the newer one separates
  // them with semicolons, as in "en;fr". Parse it by the GUID that found the table.
  const CHAR8 *SupportedLanguages;
};

inline constexpr EFI_GUID gEfiDriverConfigurationProtocolGuid = EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDriverConfiguration2ProtocolGuid = EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID;

// Routines shared by the setup pages: console modes, the reset reminder, device paths as
// text and the configuration-access pair of a page that keeps no storage. Each page
// library keeps its own SETUP_PAGE record, so every page has its own instance.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

// The console modes of one page library: the boot-time ones as current when the record
// was made, the setup ones from the build settings.
typedef struct {
  BOOLEAN Recorded;
  UINT32 BootHorizontalResolution;
  UINT32 BootVerticalResolution;
  UINT32 BootColumns;
  UINT32 BootRows;
  UINT32 SetupHorizontalResolution;
  UINT32 SetupVerticalResolution;
  UINT32 SetupColumns;
  UINT32 SetupRows;
} SETUP_CONSOLE_MODES;

// A page's own answer to "is a reset required"; NULL asks the form browser.
typedef BOOLEAN(EFIAPI *SETUP_PAGE_RESET_REQUIRED)(VOID);

typedef struct {
  SETUP_CONSOLE_MODES ConsoleModes;
  SETUP_PAGE_RESET_REQUIRED ResetRequired;
  // Capacity in CHAR16 of each reminder line buffer.
  UINTN ReminderLineLength;
} SETUP_PAGE;

#define SETUP_REMINDER_LINE_1 u"Configuration changed. Reset to apply it Now."
#define SETUP_REMINDER_LINE_2 u"Press ENTER to reset"

EFI_STATUS EFIAPI NoStorageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                         const CHAR16 **Progress, CHAR16 **Results);
EFI_STATUS EFIAPI NoStorageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                       const CHAR16 **Progress);

// Fills the page's record once; later calls change nothing.
VOID EFIAPI RecordConsoleModes(SETUP_PAGE *Page);
// Switches the console to the setup (TRUE) or the recorded boot-time modes.
EFI_STATUS EFIAPI SwitchConsoleMode(SETUP_PAGE *Page, BOOLEAN IsSetupMode);
// When a reset is required: the reminder until Enter, then a cold reset.
VOID EFIAPI ShowResetReminder(SETUP_PAGE *Page);

// Pool texts, NULL when there is none.
CHAR16 *EFIAPI HiiHandleDevicePathText(EFI_HII_HANDLE HiiHandle);
CHAR16 *EFIAPI DevicePathDisplayText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

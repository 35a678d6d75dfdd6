// UEFI library services.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The file GUID of a firmware-volume file node (media type, sub-type 6); NULL for any
// other node.
EFI_GUID *EFIAPI FvFileNodeGuid(const EFI_DEVICE_PATH_PROTOCOL *FvDevicePathNode);

#include <Protocol/SimpleFileSystem.h>

// Library constructor of the UEFI library; there is nothing to set up.
EFI_STATUS EFIAPI UefiLibSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The first system configuration table of TableGuid; EFI_NOT_FOUND when there is none.
EFI_STATUS EFIAPI GetConfigTableByGuid(const EFI_GUID *TableGuid, VOID **Table);
// The variable's data in a new buffer (and its size when Size is given).
EFI_STATUS EFIAPI ReadVariableCopy(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
EFI_STATUS EFIAPI ReadGlobalVariableCopy(const CHAR16 *Name, VOID **Value, UINTN *Size);
// A new copy of the supported language that best matches the first matching candidate;
// the candidates follow Iso639Language and end with NULL.
CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, ...);
// Opens the file that the file-path nodes of *FilePath name on the file system that the
// path's device part leads to; *FilePath is left at the node last reached.
EFI_STATUS EFIAPI OpenFileAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **File,
                                          UINT64 OpenMode, UINT64 Attributes);

#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

// A lock that raises the TPL while held.
typedef enum { EfiLockUninitialized = 0, EfiLockReleased = 1, EfiLockAcquired = 2 } TPL_LOCK_STATE;

typedef struct {
  EFI_TPL Tpl;      // level raised to while held
  EFI_TPL OwnerTpl; // level to go back to, saved at acquire
  TPL_LOCK_STATE Lock;
} TPL_LOCK;

#define TPL_LOCK_INIT(Level)                                                                                           \
  {                                                                                                                    \
    (Level), TPL_APPLICATION, EfiLockReleased                                                                          \
  }

// Priority is at most TPL_HIGH_LEVEL.
TPL_LOCK *EFIAPI TplLockInit(TPL_LOCK *Lock, EFI_TPL Priority);
// A held lock: EFI_ACCESS_DENIED, the TPL untouched.
EFI_STATUS EFIAPI TplLockTryAcquire(TPL_LOCK *Lock);
VOID EFIAPI TplLockAcquire(TPL_LOCK *Lock);
VOID EFIAPI TplLockRelease(TPL_LOCK *Lock);

// An event run at NotifyTpl whenever an instance of ProtocolGuid is installed; signalled
// once at once, for the instances already there.
EFI_EVENT EFIAPI CreateProtocolWatchEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                          EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, VOID **Registration);

// EFI_SUCCESS when ChildHandle has opened ProtocolGuid of ControllerHandle as a child
// controller; EFI_UNSUPPORTED otherwise.
EFI_STATUS EFIAPI IsChildOfController(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                      const EFI_GUID *ProtocolGuid);

// Installs the binding (its image and binding handles set) with the component names that
// are given, in one call on DriverBindingHandle.
EFI_STATUS EFIAPI InstallDriverBindingAndNames(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                               EFI_HANDLE DriverBindingHandle,
                                               EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                               EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);

// One row of a language table: Language holds one code or several separated by ';'.
// A table ends with a row whose Language is NULL.
typedef struct {
  CHAR8 *Language;
  CHAR16 *String;
} LANGUAGE_STRING_ENTRY;

BOOLEAN EFIAPI SameIso639Code(const CHAR8 *Language1, const CHAR8 *Language2);
UINT32 EFIAPI ReadThreeByteValue(const VOID *Buffer);
// EFI_SUCCESS when one code of the ';'-separated List is Language.
EFI_STATUS EFIAPI LanguageInList(const CHAR8 *List, const CHAR8 *Language);
// The string of the first row with a code that Language starts with; Language must be
// one of SupportedLanguages (three-letter codes run together in ISO 639-2 mode).
EFI_STATUS EFIAPI LookupLanguageString(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                       const LANGUAGE_STRING_ENTRY *Table, CHAR16 **UnicodeString,
                                       BOOLEAN Iso639Language);
// Adds a row of pool copies to the pool table *Table (NULL: a new table).
EFI_STATUS EFIAPI AddLanguageString(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                    LANGUAGE_STRING_ENTRY **Table, const CHAR16 *UnicodeString, BOOLEAN Iso639Language);
EFI_STATUS EFIAPI FreeLanguageStringTable(LANGUAGE_STRING_ENTRY *Table);

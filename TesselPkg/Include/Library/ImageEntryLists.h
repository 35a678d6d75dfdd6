// The lists an image's build generates for its entry glue.
#pragma once

#include <Uefi.h>

typedef EFI_STATUS(EFIAPI *IMAGE_LIBRARY_ROUTINE_FN)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

typedef struct {
  const CHAR8 *Name;
  IMAGE_LIBRARY_ROUTINE_FN Routine;
} IMAGE_LIBRARY_ROUTINE;

// The image's name, as its assertion reports give it.
extern const CHAR8 *const gEfiCallerBaseName;

// Library constructors and destructors in their fixed order, ended by a NULL routine.
const IMAGE_LIBRARY_ROUTINE *ImageConstructorList(VOID);
const IMAGE_LIBRARY_ROUTINE *ImageDestructorList(VOID);
EFI_IMAGE_ENTRY_POINT ImageModuleEntry(VOID);
// The module's own unload routine, or NULL when it has none.
EFI_IMAGE_UNLOAD ImageModuleUnload(VOID);

// Runs the constructors in order, asserting the status of each.
VOID ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

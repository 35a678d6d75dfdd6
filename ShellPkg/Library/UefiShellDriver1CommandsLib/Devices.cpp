// devices: the controllers that drivers manage, with their kind, the support of their
// drivers and their relations.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>

namespace {

// Lists the handles that have a name and at least one driver, parent or child, one line per
// handle. The entry point parses the command line and passes a flag and a language to the listing,
// which walks a null-terminated handle array and gathers the facts of one handle at a time. The
// facts are queried afresh for each handle, so no state is carried between lines. The name is
// freed once its line has been handled, and the language when the command ends.
constexpr PARAM_DEFINITION mDevicesParams[] = {
    {u"-sfo", PARAM_KIND_FLAG}, {u"-l", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// A null buffer asks the filter for the count alone, so there is nothing to free. A failed query
// counts as zero, which for REL_PARENT later makes the controller a root.
UINTN RelationCount(EFI_HANDLE Controller, UINTN Mask)
{
  UINTN Count = 0;
  if (EFI_ERROR(FilterHandlesByRelation(nullptr, Controller, Mask, &Count, nullptr))) {
    return 0;
  }
  return Count;
}

// One listed device; FALSE once a break is requested.
BOOLEAN ShowDevice(EFI_HANDLE Handle, BOOLEAN Sfo, const CHAR8 *Language)
{
  CHAR16 Type = u' ';
  BOOLEAN Configuration = FALSE;
  BOOLEAN Diagnostics = FALSE;
  UINTN Parents = 0;
  UINTN Drivers = 0;
  UINTN Children = 0;
  CHAR16 *Name = nullptr;
  GatherDeviceFacts(Handle, &Type, &Configuration, &Diagnostics, &Parents, &Drivers, &Children, &Name, Language);
  // A name alone is not enough: a handle with no drivers, parents or children is skipped silently.
  // The status of the gathering is not consulted, since the outputs hold defaults.
  if (Name != NULL && (Drivers > 0 || Parents > 0 || Children > 0)) {
    if (Sfo) {
      PrintHiiMessage(-1, -1, Language, STR_DEVICES_ITEM_LINE_SFO, Driver1HiiHandle, HandleToIndex(Handle), Type,
                      Configuration ? u'Y' : u'N', Diagnostics ? u'Y' : u'N', Parents, Drivers, Children, Name);
    } else {
      PrintHiiMessage(-1, -1, Language, STR_DEVICES_ITEM_LINE, Driver1HiiHandle, HandleToIndex(Handle), Type,
                      Configuration ? u'X' : u'-', Diagnostics ? u'X' : u'-', Parents, Drivers, Children, Name);
    }
  }
  if (Name != NULL) {
    PoolFree(Name);
  }
  return !IsBreakRequested();
}

SHELL_STATUS ListDevices(BOOLEAN Sfo, const CHAR8 *Language)
{
  if (Sfo) {
    PrintHiiMessage(-1, -1, Language, STR_GEN_SFO_HEADER, Driver1HiiHandle, u"devices");
  } else {
    PrintHiiMessage(-1, -1, Language, STR_DEVICES_HEADER_LINES, Driver1HiiHandle);
  }
  // A null protocol means no filter. The array ends at a null entry, which is why the loop needs
  // no count.
  EFI_HANDLE *Handles = HandlesWithProtocol(nullptr);
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Handles != NULL && Handles[Index] != NULL; Index++) {
    if (!ShowDevice(Handles[Index], Sfo, Language)) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Result;
}

} // namespace

EFI_STATUS EFIAPI GatherDeviceFacts(EFI_HANDLE Handle, CHAR16 *Type, BOOLEAN *Configuration, BOOLEAN *Diagnostics,
                                    UINTN *ParentCount, UINTN *DriverCount, UINTN *ChildCount, CHAR16 **Name,
                                    const CHAR8 *Language)
{
  // Runs before the first write, because the defaults below are stored through these pointers.
  if (Type == NULL || Configuration == NULL || Diagnostics == NULL || ParentCount == NULL || DriverCount == NULL ||
      ChildCount == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Type = u' ';
  *Configuration = FALSE;
  *Diagnostics = FALSE;
  *ParentCount = 0;
  *DriverCount = 0;
  *ChildCount = 0;
  *Name = nullptr;

  mShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, Language,
                                Name);
  ControllerChildHandles(Handle, ChildCount, nullptr);
  *ParentCount = RelationCount(Handle, REL_PARENT);
  // Having no parent outranks having children: 0 parents and 3 children give R, 1 parent and 3
  // children give B, and 1 parent without children gives D.
  if (*ParentCount == 0) {
    *Type = u'R';
  } else if (*ChildCount > 0) {
    *Type = u'B';
  } else {
    *Type = u'D';
  }

  EFI_HANDLE *Drivers = nullptr;
  EFI_STATUS Status =
      FilterHandlesByRelation(nullptr, Handle, REL_DRIVER_BINDING | REL_DEVICE_DRIVER, DriverCount, &Drivers);
  // The status sits in the loop condition, so after a failed query the array is not read, and the
  // free below still runs.
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < *DriverCount; Index++) {
    // Only the first version of the configuration protocol counts here.
    if (HandleHasProtocol(Drivers[Index], &gEfiDriverConfigurationProtocolGuid)) {
      *Configuration = TRUE;
    }
    if (HandleHasProtocol(Drivers[Index], &gEfiDriverDiagnosticsProtocolGuid) ||
        HandleHasProtocol(Drivers[Index], &gEfiDriverDiagnostics2ProtocolGuid)) {
      *Diagnostics = TRUE;
    }
  }
  if (Drivers != NULL) {
    PoolFree(Drivers);
  }
  return Status;
}

SHELL_STATUS EFIAPI DevicesCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"devices", mDevicesParams, &Package, &ParseStatus, &Result)) {
    return Result;
  }
  CHAR8 *Language = nullptr;
  // The command name is itself positional argument 0, so a count of 1 is a bare command and 2 is
  // already too many.
  if (CountPositionalArgs(Package) > 1) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"devices");
    Result = SHELL_INVALID_PARAMETER;
  } else if (!LanguageFromPackage(u"devices", Package, &Language)) {
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Result = ListDevices(GetFlagPresent(Package, u"-sfo"), Language);
  }
  if (Language != NULL) {
    PoolFree(Language);
  }
  FreeParsedLine(Package);
  return Result;
}

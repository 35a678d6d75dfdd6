// The ModelDriver's component names, driver configuration, diagnostics and health, on
// its image handle. Each call is reported with what it returns.
#include "ModelDriver.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "ModelDriverStrDefs.h"

namespace {

// IsIso compares the address of this array, not its text, so the protocol instances below must
// point at this very array to be taken as the ISO 639-2 form.
constexpr CHAR8 kIsoLanguages[] = "eng";
constexpr CHAR8 kRfcLanguages[] = "en-US";

// "eng;en" names the language in both code forms, so one row answers both protocol forms. The null
// row ends the table for the lookup.
LANGUAGE_STRING_ENTRY mDriverNames[] = {{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Driver"}, {nullptr, nullptr}};
LANGUAGE_STRING_ENTRY mLongDriverNames[] = {{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Driver With A Forty Character Name"},
                                            {nullptr, nullptr}};
// The first index is the controller index that ModelStartedController returns, so the rows must
// stay in controller order.
LANGUAGE_STRING_ENTRY mControllerNames[MODEL_DRIVER_CONTROLLERS][2] = {
    {{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Controller 0"}, {nullptr, nullptr}},
    {{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Controller 1"}, {nullptr, nullptr}},
};
// Indexed by controller, then by child: [1][0] is the first child of the second controller.
LANGUAGE_STRING_ENTRY mChildNames[MODEL_DRIVER_CONTROLLERS][MODEL_DRIVER_CHILDREN][2] = {
    {{{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Child 0.0"}, {nullptr, nullptr}},
     {{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Child 0.1"}, {nullptr, nullptr}}},
    {{{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Child 1.0"}, {nullptr, nullptr}},
     {{(CHAR8 *)"eng;en", (CHAR16 *)u"Model Child 1.1"}, {nullptr, nullptr}}},
};

// The protocol form a member was called through: ISO 639-2 codes or RFC 4646 ones.
BOOLEAN IsIso(const CHAR8 *SupportedLanguages)
{
  // The comparison is of pointers. It holds because the SupportedLanguages members below are set
  // from one of the two arrays; a copy of "eng" at another address would count as RFC 4646.
  return SupportedLanguages == kIsoLanguages;
}

// Checks the controller (started by this driver) and the child (one of its children, or
// NULL); EFI_UNSUPPORTED for anything else.
EFI_STATUS CheckTarget(EFI_HANDLE Controller, EFI_HANDLE Child, INTN *Index, INTN *ChildIndex)
{
  // A null controller is a bad argument, not a foreign one. GetHealthStatus, where null stands for
  // the whole driver, handles it before calling here.
  if (Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Index = ModelStartedController(Controller);
  // A negative index must not get past this point: the callers use it to index the name tables and
  // gModelControllers.
  if (*Index < 0) {
    return EFI_UNSUPPORTED;
  }
  *ChildIndex = -1;
  // Without a child, ChildIndex stays -1 and the call is about the controller itself;
  // GetControllerName picks its table by that.
  if (Child != nullptr) {
    *ChildIndex = ModelChildIndex((UINTN)*Index, Child);
    // The child is looked up under this controller alone, so a child of the other controller is
    // refused too.
    if (*ChildIndex < 0) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

// Borrows the driver name lookup for its verdict: a language is accepted exactly when a driver
// name can be found for it in the form that Supported stands for.
EFI_STATUS CheckLanguage(const CHAR8 *Language, const CHAR8 *Supported)
{
  if (Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The lookup needs somewhere to put the name; just its status matters here.
  CHAR16 *Unused = nullptr;
  return LookupLanguageString(Language, Supported, mDriverNames, &Unused, IsIso(Supported));
}

// Component names.

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName)
{
  // The plan is consulted on each call, and the flag changes just the table, not the languages
  // accepted.
  const BOOLEAN Long = (gModelPlan.Flags & MODEL_DRIVER_PLAN_LONG_NAME) != 0;
  const EFI_STATUS Status =
      LookupLanguageString(Language, This->SupportedLanguages, Long ? mLongDriverNames : mDriverNames, DriverName,
                           IsIso(This->SupportedLanguages));
  // The label tells which of the two protocols was called, as both share this function.
  ModelReport(IsIso(This->SupportedLanguages) ? "GetDriverName(eng)" : "GetDriverName(en-US)", nullptr, nullptr,
              Status);
  return Status;
}

// The target is checked before the language. With controller 1 started, its second child leads to
// mChildNames[1][1], "Model Child 1.1"; the same child passed with controller 0 ends in
// EFI_UNSUPPORTED, and the name lookup is skipped.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName)
{
  INTN Index = -1;
  INTN ChildIndex = -1;
  EFI_STATUS Status = CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  if (!EFI_ERROR(Status)) {
    // Index is known to be 0 or more only after CheckTarget succeeded, so the tables must not be
    // indexed outside this branch.
    const LANGUAGE_STRING_ENTRY *Table = ChildIndex < 0 ? mControllerNames[Index] : mChildNames[Index][ChildIndex];
    Status = LookupLanguageString(Language, This->SupportedLanguages, Table, ControllerName,
                                  IsIso(This->SupportedLanguages));
  }
  ModelReport("GetControllerName", ControllerHandle, ChildHandle, Status);
  return Status;
}

// Both component name protocols have the same member layout, so one type and one pair of functions
// serve both. They differ in SupportedLanguages, which the functions read through This.
EFI_COMPONENT_NAME2_PROTOCOL mComponentName = {GetDriverName, GetControllerName, kIsoLanguages};
EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {GetDriverName, GetControllerName, kRfcLanguages};

// Driver configuration.

EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle, const CHAR8 *Language,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired)
{
  INTN Index = -1;
  INTN ChildIndex = -1;
  // ActionRequired is tested first because it is written below. A null one hides any fault of the
  // handles.
  EFI_STATUS Status = ActionRequired == nullptr ? EFI_INVALID_PARAMETER
                                                : CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  if (!EFI_ERROR(Status)) {
    Status = CheckLanguage(Language, This->SupportedLanguages);
  }
  // The planned action is stored even when the planned status is an error, so a plan can combine
  // the two freely.
  if (!EFI_ERROR(Status)) {
    *ActionRequired = (EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED)gModelPlan.SetOptionsAction;
    Status = gModelPlan.SetOptionsStatus;
  }
  // The fixed text takes 12 characters and the terminator one, which leaves 35 for the language.
  CHAR8 Call[48];
  // Failed calls are reported too, so a null Language can get here and needs a text of its own.
  AsciiFormat(Call, sizeof(Call), "SetOptions(%a)", Language != nullptr ? Language : "(null)");
  ModelReport(Call, ControllerHandle, ChildHandle, Status);
  return Status;
}

EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                               EFI_HANDLE ChildHandle)
{
  INTN Index = -1;
  INTN ChildIndex = -1;
  EFI_STATUS Status = CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  // The plan's status replaces success only; a bad target keeps its own error.
  if (!EFI_ERROR(Status)) {
    Status = gModelPlan.OptionsValidStatus;
  }
  ModelReport("OptionsValid", ControllerHandle, ChildHandle, Status);
  return Status;
}

EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired)
{
  INTN Index = -1;
  INTN ChildIndex = -1;
  EFI_STATUS Status = ActionRequired == nullptr ? EFI_INVALID_PARAMETER
                                                : CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  // The default types run from 0 to EFI_DRIVER_CONFIGURATION_PERFORMANCE_DEFAULTS, which is 3:
  // type 3 passes and type 4 is refused. A bad target is reported ahead of a bad type.
  if (!EFI_ERROR(Status) && DefaultType > EFI_DRIVER_CONFIGURATION_PERFORMANCE_DEFAULTS) {
    Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status)) {
    *ActionRequired = (EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED)gModelPlan.ForceDefaultsAction;
    Status = gModelPlan.ForceDefaultsStatus;
  }
  // The longest text has eight hex digits: 21 characters before them, one after and the terminator
  // make 31, within the 40.
  CHAR8 Call[40];
  AsciiFormat(Call, sizeof(Call), "ForceDefaults(type 0x%x)", DefaultType);
  ModelReport(Call, ControllerHandle, ChildHandle, Status);
  return Status;
}

// SetOptions checks the language against This->SupportedLanguages, so a call through the first
// instance takes "eng" and one through the second "en-US".
EFI_DRIVER_CONFIGURATION_PROTOCOL mConfiguration = {SetOptions, OptionsValid, ForceDefaults, kIsoLanguages};
EFI_DRIVER_CONFIGURATION2_PROTOCOL mConfiguration2 = {SetOptions, OptionsValid, ForceDefaults, kRfcLanguages};

// Diagnostics: the result as a pool text for the caller, and the image's GUID as the
// error type of a failure.

EFI_STATUS EFIAPI RunDiagnostics(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                 EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                 const CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer)
{
  INTN Index = -1;
  INTN ChildIndex = -1;
  // The three outputs are written together below, so they are required before anything else is
  // looked at.
  EFI_STATUS Status = ErrorType == nullptr || BufferSize == nullptr || Buffer == nullptr
                          ? EFI_INVALID_PARAMETER
                          : CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  if (!EFI_ERROR(Status)) {
    Status = CheckLanguage(Language, This->SupportedLanguages);
  }
  // EfiDriverDiagnosticTypeMaximum is the end of the enumeration, not a type that can be run.
  if (!EFI_ERROR(Status) && DiagnosticType >= EfiDriverDiagnosticTypeMaximum) {
    Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status)) {
    // A planned failure is still a completed run: the caller gets the text and the error type
    // along with the error status, and frees the text.
    const EFI_STATUS Planned = gModelPlan.DiagnosticsStatus;
    // Either text has 24 characters, so StrSize gives 50 bytes with the terminator, and that is
    // the BufferSize reported.
    const CHAR16 *Text = EFI_ERROR(Planned) ? u"Model diagnostics failed" : u"Model diagnostics passed";
    *Buffer = (CHAR16 *)PoolAllocCopy(StrSize(Text), Text);
    *BufferSize = *Buffer == NULL ? 0 : StrSize(Text);
    *ErrorType = EFI_ERROR(Planned) ? (EFI_GUID *)&gModelDriverGuid : nullptr;
    // Running out of memory overrides the planned status, since there is no text to go with it.
    Status = *Buffer == NULL ? EFI_OUT_OF_RESOURCES : Planned;
  }
  ModelReport(IsIso(This->SupportedLanguages) ? "RunDiagnostics(eng)" : "RunDiagnostics(en-US)", ControllerHandle,
              ChildHandle, Status);
  return Status;
}

EFI_DRIVER_DIAGNOSTICS_PROTOCOL mDiagnostics = {RunDiagnostics, kIsoLanguages};
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL mDiagnostics2 = {RunDiagnostics, kRfcLanguages};

// Driver health: each controller's planned state until a repair; the driver's own is the
// first controller state that is not healthy.

EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                  EFI_HII_HANDLE *FormHiiHandle)
{
  // Checked ahead of the handles because both paths below write through it.
  if (HealthStatus == nullptr) {
    ModelReport("GetHealthStatus", ControllerHandle, ChildHandle, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  // Null asks for the driver as a whole. The child handle plays no part and is reported as null.
  if (ControllerHandle == nullptr) {
    *HealthStatus = EfiDriverHealthStatusHealthy;
    for (UINTN Index = 0; Index < MODEL_DRIVER_CONTROLLERS; Index++) {
      // Controllers that are not started don't count, and the lowest index wins, whatever the
      // severity. With none started the driver is healthy.
      if (gModelControllers[Index].Started && gModelControllers[Index].Health != EfiDriverHealthStatusHealthy) {
        *HealthStatus = (EFI_DRIVER_HEALTH_STATUS)gModelControllers[Index].Health;
        break;
      }
    }
    ModelReport("GetHealthStatus", nullptr, nullptr, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  INTN Index = -1;
  INTN ChildIndex = -1;
  EFI_STATUS Status = CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  if (EFI_ERROR(Status)) {
    ModelReport("GetHealthStatus", ControllerHandle, ChildHandle, Status);
    return Status;
  }
  // The status, the message and the form below all follow from this one value, so they agree with
  // each other.
  const UINT32 Health = gModelControllers[Index].Health;
  *HealthStatus = (EFI_DRIVER_HEALTH_STATUS)Health;
  if (MessageList != nullptr) {
    *MessageList = nullptr;
    if (Health != EfiDriverHealthStatusHealthy) {
      // Two zeroed entries: the message and the terminator, which a reader recognizes by its null
      // HiiHandle. The caller frees the list.
      auto *List = (EFI_DRIVER_HEALTH_HII_MESSAGE *)PoolAllocZeroed(2 * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE));
      if (List == NULL) {
        ModelReport("GetHealthStatus", ControllerHandle, ChildHandle, EFI_OUT_OF_RESOURCES);
        return EFI_OUT_OF_RESOURCES;
      }
      List[0] = {gModelHiiHandle, STR_MODEL_HEALTH_MESSAGE, 0};
      *MessageList = List;
    }
  }
  // The form is offered for the one state that the user settles by configuring; for the others the
  // handle is null.
  if (FormHiiHandle != nullptr) {
    *FormHiiHandle = Health == EfiDriverHealthStatusConfigurationRequired ? gModelHiiHandle : nullptr;
  }
  ModelReport("GetHealthStatus", ControllerHandle, ChildHandle, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify)
{
  INTN Index = -1;
  INTN ChildIndex = -1;
  EFI_STATUS Status = CheckTarget(ControllerHandle, ChildHandle, &Index, &ChildIndex);
  if (!EFI_ERROR(Status)) {
    Status = gModelPlan.RepairStatus;
  }
  // A planned repair failure skips the notification and leaves the controller's health as it was.
  if (!EFI_ERROR(Status)) {
    if (RepairNotify != nullptr) {
      // One notification with value 1 of limit 1 reports the repair as complete.
      RepairNotify(1, 1);
    }
    // The new state is kept in the shared controller record, where GetHealthStatus finds it for
    // the controller and for the whole driver.
    gModelControllers[Index].Health = EfiDriverHealthStatusHealthy;
  }
  ModelReport("Repair", ControllerHandle, ChildHandle, Status);
  return Status;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth = {GetHealthStatus, Repair};

} // namespace

// Installs in two steps because the plan can leave out the RFC 4646 configuration protocol. The
// first step is all or nothing by the boot service's own rule.
EFI_STATUS ModelInstallProtocols(EFI_HANDLE ImageHandle)
{
  // The install services take the handle by address, so they get a local copy.
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiComponentNameProtocolGuid, &mComponentName, &gEfiComponentName2ProtocolGuid, &mComponentName2,
      &gEfiDriverConfigurationProtocolGuid, &mConfiguration, &gEfiDriverDiagnosticsProtocolGuid, &mDiagnostics,
      &gEfiDriverDiagnostics2ProtocolGuid, &mDiagnostics2, &gEfiDriverHealthProtocolGuid, &mHealth, nullptr);
  if (EFI_ERROR(Status) || (gModelPlan.Flags & MODEL_DRIVER_PLAN_ISO_CONFIGURATION_ONLY) != 0) {
    return Status;
  }
  Status = gBS->InstallProtocolInterface(&Handle, &gEfiDriverConfiguration2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mConfiguration2);
  // Takes the first group off again, so that a failed install leaves none of the protocols behind.
  // The caller gets the error of the install.
  if (EFI_ERROR(Status)) {
    ModelUninstallProtocols(ImageHandle);
  }
  return Status;
}

// Looks at what is installed before removing it, so it also works after an ISO-only plan, after a
// failed second install step, and when nothing is left to remove.
EFI_STATUS ModelUninstallProtocols(EFI_HANDLE ImageHandle)
{
  VOID *Installed = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiDriverConfiguration2ProtocolGuid, &Installed))) {
    EFI_STATUS Status =
        gBS->UninstallProtocolInterface(ImageHandle, &gEfiDriverConfiguration2ProtocolGuid, &mConfiguration2);
    // Stops here with the first group still installed, so the unload can report the failure.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The health protocol stands for its whole group: the six are installed and uninstalled
  // together, so without it there is nothing more to do.
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiDriverHealthProtocolGuid, &Installed))) {
    return EFI_SUCCESS;
  }
  // The interface pointers must be the ones given at installation, as the service matches both
  // GUID and pointer.
  return gBS->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiComponentNameProtocolGuid, &mComponentName, &gEfiComponentName2ProtocolGuid, &mComponentName2,
      &gEfiDriverConfigurationProtocolGuid, &mConfiguration, &gEfiDriverDiagnosticsProtocolGuid, &mDiagnostics,
      &gEfiDriverDiagnostics2ProtocolGuid, &mDiagnostics2, &gEfiDriverHealthProtocolGuid, &mHealth, nullptr);
}

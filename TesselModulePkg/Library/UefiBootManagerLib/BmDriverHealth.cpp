// Driver health before a boot: every driver's reports collected, repairs run,
// configuration forms shown, controllers reconnected, and a reset when one asks for it.
#include <Library/UefiBootManagerLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FixedSettings.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/FormBrowser2.h>

namespace {

// Default for the form setting below: RepairPass passes it to the form browser, and
// BmRepairAllControllers tests the setting for zero.
constexpr EFI_GUID kDriverHealthManagerFormSet = {
    0x4296D9F4, 0xF6FC, 0x4DDE, {0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0}};

} // namespace

// The form set shown when a driver asks for configuration; all zero switches repair off.
FIXED_SETTING_DEFAULT(EFI_GUID, PcdDriverHealthConfigureForm, kDriverHealthManagerFormSet);
// Repair passes at most; 0 means the built-in bound below.
FIXED_SETTING_DEFAULT(UINT32, PcdMaxRepairCount, 0);

namespace {

// A driver that asks for a repair after every repair must not hold the boot for ever:
// with no configured maximum, this many passes at most.
constexpr UINT32 kRepairPassBound = 16;
// Nested reconnect runs at most.
constexpr UINTN kMaxReconnectRepairs = 10;

// Indexed by EFI_DRIVER_HEALTH_STATUS, so the texts must follow the order of that enumeration.
constexpr const CHAR8 *kHealthStatusText[] = {
    "Healthy", "Repair Required", "Configuration Required", "Failed", "Reconnect Required", "Reboot Required",
};

const CHAR8 *HealthStatusText(EFI_DRIVER_HEALTH_STATUS Status)
{
  // The cast to an unsigned type lets one comparison reject negative values as well as those past
  // the end, which matters because the status comes from a driver.
  return (UINTN)Status < ARRAY_SIZE(kHealthStatusText) ? kHealthStatusText[Status] : "Unknown";
}

// Appends one record; FALSE when the array cannot grow.
BOOLEAN AppendHealthRecord(BOOT_MGR_HEALTH_RECORD **Records, UINTN *Count, const BOOT_MGR_HEALTH_RECORD *Record)
{
  // The array grows by one record per call. On failure *Records and *Count are untouched, so the
  // caller still owns a valid array with the earlier records.
  auto *Grown = (BOOT_MGR_HEALTH_RECORD *)PoolRealloc(*Count * sizeof(BOOT_MGR_HEALTH_RECORD),
                                                      (*Count + 1) * sizeof(BOOT_MGR_HEALTH_RECORD), *Records);
  ASSERT(Grown != NULL);
  if (Grown == NULL) {
    return FALSE;
  }
  // A flat copy: the pointer to the message list moves into the array, and
  // BootMgrFreeDriverHealthInfo frees it later.
  Grown[*Count] = *Record;
  *Records = Grown;
  (*Count)++;
  return TRUE;
}

// The controller's name from its driver's component-name protocol, or NULL.
CHAR16 *ComponentControllerName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle)
{
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
  BOOLEAN Iso639 = FALSE;
  // The newer protocol is preferred. The older one has the same member layout, so one pointer type
  // serves both; they differ in language codes, three-letter ISO 639-2 such as "eng" against RFC
  // 4646 such as "en-US".
  if (EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentName2ProtocolGuid, (VOID **)&ComponentName))) {
    if (EFI_ERROR(gBS->HandleProtocol(DriverHealthHandle, &gEfiComponentNameProtocolGuid, (VOID **)&ComponentName))) {
      return nullptr;
    }
    Iso639 = TRUE;
  }
  CHAR8 *Variable = nullptr;
  // The variable must match the kind of language code in use. If it cannot be read, Variable stays
  // NULL, and the built-in English default takes over when the best language is picked.
  ReadGlobalVariableCopy(Iso639 ? u"Lang" : u"PlatformLang", (VOID **)&Variable, nullptr);
  CHAR8 *Language = PickBestLanguage(ComponentName->SupportedLanguages, Iso639, Variable != NULL ? Variable : "",
                                     Iso639 ? "eng" : "en-US", nullptr);
  if (Variable != NULL) {
    PoolFree(Variable);
  }
  if (Language == NULL) {
    return nullptr;
  }
  CHAR16 *Name = nullptr;
  CHAR16 *Copy = nullptr;
  if (!EFI_ERROR(ComponentName->GetControllerName(ComponentName, ControllerHandle, ChildHandle, Language, &Name)) &&
      Name != NULL) {
    // The name belongs to the driver, so the caller gets a pool copy that it can free like the
    // device path text used as the fallback.
    Copy = (CHAR16 *)PoolAllocCopy(StrSize(Name), Name);
  }
  PoolFree(Language);
  return Copy;
}

} // namespace

// Progress callback that RepairPass hands to a driver's Repair function. It returns success each
// time, so it never asks the driver to stop.
EFI_STATUS EFIAPI RepairNotify(UINTN Value, UINTN Limit)
{
  DEBUG((DEBUG_INFO, "[BDS]RepairNotify: %d/%d\n", (UINT32)Value, (UINT32)Limit));
  ConsolePrint(u"[BDS]RepairNotify: %d/%d\n", (UINT32)Value, (UINT32)Limit);
  return EFI_SUCCESS;
}

// Asks one driver about itself (ControllerHandle NULL), one controller, or one child, and appends
// the answer. In the first form the status steers the caller: success means "go on to the
// controllers", while an error, EFI_ABORTED included, means "skip them".
EFI_STATUS EFIAPI BootMgrCollectHealthStatus(BOOT_MGR_HEALTH_RECORD **Records, UINTN *Count,
                                             EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                             EFI_HANDLE ChildHandle)
{
  ASSERT(DriverHealthHandle != NULL);
  EFI_DRIVER_HEALTH_PROTOCOL *DriverHealth = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(DriverHealthHandle, &gEfiDriverHealthProtocolGuid, (VOID **)&DriverHealth);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Zeroed, so a record for a whole driver has no controller, child, message list or HII handle.
  BOOT_MGR_HEALTH_RECORD Record = {};
  Record.DriverHealth = DriverHealth;
  Record.DriverHealthHandle = DriverHealthHandle;
  if (ControllerHandle == NULL) {
    Status = DriverHealth->GetHealthStatus(DriverHealth, nullptr, nullptr, &Record.HealthStatus, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Nothing is recorded for an unhealthy driver as a whole. Its controllers are asked one by
    // one, so a record with a status other than healthy names a controller.
    if (Record.HealthStatus != EfiDriverHealthStatusHealthy) {
      return EFI_SUCCESS;
    }
    // A driver healthy as a whole is recorded once; its controllers need no asking.
    if (!AppendHealthRecord(Records, Count, &Record)) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Not a failure: the record was added, and the error code just keeps
    // BootMgrGetDriverHealthInfo from asking about controllers.
    return EFI_ABORTED;
  }

  Record.ControllerHandle = ControllerHandle;
  Record.ChildHandle = ChildHandle;
  Status = DriverHealth->GetHealthStatus(DriverHealth, ControllerHandle, ChildHandle, &Record.HealthStatus,
                                         &Record.MessageList, &Record.HiiHandle);
  // The usual outcome for a handle that the driver does not manage, since the caller tries every
  // handle in the system.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!AppendHealthRecord(Records, Count, &Record)) {
    PoolFree(Record.MessageList);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Builds the array of records for all drivers, or NULL with *Count 0 when there is nothing to
// report. The caller releases it with BootMgrFreeDriverHealthInfo, which also frees the message
// lists.
BOOT_MGR_HEALTH_RECORD *EFIAPI BootMgrGetDriverHealthInfo(UINTN *Count)
{
  *Count = 0;
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &DriverCount, &Drivers);
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && DriverCount == 0)) {
    if (Drivers != NULL) {
      PoolFree(Drivers);
    }
    return nullptr;
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }

  BOOT_MGR_HEALTH_RECORD *Records = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  for (UINTN Driver = 0; Driver < DriverCount; Driver++) {
    if (EFI_ERROR(BootMgrCollectHealthStatus(&Records, Count, Drivers[Driver], nullptr, nullptr))) {
      continue;
    }
    // The list of all handles is fetched when the first driver needs it and reused for the later
    // ones; if every driver is healthy it is never built.
    if (Handles == NULL) {
      Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles);
      ASSERT_EFI_ERROR(Status);
      if (EFI_ERROR(Status)) {
        // Records gathered so far are still returned, after the buffers are freed.
        break;
      }
    }
    for (UINTN Controller = 0; Controller < HandleCount; Controller++) {
      // A controller that the driver does not accept is not tried with children. This limits the
      // work: with 200 handles of which 2 are accepted, a driver gets 200 + 2 * 200 = 600 queries
      // instead of 40200.
      if (EFI_ERROR(BootMgrCollectHealthStatus(&Records, Count, Drivers[Driver], Handles[Controller], nullptr))) {
        continue;
      }
      for (UINTN Child = 0; Child < HandleCount; Child++) {
        // The result is ignored because most pairs of handles are not parent and child and are
        // expected to fail.
        BootMgrCollectHealthStatus(&Records, Count, Drivers[Driver], Handles[Controller], Handles[Child]);
      }
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  PoolFree(Drivers);
  return Records;
}

EFI_STATUS EFIAPI BootMgrFreeDriverHealthInfo(BOOT_MGR_HEALTH_RECORD *Records, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Records[Index].MessageList != NULL) {
      PoolFree(Records[Index].MessageList);
    }
  }
  return gBS->FreePool(Records);
}

// Prefers the name given by the driver and falls back to the device path as text. The result is a
// pool string for the caller to free, and may be NULL.
CHAR16 *EFIAPI BootMgrControllerLabel(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                      EFI_HANDLE ChildHandle)
{
  CHAR16 *Name = ComponentControllerName(DriverHealthHandle, ControllerHandle, ChildHandle);
  if (Name != NULL) {
    return Name;
  }
  // The child is the more specific of the two, so its path is used when there is one.
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(ChildHandle != NULL ? ChildHandle : ControllerHandle);
  return DevicePathAsText(Path, FALSE, FALSE);
}

VOID EFIAPI BootMgrPrintHealthMessages(const BOOT_MGR_HEALTH_RECORD *Record)
{
  // The list ends with an entry whose HII handle is NULL. An empty list is thus recognised by its
  // first entry, and no heading is printed for it.
  if (Record->MessageList == NULL || Record->MessageList[0].HiiHandle == NULL) {
    return;
  }
  CHAR16 *Name = BootMgrControllerLabel(Record->DriverHealthHandle, Record->ControllerHandle, Record->ChildHandle);
  DEBUG((DEBUG_INFO, "Controller: %s\n", Name));
  ConsolePrint(u"Controller: %s\n", Name);
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE *Message = Record->MessageList; Message->HiiHandle != NULL; Message++) {
    CHAR16 *Text = FetchHiiString(Message->HiiHandle, Message->StringId, nullptr);
    if (Text != NULL) {
      ConsolePrint(u"  %s\n", Text);
      DEBUG((DEBUG_INFO, "  %s\n", Text));
      PoolFree(Text);
    }
  }
  if (Name != NULL) {
    PoolFree(Name);
  }
}

namespace {

// One repair pass; TRUE when it found a repair or a configuration to do.
BOOLEAN RepairPass(EFI_FORM_BROWSER2_PROTOCOL *FormBrowser)
{
  // Collected anew in each pass, since the repairs and forms of the previous pass may have changed
  // any driver's status.
  UINTN Count = 0;
  BOOT_MGR_HEALTH_RECORD *Records = BootMgrGetDriverHealthInfo(&Count);
  BOOLEAN RepairRequired = FALSE;
  BOOLEAN ConfigurationRequired = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    BOOT_MGR_HEALTH_RECORD *Record = &Records[Index];
    if (Record->HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
      ConfigurationRequired = TRUE;
    }
    if (Record->HealthStatus != EfiDriverHealthStatusRepairRequired) {
      continue;
    }
    BootMgrPrintHealthMessages(Record);
    EFI_STATUS Status =
        Record->DriverHealth->Repair(Record->DriverHealth, Record->ControllerHandle, Record->ChildHandle, RepairNotify);
    // Set even when Repair failed, so the next pass tries again; the pass limit in
    // BmRepairAllControllers ends this.
    RepairRequired = TRUE;
    // A repair can leave a controller waiting for configuration. Asking again is pointless once a
    // form is due anyway, because one form serves all controllers.
    if (!ConfigurationRequired && !EFI_ERROR(Status)) {
      EFI_DRIVER_HEALTH_STATUS After = EfiDriverHealthStatusHealthy;
      Status = Record->DriverHealth->GetHealthStatus(Record->DriverHealth, Record->ControllerHandle,
                                                     Record->ChildHandle, &After, nullptr, nullptr);
      ConfigurationRequired = !EFI_ERROR(Status) && After == EfiDriverHealthStatusConfigurationRequired;
    }
  }

  if (ConfigurationRequired) {
    // Which package list holds the form set is not known here, so each is tried until the browser
    // accepts one. The list ends with a NULL handle.
    EFI_HII_HANDLE *HiiHandles = HiiCollectHandles(nullptr);
    for (UINTN Index = 0; HiiHandles != NULL && HiiHandles[Index] != NULL; Index++) {
      if (!EFI_ERROR(FormBrowser->SendForm(FormBrowser, &HiiHandles[Index], 1,
                                           (EFI_GUID *)&PcdDriverHealthConfigureForm, 0, nullptr, nullptr))) {
        break;
      }
    }
    if (HiiHandles != NULL) {
      PoolFree(HiiHandles);
    }
  }
  if (Records != NULL) {
    BootMgrFreeDriverHealthInfo(Records, Count);
  }
  return RepairRequired || ConfigurationRequired;
}

// Debug summary of every report.
VOID PrintHealthSummary(VOID)
{
  // Taken afresh, so the summary shows the state after the repairs and reconnects, not the one
  // acted upon.
  UINTN Count = 0;
  BOOT_MGR_HEALTH_RECORD *Records = BootMgrGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Name = BootMgrControllerLabel(Records[Index].DriverHealthHandle, Records[Index].ControllerHandle,
                                          Records[Index].ChildHandle);
    DEBUG((DEBUG_INFO, "%02d: %s - %a\n", (UINT32)Index, Name, HealthStatusText(Records[Index].HealthStatus)));
    if (Name != NULL) {
      PoolFree(Name);
    }
  }
  if (Records != NULL) {
    BootMgrFreeDriverHealthInfo(Records, Count);
  }
}

} // namespace

// Runs in order: repair passes until nothing is left to do, then reconnects, a summary, a nested
// run if something was reconnected, and last the reset. The argument is the nesting depth.
VOID EFIAPI BmRepairAllControllers(UINTN ReconnectRepairCount)
{
  if (GuidIsZero(&PcdDriverHealthConfigureForm)) {
    return;
  }
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&FormBrowser);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }

  // A configured maximum replaces the built-in bound entirely: 3 allows 3 passes, 0 allows 16.
  const UINT32 MaxPasses = PcdMaxRepairCount != 0 ? PcdMaxRepairCount : kRepairPassBound;
  for (UINT32 Pass = 0; Pass < MaxPasses; Pass++) {
    if (!RepairPass(FormBrowser)) {
      break;
    }
  }

  BOOLEAN ReconnectRequired = FALSE;
  BOOLEAN RebootRequired = FALSE;
  UINTN Count = 0;
  BOOT_MGR_HEALTH_RECORD *Records = BootMgrGetDriverHealthInfo(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    BootMgrPrintHealthMessages(&Records[Index]);
    if (Records[Index].HealthStatus == EfiDriverHealthStatusReconnectRequired) {
      // A controller that cannot be disconnected cannot be restarted in place, so a reboot takes
      // the place of the reconnect.
      if (EFI_ERROR(gBS->DisconnectController(Records[Index].ControllerHandle, nullptr, nullptr))) {
        RebootRequired = TRUE;
      } else {
        // Connected recursively, because the disconnect also took down the children.
        gBS->ConnectController(Records[Index].ControllerHandle, nullptr, nullptr, TRUE);
        ReconnectRequired = TRUE;
      }
    } else if (Records[Index].HealthStatus == EfiDriverHealthStatusRebootRequired) {
      RebootRequired = TRUE;
    }
  }
  // Freed before the nested run, which collects records of its own.
  if (Records != NULL) {
    BootMgrFreeDriverHealthInfo(Records, Count);
  }

  PrintHealthSummary();

  if (ReconnectRequired) {
    // Reconnected drivers may report new problems, hence the whole procedure again. Starting from
    // 0, the nested runs get 1 to 10, and the run with 10 goes no deeper.
    if (ReconnectRepairCount < kMaxReconnectRepairs) {
      BmRepairAllControllers(ReconnectRepairCount + 1);
    } else {
      DEBUG((DEBUG_ERROR, "[%a:%d] Repair failed after %d retries.\n", "BmRepairAllControllers", __LINE__,
             (UINT32)ReconnectRepairCount));
    }
  }
  if (RebootRequired) {
    DEBUG((DEBUG_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n"));
    // Comes after the nested runs, so the other controllers have had their repairs before the
    // system restarts.
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
}

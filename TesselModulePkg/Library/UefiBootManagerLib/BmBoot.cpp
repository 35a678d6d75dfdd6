// Booting a load option under the watchdog with BootCurrent and ready-to-boot, the
// memory-type information kept for the next boot, and the automatic boot options kept in
// step with the bootable devices.
#include <Library/UefiBootManagerLib.h>

#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FixedSettings.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiHob.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

// Seconds the watchdog gives a started boot image.
FIXED_SETTING_DEFAULT(UINT16, PcdBootWatchdogSeconds, 300);
// Reset the platform after a memory-type information change before a boot.
FIXED_SETTING_DEFAULT(BOOLEAN, PcdResetOnMemoryTypeInformationChange, FALSE);

namespace {

constexpr UINT32 kReadyToBootCode = 0x03051001;
constexpr UINT32 kImageLoadCode = 0x03058000;
constexpr UINT32 kImageStartCode = 0x03058001;
constexpr UINT32 kSetVariableErrorCode = 0x03058002;
constexpr UINT32 kBootFailureBase = 0x03050000;
constexpr UINT32 kErrorMinor = 0x40000000;
constexpr UINT32 kBootVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit BootCurrent does not survive a reset; BootMgrBoot writes it anew
// for an option it is about to boot.
constexpr UINT32 kBootCurrentAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Non-volatile, so that the next boot finds the counts. Without runtime access the variable is out
// of reach once boot services have ended.
constexpr UINT32 kMemoryInfoAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT8 kBbsDevicePath = 0x05;
constexpr UINT8 kBbsBbs101 = 0x01;
// Offset of the payload in a GUID HOB, and so the least length BootMgrUpdateMemoryTypeInfo
// accepts.
constexpr UINTN kGuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);

// Stored as the optional data of the options the refresh makes, and the only thing that tells them
// from the user's own. With another value here, automatic options already stored would pass for
// the user's and no longer be removed when their device goes.
constexpr EFI_GUID kAutoOptionMark = {0x8108AC4E, 0x9F11, 0x4D59, {0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2}};
constexpr EFI_GUID kSetVariableErrorDataGuid = {
    0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};
constexpr EFI_GUID kLegacyBootGroup = {0x2A571201, 0x4966, 0x47F6, {0x8B, 0x86, 0xF3, 0x1E, 0x41, 0xF3, 0x2F, 0x10}};
constexpr EFI_GUID kPlatformBootListProtocolGuid = {
    0xAA17ADD4, 0x756C, 0x460D, {0x94, 0xB8, 0x43, 0x88, 0xD7, 0xFB, 0x3E, 0x59}};
constexpr EFI_GUID kBootLogoControlProtocolGuid = {
    0xCDEA2BD3, 0xFC25, 0x4C1C, {0xB9, 0x7C, 0xB3, 0x11, 0x86, 0x06, 0x49, 0x90}};

// The platform's replacement of the enumerated boot options (its second member).
typedef struct _PLATFORM_BOOT_LIST_PROTOCOL PLATFORM_BOOT_LIST_PROTOCOL;
struct _PLATFORM_BOOT_LIST_PROTOCOL {
  UINT64 Revision;
  // On success the caller frees its own array and goes on with NewOptions; on an error it keeps
  // the enumerated options.
  EFI_STATUS(EFIAPI *RefreshAllBootOptions)
  (PLATFORM_BOOT_LIST_PROTOCOL *This, const BOOT_MGR_LOAD_OPTION *Options, UINTN Count,
   BOOT_MGR_LOAD_OPTION **NewOptions, UINTN *NewCount);
};

// Clears the boot logo; only the first member is used.
typedef struct {
  EFI_STATUS(EFIAPI *SetBootLogo)
  (VOID *This, VOID *BltBuffer, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);
} BOOT_LOGO_CONTROL_PROTOCOL;

#pragma pack(push, 1)
// Fixed part of the record reported for a failed variable write. The name with its terminator and
// then the data follow directly behind it. Packing keeps the size at 16 + 3 * 8 + 2 * 4 = 48
// bytes, which the assertion checks.
typedef struct {
  EFI_GUID VendorGuid;
  UINT64 NameSize;
  UINT64 DataSize;
  UINT64 SetVariableStatus;
  UINT32 Attributes;
  UINT32 Reserved;
  // CHAR16 Name[]; UINT8 Data[];
} SET_VARIABLE_ERROR_RECORD;
#pragma pack(pop)
static_assert(sizeof(SET_VARIABLE_ERROR_RECORD) == 48, "set-variable error record");

// Compares all that matters for booting but not the number or type. Lengths are checked before
// bytes, so CompareBuffer stays within both sides. Two missing descriptions are equal, one missing
// is not.
BOOLEAN SameOptionContent(const BOOT_MGR_LOAD_OPTION *Stored, const BOOT_MGR_LOAD_OPTION *Option)
{
  if (Stored->Attributes != Option->Attributes || Stored->OptionalDataLength != Option->OptionalDataLength) {
    return FALSE;
  }
  if ((Stored->Description == NULL) != (Option->Description == NULL) ||
      (Option->Description != NULL && StrCompare(Stored->Description, Option->Description) != 0)) {
    return FALSE;
  }
  const UINTN PathSize = DevicePathByteSize(Option->FilePath);
  if (DevicePathByteSize(Stored->FilePath) != PathSize ||
      CompareBuffer(Stored->FilePath, Option->FilePath, PathSize) != 0) {
    return FALSE;
  }
  return Option->OptionalDataLength == 0 ||
         CompareBuffer(Stored->OptionalData, Option->OptionalData, Option->OptionalDataLength) == 0;
}

// Appends a copy of Option; FALSE when the array cannot grow.
BOOLEAN AppendOption(BOOT_MGR_LOAD_OPTION **Options, UINTN *Count, const BOOT_MGR_LOAD_OPTION *Option)
{
  auto *Grown = (BOOT_MGR_LOAD_OPTION *)PoolRealloc(*Count * sizeof(BOOT_MGR_LOAD_OPTION),
                                                    (*Count + 1) * sizeof(BOOT_MGR_LOAD_OPTION), *Options);
  ASSERT(Grown != NULL);
  // The caller's array and count are changed only after this check, so a failure leaves them as
  // they were.
  if (Grown == NULL) {
    return FALSE;
  }
  // A shallow copy: the array now holds the option's pointers, and the caller must not free them.
  // After FALSE they are still the caller's to free.
  Grown[*Count] = *Option;
  *Options = Grown;
  (*Count)++;
  return TRUE;
}

// Adds an unnumbered, active Boot option for the device; its description is generated.
VOID AddDeviceOption(BOOT_MGR_LOAD_OPTION **Options, UINTN *Count, EFI_HANDLE Handle)
{
  // The option is built around the device path, so a handle without one is passed over without an
  // error.
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == NULL) {
    return;
  }
  CHAR16 *Description = BootMgrBootDescription(Handle);
  BOOT_MGR_LOAD_OPTION Option = {};
  EFI_STATUS Status = BootMgrInitOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                        Description, Path, nullptr, 0);
  // Released before the status is looked at, so that it is freed on the failed way out too.
  if (Description != NULL) {
    PoolFree(Description);
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  if (!AppendOption(Options, Count, &Option)) {
    BootMgrFreeOption(&Option);
  }
}

// TRUE when BootOrder names exactly the ReadCount options that were read: reading the
// options drops missing and malformed ones from the order, so an entry left over is one
// that could not be read, and the option it names may be one the refresh would add again.
BOOLEAN BootOrderFullyRead(UINTN ReadCount)
{
  // A size query: with no buffer, an existing variable answers EFI_BUFFER_TOO_SMALL and gives its
  // size. An entry takes 2 bytes, so 8 bytes name four options, and a ReadCount of 3 gives FALSE.
  // An unexpected status gives FALSE as well, which makes the refresh add nothing.
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) {
    return ReadCount == 0;
  }
  return Status == EFI_BUFFER_TOO_SMALL && Size / sizeof(UINT16) == ReadCount;
}

// A Boot#### of the store, in BootOrder or not, equal to Key.
struct BOOT_NUMBER_SCAN {
  const BOOT_MGR_LOAD_OPTION *Key;
  // Unassigned until a match is found, which also serves as the sign to go on looking.
  UINTN Number;
};

VOID EFIAPI FindEqualBootVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Context)
{
  auto *Scan = (BOOT_NUMBER_SCAN *)Context;
  BOOT_MGR_OPTION_TYPE Type;
  // The first match wins: once Number is set, later variables return here at once. The GUID and
  // name tests come first, so that only Boot#### variables are read.
  if (Scan->Number != LOAD_OPTION_NUMBER_UNASSIGNED || !CompareGuid(Guid, &gEfiGlobalVariableGuid) ||
      !BootMgrParseOptionName(Name, &Type, nullptr) || Type != LoadOptionTypeBoot) {
    return;
  }
  BOOT_MGR_LOAD_OPTION Stored = {};
  if (EFI_ERROR(BootMgrReadOptionVariable(Name, &Stored))) {
    return;
  }
  if (BootMgrFindOption(Scan->Key, &Stored, 1) == 0) {
    Scan->Number = Stored.OptionNumber;
  }
  BootMgrFreeOption(&Stored);
}

// BootMgrFindOption, but an option the user made inactive still equals its device's
// enumerated (active) option, so that the refresh keeps it, inactive, in its place.
UINTN FindAutoOption(const BOOT_MGR_LOAD_OPTION *Key, const BOOT_MGR_LOAD_OPTION *Options, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    // The probe borrows the pointers of Key and is not freed. Only its active bit is changed: an
    // enumerated option with the bit set, held against a stored one with the bit clear, is
    // compared with the bit clear and so can match.
    BOOT_MGR_LOAD_OPTION Probe = *Key;
    Probe.Attributes = (Key->Attributes & ~LOAD_OPTION_ACTIVE) | (Options[Index].Attributes & LOAD_OPTION_ACTIVE);
    if (BootMgrFindOption(&Probe, &Options[Index], 1) == 0) {
      return Index;
    }
  }
  return (UINTN)-1;
}

VOID DeleteBootCurrent(VOID)
{
  EFI_STATUS Status = gRT->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  // EFI_NOT_FOUND is accepted because writing BootCurrent may have failed earlier, and BootMgrBoot
  // goes on in that case.
  ASSERT(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND);
}

// The next page count of one memory type.
UINT32 NextPageCount(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings)
{
  // The count grows on need and shrinks only with default settings. With Previous 100, Current 120
  // gives 120 + 30 = 150. Current 80 keeps 100, since 80 + 40 is not below it. Current 60 gives
  // 90, which is below 100, so the result is 75 with default settings and 100 otherwise.
  UINT32 Next = Previous;
  if (Current + Current / 2 < Previous) {
    Next = DefaultSettings ? Current + Current / 4 : Previous;
  } else if (Current > Previous) {
    Next = Current + Current / 4;
  }
  // A count other than 0 is raised to at least 4 pages, while 0 stays 0. Previous 0 with Current 2
  // gives 2 first and then 4.
  if (Next > 0 && Next < 4) {
    Next = 4;
  }
  return Next;
}

} // namespace

EFI_STATUS EFIAPI EventCreateReadyToBoot(EFI_EVENT *ReadyToBootEvent)
{
  ASSERT(ReadyToBootEvent != NULL);
  // CreateEventEx and event groups came with UEFI 2.0; an older table does not have that function
  // pointer, so it must not be called.
  if (gST->Hdr.Revision < 0x00020000) {
    DEBUG((DEBUG_ERROR, "EFI1.1 can't support ReadyToBootEvent!"));
    ASSERT(FALSE);
    return EFI_UNSUPPORTED;
  }
  // The event joins the ready-to-boot group through the GUID. Its own notification does nothing;
  // its use is to be signalled.
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EventEmptyNotify, nullptr, &gEfiEventReadyToBootGuid,
                            ReadyToBootEvent);
}

EFI_STATUS EFIAPI EventCreateLegacyBoot(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                        EFI_EVENT *LegacyBootEvent)
{
  ASSERT(LegacyBootEvent != NULL);
  if (gST->Hdr.Revision < 0x00020000) {
    DEBUG((DEBUG_ERROR, "EFI1.1 can't support LegacyBootEvent!"));
    ASSERT(FALSE);
    return EFI_UNSUPPORTED;
  }
  // EVT_NOTIFY_SIGNAL requires a notification function, so the empty one takes the place of a
  // missing callback.
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction != NULL ? NotifyFunction : EventEmptyNotify,
                            NotifyContext, &kLegacyBootGroup, LegacyBootEvent);
}

VOID EFIAPI EventSignalReadyToBoot(VOID)
{
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(EventCreateReadyToBoot(&Event))) {
    // Signalling one member signals the whole event group, so a short-lived event is enough to
    // reach every listener. If it cannot be created, the signal is left out and the caller is not
    // told.
    gBS->SignalEvent(Event);
    gBS->CloseEvent(Event);
  }
}

EFI_STATUS EFIAPI BootMgrSetVariableReport(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                           UINTN DataSize, const VOID *Data)
{
  EFI_STATUS Status = gRT->SetVariable(VariableName, VendorGuid, Attributes, DataSize, (VOID *)Data);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN NameSize = StrSize(VariableName);
  // One block holds the header, the name and the data. For BootCurrent with its UINT16 value that
  // is 48 + 24 + 2 = 74 bytes, the name being 11 characters and a terminator of 2 bytes each.
  auto *Record = (SET_VARIABLE_ERROR_RECORD *)PoolAlloc(sizeof(SET_VARIABLE_ERROR_RECORD) + NameSize + DataSize);
  // The report is an extra: without memory for it the caller still gets the status of the write.
  if (Record != NULL) {
    AssignGuid(&Record->VendorGuid, VendorGuid);
    Record->NameSize = NameSize;
    Record->DataSize = DataSize;
    Record->SetVariableStatus = Status;
    Record->Attributes = Attributes;
    CopyBuffer((UINT8 *)(Record + 1), VariableName, NameSize);
    // A size of 0 is a deletion, for which Data may be null.
    if (DataSize != 0) {
      CopyBuffer((UINT8 *)(Record + 1) + NameSize, Data, DataSize);
    }
    StatusCodeReportEx(STATUS_CODE_TYPE_ERROR, kSetVariableErrorCode, 0, nullptr, &kSetVariableErrorDataGuid, Record,
                       sizeof(SET_VARIABLE_ERROR_RECORD) + NameSize + DataSize);
    PoolFree(Record);
  }
  return Status;
}

VOID EFIAPI BootMgrReportBootFailure(UINT32 ErrorCode, EFI_STATUS FailureStatus)
{
  if (!StatusCodeErrorEnabled()) {
    return;
  }
  // BootMgrBoot passes 0x1002 when the image could not be loaded and 0x1003 when a started image
  // returned an error.
  ASSERT(ErrorCode == 0x1002 || ErrorCode == 0x1003);
  UINT8 Data[12] = {};
  // The status goes behind four bytes that stay zero: 4 + 8 fills the 12 bytes with a 64-bit
  // EFI_STATUS.
  CopyBuffer(Data + 4, &FailureStatus, sizeof(FailureStatus));
  StatusCodeReportEx(STATUS_CODE_TYPE_ERROR | kErrorMinor, kBootFailureBase + ErrorCode, 0, nullptr, nullptr, Data,
                     sizeof(Data));
}

BOOLEAN EFIAPI BootMgrIsAutoCreated(const BOOT_MGR_LOAD_OPTION *Option)
{
  // The length is tested first, so that shorter optional data is not read as a GUID.
  return Option->OptionalDataLength == sizeof(EFI_GUID) && Option->OptionalData != NULL &&
         CompareGuid((const EFI_GUID *)Option->OptionalData, &kAutoOptionMark);
}

UINTN EFIAPI BootMgrFindOptionNumber(const BOOT_MGR_LOAD_OPTION *Option)
{
  // Three searches, from narrow to wide. The option's own number counts only if the variable under
  // it still has the same content, since it may have been rewritten or deleted meanwhile. Next
  // come the options that BootMgrGetOptions returns, and last the Boot#### variables of the whole
  // store.
  if (Option->OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
    // Room for the longest name, 20 characters and the terminator.
    CHAR16 Name[sizeof(u"PlatformRecovery####") / sizeof(CHAR16)];
    if (!EFI_ERROR(BootMgrOptionVariableName(Option->LoadOptionType, Option->OptionNumber, Name, sizeof(Name)))) {
      BOOT_MGR_LOAD_OPTION Stored = {};
      if (!EFI_ERROR(BootMgrReadOptionVariable(Name, &Stored))) {
        const BOOLEAN Same = SameOptionContent(&Stored, Option);
        BootMgrFreeOption(&Stored);
        if (Same) {
          return Option->OptionNumber;
        }
      }
    }
  }
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  UINTN Number = LOAD_OPTION_NUMBER_UNASSIGNED;
  const UINTN Index = BootMgrFindOption(Option, Options, Count);
  if (Index != (UINTN)-1) {
    Number = Options[Index].OptionNumber;
  }
  if (Options != NULL) {
    BootMgrFreeOptions(Options, Count);
  }
  // The Boot#### an earlier boot of the same option left outside BootOrder: booting it
  // again under that number keeps one such variable instead of adding one per boot.
  if (Number == LOAD_OPTION_NUMBER_UNASSIGNED) {
    BOOT_NUMBER_SCAN Scan = {Option, LOAD_OPTION_NUMBER_UNASSIGNED};
    BootMgrForEachVariable(FindEqualBootVariable, &Scan);
    Number = Scan.Number;
  }
  return Number;
}

VOID EFIAPI BootMgrUpdateMemoryTypeInfo(BOOLEAN Boot)
{
  const UINT32 BootMode = HobBootMode();
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }
  BOOLEAN VariableExists = FALSE;
  // With default settings the variable is treated as absent even if it exists, so the write below
  // takes place whether or not a count changed.
  if (BootMode != BOOT_WITH_DEFAULT_SETTINGS) {
    UINTN Size = 0;
    VariableExists = gRT->GetVariable(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gEfiMemoryTypeInformationGuid,
                                      nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }

  EFI_MEMORY_TYPE_INFORMATION *Current = nullptr;
  if (EFI_ERROR(GetConfigTableByGuid(&gEfiMemoryTypeInformationGuid, (VOID **)&Current)) || Current == NULL) {
    return;
  }
  const auto *Hob = (const EFI_HOB_GUID_TYPE *)HobFirstGuid(&gEfiMemoryTypeInformationGuid);
  if (Hob == NULL || Hob->Header.HobLength < kGuidHobHeaderSize) {
    return;
  }
  const UINTN DataSize = Hob->Header.HobLength - kGuidHobHeaderSize;
  // The loop overwrites counts in place and the result is written out as the variable. Working on
  // a copy leaves the HOB as it was.
  auto *Previous = (EFI_MEMORY_TYPE_INFORMATION *)PoolAllocCopy(DataSize, (const UINT8 *)Hob + kGuidHobHeaderSize);
  if (Previous == NULL) {
    return;
  }

  DEBUG((DEBUG_INFO, "Memory  Previous  Current    Next   \n"));
  DEBUG((DEBUG_INFO, " Type    Pages     Pages     Pages  \n"));
  DEBUG((DEBUG_INFO, "======  ========  ========  ========\n"));
  BOOLEAN Changed = FALSE;
  const UINTN RecordCount = DataSize / sizeof(EFI_MEMORY_TYPE_INFORMATION);
  // Bounded by the payload size as well as by the end marker, so a list without a marker is not
  // overrun. A type that the current table does not list keeps its count.
  for (UINTN Index = 0; Index < RecordCount && Previous[Index].Type != EFI_MEMORY_TYPE_INFORMATION_END; Index++) {
    UINTN Match = 0;
    // This search has no length to go by: the table must close with the end marker.
    while (Current[Match].Type != EFI_MEMORY_TYPE_INFORMATION_END && Current[Match].Type != Previous[Index].Type) {
      Match++;
    }
    if (Current[Match].Type == EFI_MEMORY_TYPE_INFORMATION_END) {
      continue;
    }
    const UINT32 Prev = Previous[Index].NumberOfPages;
    const UINT32 Cur = Current[Match].NumberOfPages;
    const UINT32 Next = NextPageCount(Prev, Cur, BootMode == BOOT_WITH_DEFAULT_SETTINGS);
    if (Next != Prev) {
      Previous[Index].NumberOfPages = Next;
      Changed = TRUE;
    }
    DEBUG((DEBUG_INFO, "  %02x    %08x  %08x  %08x\n", Previous[Index].Type, Prev, Cur, Next));
  }

  // A missing variable is written even with unchanged counts, so that it exists from then on.
  if (!VariableExists || Changed) {
    EFI_STATUS Status =
        BootMgrSetVariableReport(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, &gEfiMemoryTypeInformationGuid,
                                 kMemoryInfoAttributes, DataSize, Previous);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    } else if (Changed) {
      DEBUG((DEBUG_INFO, "Memory Type Information settings change.\n"));
      // Reached only after the new counts were saved. A reset without them would meet the same
      // difference on the next boot and could repeat without end.
      if (Boot && PcdResetOnMemoryTypeInformationChange) {
        DEBUG((DEBUG_INFO, "...Warm Reset!!!\n"));
        gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      }
    }
  }
  PoolFree(Previous);
}

// The outcome goes into Option->Status, as there is no return value. The order is fixed by what
// depends on what: a Boot#### number, BootCurrent, the ready-to-boot signal, the memory counts,
// then load and start. Once BootCurrent is set, the ways out of this function delete it again.
VOID EFIAPI BootMgrBoot(BOOT_MGR_LOAD_OPTION *Option)
{
  if (Option == NULL) {
    return;
  }
  if (Option->FilePath == NULL || Option->LoadOptionType != LoadOptionTypeBoot) {
    Option->Status = EFI_INVALID_PARAMETER;
    return;
  }

  // BootCurrent holds a Boot#### number, so an option without a matching variable is first stored
  // under a free one.
  UINTN Number = BootMgrFindOptionNumber(Option);
  if (Number == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 FreeNumber = 0;
    EFI_STATUS Status = BootMgrFreeOptionNumber(LoadOptionTypeBoot, &FreeNumber);
    if (!EFI_ERROR(Status)) {
      // The free number is lent to the option just for the write. The caller's structure gets its
      // own number back, even if the write fails.
      const UINTN Saved = Option->OptionNumber;
      Option->OptionNumber = FreeNumber;
      Status = BootMgrWriteOptionVariable(Option);
      Option->OptionNumber = Saved;
    }
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n", Status));
      Option->Status = Status;
      return;
    }
    Number = FreeNumber;
  }
  const UINT16 Current = (UINT16)Number;
  // Set before the ready-to-boot signal, so that its listeners can see which option is coming. A
  // failed write is reported but does not stop the boot.
  BootMgrSetVariableReport(u"BootCurrent", &gEfiGlobalVariableGuid, kBootCurrentAttributes, sizeof(Current), &Current);

  // The menu does not count as a boot attempt: ready-to-boot is not signalled and no controllers
  // are repaired. The hotkeys are stopped instead.
  if (BootMgrIsMenuPath(Option->FilePath)) {
    DEBUG((DEBUG_INFO, "[Bds] Booting Boot Manager Menu.\n"));
    BootMgrStopHotkeys(nullptr, nullptr);
  } else {
    EventSignalReadyToBoot();
    StatusCodeReport(STATUS_CODE_TYPE_PROGRESS, kReadyToBootCode);
    BmRepairAllControllers(0);
  }
  // The category is in bits 8 to 12, and 0 is the ordinary boot category. Attributes of 0x101, an
  // active application, give 1 and so FALSE: the counts are still saved, but no reset follows.
  BootMgrUpdateMemoryTypeInfo(((Option->Attributes & LOAD_OPTION_CATEGORY) >> 8) == 0);

  if (Option->Description == NULL) {
    DEBUG((DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting from unknown device path\n"));
  } else {
    DEBUG((DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting %s\n", Option->Description));
  }

  if (DevicePathType(Option->FilePath) == kBbsDevicePath) {
    // No legacy boot in this system; nothing runs, so BootCurrent goes too.
    Option->Status = EFI_UNSUPPORTED;
    DeleteBootCurrent();
    return;
  }

  // Connected first, because the file can only be found once drivers are running on the devices
  // along the path.
  BootMgrConnectDevicePath(Option->FilePath, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
  UINTN FileSize = 0;
  VOID *FileBuffer = BootMgrLoadOptionImage(LoadOptionTypeBoot, Option->FilePath, &FullPath, &FileSize);
  EFI_HANDLE Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *RamDisk = nullptr;
  // Stays in force when no file could be loaded, so the error branch below covers that case as
  // well.
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (FileBuffer != NULL) {
    // Worked out while FullPath still exists, and kept because the RAM disk has to be removed both
    // after a failed load and after the image returns.
    RamDisk = BootMgrRamDiskPath(FullPath);
    StatusCodeReport(STATUS_CODE_TYPE_PROGRESS, kImageLoadCode);
    Status = gBS->LoadImage(TRUE, gImageHandle, FullPath, FileBuffer, FileSize, &Image);
    // LoadImage has placed the image in memory of its own, so the source buffer is no longer
    // needed.
    PoolFree(FileBuffer);
    PoolFree(FullPath);
  }
  if (EFI_ERROR(Status)) {
    // With EFI_SECURITY_VIOLATION, LoadImage still creates an image handle that just may not be
    // started; unless unloaded, it would stay in memory.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage(Image);
    }
    BootMgrReportBootFailure(0x1002, Status);
    Option->Status = Status;
    if (RamDisk != NULL) {
      BootMgrDestroyRamDisk(RamDisk);
      PoolFree(RamDisk);
    }
    // Nothing runs: BootCurrent must not name an option that is not being booted.
    DeleteBootCurrent();
    return;
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    // The mark in an automatic option is bookkeeping of the boot manager and not an argument for
    // the image, so it is held back. Other optional data is passed as the pointer itself, so it
    // must stay valid until StartImage returns.
    if (!BootMgrIsAutoCreated(Option)) {
      Loaded->LoadOptions = Option->OptionalData;
      Loaded->LoadOptionsSize = Option->OptionalDataLength;
    }
    // UEFI has a null parent for an image that the firmware's boot manager loads directly.
    Loaded->ParentHandle = nullptr;
  }

  // Armed just before the start and turned off with 0 after the return, so that it limits the
  // image and not the boot manager. The default of 300 seconds is five minutes.
  gBS->SetWatchdogTimer(PcdBootWatchdogSeconds, 0, 0, nullptr);
  StatusCodeReport(STATUS_CODE_TYPE_PROGRESS, kImageStartCode);
  // Comes back only if the image returns or exits. An operating system that takes over never
  // reaches the clean-up below.
  Status = gBS->StartImage(Image, &Option->ExitDataSize, &Option->ExitData);
  DEBUG((DEBUG_INFO | DEBUG_LOAD, "Image Return Status = %r\n", Status));
  Option->Status = Status;
  if (EFI_ERROR(Status)) {
    BootMgrReportBootFailure(0x1003, Status);
  }
  if (RamDisk != NULL) {
    BootMgrDestroyRamDisk(RamDisk);
    PoolFree(RamDisk);
  }
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  BOOT_LOGO_CONTROL_PROTOCOL *Logo = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&kBootLogoControlProtocolGuid, nullptr, (VOID **)&Logo))) {
    Status = Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
    ASSERT_EFI_ERROR(Status);
  }
  DeleteBootCurrent();
}

BOOT_MGR_LOAD_OPTION *EFIAPI BootMgrEnumerateBootOptions(UINTN *Count)
{
  *Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;

  // Whole block devices, removable ones first.
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &HandleCount, &Handles))) {
    constexpr BOOLEAN kRemovableFirst[] = {TRUE, FALSE};
    // Two passes over the same handles: the first takes removable media, the second the rest, so
    // the order within each group stays that of the handle buffer.
    for (BOOLEAN Removable : kRemovableFirst) {
      for (UINTN Index = 0; Index < HandleCount; Index++) {
        EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
        if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
            BlockIo->Media->LogicalPartition || BlockIo->Media->RemovableMedia != Removable) {
          continue;
        }
        AddDeviceOption(&Options, Count, Handles[Index]);
      }
    }
    PoolFree(Handles);
  }

  // File systems that are no block device.
  Handles = nullptr;
  if (!EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &HandleCount, &Handles))) {
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      VOID *BlockIo = nullptr;
      // Handles with block I/O were dealt with in the first part, taken or skipped as partitions.
      // Taking them here would list a device twice or bring a partition back.
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &BlockIo))) {
        AddDeviceOption(&Options, Count, Handles[Index]);
      }
    }
    PoolFree(Handles);
  }

  // Load-file providers, but the boot-manager menu.
  Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadFileProtocolGuid, nullptr, &HandleCount, &Handles))) {
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
      if (Path != NULL && BootMgrIsMenuPath(Path)) {
        continue;
      }
      AddDeviceOption(&Options, Count, Handles[Index]);
    }
    PoolFree(Handles);
  }

  // Done last, since a description can only be made unique once the whole list is known.
  BootMgrMakeDescriptionsUnique(Options, *Count);
  return Options;
}

VOID EFIAPI BootMgrRefreshBootOptions(VOID)
{
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Enumerated = BootMgrEnumerateBootOptions(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Mark = PoolAllocCopy(sizeof(kAutoOptionMark), &kAutoOptionMark);
    if (Mark == NULL) {
      continue;
    }
    // The mark goes on before the platform sees the list, so a replacement can carry it over, and
    // before the comparison with the stored options.
    Enumerated[Index].OptionalData = (UINT8 *)Mark;
    Enumerated[Index].OptionalDataLength = sizeof(kAutoOptionMark);
  }

  PLATFORM_BOOT_LIST_PROTOCOL *BootList = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&kPlatformBootListProtocolGuid, nullptr, (VOID **)&BootList))) {
    BOOT_MGR_LOAD_OPTION *Replacement = nullptr;
    UINTN ReplacementCount = 0;
    if (!EFI_ERROR(BootList->RefreshAllBootOptions(BootList, Enumerated, Count, &Replacement, &ReplacementCount))) {
      // A successful answer is taken even if it is empty. Count is then 0, and stored automatic
      // options other than BBS ones find no match and are deleted below.
      if (Enumerated != NULL) {
        BootMgrFreeOptions(Enumerated, Count);
      }
      Enumerated = Replacement;
      Count = ReplacementCount;
    }
  }

  UINTN ExistingCount = 0;
  BOOT_MGR_LOAD_OPTION *Existing = BootMgrGetOptions(&ExistingCount, LoadOptionTypeBoot);
  // Taken before the stale automatic options below leave BootOrder.
  const BOOLEAN FullyRead = BootOrderFullyRead(ExistingCount);
  // Deleting shortens BootOrder: three options read and one deleted leaves two entries. Counted
  // after this loop, that would look like an incomplete read and block the additions.
  for (UINTN Index = 0; Index < ExistingCount; Index++) {
    const BOOT_MGR_LOAD_OPTION *Option = &Existing[Index];
    const BOOLEAN Bbs =
        DevicePathType(Option->FilePath) == kBbsDevicePath && DevicePathSubType(Option->FilePath) == kBbsBbs101;
    // Three conditions guard the deletion: the option is no BBS entry, it carries the mark, and
    // nothing enumerated matches it. An option of the user's own fails the second and stays, even
    // if its device is absent.
    if (!Bbs && BootMgrIsAutoCreated(Option) && FindAutoOption(Option, Enumerated, Count) == (UINTN)-1) {
      EFI_STATUS Status = BootMgrDeleteOptionVariable(Option->OptionNumber, LoadOptionTypeBoot);
      ASSERT_EFI_ERROR(Status);
    }
  }
  // An option that could not be read may belong to a device in this list, and adding it again on
  // each refresh would pile up duplicates. The deletions above need no such check, since they work
  // on options that were read.
  if (FullyRead) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // Existing still holds the entries deleted above. They do not hide an addition, as they were
      // deleted because no enumerated option matched them.
      if (FindAutoOption(&Enumerated[Index], Existing, ExistingCount) == (UINTN)-1) {
        BootMgrAddOptionVariable(&Enumerated[Index], (UINTN)-1);
      }
    }
  } else {
    DEBUG((DEBUG_ERROR, "[Bds] Not every boot option could be read; no new one is added\n"));
  }
  if (Existing != NULL) {
    BootMgrFreeOptions(Existing, ExistingCount);
  }
  if (Enumerated != NULL) {
    BootMgrFreeOptions(Enumerated, Count);
  }
}

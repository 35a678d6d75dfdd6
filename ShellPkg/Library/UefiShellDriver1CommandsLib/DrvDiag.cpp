// drvdiag: runs the diagnostics protocols of drivers on the controllers they manage and
// their children, or lists the combinations that could be diagnosed.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverDiagnostics2.h>

namespace {

// Runs driver diagnostics, or lists what could be diagnosed, by walking three nested levels:
// drivers, the controllers each one manages, and their children. DrvDiagCommandMain parses the
// line and owns the package, DrvDiagWithPackage turns flags into a mode and up to three handles,
// and RunDiagnostics starts the walk that ends in DiagnoseOne. A handle given by the user replaces
// the search at its level with a one-entry array on the stack, so the same loops serve both cases
// and only searched lists are freed. A failure at one level does not stop the loops; the last
// error seen is what gets returned.
constexpr PARAM_DEFINITION mDrvDiagParams[] = {{u"-c", PARAM_KIND_FLAG},  {u"-s", PARAM_KIND_FLAG},
                                               {u"-e", PARAM_KIND_FLAG},  {u"-m", PARAM_KIND_FLAG},
                                               {u"-l", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// The list-only mode, never handed to a driver; above it nothing runs.
constexpr UINT32 DIAG_MODE_LIST = 3;
// Set when the line has more than four positional arguments or more than one of -s, -e and -m. The
// command then skips RunDiagnostics, which would itself refuse 4 as greater than 3.
constexpr UINT32 DIAG_MODE_REFUSED = 4;

// The null entry ends the list, as HandlesWithAnyProtocol is given no count.
const EFI_GUID *const mDiagnosticsProtocols[] = {&gEfiDriverDiagnosticsProtocolGuid,
                                                 &gEfiDriverDiagnostics2ProtocolGuid, nullptr};

// One structure type serves both protocol versions, because both hold the run function followed by
// the language string. Opening with GET_PROTOCOL needs no matching close.
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *OpenDiagnostics(EFI_HANDLE Driver, const EFI_GUID *Protocol, EFI_STATUS *Status)
{
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *Diagnostics = nullptr;
  *Status =
      gBS->OpenProtocol(Driver, Protocol, (VOID **)&Diagnostics, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(*Status) ? nullptr : Diagnostics;
}

// An RFC 4646 code ("en-US") selects the second protocol version, an ISO 639-2 code
// ("eng") the first; without a language the second is tried, then the first.
EFI_STATUS DiagnoseOne(UINT32 Mode, const CHAR8 *Language, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child)
{
  // The characters are tested in order, so a string of fewer than two characters is not read past
  // its end. "en-US" has '-' at index 2 and gives TRUE; "eng" and "en" give FALSE; no language at
  // all also gives TRUE.
  const BOOLEAN Rfc4646 = Language == NULL || (Language[0] != 0 && Language[1] != 0 && Language[2] == '-');
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *Diagnostics = nullptr;
  if (Rfc4646) {
    Diagnostics = OpenDiagnostics(Driver, &gEfiDriverDiagnostics2ProtocolGuid, &Status);
  }
  // With "en-US" and a driver that has only the first version, this is skipped, and Status keeps
  // the failure of the open above for the result line.
  if (Diagnostics == NULL && (Language == NULL || !Rfc4646)) {
    Diagnostics = OpenDiagnostics(Driver, &gEfiDriverDiagnosticsProtocolGuid, &Status);
  }
  if (Diagnostics != NULL) {
    CHAR8 *Best = BestDriverLanguage(Diagnostics->SupportedLanguages, Language, FALSE);
    EFI_GUID *ErrorType = nullptr;
    UINTN BufferSize = 0;
    CHAR16 *Buffer = nullptr;
    Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, (EFI_DRIVER_DIAGNOSTIC_TYPE)Mode, Best,
                                         &ErrorType, &BufferSize, &Buffer);
    if (Best != NULL) {
      PoolFree(Best);
    }
    // Only the text is handed over; the error-type GUID stays the driver's.
    if (Buffer != NULL) {
      PoolFree(Buffer);
    }
  }
  // Printed whether or not a diagnostic ran: Status is either the driver's own answer or the error
  // of the last open tried.
  DRIVER1_PRINT(STR_3P_RESULT, u"DrvDiag", HandleToIndex(Driver), HandleToIndex(Controller), HandleToIndex(Child),
                Status);
  return Status;
}

// The combinations of one controller: each child, or none.
EFI_STATUS DiagnoseController(UINT32 Mode, const CHAR8 *Language, BOOLEAN Children, EFI_HANDLE Driver,
                              EFI_HANDLE Controller, EFI_HANDLE GivenChild)
{
  UINTN ChildCount = 0;
  EFI_HANDLE *ChildList = nullptr;
  // Wraps the given child so that the loop below needs no case of its own; it lies on the stack
  // and must not reach PoolFree.
  EFI_HANDLE One[1] = {GivenChild};
  if (GivenChild != NULL) {
    ChildList = One;
    ChildCount = 1;
  } else if (Children) {
    FilterHandlesByRelation(Driver, Controller, REL_DEVICE | REL_CHILD, &ChildCount, &ChildList);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // An empty list still makes one pass, with a null child, which stands for the controller itself.
  // With three children there are three passes and none for the controller alone.
  for (UINTN Index = 0; Index < (ChildCount == 0 ? 1 : ChildCount); Index++) {
    EFI_HANDLE Child = ChildCount == 0 ? nullptr : ChildList[Index];
    if (Mode == DIAG_MODE_LIST) {
      DRIVER1_PRINT(STR_DRVDIAG_DRIVER_CTRL_CHILD, HandleToIndex(Driver), HandleToIndex(Controller),
                    HandleToIndex(Child));
      continue;
    }
    EFI_STATUS Status = DiagnoseOne(Mode, Language, Driver, Controller, Child);
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  if (ChildList != NULL && ChildList != One) {
    PoolFree(ChildList);
  }
  return Result;
}

// Takes the given controller, or every one the driver manages, through DiagnoseController. A
// driver that manages nothing counts as success, so it does not turn a run over all drivers into a
// failure.
EFI_STATUS DiagnoseDriver(UINT32 Mode, const CHAR8 *Language, BOOLEAN Children, EFI_HANDLE Driver,
                          EFI_HANDLE GivenController, EFI_HANDLE Child)
{
  if (Mode == DIAG_MODE_LIST) {
    DRIVER1_PRINT(STR_DRVDIAG_DRIVER_HEADER, HandleToIndex(Driver));
  }
  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = nullptr;
  EFI_HANDLE One[1] = {GivenController};
  if (GivenController != NULL) {
    Controllers = One;
    ControllerCount = 1;
  } else {
    FilterHandlesByRelation(Driver, nullptr, REL_DEVICE | REL_CONTROLLER, &ControllerCount, &Controllers);
  }
  if (ControllerCount == 0) {
    if (Mode == DIAG_MODE_LIST) {
      DRIVER1_PRINT(STR_DRVDIAG_DRIVER_NO_HANDLES);
    }
    return EFI_SUCCESS;
  }
  // In list mode the header is followed either by the no-handles text above or by this line end,
  // before the combinations are printed.
  if (Mode == DIAG_MODE_LIST) {
    PrintFormatted(-1, -1, u"\r\n");
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    EFI_STATUS Status = DiagnoseController(Mode, Language, Children, Driver, Controllers[Index], Child);
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  if (Controllers != One) {
    PoolFree(Controllers);
  }
  return Result;
}

} // namespace

// A null Driver means every handle with either diagnostics protocol. Children asks for all
// children and Child names one, so giving both is refused before anything is searched or printed.
EFI_STATUS EFIAPI RunDiagnostics(UINT32 Mode, const CHAR8 *Language, BOOLEAN Children, EFI_HANDLE Driver,
                                 EFI_HANDLE Controller, EFI_HANDLE Child)
{
  if (Mode > DIAG_MODE_LIST || (Children && Child != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE *Drivers = nullptr;
  // The second entry ends the array, since the loop below stops at a null handle just as it does
  // for the searched list.
  EFI_HANDLE One[2] = {Driver, nullptr};
  if (Driver != NULL) {
    Drivers = One;
  } else {
    Drivers = HandlesWithAnyProtocol(const_cast<const EFI_GUID **>(mDiagnosticsProtocols));
    if (Drivers == NULL) {
      DRIVER1_PRINT(STR_GEN_PROTOCOL_NF, u"drvdiag", u"gEfiDriverDiagnosticsProtocolGuid",
                    &gEfiDriverDiagnosticsProtocolGuid);
      DRIVER1_PRINT(STR_GEN_PROTOCOL_NF, u"drvdiag", u"gEfiDriverDiagnostics2ProtocolGuid",
                    &gEfiDriverDiagnostics2ProtocolGuid);
      return EFI_NOT_FOUND;
    }
  }
  if (Mode == DIAG_MODE_LIST) {
    DRIVER1_PRINT(STR_DRVDIAG_HEADER);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Drivers[Index] != NULL; Index++) {
    EFI_STATUS Status = DiagnoseDriver(Mode, Language, Children, Drivers[Index], Controller, Child);
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  if (Drivers != One) {
    PoolFree(Drivers);
  }
  return Result;
}

namespace {

SHELL_STATUS DrvDiagWithPackage(const LIST_LINK *Package)
{
  // Counts the mode flags, so "-s -e" gives 2 and is refused, while no flag gives 0 and leaves the
  // list mode in place.
  const UINTN Modes = (GetFlagPresent(Package, u"-s") ? 1 : 0) + (GetFlagPresent(Package, u"-e") ? 1 : 0) +
                      (GetFlagPresent(Package, u"-m") ? 1 : 0);
  const BOOLEAN TooMany = CountPositionalArgs(Package) > 4 || Modes > 1;
  if (TooMany) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"drvdiag");
  }
  UINT32 Mode = DIAG_MODE_LIST;
  if (TooMany) {
    Mode = DIAG_MODE_REFUSED;
  } else if (GetFlagPresent(Package, u"-s")) {
    Mode = EfiDriverDiagnosticTypeStandard;
  } else if (GetFlagPresent(Package, u"-e")) {
    Mode = EfiDriverDiagnosticTypeExtended;
  } else if (GetFlagPresent(Package, u"-m")) {
    Mode = EfiDriverDiagnosticTypeManufacturing;
  }
  CHAR8 *Language = nullptr;
  // Runs even after too many arguments were reported, so a bad language is still looked at on such
  // a line; the handles are not.
  if (!LanguageFromPackage(u"drvdiag", Package, &Language)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handles[3] = {};
  // This value stands when HandleArguments refuses the line and RunDiagnostics is never called.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (!TooMany && HandleArguments(u"drvdiag", Package, Handles)) {
    Status = RunDiagnostics(Mode, Language, GetFlagPresent(Package, u"-c"), Handles[0], Handles[1], Handles[2]);
  }
  if (Language != NULL) {
    PoolFree(Language);
  }
  if (TooMany) {
    return SHELL_INVALID_PARAMETER;
  }
  return Status == EFI_NOT_FOUND ? SHELL_NOT_FOUND : ShellStatusOfDriverCall(Status);
}

} // namespace

SHELL_STATUS EFIAPI DrvDiagCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"drvdiag", mDrvDiagParams, &Package, &ParseStatus, &Result)) {
    return Result == SHELL_INVALID_PARAMETER ? Result : ShellStatusOfDriverCall(ParseStatus);
  }
  // The work sits in a separate function with several returns, so the package is freed in this one
  // place whichever of them is taken.
  Result = DrvDiagWithPackage(Package);
  FreeParsedLine(Package);
  return Result;
}

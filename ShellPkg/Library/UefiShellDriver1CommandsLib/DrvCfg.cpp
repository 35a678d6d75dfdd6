// drvcfg: the HII configurable handles and the driver configuration protocols' driver,
// controller and child combinations; options set, validated or defaults forced, and the
// action the driver asks for carried out. The files of HII package lists are DrvCfgHii.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/HiiConfigAccess.h>

namespace {

// Parses a drvcfg command line and runs one operation over combinations of driver, controller and
// child handles. DrvCfgCommandMain tries two option tables in turn and hands the parsed line to
// DrvCfgWithPackage, which checks options and handles before anything is changed. From there
// control goes to file import or export, to a listing, or to ConfigureDrivers, which builds a
// CONFIG_REQUEST and passes it down through ConfigureDriver to ConfigureOne and ConfigureChildren.
// A DRIVER_CONFIG, opened anew for each driver, carries the protocol and language along that path.
// An action a driver asks for goes to PerformRequiredAction, which waits for the user before it
// acts.
constexpr UINTN RELATION_MANAGED_CONTROLLER = 0x400;
// This and the constant above are bits of the masks ParseHandleRelations returns. They are tested
// separately, so a handle with mask 0xC00 counts both as a managed controller and as a child.
constexpr UINTN RELATION_CHILD_OF_CONTROLLER = 0x800;

// A line with -c or -v does not fit this table, which is how it ends up in the protocol form. The
// null entry ends the table, so new options go before it.
constexpr PARAM_DEFINITION mDrvCfgHiiParams[] = {
    {u"-s", PARAM_KIND_FLAG},  {u"-l", PARAM_KIND_VALUE}, {u"-f", PARAM_KIND_VALUE},
    {u"-o", PARAM_KIND_VALUE}, {u"-i", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END},
};

// -i and -o are absent, so file transfer is reached only through the HII table.
constexpr PARAM_DEFINITION mDrvCfgProtocolParams[] = {
    {u"-c", PARAM_KIND_FLAG},  {u"-s", PARAM_KIND_FLAG},  {u"-v", PARAM_KIND_FLAG},
    {u"-l", PARAM_KIND_VALUE}, {u"-f", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END},
};

// What one ConfigureDrivers call does to each combination.
enum class CONFIG_OPERATION { List, Force, Validate, Set };

struct CONFIG_REQUEST {
  CONFIG_OPERATION Operation;
  // Passed to ForceDefaults; the other operations ignore it.
  UINT32 DefaultType;
};

// One configuration protocol of a driver, the form its languages take, and the language
// chosen for the call.
struct DRIVER_CONFIG {
  EFI_HANDLE Driver;
  // Also holds the older EFI_DRIVER_CONFIGURATION_PROTOCOL, whose members are laid out the same
  // way; the format of the language codes is what differs.
  EFI_DRIVER_CONFIGURATION2_PROTOCOL *Protocol;
  // Pool memory from PickBestLanguage, freed by ConfigureDriver. It stays NULL when the driver
  // gives no language string.
  CHAR8 *Language;
};

// The null handles choose the message: no controller means the driver as a whole, no child means
// the controller itself.
VOID PrintCombination(const DRIVER_CONFIG &Config, EFI_HANDLE Controller, EFI_HANDLE Child)
{
  const UINTN DriverNumber = HandleToIndex(Config.Driver);
  if (Controller == NULL) {
    DRIVER1_PRINT(STR_DRVCFG_ALL_LANG, DriverNumber, Config.Protocol->SupportedLanguages);
  } else if (Child == NULL) {
    DRIVER1_PRINT(STR_DRVCFG_CTRL_LANG, DriverNumber, HandleToIndex(Controller), Config.Protocol->SupportedLanguages);
  } else {
    DRIVER1_PRINT(STR_DRVCFG_CHILD_LANG, DriverNumber, HandleToIndex(Controller), HandleToIndex(Child),
                  Config.Protocol->SupportedLanguages);
  }
}

VOID ClearConsole(VOID)
{
  gST->ConOut->ClearScreen(gST->ConOut);
}

// The operation on one controller (and child); SHELL_DEVICE_ERROR when the call fails.
SHELL_STATUS ConfigureOne(const DRIVER_CONFIG &Config, const CONFIG_REQUEST &Request, EFI_HANDLE Controller,
                          EFI_HANDLE Child)
{
  PrintCombination(Config, Controller, Child);
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Request.Operation) {
  case CONFIG_OPERATION::List:
    // The heading is all that List shows, so the line is ended here; the other operations follow
    // the heading with an outcome message.
    PrintFormatted(-1, -1, u"\r\n");
    return SHELL_SUCCESS;
  case CONFIG_OPERATION::Force:
    Status = Config.Protocol->ForceDefaults(Config.Protocol, Controller, Child, Request.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STR_DRVCFG_FORCE_FAILED, Status);
      return SHELL_DEVICE_ERROR;
    }
    DRIVER1_PRINT(STR_DRVCFG_DEF_FORCED);
    PerformRequiredAction(Config.Driver, Controller, Child, Action);
    return SHELL_SUCCESS;
  case CONFIG_OPERATION::Validate:
    Status = Config.Protocol->OptionsValid(Config.Protocol, Controller, Child);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STR_DRVCFG_OPTIONS_INVALID, Status);
      return SHELL_DEVICE_ERROR;
    }
    DRIVER1_PRINT(STR_DRVCFG_OPTIONS_VALID);
    return SHELL_SUCCESS;
  case CONFIG_OPERATION::Set:
    // SetOptions may draw the driver's own screens, so the console is cleared on both sides of the
    // call. The second clear also wipes the heading printed above, hence PrintCombination runs
    // again before the outcome.
    ClearConsole();
    Status = Config.Protocol->SetOptions(Config.Protocol, Controller, Child, Config.Language, &Action);
    ClearConsole();
    PrintCombination(Config, Controller, Child);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STR_DRVCFG_NOT_SET, Status);
      return SHELL_DEVICE_ERROR;
    }
    DRIVER1_PRINT(STR_DRVCFG_OPTIONS_SET);
    PerformRequiredAction(Config.Driver, Controller, Child, Action);
    return SHELL_SUCCESS;
  }
  return SHELL_SUCCESS;
}

// The children the driver made on the controller, each that matches Child (any when NULL).
SHELL_STATUS ConfigureChildren(const DRIVER_CONFIG &Config, const CONFIG_REQUEST &Request, EFI_HANDLE Controller,
                               EFI_HANDLE Child)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  // A failed relation query counts as having no children, so it does not spoil the result of the
  // controller itself.
  if (EFI_ERROR(ParseHandleRelations(Config.Driver, Controller, &Count, &Handles, &Types))) {
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    // With Child NULL, every handle carrying the child bit passes. With handles A, B and C and
    // Child set to B, only B is configured. When nothing matches, the result is success.
    if ((Types[Index] & RELATION_CHILD_OF_CONTROLLER) == 0 || (Child != NULL && Handles[Index] != Child)) {
      continue;
    }
    const SHELL_STATUS Status = ConfigureOne(Config, Request, Controller, Handles[Index]);
    // The walk goes on after a failure and a later success does not erase it: error, success,
    // success returns the error. With two different errors the last one is returned.
    if (Status != SHELL_SUCCESS) {
      Result = Status;
    }
  }
  PoolFree(Handles);
  PoolFree(Types);
  return Result;
}

// The driver's configuration protocol (the RFC 4646 form first) and the language to use:
// the requested one when the driver has it, else its first.
BOOLEAN OpenDriverConfig(EFI_HANDLE Driver, const CHAR8 *Language, DRIVER_CONFIG *Config)
{
  Config->Driver = Driver;
  Config->Protocol = nullptr;
  Config->Language = nullptr;
  BOOLEAN Iso639 = FALSE;
  // An open with GET_PROTOCOL needs no matching close, so no exit path releases the interface.
  if (EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfiguration2ProtocolGuid, (VOID **)&Config->Protocol, nullptr,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    // The older protocol lists three-letter ISO 639-2 codes run together, such as "engfra"; the
    // newer one separates RFC 4646 tags with semicolons, such as "en;fr". The flag tells
    // PickBestLanguage how to split the string.
    Iso639 = TRUE;
    if (EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfigurationProtocolGuid, (VOID **)&Config->Protocol, nullptr,
                                    nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Config->Protocol = nullptr;
      return FALSE;
    }
  }
  const CHAR8 *Supported = Config->Protocol->SupportedLanguages;
  if (Supported != NULL) {
    // Candidates are tried in order, and Supported comes last so that its first language is the
    // fallback. With "en;fr" supported, a request for "fr" gives "fr" and a request for "de" gives
    // "en". The typed null closes the candidate list.
    Config->Language =
        PickBestLanguage(Supported, Iso639, Language != NULL ? Language : "", Supported, (const CHAR8 *)nullptr);
  }
  return TRUE;
}

SHELL_STATUS ConfigureDriver(EFI_HANDLE Driver, const CHAR8 *Language, const CONFIG_REQUEST &Request,
                             BOOLEAN AllChildren, EFI_HANDLE Controller, EFI_HANDLE Child)
{
  DRIVER_CONFIG Config;
  // Unsupported here means that the handle carries neither configuration protocol. Nothing has
  // been allocated yet, so there is nothing to free.
  if (!OpenDriverConfig(Driver, Language, &Config)) {
    return SHELL_UNSUPPORTED;
  }
  // Tested before the operation is looked at, so even a plain listing needs a usable language.
  if (Config.Language == NULL) {
    DRIVER1_PRINT(STR_GEN_NO_VALUE, u"drvcfg", u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  if (EFI_ERROR(ParseHandleRelations(Driver, nullptr, &Count, &Handles, &Types))) {
    // The language is already allocated at this point, so this early exit has to free it.
    PoolFree(Config.Language);
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Request.Operation == CONFIG_OPERATION::Set && Controller == NULL) {
    // The driver as a whole; its failure is shown and does not change the result.
    ClearConsole();
    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
    EFI_STATUS Status = Config.Protocol->SetOptions(Config.Protocol, nullptr, nullptr, Config.Language, &Action);
    ClearConsole();
    PrintCombination(Config, nullptr, nullptr);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STR_DRVCFG_NOT_SET, Status);
    } else {
      DRIVER1_PRINT(STR_DRVCFG_OPTIONS_SET);
      // The single Action from the driver-wide call is carried out for each managed controller,
      // with a prompt for each when the action needs one. With masks 0x400, 0x800 and 0x400, the
      // first and third handles are taken.
      for (UINTN Index = 0; Index < Count; Index++) {
        if ((Types[Index] & RELATION_MANAGED_CONTROLLER) != 0) {
          PerformRequiredAction(Driver, Handles[Index], nullptr, Action);
        }
      }
    }
  } else {
    for (UINTN Index = 0; Index < Count; Index++) {
      if ((Types[Index] & RELATION_MANAGED_CONTROLLER) == 0 || (Controller != NULL && Handles[Index] != Controller)) {
        continue;
      }
      SHELL_STATUS Status = SHELL_SUCCESS;
      // A given child narrows the work to that child, so the controller itself is skipped. With -c
      // and no child, the controller goes first and its children follow; with neither, the
      // controller goes alone.
      if (Child == NULL) {
        Status = ConfigureOne(Config, Request, Handles[Index], nullptr);
      }
      if (AllChildren || Child != NULL) {
        const SHELL_STATUS ChildStatus = ConfigureChildren(Config, Request, Handles[Index], Child);
        if (ChildStatus != SHELL_SUCCESS) {
          Status = ChildStatus;
        }
      }
      if (Status != SHELL_SUCCESS) {
        Result = Status;
      }
    }
  }
  PoolFree(Handles);
  PoolFree(Types);
  PoolFree(Config.Language);
  return Result;
}

enum class FILE_MODE { None, Import, Export };

// Steps 4: the file options of the HII form; FALSE after the message.
BOOLEAN DrvCfgFileMode(const LIST_LINK *Package, FILE_MODE *Mode, const CHAR16 **FileName)
{
  *Mode = FILE_MODE::None;
  *FileName = nullptr;
  const BOOLEAN Import = GetFlagPresent(Package, u"-i");
  const BOOLEAN Export = GetFlagPresent(Package, u"-o");
  // The two options together are refused whatever the files are like; the state of the output name
  // only selects the message.
  if (Import && Export) {
    const CHAR16 *Output = GetFlagValue(Package, u"-o");
    if (Output == NULL) {
      DRIVER1_PRINT(STR_GEN_NO_VALUE, u"drvcfg", u"-o");
    } else if (EFI_ERROR(FileNameExists(Output))) {
      DRIVER1_PRINT(STR_GEN_FILE_NF, u"drvcfg", Output);
    } else {
      DRIVER1_PRINT(STR_GEN_FILE_EXIST, u"drvcfg", Output);
    }
    return FALSE;
  }
  if (Import) {
    *FileName = GetFlagValue(Package, u"-i");
    if (*FileName == NULL) {
      DRIVER1_PRINT(STR_GEN_NO_VALUE, u"drvcfg", u"-i");
      return FALSE;
    }
    // The two existence tests are opposite: an import needs the file to be there, while the export
    // below refuses a file that is, so existing data is not overwritten.
    if (EFI_ERROR(FileNameExists(*FileName))) {
      DRIVER1_PRINT(STR_GEN_FILE_NF, u"drvcfg", *FileName);
      return FALSE;
    }
    *Mode = FILE_MODE::Import;
  }
  if (Export) {
    *FileName = GetFlagValue(Package, u"-o");
    // A missing name passes here and is rejected by DrvCfgWithPackage once the handles are
    // checked, so a bad handle is reported first.
    if (*FileName != NULL && !EFI_ERROR(FileNameExists(*FileName))) {
      DRIVER1_PRINT(STR_GEN_FILE_EXIST, u"drvcfg", *FileName);
      return FALSE;
    }
    *Mode = FILE_MODE::Export;
  }
  return TRUE;
}

// Steps 2 to 10 on a parsed line.
SHELL_STATUS DrvCfgWithPackage(const LIST_LINK *Package, BOOLEAN HiiForm, CHAR8 **Language)
{
  // The count includes the command name, so four leaves room for a driver, a controller and a
  // child, matching the three slots of Handles.
  if (CountPositionalArgs(Package) > 4) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"drvcfg");
    return SHELL_INVALID_PARAMETER;
  }
  if (!LanguageFromPackage(u"drvcfg", Package, Language)) {
    return SHELL_INVALID_PARAMETER;
  }
  FILE_MODE Mode = FILE_MODE::None;
  const CHAR16 *FileName = nullptr;
  if (HiiForm && !DrvCfgFileMode(Package, &Mode, &FileName)) {
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Force = GetFlagPresent(Package, u"-f");
  UINT64 DefaultType = 0;
  if (Force) {
    const CHAR16 *Value = GetFlagValue(Package, u"-f");
    if (Value == NULL) {
      DRIVER1_PRINT(STR_GEN_NO_VALUE, u"drvcfg", u"-f");
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(StringToUint64(Value, &DefaultType, FALSE, FALSE))) {
      DRIVER1_PRINT(STR_GEN_PROBLEM_VAL, u"drvcfg", Value, u"-f");
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Slots for handles not given stay NULL, which means "no restriction" further down: a driver
  // followed by two NULLs covers all the controllers that driver manages.
  EFI_HANDLE Handles[3] = {};
  if (!HandleArguments(u"drvcfg", Package, Handles)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Mode == FILE_MODE::Export && FileName == NULL) {
    DRIVER1_PRINT(STR_GEN_NO_VALUE, u"drvcfg", u"-o");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Validate = GetFlagPresent(Package, u"-v");
  const BOOLEAN Set = GetFlagPresent(Package, u"-s");
  // These three checks leave at most one of -v, -s and -f standing. ConfigureDrivers tests them in
  // a fixed order and would otherwise pick one without a word.
  if (Validate && Force) {
    DRIVER1_PRINT(STR_GEN_PARAM_CONFLICT, u"drvcfg", u"-v", u"-f");
    return SHELL_INVALID_PARAMETER;
  }
  if (Set && Validate) {
    DRIVER1_PRINT(STR_GEN_PARAM_CONFLICT, u"drvcfg", u"-v", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  if (Set && Force) {
    DRIVER1_PRINT(STR_GEN_PARAM_CONFLICT, u"drvcfg", u"-s", u"-f");
    return SHELL_INVALID_PARAMETER;
  }

  SHELL_STATUS Result = SHELL_SUCCESS;
  if (HiiForm) {
    // With no file option this result is overwritten by the ConfigureDrivers call below, so a
    // handle without HII config access is still tried as a driver. With -i or -o it stands and
    // leads to the "not supported" message.
    if (Handles[0] != NULL && !HandleHasProtocol(Handles[0], &gEfiHiiConfigAccessProtocolGuid)) {
      Result = SHELL_UNSUPPORTED;
    } else if (!Set && !Validate && !Force) {
      if (Mode == FILE_MODE::Import) {
        Result = ImportConfigFromFile(Handles[0], FileName);
      } else if (Mode == FILE_MODE::Export) {
        Result = ExportConfigToFile(Handles[0], FileName);
      } else if (Handles[0] != NULL) {
        DRIVER1_PRINT(STR_DRVCFG_LINE_HII, HandleToIndex(Handles[0]));
        // Returning here keeps a plain "drvcfg" with one handle from also running the driver pass
        // below.
        return SHELL_SUCCESS;
      } else {
        // ListConfigurableHandles calls ConfigureDrivers itself, so falling through would list the
        // drivers twice.
        return ListConfigurableHandles(FALSE, *Language, TRUE);
      }
    }
  }
  if (Mode == FILE_MODE::None) {
    Result = ConfigureDrivers(*Language, Force, (UINT32)DefaultType, GetFlagPresent(Package, u"-c"), Validate, Set,
                              Handles[0], Handles[1], Handles[2]);
  }
  if (Result == SHELL_UNSUPPORTED) {
    DRIVER1_PRINT(STR_DRVCFG_NOT_SUPPORT, HandleToIndex(Handles[0]));
  }
  return Result;
}

} // namespace

// The action is announced first, then the prompt holds until the user answers, and only then are
// drivers detached or the platform reset. An unknown action code returns before the prompt, with
// nothing touched.
EFI_STATUS EFIAPI PerformRequiredAction(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Action)
{
  switch (Action) {
  case EfiDriverConfigurationActionNone:
    DRIVER1_PRINT(STR_DRVCFG_NONE);
    return EFI_SUCCESS;
  case EfiDriverConfigurationActionStopController:
    DRIVER1_PRINT(STR_DRVCFG_STOP);
    DRIVER1_PRINT(STR_DRVCFG_ENTER_S, u"stop controller");
    break;
  case EfiDriverConfigurationActionRestartController:
    DRIVER1_PRINT(STR_DRVCFG_RESTART_S, u"controller");
    DRIVER1_PRINT(STR_DRVCFG_ENTER_S, u"restart controller");
    break;
  case EfiDriverConfigurationActionRestartPlatform:
    DRIVER1_PRINT(STR_DRVCFG_RESTART_S, u"platform");
    DRIVER1_PRINT(STR_DRVCFG_ENTER_S, u"restart platform");
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  VOID *Answer = nullptr;
  PromptForAnswer(PROMPT_KIND_ENTER, nullptr, &Answer);
  if (Answer != NULL) {
    PoolFree(Answer);
  }
  // A platform restart concerns no single handle, so it is taken before the controller calls.
  // ResetSystem does not come back when the reset succeeds.
  if (Action == EfiDriverConfigurationActionRestartPlatform) {
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  // Both stop and restart begin by detaching the driver. A NULL Child covers the whole controller
  // with its children; a given one limits the call to that child.
  gBS->DisconnectController(Controller, Driver, Child);
  if (Action == EfiDriverConfigurationActionStopController) {
    DRIVER1_PRINT(STR_DRVCFG_CTRL_S, u"stopped");
    return EFI_SUCCESS;
  }
  // ConnectController takes a null-terminated list of driver image handles to try first, so the
  // same driver gets the controller back ahead of the normal precedence. TRUE connects the handles
  // created below it as well.
  EFI_HANDLE Drivers[] = {Driver, nullptr};
  gBS->ConnectController(Controller, Drivers, nullptr, TRUE);
  DRIVER1_PRINT(STR_DRVCFG_CTRL_S, u"restarted");
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI ConfigureDrivers(const CHAR8 *Language, BOOLEAN Force, UINT32 DefaultType, BOOLEAN AllChildren,
                                     BOOLEAN Validate, BOOLEAN Set, EFI_HANDLE Driver, EFI_HANDLE Controller,
                                     EFI_HANDLE Child)
{
  // Clearing Set before the operation is chosen makes -s with -c and no child handle fall back to
  // List.
  if (Child == NULL && AllChildren) {
    Set = FALSE;
  }
  CONFIG_REQUEST Request = {CONFIG_OPERATION::List, DefaultType};
  if (Force) {
    Request.Operation = CONFIG_OPERATION::Force;
    DRIVER1_PRINT(STR_DRVCFG_FORCE_D, DefaultType);
  } else if (Validate) {
    Request.Operation = CONFIG_OPERATION::Validate;
    DRIVER1_PRINT(STR_DRVCFG_VALIDATE);
  } else if (Set) {
    Request.Operation = CONFIG_OPERATION::Set;
    DRIVER1_PRINT(STR_DRVCFG_SET);
  }

  EFI_HANDLE *Drivers = nullptr;
  // A single driver is wrapped in a null-terminated array so that one loop serves both cases.
  // Drivers stays NULL then, which keeps the PoolFree below away from this stack array.
  EFI_HANDLE Given[] = {Driver, nullptr};
  if (Driver == NULL) {
    const EFI_GUID *Protocols[] = {&gEfiDriverConfigurationProtocolGuid, &gEfiDriverConfiguration2ProtocolGuid,
                                   nullptr};
    Drivers = HandlesWithAnyProtocol(Protocols);
    if (Drivers == NULL) {
      return SHELL_NOT_FOUND;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE *Each = Drivers != NULL ? Drivers : Given; *Each != NULL; Each++) {
    const SHELL_STATUS Status = ConfigureDriver(*Each, Language, Request, AllChildren, Controller, Child);
    if (Status != SHELL_SUCCESS) {
      Result = Status;
    }
  }
  if (Drivers != NULL) {
    PoolFree(Drivers);
  }
  return Result;
}

SHELL_STATUS EFIAPI ListConfigurableHandles(BOOLEAN Children, const CHAR8 *Language, BOOLEAN IncludeHii)
{
  BOOLEAN Listed = FALSE;
  if (IncludeHii) {
    EFI_HANDLE *Handles = HandlesWithProtocol(&gEfiHiiConfigAccessProtocolGuid);
    if (Handles != NULL) {
      for (EFI_HANDLE *Each = Handles; *Each != NULL; Each++) {
        DRIVER1_PRINT(STR_DRVCFG_LINE_HII, HandleToIndex(*Each));
        Listed = TRUE;
      }
      PoolFree(Handles);
    }
  }
  const SHELL_STATUS Status = ConfigureDrivers(Language, FALSE, 0, Children, FALSE, FALSE, nullptr, nullptr, nullptr);
  // The driver pass runs even when HII handles were printed, so its failure, such as
  // SHELL_NOT_FOUND with no configuration driver present, gives the message only if no HII line
  // was shown.
  if (!Listed && Status != SHELL_SUCCESS) {
    DRIVER1_PRINT(STR_DRVCFG_NONE_FOUND);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI DrvCfgCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  // The HII form first; a line it does not take, or one with more than one handle, is
  // the protocol form's.
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  // This parse is only a probe. The word it stopped at is freed without a message, because the
  // second parse does the reporting.
  BOOLEAN HiiForm = !EFI_ERROR(ParseCommandLine(mDrvCfgHiiParams, &Package, &Problem, TRUE, FALSE));
  if (Problem != NULL) {
    PoolFree(Problem);
  }
  // The command name is counted too: "drvcfg 1A" gives 2 and stays in the HII form, "drvcfg 1A 2B"
  // gives 3 and is parsed again.
  if (HiiForm && CountPositionalArgs(Package) > 2) {
    HiiForm = FALSE;
  }
  if (!HiiForm) {
    if (Package != NULL) {
      FreeParsedLine(Package);
      Package = nullptr;
    }
    EFI_STATUS ParseStatus = EFI_SUCCESS;
    SHELL_STATUS Result = SHELL_SUCCESS;
    if (!Driver1ParseLine(u"drvcfg", mDrvCfgProtocolParams, &Package, &ParseStatus, &Result)) {
      return Result == SHELL_INVALID_PARAMETER ? Result : ShellStatusOfDriverCall(ParseStatus);
    }
  }
  CHAR8 *Language = nullptr;
  // Language is filled in by the call and freed here together with Package, so the many early
  // returns inside need no cleanup of their own.
  const SHELL_STATUS Result = DrvCfgWithPackage(Package, HiiForm, &Language);
  if (Language != NULL) {
    PoolFree(Language);
  }
  FreeParsedLine(Package);
  return Result;
}

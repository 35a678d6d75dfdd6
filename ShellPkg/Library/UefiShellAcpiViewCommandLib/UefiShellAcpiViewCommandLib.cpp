// The acpiview command library: its constructor registers the built-in parsers, its
// string package and the command; the command reads its options into the settings and
// walks the tables.
#include "AcpiView.h"
#include "UefiShellAcpiViewCommandLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/ShellParameterLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiLibPrint.h>

// Every localised message here is printed through this handle. AcpiViewLibraryInit sets it and
// AcpiViewLibraryExit clears it. NULL means the string package is not registered.
EFI_HII_HANDLE gAcpiViewHiiHandle = nullptr;

namespace {

constexpr EFI_GUID mAcpiViewHiiGuid = {0xDA8CCDF4, 0xED8F, 0x4FFC, {0xB5, 0xEF, 0x2E, 0xF5, 0x5E, 0x24, 0x93, 0x2A}};

// The entry with a null name ends the list. -s and -r take the argument that follows them, the
// others stand alone.
constexpr PARAM_DEFINITION mAcpiViewParamList[] = {
    {u"-q", PARAM_KIND_FLAG},  {u"-d", PARAM_KIND_FLAG},  {u"-h", PARAM_KIND_FLAG},  {u"-l", PARAM_KIND_FLAG},
    {u"-s", PARAM_KIND_VALUE}, {u"-r", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END},
};

// TRUE when the current directory takes a new file: a probe under a name that no file
// has, created and deleted again.
BOOLEAN CurrentDirectoryIsWritable(const CHAR16 *TableName)
{
  CHAR16 Name[MAX_TABLE_NAME_LENGTH + 1];
  CopyTableFileName(Name, TableName);
  // The fixed parts need 13 characters beyond the name: 2 for the leading dot and backslash, 8 for
  // "0000.tmp", up to 2 digits and the NUL. The 16 extra ones cover that.
  CHAR16 FileName[MAX_TABLE_NAME_LENGTH + 16];
  for (UINTN Attempt = 0; Attempt < 100; Attempt++) {
    // With a name copied as SSDT, attempt 0 tries SSDT0000.tmp and attempt 1 tries SSDT0000.tmp1.
    // When 100 such names are taken, the directory counts as not writable.
    UnicodeFormat(FileName, sizeof(FileName), Attempt == 0 ? u".\\%s0000.tmp" : u".\\%s0000.tmp%d", Name, Attempt);
    // A user's own file of that name is left alone.
    if (FileNameExists(FileName) == EFI_SUCCESS) {
      continue;
    }
    SHELL_FILE_HANDLE File = nullptr;
    EFI_STATUS Status =
        OpenShellFile(FileName, &File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    if (EFI_ERROR(Status)) {
      return FALSE;
    }
    RemoveShellFile(&File);
    return TRUE;
  }
  return FALSE;
}

// Checks the parsed options and turns them into the settings; SHELL_SUCCESS when the
// walk is to run, else the command's result (Walk FALSE).
SHELL_STATUS ApplyOptions(LIST_LINK *Package, BOOLEAN *Walk)
{
  *Walk = FALSE;
  if (CountPositionalArgs(Package) > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gAcpiViewHiiHandle, u"acpiview");
    return SHELL_INVALID_PARAMETER;
  }
  // Help is answered ahead of the option checks, so -? together with a bad combination still
  // prints the help. Walk stays FALSE although the result is success.
  if (GetFlagPresent(Package, u"-?")) {
    PrintHiiMessage(-1, -1, nullptr, STR_GET_HELP_ACPIVIEW, gAcpiViewHiiHandle);
    return SHELL_SUCCESS;
  }
  // Both values are NULL for an absent flag as well as for one without its value, so the checks
  // below also ask whether the flag is present. They point into Package and must not be used after
  // it is freed.
  const CHAR16 *TableName = GetFlagValue(Package, u"-s");
  const CHAR16 *SpecText = GetFlagValue(Package, u"-r");
  if (GetFlagPresent(Package, u"-s") && TableName == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gAcpiViewHiiHandle, u"acpiview", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  if (GetFlagPresent(Package, u"-r") && SpecText == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gAcpiViewHiiHandle, u"acpiview", u"-r");
    return SHELL_INVALID_PARAMETER;
  }
  if (GetFlagPresent(Package, u"-s") && GetFlagPresent(Package, u"-l")) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gAcpiViewHiiHandle, u"acpiview");
    return SHELL_INVALID_PARAMETER;
  }
  // A dump needs one chosen table, so -d is refused unless -s names it.
  if (GetFlagPresent(Package, u"-d") && !GetFlagPresent(Package, u"-s")) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_MISSING_OPTION, gAcpiViewHiiHandle, u"acpiview", u"-s", u"-d");
    return SHELL_INVALID_PARAMETER;
  }

  // The settings are first touched here, after the combination checks, so a refused combination
  // leaves them as the reset in AcpiViewCommandMain put them.
  SetHighlighting(GetFlagPresent(Package, u"-h"));
  SetConsistencyChecks(!GetFlagPresent(Package, u"-q"));
  // The flag alone turns validation on. The version set next comes from the value, which is
  // present whenever the flag is, thanks to the check above.
  SetMandatoryValidation(GetFlagPresent(Package, u"-r"));
  if (SpecText != NULL) {
    SetMandatorySpecVersion(HexTextToUintn(SpecText));
  }

  // -l and -s together were refused earlier, so the order of these two branches decides nothing.
  // With neither option the report mode from the reset stays.
  if (GetFlagPresent(Package, u"-l")) {
    SetReportMode(ACPI_REPORT_TABLE_LIST);
  } else if (TableName != NULL) {
    SelectTableByName(TableName);
    SetReportMode(ACPI_REPORT_ONE_TABLE);
    if (GetFlagPresent(Package, u"-d")) {
      SetReportMode(ACPI_REPORT_DUMP_FILE);
      // Probed before the walk starts, so that unwritable media is reported before any table is
      // handled. The early return leaves Walk FALSE.
      if (!CurrentDirectoryIsWritable(TableName)) {
        PrintHiiMessage(-1, -1, nullptr, STR_GEN_READONLY_MEDIA, gAcpiViewHiiHandle, u"acpiview");
        return SHELL_INVALID_PARAMETER;
      }
    }
  }
  *Walk = TRUE;
  return SHELL_SUCCESS;
}

} // namespace

const CHAR16 *EFIAPI AcpiViewManFileName(VOID)
{
  return u"ShellCommand";
}

EFI_STATUS EFIAPI AcpiViewLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Cleared first so that an early return below leaves AcpiViewLibraryExit with nothing to remove.
  gAcpiViewHiiHandle = nullptr;
  // BIT1 has the value 2: a profile mask of 0x1 leaves the command unregistered, 0x2 or 0x3
  // registers it. Leaving it out is still a success, so the shell goes on loading.
  if ((PcdShellProfileMask & BIT1) == 0) {
    return EFI_SUCCESS;
  }
  ResetTableParsers();
  EFI_STATUS Status = AddBuiltInParsers();
  if (EFI_ERROR(Status)) {
    // Plain text is used here because the string package is added only after the parsers.
    ConsolePrint(u"acpiview: Error failed to register parser.\n");
    return Status;
  }
  gAcpiViewHiiHandle = AddHiiPackageList(&mAcpiViewHiiGuid, gImageHandle, UefiShellAcpiViewCommandLibStrings, nullptr);
  if (gAcpiViewHiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // Comes last because the registration takes the HII handle, through which the command's help
  // text is found.
  RegisterCommand(u"acpiview", AcpiViewCommandMain, AcpiViewManFileName, 0, u"acpiview", TRUE, gAcpiViewHiiHandle,
                  STR_GET_HELP_ACPIVIEW);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiViewLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // Clearing the handle after the removal means that a second call finds nothing to remove.
  if (gAcpiViewHiiHandle != NULL) {
    RemoveHiiPackageList(gAcpiViewHiiHandle);
    gAcpiViewHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI AcpiViewCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  // The settings outlive a run, so without this reset the options of an earlier acpiview would
  // carry over into the next one.
  ResetAcpiViewSettings();
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ParseCommandLine(mAcpiViewParamList, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    // This status comes with the offending argument in Problem, which can then be named to the
    // user. Other failures get a general text.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PROBLEM, gAcpiViewHiiHandle, u"acpiview", Problem);
    } else {
      ConsolePrint(u"acpiview: Error processing input parameter(s)\n");
    }
    // A failed parse may still have handed back either pointer, so each is tested and released on
    // its own.
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    if (Package != NULL) {
      FreeParsedLine(Package);
    }
    return SHELL_INVALID_PARAMETER;
  }

  BOOLEAN Walk = FALSE;
  SHELL_STATUS Result = ApplyOptions(Package, &Walk);
  if (Walk) {
    Status = WalkAcpiTables(SystemTable);
    // Any failure of the walk is reported as SHELL_NOT_FOUND. If the walk did not run, the result
    // of ApplyOptions stands.
    Result = EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
  }
  // The selected name lives in the package.
  GetSelectedTableRecord()->Name = nullptr;
  FreeParsedLine(Package);
  return Result;
}

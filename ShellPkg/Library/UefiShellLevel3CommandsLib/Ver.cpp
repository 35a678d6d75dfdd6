// ver: the shell's and the firmware's versions.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Handles ver by binding the library to the running shell, parsing the line against this table and
// printing what the flags select. VerCommandMain owns the parsed package and lends it to
// PrintVersions, which reads version numbers from mShellProtocol and the system table. The binding
// therefore has to come before the parse and the printing.
constexpr PARAM_DEFINITION mVerParams[] = {{u"-s", PARAM_KIND_FLAG},
                                           {u"-terse", PARAM_KIND_FLAG},
                                           {u"-t", PARAM_KIND_FLAG},
                                           {u"-_pa", PARAM_KIND_FLAG},
                                           {nullptr, PARAM_KIND_END}};

// Names of the support levels, by PcdShellSupportLevel.
constexpr const CHAR16 *mSupportLevelNames[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};

constexpr const CHAR16 *VENDOR_TEXT = u"Vorna";

// Processor width reported by -_pa.
constexpr UINTN PROCESSOR_BITS = 64;

// Levels above 3 also report the last name: level 1 gives Scripting, level 7 gives Interactive.
const CHAR16 *SupportLevelName(VOID)
{
  const UINTN Level = PcdShellSupportLevel;
  return Level < ARRAY_SIZE(mSupportLevelNames) ? mSupportLevelNames[Level] : mSupportLevelNames[3];
}

SHELL_STATUS PrintVersions(const LIST_LINK *Package)
{
  const BOOLEAN Terse = GetFlagPresent(Package, u"-terse") || GetFlagPresent(Package, u"-t");
  if (GetFlagPresent(Package, u"-s")) {
    // The pair is refused before any version text is printed.
    if (Terse) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_CONFLICT, gShellLevel3HiiHandle, u"ver", u"-t or -terse", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    PrintHiiMessage(0, gST->ConOut->Mode->CursorRow, nullptr, STR_VER_OUTPUT_SIMPLE, gShellLevel3HiiHandle,
                    mShellProtocol->MajorVersion, mShellProtocol->MinorVersion);
    return SHELL_SUCCESS;
  }
  PrintHiiMessage(0, gST->ConOut->Mode->CursorRow, nullptr, STR_VER_OUTPUT_SHELL, gShellLevel3HiiHandle,
                  SupportLevelName(), mShellProtocol->MajorVersion, mShellProtocol->MinorVersion);
  if (!Terse) {
    PrintHiiMessage(-1, -1, nullptr, STR_VER_EXTRA_STRING, gShellLevel3HiiHandle, VENDOR_TEXT);
    // The table revision packs the major number in the high 16 bits and the minor in the low 16:
    // 0x00020046 is passed on as 2 and 70.
    PrintHiiMessage(-1, -1, nullptr, STR_VER_OUTPUT_UEFI, gShellLevel3HiiHandle, gST->Hdr.Revision >> 16,
                    gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI VerCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"ver", mVerParams, FALSE, &Package, &Result)) {
    return Result;
  }
  // The command name is itself positional argument 0, so a plain ver counts 1, while ver x counts
  // 2 and is refused.
  if (CountPositionalArgs(Package) > 1) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"ver");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  Result = PrintVersions(Package);
  if (GetFlagPresent(Package, u"-_pa")) {
    PrintFormatted(-1, -1, u"%d\r\n", PROCESSOR_BITS);
  }
  // The package has to live until here because both PrintVersions and the -_pa test read it.
  FreeParsedLine(Package);
  return Result;
}

// Debug1 library frame: the string package, the registration of the commands and the mem
// alias, the parsing step every handler shares, and the configuration-table search.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"
#include "SmbiosView/SmbiosView.h"

#include <Library/BaseMemoryLib.h>
#include <Library/BcfgCommandLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

// Puts the diagnostic commands into the shell, gives their handlers one way to parse a line, and
// looks up configuration tables by GUID. Debug1LibraryInit tests the profile mask, then hands the
// row table to OpenCommandLibrary, which fills gShellDebug1HiiHandle. Debug1ParseLine passes that
// handle on for its messages, so the setup has to come before any handler runs. Debug1LibraryExit
// closes the library through the same handle and removes bcfg.
FIXED_SETTING_DEFAULT(UINT8, PcdShellProfileMask, 0xFF);

EFI_HII_HANDLE gShellDebug1HiiHandle = nullptr;

namespace {

constexpr EFI_GUID mShellDebug1HiiGuid = {0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

// Tested as a bit, not compared as a number: the default mask 0xFF & 0x02 gives 0x02 and the
// commands are registered, while 0xFD & 0x02 gives 0 and they are not.
constexpr UINT8 PROFILE_DEBUG1 = 0x02;

// In the order of registration.
constexpr SHELL_COMMAND_ROW mDebug1Commands[] = {
    {u"setsize", SetSizeCommandMain, STR_GET_HELP_SETSIZE},
    {u"comp", CompCommandMain, STR_GET_HELP_COMP},
    {u"mode", ModeCommandMain, STR_GET_HELP_MODE},
    {u"memmap", MemMapCommandMain, STR_GET_HELP_MEMMAP},
    {u"eficompress", EfiCompressCommandMain, STR_GET_HELP_EFICOMPRESS},
    {u"efidecompress", EfiDecompressCommandMain, STR_GET_HELP_EFIDECOMPRESS},
    {u"dmem", DmemCommandMain, STR_GET_HELP_DMEM},
    {u"loadpcirom", LoadPciRomCommandMain, STR_GET_HELP_LOADPCIROM},
    {u"mm", MmCommandMain, STR_GET_HELP_MM},
    {u"setvar", SetVarCommandMain, STR_GET_HELP_SETVAR},
    {u"sermode", SerModeCommandMain, STR_GET_HELP_SERMODE},
    {u"pci", PciCommandMain, STR_GET_HELP_PCI},
    {u"smbiosview", SmbiosViewCommandMain, STR_GET_HELP_SMBIOSVIEW},
    {u"dmpstore", DmpStoreCommandMain, STR_GET_HELP_DMPSTORE},
    {u"dblk", DblkCommandMain, STR_GET_HELP_DBLK},
    {u"edit", EditCommandMain, STR_GET_HELP_EDIT},
    {u"hexedit", HexEditCommandMain, STR_GET_HELP_HEXEDIT},
};

} // namespace

const CHAR16 *EFIAPI Debug1ManFileName(VOID)
{
  return u"Debug1Commands";
}

EFI_STATUS EFIAPI Debug1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gShellDebug1HiiHandle = nullptr;
  // A profile without these commands is no error, so the constructor reports success and leaves
  // the string handle NULL.
  if ((PcdShellProfileMask & PROFILE_DEBUG1) == 0) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status =
      OpenCommandLibrary(mShellDebug1HiiGuid, UefiShellDebug1CommandsLibStrings, mDebug1Commands,
                         {Debug1ManFileName, 0, u"Debug1", nullptr, TRUE}, &gShellDebug1HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Reached only once the rows are registered, so a failed open leaves neither the alias nor bcfg
  // behind.
  RegisterAlias(u"dmem", u"mem");
  BcfgCommandInstall(ImageHandle, SystemTable, u"Debug1");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Debug1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  CloseCommandLibrary(&gShellDebug1HiiHandle);
  BcfgCommandRemove();
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI Debug1ParseLine(const CHAR16 *CommandName, const PARAM_DEFINITION *CheckList, LIST_LINK **Package,
                               SHELL_STATUS *Result)
{
  // Only exhaustion fails otherwise: the command did nothing, which is no success.
  return ParseCommandArguments(CommandName, CheckList, FALSE,
                               {gShellDebug1HiiHandle, STR_GEN_PROBLEM, SHELL_OUT_OF_RESOURCES}, Package, nullptr,
                               Result);
}

// Walks the array from the start and stops at the first entry whose GUID matches. *Table then
// points at the system's own table, not a copy, so the caller must not free it. With no match
// *Table keeps its old value, so look at the status first.
EFI_STATUS EFIAPI FindConfigurationTable(const EFI_GUID *TableGuid, VOID **Table)
{
  ASSERT(Table != NULL);
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, TableGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// bcfg dump: the options of an order variable in its order, with their descriptions,
// paths and (with -v) optional data.
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellBcfgCommandLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

constexpr UINTN DESCRIPTION_OFFSET = 6;

// One option; FALSE when it cannot be shown (its message printed).
BOOLEAN ShowOneOption(const CHAR16 *Prefix, UINTN Position, UINT16 OptionNumber, BOOLEAN Verbose)
{
  CHAR16 Name[BCFG_NAME_CHARS];
  BcfgOptionName(Name, Prefix, OptionNumber);
  UINT8 *Variable = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(BcfgReadVariable(Name, &Variable, &Size))) {
    BCFG_PRINT(STR_BCFG_READ_FAIL, BCFG_COMMAND_NAME, Name);
    return FALSE;
  }
  // The variable may come from any tool: nothing is read outside what it holds.
  if (!BcfgLoadOptionIsWhole(Variable, Size)) {
    BCFG_PRINT(STR_BCFG_VAR_CORRUPT, BCFG_COMMAND_NAME, Name);
    PoolFree(Variable);
    return FALSE;
  }

  const CHAR16 *Description = (const CHAR16 *)(Variable + DESCRIPTION_OFFSET);
  const UINT16 FilePathListLength = LoadUnaligned16((const UINT16 *)(Variable + 4));
  const UINTN PathOffset = DESCRIPTION_OFFSET + StrSize(Description);
  CHAR16 *PathText = nullptr;
  if (FilePathListLength != 0) {
    PathText = DevicePathAsText((const EFI_DEVICE_PATH_PROTOCOL *)(Variable + PathOffset), TRUE, FALSE);
  }
  const UINTN OptionalOffset = PathOffset + FilePathListLength;
  const UINTN OptionalSize = Size - OptionalOffset;
  BCFG_PRINT(STR_BCFG_LOAD_OPTIONS, (UINT32)Position, Name, Description, PathText != NULL ? PathText : u"",
             OptionalSize != 0 ? u'Y' : u'N');
  if (Verbose && OptionalSize != 0) {
    DumpHexToConsole(2, 0, OptionalSize, Variable + OptionalOffset);
  }
  if (PathText != NULL) {
    PoolFree(PathText);
  }
  PoolFree(Variable);
  return TRUE;
}

} // namespace

SHELL_STATUS EFIAPI ShowLoadOptions(const CHAR16 *Prefix, UINTN OrderCount, const UINT16 *OrderList, BOOLEAN Verbose)
{
  if (OrderCount == 0) {
    BCFG_PRINT(STR_BCFG_NONE);
    return SHELL_SUCCESS;
  }
  UINTN Errors = 0;
  for (UINTN Position = 0; Position < OrderCount; Position++) {
    if (!ShowOneOption(Prefix, Position, OrderList[Position], Verbose)) {
      Errors++;
    }
  }
  return Errors != 0 ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

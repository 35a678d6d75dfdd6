// mode: lists the console's text modes or sets the one of a given size.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/DebugLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Walks the mode numbers of the firmware's text console and either prints the sizes it can query
// or switches to the first one with the requested columns and rows. The entry point picks the path
// by argument count, in which the command name counts as one: 1 lists, 3 sets, and 2 or at least 4
// are refused. Both paths ask gST->ConOut afresh, so they share no state, and the parsed line is
// freed after the last use of the argument texts.
VOID ListModes(VOID)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  PrintHiiMessage(-1, -1, nullptr, STR_MODE_LIST_HEAD, gShellDebug1HiiHandle);
  for (UINTN Mode = 0; Mode < UINTN(ConOut->Mode->MaxMode); Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // UEFI lets a number below MaxMode be unsupported, so a failed query skips that number instead
    // of ending the list.
    if (EFI_ERROR(ConOut->QueryMode(ConOut, Mode, &Columns, &Rows))) {
      continue;
    }
    // The star marks the active mode; the protocol keeps that number signed, hence the cast.
    PrintHiiMessage(-1, -1, nullptr, STR_MODE_LIST_ITEM, gShellDebug1HiiHandle, Columns, Rows,
                    Mode == UINTN(ConOut->Mode->Mode) ? u'*' : u' ');
  }
}

// TRUE when a mode of exactly that size was set.
BOOLEAN SetModeOfSize(UINTN Columns, UINTN Rows)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  for (UINTN Mode = 0; Mode < UINTN(ConOut->Mode->MaxMode); Mode++) {
    UINTN ModeColumns = 0;
    UINTN ModeRows = 0;
    // The sizes are compared after the query succeeded, and both must agree: 80 by 25 does not
    // accept 80 by 50.
    if (EFI_ERROR(ConOut->QueryMode(ConOut, Mode, &ModeColumns, &ModeRows)) || ModeColumns != Columns ||
        ModeRows != Rows) {
      continue;
    }
    if (EFI_ERROR(ConOut->SetMode(ConOut, Mode))) {
      PrintHiiMessage(-1, -1, nullptr, STR_MODE_SET_FAIL, gShellDebug1HiiHandle, u"mode");
      return FALSE;
    }
    return TRUE;
  }
  return FALSE;
}

BOOLEAN IsValidModeArgument(const CHAR16 *Text)
{
  if (IsValidNumber(Text, FALSE, FALSE)) {
    return TRUE;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"mode", Text);
  return FALSE;
}

} // namespace

SHELL_STATUS EFIAPI ModeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"mode", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  if (Count >= 4) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"mode");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count == 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"mode");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Count == 1) {
    ListModes();
  } else {
    const CHAR16 *ColumnsText = GetPositionalArg(Package, 1);
    const CHAR16 *RowsText = GetPositionalArg(Package, 2);
    // Both checks run before the condition below, so two bad arguments give two messages; joined
    // by a short-circuit operator, the second would go unreported.
    const BOOLEAN ColumnsValid = IsValidModeArgument(ColumnsText);
    const BOOLEAN RowsValid = IsValidModeArgument(RowsText);
    if (!ColumnsValid || !RowsValid || !SetModeOfSize(StringToUintn(ColumnsText), StringToUintn(RowsText))) {
      PrintHiiMessage(-1, -1, nullptr, STR_MODE_NO_MATCH, gShellDebug1HiiHandle, u"mode");
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  FreeParsedLine(Package);
  return Result;
}

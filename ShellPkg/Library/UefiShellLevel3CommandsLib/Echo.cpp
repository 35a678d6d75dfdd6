// echo: switches script echoing, or prints its arguments joined by single blanks.
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellLevel3CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>

namespace {

// Switches the shell's echo state, reports it, or prints text, depending on the flags and the
// argument count. EchoCommandMain tests -on first, then -off, and ignores further words when
// either is present; without them any words go to PrintJoinedArguments.
constexpr PARAM_DEFINITION mEchoParams[] = {
    {u"-on", PARAM_KIND_FLAG}, {u"-off", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// Prints positional arguments 1 to Count - 1 joined by single blanks.
SHELL_STATUS PrintJoinedArguments(const LIST_LINK *Package, UINTN Count)
{
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  for (UINTN Position = 1; Position < Count; Position++) {
    // An empty word adds nothing to append, which is no shortage of pool.
    const CHAR16 *Word = GetPositionalArg(Package, Position);
    // The blank is added for empty words too, so a, "" and b print with two blanks between a and
    // b.
    if ((Position > 1 && GrowAppendString(&Text, &Size, u" ", 0) == NULL) ||
        (*Word != CHAR_NULL && GrowAppendString(&Text, &Size, Word, 0) == NULL)) {
      if (Text != NULL) {
        PoolFree(Text);
      }
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  // Text is still null when the sole argument was empty, and a blank line is printed. The "%s"
  // keeps percent signs in the user's words from being read as format codes.
  PrintFormatted(-1, -1, u"%s\r\n", Text != NULL ? Text : u"");
  if (Text != NULL) {
    PoolFree(Text);
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI EchoCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Level3ParseLine(u"echo", mEchoParams, TRUE, &Package, &Result)) {
    return Result;
  }
  const UINTN Count = CountPositionalArgs(Package);
  if (GetFlagPresent(Package, u"-on")) {
    SwitchEcho(TRUE);
  } else if (GetFlagPresent(Package, u"-off")) {
    SwitchEcho(FALSE);
  } else if (Count > 1) {
    Result = PrintJoinedArguments(Package, Count);
  } else {
    PrintHiiMessage(-1, -1, nullptr, IsEchoOn() ? STR_ECHO_ON : STR_ECHO_OFF, gShellLevel3HiiHandle);
  }
  FreeParsedLine(Package);
  return Result;
}

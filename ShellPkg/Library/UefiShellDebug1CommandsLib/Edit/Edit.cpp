// edit: the full-screen text editor for an ASCII or UCS-2 file.
#include "TextEditor.h"

#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Without a current directory: the volume of the path's first entry (other than "."),
// up to and including its first '\'.
VOID EnterPathVolume(VOID)
{
  // A current directory that is already set is left as it is; without the shell protocol there is
  // nothing to set.
  if (mShellProtocol == NULL || mShellProtocol->GetCurDir(nullptr) != NULL) {
    return;
  }
  const CHAR16 *Path = GetShellEnvValue(u"path");
  if (Path == NULL) {
    return;
  }
  const CHAR16 *Entry = Path;
  // Walks the entries between semicolons. Only the first usable one is tried, as the loop returns
  // after it even if the allocation failed.
  while (*Entry != CHAR_NULL) {
    const CHAR16 *End = Entry;
    while (*End != CHAR_NULL && *End != u';') {
      End++;
    }
    const BOOLEAN Dot = End - Entry == 1 && Entry[0] == u'.';
    // Empty entries, as between two semicolons in a row, are passed over like the dot.
    if (!Dot && End > Entry) {
      const CHAR16 *Slash = Entry;
      while (Slash < End && *Slash != u'\\') {
        Slash++;
      }
      // An entry without a '\' is taken whole.
      const UINTN Length = UINTN(Slash - Entry) + (Slash == End ? 0 : 1);
      // Example: for .;FS0:\efi\tools the dot is skipped, the backslash is found at index 4 of the
      // next entry, Length is 5 and the directory becomes FS0:\.
      CHAR16 *Directory = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
      if (Directory != NULL) {
        StrnCpyS(Directory, Length + 1, Entry, Length);
        mShellProtocol->SetCurDir(nullptr, Directory);
        PoolFree(Directory);
      }
      return;
    }
    // Steps over a semicolon but stays on the terminator, which ends the loop.
    Entry = *End == u';' ? End + 1 : End;
  }
}

} // namespace

SHELL_STATUS EFIAPI EditCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"edit", EMPTY_CHECK_LIST, &Package, &Result)) {
    return Result;
  }
  // Position 0 and one file name are allowed.
  if (CountPositionalArgs(Package) > 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"edit");
    FreeParsedLine(Package);
    return SHELL_INVALID_PARAMETER;
  }
  EnterPathVolume();

  Status = TextEditorInit();
  if (EFI_ERROR(Status)) {
    // Cleanup runs after a failed start as well. The screen is then cleared and the cursor turned
    // on, so that the message is readable in the shell.
    TextEditorCleanup();
    gST->ConOut->ClearScreen(gST->ConOut);
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
    PrintHiiMessage(-1, -1, nullptr, STR_EDIT_INIT_FAILED, gShellDebug1HiiHandle);
    FreeParsedLine(Package);
    return SHELL_UNSUPPORTED;
  }
  TextEditorBackup();
  const CHAR16 *Argument = GetPositionalArg(Package, 1);
  if (Argument != NULL) {
    // Each step below runs only while Status is good, so a rejected name goes straight to the
    // error report with the status line text set here.
    Status = TextBufferSetFileName(Argument);
    if (Status == EFI_INVALID_PARAMETER) {
      StatusLineSetMessage(u"Invalid File Name");
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = TextBufferLoad(gTextBuffer.FileName, FALSE);
  }
  if (!EFI_ERROR(Status)) {
    TextEditorRedraw();
    Status = TextEditorRun();
  }

  if (Status == EFI_OUT_OF_RESOURCES) {
    TextEditorCleanup();
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"edit");
    Result = SHELL_UNSUPPORTED;
  } else {
    // This pointer is the status line's own buffer, which StatusLineCleanup frees. The text is
    // copied first and printed after the cleanup, when the editor is off the screen. If the copy
    // fails, the message without a text is used.
    const CHAR16 *Message = StatusLineGetMessage();
    CHAR16 *Kept = Message != NULL ? static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Message), Message)) : nullptr;
    TextEditorCleanup();
    if (EFI_ERROR(Status)) {
      if (Kept != NULL && *Kept != CHAR_NULL) {
        PrintHiiMessage(-1, -1, nullptr, STR_EDIT_MAIN_ERROR, gShellDebug1HiiHandle, Kept);
      } else {
        PrintHiiMessage(-1, -1, nullptr, STR_EDIT_MAIN_UNKNOWN_ERROR, gShellDebug1HiiHandle);
      }
      Result = SHELL_UNSUPPORTED;
    }
    if (Kept != NULL) {
      PoolFree(Kept);
    }
  }
  FreeParsedLine(Package);
  return Result;
}

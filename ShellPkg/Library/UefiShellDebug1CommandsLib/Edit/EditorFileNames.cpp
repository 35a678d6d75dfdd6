// File names the editors accept and the name of a new buffer.
#include "EditorBars.h"

#include <Library/BaseLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr UINTN LONGEST_NAME = 255;
constexpr CHAR16 FORBIDDEN_CHARS[] = u"\"*/<>?|";

} // namespace

BOOLEAN IsFileNameCharAllowed(CHAR16 Char)
{
  if (Char < 0x20) {
    return FALSE;
  }
  for (const CHAR16 *Forbidden = FORBIDDEN_CHARS; *Forbidden != CHAR_NULL; Forbidden++) {
    if (Char == *Forbidden) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsFileNameAcceptable(const CHAR16 *Name)
{
  if (Name == NULL || *Name == CHAR_NULL) {
    return FALSE;
  }
  const CHAR16 *Last = Name;
  for (const CHAR16 *Cursor = Name; *Cursor != CHAR_NULL; Cursor++) {
    if (!IsFileNameCharAllowed(*Cursor)) {
      return FALSE;
    }
    if (*Cursor == u':' || *Cursor == u'\\') {
      Last = Cursor + 1;
    }
  }
  const UINTN Length = StrLen(Last);
  return Length >= 1 && Length <= LONGEST_NAME;
}

CHAR16 *MakeUnusedFileName(const CHAR16 *Extension)
{
  for (UINTN Counter = 0;; Counter++) {
    CHAR16 *Name = AppendFormat(nullptr, u"NewFile%d.%s", Counter, Extension);
    if (Name == NULL) {
      return nullptr;
    }
    const EFI_STATUS Status = FileNameExists(Name);
    if (Status == EFI_NOT_FOUND) {
      return Name;
    }
    PoolFree(Name);
    if (Status != EFI_SUCCESS) {
      // No current directory or a failing volume: no name can be proven unused.
      return nullptr;
    }
  }
}

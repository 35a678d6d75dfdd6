// The shell-parameters protocol: installation on the image, the command-line tokenizer and
// the argument vectors of commands and scripts.
#include "ShellParametersProtocol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr CHAR16 kBlank = u' ';
constexpr CHAR16 kQuote = u'"';
constexpr CHAR16 kEscape = u'^';

BOOLEAN IsEscaped(const CHAR16 *Start, const CHAR16 *Char)
{
  return Char > Start && Char[-1] == kEscape;
}

// Removes the quotes (when asked) and the escapes of a copied word; an escaped character
// stays literally.
VOID CleanWord(CHAR16 *Word, BOOLEAN StripQuotes)
{
  CHAR16 *Out = Word;
  for (const CHAR16 *In = Word; *In != CHAR_NULL; In++) {
    if (*In == kEscape) {
      In++;
      if (*In == CHAR_NULL) {
        break;
      }
      *Out++ = *In;
      continue;
    }
    if (*In == kQuote && StripQuotes) {
      continue;
    }
    *Out++ = *In;
  }
  *Out = CHAR_NULL;
}

VOID FreeArgv(CHAR16 **Argv, UINTN Argc)
{
  if (Argv == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    PoolFree(Argv[Index]);
  }
  PoolFree(Argv);
}

// Words of Line (trimmed) the tokenizer takes before it ends or fails.
UINTN CountWords(CHAR16 *Line, CHAR16 *Buffer, UINTN BufferSize)
{
  UINTN Count = 0;
  CHAR16 *Walker = Line;
  while (Walker != NULL && *Walker != CHAR_NULL) {
    if (EFI_ERROR(TakeNextWord(&Walker, &Buffer, BufferSize, TRUE))) {
      break;
    }
    Count++;
  }
  return Count;
}

} // namespace

CHAR16 *EFIAPI FindEndOfWord(const CHAR16 *String)
{
  if (String == NULL) {
    return nullptr;
  }
  const CHAR16 *Walk = String;
  while (TRUE) {
    while (*Walk != CHAR_NULL && !((*Walk == kBlank || *Walk == kQuote) && !IsEscaped(String, Walk))) {
      Walk++;
    }
    if (*Walk != kQuote) {
      return const_cast<CHAR16 *>(Walk);
    }
    const CHAR16 *Close = Walk + 1;
    while (*Close != CHAR_NULL && !(*Close == kQuote && !IsEscaped(String, Close))) {
      Close++;
    }
    if (*Close == CHAR_NULL) {
      return nullptr;
    }
    Walk = Close + 1;
  }
}

EFI_STATUS EFIAPI TakeNextWord(CHAR16 **Walker, CHAR16 **Buffer, UINTN BufferSize, BOOLEAN StripQuotes)
{
  if (Walker == NULL || *Walker == NULL || Buffer == NULL || *Buffer == NULL || BufferSize < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Start = *Walker;
  while (*Start == kBlank) {
    Start++;
  }
  if (*Start == CHAR_NULL) {
    *Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *End = FindEndOfWord(Start);
  if (End == NULL) {
    *Walker = nullptr;
    return EFI_NOT_FOUND;
  }
  UINTN Length = (UINTN)(End - Start);
  if (Length > BufferSize / sizeof(CHAR16) - 1) {
    Length = BufferSize / sizeof(CHAR16) - 1;
  }
  CopyBuffer(*Buffer, Start, Length * sizeof(CHAR16));
  (*Buffer)[Length] = CHAR_NULL;
  *Walker = End;
  CleanWord(*Buffer, StripQuotes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BuildArgv(const CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc)
{
  if (Argv == NULL || Argc == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Argv = nullptr;
  *Argc = 0;
  if (CommandLine == NULL || *CommandLine == CHAR_NULL) {
    return EFI_SUCCESS;
  }
  const UINTN Size = StrSize(CommandLine);
  CHAR16 *Line = (CHAR16 *)PoolAllocCopy(Size, CommandLine);
  CHAR16 *Word = (CHAR16 *)PoolAllocZeroed(Size);
  if (Line == NULL || Word == NULL) {
    PoolFree(Line);
    PoolFree(Word);
    return EFI_OUT_OF_RESOURCES;
  }
  TrimBlanks(&Line);

  EFI_STATUS Status = EFI_SUCCESS;
  const UINTN Count = CountWords(Line, Word, Size);
  if (Count > 0) {
    *Argv = (CHAR16 **)PoolAllocZeroed(Count * sizeof(CHAR16 *));
    if (*Argv == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  CHAR16 *Walker = Line;
  while (!EFI_ERROR(Status) && Walker != NULL && *Walker != CHAR_NULL) {
    ZeroBuffer(Word, Size);
    if (*Argc == Count || EFI_ERROR(TakeNextWord(&Walker, &Word, Size, StripQuotes))) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Word), Word);
    if (Copy == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    (*Argv)[(*Argc)++] = Copy;
  }
  if (*Argc == 0 && *Argv != NULL) {
    PoolFree(*Argv);
    *Argv = nullptr;
  }
  PoolFree(Line);
  PoolFree(Word);
  return Status;
}

EFI_STATUS EFIAPI SwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine, COMMAND_KIND Kind,
                           CHAR16 ***OldArgv, UINTN *OldArgc)
{
  if (ShellParameters == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (OldArgv != NULL && OldArgc != NULL) {
    *OldArgv = ShellParameters->Argv;
    *OldArgc = ShellParameters->Argc;
  }
  return BuildArgv(CommandLine, Kind != CommandKindScript, &ShellParameters->Argv, &ShellParameters->Argc);
}

VOID EFIAPI RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc)
{
  if (ShellParameters == NULL || OldArgv == NULL || OldArgc == NULL) {
    return;
  }
  FreeArgv(ShellParameters->Argv, ShellParameters->Argc);
  ShellParameters->Argv = *OldArgv;
  ShellParameters->Argc = *OldArgc;
  *OldArgv = nullptr;
  *OldArgc = 0;
}

// The command line's words: blanks separate them, double quotes group them, '^' makes
// the next character literal; the argument vectors built from them.
#include "ShellWords.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>

namespace {

// Removes the quotes (when asked) and the escapes of a copied word; an escaped character
// stays literally.
VOID CleanWord(CHAR16 *Word, BOOLEAN StripQuotes)
{
  // Out never gets ahead of In, so the word is cleaned in its own buffer and can only get shorter.
  CHAR16 *Out = Word;
  for (const CHAR16 *In = Word; *In != CHAR_NULL; In++) {
    // The escape is tested before the quote, so with StripQuotes the word "a^"b" (outer quotes
    // included) becomes a"b: the outer quotes go, the escaped one stays.
    if (*In == COMMAND_LINE_ESCAPE) {
      In++;
      // A '^' that ends the word is dropped. Going on would let the loop's own step carry In past
      // the terminator.
      if (*In == CHAR_NULL) {
        break;
      }
      *Out++ = *In;
      continue;
    }
    if (*In == COMMAND_LINE_QUOTE && StripQuotes) {
      continue;
    }
    *Out++ = *In;
  }
  *Out = CHAR_NULL;
}

// Words of Line (trimmed) the tokenizer takes before it ends or fails.
UINTN CountWords(CHAR16 *Line, CHAR16 *Buffer, UINTN BufferSize)
{
  UINTN Count = 0;
  CHAR16 *Walker = Line;
  while (Walker != NULL && *Walker != CHAR_NULL) {
    // Stripping affects the copied text alone, not where a word ends, so this count also holds for
    // a caller that keeps the quotes.
    if (EFI_ERROR(TakeNextWord(&Walker, &Buffer, BufferSize, TRUE))) {
      break;
    }
    Count++;
  }
  return Count;
}

} // namespace

BOOLEAN EFIAPI IsEscapedAt(const CHAR16 *Start, const CHAR16 *At)
{
  // The first test keeps At[-1] from being read in front of the text.
  return At > Start && At[-1] == COMMAND_LINE_ESCAPE;
}

// Quotes may open and close inside a word, so the search goes on behind each closing quote: for
// a"b c"d e it returns the blank after d.
CHAR16 *EFIAPI FindEndOfWord(const CHAR16 *String)
{
  if (String == NULL) {
    return nullptr;
  }
  const CHAR16 *Walk = String;
  while (TRUE) {
    while (*Walk != CHAR_NULL &&
           !((*Walk == COMMAND_LINE_BLANK || *Walk == COMMAND_LINE_QUOTE) && !IsEscapedAt(String, Walk))) {
      Walk++;
    }
    if (*Walk != COMMAND_LINE_QUOTE) {
      return const_cast<CHAR16 *>(Walk);
    }
    const CHAR16 *Close = Walk + 1;
    while (*Close != CHAR_NULL && !(*Close == COMMAND_LINE_QUOTE && !IsEscapedAt(String, Close))) {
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
  while (*Start == COMMAND_LINE_BLANK) {
    Start++;
  }
  // Blanks alone end the walk with a different status from an unterminated quote, though both
  // clear the walker.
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
  // A word too long for the buffer is cut, yet the walker still moves to the word's real end, so
  // the rest is not taken for another word.
  if (Length > BufferSize / sizeof(CHAR16) - 1) {
    Length = BufferSize / sizeof(CHAR16) - 1;
  }
  CopyBuffer(*Buffer, Start, Length * sizeof(CHAR16));
  (*Buffer)[Length] = CHAR_NULL;
  *Walker = End;
  // Cleaning works on the copy; the source line keeps its quotes and escapes, which a second walk
  // over it needs.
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
  // No word is longer than the whole line, so a word buffer of this size cannot cut one.
  const UINTN Size = StrSize(CommandLine);
  POOL_GUARD<CHAR16> LineBlock((CHAR16 *)PoolAllocCopy(Size, CommandLine));
  POOL_GUARD<CHAR16> WordBlock((CHAR16 *)PoolAllocZeroed(Size));
  if (!LineBlock || !WordBlock) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Line = LineBlock.Get();
  CHAR16 *Word = WordBlock.Get();
  // A blank left at the end would make the loop below ask for one more word and fail. LineBlock
  // still holds the pool address to free.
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
    // For the line a "b the count is 1: the first word is stored, then Argc equals Count with text
    // still left, and the call fails with that word kept.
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
  // Without a stored word the array itself goes, so an Argc of zero comes back with a NULL Argv.
  if (*Argc == 0 && *Argv != NULL) {
    PoolFree(*Argv);
    *Argv = nullptr;
  }
  return Status;
}

// Argc must be the count of stored words, since each of those entries is freed before the array.
VOID EFIAPI FreeArgv(CHAR16 **Argv, UINTN Argc)
{
  if (Argv == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; Index++) {
    PoolFree(Argv[Index]);
  }
  PoolFree(Argv);
}

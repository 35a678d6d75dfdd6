// The command line's words: blanks separate them, double quotes group them, '^' makes
// the next character literal. The tokenizer of the argument vectors and of the command
// line's own steps.
#pragma once

#include "Shell.h"

inline constexpr CHAR16 COMMAND_LINE_BLANK = u' ';
inline constexpr CHAR16 COMMAND_LINE_QUOTE = u'"';
inline constexpr CHAR16 COMMAND_LINE_ESCAPE = u'^';

// The character at At follows an escape ('^') within the text from Start.
BOOLEAN EFIAPI IsEscapedAt(const CHAR16 *Start, const CHAR16 *At);
// The blank or terminator that ends the word at String; NULL for an unterminated quote.
CHAR16 *EFIAPI FindEndOfWord(const CHAR16 *String);
// Copies the next word at *Walker into *Buffer (BufferSize bytes) and moves the walker
// past it; *Walker becomes NULL when nothing is left or a quote is unterminated.
EFI_STATUS EFIAPI TakeNextWord(CHAR16 **Walker, CHAR16 **Buffer, UINTN BufferSize, BOOLEAN StripQuotes);
// A pool array of pool words; on a failure the words before it are kept in Argv/Argc.
EFI_STATUS EFIAPI BuildArgv(const CHAR16 *CommandLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);
// Frees an array BuildArgv made (NULL is nothing to free).
VOID EFIAPI FreeArgv(CHAR16 **Argv, UINTN Argc);

// The shell's own file objects: the console as standard input (its Read is the line
// editor of LineEditor.h), output and error, the NUL device, a file over one
// environment variable, a growing memory file and a wrapper that converts between
// ASCII files and UCS-2 text.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleFileSystem.h>

// Revision of every shell file object; the extended members are absent (NULL).
inline constexpr UINT64 SHELL_FILE_OBJECT_REVISION = 0x00010000;

// The byte-order mark that starts UCS-2 text.
inline constexpr CHAR16 SHELL_UNICODE_MARK = 0xFEFF;

// The size of the file information a memory file reports.
inline constexpr UINTN MEMORY_FILE_INFO_SIZE = 88;

typedef struct {
  EFI_FILE_PROTOCOL Protocol;
  CHAR16 VariableName[1]; // stored inline, terminated
} ENV_VARIABLE_FILE;

typedef struct {
  EFI_FILE_PROTOCOL Protocol;
  VOID *Buffer;
  UINT64 Position;
  UINT64 BufferSize;
  BOOLEAN Unicode;
  UINT64 FileSize;
} MEMORY_FILE;

typedef struct {
  EFI_FILE_PROTOCOL Protocol;
  BOOLEAN Unicode;
  EFI_FILE_PROTOCOL *Inner;
  BOOLEAN MarkDelivered; // the byte-order mark of an ASCII file has been handed out
} TEXT_CONVERTING_FILE;

// The static objects; they live as long as the shell and are never freed.
extern EFI_FILE_PROTOCOL ConsoleStdInFile;
extern EFI_FILE_PROTOCOL ConsoleStdOutFile;
extern EFI_FILE_PROTOCOL ConsoleStdErrFile;
extern EFI_FILE_PROTOCOL NulFile;

// A file over the environment variable Name; NULL for a NULL name, a variable whose
// attributes cannot be read, or no memory. Its Close frees it.
EFI_FILE_PROTOCOL *EFIAPI CreateEnvFile(const CHAR16 *Name);

// A new empty memory file holding UCS-2 (with its mark) or ASCII text; NULL without
// memory. Its Close frees it.
EFI_FILE_PROTOCOL *EFIAPI CreateMemFile(BOOLEAN Unicode);

// A wrapper over Inner that converts ASCII file text to UCS-2 and back (Unicode FALSE)
// or passes it through (Unicode TRUE); it owns Inner and closes it with itself. NULL for
// a NULL Inner or no memory. Reading an ASCII file from its start hands out the
// byte-order mark once (counted in the size read), then the file's bytes widened;
// SetPosition(0) starts over with the mark.
EFI_FILE_PROTOCOL *EFIAPI CreateConvertingFile(EFI_FILE_PROTOCOL *Inner, BOOLEAN Unicode);

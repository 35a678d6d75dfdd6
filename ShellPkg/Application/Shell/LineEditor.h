// The shell's interactive line editor: the Read of the console standard-input object.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleFileSystem.h>

// The Read of ConsoleStdInFile: the interactive line editor. On return Buffer holds the
// terminated line and *BufferSize its length in bytes (0 after F7, which lists the
// history). When console input is a file-backed input that has ended, a line typed so
// far is returned as if Enter ended it, and a read with nothing left returns
// EFI_END_OF_FILE with *BufferSize 0.
EFI_STATUS EFIAPI ReadEditedLine(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

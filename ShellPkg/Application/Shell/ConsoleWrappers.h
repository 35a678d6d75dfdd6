// Consoles over shell files: a text input whose keys are read from a file and a text
// output whose text is written to one, each on a handle of its own, for redirected
// programs that use the system table's consoles.
#pragma once

#include "Shell.h"

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

typedef struct {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
  SHELL_FILE_HANDLE FileHandle;
  EFI_HANDLE Handle;
  UINTN RemainingBytes;
} FILE_CONSOLE_IN;
static_assert(OFFSET_OF(FILE_CONSOLE_IN, WaitForKey) == OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey),
              "the record is the input interface");

typedef struct {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SHELL_FILE_HANDLE FileHandle;
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ModeSource;
} FILE_CONSOLE_OUT;

// A text input reading keys from FileHandle from its position to its end (two bytes a
// key, one with AsciiConsoleInput over the converting wrapper; a byte-order mark is no
// key), installed on a new handle stored in *HandleLocation; NULL when an argument is
// NULL or a step fails (nothing left behind).
FILE_CONSOLE_IN *EFIAPI CreateFileConsoleIn(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation);
// Closes the wait event, uninstalls the input and frees the record; the file stays open.
EFI_STATUS EFIAPI CloseFileConsoleIn(FILE_CONSOLE_IN *ConsoleIn);

// TRUE when ConIn is a file-backed input whose file has no keys left.
BOOLEAN EFIAPI IsFileConsoleInAtEnd(const EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn);

// A text output writing to FileHandle that answers mode queries as ModeSource does,
// installed on a new handle stored in *HandleLocation; NULL when an argument is NULL or
// a step fails.
FILE_CONSOLE_OUT *EFIAPI CreateFileConsoleOut(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation,
                                              EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ModeSource);
// Uninstalls the output and frees its mode copy and the record; the file stays open.
EFI_STATUS EFIAPI CloseFileConsoleOut(FILE_CONSOLE_OUT *ConsoleOut);

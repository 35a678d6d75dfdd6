// A command's help page: from its built-in help text or a ".man" file, with the wanted
// sections extracted.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>

// Finds a command's help page and extracts its short description and chosen sections.
// GetManPageText does the whole job, and the other functions are steps of it. When those are
// called directly, FindManTitle must run before ReadManSections on the same handle and pass on the
// Ascii flag it settled.
#define MAN_PAGE_HANDLE_VENDOR_GUID                                                                                    \
  {                                                                                                                    \
    0xF62CCD0C, 0x2449, 0x453C,                                                                                        \
    {                                                                                                                  \
      0x8A, 0xCB, 0x8C, 0xC5, 0x7C, 0xF0, 0x2A, 0x97                                                                   \
    }                                                                                                                  \
  }

inline constexpr EFI_GUID gManPageHandleVendorGuid = MAN_PAGE_HANDLE_VENDOR_GUID;

// NULL for Sections means all sections, and BriefDesc may be NULL when no description is wanted.
// The caller frees the returned strings.
EFI_STATUS EFIAPI GetManPageText(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                 CHAR16 **BriefDesc, CHAR16 **HelpText);
EFI_STATUS EFIAPI FindManTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, CHAR16 **BriefDesc, UINTN *BriefSize,
                               BOOLEAN *Ascii);
// Text is appended to *HelpText, so the caller sets it to NULL and *HelpSize to 0 first.
EFI_STATUS EFIAPI ReadManSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize,
                                  BOOLEAN Ascii);
// Whether Line is a title line; *Named tells whether it names Command.
BOOLEAN EFIAPI ParseTitleLine(const CHAR16 *Line, const CHAR16 *Command, CHAR16 **BriefDesc, UINTN *BriefSize,
                              BOOLEAN *Named);
CHAR16 *EFIAPI ManNameForCommand(const CHAR16 *Name);
CHAR16 *EFIAPI ImageNameForMan(const CHAR16 *Name);
EFI_STATUS EFIAPI OpenFileOnPath(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle);

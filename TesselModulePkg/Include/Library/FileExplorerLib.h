// The file explorer: a page of the setup application that asks the user for a file on
// one of the file-system volumes, or below a given directory.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Called with the device path of the file the user selected (the explorer keeps it);
// TRUE leaves the page, FALSE keeps it shown.
typedef BOOLEAN(EFIAPI *FILE_CHOOSE_HANDLER)(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// Shows the file explorer on RootDirectory (NULL: every volume), listing the files whose
// extension (".efi", say) is part of FileType (NULL: every file) and every directory.
// ChooseHandler is called for each selected file; when File is given it receives a
// pool copy of the path selected or created last (NULL when none), which the caller
// frees. EFI_INVALID_PARAMETER when both are NULL; else the status of the first listing.
EFI_STATUS EFIAPI PickFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType, FILE_CHOOSE_HANDLER ChooseHandler,
                           EFI_DEVICE_PATH_PROTOCOL **File);

// Library initialiser and destructor of the image: publish and withdraw the form set.
EFI_STATUS EFIAPI FileExplorerUiInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FileExplorerUiExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

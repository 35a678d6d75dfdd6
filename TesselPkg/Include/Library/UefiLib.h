// UEFI library services.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The file GUID of a firmware-volume file node (media type, sub-type 6); NULL for any
// other node.
EFI_GUID *EFIAPI FvFileNodeGuid(const EFI_DEVICE_PATH_PROTOCOL *FvDevicePathNode);

#include <Protocol/SimpleFileSystem.h>

// Library constructor of the UEFI library; there is nothing to set up.
EFI_STATUS EFIAPI UefiLibSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The first system configuration table of TableGuid; EFI_NOT_FOUND when there is none.
EFI_STATUS EFIAPI GetConfigTableByGuid(const EFI_GUID *TableGuid, VOID **Table);
// The variable's data in a new buffer (and its size when Size is given).
EFI_STATUS EFIAPI ReadVariableCopy(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
EFI_STATUS EFIAPI ReadGlobalVariableCopy(const CHAR16 *Name, VOID **Value, UINTN *Size);
// A new copy of the supported language that best matches the first matching candidate;
// the candidates follow Iso639Language and end with NULL.
CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, ...);
// Opens the file that the file-path nodes of *FilePath name on the file system that the
// path's device part leads to; *FilePath is left at the node last reached.
EFI_STATUS EFIAPI OpenFileAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **File,
                                          UINT64 OpenMode, UINT64 Attributes);

// Wrappers over an open file's protocol that refuse NULL handles.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>

// Directory reads use exactly this many bytes: the fixed file information and a name of
// up to 260 characters with its terminator.
#define FIND_XXXXX_FILE_BUFFER_SIZE (SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16))

EFI_FILE_INFO *EFIAPI GetFileInfo(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI SetFileInfo(EFI_FILE_PROTOCOL *FileHandle, const EFI_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI ReadFile(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WriteFile(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI ReleaseFileHandle(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI DeleteFile(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI SetFilePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 Position);
EFI_STATUS EFIAPI GetFilePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Position);
EFI_STATUS EFIAPI FlushFile(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI GetFileSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size);
EFI_STATUS EFIAPI SetHandleFileSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for a file.
EFI_STATUS EFIAPI IsDirectoryHandle(EFI_FILE_PROTOCOL *DirHandle);
// The first entry in a new buffer; FindNextInDirectory frees it after the last entry.
EFI_STATUS EFIAPI FindFirstInDirectory(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer);
EFI_STATUS EFIAPI FindNextInDirectory(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO *Buffer, BOOLEAN *NoFile);
// The file's path from its volume's root, in a new string.
EFI_STATUS EFIAPI GetHandleFullPath(EFI_FILE_PROTOCOL *FileHandle, CHAR16 **FullFileName);
// Puts the first Count - 2 bytes of Source (Count 0: its StrSize) in front of the pool
// string *Destination, whose capacity *CurrentSize grows as needed.
CHAR16 *EFIAPI PrependGrowString(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count);

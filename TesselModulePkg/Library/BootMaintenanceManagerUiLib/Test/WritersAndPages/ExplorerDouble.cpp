// The file explorer as these tests need it: the core links it, the tests never open it.
#include <Uefi.h>
#include <Library/FileExplorerLib.h>

#include <gtest/gtest.h>

EFI_STATUS EFIAPI PickFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType, FILE_CHOOSE_HANDLER ChooseHandler,
                           EFI_DEVICE_PATH_PROTOCOL **File)
{
  ADD_FAILURE() << "the file explorer was opened";
  return EFI_UNSUPPORTED;
}

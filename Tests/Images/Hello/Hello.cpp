// A small application: prints one line on the console and returns.
#include <Uefi.h>

EFI_STATUS EFIAPI HelloMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  if (SystemTable->ConOut == nullptr) {
    return EFI_NOT_READY;
  }
  return SystemTable->ConOut->OutputString(SystemTable->ConOut, u"Hello from the board.\r\n");
}

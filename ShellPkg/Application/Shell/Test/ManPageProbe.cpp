// A command image whose help page is in the string package it carries.
#include <Uefi.h>

EFI_STATUS EFIAPI ManPageProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return EFI_SUCCESS;
}

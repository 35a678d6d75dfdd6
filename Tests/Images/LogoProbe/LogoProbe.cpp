// Installs the boot-logo control protocol; each call is reported on the serial port as
// "LogoProbe: SetBootLogo <logo or NULL> X Y W H".
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BootLogo.h>

namespace {

EFI_STATUS EFIAPI ProbeSetBootLogo(BOOT_LOGO_CONTROL_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                   UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height)
{
  if (BltBuffer == nullptr) {
    DEBUG((DEBUG_INIT, "LogoProbe: SetBootLogo NULL %Lu %Lu %Lu %Lu\n", (UINT64)DestinationX, (UINT64)DestinationY,
           (UINT64)Width, (UINT64)Height));
  } else {
    DEBUG((DEBUG_INIT, "LogoProbe: SetBootLogo logo %Lu %Lu %Lu %Lu\n", (UINT64)DestinationX, (UINT64)DestinationY,
           (UINT64)Width, (UINT64)Height));
  }
  return EFI_SUCCESS;
}

BOOT_LOGO_CONTROL_PROTOCOL mBootLogo = {ProbeSetBootLogo};

} // namespace

EFI_STATUS EFIAPI LogoProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gBootLogoControlProtocolGuid, EFI_NATIVE_INTERFACE, &mBootLogo);
  DEBUG((DEBUG_INIT, "LogoProbe: installed - %r\n", Status));
  return Status;
}

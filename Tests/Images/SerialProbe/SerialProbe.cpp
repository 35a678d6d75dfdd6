// Writes to both ends of the board: a coloured line on the console and a debug line on
// the UART. With the load option "assert" it fails an assertion instead, and an image
// whose DebugSwitches is 0x2F stops in its endless wait.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

BOOLEAN AssertRequested(EFI_HANDLE ImageHandle)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    return FALSE;
  }
  const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
  const UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN Index = 0; Options != nullptr && Index + 6 <= Count; Index++) {
    if (Options[Index] == u'a' && Options[Index + 1] == u's' && Options[Index + 2] == u's' &&
        Options[Index + 3] == u'e' && Options[Index + 4] == u'r' && Options[Index + 5] == u't') {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

EFI_STATUS EFIAPI SerialProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  if (AssertRequested(ImageHandle)) {
    UINTN Probe = 1;
    ASSERT(Probe == 2);
    Out->OutputString(Out, u"after the assertion\r\n");
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_ERROR, "SerialProbe: %a %d\n", "debug line", 42));
  DEBUG((DEBUG_VERBOSE, "SerialProbe: filtered out\n"));
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Out->OutputString(Out, u"Yellow");
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Out->OutputString(Out, u" plain\r\n");
  return EFI_SUCCESS;
}

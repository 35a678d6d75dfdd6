// A boot-service driver built as a plain PE32+ image by a second toolchain: it installs
// a protocol whose pointers hold only once its relocations are applied, and takes it
// away when unloaded.
#include "PlainDriverProtocol.h"

#include <Protocol/LoadedImage.h>

namespace {

EFI_SYSTEM_TABLE *gSystemTable;

UINTN EFIAPI PlainDriverAnswer(PLAIN_DRIVER_PROTOCOL *This)
{
  return This->Signature == PLAIN_DRIVER_SIGNATURE ? 42 : 0;
}

PLAIN_DRIVER_PROTOCOL mProtocol = {PLAIN_DRIVER_SIGNATURE, nullptr, PlainDriverAnswer, u"greetings"};

void Say(const CHAR16 *Text)
{
  gSystemTable->ConOut->OutputString(gSystemTable->ConOut, const_cast<CHAR16 *>(Text));
}

EFI_STATUS EFIAPI PlainDriverUnload(EFI_HANDLE ImageHandle)
{
  EFI_STATUS Status = gSystemTable->BootServices->UninstallProtocolInterface(
      ImageHandle, const_cast<EFI_GUID *>(&gPlainDriverProtocolGuid), &mProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Say(u"PlainDriver: unloaded\r\n");
  return EFI_SUCCESS;
}

} // namespace

extern "C" EFI_STATUS EFIAPI PlainDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gSystemTable = SystemTable;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(
      ImageHandle, const_cast<EFI_GUID *>(&gPlainLoadedImageProtocolGuid), reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Loaded->Unload = PlainDriverUnload;
  mProtocol.ImageHandle = ImageHandle;
  Status = SystemTable->BootServices->InstallProtocolInterface(
      &ImageHandle, const_cast<EFI_GUID *>(&gPlainDriverProtocolGuid), EFI_NATIVE_INTERFACE, &mProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Say(u"PlainDriver: started, ");
  Say(mProtocol.Greeting);
  Say(u"\r\n");
  return EFI_SUCCESS;
}

// Boolean configuration values through the configuration-database protocol.
#include <Library/FrontPageSupportLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Located once and kept for the life of the image.
PCD_TOKEN_PROTOCOL *mPcd = nullptr;
} // namespace

PCD_TOKEN_PROTOCOL *EFIAPI PcdProtocolGet(VOID)
{
  if (mPcd == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gPcdTokenProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mPcd));
    ASSERT_EFI_ERROR(Status);
    ASSERT(mPcd != NULL);
  }
  return mPcd;
}

BOOLEAN EFIAPI PcdReadBool(UINTN TokenNumber)
{
  PCD_TOKEN_PROTOCOL *Pcd = PcdProtocolGet();
  if (Pcd == NULL) {
    return FALSE;
  }
  return Pcd->GetBool(TokenNumber);
}

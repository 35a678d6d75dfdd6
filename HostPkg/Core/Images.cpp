#include "Images.h"

#include "Board.h"

namespace Host {

struct Images::LoadedImage {};

Images::Images(Board &B) : Board_(B) {}
Images::~Images() = default;
void Images::Install(EFI_BOOT_SERVICES &) {}
EFI_STATUS Images::LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS Images::StartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; }
EFI_STATUS Images::Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS Images::UnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS Images::ExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
EFI_HANDLE Images::CurrentImage() const { return BoardImage_; }
bool Images::IsImage(EFI_HANDLE) const { return false; }
std::string Images::NameOf(EFI_HANDLE) const { return {}; }

} // namespace Host

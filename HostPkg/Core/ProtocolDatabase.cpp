#include "ProtocolDatabase.h"

#include "Board.h"

namespace Host {

ProtocolDatabase::ProtocolDatabase(Board &) {}
ProtocolDatabase::~ProtocolDatabase() = default;
void ProtocolDatabase::Install(EFI_BOOT_SERVICES &) {}
EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE *, const EFI_GUID *, EFI_INTERFACE_TYPE, VOID *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, VOID *, VOID *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, VOID *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE, const EFI_GUID *, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE, const EFI_GUID *, VOID **, EFI_HANDLE, EFI_HANDLE, UINT32)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *,
                                                EFI_HANDLE **)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID *, VOID *, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *)
{
  return EFI_UNSUPPORTED;
}
bool ProtocolDatabase::IsValidHandle(EFI_HANDLE) const { return false; }
void ProtocolDatabase::DestroyHandle(EFI_HANDLE) {}
void ProtocolDatabase::CloseOpensByAgent(EFI_HANDLE) {}

} // namespace Host

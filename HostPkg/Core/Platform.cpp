#include "Platform.h"

#include "Board.h"

#include <cstdlib>

namespace Host {

Platform::Platform(Board &B) : Board_(B) {}
Platform::~Platform() = default;
void Platform::Install(EFI_BOOT_SERVICES &, EFI_RUNTIME_SERVICES &) {}
EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *, VOID *) { return EFI_UNSUPPORTED; }
VOID *Platform::FindConfigurationTable(const EFI_GUID &) const { return nullptr; }
void Platform::ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *)
{
  Board_.Stop(Type == EfiResetShutdown ? BoardStop::PowerOff : BoardStop::Reset, Type, Status);
}
EFI_STATUS Platform::SetWatchdogTimer(UINTN, UINT64, UINTN, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS Platform::GetNextMonotonicCount(UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS Platform::GetNextHighMonotonicCount(UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS Platform::CalculateCrc32(const VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
UINT32 Platform::Crc32(const VOID *Data, UINTN DataSize)
{
  UINT32 Crc = 0xFFFFFFFF;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Index = 0; Index < DataSize; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}
void Platform::Breakpoint()
{
  if (Breakpoint_) {
    Breakpoint_();
  }
}
void Platform::DeadLoop()
{
  Board_.Stop(BoardStop::Halted, EfiResetShutdown, EFI_ABORTED);
}

} // namespace Host

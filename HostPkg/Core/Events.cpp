#include "Events.h"

#include "Board.h"

namespace Host {

Events::Events(Board &) {}
Events::~Events() = default;
void Events::Install(EFI_BOOT_SERVICES &) {}
EFI_TPL Events::RaiseTpl(EFI_TPL NewTpl) { return NewTpl; }
void Events::RestoreTpl(EFI_TPL) {}
EFI_TPL Events::CurrentTpl() const { return TPL_APPLICATION; }
EFI_STATUS Events::CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID *, const EFI_GUID *, EFI_EVENT *)
{
  return EFI_UNSUPPORTED;
}
EFI_STATUS Events::SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS Events::WaitForEvent(UINTN, EFI_EVENT *, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS Events::SignalEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS Events::CloseEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS Events::CheckEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS Events::Stall(UINTN) { return EFI_SUCCESS; }
void Events::SignalGroup(const EFI_GUID &) {}
bool Events::IsValid(EFI_EVENT) const { return false; }
void Events::Tick() {}

} // namespace Host

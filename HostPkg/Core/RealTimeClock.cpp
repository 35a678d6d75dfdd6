#include "RealTimeClock.h"

#include "Board.h"

namespace Host {

RealTimeClock::RealTimeClock(Board &) {}
RealTimeClock::~RealTimeClock() = default;
void RealTimeClock::Install(EFI_RUNTIME_SERVICES &) {}
EFI_STATUS RealTimeClock::GetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_UNSUPPORTED; }
EFI_STATUS RealTimeClock::SetTime(const EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS RealTimeClock::GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS RealTimeClock::SetWakeupTime(BOOLEAN, const EFI_TIME *) { return EFI_UNSUPPORTED; }

} // namespace Host

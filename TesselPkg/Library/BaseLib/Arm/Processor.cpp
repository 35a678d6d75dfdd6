// IRQ masking, breakpoint and endless wait. The board's processor stands in for the
// DAIF.I bit, the breakpoint call and the wait; without it, a local mask bit serves,
// a breakpoint returns and the wait spins.
#include <Library/BaseLib.h>
#include <Library/HostPlatformLib.h>

namespace {

BOOLEAN mIrqMaskedWithoutBoard = FALSE;

BOOLEAN IrqMasked(VOID)
{
  if (gHostPlatform != NULL && gHostPlatform->GetInterruptMask != NULL) {
    return gHostPlatform->GetInterruptMask();
  }
  return mIrqMaskedWithoutBoard;
}

VOID SetIrqMasked(BOOLEAN Masked)
{
  if (gHostPlatform != NULL && gHostPlatform->SetInterruptMask != NULL) {
    gHostPlatform->SetInterruptMask(Masked);
    return;
  }
  mIrqMaskedWithoutBoard = Masked;
}

} // namespace

BOOLEAN EFIAPI IsIrqUnmasked(VOID)
{
  return (BOOLEAN)!IrqMasked();
}

VOID EFIAPI MaskIrq(VOID)
{
  SetIrqMasked(TRUE);
}

VOID EFIAPI UnmaskIrq(VOID)
{
  SetIrqMasked(FALSE);
}

BOOLEAN EFIAPI SaveAndDisableIrq(VOID)
{
  const BOOLEAN Unmasked = IsIrqUnmasked();
  MaskIrq();
  return Unmasked;
}

BOOLEAN EFIAPI RestoreIrqState(BOOLEAN State)
{
  if (State) {
    UnmaskIrq();
  } else {
    MaskIrq();
  }
  return State;
}

VOID EFIAPI RaiseBreakpoint(VOID)
{
  if (gHostPlatform != NULL && gHostPlatform->CpuBreakpoint != NULL) {
    gHostPlatform->CpuBreakpoint();
  }
}

VOID EFIAPI SpinForever(VOID)
{
  if (gHostPlatform != NULL && gHostPlatform->CpuDeadLoop != NULL) {
    gHostPlatform->CpuDeadLoop();
  }
  // Only a debugger changes the word.
  volatile UINTN Index = 0;
  while (Index == 0) {
  }
}

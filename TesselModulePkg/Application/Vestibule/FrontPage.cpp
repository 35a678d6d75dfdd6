// The setup application's entry: the console prepared for setup and given back.
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The front page's own console-mode record and reminder form.
SETUP_PAGE mFrontPageSetup = {{}, nullptr, 200};

} // namespace

EFI_STATUS EFIAPI FrontPageAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  RecordConsoleModes(&mFrontPageSetup);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gST->ConOut->ClearScreen(gST->ConOut);
  SwitchConsoleMode(&mFrontPageSetup, TRUE);
  SwitchConsoleMode(&mFrontPageSetup, FALSE);
  return EFI_SUCCESS;
}

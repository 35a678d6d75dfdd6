// The reminder shown before a reset that saved changes require.
#include <Library/BaseLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FormBrowserExtras.h>

namespace {

// Without the extras protocol there is nothing to ask, and the answer is that no reset is needed.
BOOLEAN BrowserAsksForReset(VOID)
{
  FORM_BROWSER_EXTRAS_PROTOCOL *Extras = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gFormBrowserExtrasProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Extras))) ||
      Extras == nullptr) {
    return FALSE;
  }
  return Extras->BrowserResetRequired();
}

// A pool copy of Text in a buffer of Length CHAR16; nullptr when none can be had.
CHAR16 *ReminderLine(const CHAR16 *Text, UINTN Length)
{
  CHAR16 *Line = static_cast<CHAR16 *>(PoolAllocZeroed(Length * sizeof(CHAR16)));
  if (Line == nullptr) {
    return nullptr;
  }
  // Copies at most Length - 1 characters, so a longer text is cut and still terminated: a Length
  // of 5 keeps four.
  if (StrnCpyS(Line, Length, Text, Length - 1) != RETURN_SUCCESS) {
    PoolFree(Line);
    return nullptr;
  }
  return Line;
}

} // namespace

VOID EFIAPI ShowResetReminder(SETUP_PAGE *Page)
{
  // A page with its own check decides alone; the browser is asked only when there is none.
  const BOOLEAN Required = Page->ResetRequired != nullptr ? Page->ResetRequired() : BrowserAsksForReset();
  if (!Required) {
    return;
  }
  CHAR16 *Line1 = ReminderLine(SETUP_REMINDER_LINE_1, Page->ReminderLineLength);
  CHAR16 *Line2 = ReminderLine(SETUP_REMINDER_LINE_2, Page->ReminderLineLength);
  // A failed copy must not suppress the reminder, so the uncut text is shown instead.
  const CHAR16 *Shown1 = Line1 != nullptr ? Line1 : SETUP_REMINDER_LINE_1;
  const CHAR16 *Shown2 = Line2 != nullptr ? Line2 : SETUP_REMINDER_LINE_2;
  EFI_INPUT_KEY Key = {};
  // Any key other than Enter brings the box up again.
  do {
    ShowPopUpBox(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, Shown1, Shown2, nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  // Only the copies come from the pool; the fallback texts must not be freed.
  if (Line1 != nullptr) {
    PoolFree(Line1);
  }
  if (Line2 != nullptr) {
    PoolFree(Line2);
  }
  // The cold reset does not return to the caller.
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

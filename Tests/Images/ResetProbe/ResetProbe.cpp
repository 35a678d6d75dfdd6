// Restarts the board once and tells whether a non-volatile variable survived.
//
// First boot: writes the non-volatile variable "ResetProbe", then resets the board with
// ResetSystem, or, with the load option "watchdog", arms a 1-second watchdog and stalls
// until it fires. Next boot: finds the variable, deletes it, prints "after reset" and
// returns. With the load option "keys" each boot first waits for a key and prints it.
#include <Uefi.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr EFI_GUID mProbeGuid = {0x6B3E2C10, 0x9D41, 0x4F7A, {0xB2, 0x05, 0x3C, 0x8E, 0x11, 0x6A, 0xD4, 0x97}};
constexpr UINT32 mAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

BOOLEAN HasOption(EFI_LOADED_IMAGE_PROTOCOL *Loaded, const CHAR16 *Word)
{
  const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
  const UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN Start = 0; Options != nullptr && Start < Count; Start++) {
    UINTN Index = 0;
    while (Word[Index] != 0 && Start + Index < Count && Options[Start + Index] == Word[Index]) {
      Index++;
    }
    if (Word[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Waits for one key and prints "key X".
VOID PrintNextKey(EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_INPUT_KEY Key = {};
  UINTN Index = 0;
  SystemTable->BootServices->WaitForEvent(1, &SystemTable->ConIn->WaitForKey, &Index);
  SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &Key);
  CHAR16 Line[] = u"key ?\r\n";
  Line[4] = Key.UnicodeChar;
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
}

} // namespace

EFI_STATUS EFIAPI ResetProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HasOption(Loaded, u"keys")) {
    PrintNextKey(SystemTable);
  }
  UINT32 Value = 0;
  UINTN Size = sizeof(Value);
  Status = Rt->GetVariable(u"ResetProbe", &mProbeGuid, nullptr, &Size, &Value);
  if (!EFI_ERROR(Status)) {
    Rt->SetVariable(u"ResetProbe", &mProbeGuid, mAttributes, 0, nullptr);
    return Out->OutputString(Out, Value == 0x5AFE ? u"after reset\r\n" : u"wrong value after reset\r\n");
  }

  Value = 0x5AFE;
  Status = Rt->SetVariable(u"ResetProbe", &mProbeGuid, mAttributes, sizeof(Value), &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Out->OutputString(Out, u"before reset\r\n");
  if (HasOption(Loaded, u"watchdog")) {
    Status = Bs->SetWatchdogTimer(1, 0x10000, 0, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Bs->Stall(5 * 1000 * 1000);
    Out->OutputString(Out, u"the watchdog did not fire\r\n");
    return EFI_TIMEOUT;
  }
  Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_DEVICE_ERROR;
}

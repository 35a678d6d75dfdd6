// A boot target that tells what the boot manager handed it: it prints the BootCurrent it
// finds and its load options as text, and returns EFI_DEVICE_ERROR when the options are
// "fail", else EFI_SUCCESS. With the options "reorder" it also reverses BootOrder.
#include <Uefi.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/LoadedImage.h>

namespace {

VOID Print(EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Text)
{
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)Text);
}

// "BootCurrent XXXX" with four hexadecimal digits, or "BootCurrent none".
VOID PrintBootCurrent(EFI_SYSTEM_TABLE *SystemTable)
{
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  CHAR16 Line[] = u"BootCurrent ????\r\n";
  if (EFI_ERROR(SystemTable->RuntimeServices->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &Size,
                                                          &Current)) ||
      Size != sizeof(Current)) {
    Print(SystemTable, u"BootCurrent none\r\n");
    return;
  }
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  for (UINTN Index = 0; Index < 4; Index++) {
    Line[12 + Index] = kDigits[(Current >> (12 - 4 * Index)) & 0xF];
  }
  Print(SystemTable, Line);
}

BOOLEAN OptionsAre(const CHAR16 *Options, const CHAR16 *Text)
{
  UINTN Index = 0;
  for (; Text[Index] != 0; Index++) {
    if (Options[Index] != Text[Index]) {
      return FALSE;
    }
  }
  return Options[Index] == 0;
}

// BootOrder in reverse, written back with its attributes; "BootOrder reversed" on success.
VOID ReverseBootOrder(EFI_SYSTEM_TABLE *SystemTable)
{
  UINT16 Order[64];
  UINTN Size = sizeof(Order);
  UINT32 Attributes = 0;
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  if (EFI_ERROR(Rt->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, &Attributes, &Size, Order))) {
    Print(SystemTable, u"BootOrder not read\r\n");
    return;
  }
  const UINTN Count = Size / sizeof(UINT16);
  for (UINTN Index = 0; Index < Count / 2; Index++) {
    const UINT16 Kept = Order[Index];
    Order[Index] = Order[Count - 1 - Index];
    Order[Count - 1 - Index] = Kept;
  }
  if (EFI_ERROR(Rt->SetVariable(u"BootOrder", &gEfiGlobalVariableGuid, Attributes, Size, Order))) {
    Print(SystemTable, u"BootOrder not written\r\n");
    return;
  }
  Print(SystemTable, u"BootOrder reversed\r\n");
}

} // namespace

EFI_STATUS EFIAPI BootProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  PrintBootCurrent(SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status =
      SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The options as text, cut at 63 characters.
  CHAR16 Options[64] = {};
  const UINTN Count = Loaded->LoadOptions == nullptr ? 0 : Loaded->LoadOptionsSize / sizeof(CHAR16);
  const CHAR16 *Given = (const CHAR16 *)Loaded->LoadOptions;
  UINTN Length = 0;
  while (Length < Count && Length < 63 && Given[Length] != 0) {
    Options[Length] = Given[Length];
    Length++;
  }
  Print(SystemTable, u"options [");
  Print(SystemTable, Options);
  Print(SystemTable, u"]\r\n");
  if (OptionsAre(Options, u"reorder")) {
    ReverseBootOrder(SystemTable);
  }
  return OptionsAre(Options, u"fail") ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Shows a pop-up through the HII pop-up protocol: "PopupProbe.efi STYLE TYPE MESSAGE
// [nokey]" with the numbers of the style, the type and one of the probe's own messages
// (1 one line, 2 two lines, 3 wider than the console); "nokey" passes no selection.
// Prints the status and the selection.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/HiiPopup.h>
#include <Protocol/ShellParameters.h>

#include "PopupProbeStrDefs.h"

namespace {

constexpr EFI_GUID mPopupProbeGuid = {0x7C5D31A2, 0x4E8B, 0x4F60, {0xA1, 0x2D, 0x93, 0x0B, 0x6E, 0x4C, 0x85, 0x17}};

BOOLEAN ReadNumber(const CHAR16 *Word, UINTN *Value)
{
  CHAR16 *End = nullptr;
  return !RETURN_ERROR(StrDecimalToUintnS(Word, &End, Value)) && *End == CHAR_NULL;
}

} // namespace

EFI_STATUS EFIAPI PopupProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters))) {
    return EFI_UNSUPPORTED;
  }
  UINTN Style = 0;
  UINTN Type = 0;
  UINTN Message = 0;
  const BOOLEAN NoKey = Parameters->Argc == 5 && StrCompare(Parameters->Argv[4], u"nokey") == 0;
  if ((Parameters->Argc != 4 && !NoKey) || !ReadNumber(Parameters->Argv[1], &Style) ||
      !ReadNumber(Parameters->Argv[2], &Type) || !ReadNumber(Parameters->Argv[3], &Message) || Style > 0xFFFFFFFF ||
      Type > 0xFFFFFFFF || Message > 3) {
    ConsolePrint(u"Usage: PopupProbe.efi STYLE TYPE MESSAGE [nokey]\r\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_HII_POPUP_PROTOCOL *Popup = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiPopupProtocolGuid, nullptr, (VOID **)&Popup);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"No HII pop-up protocol: %r\r\n", Status);
    return Status;
  }
  EFI_HII_HANDLE Strings = AddHiiPackageList(&mPopupProbeGuid, ImageHandle, PopupProbeStrings, nullptr);
  if (Strings == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STRING_ID Messages[] = {0, STR_POPUP_PROBE_ONE_LINE, STR_POPUP_PROBE_TWO_LINES, STR_POPUP_PROBE_WIDE};
  EFI_HII_POPUP_SELECTION Selection = EfiHiiPopupSelectionOk;
  Status = Popup->CreatePopup(Popup, EFI_HII_POPUP_STYLE(Style), EFI_HII_POPUP_TYPE(Type), Strings, Messages[Message],
                              NoKey ? nullptr : &Selection);
  if (NoKey) {
    ConsolePrint(u"\r\nCreatePopup: %r\r\n", Status);
  } else {
    ConsolePrint(u"\r\nCreatePopup: %r, selection %u\r\n", Status, (UINT32)Selection);
  }
  RemoveHiiPackageList(Strings);
  return Status;
}

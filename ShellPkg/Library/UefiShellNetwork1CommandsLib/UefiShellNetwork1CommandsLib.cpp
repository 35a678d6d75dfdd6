// Network library frame: the string package and the registration of ping and ifconfig.
#include "UefiShellNetwork1CommandsLib.h"
#include "UefiShellNetwork1CommandsLibStrDefs.h"

#include <Library/HiiLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>

FIXED_SETTING_DEFAULT(UINT8, PcdShellProfileMask, 0xFF);

EFI_HII_HANDLE gNetwork1HiiHandle = nullptr;

namespace {

constexpr EFI_GUID mNetwork1HiiGuid = {0xF3D301BB, 0xF4A5, 0x45A8, {0xB0, 0xB7, 0xFA, 0x99, 0x9C, 0x62, 0x37, 0xAE}};

// Bit 3 of the profile mask. The default mask 0xFF has it set, so the network commands are
// registered.
constexpr UINT8 NETWORK1_PROFILE_BIT = 0x08;

constexpr SHELL_COMMAND_ROW mNetwork1Commands[] = {
    {u"ping", PingCommandMain, STR_GET_HELP_PING},
    {u"ifconfig", IfconfigCommandMain, STR_GET_HELP_IFCONFIG},
};

} // namespace

const CHAR16 *EFIAPI Network1ManFileName(VOID)
{
  return u"ShellCommands";
}

// Clears the handle first, so a mask without the network bit ends in EFI_SUCCESS with a null
// handle and no command registered, and does not count as a failed start. A registration error is
// passed on to the caller.
EFI_STATUS EFIAPI Network1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gNetwork1HiiHandle = nullptr;
  if ((PcdShellProfileMask & NETWORK1_PROFILE_BIT) == 0) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status =
      OpenCommandLibrary(mNetwork1HiiGuid, UefiShellNetwork1CommandsLibStrings, mNetwork1Commands,
                         {Network1ManFileName, 0, u"network1", nullptr, TRUE}, &gNetwork1HiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Network1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // After a constructor that skipped the registration, the handle passed here is still null.
  CloseCommandLibrary(&gNetwork1HiiHandle);
  return EFI_SUCCESS;
}

// Tries the variable "ProbeLocked" of the driver entry probe's GUID: a write, an append
// and a delete, then a lock request of its own; prints "<step>: <status>" for each.
#include <Uefi.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableWriteLock.h>

namespace {

constexpr EFI_GUID kProbeGuid = {0x5D0E7A41, 0x93B2, 0x4C6F, {0x8A, 0x17, 0x2E, 0x64, 0xB1, 0x0C, 0x9D, 0x33}};
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

VOID Show(EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Step, EFI_STATUS Status)
{
  CHAR16 Line[80];
  UnicodeFormat(Line, sizeof(Line), u"%s: %r\r\n", Step, Status);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
}

} // namespace

EFI_STATUS EFIAPI VariableLockProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  UINT8 Data[] = {'n', 'e', 'w'};
  Show(SystemTable, u"write", gRT->SetVariable(u"ProbeLocked", &kProbeGuid, kAttributes, sizeof(Data), Data));
  Show(SystemTable, u"append",
       gRT->SetVariable(u"ProbeLocked", &kProbeGuid, kAttributes | EFI_VARIABLE_APPEND_WRITE, sizeof(Data), Data));
  Show(SystemTable, u"delete", gRT->SetVariable(u"ProbeLocked", &kProbeGuid, kAttributes, 0, nullptr));
  VARIABLE_WRITE_LOCK_PROTOCOL *Lock = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gVariableWriteLockProtocolGuid, nullptr, (VOID **)&Lock);
  if (!EFI_ERROR(Status)) {
    Status = Lock->RequestToLock(Lock, u"ProbeLate", &kProbeGuid);
  }
  Show(SystemTable, u"late lock", Status);
  return EFI_SUCCESS;
}

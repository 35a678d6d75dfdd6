// Prints "Argc=<n>" and one "Argv[<i>]=<word>" line per argument, as its shell-parameters
// protocol holds them, on that protocol's standard output (so redirection applies), then
// returns EFI_SUCCESS, or the hexadecimal status that follows an argument "-r"
// ("-r 0x800000000000000E"). Without the protocol it says so on the console and returns
// EFI_NOT_STARTED; a "-r" without a number returns EFI_INVALID_PARAMETER.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Protocol/ShellParameters.h>

namespace {

constexpr UINTN kLineChars = 512;

EFI_STATUS WriteText(SHELL_FILE_HANDLE StdOut, const CHAR16 *Text)
{
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  return StdOut->Write(StdOut, &Size, const_cast<CHAR16 *>(Text));
}

EFI_STATUS PrintArguments(const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters)
{
  CHAR16 Line[kLineChars];
  UnicodeFormat(Line, sizeof(Line), u"Argc=%u\r\n", Parameters->Argc);
  EFI_STATUS Status = WriteText(Parameters->StdOut, Line);
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Parameters->Argc; Index++) {
    UnicodeFormat(Line, sizeof(Line), u"Argv[%u]=%s\r\n", Index, Parameters->Argv[Index]);
    Status = WriteText(Parameters->StdOut, Line);
  }
  return Status;
}

BOOLEAN IsReturnFlag(const CHAR16 *Word)
{
  return Word[0] == u'-' && Word[1] == u'r' && Word[2] == CHAR_NULL;
}

EFI_STATUS RequestedStatus(const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters)
{
  for (UINTN Index = 1; Index < Parameters->Argc; Index++) {
    if (!IsReturnFlag(Parameters->Argv[Index])) {
      continue;
    }
    UINT64 Value = 0;
    CHAR16 *End = nullptr;
    if (Index + 1 >= Parameters->Argc || RETURN_ERROR(StrHexToUint64S(Parameters->Argv[Index + 1], &End, &Value)) ||
        *End != CHAR_NULL) {
      return EFI_INVALID_PARAMETER;
    }
    return static_cast<EFI_STATUS>(Value);
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI ArgsProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                                                reinterpret_cast<VOID **>(&Parameters));
  if (EFI_ERROR(Status) || Parameters == nullptr || Parameters->StdOut == nullptr) {
    if (SystemTable->ConOut != nullptr) {
      SystemTable->ConOut->OutputString(SystemTable->ConOut, u"ArgsProbe: no shell parameters\r\n");
    }
    return EFI_NOT_STARTED;
  }
  Status = PrintArguments(Parameters);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RequestedStatus(Parameters);
}

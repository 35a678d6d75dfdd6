// "EnvProbe <name=value> <word>..." runs the words after the first as one command line
// through the shell protocol's Execute, with the first word as the whole environment,
// then prints "Execute=<status> Code=<status code in hexadecimal>" on its standard output.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

namespace {

constexpr UINTN kLineChars = 512;

EFI_STATUS WriteText(SHELL_FILE_HANDLE StdOut, const CHAR16 *Text)
{
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  return StdOut->Write(StdOut, &Size, const_cast<CHAR16 *>(Text));
}

// The words from Argv[First] on, joined by blanks, in Line (Size bytes).
EFI_STATUS JoinWords(const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, UINTN First, CHAR16 *Line, UINTN Size)
{
  Line[0] = CHAR_NULL;
  for (UINTN Index = First; Index < Parameters->Argc; Index++) {
    if ((Index > First && RETURN_ERROR(StrCatS(Line, Size / sizeof(CHAR16), u" "))) ||
        RETURN_ERROR(StrCatS(Line, Size / sizeof(CHAR16), Parameters->Argv[Index]))) {
      return EFI_BUFFER_TOO_SMALL;
    }
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI EnvProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                                          reinterpret_cast<VOID **>(&Parameters))) ||
      Parameters->StdOut == nullptr ||
      EFI_ERROR(SystemTable->BootServices->LocateProtocol(&gEfiShellProtocolGuid, nullptr,
                                                          reinterpret_cast<VOID **>(&Shell)))) {
    return EFI_NOT_STARTED;
  }
  if (Parameters->Argc < 3) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Line[kLineChars];
  EFI_STATUS Status = JoinWords(Parameters, 2, Line, sizeof(Line));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Environment[] = {Parameters->Argv[1], nullptr};
  EFI_STATUS Code = EFI_SUCCESS;
  Status = Shell->Execute(&ImageHandle, Line, Environment, &Code);
  CHAR16 Report[kLineChars];
  UnicodeFormat(Report, sizeof(Report), u"Execute=%r Code=0x%lx\r\n", Status, Code);
  WriteText(Parameters->StdOut, Report);
  return Status;
}

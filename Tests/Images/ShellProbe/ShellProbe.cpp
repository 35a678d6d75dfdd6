// What a program started by the shell does with it, by its first argument:
//   read          prints "In=<text>" with the text of its standard input (UCS-2, an
//                 ASCII pipe's text as it comes), then "InBytes=<n>"
//   exec <line>   runs the words after "exec" through the shell protocol's Execute and
//                 prints "Execute=<status> Code=<its status code in hexadecimal>"
//   both <word>   prints "Out=<word>" on standard output and "Err=<word>" on standard
//                 error
//   wait <n>      waits up to n seconds for the shell's break event, printing "Broken"
//                 and returning EFI_ABORTED when it comes, "Waited" otherwise
// Output goes to the shell-parameters protocol's standard output.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

namespace {

constexpr UINTN kLineChars = 512;
constexpr UINTN kInputBytes = 4096;
constexpr UINTN kPollMicroseconds = 10000;

EFI_SYSTEM_TABLE *mSystemTable = nullptr;
EFI_SHELL_PARAMETERS_PROTOCOL *mParameters = nullptr;

BOOLEAN SameText(const CHAR16 *First, const CHAR16 *Second)
{
  return StrCompare(First, Second) == 0;
}

EFI_STATUS WriteLine(SHELL_FILE_HANDLE File, const CHAR16 *Format, VA_LIST Marker)
{
  CHAR16 Line[kLineChars];
  UnicodeFormatV(Line, sizeof(Line), Format, Marker);
  UINTN Size = StrLen(Line) * sizeof(CHAR16);
  return File->Write(File, &Size, Line);
}

EFI_STATUS EFIAPI Print(const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_STATUS Status = WriteLine(mParameters->StdOut, Format, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS EFIAPI PrintError(const CHAR16 *Format, ...)
{
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_STATUS Status = WriteLine(mParameters->StdErr, Format, Marker);
  VA_END(Marker);
  return Status;
}

EFI_SHELL_PROTOCOL *LocateShell()
{
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  EFI_STATUS Status =
      mSystemTable->BootServices->LocateProtocol(&gEfiShellProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Shell));
  return EFI_ERROR(Status) ? nullptr : Shell;
}

// One read: a variable's file answers every read from the value's start.
EFI_STATUS ReadInput()
{
  static UINT8 Bytes[kInputBytes + sizeof(CHAR16)];
  UINTN Size = kInputBytes;
  EFI_STATUS Status = mParameters->StdIn->Read(mParameters->StdIn, &Size, Bytes);
  if (EFI_ERROR(Status)) {
    Print(u"ReadStatus=%r\r\n", Status);
    return Status;
  }
  Bytes[Size] = 0;
  Bytes[Size + 1] = 0;
  const CHAR16 *Text = reinterpret_cast<const CHAR16 *>(Bytes);
  if (Size >= 2 && Text[0] == 0xFEFF) {
    Text++;
  }
  Print(u"In=%s\r\nInBytes=%u\r\n", Text, Size);
  return EFI_SUCCESS;
}

EFI_STATUS ExecuteLine(EFI_HANDLE ImageHandle)
{
  EFI_SHELL_PROTOCOL *Shell = LocateShell();
  if (Shell == nullptr) {
    Print(u"NoShell\r\n");
    return EFI_NOT_FOUND;
  }
  CHAR16 Line[kLineChars] = {};
  for (UINTN Index = 2; Index < mParameters->Argc; Index++) {
    if (Index > 2) {
      StrCatS(Line, kLineChars, u" ");
    }
    StrCatS(Line, kLineChars, mParameters->Argv[Index]);
  }
  EFI_STATUS Code = EFI_SUCCESS;
  EFI_STATUS Status = Shell->Execute(&ImageHandle, Line, nullptr, &Code);
  Print(u"Execute=%r Code=0x%lx\r\n", Status, Code);
  return Status;
}

EFI_STATUS WaitForBreak()
{
  EFI_SHELL_PROTOCOL *Shell = LocateShell();
  if (Shell == nullptr || mParameters->Argc < 3) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Seconds = 0;
  CHAR16 *End = nullptr;
  if (RETURN_ERROR(StrDecimalToUint64S(mParameters->Argv[2], &End, &Seconds))) {
    return EFI_INVALID_PARAMETER;
  }
  Print(u"Waiting\r\n");
  for (UINT64 Polls = Seconds * 1000000 / kPollMicroseconds; Polls > 0; Polls--) {
    if (!EFI_ERROR(mSystemTable->BootServices->CheckEvent(Shell->ExecutionBreak))) {
      Print(u"Broken\r\n");
      return EFI_ABORTED;
    }
    mSystemTable->BootServices->Stall(kPollMicroseconds);
  }
  Print(u"Waited\r\n");
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI ShellProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mSystemTable = SystemTable;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                                                reinterpret_cast<VOID **>(&mParameters));
  if (EFI_ERROR(Status) || mParameters == nullptr || mParameters->Argc < 2) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Mode = mParameters->Argv[1];
  if (SameText(Mode, u"read")) {
    return ReadInput();
  }
  if (SameText(Mode, u"exec")) {
    return ExecuteLine(ImageHandle);
  }
  if (SameText(Mode, u"both") && mParameters->Argc >= 3) {
    Status = Print(u"Out=%s\r\n", mParameters->Argv[2]);
    return EFI_ERROR(Status) ? Status : PrintError(u"Err=%s\r\n", mParameters->Argv[2]);
  }
  if (SameText(Mode, u"wait")) {
    return WaitForBreak();
  }
  return EFI_INVALID_PARAMETER;
}

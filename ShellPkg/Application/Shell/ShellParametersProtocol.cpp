// The shell-parameters protocol: installation on the image and the argument vectors of
// commands and scripts.
#include "ShellParametersProtocol.h"
#include "ShellWords.h"
#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Characters of a text of Size bytes up to its first terminator.
UINTN TextLength(const VOID *Text, UINTN Size)
{
  const CHAR16 *Chars = (const CHAR16 *)Text;
  UINTN Length = 0;
  // The size bound is tested first, so a text without a terminator is never read past its buffer:
  // 10 bytes give at most 5 characters, and an odd last byte is left out.
  while (Length < Size / sizeof(CHAR16) && Chars[Length] != CHAR_NULL) {
    Length++;
  }
  return Length;
}

// The shell's own command line: the "ShellOpt" text, a blank and the image's load options;
// *Line is NULL when there is neither.
EFI_STATUS ReadShellCommandLine(const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage, CHAR16 **Line)
{
  *Line = nullptr;
  // Load options come with a byte size and need not be terminated, hence the bounded length.
  const UINTN OptionsLength =
      LoadedImage->LoadOptions == NULL ? 0 : TextLength(LoadedImage->LoadOptions, LoadedImage->LoadOptionsSize);
  // The zero-size query asks only for the length: EFI_BUFFER_TOO_SMALL means the variable has data
  // and leaves its byte count in VariableSize. A missing variable is normal; other errors end the
  // read.
  UINTN VariableSize = 0;
  EFI_STATUS Status = gRT->GetVariable(u"ShellOpt", &gShellEnvironmentVendorGuid, nullptr, &VariableSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND && EFI_ERROR(Status)) {
    return Status;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    VariableSize = 0;
  }
  if (VariableSize == 0 && OptionsLength == 0) {
    return EFI_SUCCESS;
  }
  // The variable's bytes, a blank, the options and the terminator.
  const UINTN BufferSize = VariableSize + (OptionsLength + 2) * sizeof(CHAR16);
  // A variable of 8 bytes and 5 option characters take 8 + (5 + 2) * 2 = 22 bytes: 4 characters,
  // the blank, 5 characters and the terminator, which the zeroed block already supplies.
  POOL_GUARD<CHAR16> Buffer((CHAR16 *)PoolAllocZeroed(BufferSize));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = 0;
  if (VariableSize > 0) {
    Status = gRT->GetVariable(u"ShellOpt", &gShellEnvironmentVendorGuid, nullptr, &VariableSize, Buffer.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Length = TextLength(Buffer.Get(), VariableSize);
    // Variable data behind its first terminator is cleared; options shorter than that data would
    // otherwise be followed by its remains.
    ZeroBuffer(Buffer.Get() + Length, BufferSize - Length * sizeof(CHAR16));
  }
  if (OptionsLength > 0) {
    // The blank goes in only between two texts, so options without a variable start the line
    // themselves.
    if (Length > 0) {
      Buffer[Length++] = COMMAND_LINE_BLANK;
    }
    CopyBuffer(Buffer.Get() + Length, LoadedImage->LoadOptions, OptionsLength * sizeof(CHAR16));
  }
  *Line = Buffer.Release();
  return EFI_SUCCESS;
}

} // namespace

// The new record is filled in completely before it goes on the handle, so a failure up to that
// point leaves an outer shell's instance installed. On success the caller holds the record until
// it passes it to RemoveParametersProtocol.
EFI_STATUS EFIAPI InstallParametersProtocol(EFI_SHELL_PARAMETERS_PROTOCOL **NewShellParameters,
                                            BOOLEAN *RootShellInstance)
{
  if (NewShellParameters == NULL || RootShellInstance == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Previous = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(gImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Previous, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Previous = nullptr;
  }
  // RemoveParametersProtocol decides by this pointer whether to put an outer instance back or to
  // uninstall; NULL marks the root shell.
  ShellInfoObject.PreviousParameters = Previous;
  *RootShellInstance = Previous == NULL ? TRUE : FALSE;

  POOL_GUARD<EFI_SHELL_PARAMETERS_PROTOCOL> Parameters(
      (EFI_SHELL_PARAMETERS_PROTOCOL *)PoolAllocZeroed(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (!Parameters) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage, gImageHandle,
                                        nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_EFI_ERROR(Status);
  CHAR16 *Line = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = ReadShellCommandLine(LoadedImage, &Line);
  }
  // The line is freed on return, so the words in Argv must not point into it.
  POOL_GUARD<CHAR16> LineGuard(Line);
  if (!EFI_ERROR(Status)) {
    // A line the tokenizer rejects still gives the words before the fault.
    Status = BuildArgv(Line, TRUE, &Parameters->Argv, &Parameters->Argc);
    if (Status != EFI_OUT_OF_RESOURCES) {
      Status = EFI_SUCCESS;
    }
  }
  if (!EFI_ERROR(Status)) {
    // The root shell starts on the console files. A nested shell takes over the three streams of
    // the outer one, so a redirection in force there also holds here.
    if (Previous == NULL) {
      Parameters->StdIn = &ConsoleStdInFile;
      Parameters->StdOut = &ConsoleStdOutFile;
      Parameters->StdErr = &ConsoleStdErrFile;
      Status = gBS->InstallProtocolInterface(&gImageHandle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                             Parameters.Get());
    } else {
      Parameters->StdIn = Previous->StdIn;
      Parameters->StdOut = Previous->StdOut;
      Parameters->StdErr = Previous->StdErr;
      Status =
          gBS->ReinstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, Previous, Parameters.Get());
    }
  }
  // The guard frees the record but not what it points to, so the argument vector is freed here.
  if (EFI_ERROR(Status)) {
    FreeArgv(Parameters->Argv, Parameters->Argc);
    return Status;
  }
  *NewShellParameters = Parameters.Release();
  return EFI_SUCCESS;
}

// ShellParameters has to be the record that is installed now, because the boot services look the
// interface up by its pointer.
EFI_STATUS EFIAPI RemoveParametersProtocol(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters)
{
  if (ShellParameters == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Previous = ShellInfoObject.PreviousParameters;
  EFI_STATUS Status =
      Previous != NULL
          ? gBS->ReinstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, ShellParameters, Previous)
          : gBS->UninstallProtocolInterface(gImageHandle, &gEfiShellParametersProtocolGuid, ShellParameters);
  if (EFI_ERROR(Status)) {
    // Still installed: the record must stay valid for whoever finds it.
    return Status;
  }
  // The memory is released only once the handle no longer refers to it.
  FreeArgv(ShellParameters->Argv, ShellParameters->Argc);
  PoolFree(ShellParameters);
  return EFI_SUCCESS;
}

// The saved pointers are the old vector itself, not a copy. It belongs to the caller until
// RestoreArgv hands it back to the record.
EFI_STATUS EFIAPI SwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const CHAR16 *CommandLine, COMMAND_KIND Kind,
                           CHAR16 ***OldArgv, UINTN *OldArgc)
{
  if (ShellParameters == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (OldArgv != NULL && OldArgc != NULL) {
    *OldArgv = ShellParameters->Argv;
    *OldArgc = ShellParameters->Argc;
  }
  return BuildArgv(CommandLine, Kind != CommandKindScript, &ShellParameters->Argv, &ShellParameters->Argc);
}

VOID EFIAPI RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc)
{
  if (ShellParameters == NULL || OldArgv == NULL || OldArgc == NULL) {
    return;
  }
  // The current vector must go before its pointer is overwritten. The saved one then returns to
  // the record, and clearing the caller's copies leaves it with a single owner.
  FreeArgv(ShellParameters->Argv, ShellParameters->Argc);
  ShellParameters->Argv = *OldArgv;
  ShellParameters->Argc = *OldArgc;
  *OldArgv = nullptr;
  *OldArgc = 0;
}

// unload: unloads a loaded image, after asking unless told not to.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr PARAM_DEFINITION mUnloadParams[] = {
    {u"-n", PARAM_KIND_FLAG}, {u"-v", PARAM_KIND_FLAG}, {u"-verbose", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// The yes/no answer; anything but a Yes keeps the image.
EFI_STATUS AskToUnload(UINTN Number, BOOLEAN *Yes)
{
  *Yes = FALSE;
  DRIVER1_PRINT(STR_UNLOAD_CONF, Number);
  VOID *Response = nullptr;
  EFI_STATUS Status = PromptForAnswer(PROMPT_KIND_YES_NO, nullptr, &Response);
  if (Response != NULL) {
    *Yes = !EFI_ERROR(Status) && *(PROMPT_ANSWER *)Response == ANSWER_YES;
    PoolFree(Response);
  }
  return Status;
}

SHELL_STATUS UnloadOne(const LIST_LINK *Package)
{
  EFI_HANDLE Handle = nullptr;
  const CHAR16 *Argument = nullptr;
  const SHELL_STATUS Arguments = OneHandleArgument(u"unload", Package, &Handle, &Argument);
  if (Arguments != SHELL_SUCCESS) {
    return Arguments;
  }
  if (GetFlagPresent(Package, u"-v") || GetFlagPresent(Package, u"-verbose")) {
    ShowLoadedImageInfo(Handle);
  }
  // The number is taken first: once the image is gone its handle has none.
  const UINTN Number = HandleToIndex(Handle);
  BOOLEAN Unload = GetFlagPresent(Package, u"-n");
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Unload) {
    Status = AskToUnload(Number, &Unload);
  }
  if (Unload) {
    Status = gBS->UnloadImage(Handle);
    DRIVER1_PRINT(STR_HANDLE_RESULT, u"Unload", Number, Status);
  }
  return ShellStatusOfDriverCall(Status);
}

} // namespace

EFI_STATUS EFIAPI ShowLoadedImageInfo(EFI_HANDLE Handle)
{
  CHAR16 *Text = DumpProtocolOnHandle(Handle, &gEfiLoadedImageProtocolGuid, TRUE);
  if (Text == NULL) {
    return EFI_SUCCESS;
  }
  PrintFormatted(-1, -1, u"%s", Text);
  // The dump's last line has no line end of its own: the question or result follows below.
  const UINTN Length = StrLen(Text);
  if (Length == 0 || Text[Length - 1] != u'\n') {
    PrintFormatted(-1, -1, u"\r\n");
  }
  PoolFree(Text);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI UnloadCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"unload", mUnloadParams, &Package, &ParseStatus, &Result)) {
    return Result == SHELL_SUCCESS ? SHELL_OUT_OF_RESOURCES : Result;
  }
  Result = UnloadOne(Package);
  FreeParsedLine(Package);
  return Result;
}

// devtree: the controllers as a tree from each root device down through its children.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

namespace {

// Prints controllers as an indented tree, either below one given handle or below every root
// device. DevTreeCommandMain gets the language and the line template and frees both after the
// walk; the methods below only borrow them. ShowEveryTree sorts the handles and picks the roots,
// and ShowSubtree prints one line and calls itself for each child. A chain of TREE_PATH nodes, one
// per level, keeps that recursion finite.
constexpr PARAM_DEFINITION mDevTreeParams[] = {
    {u"-d", PARAM_KIND_FLAG}, {u"-l", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// The handles from the root down to the one being shown.
struct TREE_PATH {
  EFI_HANDLE Handle;
  // Points into the caller's stack frame and is NULL at the top, so a chain is valid only while
  // the recursion that built it is running.
  const TREE_PATH *Up;
};

// Only ancestors are compared, not everything printed so far, so a device with two parents still
// appears under both.
BOOLEAN IsOnPath(const TREE_PATH *Path, EFI_HANDLE Handle)
{
  for (; Path != NULL; Path = Path->Up) {
    if (Path->Handle == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

SHELL_STATUS ShowSubtree(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN DevicePaths, UINTN Indent,
                         const CHAR16 *LineTemplate, const TREE_PATH *Up)
{
  // Tested once per device, so a break also ends a long walk in the middle of a tree.
  if (IsBreakRequested()) {
    return SHELL_ABORTED;
  }
  // Drivers and loaded images are no devices: they get no line, their children are not visited,
  // and the walk goes on.
  if (HandleHasProtocol(Handle, &gEfiDriverBindingProtocolGuid) ||
      HandleHasProtocol(Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  // StrSize already counts the terminator. The 20 extra bytes hold ten characters for the percent
  // sign, the indent's digits, the s and the space.
  const UINTN FormatSize = StrSize(LineTemplate) + 20;
  CHAR16 *Format = (CHAR16 *)PoolAllocZeroed(FormatSize);
  if (Format == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Builds a format from a format: with Indent 4 the result is "%4s " followed by the template.
  // The empty string passed first is then padded to four columns, which makes the indentation.
  UnicodeFormat(Format, FormatSize, u"%%%ds %s", Indent, LineTemplate);
  CHAR16 *Name = nullptr;
  const EFI_SHELL_DEVICE_NAME_FLAGS Flags =
      DevicePaths ? EFI_DEVICE_NAME_USE_DEVICE_PATH
                  : (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH);
  // The status is not needed, because Name stays NULL when no name was found and the line then
  // shows Unknown.
  mShellProtocol->GetDeviceName(Handle, Flags, Language, &Name);
  PrintFormatted(-1, -1, Format, u"", HandleToIndex(Handle), Name != NULL ? Name : u"Unknown");
  if (Name != NULL) {
    PoolFree(Name);
  }
  PoolFree(Format);

  UINTN ChildCount = 0;
  EFI_HANDLE *Children = nullptr;
  // When the children cannot be read, the device counts as a leaf and its siblings are still
  // shown.
  if (EFI_ERROR(ControllerChildHandles(Handle, &ChildCount, &Children))) {
    return SHELL_SUCCESS;
  }
  const TREE_PATH Here = {Handle, Up};
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The first result other than success ends the loop and travels up through every level.
  for (UINTN Index = 0; Index < ChildCount && Result == SHELL_SUCCESS; Index++) {
    // A driver that makes a device its own descendant would send the walk round forever.
    if (IsOnPath(&Here, Children[Index])) {
      continue;
    }
    Result = ShowSubtree(Children[Index], Language, DevicePaths, Indent + 2, LineTemplate, &Here);
  }
  if (Children != NULL) {
    PoolFree(Children);
  }
  return Result;
}

// Sorts a NULL-terminated handle array by shell handle number.
VOID SortByHandleNumber(EFI_HANDLE *Handles)
{
  // Insertion sort: the numbers 7, 3, 5 become 3, 7, 5 and then 3, 5, 7. Handles[0] is tested
  // first because in an empty array Handles[1] would lie past the terminator.
  for (UINTN Next = 1; Handles[0] != NULL && Handles[Next] != NULL; Next++) {
    EFI_HANDLE Moving = Handles[Next];
    const UINTN Number = HandleToIndex(Moving);
    UINTN Slot = Next;
    while (Slot > 0 && HandleToIndex(Handles[Slot - 1]) > Number) {
      Handles[Slot] = Handles[Slot - 1];
      Slot--;
    }
    Handles[Slot] = Moving;
  }
}

// A root has a device path and no parent. The relation search gets no buffer since only the count
// matters, and a failed search counts as no parent, so the device is shown rather than lost.
BOOLEAN IsRootDevice(EFI_HANDLE Handle)
{
  if (!HandleHasProtocol(Handle, &gEfiDevicePathProtocolGuid)) {
    return FALSE;
  }
  UINTN Parents = 0;
  return EFI_ERROR(FilterHandlesByRelation(nullptr, Handle, REL_PARENT, &Parents, nullptr)) || Parents == 0;
}

// Every root device's tree, in handle-number order; a gap in the numbers (a handle gone)
// hides nothing after it.
SHELL_STATUS ShowEveryTree(const CHAR8 *Language, BOOLEAN DevicePaths, const CHAR16 *LineTemplate)
{
  EFI_HANDLE *Handles = HandlesWithProtocol(nullptr);
  if (Handles == NULL) {
    return SHELL_SUCCESS;
  }
  SortByHandleNumber(Handles);
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Index = 0; Handles[Index] != NULL; Index++) {
    if (!IsRootDevice(Handles[Index])) {
      continue;
    }
    Result = ShowDeviceSubtree(Handles[Index], Language, DevicePaths, 0, LineTemplate);
    // Only a break ends the listing; after another failure the next root still gets its turn.
    if (Result == SHELL_ABORTED) {
      break;
    }
  }
  PoolFree(Handles);
  return Result;
}

SHELL_STATUS DevTreeWithPackage(const LIST_LINK *Package, const CHAR8 *Language, const CHAR16 *LineTemplate)
{
  const BOOLEAN DevicePaths = GetFlagPresent(Package, u"-d");
  const CHAR16 *Argument = GetPositionalArg(Package, 1);
  if (Argument == NULL) {
    return ShowEveryTree(Language, DevicePaths, LineTemplate);
  }
  EFI_HANDLE Handle = nullptr;
  // Conversion can succeed and still leave no handle, so both cases are refused with the same
  // message.
  if (!HandleFromArgument(Argument, &Handle) || Handle == NULL) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"devtree", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  return ShowDeviceSubtree(Handle, Language, DevicePaths, 0, LineTemplate);
}

} // namespace

SHELL_STATUS EFIAPI ShowDeviceSubtree(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN DevicePaths, UINTN Indent,
                                      const CHAR16 *LineTemplate)
{
  // Starts with an empty path, so the given handle is the top of the loop check even if it has
  // parents of its own.
  return ShowSubtree(Handle, Language, DevicePaths, Indent, LineTemplate, nullptr);
}

SHELL_STATUS EFIAPI DevTreeCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"devtree", mDevTreeParams, &Package, &ParseStatus, &Result)) {
    return Result;
  }
  // NULL from the start, so the release at the end also works for the branch that never asks for a
  // language.
  CHAR8 *Language = nullptr;
  // The command name is counted too, so 2 allows a single handle argument.
  if (CountPositionalArgs(Package) > 2) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"devtree");
    Result = SHELL_INVALID_PARAMETER;
  } else if (!LanguageFromPackage(u"devtree", Package, &Language)) {
    Result = SHELL_INVALID_PARAMETER;
  } else {
    CHAR16 *LineTemplate = FetchHiiString(Driver1HiiHandle, STR_DEVTREE_OUTPUT, Language);
    if (LineTemplate == NULL) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else {
      Result = DevTreeWithPackage(Package, Language, LineTemplate);
      PoolFree(LineTemplate);
    }
  }
  if (Language != NULL) {
    PoolFree(Language);
  }
  FreeParsedLine(Package);
  return Result;
}

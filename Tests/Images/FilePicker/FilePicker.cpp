// Asks for a file through the file explorer and prints what was chosen. Load options,
// each a word:
//   root=PATH      a directory's device path as text (default: every volume)
//   filter=TEXT    the extension filter, ".efi" say (default: none)
//   answer=yes|no  a choose handler answering so (default: none)
//   noout          no out pointer
// Each handler call prints "Chosen <path>" once PickFile has returned (the explorer's
// screen would hide it), then "PickFile: <status>" and, with the out pointer, the path
// "Picked <path>" with each of its file nodes as "File(<name>)", or "Picked nothing".
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr UINTN kMaxCalls = 8;

// Texts of the paths the handler was given, in order.
CHAR16 *mChosen[kMaxCalls] = {};
UINTN mCalls = 0;
BOOLEAN mAnswer = FALSE;

BOOLEAN EFIAPI AnswerChoice(EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  if (mCalls < kMaxCalls) {
    mChosen[mCalls] = DevicePathAsText(FilePath, FALSE, FALSE);
  }
  mCalls++;
  return mAnswer;
}

// The value of "Name=" in the blank-separated options, as a new text; NULL when absent.
CHAR16 *OptionValue(const CHAR16 *Options, const CHAR16 *Name)
{
  const UINTN NameLength = StrLen(Name);
  const CHAR16 *Word = Options;
  while (*Word != 0) {
    while (*Word == u' ') {
      Word++;
    }
    const CHAR16 *End = Word;
    while (*End != 0 && *End != u' ') {
      End++;
    }
    const UINTN Length = (UINTN)(End - Word);
    if (Length >= NameLength && StrCompareN(Word, Name, NameLength) == 0) {
      const UINTN ValueLength = Length - NameLength;
      auto *Value = (CHAR16 *)PoolAllocZeroed((ValueLength + 1) * sizeof(CHAR16));
      if (Value != nullptr) {
        CopyBuffer(Value, Word + NameLength, ValueLength * sizeof(CHAR16));
      }
      return Value;
    }
    Word = End;
  }
  return nullptr;
}

// The load options as a terminated text (empty when none).
CHAR16 *LoadOptionsText(EFI_HANDLE ImageHandle)
{
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  const CHAR16 *Options = nullptr;
  UINTN Count = 0;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) &&
      Loaded->LoadOptions != nullptr) {
    Options = (const CHAR16 *)Loaded->LoadOptions;
    Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  }
  auto *Text = (CHAR16 *)PoolAllocZeroed((Count + 1) * sizeof(CHAR16));
  if (Text != nullptr && Count > 0) {
    CopyBuffer(Text, Options, Count * sizeof(CHAR16));
  }
  return Text;
}

VOID PrintPicked(EFI_DEVICE_PATH_PROTOCOL *Picked)
{
  if (Picked == nullptr) {
    ConsolePrint(u"Picked nothing\r\n");
    return;
  }
  CHAR16 *Text = DevicePathAsText(Picked, FALSE, FALSE);
  ConsolePrint(u"Picked %s\r\n", Text != nullptr ? Text : u"?");
  if (Text != nullptr) {
    PoolFree(Text);
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Picked; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP) {
      ConsolePrint(u"File(%s)\r\n", ((const FILEPATH_DEVICE_PATH *)Node)->PathName);
    }
  }
}

} // namespace

EFI_STATUS EFIAPI FilePickerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  CHAR16 *Options = LoadOptionsText(ImageHandle);
  if (Options == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *RootText = OptionValue(Options, u"root=");
  CHAR16 *Filter = OptionValue(Options, u"filter=");
  CHAR16 *Answer = OptionValue(Options, u"answer=");
  CHAR16 *NoOut = OptionValue(Options, u"noout");
  EFI_DEVICE_PATH_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (RootText != nullptr) {
    Root = TextAsDevicePath(RootText);
    if (Root == nullptr) {
      ConsolePrint(u"Bad root '%s'\r\n", RootText);
      Status = EFI_INVALID_PARAMETER;
    }
  }
  if (!EFI_ERROR(Status)) {
    mAnswer = Answer != nullptr && StrCompare(Answer, u"yes") == 0;
    EFI_DEVICE_PATH_PROTOCOL *Picked = nullptr;
    Status = PickFile(Root, Filter, Answer != nullptr ? AnswerChoice : nullptr, NoOut != nullptr ? nullptr : &Picked);
    for (UINTN Index = 0; Index < mCalls && Index < kMaxCalls; Index++) {
      ConsolePrint(u"Chosen %s\r\n", mChosen[Index] != nullptr ? mChosen[Index] : u"?");
      if (mChosen[Index] != nullptr) {
        PoolFree(mChosen[Index]);
      }
    }
    ConsolePrint(u"PickFile: %r\r\n", Status);
    if (NoOut == nullptr) {
      PrintPicked(Picked);
    }
    if (Picked != nullptr) {
      PoolFree(Picked);
    }
  }
  VOID *Blocks[] = {Options, RootText, Filter, Answer, NoOut, Root};
  for (VOID *Block : Blocks) {
    if (Block != nullptr) {
      PoolFree(Block);
    }
  }
  return Status;
}

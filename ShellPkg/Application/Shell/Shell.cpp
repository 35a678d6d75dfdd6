// The shell image's entry: start-up in its fixed order, the start-up command or
// "startup.nsh", the prompt loop, and the tear-down that undoes what the start made.
#include "ConsoleLogger.h"
#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"
#include "Shell.h"
#include "ShellCommandLine.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "Redirection.h"
#include "ShellProtocol.h"
#include "ShellScript.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Banner names of the support levels 0-3.
constexpr const CHAR16 *SUPPORT_LEVEL_NAMES[] = {u"Minimal", u"Scripting", u"Basic", u"Interactive"};

// The count used when no "-delay" number is given. ParseShellOptions stores it before it reads a
// word, so a "-delay" without a number leaves 5 seconds.
constexpr UINTN STARTUP_COUNTDOWN_DEFAULT = 5;
// In bytes, not characters: 100 bytes hold 49 characters and the terminator. The allocation and
// UnicodeFormat both take the size in bytes.
constexpr UINTN SHELL_VERSION_TEXT_SIZE = 100;
constexpr UINT16 SCAN_ESCAPE = 0x17;
// A shift state counts only with its valid bit set, so the control-key bit is never used alone.
constexpr UINT32 CONTROL_LEFT_SHIFT_STATE = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 CONTROL_RIGHT_SHIFT_STATE = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
// Ten ones, bits 0 to 9, which cover the SHELL_OPTION_ bits. An option added at bit 10 needs a
// wider mask, or a second parse would keep its old value.
constexpr UINT32 OPTION_BITS_PARSED = 0x3FF;

// Ctrl-S: 's' and character 19 with either control key.
constexpr struct {
  CHAR16 Char;
  UINT32 ShiftState;
} PAUSE_KEYS[] = {
    {u's', CONTROL_LEFT_SHIFT_STATE},
    {u's', CONTROL_RIGHT_SHIFT_STATE},
    {CHAR16(19), CONTROL_LEFT_SHIFT_STATE},
    {CHAR16(19), CONTROL_RIGHT_SHIFT_STATE},
};
// StartCtrlSMonitor stores one handle per key at the key's own index, so a fifth key without a
// fifth slot would write past PauseKeyHandles.
static_assert(ARRAY_SIZE(PAUSE_KEYS) == ARRAY_SIZE(ShellInfoObject.PauseKeyHandles));

// Moves every node of From onto the empty list To.
VOID MoveListNodes(LIST_LINK *From, LIST_LINK *To)
{
  // To is made a valid empty list first, so an empty From needs no further work. Whatever To still
  // linked is dropped, which is why it has to be empty on entry.
  ResetListHead(To);
  if (IsListEmpty(From)) {
    return;
  }
  To->ForwardLink = From->ForwardLink;
  To->BackLink = From->BackLink;
  // The first and last nodes still point at From's head and must be turned to the new one. With a
  // single node both statements change that same node. From is reset afterwards, so that two heads
  // never claim the nodes.
  To->ForwardLink->BackLink = To;
  To->BackLink->ForwardLink = To;
  ResetListHead(From);
}

BOOLEAN HasOption(UINT32 Bit)
{
  return (ShellInfoObject.ShellInitSettings.OptionBits & Bit) != 0;
}

// Clearing the pointer after the free lets tear-down and error paths call this again without a
// second free.
VOID FreeAndClear(VOID **Buffer)
{
  if (*Buffer != NULL) {
    PoolFree(*Buffer);
    *Buffer = nullptr;
  }
}

// Takes the address of a pointer of another type. The cast yields VOID **, for which the plain
// overload is preferred over the template, so the call does not recurse.
template <typename T> VOID FreeAndClear(T **Buffer)
{
  FreeAndClear(reinterpret_cast<VOID **>(Buffer));
}

// Appends Word to *Text, after one blank when *Text is not empty, in double quotes when it
// holds a blank.
EFI_STATUS AppendOptionWord(CHAR16 **Text, UINTN *Size, const CHAR16 *Word)
{
  // The joined text is split into words again when it runs, so a word with a blank needs quotes to
  // stay one word. The words a b and c, added in turn, give "a b" c.
  BOOLEAN Quote = StrStr(Word, u" ") != NULL;
  // A failure at this or a later step can leave a half-built text in *Text. TakeStartupCommand
  // drops both texts in that case.
  if (*Text != NULL && **Text != CHAR_NULL && GrowAppendString(Text, Size, u" ", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Quote && GrowAppendString(Text, Size, u"\"", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (GrowAppendString(Text, Size, Word, 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Quote && GrowAppendString(Text, Size, u"\"", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS LocateCollation(EFI_UNICODE_COLLATION_PROTOCOL **Collation)
{
  // The newer collation protocol is asked for first and the older one serves firmware without it.
  // When both are absent the caller gets the status of the second search.
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(Collation));
  if (EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, reinterpret_cast<VOID **>(Collation));
  }
  return Status;
}

// "-delay" with a following count: the count is consumed when it converts.
BOOLEAN TakeDelayCount(const CHAR16 *Word)
{
  if (Word == NULL) {
    return FALSE;
  }
  // One leading colon is skipped, so "5" and ":5" both give five seconds.
  if (*Word == u':') {
    Word++;
  }
  UINT64 Seconds = 0;
  // A word that does not convert is left to the caller, which then reads it as the next option or
  // as the start-up command.
  if (EFI_ERROR(StringToUint64(Word, &Seconds, FALSE, FALSE))) {
    return FALSE;
  }
  ShellInfoObject.ShellInitSettings.CountdownSeconds = UINTN(Seconds);
  return TRUE;
}

VOID ResetStartupText(VOID)
{
  FreeAndClear(&ShellInfoObject.ShellInitSettings.StartupCommand);
  FreeAndClear(&ShellInfoObject.ShellInitSettings.FileOptions);
}

// The first word after the options and every word after it.
EFI_STATUS TakeStartupCommand(CHAR16 **Argv, UINTN Argc, UINTN First)
{
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  UINTN CommandSize = 0;
  UINTN OptionsSize = 0;
  // A command on the line stands in for "startup.nsh". When "-startup" was given as well,
  // RunStartupScript sees both bits and runs the script instead.
  Settings.OptionBits |= SHELL_OPTION_NO_STARTUP;
  EFI_STATUS Status = AppendOptionWord(&Settings.StartupCommand, &CommandSize, Argv[First]);
  // Words from here on are not compared with the option names, so an "-exit" behind the command
  // belongs to the command and not to the shell.
  for (UINTN Index = First + 1; !EFI_ERROR(Status) && Index < Argc; Index++) {
    if (Argv[Index] != NULL) {
      Status = AppendOptionWord(&Settings.FileOptions, &OptionsSize, Argv[Index]);
    }
  }
  if (EFI_ERROR(Status)) {
    ResetStartupText();
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID PrintBanner(VOID)
{
  EFI_HII_HANDLE Hii = ShellInfoObject.ShellHiiHandle;
  // RunShell turns away levels above 3. The fallback to entry 0 keeps the index inside the table
  // whatever the setting is.
  UINTN Level = PcdShellSupportLevel < ARRAY_SIZE(SUPPORT_LEVEL_NAMES) ? PcdShellSupportLevel : 0;
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  PrintHiiMessage(0, gST->ConOut->Mode->CursorRow, nullptr, STR_VER_OUTPUT_MAIN_SHELL, Hii, SUPPORT_LEVEL_NAMES[Level],
                  Shell->MajorVersion, Shell->MinorVersion);
  PrintHiiMessage(-1, -1, nullptr, STR_VER_OUTPUT_MAIN_SUPPLIER, Hii, PcdShellVendorText);
  PrintHiiMessage(-1, -1, nullptr, STR_VER_OUTPUT_MAIN_UEFI, Hii, (gST->Hdr.Revision >> 16) & 0xFFFF,
                  gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
}

// The variables that describe this shell, made in one buffer.
EFI_STATUS StoreVersionVariables(VOID)
{
  CHAR16 *Text = (CHAR16 *)PoolAllocZeroed(SHELL_VERSION_TEXT_SIZE);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  UnicodeFormat(Text, SHELL_VERSION_TEXT_SIZE, u"%d", UINTN(PcdShellSupportLevel));
  StoreEnvVariable(u"uefishellsupport", Text, TRUE);
  UnicodeFormat(Text, SHELL_VERSION_TEXT_SIZE, u"%d.%d", Shell->MajorVersion, Shell->MinorVersion);
  StoreEnvVariable(u"uefishellversion", Text, TRUE);
  // The revision holds the major number in its upper 16 bits and the minor in its lower 16.
  // 0x00020046 splits into 2 and 70 and is stored as "2.70".
  UnicodeFormat(Text, SHELL_VERSION_TEXT_SIZE, u"%d.%d", (gST->Hdr.Revision >> 16) & 0xFFFF,
                gST->Hdr.Revision & 0xFFFF);
  // This status decides the result, and an error here ends the start-up in BringUpShell.
  EFI_STATUS Status = StoreEnvVariable(u"uefiversion", Text, TRUE);
  PoolFree(Text);
  return Status;
}

// Counts down on the cursor row; TRUE with *Key when a key ended it.
BOOLEAN CountDown(EFI_INPUT_KEY *Key)
{
  BOOLEAN KeyRead = FALSE;
  // A count of 0 skips the loop: nothing is printed and the result is FALSE. With 5 the row shows
  // 5, 4, 3, 2 and 1, one second each.
  for (UINTN Seconds = ShellInfoObject.ShellInitSettings.CountdownSeconds; Seconds > 0 && !KeyRead; Seconds--) {
    PrintHiiMessage(0, gST->ConOut->Mode->CursorRow, nullptr, STR_SHELL_STARTUP_QUESTION,
                    ShellInfoObject.ShellHiiHandle, Seconds);
    // Stall counts microseconds, so this waits one second. ReadKeyStroke does not wait for a key,
    // so the keyboard is polled once after each second, and a key pressed meanwhile is found then.
    gBS->Stall(1000000);
    if (!HasOption(SHELL_OPTION_NO_CONSOLE_IN)) {
      KeyRead = !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, Key));
    }
  }
  return KeyRead;
}

EFI_STATUS RunStartupCommand(VOID)
{
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  UINTN Size = 0;
  CHAR16 *Text = nullptr;
  // The command and its options are kept apart in the settings and joined here in a separate
  // block, so the settings stay as parsed until TearDownShell frees them.
  if (GrowAppendString(&Text, &Size, Settings.StartupCommand, 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Settings.FileOptions != NULL && (GrowAppendString(&Text, &Size, u" ", 0) == NULL ||
                                       GrowAppendString(&Text, &Size, Settings.FileOptions, 0) == NULL)) {
    FreeAndClear(&Text);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 CommandStatus = 0;
  EFI_STATUS Status = RunCommandLine(Text, &CommandStatus);
  // With "-exit" the command's result is handed on as the exit code, which RunShell reads back
  // with GetExitCode after the tear-down.
  if (HasOption(SHELL_OPTION_EXIT)) {
    RequestExit(ShellInfoObject.NewEfiShellProtocol->BatchIsActive(), CommandStatus);
  }
  PoolFree(Text);
  // An error returned here reaches PromptLoopWanted, which then does not start the prompt.
  return Status;
}

} // namespace

// Options are read up to the first word that is neither an option nor word 0; the rest is the
// start-up command. "shell.efi -nomap -delay 3 ls -b" sets the no-map, delay and no-startup bits
// and 3 seconds, with "ls" as StartupCommand and "-b" as FileOptions.
EFI_STATUS EFIAPI ParseShellOptions(VOID)
{
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = nullptr;
  EFI_STATUS Status = LocateCollation(&Collation);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  // Bits of an earlier parse are dropped first, as the loop below only adds bits.
  Settings.OptionBits &= ~OPTION_BITS_PARSED;
  Settings.CountdownSeconds = STARTUP_COUNTDOWN_DEFAULT;

  // Without a parameters protocol there are no words, and the defaults just set remain.
  CHAR16 **Argv = mShellParameters != NULL ? mShellParameters->Argv : nullptr;
  UINTN Argc = mShellParameters != NULL ? mShellParameters->Argc : 0;
  for (UINTN Index = 0; Index < Argc; Index++) {
    CHAR16 *Word = Argv[Index];
    if (Word == NULL) {
      continue;
    }
    const SHELL_OPTION_NAME *Matched = nullptr;
    for (const SHELL_OPTION_NAME &Option : ShellOptionNames) {
      // The comparison ignores case, so "-NoMap" is taken as "-nomap".
      if (Collation->StriColl(Collation, Word, const_cast<CHAR16 *>(Option.Name)) == 0) {
        Matched = &Option;
        break;
      }
    }
    if (Matched != NULL) {
      Settings.OptionBits |= Matched->Bit;
      // A count that was taken must be stepped over, or the next turn would read it as the
      // start-up command. The test against Argc covers a "-delay" that is the last word.
      if (Matched->Bit == SHELL_OPTION_DELAY && Index + 1 < Argc && TakeDelayCount(Argv[Index + 1])) {
        Index++;
      }
      continue;
    }
    // An unknown word with a dash is an error and not a command name. It is reported, and the
    // status makes BringUpShell give up.
    if (*Word == u'-') {
      PrintHiiMessage(-1, -1, nullptr, STR_SHELL_INVALID_PARAM, ShellInfoObject.ShellHiiHandle, Word);
      return EFI_INVALID_PARAMETER;
    }
    // Word 0 is normally the image's own name and is passed over, but only after the option test,
    // so an option standing there still counts.
    if (Index == 0) {
      continue;
    }
    Status = TakeStartupCommand(Argv, Argc, Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    break;
  }
  // Done after the loop, so that "-nointerrupt" overrides a "-delay" count whichever of the two
  // comes first.
  if (HasOption(SHELL_OPTION_NO_INTERRUPT)) {
    Settings.CountdownSeconds = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetImageDevicePaths(EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_DEVICE_PATH_PROTOCOL **FilePath)
{
  ASSERT(DevicePath != NULL && FilePath != NULL);
  if (DevicePath == NULL || FilePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded),
                                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePathOfDevice = nullptr;
  Status = gBS->OpenProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid,
                             reinterpret_cast<VOID **>(&DevicePathOfDevice), gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // The outputs are written only when both protocols opened; on an error they keep what they held.
  // The clones belong to the caller, and for the shell TearDownShell frees them.
  if (!EFI_ERROR(Status)) {
    *DevicePath = CloneDevicePath(DevicePathOfDevice);
    *FilePath = CloneDevicePath(Loaded->FilePath);
    gBS->CloseProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid, gImageHandle, nullptr);
  }
  gBS->CloseProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, gImageHandle, nullptr);
  return Status;
}

EFI_STATUS EFIAPI PublishBuiltInAliases(VOID)
{
  const LIST_LINK *Head = AliasListHead();
  // A failed write does not stop the walk, and an empty list also gives success.
  for (LIST_LINK *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNodeAfter(Head, Node)) {
    const ALIAS_ENTRY *Entry = BASE_CR(Node, ALIAS_ENTRY, Link);
    WriteAliasVariable(Entry->CommandString, Entry->Alias, TRUE);
  }
  return EFI_SUCCESS;
}

CHAR16 *EFIAPI LocateStartupScript(EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath, EFI_DEVICE_PATH_PROTOCOL *ImageFilePath)
{
  // GetMapFromDevicePath moves the pointer it is given along the path, so it gets a copy and
  // ImageDevicePath keeps its start.
  EFI_DEVICE_PATH_PROTOCOL *Walker = ImageDevicePath;
  const CHAR16 *Names =
      ImageDevicePath != NULL ? ShellInfoObject.NewEfiShellProtocol->GetMapFromDevicePath(&Walker) : nullptr;
  // The image's folder is the text of a file-path node; any other node (a volume file)
  // names no folder.
  BOOLEAN InFolder = ImageFilePath != NULL && DevicePathType(ImageFilePath) == MEDIA_DEVICE_PATH &&
                     DevicePathSubType(ImageFilePath) == MEDIA_FILEPATH_DP;
  // Without a mapped volume or a file-path node there is no folder to look in, and the script is
  // searched for instead. Once a folder is known, a script absent from it gives NULL and no search
  // is made.
  if (Names == NULL || !InFolder) {
    return FindFileOnPath(u"startup.nsh");
  }
  UINTN Size = 0;
  CHAR16 *Name = nullptr;
  if (GrowAppendString(&Name, &Size, Names, 0) == NULL) {
    FreeAndClear(&Name);
    return nullptr;
  }
  // A volume can have several mapped names separated by semicolons, and the first one is used.
  // "FS0:;BLK1:" becomes "FS0:".
  CHAR16 *Separator = StrStr(Name, u";");
  if (Separator != NULL) {
    *Separator = CHAR_NULL;
  }
  StoreEnvVariable(u"homefilesystem", Name, TRUE);
  // A device path node starts with 4 bytes of type, subtype and length, and the text fills the
  // rest. A node of 30 bytes holds (30 - 4) / 2 = 13 characters, terminator included.
  const UINTN FolderChars = (DevicePathNodeSize(ImageFilePath) - 4) / sizeof(CHAR16);
  const CHAR16 *ImageFolder = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(ImageFilePath) + 4);
  // A count of 0 makes GrowAppendString take the whole string, as the other calls do, so a node
  // without text must skip the append.
  BOOLEAN Built = FolderChars == 0 || GrowAppendString(&Name, &Size, ImageFolder, FolderChars) != NULL;
  if (Built) {
    // Only the image's file name goes. "FS0:\EFI\shell.efi" becomes "FS0:\EFI\", and since the
    // separator stays, "startup.nsh" can be appended directly.
    PathDropLastItem(Name);
    Built = GrowAppendString(&Name, &Size, u"startup.nsh", 0) != NULL;
  }
  if (!Built || EFI_ERROR(IsPlainFile(Name))) {
    FreeAndClear(&Name);
    return nullptr;
  }
  return Name;
}

EFI_STATUS EFIAPI RunStartupScript(EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath, EFI_DEVICE_PATH_PROTOCOL *ImageFilePath)
{
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  // A start-up command runs at once, without the countdown. "-startup" takes precedence over it.
  if (!HasOption(SHELL_OPTION_STARTUP) && Settings.StartupCommand != NULL) {
    return RunStartupCommand();
  }
  // Masking both bits and comparing with one tests for "-nostartup" alone. With both bits set the
  // script still runs.
  if ((Settings.OptionBits & (SHELL_OPTION_STARTUP | SHELL_OPTION_NO_STARTUP)) == SHELL_OPTION_NO_STARTUP ||
      PcdShellSupportLevel == 0) {
    return EFI_SUCCESS;
  }

  // The cursor is hidden while the countdown rewrites its row, and shown again before any of the
  // returns below.
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  EFI_INPUT_KEY Key = {};
  BOOLEAN KeyRead = CountDown(&Key);
  PrintHiiMessage(-1, -1, nullptr, STR_SHELL_CRLF, ShellInfoObject.ShellHiiHandle);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  // Only Escape skips the script. Any other key just ends the countdown early, and the script
  // starts at once.
  if (KeyRead && Key.ScanCode == SCAN_ESCAPE && Key.UnicodeChar == CHAR_NULL) {
    return EFI_SUCCESS;
  }

  CHAR16 *Script = LocateStartupScript(ImageDevicePath, ImageFilePath);
  if (Script == NULL) {
    return EFI_SUCCESS;
  }
  // The script gets its full name where one can be made, else the name as found. That name also
  // serves as its command line.
  CHAR16 *FullName = MakeFullPath(Script);
  CHAR16 *Name = FullName != NULL ? FullName : Script;
  EFI_STATUS Status = RunScriptByName(Name, nullptr, Name, ShellInfoObject.NewShellParametersProtocol);
  FreeAndClear(&FullName);
  PoolFree(Script);
  return Status;
}

EFI_STATUS EFIAPI PromptAndRunOneLine(VOID)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, UINTN(ConOut->Mode->Mode), &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The line may be as long as one screen: 80 columns by 25 rows give 2000 characters, or 4000
  // bytes.
  UINTN BufferSize = Columns * Rows * sizeof(CHAR16);
  CHAR16 *Line = (CHAR16 *)PoolAllocZeroed(BufferSize);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Buffers queued during this line are freed right after it.
  LIST_LINK SetAside;
  ResetListHead(&SetAside);
  // Buffers queued before this line are parked on a local list, out of reach of the FreeBufferList
  // call below. They may still be in use by whoever queued them.
  MoveListNodes(&ShellInfoObject.DeferredFreeList, &SetAside);

  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  const CHAR16 *CurDir = Shell->GetEnv(u"cwd");
  ConOut->SetCursorPosition(ConOut, 0, UINTN(ConOut->Mode->CursorRow));
  if (CurDir != NULL && StrLen(CurDir) >= 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_CURDIR_PROMPT, ShellInfoObject.ShellHiiHandle, CurDir);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_PROMPT, ShellInfoObject.ShellHiiHandle);
  }

  // One character is held back for the terminator, so 4000 bytes allow a read of 3998.
  UINTN ReadSize = BufferSize - sizeof(CHAR16);
  Status = Shell->ReadFile(ShellInfoObject.NewShellParametersProtocol->StdIn, &ReadSize, Line);
  if (!EFI_ERROR(Status)) {
    // Checking a signalled event also clears it. A break pressed while the line was being typed
    // therefore does not stop the command that is about to run.
    gBS->CheckEvent(Shell->ExecutionBreak);
    Line[ReadSize / sizeof(CHAR16)] = CHAR_NULL;
    Status = RunCommandLine(Line, nullptr);
  }

  FreeBufferList(&ShellInfoObject.DeferredFreeList);
  // This must follow the free: MoveListNodes resets its target, and nodes still queued there would
  // be lost.
  MoveListNodes(&SetAside, &ShellInfoObject.DeferredFreeList);
  PoolFree(Line);
  return Status;
}

EFI_STATUS EFIAPI StartCtrlSMonitor(VOID)
{
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  EFI_STATUS Status =
      gBS->OpenProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, reinterpret_cast<VOID **>(&InputEx),
                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // A console without the extended input protocol only loses the pause keys. The user is told, and
  // the start-up goes on.
  if (EFI_ERROR(Status) || InputEx == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_NO_IN_EX, ShellInfoObject.ShellHiiHandle);
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE(PAUSE_KEYS); Index++) {
    // Scan code and toggle state stay zero, so the character and the shift state alone describe
    // the key.
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = PAUSE_KEYS[Index].Char;
    Key.KeyState.KeyShiftState = PAUSE_KEYS[Index].ShiftState;
    Status = InputEx->RegisterKeyNotify(InputEx, &Key, ShellKeyNotify, &ShellInfoObject.PauseKeyHandles[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

namespace {

// Start-up steps 9 to 21 of a running shell; the caller tears down whatever exists.
EFI_STATUS BringUpShell(VOID)
{
  EFI_STATUS Status =
      InstallParametersProtocol(&ShellInfoObject.NewShellParametersProtocol, &ShellInfoObject.RootShellInstance);
  ASSERT_EFI_ERROR(Status);
  ASSERT(ShellInfoObject.NewShellParametersProtocol != NULL);
  // ASSERT can compile to nothing, so this test is what stops the start-up in such a build. The
  // steps below call through both protocols and cannot do without them.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InstallShellProtocol(&ShellInfoObject.NewEfiShellProtocol);
  ASSERT_EFI_ERROR(Status);
  ASSERT(ShellInfoObject.NewEfiShellProtocol != NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);
  Status = InitEnvList();
  ASSERT_EFI_ERROR(Status);

  // Parsed before the steps that follow, because the variables, banner, mappings list and key
  // monitors depend on the option bits.
  Status = ParseShellOptions();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (PcdShellSupportLevel != 0) {
    CreateInitialMappings();
  }
  StoreEnvVariable(u"nonesting", HasOption(SHELL_OPTION_NO_NEST) ? u"True" : u"False", TRUE);
  Status = GetImageDevicePaths(&ShellInfoObject.ImageDevicePath, &ShellInfoObject.ImageFilePath);
  ASSERT_EFI_ERROR(Status);

  if (!HasOption(SHELL_OPTION_NO_VERSION)) {
    PrintBanner();
  }
  if (PcdShellSupportLevel >= 2 && !HasOption(SHELL_OPTION_NO_MAP)) {
    // A writable array, because RunCommandLine takes a CHAR16 * and a string literal is constant.
    CHAR16 MapCommand[] = u"map";
    RunCommandLine(MapCommand, nullptr);
  }
  PublishBuiltInAliases();
  const CHAR16 *Profiles = GetProfileList();
  if (Profiles != NULL) {
    StoreEnvVariable(u"profiles", Profiles, TRUE);
  }
  Status = StoreVersionVariables();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!HasOption(SHELL_OPTION_NO_INTERRUPT)) {
    Status = StartCtrlCMonitor();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!HasOption(SHELL_OPTION_NO_CONSOLE_IN)) {
    Status = StartCtrlSMonitor();
  }
  // With "-noconsolein" this is still the success of an earlier step.
  return Status;
}

BOOLEAN PromptLoopWanted(EFI_STATUS StartupStatus)
{
  // A shell started for one command, one told to exit, one whose start-up failed and one without
  // console input have no use for a prompt.
  if (HasOption(SHELL_OPTION_EXIT) || IsExitRequested() || EFI_ERROR(StartupStatus) ||
      HasOption(SHELL_OPTION_NO_CONSOLE_IN)) {
    return FALSE;
  }
  return PcdShellSupportLevel >= 3 || PcdShellPromptBelowLevel3;
}

VOID RunPromptLoop(VOID)
{
  do {
    if (!IsListEmpty(&ShellInfoObject.DeferredFreeList)) {
      FreeBufferList(&ShellInfoObject.DeferredFreeList);
    }
    // Paging, output and the row count are set afresh for each line, so what the last command
    // changed does not carry over.
    ShellInfoObject.PageBreakEnabled = PcdShellPageBreakDefault;
    ShellInfoObject.ConsoleInfo->OutputEnabled = TRUE;
    ShellInfoObject.ConsoleInfo->PageRowCount = 0;
    // The status is dropped on purpose of the loop: a failing line leads to the next prompt, and
    // an exit request alone ends it.
    PromptAndRunOneLine();
  } while (!IsExitRequested());
}

// Runs the start-up command or script and the prompt, with console input read from the
// NUL file when the shell was asked not to read the console.
EFI_STATUS RunShellSession(VOID)
{
  // Both console fields are saved before CreateFileConsoleIn, which gets the address of the handle
  // field and may change it.
  EFI_HANDLE SavedInHandle = gST->ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedIn = gST->ConIn;
  FILE_CONSOLE_IN *NulInput = nullptr;
  if (HasOption(SHELL_OPTION_NO_CONSOLE_IN)) {
    NulInput = CreateFileConsoleIn(reinterpret_cast<SHELL_FILE_HANDLE>(&NulFile), &gST->ConsoleInHandle);
    if (NulInput != NULL) {
      gST->ConIn = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(NulInput);
      // The table header's CRC covers the console pointers, so it is recomputed after each change
      // to them, here and on the way back.
      RefreshSystemTableCrc();
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (PcdShellSupportLevel != 0) {
    Status = RunStartupScript(ShellInfoObject.ImageDevicePath, ShellInfoObject.ImageFilePath);
  }
  if (PromptLoopWanted(Status)) {
    RunPromptLoop();
  }
  if (NulInput != NULL) {
    CloseFileConsoleIn(NulInput);
    gST->ConsoleInHandle = SavedInHandle;
    gST->ConIn = SavedIn;
    RefreshSystemTableCrc();
  }
  return Status;
}

VOID FreeSplitList(VOID)
{
  LIST_LINK *Head = &ShellInfoObject.SplitList.Link;
  while (!IsListEmpty(Head)) {
    LIST_LINK *Node = GetFirstNode(Head);
    // The link lies inside the block, so the node is taken off the list before the block is freed.
    // The head itself is part of ShellInfoObject and stays.
    UnlinkNode(Node);
    PoolFree(BASE_CR(Node, SPLIT_LIST, Link));
  }
  ResetListHead(Head);
}

// Also runs after a start that failed half way: protocols, string handle and logger are tested
// before use and cleared after it.
VOID TearDownShell(VOID)
{
  FreeAndClear(&ShellInfoObject.ImageDevicePath);
  FreeAndClear(&ShellInfoObject.ImageFilePath);
  if (ShellInfoObject.NewShellParametersProtocol != NULL) {
    RemoveParametersProtocol(ShellInfoObject.NewShellParametersProtocol);
    ShellInfoObject.NewShellParametersProtocol = nullptr;
  }
  if (ShellInfoObject.NewEfiShellProtocol != NULL) {
    // Asked through the protocol, hence before its removal. Only the root shell deletes "cwd"; a
    // nested one leaves it for the shell around it.
    if (ShellInfoObject.NewEfiShellProtocol->IsRootShell()) {
      StoreEnvVariable(u"cwd", nullptr, TRUE);
    }
    RemoveShellProtocol();
    ShellInfoObject.NewEfiShellProtocol = nullptr;
  }
  FreeBufferList(&ShellInfoObject.DeferredFreeList);
  FreeSplitList();
  ResetStartupText();
  if (ShellInfoObject.ShellHiiHandle != NULL) {
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    ShellInfoObject.ShellHiiHandle = nullptr;
  }
  FreeBufferList(&ShellInfoObject.LineHistory);
  if (ShellInfoObject.ConsoleInfo != NULL) {
    // The logger still needs its record to take itself out, so the free comes second.
    UninstallConsoleLogger(ShellInfoObject.ConsoleInfo);
    FreeAndClear(&ShellInfoObject.ConsoleInfo);
  }
  ResetEnvList();
}

} // namespace

EFI_STATUS EFIAPI RunShell(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  if (PcdShellSupportLevel > 3) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = gST->ConOut->ClearScreen(gST->ConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // From here on the lists are valid and empty, which TearDownShell relies on. The returns before
  // the logger is installed have nothing to undo.
  ResetShellInfo();
  ASSERT(ShellInfoObject.LogScreenCount >= 3);
  if (PcdShellFeatureSettingA || !PcdShellFeatureSettingB || PcdShellFeatureSettingC) {
    return EFI_UNSUPPORTED;
  }
  // A timeout of 0 turns the watchdog off. Firmware arms it when it starts a boot option, and it
  // would otherwise reset the machine under a waiting prompt.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  Status = InstallConsoleLogger(ShellInfoObject.LogScreenCount, &ShellInfoObject.ConsoleInfo);
  if (!EFI_ERROR(Status)) {
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, ImageHandle, ShellStrings, nullptr);
    // Without the string package no message could be printed, so the start-up is not tried.
    Status = ShellInfoObject.ShellHiiHandle == NULL ? EFI_NOT_STARTED : BringUpShell();
  }
  if (!EFI_ERROR(Status)) {
    Status = RunShellSession();
  }
  TearDownShell();
  // A requested exit takes precedence over Status: the caller then gets the code given with the
  // request.
  if (IsExitRequested()) {
    return EFI_STATUS(GetExitCode());
  }
  return Status;
}

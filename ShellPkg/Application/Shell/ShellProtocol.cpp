// The shell protocol record and its members for the environment, aliases, mappings,
// current directories, help, device names and GUID names; installation in place of
// outer shells and the break and pause keys.
#include "ShellProtocol.h"
#include "ShellEnvVar.h"
#include "ShellManParser.h"
#include "Redirection.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ComponentName2.h>

// The initializer is positional, so the entries must keep the member order of EFI_SHELL_PROTOCOL.
// The nullptr is ExecutionBreak, which InstallShellProtocol creates and RemoveShellProtocol
// closes. The write slot holds WriteFileNotingFailure instead of WriteFile, so failed writes made
// through the protocol are noted.
EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    Execute,
    GetEnv,
    SetEnv,
    GetAlias,
    SetAlias,
    GetHelpText,
    GetDevicePathFromMap,
    GetMapFromDevicePath,
    GetDevicePathFromFilePath,
    GetFilePathFromDevicePath,
    SetMap,
    GetCurDir,
    SetCurDir,
    OpenFileList,
    FreeFileList,
    RemoveDupInFileList,
    BatchIsActive,
    IsRootShell,
    EnablePageBreak,
    DisablePageBreak,
    GetPageBreak,
    GetDeviceName,
    GetFileInfo,
    SetFileInfo,
    OpenFileByName,
    CloseFile,
    CreateFile,
    ReadFile,
    WriteFileNotingFailure,
    DeleteFile,
    DeleteFileByName,
    GetFilePosition,
    SetFilePosition,
    FlushFile,
    FindFiles,
    FindFilesInDir,
    GetFileSize,
    OpenRoot,
    OpenRootByHandle,
    nullptr,
    EFI_SHELL_MAJOR_VERSION,
    EFI_SHELL_MINOR_VERSION,
    RegisterGuidName,
    GetGuidName,
    GetGuidFromName,
    GetEnvEx,
};

namespace {

// Variables only the shell itself writes.
constexpr const CHAR16 *mReadOnlyEnvNames[] = {
    u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion",
};
// This name is read-only only while the no-nesting option is off; see IsReadOnlyEnvName.
constexpr const CHAR16 *mNoNestingName = u"nonesting";

// Counted in bytes, as GetNextVariableName does: 128 bytes hold 64 characters with the terminator.
constexpr UINTN kInitialNameBufferSize = 128;

// The keys that stop a command (Ctrl-C) and pause output (Ctrl-S), with either Ctrl.
constexpr UINT32 kLeftCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightCtrl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
// Control characters are numbered by their letter: C is the 3rd letter and S the 19th.
constexpr CHAR16 kCtrlCChar = 3;
constexpr CHAR16 kCtrlSChar = 19;

// One key registration. A console may report Ctrl-C as the letter 'c' or as control character 3,
// and with the left or the right Ctrl, which makes four combinations.
struct BREAK_KEY {
  CHAR16 Char;
  UINT32 ShiftState;
};
constexpr BREAK_KEY mBreakKeys[] = {
    {u'c', kLeftCtrl},
    {u'c', kRightCtrl},
    {kCtrlCChar, kLeftCtrl},
    {kCtrlCChar, kRightCtrl},
};
// StartCtrlCMonitor stores the handle of key N in BreakKeyHandles[N], so both arrays need the same
// length. RemoveShellProtocol walks them with a literal 4, which has to follow any change here.
static_assert(sizeof(mBreakKeys) / sizeof(mBreakKeys[0]) == sizeof(ShellInfoObject.BreakKeyHandles) / sizeof(VOID *),
              "one handle per break key");

// Neither form has runtime access, so these variables are out of reach once boot services end.
// Non-volatile ones survive a reset.
UINT32 EnvAttributes(BOOLEAN Volatile)
{
  return Volatile ? EFI_VARIABLE_BOOTSERVICE_ACCESS : (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

// The size includes the terminator. The copy belongs to the caller, and NULL means that memory ran
// out.
CHAR16 *CopyText(const CHAR16 *Text)
{
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

// The length test keeps an empty text from being indexed at Length - 1, which would wrap around.
BOOLEAN EndsWithColon(const CHAR16 *Text)
{
  UINTN Length = StrLen(Text);
  return Length > 0 && Text[Length - 1] == u':';
}

// The characters up to and including the first ':'; 0 when there is none.
UINTN MapNameLength(const CHAR16 *Text)
{
  // For "fs0:\efi" the ':' is at index 3 and the result is 4, so Text + 4 is the path behind the
  // mapping name.
  for (UINTN Index = 0; Text[Index] != CHAR_NULL; Index++) {
    if (Text[Index] == u':') {
      return Index + 1;
    }
  }
  return 0;
}

// A pool copy of the first Length characters of Text.
CHAR16 *CopyPrefix(const CHAR16 *Text, UINTN Length)
{
  // The extra zeroed character is the terminator: the first 4 characters of "fs0:\efi" become
  // "fs0:" in a block of 5.
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Copy == NULL) {
    return nullptr;
  }
  CopyBuffer(Copy, Text, Length * sizeof(CHAR16));
  return Copy;
}

// A stored variable's data in a new zero-terminated buffer, and its attributes.
EFI_STATUS ReadVariableText(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, CHAR16 **Value,
                            UINTN *DataSize)
{
  *Value = nullptr;
  UINTN Size = 0;
  // A zero-size read of a variable with data must fail with EFI_BUFFER_TOO_SMALL. Should it
  // succeed, there is no data, and that is reported as EFI_NOT_FOUND.
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // WriteEnvValue stores values without a terminator, so one more zeroed character is allocated to
  // end the text.
  POOL_GUARD<CHAR16> Buffer((CHAR16 *)PoolAllocZeroed(Size + sizeof(CHAR16)));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, Guid, Attributes, &Size, Buffer.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Value = Buffer.Release();
  // This is the size as stored, without the added terminator, so that the same bytes can be
  // written back later.
  if (DataSize != NULL) {
    *DataSize = Size;
  }
  return EFI_SUCCESS;
}

// Every name of the in-memory environment, each terminated, then an empty string.
CHAR16 *ListEnvNames(VOID)
{
  // Checked once; both walks then follow the links.
  ASSERT(InternalBaseLibIsListValid(&gShellEnvVarList));
  // The first walk adds up the space. The initial 4 bytes leave room for the closing empty string,
  // also when the list is empty. The names "cwd" and "path" need 4 + 8 + 10 = 22 bytes.
  UINTN Size = sizeof(UINT32);
  for (LIST_LINK *Link = gShellEnvVarList.ForwardLink; Link != &gShellEnvVarList; Link = Link->ForwardLink) {
    Size += StrSize(BASE_CR(Link, ENV_VARIABLE_NODE, Link)->Key);
  }
  CHAR16 *Names = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
  if (Names == NULL) {
    return nullptr;
  }
  // The second walk copies each name with its terminator and steps just past it. The untouched
  // zeroes at the end form the empty string that closes the list, so the list must not change
  // between the walks.
  CHAR16 *Next = Names;
  for (LIST_LINK *Link = gShellEnvVarList.ForwardLink; Link != &gShellEnvVarList; Link = Link->ForwardLink) {
    const CHAR16 *Key = BASE_CR(Link, ENV_VARIABLE_NODE, Link)->Key;
    CopyBuffer(Next, Key, StrSize(Key));
    Next += StrLen(Key) + 1;
  }
  return Names;
}

// The stored form of one shell variable, kept to put back after a failed write.
typedef struct {
  // NULL means that nothing was stored under the name, and putting back then means deleting.
  CHAR16 *Value;
  // Bytes as stored, without the terminator that ReadVariableText adds.
  UINTN Size;
  UINT32 Attributes;
} STORED_ENV_VALUE;

// The terminator is left out of the store: "abc" takes 6 bytes there, while the list entry gets
// the full 8.
EFI_STATUS WriteEnvValue(const CHAR16 *Name, const CHAR16 *Value, UINT32 Attributes)
{
  return gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Attributes, StrLen(Value) * sizeof(CHAR16),
                          const_cast<CHAR16 *>(Value));
}

// Puts a saved stored value back (or removes the variable when there was none).
VOID PutBackStoredValue(const CHAR16 *Name, const STORED_ENV_VALUE *Old)
{
  // Zero attributes and zero size delete a variable. The callers already have an error to report,
  // so a failure in here is only asserted.
  EFI_STATUS Status;
  if (Old->Value == NULL) {
    Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
  } else {
    Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, Old->Attributes, Old->Size, Old->Value);
  }
  // Deleting a name that never reached the store gives EFI_NOT_FOUND, which is the wanted state.
  if (Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;
  }
  ASSERT_EFI_ERROR(Status);
}

// Writes a non-empty value; the stored variable and the list keep their old value when
// any step fails.
EFI_STATUS StoreNonEmptyValue(const CHAR16 *Name, const CHAR16 *Value, UINT32 Attributes)
{
  STORED_ENV_VALUE Old = {};
  // The old value is read before anything is changed. EFI_NOT_FOUND leaves Old.Value NULL, the
  // mark for a new variable; any other error returns with the store and the list untouched.
  EFI_STATUS Status = ReadVariableText(Name, &gShellEnvironmentVendorGuid, &Old.Attributes, &Old.Value, &Old.Size);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  POOL_GUARD<CHAR16> OldValue(Old.Value);
  // A variable cannot change its attributes in place: it is removed first.
  if (OldValue && Old.Attributes != Attributes) {
    // SetVariable refuses to write an existing variable with other attributes, for example when a
    // volatile variable is to become non-volatile.
    Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = WriteEnvValue(Name, Value, Attributes);
  if (!EFI_ERROR(Status)) {
    // The list follows only after the store has accepted the value, so a refused write never shows
    // up in the list.
    Status = StoreEnvListEntry(Name, Value, StrSize(Value), Attributes);
  }
  if (EFI_ERROR(Status)) {
    PutBackStoredValue(Name, &Old);
  }
  return Status;
}

// LocateDevicePath finds the handle whose path covers the longest leading part of DevicePath and
// moves Walk to the first node behind that part. Remaining therefore points into the caller's path
// and must not be freed. The cast only suits the parameter type; what moves is the local pointer.
EFI_STATUS LocateHandleOnPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *Handle,
                              EFI_DEVICE_PATH_PROTOCOL **Remaining)
{
  if (DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_STATUS Status = gBS->LocateDevicePath(Protocol, &Walk, Handle);
  if (Remaining != NULL) {
    *Remaining = Walk;
  }
  return Status;
}

// Appends one file-path node's name to *Text with one '\' between parts.
EFI_STATUS AppendPathName(CHAR16 **Text, UINTN *Size, const CHAR16 *Name)
{
  UINTN Length = StrLen(*Text);
  // A separator is added when neither side brings one: "fs0:" and "efi" give "fs0:\efi", and
  // "fs0:" with "\efi" gives the same text.
  BOOLEAN Separator = !(Length > 0 && (*Text)[Length - 1] == u'\\') && Name[0] != u'\\';
  if (Separator && GrowAppendString(Text, Size, u"\\", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return GrowAppendString(Text, Size, Name, 0) == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Subtype numbers are reused by the different node types, so both fields have to match.
BOOLEAN IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP;
}

// The mapping name followed by the names of the file-path nodes from Rest on.
CHAR16 *FilePathText(const CHAR16 *MapName, const EFI_DEVICE_PATH_PROTOCOL *Rest)
{
  UINTN Size = 0;
  CHAR16 *Text = nullptr;
  GrowAppendString(&Text, &Size, MapName, 0);
  // With the mapping "fs0:" and nodes named "\efi" and "shell.efi" the text grows to
  // "fs0:\efi\shell.efi". The caller frees it.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; Text != NULL && !IsDevicePathEnd(Node);
       Node = StepDevicePathNode(Node)) {
    // A node of another kind has no file name, so the whole conversion is given up instead of
    // returning part of a path.
    if (!IsFilePathNode(Node) ||
        EFI_ERROR(AppendPathName(&Text, &Size, reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node)->PathName))) {
      PoolFree(Text);
      return nullptr;
    }
  }
  return Text;
}

// This releases the entry with all it owns. A caller that still needs to know whether it was the
// current mapping must find out beforehand, as SetMap does.
VOID FreeMapListEntry(MAP_ENTRY *Entry)
{
  UnlinkNode(&Entry->Link);
  VOID *const Owned[] = {Entry->DevicePath, Entry->MapName, Entry->CurrentDirectoryPath};
  for (VOID *Block : Owned) {
    if (Block != NULL) {
      PoolFree(Block);
    }
  }
  // Without this the global pointer would keep referring to freed memory.
  if (gCurrentMapping == Entry) {
    gCurrentMapping = nullptr;
  }
  PoolFree(Entry);
}

// "\efi\" becomes "\efi", and the root "\" becomes an empty text. A stored directory thus has no
// '\' at its end, and GetDevicePathFromFilePath adds one before it joins a file name.
VOID DropTrailingBackslash(CHAR16 *Path)
{
  UINTN Length = StrLen(Path);
  if (Length > 0 && Path[Length - 1] == u'\\') {
    Path[Length - 1] = CHAR_NULL;
  }
}

// Sets the entry's directory from a text without a mapping name.
EFI_STATUS ReplaceCurrentDirectory(MAP_ENTRY *Entry, const CHAR16 *Prefix, const CHAR16 *Dir)
{
  // The new text is made before the old one is freed, so running out of memory leaves the entry's
  // directory as it was. With the prefix "\" and the directory "efi\boot\", the text starts as
  // "\efi\boot\" and its last '\' is then dropped.
  CHAR16 *Path = AppendFormat(nullptr, u"%s%s", Prefix, Dir);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Path);
  DropTrailingBackslash(Path);
  if (Entry->CurrentDirectoryPath != NULL) {
    PoolFree(Entry->CurrentDirectoryPath);
  }
  Entry->CurrentDirectoryPath = Path;
  return EFI_SUCCESS;
}

// Text may name a mapping, as in "fs1:\efi", and that mapping then becomes the current one.
// Without a name the current mapping is used, and EFI_NOT_FOUND tells that there is none.
EFI_STATUS SetCurDirOfCurrentMapping(CHAR16 *Text)
{
  UINTN NameLength = MapNameLength(Text);
  MAP_ENTRY *Entry = gCurrentMapping;
  if (NameLength > 0) {
    POOL_GUARD<CHAR16> Name(CopyPrefix(Text, NameLength));
    if (!Name) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entry = FindMapByName(Name.Get());
  }
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  gCurrentMapping = Entry;
  // A text that is only the mapping name keeps that mapping's directory.
  if (NameLength == 0 || Text[NameLength] != CHAR_NULL) {
    // For "fs1:\efi" NameLength is 4 and only "\efi" is stored, because the mapping name is kept
    // in the entry.
    return ReplaceCurrentDirectory(Entry, u"", Text + NameLength);
  }
  return EFI_SUCCESS;
}

// FileSystem already chooses the mapping, so a second mapping name inside Text is refused. This
// way of setting a directory does not switch the current mapping.
EFI_STATUS SetCurDirOfMapping(const CHAR16 *FileSystem, const CHAR16 *Text, MAP_ENTRY **Entry)
{
  if (MapNameLength(Text) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Entry = FindMapByName(FileSystem);
  if (*Entry == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The prefix roots the directory: "efi" is stored as "\efi".
  return ReplaceCurrentDirectory(*Entry, u"\\", Text);
}

EFI_STATUS StoreCwdOf(const MAP_ENTRY *Entry)
{
  // "fs0:" and "\efi" give "fs0:\efi". An entry that never had a directory set counts as being at
  // its root.
  POOL_GUARD<CHAR16> Cwd(AppendFormat(nullptr, u"%s%s", Entry->MapName,
                                      Entry->CurrentDirectoryPath == NULL ? u"" : Entry->CurrentDirectoryPath));
  if (!Cwd) {
    return EFI_OUT_OF_RESOURCES;
  }
  // SetEnv would refuse "cwd" as read-only, so the value goes through StoreEnvVariable. It is
  // volatile and does not outlive a reset.
  return StoreEnvVariable(u"cwd", Cwd.Get(), TRUE);
}

BOOLEAN EndsWithEfi(const CHAR16 *Command)
{
  constexpr const CHAR16 *Extension = u".efi";
  UINTN Length = StrLen(Command);
  // Five characters are the least that leave a name in front of the extension, so ".efi" alone
  // does not count.
  if (Length < 5) {
    return FALSE;
  }
  // Only ASCII capitals are folded: the tail ".EFI" of "LS.EFI" is compared as ".efi" and matches.
  const CHAR16 *Tail = Command + Length - 4;
  for (UINTN Index = 0; Index < 4; Index++) {
    CHAR16 Char = Tail[Index];
    if (Char >= u'A' && Char <= u'Z') {
      Char = static_cast<CHAR16>(Char - u'A' + u'a');
    }
    if (Char != Extension[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// A controller name from the component-name protocols of Driver, in the best language.
CHAR16 *ControllerNameFrom(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language)
{
  // The newer protocol is asked first. Both have the same member layout and differ in the language
  // code format they use, so one pointer type serves for either.
  constexpr const EFI_GUID *Protocols[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  for (const EFI_GUID *Protocol : Protocols) {
    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
    EFI_STATUS Status = gBS->OpenProtocol(Driver, Protocol, reinterpret_cast<VOID **>(&ComponentName), gImageHandle,
                                          nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(Status) || ComponentName == NULL) {
      // A driver without this protocol may still carry the other one.
      continue;
    }
    POOL_GUARD<CHAR8> BestLanguage(BestDriverLanguage(ComponentName->SupportedLanguages, Language, FALSE));
    CHAR16 *Name = nullptr;
    Status = ComponentName->GetControllerName(ComponentName, Controller, Child, BestLanguage.Get(), &Name);
    if (!EFI_ERROR(Status) && Name != NULL) {
      // The string belongs to the driver and must not be freed; GetDeviceName copies it before
      // giving it out.
      return Name;
    }
  }
  return nullptr;
}

// The first name that a driver managing Controller gives (for Child when not NULL).
CHAR16 *NameFromManagingDrivers(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language)
{
  UINTN Count = 0;
  EFI_HANDLE *Drivers = nullptr;
  // The filter returns the drivers that manage Controller in a new array, which the guard frees.
  // The names found do not depend on that array.
  if (EFI_ERROR(
          FilterHandlesByRelation(nullptr, Controller, REL_DRIVER_BINDING | REL_DEVICE_DRIVER, &Count, &Drivers))) {
    return nullptr;
  }
  POOL_GUARD<EFI_HANDLE> Held(Drivers);
  CHAR16 *Name = nullptr;
  for (UINTN Index = 0; Index < Count && Name == NULL; Index++) {
    Name = ControllerNameFrom(Drivers[Index], Controller, Child, Language);
  }
  return Name;
}

CHAR16 *ComponentNameOfDevice(EFI_HANDLE Device, const CHAR8 *Language)
{
  // The device is first treated as a controller of its own. If no driver names it that way, it is
  // looked up as a child: the drivers of each parent are asked for the name of the parent's child
  // Device.
  CHAR16 *Name = NameFromManagingDrivers(Device, nullptr, Language);
  if (Name != NULL) {
    return Name;
  }
  UINTN Count = 0;
  EFI_HANDLE *Parents = nullptr;
  if (EFI_ERROR(FilterHandlesByRelation(nullptr, Device, REL_PARENT, &Count, &Parents))) {
    return nullptr;
  }
  POOL_GUARD<EFI_HANDLE> Held(Parents);
  for (UINTN Index = 0; Index < Count && Name == NULL; Index++) {
    Name = NameFromManagingDrivers(Parents[Index], Device, Language);
  }
  return Name;
}

// NULL means that the console has no extended input, and both callers check for it before they
// handle key registrations.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConsoleInputEx(VOID)
{
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  if (gST->ConsoleInHandle == NULL ||
      EFI_ERROR(gBS->OpenProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                  reinterpret_cast<VOID **>(&InputEx), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return InputEx;
}

// The whole state must match, so Ctrl held together with another shift key is not taken as Ctrl.
BOOLEAN IsCtrlShift(UINT32 ShiftState)
{
  return ShiftState == kLeftCtrl || ShiftState == kRightCtrl;
}

EFI_STATUS SignalBreak(VOID)
{
  // The event exists only between InstallShellProtocol and RemoveShellProtocol, while key
  // callbacks may stay registered a little longer.
  if (ShellProtocolInstance.ExecutionBreak == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gBS->SignalEvent(ShellProtocolInstance.ExecutionBreak);
}

// Replaces the instance on every handle that carries one, recording what it replaced.
EFI_STATUS ReplaceOuterShells(EFI_HANDLE *Handles, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SHELL_PROTOCOL *Old = nullptr;
    // A handle whose instance cannot be opened is passed over and keeps what it has.
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gEfiShellProtocolGuid, reinterpret_cast<VOID **>(&Old),
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    // The record is allocated before the handle is changed, so no replacement can happen that
    // could not be undone later.
    OLD_SHELL_NODE *Node = static_cast<OLD_SHELL_NODE *>(PoolAllocZeroed(sizeof(OLD_SHELL_NODE)));
    if (Node == NULL) {
      // Handles already replaced get their old instances back, since the installation as a whole
      // has failed.
      RestoreShellProtocols();
      return EFI_OUT_OF_RESOURCES;
    }
    Node->Interface = Old;
    Node->Handle = Handles[Index];
    if (EFI_ERROR(
            gBS->ReinstallProtocolInterface(Handles[Index], &gEfiShellProtocolGuid, Old, &ShellProtocolInstance))) {
      // Nothing was replaced on this handle, so it must not enter the list that
      // RestoreShellProtocols works through.
      PoolFree(Node);
      continue;
    }
    InsertAtListTail(&ShellInfoObject.OldShellList, &Node->Link);
  }
  return EFI_SUCCESS;
}

} // namespace

// Environment.

BOOLEAN EFIAPI IsReadOnlyEnvName(const CHAR16 *Name)
{
  if (Name == NULL) {
    return FALSE;
  }
  for (const CHAR16 *ReadOnly : mReadOnlyEnvNames) {
    if (StrCompare(Name, ReadOnly) == 0) {
      return TRUE;
    }
  }
  // "nonesting" can be set by users only when the shell runs with SHELL_OPTION_NO_NEST. This test
  // binds SetEnv; StoreEnvVariable does not make it.
  return (ShellInfoObject.ShellInitSettings.OptionBits & SHELL_OPTION_NO_NEST) == 0 &&
         StrCompare(Name, mNoNestingName) == 0;
}

const CHAR16 *EFIAPI GetEnv(const CHAR16 *Name)
{
  return GetEnvEx(Name, nullptr);
}

// The returned text belongs to the free queue, and callers must not free it. A NULL name asks for
// the list of all names in the in-memory environment.
const CHAR16 *EFIAPI GetEnvEx(const CHAR16 *Name, UINT32 *Attributes)
{
  if (Name == NULL) {
    return static_cast<const CHAR16 *>(QueueBufferToFree(ListEnvNames()));
  }
  CHAR16 *Value = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = FindEnvListEntry(Name, &Value, &Size, Attributes);
  if (EFI_ERROR(Status)) {
    // A name the list does not know is looked for in the variable store. The value read here is
    // returned even if the following reload of the list fails.
    if (EFI_ERROR(ReadVariableText(Name, &gShellEnvironmentVendorGuid, Attributes, &Value, nullptr))) {
      return nullptr;
    }
    // Someone wrote the store behind the list's back: take the store as it is now.
    ResetEnvList();
    Status = InitEnvList();
    ASSERT_EFI_ERROR(Status);
  }
  // Until the queue has accepted the buffer it still belongs to this function, which then has to
  // free it.
  if (QueueBufferToFree(Value) == NULL) {
    PoolFree(Value);
    return nullptr;
  }
  return Value;
}

// This is the entry for users of the protocol, so it refuses the read-only names. The shell's own
// writes call StoreEnvVariable directly.
EFI_STATUS EFIAPI SetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile)
{
  if (Name == NULL || Name[0] == CHAR_NULL || IsReadOnlyEnvName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreEnvVariable(Name, Value, Volatile);
}

EFI_STATUS EFIAPI StoreEnvVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile)
{
  if (Name == NULL || Name[0] == CHAR_NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL or empty value deletes the variable, so an environment variable never holds an empty
  // text through this path.
  if (Value != NULL && Value[0] != CHAR_NULL) {
    return StoreNonEmptyValue(Name, Value, EnvAttributes(Volatile));
  }
  EFI_STATUS Status = gRT->SetVariable(Name, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
  // The list entry goes only when the store has removed its variable, which keeps the two in step.
  // Deleting an unknown name returns the error of SetVariable.
  if (!EFI_ERROR(Status)) {
    DropEnvListEntry(Name);
  }
  return Status;
}

// Aliases.

VOID EFIAPI LowerCaseAscii(CHAR16 *Text)
{
  // Alias names are lowered on writing and on lookup, so "LS" and "ls" mean the same alias.
  // Characters outside A to Z stay as they are, and NULL is accepted.
  for (; Text != NULL && *Text != CHAR_NULL; Text++) {
    if (*Text >= u'A' && *Text <= u'Z') {
      *Text = static_cast<CHAR16>(*Text - u'A' + u'a');
    }
  }
}

namespace {

// Appends "Name;" to *List; a list grown on the way is a new block, which the guard then
// holds.
BOOLEAN AppendAliasName(POOL_GUARD<CHAR16> *List, UINTN *ListSize, const CHAR16 *Name)
{
  CHAR16 *Text = List->Get();
  // ListSize is the size of the block in bytes and goes with the list from call to call. Two names
  // give "ls;dir;", with a ';' after the last one too.
  const BOOLEAN Appended =
      GrowAppendString(&Text, ListSize, Name, 0) != NULL && GrowAppendString(&Text, ListSize, u";", 0) != NULL;
  if (Text != List->Get()) {
    // The reallocation freed the block held.
    List->Release();
    List->Reset(Text);
  }
  return Appended;
}

} // namespace

CHAR16 *EFIAPI ListAliasNames(VOID)
{
  UINTN NameBufferSize = kInitialNameBufferSize;
  POOL_GUARD<CHAR16> Name((CHAR16 *)PoolAllocZeroed(NameBufferSize));
  UINTN ListSize = sizeof(CHAR16);
  POOL_GUARD<CHAR16> List((CHAR16 *)PoolAllocZeroed(ListSize));
  // The list starts as one zeroed character, so a board without aliases gives an empty text. NULL
  // is kept for failures.
  if (!Name || !List) {
    return nullptr;
  }
  EFI_GUID Guid = {};
  while (TRUE) {
    // The call overwrites Size, so it has to be set to the real buffer size on each pass.
    UINTN Size = NameBufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // At least doubling keeps the number of reallocations low: with 128 bytes a request for 130
      // gives 256, and one for 300 gives 300.
      UINTN NewSize = Size > NameBufferSize * 2 ? Size : NameBufferSize * 2;
      if (!Name.Grow(NameBufferSize, NewSize)) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        NameBufferSize = NewSize;
        // The name in the buffer is the position of the walk, so the same step is repeated with
        // the larger buffer.
        continue;
      }
    }
    // This is the regular end of the walk, not an error.
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    // The walk passes the variables of every vendor, and only those under the alias GUID are
    // aliases.
    if (!EFI_ERROR(Status) && CompareGuid(&Guid, &gShellAliasVendorGuid) &&
        !AppendAliasName(&List, &ListSize, Name.Get())) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
  }
  // Ownership passes to the caller; GetAlias puts the text into the free queue.
  return List.Release();
}

const CHAR16 *EFIAPI GetAlias(const CHAR16 *Alias, BOOLEAN *Volatile)
{
  CHAR16 *Result = nullptr;
  if (Alias == NULL) {
    Result = ListAliasNames();
  } else {
    POOL_GUARD<CHAR16> Name(CopyText(Alias));
    if (!Name) {
      return nullptr;
    }
    LowerCaseAscii(Name.Get());
    UINT32 Attributes = 0;
    EFI_STATUS Status = ReadVariableText(Name.Get(), &gShellAliasVendorGuid, &Attributes, &Result, nullptr);
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    // There is no stored flag for this: an alias is volatile exactly when its variable lacks the
    // non-volatile attribute.
    if (Volatile != NULL) {
      *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 ? TRUE : FALSE;
    }
  }
  // The guard frees the text if the queue refuses it. After success Release leaves the queue as
  // the only owner.
  POOL_GUARD<CHAR16> Queued(Result);
  if (!Queued || QueueBufferToFree(Result) == NULL) {
    return nullptr;
  }
  return Queued.Release();
}

// The variable is named after the alias and holds the command. With a NULL Alias, Command is
// itself the name of the alias to delete. This function does not test for built-in aliases;
// SetAlias does so first.
EFI_STATUS EFIAPI WriteAliasVariable(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile)
{
  const CHAR16 *Named = Alias != NULL ? Alias : Command;
  if (Named == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_GUARD<CHAR16> Name(CopyText(Named));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  LowerCaseAscii(Name.Get());
  if (Alias == NULL) {
    return gRT->SetVariable(Name.Get(), &gShellAliasVendorGuid, 0, 0, nullptr);
  }
  // StrSize stores the terminator too, unlike the values of environment variables.
  return gRT->SetVariable(Name.Get(), &gShellAliasVendorGuid, EnvAttributes(Volatile), StrSize(Command),
                          const_cast<CHAR16 *>(Command));
}

EFI_STATUS EFIAPI SetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile)
{
  const CHAR16 *Named = Alias != NULL ? Alias : Command;
  if (Named == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Built-in aliases can be neither redefined nor deleted. With a NULL Alias the name under test
  // is Command, the alias to be removed.
  if (IsBuiltInAlias(Named)) {
    return EFI_ACCESS_DENIED;
  }
  if (Command == NULL || Command[0] == CHAR_NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Replace && GetAlias(Command, nullptr) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  return WriteAliasVariable(Command, Alias, Volatile);
}

// Mappings.

BOOLEAN EFIAPI PathHasBlockIo(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  // The lookup accepts a handle that covers only the leading part of the path, so a file's path
  // counts when its device has Block I/O.
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(LocateHandleOnPath(&gEfiBlockIoProtocolGuid, DevicePath, &Handle, nullptr));
}

BOOLEAN EFIAPI PathHasFileSystem(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(LocateHandleOnPath(&gEfiSimpleFileSystemProtocolGuid, DevicePath, &Handle, nullptr));
}

const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap(const CHAR16 *Mapping)
{
  if (Mapping == NULL) {
    return nullptr;
  }
  // The ':' is optional here: "fs0" and "fs0:" both look up "fs0:".
  POOL_GUARD<CHAR16> Name(AppendFormat(nullptr, EndsWithColon(Mapping) ? u"%s" : u"%s:", Mapping));
  if (!Name) {
    return nullptr;
  }
  const MAP_ENTRY *Entry = FindMapByName(Name.Get());
  // The path is still owned by the map entry. It must not be freed or changed, and it is valid
  // only as long as the mapping exists.
  return Entry == NULL ? nullptr : Entry->DevicePath;
}

namespace {

// Well-formed paths of the same bytes, which have the same text.
BOOLEAN IsSamePathBytes(const EFI_DEVICE_PATH_PROTOCOL *EntryPath, const EFI_DEVICE_PATH_PROTOCOL *Given,
                        UINTN GivenSize)
{
  // Size 0 stands for a path that could not be measured. Equal sizes are required before the bytes
  // are compared, so neither path is read beyond its end.
  return GivenSize != 0 && DevicePathByteSize(EntryPath) == GivenSize &&
         CompareBuffer(EntryPath, Given, GivenSize) == 0;
}

// DevicePathTextKey of Given: that of an entry with its bytes, else made from its text.
UINT32 GivenPathKey(const EFI_DEVICE_PATH_PROTOCOL *Given, UINTN GivenSize)
{
  // Making the text of a path is the costly part, so a key already held by an entry with the same
  // bytes is used first. A key of 0 means that the entry has none.
  FOR_EACH_LINK_CHECKED(Link, &gMapList) {
    const MAP_ENTRY *Entry = BASE_CR(Link, MAP_ENTRY, Link);
    if (Entry->PathTextKey != 0 && IsSamePathBytes(Entry->DevicePath, Given, GivenSize)) {
      return Entry->PathTextKey;
    }
  }
  return DevicePathTextKey(Given);
}

// GetMapFromDevicePath's names in a buffer the caller frees; a path with the bytes of an
// entry's needs no text.
CHAR16 *MapNamesOfDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  if (DevicePath == NULL || *DevicePath == NULL) {
    return nullptr;
  }
  UINTN Size = 0;
  CHAR16 *Names = nullptr;
  const UINTN GivenSize = DevicePathByteSize(*DevicePath);
  // The key is worked out at most once, and only when an entry with different bytes turns up.
  BOOLEAN HaveKey = FALSE;
  UINT32 Key = 0;
  FOR_EACH_LINK_CHECKED(Link, &gMapList) {
    const MAP_ENTRY *Entry = BASE_CR(Link, MAP_ENTRY, Link);
    if (!IsSamePathBytes(Entry->DevicePath, *DevicePath, GivenSize)) {
      // Entries whose text key differs cannot compare equal; the others are compared.
      if (!HaveKey) {
        Key = GivenPathKey(*DevicePath, GivenSize);
        HaveKey = TRUE;
      }
      // Keys decide only when both are known. Equal keys are no proof of equal paths, so those
      // entries go on to the full text comparison.
      if (Key != 0 && Entry->PathTextKey != 0 && Entry->PathTextKey != Key) {
        continue;
      }
      const EFI_DEVICE_PATH_PROTOCOL *EntryPath = Entry->DevicePath;
      const EFI_DEVICE_PATH_PROTOCOL *Given = *DevicePath;
      if (CompareDevicePathText(&EntryPath, &Given) != 0) {
        continue;
      }
    }
    // All mappings of the path are collected, with ';' between them but not at the end: "fs0:" and
    // "blk0:" give "fs0:;blk0:".
    if ((Names != NULL && GrowAppendString(&Names, &Size, u";", 0) == NULL) ||
        GrowAppendString(&Names, &Size, Entry->MapName, 0) == NULL) {
      // A failed first append leaves nothing to free.
      if (Names != NULL) {
        PoolFree(Names);
      }
      return nullptr;
    }
  }
  if (Names == NULL) {
    return nullptr;
  }
  // On a match the caller's pointer is moved to the end of the path, and an end node is written
  // there. The path must therefore be writable memory. Without a match, pointer and path stay
  // unchanged.
  while (!IsEndTypeNode(*DevicePath)) {
    *DevicePath = StepDevicePathNode(*DevicePath);
  }
  WriteEndNode(*DevicePath);
  return Names;
}

} // namespace

const CHAR16 *EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  // The names go into the free queue, so callers of this member must not free them.
  CHAR16 *Names = MapNamesOfDevicePath(DevicePath);
  if (Names != NULL && QueueBufferToFree(Names) == NULL) {
    PoolFree(Names);
    return nullptr;
  }
  return Names;
}

// Unlike the names from GetMapFromDevicePath, this text is not queued: the caller has to free it.
CHAR16 *EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if (EFI_ERROR(LocateHandleOnPath(&gEfiSimpleFileSystemProtocolGuid, Path, &Handle, &Rest))) {
    return nullptr;
  }
  FOR_EACH_LINK_CHECKED(Link, &gMapList) {
    const MAP_ENTRY *Entry = BASE_CR(Link, MAP_ENTRY, Link);
    EFI_HANDLE EntryHandle = nullptr;
    // Mappings are compared by file system handle and not by path, and the first one in the list
    // that leads to the same handle supplies the name. Rest holds the nodes behind the file
    // system, which become the file part.
    if (EFI_ERROR(LocateHandleOnPath(&gEfiSimpleFileSystemProtocolGuid, Entry->DevicePath, &EntryHandle, nullptr)) ||
        EntryHandle != Handle) {
      continue;
    }
    return FilePathText(Entry->MapName, Rest);
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath(const CHAR16 *Path)
{
  if (Path == NULL) {
    return nullptr;
  }
  UINTN NameLength = MapNameLength(Path);
  // A path without a mapping name is completed from the current directory: with "fs0:\efi"
  // current, "a.txt" becomes "fs0:\efi\a.txt".
  if (NameLength == 0) {
    const CHAR16 *Cwd = GetCurDir(nullptr);
    if (Cwd == NULL) {
      return nullptr;
    }
    POOL_GUARD<CHAR16> Full(AppendFormat(nullptr, u"%s\\", Cwd));
    if (!Full) {
      return nullptr;
    }
    if (Path[0] == u'\\') {
      // A leading '\' means the root of the current volume, so the directories are taken off the
      // prefix one by one. Path then skips its own '\', as the prefix already brings one.
      while (PathDropLastItem(Full.Get())) {
      }
      Path++;
    }
    POOL_GUARD<CHAR16> Joined(AppendFormat(Full.Get(), u"%s", Path));
    // The joined text must have a mapping name, which sends the nested call past this branch. The
    // recursion is therefore at most one level deep.
    if (!Joined || MapNameLength(Joined.Get()) == 0) {
      return nullptr;
    }
    return GetDevicePathFromFilePath(Joined.Get());
  }
  POOL_GUARD<CHAR16> MapName(CopyPrefix(Path, NameLength));
  if (!MapName) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *MapPath = GetDevicePathFromMap(MapName.Get());
  // The entry owns its path, so the lookup works on a copy.
  POOL_GUARD<EFI_DEVICE_PATH_PROTOCOL> Copy(MapPath == NULL ? nullptr : CloneDevicePath(MapPath));
  if (!Copy) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(LocateHandleOnPath(&gEfiSimpleFileSystemProtocolGuid, Copy.Get(), &Handle, nullptr))) {
    return nullptr;
  }
  // Only the part behind the mapping name goes into the file path: "\efi\a.txt" for
  // "fs0:\efi\a.txt".
  return BuildFileDevicePath(Handle, Path + NameLength);
}

EFI_STATUS EFIAPI SetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping)
{
  // The ':' is required here, whereas GetDevicePathFromMap adds a missing one.
  if (Mapping == NULL || !EndsWithColon(Mapping)) {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL path deletes the mapping; the replacement below uses the same branch for the old entry.
  if (DevicePath == NULL) {
    if (IsListEmpty(&gMapList)) {
      return EFI_NOT_FOUND;
    }
    MAP_ENTRY *Entry = FindMapByName(Mapping);
    if (Entry == NULL) {
      return EFI_NOT_FOUND;
    }
    FreeMapListEntry(Entry);
    return EFI_SUCCESS;
  }
  // Only devices that can be read as a file system or as blocks may get a mapping. The test comes
  // before the old entry is removed, so a refused path costs nothing.
  if (!PathHasFileSystem(DevicePath) && !PathHasBlockIo(DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }
  const MAP_ENTRY *Old = FindMapByName(Mapping);
  // This has to be noted before the removal, which frees the entry and clears gCurrentMapping.
  const BOOLEAN WasCurrent = Old != NULL && Old == gCurrentMapping;
  // EFI_NOT_FOUND just means that the name is new.
  EFI_STATUS Status = SetMap(nullptr, Mapping);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  Status = AddMapEntry(Mapping, DevicePath, 0, FALSE);
  // The new entry is another block of memory, so the current mapping is looked up again by name.
  if (!EFI_ERROR(Status) && WasCurrent) {
    gCurrentMapping = FindMapByName(Mapping);
  }
  return Status;
}

// Current directories.

const CHAR16 *EFIAPI GetCurDir(const CHAR16 *FileSystemMapping)
{
  if (IsListEmpty(&gMapList)) {
    return nullptr;
  }
  // NULL asks for the shell's current directory, which is the "cwd" variable. A named mapping has
  // its own directory, current or not.
  if (FileSystemMapping == NULL) {
    return GetEnv(u"cwd");
  }
  const MAP_ENTRY *Entry = FindMapByName(FileSystemMapping);
  if (Entry == NULL) {
    return nullptr;
  }
  POOL_GUARD<CHAR16> Text(AppendFormat(nullptr, u"%s%s", Entry->MapName,
                                       Entry->CurrentDirectoryPath == NULL ? u"" : Entry->CurrentDirectoryPath));
  // The queue becomes the owner; if it refuses, the guard frees the text.
  if (!Text || QueueBufferToFree(Text.Get()) == NULL) {
    return nullptr;
  }
  return Text.Release();
}

const CHAR16 *EFIAPI PeekCurDir(VOID)
{
  if (IsListEmpty(&gMapList)) {
    return nullptr;
  }
  return PeekEnvListEntry(u"cwd", nullptr);
}

EFI_STATUS EFIAPI SetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir)
{
  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsListEmpty(&gMapList)) {
    return EFI_NOT_FOUND;
  }
  // Normalizing edits the text in place, so it is done on a copy of the caller's string.
  POOL_GUARD<CHAR16> Text(CopyText(Dir));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Text.Get());
  MAP_ENTRY *Entry = nullptr;
  EFI_STATUS Status;
  if (FileSystem == NULL) {
    Status = SetCurDirOfCurrentMapping(Text.Get());
    // This is read after the call, which may have made another mapping the current one.
    Entry = gCurrentMapping;
  } else {
    Status = SetCurDirOfMapping(FileSystem, Text.Get(), &Entry);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // "cwd" describes only the current mapping. With fs0: current, setting "efi" for "fs1:" changes
  // the entry of fs1: and leaves "cwd" alone.
  if (Entry == gCurrentMapping) {
    return StoreCwdOf(Entry);
  }
  return EFI_SUCCESS;
}

// Help, state and devices.

EFI_STATUS EFIAPI GetHelpText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText)
{
  if (Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A command with a registered manual file is looked up there; any other one is taken as an
  // application with a manual named after it.
  const CHAR16 *ManFileName = GetCommandManFileName(Command);
  if (ManFileName != NULL) {
    return GetManPageText(ManFileName, Command, Sections, nullptr, HelpText);
  }
  POOL_GUARD<CHAR16> Name(CopyText(Command));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EndsWithEfi(Name.Get())) {
    // "tool.efi" is cut to "tool". EndsWithEfi requires at least five characters, so the remaining
    // name is never empty.
    Name[StrLen(Name.Get()) - 4] = CHAR_NULL;
  }
  return GetManPageText(Name.Get(), Name.Get(), Sections, nullptr, HelpText);
}

BOOLEAN EFIAPI BatchIsActive(VOID)
{
  return CurrentScript() != NULL;
}

BOOLEAN EFIAPI IsRootShell(VOID)
{
  return ShellInfoObject.RootShellInstance;
}

VOID EFIAPI EnablePageBreak(VOID)
{
  ShellInfoObject.PageBreakEnabled = TRUE;
}

VOID EFIAPI DisablePageBreak(VOID)
{
  ShellInfoObject.PageBreakEnabled = FALSE;
}

BOOLEAN EFIAPI GetPageBreak(VOID)
{
  return ShellInfoObject.PageBreakEnabled;
}

EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, const CHAR8 *Language,
                                CHAR16 **BestDeviceName)
{
  // At least one known flag is needed. With both set, the component name comes first and the
  // device path is the fallback. The caller frees the name.
  constexpr EFI_SHELL_DEVICE_NAME_FLAGS Known = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  if (DeviceHandle == NULL || BestDeviceName == NULL || (Flags & Known) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = nullptr;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    CHAR16 *Name = ComponentNameOfDevice(DeviceHandle, Language);
    if (Name != NULL) {
      *BestDeviceName = CopyText(Name);
      // The driver keeps its own string, so the caller gets a copy that it can free.
      return *BestDeviceName == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        DevicePath == NULL) {
      return EFI_NOT_FOUND;
    }
    *BestDeviceName = DevicePathAsText(DevicePath, TRUE, TRUE);
    return *BestDeviceName == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The status is passed on unchanged; the failure is only noted as well, for output whose writer
// does not check the result.
EFI_STATUS EFIAPI WriteFileNotingFailure(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer)
{
  EFI_STATUS Status = WriteFile(FileHandle, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    NoteFailedOutputWrite(FileHandle, Status);
  }
  return Status;
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The record is dropped while the handle is still open, so no entry is left for a handle that is
  // already closed.
  ForgetOpenFile(FileHandle);
  return ReleaseFileHandle(AsFileProtocol(FileHandle));
}

EFI_STATUS EFIAPI OpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  // The device path is required as well as the file system, because the mapping names are found
  // through it.
  if (DeviceHandle == NULL ||
      EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                  reinterpret_cast<VOID **>(&FileSystem), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The lookup writes an end node into the path it is given: not into the handle's own.
  POOL_GUARD<EFI_DEVICE_PATH_PROTOCOL> Copy(CloneDevicePath(DevicePath));
  if (!Copy) {
    Root->Close(Root);
    return EFI_OUT_OF_RESOURCES;
  }
  // The lookup moves this pointer, while the guard needs the start of the block to free it.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Copy.Get();
  POOL_GUARD<CHAR16> MapNames(MapNamesOfDevicePath(&Walk));
  // A root without mapping names is handed out unrecorded. If there are names, failing to record
  // them fails the open, and the root is closed again.
  const BOOLEAN Recorded = !MapNames || RecordOpenFile(Root, MapNames.Get()) != NULL;
  if (!Recorded) {
    Root->Close(Root);
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  EFI_HANDLE Handle = nullptr;
  // The path may go on behind the file system, for example to a file; the root of that volume is
  // opened all the same.
  if (EFI_ERROR(LocateHandleOnPath(&gEfiSimpleFileSystemProtocolGuid, DevicePath, &Handle, nullptr))) {
    return EFI_NOT_FOUND;
  }
  return OpenRootByHandle(Handle, FileHandle);
}

EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName)
{
  return AddRegisteredGuidName(Guid, GuidName, nullptr);
}

EFI_STATUS EFIAPI GetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName)
{
  if (Guid == NULL || GuidName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_GUARD<CHAR16> Name(GuidToName(Guid, nullptr));
  // An empty name is treated like a missing one.
  if (!Name || Name[0] == CHAR_NULL) {
    return EFI_NOT_FOUND;
  }
  if (QueueBufferToFree(Name.Get()) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *GuidName = Name.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid)
{
  if (GuidName == NULL || Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Found = nullptr;
  EFI_STATUS Status = NameToGuid(GuidName, nullptr, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AssignGuid(Guid, Found);
  return EFI_SUCCESS;
}

// Installation, removal and the break keys.

EFI_STATUS EFIAPI InstallShellProtocol(EFI_SHELL_PROTOCOL **NewShell)
{
  if (NewShell == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The list head must be valid before ReplaceOuterShells adds to it or RestoreShellProtocols
  // tests it.
  ResetListHead(&ShellInfoObject.OldShellList);
  // An event of type 0 has no callback. It is merely signalled by SignalBreak and has to be
  // checked by whoever wants to stop.
  EFI_STATUS Status = gBS->CreateEvent(0, 0, nullptr, nullptr, &ShellProtocolInstance.ExecutionBreak);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiShellProtocolGuid, nullptr, &Count, &Handles);
  if (Status == EFI_NOT_FOUND) {
    // The first shell on the board: variables kept aside for an application's run of a
    // shell that is gone (the board stopped meanwhile) come back now. A failure keeps
    // them aside for the next start.
    RecoverEnvBackup();
    // The install call takes a pointer to the handle, so it gets a local copy and not the global.
    EFI_HANDLE Image = gImageHandle;
    Status =
        gBS->InstallProtocolInterface(&Image, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &ShellProtocolInstance);
  } else if (!EFI_ERROR(Status)) {
    // With outer shells present, the instance takes their place on their own handles, and nothing
    // is installed on this image.
    Status = ReplaceOuterShells(Handles, Count);
    PoolFree(Handles);
  }
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(ShellProtocolInstance.ExecutionBreak);
    // Clearing the pointer makes SignalBreak and StartCtrlCMonitor report EFI_UNSUPPORTED instead
    // of using a closed event.
    ShellProtocolInstance.ExecutionBreak = nullptr;
    return Status;
  }
  *NewShell = &ShellProtocolInstance;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RestoreShellProtocols(VOID)
{
  LIST_LINK *Old = &ShellInfoObject.OldShellList;
  // An empty list means that no outer shell was replaced, so the instance is on this image's own
  // handle.
  if (IsListEmpty(Old)) {
    return gBS->UninstallProtocolInterface(gImageHandle, &gEfiShellProtocolGuid, &ShellProtocolInstance);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  while (!IsListEmpty(Old)) {
    OLD_SHELL_NODE *Node = BASE_CR(GetFirstNode(Old), OLD_SHELL_NODE, Link);
    EFI_STATUS Reinstalled =
        gBS->ReinstallProtocolInterface(Node->Handle, &gEfiShellProtocolGuid, &ShellProtocolInstance, Node->Interface);
    // A failure does not stop the loop, so the other handles still get their instances back. The
    // last error is the one returned.
    if (EFI_ERROR(Reinstalled)) {
      Status = Reinstalled;
    }
    UnlinkNode(&Node->Link);
    PoolFree(Node);
  }
  return Status;
}

EFI_STATUS EFIAPI RemoveShellProtocol(VOID)
{
  EFI_STATUS Status = RestoreShellProtocols();
  if (ShellProtocolInstance.ExecutionBreak != NULL) {
    gBS->CloseEvent(ShellProtocolInstance.ExecutionBreak);
    // The key callbacks are still registered at this point, and a Ctrl-C arriving now must find no
    // event.
    ShellProtocolInstance.ExecutionBreak = nullptr;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
  if (InputEx == NULL) {
    return EFI_UNSUPPORTED;
  }
  VOID **const HandleSets[] = {ShellInfoObject.BreakKeyHandles, ShellInfoObject.PauseKeyHandles};
  for (VOID **Handles : HandleSets) {
    for (UINTN Index = 0; Index < 4; Index++) {
      // Slots that were never registered are NULL. Clearing the others keeps a second call from
      // unregistering them again.
      if (Handles[Index] != NULL) {
        InputEx->UnregisterKeyNotify(InputEx, Handles[Index]);
        Handles[Index] = nullptr;
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI StartCtrlCMonitor(VOID)
{
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
  // Without extended input the shell still runs, only without break keys, so the user gets a
  // message and the start goes on.
  if (InputEx == NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_SHELL_NO_IN_EX, ShellInfoObject.ShellHiiHandle);
    return EFI_SUCCESS;
  }
  // InstallShellProtocol must have run before, as the keys would otherwise have no event to
  // signal.
  if (ShellProtocolInstance.ExecutionBreak == NULL) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < sizeof(mBreakKeys) / sizeof(mBreakKeys[0]); Index++) {
    EFI_KEY_DATA KeyData = {};
    KeyData.Key.UnicodeChar = mBreakKeys[Index].Char;
    KeyData.KeyState.KeyShiftState = mBreakKeys[Index].ShiftState;
    EFI_STATUS Status =
        InputEx->RegisterKeyNotify(InputEx, &KeyData, ShellKeyNotify, &ShellInfoObject.BreakKeyHandles[Index]);
    // Keys registered so far stay in BreakKeyHandles, where RemoveShellProtocol finds them.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData)
{
  if (KeyData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 Char = KeyData->Key.UnicodeChar;
  const BOOLEAN Ctrl = IsCtrlShift(KeyData->KeyState.KeyShiftState);
  // Control character 3 is a break in any shift state, while the plain letter counts only with
  // Ctrl; otherwise typing a 'c' would stop commands.
  if (Char == kCtrlCChar || (Char == u'c' && Ctrl)) {
    return SignalBreak();
  }
  if ((Char == u's' || Char == kCtrlSChar) && Ctrl) {
    // The callback only sets the flag and returns at once; it does no waiting itself.
    ShellInfoObject.OutputPaused = TRUE;
  }
  return EFI_SUCCESS;
}

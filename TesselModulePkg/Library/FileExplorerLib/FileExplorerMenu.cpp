// The file explorer's entries: the volumes, a directory's listing and the directory the
// page shows.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "FileExplorer.h"

// Builds and owns the list of entries that the page shows, either the volumes or one directory's
// contents, and opens the directories behind them. ListFileSystems and ListDirectory append
// entries to gFileExplorerMenu and store the count at the end, so the menu must be empty when they
// start. A volume entry owns its open root, whereas a listing entry borrows the handle kept in
// gListedDirectory, which therefore has to stay open while its entries are in use. The head is
// linked to itself here, which makes the list empty before any initialization runs.
FILE_MENU gFileExplorerMenu = {FILE_MENU_SIGNATURE, {&gFileExplorerMenu.Head, &gFileExplorerMenu.Head}, 0};
// All fields null means that no directory is listed, as while the page shows volumes.
LISTED_DIRECTORY gListedDirectory = {};

FILE_MENU_ENTRY *NewMenuEntry()
{
  // Zeroed, like the context below, so that DestroyMenuEntry can release an entry at any stage of
  // its filling by testing for null.
  auto *Entry = (FILE_MENU_ENTRY *)PoolAllocZeroed(sizeof(FILE_MENU_ENTRY));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->Context = (FILE_ENTRY_CONTEXT *)PoolAllocZeroed(sizeof(FILE_ENTRY_CONTEXT));
  if (Entry->Context == nullptr) {
    PoolFree(Entry);
    return nullptr;
  }
  Entry->Signature = FILE_MENU_ENTRY_SIGNATURE;
  return Entry;
}

VOID DestroyMenuEntry(FILE_MENU_ENTRY *Entry)
{
  FILE_ENTRY_CONTEXT *Context = Entry->Context;
  // Only a volume's root belongs to its entry. The handle in a listing entry is shared by the
  // whole listing, and ForgetListedDirectory closes it once.
  if (Context->IsRoot && Context->FileHandle != nullptr) {
    Context->FileHandle->Close(Context->FileHandle);
  }
  if (Context->DevicePath != nullptr) {
    PoolFree(Context->DevicePath);
  }
  if (Context->FileName != nullptr) {
    PoolFree(Context->FileName);
  }
  PoolFree(Context);
  if (Entry->DisplayString != nullptr) {
    PoolFree(Entry->DisplayString);
  }
  if (Entry->HelpString != nullptr) {
    PoolFree(Entry->HelpString);
  }
  PoolFree(Entry);
}

VOID FreeMenuEntries(FILE_MENU *Menu)
{
  while (!IsListEmpty(&Menu->Head)) {
    LIST_LINK *Link = GetFirstNode(&Menu->Head);
    // Unlinked first because the link lies inside the entry that is about to be freed. BASE_CR
    // steps back from the link to the start of its entry.
    UnlinkNode(Link);
    DestroyMenuEntry(BASE_CR(Link, FILE_MENU_ENTRY, Link));
  }
  Menu->MenuNumber = 0;
}

FILE_MENU_ENTRY *MenuEntryAt(FILE_MENU *Menu, UINTN Index)
{
  // The count is tested before the walk, and the head again after it, so a count larger than the
  // list still yields null instead of the head taken for an entry.
  if (Index >= Menu->MenuNumber) {
    return nullptr;
  }
  LIST_LINK *Link = GetFirstNode(&Menu->Head);
  for (UINTN Step = 0; Step < Index && !IsHeadNode(&Menu->Head, Link); Step++) {
    Link = GetNodeAfter(&Menu->Head, Link);
  }
  if (IsHeadNode(&Menu->Head, Link)) {
    return nullptr;
  }
  return BASE_CR(Link, FILE_MENU_ENTRY, Link);
}

EFI_FILE_PROTOCOL *OpenVolumeRoot(EFI_HANDLE Volume)
{
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return nullptr;
  }
  // The caller owns the open root and has to close it.
  return Root;
}

VOID *QueryFileInfo(EFI_FILE_PROTOCOL *File, const EFI_GUID *InformationType)
{
  UINTN Size = 0;
  // The first call passes no buffer and is expected to fail with the needed size; any other answer
  // means that the information is not available. The second call fills a buffer of just that size,
  // which the caller frees.
  if (File->GetInfo(File, InformationType, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *Info = PoolAllocZeroed(Size);
  if (Info == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(File->GetInfo(File, InformationType, &Size, Info))) {
    PoolFree(Info);
    return nullptr;
  }
  return Info;
}

namespace {

EFI_STATUS AddEntryString(FILE_MENU_ENTRY *Entry)
{
  Entry->DisplayStringToken = StoreHiiString(gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString, nullptr);
  // A token of 0 is no string id, so the entry could not be shown on the page.
  return Entry->DisplayStringToken == 0 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Counts in the caller's variable; MenuNumber is set only when the listing ends, whether it
// succeeds or fails.
VOID AppendEntry(FILE_MENU_ENTRY *Entry, UINTN *Count)
{
  InsertAtListTail(&gFileExplorerMenu.Head, &Entry->Link);
  (*Count)++;
}

// "<label>, [<device path>]" of a volume whose root is open.
EFI_STATUS DescribeVolume(FILE_MENU_ENTRY *Entry)
{
  FILE_ENTRY_CONTEXT *Context = Entry->Context;
  // The help text is optional: if it is null, the display text gets empty brackets. The three
  // texts tested below are required.
  Entry->HelpString = DevicePathDisplayText(GetHandleDevicePath(Context->DeviceHandle));
  Context->FileName = DuplicateText(u"\\");
  Context->DevicePath = BuildFileDevicePath(Context->DeviceHandle, u"\\");
  Context->IsDir = TRUE;
  Context->IsRoot = TRUE;
  Entry->DisplayString = (CHAR16 *)PoolAllocZeroed(kVolumeDisplaySize);
  if (Context->FileName == nullptr || Context->DevicePath == nullptr || Entry->DisplayString == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Label = (CHAR16 *)QueryFileInfo(Context->FileHandle, &gEfiFileSystemVolumeLabelInfoIdGuid);
  const CHAR16 *LabelText = u"NO FILE SYSTEM INFO";
  // Tells two cases apart: the label could not be read at all, or it was read and is empty.
  if (Label != nullptr) {
    LabelText = Label[0] == 0 ? u"NO VOLUME LABEL" : Label;
  }
  // A label "DATA" on a path shown as "X" becomes "DATA, [X]". The output is limited to 480 bytes,
  // which is 240 characters with the terminator.
  UnicodeFormat(Entry->DisplayString, kVolumeDisplaySize, u"%s, [%s]", LabelText,
                Entry->HelpString != nullptr ? Entry->HelpString : u"");
  if (Label != nullptr) {
    PoolFree(Label);
  }
  return AddEntryString(Entry);
}

// An entry for the directory entry Info of the listed directory.
EFI_STATUS AddListingEntry(const EFI_FILE_INFO *Info, EFI_FILE_PROTOCOL *Directory, const CHAR16 *PathText,
                           EFI_HANDLE Volume, UINTN *Count)
{
  FILE_MENU_ENTRY *Entry = NewMenuEntry();
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FILE_ENTRY_CONTEXT *Context = Entry->Context;
  Context->DeviceHandle = Volume;
  // Borrowed from the caller; with IsRoot false, DestroyMenuEntry leaves it open.
  Context->FileHandle = Directory;
  Context->IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  Context->IsRoot = FALSE;
  Context->FileName = JoinPathText(PathText, Info->FileName);
  if (Context->FileName != nullptr) {
    Context->DevicePath = BuildFileDevicePath(Volume, Context->FileName);
  }
  if (Context->IsDir) {
    // StrSize counts bytes with the terminator, and two more characters make room for the
    // brackets: "bin" takes 8 + 4 = 12 bytes, exactly "<bin>" and its terminator.
    const UINTN Size = StrSize(Info->FileName) + 2 * sizeof(CHAR16);
    Entry->DisplayString = (CHAR16 *)PoolAllocZeroed(Size);
    if (Entry->DisplayString != nullptr) {
      UnicodeFormat(Entry->DisplayString, Size, u"<%s>", Info->FileName);
    }
  } else {
    Entry->DisplayString = DuplicateText(Info->FileName);
  }
  // The allocations above are checked together here. The entry is not in the list yet, so
  // FreeMenuEntries would not find it and it has to be destroyed on the spot.
  if (Context->FileName == nullptr || Context->DevicePath == nullptr || Entry->DisplayString == nullptr ||
      EFI_ERROR(AddEntryString(Entry))) {
    DestroyMenuEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  AppendEntry(Entry, Count);
  return EFI_SUCCESS;
}

// One pass over the directory: its subdirectories, or its files that pass the filter.
EFI_STATUS ListDirectoryPass(EFI_FILE_PROTOCOL *Directory, const CHAR16 *PathText, EFI_HANDLE Volume,
                             BOOLEAN Directories, EFI_FILE_INFO *Info, UINTN *Count)
{
  // Back to the first entry, since the pass before has read the directory to its end.
  EFI_STATUS Status = Directory->SetPosition(Directory, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  while (TRUE) {
    // Set anew for each read, because Read replaces it with the number of bytes returned; a
    // returned size of 0 marks the end of the directory.
    UINTN Size = kDirectoryEntryBufferSize;
    ZeroBuffer(Info, kDirectoryEntryBufferSize);
    Status = Directory->Read(Directory, &Size, Info);
    if (EFI_ERROR(Status)) {
      // A listing that misses entries it could not read is no listing.
      return Status;
    }
    if (Size == 0) {
      return EFI_SUCCESS;
    }
    const BOOLEAN IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    // The type filter applies to files alone; subdirectories are kept whatever their name, so that
    // the user can still move through them.
    if (IsDir != Directories || (!IsDir && !IsWantedFileType(Info->FileName, gFileExplorerPrivate.FileType))) {
      continue;
    }
    Status = AddListingEntry(Info, Directory, PathText, Volume, Count);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

} // namespace

EFI_STATUS ListFileSystems()
{
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &HandleCount, &Handles);
  // Finding no file system is not an error here: the menu stays empty and the call succeeds.
  if (EFI_ERROR(Status)) {
    HandleCount = 0;
    Handles = nullptr;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    FILE_MENU_ENTRY *Entry = NewMenuEntry();
    if (Entry == nullptr) {
      PoolFree(Handles);
      // Entries appended so far stay in the list, and the count is made to match them; PickFile
      // frees them when it ends.
      gFileExplorerMenu.MenuNumber = Count;
      return EFI_OUT_OF_RESOURCES;
    }
    Entry->Context->DeviceHandle = Handles[Index];
    Entry->Context->FileHandle = OpenVolumeRoot(Handles[Index]);
    // A volume that cannot be opened, such as a drive without a medium, is left out and the others
    // are still listed.
    if (Entry->Context->FileHandle == nullptr) {
      DestroyMenuEntry(Entry);
      continue;
    }
    // Set before DescribeVolume so that destroying the entry closes the root just opened.
    Entry->Context->IsRoot = TRUE;
    if (EFI_ERROR(DescribeVolume(Entry))) {
      DestroyMenuEntry(Entry);
      PoolFree(Handles);
      gFileExplorerMenu.MenuNumber = Count;
      return EFI_OUT_OF_RESOURCES;
    }
    AppendEntry(Entry, &Count);
  }
  if (Handles != nullptr) {
    PoolFree(Handles);
  }
  gFileExplorerMenu.MenuNumber = Count;
  return EFI_SUCCESS;
}

EFI_STATUS OpenDirectoryOfPath(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_FILE_PROTOCOL **Directory, CHAR16 **PathText,
                               EFI_HANDLE *Volume)
{
  *PathText = nullptr;
  *Directory = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  // Finds the file system nearest to the path and moves Remaining past the part that matched,
  // leaving only the nodes below the volume. Path itself is not moved.
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Current = OpenVolumeRoot(*Volume);
  if (Current == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The path names the volume itself, so its root is the directory and the text is a single
  // backslash.
  if (IsDevicePathEnd(Remaining)) {
    *PathText = DuplicateText(u"\\");
    if (*PathText == nullptr) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    *Directory = Current;
    return EFI_SUCCESS;
  }
  // Each file-path node copied whole, so that its name is aligned and terminated.
  Status = EFI_SUCCESS;
  // Opens one node at a time, each relative to the directory before it. Nodes "\docs" and "img"
  // open in turn, and the text grows from "\docs" to "\docs\img".
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    const UINTN NodeSize = DevicePathNodeSize(Node);
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        NodeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    // The extra character stays zero after the copy and ends a name whose node carries no
    // terminator.
    auto *Copy = (FILEPATH_DEVICE_PATH *)PoolAllocZeroed(NodeSize + sizeof(CHAR16));
    if (Copy == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    CopyBuffer(Copy, Node, NodeSize);
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = Current->Open(Current, &Next, Copy->PathName, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) {
      PoolFree(Copy);
      break;
    }
    CHAR16 *Joined = *PathText == nullptr ? DuplicateText(Copy->PathName) : JoinPathText(*PathText, Copy->PathName);
    PoolFree(Copy);
    // The parent is closed once its child is open, so a single handle is held at any time. Current
    // moves on before Joined is tested, so the failure branch below closes the child.
    Current->Close(Current);
    Current = Next;
    if (Joined == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (*PathText != nullptr) {
      PoolFree(*PathText);
    }
    *PathText = Joined;
  }
  // On failure the caller gets neither a handle nor a text and has nothing to release.
  if (EFI_ERROR(Status)) {
    Current->Close(Current);
    if (*PathText != nullptr) {
      PoolFree(*PathText);
      *PathText = nullptr;
    }
    return Status;
  }
  *Directory = Current;
  return EFI_SUCCESS;
}

EFI_STATUS ListDirectory(EFI_FILE_PROTOCOL *Directory, const CHAR16 *PathText, EFI_HANDLE Volume)
{
  auto *Info = (EFI_FILE_INFO *)PoolAllocZeroed(kDirectoryEntryBufferSize);
  if (Info == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Starts at 0 and not at the present MenuNumber, which is why callers empty the menu first.
  UINTN Count = 0;
  // Two passes over the same directory put all subdirectories ahead of the files, each group in
  // the order the file system returns it. Both share the one read buffer.
  EFI_STATUS Status = ListDirectoryPass(Directory, PathText, Volume, TRUE, Info, &Count);
  if (!EFI_ERROR(Status)) {
    Status = ListDirectoryPass(Directory, PathText, Volume, FALSE, Info, &Count);
  }
  // Stored after a failed pass too, so that the count matches the entries already linked; the
  // caller then frees them.
  gFileExplorerMenu.MenuNumber = Count;
  PoolFree(Info);
  return Status;
}

EFI_STATUS OpenEntryDirectory(FILE_MENU_ENTRY *Entry, EFI_FILE_PROTOCOL **Directory)
{
  FILE_ENTRY_CONTEXT *Context = Entry->Context;
  // Serves both kinds of entry: a volume opens "\" from its own root, and a listing entry opens
  // its joined path from the listed directory's handle. The new handle is separate from the
  // entry's and belongs to the caller.
  return Context->FileHandle->Open(Context->FileHandle, Directory, Context->FileName, EFI_FILE_MODE_READ, 0);
}

VOID ForgetListedDirectory()
{
  if (gListedDirectory.Handle != nullptr) {
    gListedDirectory.Handle->Close(gListedDirectory.Handle);
  }
  if (gListedDirectory.PathText != nullptr) {
    PoolFree(gListedDirectory.PathText);
  }
  // Cleared so that a second call finds nothing to close, as when PickFile ends after a failed
  // listing has already dropped the directory.
  gListedDirectory = {};
}

// The shell protocol's files by name, file lists from wildcard patterns, and the running
// of command lines and application images.
#include "FileHandleWrappers.h"
#include "ShellCommandLine.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// The write bit alone decides whether OpenSpecialFile counts a request as writing: kCreateMode has
// it, a plain read does not.
constexpr UINT64 kWriteModes = EFI_FILE_MODE_WRITE;
// UEFI accepts the create bit only together with read and write, so the three go as one mode.
constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Compares exactly, case included: ">I" is not the standard input, although IsNulName takes its
// names in either case.
BOOLEAN IsSameText(const CHAR16 *Text, const CHAR16 *Name)
{
  return StrCompare(Text, Name) == 0;
}

// Tests just the two-character prefix; what follows it is the variable's name, which callers reach
// with Name + 2. The second character is read only when the first is '>', so an empty name is not
// read past its terminator.
BOOLEAN IsVariableName(const CHAR16 *Name)
{
  return Name[0] == u'>' && Name[1] == u'v';
}

// "NUL" and "NULL" in any case.
BOOLEAN IsNulName(const CHAR16 *Name)
{
  constexpr const CHAR16 *Nul = u"NULL";
  // Index outlives the loop because the length settles the answer: "nul" stops at 3 and "Null" at
  // 4, both accepted, while "nu" stops at 2 and is refused. A fifth character fails on Index >= 4
  // before Nul is read beyond its end.
  UINTN Index = 0;
  for (; Name[Index] != CHAR_NULL; Index++) {
    CHAR16 Char = Name[Index];
    if (Char >= u'a' && Char <= u'z') {
      Char = static_cast<CHAR16>(Char - u'a' + u'A');
    }
    if (Index >= 4 || Char != Nul[Index]) {
      return FALSE;
    }
  }
  return Index == 3 || Index == 4;
}

// Names that stand for shell objects instead of paths. OpenFileByName sends them to
// OpenSpecialFile, whose last branch takes whatever is left for a variable, so a name added here
// needs a branch of its own there.
BOOLEAN IsSpecialFileName(const CHAR16 *Name)
{
  return IsSameText(Name, u">i") || IsSameText(Name, u">o") || IsSameText(Name, u">e") || IsNulName(Name) ||
         IsVariableName(Name);
}

// The file object of an environment variable; writing is refused for variables that are
// stored non-volatile and for those only the shell itself writes.
EFI_STATUS OpenVariableFile(const CHAR16 *VariableName, BOOLEAN Writing, SHELL_FILE_HANDLE *FileHandle)
{
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = QueryEnvVolatility(VariableName, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Reading is allowed for each variable QueryEnvVolatility succeeds on; the two refusals concern
  // writing alone.
  if (Writing && (!Volatile || IsReadOnlyEnvName(VariableName))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *File = CreateEnvFile(VariableName);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = File;
  return EFI_SUCCESS;
}

// Expects a name that IsSpecialFileName accepted. Standard input refuses a mode with the write bit
// and the two outputs refuse one with the read bit, so READ | WRITE opens none of the three. The
// NUL file takes either.
EFI_STATUS OpenSpecialFile(const CHAR16 *Name, UINT64 OpenMode, SHELL_FILE_HANDLE *FileHandle)
{
  const BOOLEAN Reading = (OpenMode & EFI_FILE_MODE_READ) != 0;
  const BOOLEAN Writing = (OpenMode & kWriteModes) != 0;
  if (IsSameText(Name, u">i")) {
    const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
    if (Writing) {
      return EFI_INVALID_PARAMETER;
    }
    // The shell may have no parameters protocol, or one without an input file; both are reported
    // as not found.
    if (Parameters == NULL || Parameters->StdIn == NULL) {
      return EFI_NOT_FOUND;
    }
    *FileHandle = Parameters->StdIn;
    return EFI_SUCCESS;
  }
  if (IsSameText(Name, u">o") || IsSameText(Name, u">e")) {
    if (Reading) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = IsSameText(Name, u">o") ? &ConsoleStdOutFile : &ConsoleStdErrFile;
    return EFI_SUCCESS;
  }
  if (IsNulName(Name)) {
    *FileHandle = &NulFile;
    return EFI_SUCCESS;
  }
  // The names before this are ruled out, so this one starts with ">v"; ">vpath" reaches
  // OpenVariableFile as "path".
  return OpenVariableFile(Name + 2, Writing, FileHandle);
}

// Turns the name into a device path and opens that. The guard frees the path on return, after
// OpenByDevicePath has finished walking it.
EFI_STATUS OpenPathByName(const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes, SHELL_FILE_HANDLE *FileHandle)
{
  POOL_GUARD<EFI_DEVICE_PATH_PROTOCOL> DevicePath(GetDevicePathFromFilePath(FileName));
  if (!DevicePath) {
    return EFI_NOT_FOUND;
  }
  return OpenByDevicePath(DevicePath.Get(), FileHandle, OpenMode, Attributes);
}

// Opens one file-path node below Current; an intermediate node is created only when it
// is missing and the caller asked for creation, and then as a directory, since the
// next node lies in it.
EFI_STATUS OpenPathNode(EFI_FILE_PROTOCOL *Current, const FILEPATH_DEVICE_PATH *Node, BOOLEAN Last, UINT64 OpenMode,
                        UINT64 Attributes, EFI_FILE_PROTOCOL **Next)
{
  CHAR16 *Name = const_cast<CHAR16 *>(Node->PathName);
  // The caller's open mode and attributes apply unchanged to the last node, the file that was
  // asked for.
  if (Last) {
    return Current->Open(Current, Next, Name, OpenMode, Attributes);
  }
  // The create bit is taken off first, so a directory that exists is just opened. To create b.txt
  // below an absent directory a, with a node for each: a fails to open here, is created as a
  // directory by the second call, and b.txt is then created in it.
  EFI_STATUS Status = Current->Open(Current, Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
    Status = Current->Open(Current, Next, Name, OpenMode, Attributes | EFI_FILE_DIRECTORY);
  }
  return Status;
}

// Takes over Node whatever happens: it is linked on success and freed on failure, so callers must
// not touch it after an error. The first call also creates the list.
EFI_STATUS AppendToList(EFI_SHELL_FILE_INFO **FileList, EFI_SHELL_FILE_INFO *Node)
{
  // The list starts with a node that stands for no file: just its Link is used, as the head. It is
  // zeroed so that FreeFileInfoNode can later release it like an ordinary node.
  if (*FileList == NULL) {
    *FileList = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    if (*FileList == NULL) {
      FreeFileInfoNode(Node);
      return EFI_OUT_OF_RESOURCES;
    }
    ResetListHead(&(*FileList)->Link);
  }
  // The lists grown here are the search's own (a caller's list is checked when
  // FindFiles starts), so the entry is linked without walking the list again.
  LIST_LINK *Head = &(*FileList)->Link;
  // The new node gets its own links before its neighbours are changed, because Head->BackLink is
  // still needed to find the old last node. In an empty list that node is the head itself, and the
  // same four steps hold.
  Node->Link.ForwardLink = Head;
  Node->Link.BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = &Node->Link;
  Head->BackLink = &Node->Link;
  return EFI_SUCCESS;
}

// Covers both forms of "nothing found": no list created yet, and a head with no entries.
BOOLEAN IsListEmptyOrNull(const EFI_SHELL_FILE_INFO *FileList)
{
  return FileList == NULL || IsListEmpty(&FileList->Link);
}

// The base path of a directory's entries: the mapping it was opened through, if it has
// one on record, and its path from the root.
EFI_STATUS DirectoryBasePath(SHELL_FILE_HANDLE DirHandle, CHAR16 **BasePath)
{
  CHAR16 *FullPath = nullptr;
  EFI_STATUS Status = GetHandleFullPath(AsFileProtocol(DirHandle), &FullPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_GUARD<CHAR16> Full(FullPath);
  const CHAR16 *Recorded = GetOpenFilePath(DirHandle);
  if (Recorded == NULL) {
    *BasePath = Full.Release();
    return EFI_SUCCESS;
  }
  // Only the text before the first ';' is used: a record of "fs0:;blk1:" gives "fs0:", which is
  // then followed by the path from the root.
  UINTN Length = 0;
  while (Recorded[Length] != CHAR_NULL && Recorded[Length] != u';') {
    Length++;
  }
  UINTN Size = 0;
  CHAR16 *Joined = nullptr;
  const BOOLEAN Grown = GrowAppendString(&Joined, &Size, Recorded, Length) != NULL &&
                        GrowAppendString(&Joined, &Size, FullPath, 0) != NULL;
  // The guard takes over Joined before the result is tested, so text left by a failed second
  // append is released too.
  POOL_GUARD<CHAR16> Base(Joined);
  if (!Grown) {
    return EFI_OUT_OF_RESOURCES;
  }
  *BasePath = Base.Release();
  return EFI_SUCCESS;
}

// Tells a path that names its mapping from one that does not; FindFiles insists on the former.
BOOLEAN HasColon(const CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (*Text == u':') {
      return TRUE;
    }
  }
  return FALSE;
}

// Makes FullName usable by OpenFileByName: "\efi\a.txt" with the mapping "fs0:" becomes
// "fs0:\efi\a.txt". A name that already has a ':' is left alone, so the mapping is not put in
// front twice.
EFI_STATUS PutMapNameInFront(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *MapName)
{
  if (HasColon(Entry->FullName)) {
    return EFI_SUCCESS;
  }
  // The new text is built before the old one is freed, so when memory runs out the entry still has
  // its old name.
  CHAR16 *Full = AppendFormat(nullptr, u"%s%s", MapName, Entry->FullName);
  if (Full == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolFree(const_cast<CHAR16 *>(Entry->FullName));
  Entry->FullName = Full;
  return EFI_SUCCESS;
}

// The entries a directory listing gives for the directory itself and its parent.
BOOLEAN IsDotEntry(const CHAR16 *Name)
{
  return IsSameText(Name, u".") || IsSameText(Name, u"..");
}

// An entry without file information counts as no directory, so the search does not go below it.
BOOLEAN IsDirectoryEntry(const EFI_SHELL_FILE_INFO *Entry)
{
  return Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Searches Rest (what follows the matched element) below a matching directory entry.
EFI_STATUS SearchBelowEntry(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Rest, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                            EFI_SHELL_FILE_INFO **FileList, const CHAR16 *MapName)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  // The result is kept in the entry. A directory that cannot be opened is passed over with
  // EFI_SUCCESS, so the search goes on with its siblings.
  Entry->Status = OpenFileByName(Entry->FullName, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Entry->Status)) {
    return EFI_SUCCESS;
  }
  Entry->Handle = Handle;
  EFI_STATUS Status = SearchPatternUnder(Rest, Collation, Handle, FileList, Entry, MapName);
  // The handle is taken out of the entry before it is closed. Entry stays in the caller's listing,
  // and FreeFileInfoNode would otherwise close the same handle a second time.
  Entry->Handle = nullptr;
  CloseFile(Handle);
  // A directory with nothing that matches leaves the other directories to search.
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// The result for a pattern that ends here, such as "fs0:\" or "fs0:\efi\". Below a matched
// directory the node is a copy of that directory's entry; at the root there is no entry, so one is
// built from the mapping name, "\" and the root's information.
EFI_STATUS AddDirectoryItself(SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO **FileList,
                              const EFI_SHELL_FILE_INFO *ParentNode, const CHAR16 *MapName)
{
  EFI_SHELL_FILE_INFO *Node = nullptr;
  if (ParentNode != NULL) {
    Node = CopyFileInfoNode(const_cast<EFI_SHELL_FILE_INFO *>(ParentNode), TRUE);
  } else {
    POOL_GUARD<EFI_FILE_INFO> Info(GetFileInfo(AsFileProtocol(DirHandle)));
    Node = NewFileInfoNode(MapName, EFI_SUCCESS, u"\\", DirHandle, Info.Get());
  }
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // DirHandle belongs to whoever opened it and is closed there. The result must not hold it, or
  // freeing the list would close it again.
  Node->Handle = nullptr;
  return AppendToList(FileList, Node);
}

// Walks the matching entries of one directory.
EFI_STATUS SearchEntries(EFI_SHELL_FILE_INFO *Entries, const CHAR16 *Element, const CHAR16 *Rest,
                         EFI_UNICODE_COLLATION_PROTOCOL *Collation, EFI_SHELL_FILE_INFO **FileList,
                         const CHAR16 *MapName)
{
  FOR_EACH_LINK_CHECKED(Link, &Entries->Link) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    // MetaiMatch takes the text first and the pattern second, and ignores case; "*.EFI" therefore
    // matches "shell.efi".
    if (!Collation->MetaiMatch(Collation, const_cast<CHAR16 *>(Entry->FileName), const_cast<CHAR16 *>(Element))) {
      continue;
    }
    // Done before the entry is copied or opened: the result must carry the mapping, and
    // SearchBelowEntry opens the directory by this full name.
    EFI_STATUS Status = PutMapNameInFront(Entry, MapName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Rest == NULL) {
      // A copy goes into the result because SearchPatternUnder frees the whole listing afterwards.
      // With Keep FALSE a handle in the entry would move along with the copy.
      EFI_SHELL_FILE_INFO *Copy = CopyFileInfoNode(Entry, FALSE);
      Status = Copy == NULL ? EFI_OUT_OF_RESOURCES : AppendToList(FileList, Copy);
    } else if (!IsDotEntry(Entry->FileName) && IsDirectoryEntry(Entry)) {
      Status = SearchBelowEntry(Entry, Rest, Collation, FileList, MapName);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Duplicates the text with its terminator in pool memory that the caller must free; the null of a
// failed allocation is passed on.
CHAR16 *CopyText(const CHAR16 *Text)
{
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

// A relative path made absolute against the current directory; a leading '\' starts at
// the root of the current mapping.
CHAR16 *AbsolutePath(const CHAR16 *Path)
{
  const CHAR16 *Cwd = GetCurDir(nullptr);
  if (Cwd == NULL) {
    return nullptr;
  }
  // The added '\' separates the directory from the path: "fs0:\efi" and "a.txt" give
  // "fs0:\efi\a.txt". Should the directory already end in '\', PathNormalize removes the doubled
  // one.
  POOL_GUARD<CHAR16> Base(AppendFormat(nullptr, u"%s\\", Cwd));
  if (!Base) {
    return nullptr;
  }
  if (Path[0] == u'\\') {
    // Drops one item after another until none is left, so "fs0:\efi\boot\" shrinks to the
    // mapping's root. The '\' of Path is then skipped, since the base still ends in one.
    while (PathDropLastItem(Base.Get())) {
    }
    Path++;
  }
  CHAR16 *Full = AppendFormat(Base.Get(), u"%s", Path);
  if (Full != NULL) {
    PathNormalize(Full);
  }
  return Full;
}

// Opens each node that has no error and no handle yet, and returns how many were opened. A failure
// is noted in the node's Status and the node stays in the list, so one bad file does not hide the
// others.
UINTN OpenListedFiles(EFI_SHELL_FILE_INFO *FileList, UINT64 OpenMode)
{
  UINTN Opened = 0;
  FOR_EACH_LINK_CHECKED(Link, &FileList->Link) {
    EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    if (Node->Status != EFI_SUCCESS || Node->Handle != NULL) {
      continue;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    Node->Status = OpenFileByName(Node->FullName, &Handle, OpenMode);
    if (!EFI_ERROR(Node->Status)) {
      Node->Handle = Handle;
      Opened++;
    }
  }
  return Opened;
}

// The longest name a FAT or host volume keeps, and the longest mapping name taken here.
constexpr UINTN kLongestName = 255;

// The search's wildcards and the quotes it drops: a path with any of them is a pattern.
BOOLEAN HasWildcards(const CHAR16 *Path)
{
  for (; *Path != CHAR_NULL; Path++) {
    if (*Path == u'*' || *Path == u'?' || *Path == u'"') {
      return TRUE;
    }
  }
  return FALSE;
}

// Whether Name holds '[' or ']', which a folder's own name may hold.
BOOLEAN HasBrackets(const CHAR16 *Name)
{
  for (; *Name != CHAR_NULL; Name++) {
    if (*Name == u'[' || *Name == u']') {
      return TRUE;
    }
  }
  return FALSE;
}

// A path that normalizing leaves as it is: no '/', no "\\\\" and no "\\." in it.
BOOLEAN IsNormalPath(const CHAR16 *Path)
{
  for (; *Path != CHAR_NULL; Path++) {
    if (*Path == u'/' || (*Path == u'\\' && (Path[1] == u'\\' || Path[1] == u'.'))) {
      return FALSE;
    }
  }
  return TRUE;
}

// Copies the Length characters at Text into Name (kLongestName + 1 characters) with a
// terminator; FALSE when they do not fit.
BOOLEAN TakeName(const CHAR16 *Text, UINTN Length, CHAR16 *Name)
{
  if (Length > kLongestName) {
    return FALSE;
  }
  CopyBuffer(Name, Text, Length * sizeof(CHAR16));
  Name[Length] = CHAR_NULL;
  return TRUE;
}

// The root of the mapping named MapName (its name up to and including ':'), opened as
// a search opens it for a path on that mapping.
EFI_STATUS OpenMappingRoot(const CHAR16 *MapName, EFI_FILE_PROTOCOL **Root)
{
  const MAP_ENTRY *Entry = FindMapByName(MapName);
  if (Entry == NULL || Entry->DevicePath == NULL) {
    return EFI_NOT_FOUND;
  }
  // LocateDevicePath moves the pointer it is given past the part it matched. Walk is a separate
  // pointer so that the mapping entry keeps its own path.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Entry->DevicePath;
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Walk, &Device))) {
    return EFI_NOT_FOUND;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  // The device path itself is not used here; a device without one is simply refused, and the
  // answer is left to the search.
  if (EFI_ERROR(gBS->OpenProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&FileSystem),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(gBS->OpenProtocol(Device, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  return FileSystem->OpenVolume(FileSystem, Root);
}

// Opens Name below *Current, which it then replaces, and tells whether the file opened
// is the one a directory listing would show for that name: its own name must match Name
// as the search matches listed names (a name with '[' or ']' equal to it but for case),
// and an element with more after it must be a directory. A name opened by another form
// (a FAT short name, a trailing dot) fails.
BOOLEAN OpenElementAsListed(EFI_FILE_PROTOCOL **Current, CHAR16 *Name, BOOLEAN Last)
{
  EFI_FILE_PROTOCOL *Next = nullptr;
  // On failure *Current is still the open parent. On success it becomes the new file before the
  // checks below, so in both cases the caller has exactly one handle to close.
  if (EFI_ERROR((*Current)->Open(*Current, &Next, Name, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  (*Current)->Close(*Current);
  *Current = Next;
  // Room for the longest name kept; a longer one takes the search.
  UINT64 Record[(SIZE_OF_EFI_FILE_INFO + (kLongestName + 1) * sizeof(CHAR16) + 7) / sizeof(UINT64)];
  // GetInfo takes the room in Size and returns the bytes used. A name too long for Record makes it
  // fail, and the result is FALSE.
  UINTN Size = sizeof(Record);
  if (EFI_ERROR(Next->GetInfo(Next, &gEfiFileInfoGuid, &Size, Record)) || Size < SIZE_OF_EFI_FILE_INFO) {
    return FALSE;
  }
  EFI_FILE_INFO *Info = reinterpret_cast<EFI_FILE_INFO *>(Record);
  // The characters after the fixed part, terminator included. For "ab" the fixed part is followed
  // by 6 bytes, so NameChars is 3 and the character at index 2 must be the terminator; only then
  // can the name be compared as a string.
  const UINTN NameChars = (Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  if (NameChars == 0 || Info->FileName[NameChars - 1] != CHAR_NULL) {
    return FALSE;
  }
  if (!Last && (Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
    return FALSE;
  }
  // MetaiMatch would read brackets as a set of characters, so that a name "[ab]" would match a
  // file "a". StriColl compares them as ordinary characters.
  if (HasBrackets(Name)) {
    return gUnicodeCollation->StriColl(gUnicodeCollation, Info->FileName, Name) == 0;
  }
  // PathOpensAsListed has turned away paths with '*' or '?', and brackets are handled above, so
  // this match amounts to equality without regard to case.
  return gUnicodeCollation->MetaiMatch(gUnicodeCollation, Info->FileName, Name);
}

// Environment saved around a run with a given environment. The non-volatile variables
// are also written under a backup vendor while the run lasts, so a reset or stop of
// the board in between does not lose them (RecoverEnvBackup puts them back).
EFI_STATUS WriteEnvBackup(LIST_LINK *Saved)
{
  FOR_EACH_LINK_CHECKED(Link, Saved) {
    const ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
    // Volatile variables are skipped: a reset loses them anyway, so there is nothing to bring
    // back.
    if ((Node->Atts & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    // The length leaves out the terminator; ReadBackupValue adds one when the value is read back.
    EFI_STATUS Status = gRT->SetVariable(Node->Key, &gShellEnvironmentBackupGuid,
                                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                         StrLen(Node->Val) * sizeof(CHAR16), Node->Val);
    if (EFI_ERROR(Status)) {
      // Half a backup must not stay behind, as RecoverEnvBackup would take it for a complete one.
      // What is returned is the failed write, not the outcome of the clean-up.
      DropEnvBackup();
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Asks for the size first: with no buffer, a variable that has data answers EFI_BUFFER_TOO_SMALL
// and sets Size. The caller owns the returned text.
EFI_STATUS ReadBackupValue(const CHAR16 *Name, CHAR16 **Value)
{
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gShellEnvironmentBackupGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // One zeroed character more than the data, since values are stored without a terminator.
  POOL_GUARD<CHAR16> Buffer((CHAR16 *)PoolAllocZeroed(Size + sizeof(CHAR16)));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, &gShellEnvironmentBackupGuid, nullptr, &Size, Buffer.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Value = Buffer.Release();
  return EFI_SUCCESS;
}

EFI_STATUS LoadEnvBackupList(LIST_LINK *ListHead);

// *InPlace tells whether variables are kept aside already: an outer run is under way,
// and what it kept is what the board must get back; the variables of this nested run
// are dropped when the outer run ends anyway.
EFI_STATUS FindEnvBackup(BOOLEAN *InPlace)
{
  LIST_LINK Backup = {&Backup, &Backup};
  EFI_STATUS Status = LoadEnvBackupList(&Backup);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *InPlace = IsListEmpty(&Backup) ? FALSE : TRUE;
  // Just the question whether there are entries mattered; the list itself is not kept.
  FreeEnvList(&Backup);
  return EFI_SUCCESS;
}

// *Replaced tells whether the variables were saved and must be put back, *OwnsBackup
// whether this run kept them aside and drops them afterwards.
EFI_STATUS ReplaceEnvironment(CHAR16 **Environment, LIST_LINK *Saved, BOOLEAN *Replaced, BOOLEAN *OwnsBackup)
{
  *Replaced = FALSE;
  *OwnsBackup = FALSE;
  // The order matters: the current variables are read, then backed up, and only then replaced. An
  // error in the first two steps leaves the environment as it was, with *Replaced still FALSE, so
  // the caller restores nothing.
  EFI_STATUS Status = LoadEnvList(Saved);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN InPlace = FALSE;
  Status = FindEnvBackup(&InPlace);
  // With a backup in place *OwnsBackup stays FALSE, and the end of this nested run leaves the
  // outer run's backup alone.
  if (!EFI_ERROR(Status) && !InPlace) {
    Status = WriteEnvBackup(Saved);
    *OwnsBackup = EFI_ERROR(Status) ? FALSE : TRUE;
  }
  if (EFI_ERROR(Status)) {
    FreeEnvList(Saved);
    return Status;
  }
  *Replaced = TRUE;
  // *Replaced is set before this call because it may fail with part of the variables changed; the
  // caller then still puts the saved ones back.
  Status = ReplaceEnvFromStrings(const_cast<const CHAR16 **>(Environment));
  if (!EFI_ERROR(Status)) {
    Status = InitEnvList();
  }
  return Status;
}

// Undoes ReplaceEnvironment. The backup is dropped only after both the variables and the shell's
// own list have been restored; if either fails it stays, and RecoverEnvBackup can still use it at
// a later start.
EFI_STATUS RestoreEnvironment(LIST_LINK *Saved, BOOLEAN OwnsBackup)
{
  EFI_STATUS Status = RestoreEnvFromList(Saved);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    Status = InitEnvList();
  }
  if (!EFI_ERROR(Status) && OwnsBackup) {
    DropEnvBackup();
  }
  return Status;
}

// Turns "^#" into "#" in place: "echo ^#1" becomes "echo #1". Only the '^' is skipped; the '#' is
// copied on the next pass. Out cannot get ahead of In, so no character is overwritten before it is
// read.
VOID RemoveEscapedComments(CHAR16 *Line)
{
  CHAR16 *Out = Line;
  for (CHAR16 *In = Line; *In != CHAR_NULL; In++) {
    if (In[0] == u'^' && In[1] == u'#') {
      continue;
    }
    *Out++ = *In;
  }
  *Out = CHAR_NULL;
}

// Argv[0] of an application is its full path with its mapping name.
EFI_STATUS SetImagePathArgument(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  POOL_GUARD<CHAR16> ImagePath(GetFilePathFromDevicePath(DevicePath));
  // Without a path for the image the arguments stay as they were parsed, and the application still
  // runs.
  if (!ImagePath) {
    return EFI_SUCCESS;
  }
  if (Parameters->Argc == 0) {
    CHAR16 **Argv = static_cast<CHAR16 **>(PoolAllocZeroed(sizeof(CHAR16 *)));
    if (Argv == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // An empty line has no vector to replace.
    if (Parameters->Argv != NULL) {
      PoolFree(Parameters->Argv);
    }
    Parameters->Argv = Argv;
    Parameters->Argc = 1;
  } else {
    // The first word of the line is replaced, so it has to be released here; the new path is
    // handed over to the vector in its place.
    PoolFree(Parameters->Argv[0]);
  }
  Parameters->Argv[0] = ImagePath.Release();
  return EFI_SUCCESS;
}

// Runs a loaded application with its own parameters protocol over the shell's standard
// files.
EFI_STATUS RunLoadedImage(EFI_HANDLE ImageHandle, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Line,
                          EFI_STATUS *StartImageStatus)
{
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  const EFI_SHELL_PARAMETERS_PROTOCOL *Shell = ShellInfoObject.NewShellParametersProtocol;
  // The application gets the same file handles the shell is using, so redirection in force for the
  // shell holds for it as well. They stay the shell's and are not closed here.
  if (Shell != NULL) {
    Parameters.StdIn = Shell->StdIn;
    Parameters.StdOut = Shell->StdOut;
    Parameters.StdErr = Shell->StdErr;
  }
  CHAR16 **OldArgv = nullptr;
  UINTN OldArgc = 0;
  EFI_STATUS Status = SwapArgv(&Parameters, Line, CommandKindApplication, &OldArgv, &OldArgc);
  if (!EFI_ERROR(Status)) {
    Status = SetImagePathArgument(&Parameters, DevicePath);
  }
  // InstallProtocolInterface takes the address of a handle; a copy keeps ImageHandle unchanged for
  // the calls that follow.
  EFI_HANDLE Handle = ImageHandle;
  if (!EFI_ERROR(Status)) {
    Status =
        gBS->InstallProtocolInterface(&Handle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters);
  }
  // One exit for a failed parse, path or installation. The image has not been started, so it is
  // unloaded here; StartApplication does not unload it once this function has been called.
  if (EFI_ERROR(Status)) {
    gBS->UnloadImage(ImageHandle);
    RestoreArgv(&Parameters, &OldArgv, &OldArgc);
    return Status;
  }
  // The image ran: what it returned is its exit status, not a failure to start it.
  Status = gBS->StartImage(ImageHandle, nullptr, nullptr);
  if (StartImageStatus != NULL) {
    *StartImageStatus = Status;
  }
  // An application's handle goes with it when it ends; a handle still there loses the
  // protocol.
  EFI_STATUS Removed = gBS->UninstallProtocolInterface(ImageHandle, &gEfiShellParametersProtocolGuid, &Parameters);
  ASSERT(Removed == EFI_SUCCESS || Removed == EFI_INVALID_PARAMETER);
  // The arguments are released only now, after the protocol that points to them has been removed.
  RestoreArgv(&Parameters, &OldArgv, &OldArgc);
  return EFI_SUCCESS;
}

// The variables under the backup vendor, as environment nodes.
EFI_STATUS LoadEnvBackupList(LIST_LINK *ListHead)
{
  // In bytes, as GetNextVariableName counts: room for 64 characters to begin with.
  UINTN NameBufferSize = 128;
  // The buffer is zeroed because an empty name makes GetNextVariableName start with the first
  // variable; later calls continue from the name and GUID left by the one before.
  POOL_GUARD<CHAR16> Name((CHAR16 *)PoolAllocZeroed(NameBufferSize));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid = {};
  EFI_STATUS Status;
  while (TRUE) {
    // Set again on each pass, because the call overwrites it with the size of the name it returned
    // or needs.
    UINTN Size = NameBufferSize;
    Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // At least doubles, so long names do not cause many small steps: from 128 bytes, a need of
      // 140 gives 256 and a need of 600 gives 600. The old name must survive the growth, as the
      // repeated call continues from it.
      UINTN NewSize = Size > NameBufferSize * 2 ? Size : NameBufferSize * 2;
      if (!Name.Grow(NameBufferSize, NewSize)) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      NameBufferSize = NewSize;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The enumeration runs over the variables of all vendors; those of others are passed over.
    if (!CompareGuid(&Guid, &gShellEnvironmentBackupGuid)) {
      continue;
    }
    POOL_GUARD<ENV_VARIABLE_NODE> Node((ENV_VARIABLE_NODE *)PoolAllocZeroed(sizeof(ENV_VARIABLE_NODE)));
    if (!Node) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    POOL_GUARD<CHAR16> Key(CopyText(Name.Get()));
    CHAR16 *Value = nullptr;
    // The value is read last, so nothing can fail between getting it and storing it in the node,
    // and it needs no guard. Until then the guards release the node and key if the loop is left.
    Status = !Key ? EFI_OUT_OF_RESOURCES : ReadBackupValue(Name.Get(), &Value);
    if (EFI_ERROR(Status)) {
      break;
    }
    Node->Key = Key.Release();
    Node->Val = Value;
    Node->Atts = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    InsertAtListTail(ListHead, &Node.Release()->Link);
  }
  // GetNextVariableName reports the end of the variables with EFI_NOT_FOUND, which is the normal
  // way out of the loop. After another error the entries gathered so far are freed, so the caller
  // gets no partial list.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  FreeEnvList(ListHead);
  return Status;
}

} // namespace

// Collects the names first and deletes afterwards, since deleting during the enumeration would
// remove the name from which GetNextVariableName has to continue.
EFI_STATUS EFIAPI DropEnvBackup(VOID)
{
  LIST_LINK Backup = {&Backup, &Backup};
  EFI_STATUS Status = LoadEnvBackupList(&Backup);
  FOR_EACH_LINK_CHECKED(Link, &Backup) {
    const ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
    // Setting a variable with no data and no attributes deletes it. A failure does not stop the
    // loop, so as many as possible go; the last failure is returned.
    EFI_STATUS Deleted = gRT->SetVariable(Node->Key, &gShellEnvironmentBackupGuid, 0, 0, nullptr);
    if (EFI_ERROR(Deleted)) {
      Status = Deleted;
    }
  }
  FreeEnvList(&Backup);
  return Status;
}

// Copies each variable kept aside back to the shell's vendor and then drops the copies. Because
// the copies go last, a reset or error on the way leaves them whole and the recovery can be
// repeated.
EFI_STATUS EFIAPI RecoverEnvBackup(VOID)
{
  LIST_LINK Backup = {&Backup, &Backup};
  EFI_STATUS Status = LoadEnvBackupList(&Backup);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FOR_EACH_LINK_CHECKED(Link, &Backup) {
    const ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
    // A variable of the name made during the run (volatile or not) gives way.
    gRT->SetVariable(Node->Key, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
    // UEFI refuses to write an existing variable with different attributes, which is why the old
    // one is deleted first. That deletion may find nothing, so its result is not checked; this
    // one's is.
    EFI_STATUS Stored = gRT->SetVariable(Node->Key, &gShellEnvironmentVendorGuid,
                                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                         StrLen(Node->Val) * sizeof(CHAR16), Node->Val);
    if (EFI_ERROR(Stored)) {
      FreeEnvList(&Backup);
      return Stored;
    }
  }
  FreeEnvList(&Backup);
  return DropEnvBackup();
}

// Special names go to the shell's own objects, others are opened as paths with no attributes.
// *FileHandle is cleared before the name is checked, so it is null after each failure except when
// FileHandle itself is null.
EFI_STATUS EFIAPI OpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsSpecialFileName(FileName)) {
    return OpenSpecialFile(FileName, OpenMode, FileHandle);
  }
  return OpenPathByName(FileName, OpenMode, 0, FileHandle);
}

// A ">v" name opens the variable for writing, under the rules of OpenVariableFile, and FileAttribs
// has no effect on it. Other names are taken as paths, and absent directories on the way are
// created too.
EFI_STATUS EFIAPI CreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle)
{
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (IsVariableName(FileName)) {
    return OpenVariableFile(FileName + 2, TRUE, FileHandle);
  }
  return OpenPathByName(FileName, kCreateMode, FileAttribs, FileHandle);
}

EFI_STATUS EFIAPI DeleteFileByName(const CHAR16 *FileName)
{
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The shell's own objects are no files: nothing of that name is deleted.
  if (IsSpecialFileName(FileName)) {
    return EFI_NOT_FOUND;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // Opened for writing because UEFI does not delete a file through a read-only handle.
  EFI_STATUS Status = OpenPathByName(FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The shell's record of the handle goes first: deleting a file also closes its handle, after
  // which the record would refer to a dead one.
  ForgetOpenFile(Handle);
  return DeleteFile(AsFileProtocol(Handle));
}

// Opens the volume's root and then one file-path node after another, each relative to the one
// before. A device path with no file part gives the root itself. On failure no handle stays open.
EFI_STATUS EFIAPI OpenByDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                   UINT64 Attributes)
{
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Root = nullptr;
  EFI_STATUS Status = OpenRoot(DevicePath, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
  EFI_HANDLE Device = nullptr;
  // Moves Rest past the nodes that name the file system's device, so the loop starts at the first
  // file-path node.
  Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Device);
  if (EFI_ERROR(Status)) {
    CloseFile(Root);
    return Status;
  }
  EFI_FILE_PROTOCOL *Current = AsFileProtocol(Root);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    // Below the file system only file-path nodes make sense; another kind ends the walk with the
    // current handle closed.
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) {
      CloseFile(Current);
      return EFI_UNSUPPORTED;
    }
    const BOOLEAN Last = IsDevicePathEnd(StepDevicePathNode(Node));
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status =
        OpenPathNode(Current, reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node), Last, OpenMode, Attributes, &Next);
    // The parent is closed whether or not the child opened: it is not needed after success, and
    // after failure nobody else would close it.
    CloseFile(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
  }
  *FileHandle = Current;
  return EFI_SUCCESS;
}

// Builds a node with its own copies of Info and FileName, and a FullName joined from BasePath and
// FileName; either may be null and then counts as empty text. Handle is stored as it is and passes
// to the node only on success: when null is returned, the caller still has it.
EFI_SHELL_FILE_INFO *EFIAPI NewFileInfoNode(const CHAR16 *BasePath, EFI_STATUS Status, const CHAR16 *FileName,
                                            SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info)
{
  POOL_GUARD<EFI_SHELL_FILE_INFO> Node((EFI_SHELL_FILE_INFO *)PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (!Node) {
    return nullptr;
  }
  POOL_GUARD<EFI_FILE_INFO> InfoCopy;
  if (Info != NULL) {
    // Info->Size covers the whole record including the name at its end, so the copy is complete.
    InfoCopy.Reset((EFI_FILE_INFO *)PoolAllocCopy(static_cast<UINTN>(Info->Size), Info));
    if (!InfoCopy) {
      return nullptr;
    }
  }
  POOL_GUARD<CHAR16> Name;
  if (FileName != NULL) {
    Name.Reset(CopyText(FileName));
    if (!Name) {
      return nullptr;
    }
  }
  CHAR16 *Full = AppendFormat(nullptr, u"%s%s", BasePath == NULL ? u"" : BasePath, FileName == NULL ? u"" : FileName);
  if (Full == NULL) {
    return nullptr;
  }
  PathNormalize(Full);
  // From here on nothing can fail, so the guards hand their blocks to the node together.
  Node->Info = InfoCopy.Release();
  Node->FileName = Name.Release();
  Node->FullName = Full;
  Node->Status = Status;
  Node->Handle = Handle;
  return Node.Release();
}

// Copies texts and information in full, but the handle only as a value. With Keep FALSE it moves
// to the copy. With Keep TRUE both nodes hold it, and one must be cleared before both are freed,
// as AddDirectoryItself does.
EFI_SHELL_FILE_INFO *EFIAPI CopyFileInfoNode(EFI_SHELL_FILE_INFO *Node, BOOLEAN Keep)
{
  if (Node == NULL) {
    return nullptr;
  }
  EFI_SHELL_FILE_INFO *Copy = static_cast<EFI_SHELL_FILE_INFO *>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  if (Copy == NULL) {
    return nullptr;
  }
  Copy->FullName = Node->FullName == NULL ? nullptr : CopyText(Node->FullName);
  Copy->FileName = Node->FileName == NULL ? nullptr : CopyText(Node->FileName);
  Copy->Info = Node->Info == NULL
                   ? nullptr
                   : static_cast<EFI_FILE_INFO *>(PoolAllocCopy(static_cast<UINTN>(Node->Info->Size), Node->Info));
  if ((Node->FullName != NULL && Copy->FullName == NULL) || (Node->FileName != NULL && Copy->FileName == NULL) ||
      (Node->Info != NULL && Copy->Info == NULL)) {
    // The copy's Handle is not set yet, so freeing the incomplete copy does not close the source's
    // handle.
    FreeFileInfoNode(Copy);
    return nullptr;
  }
  Copy->Status = Node->Status;
  Copy->Handle = Node->Handle;
  if (!Keep) {
    Node->Handle = nullptr;
  }
  return Copy;
}

// Frees the node's blocks and closes its handle, but does not take it out of a list: callers
// unlink it first, or are giving up the whole list.
VOID EFIAPI FreeFileInfoNode(EFI_SHELL_FILE_INFO *Node)
{
  if (Node == NULL) {
    return;
  }
  VOID *const Owned[] = {Node->Info, const_cast<CHAR16 *>(Node->FileName), const_cast<CHAR16 *>(Node->FullName)};
  for (VOID *Block : Owned) {
    if (Block != NULL) {
      PoolFree(Block);
    }
  }
  if (Node->Handle != NULL) {
    CloseFile(Node->Handle);
  }
  PoolFree(Node);
}

// Lists a directory with full names and no open handles. An empty directory succeeds with
// *FileList null, so callers must test the list as well as the status.
EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList)
{
  if (FileDirHandle == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = nullptr;
  CHAR16 *BasePath = nullptr;
  EFI_STATUS Status = DirectoryBasePath(FileDirHandle, &BasePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_GUARD<CHAR16> Base(BasePath);
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  // The end is signalled by NoFile, not by an error, and is tested before the body, so no node is
  // made for the call that found nothing more.
  for (Status = FindFirstInDirectory(AsFileProtocol(FileDirHandle), &Entry); !EFI_ERROR(Status) && !NoFile;
       Status = FindNextInDirectory(AsFileProtocol(FileDirHandle), Entry, &NoFile)) {
    EFI_SHELL_FILE_INFO *Node = NewFileInfoNode(BasePath, EFI_SUCCESS, Entry->FileName, nullptr, Entry);
    Status = Node == NULL ? EFI_OUT_OF_RESOURCES : AppendToList(&List, Node);
    if (EFI_ERROR(Status)) {
      // The walk is cut short here while Entry is still held, so it must be freed by hand.
      PoolFree(Entry);
      break;
    }
  }
  // An empty directory has no first entry.
  if (Status == EFI_NOT_FOUND && List == NULL) {
    Status = EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    if (List != NULL) {
      FreeFileList(&List);
    }
    return Status;
  }
  *FileList = List;
  return EFI_SUCCESS;
}

// Matches one element of the pattern against one directory and leaves the rest to SearchEntries,
// which comes back here through SearchBelowEntry for each matching directory. For "\efi\*.efi" the
// first round has the element "efi" and the rest "\*.efi"; the second has "*.efi" and no rest.
EFI_STATUS EFIAPI SearchPatternUnder(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                                     SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO **FileList,
                                     const EFI_SHELL_FILE_INFO *ParentNode, const CHAR16 *MapName)
{
  if (Pattern == NULL || Collation == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pattern[0] == u'\\') {
    Pattern++;
  }
  UINTN ElementLength = 0;
  while (Pattern[ElementLength] != CHAR_NULL && Pattern[ElementLength] != u'\\') {
    ElementLength++;
  }
  // Rest keeps its '\', which is how a trailing one is noticed: "efi\" leaves "\", and the next
  // round, having skipped it, finds nothing more and adds the directory itself.
  const CHAR16 *Rest = Pattern[ElementLength] == u'\\' ? Pattern + ElementLength : nullptr;
  if (ElementLength == 0 && Rest == NULL) {
    return AddDirectoryItself(DirHandle, FileList, ParentNode, MapName);
  }
  POOL_GUARD<CHAR16> Element((CHAR16 *)PoolAllocZeroed((ElementLength + 1) * sizeof(CHAR16)));
  if (!Element) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Element.Get(), Pattern, ElementLength * sizeof(CHAR16));
  EFI_SHELL_FILE_INFO *Entries = nullptr;
  EFI_STATUS Status = FindFilesInDir(DirHandle, &Entries);
  if (!EFI_ERROR(Status) && Entries != NULL) {
    Status = SearchEntries(Entries, Element.Get(), Rest, Collation, FileList, MapName);
    FreeFileList(&Entries);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tests the whole list gathered so far, so a directory without a match is EFI_NOT_FOUND only
  // while the list is still empty.
  return IsListEmptyOrNull(*FileList) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Needs a pattern that names its mapping. Matches are added to a list the caller passes in; with
// *FileList null a list is created at the first match.
EFI_STATUS EFIAPI FindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList)
{
  if (FilePattern == NULL || FileList == NULL || !HasColon(FilePattern)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FileList != NULL) {
    ASSERT(InternalBaseLibIsListValid(&(*FileList)->Link));
  }
  POOL_GUARD<CHAR16> Pattern(CopyText(FilePattern));
  if (!Pattern) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Pattern.Get());
  UINTN NameLength = 0;
  while (Pattern[NameLength] != u':') {
    NameLength++;
  }
  // Counts the ':' in: for "fs0:\efi\*.efi" the length goes from 3 to 4, MapName becomes "fs0:"
  // and the search gets "\efi\*.efi".
  NameLength++;
  POOL_GUARD<CHAR16> MapName((CHAR16 *)PoolAllocZeroed((NameLength + 1) * sizeof(CHAR16)));
  POOL_GUARD<EFI_DEVICE_PATH_PROTOCOL> DevicePath(GetDevicePathFromFilePath(Pattern.Get()));
  if (!MapName) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!DevicePath) {
    return EFI_INVALID_PARAMETER;
  }
  CopyBuffer(MapName.Get(), Pattern.Get(), NameLength * sizeof(CHAR16));
  SHELL_FILE_HANDLE Root = nullptr;
  // The device path is used just to reach the root of the volume; the elements of the pattern are
  // matched from there by listing directories.
  EFI_STATUS Status = OpenRoot(DevicePath.Get(), &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EnsureCollation();
  Status = SearchPatternUnder(Pattern.Get() + NameLength, gUnicodeCollation, Root, FileList, nullptr, MapName.Get());
  CloseFile(Root);
  return Status;
}

// Needs a list that already exists and adds the matches to it. It succeeds if at least one file
// could be opened; the others remain in the list with their error in Status.
EFI_STATUS EFIAPI OpenFileList(const CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList)
{
  if (Path == NULL || FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_GUARD<CHAR16> Copy(CopyText(Path));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathNormalize(Copy.Get());
  const CHAR16 *Walk = Copy.Get();
  // A leading ".\" means the current directory, which AbsolutePath supplies anyway, so it is
  // dropped.
  if (Walk[0] == u'.' && Walk[1] == u'\\') {
    Walk += 2;
  }
  POOL_GUARD<CHAR16> Full(HasColon(Walk) ? CopyText(Walk) : AbsolutePath(Walk));
  if (!Full) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = FindFiles(Full.Get(), FileList);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return OpenListedFiles(*FileList, OpenMode) > 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN EFIAPI PathOpensAsListed(const CHAR16 *Path)
{
  // Longer paths than this may have no device path the search can build.
  constexpr UINTN kLongestPath = 4096;
  if (Path == NULL || HasWildcards(Path) || EFI_ERROR(EnsureCollation()) || gUnicodeCollation == NULL) {
    return FALSE;
  }
  // The text the search looks for: normalized by the list and again by the search. Most
  // paths are normal already and need no copy.
  POOL_GUARD<CHAR16> Normalized;
  if (!IsNormalPath(Path)) {
    Normalized.Reset(CopyText(Path));
    if (!Normalized) {
      return FALSE;
    }
    PathNormalize(Normalized.Get());
    if (Normalized[0] == u'.' && Normalized[1] == u'\\') {
      return FALSE;
    }
    // Normalized a second time, as OpenFileList and then FindFiles do. A path that still begins
    // with ".\" between the two is left to the search.
    Path = PathNormalize(Normalized.Get());
  }
  if ((Path[0] == u'.' && Path[1] == u'\\') || StrLen(Path) > kLongestPath) {
    return FALSE;
  }
  UINTN NameLength = 0;
  while (Path[NameLength] != CHAR_NULL && Path[NameLength] != u':') {
    NameLength++;
  }
  CHAR16 Name[kLongestName + 1];
  // The name is copied with its ':', the form OpenMappingRoot looks up. A path with no mapping, or
  // too long a mapping name, gets FALSE.
  if (Path[NameLength] != u':' || !TakeName(Path, NameLength + 1, Name)) {
    return FALSE;
  }
  const CHAR16 *Element = Path + NameLength + 1;
  if (*Element == u'\\') {
    Element++;
  }
  const UINTN RestLength = StrLen(Element);
  // With a trailing '\' the search adds the directory itself instead of matching a last element,
  // so such a path is left to it. The length is tested first, since the rest is empty for a bare
  // "fs0:\".
  if (RestLength > 0 && Element[RestLength - 1] == u'\\') {
    return FALSE;
  }
  EFI_FILE_PROTOCOL *Current = nullptr;
  if (EFI_ERROR(OpenMappingRoot(Name, &Current))) {
    return FALSE;
  }
  // A path that is just a root has no elements, so the loop does not run and the answer is TRUE
  // once the root has opened.
  BOOLEAN Listed = TRUE;
  while (Listed && *Element != CHAR_NULL) {
    UINTN Length = 0;
    while (Element[Length] != CHAR_NULL && Element[Length] != u'\\') {
      Length++;
    }
    const BOOLEAN Last = Element[Length] == CHAR_NULL;
    // The tests run from left to right and the first failure ends the walk: Name is filled before
    // it is compared, and nothing is opened for an element that is too long or is "." or "..".
    Listed = TakeName(Element, Length, Name) && !IsDotEntry(Name) && OpenElementAsListed(&Current, Name, Last);
    // Steps over the element and its '\', or to the terminator after the last. For "efi\boot" it
    // moves 4 characters and then 4 more.
    Element += Last ? Length : Length + 1;
  }
  // Current is the root or the last element opened, also after a failure, so one close is enough.
  Current->Close(Current);
  return Listed;
}

// Releases the entries, then the head node, and clears the caller's pointer. Handles still held by
// entries are closed on the way.
EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **FileList)
{
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  // Checked once; the drain then follows the links.
  ASSERT(InternalBaseLibIsListValid(Head));
  LIST_LINK *Link = Head->ForwardLink;
  while (Link != Head) {
    EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    // The next link is read before the node that holds it is freed.
    Link = Link->ForwardLink;
    FreeFileInfoNode(Node);
  }
  ResetListHead(Head);
  FreeFileInfoNode(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

namespace {

// A file of the list with its place in it, for the duplicate search.
struct FILE_PLACE {
  // Borrowed from the list, which still owns the node.
  EFI_SHELL_FILE_INFO *Node;
  // Position in the list before sorting, counted from 0; it breaks ties and leads back to the
  // node's place in the list.
  UINTN Index;
};

// Names without regard to case, then places: equal names end up side by side, the first
// of them first.
INTN EFIAPI CompareFilePlaces(const VOID *Buffer1, const VOID *Buffer2)
{
  const FILE_PLACE &First = *(const FILE_PLACE *)Buffer1;
  const FILE_PLACE &Second = *(const FILE_PLACE *)Buffer2;
  const INTN Order = gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(First.Node->FullName),
                                                 const_cast<CHAR16 *>(Second.Node->FullName));
  if (Order != 0) {
    return Order;
  }
  // With the place as a tie-break no two entries compare equal, so the order of equal names does
  // not depend on how the sort treats ties.
  return First.Index < Second.Index ? -1 : (First.Index > Second.Index ? 1 : 0);
}

// Every later node whose name equals an earlier one's, pair by pair; for when no memory
// is left for the sort.
VOID RemoveDuplicatesPairwise(LIST_LINK *Head)
{
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    // The kept node is not removed by the inner loop, so the outer loop can go on from its link.
    const EFI_SHELL_FILE_INFO *Kept = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    LIST_LINK *Later = Link->ForwardLink;
    while (Later != Head) {
      EFI_SHELL_FILE_INFO *Node = BASE_CR(Later, EFI_SHELL_FILE_INFO, Link);
      // Advanced before the comparison, because the node just passed may be freed.
      Later = Later->ForwardLink;
      if (gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(Kept->FullName),
                                      const_cast<CHAR16 *>(Node->FullName)) == 0) {
        UnlinkNode(&Node->Link);
        FreeFileInfoNode(Node);
      }
    }
  }
}

} // namespace

// Removes repeated full names, ignoring case, and keeps the order of what remains. Sorting a
// separate array avoids comparing each pair: for b, A, a the sorted places are 1, 2, 0, so place 2
// is marked and the list becomes b, A.
EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList)
{
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EnsureCollation();
  if (EFI_ERROR(Status) || gUnicodeCollation == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  // Checked once; the walks then follow the links.
  ASSERT(InternalBaseLibIsListValid(Head));
  UINTN Count = 0;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Count++;
  }
  if (Count < 2) {
    return EFI_SUCCESS;
  }
  // Twice the count: the first half holds the entries, the second is the working space
  // MergeSortBuffer needs.
  POOL_GUARD<FILE_PLACE> Places((FILE_PLACE *)PoolAlloc(2 * Count * sizeof(FILE_PLACE)));
  POOL_GUARD<BOOLEAN> Remove((BOOLEAN *)PoolAllocZeroed(Count * sizeof(BOOLEAN)));
  if (!Places || !Remove) {
    // Whichever of the two was allocated is given back before the slower way, which needs no
    // memory, does the job.
    Places.Reset();
    Remove.Reset();
    RemoveDuplicatesPairwise(Head);
    return EFI_SUCCESS;
  }
  UINTN Index = 0;
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Places[Index] = {BASE_CR(Link, EFI_SHELL_FILE_INFO, Link), Index};
    Index++;
  }
  // Each node whose name equals the one before it in name order goes: the first of
  // equal names stays, in its place.
  MergeSortBuffer(Places.Get(), Count, sizeof(FILE_PLACE), CompareFilePlaces, Places.Get() + Count);
  for (Index = 1; Index < Count; Index++) {
    if (gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(Places[Index - 1].Node->FullName),
                                    const_cast<CHAR16 *>(Places[Index].Node->FullName)) == 0) {
      // Marked by place in the list, not by sorted position, so the pass below can follow the
      // list's own order. Of three equal names the second and third are both marked, each by its
      // neighbour.
      Remove[Places[Index].Index] = TRUE;
    }
  }
  // The places point to nodes that are about to be freed and are not needed any more.
  Places.Reset();
  Index = 0;
  LIST_LINK *Link = Head->ForwardLink;
  while (Link != Head) {
    EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    Link = Link->ForwardLink;
    // Index moves on for each node, kept or removed, and so stays in step with the places given
    // before the sort.
    if (Remove[Index++]) {
      Node->Link.BackLink->ForwardLink = Link;
      Link->BackLink = Node->Link.BackLink;
      FreeFileInfoNode(Node);
    }
  }
  return EFI_SUCCESS;
}

// Nesting is refused only when the option bit is set and the variable "nonesting" holds exactly
// "true" in some case. An absent or unreadable variable, or a lack of memory, allows it.
BOOLEAN EFIAPI IsNestingAllowed(VOID)
{
  if ((ShellInfoObject.ShellInitSettings.OptionBits & SHELL_OPTION_NO_NEST) == 0) {
    return TRUE;
  }
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(u"nonesting", &gShellEnvironmentVendorGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return TRUE;
  }
  // The extra zeroed character ends a value stored without a terminator, so the comparison stops
  // within the buffer.
  POOL_GUARD<CHAR16> Value((CHAR16 *)PoolAllocZeroed(Size + sizeof(CHAR16)));
  if (!Value) {
    return TRUE;
  }
  BOOLEAN Allowed = TRUE;
  if (!EFI_ERROR(gRT->GetVariable(u"nonesting", &gShellEnvironmentVendorGuid, nullptr, &Size, Value.Get()))) {
    constexpr const CHAR16 *True = u"true";
    UINTN Index = 0;
    for (; Index < 4; Index++) {
      CHAR16 Char = Value[Index];
      if (Char >= u'A' && Char <= u'Z') {
        Char = static_cast<CHAR16>(Char - u'A' + u'a');
      }
      if (Char != True[Index]) {
        break;
      }
    }
    // Four matching characters are not enough: "TRUE" forbids nesting, "trues" does not.
    Allowed = !(Index == 4 && Value[4] == CHAR_NULL);
  }
  return Allowed;
}

// Loads the image, checks that it is an application, gives it its line and, if asked, an
// environment of its own, then runs it. The return value tells whether it could be started; its
// exit status goes to *StartImageStatus.
EFI_STATUS EFIAPI StartApplication(EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartImageStatus)
{
  if (ParentImageHandle == NULL || DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_GUARD<CHAR16> Line(CopyText(CommandLine == NULL ? u"" : CommandLine));
  if (!Line) {
    return EFI_OUT_OF_RESOURCES;
  }
  RemoveEscapedComments(Line.Get());
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, *ParentImageHandle, DevicePath, nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    // LoadImage can fail and still leave a handle, as on a security violation; that image has to
    // be unloaded.
    if (Image != NULL) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->OpenProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded), gImageHandle,
                             nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // UEFI loads applications into memory of type EfiLoaderCode and drivers into other types. A
  // driver could stay resident and outlive the line and parameters lent to it, so it is refused
  // with a message.
  if (EFI_ERROR(Status) || Loaded->ImageCodeType != EfiLoaderCode) {
    if (!EFI_ERROR(Status)) {
      PrintHiiMessage(-1, -1, nullptr, STR_SHELL_IMAGE_NOT_APP, ShellInfoObject.ShellHiiHandle);
      Status = EFI_UNSUPPORTED;
      if (StartImageStatus != NULL) {
        *StartImageStatus = Status;
      }
    }
    gBS->UnloadImage(Image);
    return Status;
  }
  ASSERT(Loaded->LoadOptions == NULL);
  // The options stay the shell's: the line is freed once the image is done.
  Loaded->LoadOptions = Line.Get();
  // In bytes, with the terminator counted.
  Loaded->LoadOptionsSize = static_cast<UINT32>(StrSize(Line.Get()));
  LIST_LINK Saved = {&Saved, &Saved};
  BOOLEAN Replaced = FALSE;
  BOOLEAN OwnsBackup = FALSE;
  if (Environment != NULL) {
    Status = ReplaceEnvironment(Environment, &Saved, &Replaced, &OwnsBackup);
  }
  if (!EFI_ERROR(Status)) {
    Status = RunLoadedImage(Image, DevicePath, Line.Get(), StartImageStatus);
  } else {
    gBS->UnloadImage(Image);
  }
  // Depends on Replaced, not on Status: the saved variables go back after a normal run as well as
  // after a replacement that failed halfway.
  if (Replaced) {
    RestoreEnvironment(&Saved, OwnsBackup);
  }
  return Status;
}

// Runs the line in this same shell, without loading another image. The copy gives RunCommandLine
// text of its own, as the caller's is const. As in StartApplication, the environment is restored
// whether or not the line succeeded.
EFI_STATUS EFIAPI RunInEnvironment(const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StatusCode)
{
  if (CommandLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_GUARD<CHAR16> Line(CopyText(CommandLine));
  if (!Line) {
    return EFI_OUT_OF_RESOURCES;
  }
  LIST_LINK Saved = {&Saved, &Saved};
  BOOLEAN Replaced = FALSE;
  BOOLEAN OwnsBackup = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Environment != NULL) {
    Status = ReplaceEnvironment(Environment, &Saved, &Replaced, &OwnsBackup);
  }
  if (!EFI_ERROR(Status)) {
    Status = RunCommandLine(Line.Get(), StatusCode);
  }
  if (Replaced) {
    RestoreEnvironment(&Saved, OwnsBackup);
  }
  return Status;
}

// Runs a command line in a nested copy of this shell, or in this shell when nesting is not
// allowed. Both ways take the same Environment, null meaning that the current one stays in use.
EFI_STATUS EFIAPI Execute(EFI_HANDLE *ParentImageHandle, const CHAR16 *CommandLine, CHAR16 **Environment,
                          EFI_STATUS *StatusCode)
{
  if (PcdShellSupportLevel == 0) {
    return EFI_UNSUPPORTED;
  }
  if (CommandLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsNestingAllowed()) {
    return RunInEnvironment(CommandLine, Environment, StatusCode);
  }
  // The device's path and the file's path on it together name this shell's own image, which is
  // loaded again for the nested run.
  POOL_GUARD<EFI_DEVICE_PATH_PROTOCOL> ShellPath(
      JoinDevicePaths(ShellInfoObject.ImageDevicePath, ShellInfoObject.ImageFilePath));
  // The command follows the prefix, so the nested shell sees it as further arguments. The prefix's
  // first word is replaced by the image's path in SetImagePathArgument, if one is found.
  POOL_GUARD<CHAR16> Line(AppendFormat(nullptr, u"%s%s", NESTED_SHELL_COMMAND_LINE, CommandLine));
  if (!ShellPath || !Line) {
    return EFI_OUT_OF_RESOURCES;
  }
  return StartApplication(ParentImageHandle, ShellPath.Get(), Line.Get(), Environment, StatusCode);
}

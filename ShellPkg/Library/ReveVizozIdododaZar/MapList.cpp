// The map list: drive-style names for file systems and block devices, the default names
// in enumeration order and the consistent names beside them.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

#include "CommandLibInternal.h"

// Keeps gMapList filled with names for device paths. CreateInitialMappings rebuilds the list from
// nothing, file systems first and block devices after, while UpdateMappings only names file
// systems that have no mapping yet and does so through the shell protocol. Both sort the paths by
// text before numbering them and share the counters behind NextDefaultMapName. File systems also
// get a consistent name when one can be built.
FIXED_SETTING_DEFAULT(UINTN, ShellMapNameLength, 50);

namespace {

constexpr const CHAR16 *mDefaultMapFormats[MappingTypeMax] = {u"FS%d:", u"BLK%d:"};
// Next number per mapping type. Only CreateInitialMappings resets them, so names handed out by
// UpdateMappings continue the sequence instead of reusing a number.
UINTN mMapCounters[MappingTypeMax] = {0, 0};

// The entry must not be on the list any more, or not yet. Null fields are skipped, so a half-built
// entry can be released too.
VOID FreeMapEntry(MAP_ENTRY *Entry)
{
  VOID *const Owned[] = {Entry->DevicePath, Entry->MapName, Entry->CurrentDirectoryPath};
  for (VOID *Block : Owned) {
    if (Block != NULL) {
      PoolFree(Block);
    }
  }
  PoolFree(Entry);
}

EFI_STATUS AppendPathEntries(const CHAR16 *Name)
{
  const CHAR16 *Old = mShellProtocol->GetEnv(u"path");
  const BOOLEAN HadPath = Old != NULL && Old[0] != 0;
  // For "FS0:" and an empty variable this gives "FS0:\efi\tools\;FS0:\efi\boot\;FS0:\". A
  // non-empty variable is kept in front with a semicolon.
  CHAR16 *NewPath = AppendFormat(HadPath ? Old : nullptr, u"%s%s\\efi\\tools\\;%s\\efi\\boot\\;%s\\",
                                 HadPath ? u";" : u"", Name, Name, Name);
  if (NewPath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = mShellProtocol->SetEnv(u"path", NewPath, TRUE);
  PoolFree(NewPath);
  return Status;
}

// The device paths of the handles carrying Protocol, sorted by text; *Paths is NULL when
// there are none. Handles without a device path have nothing to map and are left out.
EFI_STATUS SortedDevicePathsOf(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL ***Paths, UINTN *Count)
{
  *Paths = nullptr;
  *Count = 0;
  EFI_HANDLE *Handles = HandlesWithProtocol(Protocol);
  if (Handles == NULL) {
    return EFI_SUCCESS;
  }
  UINTN HandleCount = 0;
  while (Handles[HandleCount] != NULL) {
    HandleCount++;
  }
  EFI_DEVICE_PATH_PROTOCOL **Found =
      static_cast<EFI_DEVICE_PATH_PROTOCOL **>(PoolAllocZeroed((HandleCount + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Found == NULL) {
    PoolFree(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // These pointers are borrowed from the handles, so callers free the array but not the paths in
    // it.
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    if (Path != NULL) {
      Found[Used++] = Path;
    }
  }
  PoolFree(Handles);
  if (Used == 0) {
    PoolFree(Found);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(SortDevicePathsByText(Found, Used))) {
    QuickSortBuffer(Found, Used, sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathText);
  }
  *Paths = Found;
  *Count = Used;
  return EFI_SUCCESS;
}

// Default names for the file systems, each followed by its consistent name.
EFI_STATUS MapFileSystems(EFI_DEVICE_PATH_PROTOCOL **Paths, UINTN Count)
{
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  EFI_STATUS Status = BuildHiPathTable(&Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Name = NextDefaultMapName(MappingTypeFileSystem);
    if (Name == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // Only the default name extends the search path; doing it for the consistent name as well
    // would list the same file system twice.
    AddMapEntry(Name, Paths[Index], 0, TRUE);
    PoolFree(Name);
    CHAR16 *Consistent = BuildConsistentName(Paths[Index], Table);
    // Having no consistent name is not an error here; the default name stands alone.
    if (Consistent != NULL) {
      AddMapEntry(Consistent, Paths[Index], 0, FALSE);
      PoolFree(Consistent);
    }
  }
  FreeHiPathTable(Table);
  return Status;
}

// Makes the entry named by the drive of "cwd" the current mapping again.
EFI_STATUS RestoreCurrentMapping(VOID)
{
  const CHAR16 *Cwd = mShellProtocol->GetEnv(u"cwd");
  if (Cwd == NULL) {
    return EFI_SUCCESS;
  }
  CHAR16 *Drive = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Cwd), Cwd));
  if (Drive == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Colon = Drive;
  while (*Colon != 0 && *Colon != u':') {
    Colon++;
  }
  if (*Colon == 0) {
    PoolFree(Drive);
    return EFI_UNSUPPORTED;
  }
  // Cuts "FS0:\efi" to "FS0:". The position after the colon holds at least the terminator, so the
  // write stays inside the copy.
  Colon[1] = 0;
  // Becomes NULL if no entry has that name any more.
  gCurrentMapping = FindMapByName(Drive);
  PoolFree(Drive);
  return EFI_SUCCESS;
}

} // namespace

// Stores copies of name and path, so the caller keeps its own. The entry is linked only once
// complete; if extending the search path then fails, the error is returned but the entry stays on
// the list.
EFI_STATUS EFIAPI AddMapEntry(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                              BOOLEAN UpdatePath)
{
  ASSERT(Name != NULL);
  ASSERT(DevicePath != NULL);
  MAP_ENTRY *MapListItem = static_cast<MAP_ENTRY *>(PoolAllocZeroed(sizeof(MAP_ENTRY)));
  if (MapListItem == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MapListItem->Flags = Flags;
  MapListItem->MapName = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Name), Name));
  MapListItem->DevicePath = CloneDevicePath(DevicePath);
  if (MapListItem->MapName == NULL || MapListItem->DevicePath == NULL) {
    FreeMapEntry(MapListItem);
    return EFI_OUT_OF_RESOURCES;
  }
  MapListItem->PathTextKey = DevicePathTextKey(DevicePath);
  InsertAtListTail(&gMapList, &MapListItem->Link);
  if (!UpdatePath) {
    return EFI_SUCCESS;
  }
  return AppendPathEntries(Name);
}

// The first match in list order wins. The entry still belongs to the list and must not be freed by
// the caller.
MAP_ENTRY *EFIAPI FindMapByName(const CHAR16 *Name)
{
  if (Name == NULL) {
    return nullptr;
  }
  FOR_EACH_LINK_CHECKED(Node, &gMapList) {
    MAP_ENTRY *MapListItem = BASE_CR(Node, MAP_ENTRY, Link);
    if (CollateNames(MapListItem->MapName, Name) == 0) {
      return MapListItem;
    }
  }
  return nullptr;
}

UINT32 EFIAPI DevicePathTextKey(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  CHAR16 *Text = DevicePath == NULL ? nullptr : DevicePathAsText(DevicePath, FALSE, FALSE);
  if (Text == NULL) {
    return 0;
  }
  // FNV-1a over the digits and ASCII punctuation, every other character as one mark: a
  // comparison without regard to case can only equate characters of that other kind.
  UINT32 Key = 2166136261U;
  for (const CHAR16 *Walk = Text; *Walk != 0; Walk++) {
    const CHAR16 Char = *Walk;
    const BOOLEAN Letter = (Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z');
    // Letters and non-ASCII characters share one mark, so texts that differ only in case get the
    // same key. Equal keys therefore do not prove equal paths.
    const UINT32 Unit = Char < 0x80 && !Letter ? Char : 0xFFFF;
    Key = (Key ^ Unit) * 16777619U;
  }
  PoolFree(Text);
  // Setting the low bit keeps a real key from being 0, the value returned when there is no text.
  return Key | 1;
}

CHAR16 *EFIAPI NextDefaultMapName(MAPPING_TYPE Type)
{
  ASSERT(Type < MappingTypeMax);
  // Repeats the assertion as a real check, since ASSERT can be compiled out.
  if (Type >= MappingTypeMax) {
    return nullptr;
  }
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocZeroed(ShellMapNameLength * sizeof(CHAR16)));
  if (Name == NULL) {
    return nullptr;
  }
  UnicodeFormat(Name, ShellMapNameLength * sizeof(CHAR16), mDefaultMapFormats[Type], INT32(mMapCounters[Type]));
  // Advances only after a name exists, so a failed allocation does not use up a number.
  mMapCounters[Type]++;
  return Name;
}

EFI_STATUS EFIAPI CreateInitialMappings(VOID)
{
  for (UINTN &Counter : mMapCounters) {
    Counter = 0;
  }
  // Cleared first because AddMapEntry appends to this variable for each file system; otherwise a
  // rebuild would repeat the old entries.
  mShellProtocol->SetEnv(u"path", u"", TRUE);
  while (!IsListEmpty(&gMapList)) {
    MAP_ENTRY *Entry = BASE_CR(GetFirstNode(&gMapList), MAP_ENTRY, Link);
    UnlinkNode(&Entry->Link);
    FreeMapEntry(Entry);
  }
  // Remembered as a flag because the pointer may refer to an entry just freed; it is compared with
  // NULL and never followed.
  const BOOLEAN HadCurrentMapping = gCurrentMapping != NULL;
  gCurrentMapping = nullptr;

  EFI_DEVICE_PATH_PROTOCOL **Paths = nullptr;
  UINTN FileSystemCount = 0;
  EFI_STATUS Status = SortedDevicePathsOf(&gEfiSimpleFileSystemProtocolGuid, &Paths, &FileSystemCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Paths != NULL) {
    Status = MapFileSystems(Paths, FileSystemCount);
    PoolFree(Paths);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  // Has to follow the file system pass, which recreates the names, and runs before block devices
  // are added, so only a file system name can be found.
  if (HadCurrentMapping) {
    Status = RestoreCurrentMapping();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  UINTN BlockCount = 0;
  // SortedDevicePathsOf resets Paths to NULL first, so the array freed above cannot be freed again
  // below.
  Status = SortedDevicePathsOf(&gEfiBlockIoProtocolGuid, &Paths, &BlockCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < BlockCount; Index++) {
    CHAR16 *Name = NextDefaultMapName(MappingTypeBlockIo);
    if (Name == NULL) {
      PoolFree(Paths);
      return EFI_OUT_OF_RESOURCES;
    }
    AddMapEntry(Name, Paths[Index], 0, FALSE);
    PoolFree(Name);
  }
  if (Paths != NULL) {
    PoolFree(Paths);
  }
  return FileSystemCount == 0 && BlockCount == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdateMappings(VOID)
{
  EFI_DEVICE_PATH_PROTOCOL **Paths = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = SortedDevicePathsOf(&gEfiSimpleFileSystemProtocolGuid, &Paths, &Count);
  if (EFI_ERROR(Status) || Paths == NULL) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  Status = BuildHiPathTable(&Table);
  if (EFI_ERROR(Status)) {
    PoolFree(Paths);
    return Status;
  }
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    // The lookup may advance the pointer it is given, so it gets a copy and Paths[Index] stays
    // whole for SetMap.
    EFI_DEVICE_PATH_PROTOCOL *Walk = Paths[Index];
    if (mShellProtocol->GetMapFromDevicePath(&Walk) != NULL) {
      continue;
    }
    CHAR16 *Name = NextDefaultMapName(MappingTypeFileSystem);
    if (Name == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = mShellProtocol->SetMap(Paths[Index], Name);
    PoolFree(Name);
    if (EFI_ERROR(Status)) {
      break;
    }
    CHAR16 *Consistent = BuildConsistentName(Paths[Index], Table);
    if (Consistent != NULL) {
      Status = mShellProtocol->SetMap(Paths[Index], Consistent);
      PoolFree(Consistent);
    }
  }
  // Reached on success and on failure alike, so table and array are released either way.
  FreeHiPathTable(Table);
  PoolFree(Paths);
  return Status;
}

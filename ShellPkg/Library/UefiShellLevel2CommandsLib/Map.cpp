// map: shows the drive mappings, adds names for mappings or handles, deletes and
// refreshes them.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>

namespace {

// -d and -t take a value, the others are bare flags, and the nullptr row ends the table.
constexpr PARAM_DEFINITION mMapParamList[] = {
    {u"-d", PARAM_KIND_VALUE}, {u"-r", PARAM_KIND_FLAG},   {u"-v", PARAM_KIND_FLAG},
    {u"-c", PARAM_KIND_FLAG},  {u"-f", PARAM_KIND_FLAG},   {u"-u", PARAM_KIND_FLAG},
    {u"-t", PARAM_KIND_VALUE}, {u"-sfo", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END},
};

// Consistent-name patterns, in the order a shown name is chosen.
constexpr const CHAR16 *mConsistentPatterns[] = {u"HD*", u"CD*", u"FP*", u"F*"};
// Patterns of a consistent name when filtering.
constexpr const CHAR16 *mConsistentFilters[] = {u"HD*", u"CD*", u"F*", u"FP*"};
// Compared as exact text, not as patterns, after trailing digits and ':' are stripped: "FS0:"
// becomes "FS" and matches, while "FSX:" does not.
constexpr const CHAR16 *mDefaultRoots[] = {u"FS", u"BLK"};

// Prefix is checked against the first two characters of a -t segment; Pattern is what the names of
// a device are then matched with.
struct TYPE_FILTER {
  const CHAR16 *Prefix;
  const CHAR16 *Pattern;
};

constexpr TYPE_FILTER mTypeFilters[] = {{u"cd", u"cd*"}, {u"hd", u"hd*"}, {u"fp", u"fp*"}};

// MetaiMatch ignores case and understands wildcards, but its protocol declares non-const strings,
// hence the casts. Without a collation protocol the result is FALSE, so nothing matches.
BOOLEAN Metai(const CHAR16 *Text, const CHAR16 *Pattern)
{
  return !EFI_ERROR(EnsureCollation()) &&
         gUnicodeCollation->MetaiMatch(gUnicodeCollation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(Pattern));
}

// Removes trailing digits and ':' characters in place.
VOID StripTrailingDigits(CHAR16 *Item)
{
  UINTN Length = StrLen(Item);
  // "HD12:" loses ':', '2' and '1' and ends as "HD". Digits further in stay: "HD0a1:" ends as
  // "HD0a". Text made of digits alone becomes empty, which the Length check allows for.
  while (Length > 0 && (IsDecimalChar(Item[Length - 1]) || Item[Length - 1] == u':')) {
    Item[--Length] = 0;
  }
}

// Tests the items of List one by one and stops at the first that fits Pattern. Match, when given,
// receives a pool copy of the item as it stands in the list, digits and ':' included, and the
// caller frees it. The copy can fail, so Match may be NULL although the result is TRUE.
BOOLEAN MatchSemicolonList(const CHAR16 *List, const CHAR16 *Pattern, CHAR16 **Match, BOOLEAN UseMetaiMatch,
                           BOOLEAN IgnoreTrailingDigits, CHAR16 Separator)
{
  if (Match != NULL) {
    *Match = nullptr;
  }
  if (List == NULL || Pattern == NULL) {
    return FALSE;
  }
  // The loop below writes terminators over the separators, so it needs text of its own; List stays
  // untouched.
  CHAR16 *Copy = Level2CopyText(List);
  if (Copy == NULL) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  CHAR16 *Item = Copy;
  while (!Found && *Item != 0) {
    // Leading or doubled separators give no empty items.
    while (*Item == Separator) {
      Item++;
    }
    if (*Item == 0) {
      break;
    }
    CHAR16 *End = Item;
    while (*End != 0 && *End != Separator) {
      End++;
    }
    // Has to be read before the terminator is written, because afterwards the end of the list and
    // a separator look the same.
    const BOOLEAN Last = *End == 0;
    *End = 0;
    // A second copy, since stripping digits from Item itself would also shorten the name handed
    // back in Match. If this copy fails the item counts as not matching.
    CHAR16 *Compared = Level2CopyText(Item);
    if (Compared != NULL) {
      if (IgnoreTrailingDigits) {
        StripTrailingDigits(Compared);
      }
      Found = UseMetaiMatch ? Metai(Compared, Pattern) : StrCompare(Compared, Pattern) == 0;
      PoolFree(Compared);
    }
    if (Found && Match != NULL) {
      *Match = Level2CopyText(Item);
    }
    if (Last) {
      break;
    }
    Item = End + 1;
  }
  PoolFree(Copy);
  return Found;
}

// NULL and empty text pass. Callers leave a closing ':' out through Count, so "fs5:" is checked
// with a Count of 3.
BOOLEAN IsLettersAndDigits(const CHAR16 *Text, UINTN Count)
{
  if (Text == NULL) {
    return TRUE;
  }
  for (UINTN Index = 0; Index < Count && Text[Index] != 0; Index++) {
    const CHAR16 C = Text[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'))) {
      return FALSE;
    }
  }
  return TRUE;
}

// Walks the path from its start and lets the first recognised node decide; a path without one gets
// the text for unknown media. The caller frees the returned string.
CHAR16 *DescribeMediaType(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  EFI_STRING_ID Id = STR_MAP_MEDIA_UNKNOWN;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Node != NULL && !IsDevicePathEnd(Node);
       Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      Id = STR_MAP_MEDIA_HARDDISK;
      break;
    }
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_CDROM_DP) {
      Id = STR_MAP_MEDIA_CDROM;
      break;
    }
    // The size test comes first so that HID is not read beyond a short node. The product number is
    // in the upper half of HID: 0x060441D0 >> 16 is 0x0604.
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathNodeSize(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (((const ACPI_HID_DEVICE_PATH *)Node)->HID >> 16) == 0x0604) {
      Id = STR_MAP_MEDIA_FLOPPY;
      break;
    }
  }
  return FetchHiiString(gShellLevel2HiiHandle, Id, nullptr);
}

// The first messaging node settles the answer, even if a USB or SCSI node follows it. A path with
// no messaging node counts as not removable.
BOOLEAN IsMediaRemovable(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Node != NULL && !IsDevicePathEnd(Node);
       Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      return DevicePathSubType(Node) == MSG_SCSI_DP || DevicePathSubType(Node) == MSG_USB_DP;
    }
  }
  return FALSE;
}

// Decides whether a device's names satisfy the request. A given SName replaces the Consist and
// Normal tests, which run when SName is NULL. TypePattern is an alternative to them, not a further
// restriction: one successful test is enough.
BOOLEAN MapHasTypeFilter(const CHAR16 *MapList, const CHAR16 *SName, const CHAR16 *TypePattern, BOOLEAN Normal,
                         BOOLEAN Consist)
{
  if (SName != NULL) {
    const UINTN Length = StrLen(SName);
    // List items keep their ':' and digits are not stripped in this comparison, so "fs0" must
    // become "fs0:" to match. Wildcards in SName still work, as the result is used as a pattern.
    CHAR16 *Pattern = AppendFormat(SName, (Length > 0 && SName[Length - 1] == u':') ? u"" : u":");
    const BOOLEAN Found = Pattern != NULL && MatchSemicolonList(MapList, Pattern, nullptr, TRUE, FALSE, u';');
    if (Pattern != NULL) {
      PoolFree(Pattern);
    }
    if (Found) {
      return TRUE;
    }
  }
  if (SName == NULL && Consist) {
    for (const CHAR16 *Pattern : mConsistentFilters) {
      if (MatchSemicolonList(MapList, Pattern, nullptr, TRUE, TRUE, u';')) {
        return TRUE;
      }
    }
  }
  if (SName == NULL && Normal) {
    for (const CHAR16 *Root : mDefaultRoots) {
      if (MatchSemicolonList(MapList, Root, nullptr, FALSE, TRUE, u';')) {
        return TRUE;
      }
    }
  }
  return TypePattern != NULL && MatchSemicolonList(MapList, TypePattern, nullptr, TRUE, TRUE, u';');
}

// The list without Item and without a trailing ';'.
CHAR16 *ListWithout(const CHAR16 *List, const CHAR16 *Item)
{
  // Starting from an empty pool string lets the loop free and replace Result in the same way on
  // every round.
  CHAR16 *Result = Level2CopyText(u"");
  const CHAR16 *Walk = List;
  while (Result != NULL && *Walk != 0) {
    const CHAR16 *End = Walk;
    while (*End != 0 && *End != u';') {
      End++;
    }
    const UINTN Length = (UINTN)(End - Walk);
    // The lengths must agree before the text is compared, so an item that merely begins like Item
    // is kept. "FS0:;HD0a:;BLK1:" without "HD0a:" gives "FS0:;BLK1:".
    if (Length > 0 && !(Length == StrLen(Item) && StrCompareN(Walk, Item, Length) == 0)) {
      CHAR16 *Part = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
      CHAR16 *Joined = nullptr;
      if (Part != NULL) {
        CopyBuffer(Part, Walk, Length * sizeof(CHAR16));
        // The ';' is written ahead of a part and left out for the first one, so the result neither
        // starts nor ends with a separator.
        Joined = AppendFormat(Result, Result[0] == 0 ? u"%s" : u";%s", Part);
        PoolFree(Part);
      }
      // Joined is still NULL if an allocation failed. Result then becomes NULL, which ends the
      // loop and tells the caller that memory ran out.
      PoolFree(Result);
      Result = Joined;
    }
    Walk = *End == 0 ? End : End + 1;
  }
  return Result;
}

// Prints the entry for one handle. EFI_NOT_FOUND means that it has no device path, no mapped names
// or no name that passes the filter; ShowMappingsOfType uses the status to learn whether anything
// was shown.
EFI_STATUS ShowOneMapping(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypePattern, BOOLEAN Sfo,
                          const CHAR16 *SName, EFI_HANDLE Handle)
{
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
  // GetMapFromDevicePath moves the pointer it is given past the mapped part, so it gets a second
  // pointer and DevicePath keeps the start for the path text and media checks.
  EFI_DEVICE_PATH_PROTOCOL *Walk = DevicePath;
  const CHAR16 *MapList = DevicePath == NULL ? nullptr : mShellProtocol->GetMapFromDevicePath(&Walk);
  if (MapList == NULL || !MapHasTypeFilter(MapList, SName, TypePattern, Normal, Consist)) {
    return EFI_NOT_FOUND;
  }
  const CHAR16 *FirstEnd = MapList;
  while (*FirstEnd != 0 && *FirstEnd != u';') {
    FirstEnd++;
  }
  // For "FS0:;HD0a:" this points at "HD0a:"; with a single name it is the empty string at the end
  // of the list.
  const CHAR16 *AfterFirst = *FirstEnd == 0 ? FirstEnd : FirstEnd + 1;
  CHAR16 *Alias = nullptr;
  CHAR16 *Others = nullptr;
  // When consistent names alone are wanted, one of them becomes the leading name and the rest move
  // to Others: "FS0:;HD0a1:;BLK2:" shows "HD0a1:" with "FS0:;BLK2:". The first name is left out of
  // the search, as F* would also accept "FS0:".
  if (Consist && !Normal) {
    for (const CHAR16 *Pattern : mConsistentPatterns) {
      if (MatchSemicolonList(AfterFirst, Pattern, &Alias, TRUE, FALSE, u';')) {
        break;
      }
    }
    if (Alias != NULL) {
      Others = ListWithout(MapList, Alias);
    }
  }
  // Reached for ordinary listings and also when no later name fits a consistent pattern: the first
  // name leads and the remainder follows unchanged.
  if (Alias == NULL) {
    // The extra zeroed character terminates the copy, because CopyBuffer takes the name without
    // its ';'.
    Alias = static_cast<CHAR16 *>(PoolAllocZeroed(((UINTN)(FirstEnd - MapList) + 1) * sizeof(CHAR16)));
    if (Alias != NULL) {
      CopyBuffer(Alias, MapList, (UINTN)(FirstEnd - MapList) * sizeof(CHAR16));
    }
    Others = Level2CopyText(AfterFirst);
  }
  CHAR16 *PathText = DevicePathAsText(DevicePath, TRUE, FALSE);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Alias == NULL || Others == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (Sfo) {
    LEVEL2_PRINT(STR_MAP_SFO_MAPPINGS, Alias, PathText, Consist ? u"" : AfterFirst);
  } else {
    LEVEL2_PRINT(STR_MAP_ENTRY, Alias, Others, PathText);
    if (Verbose) {
      CHAR16 *Media = DescribeMediaType(DevicePath);
      if (Media != NULL && (TypePattern == NULL || StrStr(TypePattern, Media) != NULL)) {
        CHAR16 *Removable =
            FetchHiiString(gShellLevel2HiiHandle, IsMediaRemovable(DevicePath) ? STR_MAP_YES : STR_MAP_NO, nullptr);
        LEVEL2_PRINT(STR_MAP_ENTRY_VERBOSE, (UINT32)HandleToIndex(Handle), Media, Removable,
                     mShellProtocol->GetCurDir(Alias));
        if (Removable != NULL) {
          PoolFree(Removable);
        }
      }
      if (Media != NULL) {
        PoolFree(Media);
      }
    }
  }
  // Both the failing and the printing paths end here, so entries may be NULL. MapList is not among
  // them, as it was not allocated here.
  VOID *const Owned[] = {Alias, Others, PathText};
  for (VOID *Block : Owned) {
    if (Block != NULL) {
      PoolFree(Block);
    }
  }
  return Status;
}

// Having no handle with the protocol is an ordinary outcome for the callers, so EFI_NOT_FOUND
// becomes success with a Count of 0. A buffer that is returned belongs to the caller.
EFI_STATUS LocateHandles(const EFI_GUID *Protocol, EFI_HANDLE **Handles, UINTN *Count)
{
  *Handles = nullptr;
  *Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Protocol, nullptr, Count, Handles);
  if (Status == EFI_NOT_FOUND) {
    *Count = 0;
    return EFI_SUCCESS;
  }
  return Status;
}

// A test open hands out no interface and leaves nothing to close.
BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol)
{
  return !EFI_ERROR(
      gBS->OpenProtocol(Handle, Protocol, nullptr, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Lists file system handles first and then the block devices that have no file system. SName,
// TypeString, Consist or Normal must give it something to select by. Finding no mapping prints a
// message but still returns SHELL_SUCCESS; errors are for bad arguments and failed handle lookups.
SHELL_STATUS ShowMappingsOfType(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypeString, BOOLEAN Sfo,
                                const CHAR16 *SName, BOOLEAN Header)
{
  if (TypeString == NULL && !Consist && !Normal && SName == NULL) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Pattern = nullptr;
  if (TypeString != NULL) {
    for (const TYPE_FILTER &Filter : mTypeFilters) {
      // Two characters are compared, so "hd1" selects the same pattern as "hd". The prefixes
      // differ from one another, so at most one entry fits and the loop needs no break.
      if (StrCompareN(TypeString, Filter.Prefix, 2) == 0) {
        Pattern = Filter.Pattern;
      }
    }
    if (Pattern == NULL) {
      LEVEL2_PRINT(STR_GEN_PARAM_INV, u"map", TypeString);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Header) {
    if (Sfo) {
      LEVEL2_PRINT(STR_MAP_SFO_HEADER, u"map");
    } else {
      LEVEL2_PRINT(STR_MAP_HEADER);
    }
  }
  BOOLEAN Shown = FALSE;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandles(&gEfiSimpleFileSystemProtocolGuid, &Handles, &Count))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The |= does not short-circuit, so later handles are still printed after one has been shown.
    Shown |= !EFI_ERROR(ShowOneMapping(Verbose, Consist, Normal, Pattern, Sfo, SName, Handles[Index]));
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (EFI_ERROR(LocateHandles(&gEfiBlockIoProtocolGuid, &Handles, &Count))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // A partition with a file system carries both protocols and was already handled in the first
    // pass; without this test it would be listed twice.
    if (!HasProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid)) {
      Shown |= !EFI_ERROR(ShowOneMapping(Verbose, Consist, Normal, Pattern, Sfo, SName, Handles[Index]));
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (!Shown) {
    // Written over the header line.
    const INT32 Row = Level2CursorRow();
    // A cursor on row 5 puts the message on row 4, while row 0 stays 0 because there is no line
    // above. A negative row is passed on as it is, together with a column of -1.
    const INT32 Col = Row < 0 ? -1 : (INT32)gST->ConOut->Mode->CursorColumn;
    if (SName != NULL) {
      PrintHiiMessage(Col, Row <= 0 ? Row : Row - 1, nullptr, STR_MAP_NF, gShellLevel2HiiHandle, u"map", SName);
    } else {
      PrintHiiMessage(Col, Row <= 0 ? Row : Row - 1, nullptr, STR_GEN_NO_MAPPING, gShellLevel2HiiHandle, u"map");
    }
  }
  return SHELL_SUCCESS;
}

// Splits the comma list of -t and shows one type after another, so "hd,cd" gives the hard disk
// entries before the CD entries. Without a list, one call covers everything.
SHELL_STATUS ShowMappingsByTypeList(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypeList,
                                    BOOLEAN Sfo, const CHAR16 *SName)
{
  if (TypeList == NULL) {
    return ShowMappingsOfType(Verbose, Consist, Normal, nullptr, Sfo, SName, TRUE);
  }
  CHAR16 *Copy = Level2CopyText(TypeList);
  if (Copy == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN First = TRUE;
  CHAR16 *Segment = Copy;
  while (*Segment != 0) {
    CHAR16 *End = Segment;
    while (*End != 0 && *End != u',') {
      End++;
    }
    // Remembered before the comma is overwritten. A trailing comma ends the loop quietly, but an
    // empty segment between two commas is passed on and rejected as an invalid type.
    const BOOLEAN Last = *End == 0;
    *End = 0;
    const SHELL_STATUS Shown = ShowMappingsOfType(Verbose, Consist, Normal, Segment, Sfo, SName, First);
    // The first failure is kept as the result while the remaining segments are still processed.
    if (Result == SHELL_SUCCESS) {
      Result = Shown;
    }
    // The header belongs above the first segment alone.
    First = FALSE;
    if (Last) {
      break;
    }
    Segment = End + 1;
  }
  PoolFree(Copy);
  return Result;
}

// Removes at most one name of the handle, the first that fits Pattern.
EFI_STATUS DropOneMapping(const CHAR16 *Pattern, EFI_HANDLE Handle)
{
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Walk = DevicePath;
  const CHAR16 *MapList = DevicePath == NULL ? nullptr : mShellProtocol->GetMapFromDevicePath(&Walk);
  CHAR16 *Match = nullptr;
  // A NULL MapList is covered here, since MatchSemicolonList answers FALSE for it. Match holds the
  // full stored name, which SetMap needs because Pattern may contain wildcards.
  if (!MatchSemicolonList(MapList, Pattern, &Match, TRUE, FALSE, u';') || Match == NULL) {
    return EFI_NOT_FOUND;
  }
  // SetMap with a NULL device path deletes the mapping of that name.
  EFI_STATUS Status = mShellProtocol->SetMap(nullptr, Match);
  PoolFree(Match);
  return Status;
}

// Tries the handles with a device path and then the block devices without one. A single deletion
// makes the whole call succeed, even if other mappings were refused.
EFI_STATUS DropMatchingMappings(const CHAR16 *Pattern)
{
  if (Pattern == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Deleted = FALSE;
  EFI_STATUS Refused = EFI_SUCCESS;
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = LocateHandles(&gEfiDevicePathProtocolGuid, &Handles, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Status = DropOneMapping(Pattern, Handles[Index]);
    Deleted |= !EFI_ERROR(Status);
    // Noted separately because Status is overwritten by the next handle.
    if (Status == EFI_ACCESS_DENIED) {
      Refused = Status;
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  Status = LocateHandles(&gEfiBlockIoProtocolGuid, &Handles, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!HasProtocol(Handles[Index], &gEfiDevicePathProtocolGuid)) {
      Status = DropOneMapping(Pattern, Handles[Index]);
      Deleted |= !EFI_ERROR(Status);
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (Deleted) {
    return EFI_SUCCESS;
  }
  // Errors other than a noted refusal end up as EFI_NOT_FOUND.
  return Refused != EFI_SUCCESS ? Refused : EFI_NOT_FOUND;
}

// NewName with its ':', or NULL when memory runs out.
CHAR16 *MapNameWithColon(const CHAR16 *NewName)
{
  const UINTN Length = StrLen(NewName);
  return AppendFormat(NewName, (Length > 0 && NewName[Length - 1] == u':') ? u"" : u":");
}

// Gives the device behind ExistingMap a further name. SHELL_INVALID_PARAMETER stands for a bad new
// name or an unknown mapping, SHELL_DEVICE_ERROR for a SetMap failure; AddMapping turns these
// codes into messages.
SHELL_STATUS MapNameToExistingMap(const CHAR16 *ExistingMap, const CHAR16 *NewName)
{
  CHAR16 *Name = MapNameWithColon(NewName);
  if (Name == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = mShellProtocol->GetDevicePathFromMap(ExistingMap);
  // Name holds at least its ':', so the subtraction cannot wrap below zero.
  if (IsLettersAndDigits(Name, StrLen(Name) - 1) && DevicePath != NULL) {
    Result = EFI_ERROR(mShellProtocol->SetMap(DevicePath, Name)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  }
  PoolFree(Name);
  return Result;
}

// Works like MapNameToExistingMap but takes the device path from the handle. A handle without one
// yields SHELL_DEVICE_ERROR, not SHELL_INVALID_PARAMETER.
SHELL_STATUS MapNameToHandle(EFI_HANDLE Handle, const CHAR16 *NewName)
{
  CHAR16 *Name = MapNameWithColon(NewName);
  if (Name == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  if (IsLettersAndDigits(Name, StrLen(Name) - 1)) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Result = SHELL_DEVICE_ERROR;
    } else {
      Result = EFI_ERROR(mShellProtocol->SetMap(DevicePath, Name)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
    }
  }
  PoolFree(Name);
  return Result;
}

// Issues zero-byte reads, which need no buffer, on block devices that are not logical partitions.
// This is best effort: if the handles cannot be listed it returns without an error.
VOID RefreshBlockMedia(VOID)
{
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandles(&gEfiBlockIoProtocolGuid, &Handles, &Count))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
        BlockIo == NULL || BlockIo->Media == NULL || BlockIo->Media->LogicalPartition) {
      continue;
    }
    // Lets the driver notice a media change; the result does not matter.
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
}

// Mapping is tried as a handle number first and otherwise has to be an existing mapping name
// ending in ':'.
SHELL_STATUS AddMapping(const CHAR16 *SName, const CHAR16 *Mapping, BOOLEAN Sfo)
{
  EFI_HANDLE Target = nullptr;
  if (IsValidNumber(Mapping, TRUE, FALSE)) {
    Target = IndexToHandle(StringToUintn(Mapping));
  }
  const UINTN MappingLength = StrLen(Mapping);
  // A number that belongs to no handle also lands here and is refused for its missing ':'. The
  // length test keeps the index from wrapping on empty text.
  if (Target == NULL && (MappingLength == 0 || Mapping[MappingLength - 1] != u':')) {
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"map", Mapping);
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN NameLength = StrLen(SName);
  if (!IsLettersAndDigits(SName, NameLength > 0 && SName[NameLength - 1] == u':' ? NameLength - 1 : NameLength)) {
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"map", SName);
    return SHELL_INVALID_PARAMETER;
  }
  const SHELL_STATUS Added = Target != NULL ? MapNameToHandle(Target, SName) : MapNameToExistingMap(Mapping, SName);
  switch (Added) {
  case SHELL_SUCCESS:
    // With the other selectors off, the listing is limited to the name just added.
    return ShowMappingsOfType(FALSE, FALSE, FALSE, nullptr, Sfo, SName, TRUE);
  case SHELL_INVALID_PARAMETER:
    LEVEL2_PRINT(STR_GEN_PARAM_INV, u"map", Mapping);
    return SHELL_INVALID_PARAMETER;
  case SHELL_DEVICE_ERROR:
    LEVEL2_PRINT(STR_MAP_NOF, u"map", Mapping);
    return SHELL_DEVICE_ERROR;
  default:
    LEVEL2_PRINT(STR_GEN_ERR_UK, u"map", EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
}

SHELL_STATUS DeleteMappings(LIST_LINK *Package)
{
  // -sfo is not in this list, so it may accompany -d without causing a conflict.
  static constexpr const CHAR16 *kOtherFlags[] = {u"-r", u"-v", u"-c", u"-f", u"-u", u"-t"};
  for (const CHAR16 *Flag : kOtherFlags) {
    if (GetFlagPresent(Package, Flag)) {
      LEVEL2_PRINT(STR_GEN_PARAM_CON, u"map");
      return SHELL_INVALID_PARAMETER;
    }
  }
  const CHAR16 *Pattern = GetFlagValue(Package, u"-d");
  if (Pattern == NULL) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  // Names in the lists end with ':'; a name typed without one means the same mapping, as
  // it does for the display filter.
  CHAR16 *WithColon = MapNameWithColon(Pattern);
  if (WithColon == NULL) {
    LEVEL2_PRINT(STR_GEN_ERR_UK, u"map", EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status = DropMatchingMappings(WithColon);
  PoolFree(WithColon);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    LEVEL2_PRINT(STR_GEN_ERR_AD, u"map");
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    // Names the pattern as the user typed it, without the added ':'.
    LEVEL2_PRINT(STR_MAP_NF, u"map", Pattern);
    return SHELL_INVALID_PARAMETER;
  }
  LEVEL2_PRINT(STR_GEN_ERR_UK, u"map", Status);
  return SHELL_UNSUPPORTED;
}

} // namespace

// The order of the branches sets the precedence: too many arguments, then -d, then the refresh and
// filter flags, and last the plain forms that list everything, show one name or add a mapping.
SHELL_STATUS EFIAPI MapCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  // The result can be ignored because Metai checks again whenever it matches.
  EnsureCollation();

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"map", mMapParamList, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const BOOLEAN Verbose = GetFlagPresent(Package, u"-v");
  const BOOLEAN Sfo = GetFlagPresent(Package, u"-sfo");
  const CHAR16 *SName = GetPositionalArg(Package, 1);
  const CHAR16 *Mapping = GetPositionalArg(Package, 2);
  if (GetPositionalArg(Package, 3) != NULL) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"map");
    Result = SHELL_INVALID_PARAMETER;
  } else if (GetFlagPresent(Package, u"-d")) {
    Result = DeleteMappings(Package);
  } else if (GetFlagPresent(Package, u"-c") || GetFlagPresent(Package, u"-f") || GetFlagPresent(Package, u"-r") ||
             GetFlagPresent(Package, u"-u") || GetFlagPresent(Package, u"-t")) {
    // Runs before the mappings are rebuilt, so that drivers have had a chance to report changed
    // media.
    RefreshBlockMedia();
    // -r wins when -u is given too. With neither, Status still holds the result of
    // InitShellAccess.
    if (GetFlagPresent(Package, u"-r")) {
      Status = CreateInitialMappings();
    } else if (GetFlagPresent(Package, u"-u")) {
      Status = UpdateMappings();
    }
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STR_GEN_ERR_UK, u"map", Status);
      Result = SHELL_UNSUPPORTED;
    } else if (GetFlagPresent(Package, u"-c") || GetFlagPresent(Package, u"-f") ||
               GetFlagValue(Package, u"-t") != NULL) {
      Result = ShowMappingsByTypeList(Verbose, GetFlagPresent(Package, u"-c"), GetFlagPresent(Package, u"-f"),
                                      GetFlagValue(Package, u"-t"), Sfo, SName);
    } else {
      // Reached by -r or -u without a filter, and by -t without a value: all consistent and
      // default names are listed.
      Result = ShowMappingsOfType(Verbose, TRUE, TRUE, nullptr, Sfo, SName, TRUE);
    }
  } else if (SName == NULL) {
    Result = ShowMappingsOfType(Verbose, TRUE, TRUE, nullptr, Sfo, nullptr, TRUE);
  } else if (Mapping == NULL) {
    Result = ShowMappingsOfType(FALSE, FALSE, FALSE, nullptr, Sfo, SName, TRUE);
  } else {
    Result = AddMapping(SName, Mapping, Sfo);
  }
  // Comes last because SName, Mapping and the flag values were obtained from Package and are used
  // up to this point.
  FreeParsedLine(Package);
  return Result;
}

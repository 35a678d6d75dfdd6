// ls: directory listings, recursive, filtered by attributes, and in standard format.
#include "UefiShellLevel2CommandsLib.h"

namespace {

constexpr INT16 kUnspecifiedTimeZone = 2047;
constexpr UINT64 kAllAttributes = EFI_FILE_VALID_ATTR;

constexpr PARAM_DEFINITION mLsParamList[] = {
    {u"-r", PARAM_KIND_FLAG},
    {u"-a", PARAM_KIND_ATTACHED},
    {u"-sfo", PARAM_KIND_FLAG},
    {nullptr, PARAM_KIND_END},
};

// One attribute in three forms: the letter compared while parsing, the same letter as text for
// printing, and the bit in a file's Attribute.
struct ATTRIBUTE_LETTER {
  CHAR16 Letter;
  const CHAR16 *Text;
  UINT64 Bit;
};

// The letters of -a, in the order -sfo prints them.
constexpr ATTRIBUTE_LETTER mAttributeLetters[] = {
    {u'a', u"a", EFI_FILE_ARCHIVE},   {u'd', u"d", EFI_FILE_DIRECTORY}, {u'h', u"h", EFI_FILE_HIDDEN},
    {u'r', u"r", EFI_FILE_READ_ONLY}, {u's', u"s", EFI_FILE_SYSTEM},
};

constexpr UINT8 mMonthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Years divisible by 100 are leap years only when 400 divides them too: 2000 is one, 1900 is not.
BOOLEAN IsLeapYear(UINT16 Year)
{
  return (Year % 400 == 0) || (Year % 4 == 0 && Year % 100 != 0);
}

INTN MonthLength(UINT16 Year, UINT8 Month)
{
  return Month == 2 && IsLeapYear(Year) ? 29 : mMonthLengths[Month - 1];
}

// Floor division and its non-negative remainder.
INTN FloorDivide(INTN Value, INTN Divisor, INTN *Remainder)
{
  INTN Quotient = Value / Divisor;
  INTN Rest = Value % Divisor;
  // Division rounds towards zero, so a negative remainder needs one step down: -30 by 60 gives
  // quotient 0 and rest -30, corrected to -1 and 30.
  if (Rest < 0) {
    Rest += Divisor;
    Quotient--;
  }
  *Remainder = Rest;
  return Quotient;
}

// Zones are minutes from UTC, here at most a day either way. Two such zones differ by at most 2880
// minutes, so a conversion moves the date by no more than two days.
BOOLEAN IsConvertibleZone(INT16 Zone)
{
  return Zone >= -1440 && Zone <= 1440;
}

} // namespace

// Shifts Time from its own zone to LocalTimeZone (local time = UTC - zone).
VOID ConvertToLocalZoneTime(EFI_TIME *Time, INT16 LocalTimeZone)
{
  if (Time->TimeZone == LocalTimeZone) {
    return;
  }
  INTN Minute = 0;
  INTN Hour = 0;
  // UTC is local time plus zone, so the shift is the old zone minus the new one. Example: 23:30 in
  // zone 0 shown in zone -60 gives minute 90, which leaves 30 and carries 1; hour 24 then becomes
  // 0 and carries one day.
  const INTN HourCarry = FloorDivide((INTN)Time->Minute + (Time->TimeZone - LocalTimeZone), 60, &Minute);
  const INTN DayCarry = FloorDivide((INTN)Time->Hour + HourCarry, 24, &Hour);
  Time->Minute = (UINT8)Minute;
  Time->Hour = (UINT8)Hour;

  INTN Day = (INTN)Time->Day + DayCarry;
  INTN Month = Time->Month;
  INTN Year = Time->Year;
  // One month step is enough because the day moves by two at most. Going forward uses the length
  // of the month being left, going back that of the month before: day 0 of March 2024 becomes 29
  // February.
  if (Day > MonthLength((UINT16)Year, (UINT8)Month)) {
    Day -= MonthLength((UINT16)Year, (UINT8)Month);
    Month++;
  } else if (Day < 1) {
    const UINT8 Previous = Month == 1 ? 12 : (UINT8)(Month - 1);
    Day += MonthLength((UINT16)Year, Previous);
    Month--;
  }
  if (Month > 12) {
    Month = 1;
    Year++;
  } else if (Month < 1) {
    Month = 12;
    Year--;
  }
  Time->Day = (UINT8)Day;
  Time->Month = (UINT8)Month;
  Time->Year = (UINT16)Year;
}

namespace {

VOID PrintListingHeader(const CHAR16 *Path)
{
  CHAR16 *Full = BuildFullPathName(Path);
  if (Full == NULL) {
    return;
  }
  LEVEL2_PRINT_AT_LINE_START(STR_LS_HEADER, Full);
  PoolFree(Full);
}

VOID PrintListingFooter(UINT64 Files, UINT64 Bytes, UINT64 Dirs)
{
  LEVEL2_PRINT(STR_LS_FOOTER, Files, Bytes, Dirs);
}

// Files, Bytes and Dirs are running totals for the footer; the standard format returns before
// touching them, since it prints no footer.
VOID PrintListingLine(BOOLEAN Sfo, const EFI_SHELL_FILE_INFO *Node, UINT64 *Files, UINT64 *Bytes, UINT64 *Dirs)
{
  const EFI_FILE_INFO *Info = Node->Info;
  if (Sfo) {
    const CHAR16 *Letters[ARRAY_SIZE(mAttributeLetters)];
    for (UINTN Index = 0; Index < ARRAY_SIZE(mAttributeLetters); Index++) {
      // A missing attribute becomes an empty text, so the format gets five letter arguments for
      // each file, in table order.
      Letters[Index] = (Info->Attribute & mAttributeLetters[Index].Bit) != 0 ? mAttributeLetters[Index].Text : u"";
    }
    const EFI_TIME &C = Info->CreateTime;
    const EFI_TIME &A = Info->LastAccessTime;
    const EFI_TIME &M = Info->ModificationTime;
    LEVEL2_PRINT_AT_LINE_START(STR_LS_SFO_FILEINFO, Node->FullName, Info->FileSize, Info->PhysicalSize, Letters[0],
                               Letters[1], Letters[2], Letters[3], Letters[4], C.Hour, C.Minute, C.Second, C.Day,
                               C.Month, C.Year, A.Hour, A.Minute, A.Second, A.Day, A.Month, A.Year, M.Hour, M.Minute,
                               M.Second, M.Day, M.Month, M.Year);
    return;
  }
  const BOOLEAN IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  LEVEL2_PRINT(STR_LS_LINE_START, &Info->ModificationTime, IsDirectory ? u"<DIR>" : u"",
               (Info->Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' ', Info->FileSize);
  if (IsDirectory) {
    (*Dirs)++;
    LEVEL2_PRINT(STR_LS_LINE_DIR, Node->FileName);
    return;
  }
  (*Files)++;
  *Bytes += Info->FileSize;
  const BOOLEAN Runnable =
      Level2EndsWithNoCase(Node->FileName, u".nsh") || Level2EndsWithNoCase(Node->FileName, u".efi");
  LEVEL2_PRINT(Runnable ? STR_LS_LINE_EXEC : STR_LS_LINE_FILE, Node->FileName);
}

EFI_STATUS ReadVolumeInfo(SHELL_FILE_HANDLE Handle, EFI_FILE_SYSTEM_INFO **Info)
{
  UINTN Size = 0;
  *Info = nullptr;
  // This first call with size 0 is meant to fail with EFI_BUFFER_TOO_SMALL and put the needed size
  // in Size. Success without a buffer would leave nothing to read, so it is turned into an error.
  EFI_STATUS Status = Handle->GetInfo(Handle, &gEfiFileSystemInfoGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(PoolAllocZeroed(Size));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Handle->GetInfo(Handle, &gEfiFileSystemInfoGuid, &Size, *Info);
  if (EFI_ERROR(Status)) {
    PoolFree(*Info);
    *Info = nullptr;
  }
  return Status;
}

EFI_STATUS PrintSfoVolumeLine(EFI_SHELL_FILE_INFO *FileList)
{
  const EFI_SHELL_FILE_INFO *WithHandle = nullptr;
  FOR_EACH_LINK_CHECKED(Link, &FileList->Link) {
    // The cast relies on Link being the first member of EFI_SHELL_FILE_INFO.
    const auto *Node = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(Link);
    if (Node->Handle != NULL) {
      WithHandle = Node;
      break;
    }
  }
  EFI_FILE_SYSTEM_INFO *Info = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  // A handle already open in the list is enough to query its volume. Otherwise the first entry is
  // opened by its full name just for the query and closed again.
  if (WithHandle != NULL) {
    Status = ReadVolumeInfo(WithHandle->Handle, &Info);
  } else if (!IsListEmpty(&FileList->Link)) {
    const auto *First = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(GetFirstNode(&FileList->Link));
    CHAR16 *Name = BuildFullPathName(First->FullName);
    if (Name == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    Status = mShellProtocol->OpenFileByName(Name, &Handle, EFI_FILE_MODE_READ);
    if (!EFI_ERROR(Status)) {
      Status = ReadVolumeInfo(Handle, &Info);
      mShellProtocol->CloseFile(Handle);
    }
    PoolFree(Name);
  }
  LEVEL2_PRINT(STR_LS_SFO_COMMAND, u"ls");
  // Without the volume's record the line still names the fields, empty.
  LEVEL2_PRINT_AT_LINE_START(STR_LS_SFO_VOLINFO, Info == NULL ? u"" : Info->VolumeLabel,
                             Info == NULL ? 0ULL : Info->VolumeSize,
                             Info != NULL && Info->ReadOnly ? u"TRUE" : u"FALSE", Info == NULL ? 0ULL : Info->FreeSpace,
                             Info == NULL ? 0ULL : (UINT64)Info->BlockSize);
  if (Info != NULL) {
    PoolFree(Info);
  }
  return Status;
}

// Converts the node's three times to the clock's zone where both zones are known.
VOID ShowTimesInLocalZone(EFI_FILE_INFO *Info)
{
  EFI_TIME Now;
  if (EFI_ERROR(gRT->GetTime(&Now, nullptr)) || Now.TimeZone == kUnspecifiedTimeZone ||
      !IsConvertibleZone(Now.TimeZone)) {
    return;
  }
  EFI_TIME *const Times[] = {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime};
  for (EFI_TIME *Time : Times) {
    // Month is checked because MonthLength uses Month - 1 as a table index without a test of its
    // own; month 0 would read before the table.
    if (Time->TimeZone != kUnspecifiedTimeZone && IsConvertibleZone(Time->TimeZone) && Time->Month >= 1 &&
        Time->Month <= 12) {
      ConvertToLocalZoneTime(Time, Now.TimeZone);
    }
  }
}

BOOLEAN IsShown(UINT64 Attribute, UINT64 Mask, UINTN LetterCount)
{
  // Mask 0 means that no -a was given: hidden and system entries stay out.
  if (Mask == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  // Plain -a and all five letters give the same mask, and only the count tells them apart. Plain
  // -a has count 0 and shows everything, while the letters adhrs have count 5 and go on to the
  // test for all five bits.
  if (Mask == kAllAttributes && LetterCount != ARRAY_SIZE(mAttributeLetters)) {
    return TRUE;
  }
  // Every requested bit must be set, but others may be: the letters h and r also show a hidden,
  // read-only system file.
  return (Attribute & Mask) == Mask;
}

CHAR16 *JoinSearchPath(const CHAR16 *RootPath, const CHAR16 *SearchString)
{
  const UINTN Length = StrLen(RootPath);
  // The length test keeps an empty RootPath from being read before its start. A separator that is
  // already there is not doubled.
  const BOOLEAN Ends = Length > 0 && (RootPath[Length - 1] == u'\\' || RootPath[Length - 1] == u'/');
  CHAR16 *Path = AppendFormat(RootPath, Ends ? u"%s" : u"\\%s", SearchString);
  if (Path != NULL) {
    PathNormalize(Path);
  }
  return Path;
}

// Lists the matches in RootPath first, then, if Recursive, calls itself for each subdirectory.
// Found is null in the outermost call alone; that call prints the volume line and decides whether
// nothing was found, while nested calls report through Found.
SHELL_STATUS ListOneDirectory(BOOLEAN Recursive, UINT64 Attributes, BOOLEAN Sfo, const CHAR16 *RootPath,
                              const CHAR16 *SearchString, BOOLEAN *Found, UINTN AttributeLetterCount,
                              BOOLEAN ListUnfiltered)
{
  // Starting from the caller's value keeps a match in an earlier directory from being lost when
  // *Found is written back.
  BOOLEAN FoundHere = Found == NULL ? FALSE : *Found;
  CHAR16 *CurrentPath = JoinSearchPath(RootPath, SearchString);
  if (CurrentPath == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = OpenFileListForPattern(CurrentPath, EFI_FILE_MODE_READ, &List);
  if (!EFI_ERROR(Status) && (List == NULL || IsListEmpty(&List->Link))) {
    ReleaseFileList(&List);
    PoolFree(CurrentPath);
    return SHELL_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    if (Sfo && Found == NULL) {
      PrintSfoVolumeLine(List);
    }
    UINT64 Files = 0;
    UINT64 Bytes = 0;
    UINT64 Dirs = 0;
    BOOLEAN HeaderDone = FALSE;
    FOR_EACH_LINK_CHECKED(Link, &List->Link) {
      if (IsBreakRequested()) {
        Result = SHELL_ABORTED;
        break;
      }
      auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Link);
      if (Node->Info == NULL) {
        continue;
      }
      ShowTimesInLocalZone(Node->Info);
      if (!IsShown(Node->Info->Attribute, Attributes, AttributeLetterCount)) {
        continue;
      }
      // The header waits for the first entry shown, so a directory without one prints nothing at
      // this point. Dropping the last item strips the pattern; doing it again would cut off a
      // directory, hence HeaderDone.
      if (!Sfo && !HeaderDone) {
        PathDropLastItem(CurrentPath);
        PrintListingHeader(CurrentPath);
        HeaderDone = TRUE;
      }
      PrintListingLine(Sfo, Node, &Files, &Bytes, &Dirs);
      FoundHere = TRUE;
    }
    if (Result == SHELL_SUCCESS && !Sfo && HeaderDone) {
      PrintListingFooter(Files, Bytes, Dirs);
    }
  }
  ReleaseFileList(&List);

  if (Result == SHELL_SUCCESS && Recursive) {
    PoolFree(CurrentPath);
    // Subdirectories are searched with * because their names need not match SearchString: listing
    // *.efi recursively must still enter a directory called boot. CurrentPath is rebuilt since the
    // header step may have shortened it.
    CurrentPath = JoinSearchPath(RootPath, u"*");
    if (CurrentPath == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Status = OpenFileListForPattern(CurrentPath, EFI_FILE_MODE_READ, &List);
    if (!EFI_ERROR(Status) && List != NULL) {
      FOR_EACH_LINK_CHECKED(Link, &List->Link) {
        if (IsBreakRequested()) {
          Result = SHELL_ABORTED;
          break;
        }
        const auto *Node = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(Link);
        // Following the . and .. entries would lead the recursion back into directories it is
        // already listing, without end.
        if (Node->Info == NULL || (Node->Info->Attribute & EFI_FILE_DIRECTORY) == 0 ||
            Level2IsDotEntry(Node->FileName)) {
          continue;
        }
        Result = ListOneDirectory(Recursive, Attributes, Sfo, Node->FullName, SearchString, &FoundHere,
                                  AttributeLetterCount, FALSE);
        if (Result != SHELL_SUCCESS) {
          break;
        }
      }
    }
    ReleaseFileList(&List);
  }
  PoolFree(CurrentPath);

  if (Found != NULL) {
    *Found = FoundHere;
    return Result;
  }
  if (!FoundHere) {
    // A named file or pattern with no match is an error, but a directory with nothing to show is
    // still listed, with its header and zero totals.
    if (!ListUnfiltered) {
      return SHELL_NOT_FOUND;
    }
    if (!Sfo) {
      PrintListingHeader(RootPath);
      if (Result != SHELL_ABORTED) {
        PrintListingFooter(0, 0, 0);
      }
    }
  }
  return Result;
}

// Reads the attribute letters after -a into Mask; FALSE for a letter that names none.
BOOLEAN ParseAttributeLetters(const CHAR16 *Letters, UINT64 *Mask, UINTN *Count)
{
  *Mask = 0;
  *Count = 0;
  // Without -a the mask stays 0, while an empty text asks for all attributes with count 0; IsShown
  // depends on that difference.
  if (Letters == NULL) {
    return TRUE;
  }
  if (Letters[0] == 0) {
    *Mask = kAllAttributes;
    return TRUE;
  }
  // Letters combine and their case does not matter: hs or HS gives the hidden and system bits and
  // a count of 2.
  for (const CHAR16 *Walk = Letters; *Walk != 0; Walk++) {
    const CHAR16 Lower = (*Walk >= u'A' && *Walk <= u'Z') ? (CHAR16)(*Walk - u'A' + u'a') : *Walk;
    BOOLEAN Known = FALSE;
    for (const ATTRIBUTE_LETTER &Letter : mAttributeLetters) {
      if (Letter.Letter == Lower) {
        *Mask |= Letter.Bit;
        Known = TRUE;
      }
    }
    if (!Known) {
      return FALSE;
    }
    (*Count)++;
  }
  return TRUE;
}

} // namespace

SHELL_STATUS EFIAPI LsCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"ls", mLsParamList, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }

  UINT64 Mask = 0;
  UINTN LetterCount = 0;
  CHAR16 *FullPath = nullptr;
  const CHAR16 *SearchString = u"*";
  BOOLEAN ListUnfiltered = TRUE;
  const CHAR16 *PathArg = GetPositionalArg(Package, 1);
  // Without -a no letters; plain -a gives an empty text.
  const CHAR16 *Letters = GetFlagPresent(Package, u"-a") ? GetFlagValue(Package, u"-a") : nullptr;
  if (CountPositionalArgs(Package) > 2) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"ls");
    Result = SHELL_INVALID_PARAMETER;
  } else if (!ParseAttributeLetters(Letters, &Mask, &LetterCount)) {
    LEVEL2_PRINT(STR_LS_ATTR_INV, u"ls", Letters);
    Result = SHELL_INVALID_PARAMETER;
  } else if ((PathArg == NULL || Level2FindColon(PathArg) == NULL) && GetShellCurDir(nullptr) == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_CWD, u"ls");
    Result = SHELL_NOT_FOUND;
  } else {
    if (PathArg == NULL) {
      FullPath = AppendFormat(nullptr, u"%s\\", GetShellCurDir(nullptr));
    } else if (Level2FindColon(PathArg) == NULL) {
      FullPath = AppendFormat(nullptr, u"%s\\%s", GetShellCurDir(nullptr), PathArg);
    } else {
      FullPath = Level2CopyText(PathArg);
    }
    if (FullPath != NULL) {
      PathNormalize(FullPath);
    }
    if (FullPath == NULL) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (PathArg != NULL && IsDirectoryPath(PathArg) != EFI_SUCCESS) {
      // A file name or a pattern: list its directory filtered by the last item.
      ListUnfiltered = FALSE;
      UINTN Length = StrLen(FullPath);
      // Walks back to the last separator or colon: fs0:\efi\*.efi splits into the directory
      // fs0:\efi and the pattern *.efi, and in fs0:a.txt the colon ends the walk, leaving a.txt.
      while (Length > 0 && FullPath[Length - 1] != u'\\' && FullPath[Length - 1] != u'/' &&
             FullPath[Length - 1] != u':') {
        Length--;
      }
      if (FullPath[Length] == 0) {
        // Ending with a separator (as ".." at a root gives), the path names a directory:
        // every entry of it, and not found when there is no such directory.
        SearchString = Level2CopyText(u"*");
      } else {
        SearchString = Level2CopyText(FullPath + Length);
        PathDropLastItem(FullPath);
      }
      if (SearchString == NULL) {
        Result = SHELL_OUT_OF_RESOURCES;
      }
    }
  }

  if (Result == SHELL_SUCCESS) {
    EFI_TIME Now;
    Status = gRT->GetTime(&Now, nullptr);
    // A clock failure is reported once here and does not stop the listing; file times are shown
    // unconverted while the clock cannot be read.
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STR_LS_UEFI_FUNC, u"ls", u"gRT->GetTime", Status);
    }
    Result = ListOneDirectory(GetFlagPresent(Package, u"-r"), Mask, GetFlagPresent(Package, u"-sfo"), FullPath,
                              SearchString, nullptr, LetterCount, ListUnfiltered);
    if (Result == SHELL_NOT_FOUND) {
      LEVEL2_PRINT(STR_LS_FILE_NF, u"ls", FullPath);
    } else if (Result != SHELL_SUCCESS && Result != SHELL_ABORTED) {
      LEVEL2_PRINT(STR_GEN_PARAM_INV, u"ls", FullPath);
    }
  }

  // While ListUnfiltered is TRUE, SearchString is still the literal *, which must not be freed.
  // The branch that clears the flag replaces it with an allocated copy, even when the pattern is
  // again *.
  if (!ListUnfiltered && SearchString != NULL) {
    PoolFree(const_cast<CHAR16 *>(SearchString));
  }
  if (FullPath != NULL) {
    PoolFree(FullPath);
  }
  FreeParsedLine(Package);
  return Result;
}

// attrib: shows or changes the archive, system, hidden and read-only attributes.
#include "UefiShellLevel2CommandsLib.h"

namespace {

// Collects the attribute bits to set and to clear from the command line, then either lists the
// attributes of the matching files or rewrites them. With no change flag each path goes to the
// display routine, and "*" stands in when no path is given; with a change flag at least one path
// is required. Both routines open a file list for one pattern, walk it and release it before
// returning, so no list outlives its path. A failure on one path is remembered while the remaining
// paths are still handled.
constexpr PARAM_DEFINITION mAttribParamList[] = {
    {u"-a", PARAM_KIND_FLAG}, {u"+a", PARAM_KIND_FLAG}, {u"-s", PARAM_KIND_FLAG},
    {u"+s", PARAM_KIND_FLAG}, {u"-h", PARAM_KIND_FLAG}, {u"+h", PARAM_KIND_FLAG},
    {u"-r", PARAM_KIND_FLAG}, {u"+r", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END},
};

// One row ties an attribute bit to its setting and its clearing flag. A new row also needs both
// flags in mAttribParamList, because the parser accepts only the flags listed there.
struct ATTRIBUTE_FLAG {
  const CHAR16 *Add;
  const CHAR16 *Remove;
  UINT64 Bit;
};

constexpr ATTRIBUTE_FLAG mAttributeFlags[] = {
    {u"+a", u"-a", EFI_FILE_ARCHIVE},
    {u"+s", u"-s", EFI_FILE_SYSTEM},
    {u"+h", u"-h", EFI_FILE_HIDDEN},
    {u"+r", u"-r", EFI_FILE_READ_ONLY},
};

CHAR16 LetterIf(UINT64 Attribute, UINT64 Bit, CHAR16 Letter)
{
  // Yields the letter or a blank, so the columns stay aligned: an entry with only archive and
  // read-only set shows A and R with blanks for D, S and H.
  return (Attribute & Bit) != 0 ? Letter : u' ';
}

SHELL_STATUS ShowAttributes(const CHAR16 *Spec, const CHAR16 *Shown)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(OpenFileListForPattern(Spec, EFI_FILE_MODE_READ, &List)) || List == NULL) {
    // A list that failed part-way is still ours to release.
    ReleaseFileList(&List);
    LEVEL2_PRINT(STR_GEN_FILE_OPEN_FAIL, u"attrib", Shown);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    const auto *Node = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(Link);
    // An entry without information is still listed, with all its letters blank.
    const UINT64 Attribute = Node->Info == NULL ? 0 : Node->Info->Attribute;
    LEVEL2_PRINT(STR_ATTRIB_OUTPUT_LINE, LetterIf(Attribute, EFI_FILE_DIRECTORY, u'D'),
                 LetterIf(Attribute, EFI_FILE_ARCHIVE, u'A'), LetterIf(Attribute, EFI_FILE_SYSTEM, u'S'),
                 LetterIf(Attribute, EFI_FILE_HIDDEN, u'H'), LetterIf(Attribute, EFI_FILE_READ_ONLY, u'R'),
                 Node->FileName);
    // Leaving the loop rather than returning keeps the release below on the path. A failed release
    // then replaces SHELL_ABORTED with SHELL_NOT_FOUND.
    if (IsBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  if (EFI_ERROR(ReleaseFileList(&List))) {
    LEVEL2_PRINT(STR_GEN_FILE_CLOSE_FAIL, u"attrib", Shown);
    Result = SHELL_NOT_FOUND;
  }
  return Result;
}

// Writes Info back with Attribute; FALSE when the write fails.
BOOLEAN WriteAttribute(SHELL_FILE_HANDLE Handle, EFI_FILE_INFO *Info, UINT64 Attribute)
{
  // Info itself is changed, so a second write by the caller starts from the attributes the first
  // one stored.
  Info->Attribute = Attribute;
  return !EFI_ERROR(mShellProtocol->SetFileInfo(Handle, Info));
}

SHELL_STATUS ChangeAttributes(const CHAR16 *Spec, UINT64 Add, UINT64 Remove)
{
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(OpenFileListForPattern(Spec, EFI_FILE_MODE_READ, &List)) || List == NULL) {
    ReleaseFileList(&List);
    LEVEL2_PRINT(STR_GEN_FILE_OPEN_FAIL, u"attrib", Spec);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsHeadNode(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    const auto *Node = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(Link);
    if (Level2IsDotEntry(Node->FileName)) {
      continue;
    }
    // A node without a handle or without information counts as not written and is reported as
    // access denied. Info belongs to this loop and is freed at the end of each pass.
    EFI_FILE_INFO *Info = Node->Handle == NULL ? nullptr : mShellProtocol->GetFileInfo(Node->Handle);
    BOOLEAN Written = Info != NULL;
    // Read-only is cleared first, so that the other changes can be written.
    if (Written && (Remove & EFI_FILE_READ_ONLY) != 0) {
      // With "-r +h" on a file holding 0x21 (archive and read-only), this write stores 0x20 and
      // the next one 0x22.
      Written = WriteAttribute(Node->Handle, Info, Info->Attribute & ~(UINT64)EFI_FILE_READ_ONLY);
    }
    if (Written) {
      // The caller refuses any bit that is in both masks, so the order of clearing and setting
      // cannot matter here.
      Written = WriteAttribute(Node->Handle, Info, (Info->Attribute & ~Remove) | Add);
    }
    if (!Written) {
      LEVEL2_PRINT(STR_GEN_FILE_AD, u"attrib", Spec);
      // The walk goes on to the next file; one refusal is enough to make the whole pattern fail.
      Result = SHELL_ACCESS_DENIED;
    }
    if (Info != NULL) {
      PoolFree(Info);
    }
  }
  if (EFI_ERROR(ReleaseFileList(&List))) {
    LEVEL2_PRINT(STR_GEN_FILE_CLOSE_FAIL, u"attrib", Spec);
    Result = SHELL_NOT_FOUND;
  }
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI AttribCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"attrib", mAttribParamList, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  UINT64 Add = 0;
  UINT64 Remove = 0;
  for (const ATTRIBUTE_FLAG &Flag : mAttributeFlags) {
    if (GetFlagPresent(Package, Flag.Add)) {
      Add |= Flag.Bit;
    }
    if (GetFlagPresent(Package, Flag.Remove)) {
      Remove |= Flag.Bit;
    }
  }
  const UINTN Count = CountPositionalArgs(Package);
  // Asking for both directions of one attribute, such as "+a -a", is refused before any file is
  // touched.
  if ((Add & Remove) != 0) {
    LEVEL2_PRINT(STR_GEN_PARAM_CON, u"attrib");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Add == 0 && Remove == 0) {
    // Position 0 is the command name, so a count of 1 means that no path was typed. The loop below
    // then runs zero times.
    if (Count <= 1) {
      Result = ShowAttributes(u"*", GetPositionalArg(Package, 1));
    }
    for (UINTN Position = 1; Position < Count; Position++) {
      const SHELL_STATUS Shown =
          ShowAttributes(GetPositionalArg(Package, Position), GetPositionalArg(Package, Position));
      // A later success does not erase an earlier failure; among several failures the last one is
      // returned.
      if (Shown != SHELL_SUCCESS) {
        Result = Shown;
      }
    }
  } else if (Count <= 1) {
    LEVEL2_PRINT(STR_GEN_TOO_FEW, u"attrib");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    for (UINTN Position = 1; Position < Count; Position++) {
      const SHELL_STATUS Changed = ChangeAttributes(GetPositionalArg(Package, Position), Add, Remove);
      if (Changed != SHELL_SUCCESS) {
        Result = Changed;
      }
    }
  }
  FreeParsedLine(Package);
  return Result;
}

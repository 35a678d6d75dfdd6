// cd: shows or changes the current directory within the current mapping.
#include "UefiShellLevel2CommandsLib.h"

namespace {

// Turns the typed argument into a full path on the current mapping, checks that it is a directory
// and hands the mapping and the path separately to the shell protocol. Without an argument the
// current directory is printed instead. The argument passes through a chain of pool strings, each
// replacing the one before, so exactly one is left to free. This helper gives the length of the
// mapping name with its colon, 4 for "fs0:\dir" and 0 without a colon, and the prefix comparison
// and the cutting of the mapping rely on it.
UINTN MapPartLength(const CHAR16 *Path)
{
  const CHAR16 *Colon = Level2FindColon(Path);
  return Colon == NULL ? 0 : (UINTN)(Colon - Path) + 1;
}

// A path without a mapping passes, as it is relative to Cwd. With Cwd "fs0:\a", "FS0:\b" passes
// too, but "fs1:\b" does not: cd does not move to another mapping.
BOOLEAN HasSameMapPrefix(const CHAR16 *Path, const CHAR16 *Cwd)
{
  const UINTN Length = MapPartLength(Path);
  if (Length == 0) {
    return TRUE;
  }
  return Length == MapPartLength(Cwd) && CompareFirstCharsNoCase(Path, Cwd, Length) == 0;
}

// A path relative to the mapping's current directory ("fs0:dir") becomes the current
// directory joined with its relative part.
EFI_STATUS SplitMapAndPath(CHAR16 **Path, const CHAR16 *Cwd)
{
  const CHAR16 *Colon = Level2FindColon(*Path);
  // With Cwd "fs0:\a", "fs0:dir" becomes "fs0:\a\dir", while "fs0:", "fs0:\dir" and a path without
  // a colon stay as they are.
  if (Colon == NULL || Colon[1] == 0 || Colon[1] == u'\\' || Colon[1] == u'/') {
    return EFI_SUCCESS;
  }
  CHAR16 *Joined = AppendFormat(nullptr, u"%s\\%s", Cwd, Colon + 1);
  if (Joined == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The old text is freed only once the new one exists, so on failure *Path is still valid and
  // still the caller's to free.
  PoolFree(*Path);
  *Path = Joined;
  return EFI_SUCCESS;
}

// "fs0:\dir" gives "fs0:" and "\dir". MapPart is a new pool string that the caller frees; PathPart
// points into Path and is valid only as long as Path is. A missing part stays NULL.
EFI_STATUS ExtractMapAndPath(const CHAR16 *Path, CHAR16 **MapPart, const CHAR16 **PathPart)
{
  *MapPart = nullptr;
  *PathPart = nullptr;
  const CHAR16 *Colon = Level2FindColon(Path);
  if (Colon == NULL) {
    *PathPart = Path;
    return EFI_SUCCESS;
  }
  *MapPart = Level2CopyText(Path);
  if (*MapPart == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  (*MapPart)[Colon - Path + 1] = 0;
  if (Colon[1] != 0) {
    *PathPart = Colon + 1;
  }
  return EFI_SUCCESS;
}

// Drive as typed with its quotes removed; of two adjacent quotes the second stays.
CHAR16 *CopyWithoutQuotesOnce(const CHAR16 *Param)
{
  CHAR16 *Drive = nullptr;
  if (EFI_ERROR(DuplicateWithoutQuotes(Param, &Drive))) {
    return nullptr;
  }
  return Drive;
}

SHELL_STATUS ChangeDirectory(const CHAR16 *Param, const CHAR16 *Cwd)
{
  CHAR16 *Drive = CopyWithoutQuotesOnce(Param);
  if (Drive == NULL || !HasSameMapPrefix(Drive, Cwd)) {
    LEVEL2_PRINT(STR_GEN_NO_MAPPING, u"cd");
    if (Drive != NULL) {
      PoolFree(Drive);
    }
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(SplitMapAndPath(&Drive, Cwd))) {
    PoolFree(Drive);
    return Result;
  }
  CHAR16 *Rooted = nullptr;
  if (Drive[0] == u'\\') {
    CHAR16 *Mapping = Level2CopyText(Cwd);
    if (Mapping != NULL) {
      // Cutting the copy after its colon leaves the bare mapping: Cwd "fs0:\a" and "\b" together
      // give "fs0:\b".
      Mapping[MapPartLength(Mapping)] = 0;
      Rooted = AppendFormat(Mapping, u"%s", Drive);
      PoolFree(Mapping);
    }
  } else if (Level2FindColon(Drive) == NULL) {
    Rooted = AppendFormat(nullptr, u"%s\\%s", Cwd, Drive);
  }
  if (Rooted != NULL) {
    PoolFree(Drive);
    Drive = Rooted;
  }
  PathNormalize(Drive);
  CHAR16 *MapPart = nullptr;
  const CHAR16 *PathPart = nullptr;
  if (!EFI_ERROR(ExtractMapAndPath(Drive, &MapPart, &PathPart)) && MapPart != NULL && PathPart != NULL) {
    // The directory test comes first, so a file is reported as not being a directory. PathPart + 1
    // then steps over the leading backslash, and "\dir" is passed as "dir".
    if (IsDirectoryPath(Drive) != EFI_SUCCESS) {
      LEVEL2_PRINT(STR_GEN_NOT_DIR, u"cd", Drive);
      Result = SHELL_NOT_FOUND;
    } else if (EFI_ERROR(mShellProtocol->SetCurDir(MapPart, PathPart + 1))) {
      LEVEL2_PRINT(STR_GEN_DIR_NF, u"cd", Drive);
      Result = SHELL_NOT_FOUND;
    }
  }
  if (MapPart != NULL) {
    PoolFree(MapPart);
  }
  // PathPart points into Drive, so Drive must outlive the SetCurDir call above.
  PoolFree(Drive);
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI CdCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EnsureCollation();
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // An unknown flag is reported, and the command goes on as if given no arguments.
  ParseLevel2CommandLine(u"cd", EMPTY_CHECK_LIST, FALSE, SHELL_SUCCESS, &Package, &Result);
  const CHAR16 *Cwd = GetShellCurDir(nullptr);
  // Package stays NULL after a failed parse, so each use of it is guarded.
  const CHAR16 *Param = Package == NULL ? nullptr : GetPositionalArg(Package, 1);
  if (Package != NULL && GetPositionalArg(Package, 2) != NULL) {
    LEVEL2_PRINT(STR_GEN_TOO_MANY, u"cd");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Cwd == NULL) {
    LEVEL2_PRINT(STR_GEN_NO_CWD, u"cd");
    Result = SHELL_NOT_FOUND;
  } else if (Param == NULL) {
    LEVEL2_PRINT(STR_CD_PRINT, Cwd);
  } else {
    const SHELL_STATUS Changed = ChangeDirectory(Param, Cwd);
    // Only a failure is copied, so a status left by the parse survives a successful change.
    if (Changed != SHELL_SUCCESS) {
      Result = Changed;
    }
  }
  if (Package != NULL) {
    FreeParsedLine(Package);
  }
  return Result;
}

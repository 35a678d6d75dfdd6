// Names and paths: directory and plain-file tests, the search along the current
// directory and the "path" variable, extensions, and full path names.
#include <Library/ShellLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Answers whether a name is a directory or a plain file by opening it for reading, and turns short
// names into longer ones by joining pieces of text. A search tries the name as given, then below
// the current directory, then below the entries of the path variable; the extension search repeats
// that sequence for one extension after another. Candidates are pool texts: Take hands one on as
// the result or frees it, so a found name belongs to the caller, who releases it with PoolFree.
const CHAR16 *FindCharacter(const CHAR16 *Text, CHAR16 Wanted)
{
  for (; *Text != 0; Text++) {
    if (*Text == Wanted) {
      return Text;
    }
  }
  return nullptr;
}

// A pool text: HeadLength characters of Head, a '\\' when Separator is set, then
// TailLength characters of Tail; NULL when out of memory.
CHAR16 *JoinText(const CHAR16 *Head, UINTN HeadLength, BOOLEAN Separator, const CHAR16 *Tail, UINTN TailLength)
{
  const UINTN Length = HeadLength + (Separator ? 1 : 0) + TailLength;
  // The extra zeroed character is the terminator, which neither copy brings along: "fs0:" with a
  // separator and "a.txt" is 4 + 1 + 5 characters, so 11 * 2 = 22 bytes.
  auto *Text = static_cast<CHAR16 *>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return nullptr;
  }
  CopyBuffer(Text, Head, HeadLength * sizeof(CHAR16));
  UINTN At = HeadLength;
  if (Separator) {
    Text[At++] = u'\\';
  }
  CopyBuffer(Text + At, Tail, TailLength * sizeof(CHAR16));
  return Text;
}

CHAR16 *JoinText(const CHAR16 *Head, UINTN HeadLength, BOOLEAN Separator, const CHAR16 *Tail)
{
  return JoinText(Head, HeadLength, Separator, Tail, StrLen(Tail));
}

CHAR16 *CopyText(const CHAR16 *Text, UINTN Length)
{
  // An empty tail makes this a bounded copy, so a prefix can be cut out, such as "fs0:" from
  // "fs0:\dir" with Length 4.
  return JoinText(Text, Length, FALSE, u"", 0);
}

// A candidate opens for reading and is not a directory.
BOOLEAN IsReadablePlainFile(const CHAR16 *Candidate)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(OpenShellFile(Candidate, &Handle, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  const BOOLEAN Plain = IsDirectoryHandle(Handle) != EFI_SUCCESS;
  CloseShellFile(&Handle);
  return Plain;
}

// Takes Candidate (a pool text, NULL when out of memory) when it qualifies, else frees it.
BOOLEAN Take(CHAR16 *Candidate, CHAR16 **Found)
{
  if (Candidate == NULL) {
    return FALSE;
  }
  if (IsReadablePlainFile(Candidate)) {
    *Found = Candidate;
    return TRUE;
  }
  PoolFree(Candidate);
  return FALSE;
}

CHAR16 *SearchPathVariable(const CHAR16 *FileName)
{
  const CHAR16 *Path = GetShellEnvValue(u"path");
  if (Path == NULL) {
    return nullptr;
  }
  // The entry brings or gets its own separator, so leading ones go: "\a.efi" below "fs0:\efi"
  // becomes "fs0:\efi\a.efi".
  while (FileName[0] == u'\\') {
    FileName++;
  }
  CHAR16 *Found = nullptr;
  for (const CHAR16 *Entry = Path;;) {
    const CHAR16 *End = FindCharacter(Entry, u';');
    const UINTN Length = End != nullptr ? static_cast<UINTN>(End - Entry) : StrLen(Entry);
    // The length test comes first because an empty entry has no last character to read. In
    // "fs0:\;fs1:\efi" the first entry gets no separator and the second gets one.
    const BOOLEAN Separator = Length == 0 || Entry[Length - 1] != u'\\';
    // A join that runs out of memory counts as a miss, and the search moves on to the next entry.
    if (Take(JoinText(Entry, Length, Separator, FileName), &Found)) {
      return Found;
    }
    if (End == nullptr) {
      return nullptr;
    }
    Entry = End + 1;
  }
}

} // namespace

EFI_STATUS EFIAPI IsDirectoryPath(const CHAR16 *DirName)
{
  if (DirName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(DirName, &Handle, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    const EFI_STATUS Directory = IsDirectoryHandle(Handle);
    CloseShellFile(&Handle);
    return Directory == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (mShellProtocol != NULL) {
    // A mapping root such as "fs0:\" is a directory while the mapping exists.
    const CHAR16 *Colon = FindCharacter(DirName, u':');
    // One character must follow the colon, so "fs0:\" goes on to the mapping lookup, while "fs0:"
    // and "fs0:\dir" keep the status of the failed open.
    if (Colon == nullptr || StrLen(Colon) != 2) {
      return Status;
    }
    CHAR16 *Mapping = CopyText(DirName, static_cast<UINTN>(Colon - DirName) + 1);
    if (Mapping == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    const BOOLEAN Mapped = mShellProtocol->GetDevicePathFromMap(Mapping) != NULL;
    PoolFree(Mapping);
    return Mapped ? EFI_SUCCESS : Status;
  }
  // Without the shell protocol there is no mapping to ask, so the form of the name decides: its
  // first backslash must also be its last character, as in "fs0:\".
  const CHAR16 *Separator = FindCharacter(DirName, u'\\');
  if (Separator != nullptr && Separator[1] == 0) {
    return EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS EFIAPI IsPlainFile(const CHAR16 *Name)
{
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const EFI_STATUS Directory = IsDirectoryHandle(Handle);
  CloseShellFile(&Handle);
  return Directory == EFI_SUCCESS ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI IsFileReachable(const CHAR16 *Name)
{
  // The status of a failed test is dropped here, so a null name ends as EFI_NOT_FOUND, not as
  // EFI_INVALID_PARAMETER.
  if (IsPlainFile(Name) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  CHAR16 *Found = FindFileOnPath(Name);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = IsPlainFile(Found);
  PoolFree(Found);
  return Status;
}

CHAR16 *EFIAPI FindFileOnPath(const CHAR16 *FileName)
{
  if (FileName == NULL) {
    return nullptr;
  }
  CHAR16 *Found = nullptr;
  // Even a name that fits as it stands is copied, so that a result can be freed in the same way
  // wherever it was found.
  if (Take(CopyText(FileName, StrLen(FileName)), &Found)) {
    return Found;
  }
  const CHAR16 *CurrentDirectory = GetShellEnvValue(u"cwd");
  if (CurrentDirectory != NULL && Take(JoinText(CurrentDirectory, StrLen(CurrentDirectory), TRUE, FileName), &Found)) {
    return Found;
  }
  return SearchPathVariable(FileName);
}

CHAR16 *EFIAPI FindFileWithExtensions(const CHAR16 *FileName, const CHAR16 *FileExtension)
{
  // The bare name is tried in all places first: "tool" on the path wins over "tool.nsh" in the
  // current directory.
  CHAR16 *Found = FindFileOnPath(FileName);
  if (Found != NULL || FileExtension == NULL) {
    return Found;
  }
  for (const CHAR16 *Extension = FileExtension;;) {
    const CHAR16 *End = FindCharacter(Extension, u';');
    const UINTN Length = End != nullptr ? static_cast<UINTN>(End - Extension) : StrLen(Extension);
    // No dot is added, so the list must carry its own: ".nsh;.efi" tries "tool.nsh" and then
    // "tool.efi".
    CHAR16 *WithExtension = JoinText(FileName, StrLen(FileName), FALSE, Extension, Length);
    if (WithExtension == NULL) {
      return nullptr;
    }
    Found = FindFileOnPath(WithExtension);
    PoolFree(WithExtension);
    if (Found != NULL || End == nullptr) {
      return Found;
    }
    Extension = End + 1;
  }
}

CHAR16 *EFIAPI MakeFullPath(const CHAR16 *Path)
{
  if (Path == NULL) {
    return nullptr;
  }
  const CHAR16 *Directory = nullptr;
  const CHAR16 *Tail = Path;
  const CHAR16 *Colon = FindCharacter(Path, u':');
  if (Colon != nullptr) {
    CHAR16 *Mapping = CopyText(Path, static_cast<UINTN>(Colon - Path) + 1);
    if (Mapping != NULL) {
      // The mapping's own current directory replaces the prefix: with fs1: at "fs1:\efi", the path
      // "fs1:a.txt" becomes "fs1:\efi\a.txt".
      Directory = GetShellCurDir(Mapping);
      PoolFree(Mapping);
    }
    Tail = Colon + 1;
  } else {
    Directory = GetShellEnvValue(u"cwd");
  }

  CHAR16 *Full = nullptr;
  if (Directory != NULL) {
    // A tail that starts at the root keeps just the mapping of the directory: "\b.txt" with
    // "fs0:\efi" as the directory keeps 4 characters and gives "fs0:\b.txt".
    if (Tail[0] == u'\\' || Tail[0] == u'/') {
      const CHAR16 *DirectoryColon = FindCharacter(Directory, u':');
      const UINTN Keep =
          DirectoryColon != nullptr ? static_cast<UINTN>(DirectoryColon - Directory) + 1 : StrLen(Directory);
      Full = JoinText(Directory, Keep, FALSE, Tail, StrLen(Tail));
    } else {
      Full = JoinText(Directory, StrLen(Directory), TRUE, Tail);
    }
  }
  // With no directory known, or no memory for the join, the path is used as it was written.
  if (Full == NULL) {
    Full = CopyText(Path, StrLen(Path));
  }
  return PathNormalize(Full);
}

// The file explorer's texts: path joining, extensions and the type filter.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "FileExplorer.h"

// Builds and examines the CHAR16 paths and names of the file explorer. JoinPathText allocates the
// joined text and has CleanPathText fold its dot steps in place, which can only shorten it.
// IsWantedFileType takes the extension, lowers a pool copy of it and looks for that copy inside
// the filter. The caller frees what DuplicateText and JoinPathText return, while FileExtensionOf
// points into the name it was given.
CHAR16 *DuplicateText(const CHAR16 *Text)
{
  if (Text == nullptr) {
    return nullptr;
  }
  return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text);
}

VOID LowerCaseText(CHAR16 *Text)
{
  if (Text == nullptr) {
    return;
  }
  for (; *Text != 0; Text++) {
    if (*Text >= u'A' && *Text <= u'Z') {
      *Text = (CHAR16)(*Text - u'A' + u'a');
    }
  }
}

namespace {

// Moves the text from From (its terminator included) to To, which lies before it.
VOID MoveTextDown(CHAR16 *To, const CHAR16 *From)
{
  // The two ranges can overlap, so the copy has to cope with that.
  CopyBuffer(To, From, StrSize(From));
}

BOOLEAN IsParentStep(const CHAR16 *At)
{
  return At[0] == u'\\' && At[1] == u'.' && At[2] == u'.' && At[3] == u'\\';
}

BOOLEAN IsCurrentStep(const CHAR16 *At)
{
  return At[0] == u'\\' && At[1] == u'.' && At[2] == u'\\';
}

// Resolves "\..\" against the backslash before it and drops "\.\"; a "\.." or "\." at
// the very end stays.
VOID CleanPathText(CHAR16 *Path)
{
  UINTN Last = 0;
  UINTN Cursor = 0;
  while (Path[Cursor] != 0) {
    if (IsParentStep(Path + Cursor)) {
      // Adding 3 skips "\.." but keeps the closing backslash, which lands on the one at Last. In
      // \EFI\BOOT\..\X, Last is 4 and Cursor 9, so "\X" moves from index 12 to 4 and leaves
      // \EFI\X.
      MoveTextDown(Path + Last, Path + Cursor + 3);
      Cursor = Last;
      continue;
    }
    if (IsCurrentStep(Path + Cursor)) {
      MoveTextDown(Path + Cursor, Path + Cursor + 2);
      Cursor = Last;
      continue;
    }
    if (Path[Cursor] == u'\\') {
      Last = Cursor;
    }
    Cursor++;
  }
}

} // namespace

CHAR16 *JoinPathText(const CHAR16 *First, const CHAR16 *Second)
{
  if (First == nullptr || Second == nullptr) {
    return nullptr;
  }
  const UINTN FirstSize = StrSize(First);
  const UINTN SecondSize = StrSize(Second);
  // Written as subtractions so that the check itself cannot wrap.
  if (FirstSize > MAX_UINTN - 2 || SecondSize > MAX_UINTN - 2 - FirstSize) {
    return nullptr;
  }
  const UINTN Size = FirstSize + SecondSize + 2;
  CHAR16 *Joined = (CHAR16 *)PoolAllocZeroed(Size);
  if (Joined == nullptr) {
    return nullptr;
  }
  const UINTN Capacity = Size / sizeof(CHAR16);
  StrCpyS(Joined, Capacity, First);
  // The root already ends in its backslash: "\" and "A" give "\A".
  if (StrCompare(First, u"\\") != 0) {
    StrCatS(Joined, Capacity, u"\\");
  }
  StrCatS(Joined, Capacity, Second);
  CleanPathText(Joined);
  return Joined;
}

const CHAR16 *FileExtensionOf(const CHAR16 *Name)
{
  const CHAR16 *Dot = nullptr;
  // Starting at 1 keeps a leading dot from counting as an extension, and testing Name[0] stops an
  // empty name from being read past its end.
  for (UINTN Index = 1; Name[0] != 0 && Name[Index] != 0; Index++) {
    if (Name[Index] == u'.') {
      Dot = Name + Index;
    }
  }
  return Dot;
}

BOOLEAN IsWantedFileType(const CHAR16 *Name, const CHAR16 *FileType)
{
  if (FileType == nullptr) {
    return TRUE;
  }
  const CHAR16 *Extension = FileExtensionOf(Name);
  if (Extension == nullptr) {
    return TRUE;
  }
  CHAR16 *Lower = DuplicateText(Extension);
  if (Lower == nullptr) {
    return FALSE;
  }
  LowerCaseText(Lower);
  // The filter itself is not lowered, so it must be given in lower case. A part is enough: ".ef"
  // is found in ".efi".
  const BOOLEAN Wanted = StrStr(FileType, Lower) != nullptr;
  PoolFree(Lower);
  return Wanted;
}

// Help pages: the title line that names a command and the sections wanted from its page.
#include "ShellManParser.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>

namespace {

// Finds the help page of a command and pulls its description and wanted sections out of it.
// GetManPageText clears the outputs and lets FindPage go through the possible sources; text
// already in memory is wrapped in a small file object, so ReadPage can read every source alike.
// There FindManTitle reads up to the title line and ReadManSections goes on from that position of
// the same handle, so the two must run in this order. A source that fails may leave partial texts,
// which are dropped before another is tried or the failure is returned.
constexpr UINTN kLineBufferSize = 1024;
constexpr CHAR16 kByteOrderMark = 0xFEFF;
// EFI_STRING_ID is 16 bits wide, so with a limit of 0xFFFF the counter in PageFromStrings would
// wrap to 0 and the loop condition would never fail.
constexpr EFI_STRING_ID kLastStringId = 0xFFFE;

// The device path of the handle a command image's package list is registered for.
typedef struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} MAN_PAGE_DEVICE_PATH;

constexpr MAN_PAGE_DEVICE_PATH kManPageDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, MAN_PAGE_HANDLE_VENDOR_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

BOOLEAN IsBlank(CHAR16 Char)
{
  return Char == u' ' || Char == u'\t';
}

const CHAR16 *SkipBlanks(const CHAR16 *Text)
{
  while (IsBlank(*Text)) {
    Text++;
  }
  return Text;
}

BOOLEAN EndsWith(const CHAR16 *Name, const CHAR16 *Suffix)
{
  UINTN NameLength = StrLen(Name);
  UINTN SuffixLength = StrLen(Suffix);
  return NameLength >= SuffixLength && StrCompare(Name + NameLength - SuffixLength, Suffix) == 0 ? TRUE : FALSE;
}

// A pool string of Length characters of Text followed by Suffix.
CHAR16 *JoinName(const CHAR16 *Text, UINTN Length, const CHAR16 *Suffix)
{
  // For "ls.man" with Length 2 and suffix ".efi" this is (2 + 4 + 1) * 2 = 14 bytes. The zeroed
  // block terminates the copied part, which StrCatS needs to find its end.
  UINTN Size = (Length + StrLen(Suffix) + 1) * sizeof(CHAR16);
  CHAR16 *Joined = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
  if (Joined == NULL) {
    return nullptr;
  }
  CopyBuffer(Joined, Text, Length * sizeof(CHAR16));
  StrCatS(Joined, Size / sizeof(CHAR16), Suffix);
  return Joined;
}

// Returns a pointer into Command, not a copy: "fs0:\tools\ls" gives "ls", and a path that ends in
// a separator gives an empty name.
const CHAR16 *StripPath(const CHAR16 *Command)
{
  const CHAR16 *Name = Command;
  for (const CHAR16 *Walk = Command; *Walk != u'\0'; Walk++) {
    if (*Walk == u'/' || *Walk == u'\\' || *Walk == u':') {
      Name = Walk + 1;
    }
  }
  return Name;
}

// Names in a section list are separated by ',', or by the blank with which the help
// command joins several names given after -section.
BOOLEAN IsSectionSeparator(CHAR16 Char)
{
  return Char == u',' || Char == u' ';
}

// Whether the section line's name (after ".SH" and blanks) is one of Sections.
BOOLEAN IsWantedSection(const CHAR16 *Line, const CHAR16 *Sections)
{
  if (Sections == NULL) {
    return TRUE;
  }
  const CHAR16 *Name = SkipBlanks(Line + 3);
  UINTN Length = StrLen(Name);
  if (Length == 0) {
    return FALSE;
  }
  // A hit counts only as a whole list entry. With the list "FULLNAME,NAME" and the name "NAME",
  // the hit at index 4 follows an 'L' and is passed over; the one at 9 follows ',' and ends the
  // list, so it matches. Case matters here.
  for (const CHAR16 *Found = StrStr(Sections, Name); Found != NULL; Found = StrStr(Found + 1, Name)) {
    BOOLEAN Starts = Found == Sections || IsSectionSeparator(Found[-1]) ? TRUE : FALSE;
    if (Starts && (IsSectionSeparator(Found[Length]) || Found[Length] == u'\0')) {
      return TRUE;
    }
  }
  return FALSE;
}

// Reads the next line into Line (kLineBufferSize bytes, longer lines cut); FALSE at the
// end of the text or on a read failure (in *Status).
BOOLEAN ReadManLine(SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii, BOOLEAN *AtEnd, EFI_STATUS *Status)
{
  if (*AtEnd) {
    return FALSE;
  }
  UINTN Size = kLineBufferSize;
  *Status = ShellFileHandleReadLine(Handle, Line, &Size, TRUE, Ascii);
  if (*Status == EFI_BUFFER_TOO_SMALL) {
    *Status = EFI_SUCCESS;
    return TRUE;
  }
  // The last line may lack a line end and then arrive together with the end status; it is still
  // handed out once, and *AtEnd stops the next call.
  if (*Status == EFI_END_OF_FILE) {
    *Status = EFI_SUCCESS;
    *AtEnd = TRUE;
    return Line[0] != u'\0' ? TRUE : FALSE;
  }
  return EFI_ERROR(*Status) ? FALSE : TRUE;
}

// A read-only UCS-2 text in memory behind the file protocol, starting with a byte-order
// mark so that the line reader takes it as UCS-2.
typedef struct {
  EFI_FILE_PROTOCOL File;
  UINT8 *Data;
  UINTN Size;
  UINTN Position;
} TEXT_MEMORY_FILE;

EFI_STATUS EFIAPI MemFileClose(EFI_FILE_PROTOCOL *This)
{
  TEXT_MEMORY_FILE *Mem = BASE_CR(This, TEXT_MEMORY_FILE, File);
  PoolFree(Mem->Data);
  PoolFree(Mem);
  return EFI_SUCCESS;
}

// At the end of the text Left is 0, so the read succeeds with *BufferSize set to 0, which is how
// the file protocol reports the end.
EFI_STATUS EFIAPI MemFileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
  TEXT_MEMORY_FILE *Mem = BASE_CR(This, TEXT_MEMORY_FILE, File);
  UINTN Left = Mem->Size - Mem->Position;
  UINTN Count = *BufferSize < Left ? *BufferSize : Left;
  CopyBuffer(Buffer, Mem->Data + Mem->Position, Count);
  Mem->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position)
{
  *Position = BASE_CR(This, TEXT_MEMORY_FILE, File)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position)
{
  TEXT_MEMORY_FILE *Mem = BASE_CR(This, TEXT_MEMORY_FILE, File);
  // Clamped to the end, because MemFileRead subtracts Position from Size and would wrap if it were
  // larger. The protocol's all-ones position, meaning end of file, lands there too.
  Mem->Position = Position > Mem->Size ? Mem->Size : static_cast<UINTN>(Position);
  return EFI_SUCCESS;
}

// Copies Text without its terminator, so "ab" becomes 6 bytes with the mark. Only Close, Read,
// GetPosition and SetPosition are set; the other file functions stay NULL from the zeroed
// allocation and must not be called.
SHELL_FILE_HANDLE OpenTextInMemory(const CHAR16 *Text)
{
  TEXT_MEMORY_FILE *Mem = static_cast<TEXT_MEMORY_FILE *>(PoolAllocZeroed(sizeof(TEXT_MEMORY_FILE)));
  if (Mem == NULL) {
    return nullptr;
  }
  Mem->Size = sizeof(kByteOrderMark) + StrLen(Text) * sizeof(CHAR16);
  Mem->Data = static_cast<UINT8 *>(PoolAlloc(Mem->Size));
  if (Mem->Data == NULL) {
    PoolFree(Mem);
    return nullptr;
  }
  CopyBuffer(Mem->Data, &kByteOrderMark, sizeof(kByteOrderMark));
  CopyBuffer(Mem->Data + sizeof(kByteOrderMark), Text, Mem->Size - sizeof(kByteOrderMark));
  Mem->File.Revision = EFI_FILE_PROTOCOL_REVISION;
  Mem->File.Close = MemFileClose;
  Mem->File.Read = MemFileRead;
  Mem->File.GetPosition = MemFileGetPosition;
  Mem->File.SetPosition = MemFileSetPosition;
  return &Mem->File;
}

EFI_STATUS ReadPage(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **BriefDesc,
                    CHAR16 **HelpText)
{
  UINTN BriefSize = 0;
  UINTN HelpSize = 0;
  BOOLEAN Ascii = FALSE;
  // The encoding is settled while reading from the start of the text, so Ascii is carried over to
  // the section pass, which starts further in.
  EFI_STATUS Status = FindManTitle(Handle, Command, BriefDesc, BriefDesc != NULL ? &BriefSize : nullptr, &Ascii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReadManSections(Handle, Sections, HelpText, &HelpSize, Ascii);
}

EFI_STATUS PageFromText(const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **BriefDesc,
                        CHAR16 **HelpText)
{
  SHELL_FILE_HANDLE Handle = OpenTextInMemory(Text);
  if (Handle == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ReadPage(Handle, Command, Sections, BriefDesc, HelpText);
  Handle->Close(Handle);
  return Status;
}

// BriefDesc is optional, so Text itself may be NULL. Clearing the pointer lets a later cleanup run
// over the same variable without freeing it twice.
VOID DropText(CHAR16 **Text)
{
  if (Text != NULL && *Text != NULL) {
    PoolFree(*Text);
    *Text = nullptr;
  }
}

// Each string of a registered package list in turn, until one holds the page.
EFI_STATUS PageFromStrings(EFI_HII_HANDLE HiiHandle, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **BriefDesc,
                           CHAR16 **HelpText)
{
  for (EFI_STRING_ID Id = 1; Id <= kLastStringId; Id++) {
    CHAR16 *Text = FetchHiiString(HiiHandle, Id, nullptr);
    if (Text == NULL) {
      return EFI_NOT_FOUND;
    }
    // An earlier string may have had the right title but none of the wanted sections; its
    // description would leak if it were overwritten.
    DropText(BriefDesc);
    DropText(HelpText);
    EFI_STATUS Status = PageFromText(Text, Command, Sections, BriefDesc, HelpText);
    PoolFree(Text);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}

// The page in the string package of the command's image, registered for the time of
// the search on a handle of its own.
EFI_STATUS PageFromImage(EFI_HANDLE Image, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **BriefDesc,
                         CHAR16 **HelpText)
{
  EFI_HII_PACKAGE_LIST_HEADER *PackageList = nullptr;
  // LoadImage installs this protocol on an image that carries an HII resource section, so the call
  // fails for a command without one. Opening with GET_PROTOCOL needs no matching close.
  EFI_STATUS Status = gBS->OpenProtocol(Image, &gEfiHiiPackageListProtocolGuid, (VOID **)&PackageList, gImageHandle,
                                        nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (gHiiDbProtocol == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                         const_cast<MAN_PAGE_DEVICE_PATH *>(&kManPageDevicePath));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
  Status = gHiiDbProtocol->NewPackageList(gHiiDbProtocol, PackageList, Handle, &HiiHandle);
  if (!EFI_ERROR(Status)) {
    Status = PageFromStrings(HiiHandle, Command, Sections, BriefDesc, HelpText);
    // Undone in reverse order: first the package list, then the handle it was registered for,
    // which vanishes with its last protocol.
    gHiiDbProtocol->RemovePackageList(gHiiDbProtocol, HiiHandle);
  }
  gBS->UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid,
                                  const_cast<MAN_PAGE_DEVICE_PATH *>(&kManPageDevicePath));
  return Status;
}

EFI_STATUS PageFromImageFile(const CHAR16 *ManName, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **BriefDesc,
                             CHAR16 **HelpText)
{
  CHAR16 *ImageName = ImageNameForMan(ManName);
  if (ImageName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Full = FindFileOnPath(ImageName);
  PoolFree(ImageName);
  if (Full == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = mShellProtocol->GetDevicePathFromFilePath(Full);
  PoolFree(Full);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = nullptr;
  // The image is loaded for its resources only; it is never started here and is unloaded after the
  // search.
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path, nullptr, 0, &Image);
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    // With EFI_SECURITY_VIOLATION the firmware may still have loaded the image and returned a
    // handle, which has to be unloaded.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  Status = PageFromImage(Image, Command, Sections, BriefDesc, HelpText);
  gBS->UnloadImage(Image);
  return Status;
}

// The built-in help text when the command has one, else the man file on the path, else
// the string package of the command's image.
EFI_STATUS FindPage(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **BriefDesc,
                    CHAR16 **HelpText)
{
  CHAR16 *BuiltIn = GetCommandHelpText(Command);
  if (BuiltIn != NULL) {
    // A built-in text settles the search: if it lacks the title or the sections, its error is
    // returned and no file is tried.
    EFI_STATUS Status = PageFromText(BuiltIn, Command, Sections, BriefDesc, HelpText);
    PoolFree(BuiltIn);
    return Status;
  }
  CHAR16 *ManName = ManNameForCommand(ManFileName);
  if (ManName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenFileOnPath(ManName, &Handle);
  if (!EFI_ERROR(Status)) {
    Status = ReadPage(Handle, Command, Sections, BriefDesc, HelpText);
    CloseShellFile(&Handle);
    if (!EFI_ERROR(Status)) {
      PoolFree(ManName);
      return Status;
    }
    DropText(BriefDesc);
    DropText(HelpText);
  }
  Status = PageFromImageFile(ManName, Command, Sections, BriefDesc, HelpText);
  PoolFree(ManName);
  return Status;
}

} // namespace

// The return value and *Named answer different questions: TRUE with *Named FALSE is a title line
// not taken as this command's, which makes FindManTitle stop, while FALSE makes it read on.
BOOLEAN EFIAPI ParseTitleLine(const CHAR16 *Line, const CHAR16 *Command, CHAR16 **BriefDesc, UINTN *BriefSize,
                              BOOLEAN *Named)
{
  *Named = FALSE;
  const CHAR16 *Walk = SkipBlanks(Line);
  if (StrCompareN(Walk, u".TH", 3) != 0 || !IsBlank(Walk[3])) {
    return FALSE;
  }
  Walk = SkipBlanks(Walk + 4);
  if (*Walk == u'\0') {
    return FALSE;
  }
  const CHAR16 *Wanted = Command;
  for (; *Walk != u'\0' && !IsBlank(*Walk); Walk++, Wanted++) {
    if (*Wanted == u'\0' || ToUpperChar(*Walk) != ToUpperChar(*Wanted)) {
      return TRUE;
    }
  }
  if (!IsBlank(*Walk)) {
    return TRUE;
  }
  *Named = TRUE;
  if (BriefDesc == NULL) {
    return TRUE;
  }
  // Drops the blanks and the digits 0 and 1 ahead of the description: .TH ls 0 "Lists files"
  // leaves "Lists files", quotes included.
  while (IsBlank(*Walk) || *Walk == u'0' || *Walk == u'1') {
    Walk++;
  }
  *BriefSize = StrSize(Walk);
  *BriefDesc = static_cast<CHAR16 *>(PoolAllocCopy(*BriefSize, Walk));
  if (*BriefDesc == NULL) {
    *BriefSize = 0;
  }
  return TRUE;
}

// Reads from the current position to the first title line and looks no further, so a text that
// opens with another command's title gives EFI_NOT_FOUND. On success the handle stands just after
// the title line.
EFI_STATUS EFIAPI FindManTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, CHAR16 **BriefDesc, UINTN *BriefSize,
                               BOOLEAN *Ascii)
{
  if (Handle == NULL || Command == NULL || Ascii == NULL || (BriefDesc != NULL && BriefSize == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = StripPath(Command);
  CHAR16 *Line = static_cast<CHAR16 *>(PoolAllocZeroed(kLineBufferSize));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STATUS Result = EFI_NOT_FOUND;
  BOOLEAN AtEnd = FALSE;
  while (ReadManLine(Handle, Line, Ascii, &AtEnd, &Status)) {
    BOOLEAN Named = FALSE;
    if (ParseTitleLine(Line, Name, BriefDesc, BriefSize, &Named)) {
      if (Named && BriefDesc != NULL && *BriefDesc == NULL) {
        Result = EFI_OUT_OF_RESOURCES;
        break;
      }
      Result = Named ? EFI_SUCCESS : EFI_NOT_FOUND;
      break;
    }
  }
  PoolFree(Line);
  // A read failure ends the loop just as the end of the text does, so it is checked first and not
  // reported as a missing title.
  return EFI_ERROR(Status) ? Status : Result;
}

// Expects the handle to stand after the title line, since a further ".TH" ends the page. Lines
// before the first ".SH" are dropped, and the headings themselves are not copied. After an error
// *HelpText may hold the text gathered so far, which the caller must free.
EFI_STATUS EFIAPI ReadManSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize,
                                  BOOLEAN Ascii)
{
  if (Handle == NULL || HelpText == NULL || HelpSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Line = static_cast<CHAR16 *>(PoolAllocZeroed(kLineBufferSize));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN AtEnd = FALSE;
  BOOLEAN Wanted = FALSE;
  BOOLEAN Appended = FALSE;
  while (ReadManLine(Handle, Line, &Ascii, &AtEnd, &Status)) {
    if (Line[0] == u'#') {
      continue;
    }
    if (StrCompareN(Line, u".TH", 3) == 0) {
      break;
    }
    if (StrCompareN(Line, u".SH", 3) == 0) {
      Wanted = IsWantedSection(Line, Sections);
      continue;
    }
    if (!Wanted) {
      continue;
    }
    if (GrowAppendString(HelpText, HelpSize, Line, 0) == NULL ||
        GrowAppendString(HelpText, HelpSize, u"\r\n", 0) == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Appended = TRUE;
  }
  PoolFree(Line);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A wanted section whose heading has no lines below it counts as not found.
  return Appended ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// "ls" gives "ls.man"; a name that already ends that way is still copied, so the caller frees the
// result in either case. NULL means a NULL name or failed memory.
CHAR16 *EFIAPI ManNameForCommand(const CHAR16 *Name)
{
  if (Name == NULL) {
    return nullptr;
  }
  return JoinName(Name, StrLen(Name), EndsWith(Name, u".man") ? u"" : u".man");
}

// "ls.man" becomes "ls.efi" by keeping 6 - 4 = 2 characters; a name with neither ending gets
// ".efi" appended.
CHAR16 *EFIAPI ImageNameForMan(const CHAR16 *Name)
{
  if (Name == NULL) {
    return nullptr;
  }
  if (EndsWith(Name, u".efi")) {
    return JoinName(Name, StrLen(Name), u"");
  }
  if (EndsWith(Name, u".man")) {
    return JoinName(Name, StrLen(Name) - 4, u".efi");
  }
  return JoinName(Name, StrLen(Name), u".efi");
}

EFI_STATUS EFIAPI OpenFileOnPath(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle)
{
  if (Name == NULL || Handle == NULL || *Name == u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Full = FindFileOnPath(Name);
  if (Full == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = mShellProtocol->OpenFileByName(Full, Handle, EFI_FILE_MODE_READ);
  PoolFree(Full);
  return Status;
}

EFI_STATUS EFIAPI GetManPageText(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                 CHAR16 **BriefDesc, CHAR16 **HelpText)
{
  if (ManFileName == NULL || Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = nullptr;
  // Cleared before the search, so that the cleanup after a failure frees only what this call
  // allocated.
  if (BriefDesc != NULL) {
    *BriefDesc = nullptr;
  }
  EFI_STATUS Status = FindPage(ManFileName, Command, Sections, BriefDesc, HelpText);
  if (EFI_ERROR(Status)) {
    DropText(HelpText);
    DropText(BriefDesc);
  }
  return Status;
}

// The text editor's line buffer: its life cycle, lines, and loading and saving ASCII and
// UCS-2 files with the newline of each line kept.
#include "TextEditor.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLibPrint.h>

// The buffer being edited. It owns its file name, the list head and the lines; FirstLine and
// CurrentLine point into that list.
TEXT_BUFFER_STATE gTextBuffer;
// A snapshot for comparing when drawing: where the window and the pointer were. TextBufferBackup
// copies no lines into it, and the file name is the one thing it owns.
TEXT_BUFFER_STATE gTextBufferBackup;
// The three flags pick how much TextBufferRedraw draws: the whole text, the pointer cell, or the
// cursor's line alone.
BOOLEAN gTextBufferNeedsRedraw = FALSE;
BOOLEAN gTextPointerNeedsRedraw = FALSE;
BOOLEAN gTextCurrentLineOnly = FALSE;

namespace {

// The pointers start as NULL, so TextBufferCleanup can run even if TextBufferInit stopped early.
constexpr TEXT_BUFFER_STATE TEXT_BUFFER_TEMPLATE = {
    nullptr, TEXT_FILE_UNICODE, nullptr, nullptr, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, FALSE, TRUE, FALSE, nullptr,
};

constexpr UINT64 OPEN_READ = EFI_FILE_MODE_READ;
constexpr UINT64 OPEN_READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// A save first asks for a 2 MiB staging buffer and falls back to the 4 KiB one when memory is
// short.
constexpr UINTN STAGING_SIZE = 0x200000;
constexpr UINTN SMALL_STAGING_SIZE = 0x1000;
constexpr CHAR16 BYTE_ORDER_MARK = 0xFEFF;

VOID SetMessage(const CHAR16 *Message)
{
  StatusLineSetMessage(Message);
}

// StrSize counts the terminator in bytes, so the copy is complete. The caller frees it.
CHAR16 *CopyText(const CHAR16 *Text)
{
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text), Text));
}

// A new node holding Count characters of Text.
TEXT_LINE_NODE *MakeTextLine(const CHAR16 *Text, UINTN Count, UINT32 NewlineKind)
{
  TEXT_LINE_NODE *Line = static_cast<TEXT_LINE_NODE *>(PoolAllocZeroed(sizeof(TEXT_LINE_NODE)));
  if (Line == NULL) {
    return nullptr;
  }
  // Zeroed with one extra character, which is the terminator. Text may be NULL when Count is 0, as
  // for a new empty line.
  Line->Text = static_cast<CHAR16 *>(PoolAllocZeroed((Count + 1) * sizeof(CHAR16)));
  if (Line->Text == NULL) {
    PoolFree(Line);
    return nullptr;
  }
  if (Count > 0) {
    CopyBuffer(Line->Text, Text, Count * sizeof(CHAR16));
  }
  Line->Signature = TEXT_LINE_SIGNATURE;
  Line->Length = Count;
  Line->Capacity = Count;
  Line->NewlineKind = NewlineKind;
  return Line;
}

EFI_STATUS AdoptFileName(const CHAR16 *Name)
{
  if (gTextBuffer.FileName != NULL && StrCompare(gTextBuffer.FileName, Name) == 0) {
    return EFI_SUCCESS;
  }
  // Copied before the old name is freed, so a failed allocation leaves the buffer with the name it
  // had.
  CHAR16 *Copy = CopyText(Name);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gTextBuffer.FileName != NULL) {
    PoolFree(gTextBuffer.FileName);
  }
  gTextBuffer.FileName = Copy;
  return EFI_SUCCESS;
}

const CHAR16 *MessageForCreateFailure(EFI_STATUS Status)
{
  switch (Status) {
  case EFI_WRITE_PROTECTED:
  case EFI_NO_MEDIA:
  case EFI_MEDIA_CHANGED:
  case EFI_ACCESS_DENIED:
    return u"Access Denied";
  case EFI_DEVICE_ERROR:
  case EFI_VOLUME_CORRUPTED:
  case EFI_VOLUME_FULL:
    return u"Disk Error";
  default:
    return u"Invalid File Name or Current-working-directory";
  }
}

// A name that does not exist may still be unusable: create it and delete it again.
EFI_STATUS ProveNewName(const CHAR16 *Name)
{
  BOOLEAN Created = FALSE;
  const EFI_STATUS Status = EditorProveNewName(Name, &Created);
  if (EFI_ERROR(Status)) {
    // Created tells a name that could not be made from a file that was made but then failed, which
    // is reported as denied access.
    SetMessage(Created ? u"Access Denied" : MessageForCreateFailure(Status));
  }
  return Status;
}

// The newline at Text[Index] (Index < Count): its kind and length in units, 0 when none.
UINTN NewlineAt(const CHAR16 *Text, UINTN Index, UINTN Count, UINT32 *Kind)
{
  // Keeps the check of a pair from reading past Count: a CR as the last unit is a plain CR.
  const BOOLEAN HasNext = Index + 1 < Count;
  if (Text[Index] == CHAR_LINEFEED) {
    *Kind = HasNext && Text[Index + 1] == CHAR_CARRIAGE_RETURN ? NEWLINE_LF_CR : NEWLINE_LF;
  } else if (Text[Index] == CHAR_CARRIAGE_RETURN) {
    *Kind = HasNext && Text[Index + 1] == CHAR_LINEFEED ? NEWLINE_CR_LF : NEWLINE_CR;
  } else {
    return 0;
  }
  // A mixed pair counts as one newline of two units. Two equal units, such as LF LF, are two
  // newlines of one unit each.
  return *Kind == NEWLINE_LF || *Kind == NEWLINE_CR ? 1 : 2;
}

EFI_STATUS AppendTextLine(const CHAR16 *Text, UINTN Count, UINT32 Kind)
{
  TEXT_LINE_NODE *Line = MakeTextLine(Text, Count, Kind);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  InsertAtListTail(gTextBuffer.LineList, &Line->Link);
  gTextBuffer.LineCount++;
  // The first line appended to an empty buffer also becomes FirstLine, so callers need not refresh
  // it.
  if (gTextBuffer.FirstLine == NULL) {
    gTextBuffer.FirstLine = Line;
  }
  return EFI_SUCCESS;
}

// "a", CR, LF, "b" gives the line "a" with NEWLINE_CR_LF, then Start 3 and the line "b" with
// NEWLINE_NONE. An empty text gives no line at all; TextBufferLoad adds one.
EFI_STATUS SplitIntoLines(const CHAR16 *Text, UINTN Count)
{
  UINTN Start = 0;
  while (Start < Count) {
    UINTN End = Start;
    UINT32 Kind = NEWLINE_NONE;
    UINTN NewlineLength = 0;
    while (End < Count && (NewlineLength = NewlineAt(Text, End, Count, &Kind)) == 0) {
      End++;
    }
    if (End >= Count) {
      Kind = NEWLINE_NONE;
      NewlineLength = 0;
    }
    EFI_STATUS Status = AppendTextLine(Text + Start, End - Start, Kind);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Start = End + NewlineLength;
    if (NewlineLength > 0 && Start == Count) {
      // A trailing newline is kept by an empty last line.
      return AppendTextLine(nullptr, 0, NEWLINE_NONE);
    }
  }
  return EFI_SUCCESS;
}

// Reads the whole file into a new pool buffer; EFI_LOAD_ERROR with its message.
EFI_STATUS ReadWholeFile(SHELL_FILE_HANDLE Handle, UINTN Size, UINT8 **Bytes)
{
  *Bytes = static_cast<UINT8 *>(PoolAllocZeroed(Size + sizeof(CHAR16)));
  // The two extra bytes in the request mean that an empty file still gets a buffer. On success the
  // caller frees it.
  if (*Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  const EFI_STATUS Status = Size == 0 ? EFI_SUCCESS : ReadShellFile(Handle, &Read, *Bytes);
  // Reading fewer bytes than the file's size is a failure too, so a file cut short is not loaded
  // in part.
  if (EFI_ERROR(Status) || Read != Size) {
    PoolFree(*Bytes);
    *Bytes = nullptr;
    SetMessage(u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

// The mark is stored low byte first, so a UCS-2 file begins with 0xFF, 0xFE.
BOOLEAN StartsWithByteOrderMark(const UINT8 *Bytes, UINTN Size)
{
  return Size >= 2 && Bytes[0] == UINT8(BYTE_ORDER_MARK & 0xFF) && Bytes[1] == UINT8(BYTE_ORDER_MARK >> 8);
}

// Loads the lines of a file's bytes into the buffer (an even size when UCS-2).
EFI_STATUS LoadBytes(const UINT8 *Bytes, UINTN Size)
{
  UINT32 Type = TEXT_FILE_ASCII;
  if (StartsWithByteOrderMark(Bytes, Size)) {
    Type = TEXT_FILE_UNICODE;
  }
  // The mark is not text: 10 bytes hold 4 characters, and a file of just the mark holds none.
  const UINTN Count = Type == TEXT_FILE_UNICODE ? Size / 2 - 1 : Size;
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAlloc((Count + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // UCS-2 units are joined low byte first from offset 2, behind the mark. An ASCII byte is
    // widened unchanged, so StageUnit can write the same byte back.
    Text[Index] =
        Type == TEXT_FILE_UNICODE ? CHAR16(Bytes[2 + 2 * Index] | (Bytes[3 + 2 * Index] << 8)) : CHAR16(Bytes[Index]);
  }
  Text[Count] = CHAR_NULL;
  // The old lines go only after the new text is in memory. This also clears CurrentLine, which
  // TextBufferLoad sets again.
  FreeTextLines();
  gTextBuffer.Modified = FALSE;
  gTextBuffer.FileType = Type;
  const EFI_STATUS Status = SplitIntoLines(Text, Count);
  PoolFree(Text);
  return Status;
}

// The bytes of a save, gathered in a staging buffer and written out when it fills.
struct SAVE_STAGING {
  // Filled in by WriteStagedLines, since the file to write is not open yet when TextBufferStore
  // prepares the rest.
  SHELL_FILE_HANDLE Handle;
  UINT8 *Bytes;
  UINTN Used;
  UINTN Size;
  // The first failed write, kept to the end; once it is set, StageFlush writes nothing more.
  EFI_STATUS Status;
};

VOID StageFlush(SAVE_STAGING *Staging)
{
  if (EFI_ERROR(Staging->Status) || Staging->Used == 0) {
    return;
  }
  UINTN Written = Staging->Used;
  Staging->Status = WriteShellFile(Staging->Handle, &Written, Staging->Bytes);
  // A write that succeeds but takes fewer bytes than asked is treated as a full volume.
  if (!EFI_ERROR(Staging->Status) && Written != Staging->Used) {
    Staging->Status = EFI_VOLUME_FULL;
  }
  Staging->Used = 0;
}

// A UCS-2 file gets both bytes, low one first, to match LoadBytes. Other files get the low byte
// alone.
VOID StageUnit(SAVE_STAGING *Staging, UINT32 FileType, CHAR16 Unit)
{
  const UINTN Width = FileType == TEXT_FILE_UNICODE ? 2 : 1;
  if (Staging->Used + Width > Staging->Size) {
    StageFlush(Staging);
  }
  Staging->Bytes[Staging->Used++] = UINT8(Unit & 0xFF);
  if (Width == 2) {
    Staging->Bytes[Staging->Used++] = UINT8(Unit >> 8);
  }
}

VOID StageNewline(SAVE_STAGING *Staging, UINT32 FileType, UINT32 Kind)
{
  switch (Kind) {
  case NEWLINE_LF:
    StageUnit(Staging, FileType, CHAR_LINEFEED);
    break;
  case NEWLINE_CR:
    StageUnit(Staging, FileType, CHAR_CARRIAGE_RETURN);
    break;
  case NEWLINE_LF_CR:
    StageUnit(Staging, FileType, CHAR_LINEFEED);
    StageUnit(Staging, FileType, CHAR_CARRIAGE_RETURN);
    break;
  // NEWLINE_CR_LF and any kind not listed above are written as CR LF.
  default:
    StageUnit(Staging, FileType, CHAR_CARRIAGE_RETURN);
    StageUnit(Staging, FileType, CHAR_LINEFEED);
    break;
  }
}

// Writes the byte-order mark and every line; the status of the first failed write.
EFI_STATUS WriteLines(SAVE_STAGING *Staging)
{
  const UINT32 FileType = gTextBuffer.FileType;
  const UINTN Width = FileType == TEXT_FILE_UNICODE ? 2 : 1;
  if (FileType == TEXT_FILE_UNICODE) {
    StageUnit(Staging, FileType, BYTE_ORDER_MARK);
  }
  // The newline for lines that have none of their own, such as new or split ones: that of the
  // nearest earlier line with a kind, or CR LF if there is none. After a line ending in LF, a new
  // line also ends in LF.
  UINT32 Kind = NEWLINE_CR_LF;
  for (LIST_LINK *Link = GetFirstNode(gTextBuffer.LineList);
       !IsHeadNode(gTextBuffer.LineList, Link) && !EFI_ERROR(Staging->Status);
       Link = GetNodeAfter(gTextBuffer.LineList, Link)) {
    const TEXT_LINE_NODE *Line = TextLineFromLink(Link);
    // Flushes ahead of a line that would not fit with its newline. The 4 bytes are the widest
    // newline, two units of two bytes.
    if (Staging->Size - Staging->Used < Line->Length * Width + 4) {
      StageFlush(Staging);
    }
    for (UINTN Index = 0; Index < Line->Length; Index++) {
      StageUnit(Staging, FileType, Line->Text[Index]);
    }
    // The last line gets no newline. A trailing one was turned into an empty last line by
    // SplitIntoLines, so "a" and LF come back out just as they were read.
    if (IsLastNode(gTextBuffer.LineList, Link)) {
      break;
    }
    if (Line->NewlineKind != NEWLINE_NONE) {
      Kind = Line->NewlineKind;
    }
    StageNewline(Staging, FileType, Kind);
  }
  StageFlush(Staging);
  return Staging->Status;
}

// The staged lines as a save's content.
EFI_STATUS WriteStagedLines(SHELL_FILE_HANDLE Handle, VOID *Context)
{
  SAVE_STAGING *Staging = static_cast<SAVE_STAGING *>(Context);
  Staging->Handle = Handle;
  return WriteLines(Staging);
}

} // namespace

TEXT_LINE_NODE *TextLineFromLink(LIST_LINK *Link)
{
  // Steps back from the link to the node around it. The list head is not inside a line, so callers
  // test for it first; the signature check catches a wrong link in builds with assertions.
  TEXT_LINE_NODE *Line = BASE_CR(Link, TEXT_LINE_NODE, Link);
  ASSERT(Line->Signature == TEXT_LINE_SIGNATURE);
  return Line;
}

// Overwrites both states without freeing them, so an earlier buffer has to go through
// TextBufferCleanup first. After a failure here the same cleanup frees what was allocated.
EFI_STATUS TextBufferInit(VOID)
{
  gTextBuffer = TEXT_BUFFER_TEMPLATE;
  gTextBufferBackup = TEXT_BUFFER_TEMPLATE;
  gTextBuffer.FileName = MakeUnusedFileName(u"txt");
  if (gTextBuffer.FileName == NULL) {
    return EFI_LOAD_ERROR;
  }
  gTextBuffer.LineList = static_cast<LIST_LINK *>(PoolAllocZeroed(sizeof(LIST_LINK)));
  if (gTextBuffer.LineList == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ResetListHead(gTextBuffer.LineList);
  gTextBuffer.DisplayPosition = {2, 1};
  gTextBuffer.FirstVisible = {2, 1};
  gTextBufferNeedsRedraw = FALSE;
  gTextPointerNeedsRedraw = FALSE;
  gTextCurrentLineOnly = FALSE;
  return EFI_SUCCESS;
}

// Pointers are set to NULL once freed, so a second call finds nothing to free. A line that was cut
// is no longer in the list and is not freed here.
EFI_STATUS TextBufferCleanup(VOID)
{
  if (gTextBuffer.FileName != NULL) {
    PoolFree(gTextBuffer.FileName);
    gTextBuffer.FileName = nullptr;
  }
  if (gTextBuffer.LineList != NULL) {
    FreeTextLines();
    PoolFree(gTextBuffer.LineList);
    gTextBuffer.LineList = nullptr;
  }
  if (gTextBufferBackup.FileName != NULL) {
    PoolFree(gTextBufferBackup.FileName);
    gTextBufferBackup.FileName = nullptr;
  }
  return EFI_SUCCESS;
}

// Has to run before a round's changes, because WindowMoved and DrawPointerCell compare the new
// state with this one. If the name cannot be copied it stays NULL and the call still succeeds.
EFI_STATUS TextBufferBackup(VOID)
{
  gTextBufferBackup.PointerPosition = gTextBuffer.PointerPosition;
  if (gTextBufferBackup.FileName != NULL) {
    PoolFree(gTextBufferBackup.FileName);
    gTextBufferBackup.FileName = nullptr;
  }
  if (gTextBuffer.FileName != NULL) {
    gTextBufferBackup.FileName = CopyText(gTextBuffer.FileName);
  }
  gTextBufferBackup.FileType = gTextBuffer.FileType;
  gTextBufferBackup.DisplayPosition = gTextBuffer.DisplayPosition;
  gTextBufferBackup.FirstVisible = gTextBuffer.FirstVisible;
  gTextBufferBackup.FilePosition = gTextBuffer.FilePosition;
  gTextBufferBackup.Modified = gTextBuffer.Modified;
  gTextBufferBackup.InsertMode = gTextBuffer.InsertMode;
  gTextBufferBackup.ReadOnly = gTextBuffer.ReadOnly;
  return EFI_SUCCESS;
}

EFI_STATUS TextBufferSetFileName(const CHAR16 *Name)
{
  if (!IsFileNameAcceptable(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy is made before the old name is freed, so Name may be the buffer's own name and a
  // failure changes nothing.
  CHAR16 *Copy = CopyText(Name);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gTextBuffer.FileName != NULL) {
    PoolFree(gTextBuffer.FileName);
  }
  gTextBuffer.FileName = Copy;
  return EFI_SUCCESS;
}

TEXT_LINE_NODE *TextBufferNewLine(VOID)
{
  if (EFI_ERROR(AppendTextLine(nullptr, 0, NEWLINE_NONE))) {
    return nullptr;
  }
  // In the circular list the node before the head is the last one, which is the line just
  // appended. CurrentLine and Modified are left to the caller.
  return TextLineFromLink(GetNodeBefore(gTextBuffer.LineList, gTextBuffer.LineList));
}

// The list head stays usable for new lines. The cached pointers are cleared because they would
// point at freed nodes.
VOID FreeTextLines(VOID)
{
  if (gTextBuffer.LineList != NULL) {
    while (!IsListEmpty(gTextBuffer.LineList)) {
      TEXT_LINE_NODE *Line = TextLineFromLink(GetFirstNode(gTextBuffer.LineList));
      UnlinkNode(&Line->Link);
      FreeTextLine(Line);
    }
  }
  gTextBuffer.FirstLine = nullptr;
  gTextBuffer.LineCount = 0;
  gTextBuffer.CurrentLine = nullptr;
}

TEXT_LINE_NODE *CopyTextLine(const TEXT_LINE_NODE *Line)
{
  // Length characters, whatever they hold: a NUL read from a file is text too.
  return MakeTextLine(Line->Text, Line->Length, Line->NewlineKind);
}

// Does not unlink, so a line still in the list must be taken out first.
VOID FreeTextLine(TEXT_LINE_NODE *Line)
{
  if (Line == NULL) {
    return;
  }
  if (Line->Text != NULL) {
    PoolFree(Line->Text);
  }
  PoolFree(Line);
}

// An existing file is read into the buffer, and a name not found becomes an empty buffer for a new
// file. The name, the lines and ReadOnly stay as they were if the file cannot be opened or read,
// is a directory or has a wrong format.
EFI_STATUS TextBufferLoad(const CHAR16 *Name, BOOLEAN Quiet)
{
  // The name may be the buffer's own, which an adoption frees.
  CHAR16 *Path = CopyText(Name);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(Path, &Handle, OPEN_READ, 0);
  if (!EFI_ERROR(Status)) {
    EFI_FILE_INFO *Info = Handle != NULL ? QueryShellFileInfo(Handle) : nullptr;
    if (Info == NULL) {
      if (Handle != NULL) {
        CloseShellFile(&Handle);
      }
      PoolFree(Path);
      SetMessage(u"Disk Error");
      return EFI_LOAD_ERROR;
    }
    const BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    const BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
    const UINT64 FileSize = Info->FileSize;
    PoolFree(Info);
    if (Directory) {
      CloseShellFile(&Handle);
      PoolFree(Path);
      SetMessage(u"Directory Can Not Be Edited");
      return EFI_INVALID_PARAMETER;
    }
    // Compared while still 64 bits wide, since the cast to UINTN below could cut the size short on
    // a 32-bit platform. Half the range is the limit because LoadBytes uses two bytes for each
    // ASCII character.
    if (FileSize > MAX_UINTN / 2) {
      CloseShellFile(&Handle);
      PoolFree(Path);
      return EFI_OUT_OF_RESOURCES;
    }
    UINT8 *Bytes = nullptr;
    Status = ReadWholeFile(Handle, UINTN(FileSize), &Bytes);
    // Closed before the status is looked at, so the paths after the read need not do it.
    CloseShellFile(&Handle);
    if (EFI_ERROR(Status)) {
      PoolFree(Path);
      return Status;
    }
    // After the mark come units of two bytes, so an odd size such as 5 cannot be UCS-2. LoadBytes
    // relies on this check.
    if (StartsWithByteOrderMark(Bytes, UINTN(FileSize)) && (FileSize & 1) != 0) {
      PoolFree(Bytes);
      PoolFree(Path);
      SetMessage(u"File Format Wrong");
      return EFI_LOAD_ERROR;
    }
    Status = AdoptFileName(Path);
    if (!EFI_ERROR(Status)) {
      gTextBuffer.ReadOnly = ReadOnly;
      Status = LoadBytes(Bytes, UINTN(FileSize));
    }
    PoolFree(Bytes);
  } else if (Status != EFI_NOT_FOUND) {
    // A file that is there but does not open is no new name: proving one deletes it.
    SetMessage(MessageForCreateFailure(Status));
  } else {
    Status = ProveNewName(Path);
    if (!EFI_ERROR(Status)) {
      Status = AdoptFileName(Path);
    }
    if (!EFI_ERROR(Status)) {
      // No file stands behind the name yet, so nothing makes it read-only. FileType is not
      // touched: the new file is saved in the type the buffer already had, UCS-2 if nothing was
      // loaded before.
      gTextBuffer.ReadOnly = FALSE;
      FreeTextLines();
      gTextBuffer.Modified = FALSE;
    }
  }
  PoolFree(Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Screen row 2 is the first text row, under the title, and shows file row 1.
  gTextBuffer.DisplayPosition = {2, 1};
  gTextBuffer.FilePosition = {1, 1};
  gTextBuffer.PointerPosition = {2, 1};
  gTextBuffer.FirstVisible = {1, 1};
  if (!Quiet) {
    // Counted before the empty line below is added, so an empty file is reported as 0 lines.
    CHAR16 *Message = AppendFormat(nullptr, u"%d Lines Read", gTextBuffer.LineCount);
    if (Message == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    SetMessage(Message);
    PoolFree(Message);
  }
  // Gives the editing keys a line to work on, as they all need a CurrentLine.
  if (gTextBuffer.LineCount == 0 && TextBufferNewLine() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  gTextBuffer.CurrentLine = gTextBuffer.FirstLine;
  gTextBuffer.Modified = FALSE;
  gTextBufferNeedsRedraw = TRUE;
  gTextPointerNeedsRedraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS TextBufferStore(const CHAR16 *Name)
{
  const BOOLEAN OwnName = gTextBuffer.FileName != NULL && StrCompare(Name, gTextBuffer.FileName) == 0;
  // An unchanged buffer under its own name is not written again. Under another name it is.
  if (OwnName && !gTextBuffer.Modified) {
    return EFI_SUCCESS;
  }
  // ReadOnly holds for the buffer's own name only; saving under another name goes on and clears
  // the flag at the end.
  if (OwnName && gTextBuffer.ReadOnly) {
    SetMessage(u"Read Only File Can Not Be Saved");
    return EFI_SUCCESS;
  }
  CHAR16 *Path = CopyText(Name);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Memory first: a save that cannot be staged touches no file, and the editor stays.
  SAVE_STAGING Staging = {nullptr, nullptr, 0, STAGING_SIZE, EFI_SUCCESS};
  Staging.Bytes = static_cast<UINT8 *>(PoolAlloc(STAGING_SIZE));
  if (Staging.Bytes == NULL) {
    Staging.Size = SMALL_STAGING_SIZE;
    // The smaller buffer holds less between flushes, so the same content takes more writes.
    Staging.Bytes = static_cast<UINT8 *>(PoolAlloc(SMALL_STAGING_SIZE));
  }
  if (Staging.Bytes == NULL) {
    PoolFree(Path);
    SetMessage(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }

  SHELL_FILE_HANDLE Original = nullptr;
  EFI_STATUS Status = OpenShellFile(Path, &Original, OPEN_READ_WRITE, 0);
  // A path that opens is an existing file to be replaced; otherwise the lines are written as a new
  // file.
  if (!EFI_ERROR(Status)) {
    EFI_FILE_INFO *Info = QueryShellFileInfo(Original);
    if (Info == NULL || (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      // This branch is entered with Info set only for a directory, so Info alone tells the two
      // messages apart.
      const BOOLEAN Directory = Info != NULL;
      if (Info != NULL) {
        PoolFree(Info);
      }
      CloseShellFile(&Original);
      PoolFree(Staging.Bytes);
      PoolFree(Path);
      SetMessage(Directory ? u"Directory Can Not Be Saved" : u"Write File Failed");
      return EFI_LOAD_ERROR;
    }
    // The replacement keeps the attributes of the original except read-only.
    const UINT64 Attributes = Info->Attribute & ~UINT64(EFI_FILE_READ_ONLY);
    PoolFree(Info);
    Status = EditorReplaceFile(Path, Original, Attributes, WriteStagedLines, &Staging);
  } else {
    SHELL_FILE_HANDLE Handle = nullptr;
    Status = EditorWriteNewFile(Path, 0, WriteStagedLines, &Staging, &Handle);
    if (!EFI_ERROR(Status)) {
      CloseShellFile(&Handle);
    }
  }
  PoolFree(Staging.Bytes);
  // After a failed save the buffer keeps its name and its Modified flag, so the changes still
  // count as unsaved.
  if (EFI_ERROR(Status)) {
    PoolFree(Path);
    return Status;
  }

  gTextBuffer.Modified = FALSE;
  CHAR16 *Message = AppendFormat(nullptr, u"%d Lines Written", gTextBuffer.LineCount);
  // The file is already written by now, so a missing message is not treated as an error.
  if (Message != NULL) {
    SetMessage(Message);
    PoolFree(Message);
  }
  // Saving under another name makes it the buffer's own, so the next save goes there. Path is
  // freed afterwards because the buffer takes a copy.
  Status = AdoptFileName(Path);
  PoolFree(Path);
  gTextBuffer.ReadOnly = FALSE;
  return Status;
}

// Redirection of a command line: its operators found and removed, their targets (files,
// environment variables, NUL) opened and made the standard files and the system table's
// consoles, and everything put back after the command.
#include "Redirection.h"
#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellProtocol.h"
#include "ShellStrDefs.h"
#include "ShellWords.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The value is the index into REDIRECTION_TARGETS::Streams, so a new stream needs kStreamCount
// raised with it.
enum class RedirectStream : UINT8 { In, Out, Err };
constexpr UINTN kStreamCount = 3;

// One operator form. Variable tells whether the word after it names an environment variable or a
// file. The blanks in Text keep the forms apart: " > " does not match inside " >> " or " 2> ".
typedef struct {
  const CHAR16 *Text; // with its blank on each side
  RedirectStream Stream;
  BOOLEAN Variable;
  BOOLEAN Append;
  BOOLEAN Ascii;
} REDIRECTION_OPERATOR;

// In the order they are searched; the three standard-output variable forms that follow the
// first are alternatives of one another.
constexpr REDIRECTION_OPERATOR kRedirectionOperators[] = {
    {u" 2>>v ", RedirectStream::Err, TRUE, TRUE, FALSE}, {u" 1>>v ", RedirectStream::Out, TRUE, TRUE, FALSE},
    {u" >>v ", RedirectStream::Out, TRUE, TRUE, FALSE},  {u" >v ", RedirectStream::Out, TRUE, FALSE, FALSE},
    {u" 1>>a ", RedirectStream::Out, FALSE, TRUE, TRUE}, {u" 1>> ", RedirectStream::Out, FALSE, TRUE, FALSE},
    {u" >> ", RedirectStream::Out, FALSE, TRUE, FALSE},  {u" >>a ", RedirectStream::Out, FALSE, TRUE, TRUE},
    {u" 1>a ", RedirectStream::Out, FALSE, FALSE, TRUE}, {u" >a ", RedirectStream::Out, FALSE, FALSE, TRUE},
    {u" 2>> ", RedirectStream::Err, FALSE, TRUE, FALSE}, {u" 2>v ", RedirectStream::Err, TRUE, FALSE, FALSE},
    {u" 1>v ", RedirectStream::Out, TRUE, FALSE, FALSE}, {u" 2>a ", RedirectStream::Err, FALSE, FALSE, TRUE},
    {u" 2> ", RedirectStream::Err, FALSE, FALSE, FALSE}, {u" 1> ", RedirectStream::Out, FALSE, FALSE, FALSE},
    {u" > ", RedirectStream::Out, FALSE, FALSE, FALSE},  {u" < ", RedirectStream::In, FALSE, FALSE, FALSE},
    {u" <a ", RedirectStream::In, FALSE, FALSE, TRUE},   {u" <v ", RedirectStream::In, TRUE, FALSE, FALSE},
};
// Both bounds are indexes into kRedirectionOperators and cover " 1>>v ", " >>v " and " >v ". They
// have to move with the entries if the table is reordered. " 1>v ", at index 12, lies outside the
// range and goes through the slot check instead.
constexpr UINTN kFirstOutputAlternative = 1;
constexpr UINTN kLastOutputAlternative = 3;
// Operators from this index on refuse a second target of their kind for their stream.
constexpr UINTN kFirstCheckedOperator = 5;

// Both pointers borrow from the work copy of the line and are NULL when the stream has no target
// of that kind. Append and Ascii are shared by the two, which works because CheckTargets refuses a
// stream that has both a file and a variable.
typedef struct {
  CHAR16 *File; // target texts, then names, in the work copy
  CHAR16 *Variable;
  BOOLEAN Append;
  BOOLEAN Ascii;
} STREAM_TARGET;

typedef struct {
  STREAM_TARGET Streams[kStreamCount];
} REDIRECTION_TARGETS;

STREAM_TARGET &TargetOf(REDIRECTION_TARGETS &Targets, RedirectStream Stream)
{
  return Targets.Streams[(UINTN)Stream];
}

// Opening with this mode makes a missing file but keeps the bytes of an existing one, which is why
// OpenOutputFile deletes the old file first unless it appends.
constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Uses the collation protocol when there is one, and the library comparison otherwise. StriColl
// takes non-const strings, hence the casts.
BOOLEAN NamesMatchNoCase(const CHAR16 *First, const CHAR16 *Second)
{
  if (gUnicodeCollation != NULL) {
    return gUnicodeCollation->StriColl(gUnicodeCollation, (CHAR16 *)First, (CHAR16 *)Second) == 0 ? TRUE : FALSE;
  }
  return SameWordIgnoringCase(First, Second);
}

// The NUL device is never a file on a volume.
BOOLEAN IsNulName(const CHAR16 *Name)
{
  return NamesMatchNoCase(Name, u"NUL");
}

// Goes through the shell protocol when it exists and falls back to the handle's own Close, so
// files can be closed even without the protocol.
EFI_STATUS CloseHandle(SHELL_FILE_HANDLE Handle)
{
  return mShellProtocol != NULL ? mShellProtocol->CloseFile(Handle) : Handle->Close(Handle);
}

// Steps back from the embedded Protocol member to its enclosing structure. Valid only for a
// protocol that came from CreateFileConsoleOut, so compare with the saved console before calling
// it.
FILE_CONSOLE_OUT *ConsoleOutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol)
{
  return BASE_CR(Protocol, FILE_CONSOLE_OUT, Protocol);
}

// Overwrites without shortening, so an offset in the blanked copy is still the same offset in the
// typed line.
VOID BlankOut(CHAR16 *Text, UINTN Length)
{
  for (UINTN Index = 0; Index < Length; Index++) {
    Text[Index] = COMMAND_LINE_BLANK;
  }
}

// TRUE when the text holds a '>' or a '<', which every operator does.
BOOLEAN HoldsOperatorMark(const CHAR16 *Text)
{
  for (const CHAR16 *At = Text; *At != CHAR_NULL; At++) {
    if (*At == u'>' || *At == u'<') {
      return TRUE;
    }
  }
  return FALSE;
}

// Finds the operators in the blanked copy, blanks them there and notes their targets.
// *First is the earliest operator found.
EFI_STATUS FindOperators(CHAR16 *Copy, REDIRECTION_TARGETS *Targets, CHAR16 **First)
{
  // The copy is already blanked here, so a line whose only marks stood inside quotes ends at this
  // point with no targets and *First untouched.
  if (!HoldsOperatorMark(Copy)) {
    return EFI_SUCCESS;
  }
  BOOLEAN OutputAlternativeTaken = FALSE;
  for (UINTN Index = 0; Index < ARRAY_SIZE(kRedirectionOperators); Index++) {
    const REDIRECTION_OPERATOR &Operator = kRedirectionOperators[Index];
    const BOOLEAN Alternative = Index >= kFirstOutputAlternative && Index <= kLastOutputAlternative;
    if (Alternative && OutputAlternativeTaken) {
      continue;
    }
    CHAR16 *Found = StrStr(Copy, Operator.Text);
    if (Found == NULL) {
      continue;
    }
    // Set as soon as " <a " is found, even if a later check refuses the line. SetupRedirection
    // clears it at the start of each call.
    if (Operator.Stream == RedirectStream::In && Operator.Ascii) {
      AsciiConsoleInput = TRUE;
    }
    const UINTN Length = StrLen(Operator.Text);
    // With the found operator gone, the search below can only hit a second one. Its blanks remain,
    // so an operator that follows directly still has its leading blank.
    BlankOut(Found, Length);
    // The search runs in table order, not line order, so the minimum has to be kept. In "ls > a 2>
    // b" the " 2> " at offset 6 is found first, then the " > " at offset 2, and *First ends at 2.
    if (*First == NULL || Found < *First) {
      *First = Found;
    }
    // The same form twice, as in "ls > a > b". EFI_NOT_FOUND is the code that SetupRedirection
    // turns into the redundancy message, so no other failure here may use it.
    if (StrStr(Found, Operator.Text) != NULL) {
      return EFI_NOT_FOUND;
    }
    STREAM_TARGET &Target = TargetOf(*Targets, Operator.Stream);
    CHAR16 *&Slot = Operator.Variable ? Target.Variable : Target.File;
    // Catches different forms that fill one slot: in "ls > a 1>> b" the " 1>> " takes the output
    // file first and " > " then finds it taken. The entries before index 5 need no check, since 0
    // and 4 are the first to use their slots and 1 to 3 exclude one another.
    if (Index >= kFirstCheckedOperator && Slot != NULL) {
      return EFI_INVALID_PARAMETER;
    }
    // The slot is only a start position; the text still runs to the end of the line. In "ls > a"
    // the operator is at 2 with length 3, so the target starts at 5. The name is cut out later by
    // TrimTargets.
    Slot = Found + Length;
    Target.Append = Operator.Append;
    Target.Ascii = Operator.Ascii;
    if (Alternative) {
      OutputAlternativeTaken = TRUE;
    }
  }
  return EFI_SUCCESS;
}

// Cuts each target out of the copy by writing terminators into it, so it must run after the typed
// text has been copied back and after all operators are located. An operator with no name behind
// it fails the whole line.
EFI_STATUS TrimTargets(REDIRECTION_TARGETS *Targets)
{
  for (STREAM_TARGET &Target : Targets->Streams) {
    if (Target.File != NULL) {
      Target.File = TrimTargetName(Target.File);
      if (Target.File == NULL) {
        return EFI_INVALID_PARAMETER;
      }
    }
    if (Target.Variable != NULL) {
      Target.Variable = TrimVariableTarget(Target.Variable);
      if (Target.Variable == NULL) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  return EFI_SUCCESS;
}

SPLIT_LIST *ActivePipe(VOID)
{
  LIST_LINK *Head = &ShellInfoObject.SplitList.Link;
  // A NULL forward link means the list head was never initialised, and that has to be ruled out
  // before the list functions walk it.
  if (Head->ForwardLink == NULL || IsListEmpty(Head)) {
    return nullptr;
  }
  return BASE_CR(GetFirstNode(Head), SPLIT_LIST, Link);
}

// Size of an existing file; FALSE when it cannot be opened.
BOOLEAN ExistingFileSize(const CHAR16 *Name, UINT64 *Size)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(OpenShellFile(Name, &Handle, EFI_FILE_MODE_READ, 0)) || Handle == NULL) {
    return FALSE;
  }
  const EFI_STATUS Status = QueryShellFileSize(Handle, Size);
  CloseShellFile(&Handle);
  return EFI_ERROR(Status) ? FALSE : TRUE;
}

// Appending must keep an existing file's text form: UCS-2 with its mark, or ASCII.
BOOLEAN AppendKeepsFormat(const STREAM_TARGET &Target)
{
  UINT64 Size = 0;
  // A target that is not appended to, is NUL, cannot be opened or is empty has no form to keep, so
  // it passes.
  if (Target.File == NULL || !Target.Append || IsNulName(Target.File) || !ExistingFileSize(Target.File, &Size) ||
      Size == 0) {
    return TRUE;
  }
  const BOOLEAN Marked = FileStartsWithBom(Target.File) == EFI_SUCCESS ? TRUE : FALSE;
  // The mark must be present exactly when the operator is not an ASCII one. On an unmarked file
  // ">>" compares FALSE with TRUE and is refused, while ">>a" compares FALSE with FALSE and
  // passes.
  return Marked == (Target.Ascii ? FALSE : TRUE) ? TRUE : FALSE;
}

// Variables a redirected output may write: not the shell's read-only ones, not a
// non-volatile one.
EFI_STATUS CheckOutputVariable(const CHAR16 *Name)
{
  // NULL means the stream has no variable target, which is accepted so that the caller need not
  // test for it.
  if (Name == NULL) {
    return EFI_SUCCESS;
  }
  if (IsReadOnlyEnvName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Volatile = TRUE;
  const EFI_STATUS Status = QueryEnvVolatility(Name, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Volatile ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The refused combinations of targets; ConnectAll: the line holds "connect -r".
EFI_STATUS CheckTargets(BOOLEAN ConnectAll, REDIRECTION_TARGETS *Targets)
{
  const STREAM_TARGET &In = TargetOf(*Targets, RedirectStream::In);
  const STREAM_TARGET &Out = TargetOf(*Targets, RedirectStream::Out);
  const STREAM_TARGET &Err = TargetOf(*Targets, RedirectStream::Err);
  // Second starts after First, so each pair of streams is compared once: in with out, in with
  // error, out with error. File names are matched without regard to case, variable names exactly.
  for (UINTN First = 0; First < kStreamCount; First++) {
    const STREAM_TARGET &A = Targets->Streams[First];
    if (A.File != NULL && A.Variable != NULL) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Second = First + 1; Second < kStreamCount; Second++) {
      const STREAM_TARGET &B = Targets->Streams[Second];
      if (A.File != NULL && B.File != NULL && NamesMatchNoCase(A.File, B.File)) {
        return EFI_INVALID_PARAMETER;
      }
      if (A.Variable != NULL && B.Variable != NULL && StrCompare(A.Variable, B.Variable) == 0) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // A stage that already gets its input or output from the pipe may not redirect that same stream
  // as well; the other stream stays free.
  const SPLIT_LIST *Pipe = ActivePipe();
  if (Pipe != NULL && Pipe->SplitInput != NULL && (In.File != NULL || In.Variable != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pipe != NULL && Pipe->SplitStdOut != NULL && (Out.File != NULL || Out.Variable != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckOutputVariable(Out.Variable);
  if (!EFI_ERROR(Status)) {
    Status = CheckOutputVariable(Err.Variable);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only output targets conflict with "connect -r"; an input target is allowed beside it.
  const BOOLEAN RedirectsOutput =
      Out.File != NULL || Out.Variable != NULL || Err.File != NULL || Err.Variable != NULL ? TRUE : FALSE;
  if (RedirectsOutput && ConnectAll) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes last because it opens the target files, which is pointless for a line already refused.
  // Nothing has been created or deleted up to here, so a refused line leaves its targets as they
  // were.
  if (!AppendKeepsFormat(Out) || !AppendKeepsFormat(Err)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Opens an output file target, positioned for writing and wrapped for ASCII text.
EFI_STATUS OpenOutputFile(const STREAM_TARGET &Target, SHELL_FILE_HANDLE *Handle)
{
  if (IsNulName(Target.File)) {
    *Handle = &NulFile;
    return EFI_SUCCESS;
  }
  // A directory is never replaced by the output, empty or not.
  SHELL_FILE_HANDLE Existing = nullptr;
  if (!EFI_ERROR(OpenShellFile(Target.File, &Existing, EFI_FILE_MODE_READ, 0)) && Existing != NULL) {
    const BOOLEAN Directory = !EFI_ERROR(IsDirectoryHandle(Existing));
    CloseHandle(Existing);
    if (Directory) {
      return EFI_ACCESS_DENIED;
    }
  }
  // Without the delete, an output shorter than the old file would leave the old tail behind it: 5
  // bytes written over 20 would keep the last 15.
  if (!Target.Append) {
    // A missing file is no failure: it is made next.
    mShellProtocol->DeleteFileByName(Target.File);
  }
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(Target.File, &File, kCreateMode, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target.Append) {
    UINT64 Size = 0;
    Status = mShellProtocol->GetFileSize(File, &Size);
    if (!EFI_ERROR(Status)) {
      // An empty UCS-2 target gets its mark, and output follows at offset 2. Otherwise writing
      // starts at the end: a file of 10 bytes is positioned at 10, an empty ASCII one at 0.
      Status = !Target.Ascii && Size == 0 ? WriteBom(File) : mShellProtocol->SetFilePosition(File, Size);
    }
  } else if (!Target.Ascii) {
    Status = WriteBom(File);
  }
  // The wrapper goes on last, after the mark and the position were handled on the plain file. If
  // it cannot be made, File is still the plain handle, and the cleanup below closes that.
  if (!EFI_ERROR(Status) && Target.Ascii) {
    SHELL_FILE_HANDLE Converting = CreateConvertingFile(File, FALSE);
    if (Converting == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      File = Converting;
    }
  }
  if (EFI_ERROR(Status)) {
    CloseHandle(File);
    return Status;
  }
  *Handle = File;
  return EFI_SUCCESS;
}

EFI_STATUS OpenOutputVariable(const STREAM_TARGET &Target, SHELL_FILE_HANDLE *Handle)
{
  // Setting a variable with size 0 deletes it, so the output starts from nothing. The status is
  // not used, because a variable that does not exist yet is no failure. CheckOutputVariable has
  // already refused read-only and non-volatile names.
  if (!Target.Append) {
    gRT->SetVariable(Target.Variable, &gShellEnvironmentVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr);
    DropEnvListEntry(Target.Variable);
  }
  *Handle = CreateEnvFile(Target.Variable);
  return *Handle == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS OpenInputVariable(const STREAM_TARGET &Target, SHELL_FILE_HANDLE *Handle)
{
  SHELL_FILE_HANDLE File = CreateEnvFile(Target.Variable);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only an existing, non-empty variable can be read.
  UINTN Size = 0;
  // A read with size 0 only asks for the length: EFI_BUFFER_TOO_SMALL means there is a value, and
  // Size then holds the bytes needed for it. Any other result, success included, counts as nothing
  // to read.
  if (mShellProtocol->ReadFile(File, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    CloseHandle(File);
    return EFI_INVALID_PARAMETER;
  }
  // The variable file has no position, so every read would start again; a reader gets a
  // copy of the value in a memory file, as the right side of a pipe does.
  POOL_GUARD<CHAR16> Value((CHAR16 *)PoolAllocZeroed(Size));
  EFI_STATUS Status = !Value ? EFI_OUT_OF_RESOURCES : mShellProtocol->ReadFile(File, &Size, Value.Get());
  CloseHandle(File);
  SHELL_FILE_HANDLE Copy = EFI_ERROR(Status) ? nullptr : CreateMemFile(TRUE);
  if (!EFI_ERROR(Status) && Copy == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    // The first CHAR16 of what was read is left out of the copy: a read of 12 bytes writes 10,
    // starting at Value + 1.
    UINTN TextSize = Size - sizeof(CHAR16);
    Status = Copy->Write(Copy, &TextSize, Value.Get() + 1);
  }
  if (!EFI_ERROR(Status)) {
    // The write left the position at the end; without going back, the first read would find
    // nothing.
    Status = Copy->SetPosition(Copy, 0);
  }
  if (EFI_ERROR(Status)) {
    if (Copy != NULL) {
      Copy->Close(Copy);
    }
    return Status;
  }
  *Handle = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS OpenInputFile(const STREAM_TARGET &Target, SHELL_FILE_HANDLE *Handle)
{
  if (IsNulName(Target.File)) {
    *Handle = &NulFile;
    return EFI_SUCCESS;
  }
  SHELL_FILE_HANDLE File = nullptr;
  // Read mode does not create, so a missing input file fails here, before any output target has
  // been touched.
  EFI_STATUS Status = OpenShellFile(Target.File, &File, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target.Ascii) {
    SHELL_FILE_HANDLE Converting = CreateConvertingFile(File, FALSE);
    if (Converting == NULL) {
      CloseHandle(File);
      return EFI_OUT_OF_RESOURCES;
    }
    File = Converting;
  }
  *Handle = File;
  return EFI_SUCCESS;
}

// Makes File the stream's handle and a console over it the system table's console; the
// file is closed when no console can be made.
EFI_STATUS InstallStream(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, RedirectStream Stream, SHELL_FILE_HANDLE File)
{
  EFI_HANDLE Handle = nullptr;
  // In each branch the standard file, the console pointer and the console handle change together,
  // and only once the console exists. The system table's CRC is stale afterwards until
  // SetupRedirection refreshes it.
  if (Stream == RedirectStream::In) {
    FILE_CONSOLE_IN *Console = CreateFileConsoleIn(File, &Handle);
    if (Console == NULL) {
      CloseHandle(File);
      return EFI_OUT_OF_RESOURCES;
    }
    ShellParameters->StdIn = File;
    // This cast needs the input protocol to sit at the start of FILE_CONSOLE_IN, and
    // RestoreRedirection casts back the same way. The output consoles go through their Protocol
    // member and ConsoleOutOf instead.
    gST->ConIn = (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *)Console;
    gST->ConsoleInHandle = Handle;
    return EFI_SUCCESS;
  }
  const BOOLEAN Error = Stream == RedirectStream::Err ? TRUE : FALSE;
  FILE_CONSOLE_OUT *Console = CreateFileConsoleOut(File, &Handle, Error ? gST->StdErr : gST->ConOut);
  if (Console == NULL) {
    CloseHandle(File);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Error) {
    ShellParameters->StdErr = File;
    gST->StdErr = &Console->Protocol;
    gST->StandardErrorHandle = Handle;
  } else {
    ShellParameters->StdOut = File;
    gST->ConOut = &Console->Protocol;
    gST->ConsoleOutHandle = Handle;
  }
  return EFI_SUCCESS;
}

// On success *Handle is set, possibly to the shared NulFile. An opener that fails leaves no file
// open for OpenTargets to close.
typedef EFI_STATUS (*TARGET_OPENER)(const STREAM_TARGET &Target, SHELL_FILE_HANDLE *Handle);

typedef struct {
  RedirectStream Stream;
  BOOLEAN Variable;
  TARGET_OPENER Open;
} TARGET_STEP;

// Inputs first: a missing input leaves the output targets as they were.
constexpr TARGET_STEP kTargetSteps[] = {
    {RedirectStream::In, TRUE, OpenInputVariable},   {RedirectStream::In, FALSE, OpenInputFile},
    {RedirectStream::Err, FALSE, OpenOutputFile},    {RedirectStream::Out, FALSE, OpenOutputFile},
    {RedirectStream::Out, TRUE, OpenOutputVariable}, {RedirectStream::Err, TRUE, OpenOutputVariable},
};

EFI_STATUS OpenTargets(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, REDIRECTION_TARGETS *Targets)
{
  // At most one of a stream's two steps applies, because CheckTargets has refused a file and a
  // variable together.
  for (const TARGET_STEP &Step : kTargetSteps) {
    const STREAM_TARGET &Target = TargetOf(*Targets, Step.Stream);
    if ((Step.Variable ? Target.Variable : Target.File) == NULL) {
      continue;
    }
    // The openers use mShellProtocol without testing it. The test sits inside the loop so that a
    // line without targets still succeeds when there is no protocol.
    if (mShellProtocol == NULL) {
      return EFI_UNSUPPORTED;
    }
    SHELL_FILE_HANDLE File = nullptr;
    EFI_STATUS Status = Step.Open(Target, &File);
    if (!EFI_ERROR(Status)) {
      Status = InstallStream(ShellParameters, Step.Stream, File);
    }
    // Streams installed by earlier steps stay in place; RestoreRedirection closes them and puts
    // the old ones back.
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The running pipe's stage reads and writes its memory files.
VOID TakePipeFiles(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters)
{
  // Only the standard files change here, not the system table's consoles. RestoreRedirection
  // recognises these handles by comparing them with the pipe's and leaves them open.
  const SPLIT_LIST *Pipe = ActivePipe();
  if (Pipe != NULL && Pipe->SplitInput != NULL) {
    ShellParameters->StdIn = Pipe->SplitInput;
  }
  if (Pipe != NULL && Pipe->SplitStdOut != NULL) {
    ShellParameters->StdOut = Pipe->SplitStdOut;
  }
}

// Prints a redirection message on the console the command line was typed at.
VOID PrintRedirectionMessage(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, EFI_STRING_ID Message,
                             SHELL_FILE_HANDLE OldStdOut, const SAVED_CONSOLES *SavedConsoles)
{
  // OpenTargets may have failed with some streams already installed, so the message could
  // otherwise end up in the redirected file.
  SHELL_FILE_HANDLE StdOut = ShellParameters->StdOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  ShellParameters->StdOut = OldStdOut;
  gST->ConOut = SavedConsoles->ConOut;
  PrintHiiMessage(-1, -1, nullptr, Message, ShellInfoObject.ShellHiiHandle);
  // The redirected values must come back: RestoreRedirection finds what to close by comparing them
  // with the saved ones, and the CRC was computed with them in the table.
  ShellParameters->StdOut = StdOut;
  gST->ConOut = ConOut;
}

} // namespace

// Blanks what stands between quotes so that operators there are not found; the quotes themselves
// and the length stay. In echo "a > b" > c the five characters inside the quotes become blanks and
// only the last " > " can match. An unterminated quote blanks the rest of the line.
VOID EFIAPI BlankQuotedText(CHAR16 *Text)
{
  if (Text == NULL) {
    return;
  }
  BOOLEAN Inside = FALSE;
  for (CHAR16 *Walk = Text; *Walk != CHAR_NULL; Walk++) {
    // An escaped quote does not open or close a quotation. The extra step here, with the loop's
    // own, passes both characters; otherwise the quote would flip Inside on the next round.
    if (*Walk == COMMAND_LINE_ESCAPE && Walk[1] == COMMAND_LINE_QUOTE) {
      if (Inside) {
        Walk[0] = COMMAND_LINE_BLANK;
        Walk[1] = COMMAND_LINE_BLANK;
      }
      Walk++;
      continue;
    }
    if (*Walk == COMMAND_LINE_QUOTE) {
      Inside = !Inside;
      continue;
    }
    if (Inside) {
      *Walk = COMMAND_LINE_BLANK;
    }
  }
}

// Works in place: the result points into Target and lives as long as that buffer. A quoted name
// may hold blanks, so "my file" x gives my file, while an unquoted one ends at the first blank, so
// out.txt 2> e gives out.txt.
CHAR16 *EFIAPI TrimTargetName(CHAR16 *Target)
{
  if (Target == NULL) {
    return nullptr;
  }
  while (*Target == COMMAND_LINE_BLANK) {
    Target++;
  }
  CHAR16 *Name = Target;
  if (*Target == COMMAND_LINE_QUOTE) {
    Name = Target + 1;
    CHAR16 *Close = Name;
    while (*Close != CHAR_NULL && *Close != COMMAND_LINE_QUOTE) {
      Close++;
    }
    if (*Close == CHAR_NULL) {
      // An unterminated quote names nothing.
      return nullptr;
    }
    *Close = CHAR_NULL;
  } else {
    CHAR16 *End = Name;
    while (*End != CHAR_NULL && *End != COMMAND_LINE_BLANK) {
      End++;
    }
    *End = CHAR_NULL;
  }
  // Reached with an empty name for "" and for an operator at the end of the line; both count as no
  // target.
  return *Name == CHAR_NULL ? nullptr : Name;
}

// Accepts the name with or without percent signs: %log% x becomes log. The closing sign is
// overwritten before TrimTargetName runs, so it cannot become part of the name.
CHAR16 *EFIAPI TrimVariableTarget(CHAR16 *Target)
{
  if (Target == NULL) {
    return nullptr;
  }
  while (*Target == COMMAND_LINE_BLANK) {
    Target++;
  }
  if (*Target == u'%') {
    Target++;
    for (CHAR16 *End = Target; *End != CHAR_NULL; End++) {
      if (*End == u'%') {
        *End = CHAR_NULL;
        break;
      }
    }
  }
  return TrimTargetName(Target);
}

// EFI_SUCCESS means marked, and EFI_BUFFER_TOO_SMALL means readable but unmarked, which includes a
// file shorter than two bytes. Other errors come from opening, seeking or reading.
EFI_STATUS EFIAPI FileStartsWithBom(const CHAR16 *FileName)
{
  if (FileName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenShellFile(FileName, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Position = 0;
  CHAR16 Mark = 0;
  UINTN Size = sizeof(Mark);
  Status = TellShellFile(Handle, &Position);
  if (!EFI_ERROR(Status)) {
    Status = SeekShellFile(Handle, 0);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReadShellFile(Handle, &Size, &Mark);
    SeekShellFile(Handle, Position);
  }
  CloseShellFile(&Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Size == sizeof(Mark) && Mark == SHELL_UNICODE_MARK ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

// Writes at the current position, so it has to come before any other output to the file. A write
// that reports success but took fewer than two bytes is turned into EFI_DEVICE_ERROR.
EFI_STATUS EFIAPI WriteBom(SHELL_FILE_HANDLE Handle)
{
  if (Handle == NULL || mShellProtocol == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Mark = SHELL_UNICODE_MARK;
  UINTN Size = sizeof(Mark);
  EFI_STATUS Status = mShellProtocol->WriteFile(Handle, &Size, &Mark);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Size == sizeof(Mark) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

namespace {

// The system table's header as it was when its CRC was last set: the CRC is a function
// of those bytes, so a table that still holds them keeps its value.
UINT8 mCheckedSystemTable[sizeof(EFI_SYSTEM_TABLE)] = {};
// 0 means that no snapshot is held, so the next refresh computes the CRC.
UINTN mCheckedSystemTableSize = 0;

} // namespace

VOID EFIAPI RefreshSystemTableCrc(VOID)
{
  const UINTN Size = gST->Hdr.HeaderSize;
  if (Size != 0 && Size == mCheckedSystemTableSize && CompareBuffer(gST, mCheckedSystemTable, Size) == 0) {
    return;
  }
  UINT32 Crc = 0;
  // The CRC is defined over the header with its own field zero, so the old value has to go before
  // the calculation.
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, Size, &Crc);
  gST->Hdr.CRC32 = Crc;
  mCheckedSystemTableSize = 0;
  // The snapshot is taken after the new CRC is stored, so an unchanged table compares equal, CRC
  // included. A header too large for the buffer leaves the size at 0, and the CRC is then computed
  // on each call.
  if (Size <= sizeof(mCheckedSystemTable)) {
    CopyBuffer(mCheckedSystemTable, gST, Size);
    mCheckedSystemTableSize = Size;
  }
}

// Edits CommandLine in place, ending it before its earliest operator, and fills the Old values and
// SavedConsoles that RestoreRedirection needs to undo the change. The same variables must be
// passed to both calls.
EFI_STATUS EFIAPI SetupRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *CommandLine,
                                   SHELL_FILE_HANDLE *OldStdIn, SHELL_FILE_HANDLE *OldStdOut,
                                   SHELL_FILE_HANDLE *OldStdErr, SAVED_CONSOLES *SavedConsoles)
{
  AsciiConsoleInput = FALSE;
  if (ShellParameters == NULL || OldStdIn == NULL || OldStdOut == NULL || OldStdErr == NULL || SavedConsoles == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Saved before any step that can fail, so once the parameters are accepted, RestoreRedirection
  // has valid values whatever this call returns.
  SavedConsoles->ConIn = gST->ConIn;
  SavedConsoles->ConsoleInHandle = gST->ConsoleInHandle;
  SavedConsoles->ConOut = gST->ConOut;
  SavedConsoles->ConsoleOutHandle = gST->ConsoleOutHandle;
  SavedConsoles->StdErr = gST->StdErr;
  SavedConsoles->StandardErrorHandle = gST->StandardErrorHandle;
  *OldStdIn = ShellParameters->StdIn;
  *OldStdOut = ShellParameters->StdOut;
  *OldStdErr = ShellParameters->StdErr;
  if (CommandLine == NULL) {
    return EFI_SUCCESS;
  }

  // Every operator holds a '>' or a '<': a line without either only takes the pipe's files.
  if (!HoldsOperatorMark(CommandLine)) {
    TakePipeFiles(ShellParameters);
    RefreshSystemTableCrc();
    return EFI_SUCCESS;
  }
  const UINTN Size = StrSize(CommandLine);
  POOL_GUARD<CHAR16> Held((CHAR16 *)PoolAllocCopy(Size, CommandLine));
  CHAR16 *const Copy = Held.Get();
  EFI_STATUS Status = Copy == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  BOOLEAN Redundant = FALSE;
  if (!EFI_ERROR(Status)) {
    BlankQuotedText(Copy);
    TakePipeFiles(ShellParameters);
    // Looked for in the typed line, and before that line is cut short below.
    const BOOLEAN ConnectAll = StrStr(CommandLine, u"connect -r") != NULL ? TRUE : FALSE;
    REDIRECTION_TARGETS Targets = {};
    CHAR16 *First = nullptr;
    Status = FindOperators(Copy, &Targets, &First);
    // Noted here because a later step can also return EFI_NOT_FOUND, for instance for a missing
    // input file, and that is to be reported as an invalid redirection.
    Redundant = Status == EFI_NOT_FOUND ? TRUE : FALSE;
    // The targets read the line as it was typed.
    CopyBuffer(Copy, CommandLine, Size);
    // Blanking kept the length, so the offset in the copy is valid in the line: for "ls > a" it is
    // 2 and "ls" remains. The cut is made even when the search failed after finding an operator.
    if (First != NULL) {
      CommandLine[First - Copy] = CHAR_NULL;
    }
    if (!EFI_ERROR(Status)) {
      Status = TrimTargets(&Targets);
    }
    if (!EFI_ERROR(Status)) {
      Status = CheckTargets(ConnectAll, &Targets);
      // Gives back the pipe's files taken above; no target has been opened yet, so there is
      // nothing to close.
      if (EFI_ERROR(Status)) {
        ShellParameters->StdIn = *OldStdIn;
        ShellParameters->StdOut = *OldStdOut;
        ShellParameters->StdErr = *OldStdErr;
      }
    }
    if (!EFI_ERROR(Status)) {
      Status = OpenTargets(ShellParameters, &Targets);
    }
  }

  // The targets point into the copy: it goes once they are open.
  Held.Reset();
  // Runs on failure too, since OpenTargets may have replaced some consoles before it stopped.
  RefreshSystemTableCrc();
  if (EFI_ERROR(Status)) {
    PrintRedirectionMessage(ShellParameters, Redundant ? STR_SHELL_REDUNDANT_REDIR : STR_SHELL_INVALID_REDIR,
                            *OldStdOut, SavedConsoles);
  }
  return Status;
}

namespace {

// The first write that the running line's redirected output could not take.
EFI_STATUS mFailedOutputWrite = EFI_SUCCESS;

} // namespace

// Keeps only the first error, and only for a handle that is the current standard output or error.
// The shell's own console files are left out, so a failure there does not count as a failed
// redirection.
VOID EFIAPI NoteFailedOutputWrite(SHELL_FILE_HANDLE Handle, EFI_STATUS Status)
{
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  if (!EFI_ERROR(Status) || EFI_ERROR(mFailedOutputWrite) || Parameters == NULL || Handle == NULL ||
      Handle == &ConsoleStdOutFile || Handle == &ConsoleStdErrFile) {
    return;
  }
  if (Handle == Parameters->StdOut || Handle == Parameters->StdErr) {
    mFailedOutputWrite = Status;
  }
}

// Returns the noted status and replaces it in one step. Passing EFI_SUCCESS clears the note, and
// passing back an earlier result reinstates it.
EFI_STATUS EFIAPI SwapFailedOutputWrite(EFI_STATUS Status)
{
  EFI_STATUS Noted = mFailedOutputWrite;
  mFailedOutputWrite = Status;
  return Noted;
}

EFI_STATUS EFIAPI RestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, SHELL_FILE_HANDLE *OldStdIn,
                                     SHELL_FILE_HANDLE *OldStdOut, SHELL_FILE_HANDLE *OldStdErr,
                                     SAVED_CONSOLES *SavedConsoles)
{
  if (ShellParameters == NULL || OldStdIn == NULL || OldStdOut == NULL || OldStdErr == NULL || SavedConsoles == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The pipe closes its own files.
  const SPLIT_LIST *Pipe = ActivePipe();
  // A handle that differs from the saved one was put there for this command. The pipe must still
  // be first in the split list at this point, or its files would be taken for redirection targets
  // and closed here.
  if (ShellParameters->StdIn != *OldStdIn) {
    if (Pipe == NULL || ShellParameters->StdIn != Pipe->SplitInput) {
      CloseHandle(ShellParameters->StdIn);
    }
    ShellParameters->StdIn = *OldStdIn;
  }
  if (ShellParameters->StdOut != *OldStdOut) {
    if (Pipe == NULL || ShellParameters->StdOut != Pipe->SplitStdOut) {
      CloseHandle(ShellParameters->StdOut);
    }
    ShellParameters->StdOut = *OldStdOut;
  }
  // Needs no pipe test, because TakePipeFiles never replaces the standard error file.
  if (ShellParameters->StdErr != *OldStdErr) {
    CloseHandle(ShellParameters->StdErr);
    ShellParameters->StdErr = *OldStdErr;
  }
  // A changed pointer means InstallStream made this console, so the cast and the close fit it. A
  // pipe alone leaves the consoles unchanged and skips all three blocks.
  if (gST->ConIn != SavedConsoles->ConIn) {
    CloseFileConsoleIn((FILE_CONSOLE_IN *)gST->ConIn);
    gST->ConIn = SavedConsoles->ConIn;
    gST->ConsoleInHandle = SavedConsoles->ConsoleInHandle;
  }
  if (gST->ConOut != SavedConsoles->ConOut) {
    CloseFileConsoleOut(ConsoleOutOf(gST->ConOut));
    gST->ConOut = SavedConsoles->ConOut;
    gST->ConsoleOutHandle = SavedConsoles->ConsoleOutHandle;
  }
  if (gST->StdErr != SavedConsoles->StdErr) {
    CloseFileConsoleOut(ConsoleOutOf(gST->StdErr));
    gST->StdErr = SavedConsoles->StdErr;
    gST->StandardErrorHandle = SavedConsoles->StandardErrorHandle;
  }
  // The console pointers and handles are covered by the CRC, so it is refreshed once, after the
  // last of them is back.
  RefreshSystemTableCrc();
  return EFI_SUCCESS;
}

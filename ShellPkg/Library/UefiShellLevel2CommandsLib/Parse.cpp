// parse: one column of one table of standard-format output, from a file or from piped
// standard input.
#include "GeneralCommands.h"

namespace {

constexpr PARAM_DEFINITION mParseParams[] = {
    {u"-i", PARAM_KIND_VALUE}, {u"-s", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

constexpr const CHAR16 *STDIN_NAME = u">i";
constexpr const CHAR16 *SECTION_START = u"ShellCommand,";
constexpr UINTN EVERY_INSTANCE = MAX_UINTN;
constexpr CHAR16 BYTE_ORDER_MARK = 0xFEFF;

// The handle of ">i" is the shell's own standard input, which the shell closes itself.
VOID CloseInputFile(SHELL_FILE_HANDLE *File, BOOLEAN FromStdIn)
{
  if (!FromStdIn) {
    CloseShellFile(File);
  }
}

BOOLEAN StartsWith(const CHAR16 *Line, const CHAR16 *Prefix)
{
  return StrCompareN(Line, Prefix, StrLen(Prefix)) == 0;
}

// The next comma-and-double-quote pair at or after Text, or NULL.
CHAR16 *NextFieldStart(CHAR16 *Text)
{
  for (; *Text != CHAR_NULL; Text++) {
    if (Text[0] == u',' && Text[1] == u'"') {
      return Text;
    }
  }
  return nullptr;
}

// Field Column of Line (from 1) without its quotes, cut in place; NULL when the line
// has fewer fields.
CHAR16 *FindField(CHAR16 *Line, UINTN Column)
{
  if (Column == 0) {
    return nullptr;
  }
  CHAR16 *Field = Line;
  for (UINTN Index = 1; Index < Column; Index++) {
    CHAR16 *Pair = NextFieldStart(Field);
    if (Pair == NULL) {
      return nullptr;
    }
    Field = Pair + 1;
  }
  CHAR16 *End = NextFieldStart(Field);
  if (End != NULL) {
    *End = CHAR_NULL;
  }
  while (*Field == u' ') {
    Field++;
  }
  if (*Field == u'"') {
    Field++;
  }
  const UINTN Length = StrLen(Field);
  if (Length > 0 && Field[Length - 1] == u'"') {
    Field[Length - 1] = CHAR_NULL;
  }
  return Field;
}

SHELL_STATUS PrintColumn(CHAR16 *Line, UINTN Column)
{
  CHAR16 *Field = FindField(Line, Column);
  if (Field == NULL) {
    LEVEL2_PRINT(STR_SET_NO_VALUE, u"parse", u"Column Index");
    return SHELL_INVALID_PARAMETER;
  }
  CHAR16 *Clean = StripParseEscapes(Field);
  if (Clean == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  LEVEL2_PRINT(STR_PARSE_OUTPUT, Clean);
  PoolFree(Clean);
  return SHELL_SUCCESS;
}

// Reads up to the CommandInstance-th section start; FALSE when the text ends first.
BOOLEAN SkipToSection(SHELL_FILE_HANDLE File, UINTN CommandInstance, BOOLEAN FromStdIn, BOOLEAN *Ascii)
{
  for (UINTN Found = 0; Found < CommandInstance;) {
    CHAR16 *Line = ReadLineAllocated(File, Ascii);
    if (Line == NULL) {
      return FALSE;
    }
    const BOOLEAN Empty = *Line == CHAR_NULL;
    if (StartsWith(Line, SECTION_START)) {
      Found++;
    }
    PoolFree(Line);
    if (Empty && FromStdIn) {
      return FALSE;
    }
  }
  return TRUE;
}

SHELL_STATUS ScanSection(SHELL_FILE_HANDLE File, const CHAR16 *TableName, UINTN Column, UINTN TableInstance,
                         BOOLEAN *Ascii)
{
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Count = 0;
  while (TRUE) {
    CHAR16 *Line = ReadLineAllocated(File, Ascii);
    if (Line == NULL) {
      break;
    }
    if (*Line == CHAR_NULL || StartsWith(Line, SECTION_START)) {
      PoolFree(Line);
      break;
    }
    if (StartsWith(Line, TableName)) {
      Count++;
      if (TableInstance == EVERY_INSTANCE || Count == TableInstance) {
        SHELL_STATUS Printed = PrintColumn(Line, Column);
        if (Printed != SHELL_SUCCESS) {
          Result = Printed;
        }
      }
    }
    PoolFree(Line);
  }
  return Result;
}

// Standard input is shared by every command of a line or script, so one command may
// start reading where another stopped: the text form is learnt from the file's first two
// bytes and the position put back. A file that cannot be repositioned is taken as UCS-2.
BOOLEAN StandardInputIsAscii(SHELL_FILE_HANDLE File)
{
  UINT64 Position = 0;
  if (EFI_ERROR(TellShellFile(File, &Position)) || Position == 0) {
    return FALSE;
  }
  if (EFI_ERROR(SeekShellFile(File, 0))) {
    return FALSE;
  }
  CHAR16 Mark = 0;
  UINTN Size = sizeof(Mark);
  const EFI_STATUS Status = ReadShellFile(File, &Size, &Mark);
  const BOOLEAN Ascii = EFI_ERROR(Status) || Size != sizeof(Mark) || Mark != BYTE_ORDER_MARK ? TRUE : FALSE;
  if (EFI_ERROR(SeekShellFile(File, Position))) {
    return FALSE;
  }
  return Ascii;
}

} // namespace

BOOLEAN EFIAPI HasPipedInput(VOID)
{
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenShellFile(STDIN_NAME, &File, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  UINT64 Position = 0;
  CHAR16 Probe = 0;
  UINTN Size = sizeof(Probe);
  BOOLEAN Piped = !EFI_ERROR(TellShellFile(File, &Position)) && !EFI_ERROR(ReadShellFile(File, &Size, &Probe)) &&
                  Size == sizeof(Probe) && !EFI_ERROR(SeekShellFile(File, Position));
  CloseInputFile(&File, TRUE);
  return Piped;
}

CHAR16 *EFIAPI StripParseEscapes(const CHAR16 *Field)
{
  if (Field == NULL) {
    return nullptr;
  }
  CHAR16 *Clean = static_cast<CHAR16 *>(PoolAllocZeroed(StrSize(Field)));
  if (Clean == NULL) {
    return nullptr;
  }
  CHAR16 *Out = Clean;
  for (const CHAR16 *In = Field; *In != CHAR_NULL; In++) {
    if (In[0] == u'^' && (In[1] == u'"' || In[1] == u'^')) {
      In++;
    }
    *Out++ = *In;
  }
  return Clean;
}

SHELL_STATUS EFIAPI ScanSfoTable(const CHAR16 *FileName, const CHAR16 *TableName, UINTN ColumnIndex,
                                 UINTN TableInstance, UINTN CommandInstance, BOOLEAN FromStdIn)
{
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenShellFile(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    LEVEL2_PRINT(STR_GEN_FILE_OPEN_FAIL, u"parse", FileName);
    return SHELL_NOT_FOUND;
  }
  if (!EFI_ERROR(IsDirectoryHandle(File))) {
    LEVEL2_PRINT(STR_PARSE_NOT_FILE, u"parse", FileName);
    CloseInputFile(&File, FromStdIn);
    return SHELL_NOT_FOUND;
  }
  // Whether the text is ASCII is learnt at its start and holds for every line.
  BOOLEAN Ascii = FromStdIn ? StandardInputIsAscii(File) : FALSE;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (SkipToSection(File, CommandInstance, FromStdIn, &Ascii)) {
    Result = ScanSection(File, TableName, ColumnIndex, TableInstance, &Ascii);
  }
  CloseInputFile(&File, FromStdIn);
  return Result;
}

SHELL_STATUS EFIAPI ParseCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ParseLevel2CommandLine(u"parse", mParseParams, FALSE, SHELL_SUCCESS, &Package, &Result)) {
    return Result;
  }
  const BOOLEAN Piped = HasPipedInput();
  const UINTN Wanted = Piped ? 3 : 4;
  const UINTN Count = CountPositionalArgs(Package);
  if (Count != Wanted) {
    LEVEL2_PRINT(Count < Wanted ? STR_GEN_TOO_FEW : STR_GEN_TOO_MANY, u"parse");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    const UINTN First = Piped ? 1 : 2;
    const CHAR16 *FileName = Piped ? STDIN_NAME : GetPositionalArg(Package, 1);
    const CHAR16 *Instance = GetFlagValue(Package, u"-i");
    const CHAR16 *Section = GetFlagValue(Package, u"-s");
    Result =
        ScanSfoTable(FileName, GetPositionalArg(Package, First), StringToUintn(GetPositionalArg(Package, First + 1)),
                     Instance != NULL ? StringToUintn(Instance) : EVERY_INSTANCE,
                     Section != NULL ? StringToUintn(Section) : 1, Piped);
  }
  FreeParsedLine(Package);
  return Result;
}

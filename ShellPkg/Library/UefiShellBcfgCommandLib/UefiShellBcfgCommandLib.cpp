// bcfg library frame: the string package and the registration that Debug1 or Install1
// asks for, the command's argument grammar and its dispatch, and the helpers the
// operations share.
#include "UefiShellBcfgCommandLib.h"
#include "UefiShellBcfgCommandLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Registers the bcfg command for whichever profile library asks first, and turns a command line
// into one call of an operation. BcfgCommandMain resets a request record, parses the flags and
// hands over to RunParsedRequest, which finds the target, reads its order variable and lets
// ParseKeyword fill the record from the keyword table. DispatchRequest runs the operation after
// the whole line has been accepted, so a refused line changes nothing. The record owns its file
// name, description and order list until BcfgCommandMain frees them. The remaining functions name,
// read and check the variables.
FIXED_SETTING_DEFAULT(UINT8, PcdShellProfileMask, 0xFF);

// Doubles as the mark that bcfg is registered: null before BcfgCommandInstall and again after
// BcfgCommandRemove.
EFI_HII_HANDLE gShellBcfgHiiHandle = nullptr;

// Stops the build if the string definitions are renumbered; 26 is 0x1A, directly before the help
// string.
static_assert(STR_BCFG_LOAD_OPTIONS == 26 && STR_GET_HELP_BCFG == 0x1B, "the bcfg string numbering is fixed");

namespace {

constexpr EFI_GUID mShellBcfgHiiGuid = {0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};

// Bit 2 of the profile mask: a mask of 0xFD still has it set, since 0xFD & 0x04 is 4.
constexpr UINT8 PROFILE_INSTALL1 = 0x04;

// -opt takes all the words after it as its value, so they do not count as positional arguments.
// The null name ends the list.
constexpr PARAM_DEFINITION mBcfgParams[] = {
    {u"-v", PARAM_KIND_FLAG},
    {u"-opt", PARAM_KIND_ALL_VALUES},
    {nullptr, PARAM_KIND_END},
};

// What one argument after a keyword is and where it goes.
enum class ARGUMENT_KIND {
  Position,    // a number (add's insertion place)
  Index,       // a number below the order's count
  NewIndex,    // as Index, and not the first number
  File,        // FileName
  Description, // Description
  Handle,      // a number, HandleNumber
};

// ArgumentCount says how many slots of Arguments are in use. Unused slots are zero, which equals
// Position, so they must not be read.
struct BCFG_KEYWORD {
  const CHAR16 *Name;
  BCFG_OPERATION Operation;
  UINTN ArgumentCount;
  ARGUMENT_KIND Arguments[3];
};

// Arguments are read from left to right, so a NewIndex has to come after the Index it is compared
// with. dump is missing here because ParseKeyword handles it apart.
constexpr BCFG_KEYWORD mBcfgKeywords[] = {
    {u"add", BcfgTypeAdd, 3, {ARGUMENT_KIND::Position, ARGUMENT_KIND::File, ARGUMENT_KIND::Description}},
    {u"addp", BcfgTypeAddp, 3, {ARGUMENT_KIND::Position, ARGUMENT_KIND::File, ARGUMENT_KIND::Description}},
    {u"addh", BcfgTypeAddh, 3, {ARGUMENT_KIND::Position, ARGUMENT_KIND::Handle, ARGUMENT_KIND::Description}},
    {u"rm", BcfgTypeRm, 1, {ARGUMENT_KIND::Index}},
    {u"mv", BcfgTypeMv, 2, {ARGUMENT_KIND::Index, ARGUMENT_KIND::NewIndex}},
    {u"mod", BcfgTypeMod, 2, {ARGUMENT_KIND::Index, ARGUMENT_KIND::Description}},
    {u"modf", BcfgTypeModf, 2, {ARGUMENT_KIND::Index, ARGUMENT_KIND::File}},
    {u"modp", BcfgTypeModp, 2, {ARGUMENT_KIND::Index, ARGUMENT_KIND::File}},
    {u"modh", BcfgTypeModh, 2, {ARGUMENT_KIND::Index, ARGUMENT_KIND::Handle}},
};

// Compares without regard to case. It needs gUnicodeCollation, so EnsureCollation must have run;
// the casts are there because StriColl takes non-const strings.
BOOLEAN SameWord(const CHAR16 *Text, const CHAR16 *Word)
{
  return gUnicodeCollation->StriColl(gUnicodeCollation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(Word)) == 0;
}

// A hexadecimal number argument; message 5 when it is none.
BOOLEAN ReadNumberArgument(const CHAR16 *Text, UINT64 *Value)
{
  // Both calls ask for hexadecimal, so "10" means 16 with or without a 0x prefix.
  if (!IsValidNumber(Text, TRUE, FALSE) || EFI_ERROR(StringToUint64(Text, Value, TRUE, FALSE))) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Text);
    return FALSE;
  }
  return TRUE;
}

// A position of the order: a truncated 10000 would name position 0, so a number past
// 16 bits is refused as no number is.
BOOLEAN ReadPositionArgument(const CHAR16 *Text, UINT16 *Position)
{
  UINT64 Value = 0;
  if (!ReadNumberArgument(Text, &Value)) {
    return FALSE;
  }
  if (Value > MAX_UINT16) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Text);
    return FALSE;
  }
  *Position = (UINT16)Value;
  return TRUE;
}

// Stores one argument where its kind says: a place in *Number, a handle number or a string in the
// request. A failure has already printed its message when this returns.
SHELL_STATUS ReadKeywordArgument(ARGUMENT_KIND Kind, const CHAR16 *Text, UINTN OrderCount, BCFG_REQUEST *Request,
                                 UINT16 *Number)
{
  UINT64 Value = 0;
  switch (Kind) {
  case ARGUMENT_KIND::Position:
  case ARGUMENT_KIND::Index:
  case ARGUMENT_KIND::NewIndex: {
    UINT16 Position = 0;
    if (!ReadPositionArgument(Text, &Position)) {
      return SHELL_INVALID_PARAMETER;
    }
    // With three entries, "rm 3" and "mv 1 1" are both refused here. With an empty order each
    // Index is refused, while a Position for add passes at any value.
    if ((Kind != ARGUMENT_KIND::Position && Position >= OrderCount) ||
        (Kind == ARGUMENT_KIND::NewIndex && Position == Request->FirstNumber)) {
      BCFG_PRINT(STR_BCFG_NUMB_RANGE, BCFG_COMMAND_NAME, (UINT32)OrderCount);
      return SHELL_INVALID_PARAMETER;
    }
    *Number = Position;
    return SHELL_SUCCESS;
  }
  case ARGUMENT_KIND::Handle:
    if (!ReadNumberArgument(Text, &Value)) {
      return SHELL_INVALID_PARAMETER;
    }
    Request->HandleNumber = (UINTN)Value;
    return SHELL_SUCCESS;
  case ARGUMENT_KIND::File:
  case ARGUMENT_KIND::Description: {
    CHAR16 **Field = Kind == ARGUMENT_KIND::File ? &Request->FileName : &Request->Description;
    // A line may hold more than one keyword, so an earlier one may have filled this field already;
    // its copy is freed before it is replaced.
    if (*Field != NULL) {
      PoolFree(*Field);
    }
    *Field = (CHAR16 *)PoolAllocCopy(StrSize(Text), Text);
    // The field is null at this point, so the cleanup in BcfgCommandMain will not free the old
    // string twice.
    if (*Field == NULL) {
      BCFG_PRINT(STR_BCFG_ALLOC_FAILED, BCFG_COMMAND_NAME);
      return SHELL_OUT_OF_RESOURCES;
    }
    return SHELL_SUCCESS;
  }
  }
  return SHELL_INVALID_PARAMETER;
}

// The keyword at Index and its arguments; *Index moves past them.
SHELL_STATUS ParseKeyword(const LIST_LINK *Package, UINTN *Index, UINTN PositionalCount, BOOLEAN Verbose,
                          UINTN OrderCount, BCFG_REQUEST *Request)
{
  const CHAR16 *Keyword = GetPositionalArg(Package, *Index);
  *Index += 1;
  if (SameWord(Keyword, u"dump")) {
    Request->Operation = BcfgTypeDump;
    // The count includes "bcfg" and the target, so a plain dump has 3 and "boot dump 1" has 4.
    if (PositionalCount > 3) {
      BCFG_PRINT(STR_GEN_TOO_MANY, BCFG_COMMAND_NAME);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  // A dump has returned above, so any other word is refused with -v, before it is even looked up.
  if (Verbose) {
    BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, u"-v (without dump)");
    return SHELL_INVALID_PARAMETER;
  }
  for (const BCFG_KEYWORD &Entry : mBcfgKeywords) {
    if (!SameWord(Keyword, Entry.Name)) {
      continue;
    }
    Request->Operation = Entry.Operation;
    // Index is already past the keyword. For "bcfg boot add 1 file" this is 5 - 3 = 2, short of
    // the 3 that add needs. Index cannot exceed the count here, so the subtraction does not wrap.
    if (PositionalCount - *Index < Entry.ArgumentCount) {
      BCFG_PRINT(STR_GEN_TOO_FEW, BCFG_COMMAND_NAME);
      return SHELL_INVALID_PARAMETER;
    }
    UINT16 *Numbers[] = {&Request->FirstNumber, &Request->SecondNumber};
    UINTN NumberCount = 0;
    for (UINTN Argument = 0; Argument < Entry.ArgumentCount; Argument++) {
      const ARGUMENT_KIND Kind = Entry.Arguments[Argument];
      // Numbers fill FirstNumber, then SecondNumber. The limit keeps the subscript in range when a
      // string argument follows two numbers; such an argument ignores the pointer.
      UINT16 *Number = Numbers[NumberCount < 2 ? NumberCount : 1];
      SHELL_STATUS Status = ReadKeywordArgument(Kind, GetPositionalArg(Package, *Index), OrderCount, Request, Number);
      *Index += 1;
      if (Status != SHELL_SUCCESS) {
        return Status;
      }
      if (Kind == ARGUMENT_KIND::Position || Kind == ARGUMENT_KIND::Index || Kind == ARGUMENT_KIND::NewIndex) {
        NumberCount++;
      }
    }
    return SHELL_SUCCESS;
  }
  BCFG_PRINT(STR_GEN_PARAM_INV, BCFG_COMMAND_NAME, Keyword);
  return SHELL_INVALID_PARAMETER;
}

// Expects an accepted line. By then an operation is set, since -opt sets one and a line without it
// has at least one keyword, so BcfgTypeMax is just the enum's end.
SHELL_STATUS DispatchRequest(const BCFG_REQUEST *Request, UINTN OrderCount, BOOLEAN Verbose)
{
  switch (Request->Operation) {
  case BcfgTypeDump:
    return ShowLoadOptions(BcfgOptionPrefix(Request->TargetKind), OrderCount, Request->OrderList, Verbose);
  case BcfgTypeAdd:
  case BcfgTypeAddp:
  case BcfgTypeAddh:
    // The two flags tell the kinds of add apart: the first is true for addh, the second for addp,
    // and both are false for plain add.
    return CreateLoadOption(Request->FirstNumber, Request->FileName,
                            Request->Description != NULL ? Request->Description : u"", Request->OrderList, OrderCount,
                            Request->TargetKind, Request->Operation == BcfgTypeAddh, Request->Operation == BcfgTypeAddp,
                            Request->HandleNumber);
  case BcfgTypeRm:
    return DeleteLoadOption(Request->TargetKind, Request->OrderList, OrderCount, Request->FirstNumber);
  case BcfgTypeMv:
    return ReorderLoadOption(Request->TargetKind, Request->OrderList, OrderCount, Request->FirstNumber,
                             Request->SecondNumber);
  case BcfgTypeOpt:
    return AttachOptionData(Request->OptArgument, Request->OrderList, OrderCount, Request->TargetKind);
  case BcfgTypeMod:
  case BcfgTypeModf:
  case BcfgTypeModp:
  case BcfgTypeModh:
    return ModifyLoadOption(Request, OrderCount);
  case BcfgTypeMax:
    break;
  }
  return SHELL_SUCCESS;
}

// Steps 3 to 8 of the command, on a parsed line.
SHELL_STATUS RunParsedRequest(const LIST_LINK *Package, BCFG_REQUEST *Request)
{
  SHELL_STATUS Status = SHELL_SUCCESS;
  const BOOLEAN HasOpt = GetFlagPresent(Package, u"-opt");
  if (HasOpt) {
    Request->OptArgument = GetFlagValue(Package, u"-opt");
    Request->Operation = BcfgTypeOpt;
    // The failure is kept in Status and returned after the argument count and the target have been
    // checked.
    if (Request->OptArgument == NULL) {
      BCFG_PRINT(STR_GEN_NO_VALUE, BCFG_COMMAND_NAME, u"-opt");
      Status = SHELL_INVALID_PARAMETER;
    }
  }
  const UINTN PositionalCount = CountPositionalArgs(Package);
  // The count includes "bcfg" itself. With -opt the target is enough, which makes 2; otherwise a
  // keyword must follow, which makes 3.
  if (PositionalCount <= (HasOpt ? 1U : 2U)) {
    BCFG_PRINT(STR_GEN_TOO_FEW, BCFG_COMMAND_NAME);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Target = GetPositionalArg(Package, 1);
  if (SameWord(Target, u"driver")) {
    Request->TargetKind = BcfgTargetDriverOrder;
  } else if (SameWord(Target, u"boot")) {
    Request->TargetKind = BcfgTargetBootOrder;
  } else {
    BCFG_PRINT(STR_BCFG_NO_TARGET, BCFG_COMMAND_NAME);
    return SHELL_INVALID_PARAMETER;
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }

  UINTN OrderSize = 0;
  EFI_STATUS ReadStatus =
      BcfgReadVariable(BcfgOrderName(Request->TargetKind), (UINT8 **)&Request->OrderList, &OrderSize);
  // Lack of memory ends the command. Other read errors count as an empty order, which lets add
  // create the first entry when no order variable exists.
  if (ReadStatus == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(ReadStatus)) {
    Request->OrderList = nullptr;
    OrderSize = 0;
  }
  // The division rounds down, so an odd byte at the end of the variable is ignored.
  const UINTN OrderCount = OrderSize / sizeof(UINT16);

  const BOOLEAN Verbose = GetFlagPresent(Package, u"-v");
  // Word 0 is "bcfg" and word 1 the target. Words left after a keyword's arguments are read as
  // another keyword, so a stray word that is none is refused before any write.
  UINTN Index = 2;
  while (Index < PositionalCount && Status == SHELL_SUCCESS) {
    Status = ParseKeyword(Package, &Index, PositionalCount, Verbose, OrderCount, Request);
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  return DispatchRequest(Request, OrderCount, Verbose);
}

} // namespace

const CHAR16 *EFIAPI BcfgManFileName(VOID)
{
  return u"ShellCommands";
}

// The first caller decides the profile; a later call finds the handle set and returns success
// without registering again. The string package has to be added before RegisterCommand, which
// takes its handle.
EFI_STATUS EFIAPI BcfgCommandInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *ProfileName)
{
  if (gShellBcfgHiiHandle != NULL) {
    return EFI_SUCCESS;
  }
  gShellBcfgHiiHandle = AddHiiPackageList(&mShellBcfgHiiGuid, gImageHandle, UefiShellBcfgCommandLibStrings, nullptr);
  if (gShellBcfgHiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  RegisterCommand(u"bcfg", BcfgCommandMain, BcfgManFileName, 0, ProfileName, FALSE, gShellBcfgHiiHandle,
                  STR_GET_HELP_BCFG);
  return EFI_SUCCESS;
}

// May be called by each library in turn: clearing the handle turns a second call into a no-op and
// lets a later install start afresh.
EFI_STATUS EFIAPI BcfgCommandRemove(VOID)
{
  if (gShellBcfgHiiHandle != NULL) {
    RemoveHiiPackageList(gShellBcfgHiiHandle);
    gShellBcfgHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Install1LibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // A profile that is switched off is not an error; the library just registers nothing.
  if ((PcdShellProfileMask & PROFILE_INSTALL1) == 0) {
    return EFI_SUCCESS;
  }
  return BcfgCommandInstall(ImageHandle, SystemTable, u"Install1");
}

EFI_STATUS EFIAPI Install1LibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return BcfgCommandRemove();
}

// Zeroing makes the pointers null, which the cleanup in BcfgCommandMain relies on. The Max values
// are set by hand to mark that no target or operation has been chosen.
VOID EFIAPI ResetBcfgRecord(BCFG_REQUEST *Request)
{
  ZeroBuffer(Request, sizeof(*Request));
  Request->TargetKind = BcfgTargetMax;
  Request->Operation = BcfgTypeMax;
}

SHELL_STATUS EFIAPI BcfgCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  BCFG_REQUEST CurrentOperation;
  ResetBcfgRecord(&CurrentOperation);
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  // Must come before the line is examined, since SameWord compares through the collation protocol.
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ParseCommandLine(mBcfgParams, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    SHELL_STATUS Result = SHELL_OUT_OF_RESOURCES;
    // The parser names the word it could not accept, such as an unknown flag '-x'. Failures
    // without such a word are returned as lack of resources.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
      BCFG_PRINT(STR_GEN_PROBLEM, BCFG_COMMAND_NAME, Problem);
      Result = SHELL_INVALID_PARAMETER;
    }
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    return Result;
  }

  const SHELL_STATUS Result = RunParsedRequest(Package, &CurrentOperation);
  // Freed after the request has run, because OptArgument was obtained from the parsed line and has
  // no copy of its own.
  FreeParsedLine(Package);
  if (CurrentOperation.FileName != NULL) {
    PoolFree(CurrentOperation.FileName);
  }
  if (CurrentOperation.Description != NULL) {
    PoolFree(CurrentOperation.Description);
  }
  if (CurrentOperation.OrderList != NULL) {
    PoolFree(CurrentOperation.OrderList);
  }
  return Result;
}

// A target other than the driver order gives "Boot"; RunParsedRequest has refused unknown targets
// by then.
const CHAR16 *EFIAPI BcfgOptionPrefix(BCFG_TARGET Target)
{
  return Target == BcfgTargetDriverOrder ? u"Driver" : u"Boot";
}

const CHAR16 *EFIAPI BcfgOrderName(BCFG_TARGET Target)
{
  return Target == BcfgTargetDriverOrder ? u"DriverOrder" : u"BootOrder";
}

// Writes the prefix and four hexadecimal digits, so number 9 gives "Boot0009". Name must have room
// for BCFG_NAME_CHARS characters, as that is the size passed on.
VOID EFIAPI BcfgOptionName(CHAR16 *Name, const CHAR16 *Prefix, UINT16 Number)
{
  UnicodeFormat(Name, BCFG_NAME_CHARS * sizeof(CHAR16), u"%s%04x", Prefix, (UINT32)Number);
}

BOOLEAN EFIAPI BcfgLoadOptionIsWhole(const UINT8 *Variable, UINTN Size)
{
  constexpr UINTN DescriptionOffset = 6;
  // Eight bytes are the least an option can have: 4 of attributes, 2 of path length and 2 for the
  // NUL of an empty description.
  if (Variable == NULL || Size < 8) {
    return FALSE;
  }
  const UINT16 FilePathListLength = LoadUnaligned16((const UINT16 *)(Variable + 4));
  // An option without a path skips the full validation; its description must still end inside the
  // variable, and a bounded size of 0 counts as not whole.
  if (FilePathListLength != 0) {
    return BootMgrValidateOption(Variable, Size);
  }
  return BootMgrStrSizeBounded((const CHAR16 *)(Variable + DescriptionOffset), Size - DescriptionOffset) != 0;
}

// Reads a variable of unknown size into a pool block that the caller frees. On failure *Data stays
// null and *Size 0.
EFI_STATUS EFIAPI BcfgReadVariable(const CHAR16 *Name, UINT8 **Data, UINTN *Size)
{
  *Data = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  // Asking with a size of 0 makes the service report the size needed, so EFI_BUFFER_TOO_SMALL is
  // the good answer. Plain success would mean there is no data, which is passed on as not found.
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  }
  UINT8 *Buffer = (UINT8 *)PoolAllocZeroed(Needed);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Needed, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Needed;
  return EFI_SUCCESS;
}

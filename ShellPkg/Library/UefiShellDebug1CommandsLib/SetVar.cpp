// setvar: shows one variable as bytes, or writes it from "=data" items in their textual
// forms (numbers, hexadecimal bytes, ASCII and UCS-2 text, device paths).
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The three attribute flags matter only when WriteVariable creates a variable; the null entry ends
// the list.
constexpr PARAM_DEFINITION mSetVarParams[] = {{u"-guid", PARAM_KIND_VALUE},
                                              {u"-bs", PARAM_KIND_FLAG},
                                              {u"-rt", PARAM_KIND_FLAG},
                                              {u"-nv", PARAM_KIND_FLAG},
                                              {nullptr, PARAM_KIND_END}};

// Sixteen hexadecimal digits fill a UINT64, the type in which ParseDataArgument holds the number.
constexpr UINTN MAX_NUMBER_DIGITS = 16;

BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix)
{
  return StrCompareN(Text, Prefix, StrLen(Prefix)) == 0;
}

// The text an item's bytes come from: the item without its kind prefix.
const CHAR16 *DataArgumentBody(const CHAR16 *Text, DATA_ARGUMENT_KIND Kind)
{
  // Skips the "0x" or "0X" that ClassifyDataArgument required for this kind.
  if (Kind == DataKindNumber) {
    return Text + 2;
  }
  // H is not a hexadecimal digit, so a leading H in this kind can only be the prefix. Bytes typed
  // without a prefix fall through and are returned whole.
  if (Kind == DataKindHexBytes && Text[0] == u'H') {
    return Text + 1;
  }
  if (Kind == DataKindUnicodeText || (Kind == DataKindDevicePath && Text[0] == u'P')) {
    return Text + 1;
  }
  // ClassifyDataArgument treats every leading S as the prefix, so plain text without one never
  // starts with S and loses nothing here.
  if (Kind == DataKindAsciiText && Text[0] == u'S') {
    return Text + 1;
  }
  // A device path without the P was recognised by its leading "--".
  if (Kind == DataKindDevicePath) {
    return Text + 2;
  }
  return Text;
}

// Rounds the digit count up to a width of 1, 2, 4 or 8 bytes. The digits typed decide, not the
// value: 0x1 takes one byte, 0x0001 two and 0x12345 four.
UINTN NumberByteCount(UINTN Digits)
{
  if (Digits == 0) {
    return 0;
  }
  if (Digits <= 2) {
    return 1;
  }
  if (Digits <= 4) {
    return 2;
  }
  if (Digits <= 8) {
    return 4;
  }
  return 8;
}

// The variable's current contents (pool, *Size bytes) when it exists.
EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, VOID **Data, UINTN *Size)
{
  *Data = nullptr;
  *Size = 0;
  // The first call offers no room, so for a variable with contents EFI_BUFFER_TOO_SMALL is the
  // expected answer, and it brings the needed size in *Size.
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  }
  *Data = PoolAlloc(*Size);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, *Data);
  // On failure the buffer is released and *Data cleared, so callers have something to free only
  // when *Data is not null.
  if (EFI_ERROR(Status)) {
    PoolFree(*Data);
    *Data = nullptr;
  }
  return Status;
}

SHELL_STATUS ShowVariable(const CHAR16 *Name, const EFI_GUID *Guid)
{
  UINT32 Attributes = 0;
  VOID *Data = nullptr;
  UINTN Size = 0;
  // Data can be null on success too, with Size 0; the loop below then prints no bytes and the free
  // is skipped.
  if (EFI_ERROR(ReadVariable(Name, Guid, &Attributes, &Data, &Size))) {
    PrintHiiMessage(-1, -1, nullptr, STR_SETVAR_ERROR_GET, gShellDebug1HiiHandle, u"setvar", Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  PrintHiiMessage(-1, -1, nullptr, STR_SETVAR_PRINT, gShellDebug1HiiHandle, Guid, Name, Size);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Index = 0; Index < Size; Index++) {
    PrintFormatted(-1, -1, u"%02x ", UINTN(Bytes[Index]));
  }
  PrintFormatted(-1, -1, u"\r\n");
  if (Data != NULL) {
    PoolFree(Data);
  }
  return SHELL_SUCCESS;
}

// Builds the new contents from the "=data" items and writes them in one SetVariable call,
// replacing what was there. In UEFI a write with size 0 deletes the variable.
SHELL_STATUS WriteVariable(LIST_LINK *Package, const CHAR16 *Name, const EFI_GUID *Guid)
{
  UINT32 Attributes = 0;
  VOID *Data = nullptr;
  UINTN Size = 0;
  // This read is made for the attributes only. An existing variable keeps those it has, and -bs,
  // -rt and -nv are then ignored, because UEFI refuses a write whose attributes differ from the
  // stored ones.
  if (!EFI_ERROR(ReadVariable(Name, Guid, &Attributes, &Data, &Size))) {
    if (Data != NULL) {
      PoolFree(Data);
    }
  } else {
    // Cleared again because the failed read may already have stored something in it.
    Attributes = 0;
    if (GetFlagPresent(Package, u"-bs")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (GetFlagPresent(Package, u"-rt")) {
      // UEFI requires boot service access wherever runtime access is given, so -rt alone sets both
      // bits.
      Attributes |= EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (GetFlagPresent(Package, u"-nv")) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
  }
  // The pointer may still hold the buffer freed above, and ParseDataArguments can return before it
  // writes its outputs. Without this reset the free below could release that buffer twice.
  Data = nullptr;
  Size = 0;
  EFI_STATUS Status = ParseDataArguments(Package, &Data, &Size);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, Data);
  }
  if (Data != NULL) {
    PoolFree(Data);
  }
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_SETVAR_ERROR_SET, gShellDebug1HiiHandle, u"setvar", Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

} // namespace

// An empty string passes, so callers that care about length test it themselves.
BOOLEAN EFIAPI IsHexDigitString(const CHAR16 *Text)
{
  for (; *Text != u'\0'; Text++) {
    if (!IsHexDigitChar(*Text)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The order of the tests decides the kind. The prefixes are case-sensitive and win over the
// content: "ABCD" is the two bytes AB CD, but "SABCD" is four ASCII characters.
DATA_ARGUMENT_KIND EFIAPI ClassifyDataArgument(const CHAR16 *Text)
{
  if (StartsWith(Text, u"0x") || StartsWith(Text, u"0X")) {
    const CHAR16 *Digits = Text + 2;
    // A bad number is refused and does not fall back to text, so "0x12G" is invalid. A bare "0x"
    // passes and yields no bytes.
    return IsHexDigitString(Digits) && StrLen(Digits) <= MAX_NUMBER_DIGITS ? DataKindNumber : DataKindInvalid;
  }
  if (Text[0] == u'H') {
    const CHAR16 *Digits = Text + 1;
    // Each byte needs two digits. As with numbers there is no fallback to text: "Hello" is
    // invalid, while "SHello" gives the ASCII text Hello.
    return IsHexDigitString(Digits) && StrLen(Digits) % 2 == 0 ? DataKindHexBytes : DataKindInvalid;
  }
  if (Text[0] == u'L') {
    return DataKindUnicodeText;
  }
  if (Text[0] == u'P') {
    return DataKindDevicePath;
  }
  if (Text[0] == u'S') {
    return DataKindAsciiText;
  }
  if (StartsWith(Text, u"--")) {
    return DataKindDevicePath;
  }
  // Unprefixed text counts as bytes only when it is all hexadecimal digits and even in length, so
  // "ABC" ends up as ASCII. An empty item passes this test and gives zero bytes.
  if (IsHexDigitString(Text) && StrLen(Text) % 2 == 0) {
    return DataKindHexBytes;
  }
  return DataKindAsciiText;
}

// Converts one item, given without its "=". On entry *BufferSize is the room in Buffer, and on
// success or EFI_BUFFER_TOO_SMALL it is the item's size. A null Buffer always gives
// EFI_BUFFER_TOO_SMALL for a valid item, which ParseDataArguments uses to measure.
EFI_STATUS EFIAPI ParseDataArgument(const CHAR16 *Text, VOID *Buffer, UINTN *BufferSize)
{
  if (Text == NULL || BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const DATA_ARGUMENT_KIND Kind = ClassifyDataArgument(Text);
  if (Kind == DataKindInvalid) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Body = DataArgumentBody(Text, Kind);
  const UINTN Room = *BufferSize;
  switch (Kind) {
  case DataKindNumber: {
    *BufferSize = NumberByteCount(StrLen(Body));
    if (Buffer == NULL || Room < *BufferSize) {
      return EFI_BUFFER_TOO_SMALL;
    }
    UINT64 Value = 0;
    if (*BufferSize != 0 && EFI_ERROR(StrHexToUint64S(Body, nullptr, &Value))) {
      return EFI_INVALID_PARAMETER;
    }
    // Copies the low bytes of Value, which UEFI's little-endian order stores first: 0x1234 becomes
    // 34 12. The same digits without "0x" are a byte string and stay 12 34.
    CopyBuffer(Buffer, &Value, *BufferSize);
    return EFI_SUCCESS;
  }
  case DataKindHexBytes: {
    *BufferSize = StrLen(Body) / 2;
    if (Buffer == NULL || Room < *BufferSize) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (*BufferSize != 0 && EFI_ERROR(StrHexToBytes(Body, StrLen(Body), static_cast<UINT8 *>(Buffer), Room))) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  case DataKindAsciiText: {
    *BufferSize = StrLen(Body);
    if (Buffer == NULL || Room < *BufferSize) {
      return EFI_BUFFER_TOO_SMALL;
    }
    // The print engine narrows each character; the terminator it adds is not data.
    CHAR8 *Narrow = static_cast<CHAR8 *>(PoolAlloc(StrSize(Body) / 2));
    if (Narrow == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // In this print library %s takes a CHAR16 string even in an ASCII format. The scratch buffer
    // is needed because Buffer may have room for the characters only: "AB" needs three bytes here
    // and two there.
    AsciiFormat(Narrow, StrSize(Body) / 2, "%s", Body);
    CopyBuffer(Buffer, Narrow, *BufferSize);
    PoolFree(Narrow);
    return EFI_SUCCESS;
  }
  case DataKindUnicodeText: {
    *BufferSize = StrSize(Body) - sizeof(CHAR16);
    if (Buffer == NULL || Room < *BufferSize) {
      return EFI_BUFFER_TOO_SMALL;
    }
    CopyBuffer(Buffer, Body, *BufferSize);
    return EFI_SUCCESS;
  }
  case DataKindDevicePath: {
    EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(Body);
    // A text that gives no node at all (malformed, or only separators) did not convert.
    if (Path != NULL && IsDevicePathEnd(Path)) {
      PoolFree(Path);
      Path = nullptr;
    }
    if (Path == NULL) {
      // Conversion already happens in the measuring pass, so a bad path is reported before
      // anything is allocated. ParseDataArguments then adds its own message naming the item.
      PrintHiiMessage(-1, -1, nullptr, STR_SETVAR_ERROR_DPFT, gShellDebug1HiiHandle, u"setvar");
      return EFI_INVALID_PARAMETER;
    }
    *BufferSize = DevicePathByteSize(Path);
    EFI_STATUS Status = EFI_SUCCESS;
    if (Buffer == NULL || Room < *BufferSize) {
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      CopyBuffer(Buffer, Path, *BufferSize);
    }
    // The converted path is a pool copy, freed whether it was copied out or only measured.
    PoolFree(Path);
    return Status;
  }
  default:
    return EFI_INVALID_PARAMETER;
  }
}

// Joins the items from position 2 onward in two passes, first adding up sizes and then filling one
// buffer. For "=0x12 =SAB" the sizes 1 and 2 give Total 3, and the bytes are 12 41 42. On success
// the caller owns *Buffer and must free it; on failure after the argument check it is null.
EFI_STATUS EFIAPI ParseDataArguments(LIST_LINK *Package, VOID **Buffer, UINTN *BufferSize)
{
  if (Buffer == NULL || BufferSize == NULL || GetPositionalArg(Package, 2) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *BufferSize = 0;
  UINTN Total = 0;
  for (UINTN Index = 2;; Index++) {
    const CHAR16 *Argument = GetPositionalArg(Package, Index);
    if (Argument == NULL) {
      break;
    }
    if (Argument[0] != u'=') {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"setvar", Argument);
      return EFI_INVALID_PARAMETER;
    }
    UINTN Size = 0;
    // With no buffer, a valid item answers EFI_BUFFER_TOO_SMALL and leaves its size in Size; that
    // is the normal case here, not an error.
    EFI_STATUS Status = ParseDataArgument(Argument + 1, nullptr, &Size);
    if (Status == EFI_INVALID_PARAMETER) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"setvar", Argument + 1);
      return EFI_INVALID_PARAMETER;
    }
    if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    Total += Size;
  }
  UINT8 *Data = static_cast<UINT8 *>(PoolAllocZeroed(Total));
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Offset = 0;
  // The first pass has checked every item for its "=", so this one skips that character without
  // looking.
  for (UINTN Index = 2;; Index++) {
    const CHAR16 *Argument = GetPositionalArg(Package, Index);
    if (Argument == NULL) {
      break;
    }
    // Size goes in as the room left and comes back as the bytes written, which moves Offset to the
    // place of the next item.
    UINTN Size = Total - Offset;
    EFI_STATUS Status = ParseDataArgument(Argument + 1, Data + Offset, &Size);
    if (EFI_ERROR(Status)) {
      PoolFree(Data);
      return Status;
    }
    Offset += Size;
  }
  *Buffer = Data;
  *BufferSize = Total;
  return EFI_SUCCESS;
}

// A "-guid" value: exactly a registry-format GUID.
BOOLEAN EFIAPI ReadGuidArgument(const CHAR16 *Text, EFI_GUID *Guid)
{
  // A GUID in this format has 32 digits and 4 hyphens. The length test refuses text that continues
  // after a valid GUID.
  return StrLen(Text) == 36 && !EFI_ERROR(StrToGuid(Text, Guid));
}

SHELL_STATUS EFIAPI SetVarCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Debug1ParseLine(u"setvar", mSetVarParams, &Package, &Result)) {
    return Result;
  }
  CHAR16 *Duplicate = nullptr;
  // Without -guid the name is looked up among the UEFI global variables.
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  const CHAR16 *GuidText = GetFlagValue(Package, u"-guid");
  // The checks run in order and only the first failure is reported. Duplicate then holds the
  // repeated flag's name, which is freed at the end.
  if (FindDuplicateFlag(Package, &Duplicate) == EFI_DEVICE_ERROR) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_DUP, gShellDebug1HiiHandle, u"setvar", Duplicate);
    Result = SHELL_INVALID_PARAMETER;
  } else if (CountPositionalArgs(Package) < 2) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"setvar");
    Result = SHELL_INVALID_PARAMETER;
  } else if (GetFlagPresent(Package, u"-guid") && (GuidText == NULL || !ReadGuidArgument(GuidText, &Guid))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"setvar",
                    GuidText == NULL ? u"" : GuidText);
    Result = SHELL_INVALID_PARAMETER;
  } else if (CountPositionalArgs(Package) == 2) {
    Result = ShowVariable(GetPositionalArg(Package, 1), &Guid);
  } else {
    Result = WriteVariable(Package, GetPositionalArg(Package, 1), &Guid);
  }
  if (Duplicate != NULL) {
    PoolFree(Duplicate);
  }
  FreeParsedLine(Package);
  return Result;
}

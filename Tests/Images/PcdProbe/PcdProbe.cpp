// Reads and writes configuration values, one command per run:
//   get N            "token N: TYPE size S = VALUE "NAME"" (a buffer's bytes in hex; a
//                    VPD or other value's address after "at")
//   getex NUMBER     "ex NUMBER: VALUE size S" of the module package's space
//   set N VALUE      a value of the token's own width; "set N: STATUS"
//   setptr N HEX     a buffer of the given bytes; "setptr N: STATUS, size S"
//   setex NUMBER V   a 16-bit set by the module package's space; "setex NUMBER: STATUS"
//   bool N           the seventh member of the protocol and the front page's read:
//                    "slot 6 of N: B, PcdReadBool: B"
//   callback N V     registers one callback twice, sets N to V, then cancels it:
//                    "callback N: STATUS, ran R time(s), cancel STATUS, again STATUS"
//   sku ID           selects SKU ID: "sku: current C"
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PcdToken.h>
#include <Protocol/PiPcd.h>
#include <Protocol/ShellParameters.h>

namespace {

constexpr EFI_GUID kModuleTokenSpace = {0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
constexpr UINTN kLineChars = 512;

PCD_TOKEN_PROTOCOL *mPcd;
GET_PCD_INFO_PROTOCOL *mInfo;
SHELL_FILE_HANDLE mOut;
UINTN mCallbackRuns;

VOID EFIAPI Print(const CHAR16 *Format, ...)
{
  CHAR16 Line[kLineChars];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeFormatV(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  UINTN Size = StrLen(Line) * sizeof(CHAR16);
  mOut->Write(mOut, &Size, Line);
}

BOOLEAN Number(const CHAR16 *Text, UINT64 *Value)
{
  CHAR16 *End = nullptr;
  RETURN_STATUS Status = (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X'))
                             ? StrHexToUint64S(Text, &End, Value)
                             : StrDecimalToUint64S(Text, &End, Value);
  return !RETURN_ERROR(Status) && End != nullptr && *End == CHAR_NULL;
}

const CHAR16 *TypeName(EFI_PCD_TYPE Type)
{
  static const CHAR16 *const kNames[] = {u"UINT8", u"UINT16", u"UINT32", u"UINT64", u"BOOLEAN", u"VOID*"};
  return UINTN(Type) < 6 ? kNames[Type] : u"?";
}

VOID ShowToken(UINTN Token, const CHAR16 *Label)
{
  EFI_PCD_INFO Info{};
  EFI_STATUS Status = mInfo->GetInfo(Token, &Info);
  if (EFI_ERROR(Status)) {
    // Extended tokens have no information by number: their size and type come from the
    // database's own answers.
    Info.PcdSize = mPcd->GetSize(Token);
    Info.PcdType = Info.PcdSize == 1   ? EFI_PCD_TYPE_8
                   : Info.PcdSize == 2 ? EFI_PCD_TYPE_16
                   : Info.PcdSize == 4 ? EFI_PCD_TYPE_32
                                       : EFI_PCD_TYPE_64;
    Info.PcdName = nullptr;
  }
  CHAR16 Value[kLineChars] = u"";
  const VOID *Where = mPcd->GetPtr(Token);
  if (Info.PcdType == EFI_PCD_TYPE_PTR) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Where);
    for (UINTN Index = 0; Bytes != nullptr && Index < Info.PcdSize && Index < 64; Index++) {
      CHAR16 Pair[4];
      UnicodeFormat(Pair, sizeof(Pair), u"%02x", Bytes[Index]);
      StrCatS(Value, kLineChars, Pair);
    }
  } else if (Info.PcdType == EFI_PCD_TYPE_BOOL) {
    StrCpyS(Value, kLineChars, mPcd->GetBool(Token) ? u"TRUE" : u"FALSE");
  } else {
    UnicodeFormat(Value, sizeof(Value), u"0x%lx", mPcd->Get64(Token));
  }
  Print(u"%s: %s size %u = %s at 0x%lx \"%a\"\r\n", Label, TypeName(Info.PcdType), (UINT32)Info.PcdSize, Value,
        (UINT64)(UINTN)Where, Info.PcdName != nullptr ? Info.PcdName : "");
  if (Info.PcdName != nullptr) {
    gBS->FreePool(Info.PcdName);
  }
}

EFI_STATUS SetValue(UINTN Token, UINT64 Value)
{
  switch (mPcd->GetSize(Token)) {
  case 1:
    return mPcd->Set8(Token, UINT8(Value));
  case 2:
    return mPcd->Set16(Token, UINT16(Value));
  case 4:
    return mPcd->Set32(Token, UINT32(Value));
  default:
    return mPcd->Set64(Token, Value);
  }
}

VOID EFIAPI CountRun(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size)
{
  mCallbackRuns++;
}

UINT8 HexValue(CHAR16 C)
{
  return UINT8(C <= u'9' ? C - u'0' : (C | 0x20) - u'a' + 10);
}

EFI_STATUS Run(UINTN Argc, CHAR16 **Argv)
{
  UINT64 First = 0;
  UINT64 Second = 0;
  if (Argc < 3 || !Number(Argv[2], &First)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Command = Argv[1];
  if (StrCompare(Command, u"get") == 0) {
    CHAR16 Label[32];
    UnicodeFormat(Label, sizeof(Label), u"token %u", (UINT32)First);
    ShowToken(UINTN(First), Label);
    return EFI_SUCCESS;
  }
  if (StrCompare(Command, u"getex") == 0) {
    Print(u"ex 0x%x: 0x%lx size %u\r\n", (UINT32)First, mPcd->Get64Ex(&kModuleTokenSpace, UINTN(First)),
          (UINT32)mPcd->GetSizeEx(&kModuleTokenSpace, UINTN(First)));
    return EFI_SUCCESS;
  }
  if (StrCompare(Command, u"bool") == 0) {
    auto *Slot6 = reinterpret_cast<BOOLEAN(EFIAPI *)(UINTN)>(reinterpret_cast<VOID **>(mPcd)[6]);
    Print(u"slot 6 of %u: %s, PcdReadBool: %s\r\n", (UINT32)First, Slot6(UINTN(First)) ? u"TRUE" : u"FALSE",
          PcdReadBool(UINTN(First)) ? u"TRUE" : u"FALSE");
    return EFI_SUCCESS;
  }
  if (StrCompare(Command, u"sku") == 0) {
    mPcd->SetSku(UINTN(First));
    Print(u"sku: current %u\r\n", (UINT32)mInfo->GetSku());
    return EFI_SUCCESS;
  }
  if (Argc < 4) {
    return EFI_INVALID_PARAMETER;
  }
  if (StrCompare(Command, u"setptr") == 0) {
    UINT8 Bytes[256];
    const UINTN Length = StrLen(Argv[3]) / 2;
    for (UINTN Index = 0; Index < Length && Index < sizeof(Bytes); Index++) {
      Bytes[Index] = UINT8(HexValue(Argv[3][2 * Index]) << 4 | HexValue(Argv[3][2 * Index + 1]));
    }
    UINTN Size = MIN(Length, sizeof(Bytes));
    EFI_STATUS Status = mPcd->SetPtr(UINTN(First), &Size, Bytes);
    Print(u"setptr %u: %r, size %u\r\n", (UINT32)First, Status, (UINT32)Size);
    return EFI_SUCCESS;
  }
  if (!Number(Argv[3], &Second)) {
    return EFI_INVALID_PARAMETER;
  }
  if (StrCompare(Command, u"set") == 0) {
    Print(u"set %u: %r\r\n", (UINT32)First, SetValue(UINTN(First), Second));
    return EFI_SUCCESS;
  }
  if (StrCompare(Command, u"setex") == 0) {
    Print(u"setex 0x%x: %r\r\n", (UINT32)First, mPcd->Set16Ex(&kModuleTokenSpace, UINTN(First), UINT16(Second)));
    return EFI_SUCCESS;
  }
  if (StrCompare(Command, u"callback") == 0) {
    mCallbackRuns = 0;
    mPcd->CallbackOnSet(nullptr, UINTN(First), CountRun);
    mPcd->CallbackOnSet(nullptr, UINTN(First), CountRun);
    EFI_STATUS Status = SetValue(UINTN(First), Second);
    EFI_STATUS Cancel = mPcd->CancelCallback(nullptr, UINTN(First), CountRun);
    EFI_STATUS Again = mPcd->CancelCallback(nullptr, UINTN(First), CountRun);
    Print(u"callback %u: %r, ran %u time(s), cancel %r, again %r\r\n", (UINT32)First, Status, (UINT32)mCallbackRuns,
          Cancel, Again);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS EFIAPI PcdProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_STARTED;
  }
  mOut = Parameters->StdOut;
  if (EFI_ERROR(gBS->LocateProtocol(&gPcdTokenProtocolGuid, nullptr, (VOID **)&mPcd)) ||
      EFI_ERROR(gBS->LocateProtocol(&gGetPcdInfoProtocolGuid, nullptr, (VOID **)&mInfo))) {
    Print(u"no configuration database\r\n");
    return EFI_NOT_FOUND;
  }
  Status = Run(Parameters->Argc, Parameters->Argv);
  if (Status == EFI_INVALID_PARAMETER) {
    Print(u"usage: PcdProbe get|getex|bool|sku N, set|setex|callback N V, setptr N HEX\r\n");
  }
  return Status;
}

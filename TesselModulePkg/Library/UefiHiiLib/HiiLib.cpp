// Package lists in the HII database, configuration headers and the form browser's values.
#include <Library/HiiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Library/UefiHiiServicesLib.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace {
// The length field that leads each package array counts itself.
constexpr UINT32 kArrayLengthSize = sizeof(UINT32);

UINT32 PackageBytesOf(const UINT8 *PackageArray)
{
  return LoadUnaligned32((const UINT32 *)PackageArray) - kArrayLengthSize;
}
} // namespace

EFI_HII_HANDLE EFIAPI AddHiiPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...)
{
  ASSERT(PackageListGuid != NULL);
  if (PackageListGuid == NULL) {
    return nullptr;
  }

  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  UINT64 PackageBytes = 0;
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != NULL; Array = VA_ARG(Args, const UINT8 *)) {
    PackageBytes += PackageBytesOf(Array);
  }
  VA_END(Args);
  if (PackageBytes == 0) {
    return nullptr;
  }
  const UINT64 ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackageBytes + sizeof(EFI_HII_PACKAGE_HEADER);
  if (ListSize > MAX_UINT32) {
    return nullptr;
  }

  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAllocZeroed((UINTN)ListSize);
  if (List == NULL) {
    return nullptr;
  }
  AssignGuid(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32)ListSize;
  UINT8 *Cursor = (UINT8 *)(List + 1);
  VA_START(Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != NULL; Array = VA_ARG(Args, const UINT8 *)) {
    const UINT32 Bytes = PackageBytesOf(Array);
    CopyBuffer(Cursor, Array + kArrayLengthSize, Bytes);
    Cursor += Bytes;
  }
  VA_END(Args);
  auto *End = (EFI_HII_PACKAGE_HEADER *)Cursor;
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = gHiiDbProtocol->NewPackageList(gHiiDbProtocol, List, DeviceHandle, &Handle);
  if (EFI_ERROR(Status)) {
    Handle = nullptr;
  }
  PoolFree(List);
  return Handle;
}

VOID EFIAPI RemoveHiiPackageList(EFI_HII_HANDLE HiiHandle)
{
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return;
  }
  EFI_STATUS Status = gHiiDbProtocol->RemovePackageList(gHiiDbProtocol, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}

// ---------------------------------------------------------------------------------------
// Package lists by GUID, form sets, configuration headers and the browser's values.

namespace {

// Placed before browser results so that the routing protocol's conversions accept them.
constexpr CHAR16 kDummyConfigHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

EFI_FORM_BROWSER2_PROTOCOL *mFormBrowser = nullptr;

// Appends Count bytes to Text as two lower-case hexadecimal digits each; *Cursor moves.
VOID AppendHexBytes(CHAR16 **Cursor, const UINT8 *Bytes, UINTN Count)
{
  constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  for (UINTN Index = 0; Index < Count; Index++) {
    *(*Cursor)++ = kDigits[Bytes[Index] >> 4];
    *(*Cursor)++ = kDigits[Bytes[Index] & 0xF];
  }
}

VOID AppendText(CHAR16 **Cursor, const CHAR16 *Text)
{
  while (*Text != 0) {
    *(*Cursor)++ = *Text++;
  }
}

} // namespace

EFI_STATUS EFIAPI HiiPackageListGuidOf(EFI_HII_HANDLE Handle, EFI_GUID *Guid)
{
  ASSERT(Guid != NULL);
  ASSERT(Handle != NULL);
  UINTN Size = 0;
  EFI_STATUS Status = gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, nullptr);
  ASSERT(Status != EFI_NOT_FOUND);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAlloc(Size);
  ASSERT(List != NULL);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, List);
  if (!EFI_ERROR(Status)) {
    AssignGuid(Guid, &List->PackageListGuid);
  }
  PoolFree(List);
  return Status;
}

EFI_HII_HANDLE *EFIAPI HiiCollectHandles(const EFI_GUID *PackageListGuid)
{
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  EFI_STATUS Status =
      gHiiDbProtocol->ListPackageLists(gHiiDbProtocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Handles = (EFI_HII_HANDLE *)PoolAllocZeroed(Size + sizeof(EFI_HII_HANDLE));
  if (Handles == NULL) {
    return nullptr;
  }
  Status = gHiiDbProtocol->ListPackageLists(gHiiDbProtocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles);
  if (EFI_ERROR(Status)) {
    PoolFree(Handles);
    return nullptr;
  }
  if (PackageListGuid == NULL) {
    return Handles;
  }

  UINTN Kept = 0;
  for (UINTN Index = 0; Handles[Index] != NULL; Index++) {
    EFI_GUID Guid;
    Status = HiiPackageListGuidOf(Handles[Index], &Guid);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status) && CompareGuid(&Guid, PackageListGuid)) {
      Handles[Kept++] = Handles[Index];
    }
  }
  if (Kept == 0) {
    PoolFree(Handles);
    return nullptr;
  }
  Handles[Kept] = nullptr;
  return Handles;
}

EFI_STATUS EFIAPI HiiCollectFormSetOps(EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize)
{
  *Buffer = nullptr;
  *BufferSize = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A list exports at least its header: success with no bytes finds nothing.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAlloc(Size);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, Handle, &Size, List);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    PoolFree(List);
    return EFI_NOT_FOUND;
  }

  UINT8 *Collected = nullptr;
  UINTN CollectedSize = 0;
  Status = EFI_NOT_FOUND;
  const UINT8 *Bytes = (const UINT8 *)List;
  UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= List->PackageLength) {
    const auto *Package = (const EFI_HII_PACKAGE_HEADER *)(Bytes + Offset);
    const UINT32 PackageLength = Package->Length;
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > List->PackageLength - Offset) {
      break;
    }
    if (Package->Type == EFI_HII_PACKAGE_FORMS) {
      UINT32 OpOffset = sizeof(EFI_HII_PACKAGE_HEADER);
      while (OpOffset + sizeof(EFI_IFR_OP_HEADER) <= PackageLength) {
        const auto *Op = (const EFI_IFR_OP_HEADER *)((const UINT8 *)Package + OpOffset);
        if (Op->Length < sizeof(EFI_IFR_OP_HEADER) || Op->Length > PackageLength - OpOffset) {
          break;
        }
        if (Op->OpCode == EFI_IFR_FORM_SET_OP) {
          UINT8 *Grown = (UINT8 *)PoolRealloc(CollectedSize, CollectedSize + Op->Length, Collected);
          if (Grown == NULL) {
            Status = EFI_OUT_OF_RESOURCES;
            break;
          }
          CopyBuffer(Grown + CollectedSize, Op, Op->Length);
          Collected = Grown;
          CollectedSize += Op->Length;
          Status = EFI_SUCCESS;
          break;
        }
        OpOffset += Op->Length;
      }
      if (Status == EFI_OUT_OF_RESOURCES) {
        break;
      }
    }
    Offset += PackageLength;
  }
  PoolFree(List);
  *Buffer = (EFI_IFR_FORM_SET *)Collected;
  *BufferSize = CollectedSize;
  return Status;
}

EFI_STRING EFIAPI HiiLowerConfigHex(EFI_STRING ConfigString)
{
  ASSERT(ConfigString != NULL);
  BOOLEAN InValue = FALSE;
  for (CHAR16 *Walk = ConfigString; *Walk != 0; Walk++) {
    if (*Walk == L'=') {
      InValue = TRUE;
    } else if (*Walk == L'&') {
      InValue = FALSE;
    } else if (InValue && *Walk >= L'A' && *Walk <= L'F') {
      *Walk = (CHAR16)(*Walk - L'A' + L'a');
    }
  }
  return ConfigString;
}

EFI_STRING EFIAPI HiiBlockToConfigText(const EFI_STRING ConfigRequest, const UINT8 *Block, UINTN BlockSize)
{
  ASSERT(ConfigRequest != NULL);
  ASSERT(Block != NULL);
  EFI_STRING Response = nullptr;
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status =
      gHiiRoutingProtocol->BlockToConfig(gHiiRoutingProtocol, ConfigRequest, Block, BlockSize, &Response, &Progress);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Response;
}

EFI_STRING EFIAPI HiiBrowserCall(const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                 const EFI_STRING SetResultsData)
{
  if (mFormBrowser == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&mFormBrowser);
    if (EFI_ERROR(Status)) {
      mFormBrowser = nullptr;
      return nullptr;
    }
  }

  UINTN Size = 0;
  if (SetResultsData != NULL) {
    EFI_STATUS Status =
        mFormBrowser->BrowserCallback(mFormBrowser, &Size, SetResultsData, FALSE, VariableGuid, VariableName);
    return EFI_ERROR(Status) ? nullptr : SetResultsData;
  }

  CHAR16 Scratch[1] = {0};
  EFI_STATUS Status = mFormBrowser->BrowserCallback(mFormBrowser, &Size, Scratch, TRUE, VariableGuid, VariableName);
  if (Status == EFI_SUCCESS) {
    return (EFI_STRING)PoolAllocZeroed(sizeof(CHAR16));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Results = (EFI_STRING)PoolAllocZeroed(Size);
  if (Results == NULL) {
    return nullptr;
  }
  Status = mFormBrowser->BrowserCallback(mFormBrowser, &Size, Results, TRUE, VariableGuid, VariableName);
  if (EFI_ERROR(Status)) {
    PoolFree(Results);
    return nullptr;
  }
  return Results;
}

EFI_STRING EFIAPI HiiBuildConfigHeader(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle)
{
  UINTN Length = 50;
  const UINTN NameLength = Name != NULL ? StrLen(Name) : 0;
  Length += NameLength * 4;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  UINTN PathSize = 0;
  if (DriverHandle != NULL) {
    DevicePath = GetHandleDevicePath(DriverHandle);
    if (DevicePath == NULL) {
      return nullptr;
    }
    PathSize = DevicePathByteSize(DevicePath);
    Length += PathSize * 2;
  }

  auto *Header = (EFI_STRING)PoolAllocZeroed(Length * sizeof(CHAR16));
  if (Header == NULL) {
    return nullptr;
  }
  CHAR16 *Cursor = Header;
  AppendText(&Cursor, u"GUID=");
  if (Guid != NULL) {
    AppendHexBytes(&Cursor, (const UINT8 *)Guid, sizeof(EFI_GUID));
  }
  AppendText(&Cursor, u"&NAME=");
  for (UINTN Index = 0; Index < NameLength; Index++) {
    const UINT8 Bytes[2] = {(UINT8)(Name[Index] >> 8), (UINT8)Name[Index]};
    AppendHexBytes(&Cursor, Bytes, sizeof(Bytes));
  }
  AppendText(&Cursor, u"&PATH=");
  if (DevicePath != NULL) {
    AppendHexBytes(&Cursor, (const UINT8 *)DevicePath, PathSize);
  }
  *Cursor = 0;
  return HiiLowerConfigHex(Header);
}

BOOLEAN EFIAPI HiiCompareConfigSegments(const EFI_STRING FirstString, const EFI_STRING SecondString,
                                        const CHAR16 *StartSearchString, const CHAR16 *StopSearchString)
{
  ASSERT(FirstString != NULL);
  ASSERT(SecondString != NULL);
  ASSERT(StartSearchString != NULL);
  ASSERT(StopSearchString != NULL);
  const CHAR16 *FirstStart = StrStr(FirstString, StartSearchString);
  const CHAR16 *SecondStart = StrStr(SecondString, StartSearchString);
  if (FirstStart == NULL || SecondStart == NULL) {
    return FALSE;
  }
  const CHAR16 *FirstStop = StrStr(FirstStart, StopSearchString);
  const CHAR16 *SecondStop = StrStr(SecondStart, StopSearchString);
  if (FirstStop == NULL || SecondStop == NULL) {
    return FALSE;
  }
  const UINTN Length = (UINTN)(FirstStop - FirstStart);
  if (Length != (UINTN)(SecondStop - SecondStart)) {
    return FALSE;
  }
  return StrCompareN(FirstStart, SecondStart, Length) == 0;
}

BOOLEAN EFIAPI HiiConfigHeaderMatches(const EFI_STRING ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name)
{
  ASSERT(ConfigHdr != NULL);
  EFI_STRING Template = HiiBuildConfigHeader(Guid, Name, nullptr);
  if (Template == NULL) {
    return FALSE;
  }
  BOOLEAN Matches = TRUE;
  if (Guid != NULL) {
    Matches = HiiCompareConfigSegments(ConfigHdr, Template, u"GUID=", u"&NAME=");
  }
  if (Name != NULL && Matches) {
    Matches = HiiCompareConfigSegments(ConfigHdr, Template, u"&NAME=", u"&PATH=");
  }
  PoolFree(Template);
  return Matches;
}

BOOLEAN EFIAPI HiiReadBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                  UINT8 *Buffer)
{
  EFI_STRING Results = HiiBrowserCall(VariableGuid, VariableName, nullptr);
  if (Results == NULL) {
    return FALSE;
  }
  const UINTN Size = (StrLen(kDummyConfigHeader) + StrLen(Results)) * sizeof(CHAR16) + 4;
  auto *Response = (EFI_STRING)PoolAlloc(Size);
  if (Response == NULL) {
    PoolFree(Results);
    return FALSE;
  }
  UnicodeFormat(Response, Size, u"%s&%s", kDummyConfigHeader, Results);
  PoolFree(Results);

  UINTN BlockSize = BufferSize;
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Response, Buffer, &BlockSize, &Progress);
  PoolFree(Response);
  return !EFI_ERROR(Status);
}

BOOLEAN EFIAPI HiiWriteBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                   const UINT8 *Buffer, const CHAR16 *RequestElement)
{
  ASSERT(Buffer != NULL);
  EFI_STRING Request = RequestElement != NULL
                           ? AppendFormat(nullptr, u"%s%s", kDummyConfigHeader, RequestElement)
                           : AppendFormat(nullptr, u"%s&OFFSET=0&WIDTH=%016LX", kDummyConfigHeader, (UINT64)BufferSize);
  if (Request == NULL) {
    return FALSE;
  }
  EFI_STRING Response = HiiBlockToConfigText(Request, Buffer, BufferSize);
  PoolFree(Request);
  if (Response == NULL) {
    return FALSE;
  }
  // The browser takes the elements alone: skip the dummy header and its '&'.
  const UINTN Skip = StrLen(kDummyConfigHeader) + 1;
  BOOLEAN Accepted = FALSE;
  if (StrLen(Response) >= Skip) {
    Accepted = HiiBrowserCall(VariableGuid, VariableName, Response + Skip) != NULL;
  }
  PoolFree(Response);
  return Accepted;
}

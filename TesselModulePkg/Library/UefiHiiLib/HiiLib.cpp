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

// Gives the bytes of packages in an array without its leading length field: a stored length of 24
// means 20 bytes. The stored length must be at least 4. The read is unaligned because the arrays
// are plain bytes.
UINT32 PackageBytesOf(const UINT8 *PackageArray)
{
  return LoadUnaligned32((const UINT32 *)PackageArray) - kArrayLengthSize;
}
} // namespace

// Builds one package list out of the arrays and registers it. The arguments are walked twice,
// first to add up sizes and then to copy, and must end with a NULL, the only thing that stops
// either walk. The result is null when there is nothing to add, the list is too large, memory runs
// out or the database refuses it.
EFI_HII_HANDLE EFIAPI AddHiiPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...)
{
  ASSERT(PackageListGuid != NULL);
  if (PackageListGuid == NULL) {
    return nullptr;
  }

  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  // The sum is 64 bits wide so that many large arrays cannot wrap it before the check against
  // MAX_UINT32 below.
  UINT64 PackageBytes = 0;
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != NULL; Array = VA_ARG(Args, const UINT8 *)) {
    PackageBytes += PackageBytesOf(Array);
  }
  VA_END(Args);
  // Covers both a call without arrays and one whose arrays hold nothing after their length field.
  if (PackageBytes == 0) {
    return nullptr;
  }
  // The total is the 20-byte list header, the packages and a 4-byte end package. Arrays with
  // stored lengths 24 and 104 give 20 + 20 + 100 + 4 = 144.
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
  // The first walk used up the argument list, so it has to be started again.
  VA_START(Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != NULL; Array = VA_ARG(Args, const UINT8 *)) {
    const UINT32 Bytes = PackageBytesOf(Array);
    // The length field belongs to the array and not to the package format, so the copy starts
    // after it.
    CopyBuffer(Cursor, Array + kArrayLengthSize, Bytes);
    Cursor += Bytes;
  }
  VA_END(Args);
  // A package list has to close with an end package; its 4 bytes were counted in ListSize.
  auto *End = (EFI_HII_PACKAGE_HEADER *)Cursor;
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = gHiiDbProtocol->NewPackageList(gHiiDbProtocol, List, DeviceHandle, &Handle);
  if (EFI_ERROR(Status)) {
    Handle = nullptr;
  }
  // The list was only needed for the call and is freed whether or not the database accepted it.
  PoolFree(List);
  return Handle;
}

// A failed removal shows only as an assertion; the caller gets no status.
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

// Found on the first HiiBrowserCall and kept for later ones. A failed search sets it back to null,
// so the next call searches again.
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

// Copies the characters without the terminator and moves *Cursor past them, so pieces can follow
// one another; the caller ends the string and provides the room.
VOID AppendText(CHAR16 **Cursor, const CHAR16 *Text)
{
  while (*Text != 0) {
    *(*Cursor)++ = *Text++;
  }
}

} // namespace

// Exports the whole package list just to read the GUID in its header. Guid is written only when
// the second export succeeds.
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

// Returns a pool array ended by a null handle, which the caller frees. Null means no list, no
// match or a failure, so a caller never gets an empty array. A null PackageListGuid keeps all
// handles.
EFI_HII_HANDLE *EFIAPI HiiCollectHandles(const EFI_GUID *PackageListGuid)
{
  UINTN Size = 0;
  // Gives the sizing call a valid address to point at, although a size of zero leaves no room to
  // write a handle.
  EFI_HII_HANDLE Probe = nullptr;
  EFI_STATUS Status =
      gHiiDbProtocol->ListPackageLists(gHiiDbProtocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // The extra zeroed slot is the terminator that the filter loop and the caller rely on.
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
      // Matches move to the front of the same array. Kept is at most Index, so no unread handle is
      // overwritten: with A, B, C where B and C match, the array becomes B, C and the terminator
      // goes to slot 2.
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

// Joins the first form set opcode of each forms package into one pool buffer that the caller
// frees. The opcodes lie back to back, so a reader steps by each one's own length. Without any
// form set the result is EFI_NOT_FOUND with a null buffer.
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
  // Stays EFI_NOT_FOUND until the first form set is copied.
  Status = EFI_NOT_FOUND;
  const UINT8 *Bytes = (const UINT8 *)List;
  UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= List->PackageLength) {
    const auto *Package = (const EFI_HII_PACKAGE_HEADER *)(Bytes + Offset);
    const UINT32 PackageLength = Package->Length;
    // A length below the header size might never advance the walk, and one past the list would
    // read outside it. Either ends the walk, and what was collected so far is kept.
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > List->PackageLength - Offset) {
      break;
    }
    if (Package->Type == EFI_HII_PACKAGE_FORMS) {
      UINT32 OpOffset = sizeof(EFI_HII_PACKAGE_HEADER);
      while (OpOffset + sizeof(EFI_IFR_OP_HEADER) <= PackageLength) {
        const auto *Op = (const EFI_IFR_OP_HEADER *)((const UINT8 *)Package + OpOffset);
        // The same two checks as for packages, applied to an opcode inside its package; a bad one
        // ends only this package.
        if (Op->Length < sizeof(EFI_IFR_OP_HEADER) || Op->Length > PackageLength - OpOffset) {
          break;
        }
        if (Op->OpCode == EFI_IFR_FORM_SET_OP) {
          UINT8 *Grown = (UINT8 *)PoolRealloc(CollectedSize, CollectedSize + Op->Length, Collected);
          if (Grown == NULL) {
            // Collected and its size stay as they were, so form sets gathered earlier still reach
            // the caller beside the error and have to be freed.
            Status = EFI_OUT_OF_RESOURCES;
            break;
          }
          CopyBuffer(Grown + CollectedSize, Op, Op->Length);
          Collected = Grown;
          CollectedSize += Op->Length;
          Status = EFI_SUCCESS;
          // Only the first form set of a package is taken, so the rest of its opcodes need no
          // visit.
          break;
        }
        OpOffset += Op->Length;
      }
      // The break on failed memory left only the opcode loop; this one leaves the package loop as
      // well.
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

// Works in place and returns the same pointer. Only A to F between '=' and the next '&' are
// lowered, so the keys keep their case: "OFFSET=0A&WIDTH=FF" becomes "OFFSET=0a&WIDTH=ff".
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

// Converts the parts of Block that ConfigRequest names into text. The caller frees the result.
// Where a request went wrong is not passed on; the caller sees only null.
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

// Works in two directions. With SetResultsData it hands the text to the browser and returns that
// same pointer as a sign of success, so there is nothing new to free. Without it, it fetches the
// browser's text into a new pool string that the caller frees. Null means failure in both.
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

  // The fetch starts with a size of zero to learn how much is needed, with a real address to point
  // at.
  CHAR16 Scratch[1] = {0};
  EFI_STATUS Status = mFormBrowser->BrowserCallback(mFormBrowser, &Size, Scratch, TRUE, VariableGuid, VariableName);
  if (Status == EFI_SUCCESS) {
    // Success at size zero means there is no text. An allocated empty string lets the caller free
    // the result as usual and tell it from a failure.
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

// Writes "GUID=..&NAME=..&PATH=.." into a pool string that the caller frees. A null Guid, Name or
// DriverHandle leaves that value empty but keeps its key, so the three keys are present in each
// header built here.
EFI_STRING EFIAPI HiiBuildConfigHeader(const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle)
{
  // Room for the fixed part: "GUID=" 5, the GUID's digits 32, "&NAME=" 6, "&PATH=" 6 and the
  // terminator 1.
  UINTN Length = 50;
  const UINTN NameLength = Name != NULL ? StrLen(Name) : 0;
  // Each name character takes four digits and each path byte two. A two-character name and a
  // 4-byte path make 50 + 8 + 8 = 66 characters.
  Length += NameLength * 4;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  UINTN PathSize = 0;
  if (DriverHandle != NULL) {
    DevicePath = GetHandleDevicePath(DriverHandle);
    // A handle without a device path is a failure, not an empty PATH; only a null handle gives
    // that.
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
    // Name characters are written high byte first, so 'A' becomes 0041, while the GUID and the
    // path are written in memory order.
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

// Compares the stretch from the start marker up to, but not including, the stop marker in both
// strings. The stop marker is searched for from the start marker on, so an earlier occurrence does
// not count. A marker missing from either string gives FALSE.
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
  // Stretches of different length cannot be equal, and past this point one Length serves both.
  if (Length != (UINTN)(SecondStop - SecondStart)) {
    return FALSE;
  }
  return StrCompareN(FirstStart, SecondStart, Length) == 0;
}

// Builds a header from Guid and Name and compares it piece by piece with ConfigHdr. A null Guid or
// Name is not compared, so it accepts any value. Lack of memory also gives FALSE.
BOOLEAN EFIAPI HiiConfigHeaderMatches(const EFI_STRING ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name)
{
  ASSERT(ConfigHdr != NULL);
  // No driver handle is passed: the template's PATH stays empty and is not compared.
  EFI_STRING Template = HiiBuildConfigHeader(Guid, Name, nullptr);
  if (Template == NULL) {
    return FALSE;
  }
  BOOLEAN Matches = TRUE;
  if (Guid != NULL) {
    Matches = HiiCompareConfigSegments(ConfigHdr, Template, u"GUID=", u"&NAME=");
  }
  if (Name != NULL && Matches) {
    // The name ends at "&PATH=", so a ConfigHdr without that key does not match when a name is
    // asked for.
    Matches = HiiCompareConfigSegments(ConfigHdr, Template, u"&NAME=", u"&PATH=");
  }
  PoolFree(Template);
  return Matches;
}

// Fetches the browser's text, puts the dummy header in front and lets the routing protocol write
// the values into Buffer. FALSE covers a missing browser, lack of memory and a failed conversion
// alike.
BOOLEAN EFIAPI HiiReadBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BufferSize,
                                  UINT8 *Buffer)
{
  EFI_STRING Results = HiiBrowserCall(VariableGuid, VariableName, nullptr);
  if (Results == NULL) {
    return FALSE;
  }
  // The extra 4 bytes are the '&' between the two strings and the terminator, 2 bytes each.
  const UINTN Size = (StrLen(kDummyConfigHeader) + StrLen(Results)) * sizeof(CHAR16) + 4;
  auto *Response = (EFI_STRING)PoolAlloc(Size);
  if (Response == NULL) {
    PoolFree(Results);
    return FALSE;
  }
  UnicodeFormat(Response, Size, u"%s&%s", kDummyConfigHeader, Results);
  PoolFree(Results);

  // A copy, because ConfigToBlock takes the size by address and may change it.
  UINTN BlockSize = BufferSize;
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = gHiiRoutingProtocol->ConfigToBlock(gHiiRoutingProtocol, Response, Buffer, &BlockSize, &Progress);
  PoolFree(Response);
  return !EFI_ERROR(Status);
}

// The reverse of HiiReadBrowserData: Buffer becomes text, and the text goes to the browser without
// its header. A RequestElement has to begin with '&', because the format puts nothing between it
// and the dummy header. Without one the whole buffer is sent, so a BufferSize of 16 asks for
// OFFSET=0 and WIDTH=0000000000000010.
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
  // A response shorter than the header would put Response + Skip beyond its terminator.
  if (StrLen(Response) >= Skip) {
    // On success the returned pointer lies inside Response, so it is only tested here; Response
    // itself is what gets freed.
    Accepted = HiiBrowserCall(VariableGuid, VariableName, Response + Skip) != NULL;
  }
  PoolFree(Response);
  return Accepted;
}

// ---------------------------------------------------------------------------------------
// IFR opcode buffers and form updates.

namespace {

// Both the first capacity of a buffer and the spare room added at each growth, so that a run of
// small opcodes does not reallocate each time.
constexpr UINTN kOpBufferGrowth = 512;
// The length of kOptionValueSize and the bound that HiiOpBufferAddOption checks before indexing
// it; the two must change together.
#define IFR_OPTION_TYPE_COUNT 0x08

// What the opaque opcode handle points to. Used does not exceed Capacity, and Data is a pool block
// of its own that may move when it grows. A pointer returned by an earlier add is therefore good
// only until the next add.
typedef struct {
  UINT8 *Data;
  UINTN Capacity;
  UINTN Used;
} IFR_OPCODE_BUFFER;

// Bytes of a one-of option's value, by type.
constexpr UINT8 kOptionValueSize[IFR_OPTION_TYPE_COUNT] = {1, 2, 4, 8, 1, 3, 4, 2};

// Bytes of each of minimum, maximum and step, by the size bits of the flags.
constexpr UINT8 kNumericValueSize[4] = {1, 2, 4, 8};

// The length is a 7-bit field beside the scope bit, so the result is at most 127 and counts the
// header itself.
UINT8 OpLength(const VOID *Op)
{
  return ((const EFI_IFR_OP_HEADER *)Op)->Length;
}

// Writes Count bytes of Value, low byte first, at Place.
VOID StoreLowBytes(UINT8 *Place, UINT64 Value, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Place[Index] = (UINT8)(Value >> (8 * Index));
  }
}

// Fills what the question opcodes share. The opcode, length and scope are left to
// HiiOpBufferAddOpExt.
VOID FillQuestion(EFI_IFR_QUESTION_HEADER *Question, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                  UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags)
{
  Question->Header.Prompt = Prompt;
  Question->Header.Help = Help;
  Question->QuestionId = QuestionId;
  Question->VarStoreId = VarStoreId;
  Question->VarStoreInfo.VarOffset = VarOffset;
  Question->Flags = QuestionFlags;
}

// Writes a scoped opcode, then the given buffers and an END; returns where the opcode
// lies once they are appended.
UINT8 *AddScopedOp(VOID *OpCodeHandle, VOID *Template, UINT8 OpCode, UINTN Size, VOID *First, VOID *Second)
{
  // An offset is kept instead of a pointer because the appends below may move the data.
  const UINTN Offset = HiiOpBufferUsed(OpCodeHandle);
  // Scope 1 opens a scope, which the END below closes. Everything appended in between belongs to
  // this opcode.
  HiiOpBufferAddOpExt(OpCodeHandle, Template, OpCode, Size, 0, 1);
  if (First != NULL) {
    HiiOpBufferAppend(OpCodeHandle, First);
  }
  if (Second != NULL) {
    HiiOpBufferAppend(OpCodeHandle, Second);
  }
  HiiOpBufferAddEnd(OpCodeHandle);
  return HiiOpBufferData(OpCodeHandle) + Offset;
}

// The lengths are compared first so that the byte comparison stays inside both opcodes. The header
// takes part too, so an anchor with a different scope bit does not match.
BOOLEAN SameOp(const UINT8 *Op, const UINT8 *Anchor)
{
  return OpLength(Op) == OpLength(Anchor) && CompareBuffer(Op, Anchor, OpLength(Anchor)) == 0;
}

} // namespace

// The caller passes the handle to the add functions and releases it with HiiOpBufferDelete. If the
// data block cannot be allocated, the descriptor is freed again and the result is null.
VOID *EFIAPI HiiOpBufferNew(VOID)
{
  auto *Buffer = (IFR_OPCODE_BUFFER *)PoolAlloc(sizeof(IFR_OPCODE_BUFFER));
  if (Buffer == NULL) {
    return nullptr;
  }
  Buffer->Data = (UINT8 *)PoolAlloc(kOpBufferGrowth);
  if (Buffer->Data == NULL) {
    PoolFree(Buffer);
    return nullptr;
  }
  Buffer->Capacity = kOpBufferGrowth;
  Buffer->Used = 0;
  return Buffer;
}

// Data has to be freed before the descriptor that holds its address. Pointers returned by the add
// functions are invalid afterwards.
VOID EFIAPI HiiOpBufferDelete(VOID *OpCodeHandle)
{
  ASSERT(OpCodeHandle != NULL);
  if (OpCodeHandle == NULL) {
    return;
  }
  auto *Buffer = (IFR_OPCODE_BUFFER *)OpCodeHandle;
  PoolFree(Buffer->Data);
  PoolFree(Buffer);
}

UINTN EFIAPI HiiOpBufferUsed(VOID *OpCodeHandle)
{
  return ((IFR_OPCODE_BUFFER *)OpCodeHandle)->Used;
}

// The address holds until the next reservation that grows the buffer.
UINT8 *EFIAPI HiiOpBufferData(VOID *OpCodeHandle)
{
  return ((IFR_OPCODE_BUFFER *)OpCodeHandle)->Data;
}

UINTN EFIAPI HiiOpBufferCapacity(VOID *OpCodeHandle)
{
  return ((IFR_OPCODE_BUFFER *)OpCodeHandle)->Capacity;
}

// Claims Size bytes at the end and returns their address, growing the block when they do not fit.
// With capacity 512, 500 used and a Size of 20, the new capacity is 512 + 20 + 512 = 1044. A
// failed growth leaves the buffer as it was.
UINT8 *EFIAPI HiiOpBufferReserve(VOID *OpCodeHandle, UINTN Size)
{
  ASSERT(OpCodeHandle != NULL);
  auto *Handle = (IFR_OPCODE_BUFFER *)OpCodeHandle;
  if (Handle->Used + Size > Handle->Capacity) {
    const UINTN NewCapacity = Handle->Capacity + Size + kOpBufferGrowth;
    UINT8 *Buffer = (UINT8 *)PoolRealloc(Handle->Capacity, NewCapacity, Handle->Data);
    ASSERT(Buffer != NULL);
    if (Buffer == NULL) {
      return nullptr;
    }
    Handle->Data = Buffer;
    Handle->Capacity = NewCapacity;
  }
  UINT8 *Place = Handle->Data + Handle->Used;
  // The bytes count as used before anything is written to them, so the caller has to fill all of
  // them.
  Handle->Used += Size;
  return Place;
}

// Writes the opcode header into the caller's template, which must therefore be writable, and then
// copies OpCodeSize bytes of it. The ExtensionSize bytes after them are reserved and counted in
// the length but not written; the caller fills them through the returned pointer.
UINT8 *EFIAPI HiiOpBufferAddOpExt(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                                  UINTN ExtensionSize, UINT8 Scope)
{
  ASSERT(OpCodeTemplate != NULL);
  // The header has 7 bits for the length, so one opcode with its extension can take at most 127
  // bytes.
  ASSERT((OpCodeSize + ExtensionSize) <= 0x7F);
  auto *Header = (EFI_IFR_OP_HEADER *)OpCodeTemplate;
  Header->OpCode = OpCode;
  Header->Length = (UINT8)((OpCodeSize + ExtensionSize) & 0x7F);
  Header->Scope = Scope & 1;
  UINT8 *Place = HiiOpBufferReserve(OpCodeHandle, OpCodeSize + ExtensionSize);
  if (Place == NULL) {
    return nullptr;
  }
  return (UINT8 *)CopyBuffer(Place, OpCodeTemplate, OpCodeSize);
}

UINT8 *EFIAPI HiiOpBufferAddOp(VOID *OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize)
{
  return HiiOpBufferAddOpExt(OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize, 0, 0);
}

// Copies the bytes as they stand and sets no header, so they must already be whole opcodes.
UINT8 *EFIAPI HiiOpBufferAddRaw(VOID *OpCodeHandle, const UINT8 *RawBuffer, UINTN RawBufferSize)
{
  ASSERT(RawBuffer != NULL);
  UINT8 *Place = HiiOpBufferReserve(OpCodeHandle, RawBufferSize);
  if (Place == NULL) {
    return nullptr;
  }
  return (UINT8 *)CopyBuffer(Place, RawBuffer, RawBufferSize);
}

// Copies the other buffer's contents; that buffer remains the caller's to delete and can be
// appended again.
UINT8 *EFIAPI HiiOpBufferAppend(VOID *OpCodeHandle, VOID *RawOpCodeHandle)
{
  ASSERT(RawOpCodeHandle != NULL);
  return HiiOpBufferAddRaw(OpCodeHandle, HiiOpBufferData(RawOpCodeHandle), HiiOpBufferUsed(RawOpCodeHandle));
}

// Closes the innermost open scope, so it has to be paired with an opcode added with Scope 1.
UINT8 *EFIAPI HiiOpBufferAddEnd(VOID *OpCodeHandle)
{
  EFI_IFR_OP_HEADER End = {};
  return HiiOpBufferAddOp(OpCodeHandle, &End, EFI_IFR_END_OP, sizeof(End));
}

// Adds one choice for a one-of or an ordered list. The opcode is only as long as its type needs:
// type 0 adds 1 value byte and type 3 adds 8.
UINT8 *EFIAPI HiiOpBufferAddOption(VOID *OpCodeHandle, UINT16 StringId, UINT8 Flags, UINT8 Type, UINT64 Value)
{
  ASSERT(Type < IFR_OPTION_TYPE_COUNT);
  // Type indexes the size table below, so a value outside it is refused even where assertions are
  // off.
  if (Type >= IFR_OPTION_TYPE_COUNT) {
    return nullptr;
  }
  UINT8 Template[sizeof(EFI_IFR_ONE_OF_OPTION) + sizeof(UINT64)] = {};
  auto *Option = (EFI_IFR_ONE_OF_OPTION *)Template;
  Option->Option = StringId;
  // Only the two default flags pass; other bits are dropped without an error.
  Option->Flags = (UINT8)(Flags & (EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG));
  Option->Type = Type;
  // Takes the low bytes of Value, relying on little-endian memory: type 1 with 0x1234 stores 34
  // 12.
  CopyBuffer(Template + sizeof(EFI_IFR_ONE_OF_OPTION), &Value, kOptionValueSize[Type]);
  return HiiOpBufferAddOp(OpCodeHandle, Template, EFI_IFR_ONE_OF_OPTION_OP,
                          sizeof(EFI_IFR_ONE_OF_OPTION) + kOptionValueSize[Type]);
}

// OpCodeSize is the size of the whole opcode, header and GUID included. The header and GUID are
// rebuilt here, and only the bytes after them come from GuidOpCode, which stays unchanged.
UINT8 *EFIAPI HiiOpBufferAddGuidOp(VOID *OpCodeHandle, const EFI_GUID *Guid, const VOID *GuidOpCode, UINTN OpCodeSize)
{
  EFI_IFR_GUID OpCode = {};
  ASSERT(Guid != NULL);
  // clang-format off
  ASSERT(OpCodeSize >= sizeof (OpCode));
  // clang-format on
  if (Guid == NULL || OpCodeSize < sizeof(OpCode)) {
    return nullptr;
  }
  AssignGuid(&OpCode.Guid, Guid);
  UINT8 *Place =
      HiiOpBufferAddOpExt(OpCodeHandle, &OpCode, EFI_IFR_GUID_OP, sizeof(OpCode), OpCodeSize - sizeof(OpCode), 0);
  // Without a GuidOpCode the bytes after the GUID are left unwritten, and the caller has to fill
  // them through the returned pointer.
  if (Place != NULL && GuidOpCode != NULL) {
    CopyBuffer(Place + sizeof(OpCode), (const UINT8 *)GuidOpCode + sizeof(OpCode), OpCodeSize - sizeof(OpCode));
  }
  return Place;
}

UINT8 *EFIAPI HiiOpBufferAddAction(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                                   EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig)
{
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  EFI_IFR_ACTION OpCode = {};
  // An action stores no value, hence variable store 0 and offset 0.
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.QuestionConfig = QuestionConfig;
  return HiiOpBufferAddOp(OpCodeHandle, &OpCode, EFI_IFR_ACTION_OP, sizeof(OpCode));
}

// With Scope 1 the subtitle stays open, and the caller must add the END after the statements that
// belong to it.
UINT8 *EFIAPI HiiOpBufferAddSubtitle(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                     UINT8 Scope)
{
  ASSERT((Flags & (~(EFI_IFR_FLAGS_HORIZONTAL))) == 0);
  ASSERT(Scope <= 1);
  EFI_IFR_SUBTITLE OpCode = {};
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  OpCode.Flags = Flags;
  return HiiOpBufferAddOpExt(OpCodeHandle, &OpCode, EFI_IFR_SUBTITLE_OP, sizeof(OpCode), 0, Scope);
}

// Links to a form by its id alone, so the target lies in the same form set;
// HiiOpBufferAddCrossGoto reaches further.
UINT8 *EFIAPI HiiOpBufferAddGoto(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                 UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId)
{
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  EFI_IFR_REF OpCode = {};
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = FormId;
  return HiiOpBufferAddOp(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, sizeof(OpCode));
}

// The reference opcode exists in four lengths, each adding one more part of the target. This fills
// the longest and then appends only as much as the given arguments need.
UINT8 *EFIAPI HiiOpBufferAddCrossGoto(VOID *OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                                      EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                                      EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetId,
                                      EFI_STRING_ID RefDevicePath)
{
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  EFI_IFR_REF4 OpCode = {};
  FillQuestion(&OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = RefFormId;
  // The outer QuestionId is the question to jump to; the link's own id lies in OpCode.Question.
  OpCode.QuestionId = RefQuestionId;
  OpCode.DevicePath = RefDevicePath;
  if (RefFormSetId != NULL) {
    AssignGuid(&OpCode.FormSetId, RefFormSetId);
  }
  UINTN Size = sizeof(EFI_IFR_REF);
  // The longest form is tested first, because a later field can only be present with all those
  // before it. A form set GUID without a question therefore still carries the question id, as
  // zero, and a device path without a GUID carries a zero GUID.
  if (RefDevicePath != 0) {
    Size = sizeof(EFI_IFR_REF4);
  } else if (RefFormSetId != NULL) {
    Size = OFFSET_OF(EFI_IFR_REF4, DevicePath);
  } else if (RefQuestionId != 0) {
    Size = OFFSET_OF(EFI_IFR_REF4, FormSetId);
  }
  return HiiOpBufferAddOp(OpCodeHandle, &OpCode, EFI_IFR_REF_OP, Size);
}

// Without defaults this is a single opcode with no scope. With them the checkbox opens a scope
// that holds the default opcodes and a closing END.
UINT8 *EFIAPI HiiOpBufferAddCheckbox(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                     UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                     UINT8 CheckBoxFlags, VOID *DefaultsOpCodeHandle)
{
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  EFI_IFR_CHECKBOX OpCode = {};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = CheckBoxFlags;
  if (DefaultsOpCodeHandle == NULL) {
    return HiiOpBufferAddOp(OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof(OpCode));
  }
  return AddScopedOp(OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof(OpCode), DefaultsOpCodeHandle, nullptr);
}

// The limits are stored in the width that the flags choose, so the opcode's length varies with it.
// Defaults, when given, go into a scope as for a checkbox.
UINT8 *EFIAPI HiiOpBufferAddNumeric(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                    UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                    UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                                    VOID *DefaultsOpCodeHandle)
{
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  // Sized for the widest case, three 8-byte values; only the part in use is appended.
  UINT8 Template[sizeof(EFI_IFR_NUMERIC) + 3 * sizeof(UINT64)] = {};
  auto *OpCode = (EFI_IFR_NUMERIC *)Template;
  FillQuestion(&OpCode->Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode->Flags = NumericFlags;
  // The size bits are the low two of the flags, so the index stays within the table's four
  // entries. Index 1 means 2 bytes each, and the three values add 6 bytes.
  const UINTN ValueSize = kNumericValueSize[NumericFlags & EFI_IFR_NUMERIC_SIZE];
  UINT8 *Values = Template + sizeof(EFI_IFR_NUMERIC);
  // The three values are packed without gaps at the chosen width, so Maximum and Step shift with
  // ValueSize. Higher bytes are dropped, which keeps a small negative minimum correct: -1 at width
  // 1 is stored as FF.
  StoreLowBytes(Values, Minimum, ValueSize);
  StoreLowBytes(Values + ValueSize, Maximum, ValueSize);
  StoreLowBytes(Values + 2 * ValueSize, Step, ValueSize);
  const UINTN Size = sizeof(EFI_IFR_NUMERIC) + 3 * ValueSize;
  if (DefaultsOpCodeHandle == NULL) {
    return HiiOpBufferAddOp(OpCodeHandle, Template, EFI_IFR_NUMERIC_OP, Size);
  }
  return AddScopedOp(OpCodeHandle, Template, EFI_IFR_NUMERIC_OP, Size, DefaultsOpCodeHandle, nullptr);
}

UINT8 *EFIAPI HiiOpBufferAddTextInput(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                      UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                      UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, VOID *DefaultsOpCodeHandle)
{
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  EFI_IFR_STRING OpCode = {};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MinSize = MinSize;
  OpCode.MaxSize = MaxSize;
  // Only the multi-line flag passes; other bits are dropped.
  OpCode.Flags = (UINT8)(StringFlags & EFI_IFR_STRING_MULTI_LINE);
  if (DefaultsOpCodeHandle == NULL) {
    return HiiOpBufferAddOp(OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof(OpCode));
  }
  return AddScopedOp(OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof(OpCode), DefaultsOpCodeHandle, nullptr);
}

// The options are required and come before the defaults inside the scope. OptionsOpCodeHandle is
// usually filled by HiiOpBufferAddOption and stays the caller's to delete.
UINT8 *EFIAPI HiiOpBufferAddOneOf(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                  UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                  UINT8 OneOfFlags, VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle)
{
  ASSERT(OptionsOpCodeHandle != NULL);
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED |
                             EFI_IFR_FLAG_OPTIONS_ONLY))) == 0);
  UINT8 Template[sizeof(EFI_IFR_ONE_OF) + 3 * sizeof(UINT64)] = {};
  auto *OpCode = (EFI_IFR_ONE_OF *)Template;
  FillQuestion(&OpCode->Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode->Flags = OneOfFlags;
  // Minimum, maximum and step stay zero, but their room must be there at the width that the flags
  // choose: 3 bytes for width 1, 24 for width 8.
  const UINTN Size = sizeof(EFI_IFR_ONE_OF) + 3 * kNumericValueSize[OneOfFlags & EFI_IFR_NUMERIC_SIZE];
  return AddScopedOp(OpCodeHandle, Template, EFI_IFR_ONE_OF_OP, Size, OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

// Works like HiiOpBufferAddOneOf, with the options and then the defaults in one scope, but the
// opcode has a fixed size and carries no minimum, maximum or step.
UINT8 *EFIAPI HiiOpBufferAddOrderedList(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                        UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                        UINT8 OrderedListFlags, UINT8 DataType, UINT8 MaxContainers,
                                        VOID *OptionsOpCodeHandle, VOID *DefaultsOpCodeHandle)
{
  (VOID) DataType;
  ASSERT(OptionsOpCodeHandle != NULL);
  ASSERT((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED |
                             EFI_IFR_FLAG_OPTIONS_ONLY))) == 0);
  EFI_IFR_ORDERED_LIST OpCode = {};
  FillQuestion(&OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  // The number of entries the stored list can hold, which is independent of how many options are
  // appended.
  OpCode.MaxContainers = MaxContainers;
  OpCode.Flags = OrderedListFlags;
  return AddScopedOp(OpCodeHandle, &OpCode, EFI_IFR_ORDERED_LIST_OP, sizeof(OpCode), OptionsOpCodeHandle,
                     DefaultsOpCodeHandle);
}

// A text is a statement and not a question, so it has no question id, flags or storage.
UINT8 *EFIAPI HiiOpBufferAddText(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo)
{
  EFI_IFR_TEXT OpCode = {};
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  OpCode.TextTwo = TextTwo;
  return HiiOpBufferAddOp(OpCodeHandle, &OpCode, EFI_IFR_TEXT_OP, sizeof(OpCode));
}

// Copies Package into TempPackage opcode by opcode up to and including the start anchor, adds the
// new content, then copies the rest. TempPackage needs room for the package plus the start buffer.
// On EFI_NOT_FOUND it holds a partial copy that the caller must ignore; Package itself is not
// changed.
EFI_STATUS EFIAPI HiiSpliceFormPackage(const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                       const EFI_HII_PACKAGE_HEADER *Package, VOID *StartOpCodeHandle,
                                       VOID *EndOpCodeHandle, EFI_HII_PACKAGE_HEADER *TempPackage)
{
  // Brings the package type along; the length is corrected once the final size is known.
  CopyBuffer(TempPackage, Package, sizeof(EFI_HII_PACKAGE_HEADER));
  const UINT32 PackageLength = Package->Length;
  if (PackageLength <= sizeof(EFI_HII_PACKAGE_HEADER)) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Source = (const UINT8 *)Package;
  UINT8 *Destination = (UINT8 *)TempPackage + sizeof(EFI_HII_PACKAGE_HEADER);
  // The first opcode in the start buffer is the anchor to look for; whatever follows it there is
  // the new content.
  const UINT8 *StartAnchor = HiiOpBufferData(StartOpCodeHandle);

  // Without a form set GUID each form set qualifies, and the test below leaves this flag alone.
  BOOLEAN InFormSet = FormSetGuid == NULL;
  BOOLEAN InForm = FALSE;
  BOOLEAN Found = FALSE;
  UINT32 Offset = sizeof(EFI_HII_PACKAGE_HEADER);
  while (!Found) {
    // An opcode must lie whole in its package; a length below the header ends the walk.
    if (Offset + sizeof(EFI_IFR_OP_HEADER) > PackageLength) {
      return EFI_NOT_FOUND;
    }
    const UINT8 *Op = Source + Offset;
    const UINT8 Length = OpLength(Op);
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > PackageLength - Offset) {
      return EFI_NOT_FOUND;
    }
    const UINT8 OpCode = ((const EFI_IFR_OP_HEADER *)Op)->OpCode;
    // The length test makes sure the opcode is long enough to hold the GUID. Each further form set
    // sets the flag anew, so a form with the same id in another form set is not taken.
    if (OpCode == EFI_IFR_FORM_SET_OP && FormSetGuid != NULL && Length >= OFFSET_OF(EFI_IFR_FORM_SET, FormSetTitle)) {
      InFormSet = CompareGuid((const EFI_GUID *)(Op + OFFSET_OF(EFI_IFR_FORM_SET, Guid)), FormSetGuid);
    } else if ((OpCode == EFI_IFR_FORM_OP || OpCode == EFI_IFR_FORM_MAP_OP) && Length >= sizeof(EFI_IFR_FORM_MAP)) {
      // Both kinds of form opcode keep their id at the same offset, and the read is unaligned
      // because opcodes are packed.
      InForm = LoadUnaligned16((const UINT16 *)(Op + OFFSET_OF(EFI_IFR_FORM_MAP, FormId))) == FormId;
    }
    CopyBuffer(Destination, Op, Length);
    Destination += Length;
    Offset += Length;
    // Tested after the copy, so the anchor stays in the package and can serve again at the next
    // update.
    Found = InFormSet && InForm && SameOp(Op, StartAnchor);
  }

  // Without an end anchor the rest begins right after the start anchor, so the content is inserted
  // and nothing is removed.
  UINT32 RestOffset = Offset;
  const UINT8 *EndAnchor = nullptr;
  if (EndOpCodeHandle != NULL) {
    // Only the first opcode of the end buffer is used. It is looked for from just after the start
    // anchor to the end of the package.
    const UINT8 *Wanted = HiiOpBufferData(EndOpCodeHandle);
    while (EndAnchor == NULL) {
      if (RestOffset + sizeof(EFI_IFR_OP_HEADER) > PackageLength) {
        return EFI_NOT_FOUND;
      }
      const UINT8 *Op = Source + RestOffset;
      const UINT8 Length = OpLength(Op);
      if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > PackageLength - RestOffset) {
        return EFI_NOT_FOUND;
      }
      if (SameOp(Op, Wanted)) {
        // RestOffset stays at the anchor itself, so the end anchor is copied with the rest and
        // also survives.
        EndAnchor = Op;
      } else {
        RestOffset += Length;
      }
    }
  }

  const UINTN StartAnchorLength = OpLength(StartAnchor);
  // With 30 bytes in the start buffer and a 6-byte anchor, 24 bytes go in. A buffer that holds
  // only the anchor gives zero, which together with an end anchor empties the section.
  const UINTN ContentLength = HiiOpBufferUsed(StartOpCodeHandle) - StartAnchorLength;
  CopyBuffer(Destination, StartAnchor + StartAnchorLength, ContentLength);
  Destination += ContentLength;
  // With an end anchor the rest starts at it, so the old content between them is dropped.
  CopyBuffer(Destination, Source + RestOffset, PackageLength - RestOffset);
  Destination += PackageLength - RestOffset;

  // The package length is a 24-bit field. A package of 100 bytes that gains 24 and loses 40
  // between the anchors ends up with 84.
  TempPackage->Length = (UINT32)(Destination - (UINT8 *)TempPackage) & 0xFFFFFF;
  return EFI_SUCCESS;
}

// Exports the package list, rebuilds it with each forms package passed through
// HiiSpliceFormPackage, and gives the new list to the database in one update. If no package holds
// the anchors in the wanted form, the result is EFI_NOT_FOUND and the database is not touched.
EFI_STATUS EFIAPI HiiReplaceFormSection(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                        VOID *StartOpCodeHandle, VOID *EndOpCodeHandle)
{
  ASSERT(HiiHandle != NULL);
  // The start buffer needs at least one opcode, because its first one is the anchor.
  ASSERT(StartOpCodeHandle != NULL);
  UINTN Size = 0;
  EFI_STATUS Status = gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  auto *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAlloc(Size);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiDbProtocol->ExportPackageLists(gHiiDbProtocol, HiiHandle, &Size, List);
  if (EFI_ERROR(Status)) {
    PoolFree(List);
    return Status;
  }
  const UINT32 ListLength = List->PackageLength;
  // The walks below trust ListLength as their bound, so it must not exceed the bytes that were
  // exported.
  if (ListLength <= sizeof(EFI_HII_PACKAGE_LIST_HEADER) || ListLength > Size) {
    PoolFree(List);
    return EFI_NOT_FOUND;
  }

  // Every forms package that holds the anchor grows by the content: room for each of them.
  const UINT8 *Bytes = (const UINT8 *)List;
  UINTN FormsPackages = 0;
  for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength;) {
    const auto *Package = (const EFI_HII_PACKAGE_HEADER *)(Bytes + Offset);
    // Stops under the same conditions as the copying loop below, so each forms package that can
    // grow there has been counted here.
    if (Package->Length < sizeof(EFI_HII_PACKAGE_HEADER) || Package->Length > ListLength - Offset) {
      break;
    }
    FormsPackages += Package->Type == EFI_HII_PACKAGE_FORMS ? 1 : 0;
    Offset += Package->Length;
  }
  // An upper bound for what one package gains: the anchor in the start buffer is counted although
  // it is not inserted again.
  const UINTN Growth = HiiOpBufferUsed(StartOpCodeHandle);
  // A list of 1000 bytes with two forms packages and a 60-byte start buffer gets 1120 bytes.
  auto *NewList = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAllocZeroed(ListLength + Growth * FormsPackages);
  // Holds one spliced package at a time, and no package is longer than the list, so a single
  // Growth is enough.
  auto *TempPackage = (EFI_HII_PACKAGE_HEADER *)PoolAllocZeroed(ListLength + Growth);
  if (NewList == NULL || TempPackage == NULL) {
    PoolFree(List);
    PoolFree(NewList);
    PoolFree(TempPackage);
    return EFI_OUT_OF_RESOURCES;
  }
  // Brings over the list's GUID; the length copied with it is replaced after the loop.
  CopyBuffer(NewList, List, sizeof(EFI_HII_PACKAGE_LIST_HEADER));

  UINT8 *Cursor = (UINT8 *)NewList + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  BOOLEAN Updated = FALSE;
  for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength;) {
    const auto *Package = (const EFI_HII_PACKAGE_HEADER *)(Bytes + Offset);
    const UINT32 PackageLength = Package->Length;
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > ListLength - Offset) {
      break;
    }
    // A failed splice is not an error here: it means the anchors are not in this package, which is
    // then copied unchanged.
    if (Package->Type == EFI_HII_PACKAGE_FORMS &&
        !EFI_ERROR(
            HiiSpliceFormPackage(FormSetGuid, FormId, Package, StartOpCodeHandle, EndOpCodeHandle, TempPackage))) {
      CopyBuffer(Cursor, TempPackage, TempPackage->Length);
      Cursor += TempPackage->Length;
      // The loop goes on after a match, so each forms package that holds the anchors is updated.
      Updated = TRUE;
    } else {
      CopyBuffer(Cursor, Package, PackageLength);
      Cursor += PackageLength;
    }
    Offset += PackageLength;
  }

  Status = EFI_NOT_FOUND;
  if (Updated) {
    // The end package was copied by the loop like any other, so the distance covered by Cursor is
    // the complete list length.
    StoreUnaligned32((UINT32 *)&NewList->PackageLength, (UINT32)(Cursor - (UINT8 *)NewList));
    Status = gHiiDbProtocol->UpdatePackageList(gHiiDbProtocol, HiiHandle, NewList);
  }
  PoolFree(List);
  PoolFree(NewList);
  PoolFree(TempPackage);
  return Status;
}

// dmpstore: shows, deletes or saves the variables that match a name pattern and a vendor
// GUID, or sets them again from a save file of CRC-checked records.
#include "UefiShellDebug1CommandsLib.h"
#include "UefiShellDebug1CommandsLibStrDefs.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The options the command line accepts: -l, -s and -guid take a value, the others are plain
// switches. The PARAM_KIND_END entry closes the table, so a new option goes before it.
constexpr PARAM_DEFINITION mDmpStoreParams[] = {
    {u"-d", PARAM_KIND_FLAG},     {u"-l", PARAM_KIND_VALUE},  {u"-s", PARAM_KIND_VALUE}, {u"-all", PARAM_KIND_FLAG},
    {u"-guid", PARAM_KIND_VALUE}, {u"-sfo", PARAM_KIND_FLAG}, {nullptr, PARAM_KIND_END}};

// A record is NameSize + DataSize + this many bytes: two sizes, GUID, attributes, CRC.
constexpr UINT64 RECORD_FIXED_SIZE = 32;
// The two size fields, 4 bytes each. They are read on their own first, because they tell how long
// the rest of the record is.
constexpr UINTN RECORD_HEAD_SIZE = 8;

// Set in a node when it is built and asserted when the node is got back from its list link, so
// that a wrong or overwritten node shows up in a debug build.
constexpr UINT32 DMPSTORE_SAVED_VARIABLE_SIGNATURE = SIGNATURE_32('_', 'd', 's', 's');

// One checked record of a save file, held in memory until the whole file has been read. The node,
// its name and its data are a single pool allocation: Name points just behind the structure and
// Data points NameSize bytes after that. One PoolFree therefore releases everything, and Name and
// Data must not be freed or replaced by themselves.
struct DMPSTORE_SAVED_VARIABLE {
  UINT32 Signature;
  CHAR16 *Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 DataSize;
  UINT8 *Data;
  LIST_LINK Link;
};

// One name the enumeration gave, kept until the walk handles it.
struct VARIABLE_NAME_NODE {
  // BASE_CR gets from this link back to the node, so the link may stand at any offset in the
  // structure.
  LIST_LINK Link;
  EFI_GUID Guid;
  // The name runs on past the structure: NextVariableName allocates sizeof(VARIABLE_NAME_NODE)
  // plus the full name size, terminator included.
  CHAR16 Name[1];
};

struct ATTRIBUTE_PIECE {
  UINT32 Bit;
  const CHAR16 *Text;
};

// Bits that AttributesToText turns into text one by one, in this order. NV, RT and BS are handled
// in the function itself, because runtime access also decides how BS is shown.
constexpr ATTRIBUTE_PIECE mAttributePieces[] = {
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, u"+HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, u"+AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, u"+AT"},
};

// Copies the bytes instead of casting the pointer, since a field in a record need not be aligned.
// With a NameSize of 10 the attributes start at 8 + 10 + 16 = 34, which is no multiple of 4.
UINT32 ReadUint32(const UINT8 *Bytes)
{
  UINT32 Value = 0;
  CopyBuffer(&Value, Bytes, sizeof(Value));
  return Value;
}

// The CRC comes from the boot services, so this works only while they exist. The const_cast is
// there because CalculateCrc32 takes a non-const pointer to its input.
UINT32 Crc32Of(const VOID *Data, UINTN Size)
{
  UINT32 Crc = 0;
  EFI_STATUS Status = gBS->CalculateCrc32(const_cast<VOID *>(Data), Size, &Crc);
  ASSERT_EFI_ERROR(Status);
  return Crc;
}

// Meant for a failed status only: a success would come out as SHELL_NOT_READY too, like each error
// not named here, for example EFI_OUT_OF_RESOURCES. WalkVariables calls it after an EFI_ERROR
// check.
SHELL_STATUS StatusOfVariable(EFI_STATUS Status)
{
  if (Status == EFI_DEVICE_ERROR) {
    return SHELL_DEVICE_ERROR;
  }
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  return SHELL_NOT_READY;
}

// A NULL pattern matches each name. Otherwise the Unicode collation protocol compares with its
// wildcards and without regard to case, so gUnicodeCollation must be set before;
// DmpStoreCommandMain calls EnsureCollation for this.
BOOLEAN NameMatches(const CHAR16 *Name, const CHAR16 *Pattern)
{
  return Pattern == NULL ||
         gUnicodeCollation->MetaiMatch(gUnicodeCollation, const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(Pattern));
}

// A NULL filter lets each vendor GUID through, which is how -all works.
BOOLEAN GuidMatches(const EFI_GUID *VariableGuid, const EFI_GUID *Filter)
{
  return Filter == NULL || CompareGuid(VariableGuid, Filter);
}

// The one read the file gives, which must fill Size bytes.
BOOLEAN ReadExactly(SHELL_FILE_HANDLE File, VOID *Buffer, UINTN Size)
{
  // The read changes Got to the number of bytes delivered. A short read at the end of the file can
  // still be a success status, so the count is compared as well.
  UINTN Got = Size;
  return !EFI_ERROR(ReadShellFile(File, &Got, Buffer)) && Got == Size;
}

// Empties the list and frees its nodes. An empty list is fine, so the caller can run this after a
// failed read as well as after a good one.
VOID FreeSavedVariables(LIST_LINK *List)
{
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    DMPSTORE_SAVED_VARIABLE *Node = BASE_CR(Link, DMPSTORE_SAVED_VARIABLE, Link);
    ASSERT(Node->Signature == DMPSTORE_SAVED_VARIABLE_SIGNATURE);
    // Unlinked before it is freed, because the link lies inside the node's own memory.
    UnlinkNode(Link);
    PoolFree(Node);
  }
}

// Reads and checks the whole file into List; nothing is set here.
SHELL_STATUS ReadSavedVariables(SHELL_FILE_HANDLE File, LIST_LINK *List)
{
  // The size is taken once and bounds the loop. An empty file skips the loop and gives success
  // with an empty list.
  UINT64 FileSize = 0;
  if (EFI_ERROR(QueryShellFileSize(File, &FileSize))) {
    return SHELL_DEVICE_ERROR;
  }
  UINT64 Position = 0;
  // Position moves on by whole records, and a record may not reach past FileSize, so the loop ends
  // exactly at the file's end. On an early return the nodes already built stay in List, and the
  // caller has to free them.
  while (Position < FileSize) {
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    // Fewer than 8 bytes left over after the last record make one of these reads fail, so trailing
    // bytes count as a corrupted file.
    if (!ReadExactly(File, &NameSize, sizeof(NameSize)) || !ReadExactly(File, &DataSize, sizeof(DataSize))) {
      return SHELL_VOLUME_CORRUPTED;
    }
    // Both sizes come from the file: the record must fit in what is left of it.
    const UINT64 RecordSize = UINT64(NameSize) + UINT64(DataSize) + RECORD_FIXED_SIZE;
    // The sum is made in 64 bits, so two 32-bit sizes cannot wrap it. The subtraction cannot wrap
    // either, as Position is below FileSize here. The name needs at least its terminator and a
    // whole number of CHAR16 units. Example: NameSize 10 and DataSize 4 make a record of 10 + 4 +
    // 32 = 46 bytes.
    if (RecordSize > FileSize - Position || NameSize < sizeof(CHAR16) || NameSize % sizeof(CHAR16) != 0) {
      return SHELL_VOLUME_CORRUPTED;
    }
    UINT8 *Record = static_cast<UINT8 *>(PoolAlloc(UINTN(RecordSize)));
    if (Record == NULL) {
      return SHELL_VOLUME_CORRUPTED;
    }
    // The two sizes are put back at the front of the buffer, because the CRC covers them too.
    CopyBuffer(Record, &NameSize, sizeof(NameSize));
    CopyBuffer(Record + sizeof(NameSize), &DataSize, sizeof(DataSize));
    // The CRC is the last 4 bytes and covers everything before it. In a 46-byte record it lies at
    // offset 42, behind name (8), GUID (18), attributes (34) and data (38).
    const UINTN CrcOffset = UINTN(RecordSize) - sizeof(UINT32);
    const CHAR16 *Name = reinterpret_cast<const CHAR16 *>(Record + RECORD_HEAD_SIZE);
    // The order matters: && stops after a failed read, so the CRC is not computed over a buffer
    // that was only partly filled.
    BOOLEAN Valid = ReadExactly(File, Record + RECORD_HEAD_SIZE, UINTN(RecordSize) - RECORD_HEAD_SIZE) &&
                    Crc32Of(Record, CrcOffset) == ReadUint32(Record + CrcOffset);
    if (Valid) {
      CHAR16 Last = 0;
      // A right CRC says nothing about the form of the name. Its last character must be the
      // terminator, or the string functions that later take the name would run past it.
      CopyBuffer(&Last, Record + RECORD_HEAD_SIZE + NameSize - sizeof(CHAR16), sizeof(Last));
      Valid = Last == u'\0';
    }
    if (!Valid) {
      PoolFree(Record);
      return SHELL_VOLUME_CORRUPTED;
    }
    Position += RecordSize;
    DMPSTORE_SAVED_VARIABLE *Node =
        static_cast<DMPSTORE_SAVED_VARIABLE *>(PoolAllocZeroed(sizeof(DMPSTORE_SAVED_VARIABLE) + NameSize + DataSize));
    if (Node == NULL) {
      PoolFree(Record);
      return Position == FileSize ? SHELL_OUT_OF_RESOURCES : SHELL_VOLUME_CORRUPTED;
    }
    Node->Signature = DMPSTORE_SAVED_VARIABLE_SIGNATURE;
    // Node + 1 is the first byte behind the structure, where the extra NameSize + DataSize bytes
    // of the allocation begin.
    Node->Name = reinterpret_cast<CHAR16 *>(Node + 1);
    Node->Data = reinterpret_cast<UINT8 *>(Node + 1) + NameSize;
    CopyBuffer(Node->Name, Name, NameSize);
    CopyBuffer(&Node->Guid, Record + RECORD_HEAD_SIZE + NameSize, sizeof(EFI_GUID));
    Node->Attributes = ReadUint32(Record + RECORD_HEAD_SIZE + NameSize + sizeof(EFI_GUID));
    Node->DataSize = DataSize;
    CopyBuffer(Node->Data, Record + RECORD_HEAD_SIZE + NameSize + sizeof(EFI_GUID) + sizeof(UINT32), DataSize);
    // Added at the tail, so the variables are later set in the order of the file.
    InsertAtListTail(List, &Node->Link);
    // The node has its own copies by now, and nothing in it points into the record buffer.
    PoolFree(Record);
  }
  return SHELL_SUCCESS;
}

// The variable's contents in a pool buffer; an error status when it cannot be read.
EFI_STATUS ReadVariableData(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINT8 **Data, UINTN *Size)
{
  *Data = nullptr;
  *Size = 0;
  // Asked with size 0 first: a variable that has data answers EFI_BUFFER_TOO_SMALL and puts the
  // needed size in *Size. Other statuses, such as not found, go back to the caller as they are.
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    *Data = static_cast<UINT8 *>(PoolAlloc(*Size));
    if (*Data == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // If this second call fails, *Data still holds the buffer. The caller must therefore free
    // *Data whatever the status; HandleVariable does.
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, *Data);
  }
  return Status;
}

// Prints one variable, either as a single table row with hex text or as a header line and a hex
// dump. *Status is written only when the hex text cannot be allocated; otherwise it keeps the
// caller's value.
VOID ShowVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, const CHAR16 *AttributeText,
                  const UINT8 *Data, UINTN Size, BOOLEAN StandardFormat, EFI_STATUS *Status)
{
  if (StandardFormat) {
    // The size is in bytes: a data byte needs two digits of 2 bytes each, and the terminator takes
    // 2 more. For Size 3 this is 14 bytes, or 7 characters. A variable without data still gets
    // room for the terminator.
    const UINTN TextSize = 4 * Size + 2;
    CHAR16 *HexText = static_cast<CHAR16 *>(PoolAlloc(TextSize));
    if (HexText == NULL) {
      *Status = EFI_OUT_OF_RESOURCES;
      return;
    }
    BytesToHexText(Data, Size, HexText, TextSize);
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_VAR_SFO, gShellDebug1HiiHandle, Name, Guid, UINTN(Attributes), Size,
                    HexText);
    PoolFree(HexText);
    return;
  }
  const CHAR16 *GuidName = nullptr;
  // When the shell knows a name for the GUID, that name is printed. Without the shell protocol, or
  // without a name, the GUID itself is printed with the other message.
  if (mShellProtocol != NULL && !EFI_ERROR(mShellProtocol->GetGuidName(Guid, &GuidName)) && GuidName != NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_HEADER_LINE2, gShellDebug1HiiHandle, AttributeText, GuidName, Name,
                    Size);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_HEADER_LINE, gShellDebug1HiiHandle, AttributeText, Guid, Name, Size);
  }
  DumpHexToConsole(2, 0, Size, Data);
}

// Shows, deletes or saves one variable of the walk; its own status.
EFI_STATUS HandleVariable(const CHAR16 *Name, const EFI_GUID *Guid, DMPSTORE_MODE Mode, SHELL_FILE_HANDLE File,
                          BOOLEAN StandardFormat)
{
  UINT32 Attributes = 0;
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  // The variable is read in each mode, not just for display: deleting needs its current attributes
  // and saving needs its contents.
  EFI_STATUS Status = ReadVariableData(Name, Guid, &Attributes, &Data, &Size);
  CHAR16 *AttributeText = AttributesToText(Attributes);
  if (Mode == DmpStoreDisplay && !EFI_ERROR(Status)) {
    ShowVariable(Name, Guid, Attributes, AttributeText, Data, Size, StandardFormat, &Status);
  } else if (Mode == DmpStoreDelete && !EFI_ERROR(Status)) {
    // A data size of 0 is what deletes a variable in UEFI. The attributes just read are passed
    // along, since SetVariable refuses attributes that differ from the stored ones.
    Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, 0, nullptr);
    // The plain form prints the status of the delete, good or bad. The table form prints a row
    // only for a variable that is really gone.
    if (!StandardFormat) {
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_DELETE_LINE, gShellDebug1HiiHandle, Guid, Name, Status);
    } else if (!EFI_ERROR(Status)) {
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_VAR_SFO_DELETE, gShellDebug1HiiHandle, Name, Guid);
    }
  } else if (Mode == DmpStoreSave && !EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_HEADER_LINE, gShellDebug1HiiHandle, AttributeText, Guid, Name, Size);
    Status = AppendVariableRecord(File, Name, Guid, Attributes, UINT32(Size), Data);
  }
  // Tested apart from the status, because a failed second read leaves a buffer behind.
  if (Data != NULL) {
    PoolFree(Data);
  }
  if (AttributeText != NULL) {
    PoolFree(AttributeText);
  }
  return Status;
}

// Used when a break stops the walk, to release the names not handled yet.
VOID FreeNameList(LIST_LINK *List)
{
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    UnlinkNode(Link);
    PoolFree(BASE_CR(Link, VARIABLE_NAME_NODE, Link));
  }
}

// The next name after Previous (an empty name at the start), or NULL at the end of the
// store; *Status says why it ended.
VARIABLE_NAME_NODE *NextVariableName(const CHAR16 *Previous, const EFI_GUID *PreviousGuid, SHELL_STATUS *Status)
{
  // Size in bytes, terminator included. The firmware replaces it with the needed size when the
  // next name does not fit.
  UINTN Size = StrSize(Previous);
  // GetNextVariableName uses one buffer for both the old name going in and the new name coming
  // out, so it works on a copy and Previous stays intact.
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocCopy(Size, Previous));
  if (Name == NULL) {
    *Status = SHELL_DEVICE_ERROR;
    return nullptr;
  }
  // The GUID goes in and comes out in the same way, hence the local copy, which is set again
  // before the second try.
  EFI_GUID Guid = *PreviousGuid;
  EFI_STATUS Found = gRT->GetNextVariableName(&Size, Name, &Guid);
  if (Found == EFI_BUFFER_TOO_SMALL) {
    PoolFree(Name);
    Name = static_cast<CHAR16 *>(PoolAllocZeroed(Size));
    if (Name == NULL) {
      *Status = SHELL_DEVICE_ERROR;
      return nullptr;
    }
    // The larger buffer needs the previous name again, as the search goes on from the name and
    // GUID handed in.
    StrnCpyS(Name, Size / sizeof(CHAR16), Previous, StrLen(Previous));
    Guid = *PreviousGuid;
    Found = gRT->GetNextVariableName(&Size, Name, &Guid);
  }
  if (EFI_ERROR(Found)) {
    // EFI_NOT_FOUND is the normal end of the enumeration and becomes SHELL_SUCCESS; other errors
    // become SHELL_DEVICE_ERROR. When a node is returned, *Status is left alone.
    PoolFree(Name);
    *Status = Found == EFI_NOT_FOUND ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
    return nullptr;
  }
  const UINTN NameSize = StrSize(Name);
  // Sized by the name that came back, not by the buffer that held it.
  VARIABLE_NAME_NODE *Node = static_cast<VARIABLE_NAME_NODE *>(PoolAllocZeroed(sizeof(VARIABLE_NAME_NODE) + NameSize));
  if (Node == NULL) {
    PoolFree(Name);
    *Status = SHELL_DEVICE_ERROR;
    return nullptr;
  }
  Node->Guid = Guid;
  CopyBuffer(Node->Name, Name, NameSize);
  PoolFree(Name);
  return Node;
}

} // namespace

// Gives a new pool string that the caller must free, or NULL when there is no memory. Example: NV,
// BS and RT set together (value 7) build +NV+RT+BS, which is returned as NV+RT+BS.
CHAR16 *EFIAPI AttributesToText(UINT32 Attributes)
{
  // The longest text, +NV+RT+BS+HR+AW+AT, has 18 characters, so 32 leave room for the terminator
  // and a few more pieces.
  CHAR16 Text[32] = {};
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    StrCatS(Text, ARRAY_SIZE(Text), u"+NV");
  }
  // Runtime access is shown together with boot service access, whether or not the second bit is
  // set, so BS is tested by itself only when RT is absent.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    StrCatS(Text, ARRAY_SIZE(Text), u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    StrCatS(Text, ARRAY_SIZE(Text), u"+BS");
  }
  for (const ATTRIBUTE_PIECE &Piece : mAttributePieces) {
    if ((Attributes & Piece.Bit) != 0) {
      StrCatS(Text, ARRAY_SIZE(Text), Piece.Text);
    }
  }
  // No known bit was set. The size passed is that of the array, 8 characters with the terminator.
  if (Text[0] == u'\0') {
    return static_cast<CHAR16 *>(PoolAllocCopy(sizeof(u"Invalid"), u"Invalid"));
  }
  // Each piece starts with a plus sign, so copying from the second character drops the leading
  // one.
  return static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Text + 1), Text + 1));
}

// HexStringSize counts bytes, not characters. Data that does not fit is cut at a whole byte, and
// the text is terminated unless there is no room for even one character.
CHAR16 *EFIAPI BytesToHexText(const VOID *Buffer, UINTN BufferSize, CHAR16 *HexString, UINTN HexStringSize)
{
  constexpr CHAR16 Digits[] = u"0123456789abcdef";
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  const UINTN Capacity = HexStringSize / sizeof(CHAR16);
  if (Capacity == 0) {
    return HexString;
  }
  UINTN Length = 0;
  // Room must remain for two digits and the terminator. With a capacity of 7, Length can be 0, 2
  // and 4 at this test, which gives three bytes, and the terminator lands at index 6.
  for (UINTN Index = 0; Index < BufferSize && Length + 2 < Capacity; Index++) {
    HexString[Length++] = Digits[Bytes[Index] >> 4];
    HexString[Length++] = Digits[Bytes[Index] & 0xF];
  }
  HexString[Length] = u'\0';
  return HexString;
}

// Builds the whole record in memory and writes it with one call. The layout must stay the same as
// the one ReadSavedVariables takes apart, or older save files no longer load.
EFI_STATUS EFIAPI AppendVariableRecord(SHELL_FILE_HANDLE File, const CHAR16 *Name, const EFI_GUID *Guid,
                                       UINT32 Attributes, UINT32 DataSize, const VOID *Data)
{
  const UINT32 NameSize = UINT32(StrSize(Name));
  const UINTN RecordSize = UINTN(NameSize) + DataSize + UINTN(RECORD_FIXED_SIZE);
  UINT8 *Record = static_cast<UINT8 *>(PoolAlloc(RecordSize));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Cursor = Record;
  CopyBuffer(Cursor, &NameSize, sizeof(NameSize));
  CopyBuffer(Cursor + 4, &DataSize, sizeof(DataSize));
  CopyBuffer(Cursor + 8, Name, NameSize);
  Cursor += 8 + NameSize;
  CopyBuffer(Cursor, Guid, sizeof(EFI_GUID));
  CopyBuffer(Cursor + sizeof(EFI_GUID), &Attributes, sizeof(Attributes));
  CopyBuffer(Cursor + sizeof(EFI_GUID) + sizeof(Attributes), Data, DataSize);
  // Computed last, over everything except its own 4 bytes, so the fields must all be in place by
  // now.
  const UINT32 Crc = Crc32Of(Record, RecordSize - sizeof(UINT32));
  CopyBuffer(Record + RecordSize - sizeof(UINT32), &Crc, sizeof(Crc));
  UINTN Written = RecordSize;
  EFI_STATUS Status = WriteShellFile(File, &Written, Record);
  PoolFree(Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A write can succeed and still store fewer bytes than asked, which is taken as a device error.
  return Written == RecordSize ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Works in two passes: the whole file is read and checked first, and variables are set only if
// that succeeded. A bad record near the end thus keeps the earlier ones from being set.
SHELL_STATUS EFIAPI LoadVariableRecords(SHELL_FILE_HANDLE File, const CHAR16 *Pattern, const EFI_GUID *Guid,
                                        BOOLEAN *Found)
{
  LIST_LINK List;
  ResetListHead(&List);
  SHELL_STATUS Result = ReadSavedVariables(File, &List);
  if (Result == SHELL_VOLUME_CORRUPTED || Result == SHELL_OUT_OF_RESOURCES) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_LOAD_BAD_FILE, gShellDebug1HiiHandle, u"dmpstore");
  }
  if (Result == SHELL_SUCCESS) {
    for (LIST_LINK *Link = GetFirstNode(&List); !IsHeadNode(&List, Link); Link = GetNodeAfter(&List, Link)) {
      DMPSTORE_SAVED_VARIABLE *Node = BASE_CR(Link, DMPSTORE_SAVED_VARIABLE, Link);
      ASSERT(Node->Signature == DMPSTORE_SAVED_VARIABLE_SIGNATURE);
      if (!NameMatches(Node->Name, Pattern) || !GuidMatches(&Node->Guid, Guid)) {
        continue;
      }
      CHAR16 *AttributeText = AttributesToText(Node->Attributes);
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_HEADER_LINE, gShellDebug1HiiHandle, AttributeText, &Node->Guid,
                      Node->Name, UINTN(Node->DataSize));
      if (AttributeText != NULL) {
        PoolFree(AttributeText);
      }
      *Found = TRUE;
      // A failed set is reported and the loop goes on with the next record. Result does not
      // change, so the command's status does not show it.
      EFI_STATUS Status = gRT->SetVariable(Node->Name, &Node->Guid, Node->Attributes, Node->DataSize, Node->Data);
      if (EFI_ERROR(Status)) {
        PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_LOAD_GEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Node->Name,
                        Status);
      }
    }
  }
  // Runs for a failed read too, which may have left its first records in the list.
  FreeSavedVariables(&List);
  return Result;
}

SHELL_STATUS EFIAPI WalkVariables(const CHAR16 *Pattern, const EFI_GUID *Guid, DMPSTORE_MODE Mode,
                                  SHELL_FILE_HANDLE File, BOOLEAN *Found, BOOLEAN StandardFormat)
{
  // The whole store is enumerated first (names kept in a list, not on the stack), then
  // handled from the last name back to the first.
  LIST_LINK Names;
  ResetListHead(&Names);
  // Both loops share this status. If the enumeration stops with an error, the names found so far
  // are still handled and the error stays in Result, unless a later failure replaces it; a later
  // success does not clear it.
  SHELL_STATUS Result = SHELL_SUCCESS;
  const CHAR16 *Previous = u"";
  EFI_GUID PreviousGuid = {};
  while (TRUE) {
    if (IsBreakRequested()) {
      FreeNameList(&Names);
      return SHELL_ABORTED;
    }
    VARIABLE_NAME_NODE *Node = NextVariableName(Previous, &PreviousGuid, &Result);
    if (Node == NULL) {
      break;
    }
    InsertAtListTail(&Names, &Node->Link);
    // Points into the node just added, which is valid because the first loop frees no node except
    // when it leaves.
    Previous = Node->Name;
    PreviousGuid = Node->Guid;
  }
  // Starts only after the enumeration is over. Deleting during it could remove the very name from
  // which GetNextVariableName has to go on.
  while (!IsListEmpty(&Names)) {
    if (IsBreakRequested()) {
      FreeNameList(&Names);
      return SHELL_ABORTED;
    }
    // The head's BackLink is the last node of the list.
    LIST_LINK *Link = Names.BackLink;
    UnlinkNode(Link);
    VARIABLE_NAME_NODE *Node = BASE_CR(Link, VARIABLE_NAME_NODE, Link);
    if (NameMatches(Node->Name, Pattern) && GuidMatches(&Node->Guid, Guid)) {
      *Found = TRUE;
      EFI_STATUS Status = HandleVariable(Node->Name, &Node->Guid, Mode, File, StandardFormat);
      if (EFI_ERROR(Status)) {
        // The walk goes on after a failure, and the last failure is the one returned.
        Result = StatusOfVariable(Status);
      }
    }
    PoolFree(Node);
  }
  return Result;
}

SHELL_STATUS EFIAPI ProcessVariableRequest(const CHAR16 *Pattern, const EFI_GUID *Guid, DMPSTORE_MODE Mode,
                                           SHELL_FILE_HANDLE File, BOOLEAN StandardFormat)
{
  if (StandardFormat) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_SFO_HEADER, gShellDebug1HiiHandle, u"dmpstore");
  }
  BOOLEAN Found = FALSE;
  // Both branches set Found as soon as a variable matches, even if handling it then fails. Found
  // therefore separates a failure on a real match from finding nothing.
  SHELL_STATUS Result = Mode == DmpStoreLoad ? LoadVariableRecords(File, Pattern, Guid, &Found)
                                             : WalkVariables(Pattern, Guid, Mode, File, &Found, StandardFormat);
  if (Found) {
    return Result;
  }
  if (Result == SHELL_OUT_OF_RESOURCES) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"dmpstore");
    return SHELL_OUT_OF_RESOURCES;
  }
  // One message for each combination of pattern and GUID filter. Guid is NULL here only for -all,
  // since RunDmpStore otherwise supplies one.
  if (Pattern != NULL && Guid == NULL) {
    if (StandardFormat) {
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_VAR_SFO_NOT_FOUND_NG, gShellDebug1HiiHandle, Pattern);
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_NO_VAR_FOUND_N, gShellDebug1HiiHandle, u"dmpstore", Pattern);
    }
  } else if (Pattern != NULL) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_NO_VAR_FOUND_GN, gShellDebug1HiiHandle, u"dmpstore", Guid, Pattern);
  } else if (Guid != NULL) {
    if (StandardFormat) {
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_VAR_SFO_NOT_FOUND_G, gShellDebug1HiiHandle, Guid);
    } else {
      PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_NO_VAR_FOUND_G, gShellDebug1HiiHandle, u"dmpstore", Guid);
    }
  } else if (StandardFormat) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_VAR_SFO_NOT_FOUND, gShellDebug1HiiHandle);
  } else {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_NO_VAR_FOUND, gShellDebug1HiiHandle, u"dmpstore");
  }
  return SHELL_NOT_FOUND;
}

namespace {

// Options that exclude each other, tested in this order.
struct FLAG_CONFLICT {
  // Either of these two sets off the conflict; the second may be null when there is just one.
  const CHAR16 *First[2];
  const CHAR16 *Second;
  const CHAR16 *FirstText;
  const CHAR16 *SecondText;
};

constexpr FLAG_CONFLICT mConflicts[] = {
    {{u"-all", nullptr}, u"-guid", u"-all", u"-guid"},
    {{u"-s", nullptr}, u"-l", u"-l", u"-s"},
    {{u"-s", u"-l"}, u"-d", u"-l or -s", u"-d"},
    {{u"-s", u"-l"}, u"-sfo", u"-l or -s", u"-sfo"},
};

// Stops at the first conflict, so one message is printed even if several apply. RunDmpStore relies
// on this check when it picks one mode from the flags.
BOOLEAN CheckConflicts(LIST_LINK *Package)
{
  for (const FLAG_CONFLICT &Conflict : mConflicts) {
    const BOOLEAN First = GetFlagPresent(Package, Conflict.First[0]) ||
                          (Conflict.First[1] != NULL && GetFlagPresent(Package, Conflict.First[1]));
    if (First && GetFlagPresent(Package, Conflict.Second)) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY_FLAGS, gShellDebug1HiiHandle, u"dmpstore", Conflict.FirstText,
                      Conflict.SecondText);
      return FALSE;
    }
  }
  return TRUE;
}

// Opens the save file anew: an old file is deleted first, a directory refused.
SHELL_STATUS OpenSaveFile(const CHAR16 *Name, SHELL_FILE_HANDLE *File)
{
  constexpr UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Opened without the create flag, so that a missing file answers EFI_NOT_FOUND and an existing
  // one can be looked at before it is replaced.
  EFI_STATUS Status = OpenShellFile(Name, File, ReadWrite, 0);
  if (!EFI_ERROR(Status)) {
    EFI_FILE_INFO *Info = QueryShellFileInfo(*File);
    if (Info == NULL) {
      CloseShellFile(File);
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Name);
      return SHELL_INVALID_PARAMETER;
    }
    const BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    PoolFree(Info);
    if (Directory) {
      CloseShellFile(File);
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_IS_DIRECTORY, gShellDebug1HiiHandle, u"dmpstore", Name);
      return SHELL_INVALID_PARAMETER;
    }
    // Compared with EFI_SUCCESS and not through EFI_ERROR, because a UEFI file delete reports its
    // failure as a warning, which EFI_ERROR does not catch.
    if (RemoveShellFile(File) != EFI_SUCCESS) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_DELETE_FAIL, gShellDebug1HiiHandle, u"dmpstore", Name);
      return SHELL_INVALID_PARAMETER;
    }
    // The old file is gone, so this leads into the same create step as a file that never existed.
    // Other open errors skip that step and are reported below.
    Status = EFI_NOT_FOUND;
  }
  if (Status == EFI_NOT_FOUND) {
    Status = OpenShellFile(Name, File, ReadWrite | EFI_FILE_MODE_CREATE, 0);
  }
  if (EFI_ERROR(Status)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS OpenLoadFile(const CHAR16 *Name, SHELL_FILE_HANDLE *File)
{
  if (EFI_ERROR(OpenShellFile(Name, File, EFI_FILE_MODE_READ, 0))) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = QueryShellFileInfo(*File);
  if (Info == NULL) {
    CloseShellFile(File);
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Name);
    return SHELL_DEVICE_ERROR;
  }
  const BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  PoolFree(Info);
  if (Directory) {
    CloseShellFile(File);
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_IS_DIRECTORY, gShellDebug1HiiHandle, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDmpStore(LIST_LINK *Package)
{
  // The pattern is the argument at position 1, so position 0 and the pattern make two, and a third
  // is too many.
  if (CountPositionalArgs(Package) >= 3) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"dmpstore");
    return SHELL_INVALID_PARAMETER;
  }
  if (!CheckConflicts(Package)) {
    return SHELL_INVALID_PARAMETER;
  }
  // Without -all and -guid the filter is the global variable GUID, so a plain dmpstore shows just
  // the variables of that vendor.
  EFI_GUID GuidValue = gEfiGlobalVariableGuid;
  const EFI_GUID *Guid = &GuidValue;
  const CHAR16 *GuidText = GetFlagValue(Package, u"-guid");
  if (GetFlagPresent(Package, u"-all")) {
    Guid = nullptr;
  } else if (GuidText != NULL && !ReadGuidArgument(GuidText, &GuidValue)) {
    PrintHiiMessage(-1, -1, nullptr, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmpstore", GuidText);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Pattern = GetPositionalArg(Package, 1);

  // The flag checks above rule out -d together with -s or -l, so replacing Mode below loses no
  // delete request.
  DMPSTORE_MODE Mode = GetFlagPresent(Package, u"-d") ? DmpStoreDelete : DmpStoreDisplay;
  SHELL_FILE_HANDLE File = nullptr;
  const CHAR16 *FileName = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (GetFlagPresent(Package, u"-s")) {
    FileName = GetFlagValue(Package, u"-s");
    if (FileName == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"dmpstore", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    Result = OpenSaveFile(FileName, &File);
    Mode = DmpStoreSave;
  } else if (GetFlagPresent(Package, u"-l")) {
    FileName = GetFlagValue(Package, u"-l");
    if (FileName == NULL) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"dmpstore", u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    Result = OpenLoadFile(FileName, &File);
    Mode = DmpStoreLoad;
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Mode == DmpStoreSave) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_SAVE, gShellDebug1HiiHandle, FileName);
  } else if (Mode == DmpStoreLoad) {
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_LOAD, gShellDebug1HiiHandle, FileName);
  }
  Result = ProcessVariableRequest(Pattern, Guid, Mode, File, GetFlagPresent(Package, u"-sfo"));
  // A save that missed a variable is not kept: its whole records would load as a full save.
  if (Mode == DmpStoreSave && Result != SHELL_SUCCESS && Result != SHELL_NOT_FOUND) {
    const EFI_STATUS Removed = RemoveShellFile(&File);
    // The handle was given up with the removal. Clearing it keeps the close below from using it
    // again.
    File = nullptr;
    PrintHiiMessage(-1, -1, nullptr, STR_DMPSTORE_SAVE_FAIL, gShellDebug1HiiHandle, u"dmpstore", FileName);
    if (Removed != EFI_SUCCESS) {
      PrintHiiMessage(-1, -1, nullptr, STR_GEN_FILE_DELETE_FAIL, gShellDebug1HiiHandle, u"dmpstore", FileName);
    }
  }
  if (File != NULL) {
    CloseShellFile(&File);
  }
  // Still the status of the walk: a failed removal is only printed.
  return Result;
}

} // namespace

SHELL_STATUS EFIAPI DmpStoreCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS Status = InitShellAccess();
  ASSERT_EFI_ERROR(Status);
  Status = EnsureCollation();
  ASSERT_EFI_ERROR(Status);

  LIST_LINK *Package = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // On FALSE, Result already holds what the command must return, and no package is freed here.
  if (!Debug1ParseLine(u"dmpstore", mDmpStoreParams, &Package, &Result)) {
    return Result;
  }
  Result = RunDmpStore(Package);
  FreeParsedLine(Package);
  return Result;
}

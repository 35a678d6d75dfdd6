// Load options: the Driver####, SysPrep####, Boot#### and PlatformRecovery####
// variables, their order variables, free numbers and the image-type check.
#include <Library/UefiBootManagerLib.h>

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableWriteLock.h>

namespace {

// Keeps load options as UEFI global variables and converts between the packed variable and
// BOOT_MGR_LOAD_OPTION. Driver, SysPrep and Boot options are found through an order variable
// holding their numbers, so adding or deleting one touches two variables: the number enters the
// order before the option is written, and leaves it before the option is erased. Recovery options
// have no order and are gathered by walking the variable names. An option's stored bytes pass
// BootMgrValidateOption before they are unpacked into pool copies, which BootMgrFreeOption
// releases. The image check stands apart and reads only PE header fields.
constexpr const CHAR16 *kOptionPrefix[LoadOptionTypeMax] = {u"Driver", u"SysPrep", u"Boot", u"PlatformRecovery"};
// Indexed by option type like the prefixes. The NULL marks recovery options, so IsOrderedType must
// hold before an entry is used as a name.
constexpr const CHAR16 *kOrderName[LoadOptionTypeMax] = {u"DriverOrder", u"SysPrepOrder", u"BootOrder", nullptr};

constexpr UINT32 kOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without EFI_VARIABLE_NON_VOLATILE a recovery option is gone after a reset.
constexpr UINT32 kRecoveryAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Attributes (4), FilePathListLength (2), then the description.
constexpr UINTN kDescriptionOffset = 6;
// "PlatformRecovery" plus four digits and the terminator.
constexpr UINTN kOptionNameLength = 21;
constexpr UINTN kOptionNumberDigits = 4;

// PE/COFF image check.
constexpr UINTN kDosHeaderSize = 64;
constexpr UINTN kNewHeaderOffsetField = 0x3C;
constexpr UINTN kPeHeaderMinimum = 0x108;
constexpr UINT16 kDosSignature = 0x5A4D;
constexpr UINT32 kPeSignature = 0x4550;
constexpr UINTN kOptionalMagicOffset = 24;
// Counted from the PE signature: 24 bytes to the optional header and 68 into it. PE32 and PE32+
// both keep the subsystem there, so one offset does for either magic.
constexpr UINTN kSubsystemOffset = 92;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;

BOOLEAN IsOrderedType(BOOT_MGR_OPTION_TYPE LoadOptionType)
{
  return LoadOptionType == LoadOptionTypeDriver || LoadOptionType == LoadOptionTypeSysPrep ||
         LoadOptionType == LoadOptionTypeBoot;
}

VOID FormOptionName(CHAR16 (&Name)[kOptionNameLength], BOOT_MGR_OPTION_TYPE LoadOptionType, UINTN OptionNumber)
{
  UnicodeFormat(Name, sizeof(Name), u"%s%04x", kOptionPrefix[LoadOptionType], OptionNumber);
}

} // namespace

// The size check demands room for the longest name whatever the type: 21 characters, 42 bytes,
// even for a Boot#### name that needs 9 characters with its terminator.
EFI_STATUS EFIAPI BootMgrOptionVariableName(BOOT_MGR_OPTION_TYPE LoadOptionType, UINTN OptionNumber, CHAR16 *Name,
                                            UINTN NameSize)
{
  if (Name == NULL || (UINTN)LoadOptionType >= LoadOptionTypeMax || OptionNumber >= LOAD_OPTION_NUMBER_UNASSIGNED ||
      NameSize < kOptionNameLength * sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  UnicodeFormat(Name, NameSize, u"%s%04x", kOptionPrefix[LoadOptionType], OptionNumber);
  return EFI_SUCCESS;
}

namespace {

// The order variable as a pool array of numbers; an absent order is empty (NULL, 0).
EFI_STATUS ReadOrder(const CHAR16 *OrderName, UINT16 **Order, UINTN *Count)
{
  VOID *Data = nullptr;
  UINTN Size = 0;
  *Order = nullptr;
  *Count = 0;
  EFI_STATUS Status = ReadGlobalVariableCopy(OrderName, &Data, &Size);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ASSERT((Data == NULL && Size == 0) || (Data != NULL && Size != 0));
  *Order = static_cast<UINT16 *>(Data);
  *Count = Size / sizeof(UINT16);
  return EFI_SUCCESS;
}

BOOLEAN OrderHolds(const UINT16 *Order, UINTN Count, UINTN OptionNumber)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (LoadUnaligned16(&Order[Index]) == OptionNumber) {
      return TRUE;
    }
  }
  return FALSE;
}

// EFI_SUCCESS when a variable of that name exists, EFI_NOT_FOUND when none does.
EFI_STATUS OptionVariableExists(BOOT_MGR_OPTION_TYPE LoadOptionType, UINTN OptionNumber)
{
  CHAR16 Name[kOptionNameLength];
  FormOptionName(Name, LoadOptionType, OptionNumber);
  // Size 0 asks for existence only: a variable that is there answers EFI_BUFFER_TOO_SMALL and no
  // data is copied. Other errors are passed on, so that a caller can tell a failed lookup from a
  // free name.
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return Status;
}

VOID LockRecoveryVariable(const CHAR16 *Name)
{
  VARIABLE_WRITE_LOCK_PROTOCOL *WriteLock = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gVariableWriteLockProtocolGuid, nullptr, reinterpret_cast<VOID **>(&WriteLock)))) {
    return;
  }
  EFI_STATUS Status = WriteLock->RequestToLock(WriteLock, Name, &gEfiGlobalVariableGuid);
  ASSERT_EFI_ERROR(Status);
}

} // namespace

// Uppercase only: A gives 10 but a gives -1, so Boot000a is not taken as an option name.
INTN EFIAPI BootMgrHexDigitValue(CHAR16 Char)
{
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return -1;
}

// Splits the name into a prefix and its last four characters; the prefix must equal a table entry
// in full. Boot0012 gives Boot and 0x12, which is 18. BootOrder fails because its prefix would be
// BootO, and BootNext passes the prefix test but fails on the digit N. Outputs are written only on
// success, and either may be NULL.
BOOLEAN EFIAPI BootMgrParseOptionName(const CHAR16 *Name, BOOT_MGR_OPTION_TYPE *LoadOptionType, UINT16 *OptionNumber)
{
  if (Name == NULL) {
    return FALSE;
  }
  UINTN Length = StrLen(Name);
  if (Length <= kOptionNumberDigits) {
    return FALSE;
  }
  UINTN PrefixLength = Length - kOptionNumberDigits;
  UINTN Type = 0;
  for (; Type < LoadOptionTypeMax; Type++) {
    if (StrLen(kOptionPrefix[Type]) == PrefixLength && StrCompareN(Name, kOptionPrefix[Type], PrefixLength) == 0) {
      break;
    }
  }
  if (Type == LoadOptionTypeMax) {
    return FALSE;
  }
  UINT16 Number = 0;
  for (UINTN Index = PrefixLength; Index < Length; Index++) {
    INTN Digit = BootMgrHexDigitValue(Name[Index]);
    if (Digit == -1) {
      return FALSE;
    }
    Number = static_cast<UINT16>(Number * 16 + Digit);
  }
  if (LoadOptionType != NULL) {
    *LoadOptionType = static_cast<BOOT_MGR_OPTION_TYPE>(Type);
  }
  if (OptionNumber != NULL) {
    *OptionNumber = Number;
  }
  return TRUE;
}

// Size in bytes including the terminator, or 0 when none lies wholly within MaxSize. A
// two-character string has its terminator at offset 4: a bound of 6 gives 6, a bound of 5 gives 0.
UINTN EFIAPI BootMgrStrSizeBounded(const CHAR16 *String, UINTN MaxSize)
{
  ASSERT(String != NULL && MaxSize != 0);
  ASSERT(((UINTN)String & (sizeof(CHAR16) - 1)) == 0);
  if (String == NULL) {
    return 0;
  }
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= MaxSize; Offset += sizeof(CHAR16)) {
    if (String[Offset / sizeof(CHAR16)] == u'\0') {
      return Offset + sizeof(CHAR16);
    }
  }
  return 0;
}

// Adds up node sizes through the end node that closes the whole path; 0 means malformed or cut
// off. A 12-byte node and the 4-byte end node give 16 under a bound of 16, but 0 under 15, since
// after the first node Total is 12 and exceeds 15 - 4 = 11.
UINTN EFIAPI BootMgrDevicePathSizeBounded(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize)
{
  if (DevicePath == NULL) {
    return 0;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(DevicePath);
  UINTN Total = 0;
  while (TRUE) {
    // The node's header must lie within the bound before it is read.
    if (MaxSize < END_DEVICE_PATH_LENGTH || Total > MaxSize - END_DEVICE_PATH_LENGTH) {
      return 0;
    }
    const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Total);
    UINTN NodeSize = DevicePathNodeSize(Node);
    // A node shorter than its own header would put the next header inside this one.
    if (NodeSize < END_DEVICE_PATH_LENGTH || NodeSize > MaxSize - Total) {
      return 0;
    }
    // NodeSize is at least the header's 4 bytes here, so Total grows on each pass and the loop
    // ends.
    Total += NodeSize;
    if (IsDevicePathEnd(Node)) {
      return Total;
    }
  }
}

// Requires the fixed header, a terminated description, and a file path area that fits and starts
// with a well-formed path. The description is measured first because its size fixes where the path
// begins. With a 6-byte description and FilePathListLength 20, at least 6 + 6 + 20 = 32 bytes are
// needed; anything after that is optional data.
BOOLEAN EFIAPI BootMgrValidateOption(const UINT8 *Variable, UINTN VariableSize)
{
  if (Variable == NULL || VariableSize <= kDescriptionOffset) {
    return FALSE;
  }
  UINT16 FilePathListLength = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Variable + 4));
  UINTN DescriptionSize = BootMgrStrSizeBounded(reinterpret_cast<const CHAR16 *>(Variable + kDescriptionOffset),
                                                VariableSize - kDescriptionOffset);
  if (FilePathListLength == 0 || DescriptionSize == 0) {
    return FALSE;
  }
  if (kDescriptionOffset + DescriptionSize + FilePathListLength > VariableSize) {
    return FALSE;
  }
  const auto *FilePath =
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Variable + kDescriptionOffset + DescriptionSize);
  return BootMgrDevicePathSizeBounded(FilePath, FilePathListLength) != 0;
}

// Makes Option the owner of pool copies, so the caller keeps its arguments. Previous contents are
// overwritten without being freed; an option in use has to go through BootMgrFreeOption first.
EFI_STATUS EFIAPI BootMgrInitOption(BOOT_MGR_LOAD_OPTION *Option, UINTN OptionNumber,
                                    BOOT_MGR_OPTION_TYPE LoadOptionType, UINT32 Attributes, const CHAR16 *Description,
                                    const EFI_DEVICE_PATH_PROTOCOL *FilePath, const UINT8 *OptionalData,
                                    UINT32 OptionalDataLength)
{
  if (Option == NULL || Description == NULL || FilePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((OptionalData == NULL) != (OptionalDataLength == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (static_cast<UINT32>(LoadOptionType) >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN PathSize = DevicePathByteSize(FilePath);
  if (PathSize == 0) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroBuffer(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->LoadOptionType = LoadOptionType;
  Option->Attributes = Attributes;
  Option->Description = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Description), Description));
  Option->FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(PathSize, FilePath));
  if (OptionalData != NULL) {
    Option->OptionalData = static_cast<UINT8 *>(PoolAllocCopy(OptionalDataLength, OptionalData));
    Option->OptionalDataLength = OptionalDataLength;
  }
  if (Option->Description == NULL || Option->FilePath == NULL ||
      (OptionalData != NULL && Option->OptionalData == NULL)) {
    // Releases whichever copies succeeded; the zeroing after it clears the dangling pointers, so
    // that a later BootMgrFreeOption finds nothing to free twice.
    BootMgrFreeOption(Option);
    ZeroBuffer(Option, sizeof(*Option));
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Frees what the option points to, not the structure itself, and leaves the old pointers in place.
// The option must not be used or freed again until BootMgrInitOption has refilled it.
EFI_STATUS EFIAPI BootMgrFreeOption(BOOT_MGR_LOAD_OPTION *Option)
{
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Option->Description != NULL) {
    PoolFree(Option->Description);
  }
  if (Option->FilePath != NULL) {
    PoolFree(Option->FilePath);
  }
  if (Option->OptionalData != NULL) {
    PoolFree(Option->OptionalData);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootMgrFreeOptions(BOOT_MGR_LOAD_OPTION *Options, UINTN Count)
{
  if (Options == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    BootMgrFreeOption(&Options[Index]);
  }
  PoolFree(Options);
  return EFI_SUCCESS;
}

// EFI_NOT_FOUND and EFI_INVALID_PARAMETER tell a missing variable from a malformed one.
// BootMgrGetOptions deletes options on either status, so no passing failure may be reported as one
// of them.
EFI_STATUS EFIAPI BootMgrReadOptionVariableEx(const CHAR16 *Name, const EFI_GUID *VendorGuid,
                                              BOOT_MGR_LOAD_OPTION *Option)
{
  BOOT_MGR_OPTION_TYPE LoadOptionType;
  UINT16 OptionNumber;
  if (Name == NULL || VendorGuid == NULL || Option == NULL ||
      !BootMgrParseOptionName(Name, &LoadOptionType, &OptionNumber)) {
    return EFI_INVALID_PARAMETER;
  }

  VOID *Data = nullptr;
  UINTN Size = 0;
  // A missing variable reads as EFI_NOT_FOUND; any other failure (no pool for the copy,
  // a device error) is passed on, so that callers never take it for bad content.
  EFI_STATUS Status = ReadVariableCopy(Name, VendorGuid, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Data == NULL) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Variable = static_cast<const UINT8 *>(Data);
  if (!BootMgrValidateOption(Variable, Size)) {
    PoolFree(Data);
    return EFI_INVALID_PARAMETER;
  }

  UINT32 Attributes = LoadUnaligned32(reinterpret_cast<const UINT32 *>(Variable));
  UINT16 FilePathListLength = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Variable + 4));
  const auto *Description = reinterpret_cast<const CHAR16 *>(Variable + kDescriptionOffset);
  // StrSize has no bound of its own; validation has already found the terminator inside the data.
  UINTN DescriptionSize = StrSize(Description);
  const auto *FilePath =
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Variable + kDescriptionOffset + DescriptionSize);
  UINTN OptionalOffset = kDescriptionOffset + DescriptionSize + FilePathListLength;
  // Cannot wrap, because validation made sure that OptionalOffset is at most Size. For a 40-byte
  // variable with a 6-byte description and a 20-byte path list the offset is 32 and 8 bytes
  // remain.
  UINTN OptionalDataLength = Size - OptionalOffset;
  // BootMgrInitOption refuses a pointer with length 0, so an empty remainder becomes NULL.
  const UINT8 *OptionalData = OptionalDataLength == 0 ? nullptr : Variable + OptionalOffset;
  if (OptionalDataLength > MAX_UINT32) {
    PoolFree(Data);
    return EFI_INVALID_PARAMETER;
  }

  Status = BootMgrInitOption(Option, OptionNumber, LoadOptionType, Attributes, Description, FilePath, OptionalData,
                             static_cast<UINT32>(OptionalDataLength));
  PoolFree(Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Comes after BootMgrInitOption, which zeroes the whole structure.
  AssignGuid(&Option->VendorGuid, VendorGuid);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootMgrReadOptionVariable(const CHAR16 *Name, BOOT_MGR_LOAD_OPTION *Option)
{
  return BootMgrReadOptionVariableEx(Name, &gEfiGlobalVariableGuid, Option);
}

// Packs the option in the layout BootMgrReadOptionVariableEx takes apart: attributes, path length,
// description, path, optional data, with no padding between them. The order variable is not
// touched; BootMgrAddOptionVariable sees to that.
EFI_STATUS EFIAPI BootMgrWriteOptionVariable(const BOOT_MGR_LOAD_OPTION *Option)
{
  if (Option == NULL || Option->OptionNumber >= LOAD_OPTION_NUMBER_UNASSIGNED || Option->FilePath == NULL ||
      static_cast<UINT32>(Option->LoadOptionType) >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Option->OptionalData == NULL) != (Option->OptionalDataLength == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // FilePathListLength is 16 bits, and a malformed path has no size to store.
  UINTN PathSize = DevicePathByteSize(Option->FilePath);
  if (PathSize == 0 || PathSize > MAX_UINT16) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Description = Option->Description != NULL ? Option->Description : u"";
  UINTN DescriptionSize = StrSize(Description);
  UINTN VariableSize = kDescriptionOffset + DescriptionSize + PathSize + Option->OptionalDataLength;
  UINT8 *Variable = static_cast<UINT8 *>(PoolAlloc(VariableSize));
  if (Variable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  StoreUnaligned32(reinterpret_cast<UINT32 *>(Variable), Option->Attributes);
  StoreUnaligned16(reinterpret_cast<UINT16 *>(Variable + 4), static_cast<UINT16>(PathSize));
  CopyBuffer(Variable + kDescriptionOffset, Description, DescriptionSize);
  CopyBuffer(Variable + kDescriptionOffset + DescriptionSize, Option->FilePath, PathSize);
  if (Option->OptionalDataLength != 0) {
    CopyBuffer(Variable + kDescriptionOffset + DescriptionSize + PathSize, Option->OptionalData,
               Option->OptionalDataLength);
  }

  CHAR16 Name[kOptionNameLength];
  FormOptionName(Name, Option->LoadOptionType, Option->OptionNumber);
  UINT32 Attributes = kOptionAttributes;
  if (Option->LoadOptionType == LoadOptionTypeRecovery) {
    LockRecoveryVariable(Name);
    Attributes = kRecoveryAttributes;
  }
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, Attributes, VariableSize, Variable);
  PoolFree(Variable);
  return Status;
}

// Finds the lowest number that can be handed out. Nothing is reserved, so a second call before the
// option is stored can return the same one. With order 0, 1, 3, BootNext 2 and no variable
// Boot0004 the answer is 4.
EFI_STATUS EFIAPI BootMgrFreeOptionNumber(BOOT_MGR_OPTION_TYPE LoadOptionType, UINT16 *OptionNumber)
{
  ASSERT(IsOrderedType(LoadOptionType));
  ASSERT(OptionNumber != NULL);
  if (!IsOrderedType(LoadOptionType) || OptionNumber == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = ReadOrder(kOrderName[LoadOptionType], &Order, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 *BootNext = nullptr;
  UINTN BootNextSize = 0;
  if (LoadOptionType == LoadOptionTypeBoot) {
    // BootNext names Boot options only. Its number is avoided even if that option does not exist,
    // or the new option would be started by a BootNext that was set for another.
    Status = ReadGlobalVariableCopy(u"BootNext", reinterpret_cast<VOID **>(&BootNext), &BootNextSize);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      if (Order != NULL) {
        PoolFree(Order);
      }
      return Status;
    }
  }
  BOOLEAN HasBootNext = BootNext != NULL && BootNextSize >= sizeof(UINT16);

  // Neither ordered nor BootNext, and no variable of that name: an option variable that
  // no order names (one an operating-system tool wrote) is never overwritten.
  Status = EFI_OUT_OF_RESOURCES;
  // If each number turns out to be taken, the loop runs out and EFI_OUT_OF_RESOURCES stands.
  for (UINTN Candidate = 0; Candidate < LOAD_OPTION_NUMBER_UNASSIGNED; Candidate++) {
    if (OrderHolds(Order, Count, Candidate) || (HasBootNext && LoadUnaligned16(BootNext) == Candidate)) {
      continue;
    }
    EFI_STATUS Exists = OptionVariableExists(LoadOptionType, Candidate);
    if (Exists == EFI_SUCCESS) {
      continue;
    }
    if (Exists == EFI_NOT_FOUND) {
      *OptionNumber = static_cast<UINT16>(Candidate);
      Status = EFI_SUCCESS;
    } else {
      // A failed lookup does not prove the number free, so its status ends the search and is
      // returned.
      Status = Exists;
    }
    break;
  }
  if (Order != NULL) {
    PoolFree(Order);
  }
  if (BootNext != NULL) {
    PoolFree(BootNext);
  }
  return Status;
}

// Builds the new list in a fresh array and stores it with one SetVariable call. Inserting 7 at
// position 1 of 1, 2, 3 gives 1, 7, 2, 3; a Position beyond the end appends.
EFI_STATUS EFIAPI BootMgrInsertInOrder(const CHAR16 *OrderVariableName, UINT16 OptionNumber, UINTN Position)
{
  if (OrderVariableName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 *Order = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = ReadOrder(OrderVariableName, &Order, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A number already listed is not entered twice. A hit also proves that Order is not NULL, so it
  // is freed without a test.
  if (OrderHolds(Order, Count, OptionNumber)) {
    PoolFree(Order);
    return EFI_ALREADY_STARTED;
  }
  if (Position > Count) {
    Position = Count;
  }
  UINT16 *NewOrder = static_cast<UINT16 *>(PoolAlloc((Count + 1) * sizeof(UINT16)));
  if (NewOrder == NULL) {
    if (Order != NULL) {
      PoolFree(Order);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // With no order yet, Count and Position are both 0: neither copy runs and the NULL Order is not
  // read.
  if (Position != 0) {
    CopyBuffer(NewOrder, Order, Position * sizeof(UINT16));
  }
  NewOrder[Position] = OptionNumber;
  if (Count != Position) {
    CopyBuffer(&NewOrder[Position + 1], &Order[Position], (Count - Position) * sizeof(UINT16));
  }
  Status = gRT->SetVariable(OrderVariableName, &gEfiGlobalVariableGuid, kOptionAttributes, (Count + 1) * sizeof(UINT16),
                            NewOrder);
  PoolFree(NewOrder);
  if (Order != NULL) {
    PoolFree(Order);
  }
  return Status;
}

// Gives the option a number if it has none, enters it in the order and then writes the option. A
// number already in the order returns EFI_ALREADY_STARTED with the option variable untouched;
// changing such an option is a matter for BootMgrWriteOptionVariable.
EFI_STATUS EFIAPI BootMgrAddOptionVariable(BOOT_MGR_LOAD_OPTION *Option, UINTN Position)
{
  if (Option == NULL || !IsOrderedType(Option->LoadOptionType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 OptionNumber = 0;
    EFI_STATUS Status = BootMgrFreeOptionNumber(Option->LoadOptionType, &OptionNumber);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Option->OptionNumber = OptionNumber;
  } else if (Option->OptionNumber > LOAD_OPTION_NUMBER_UNASSIGNED) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status =
      BootMgrInsertInOrder(kOrderName[Option->LoadOptionType], static_cast<UINT16>(Option->OptionNumber), Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BootMgrWriteOptionVariable(Option);
  if (EFI_ERROR(Status)) {
    // Takes the number out of the order again, so that a failed write leaves no entry for an
    // option that was not stored. The caller gets the status of the write, not of this cleanup.
    BootMgrDeleteOptionVariable(Option->OptionNumber, Option->LoadOptionType);
  }
  return Status;
}

// The result speaks for the option variable alone: a number that was listed but had no variable is
// still removed from the order, and the call yields EFI_NOT_FOUND.
EFI_STATUS EFIAPI BootMgrDeleteOptionVariable(UINTN OptionNumber, BOOT_MGR_OPTION_TYPE LoadOptionType)
{
  if (OptionNumber >= LOAD_OPTION_NUMBER_UNASSIGNED || static_cast<UINT32>(LoadOptionType) >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsOrderedType(LoadOptionType)) {
    UINT16 *Order = nullptr;
    UINTN Count = 0;
    if (!EFI_ERROR(ReadOrder(kOrderName[LoadOptionType], &Order, &Count))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        if (LoadUnaligned16(&Order[Index]) != OptionNumber) {
          continue;
        }
        // Closes the gap inside the same array: deleting 2 from 1, 2, 3 moves 3 down and two
        // numbers are written. Source and target overlap, which CopyBuffer has to handle. For the
        // last number left the size becomes 0, and SetVariable then deletes the order itself.
        CopyBuffer(&Order[Index], &Order[Index + 1], (Count - Index - 1) * sizeof(UINT16));
        gRT->SetVariable(kOrderName[LoadOptionType], &gEfiGlobalVariableGuid, kOptionAttributes,
                         (Count - 1) * sizeof(UINT16), Order);
        break;
      }
      if (Order != NULL) {
        PoolFree(Order);
      }
    }
  }
  CHAR16 Name[kOptionNameLength];
  FormOptionName(Name, LoadOptionType, OptionNumber);
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
}

// Visits variables of any vendor, so a visitor filters by GUID itself. Name and Guid are also the
// position from which the walk continues: the visitor must leave them unchanged, and must copy a
// name it needs later because the buffer is reused.
VOID EFIAPI BootMgrForEachVariable(BOOT_MGR_VARIABLE_VISITOR Visitor, VOID *Context)
{
  UINTN BufferSize = sizeof(CHAR16);
  // An empty name starts the walk, so the first character has to be zero; Guid needs no value for
  // that first call.
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocZeroed(BufferSize));
  ASSERT(Name != NULL);
  if (Name == NULL) {
    return;
  }
  EFI_GUID Guid;
  while (TRUE) {
    UINTN NameSize = BufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The old name has to survive the move, since the repeated call continues from it. If no
      // larger block can be had, Name is still the old one and is freed below.
      CHAR16 *Larger = static_cast<CHAR16 *>(PoolRealloc(BufferSize, NameSize, Name));
      ASSERT(Larger != NULL);
      if (Larger == NULL) {
        break;
      }
      Name = Larger;
      BufferSize = NameSize;
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    // Repeating a call that failed otherwise would never end.
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      break;
    }
    Visitor(Name, &Guid, Context);
  }
  PoolFree(Name);
}

// Visitor for BootMgrForEachVariable that keeps Scan sorted by ascending number, since variable
// names arrive in no set order. With 0, 2, 5 held and 3 arriving, Insert stops at index 2 and 5
// moves up. An option that cannot be read is left out.
VOID EFIAPI BootMgrCollectRecoveryOption(const CHAR16 *Name, const EFI_GUID *Guid, VOID *Context)
{
  auto *Scan = static_cast<BOOT_MGR_OPTION_SCAN *>(Context);
  BOOT_MGR_OPTION_TYPE LoadOptionType;
  if (Scan == NULL || Name == NULL || Guid == NULL || !CompareGuid(Guid, Scan->Guid) ||
      Scan->LoadOptionType != LoadOptionTypeRecovery || !BootMgrParseOptionName(Name, &LoadOptionType, nullptr) ||
      LoadOptionType != LoadOptionTypeRecovery) {
    return;
  }
  BOOT_MGR_LOAD_OPTION Option;
  if (EFI_ERROR(BootMgrReadOptionVariableEx(Name, Guid, &Option))) {
    return;
  }
  UINTN Insert = 0;
  while (Insert < Scan->OptionCount && Scan->Options[Insert].OptionNumber <= Option.OptionNumber) {
    Insert++;
  }
  UINTN OldSize = Scan->OptionCount * sizeof(BOOT_MGR_LOAD_OPTION);
  auto *Options = static_cast<BOOT_MGR_LOAD_OPTION *>(
      Scan->Options == NULL ? PoolAlloc(OldSize + sizeof(BOOT_MGR_LOAD_OPTION))
                            : PoolRealloc(OldSize, OldSize + sizeof(BOOT_MGR_LOAD_OPTION), Scan->Options));
  ASSERT(Options != NULL);
  if (Options == NULL) {
    BootMgrFreeOption(&Option);
    return;
  }
  CopyBuffer(&Options[Insert + 1], &Options[Insert], (Scan->OptionCount - Insert) * sizeof(BOOT_MGR_LOAD_OPTION));
  // A plain byte copy hands the pool pointers over to the array, so the local Option must not be
  // freed after it.
  CopyBuffer(&Options[Insert], &Option, sizeof(Option));
  Scan->Options = Options;
  Scan->OptionCount++;
}

// Returns an array for BootMgrFreeOptions, in the stored order for the ordered types and by number
// for recovery options. NULL with count 0 stands for no options as well as for a failure. Reading
// has a side effect: an ordered option that is missing or malformed is deleted along with its
// place in the order.
BOOT_MGR_LOAD_OPTION *EFIAPI BootMgrGetOptions(UINTN *Count, BOOT_MGR_OPTION_TYPE LoadOptionType)
{
  if (Count == NULL) {
    return nullptr;
  }
  *Count = 0;
  if (LoadOptionType == LoadOptionTypeRecovery) {
    BOOT_MGR_OPTION_SCAN Scan = {LoadOptionTypeRecovery, &gEfiGlobalVariableGuid, nullptr, 0};
    BootMgrForEachVariable(BootMgrCollectRecoveryOption, &Scan);
    *Count = Scan.OptionCount;
    return Scan.Options;
  }
  if (!IsOrderedType(LoadOptionType)) {
    return nullptr;
  }
  UINT16 *Order = nullptr;
  UINTN OrderCount = 0;
  if (EFI_ERROR(ReadOrder(kOrderName[LoadOptionType], &Order, &OrderCount)) || Order == NULL) {
    return nullptr;
  }
  if (OrderCount == 0) {
    PoolFree(Order);
    return nullptr;
  }
  auto *Options = static_cast<BOOT_MGR_LOAD_OPTION *>(PoolAlloc(OrderCount * sizeof(BOOT_MGR_LOAD_OPTION)));
  if (Options == NULL) {
    PoolFree(Order);
    return nullptr;
  }
  UINTN Filled = 0;
  for (UINTN Index = 0; Index < OrderCount; Index++) {
    UINT16 OptionNumber = LoadUnaligned16(&Order[Index]);
    CHAR16 Name[kOptionNameLength];
    FormOptionName(Name, LoadOptionType, OptionNumber);
    // Reads into the next free slot; a failure leaves Filled alone, so the next option reuses the
    // slot and the array has no gaps.
    EFI_STATUS Status = BootMgrReadOptionVariable(Name, &Options[Filled]);
    if (!EFI_ERROR(Status)) {
      ASSERT(Options[Filled].OptionNumber == OptionNumber);
      Filled++;
      continue;
    }
    // Only a missing or malformed option loses its place; a failure to read it (no pool,
    // a device error) leaves the user's option as it is.
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
      DEBUG((DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!", Name));
      // Shortens the stored order while the loop goes on over its own copy, so Index and
      // OrderCount stay valid.
      BootMgrDeleteOptionVariable(OptionNumber, LoadOptionType);
    }
  }
  PoolFree(Order);
  if (Filled == 0) {
    PoolFree(Options);
    return nullptr;
  }
  if (Filled < OrderCount) {
    auto *Shrunk = static_cast<BOOT_MGR_LOAD_OPTION *>(
        PoolRealloc(OrderCount * sizeof(BOOT_MGR_LOAD_OPTION), Filled * sizeof(BOOT_MGR_LOAD_OPTION), Options));
    // Keeping the larger block is harmless when the smaller one cannot be had.
    if (Shrunk != NULL) {
      Options = Shrunk;
    }
  }
  *Count = Filled;
  return Options;
}

// Looks for an option with the same content and returns its index, or MAX_UINTN for none. Number
// and vendor GUID are not compared, so a copy stored under another number is found; an option
// without a description matches nothing.
UINTN EFIAPI BootMgrFindOption(const BOOT_MGR_LOAD_OPTION *Key, const BOOT_MGR_LOAD_OPTION *Options, UINTN Count)
{
  if (Key == NULL || Options == NULL) {
    return MAX_UINTN;
  }
  UINTN KeyPathSize = DevicePathByteSize(Key->FilePath);
  for (UINTN Index = 0; Index < Count; Index++) {
    const BOOT_MGR_LOAD_OPTION &Option = Options[Index];
    if (Option.LoadOptionType != Key->LoadOptionType || Option.Attributes != Key->Attributes) {
      continue;
    }
    if (Option.Description == NULL || Key->Description == NULL ||
        StrCompare(Option.Description, Key->Description) != 0) {
      continue;
    }
    // Equal sizes first, so the byte comparison never reads past the shorter path.
    if (KeyPathSize == 0 || DevicePathByteSize(Option.FilePath) != KeyPathSize ||
        CompareBuffer(Option.FilePath, Key->FilePath, KeyPathSize) != 0) {
      continue;
    }
    if (Option.OptionalDataLength != Key->OptionalDataLength ||
        (Key->OptionalDataLength != 0 &&
         CompareBuffer(Option.OptionalData, Key->OptionalData, Key->OptionalDataLength) != 0)) {
      continue;
    }
    return Index;
  }
  return MAX_UINTN;
}

// Decides from the headers alone whether the image's subsystem suits the option type: boot-service
// or runtime drivers for Driver####, applications for the other types. LoadOptionTypeMax works as
// a wildcard that accepts any subsystem once the headers hold up.
BOOLEAN EFIAPI BootMgrImageTypeMatches(BOOT_MGR_OPTION_TYPE LoadOptionType, const VOID *FileBuffer, UINTN FileSize)
{
  if (FileBuffer == NULL || FileSize < kDosHeaderSize) {
    return FALSE;
  }
  const UINT8 *File = static_cast<const UINT8 *>(FileBuffer);
  UINT64 NewHeader = LoadUnaligned32(reinterpret_cast<const UINT32 *>(File + kNewHeaderOffsetField));
  // NewHeader is widened to 64 bits, so adding the minimum to a 32-bit offset cannot wrap. In a
  // 0x200-byte file an offset of 0x80 passes with 0x188, while 0x100 fails with 0x208.
  if (NewHeader >= FileSize || NewHeader + kPeHeaderMinimum > FileSize) {
    return FALSE;
  }
  if (LoadUnaligned16(reinterpret_cast<const UINT16 *>(File)) != kDosSignature ||
      LoadUnaligned32(reinterpret_cast<const UINT32 *>(File + NewHeader)) != kPeSignature) {
    return FALSE;
  }
  UINT16 Magic = LoadUnaligned16(reinterpret_cast<const UINT16 *>(File + NewHeader + kOptionalMagicOffset));
  if (Magic != kPe32Magic && Magic != kPe32PlusMagic) {
    return FALSE;
  }
  UINT16 Subsystem = LoadUnaligned16(reinterpret_cast<const UINT16 *>(File + NewHeader + kSubsystemOffset));
  switch (LoadOptionType) {
  case LoadOptionTypeMax:
    return TRUE;
  case LoadOptionTypeDriver:
    return Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER ||
           Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  case LoadOptionTypeSysPrep:
  case LoadOptionTypeBoot:
  case LoadOptionTypeRecovery:
    return Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  }
  return FALSE;
}

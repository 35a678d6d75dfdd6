// The configuration database driver's entry and the members of its four protocols:
// values read and written by token number or by token space, set-callbacks, the SKU
// choice, enumeration of tokens and token spaces, and token information with names.
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FixedSettings.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/VariableWriteLock.h>

// The VPD region's base when the database gives none (a build setting).
FIXED_SETTING_DEFAULT(UINT32, PcdVpdBaseAddress, 0);

// Guards values, sizes and callback lists. Set-callbacks run while it is not held, so they may
// themselves read or set tokens.
TPL_LOCK mPcdDatabaseLock = TPL_LOCK_INIT(TPL_NOTIFY);
// 0 means no VPD region, and VPD tokens then read as null. It is set near the end of
// PcdDriverInit.
UINTN mVpdBaseAddress;

namespace {

EFI_HANDLE mPcdHandle;
VOID *mVariableLockRegistration;

UINT8 *DbBytes(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<UINT8 *>(Db);
}

UINT8 *StringTable(PCD_DB_HEADER *Db)
{
  // Name and string offsets count from the start of this table, unlike the offsets in token
  // encodings, which count from the start of the database.
  return DbBytes(Db) + Db->StringsOffset;
}

const EFI_GUID *GuidTable(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<const EFI_GUID *>(DbBytes(Db) + Db->GuidsOffset);
}

const PCD_EX_MAP_ENTRY *ExMapTable(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<const PCD_EX_MAP_ENTRY *>(DbBytes(Db) + Db->ExMapOffset);
}

BOOLEAN IsValidToken(UINTN TokenNumber)
{
  // Also catches token spaces that were not found, for which PcdExTokenToToken returns 0.
  return TokenNumber != 0 && TokenNumber <= mPcdTotalTokenCount;
}

BOOLEAN InPeiDatabase(UINTN TokenNumber)
{
  return TokenNumber <= mPeiLocalTokenCount;
}

UINT32 EncodingOf(UINTN TokenNumber)
{
  // The number must have passed IsValidToken: 0 would index before the token table.
  return PcdTokenEncoding(InPeiDatabase(TokenNumber), TokenNumber);
}

// The bytes a token owns: its width, or a buffer's maximum.
UINTN OwnSize(UINTN TokenNumber)
{
  const UINT32 Bits = PcdSizeBits(EncodingOf(TokenNumber));
  if (Bits != 0) {
    return Bits;
  }
  UINTN MaxSize = 0;
  // The maximum is wanted here, so the returned current size is dropped. DxePcdGetSize does the
  // opposite.
  PcdBufferSizes(TokenNumber - 1, &MaxSize);
  return MaxSize;
}

// A typed read: only the token's own bytes are read, the rest of the result is 0.
UINT64 ReadValue(UINTN TokenNumber, UINTN Width)
{
  if (!IsValidToken(TokenNumber)) {
    return 0;
  }
  // A 32-bit read of a 2-byte token copies 2 bytes and leaves the upper half 0. An 8-bit read of a
  // 4-byte token takes its first byte, the lowest one on a little-endian machine.
  const UINTN Size = MIN(Width, OwnSize(TokenNumber));
  const VOID *Value = PcdFetchValue(TokenNumber, Size);
  UINT64 Result = 0;
  if (Value != nullptr) {
    // A byte copy works for values at any alignment.
    CopyBuffer(&Result, Value, Size);
  }
  return Result;
}

VOID RunSetCallbacks(const EFI_GUID *Guid, UINTN CallbackToken, UINTN TokenNumber, VOID *Data, UINTN Size)
{
  // TokenNumber selects the list, while CallbackToken is what the callback gets to see: the
  // extended number for a set by token space, the same number otherwise.
  LIST_LINK *Head = &mCallbackFnTable[TokenNumber - 1];
  // A callback may cancel itself: the next entry is taken before it runs.
  LIST_LINK *Node = GetFirstNode(Head);
  while (!IsHeadNode(Head, Node)) {
    LIST_LINK *Next = GetNodeAfter(Head, Node);
    BASE_CR(Node, PCD_CALLBACK_ENTRY, Link)->CallbackFn(Guid, CallbackToken, Data, Size);
    Node = Next;
  }
}

// The checks a set passes before anything runs: token, size and kind.
EFI_STATUS CheckStore(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer)
{
  if (!IsValidToken(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  // Null data is accepted together with size 0.
  if (Size == nullptr || (Data == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 LocalTokenNumber = EncodingOf(TokenNumber);
  if (IsBuffer) {
    // The size table only knows buffers.
    if (PcdSizeBits(LocalTokenNumber) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN MaxSize = 0;
    PcdBufferSizes(TokenNumber - 1, &MaxSize);
    // The caller learns the maximum through Size, for example 16 after trying 20.
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != DxePcdGetSize(TokenNumber)) {
    // A fixed set must match the token's size exactly, so a 32-bit value for a 2-byte token is
    // refused instead of being cut.
    return EFI_INVALID_PARAMETER;
  }
  switch (LocalTokenNumber & PCD_KIND_MASK) {
  case PCD_KIND_VPD:
    // VPD values can be read but not set.
    return EFI_INVALID_PARAMETER;
  case PCD_KIND_DATA:
    if (!IsBuffer && *Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  case PCD_KIND_STRING:
  case PCD_KIND_HII:
  case PCD_KIND_HII_STRING:
    return EFI_SUCCESS;
  default:
    return EFI_NOT_FOUND;
  }
}

// The store itself, under the database lock, after the checks and the callbacks.
EFI_STATUS WriteValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer)
{
  // Relies on CheckStore for a valid token and a size within the maximum, so it must not be called
  // without it.
  PCD_DB_HEADER *Db = PcdDatabaseOf(TokenNumber);
  const UINT32 LocalTokenNumber = EncodingOf(TokenNumber);
  UINT8 *Place = DbBytes(Db) + (LocalTokenNumber & PCD_OFFSET_MASK);
  EFI_STATUS Status = EFI_SUCCESS;
  // Each case leaves by break, so the one release at the end is reached on all paths.
  TplLockAcquire(&mPcdDatabaseLock);
  switch (LocalTokenNumber & PCD_KIND_MASK) {
  case PCD_KIND_HII:
  case PCD_KIND_HII_STRING: {
    // The new current size is recorded before the value is written. If it is refused, nothing is
    // written and Size holds the maximum.
    if (IsBuffer && !PcdSetBufferSize(TokenNumber - 1, Size)) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    // For these kinds the encoding leads to an entry that describes the variable, not to the
    // value.
    const auto *Entry = reinterpret_cast<const PCD_HII_VARIABLE_ENTRY *>(Place);
    const auto *Name = reinterpret_cast<const CHAR16 *>(StringTable(Db) + Entry->NameOffset);
    // The value goes to the variable alone. The copy in the database is brought up to date by the
    // next PcdFetchValue that reads the variable.
    Status = PcdWriteHiiVariable(&GuidTable(Db)[Entry->GuidIndex], Name, Entry->Attributes, Data, *Size, Entry->Offset);
    break;
  }
  case PCD_KIND_DATA:
    if (IsBuffer && !PcdSetBufferSize(TokenNumber - 1, Size)) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    CopyBuffer(Place, Data, *Size);
    break;
  case PCD_KIND_STRING: {
    if (!PcdSetBufferSize(TokenNumber - 1, Size)) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    // The place holds an offset into the string table. The new bytes overwrite the old ones there
    // and the offset stays, which works because the size is bounded by the token's maximum.
    UINT32 StringOffset;
    CopyBuffer(&StringOffset, Place, sizeof(StringOffset));
    CopyBuffer(StringTable(Db) + StringOffset, Data, *Size);
    break;
  }
  default:
    Status = EFI_NOT_FOUND;
    break;
  }
  TplLockRelease(&mPcdDatabaseLock);
  return Status;
}

// A set by token space: refused sets run no callback.
EFI_STATUS StoreByGuid(const EFI_GUID *Guid, UINTN ExTokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer)
{
  // An unknown space or number gives 0, which CheckStore turns into EFI_NOT_FOUND.
  const UINTN TokenNumber = PcdExTokenToToken(Guid, ExTokenNumber);
  EFI_STATUS Status = CheckStore(TokenNumber, Data, Size, IsBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Callbacks run before the write: they get the new value in Data, while a read of the token
  // still gives the old one. Data is the same memory that is stored next, so a change made by a
  // callback is stored too.
  RunSetCallbacks(Guid, ExTokenNumber, TokenNumber, Data, *Size);
  return WriteValue(TokenNumber, Data, Size, IsBuffer);
}

// The caller holds the lock and has validated the token, because the number indexes the table
// directly.
EFI_STATUS PcdAddSetCallback(UINTN TokenNumber, PCD_TOKEN_CALLBACK CallbackFn)
{
  LIST_LINK *Head = &mCallbackFnTable[TokenNumber - 1];
  for (LIST_LINK *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNodeAfter(Head, Node)) {
    if (BASE_CR(Node, PCD_CALLBACK_ENTRY, Link)->CallbackFn == CallbackFn) {
      // Registering the same function twice succeeds without a second entry, so it runs once per
      // set and one removal is enough.
      return EFI_SUCCESS;
    }
  }
  auto *Entry = static_cast<PCD_CALLBACK_ENTRY *>(PoolAlloc(sizeof(PCD_CALLBACK_ENTRY)));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->CallbackFn = CallbackFn;
  // New entries go to the tail, so callbacks run in the order of registration.
  InsertAtListTail(Head, &Entry->Link);
  return EFI_SUCCESS;
}

EFI_STATUS PcdRemoveSetCallback(UINTN TokenNumber, PCD_TOKEN_CALLBACK CallbackFn)
{
  LIST_LINK *Head = &mCallbackFnTable[TokenNumber - 1];
  for (LIST_LINK *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNodeAfter(Head, Node)) {
    auto *Entry = BASE_CR(Node, PCD_CALLBACK_ENTRY, Link);
    if (Entry->CallbackFn == CallbackFn) {
      // The entry leaves the list before its memory is freed, and the walk ends here because Node
      // is gone with it.
      UnlinkNode(Node);
      PoolFree(Entry);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// The distinct token spaces of one database's ex-map, in order of first appearance,
// appended to the list unless a space of the same value is there already.
VOID PcdDistinctTokenSpaces(PCD_DB_HEADER *Db, UINTN ExMapSize)
{
  const PCD_EX_MAP_ENTRY *ExMap = ExMapTable(Db);
  for (UINTN Index = 0; Index < ExMapSize / sizeof(PCD_EX_MAP_ENTRY); Index++) {
    const EFI_GUID *Space = &GuidTable(Db)[ExMap[Index].GuidIndex];
    BOOLEAN Listed = FALSE;
    for (UINTN Known = 0; Known < mTokenSpaceCount && !Listed; Known++) {
      // Compared by value, as each database has its own GUID table and the same space can sit at
      // two addresses.
      Listed = CompareGuid(mTokenSpaceList[Known], Space);
    }
    if (!Listed) {
      // AllocateTokenTables made room for one space per extended token of both databases, so the
      // index stays in range.
      mTokenSpaceList[mTokenSpaceCount++] = const_cast<EFI_GUID *>(Space);
    }
  }
}

// Information on an extended token of one database, or on its token space (number 0).
EFI_STATUS SpaceInfoIn(BOOLEAN InPei, const EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *Info)
{
  PCD_DB_HEADER *Db = InPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  const UINTN GuidTableSize = InPei ? mPeiGuidTableSize : mDxeGuidTableSize;
  const EFI_GUID *Match = FindGuidInBuffer(GuidTable(Db), GuidTableSize, Guid);
  if (Match == nullptr || Db->ExTokenCount == 0) {
    return EFI_NOT_FOUND;
  }
  // The ex-map names a space by its index in the GUID table, so the match is turned into an index.
  const UINTN GuidIndex = UINTN(Match - GuidTable(Db));
  const PCD_EX_MAP_ENTRY *ExMap = ExMapTable(Db);
  for (UINTN Index = 0; Index < Db->ExTokenCount; Index++) {
    if (ExMap[Index].GuidIndex != GuidIndex) {
      continue;
    }
    const UINTN TokenNumber = ExMap[Index].TokenNumber;
    // Number 0 asks about the space itself. The first token found in it supplies the space part of
    // the name, and type and size are fixed fillers.
    if (ExTokenNumber == 0) {
      Info->PcdType = EFI_PCD_TYPE_8;
      Info->PcdSize = 0;
      Info->PcdName = PcdComposeName(InPei, TokenNumber, TRUE);
      return EFI_SUCCESS;
    }
    if (ExMap[Index].ExTokenNumber == ExTokenNumber && IsValidToken(TokenNumber)) {
      Info->PcdSize = DxePcdGetSize(TokenNumber);
      Info->PcdType = PcdValueType(EncodingOf(TokenNumber));
      // The name is a pool buffer that passes to the caller, or null when the database has no
      // names.
      Info->PcdName = PcdComposeName(InPeiDatabase(TokenNumber), TokenNumber, FALSE);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PcdGetInfoWorker(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info)
{
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == nullptr) {
    // Number 0 without a space succeeds with no name, as there is no space to name.
    if (TokenNumber == 0) {
      Info->PcdType = EFI_PCD_TYPE_8;
      Info->PcdSize = 0;
      Info->PcdName = nullptr;
      return EFI_SUCCESS;
    }
    // Extended tokens are refused by plain number here; they are reached through their space.
    if (!PcdIsNonExtended(TokenNumber)) {
      return EFI_NOT_FOUND;
    }
    Info->PcdSize = DxePcdGetSize(TokenNumber);
    Info->PcdType = PcdValueType(EncodingOf(TokenNumber));
    Info->PcdName = PcdComposeName(InPeiDatabase(TokenNumber), TokenNumber, FALSE);
    return EFI_SUCCESS;
  }
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) {
    return EFI_NOT_FOUND;
  }
  // A PEI match wins, in line with PcdExTokenToToken. A failure falls through to the DXE map.
  if (!mPeiExMapTableEmpty && !EFI_ERROR(SpaceInfoIn(TRUE, Guid, TokenNumber, Info))) {
    return EFI_SUCCESS;
  }
  if (!mDxeExMapTableEmpty) {
    return SpaceInfoIn(FALSE, Guid, TokenNumber, Info);
  }
  return EFI_NOT_FOUND;
}

// Protocol members.

VOID EFIAPI DxePcdSelectSku(UINTN SkuId)
{
  PCD_DB_HEADER *Dxe = mPcdDatabase.DxeDb;
  DEBUG((DEBUG_INFO, "Knobstore - SkuId 0x%lx is to be set.\n", (UINT64)SkuId));
  if (SkuId == Dxe->CurrentSku) {
    DEBUG((DEBUG_INFO, "Knobstore - SkuId is same to current system Sku.\n"));
    return;
  }
  // Deltas are taken relative to SKU 0, so a second set on top of another SKU would leave a mix of
  // both. Hence the choice is open only while the current SKU is 0.
  if (Dxe->CurrentSku != 0) {
    DEBUG((DEBUG_ERROR, "Knobstore - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR, "Knobstore - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Dxe->CurrentSku, (UINT64)SkuId));
    return;
  }
  if (Dxe->SkusOffset != 0) {
    // The table is a 64-bit count followed by that many 64-bit ids.
    const UINT8 *Skus = DbBytes(Dxe) + Dxe->SkusOffset;
    UINT64 Count;
    CopyBuffer(&Count, Skus, sizeof(Count));
    // The count alone is not relied on: an id must also end inside the image. Index 0 needs
    // SkusOffset + 16 to be within ImageLength.
    for (UINT64 Index = 0; Index < Count && Dxe->SkusOffset + 8 + 8 * (Index + 1) <= Dxe->ImageLength; Index++) {
      UINT64 Sku;
      CopyBuffer(&Sku, Skus + 8 + 8 * Index, sizeof(Sku));
      if (Sku != SkuId) {
        continue;
      }
      DEBUG((DEBUG_INFO, "Knobstore - SkuId is found in SkuId table.\n"));
      // CurrentSku changes only after the deltas went in, so a failure here leaves the choice
      // open.
      if (!EFI_ERROR(PcdSelectSkuDeltas(SkuId, TRUE))) {
        Dxe->CurrentSku = SkuId;
        DEBUG((DEBUG_INFO, "Knobstore - Set current SKU Id to 0x%lx.\n", (UINT64)SkuId));
        return;
      }
    }
  }
  // Reached when there is no table, when the id is not listed, or when its deltas could not be
  // applied.
  DEBUG((DEBUG_ERROR, "Knobstore - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

UINT8 EFIAPI DxePcdTokenGet8(UINTN TokenNumber)
{
  // ReadValue returns 0 for an unknown token, so the typed reads cannot tell that case from a
  // stored 0.
  return UINT8(ReadValue(TokenNumber, 1));
}

UINT16 EFIAPI DxePcdTokenGet16(UINTN TokenNumber)
{
  return UINT16(ReadValue(TokenNumber, 2));
}

UINT32 EFIAPI DxePcdTokenGet32(UINTN TokenNumber)
{
  return UINT32(ReadValue(TokenNumber, 4));
}

UINT64 EFIAPI DxePcdTokenGet64(UINTN TokenNumber)
{
  return ReadValue(TokenNumber, 8);
}

VOID *EFIAPI DxePcdTokenGetPtr(UINTN TokenNumber)
{
  if (!IsValidToken(TokenNumber)) {
    return nullptr;
  }
  // The pointer leads to the stored value, not to a copy, so a later set can change what it shows.
  // Size 0 marks a pointer read.
  return PcdFetchValue(TokenNumber, 0);
}

BOOLEAN EFIAPI DxePcdTokenGetBool(UINTN TokenNumber)
{
  return BOOLEAN(ReadValue(TokenNumber, 1));
}

UINT8 EFIAPI DxePcdSpaceGet8(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  // The reads by space turn the pair into a token number and go on as plain reads. An unknown pair
  // becomes token 0 and so reads as 0, or as null for a pointer.
  return DxePcdTokenGet8(PcdExTokenToToken(Guid, ExTokenNumber));
}

UINT16 EFIAPI DxePcdSpaceGet16(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdTokenGet16(PcdExTokenToToken(Guid, ExTokenNumber));
}

UINT32 EFIAPI DxePcdSpaceGet32(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdTokenGet32(PcdExTokenToToken(Guid, ExTokenNumber));
}

UINT64 EFIAPI DxePcdSpaceGet64(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdTokenGet64(PcdExTokenToToken(Guid, ExTokenNumber));
}

VOID *EFIAPI DxePcdSpaceGetPtr(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdTokenGetPtr(PcdExTokenToToken(Guid, ExTokenNumber));
}

BOOLEAN EFIAPI DxePcdSpaceGetBool(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdTokenGetBool(PcdExTokenToToken(Guid, ExTokenNumber));
}

UINTN EFIAPI DxePcdSpaceGetSize(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  return DxePcdGetSize(PcdExTokenToToken(Guid, ExTokenNumber));
}

template <typename T> EFI_STATUS SetFixed(UINTN TokenNumber, T Value)
{
  // The size comes from the argument type, and CheckStore compares it with the token's width.
  // Value is a local copy, so its address holds for the whole call, callbacks included.
  UINTN Size = sizeof(T);
  return PcdStoreValue(TokenNumber, &Value, &Size, FALSE);
}

template <typename T> EFI_STATUS SetFixedByGuid(const EFI_GUID *Guid, UINTN ExTokenNumber, T Value)
{
  UINTN Size = sizeof(T);
  // Goes through StoreByGuid so that callbacks see the space and the extended number, which would
  // be lost if the pair were turned into a token number here.
  return StoreByGuid(Guid, ExTokenNumber, &Value, &Size, FALSE);
}

EFI_STATUS EFIAPI DxePcdTokenSet8(UINTN TokenNumber, UINT8 Value)
{
  return SetFixed(TokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdTokenSet16(UINTN TokenNumber, UINT16 Value)
{
  return SetFixed(TokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdTokenSet32(UINTN TokenNumber, UINT32 Value)
{
  return SetFixed(TokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdTokenSet64(UINTN TokenNumber, UINT64 Value)
{
  return SetFixed(TokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdTokenSetPtr(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
{
  // A null buffer is refused even for size 0, which CheckStore would let pass.
  if (SizeOfBuffer == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // SizeOfBuffer works both ways: a size that is too large comes back as the token's maximum.
  return PcdStoreValue(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}

EFI_STATUS EFIAPI DxePcdTokenSetBool(UINTN TokenNumber, BOOLEAN Value)
{
  // A BOOLEAN is one byte, as is a UINT8, and CheckStore compares sizes, so either of the two
  // setters works on either kind of token.
  return SetFixed(TokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdSpaceSet8(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value)
{
  return SetFixedByGuid(Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdSpaceSet16(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value)
{
  return SetFixedByGuid(Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdSpaceSet32(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value)
{
  return SetFixedByGuid(Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdSpaceSet64(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value)
{
  return SetFixedByGuid(Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdSpaceSetPtr(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer)
{
  if (SizeOfBuffer == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreByGuid(Guid, ExTokenNumber, Buffer, SizeOfBuffer, TRUE);
}

EFI_STATUS EFIAPI DxePcdSpaceSetBool(const EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value)
{
  return SetFixedByGuid(Guid, ExTokenNumber, Value);
}

EFI_STATUS EFIAPI DxePcdWatchSet(const EFI_GUID *Guid, UINTN TokenNumber, PCD_TOKEN_CALLBACK CallbackFn)
{
  if (CallbackFn == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The lock is held over the walk and the change of the list, so no registration at a higher
  // priority can come in between.
  TplLockAcquire(&mPcdDatabaseLock);
  // Without a space the number is a plain token number, otherwise an extended one.
  const UINTN Token = Guid != nullptr ? PcdExTokenToToken(Guid, TokenNumber) : TokenNumber;
  EFI_STATUS Status = IsValidToken(Token) ? PcdAddSetCallback(Token, CallbackFn) : EFI_NOT_FOUND;
  TplLockRelease(&mPcdDatabaseLock);
  return Status;
}

EFI_STATUS EFIAPI DxePcdUnwatchSet(const EFI_GUID *Guid, UINTN TokenNumber, PCD_TOKEN_CALLBACK CallbackFn)
{
  if (CallbackFn == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplLockAcquire(&mPcdDatabaseLock);
  const UINTN Token = Guid != nullptr ? PcdExTokenToToken(Guid, TokenNumber) : TokenNumber;
  // An unknown token gives the same error as a callback that is not registered, unlike
  // DxePcdWatchSet, which answers EFI_NOT_FOUND.
  EFI_STATUS Status = IsValidToken(Token) ? PcdRemoveSetCallback(Token, CallbackFn) : EFI_INVALID_PARAMETER;
  TplLockRelease(&mPcdDatabaseLock);
  return Status;
}

// TRUE when the earlier phase's ex-map lists the number in the space.
BOOLEAN PeiExMapHolds(const EFI_GUID *Guid, UINTN ExTokenNumber)
{
  if (mPeiExMapTableEmpty) {
    return FALSE;
  }
  PCD_DB_HEADER *Pei = mPcdDatabase.PeiDb;
  const EFI_GUID *Guids = GuidTable(Pei);
  const EFI_GUID *Match = FindGuidInBuffer(Guids, mPeiGuidTableSize, Guid);
  if (Match == nullptr) {
    return FALSE;
  }
  const UINTN GuidIndex = UINTN(Match - Guids);
  const PCD_EX_MAP_ENTRY *ExMap = ExMapTable(Pei);
  for (UINTN Index = 0; Index < mPeiExMapTableSize / sizeof(PCD_EX_MAP_ENTRY); Index++) {
    // Number and space must both match, so the same number in another space does not count.
    if (ExMap[Index].GuidIndex == GuidIndex && ExMap[Index].ExTokenNumber == ExTokenNumber) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI DxePcdEnumToken(const EFI_GUID *Guid, UINTN *TokenNumber)
{
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid != nullptr) {
    if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) {
      return EFI_NOT_FOUND;
    }
    // The space's numbers of the earlier phase's map, then those of the driver's own that
    // the earlier map does not list (a number in both is the earlier one's, already given).
    EFI_STATUS Status = EFI_NOT_FOUND;
    // A number that PEI does not list was given by the DXE walk, so the PEI map is skipped and the
    // walk goes on from there.
    if (!mPeiExMapTableEmpty && (*TokenNumber == 0 || PeiExMapHolds(Guid, *TokenNumber))) {
      PCD_DB_HEADER *Pei = mPcdDatabase.PeiDb;
      // After the last PEI number this fails and sets the number to 0, which makes the DXE walk
      // below start at its first entry.
      Status =
          PcdNextExToken(Guid, TokenNumber, GuidTable(Pei), mPeiGuidTableSize, ExMapTable(Pei), mPeiExMapTableSize);
      if (!EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (!mDxeExMapTableEmpty) {
      PCD_DB_HEADER *Dxe = mPcdDatabase.DxeDb;
      // With PEI numbers 5 and 7 and DXE numbers 7 and 9 in a space, calls give 5, 7 and 9: the
      // DXE 7 is passed over here because PEI lists it. The next call ends with 0 and
      // EFI_NOT_FOUND.
      do {
        Status =
            PcdNextExToken(Guid, TokenNumber, GuidTable(Dxe), mDxeGuidTableSize, ExMapTable(Dxe), mDxeExMapTableSize);
      } while (!EFI_ERROR(Status) && PeiExMapHolds(Guid, *TokenNumber));
    }
    return Status;
  }
  // An extended or unknown number cannot be a starting point, and it is left unchanged.
  if (*TokenNumber != 0 && !PcdIsNonExtended(*TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  UINTN Next = *TokenNumber + 1;
  // Past the PEI tokens without a space lie its extended ones: the DXE range follows.
  if (Next > mPeiNexTokenCount && Next <= mPeiLocalTokenCount) {
    // With 10 PEI tokens of which 3 are extended, the number after 7 is 11.
    Next = mPeiLocalTokenCount + 1;
  }
  // Also covers the end of the DXE range and a DXE database without such tokens: the number then
  // returns to 0.
  if (PcdIsNonExtended(Next)) {
    *TokenNumber = Next;
    return EFI_SUCCESS;
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxePcdEnumTokenSpace(const EFI_GUID **Guid)
{
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) {
    return EFI_NOT_FOUND;
  }
  // The list is built once, on the first call, and kept. PEI spaces come first, and a space in
  // both databases appears once.
  if (mTokenSpaceCount == 0 && mTokenSpaceList != nullptr) {
    if (!mPeiExMapTableEmpty) {
      PcdDistinctTokenSpaces(mPcdDatabase.PeiDb, mPeiExMapTableSize);
    }
    if (!mDxeExMapTableEmpty) {
      PcdDistinctTokenSpaces(mPcdDatabase.DxeDb, mDxeExMapTableSize);
    }
  }
  if (mTokenSpaceCount == 0) {
    return EFI_NOT_FOUND;
  }
  // Null starts the walk, and reaching the end sets null again, so the same variable can begin a
  // new round.
  if (*Guid == nullptr) {
    *Guid = mTokenSpaceList[0];
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < mTokenSpaceCount; Index++) {
    // Found by value, so the caller may pass a copy of the GUID instead of the pointer it was
    // given.
    if (!CompareGuid(mTokenSpaceList[Index], *Guid)) {
      continue;
    }
    if (Index + 1 < mTokenSpaceCount) {
      *Guid = mTokenSpaceList[Index + 1];
      return EFI_SUCCESS;
    }
    *Guid = nullptr;
    return EFI_NOT_FOUND;
  }
  // A space that is not in the list ends here with the caller's pointer unchanged.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxePcdTokenInfo(UINTN TokenNumber, EFI_PCD_INFO *Info)
{
  return PcdGetInfoWorker(nullptr, TokenNumber, Info);
}

EFI_STATUS EFIAPI DxePcdSpaceInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info)
{
  return PcdGetInfoWorker(Guid, TokenNumber, Info);
}

UINTN EFIAPI DxePcdCurrentSku(VOID)
{
  return UINTN(mPcdDatabase.DxeDb->CurrentSku);
}

// The members are filled by position, so the order must follow the protocol structure. The
// compiler does not notice every slip: the 8-bit and the boolean members have the same signature.
PCD_TOKEN_PROTOCOL mPcdInstance = {
    DxePcdSelectSku,      DxePcdTokenGet8,    DxePcdTokenGet16,   DxePcdTokenGet32, DxePcdTokenGet64, DxePcdTokenGetPtr,
    DxePcdTokenGetBool,   DxePcdGetSize,      DxePcdSpaceGet8,    DxePcdSpaceGet16, DxePcdSpaceGet32, DxePcdSpaceGet64,
    DxePcdSpaceGetPtr,    DxePcdSpaceGetBool, DxePcdSpaceGetSize, DxePcdTokenSet8,  DxePcdTokenSet16, DxePcdTokenSet32,
    DxePcdTokenSet64,     DxePcdTokenSetPtr,  DxePcdTokenSetBool, DxePcdSpaceSet8,  DxePcdSpaceSet16, DxePcdSpaceSet32,
    DxePcdSpaceSet64,     DxePcdSpaceSetPtr,  DxePcdSpaceSetBool, DxePcdWatchSet,   DxePcdUnwatchSet, DxePcdEnumToken,
    DxePcdEnumTokenSpace,
};

// Shares its functions with the table above, so both protocols work on the same values and
// callbacks. The accesses by plain token number are left out.
EFI_PCD_PROTOCOL mEfiPcdInstance = {
    DxePcdSelectSku,    DxePcdSpaceGet8,    DxePcdSpaceGet16, DxePcdSpaceGet32, DxePcdSpaceGet64, DxePcdSpaceGetPtr,
    DxePcdSpaceGetBool, DxePcdSpaceGetSize, DxePcdSpaceSet8,  DxePcdSpaceSet16, DxePcdSpaceSet32, DxePcdSpaceSet64,
    DxePcdSpaceSetPtr,  DxePcdSpaceSetBool, DxePcdWatchSet,   DxePcdUnwatchSet, DxePcdEnumToken,  DxePcdEnumTokenSpace,
};

GET_PCD_INFO_PROTOCOL mPcdInfoInstance = {DxePcdTokenInfo, DxePcdSpaceInfo, DxePcdCurrentSku};
EFI_GET_PCD_INFO_PROTOCOL mEfiPcdInfoInstance = {DxePcdSpaceInfo, DxePcdCurrentSku};

} // namespace

VOID *PcdFetchValue(UINTN TokenNumber, UINTN RequestedSize)
{
  if (!IsValidToken(TokenNumber)) {
    return nullptr;
  }
  PCD_DB_HEADER *Db = PcdDatabaseOf(TokenNumber);
  const UINT32 LocalTokenNumber = EncodingOf(TokenNumber);
  // What lies here depends on the kind: the value itself, a 32-bit offset, or a variable entry.
  UINT8 *Place = DbBytes(Db) + (LocalTokenNumber & PCD_OFFSET_MASK);
  VOID *Result = nullptr;
  UINT32 Stored;
  // The lock covers finding and refreshing the value. The returned pointer is used by callers
  // after the release.
  TplLockAcquire(&mPcdDatabaseLock);
  switch (LocalTokenNumber & PCD_KIND_MASK) {
  case PCD_KIND_DATA:
    Result = Place;
    break;
  case PCD_KIND_STRING:
    CopyBuffer(&Stored, Place, sizeof(Stored));
    Result = StringTable(Db) + Stored;
    break;
  case PCD_KIND_VPD:
    // Without a region there is nothing to read.
    if (mVpdBaseAddress == 0) {
      DEBUG((DEBUG_ERROR, "Knobstore - no VPD region for token %d\n", (INT32)TokenNumber));
      break;
    }
    // The database holds an offset from the region's base, not an address.
    CopyBuffer(&Stored, Place, sizeof(Stored));
    Result = reinterpret_cast<VOID *>(mVpdBaseAddress + Stored);
    break;
  case PCD_KIND_HII:
  case PCD_KIND_HII_STRING: {
    const auto *Entry = reinterpret_cast<const PCD_HII_VARIABLE_ENTRY *>(Place);
    // The default's place also serves as the buffer for the value read from the variable, so the
    // result points into the database for these kinds too.
    UINT8 *Default = DbBytes(Db) + Entry->DefaultOffset;
    if ((LocalTokenNumber & PCD_KIND_MASK) == PCD_KIND_HII_STRING) {
      // For a string the default is one step further away: an offset into the string table is
      // stored in its place.
      CopyBuffer(&Stored, Default, sizeof(Stored));
      Default = StringTable(Db) + Stored;
    }
    const auto *Name = reinterpret_cast<const CHAR16 *>(StringTable(Db) + Entry->NameOffset);
    VOID *Variable = nullptr;
    UINTN VariableSize = 0;
    // A pointer read (size 0) of a fixed token needs its whole width in the variable, so
    // that no value is taken half from the variable and half from the default.
    const UINTN Needed = RequestedSize != 0 ? RequestedSize : PcdSizeBits(LocalTokenNumber);
    // When the variable cannot be read, the database keeps what it holds, the default or the value
    // of an earlier read.
    if (!EFI_ERROR(PcdReadHiiVariable(&GuidTable(Db)[Entry->GuidIndex], Name, &Variable, &VariableSize))) {
      // For 4 bytes at offset 4 a variable of 6 bytes is too short, so the default stays whole.
      // The test also keeps the subtraction below from wrapping.
      if (VariableSize >= UINTN(Entry->Offset) + Needed) {
        // Only the token's own bytes are copied over its default; a buffer's pointer read
        // takes its maximum, as far as the variable goes.
        UINTN Copy = Needed != 0 ? Needed : VariableSize - Entry->Offset;
        // A buffer with a maximum of 10 at offset 4 of a 20-byte variable has 16 bytes before it
        // but takes 10, so the copy does not run into the neighbouring data.
        Copy = MIN(Copy, OwnSize(TokenNumber));
        CopyBuffer(Default, static_cast<UINT8 *>(Variable) + Entry->Offset, Copy);
      }
      // The variable buffer belongs to this function once the read has succeeded, also when it was
      // too short to use.
      PoolFree(Variable);
    }
    Result = Default;
    break;
  }
  default:
    ASSERT(FALSE);
    break;
  }
  TplLockRelease(&mPcdDatabaseLock);
  return Result;
}

EFI_STATUS PcdStoreValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer)
{
  EFI_STATUS Status = CheckStore(TokenNumber, Data, Size, IsBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An extended token set by its plain number runs no callbacks. They run when it is set through
  // its space, where the extended number is known.
  if (PcdIsNonExtended(TokenNumber)) {
    RunSetCallbacks(nullptr, TokenNumber, TokenNumber, Data, *Size);
  }
  return WriteValue(TokenNumber, Data, Size, IsBuffer);
}

UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber)
{
  if (!IsValidToken(TokenNumber)) {
    return 0;
  }
  const UINT32 Bits = PcdSizeBits(EncodingOf(TokenNumber));
  if (Bits != 0) {
    return Bits;
  }
  UINTN MaxSize = 0;
  // For a buffer this is the current size, or the maximum if it is a VPD value. OwnSize gives the
  // maximum for every buffer.
  return PcdBufferSizes(TokenNumber - 1, &MaxSize);
}

CHAR8 *PcdComposeName(BOOLEAN InPei, UINTN TokenNumber, BOOLEAN SpaceOnly)
{
  PCD_DB_HEADER *Db = InPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  // Names are optional in a database, so callers must expect null.
  if (Db->NamesOffset == 0) {
    return nullptr;
  }
  // The name table has one entry per token in the order of its database, so the joint number is
  // made local first.
  const UINTN LocalIndex = InPei ? TokenNumber - 1 : TokenNumber - 1 - mPeiLocalTokenCount;
  PCD_NAME_ENTRY Names;
  CopyBuffer(&Names, DbBytes(Db) + Db->NamesOffset + LocalIndex * sizeof(PCD_NAME_ENTRY), sizeof(Names));
  const auto *Space = reinterpret_cast<const CHAR8 *>(StringTable(Db) + Names.SpaceName);
  const auto *Token = reinterpret_cast<const CHAR8 *>(StringTable(Db) + Names.TokenName);
  if (SpaceOnly) {
    // Both forms of the name are pool copies that the caller frees, and both are null when memory
    // runs out.
    return static_cast<CHAR8 *>(PoolAllocCopy(AsciiStrSize(Space), Space));
  }
  // Each size includes a terminator. One of the two makes room for the dot: "ab" and "cd" take 3 +
  // 3 = 6 bytes, just what "ab.cd" needs.
  const UINTN Size = AsciiStrSize(Space) + AsciiStrSize(Token);
  auto *Name = static_cast<CHAR8 *>(PoolAllocZeroed(Size));
  if (Name == nullptr) {
    return nullptr;
  }
  CopyBuffer(Name, Space, AsciiStrSize(Space));
  // The dot replaces the terminator of the first part. The zeroed byte behind it ends the string
  // again, and AsciiStrCatS appends there.
  Name[AsciiStrSize(Space) - 1] = '.';
  AsciiStrCatS(Name, Size, Token);
  return Name;
}

EFI_STATUS EFIAPI PcdDriverInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  VOID *Existing = nullptr;
  // In builds with assertions this catches a second driver that provides the same protocol.
  ASSERT(EFI_ERROR(gBS->LocateProtocol(&gPcdTokenProtocolGuid, nullptr, &Existing)));
  // The databases must be ready before the protocols are installed, as other drivers may call in
  // from that moment.
  PcdBuildDatabases();
  // A null handle makes the first install create one, and the second adds its protocols to the
  // same handle.
  mPcdHandle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mPcdHandle, &gPcdTokenProtocolGuid, &mPcdInstance,
                                                             &gEfiPcdProtocolGuid, &mEfiPcdInstance, nullptr);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->InstallMultipleProtocolInterfaces(&mPcdHandle, &gGetPcdInfoProtocolGuid, &mPcdInfoInstance,
                                                  &gEfiGetPcdInfoProtocolGuid, &mEfiPcdInfoInstance, nullptr);
  ASSERT_EFI_ERROR(Status);
  // Without the event the driver goes on and logs the loss, so the result of the entry does not
  // depend on it.
  if (CreateProtocolWatchEvent(&gVariableWriteLockProtocolGuid, TPL_CALLBACK, OnVariableLockReady, nullptr,
                               &mVariableLockRegistration) == nullptr) {
    DEBUG((DEBUG_ERROR, "Knobstore - no watch for the variable lock: no variable is locked\n"));
  }
  // The base is itself a configuration value, so it is read through the normal getter once the
  // databases are in place. A missing token reads as 0 and leads to the build setting below.
  mVpdBaseAddress = UINTN(DxePcdSpaceGet64(&gEfiTesselModulePkgTokenSpaceGuid, PCD_VPD_BASE_EX_TOKEN));
  if (mVpdBaseAddress == 0) {
    mVpdBaseAddress = PcdVpdBaseAddress;
  }
  // This is the status of the second install. The first one is checked by its assertion alone.
  return Status;
}

// Values backed by variables: reading them, writing a token's bytes into its variable
// (creating it with the defaults of every token it holds), and locking the variables of
// tokens marked so once the lock service is there.
#include "Service.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableWriteLock.h>

namespace {

constexpr UINT32 kDefaultAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

UINT8 *DbBytes(PCD_DB_HEADER *Db)
{
  return reinterpret_cast<UINT8 *>(Db);
}

// The low bits of a local token number, under PCD_OFFSET_MASK, are a byte offset from the start of
// the database, so the kind bits must be masked off before the addition.
const PCD_HII_VARIABLE_ENTRY *EntryOf(PCD_DB_HEADER *Db, UINT32 LocalTokenNumber)
{
  return reinterpret_cast<const PCD_HII_VARIABLE_ENTRY *>(DbBytes(Db) + (LocalTokenNumber & PCD_OFFSET_MASK));
}

BOOLEAN IsVariableKind(UINT32 LocalTokenNumber)
{
  const UINT32 Kind = LocalTokenNumber & PCD_KIND_MASK;
  return Kind == PCD_KIND_HII || Kind == PCD_KIND_HII_STRING;
}

const EFI_GUID *VariableGuidOf(PCD_DB_HEADER *Db, const PCD_HII_VARIABLE_ENTRY *Entry)
{
  return reinterpret_cast<const EFI_GUID *>(DbBytes(Db) + Db->GuidsOffset) + Entry->GuidIndex;
}

// NameOffset is added while the pointer still counts bytes, so it is a byte offset into the string
// table, unlike GuidIndex, which counts whole GUIDs.
const CHAR16 *VariableNameOf(PCD_DB_HEADER *Db, const PCD_HII_VARIABLE_ENTRY *Entry)
{
  return reinterpret_cast<const CHAR16 *>(DbBytes(Db) + Db->StringsOffset + Entry->NameOffset);
}

// The default value of a variable-backed token, in the database or its string table.
const UINT8 *DefaultOf(PCD_DB_HEADER *Db, UINT32 LocalTokenNumber, const PCD_HII_VARIABLE_ENTRY *Entry)
{
  const UINT8 *Default = DbBytes(Db) + Entry->DefaultOffset;
  // A string token takes one more hop: its default slot holds a 32-bit offset into the string
  // table, not the text itself. Copying the offset out avoids relying on the slot's alignment.
  if ((LocalTokenNumber & PCD_KIND_MASK) == PCD_KIND_HII_STRING) {
    UINT32 StringOffset;
    CopyBuffer(&StringOffset, Default, sizeof(StringOffset));
    Default = DbBytes(Db) + Db->StringsOffset + StringOffset;
  }
  return Default;
}

} // namespace

// Asks for the size first, then reads into a pool buffer of that size. On success the caller owns
// *Data and must free it; on failure both outputs are left untouched.
EFI_STATUS PcdReadHiiVariable(const EFI_GUID *Guid, const CHAR16 *Name, VOID **Data, UINTN *Size)
{
  UINTN VariableSize = 0;
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &VariableSize, nullptr);
  // With no buffer given, "too small" is the answer that means the variable exists. Other
  // statuses, EFI_NOT_FOUND among them, go back to the caller as they are.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Buffer = PoolAlloc(VariableSize);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &VariableSize, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = VariableSize;
  return EFI_SUCCESS;
}

// Meant to be called twice: with a null Buffer to learn the size, then with a buffer of at least
// that size to fill in. A *Size of 0 means no token matched the GUID and name.
EFI_STATUS PcdBuildVariableDefaults(const EFI_GUID *Guid, const CHAR16 *Name, UINTN *Size, UINT8 *Buffer)
{
  *Size = 0;
  // Token numbers start at 1, and those up to mPeiLocalTokenCount belong to the PEI database; the
  // rest are looked up in the DXE one.
  for (UINTN TokenNumber = 1; TokenNumber <= mPcdTotalTokenCount; TokenNumber++) {
    const BOOLEAN InPei = TokenNumber <= mPeiLocalTokenCount;
    PCD_DB_HEADER *Db = InPei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
    const UINT32 LocalTokenNumber = PcdTokenEncoding(InPei, TokenNumber);
    if (!IsVariableKind(LocalTokenNumber)) {
      continue;
    }
    const PCD_HII_VARIABLE_ENTRY *Entry = EntryOf(Db, LocalTokenNumber);
    if (!CompareGuid(VariableGuidOf(Db, Entry), Guid) || StrCompare(VariableNameOf(Db, Entry), Name) != 0) {
      continue;
    }
    // The size is the furthest end of any matching token, not a sum: tokens at offset 0 with 4
    // bytes and offset 8 with 2 bytes give 10.
    const UINTN TokenSize = DxePcdGetSize(TokenNumber);
    *Size = MAX(*Size, UINTN(Entry->Offset) + TokenSize);
    if (Buffer != nullptr) {
      CopyBuffer(Buffer + Entry->Offset, DefaultOf(Db, LocalTokenNumber, Entry), TokenSize);
    }
  }
  return EFI_SUCCESS;
}

// Replaces Size bytes at Offset by rewriting the whole variable, since SetVariable without the
// append attribute replaces all the contents. Passing 0 for Attributes keeps those of an existing
// variable, or uses kDefaultAttributes for a new one.
EFI_STATUS PcdWriteHiiVariable(const EFI_GUID *Guid, const CHAR16 *Name, UINT32 Attributes, const VOID *Data,
                               UINTN Size, UINTN Offset)
{
  auto *VariableName = const_cast<CHAR16 *>(Name);
  auto *VendorGuid = const_cast<EFI_GUID *>(Guid);
  UINTN OldSize = 0;
  EFI_STATUS Status = gRT->GetVariable(VariableName, VendorGuid, nullptr, &OldSize, nullptr);
  if (Status == EFI_NOT_FOUND) {
    UINTN NewSize = 0;
    PcdBuildVariableDefaults(Guid, Name, &NewSize, nullptr);
    NewSize = MAX(NewSize, Offset + Size);
    auto *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(NewSize));
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The second pass reports into its own variable because NewSize may have been raised to cover
    // Offset + Size.
    UINTN DefaultsSize = 0;
    PcdBuildVariableDefaults(Guid, Name, &DefaultsSize, Buffer);
    // Must follow the defaults, which would otherwise overwrite the caller's bytes.
    CopyBuffer(Buffer + Offset, Data, Size);
    Status =
        gRT->SetVariable(VariableName, VendorGuid, Attributes != 0 ? Attributes : kDefaultAttributes, NewSize, Buffer);
    PoolFree(Buffer);
    return Status;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // Bytes between a shorter variable's end and the offset are zeros.
  const UINTN NewSize = MAX(OldSize, Offset + Size);
  // For example, 4 old bytes and a 2-byte write at offset 6 need 8 bytes.
  auto *Buffer = static_cast<UINT8 *>(PoolAllocZeroed(NewSize));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 OldAttributes = 0;
  // GetVariable updates the size it is given, so it gets a copy. The buffer holds at least OldSize
  // bytes.
  UINTN ReadSize = OldSize;
  Status = gRT->GetVariable(VariableName, VendorGuid, &OldAttributes, &ReadSize, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  CopyBuffer(Buffer + Offset, Data, Size);
  Status = gRT->SetVariable(VariableName, VendorGuid, Attributes != 0 ? Attributes : OldAttributes, NewSize, Buffer);
  PoolFree(Buffer);
  return Status;
}

VOID PcdLockHiiVariables(BOOLEAN Pei, VOID *LockProtocol)
{
  auto *Lock = static_cast<VARIABLE_WRITE_LOCK_PROTOCOL *>(LockProtocol);
  PCD_DB_HEADER *Db = Pei ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
  const UINTN Count = Pei ? mPeiLocalTokenCount : mDxeLocalTokenCount;
  const auto *Tokens = reinterpret_cast<const UINT32 *>(DbBytes(Db) + Db->TokensOffset);
  // Index is zero-based within one database's own token table, unlike the token numbers above.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!IsVariableKind(Tokens[Index])) {
      continue;
    }
    const PCD_HII_VARIABLE_ENTRY *Entry = EntryOf(Db, Tokens[Index]);
    if ((Entry->Property & PCD_LOCK_PROPERTY) == 0) {
      continue;
    }
    const CHAR16 *Name = VariableNameOf(Db, Entry);
    // A refusal is only logged, so the remaining variables still get their requests.
    EFI_STATUS Status = Lock->RequestToLock(Lock, Name, VariableGuidOf(Db, Entry));
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Knobstore - variable %s cannot be locked (Status == %r)\n", Name, Status));
    }
  }
}

VOID EFIAPI OnVariableLockReady(EFI_EVENT Event, VOID *Context)
{
  VOID *Lock = nullptr;
  // If the protocol is not installed yet, nothing is locked, and a later signal can try again.
  if (EFI_ERROR(gBS->LocateProtocol(&gVariableWriteLockProtocolGuid, nullptr, &Lock)) || Lock == nullptr) {
    return;
  }
  PcdLockHiiVariables(TRUE, Lock);
  PcdLockHiiVariables(FALSE, Lock);
}

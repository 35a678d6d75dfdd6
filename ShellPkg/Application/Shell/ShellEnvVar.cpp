// The shell's environment list and its stored variables.
#include "ShellEnvVar.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolGuard.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Keeps a list of name and value nodes and exchanges it with the UEFI variables stored under the
// shell's vendor GUID. LoadEnvList walks the firmware's variables and turns each one with that
// GUID into a node. The find, peek, store and drop calls work on gShellEnvVarList alone, while
// QueryEnvVolatility asks the firmware. RestoreEnvFromList goes the other way: it deletes the
// stored variables it finds and writes those of the list it is given. A list head must be linked
// to itself before use, as this one is.
LIST_LINK gShellEnvVarList = {&gShellEnvVarList, &gShellEnvVarList};

namespace {

constexpr UINTN kInitialNameSize = 128;
constexpr UINTN kInitialValueSize = 1024;

UINTN Larger(UINTN First, UINTN Second)
{
  return First > Second ? First : Second;
}

// Also frees a node whose name or value could not be copied.
VOID FreeEnvNode(ENV_VARIABLE_NODE *Node)
{
  if (Node->Key != NULL) {
    PoolFree(Node->Key);
  }
  if (Node->Val != NULL) {
    PoolFree(Node->Val);
  }
  PoolFree(Node);
}

ENV_VARIABLE_NODE *FindNode(const CHAR16 *Key)
{
  FOR_EACH_LINK_CHECKED(Link, &gShellEnvVarList) {
    ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
    // Names that differ in their first character need no full compare.
    if (Node->Key[0] == Key[0] && StrCompare(Node->Key, Key) == 0) {
      return Node;
    }
  }
  return nullptr;
}

// A pool copy of Size bytes of Value that always ends with a terminator.
CHAR16 *CopyValue(const CHAR16 *Value, UINTN Size)
{
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocZeroed(Size + sizeof(CHAR16)));
  if (Copy == NULL) {
    return nullptr;
  }
  CopyBuffer(Copy, Value, Size);
  return Copy;
}

// KeyLength counts characters, ValueSize counts bytes. For "path=fs0:" ReplaceEnvFromStrings
// passes KeyLength 4, so 8 bytes go into a 10-byte name. The node comes back unlinked and belongs
// to the caller.
ENV_VARIABLE_NODE *NewEnvNode(const CHAR16 *Key, UINTN KeyLength, const CHAR16 *Value, UINTN ValueSize, UINT32 Atts)
{
  POOL_GUARD<ENV_VARIABLE_NODE> Node((ENV_VARIABLE_NODE *)PoolAllocZeroed(sizeof(ENV_VARIABLE_NODE)));
  if (!Node) {
    return nullptr;
  }
  POOL_GUARD<CHAR16> KeyCopy(CopyValue(Key, KeyLength * sizeof(CHAR16)));
  POOL_GUARD<CHAR16> ValCopy(CopyValue(Value, ValueSize));
  if (!KeyCopy || !ValCopy) {
    return nullptr;
  }
  Node->Key = KeyCopy.Release();
  Node->Val = ValCopy.Release();
  Node->Atts = Atts;
  return Node.Release();
}

// Reads one stored value into *Buffer (Size + 2 bytes, zero-filled), growing both when
// the value is larger.
EFI_STATUS ReadStoredValue(const CHAR16 *Name, POOL_GUARD<CHAR16> *Buffer, UINTN *Size, UINT32 *Atts, UINTN *DataSize)
{
  for (;;) {
    // One buffer serves variable after variable, so the rest of a longer value must be cleared:
    // AppendStoredVariable counts on the two bytes after the data being a terminator.
    ZeroBuffer(Buffer->Get(), *Size + sizeof(CHAR16));
    *DataSize = *Size;
    EFI_STATUS Status = gRT->GetVariable(Name, &gShellEnvironmentVendorGuid, Atts, DataSize, Buffer->Get());
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    // At least doubling keeps regrowth rare: from 1024 bytes, a value of 1500 gives 2048 and one
    // of 3000 gives 3000.
    UINTN NewSize = Larger(*Size * 2, *DataSize);
    if (!Buffer->Grow(*Size + sizeof(CHAR16), NewSize + sizeof(CHAR16))) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Size = NewSize;
  }
}

EFI_STATUS AppendStoredVariable(LIST_LINK *ListHead, const CHAR16 *Name, POOL_GUARD<CHAR16> *Value, UINTN *ValueSize)
{
  UINT32 Atts = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = ReadStoredValue(Name, Value, ValueSize, &Atts, &DataSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ENV_VARIABLE_NODE *Node = NewEnvNode(Name, StrLen(Name), Value->Get(), DataSize + sizeof(CHAR16), Atts);
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  InsertAtListTail(ListHead, &Node->Link);
  return EFI_SUCCESS;
}

EFI_STATUS EnumerateInto(LIST_LINK *ListHead, POOL_GUARD<CHAR16> *Name, UINTN *NameBufferSize,
                         POOL_GUARD<CHAR16> *Value, UINTN *ValueSize)
{
  // Name and Guid together are the firmware's cursor: each call takes the previous pair and
  // returns the next, so neither may be changed between calls, not even for variables that are
  // skipped.
  EFI_GUID Guid = {};
  for (;;) {
    UINTN NameSize = *NameBufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, Name->Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      UINTN NewSize = Larger(*NameBufferSize * 2, NameSize);
      if (!Name->Grow(*NameBufferSize, NewSize)) {
        return EFI_OUT_OF_RESOURCES;
      }
      *NameBufferSize = NewSize;
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!CompareGuid(&Guid, &gShellEnvironmentVendorGuid)) {
      continue;
    }
    Status = AppendStoredVariable(ListHead, Name->Get(), Value, ValueSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

// Of the old attributes only the non-volatile bit survives. Boot-service access is forced, since
// SetVariable without any access attribute deletes a variable instead of writing it.
UINT32 StoredAttributes(UINT32 Atts)
{
  return (Atts & EFI_VARIABLE_NON_VOLATILE) | EFI_VARIABLE_BOOTSERVICE_ACCESS;
}

} // namespace

// LoadEnvList appends, so without the reset a repeated call would list each variable twice.
EFI_STATUS EFIAPI InitEnvList(VOID)
{
  ResetEnvList();
  return LoadEnvList(&gShellEnvVarList);
}

VOID EFIAPI ResetEnvList(VOID)
{
  FreeEnvList(&gShellEnvVarList);
}

// Appends to whatever ListHead already holds. If the load fails, the whole list is freed,
// including nodes from before the call, so no partial environment is left behind.
EFI_STATUS EFIAPI LoadEnvList(LIST_LINK *ListHead)
{
  if (ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN NameBufferSize = kInitialNameSize;
  POOL_GUARD<CHAR16> Name((CHAR16 *)PoolAllocZeroed(NameBufferSize));
  UINTN ValueSize = kInitialValueSize;
  POOL_GUARD<CHAR16> Value((CHAR16 *)PoolAllocZeroed(ValueSize + sizeof(CHAR16)));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Name && Value) {
    Status = EnumerateInto(ListHead, &Name, &NameBufferSize, &Value, &ValueSize);
  }
  if (EFI_ERROR(Status)) {
    FreeEnvList(ListHead);
  }
  return Status;
}

VOID EFIAPI FreeEnvList(LIST_LINK *ListHead)
{
  if (ListHead == NULL) {
    return;
  }
  while (!IsListEmpty(ListHead)) {
    LIST_LINK *Link = GetFirstNode(ListHead);
    UnlinkNode(Link);
    FreeEnvNode(BASE_CR(Link, ENV_VARIABLE_NODE, Link));
  }
}

// Hands out a pool copy that the caller must free; its size is in bytes with the terminator, so
// "ab" gives 6.
EFI_STATUS EFIAPI FindEnvListEntry(const CHAR16 *Key, CHAR16 **Value, UINTN *ValueSize, UINT32 *Atts)
{
  if (Key == NULL || Value == NULL || ValueSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const ENV_VARIABLE_NODE *Node = FindNode(Key);
  if (Node == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = StrSize(Node->Val);
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(Size, Node->Val));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Value = Copy;
  *ValueSize = Size;
  if (Atts != NULL) {
    *Atts = Node->Atts;
  }
  return EFI_SUCCESS;
}

// The pointer is good only until the entry is stored again or dropped, or the list is reset.
const CHAR16 *EFIAPI PeekEnvListEntry(const CHAR16 *Key, UINT32 *Atts)
{
  if (Key == NULL) {
    return nullptr;
  }
  const ENV_VARIABLE_NODE *Node = FindNode(Key);
  if (Node == NULL) {
    return nullptr;
  }
  if (Atts != NULL) {
    *Atts = Node->Atts;
  }
  return Node->Val;
}

EFI_STATUS EFIAPI StoreEnvListEntry(const CHAR16 *Key, const CHAR16 *Value, UINTN ValueSize, UINT32 Atts)
{
  if (Key == NULL || Value == NULL || ValueSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_VARIABLE_NODE *Node = FindNode(Key);
  if (Node != NULL) {
    // Copied before the old value is freed, so a failed allocation leaves the entry as it was, and
    // Value may itself be a pointer obtained from PeekEnvListEntry.
    CHAR16 *Copy = CopyValue(Value, ValueSize);
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    PoolFree(Node->Val);
    Node->Val = Copy;
    Node->Atts = Atts;
    return EFI_SUCCESS;
  }
  Node = NewEnvNode(Key, StrLen(Key), Value, ValueSize, Atts);
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  InsertAtListTail(&gShellEnvVarList, &Node->Link);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DropEnvListEntry(const CHAR16 *Key)
{
  if (Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_VARIABLE_NODE *Node = FindNode(Key);
  if (Node == NULL) {
    return EFI_NOT_FOUND;
  }
  UnlinkNode(&Node->Link);
  FreeEnvNode(Node);
  return EFI_SUCCESS;
}

// A name the firmware does not hold counts as volatile, so an entry that exists only in the list
// is reported that way.
EFI_STATUS EFIAPI QueryEnvVolatility(const CHAR16 *Key, BOOLEAN *Volatile)
{
  if (Key == NULL || Volatile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Atts = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Key, &gShellEnvironmentVendorGuid, &Atts, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    POOL_GUARD<VOID> Buffer(PoolAlloc(Size));
    if (!Buffer) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(Key, &gShellEnvironmentVendorGuid, &Atts, &Size, Buffer.Get());
  }
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Volatile = (Atts & EFI_VARIABLE_NON_VOLATILE) == 0 ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Takes over the nodes of ListHead, which is empty afterwards. Only firmware variables are
// written; InitEnvList is what reloads gShellEnvVarList from them.
EFI_STATUS EFIAPI RestoreEnvFromList(LIST_LINK *ListHead)
{
  if (ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK Current = {&Current, &Current};
  // The names are collected before the first deletion, so no variable disappears while
  // GetNextVariableName is walking them.
  EFI_STATUS Status = LoadEnvList(&Current);
  FOR_EACH_LINK_CHECKED(Link, &Current) {
    const ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
    Status = gRT->SetVariable(Node->Key, &gShellEnvironmentVendorGuid, 0, 0, nullptr);
  }
  FreeEnvList(&Current);
  FOR_EACH_LINK_CHECKED(Link, ListHead) {
    const ENV_VARIABLE_NODE *Node = BASE_CR(Link, ENV_VARIABLE_NODE, Link);
    // The length leaves out the terminator, which the reading side adds back; "ab" is stored as 4
    // bytes.
    Status = gRT->SetVariable(Node->Key, &gShellEnvironmentVendorGuid, StoredAttributes(Node->Atts),
                              StrLen(Node->Val) * sizeof(CHAR16), Node->Val);
  }
  FreeEnvList(ListHead);
  return Status;
}

// Environment is an array of "name=value" strings ended by a NULL pointer. The nodes get
// boot-service access only, so the new variables are volatile. A name given twice makes two nodes,
// written in order, so the later value wins.
EFI_STATUS EFIAPI ReplaceEnvFromStrings(const CHAR16 **Environment)
{
  if (Environment == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK Built = {&Built, &Built};
  EFI_STATUS BuildStatus = EFI_SUCCESS;
  for (const CHAR16 **Text = Environment; *Text != NULL; Text++) {
    const CHAR16 *Equals = *Text;
    // The split is at the first '=': "a=b=c" gives name "a" and value "b=c". A string without one
    // is skipped.
    while (*Equals != u'\0' && *Equals != u'=') {
      Equals++;
    }
    if (*Equals != u'=') {
      continue;
    }
    const CHAR16 *Value = Equals + 1;
    ENV_VARIABLE_NODE *Node =
        NewEnvNode(*Text, static_cast<UINTN>(Equals - *Text), Value, StrSize(Value), EFI_VARIABLE_BOOTSERVICE_ACCESS);
    if (Node == NULL) {
      BuildStatus = EFI_OUT_OF_RESOURCES;
      break;
    }
    InsertAtListTail(&Built, &Node->Link);
  }
  EFI_STATUS Status = RestoreEnvFromList(&Built);
  return EFI_ERROR(BuildStatus) ? BuildStatus : Status;
}

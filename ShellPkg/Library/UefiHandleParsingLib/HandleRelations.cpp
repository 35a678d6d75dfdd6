// Shell handle numbers, and the relations of drivers, controllers, parents and children
// worked out from the handle database's open records.
#include <Library/HandleParsingLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/LoadedImage.h>

namespace {

// Keeps two services over the firmware's handle database. The first numbers handles through a list
// and a next-number counter, both file-wide; lookups start the list on first use, and
// ReleaseHandleIndexList resets both so that the next lookup numbers afresh. The second works out
// relations: ParseHandleRelations takes a snapshot of the handles with a parallel array of
// relation bits, and ApplyOpenRecord fills those bits from the open records.
// FilterHandlesByRelation picks the handles whose bits cover a mask, and the two child searches
// are built from repeated calls to it. Arrays handed back are pool memory that the caller frees.
typedef struct {
  LIST_LINK Link;
  EFI_HANDLE Handle;
  UINTN Index;
} HANDLE_INDEX_NODE;

LIST_LINK mHandleIndexList = INITIALIZE_LIST_HEAD_VARIABLE(mHandleIndexList);
// The number the next new handle gets. Zero means the list is not started, which is why numbering
// begins at 1 and 0 can stand for "no number".
UINTN mNextHandleIndex = 0;

// Steps back from the embedded link to the node around it, so it must not be given the list head,
// which has no node.
HANDLE_INDEX_NODE *NodeOf(LIST_LINK *Link)
{
  return BASE_CR(Link, HANDLE_INDEX_NODE, Link);
}

// A handle exists while the database can list its protocols.
BOOLEAN HandleExists(EFI_HANDLE Handle)
{
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Protocols, &Count);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  // The protocol array is pool memory allocated by the boot service; only the status matters here.
  PoolFree(Protocols);
  return TRUE;
}

// When memory runs out the handle is left without a node, and a later HandleToIndex gives it a
// number of its own.
VOID AppendIndexNode(EFI_HANDLE Handle, UINTN Index)
{
  HANDLE_INDEX_NODE *Node = (HANDLE_INDEX_NODE *)PoolAllocZeroed(sizeof(HANDLE_INDEX_NODE));
  if (Node == nullptr) {
    return;
  }
  Node->Handle = Handle;
  Node->Index = Index;
  InsertAtListTail(&mHandleIndexList, &Node->Link);
}

VOID EmptyIndexList()
{
  while (!IsListEmpty(&mHandleIndexList)) {
    LIST_LINK *First = GetFirstNode(&mHandleIndexList);
    // Unlink before freeing, because the link lies inside the node.
    UnlinkNode(First);
    PoolFree(NodeOf(First));
  }
}

// The position of Handle in Handles, or -1.
INTN PositionOf(EFI_HANDLE Handle, const EFI_HANDLE *Handles, UINTN Count)
{
  // A missing driver is passed as null; -1 then tells ApplyOpenRecord that there is no driver
  // entry to mark.
  if (Handle == nullptr) {
    return -1;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Adds Bits to the entry of Handle and keeps those already set. A handle that is not in the
// snapshot, such as one created after it was taken, is ignored.
VOID MarkHandle(EFI_HANDLE Handle, UINTN Bits, const EFI_HANDLE *Handles, UINTN *Types, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      Types[Index] |= Bits;
    }
  }
}

struct PROTOCOL_RELATION {
  const EFI_GUID *Protocol;
  UINTN Bit;
};

// Tried in this order; the first match gives the protocol's bit.
constexpr PROTOCOL_RELATION mProtocolRelations[] = {
    {&gEfiLoadedImageProtocolGuid, REL_IMAGE},
    {&gEfiDriverBindingProtocolGuid, REL_DRIVER_BINDING},
    {&gEfiDriverConfiguration2ProtocolGuid, REL_DRIVER_CONFIGURATION},
    {&gEfiDriverConfigurationProtocolGuid, REL_DRIVER_CONFIGURATION},
    {&gEfiDriverDiagnostics2ProtocolGuid, REL_DRIVER_DIAGNOSTICS},
    {&gEfiDriverDiagnosticsProtocolGuid, REL_DRIVER_DIAGNOSTICS},
    {&gEfiComponentName2ProtocolGuid, REL_COMPONENT_NAME},
    {&gEfiComponentNameProtocolGuid, REL_COMPONENT_NAME},
    {&gEfiDevicePathProtocolGuid, REL_DEVICE},
};

UINTN ProtocolRelation(const EFI_GUID *Protocol)
{
  for (const PROTOCOL_RELATION &Entry : mProtocolRelations) {
    if (CompareGuid(Entry.Protocol, Protocol)) {
      return Entry.Bit;
    }
  }
  // Zero changes nothing when the caller ORs it into a handle's type.
  return 0;
}

// One open record of a protocol on handle K, applied to the relation types.
VOID ApplyOpenRecord(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry, UINTN K, EFI_HANDLE Driver,
                     EFI_HANDLE Controller, INTN DriverPosition, const EFI_HANDLE *Handles, UINTN *Types, UINTN Count)
{
  const BOOLEAN ByDriver = (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const BOOLEAN ByChild = (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;

  // The meaning of a record depends on which of Driver and Controller the caller gave, so the
  // cases below are kept apart. In a record, AgentHandle is the opener; ControllerHandle is the
  // controller it opened for or, for a by-child open, the child.
  if (Controller == nullptr) {
    // Only the driver given.
    if (Entry.AgentHandle != Driver) {
      return;
    }
    // A by-driver open means the driver manages handle K, so K is one of its controllers.
    if (ByDriver) {
      Types[K] |= REL_DEVICE | REL_CONTROLLER;
      if (DriverPosition != -1) {
        Types[DriverPosition] |= REL_DEVICE_DRIVER;
      }
    }
    // A by-child open shows that the driver produced a child from K, which makes it a bus driver
    // as well as a device driver.
    if (ByChild) {
      Types[K] |= REL_DEVICE | REL_CONTROLLER;
      if (DriverPosition != -1) {
        Types[DriverPosition] |= REL_DEVICE_DRIVER | REL_BUS_DRIVER;
      }
      MarkHandle(Entry.ControllerHandle, REL_DEVICE | REL_CHILD, Handles, Types, Count);
    }
    return;
  }

  // On a handle other than the controller, the one record of interest names the controller as the
  // child: K is then its parent. For example, if a bus handle's protocol is opened by child for
  // the controller, the bus handle gets REL_PARENT.
  if (Handles[K] != Controller) {
    if (ByChild && Entry.ControllerHandle == Controller) {
      Types[K] |= REL_DEVICE | REL_PARENT;
    }
    return;
  }

  // With no driver to match, the opener of each record on the controller counts, so a controller
  // with several drivers gets them all marked.
  if (Driver == nullptr) {
    // Only the controller given.
    if (ByDriver) {
      MarkHandle(Entry.AgentHandle, REL_DEVICE_DRIVER, Handles, Types, Count);
    }
    if (ByChild) {
      MarkHandle(Entry.AgentHandle, REL_DEVICE_DRIVER | REL_BUS_DRIVER, Handles, Types, Count);
      MarkHandle(Entry.ControllerHandle, REL_DEVICE | REL_CHILD, Handles, Types, Count);
    }
    return;
  }

  // Both given.
  if (ByDriver && Entry.AgentHandle == Driver && DriverPosition != -1) {
    Types[DriverPosition] |= REL_DEVICE_DRIVER;
  }
  if (ByChild) {
    // Children are limited to those of the given driver, which lets ControllerChildHandles ask for
    // one driver's children at a time. The bus driver mark below goes to the opener whichever
    // driver it is.
    if (Entry.AgentHandle == Driver) {
      MarkHandle(Entry.ControllerHandle, REL_DEVICE | REL_CHILD, Handles, Types, Count);
    }
    MarkHandle(Entry.AgentHandle, REL_DEVICE_DRIVER | REL_BUS_DRIVER, Handles, Types, Count);
  }
}

} // namespace

EFI_STATUS EFIAPI InitHandleIndexList(VOID)
{
  // A started list is kept as it is, so repeated calls are cheap and numbers already given stay
  // valid.
  if (mNextHandleIndex != 0) {
    return EFI_SUCCESS;
  }
  EmptyIndexList();
  // Leaves the "not started" state before the database is read.
  mNextHandleIndex = 1;

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    AppendIndexNode(Handles[Index], Index + 1);
  }
  // Counts from the snapshot size, not from the nodes made, so a node that could not be allocated
  // leaves a gap and not a duplicate. With five handles the numbers are 1 to 5 and the next is 6.
  mNextHandleIndex = Count + 1;
  PoolFree(Handles);
  return EFI_SUCCESS;
}

// Numbers obtained before this call must not be used after it: the next lookup numbers the
// database again from 1, possibly in another order.
EFI_STATUS EFIAPI ReleaseHandleIndexList(VOID)
{
  EmptyIndexList();
  mNextHandleIndex = 0;
  return EFI_SUCCESS;
}

// Returns the number of a handle, giving a new one to a live handle the list does not know yet.
// Zero means null, no longer in the database, or out of memory.
UINTN EFIAPI HandleToIndex(EFI_HANDLE TheHandle)
{
  if (TheHandle == nullptr) {
    return 0;
  }
  InitHandleIndexList();

  for (LIST_LINK *Link = GetFirstNode(&mHandleIndexList); !IsHeadNode(&mHandleIndexList, Link);
       Link = GetNodeAfter(&mHandleIndexList, Link)) {
    HANDLE_INDEX_NODE *Node = NodeOf(Link);
    if (Node->Handle != TheHandle) {
      continue;
    }
    // A stored handle may have been removed since it was numbered, so it is checked against the
    // database on each lookup.
    if (HandleExists(TheHandle)) {
      return Node->Index;
    }
    // The handle is gone: its number is never handed out again.
    UnlinkNode(Link);
    PoolFree(Node);
    return 0;
  }

  // A value that is not a live handle must not use up a number.
  if (!HandleExists(TheHandle)) {
    return 0;
  }
  HANDLE_INDEX_NODE *Node = (HANDLE_INDEX_NODE *)PoolAllocZeroed(sizeof(HANDLE_INDEX_NODE));
  if (Node == nullptr) {
    return 0;
  }
  Node->Handle = TheHandle;
  // The counter moves on only after the allocation worked, so a failure skips no number.
  Node->Index = mNextHandleIndex++;
  InsertAtListTail(&mHandleIndexList, &Node->Link);
  return Node->Index;
}

// Finds the handle for a number. Null comes back for 0, which no node carries, for a number not
// given yet, and for a handle that has gone.
EFI_HANDLE EFIAPI IndexToHandle(UINTN TheIndex)
{
  InitHandleIndexList();
  if (TheIndex >= mNextHandleIndex) {
    return nullptr;
  }
  for (LIST_LINK *Link = GetFirstNode(&mHandleIndexList); !IsHeadNode(&mHandleIndexList, Link);
       Link = GetNodeAfter(&mHandleIndexList, Link)) {
    HANDLE_INDEX_NODE *Node = NodeOf(Link);
    if (Node->Index != TheIndex || Node->Handle == nullptr) {
      continue;
    }
    if (HandleExists(Node->Handle)) {
      return Node->Handle;
    }
    // The node stays with a null handle, so the number remains retired. If the same handle value
    // appears again, HandleToIndex no longer matches this node and gives it a new number.
    Node->Handle = nullptr;
    return nullptr;
  }
  return nullptr;
}

// Gives every handle of the database with its relation bits: HandleType[i] describes
// HandleBuffer[i]. Unrelated handles are included, with just the bits of their own protocols or
// zero. The caller frees both arrays.
EFI_STATUS EFIAPI ParseHandleRelations(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                       EFI_HANDLE **HandleBuffer, UINTN **HandleType)
{
  ASSERT(DriverBindingHandle != NULL || ControllerHandle != NULL);
  ASSERT(HandleCount != NULL && HandleBuffer != NULL && HandleType != NULL);
  if (HandleCount == nullptr || HandleBuffer == nullptr || HandleType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;

  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, HandleCount, HandleBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *HandleType = (UINTN *)PoolAllocZeroed(*HandleCount * sizeof(UINTN));
  if (*HandleType == nullptr) {
    PoolFree(*HandleBuffer);
    *HandleBuffer = nullptr;
    *HandleCount = 0;
    return EFI_OUT_OF_RESOURCES;
  }

  const EFI_HANDLE *Handles = *HandleBuffer;
  UINTN *Types = *HandleType;
  const UINTN Count = *HandleCount;
  // Found once here so that each open record need not search for the driver again.
  const INTN DriverPosition = PositionOf(DriverBindingHandle, Handles, Count);

  for (UINTN K = 0; K < Count; K++) {
    EFI_GUID **Protocols = nullptr;
    UINTN ProtocolCount = 0;
    // A handle that can't be read is passed over; its entry keeps the bits that records on other
    // handles give it.
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handles[K], &Protocols, &ProtocolCount))) {
      continue;
    }
    for (UINTN P = 0; P < ProtocolCount; P++) {
      // What the handle is follows from its own protocols; how it relates to the driver and
      // controller follows from the open records read next.
      Types[K] |= ProtocolRelation(Protocols[P]);

      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
      UINTN EntryCount = 0;
      if (EFI_ERROR(gBS->OpenProtocolInformation(Handles[K], Protocols[P], &Entries, &EntryCount))) {
        continue;
      }
      if (Handles[K] == ControllerHandle) {
        Types[K] |= REL_DEVICE | REL_CONTROLLER;
      }
      for (UINTN E = 0; E < EntryCount; E++) {
        ApplyOpenRecord(Entries[E], K, DriverBindingHandle, ControllerHandle, DriverPosition, Handles, Types, Count);
      }
      PoolFree(Entries);
    }
    PoolFree(Protocols);
  }
  return EFI_SUCCESS;
}

// Returns the handles that have all bits of Mask. With a null MatchingHandleBuffer it only counts
// them, and with no match it returns EFI_NOT_FOUND and a zero count.
EFI_STATUS EFIAPI FilterHandlesByRelation(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                          UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer)
{
  // Children are found only with a driver, so REL_CHILD without one is refused along with bits
  // outside the valid mask.
  if ((Mask & ~(UINTN)REL_VALID_MASK) != 0 || ((Mask & REL_CHILD) != 0 && DriverBindingHandle == nullptr) ||
      MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  EFI_STATUS Status = ParseHandleRelations(DriverBindingHandle, ControllerHandle, &Count, &Handles, &Types);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN Matches = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Every bit must be present: for REL_DEVICE | REL_CHILD, a handle with REL_DEVICE alone does
    // not match. The filling loop below must use the same test, since this count sizes its buffer.
    if ((Types[Index] & Mask) == Mask) {
      Matches++;
    }
  }
  Status = EFI_SUCCESS;
  if (Matches == 0) {
    Status = EFI_NOT_FOUND;
  } else if (MatchingHandleBuffer != nullptr) {
    // The extra zeroed slot ends the array with a null handle.
    EFI_HANDLE *Buffer = (EFI_HANDLE *)PoolAllocZeroed((Matches + 1) * sizeof(EFI_HANDLE));
    if (Buffer == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      UINTN Next = 0;
      for (UINTN Index = 0; Index < Count; Index++) {
        if ((Types[Index] & Mask) == Mask) {
          Buffer[Next++] = Handles[Index];
        }
      }
      *MatchingHandleBuffer = Buffer;
    }
  }
  if (!EFI_ERROR(Status)) {
    *MatchingHandleCount = Matches;
  }
  PoolFree(Handles);
  PoolFree(Types);
  return Status;
}

// Collects the children of a controller in two steps: first the drivers managing it, then the
// children each of them made on it. No driver gives EFI_NOT_FOUND, while drivers without children
// give EFI_SUCCESS and a zero count.
EFI_STATUS EFIAPI ControllerChildHandles(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                         EFI_HANDLE **MatchingHandleBuffer)
{
  if (MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }

  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  EFI_STATUS Status = FilterHandlesByRelation(nullptr, ControllerHandle, REL_DRIVER_BINDING | REL_DEVICE_DRIVER,
                                              &DriverCount, &Drivers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every handle of the database: large enough for any set of children.
  EFI_HANDLE *Result = HandlesWithProtocol(nullptr);
  if (Result == nullptr) {
    PoolFree(Drivers);
    return EFI_NOT_FOUND;
  }

  UINTN Found = 0;
  for (UINTN D = 0; D < DriverCount; D++) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    if (EFI_ERROR(
            FilterHandlesByRelation(Drivers[D], ControllerHandle, REL_DEVICE | REL_CHILD, &ChildCount, &Children))) {
      // A driver with no children on this controller reports EFI_NOT_FOUND and just adds nothing.
      continue;
    }
    for (UINTN C = 0; C < ChildCount; C++) {
      BOOLEAN Known = FALSE;
      // Two drivers can report the same child. Keeping each handle once also keeps Found within
      // the size of Result.
      for (UINTN Index = 0; Index < Found; Index++) {
        Known = Known || Result[Index] == Children[C];
      }
      if (!Known) {
        Result[Found++] = Children[C];
      }
    }
    PoolFree(Children);
  }
  PoolFree(Drivers);

  *MatchingHandleCount = Found;
  // Result started as a list of all handles and only its first Found entries were overwritten, so
  // the caller must go by the count and not look for a null end.
  if (MatchingHandleBuffer == nullptr || Found == 0) {
    PoolFree(Result);
  } else {
    *MatchingHandleBuffer = Result;
  }
  return EFI_SUCCESS;
}

// Collects the children a driver made on all the controllers it manages, by asking for its
// controllers first and then for the children on each.
EFI_STATUS EFIAPI DriverChildHandles(EFI_HANDLE DriverHandle, UINTN *MatchingHandleCount,
                                     EFI_HANDLE **MatchingHandleBuffer)
{
  if (MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }

  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = nullptr;
  EFI_STATUS Status =
      FilterHandlesByRelation(DriverHandle, nullptr, REL_DEVICE | REL_CONTROLLER, &ControllerCount, &Controllers);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN BufferSize = 0;
  for (UINTN C = 0; C < ControllerCount; C++) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    Status = FilterHandlesByRelation(DriverHandle, Controllers[C], REL_DEVICE | REL_CHILD, &ChildCount, &Children);
    // A controller without children (a bus driver on an empty bus) adds none; the
    // children made on the other controllers still count.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    *MatchingHandleCount += ChildCount;
    if (MatchingHandleBuffer != nullptr) {
      // The buffer starts null with size 0 and grows by one controller's children at a time. This
      // array has no null end; the count bounds it.
      AppendBytesGrow((VOID **)MatchingHandleBuffer, &BufferSize, Children, ChildCount * sizeof(EFI_HANDLE));
    }
    PoolFree(Children);
  }
  PoolFree(Controllers);
  // Controllers were found but none had children, which is reported like having no controllers.
  if (!EFI_ERROR(Status) && *MatchingHandleCount == 0) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    // A failed walk hands nothing back, so nothing gathered before it is left behind.
    *MatchingHandleCount = 0;
    if (MatchingHandleBuffer != nullptr && *MatchingHandleBuffer != nullptr) {
      PoolFree(*MatchingHandleBuffer);
      *MatchingHandleBuffer = nullptr;
    }
  }
  return Status;
}

// Appends bytes to a growing pool buffer and returns its current address. The buffer may move, so
// older pointers into it must not be kept.
VOID *EFIAPI AppendBytesGrow(VOID **DestinationBuffer, UINTN *DestinationSize, const VOID *SourceBuffer,
                             UINTN SourceSize)
{
  if (SourceBuffer == nullptr || SourceSize == 0) {
    return *DestinationBuffer;
  }
  // Without a buffer or a size there is nothing to keep, and the source goes to the start of a
  // fresh buffer.
  const UINTN OldSize = (DestinationSize == nullptr || *DestinationBuffer == nullptr) ? 0 : *DestinationSize;
  VOID *Grown = PoolRealloc(OldSize, OldSize + SourceSize, OldSize == 0 ? nullptr : *DestinationBuffer);
  if (Grown == nullptr) {
    // On failure the old buffer and its size stay valid and unchanged.
    return *DestinationBuffer;
  }
  // With 16 bytes held and 8 added, the buffer becomes 24 bytes and the new ones go in at offset
  // 16.
  CopyBuffer((UINT8 *)Grown + OldSize, SourceBuffer, SourceSize);
  *DestinationBuffer = Grown;
  if (DestinationSize != nullptr) {
    *DestinationSize = OldSize + SourceSize;
  }
  return Grown;
}

// Lists the handles carrying a protocol, or all handles for a null GUID, as a null-ended array the
// caller frees. Null means none were found or a step failed.
EFI_HANDLE *EFIAPI HandlesWithProtocol(const EFI_GUID *ProtocolGuid)
{
  const EFI_LOCATE_SEARCH_TYPE SearchType = ProtocolGuid == nullptr ? AllHandles : ByProtocol;
  UINTN Size = 0;
  EFI_STATUS Status = gBS->LocateHandle(SearchType, ProtocolGuid, nullptr, &Size, nullptr);
  // Asked with size 0, LocateHandle answers "too small" when there are matches and sets Size to
  // the bytes needed. Another status means there is nothing to fetch.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  EFI_HANDLE *Handles = (EFI_HANDLE *)PoolAllocZeroed(Size + sizeof(EFI_HANDLE));
  if (Handles == nullptr) {
    return nullptr;
  }
  Status = gBS->LocateHandle(SearchType, ProtocolGuid, nullptr, &Size, Handles);
  if (EFI_ERROR(Status)) {
    PoolFree(Handles);
    return nullptr;
  }
  // Uses the size from the second call, which may be smaller than the first. With 8-byte handles,
  // three of them make Size 24 and put the null at index 3.
  Handles[Size / sizeof(EFI_HANDLE)] = nullptr;
  return Handles;
}

// Joins the handle lists of several protocols, given as a null-ended array of GUIDs, into one
// null-ended list without duplicates.
EFI_HANDLE *EFIAPI HandlesWithAnyProtocol(const EFI_GUID **ProtocolGuids)
{
  if (ProtocolGuids == nullptr || ProtocolGuids[0] == nullptr) {
    return nullptr;
  }
  // Starts with room for the ending null; a total still at this value after the loop means no
  // protocol had a handle.
  UINTN Total = sizeof(EFI_HANDLE);
  for (UINTN Index = 0; ProtocolGuids[Index] != nullptr; Index++) {
    UINTN Size = 0;
    if (gBS->LocateHandle(ByProtocol, ProtocolGuids[Index], nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      Total += Size;
    }
  }
  if (Total == sizeof(EFI_HANDLE)) {
    return nullptr;
  }
  EFI_HANDLE *Handles = (EFI_HANDLE *)PoolAllocZeroed(Total);
  if (Handles == nullptr) {
    return nullptr;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; ProtocolGuids[Index] != nullptr; Index++) {
    // Offers the space still unused but holds back the last slot, so the zeroed end survives even
    // when the lists fill the buffer.
    UINTN Size = Total - sizeof(EFI_HANDLE) - Used;
    if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, ProtocolGuids[Index], nullptr, &Size,
                                     (EFI_HANDLE *)((UINT8 *)Handles + Used)))) {
      // Advances only on success, so a protocol that fails or has no handles leaves no gap, which
      // would end the list early.
      Used += Size;
    }
  }
  // Each handle once: later copies are removed by moving the rest down.
  for (UINTN First = 0; Handles[First] != nullptr; First++) {
    UINTN Later = First + 1;
    while (Handles[Later] != nullptr) {
      if (Handles[Later] == Handles[First]) {
        // Moves the ending null down too. In A B A C the second A is replaced by C, giving A B C.
        for (UINTN Move = Later; Handles[Move] != nullptr; Move++) {
          Handles[Move] = Handles[Move + 1];
        }
      } else {
        // Advances only when nothing was removed, because a removal puts an unchecked handle in
        // this slot: in A A A the last A would otherwise be missed.
        Later++;
      }
    }
  }
  return Handles;
}

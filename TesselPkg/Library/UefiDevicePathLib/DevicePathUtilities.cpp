// Device-path utilities: node accessors, validity and size, copies, joins, instances,
// new nodes, a handle's path and the path of a file on a device.
#include <Library/DevicePathLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Walks, measures, copies and builds device paths: runs of variable-length nodes, each opening
// with a type, a subtype and two length bytes, closed by an end node. A path passes
// IsDevicePathWellFormed before it is walked or copied, because stepping from node to node relies
// on the stored lengths. AppendNodeToDevicePath and BuildFileDevicePath wrap their node in a
// temporary path and leave the checking and the final copy to JoinDevicePaths. The copying
// functions return new pool blocks, which the caller frees; GetHandleDevicePath returns the
// protocol's own pointer. A limit of 0 here means that nodes are not counted.
FIXED_SETTING_DEFAULT(UINT32, DevicePathNodeCountLimit, 0);

namespace {

// Doubles as the empty path: joining or appending nothing to nothing returns a copy of this node.
constexpr EFI_DEVICE_PATH_PROTOCOL mEndNodeTemplate = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

const EFI_DEVICE_PATH_PROTOCOL *AsNode(const VOID *Node)
{
  return (const EFI_DEVICE_PATH_PROTOCOL *)Node;
}

// Length is stored byte-wise; a node may start at any address.
UINTN ReadNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return (UINTN)Node->Length[0] | ((UINTN)Node->Length[1] << 8);
}

BOOLEAN IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  // Both values are needed, since other media nodes share the type and the subtype alone repeats
  // across types.
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP;
}

// A file name must end with its terminator inside the node.
BOOLEAN FilePathNodeTerminated(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length)
{
  const UINT8 *Bytes = (const UINT8 *)Node;
  // With a bare header of length 4 these are the length bytes 04 00, so a file node without a name
  // counts as unterminated.
  return Bytes[Length - 2] == 0 && Bytes[Length - 1] == 0;
}

} // namespace

UINT8 EFIAPI DevicePathType(const VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    // Where ASSERT does not stop execution, NULL still gets a defined answer; the other accessors
    // follow the same pattern.
    return 0;
  }
  return AsNode(Node)->Type;
}

UINT8 EFIAPI DevicePathSubType(const VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    return 0;
  }
  return AsNode(Node)->SubType;
}

UINTN EFIAPI DevicePathNodeSize(const VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    return 0;
  }
  return ReadNodeLength(AsNode(Node));
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI StepDevicePathNode(const VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    return nullptr;
  }
  // A stored length of 0 would return the same node again, so a loop over this needs a path
  // already checked by IsDevicePathWellFormed. The cast drops const: the result is as writable as
  // the memory behind Node.
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + ReadNodeLength(AsNode(Node)));
}

BOOLEAN EFIAPI IsEndTypeNode(const VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    return FALSE;
  }
  // True for the separator between instances as well as for the final end node, which is how
  // TakeNextPathInstance stops at either; IsDevicePathEnd accepts the final one only.
  return AsNode(Node)->Type == END_DEVICE_PATH_TYPE;
}

BOOLEAN EFIAPI IsDevicePathEnd(const VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    return FALSE;
  }
  return AsNode(Node)->Type == END_DEVICE_PATH_TYPE && AsNode(Node)->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINT16 EFIAPI SetDevicePathNodeSize(VOID *Node, UINTN Length)
{
  // clang-format off
  ASSERT (Node != NULL);
  ASSERT ((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000));
  // clang-format on
  if (Node == NULL || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length >= 0x00010000) {
    // Out of range leaves the node untouched and returns 0, which no accepted length can equal.
    return 0;
  }
  EFI_DEVICE_PATH_PROTOCOL *Header = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  // Low byte first, the order ReadNodeLength expects: 0x1234 is stored as 34 12.
  Header->Length[0] = (UINT8)Length;
  Header->Length[1] = (UINT8)(Length >> 8);
  return (UINT16)Length;
}

VOID *EFIAPI WriteEndNode(VOID *Node)
{
  // clang-format off
  ASSERT (Node != NULL);
  // clang-format on
  if (Node == NULL) {
    return nullptr;
  }
  return CopyBuffer(Node, &mEndNodeTemplate, sizeof(mEndNodeTemplate));
}

// MaxSize is the number of bytes that may be read, and 0 means that the caller has no bound to
// give. The walk ends at the first end-of-entire-path node, so instance separators are checked and
// counted like other nodes.
BOOLEAN EFIAPI IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize)
{
  if (DevicePath == NULL) {
    return FALSE;
  }
  if (MaxSize != 0 && MaxSize < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  // Room for the nodes before the end node; each header read below lies inside it.
  UINTN Bound = (MaxSize == 0 ? MAX_UINTN : MaxSize) - END_DEVICE_PATH_LENGTH;
  UINTN Size = 0;
  UINTN Count = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    UINTN Length = ReadNodeLength(Node);
    // A length below the header size would stall the walk or land the next step inside this
    // header.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    // Tested before the addition, as a wrapped Size would slip under Bound.
    if (Length > MAX_UINTN - Size) {
      return FALSE;
    }
    Size += Length;
    if (Size > Bound) {
      return FALSE;
    }
    if (DevicePathNodeCountLimit != 0) {
      Count++;
      // The end node is not counted. With a limit of 3, two nodes pass and the third fails, so an
      // accepted path holds at most limit - 1 nodes.
      if (Count >= DevicePathNodeCountLimit) {
        return FALSE;
      }
    }
    // Has to follow the Bound test, because it reads the last two bytes of the node.
    if (IsFilePathNode(Node) && !FilePathNodeTerminated(Node, Length)) {
      return FALSE;
    }
    Node = StepDevicePathNode(Node);
  }
  return ReadNodeLength(Node) == END_DEVICE_PATH_LENGTH;
}

UINTN EFIAPI DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == NULL) {
    return 0;
  }
  if (!IsDevicePathWellFormed(DevicePath, 0)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    Node = StepDevicePathNode(Node);
  }
  // The end node is included, so an empty path measures 4 and 0 is left to mean NULL or malformed.
  return (UINTN)((const UINT8 *)Node - (const UINT8 *)DevicePath) + ReadNodeLength(Node);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  UINTN Size = DevicePathByteSize(DevicePath);
  if (Size == 0) {
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath)
{
  if (FirstDevicePath == NULL) {
    // Two NULL paths give a lone end node, not NULL.
    return CloneDevicePath(SecondDevicePath != NULL ? SecondDevicePath : &mEndNodeTemplate);
  }
  if (SecondDevicePath == NULL) {
    return CloneDevicePath(FirstDevicePath);
  }
  if (!IsDevicePathWellFormed(FirstDevicePath, 0) || !IsDevicePathWellFormed(SecondDevicePath, 0)) {
    return nullptr;
  }
  UINTN FirstSize = DevicePathByteSize(FirstDevicePath);
  UINTN SecondSize = DevicePathByteSize(SecondDevicePath);
  // Only one end node survives. A 16-byte path (a 12-byte node and its end) joined with a 10-byte
  // one takes 16 + 10 - 4 = 22 bytes.
  UINT8 *NewPath = (UINT8 *)PoolAlloc(FirstSize + SecondSize - END_DEVICE_PATH_LENGTH);
  if (NewPath == NULL) {
    return nullptr;
  }
  // The second path overwrites the first one's end node.
  CopyBuffer(NewPath, FirstDevicePath, FirstSize);
  CopyBuffer(NewPath + FirstSize - END_DEVICE_PATH_LENGTH, SecondDevicePath, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)NewPath;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendNodeToDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode)
{
  if (DevicePathNode == NULL) {
    return CloneDevicePath(DevicePath != NULL ? DevicePath : &mEndNodeTemplate);
  }
  UINTN NodeLength = DevicePathNodeSize(DevicePathNode);
  UINT8 *TempPath = (UINT8 *)PoolAlloc(NodeLength + END_DEVICE_PATH_LENGTH);
  if (TempPath == NULL) {
    return nullptr;
  }
  CopyBuffer(TempPath, DevicePathNode, NodeLength);
  WriteEndNode(TempPath + NodeLength);
  // The join refuses a malformed node, such as an unterminated file name, and the result is then
  // NULL. An end node of length 4 passes but adds nothing, since the temporary path stops right
  // there.
  EFI_DEVICE_PATH_PROTOCOL *NewPath = JoinDevicePaths(DevicePath, (EFI_DEVICE_PATH_PROTOCOL *)TempPath);
  PoolFree(TempPath);
  return NewPath;
}

// Returns a copy of the first instance and moves *DevicePath past it. Called in a loop, it yields
// one instance at a time until *DevicePath becomes NULL. Size includes the end node: for two
// 6-byte nodes with a separator between them, both calls report 10.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TakeNextPathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size)
{
  // clang-format off
  ASSERT (Size != NULL);
  // clang-format on
  if (Size == NULL) {
    return nullptr;
  }
  if (DevicePath == NULL || *DevicePath == NULL) {
    *Size = 0;
    return nullptr;
  }
  if (!IsDevicePathWellFormed(*DevicePath, 0)) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Start = *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL *Node = Start;
  while (!IsEndTypeNode(Node)) {
    Node = StepDevicePathNode(Node);
  }
  *Size = (UINTN)((UINT8 *)Node - (UINT8 *)Start) + END_DEVICE_PATH_LENGTH;

  // Let the instance end the path for the copy, then put its separator back.
  UINT8 SavedSubType = Node->SubType;
  // This writes into the caller's path, which must therefore be writable and is briefly cut short.
  // CloneDevicePath measures up to the first end-of-entire-path node and so copies this instance
  // alone.
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  EFI_DEVICE_PATH_PROTOCOL *Instance = CloneDevicePath(Start);
  // Restored before the step below and whether or not the copy succeeded, so the remaining
  // instances stay reachable.
  Node->SubType = SavedSubType;

  if (SavedSubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    *DevicePath = nullptr;
  } else {
    *DevicePath = StepDevicePathNode(Node);
  }
  return Instance;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI MakeDevicePathNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength)
{
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  // The body starts as zeros for the caller to fill in. No end node follows, so the result is a
  // node and not yet a path.
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocZeroed(NodeLength);
  if (Node == NULL) {
    return nullptr;
  }
  Node->Type = NodeType;
  Node->SubType = NodeSubType;
  SetDevicePathNodeSize(Node, NodeLength);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetHandleDevicePath(EFI_HANDLE Handle)
{
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // Still owned by the handle's protocol: callers copy it, as the join does, and must not free it.
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName)
{
  UINTN NameSize = StrSize(FileName);
  // The node's Length is 16 bits wide.
  if (NameSize == 0 || NameSize + SIZE_OF_FILEPATH_DEVICE_PATH >= 0x00010000) {
    return nullptr;
  }
  UINT8 *FilePath = (UINT8 *)PoolAllocZeroed(NameSize + SIZE_OF_FILEPATH_DEVICE_PATH + END_DEVICE_PATH_LENGTH);
  if (FilePath == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)FilePath;
  Node->Type = MEDIA_DEVICE_PATH;
  Node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeSize(Node, NameSize + SIZE_OF_FILEPATH_DEVICE_PATH);
  CopyBuffer(FilePath + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  // Stepping uses the length just stored, so SetDevicePathNodeSize has to run first.
  WriteEndNode(StepDevicePathNode(Node));

  EFI_DEVICE_PATH_PROTOCOL *Prefix = nullptr;
  if (Device != NULL) {
    Prefix = GetHandleDevicePath(Device);
  }
  // A NULL device, or one without a device path, leaves Prefix NULL, and the result is then the
  // file node alone.
  EFI_DEVICE_PATH_PROTOCOL *NewPath = JoinDevicePaths(Prefix, Node);
  PoolFree(FilePath);
  return NewPath;
}

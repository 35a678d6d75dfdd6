// Short-form device paths expanded to full candidate paths: whole devices, hard-drive
// partitions (through the HDDP cache), file paths, URIs, USB devices by class or serial
// number, firmware-volume files and LoadFile providers.
#include <Library/UefiBootManagerLib.h>

#include "BmInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseLibStrings.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

// Default boot file of the AArch64 removable-media layout, appended when a path names a device or
// partition but no file on it.
constexpr const CHAR16 *kRemovableFileName = u"\\EFI\\BOOT\\BOOTAA64.EFI";
constexpr UINT32 kHddpAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Offsets in the hard-drive node.
constexpr UINTN kHdPartitionNumber = 4;
constexpr UINTN kHdSignature = 24;
constexpr UINTN kHdMbrType = 40;
constexpr UINTN kHdSignatureType = 41;
// Smallest node the partition match may read: its last field sits at offset 41, so 42 bytes must
// be there.
constexpr UINTN kHdNodeSize = 42;
// Offsets in the USB nodes.
constexpr UINTN kUsbClassNodeSize = 11;
constexpr UINTN kUsbWwidHeader = 10;
constexpr UINT16 kUsbAnyId = 0xFFFF;
// The all-ones value in a class node accepts any value from the device. Vendor and product use the
// 16-bit form; class, subclass and protocol use this 8-bit one.
constexpr UINT8 kUsbAnyClass = 0xFF;

// The end check comes first, so a caller may test the node after a step without knowing whether
// the path stopped there.
BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType)
{
  return !IsDevicePathEnd(Node) && DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType;
}

const UINT8 *NodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return reinterpret_cast<const UINT8 *>(Node);
}

// The size counts the closing end node, so prefix comparisons have to subtract
// END_DEVICE_PATH_LENGTH or allow for it.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  return DevicePathByteSize(Path);
}

// Sizes are compared first so that the byte comparison stays inside both paths. A null Previous or
// an empty size is a mismatch.
BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *Candidate, const EFI_DEVICE_PATH_PROTOCOL *Previous)
{
  UINTN Size = PathSize(Candidate);
  return Previous != NULL && Size != 0 && PathSize(Previous) == Size && CompareBuffer(Candidate, Previous, Size) == 0;
}

// Iteration over the candidates a rule produces: the first one, or the one after the
// candidate equal to Previous. Every candidate passed over is freed.
struct CANDIDATE_WALK {
  // Result of the caller's last round; null asks for the first candidate.
  const EFI_DEVICE_PATH_PROTOCOL *Previous;
  // Set once Previous has turned up again, so the next candidate offered is the answer. If
  // Previous never turns up, nothing is chosen and the enumeration ends.
  BOOLEAN PreviousSeen;
  // Pool path that the Expand functions hand to their caller, who then owns it; null while there
  // is no answer.
  EFI_DEVICE_PATH_PROTOCOL *Chosen;
  // Set for the URI rule, where producing a candidate can leave a RAM disk behind that must go
  // when the candidate is passed over.
  BOOLEAN DestroyRamDisks;
};

// Offers a candidate (taken over by the walk); TRUE when the walk has its answer.
BOOLEAN Offer(CANDIDATE_WALK &Walk, EFI_DEVICE_PATH_PROTOCOL *Candidate)
{
  // Builders return null when a handle gives no path, so callers can offer their result unchecked
  // and simply carry on.
  if (Candidate == NULL) {
    return FALSE;
  }
  if (Walk.Previous == NULL || Walk.PreviousSeen) {
    Walk.Chosen = Candidate;
    return TRUE;
  }
  // The candidate equal to Previous is not returned again; it only arms the walk. With candidates
  // A, B, C and Previous equal to A, A is freed here and B is chosen on the next call.
  if (SamePath(Candidate, Walk.Previous)) {
    Walk.PreviousSeen = TRUE;
  }
  if (Walk.DestroyRamDisks) {
    // The RAM disk is looked up through the candidate's path, so this has to happen before the
    // candidate is freed.
    EFI_DEVICE_PATH_PROTOCOL *RamDisk = BootMgrRamDiskPath(Candidate);
    if (RamDisk != NULL) {
      BootMgrDestroyRamDisk(RamDisk);
      PoolFree(RamDisk);
    }
  }
  PoolFree(Candidate);
  return FALSE;
}

// On failure the count is zero and the result null, so callers can loop without a check. A
// returned buffer is pool memory that the caller frees.
EFI_HANDLE *HandlesWith(const EFI_GUID *Protocol, UINTN *Count)
{
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Protocol, nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// The path of Handle followed by the nodes of Tail.
EFI_DEVICE_PATH_PROTOCOL *HandlePathPlus(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Tail)
{
  // The handle's own path is only borrowed: the functions here copy from it and never free it.
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == NULL) {
    return nullptr;
  }
  return JoinDevicePaths(Path, Tail);
}

EFI_DEVICE_PATH_PROTOCOL *RemovableFilePath(EFI_HANDLE FileSystem)
{
  return BuildFileDevicePath(FileSystem, kRemovableFileName);
}

// ---- Whole devices ----

EFI_DEVICE_PATH_PROTOCOL *ExpandMediaPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                          const EFI_DEVICE_PATH_PROTOCOL *FullPath)
{
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE FileSystem = BmLocateOnPath(&gEfiSimpleFileSystemProtocolGuid, FilePath, &Remaining);
  // A file system at the very end of the path gives exactly one candidate, so a second round, with
  // FullPath set, has nothing left to return.
  if (FileSystem != NULL && IsDevicePathEnd(Remaining)) {
    return FullPath == NULL ? RemovableFilePath(FileSystem) : nullptr;
  }
  EFI_HANDLE Block = BmLocateOnPath(&gEfiBlockIoProtocolGuid, FilePath, &Remaining);
  if (Block == NULL) {
    return nullptr;
  }
  // A disk without a file system yet: connecting it and reading its first block makes
  // its media and partitions known.
  gBS->ConnectController(Block, nullptr, nullptr, TRUE);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Block, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) &&
      BlockIo->Media != NULL && BlockIo->Media->BlockSize != 0) {
    VOID *Sector = PoolAlloc(BlockIo->Media->BlockSize);
    if (Sector != NULL) {
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Sector);
      PoolFree(Sector);
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *BlockPath = GetHandleDevicePath(Block);
  // The end node is dropped so that the block device's path can match as a prefix of its
  // partitions' paths. With a 30-byte path and a 4-byte end node, 26 bytes are compared.
  UINTN PrefixSize = BlockPath != NULL ? PathSize(BlockPath) - END_DEVICE_PATH_LENGTH : 0;
  UINTN Count = 0;
  // The handles are listed after the connect and the read, so file systems that those steps
  // produced are included.
  EFI_HANDLE *Handles = HandlesWith(&gEfiSimpleFileSystemProtocolGuid, &Count);
  CANDIDATE_WALK Walk = {FullPath, FALSE, nullptr, FALSE};
  for (UINTN Index = 0; Index < Count && BlockPath != NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    // The size test keeps the comparison inside Path. A path equal to the block device's own also
    // passes, which covers a file system placed directly on the disk.
    if (Path == NULL || PathSize(Path) < PrefixSize || CompareBuffer(Path, BlockPath, PrefixSize) != 0) {
      continue;
    }
    if (Offer(Walk, RemovableFilePath(Handles[Index]))) {
      break;
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Walk.Chosen;
}

// ---- Partitions ----

BOOLEAN MatchPartition(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *ShortForm)
{
  // A node too short to hold every compared field is refused here, because the comparisons below
  // read fixed offsets without further checks.
  if (DevicePathNodeSize(ShortForm) < kHdNodeSize) {
    return FALSE;
  }
  const UINT8 *Wanted = NodeBytes(ShortForm);
  // The whole path is searched, so the hard-drive node may have any number of nodes in front of it
  // or behind it.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) || DevicePathNodeSize(Node) < kHdNodeSize) {
      continue;
    }
    const UINT8 *Have = NodeBytes(Node);
    // Partition number, partition-table format, signature type and all 16 signature bytes must
    // agree. The start and size fields take no part, so a resized partition still matches.
    if (CompareBuffer(Have + kHdPartitionNumber, Wanted + kHdPartitionNumber, 4) == 0 &&
        Have[kHdMbrType] == Wanted[kHdMbrType] && Have[kHdSignatureType] == Wanted[kHdSignatureType] &&
        CompareBuffer(Have + kHdSignature, Wanted + kHdSignature, 16) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Puts Instance first in the cache, at most HDDP_CACHE_INSTANCES kept; a new pool path.
EFI_DEVICE_PATH_PROTOCOL *UpdateHddpCache(EFI_DEVICE_PATH_PROTOCOL *Cache, const EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  // An instance already cached is removed before it is added in front, which moves it instead of
  // duplicating it: A, B, C with C used again becomes C, A, B. A null Rest means there is nothing
  // else to keep.
  EFI_DEVICE_PATH_PROTOCOL *Rest = Cache;
  if (Cache != NULL && BootMgrHasInstance(Cache, Instance)) {
    Rest = BootMgrDeleteInstance(Cache, Instance);
  }
  EFI_DEVICE_PATH_PROTOCOL *Updated = Rest == NULL ? CloneDevicePath(Instance) : DevicePathAddInstance(Instance, Rest);
  // Cache belongs to the caller; only the shortened copy made by the deletion is freed here.
  if (Rest != NULL && Rest != Cache) {
    PoolFree(Rest);
  }
  if (Updated == NULL) {
    return nullptr;
  }
  UINTN Instances = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Updated;; Node = StepDevicePathNode(Node)) {
    if (!IsEndTypeNode(Node)) {
      continue;
    }
    if (IsDevicePathEnd(Node)) {
      break;
    }
    // Each end-of-instance node closes one instance. Turning the one that closes the last
    // permitted instance into the end of the whole path cuts off the older ones, and PathSize then
    // stops there, so the variable is written without them.
    if (++Instances == HDDP_CACHE_INSTANCES) {
      Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
      break;
    }
  }
  return Updated;
}

// The cache is an aid to speed only: when no updated path can be built, the stored variable stays
// as it was and the boot candidate is unaffected.
VOID WriteHddp(EFI_DEVICE_PATH_PROTOCOL *Cache, const EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  EFI_DEVICE_PATH_PROTOCOL *Updated = UpdateHddpCache(Cache, Instance);
  if (Updated == NULL) {
    return;
  }
  gRT->SetVariable(u"HDDP", &gHddpVendorGuid, kHddpAttributes, PathSize(Updated), Updated);
  PoolFree(Updated);
}

// The first candidate of Partition's path with the short form's tail appended.
EFI_DEVICE_PATH_PROTOCOL *CandidateThrough(const EFI_DEVICE_PATH_PROTOCOL *Partition,
                                           const EFI_DEVICE_PATH_PROTOCOL *ShortForm)
{
  // Stepping over the short form's hard-drive node leaves its tail, which replaces that node with
  // the real partition path. If the tail is empty, the joined path is the partition alone and the
  // nested expansion adds the default boot file.
  EFI_DEVICE_PATH_PROTOCOL *Full = JoinDevicePaths(Partition, StepDevicePathNode(ShortForm));
  if (Full == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Candidate = BootMgrNextLoadOptionPath(Full, nullptr);
  PoolFree(Full);
  return Candidate;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandPartitionPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Cache = nullptr;
  if (!EFI_ERROR(ReadVariableCopy(u"HDDP", &gHddpVendorGuid, &Data, &Size)) && Data != NULL) {
    Cache = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data);
    // The variable's contents are checked before any node is followed, and the path must fill the
    // data exactly. Anything else is dropped and the variable deleted, so the search below starts
    // with no cache.
    if (!IsDevicePathWellFormed(Cache, Size) || PathSize(Cache) != Size) {
      PoolFree(Cache);
      Cache = nullptr;
      EFI_STATUS Status = gRT->SetVariable(u"HDDP", &gHddpVendorGuid, 0, 0, nullptr);
      ASSERT_EFI_ERROR(Status);
    }
  }

  EFI_DEVICE_PATH_PROTOCOL *Candidate = nullptr;
  if (Cache != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Copy = CloneDevicePath(Cache);
    // Walk advances through the instances and ends up null, while Copy keeps the start of the
    // buffer for the free.
    EFI_DEVICE_PATH_PROTOCOL *Walk = Copy;
    for (UINTN Index = 0; Walk != NULL && Candidate == NULL; Index++) {
      UINTN InstanceSize = 0;
      EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Walk, &InstanceSize);
      if (Instance == NULL) {
        break;
      }
      // A cached path may lead to a device not yet connected in this boot, so it is connected
      // before the tail is resolved. If that fails, the next instance is tried.
      if (MatchPartition(Instance, FilePath) && !EFI_ERROR(BootMgrConnectDevicePath(Instance, nullptr))) {
        Candidate = CandidateThrough(Instance, FilePath);
        // Index 0 means the instance already leads the cache, so rewriting it would only cost a
        // non-volatile write.
        if (Candidate != NULL && Index != 0) {
          WriteHddp(Cache, Instance);
        }
      }
      PoolFree(Instance);
    }
    if (Copy != NULL) {
      PoolFree(Copy);
    }
  }

  // Connecting every device is slow, so it happens only when no cached instance led to a
  // candidate.
  if (Candidate == NULL) {
    BootMgrConnectAll();
    UINTN Count = 0;
    EFI_HANDLE *Handles = HandlesWith(&gEfiBlockIoProtocolGuid, &Count);
    for (UINTN Index = 0; Index < Count && Candidate == NULL; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
      if (Path == NULL || !MatchPartition(Path, FilePath)) {
        continue;
      }
      Candidate = CandidateThrough(Path, FilePath);
      if (Candidate != NULL) {
        // Cache may be null here; the update then starts a new cache holding this path alone.
        WriteHddp(Cache, Path);
      }
    }
    if (Handles != NULL) {
      PoolFree(Handles);
    }
  }
  if (Cache != NULL) {
    PoolFree(Cache);
  }
  return Candidate;
}

// ---- File paths ----

enum class MediaKind { Removable, Fixed, None };

// A file system without block I/O or media information counts as None rather than as an error, so
// it is still offered in the last pass.
MediaKind KindOf(EFI_HANDLE FileSystem)
{
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(FileSystem, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo->Media == NULL) {
    return MediaKind::None;
  }
  return BlockIo->Media->RemovableMedia ? MediaKind::Removable : MediaKind::Fixed;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *FullPath)
{
  BootMgrConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(&gEfiSimpleFileSystemProtocolGuid, &Count);
  CANDIDATE_WALK Walk = {FullPath, FALSE, nullptr, FALSE};
  // Pass order sets boot priority: removable media, then fixed disks, then everything else. With
  // fixed disk A listed before USB stick B, the first call returns B's path and the call with that
  // result returns A's.
  constexpr MediaKind kPasses[] = {MediaKind::Removable, MediaKind::Fixed, MediaKind::None};
  for (MediaKind Pass : kPasses) {
    // Each pass runs over the same handle list, and an empty list or an earlier choice ends it at
    // once. Candidates come out in the same order on every call as long as the handles and their
    // media stay the same, which finding Previous depends on.
    for (UINTN Index = 0; Index < Count && Walk.Chosen == NULL; Index++) {
      if (KindOf(Handles[Index]) == Pass) {
        Offer(Walk, HandlePathPlus(Handles[Index], FilePath));
      }
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Walk.Chosen;
}

// ---- URIs ----

EFI_DEVICE_PATH_PROTOCOL *ExpandUriPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL *FullPath)
{
  BootMgrConnectAll();
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(&gEfiLoadFileProtocolGuid, &Count);
  CANDIDATE_WALK Walk = {FullPath, FALSE, nullptr, TRUE};
  // The loop stops at the first choice so that no further provider is asked to load: its result
  // would have no owner, and any RAM disk it made would stay behind.
  for (UINTN Index = 0; Index < Count && Walk.Chosen == NULL; Index++) {
    Offer(Walk, BmExpandLoadFile(Handles[Index], FilePath));
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Walk.Chosen;
}

// ---- USB devices ----

BOOLEAN MatchUsbClass(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  if (DevicePathNodeSize(Node) < kUsbClassNodeSize) {
    return FALSE;
  }
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return FALSE;
  }
  const UINT8 *Bytes = NodeBytes(Node);
  // Node fields may lie at odd addresses within a packed path, hence the unaligned loads.
  UINT16 VendorId = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + 4));
  UINT16 ProductId = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + 6));
  if ((VendorId != kUsbAnyId && VendorId != Device.IdVendor) ||
      (ProductId != kUsbAnyId && ProductId != Device.IdProduct)) {
    return FALSE;
  }
  UINT8 Class[3] = {Device.DeviceClass, Device.DeviceSubClass, Device.DeviceProtocol};
  // By USB convention, device class 0 means the class is declared per interface, so all three
  // values are taken from the interface descriptor instead.
  if (Device.DeviceClass == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface;
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
      return FALSE;
    }
    Class[0] = Interface.InterfaceClass;
    Class[1] = Interface.InterfaceSubClass;
    Class[2] = Interface.InterfaceProtocol;
  }
  // A node with class 8 and 0xFF for subclass and protocol accepts any device of class 8, provided
  // the ids above matched.
  for (UINTN Index = 0; Index < 3; Index++) {
    if (Bytes[8 + Index] != kUsbAnyClass && Bytes[8 + Index] != Class[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN MatchUsbWwid(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  UINTN NodeSize = DevicePathNodeSize(Node);
  if (NodeSize < kUsbWwidHeader) {
    return FALSE;
  }
  const UINT8 *Bytes = NodeBytes(Node);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return FALSE;
  }
  // Unlike the class node, this one has no wildcards: vendor, product and interface must be equal,
  // and string index 0 means the device has no serial number to compare.
  if (Device.IdVendor != LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + 6)) ||
      Device.IdProduct != LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + 8)) ||
      Interface.InterfaceNumber != LoadUnaligned16(reinterpret_cast<const UINT16 *>(Bytes + 4)) ||
      Device.StrSerialNumber == 0) {
    return FALSE;
  }
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize)) || Languages == NULL ||
      TableSize == 0) {
    return FALSE;
  }
  // The rest of the node is the serial number in 16-bit units. A 20-byte node leaves 10 bytes, so
  // 5 units, or 4 when the last one is a terminating zero.
  UINTN Length = (NodeSize - kUsbWwidHeader) / sizeof(CHAR16);
  const UINT8 *Serial = Bytes + kUsbWwidHeader;
  if (Length != 0 && LoadUnaligned16(reinterpret_cast<const UINT16 *>(Serial + (Length - 1) * 2)) == 0) {
    Length--;
  }
  BOOLEAN Matches = FALSE;
  // TableSize is in bytes, so 4 stands for two languages. The serial string is fetched in each
  // until one matches; a language that fails is skipped.
  for (UINTN Index = 0; Index < TableSize / sizeof(UINT16) && !Matches; Index++) {
    CHAR16 *Text = nullptr;
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Index], Device.StrSerialNumber, &Text)) ||
        Text == NULL) {
      continue;
    }
    UINTN TextLength = StrLen(Text);
    // Only the end of the device's string has to match, since the node may hold just the last
    // characters of a long serial number. Node text 5678 matches a device reporting 12345678,
    // compared from character 4.
    Matches = TextLength >= Length && CompareBuffer(Text + TextLength - Length, Serial, Length * 2) == 0;
    PoolFree(Text);
  }
  return Matches;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandUsbPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, const EFI_DEVICE_PATH_PROTOCOL *Node,
                                        const EFI_DEVICE_PATH_PROTOCOL *FullPath)
{
  // Length of the nodes ahead of the USB node. It is 0 when the short form starts the path, and
  // then every USB device passes the prefix test; otherwise only devices below that parent do.
  UINTN ParentSize = NodeBytes(Node) - NodeBytes(FilePath);
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(&gEfiUsbIoProtocolGuid, &Count);
  CANDIDATE_WALK Walk = {FullPath, FALSE, nullptr, FALSE};
  for (UINTN Index = 0; Index < Count && Walk.Chosen == NULL; Index++) {
    EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    if (Path == NULL ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo)))) {
      continue;
    }
    if (PathSize(Path) < ParentSize + END_DEVICE_PATH_LENGTH || CompareBuffer(Path, FilePath, ParentSize) != 0) {
      continue;
    }
    BOOLEAN Matches =
        DevicePathSubType(Node) == MSG_USB_CLASS_DP ? MatchUsbClass(UsbIo, Node) : MatchUsbWwid(UsbIo, Node);
    if (!Matches) {
      continue;
    }
    // The device's real path takes the place of the USB node, and the nested call turns the result
    // into a loadable path. Only its first candidate is used, so each matching device contributes
    // at most one.
    EFI_DEVICE_PATH_PROTOCOL *Full = JoinDevicePaths(Path, StepDevicePathNode(Node));
    if (Full == NULL) {
      continue;
    }
    Offer(Walk, BootMgrNextLoadOptionPath(Full, nullptr));
    PoolFree(Full);
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Walk.Chosen;
}

// ---- Firmware-volume files ----

BOOLEAN IsFvPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  if (BmLocateOnPath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, nullptr) != NULL) {
    return TRUE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *File = StepDevicePathNode(FilePath);
  // The second accepted form is exactly a memory-mapped node followed by one firmware file node,
  // even if no volume sits at that address now.
  return IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
         IsNode(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) && IsDevicePathEnd(StepDevicePathNode(File));
}

EFI_DEVICE_PATH_PROTOCOL *FvFileOn(EFI_HANDLE Volume, const EFI_DEVICE_PATH_PROTOCOL *FileNode)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Volume);
  if (Path == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full = AppendNodeToDevicePath(Path, FileNode);
  if (Full == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Found = BmLocateOnPath(&gEfiFirmwareVolume2ProtocolGuid, Full, &Remaining);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  EFI_GUID *Name = FvFileNodeGuid(FileNode);
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINTN Size = 0;
  UINT32 AuthenticationStatus = 0;
  // Only a volume that holds the file gives the candidate.
  if (Found == NULL || Name == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Found, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Fv))) ||
      EFI_ERROR(Fv->ReadFile(Fv, Name, nullptr, &Size, &Type, &Attributes, &AuthenticationStatus))) {
    PoolFree(Full);
    return nullptr;
  }
  return Full;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandFvPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  // A volume already on the path needs no search, so a copy goes back unchanged.
  if (BmLocateOnPath(&gEfiFirmwareVolume2ProtocolGuid, FilePath, nullptr) != NULL) {
    return CloneDevicePath(FilePath);
  }
  if (!IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *FileNode = StepDevicePathNode(FilePath);
  EFI_HANDLE Own = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  // The volume this code was loaded from is tried first, so it wins when several volumes hold a
  // file with the same name.
  if (!EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) &&
      Image->DeviceHandle != NULL) {
    Own = Image->DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL *Candidate = FvFileOn(Own, FileNode);
    if (Candidate != NULL) {
      return Candidate;
    }
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(&gEfiFirmwareVolume2ProtocolGuid, &Count);
  EFI_DEVICE_PATH_PROTOCOL *Candidate = nullptr;
  for (UINTN Index = 0; Index < Count && Candidate == NULL; Index++) {
    // Own was already tried above without success. If the loaded image gave no device handle, Own
    // is null and every volume is tried.
    if (Handles[Index] != Own) {
      Candidate = FvFileOn(Handles[Index], FileNode);
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Candidate;
}

// ---- LoadFile providers ----

BOOLEAN IsAddressNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 SubType)
{
  return IsNode(Node, MESSAGING_DEVICE_PATH, SubType);
}

BOOLEAN MatchLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *Provider, const EFI_DEVICE_PATH_PROTOCOL *Option)
{
  while (!IsDevicePathEnd(Provider) && !IsDevicePathEnd(Option)) {
    UINTN Size = DevicePathNodeSize(Provider);
    // Equal sizes are required before the bytes are compared, so the comparison never runs past
    // the shorter node.
    if (Size == DevicePathNodeSize(Option) && CompareBuffer(Provider, Option, Size) == 0) {
      Provider = StepDevicePathNode(Provider);
      Option = StepDevicePathNode(Option);
      continue;
    }
    if (DevicePathType(Provider) != MESSAGING_DEVICE_PATH || DevicePathType(Option) != MESSAGING_DEVICE_PATH) {
      return FALSE;
    }
    // A DNS node may be present on one side only, so it is skipped before the address nodes are
    // paired. Provider IPv4/URI against option IPv4/DNS/URI pairs IPv4 with IPv4, skips DNS, then
    // pairs URI with URI.
    if (IsAddressNode(Provider, MSG_DNS_DP)) {
      Provider = StepDevicePathNode(Provider);
    }
    if (IsAddressNode(Option, MSG_DNS_DP)) {
      Option = StepDevicePathNode(Option);
    }
    // Nodes of the same address kind match whatever they contain, as a provider's path need not
    // carry the option's addresses or URI. A side that ended after the DNS skip fails every test
    // here.
    BOOLEAN Wildcard = (IsAddressNode(Provider, MSG_IPv4_DP) && IsAddressNode(Option, MSG_IPv4_DP)) ||
                       (IsAddressNode(Provider, MSG_IPv6_DP) && IsAddressNode(Option, MSG_IPv6_DP)) ||
                       (IsAddressNode(Provider, MSG_URI_DP) && IsAddressNode(Option, MSG_URI_DP));
    if (!Wildcard) {
      return FALSE;
    }
    Provider = StepDevicePathNode(Provider);
    Option = StepDevicePathNode(Option);
  }
  // Both paths must run out together; leftover nodes on either side are a mismatch.
  return IsDevicePathEnd(Provider) && IsDevicePathEnd(Option);
}

EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath)
{
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Provider = BmLocateOnPath(&gEfiLoadFileProtocolGuid, FilePath, &Remaining);
  if (Provider != NULL && IsDevicePathEnd(Remaining)) {
    // With an exact match nothing is left to describe, so the provider gets the empty remainder.
    // The looser match below passes the full option path, because its addresses or URI may differ
    // from the provider's own.
    return BmExpandLoadFile(Provider, Remaining);
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = HandlesWith(&gEfiLoadFileProtocolGuid, &Count);
  EFI_HANDLE Match = nullptr;
  for (UINTN Index = 0; Index < Count && Match == NULL; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    if (Path != NULL && MatchLoadFilePath(Path, FilePath)) {
      Match = Handles[Index];
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Match != NULL ? BmExpandLoadFile(Match, FilePath) : nullptr;
}

// The first USB class or WWID node of the path.
const EFI_DEVICE_PATH_PROTOCOL *FindUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (BootMgrIsUsbShortFormNode(Node)) {
      return Node;
    }
  }
  return nullptr;
}

} // namespace

EFI_DEVICE_PATH_PROTOCOL *EFIAPI BootMgrNextLoadOptionPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                           const EFI_DEVICE_PATH_PROTOCOL *FullPath)
{
  // Callers start with a null FullPath and pass each result back to get the next, until null.
  // Every result is a new pool path that the caller frees.
  if (FilePath == NULL || !IsDevicePathWellFormed(FilePath, 0)) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Whole = BmLocateOnPath(&gEfiSimpleFileSystemProtocolGuid, FilePath, &Remaining);
  // Block I/O is consulted only when no file system lies on the path. In either case the device
  // must be the end of the path; with nodes left over, the later rules decide.
  if (Whole == NULL) {
    Whole = BmLocateOnPath(&gEfiBlockIoProtocolGuid, FilePath, &Remaining);
  }
  if (Whole != NULL && IsDevicePathEnd(Remaining)) {
    return ExpandMediaPath(FilePath, FullPath);
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    // A partition short form yields a single candidate, so a follow-up call ends the enumeration.
    return FullPath == NULL ? ExpandPartitionPath(FilePath) : nullptr;
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return ExpandFilePath(FilePath, FullPath);
  }
  if (IsNode(FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return ExpandUriPath(FilePath, FullPath);
  }
  // A path that already reaches a USB device is not a short form. This also ends the recursion
  // from ExpandUsbPath, whose joined paths begin with a real USB device path.
  if (BmLocateOnPath(&gEfiUsbIoProtocolGuid, FilePath, nullptr) == NULL) {
    const EFI_DEVICE_PATH_PROTOCOL *UsbNode = FindUsbShortFormNode(FilePath);
    if (UsbNode != NULL) {
      // Only a short form with nothing in front of it needs matching devices connected here; with
      // a parent path, the search covers the USB devices already present.
      if (UsbNode == FilePath) {
        BootMgrConnectUsbShortForm(FilePath);
      }
      return ExpandUsbPath(FilePath, UsbNode, FullPath);
    }
  }
  // Every rule below gives at most one candidate, so any follow-up call stops here.
  if (FullPath != NULL) {
    return nullptr;
  }
  if (IsFvPath(FilePath)) {
    return ExpandFvPath(FilePath);
  }
  // The path already names a present file system and something on it, so it is returned as a copy.
  // Whether the file exists is not checked at this point.
  if (BmLocateOnPath(&gEfiSimpleFileSystemProtocolGuid, FilePath, nullptr) != NULL) {
    return CloneDevicePath(FilePath);
  }
  return ExpandLoadFilePath(FilePath);
}

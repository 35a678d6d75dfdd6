/*
 * Supplies the protocols that set one kind of disk apart: disk information for SATA and NVMe, a
 * pass-through controller shared by the board's NVMe disks, and USB I/O for a stick. Callers enter
 * through plain EFIAPI functions, which find the C++ object through the owner pointer stored
 * beside the protocol and forward to it. DiskKindProtocols::Create picks the objects by bus and
 * owns them, while the protocol database only holds pointers into them. They must therefore stay
 * at one address and be uninstalled before they are destroyed.
 */
#include "DiskKinds.h"

#include "Board.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

// {8E0C4B52-3D71-4A96-B1F4-6C2D9A07E35B}
constexpr EFI_GUID gHostNvmeControllerProtocolGuid = {
    0x8E0C4B52, 0x3D71, 0x4A96, {0xB1, 0xF4, 0x6C, 0x2D, 0x9A, 0x07, 0xE3, 0x5B}};

// The size of either Identify structure; PassThru demands a buffer of this size before it copies
// one.
constexpr UINT32 kIdentifyBytes = 4096;

// The protocol pointer is cast to the record around it, which works only while Protocol is the
// first member of Record. The same holds for the two functions below. Null gives null, which the
// callers turn into EFI_INVALID_PARAMETER.
DiskInfoDevice *DiskInfoOf(EFI_DISK_INFO_PROTOCOL *This)
{
  return This == NULL ? nullptr : reinterpret_cast<DiskInfoDevice::Record *>(This)->Owner;
}

NvmeController *ControllerOf(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This)
{
  return This == NULL ? nullptr : reinterpret_cast<NvmeController::Record *>(This)->Owner;
}

UsbIoDevice *UsbOf(EFI_USB_IO_PROTOCOL *This)
{
  return This == NULL ? nullptr : reinterpret_cast<UsbIoDevice::Record *>(This)->Owner;
}

// Disk information.

EFI_STATUS EFIAPI DiskInfoInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize)
{
  // The disks have no inquiry data; the caller's buffer and size are left as they were.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskInfoIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize)
{
  const DiskInfoDevice *Device = DiskInfoOf(This);
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Device->Identify(IdentifyData, IdentifyDataSize);
}

EFI_STATUS EFIAPI DiskInfoSenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize,
                                    UINT8 *SenseDataNumber)
{
  // No sense data is kept either.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DiskInfoWhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice)
{
  return EFI_UNSUPPORTED;
}

// NVMe pass-through.

EFI_STATUS EFIAPI NvmePassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event)
{
  NvmeController *Controller = ControllerOf(This);
  if (Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Commands complete before the call returns, so Event is not needed.
  return Controller->PassThru(NamespaceId, Packet);
}

EFI_STATUS EFIAPI NvmeGetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId)
{
  const NvmeController *Controller = ControllerOf(This);
  if (Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Controller->GetNextNamespace(NamespaceId);
}

EFI_STATUS EFIAPI NvmeBuildDevicePath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                      EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  const NvmeController *Controller = ControllerOf(This);
  if (Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Controller->BuildDevicePath(NamespaceId, DevicePath);
}

EFI_STATUS EFIAPI NvmeGetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   UINT32 *NamespaceId)
{
  const NvmeController *Controller = ControllerOf(This);
  if (Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Controller->GetNamespace(DevicePath, NamespaceId);
}

// USB I/O.

EFI_STATUS EFIAPI UsbControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                     EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data, UINTN DataLength,
                                     UINT32 *Status)
{
  // Neither this nor the transfer functions below move data or write to their output arguments.
  // The stick can be described through USB I/O, but its blocks are read and written through block
  // I/O.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbBulkTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength,
                                  UINTN Timeout, UINT32 *Status)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbAsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer,
                                            UINTN PollingInterval, UINTN DataLength,
                                            EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbSyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                           UINTN *DataLength, UINTN Timeout, UINT32 *Status)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbIsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength,
                                         UINT32 *Status)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbAsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                              UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                              VOID *Context)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbGetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor)
{
  const UsbIoDevice *Device = UsbOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->GetDeviceDescriptor(Descriptor);
}

EFI_STATUS EFIAPI UsbGetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor)
{
  const UsbIoDevice *Device = UsbOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->GetConfigDescriptor(Descriptor);
}

EFI_STATUS EFIAPI UsbGetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor)
{
  const UsbIoDevice *Device = UsbOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->GetInterfaceDescriptor(Descriptor);
}

EFI_STATUS EFIAPI UsbGetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                           EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor)
{
  const UsbIoDevice *Device = UsbOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->GetEndpointDescriptor(EndpointIndex, Descriptor);
}

EFI_STATUS EFIAPI UsbGetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId, CHAR16 **String)
{
  const UsbIoDevice *Device = UsbOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->GetStringDescriptor(LangId, StringId, String);
}

EFI_STATUS EFIAPI UsbGetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIdTable, UINT16 *TableSize)
{
  UsbIoDevice *Device = UsbOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->GetSupportedLanguages(LangIdTable, TableSize);
}

EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL *This)
{
  // There is no port state to reset, so a valid call simply succeeds.
  return This == NULL ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The stick's one configuration: an interface with a bulk-in and a bulk-out endpoint.
constexpr EFI_USB_INTERFACE_DESCRIPTOR kInterface = {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0};
// Order matters, as GetEndpointDescriptor returns them by position. Bit 7 of the address gives the
// direction: 0x81 is endpoint 1 in, 0x02 is endpoint 2 out. Both are bulk endpoints with 512-byte
// packets.
constexpr EFI_USB_ENDPOINT_DESCRIPTOR kEndpoints[] = {{7, 5, 0x81, 0x02, 512, 0}, {7, 5, 0x02, 0x02, 512, 0}};
// The total length covers the configuration, its interface and its endpoints: 9 + 9 + 2 * 7 = 32
// bytes. It is computed from the tables, but the interface's endpoint count of 2 has to be kept in
// step by hand.
constexpr EFI_USB_CONFIG_DESCRIPTOR kConfig = {
    9, 2, UINT16(sizeof(EFI_USB_CONFIG_DESCRIPTOR) + sizeof(kInterface) + sizeof(kEndpoints)), 1, 1, 0, 0x80, 50};

// Fills in the header as its namesake in DiskDevice.cpp does. The two must produce the same bytes,
// because paths built here are compared with paths built there.
template <typename T> void AppendNode(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, T Node)
{
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = UINT8(sizeof(T) & 0xFF);
  Node.Header.Length[1] = UINT8(sizeof(T) >> 8);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(T));
}

// Closes a path; without this node a reader would walk past the end of the buffer.
void AppendEnd(std::vector<UINT8> &Path)
{
  const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  Path.insert(Path.end(), End, End + sizeof(End));
}

// Turns each char into one UTF-16 unit without decoding, which is right for ASCII only. Create has
// checked model and serial for that before they get here.
std::u16string Widen(std::string_view Text)
{
  return std::u16string(Text.begin(), Text.end());
}

} // namespace

// The name must match exactly, including case. With FoldersOnly a known kind that cannot hold
// folders gives nullopt, just as an unknown name does.
std::optional<DiskBus> DiskBusNamed(std::string_view Name, bool FoldersOnly)
{
  for (const DiskKindName &Kind : kDiskKindNames) {
    if (Kind.Name == Name && (Kind.HoldsFolders || !FoldersOnly)) {
      return Kind.Bus;
    }
  }
  return std::nullopt;
}

std::string DiskKindList(bool FoldersOnly, std::string_view Separator, std::string_view Last)
{
  // Filtered into a list first, because the joiner before the last name depends on how many names
  // remain.
  std::vector<std::string_view> Names;
  for (const DiskKindName &Kind : kDiskKindNames) {
    if (Kind.HoldsFolders || !FoldersOnly) {
      Names.push_back(Kind.Name);
    }
  }
  std::string List;
  for (size_t Index = 0; Index < Names.size(); Index++) {
    if (Index != 0) {
      // With ", " and " or " as joiners, three names read "a, b or c" and two read "a or b". A
      // single name gets no joiner.
      List += Index + 1 == Names.size() ? Last : Separator;
    }
    List += Names[Index];
  }
  return List;
}

// Interface tells callers the format of the identify data, so it has to match the bytes passed
// with it. The record keeps the object's address, so the object must not be copied or moved.
DiskInfoDevice::DiskInfoDevice(const EFI_GUID &Interface, std::vector<UINT8> IdentifyData)
    : IdentifyData_(std::move(IdentifyData))
{
  Record_.Protocol = {Interface, DiskInfoInquiry, DiskInfoIdentify, DiskInfoSenseData, DiskInfoWhichIde};
  Record_.Owner = this;
}

// Copies the identify data in the usual UEFI two-call manner. A first call with size 0 gets
// EFI_BUFFER_TOO_SMALL and the needed size, 512 for ATA data; the second brings a buffer of that
// size.
EFI_STATUS DiskInfoDevice::Identify(VOID *IdentifyData, UINT32 *IdentifyDataSize) const
{
  if (IdentifyDataSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Size = UINT32(IdentifyData_.size());
  if (*IdentifyDataSize < Size) {
    *IdentifyDataSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested only after the size, so that a caller asking for the size may pass a null buffer.
  if (IdentifyData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(IdentifyData, IdentifyData_.data(), Size);
  *IdentifyDataSize = Size;
  return EFI_SUCCESS;
}

// Returns the board's one NVMe controller, making it on first use. The protocol database is the
// registry: a private protocol leads back to the existing object. The database does not own it, so
// the controller lives only as long as some disk holds the shared pointer, and a later call then
// makes a new one.
std::shared_ptr<NvmeController> NvmeController::ForBoard(Board &B, std::string &Error)
{
  VOID *Interface = nullptr;
  if (!EFI_ERROR(B.Protocols().LocateProtocol(&gHostNvmeControllerProtocolGuid, nullptr, &Interface))) {
    auto *Found = static_cast<Record *>(Interface);
    // Confirms that the interface is one of these records before its owner is followed.
    if (Found->Signature == kSignature) {
      return Found->Owner->shared_from_this();
    }
  }
  std::shared_ptr<NvmeController> Controller(new NvmeController(B));
  // The board's PCI function at the controller's path carries the controller's protocols.
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Controller->Path_.data());
  // LocateDevicePath finds the handle with the longest matching path and moves Remaining to what
  // did not match. Only when the end node is left has the whole path matched; otherwise the handle
  // is merely a parent, such as the root bridge, and must not receive the protocols.
  EFI_HANDLE Function = nullptr;
  if (!EFI_ERROR(B.Protocols().LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Function)) &&
      Remaining->Type == END_DEVICE_PATH_TYPE) {
    Controller->Handle_ = Function;
    Controller->OnPciFunction_ = true;
  }
  // The device path comes last so that the span below can leave it out. A PCI function found above
  // already has that path, and only a handle made here needs it.
  ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiNvmExpressPassThruProtocolGuid, &Controller->Record_.Protocol},
                                             {&gHostNvmeControllerProtocolGuid, &Controller->Record_},
                                             {&gEfiDevicePathProtocolGuid, Controller->Path_.data()}};
  const std::span<const ProtocolDatabase::InterfacePair> Installed(Pairs, Controller->OnPciFunction_ ? 2 : 3);
  // With Handle_ still null this makes a new handle; otherwise it adds to the PCI function.
  if (EFI_ERROR(B.Protocols().InstallMultipleProtocolInterfaces(&Controller->Handle_, Installed))) {
    Error = "no handle for the NVMe controller";
    // Lets the destructor, which runs when the pointer is dropped on return, leave the handle
    // alone.
    Controller->Handle_ = nullptr;
    return nullptr;
  }
  return Controller;
}

// Builds the controller's path, PCI device 3, function 0, below the root bridge. It must stay
// equal to the first nodes of an NVMe disk's path in DiskDevice::BuildDevicePath.
NvmeController::NvmeController(Board &B) : Board_(B)
{
  AppendNode(Path_, ACPI_DEVICE_PATH, ACPI_DP, ACPI_HID_DEVICE_PATH{{}, EISA_PNP_ID(0x0A03), 0});
  AppendNode(Path_, HARDWARE_DEVICE_PATH, HW_PCI_DP, PCI_DEVICE_PATH{{}, 0x0, 0x3});
  AppendEnd(Path_);
  Mode_.Attributes = EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM;
  Mode_.IoAlign = 0;
  // The same version that BuildNvmeControllerData reports, so both ways of asking agree.
  Mode_.NvmeVersion = 0x00010400;
  Record_.Protocol = {&Mode_, NvmePassThru, NvmeGetNextNamespace, NvmeBuildDevicePath, NvmeGetNamespace};
  Record_.Owner = this;
  Record_.Signature = kSignature;
}

// Undoes ForBoard according to where the protocols went. A PCI function belongs to the board, so
// only the two protocols added to it are removed; a handle made by ForBoard is destroyed whole.
NvmeController::~NvmeController()
{
  if (Handle_ == nullptr || !Board_.Protocols().IsValidHandle(Handle_)) {
    return;
  }
  if (OnPciFunction_) {
    const ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiNvmExpressPassThruProtocolGuid, &Record_.Protocol},
                                                     {&gHostNvmeControllerProtocolGuid, &Record_}};
    Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Pairs);
    return;
  }
  Board_.Protocols().DestroyHandle(Handle_);
}

// Registers a disk under its id and keeps the list sorted, on which GetNextNamespace and PassThru
// rely. Refuses an id already in use, as well as 0 and 0xFFFFFFFF, the latter being the value that
// starts an enumeration.
bool NvmeController::AddNamespace(UINT32 NamespaceId, const DiskIdentity &Identity, UINT64 Blocks, UINT32 BlockSize)
{
  if (NamespaceId == 0 || NamespaceId == 0xFFFFFFFF || FindNamespace(NamespaceId) != nullptr) {
    return false;
  }
  // Finds the first larger id and inserts before it: adding 2 to 1 and 3 gives 1, 2, 3. Without a
  // larger id the new one goes to the end.
  auto Position = std::find_if(Namespaces_.begin(), Namespaces_.end(),
                               [NamespaceId](const Namespace &N) { return N.Id > NamespaceId; });
  Namespaces_.insert(Position, {NamespaceId, Identity, Blocks, BlockSize});
  return true;
}

void NvmeController::RemoveNamespace(UINT32 NamespaceId)
{
  // An id that is not in the list is ignored.
  std::erase_if(Namespaces_, [NamespaceId](const Namespace &N) { return N.Id == NamespaceId; });
}

// The pointer refers into the vector, so it is good only until a namespace is added or removed.
const NvmeController::Namespace *NvmeController::FindNamespace(UINT32 NamespaceId) const
{
  for (const Namespace &N : Namespaces_) {
    if (N.Id == NamespaceId) {
      return &N;
    }
  }
  return nullptr;
}

// Answers Identify directly from the registered namespaces, without any queue. The command is
// judged before the buffer, so an unsupported command is reported as such whatever buffer comes
// with it.
EFI_STATUS NvmeController::PassThru(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet)
{
  if (Packet == NULL || Packet->NvmeCmd == NULL || Packet->NvmeCompletion == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Packet->QueueType != NVME_ADMIN_QUEUE && Packet->QueueType != NVME_IO_QUEUE) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the admin Identify command is answered; reads and writes go through block I/O.
  const EFI_NVM_EXPRESS_COMMAND &Command = *Packet->NvmeCmd;
  if (Packet->QueueType != NVME_ADMIN_QUEUE || Command.Cdw0.Opcode != NVME_ADMIN_IDENTIFY_CMD ||
      Command.Cdw0.FusedOperation != 0) {
    return EFI_UNSUPPORTED;
  }
  // The low byte of Cdw10 selects the structure, 1 being the controller. If the flags do not mark
  // Cdw10 as valid, its content is ignored and the namespace structure is meant.
  const UINT32 Cns = (Command.Flags & CDW10_VALID) != 0 ? (Command.Cdw10 & 0xFF) : NVME_IDENTIFY_NAMESPACE;
  if (Cns != NVME_IDENTIFY_NAMESPACE && Cns != NVME_IDENTIFY_CONTROLLER) {
    return EFI_UNSUPPORTED;
  }
  // Reports the size needed, so the caller can retry with a larger buffer.
  if (Packet->TransferLength < kIdentifyBytes) {
    Packet->TransferLength = kIdentifyBytes;
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Packet->TransferBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Cns == NVME_IDENTIFY_CONTROLLER) {
    // The controller has no identity of its own and borrows that of its first disk, so without one
    // there is nothing to report. This also guards front() and back() below.
    if (Namespaces_.empty()) {
      return EFI_DEVICE_ERROR;
    }
    // Because the list is sorted, front() is the disk with the lowest id and back() has the
    // highest. With ids 1 and 3 the controller shows disk 1's strings and a namespace count of 3.
    const NVME_ADMIN_CONTROLLER_DATA Data =
        BuildNvmeControllerData(Namespaces_.front().Identity, Namespaces_.back().Id);
    std::memcpy(Packet->TransferBuffer, &Data, sizeof(Data));
  } else {
    const Namespace *Found = FindNamespace(Command.Nsid);
    if (Found == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const NVME_ADMIN_NAMESPACE_DATA Data = BuildNvmeNamespaceData(Found->Blocks, Found->BlockSize);
    std::memcpy(Packet->TransferBuffer, &Data, sizeof(Data));
  }
  // Sets the length actually delivered, which may be less than the caller offered. The zeroed
  // completion entry stands for success.
  Packet->TransferLength = kIdentifyBytes;
  *Packet->NvmeCompletion = {};
  return EFI_SUCCESS;
}

// Steps through the namespaces in ascending order. With ids 1 and 3, 0xFFFFFFFF yields 1, then 1
// yields 3, and 3 yields EFI_NOT_FOUND with the id unchanged.
EFI_STATUS NvmeController::GetNextNamespace(UINT32 *NamespaceId) const
{
  if (NamespaceId == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // An id to continue from must still exist, so removing a namespace in the middle of an
  // enumeration makes the next call fail.
  if (*NamespaceId != 0xFFFFFFFF && FindNamespace(*NamespaceId) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The first larger id is the next one only because AddNamespace keeps the list sorted.
  for (const Namespace &N : Namespaces_) {
    if (*NamespaceId == 0xFFFFFFFF || N.Id > *NamespaceId) {
      *NamespaceId = N.Id;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Produces just the namespace's own node and an end node, to be appended to the controller's path.
// The buffer comes from pool memory and is the caller's to free; on failure the caller's pointer
// is not touched.
EFI_STATUS NvmeController::BuildDevicePath(UINT32 NamespaceId, EFI_DEVICE_PATH_PROTOCOL **DevicePath) const
{
  if (DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindNamespace(NamespaceId) == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<UINT8> Node;
  // Uses the same id and UUID as the node in DiskDevice::BuildDevicePath, so it matches the disk's
  // own path.
  AppendNode(Node, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,
             NVME_NAMESPACE_DEVICE_PATH{{}, NamespaceId, NvmeNamespaceUuid(NamespaceId)});
  AppendEnd(Node);
  VOID *Buffer = nullptr;
  EFI_STATUS Status = Board_.Memory().AllocatePool(EfiBootServicesData, Node.size(), &Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Node.data(), Node.size());
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
  return EFI_SUCCESS;
}

// The reverse of BuildDevicePath: reads the id from the first node of the path. A node of another
// type gives EFI_UNSUPPORTED, a namespace node with an unknown id EFI_NOT_FOUND.
EFI_STATUS NvmeController::GetNamespace(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *NamespaceId) const
{
  if (DevicePath == NULL || NamespaceId == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The length is two separate bytes, low byte first. It is compared before the copy below, which
  // reads a whole namespace node.
  const UINTN Length = DevicePath->Length[0] | (UINTN(DevicePath->Length[1]) << 8);
  if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_NVME_NAMESPACE_DP ||
      Length != sizeof(NVME_NAMESPACE_DEVICE_PATH)) {
    return EFI_UNSUPPORTED;
  }
  NVME_NAMESPACE_DEVICE_PATH Node;
  // Copied out because nodes in a path need not be aligned for direct access to the id.
  std::memcpy(&Node, DevicePath, sizeof(Node));
  if (FindNamespace(Node.NamespaceId) == nullptr) {
    return EFI_NOT_FOUND;
  }
  *NamespaceId = Node.NamespaceId;
  return EFI_SUCCESS;
}

// The strings stand in the order of their descriptor indices, manufacturer, product, serial, since
// lookups use the index minus one.
UsbIoDevice::UsbIoDevice(Board &B, std::u16string Manufacturer, const DiskIdentity &Identity)
    : Board_(B), Strings_{std::move(Manufacturer), Widen(Identity.Model), Widen(Identity.Serial)}
{
  Record_.Protocol = {UsbControlTransfer,
                      UsbBulkTransfer,
                      UsbAsyncInterruptTransfer,
                      UsbSyncInterruptTransfer,
                      UsbIsochronousTransfer,
                      UsbAsyncIsochronousTransfer,
                      UsbGetDeviceDescriptor,
                      UsbGetConfigDescriptor,
                      UsbGetInterfaceDescriptor,
                      UsbGetEndpointDescriptor,
                      UsbGetStringDescriptor,
                      UsbGetSupportedLanguages,
                      UsbPortReset};
  Record_.Owner = this;
}

// Describes a USB 2.0 device with one configuration, under the board's vendor and product ids. An
// index of 0 tells the host that a string does not exist, in agreement with GetStringDescriptor,
// which refuses empty strings.
EFI_STATUS UsbIoDevice::GetDeviceDescriptor(EFI_USB_DEVICE_DESCRIPTOR *Descriptor) const
{
  if (Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A string that is empty has no index, as a device without that string.
  const auto IndexOf = [this](UINT8 Index) { return Strings_[Index - 1].empty() ? UINT8(0) : Index; };
  *Descriptor = {18,
                 1,
                 0x0200,
                 0, // the class is given by the interface
                 0,
                 0,
                 64,
                 kBoardVendorId,
                 kBoardUsbProductId,
                 0x0100,
                 IndexOf(kManufacturerIndex),
                 IndexOf(kProductIndex),
                 IndexOf(kSerialIndex),
                 1};
  return EFI_SUCCESS;
}

EFI_STATUS UsbIoDevice::GetConfigDescriptor(EFI_USB_CONFIG_DESCRIPTOR *Descriptor) const
{
  if (Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = kConfig;
  return EFI_SUCCESS;
}

EFI_STATUS UsbIoDevice::GetInterfaceDescriptor(EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) const
{
  if (Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = kInterface;
  return EFI_SUCCESS;
}

// Index is the position in the table, not the endpoint address: 0 is the bulk-in endpoint, 1 the
// bulk-out, and anything higher is not found.
EFI_STATUS UsbIoDevice::GetEndpointDescriptor(UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) const
{
  if (Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Index >= std::size(kEndpoints)) {
    return EFI_NOT_FOUND;
  }
  *Descriptor = kEndpoints[Index];
  return EFI_SUCCESS;
}

EFI_STATUS UsbIoDevice::GetStringDescriptor(UINT16 LangId, UINT8 StringId, CHAR16 **String) const
{
  if (String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The range is tested before the lookup, which subtracts one and would otherwise reach outside
  // the array for an id of 0.
  if (LangId != kLanguage || StringId < kManufacturerIndex || StringId > kSerialIndex ||
      Strings_[StringId - 1].empty()) {
    return EFI_NOT_FOUND;
  }
  const std::u16string &Text = Strings_[StringId - 1];
  // Counts the terminating zero, so "AB" takes 6 bytes. The copy is allocated from pool for the
  // caller to free, unlike the language table below.
  const UINTN Bytes = (Text.size() + 1) * sizeof(CHAR16);
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Board_.Memory().AllocatePool(EfiBootServicesData, Bytes, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Text.c_str(), Bytes);
  *String = static_cast<CHAR16 *>(Buffer);
  return EFI_SUCCESS;
}

// Not const, because it hands out a writable pointer to a member. Callers must not free the table
// or use it after the device is gone.
EFI_STATUS UsbIoDevice::GetSupportedLanguages(UINT16 **LangIdTable, UINT16 *TableSize)
{
  if (LangIdTable == NULL || TableSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The table stays the device's; its size is in bytes.
  *LangIdTable = Languages_;
  *TableSize = UINT16(sizeof(Languages_));
  return EFI_SUCCESS;
}

// Makes the protocol objects for a bus without installing them; the caller does that with
// Interfaces() or InstallOn(). For NVMe it already registers the namespace with the shared
// controller, which the destructor undoes.
std::unique_ptr<DiskKindProtocols> DiskKindProtocols::Create(Board &B, DiskBus Bus, UINT16 Port,
                                                             const DiskIdentity &Identity, UINT64 Blocks,
                                                             UINT32 BlockSize, std::string &Error)
{
  // Done for all buses and before anything is made, because the identify builders cut long strings
  // without notice and Widen expects ASCII.
  if (!CheckDiskString("the model", Identity.Model, kDiskModelLength, Error) ||
      !CheckDiskString("the serial", Identity.Serial, kDiskSerialLength, Error)) {
    return nullptr;
  }
  // Ports count from 0 and namespaces from 1. The port is widened first, so 65535 becomes 65536
  // and does not wrap to the invalid 0.
  std::unique_ptr<DiskKindProtocols> Kind(new DiskKindProtocols(B, UINT32(Port) + 1));
  switch (Bus) {
  case DiskBus::Sata: {
    const ATA_IDENTIFY_DATA Data = BuildAtaIdentify(Identity, Blocks, BlockSize);
    const auto *Bytes = reinterpret_cast<const UINT8 *>(&Data);
    Kind->DiskInfo_ = std::make_unique<DiskInfoDevice>(gEfiDiskInfoAhciInterfaceGuid,
                                                       std::vector<UINT8>(Bytes, Bytes + sizeof(Data)));
    break;
  }
  case DiskBus::Nvme: {
    auto Controller = NvmeController::ForBoard(B, Error);
    if (Controller == nullptr) {
      return nullptr;
    }
    // Fails when another disk has the same port. Nvme_ is set only after this has succeeded;
    // otherwise the destructor of the failed object would remove the other disk's namespace.
    if (!Controller->AddNamespace(Kind->Namespace_, Identity, Blocks, BlockSize)) {
      Error = "NVMe namespace " + std::to_string(Kind->Namespace_) + " is taken";
      return nullptr;
    }
    Kind->Nvme_ = std::move(Controller);
    // The same bytes that PassThru builds for this namespace, so disk information and Identify
    // agree.
    const NVME_ADMIN_NAMESPACE_DATA Data = BuildNvmeNamespaceData(Blocks, BlockSize);
    const auto *Bytes = reinterpret_cast<const UINT8 *>(&Data);
    Kind->DiskInfo_ = std::make_unique<DiskInfoDevice>(gEfiDiskInfoNvmeInterfaceGuid,
                                                       std::vector<UINT8>(Bytes, Bytes + sizeof(Data)));
    break;
  }
  case DiskBus::Usb:
    Kind->UsbIo_ = std::make_unique<UsbIoDevice>(B, B.Options().FirmwareVendor, Identity);
    break;
  case DiskBus::Sd:
  case DiskBus::Emmc:
    // Cards answer only to their host controller: nothing beside their block I/O.
    break;
  }
  return Kind;
}

DiskKindProtocols::~DiskKindProtocols()
{
  // InstalledOn_ is set only by InstallOn. When DiskDevice::Create installs the interfaces itself
  // it stays null, and DiskDevice removes them with its handle.
  if (InstalledOn_ != nullptr && Board_.Protocols().IsValidHandle(InstalledOn_)) {
    std::vector<ProtocolDatabase::InterfacePair> Pairs;
    for (const Interface &I : Interfaces()) {
      Pairs.push_back({I.Protocol, I.Pointer});
    }
    Board_.Protocols().UninstallMultipleProtocolInterfaces(InstalledOn_, Pairs);
  }
  // The namespace goes before the shared pointer is released; if this was the last disk, the
  // controller then goes too.
  if (Nvme_ != nullptr) {
    Nvme_->RemoveNamespace(Namespace_);
  }
}

// Lists what this kind adds to a handle, for installing and uninstalling alike. The pointers lead
// into objects owned here and are valid only as long as this object. Cards yield an empty list.
std::vector<DiskKindProtocols::Interface> DiskKindProtocols::Interfaces() const
{
  std::vector<Interface> List;
  if (DiskInfo_ != nullptr) {
    List.push_back({&gEfiDiskInfoProtocolGuid, DiskInfo_->Protocol()});
  }
  if (UsbIo_ != nullptr) {
    List.push_back({&gEfiUsbIoProtocolGuid, UsbIo_->Protocol()});
  }
  return List;
}

// Adds the kind's interfaces to a handle that the caller owns, and remembers it so the destructor
// can remove them again. On failure nothing is remembered.
EFI_STATUS DiskKindProtocols::InstallOn(EFI_HANDLE Handle)
{
  std::vector<ProtocolDatabase::InterfacePair> Pairs;
  for (const Interface &I : Interfaces()) {
    Pairs.push_back({I.Protocol, I.Pointer});
  }
  // A card has nothing to install, which counts as success and leaves InstalledOn_ null.
  if (Pairs.empty()) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Board_.Protocols().InstallMultipleProtocolInterfaces(&Handle, Pairs);
  if (!EFI_ERROR(Status)) {
    InstalledOn_ = Handle;
  }
  return Status;
}

} // namespace Host

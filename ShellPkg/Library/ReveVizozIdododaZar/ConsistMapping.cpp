// Consistent mapping names: the hardware-independent path table and the serialisation of
// device-path node data into a name that stays the same from boot to boot.
#include "ConsistMapping.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

// Names a device in two halves. The nodes that IsHiDevicePathNode accepts are reduced to a path
// whose position in a sorted table becomes a number, and the rule table picks a serialiser that
// encodes the details of the other nodes as text. BuildHiPathTable has to run first;
// BuildConsistentName then finds the path in that table, walks it with SerializeDevicePath and
// joins media prefix, index and text. The serialisers share one CONSIST_NAME_ITEM, whose
// NumberAsDigits flag flips after each appended value so that neighbouring values stay apart
// without separators.
FIXED_SETTING_DEFAULT(BOOLEAN, ShellUsbMediaDecode, TRUE);
FIXED_SETTING_DEFAULT(BOOLEAN, ShellIscsiNameDecode, FALSE);
// Upper limit on the bytes after the GUID that a vendor node adds to the name. At 0 the GUID alone
// is used, except for the SAS layout, which DevPathSerialVendor handles before this limit applies.
FIXED_SETTING_DEFAULT(UINTN, ShellVendorDataBytes, 0);

namespace {

// Counted in characters with the terminator included; PoolTextAppend converts it to bytes for both
// the allocation and the formatter.
constexpr UINTN kPieceCharacters = 2048;
// The upper 16 bits, 0x0604, also appear in mNonHiAcpiProducts. A floppy controller is therefore
// left out of the table path and shows up in the name through DevPathSerialAcpi instead.
constexpr UINT32 kFloppyControllerHid = 0x060441D0;
// The 4-byte node header plus the 16-byte GUID; vendor data begins at this offset.
constexpr UINTN kVendorNodeHeaderSize = 20;
constexpr UINT8 kUsbMassStorageClass = 8;

// {D487DDB4-008B-11D9-AFDC-001083FFCA4D}
constexpr EFI_GUID kSasVendorGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

struct MEDIA_TYPE_NAME {
  CONSIST_MEDIA_TYPE Type;
  const CHAR16 *Prefix;
};

// BuildConsistentName indexes this array directly with the media type and does not search by Type,
// so the rows must stay in the order of CONSIST_MEDIA_TYPE.
constexpr MEDIA_TYPE_NAME mMediaTypeNames[] = {
    {MediaTypeUnknown, u"F"}, {MediaTypeFloppy, u"FP"}, {MediaTypeHardDisk, u"HD"},
    {MediaTypeCdRom, u"CD"},  {MediaTypeEnd, nullptr},
};

// A plain reinterpretation with no look at type or length. The caller must already know the node's
// layout, which for the serialisers follows from the matching row in the rule table.
template <typename NodeType> const NodeType *NodeAs(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  return reinterpret_cast<const NodeType *>(Node);
}

// Strips const from a member type, because ReadField needs a local Value it can write to.
template <typename T> struct UNQUALIFIED {
  using Type = T;
};
template <typename T> struct UNQUALIFIED<const T> {
  using Type = T;
};

// Fields of packed nodes are copied out by offset, so no misaligned access is made.
template <typename T> T ReadField(const VOID *Node, UINTN Offset)
{
  T Value;
  CopyBuffer(&Value, static_cast<const UINT8 *>(Node) + Offset, sizeof(T));
  return Value;
}

// Copies one member out of a node, taking type and offset from the pointer's own type. Through a
// pointer to const the member type is const as well, hence the UNQUALIFIED step. Use it for
// members wider than a byte; single bytes have no alignment to respect and are read directly.
#define NODE_FIELD(Pointer, Member)                                                                                    \
  ReadField<typename UNQUALIFIED<__typeof__((Pointer)->Member)>::Type>((Pointer),                                      \
                                                                       OFFSET_OF(__typeof__(*(Pointer)), Member))

// Every number goes through AppendCsdNumber and so flips the notation: from letter mode, 3 and 0
// become "d0". On a failure the numbers already appended stay in Csd, and the caller discards the
// whole name.
EFI_STATUS AppendCsdNumbers(CONSIST_NAME_ITEM *MappingItem, const UINT64 *Numbers, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_STATUS Status = AppendCsdNumber(MappingItem, Numbers[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The bytes as "%02x" pairs, appended as one text.
EFI_STATUS AppendCsdBytes(CONSIST_NAME_ITEM *MappingItem, const UINT8 *Bytes, UINTN Count)
{
  // The pairs are collected first because AppendCsdText flips the notation once per call.
  // Appending byte by byte would switch between letters and digits inside a single address.
  POOL_TEXT Hex = {nullptr, 0};
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_STATUS Status = PoolTextAppend(&Hex, u"%02x", Bytes[Index]);
    if (EFI_ERROR(Status)) {
      if (Hex.Str != NULL) {
        PoolFree(Hex.Str);
      }
      return Status;
    }
  }
  // With a Count of 0 nothing was allocated, so an empty text is passed; that adds no characters
  // but still flips the notation.
  EFI_STATUS Status = AppendCsdText(MappingItem, Hex.Str == NULL ? u"" : Hex.Str);
  if (Hex.Str != NULL) {
    PoolFree(Hex.Str);
  }
  return Status;
}

// Formats the value on its own and passes it through AppendCsdText, which encodes it one
// hexadecimal digit at a time instead of as one base 25 or decimal number.
EFI_STATUS AppendCsdFormatted(CONSIST_NAME_ITEM *MappingItem, const CHAR16 *Format, UINT64 Value)
{
  POOL_TEXT Text = {nullptr, 0};
  EFI_STATUS Status = PoolTextAppend(&Text, Format, Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendCsdText(MappingItem, Text.Str);
  PoolFree(Text.Str);
  return Status;
}

EFI_STATUS AppendCsdIpv4(CONSIST_NAME_ITEM *MappingItem, const EFI_IPv4_ADDRESS &Address)
{
  POOL_TEXT Text = {nullptr, 0};
  EFI_STATUS Status =
      PoolTextAppend(&Text, u"%02x%02x%02x%02x", Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendCsdText(MappingItem, Text.Str);
  PoolFree(Text.Str);
  return Status;
}

// Used for PCI nodes. They already count towards the table index as hardware nodes, so nothing is
// added here and the notation does not flip.
EFI_STATUS DevPathSerialNothing(const EFI_DEVICE_PATH_PROTOCOL *, CONSIST_NAME_ITEM *, const EFI_DEVICE_PATH_PROTOCOL *)
{
  return EFI_SUCCESS;
}

EFI_STATUS DevPathSerialAcpi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Acpi = NodeAs<ACPI_HID_DEVICE_PATH>(Node);
  // Other ACPI devices add nothing to the text; those that IsHiDevicePathNode accepts are
  // represented by the table index.
  if (NODE_FIELD(Acpi, HID) != kFloppyControllerHid) {
    return EFI_SUCCESS;
  }
  MappingItem->MediaType = MediaTypeFloppy;
  return AppendCsdNumber(MappingItem, NODE_FIELD(Acpi, UID));
}

EFI_STATUS DevPathSerialAtapi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                              const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Atapi = NodeAs<ATAPI_DEVICE_PATH>(Node);
  // Folds the two selectors into one number from 0 to 3 when both are 0 or 1: secondary channel
  // and slave give 1 * 2 + 1 = 3, written "d" in letter mode.
  return AppendCsdNumber(MappingItem, UINT64(Atapi->PrimarySecondary) * 2 + Atapi->SlaveMaster);
}

EFI_STATUS DevPathSerialScsi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Scsi = NodeAs<SCSI_DEVICE_PATH>(Node);
  const UINT64 Numbers[] = {NODE_FIELD(Scsi, Pun), NODE_FIELD(Scsi, Lun)};
  return AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
}

EFI_STATUS DevPathSerialFibre(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                              const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Fibre = NodeAs<FIBRECHANNEL_DEVICE_PATH>(Node);
  const UINT64 Numbers[] = {NODE_FIELD(Fibre, WWN), NODE_FIELD(Fibre, Lun)};
  return AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
}

EFI_STATUS DevPathSerial1394(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  // Written as hexadecimal text, so each digit of the 64-bit identifier is encoded separately.
  return AppendCsdFormatted(MappingItem, u"%lx", NODE_FIELD(NodeAs<F1394_DEVICE_PATH>(Node), Guid));
}

// Adds port and interface, then, if ShellUsbMediaDecode is set, asks the device's USB I/O
// interface for its class to choose the media prefix. Port and interface are appended before the
// lookups, but a failed lookup still returns an error, which ends SerializeDevicePath and leaves
// the device without a consistent name.
EFI_STATUS DevPathSerialUsb(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                            const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  const auto *Usb = NodeAs<USB_DEVICE_PATH>(Node);
  const UINT64 Numbers[] = {Usb->ParentPortNumber, Usb->InterfaceNumber};
  EFI_STATUS Status = AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
  if (EFI_ERROR(Status) || !ShellUsbMediaDecode) {
    return Status;
  }
  // LocateDevicePath moves the pointer it is given past the part it matched, so it works on a
  // local copy. It needs the full path from the root, not just this node, which is why serialisers
  // receive DevicePath as well.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  Status = gBS->LocateDevicePath(&gEfiUsbIoProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  // Opening with GET_PROTOCOL only fetches the interface and needs no matching CloseProtocol.
  Status = gBS->OpenProtocol(Handle, &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo), gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  Status = UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A media type set by an earlier node wins over the USB class.
  if (Interface.InterfaceClass != kUsbMassStorageClass || MappingItem->MediaType != MediaTypeUnknown) {
    return EFI_SUCCESS;
  }
  // Subclasses not listed leave the type unknown, so a later partition node can still decide it. A
  // choice made here can also be replaced: subclass 6 followed by a CD-ROM node ends up as "CD",
  // because DevPathSerialCdRom assigns without checking.
  switch (Interface.InterfaceSubClass) {
  case 2:
    MappingItem->MediaType = MediaTypeCdRom;
    break;
  case 4:
  case 5:
    MappingItem->MediaType = MediaTypeFloppy;
    break;
  case 6:
    MappingItem->MediaType = MediaTypeHardDisk;
    break;
  default:
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DevPathSerialI2O(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                            const EFI_DEVICE_PATH_PROTOCOL *)
{
  return AppendCsdNumber(MappingItem, NODE_FIELD(NodeAs<I2O_DEVICE_PATH>(Node), Tid));
}

EFI_STATUS DevPathSerialMacAddr(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                                const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Mac = NodeAs<MAC_ADDR_DEVICE_PATH>(Node);
  // Interface types 0 and 1 use 6 address bytes; for other types the whole address field is
  // written, padding included.
  const UINTN Count = Mac->IfType == 0 || Mac->IfType == 1 ? 6 : sizeof(Mac->MacAddress);
  return AppendCsdBytes(MappingItem, reinterpret_cast<const UINT8 *>(&Mac->MacAddress), Count);
}

// Local address, local port, remote address and remote port, in that order. Each part flips the
// notation, so addresses and ports alternate, and after the first failure the remaining steps are
// skipped and its status is returned.
EFI_STATUS DevPathSerialIPv4(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Ip = NodeAs<IPv4_DEVICE_PATH>(Node);
  EFI_STATUS Status = AppendCsdIpv4(MappingItem, Ip->LocalIpAddress);
  if (!EFI_ERROR(Status)) {
    Status = AppendCsdNumber(MappingItem, NODE_FIELD(Ip, LocalPort));
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendCsdIpv4(MappingItem, Ip->RemoteIpAddress);
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendCsdNumber(MappingItem, NODE_FIELD(Ip, RemotePort));
  }
  return Status;
}

EFI_STATUS DevPathSerialIPv6(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Ip = NodeAs<IPv6_DEVICE_PATH>(Node);
  // All 16 bytes go in as one text of 32 hexadecimal digits, so the address flips the notation
  // once and the port after it uses the other one.
  EFI_STATUS Status =
      AppendCsdBytes(MappingItem, reinterpret_cast<const UINT8 *>(&Ip->LocalIpAddress), sizeof(EFI_IPv6_ADDRESS));
  if (!EFI_ERROR(Status)) {
    Status = AppendCsdNumber(MappingItem, NODE_FIELD(Ip, LocalPort));
  }
  if (!EFI_ERROR(Status)) {
    Status =
        AppendCsdBytes(MappingItem, reinterpret_cast<const UINT8 *>(&Ip->RemoteIpAddress), sizeof(EFI_IPv6_ADDRESS));
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendCsdNumber(MappingItem, NODE_FIELD(Ip, RemotePort));
  }
  return Status;
}

EFI_STATUS DevPathSerialInfiniBand(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                                   const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Ib = NodeAs<INFINIBAND_DEVICE_PATH>(Node);
  EFI_STATUS Status = AppendCsdBytes(MappingItem, Ib->PortGid, sizeof(Ib->PortGid));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT64 Numbers[] = {NODE_FIELD(Ib, ServiceId), NODE_FIELD(Ib, TargetPortId), NODE_FIELD(Ib, DeviceId)};
  return AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
}

EFI_STATUS DevPathSerialUart(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Uart = NodeAs<UART_DEVICE_PATH>(Node);
  // For example, 115200 baud, 8 data bits, parity 1 and stop bits 1 give "hjia8b1" when the item
  // starts in letter mode.
  const UINT64 Numbers[] = {NODE_FIELD(Uart, BaudRate), Uart->DataBits, Uart->Parity, Uart->StopBits};
  return AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
}

// Serves both messaging and media vendor nodes. The GUID always goes in first; after it come
// either the SAS fields or a limited number of raw data bytes.
EFI_STATUS DevPathSerialVendor(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                               const EFI_DEVICE_PATH_PROTOCOL *)
{
  const EFI_GUID Guid = NODE_FIELD(NodeAs<VENDOR_DEVICE_PATH>(Node), Guid);
  POOL_TEXT Text = {nullptr, 0};
  // The dashes in the printed GUID vanish in AppendCsdText, which skips anything that is not a
  // hexadecimal digit.
  EFI_STATUS Status = PoolTextAppend(&Text, u"%g", &Guid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendCsdText(MappingItem, Text.Str);
  PoolFree(Text.Str);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN NodeSize = DevicePathNodeSize(Node);
  if (CompareGuid(&Guid, &kSasVendorGuid)) {
    // The GUID alone does not prove that the SAS fields are present, so a shorter node stops here
    // with just its GUID in the name.
    if (NodeSize < sizeof(SAS_DEVICE_PATH)) {
      return EFI_SUCCESS;
    }
    const auto *Sas = NodeAs<SAS_DEVICE_PATH>(Node);
    const UINT64 Numbers[] = {NODE_FIELD(Sas, SasAddress), NODE_FIELD(Sas, Lun), NODE_FIELD(Sas, DeviceTopology),
                              NODE_FIELD(Sas, RelativeTargetPort)};
    return AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
  }
  // The comparison keeps the unsigned subtraction from wrapping on a short node. A 36-byte node
  // has 16 data bytes, and a limit of 8 would keep the first 8 of them.
  UINTN DataBytes = NodeSize > kVendorNodeHeaderSize ? NodeSize - kVendorNodeHeaderSize : 0;
  if (DataBytes > ShellVendorDataBytes) {
    DataBytes = ShellVendorDataBytes;
  }
  if (DataBytes == 0) {
    return EFI_SUCCESS;
  }
  return AppendCsdBytes(MappingItem, reinterpret_cast<const UINT8 *>(Node) + kVendorNodeHeaderSize, DataBytes);
}

EFI_STATUS DevPathSerialLun(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                            const EFI_DEVICE_PATH_PROTOCOL *)
{
  return AppendCsdNumber(MappingItem, NodeAs<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Node)->Lun);
}

EFI_STATUS DevPathSerialSata(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                             const EFI_DEVICE_PATH_PROTOCOL *)
{
  const auto *Sata = NodeAs<SATA_DEVICE_PATH>(Node);
  // Port 2, multiplier port 65535 and LUN 0 give "c65535a" when starting in letter mode.
  const UINT64 Numbers[] = {NODE_FIELD(Sata, HBAPortNumber), NODE_FIELD(Sata, PortMultiplierPortNumber),
                            NODE_FIELD(Sata, Lun)};
  return AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
}

EFI_STATUS DevPathSerialIScsi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                              const EFI_DEVICE_PATH_PROTOCOL *)
{
  // With the setting off the node leaves no trace, and the notation does not flip either.
  if (!ShellIscsiNameDecode) {
    return EFI_SUCCESS;
  }
  const auto *IScsi = NodeAs<ISCSI_DEVICE_PATH>(Node);
  const UINT64 Numbers[] = {NODE_FIELD(IScsi, NetworkProtocol), NODE_FIELD(IScsi, LoginOption), NODE_FIELD(IScsi, Lun),
                            NODE_FIELD(IScsi, TargetPortalGroupTag)};
  EFI_STATUS Status = AppendCsdNumbers(MappingItem, Numbers, ARRAY_SIZE(Numbers));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN NodeSize = DevicePathNodeSize(Node);
  // The target name fills the rest of the node after the fixed fields, so its length comes from
  // the node size; a node with nothing after those fields yields an empty name.
  const UINTN NameLength = NodeSize > sizeof(ISCSI_DEVICE_PATH) ? NodeSize - sizeof(ISCSI_DEVICE_PATH) : 0;
  // The extra zeroed character terminates the copy, since the length is taken from the node and
  // not from a terminator in it.
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocZeroed((NameLength + 1) * sizeof(CHAR16)));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node) + sizeof(ISCSI_DEVICE_PATH);
  for (UINTN Index = 0; Index < NameLength; Index++) {
    Name[Index] = CHAR16(Bytes[Index]);
  }
  // Of the target name only the characters 0-9, a-f and A-F reach the mapping name.
  Status = AppendCsdText(MappingItem, Name);
  PoolFree(Name);
  return Status;
}

EFI_STATUS DevPathSerialHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                                  const EFI_DEVICE_PATH_PROTOCOL *)
{
  // Only fills in a missing type, so a partition on media already marked as floppy or CD keeps
  // that prefix.
  if (MappingItem->MediaType == MediaTypeUnknown) {
    MappingItem->MediaType = MediaTypeHardDisk;
  }
  return AppendCsdNumber(MappingItem, NODE_FIELD(NodeAs<HARDDRIVE_DEVICE_PATH>(Node), PartitionNumber));
}

EFI_STATUS DevPathSerialCdRom(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                              const EFI_DEVICE_PATH_PROTOCOL *)
{
  // Overrides whatever an earlier node chose, unlike the hard drive case.
  MappingItem->MediaType = MediaTypeCdRom;
  return AppendCsdNumber(MappingItem, NODE_FIELD(NodeAs<CDROM_DEVICE_PATH>(Node), BootEntry));
}

// Searched from the top by type and subtype, and the first match is used. The row with a null
// Serialize ends the search and must stay last. A node without a row adds nothing to the name.
constexpr CONSIST_NODE_RULE mDevPathConsistMappingTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, DevPathSerialNothing},
    {ACPI_DEVICE_PATH, ACPI_DP, DevPathSerialAcpi},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, DevPathSerialAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, DevPathSerialScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, DevPathSerialFibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, DevPathSerial1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, DevPathSerialUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, DevPathSerialI2O},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, DevPathSerialMacAddr},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, DevPathSerialIPv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, DevPathSerialIPv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, DevPathSerialInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, DevPathSerialUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, DevPathSerialVendor},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, DevPathSerialLun},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, DevPathSerialSata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, DevPathSerialIScsi},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, DevPathSerialHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, DevPathSerialCdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, DevPathSerialVendor},
    {0, 0, nullptr},
};

// Keyboard, parallel port, serial port and floppy controllers differ from board to board.
constexpr UINT32 mNonHiAcpiProducts[] = {0x0301, 0x0401, 0x0501, 0x0604};

// Decides which half of the name a node belongs to. Hardware nodes count, as do ACPI nodes whose
// product is not in the exclusion list; messaging and media nodes do not.
BOOLEAN IsHiDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  if (DevicePathType(Node) == HARDWARE_DEVICE_PATH) {
    return TRUE;
  }
  if (DevicePathType(Node) != ACPI_DEVICE_PATH) {
    return FALSE;
  }
  // The product is the upper half of the HID: 0x060441D0 gives 0x0604, which is excluded.
  const UINT32 Product = NODE_FIELD(NodeAs<ACPI_HID_DEVICE_PATH>(Node), HID) >> 16;
  for (UINT32 Excluded : mNonHiAcpiProducts) {
    if (Product == Excluded) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN SameDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second)
{
  // CompareDevicePathText is also the sort callback, so it takes the addresses of the path
  // pointers. Sharing it means that lookup, duplicate check and fallback sort agree on what is
  // equal.
  return CompareDevicePathText(&First, &Second) == 0;
}

} // namespace

// Grows Text by one formatted piece. Size counts bytes including the terminator, and a null Str
// means empty. The result is pool memory that the owner of Text frees.
EFI_STATUS EFIAPI PoolTextAppend(POOL_TEXT *Text, const CHAR16 *Format, ...)
{
  CHAR16 *Piece = static_cast<CHAR16 *>(PoolAlloc(kPieceCharacters * sizeof(CHAR16)));
  if (Piece == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeFormatV(Piece, kPieceCharacters * sizeof(CHAR16), Format, Marker);
  VA_END(Marker);
  const UINTN PieceSize = StrLen(Piece) * sizeof(CHAR16);
  const UINTN OldSize = Text->Str == NULL ? 0 : Text->Size;
  // The terminator is counted once: "ab" on an empty text gives 2 + 4 = 6 bytes, and adding "c"
  // gives 6 + 2 = 8.
  const UINTN NewSize = (OldSize == 0 ? sizeof(CHAR16) : OldSize) + PieceSize;
  CHAR16 *Grown = static_cast<CHAR16 *>(PoolRealloc(OldSize, NewSize, Text->Str));
  // Text has not been changed at this point. Callers rely on that when they free Str after a
  // failure.
  if (Grown == NULL) {
    PoolFree(Piece);
    return EFI_OUT_OF_RESOURCES;
  }
  if (OldSize == 0) {
    Grown[0] = 0;
  }
  // The target offset is the old terminator, so the piece overwrites it and brings its own. With 6
  // old bytes and "c" added, 8 - 2 - 2 = 4, the byte where the old terminator starts.
  CopyBuffer(reinterpret_cast<UINT8 *>(Grown) + NewSize - PieceSize - sizeof(CHAR16), Piece,
             PieceSize + sizeof(CHAR16));
  Text->Str = Grown;
  Text->Size = NewSize;
  PoolFree(Piece);
  return EFI_SUCCESS;
}

// Writes the number in the notation NumberAsDigits selects, then flips the flag. From letter mode,
// 1, 2 and 3 become "b2d", so the boundaries stay visible without separators.
EFI_STATUS EFIAPI AppendCsdNumber(CONSIST_NAME_ITEM *MappingItem, UINT64 Number)
{
  ASSERT(MappingItem != NULL);
  EFI_STATUS Status;
  if (MappingItem->NumberAsDigits) {
    Status = PoolTextAppend(&MappingItem->Csd, u"%ld", Number);
  } else {
    // Base 25 in the letters 'a' to 'y', most significant first.
    CHAR16 Letters[16];
    UINTN Count = 0;
    // The loop body runs at least once, so 0 is written as "a" and not as nothing. 30 is 1 * 25 +
    // 5 and becomes "bf".
    do {
      Letters[Count++] = CHAR16(u'a' + Number % 25);
      Number /= 25;
    } while (Number != 0);
    // The letters were produced least significant first and are turned round here. A 64-bit value
    // needs at most 14 of them, so 16 places also hold the terminator.
    CHAR16 Text[16];
    for (UINTN Index = 0; Index < Count; Index++) {
      Text[Index] = Letters[Count - 1 - Index];
    }
    Text[Count] = 0;
    Status = PoolTextAppend(&MappingItem->Csd, u"%s", Text);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MappingItem->NumberAsDigits = !MappingItem->NumberAsDigits;
  return EFI_SUCCESS;
}

// Encodes the hexadecimal digits of Text one by one, all in the same notation. In letter mode 0 to
// 15 become "a" to "p", so "1f" gives "bp"; in digit mode it gives "1615".
EFI_STATUS EFIAPI AppendCsdText(CONSIST_NAME_ITEM *MappingItem, const CHAR16 *Text)
{
  ASSERT(MappingItem != NULL);
  ASSERT(Text != NULL);
  for (const CHAR16 *Char = Text; *Char != 0; Char++) {
    UINTN Value;
    if (*Char >= u'0' && *Char <= u'9') {
      Value = *Char - u'0';
    } else if (*Char >= u'a' && *Char <= u'f') {
      Value = *Char - u'a' + 10;
    } else if (*Char >= u'A' && *Char <= u'F') {
      Value = *Char - u'A' + 10;
    } else {
      // Separators such as the dashes of a GUID are dropped, as are letters beyond f.
      continue;
    }
    EFI_STATUS Status;
    if (MappingItem->NumberAsDigits) {
      // '1' is written "16" so that it stays apart from the two-digit codes of 'a' to 'f'.
      Status = PoolTextAppend(&MappingItem->Csd, u"%d", INT32(Value == 1 ? 16 : Value));
    } else {
      const CHAR16 Letter[] = {CHAR16(u'a' + Value), 0};
      Status = PoolTextAppend(&MappingItem->Csd, u"%s", Letter);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Flips once per text, even if no character of it was written, so what follows depends on the
  // number of values and not on their content.
  MappingItem->NumberAsDigits = !MappingItem->NumberAsDigits;
  return EFI_SUCCESS;
}

// Appends the details of each node in path order to MappingItem. It does not check the path
// itself; BuildConsistentName has already done so through BuildHiDevicePath. On an error Csd may
// hold a partial text, which still belongs to the caller.
EFI_STATUS EFIAPI SerializeDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONSIST_NAME_ITEM *MappingItem)
{
  ASSERT(DevicePath != NULL);
  ASSERT(MappingItem != NULL);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    for (const CONSIST_NODE_RULE *Rule = mDevPathConsistMappingTable; Rule->Serialize != NULL; Rule++) {
      if (Rule->Type != DevicePathType(Node) || Rule->SubType != DevicePathSubType(Node)) {
        continue;
      }
      EFI_STATUS Status = Rule->Serialize(Node, MappingItem, DevicePath);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // One rule per node; without the break a second matching row would append the node again.
      break;
    }
  }
  return EFI_SUCCESS;
}

// Non-HI nodes after the last HI node leave no placeholder, so the partitions of one disk all
// reduce to the same path and share one table index. A path without any HI nodes becomes a lone
// end node, not NULL. The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildHiDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == NULL || !IsDevicePathWellFormed(DevicePath, 0)) {
    return nullptr;
  }
  // Cumulative: each HI node is preceded by one placeholder per non-HI node seen so far.
  // The first walk sizes the path, the second writes it.
  UINTN Size = END_DEVICE_PATH_LENGTH;
  UINTN NonHiCount = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (!IsHiDevicePathNode(Node)) {
      NonHiCount++;
      continue;
    }
    // For HI nodes of 12 and 6 bytes with one other node between them, the total is 4 + 12 + (4 +
    // 6) = 26 bytes.
    Size += NonHiCount * END_DEVICE_PATH_LENGTH + DevicePathNodeSize(Node);
  }
  UINT8 *HiPath = static_cast<UINT8 *>(PoolAlloc(Size));
  if (HiPath == NULL) {
    return nullptr;
  }
  UINT8 *Write = HiPath;
  // The count restarts because this walk must repeat the sizing walk exactly; any difference in
  // the rules would write past Size or leave a gap.
  NonHiCount = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (!IsHiDevicePathNode(Node)) {
      NonHiCount++;
      continue;
    }
    for (UINTN Index = 0; Index < NonHiCount; Index++) {
      const EFI_DEVICE_PATH_PROTOCOL InstanceEnd = {
          END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
      CopyBuffer(Write, &InstanceEnd, END_DEVICE_PATH_LENGTH);
      Write += END_DEVICE_PATH_LENGTH;
    }
    CopyBuffer(Write, Node, DevicePathNodeSize(Node));
    Write += DevicePathNodeSize(Node);
  }
  // Takes the END_DEVICE_PATH_LENGTH bytes that Size started with.
  WriteEndNode(Write);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(HiPath);
}

// Collects the reduced paths of handles that carry block I/O or a file system, drops duplicates
// and sorts the rest. The table ends with a null pointer and is released with FreeHiPathTable.
EFI_STATUS EFIAPI BuildHiPathTable(EFI_DEVICE_PATH_PROTOCOL ***Table)
{
  ASSERT(Table != NULL);
  *Table = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &HandleCount, &Handles);
  // A failed lookup counts as no handles. The caller then gets an empty table and success, and
  // BuildConsistentName finds no match in it.
  if (EFI_ERROR(Status)) {
    HandleCount = 0;
    Handles = nullptr;
  }
  // One slot per handle plus one; zeroing supplies the null that ends the table, however many
  // slots stay unused.
  EFI_DEVICE_PATH_PROTOCOL **Paths =
      static_cast<EFI_DEVICE_PATH_PROTOCOL **>(PoolAllocZeroed((HandleCount + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Paths == NULL) {
    if (Handles != NULL) {
      PoolFree(Handles);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &Interface)) &&
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid, &Interface))) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *HiPath = BuildHiDevicePath(GetHandleDevicePath(Handles[Index]));
    if (HiPath == NULL) {
      continue;
    }
    BOOLEAN Known = FALSE;
    for (UINTN Seen = 0; Seen < Count && !Known; Seen++) {
      // Several partitions of one disk arrive here with equal paths, and one entry has to serve
      // them all.
      Known = SameDevicePathText(Paths[Seen], HiPath);
    }
    if (Known) {
      PoolFree(HiPath);
      continue;
    }
    Paths[Count++] = HiPath;
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  // The position in the table becomes the number in the name, so sorting removes the influence of
  // handle order. The quicksort takes over when the first sort reports an error.
  if (EFI_ERROR(SortDevicePathsByText(Paths, Count))) {
    QuickSortBuffer(Paths, Count, sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathText);
  }
  *Table = Paths;
  return EFI_SUCCESS;
}

VOID EFIAPI FreeHiPathTable(EFI_DEVICE_PATH_PROTOCOL **Table)
{
  if (Table == NULL) {
    return;
  }
  for (UINTN Index = 0; Table[Index] != NULL; Index++) {
    PoolFree(Table[Index]);
  }
  PoolFree(Table);
}

// Returns a new name that the caller frees, or NULL if the path is malformed, absent from Table or
// cannot be serialised. Table must come from BuildHiPathTable.
CHAR16 *EFIAPI BuildConsistentName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table)
{
  if (DevicePath == NULL || Table == NULL) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *HiPath = BuildHiDevicePath(DevicePath);
  if (HiPath == NULL) {
    return nullptr;
  }
  UINTN HiIndex = 0;
  while (Table[HiIndex] != NULL && !SameDevicePathText(Table[HiIndex], HiPath)) {
    HiIndex++;
  }
  PoolFree(HiPath);
  // The search stopped at the terminator, so this hardware path is unknown and there is no index
  // to put in the name.
  if (Table[HiIndex] == NULL) {
    return nullptr;
  }
  // The notation starts with letters, which separates the first value from the decimal table index
  // printed just before it.
  CONSIST_NAME_ITEM MappingItem = {HiIndex, MediaTypeUnknown, {nullptr, 0}, FALSE};
  EFI_STATUS Status = SerializeDevicePath(DevicePath, &MappingItem);
  POOL_TEXT Name = {nullptr, 0};
  if (!EFI_ERROR(Status)) {
    // For table index 2, SATA port 1, multiplier port 65535, LUN 0 and partition 1, the parts are
    // "HD", 2 and "b65535a1", giving "HD2b65535a1:".
    Status = PoolTextAppend(&Name, u"%s%d%s:", mMediaTypeNames[MappingItem.MediaType].Prefix, INT32(HiIndex),
                            MappingItem.Csd.Str == NULL ? u"" : MappingItem.Csd.Str);
  }
  if (MappingItem.Csd.Str != NULL) {
    PoolFree(MappingItem.Csd.Str);
  }
  if (EFI_ERROR(Status)) {
    if (Name.Str != NULL) {
      PoolFree(Name.Str);
    }
    return nullptr;
  }
  return Name.Str;
}

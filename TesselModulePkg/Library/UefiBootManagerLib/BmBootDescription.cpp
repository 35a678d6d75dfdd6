// Descriptions of automatically made boot options, from what each device tells of itself.
#include <Library/UefiBootManagerLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

constexpr UINT16 kUsbEnglish = 0x0409;
constexpr UINT32 kAtaIdentifySize = 512;
constexpr UINT32 kScsiInquirySize = 96;
constexpr UINT32 kNvmeIdentifySize = 4096;
constexpr UINT64 kNvmeIdentifyTimeout = 50000000; // 5 s in 100 ns units
constexpr UINT8 kNvmeAdminIdentify = 0x06;
constexpr UINT32 kIdentifyController = 1;
constexpr UINT32 kFloppyProduct = 0x0604;

// Registered replacements of generated descriptions; this system registers none.
LIST_LINK mDescriptionHandlerList = INITIALIZE_LIST_HEAD_VARIABLE(mDescriptionHandlerList);

// A builder returns a pool text that its caller frees, or NULL when the handle is not of its kind
// or a step fails, so that the next builder gets its turn.
typedef CHAR16 *(*BOOT_MGR_DESCRIPTION_BUILDER)(EFI_HANDLE Handle);

CHAR16 *BootMgrUsbDescription(EFI_HANDLE Handle);
CHAR16 *BootMgrDiskInfoDescription(EFI_HANDLE Handle);
CHAR16 *BootMgrNetworkDescription(EFI_HANDLE Handle);
CHAR16 *BootMgrLoadFileDescription(EFI_HANDLE Handle);
CHAR16 *BootMgrNvmeDescription(EFI_HANDLE Handle);
CHAR16 *BootMgrMiscDescription(EFI_HANDLE Handle);

// The order decides the description, since BootMgrBootDescription takes the first text that is not
// NULL. The misc builder has a text for whatever handle it gets, so an entry placed after it would
// be reached only if its allocation failed. A load-file path with both a MAC node and a file path
// gets the PXE or HTTP text because the network builder is asked first.
constexpr BOOT_MGR_DESCRIPTION_BUILDER BootMgrDescriptionBuilders[] = {
    BootMgrUsbDescription,      BootMgrDiskInfoDescription, BootMgrNetworkDescription,
    BootMgrLoadFileDescription, BootMgrNvmeDescription,     BootMgrMiscDescription,
};

// The string descriptor, or an empty text when it cannot be read (*Read stays FALSE).
CHAR16 *UsbString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, BOOLEAN *Read)
{
  CHAR16 *Text = nullptr;
  if (!EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, kUsbEnglish, Index, &Text)) && Text != NULL) {
    *Read = TRUE;
    return Text;
  }
  // BootMgrUsbDescription releases each part with PoolFree, so the substitute has to be a pool
  // block as well and not a literal.
  return (CHAR16 *)PoolAllocZeroed(sizeof(CHAR16));
}

CHAR16 *BootMgrUsbDescription(EFI_HANDLE Handle)
{
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo))) {
    return nullptr;
  }
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return nullptr;
  }
  BOOLEAN AnyRead = FALSE;
  CHAR16 *Parts[3] = {UsbString(UsbIo, Device.StrManufacturer, &AnyRead), UsbString(UsbIo, Device.StrProduct, &AnyRead),
                      UsbString(UsbIo, Device.StrSerialNumber, &AnyRead)};
  CHAR16 *Description = nullptr;
  // Without the AnyRead test, three empty parts would be squeezed to an empty text that is not
  // NULL, and that would end the search before a later builder could name the device.
  if (AnyRead && Parts[0] != NULL && Parts[1] != NULL && Parts[2] != NULL) {
    // The three terminators counted here pay for two spaces and one terminator. "AB", "C" and "D"
    // give 6 + 4 + 4 = 14 bytes, just what the 6 characters of "AB C D" and their terminator take.
    const UINTN Size = StrSize(Parts[0]) + StrSize(Parts[1]) + StrSize(Parts[2]);
    Description = (CHAR16 *)PoolAlloc(Size);
    if (Description != NULL) {
      UnicodeFormat(Description, Size, u"%s %s %s", Parts[0], Parts[1], Parts[2]);
      BootMgrSqueezeSpaces(Description);
    }
  }
  for (CHAR16 *Part : Parts) {
    PoolFree(Part);
  }
  return Description;
}

// ATA strings hold their characters swapped in pairs.
VOID CopyAtaString(CHAR16 *Destination, const UINT8 *Field, UINTN Length)
{
  for (UINTN Index = 0; Index < Length; Index++) {
    // Index 0 reads byte 1 and index 1 reads byte 0, so the bytes "BADC" come out as "ABCD".
    // Length must be even: with an odd one the last step would read one byte past the field. The
    // terminator is left to the caller.
    Destination[Index] = Field[(Index % 2 == 0) ? Index + 1 : Index - 1];
  }
}

// Copies a field of fixed length, which carries no terminator, and adds none; the caller ends the
// text.
VOID WidenAscii(CHAR16 *Destination, const UINT8 *Field, UINTN Length)
{
  for (UINTN Index = 0; Index < Length; Index++) {
    Destination[Index] = Field[Index];
  }
}

CHAR16 *AtaDescription(EFI_DISK_INFO_PROTOCOL *DiskInfo)
{
  UINT8 *Identify = (UINT8 *)PoolAllocZeroed(kAtaIdentifySize);
  if (Identify == NULL) {
    return nullptr;
  }
  UINT32 Size = kAtaIdentifySize;
  CHAR16 *Description = nullptr;
  if (!EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify, &Size))) {
    // 40 characters of model, a space, 20 of serial number and the terminator make 62. The
    // identify data counts in 16-bit words: the model starts at word 27, byte 54, and the serial
    // number at word 10, byte 20.
    Description = (CHAR16 *)PoolAllocZeroed(62 * sizeof(CHAR16));
    if (Description != NULL) {
      CopyAtaString(Description, Identify + 54, 40);
      Description[40] = L' ';
      CopyAtaString(Description + 41, Identify + 20, 20);
      Description[61] = 0;
      // Both fields are padded with blanks to their full width, which would otherwise stay as long
      // gaps in the text.
      BootMgrSqueezeSpaces(Description);
    }
  }
  PoolFree(Identify);
  return Description;
}

CHAR16 *ScsiDescription(EFI_DISK_INFO_PROTOCOL *DiskInfo)
{
  UINT8 *Inquiry = (UINT8 *)PoolAllocZeroed(kScsiInquirySize);
  if (Inquiry == NULL) {
    return nullptr;
  }
  UINT32 Size = kScsiInquirySize;
  CHAR16 *Description = nullptr;
  if (!EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size))) {
    // 8 characters of vendor, a space, 16 of product and the terminator make 26.
    Description = (CHAR16 *)PoolAllocZeroed(26 * sizeof(CHAR16));
    if (Description != NULL) {
      WidenAscii(Description, Inquiry + 8, 8);
      Description[8] = L' ';
      WidenAscii(Description + 9, Inquiry + 16, 16);
      Description[25] = 0;
      // The squeeze stops at the first zero character, so a zero byte inside a field ends the text
      // there.
      BootMgrSqueezeSpaces(Description);
    }
  }
  PoolFree(Inquiry);
  return Description;
}

// The first messaging node of the path, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *FirstMessagingNode(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      return Node;
    }
  }
  return nullptr;
}

CHAR16 *SdMmcDescription(EFI_HANDLE Handle)
{
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path != NULL ? FirstMessagingNode(Path) : nullptr;
  if (Node == NULL) {
    return nullptr;
  }
  if (DevicePathSubType(Node) == MSG_SD_DP) {
    // The size of the literal is in bytes and includes the terminator, here 10 * 2 = 20. A copy is
    // returned because the caller frees the text.
    return (CHAR16 *)PoolAllocCopy(sizeof(u"SD Device"), u"SD Device");
  }
  if (DevicePathSubType(Node) == MSG_EMMC_DP) {
    return (CHAR16 *)PoolAllocCopy(sizeof(u"eMMC Device"), u"eMMC Device");
  }
  return nullptr;
}

// The interface GUID tells which command set the disk answers, and so which layout its data has.
// SD and eMMC devices are named from the device path alone, hence the handle and not DiskInfo is
// passed on.
CHAR16 *BootMgrDiskInfoDescription(EFI_HANDLE Handle)
{
  EFI_DISK_INFO_PROTOCOL *DiskInfo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo))) {
    return nullptr;
  }
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid) ||
      CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid)) {
    return AtaDescription(DiskInfo);
  }
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    return ScsiDescription(DiskInfo);
  }
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoSdMmcInterfaceGuid)) {
    return SdMmcDescription(Handle);
  }
  return nullptr;
}

// The device path of a handle that carries the load-file protocol, or NULL.
EFI_DEVICE_PATH_PROTOCOL *LoadFileDevicePath(EFI_HANDLE Handle)
{
  // A test open checks that the protocol is present and hands out no interface, so there is
  // nothing to store or to close.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiLoadFileProtocolGuid, nullptr, nullptr, nullptr,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return nullptr;
  }
  return GetHandleDevicePath(Handle);
}

// The node after Node when it is a messaging node of the sub-type, else Node itself.
const EFI_DEVICE_PATH_PROTOCOL *TakeNodeOfSubType(const EFI_DEVICE_PATH_PROTOCOL **Node, UINT8 SubType)
{
  const EFI_DEVICE_PATH_PROTOCOL *Next = *Node;
  // On a match the current node is returned and the caller's cursor moves on to the next one.
  // Otherwise the result is NULL and the cursor stays, so the caller can try another sub-type on
  // the same node.
  if (!IsDevicePathEnd(Next) && DevicePathType(Next) == MESSAGING_DEVICE_PATH && DevicePathSubType(Next) == SubType) {
    *Node = StepDevicePathNode(Next);
    return Next;
  }
  return nullptr;
}

CHAR16 *BootMgrNetworkDescription(EFI_HANDLE Handle)
{
  const EFI_DEVICE_PATH_PROTOCOL *Path = LoadFileDevicePath(Handle);
  if (Path == NULL) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Mac = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    // The size test lets the address be read from the node below; a MAC node that is too short is
    // passed over.
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_MAC_ADDR_DP &&
        DevicePathNodeSize(Node) >= sizeof(MAC_ADDR_DEVICE_PATH)) {
      Mac = Node;
      break;
    }
  }
  if (Mac == NULL) {
    return nullptr;
  }
  // The nodes after the MAC are tried in one fixed order, and an absent one leaves Walk in place.
  // For MAC, IPv4, URI the VLAN and Wi-Fi calls take nothing, IPv4 is taken, DNS takes nothing and
  // URI is taken, which gives "HTTPv4". A node of another kind in between would keep the later
  // ones from being found.
  const EFI_DEVICE_PATH_PROTOCOL *Walk = StepDevicePathNode(Mac);
  const EFI_DEVICE_PATH_PROTOCOL *Vlan = TakeNodeOfSubType(&Walk, MSG_VLAN_DP);
  // The result is dropped, but the call is needed to move Walk past the node; the same holds for
  // DNS below.
  TakeNodeOfSubType(&Walk, MSG_WIFI_DP);
  const EFI_DEVICE_PATH_PROTOCOL *Ip = TakeNodeOfSubType(&Walk, MSG_IPv4_DP);
  if (Ip == NULL) {
    Ip = TakeNodeOfSubType(&Walk, MSG_IPv6_DP);
  }
  TakeNodeOfSubType(&Walk, MSG_DNS_DP);
  const EFI_DEVICE_PATH_PROTOCOL *Uri = TakeNodeOfSubType(&Walk, MSG_URI_DP);

  // A size in bytes, enough for 36 characters. The longest text, such as "HTTPv6 (MAC:0123456789ab
  // VLAN65535)", has 35 and the terminator.
  constexpr UINTN kSize = 72;
  auto *Description = (CHAR16 *)PoolAllocZeroed(kSize);
  if (Description == NULL) {
    return nullptr;
  }
  // The address in lower-case digits: the print engine writes hexadecimal in upper case.
  constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  const UINT8 *Address = ((const MAC_ADDR_DEVICE_PATH *)Mac)->MacAddress.Addr;
  CHAR16 MacText[13];
  for (UINTN Index = 0; Index < 6; Index++) {
    // The high half of the byte comes first: 0x3C becomes "3c".
    MacText[2 * Index] = kDigits[Address[Index] >> 4];
    MacText[2 * Index + 1] = kDigits[Address[Index] & 0xF];
  }
  MacText[12] = 0;
  const CHAR16 *Protocol = Uri != NULL ? u"HTTP" : u"PXE";
  // A path without an IP node counts as version 4.
  const UINT32 Version = (Ip != NULL && DevicePathSubType(Ip) == MSG_IPv6_DP) ? 6 : 4;
  if (Vlan != NULL && DevicePathNodeSize(Vlan) >= sizeof(VLAN_DEVICE_PATH)) {
    UnicodeFormat(Description, kSize, u"%sv%d (MAC:%s VLAN%d)", Protocol, Version, MacText,
                  (UINT32)LoadUnaligned16(&((const VLAN_DEVICE_PATH *)Vlan)->VlanId));
  } else {
    UnicodeFormat(Description, kSize, u"%sv%d (MAC:%s)", Protocol, Version, MacText);
  }
  return Description;
}

CHAR16 *BootMgrLoadFileDescription(EFI_HANDLE Handle)
{
  const EFI_DEVICE_PATH_PROTOCOL *Path = LoadFileDevicePath(Handle);
  if (Path == NULL) {
    return nullptr;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP) {
      const UINTN Size = DevicePathNodeSize(Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
      // The node need not end its name with a terminator; the extra zeroed character supplies one.
      auto *Name = (CHAR16 *)PoolAllocZeroed(Size + sizeof(CHAR16));
      if (Name != NULL) {
        CopyBuffer(Name, (const UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Size);
      }
      return Name;
    }
  }
  return nullptr;
}

CHAR16 *BootMgrNvmeDescription(EFI_HANDLE Handle)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == NULL) {
    return nullptr;
  }
  EFI_HANDLE Controller = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  // LocateDevicePath finds the nearest handle on the path that has the pass-through protocol and
  // moves Remaining past that handle's part. What is left must start with a namespace node large
  // enough to read its number from. Remaining still points into the path of the handle, so it is
  // not freed.
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiNvmExpressPassThruProtocolGuid, &Remaining, &Controller)) ||
      DevicePathType(Remaining) != MESSAGING_DEVICE_PATH || DevicePathSubType(Remaining) != MSG_NVME_NAMESPACE_DP ||
      DevicePathNodeSize(Remaining) < sizeof(NVME_NAMESPACE_DEVICE_PATH)) {
    return nullptr;
  }
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiNvmExpressPassThruProtocolGuid, (VOID **)&PassThru))) {
    return nullptr;
  }
  UINT8 *Identify = (UINT8 *)PoolAllocZeroed(kNvmeIdentifySize);
  if (Identify == NULL) {
    return nullptr;
  }
  EFI_NVM_EXPRESS_COMMAND Command = {};
  EFI_NVM_EXPRESS_COMPLETION Completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet = {};
  Command.Cdw0.Opcode = kNvmeAdminIdentify;
  Command.Nsid = 0;
  Command.Cdw10 = kIdentifyController;
  // The flag tells the driver that Cdw10 holds a value. That value selects the controller's own
  // data, for which no namespace is named, so Nsid stays 0.
  Command.Flags = CDW10_VALID;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  Packet.TransferBuffer = Identify;
  Packet.TransferLength = kNvmeIdentifySize;
  Packet.CommandTimeout = kNvmeIdentifyTimeout;
  Packet.QueueType = NVME_ADMIN_QUEUE;
  CHAR16 *Description = nullptr;
  if (!EFI_ERROR(PassThru->PassThru(PassThru, 0, &Packet, nullptr))) {
    constexpr UINTN kSize = 101 * sizeof(CHAR16);
    Description = (CHAR16 *)PoolAllocZeroed(kSize);
    if (Description != NULL) {
      // Model, space and serial number fill 40 + 1 + 20 = 61 characters. The namespace number
      // follows at 61 with a space and up to 10 digits, so with the terminator 73 of the 101 are
      // used.
      WidenAscii(Description, Identify + 24, 40);
      Description[40] = L' ';
      WidenAscii(Description + 41, Identify + 4, 20);
      // Nodes are packed one after another, so the number may lie at an address that is not a
      // multiple of four.
      const UINT32 NamespaceId = LoadUnaligned32(&((const NVME_NAMESPACE_DEVICE_PATH *)Remaining)->NamespaceId);
      UnicodeFormat(Description + 61, kSize - 61 * sizeof(CHAR16), u" %d", NamespaceId);
      BootMgrSqueezeSpaces(Description);
    }
  }
  PoolFree(Identify);
  return Description;
}

// "Removable", "fixed" or "no block I/O" texts of a handle.
const CHAR16 *ByMedia(EFI_HANDLE Handle, const CHAR16 *Removable, const CHAR16 *Fixed)
{
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
    return u"Misc Device";
  }
  return BlockIo->Media->RemovableMedia ? Removable : Fixed;
}

// The last resort, named by the kind of device path. A handle without a path is treated as the
// misc kind and is still checked for a file system.
CHAR16 *BootMgrMiscDescription(EFI_HANDLE Handle)
{
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  const BOOT_MGR_DEVICE_KIND Kind = Path != NULL ? BootMgrDeviceKind(Path) : DeviceKindMisc;
  const CHAR16 *Text = u"Misc Device";
  switch (Kind) {
  case DeviceKindAcpiFloppy:
    Text = u"Floppy";
    break;
  case DeviceKindHardwareController:
    Text = ByMedia(Handle, u"Removable Disk", u"Hard Drive");
    break;
  case DeviceKindAtapi:
  case DeviceKindSata:
    Text = ByMedia(Handle, u"DVD/CDROM", u"Hard Drive");
    break;
  case DeviceKindUsb:
    Text = u"USB Device";
    break;
  case DeviceKindScsi:
    Text = u"SCSI Device";
    break;
  default: {
    VOID *FileSystem = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &FileSystem))) {
      Text = u"Non-Block Boot Device";
    }
    break;
  }
  }
  // The texts above are literals, while the caller frees what it gets, so a pool copy is returned.
  return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text);
}

// TRUE when nothing but device-logical-unit nodes lies between Node and the end.
BOOLEAN IsLastBeforeUnits(const EFI_DEVICE_PATH_PROTOCOL *Node)
{
  for (const EFI_DEVICE_PATH_PROTOCOL *Next = StepDevicePathNode(Node); !IsEndTypeNode(Next);
       Next = StepDevicePathNode(Next)) {
    if (DevicePathType(Next) != MESSAGING_DEVICE_PATH || DevicePathSubType(Next) != MSG_DEVICE_LOGICAL_UNIT_DP) {
      return FALSE;
    }
  }
  return TRUE;
}

} // namespace

// The first node that matches decides. Hardware controller and floppy nodes count anywhere on the
// path, messaging nodes only as the last one apart from logical units. With two USB nodes in a row
// the first is skipped and the second gives the USB kind; a SATA node followed by a partition node
// gives no SATA kind.
BOOT_MGR_DEVICE_KIND EFIAPI BootMgrDeviceKind(const EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  ASSERT(DevicePath != NULL);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsEndTypeNode(Node); Node = StepDevicePathNode(Node)) {
    const UINT8 Type = DevicePathType(Node);
    const UINT8 SubType = DevicePathSubType(Node);
    if (Type == HARDWARE_DEVICE_PATH && SubType == HW_CONTROLLER_DP) {
      return DeviceKindHardwareController;
    }
    // The product number is the upper half of the identifier: 0x060441D0 >> 16 is 0x0604.
    if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP && DevicePathNodeSize(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (LoadUnaligned32(&((const ACPI_HID_DEVICE_PATH *)Node)->HID) >> 16) == kFloppyProduct) {
      return DeviceKindAcpiFloppy;
    }
    if (Type == MESSAGING_DEVICE_PATH && IsLastBeforeUnits(Node)) {
      switch (SubType) {
      case MSG_ATAPI_DP:
        return DeviceKindAtapi;
      case MSG_SATA_DP:
        return DeviceKindSata;
      case MSG_USB_DP:
        return DeviceKindUsb;
      case MSG_SCSI_DP:
        return DeviceKindScsi;
      default:
        break;
      }
    }
  }
  return DeviceKindMisc;
}

// Works in place, which is possible because Out never gets ahead of In. Leading spaces vanish and
// each later run shrinks to one, also at the end: "  AB   C  " becomes "AB C ".
CHAR16 *EFIAPI BootMgrSqueezeSpaces(CHAR16 *String)
{
  UINTN Out = 0;
  for (UINTN In = 0; String[In] != 0; In++) {
    if (String[In] == L' ' && (Out == 0 || String[Out - 1] == L' ')) {
      continue;
    }
    String[Out++] = String[In];
  }
  String[Out] = 0;
  return String;
}

CHAR16 *EFIAPI BootMgrBootDescription(EFI_HANDLE Handle)
{
  CHAR16 *Text = nullptr;
  for (BOOT_MGR_DESCRIPTION_BUILDER Builder : BootMgrDescriptionBuilders) {
    Text = Builder(Handle);
    if (Text != NULL) {
      break;
    }
  }
  if (Text == NULL) {
    return nullptr;
  }
  // The prefix "UEFI " takes 10 of the 12 added bytes; the terminator is already in StrSize.
  const UINTN Size = StrSize(Text) + 12;
  auto *Description = (CHAR16 *)PoolAlloc(Size);
  if (Description != NULL) {
    UnicodeFormat(Description, Size, u"UEFI %s", Text);
  }
  PoolFree(Text);
  if (Description == NULL) {
    return nullptr;
  }

  for (LIST_LINK *Link = GetFirstNode(&mDescriptionHandlerList); !IsHeadNode(&mDescriptionHandlerList, Link);
       Link = GetNodeAfter(&mDescriptionHandlerList, Link)) {
    BOOT_MGR_DESCRIPTION_HANDLER *Entry = BASE_CR(Link, BOOT_MGR_DESCRIPTION_HANDLER, Link);
    ASSERT(Entry->Signature == BOOT_MGR_DESCRIPTION_HANDLER_SIGNATURE);
    CHAR16 *Replacement = Entry->Handler(Handle, Description);
    // The first handler that answers wins. Its text takes the place of the generated one, which is
    // freed here, and belongs to the caller from then on.
    if (Replacement != NULL) {
      PoolFree(Description);
      Description = Replacement;
      break;
    }
  }
  return Description;
}

// The first option of each name keeps it and later equals are numbered from 2: three times "UEFI
// Disk" becomes "UEFI Disk", "UEFI Disk 2" and "UEFI Disk 3". Descriptions must be pool blocks,
// since replaced ones are freed.
VOID EFIAPI BootMgrMakeDescriptionsUnique(BOOT_MGR_LOAD_OPTION *Options, UINTN Count)
{
  if (Count == 0) {
    return;
  }
  // Room for the space and as many digits as Count has, since no number exceeds Count. For 12
  // options that is 2 + 2 * 2 = 6 bytes, enough for " 12".
  UINTN SuffixRoom = sizeof(CHAR16);
  for (UINTN Rest = Count; Rest > 0; Rest /= 10) {
    SuffixRoom += sizeof(CHAR16);
  }
  BOOLEAN *Visited = (BOOLEAN *)PoolAllocZeroed(Count * sizeof(BOOLEAN));
  if (Visited == NULL) {
    return;
  }
  for (UINTN Base = 0; Base < Count; Base++) {
    if (Visited[Base]) {
      continue;
    }
    Visited[Base] = TRUE;
    UINTN Number = 1;
    const CHAR16 *First = Options[Base].Description;
    if (First == NULL) {
      continue;
    }
    for (UINTN Later = Base + 1; Later < Count; Later++) {
      if (Visited[Later] || Options[Later].Description == NULL || StrCompare(Options[Later].Description, First) != 0) {
        continue;
      }
      const UINTN Size = StrSize(First) + SuffixRoom;
      auto *Unique = (CHAR16 *)PoolAlloc(Size);
      if (Unique == NULL) {
        // The option keeps its old name and stays unvisited, so the outer loop will still take it
        // as a base of its own.
        continue;
      }
      // A renamed option must not serve as a base later, or it would start a numbering of its own.
      Visited[Later] = TRUE;
      Number++;
      UnicodeFormat(Unique, Size, u"%s %d", First, (UINT32)Number);
      PoolFree(Options[Later].Description);
      Options[Later].Description = Unique;
    }
  }
  PoolFree(Visited);
}

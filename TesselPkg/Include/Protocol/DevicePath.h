// Device path protocol: the node header and the end nodes. Node layouts of the
// individual types are added beside this as the device-path library needs them.
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes device paths: packed byte strings of variable-length nodes that lead from a root
// through buses to a device, partition or file. Each node starts with the same 4-byte header; a
// reader uses Type and SubType to choose a structure and Length to reach the next node, until the
// end node that closes the entire path. The structures give the fixed part of each node, and in
// several kinds more data follows, its size found by taking the fixed part from Length. The size
// assertions hold the layouts to their binary format.
#define EFI_DEVICE_PATH_PROTOCOL_GUID                                                                                  \
  {                                                                                                                    \
    0x09576E91, 0x6D3F, 0x11D2,                                                                                        \
    {                                                                                                                  \
      0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B                                                                   \
    }                                                                                                                  \
  }

#pragma pack(push, 1)
// Nodes follow each other without padding, so a node may start at any address; packing keeps its
// fields at their byte offsets.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  // Low byte first, and counts this header too: a 42-byte node holds 0x2A, 0x00 and a 260-byte
  // node 0x04, 0x01. Two bytes instead of a UINT16 avoid an unaligned read. A value below 4 is
  // invalid and would keep a walk from moving past the node.
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
#pragma pack(pop)
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F
// Ends the whole path. The instance subtype below ends just one of several paths stored in a row,
// so a walk over the complete buffer must carry on past it.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH (sizeof(EFI_DEVICE_PATH_PROTOCOL))

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Node layouts of the paths of the board's disks and their partitions.
#define HW_PCI_DP 0x01
// Subtypes have meaning only together with their type: 0x01 is also a PCI node under hardware and
// a hard drive node under media.
#define ACPI_DP 0x01
#define MSG_USB_DP 0x05
#define MSG_SATA_DP 0x12
#define MSG_NVME_NAMESPACE_DP 0x17
#define MEDIA_HARDDRIVE_DP 0x01

#define PNP_EISA_ID_CONST 0x41D0
// Puts the product number in the high half and the vendor code in the low half:
// EISA_PNP_ID(0x0A03) gives 0x0A0341D0, the id of a PCI root bridge.
#define EISA_ID(Name, Num) ((UINT32)((Name) | (Num) << 16))
#define EISA_PNP_ID(Num) EISA_ID(PNP_EISA_ID_CONST, (Num))

// The port multiplier port number of a SATA device connected straight to its port.
#define SATA_HBA_DIRECT_CONNECT_FLAG 0x8000

// The MBR_TYPE values go in MBRType and name the partition table format; the SIGNATURE_TYPE values
// go in SignatureType and tell how to read Signature. The numbers overlap, so the two sets must
// not be mixed.
#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function comes before Device, the reverse of the usual bus/device/function order.
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  // Tells apart devices with the same HID, such as several root bridges.
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The port on the parent hub or controller; a device behind hubs has one USB node per hop.
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
} USB_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
} SATA_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // The namespace's EUI-64, or 0 if it has none.
  UINT64 NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Counts from 1; 0 stands for the whole device.
  UINT32 PartitionNumber;
  // Start and size are in logical blocks, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // Holds the partition's unique GUID for a GPT disk. For an MBR disk the 4-byte disk signature
  // fills the first bytes and the rest are 0, so read SignatureType before comparing.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
} HARDDRIVE_DEVICE_PATH;
#pragma pack(pop)
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
static_assert(sizeof(USB_DEVICE_PATH) == 6, "USB node");
static_assert(sizeof(SATA_DEVICE_PATH) == 10, "SATA node");
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16, "NVMe namespace node");
// 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42; without packing, alignment would round this up to 48.
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");

// Node layouts of every node kind the device-path text conversions know.
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03
#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
// Several node kinds share this subtype and are told apart by the GUID after the header.
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP 0x16
#define MSG_URI_DP 0x18
#define MSG_UFS_DP 0x19
#define MSG_SD_DP 0x1A
#define MSG_BLUETOOTH_DP 0x1B
#define MSG_WIFI_DP 0x1C
#define MSG_EMMC_DP 0x1D
#define MSG_BLUETOOTH_LE_DP 0x1E
#define MSG_DNS_DP 0x1F
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09
#define BBS_BBS_DP 0x01

// Bits of FlowControlMap; a map of 0 means no flow control.
#define UART_FLOW_CONTROL_HARDWARE 0x00000001
#define UART_FLOW_CONTROL_XON_XOFF 0x00000002

// Vendor GUIDs of the messaging nodes with keywords of their own, and the RAM-disk types.
inline constexpr EFI_GUID gEfiPcAnsiGuid = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// The terminal GUIDs appear in a vendor node that follows the serial port's node and tell which
// terminal type to use on that line.
inline constexpr EFI_GUID gEfiVT100Guid = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiVT100PlusGuid = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID gEfiVTUTF8Guid = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
inline constexpr EFI_GUID gEfiUartDevicePathGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
inline constexpr EFI_GUID gEfiSasDevicePathGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
inline constexpr EFI_GUID gEfiDebugPortDevicePathGuid = {
    0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
// This GUID and the three after it are values for TypeGuid in the RAM disk node.
inline constexpr EFI_GUID gEfiVirtualDiskGuid = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constexpr EFI_GUID gEfiVirtualCdGuid = {
    0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
inline constexpr EFI_GUID gEfiPersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
inline constexpr EFI_GUID gEfiPersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
} PCCARD_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
} MEMMAP_DEVICE_PATH;

// Hardware, messaging and media vendor nodes; vendor data may follow the GUID.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Check this before reading anything behind it, since it decides the format of the vendor data.
  EFI_GUID Guid;
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
} CONTROLLER_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // Kept as bytes, so this field has no alignment need of its own at offset 5.
  UINT8 BaseAddress[8];
} BMC_DEVICE_PATH;

// HIDSTR, UIDSTR and CIDSTR follow, each 0-terminated.
typedef struct {
  // An empty string still takes its terminator, so the shortest complete node is 16 + 3 = 19
  // bytes.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
} ACPI_EXTENDED_HID_DEVICE_PATH;

// Further ADR values may follow.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The number of values is (Length - 4) / 4: a Length of 16 holds three.
  UINT32 ADR;
} ACPI_ADR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 is primary and 1 secondary; in the next field 0 is master and 1 slave.
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
} SCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
} FIBRECHANNEL_DEVICE_PATH;

// Same size as the plain Fibre Channel node, so the subtype has to tell them apart; here the name
// and LUN are byte arrays and not integers.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
} FIBRECHANNELEX_DEVICE_PATH;

// Carries the address, LUN, topology and port of the SAS vendor node without its GUID and reserved
// word: 44 - 16 - 4 = 24 bytes.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
} SASEX_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
} UFS_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
} SD_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
} EMMC_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // A 64-bit 1394 identifier, not a 16-byte EFI_GUID.
  UINT64 Guid;
} F1394_DEVICE_PATH;

// The serial number, CHAR16 characters, follows.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The serial number has (Length - 10) / 2 characters: a Length of 20 gives five. It need not be
  // 0-terminated, so take its end from Length.
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
} USB_WWID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
} DEVICE_LOGICAL_UNIT_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Matches a kind of device rather than one port: 0xFFFF as vendor or product id, and 0xFF in the
  // class fields, match any value.
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
} USB_CLASS_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
} I2O_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Takes 32 bytes whatever the real address length, which puts IfType at offset 36. An Ethernet
  // address uses the first 6 bytes.
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
} MAC_ADDR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  // The IP protocol number, for example 6 for TCP or 17 for UDP.
  UINT16 Protocol;
  // FALSE means that the address comes from DHCP. This single byte leaves the gateway at the odd
  // offset 19, so the packing matters here.
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
} IPv4_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // 0 for a manually set address, 1 for stateless and 2 for stateful autoconfiguration.
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
} IPv6_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  // Bit 0 of ResourceFlags decides whether this is an I/O controller GUID (0) or a service id (1).
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
} INFINIBAND_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // 0 asks for the default rate; 0 in the three fields below likewise means the default.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  // A code, not a count: 1 is one stop bit, 2 is one and a half and 3 is two.
  UINT8 StopBits;
} UART_DEVICE_PATH;

// A messaging vendor node with the UART flow-control GUID.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Type and subtype match other vendor nodes, so compare this with gEfiUartDevicePathGuid and
  // check that Length is 24 before using the map.
  EFI_GUID Guid;
  UINT32 FlowControlMap;
} UART_FLOW_CONTROL_DEVICE_PATH;

// A messaging vendor node with the SAS GUID.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Holds gEfiSasDevicePathGuid; a vendor node with another GUID has a different layout after it.
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
} SAS_DEVICE_PATH;

// The target name, ASCII, follows.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 stands for TCP. The target name runs for Length - 18 bytes.
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
} ISCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
} VLAN_DEVICE_PATH;

// 16-byte server address slots follow.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 for IPv4 and 1 for IPv6. Slots are 16 bytes in both cases, so the count is (Length - 5) /
  // 16: a Length of 37 holds two addresses.
  UINT8 IsIPv6;
} DNS_DEVICE_PATH;

// The URI, ASCII without a terminator, follows.
typedef struct {
  // The URI has Length - 4 characters, so a Length of 4 is an empty URI and string functions that
  // look for a terminator would run past the node.
  EFI_DEVICE_PATH_PROTOCOL Header;
} URI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BDAddr[6];
} BLUETOOTH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 32-byte name fills the array and leaves no terminator, so limit reads to 32 bytes.
  UINT8 SSId[32];
} WIFI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];
  // 0 for a public device address, 1 for a random one.
  UINT8 AddressType;
} BLUETOOTH_LE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Number of the entry in the boot catalog; 0 is the initial entry.
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
} CDROM_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // First character of a longer 0-terminated string. One path may be split over several file path
  // nodes in a row.
  CHAR16 PathName[1];
} FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
} MEDIA_PROTOCOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
} MEDIA_FW_VOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
} MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 64-bit address in two halves, the low one first.
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
} MEDIA_RAM_DISK_DEVICE_PATH;

// The description, 0-terminated ASCII, starts at String.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  // The one declared byte leaves room for the terminator, so a node with an empty description is
  // exactly 9 bytes.
  CHAR8 String[1];
} BBS_BBS_DEVICE_PATH;
#pragma pack(pop)

// The fixed part without the placeholder character. A two-character path and its terminator need 4
// + 3 * 2 = 10 bytes; starting from sizeof, which is 6, would give 12.
#define SIZE_OF_FILEPATH_DEVICE_PATH OFFSET_OF(FILEPATH_DEVICE_PATH, PathName)

// These sizes are also what readers subtract from Length to find trailing data, so a changed field
// or lost packing has to stop the build.
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5, "PC card node");
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24, "memory mapped node");
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node");
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8, "controller node");
static_assert(sizeof(BMC_DEVICE_PATH) == 13, "BMC node");
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16, "expanded ACPI node");
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8, "ACPI _ADR node");
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8, "ATAPI node");
static_assert(sizeof(SCSI_DEVICE_PATH) == 8, "SCSI node");
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24, "Fibre Channel node");
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24, "Fibre Channel Ex node");
static_assert(sizeof(SASEX_DEVICE_PATH) == 24, "SAS Ex node");
static_assert(sizeof(UFS_DEVICE_PATH) == 6, "UFS node");
static_assert(sizeof(SD_DEVICE_PATH) == 5, "SD node");
static_assert(sizeof(EMMC_DEVICE_PATH) == 5, "eMMC node");
static_assert(sizeof(F1394_DEVICE_PATH) == 16, "1394 node");
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10, "USB WWID node");
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5, "logical unit node");
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11, "USB class node");
static_assert(sizeof(I2O_DEVICE_PATH) == 8, "I2O node");
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37, "MAC address node");
static_assert(sizeof(IPv4_DEVICE_PATH) == 27, "IPv4 node");
static_assert(sizeof(IPv6_DEVICE_PATH) == 60, "IPv6 node");
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48, "InfiniBand node");
static_assert(sizeof(UART_DEVICE_PATH) == 19, "UART node");
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24, "UART flow-control node");
static_assert(sizeof(SAS_DEVICE_PATH) == 44, "SAS node");
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18, "iSCSI node");
static_assert(sizeof(VLAN_DEVICE_PATH) == 6, "VLAN node");
static_assert(sizeof(DNS_DEVICE_PATH) == 5, "DNS node");
static_assert(sizeof(URI_DEVICE_PATH) == 4, "URI node");
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10, "Bluetooth node");
static_assert(sizeof(WIFI_DEVICE_PATH) == 36, "Wi-Fi node");
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11, "Bluetooth LE node");
static_assert(sizeof(CDROM_DEVICE_PATH) == 24, "CD-ROM node");
// Checks the offset of PathName, since sizeof would count its first character.
static_assert(SIZE_OF_FILEPATH_DEVICE_PATH == 4, "file path node");
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20, "media protocol node");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node");
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20, "firmware volume node");
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24, "offset range node");
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38, "RAM disk node");
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 9, "BBS node");

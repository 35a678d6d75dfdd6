// Device path protocol: the node header and the end nodes. Node layouts of the
// individual types are added beside this as the device-path library needs them.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_DEVICE_PATH_PROTOCOL_GUID {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}

#pragma pack(push, 1)
typedef struct {
  UINT8 Type;
  UINT8 SubType;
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
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH (sizeof(EFI_DEVICE_PATH_PROTOCOL))

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Node layouts of the types the board's storage devices use.
#define HW_PCI_DP 0x01
#define HW_VENDOR_DP 0x04
#define ACPI_DP 0x01
#define MSG_USB_DP 0x05
#define MSG_VENDOR_DP 0x0A
#define MSG_SATA_DP 0x12
#define MSG_NVME_NAMESPACE_DP 0x17
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04

#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

// The EISA id of a compressed PNP id, as ACPI _HID values hold it (PNP0A03: PCI root).
#define EISA_PNP_ID(PnpId) ((UINT32)(((PnpId) << 16) | 0x41D0))

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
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
  UINT64 NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
} HARDDRIVE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
} FILEPATH_DEVICE_PATH;
#pragma pack(pop)

#define SIZE_OF_FILEPATH_DEVICE_PATH OFFSET_OF(FILEPATH_DEVICE_PATH, PathName)

static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
static_assert(sizeof(USB_DEVICE_PATH) == 6, "USB node");
static_assert(sizeof(SATA_DEVICE_PATH) == 10, "SATA node");
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16, "NVMe namespace node");
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");
static_assert(SIZE_OF_FILEPATH_DEVICE_PATH == 4, "file path node");

// Node layouts of the paths of the board's disks and their partitions.
#define HW_PCI_DP 0x01
#define ACPI_DP 0x01
#define MSG_USB_DP 0x05
#define MSG_SATA_DP 0x12
#define MSG_NVME_NAMESPACE_DP 0x17
#define MEDIA_HARDDRIVE_DP 0x01

#define PNP_EISA_ID_CONST 0x41D0
#define EISA_ID(Name, Num) ((UINT32)((Name) | (Num) << 16))
#define EISA_PNP_ID(Num) EISA_ID(PNP_EISA_ID_CONST, (Num))

// The port multiplier port number of a SATA device connected straight to its port.
#define SATA_HBA_DIRECT_CONNECT_FLAG 0x8000

#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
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
  UINT64 NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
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
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");

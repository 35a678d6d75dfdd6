// The standard SCSI INQUIRY data: the first 96 bytes.
#pragma once

#include <Base.h>

#pragma pack(push, 1)
// Offers two views of the same 96 bytes of INQUIRY data: one splits the first two bytes into bit
// fields, the other names the identification strings.
typedef struct {
  UINT8 Peripheral_Type : 5;
  UINT8 Peripheral_Qualifier : 3;
  UINT8 DeviceType_Modifier : 7;
  UINT8 RMB : 1; // removable medium
  UINT8 Version;
  UINT8 Response_Data_Format;
  UINT8 Addnl_Length;
  UINT8 Reserved_5_95[95 - 5 + 1];
} EFI_SCSI_INQUIRY_DATA;

// The same data with the identification fields named.
typedef struct {
  // The type is in bits 0-4 and the qualifier in bits 5-7: 0x7F is type 0x1F with qualifier 3.
  UINT8 PeripheralDevice;
  UINT8 Removable;
  UINT8 Version;
  UINT8 ResponseDataFormat;
  // Counts the bytes after this one, so a full 96-byte reply has 96 - 5 = 91 here.
  UINT8 AdditionalLength;
  UINT8 Flags[3];
  // Blank-padded with no terminator, like the two strings after it.
  CHAR8 VendorId[8];        // 8-15
  CHAR8 ProductId[16];      // 16-31
  CHAR8 ProductRevision[4]; // 32-35
  UINT8 VendorSpecific[20]; // 36-55
  UINT8 Reserved_56_95[40]; // 56-95
} SCSI_INQUIRY_STANDARD_DATA;
#pragma pack(pop)

static_assert(sizeof(EFI_SCSI_INQUIRY_DATA) == 96, "SCSI inquiry data layout");
static_assert(sizeof(SCSI_INQUIRY_STANDARD_DATA) == 96, "SCSI inquiry data layout");
static_assert(__builtin_offsetof(SCSI_INQUIRY_STANDARD_DATA, VendorId) == 8, "SCSI vendor identification");
static_assert(__builtin_offsetof(SCSI_INQUIRY_STANDARD_DATA, ProductId) == 16, "SCSI product identification");

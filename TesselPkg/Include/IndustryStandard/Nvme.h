// NVM Express admin data: Identify Controller and Identify Namespace (4096 bytes each).
// Strings are ASCII, padded with blanks.
#pragma once

#include <Base.h>

#define NVME_ADMIN_IDENTIFY_CMD 0x06
#define NVME_IDENTIFY_NAMESPACE 0x00
#define NVME_IDENTIFY_CONTROLLER 0x01

#pragma pack(push, 1)
typedef struct {
  UINT16 Vid;        // 0: PCI vendor id
  UINT16 Ssvid;      // 2: PCI subsystem vendor id
  CHAR8 Sn[20];      // 4-23: serial number
  CHAR8 Mn[40];      // 24-63: model number
  CHAR8 Fr[8];       // 64-71: firmware revision
  UINT8 Rab;         // 72
  UINT8 Ieee_oui[3]; // 73-75
  UINT8 Cmic;        // 76
  UINT8 Mdts;        // 77
  UINT16 Cntlid;     // 78-79
  UINT32 Ver;        // 80-83
  UINT8 Reserved_84_515[516 - 84];
  UINT32 Nn; // 516-519: number of namespaces
  UINT8 Reserved_520_4095[4096 - 520];
} NVME_ADMIN_CONTROLLER_DATA;

typedef struct {
  UINT16 Ms;    // metadata bytes per block
  UINT8 Lbads;  // block size, as a power of two
  UINT8 Rp : 2; // relative performance
  UINT8 Reserved : 6;
} NVME_LBAFORMAT;

typedef struct {
  UINT64 Nsze;  // 0: size in blocks
  UINT64 Ncap;  // 8: capacity in blocks
  UINT64 Nuse;  // 16: blocks in use
  UINT8 Nsfeat; // 24
  UINT8 Nlbaf;  // 25: number of formats, minus one
  UINT8 Flbas;  // 26: bits 0-3 the format in use
  UINT8 Reserved_27_127[128 - 27];
  NVME_LBAFORMAT LbaFormat[16]; // 128-191
  UINT8 Reserved_192_4095[4096 - 192];
} NVME_ADMIN_NAMESPACE_DATA;
#pragma pack(pop)

static_assert(sizeof(NVME_ADMIN_CONTROLLER_DATA) == 4096, "NVMe Identify Controller layout");
static_assert(sizeof(NVME_ADMIN_NAMESPACE_DATA) == 4096, "NVMe Identify Namespace layout");
static_assert(__builtin_offsetof(NVME_ADMIN_CONTROLLER_DATA, Mn) == 24, "NVMe model number");
static_assert(__builtin_offsetof(NVME_ADMIN_NAMESPACE_DATA, LbaFormat) == 128, "NVMe block formats");

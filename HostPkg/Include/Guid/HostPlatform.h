// The board's processor and bus interface, published as a configuration table.
//
// On the real board these are instructions and bus cycles; here the image entry glue
// finds this table in the system table and the I/O library and the processor routines
// go through it, so that an access no device claims is refused instead of faulting.
#pragma once

#include <Uefi/UefiBaseType.h>

#define HOST_PLATFORM_TABLE_GUID {0x6E0A3D51, 0x8B7C, 0x4F2E, {0x9C, 0x41, 0x2D, 0x5A, 0x77, 0x13, 0xB0, 0xE4}}
#define HOST_PLATFORM_TABLE_REVISION 0x00010000

typedef struct _HOST_PLATFORM_TABLE HOST_PLATFORM_TABLE;

// Width is 1, 2, 4 or 8 bytes. EFI_NO_MAPPING when no device or RAM window claims Address.
typedef EFI_STATUS(EFIAPI *HOST_MMIO_READ)(UINT64 Address, UINT32 Width, UINT64 *Value);
typedef EFI_STATUS(EFIAPI *HOST_MMIO_WRITE)(UINT64 Address, UINT32 Width, UINT64 Value);
// The processor breakpoint; returns when the board resumes the image.
typedef VOID(EFIAPI *HOST_CPU_BREAKPOINT)(VOID);
// The endless wait of a stopped image; never returns.
typedef VOID(EFIAPI *HOST_CPU_DEAD_LOOP)(VOID);
// The interrupt mask bit (DAIF.I): TRUE when interrupts are masked.
typedef BOOLEAN(EFIAPI *HOST_CPU_GET_INTERRUPT_MASK)(VOID);
typedef VOID(EFIAPI *HOST_CPU_SET_INTERRUPT_MASK)(BOOLEAN Masked);

struct _HOST_PLATFORM_TABLE {
  UINT32 Revision;
  UINT32 Reserved;
  HOST_MMIO_READ MmioRead;
  HOST_MMIO_WRITE MmioWrite;
  HOST_CPU_BREAKPOINT CpuBreakpoint;
  HOST_CPU_DEAD_LOOP CpuDeadLoop;
  HOST_CPU_GET_INTERRUPT_MASK GetInterruptMask;
  HOST_CPU_SET_INTERRUPT_MASK SetInterruptMask;
};

inline constexpr EFI_GUID gHostPlatformTableGuid = HOST_PLATFORM_TABLE_GUID;

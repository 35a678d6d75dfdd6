// Debug support protocol: processor exception and periodic callbacks for a debug agent.
#pragma once

#include <Uefi/UefiTables.h>

// Lets a debug agent hook a processor: it reads Isa to learn the instruction set, gets the range
// of processor indexes, then registers callbacks for exceptions and for periodic control. A
// callback receives the interrupted context, which it must interpret according to Isa. After
// patching code, the agent invalidates the instruction cache over the changed range.
typedef struct _EFI_DEBUG_SUPPORT_PROTOCOL EFI_DEBUG_SUPPORT_PROTOCOL;

// The values are the machine types of PE image headers, so they can be compared with the header of
// a loaded image.
typedef enum {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x01C2,
  IsaAArch64 = 0xAA64
} EFI_INSTRUCTION_SET_ARCHITECTURE;

typedef INTN EFI_EXCEPTION_TYPE;
// The processor context is architecture specific; callers see it opaquely.
typedef VOID *EFI_SYSTEM_CONTEXT;

typedef VOID(EFIAPI *EFI_PERIODIC_CALLBACK)(EFI_SYSTEM_CONTEXT SystemContext);
typedef VOID(EFIAPI *EFI_EXCEPTION_CALLBACK)(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);

// Gives the highest valid index, not a count: 0 on a single-processor system.
typedef EFI_STATUS(EFIAPI *EFI_GET_MAXIMUM_PROCESSOR_INDEX)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN *MaxProcessorIndex);
// A NULL callback removes the registered one, which must be done before another can be installed.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PERIODIC_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                           EFI_PERIODIC_CALLBACK PeriodicCallback);
// Registration is per exception type, so an agent calls this once for each exception it wants.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_EXCEPTION_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                            EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                            EFI_EXCEPTION_TYPE ExceptionType);
typedef EFI_STATUS(EFIAPI *EFI_INVALIDATE_INSTRUCTION_CACHE)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                             VOID *Start, UINT64 Length);

struct _EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_GET_MAXIMUM_PROCESSOR_INDEX GetMaximumProcessorIndex;
  EFI_REGISTER_PERIODIC_CALLBACK RegisterPeriodicCallback;
  EFI_REGISTER_EXCEPTION_CALLBACK RegisterExceptionCallback;
  EFI_INVALIDATE_INSTRUCTION_CACHE InvalidateInstructionCache;
};

inline constexpr EFI_GUID gEfiDebugSupportProtocolGuid = {
    0x2755590C, 0x6F3C, 0x42FA, {0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25}};

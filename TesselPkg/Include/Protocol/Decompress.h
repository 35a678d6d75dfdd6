// Decompress protocol: decoding of the UEFI compression format.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct _EFI_DECOMPRESS_PROTOCOL EFI_DECOMPRESS_PROTOCOL;

// The sizes of the destination and of the scratch space that Decompress needs.
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_GET_INFO)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                    UINT32 *DestinationSize, UINT32 *ScratchSize);
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_DECOMPRESS)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                      VOID *Destination, UINT32 DestinationSize, VOID *Scratch,
                                                      UINT32 ScratchSize);

struct _EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};

inline constexpr EFI_GUID gEfiDecompressProtocolGuid = {
    0xD8117CFE, 0x94A6, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

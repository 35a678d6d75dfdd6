// The board's SPI NOR flash protocol over a device record of the SPI master.
#pragma once

#include <Protocol/SpiMaster.h>

typedef struct _ZENTRIX_SPI_FLASH_PROTOCOL ZENTRIX_SPI_FLASH_PROTOCOL;

// Fills the record's geometry from the identifier ReadId read; EFI_NOT_READY before it.
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_FLASH_INIT)(ZENTRIX_SPI_FLASH_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device);
// Reads the chip's JEDEC identifier into the record; EFI_DEVICE_ERROR when no chip answers.
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_FLASH_READ_ID)(ZENTRIX_SPI_DEVICE *Device, BOOLEAN UseInRuntime);
// Read, Write (bits only cleared), Erase (whole sectors, offset and length aligned) and
// Update (the sectors touched erased and programmed, the bytes outside kept). Past the
// chip, or a buffer outside the board's memory, EFI_INVALID_PARAMETER; before Init
// EFI_NOT_READY.
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_FLASH_READ)(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length,
                                                   VOID *Buffer);
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_FLASH_WRITE)(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length,
                                                    VOID *Buffer);
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_FLASH_ERASE)(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length);
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_FLASH_UPDATE)(ZENTRIX_SPI_DEVICE *Device, UINT32 Offset, UINTN Length,
                                                     VOID *Buffer);

struct _ZENTRIX_SPI_FLASH_PROTOCOL {
  ZENTRIX_SPI_FLASH_INIT Init;
  ZENTRIX_SPI_FLASH_READ_ID ReadId;
  ZENTRIX_SPI_FLASH_READ Read;
  ZENTRIX_SPI_FLASH_WRITE Write;
  ZENTRIX_SPI_FLASH_ERASE Erase;
  ZENTRIX_SPI_FLASH_UPDATE Update;
};

static_assert(OFFSET_OF(ZENTRIX_SPI_FLASH_PROTOCOL, ReadId) == 1 * sizeof(VOID *) &&
                  OFFSET_OF(ZENTRIX_SPI_FLASH_PROTOCOL, Update) == 5 * sizeof(VOID *),
              "SPI flash member order");

inline constexpr EFI_GUID gZentrixSpiFlashProtocolGuid = {
    0x9ACCB423, 0x5BD2, 0x4FCA, {0x9B, 0x4C, 0x2E, 0x65, 0xFC, 0x25, 0xDF, 0x21}};

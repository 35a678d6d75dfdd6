// The board's SPI master protocol: device records for chip selects, and transfers on them.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct _ZENTRIX_SPI_MASTER_PROTOCOL ZENTRIX_SPI_MASTER_PROTOCOL;

#define ZENTRIX_SPI_DEVICE_SIGNATURE SIGNATURE_32('Z', 'S', 'P', 'D')

// One chip on the bus as the master hands it out. The flash fields are filled by the
// SPI flash protocol's ReadId and Init.
typedef struct {
  UINT32 Signature;
  UINT32 ChipSelect;
  UINT32 Mode;
  UINT8 JedecId[3];
  BOOLEAN IdRead;
  BOOLEAN Initialised;
  UINT8 AddressBytes; // 3, or 4 for a chip past 16 MiB
  UINT64 Size;        // bytes
  UINT32 PageSize;    // the program unit
  UINT32 SectorSize;  // the erase unit
  ZENTRIX_SPI_MASTER_PROTOCOL *Master;
} ZENTRIX_SPI_DEVICE;

// Transfer flags: the chip is selected before the bytes and released after them.
#define SPI_TRANSFER_BEGIN 0x01
#define SPI_TRANSFER_END 0x02

// Clocks ByteCount bytes: DataOut's (0xFF when NULL) out, the chip's into DataIn (when
// not NULL).
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_MASTER_TRANSFER)(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                        UINTN ByteCount, const UINT8 *DataOut, UINT8 *DataIn,
                                                        UINT32 Flags);
// In one selection: the command bytes out, then DataSize bytes out of DataOut or into
// DataIn (one of them, or neither for DataSize 0).
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_MASTER_READ_WRITE)(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                          const UINT8 *Command, UINTN CommandSize, const UINT8 *DataOut,
                                                          UINT8 *DataIn, UINTN DataSize);
// In one selection: the command bytes alone.
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_MASTER_COMMAND)(ZENTRIX_SPI_MASTER_PROTOCOL *This, ZENTRIX_SPI_DEVICE *Device,
                                                       const UINT8 *Command, UINTN CommandSize);
// Device (or NULL for a new record) set up for the select and SPI mode; NULL on failure.
typedef ZENTRIX_SPI_DEVICE *(EFIAPI *ZENTRIX_SPI_MASTER_SETUP_DEVICE)(ZENTRIX_SPI_MASTER_PROTOCOL *This,
                                                                      ZENTRIX_SPI_DEVICE *Device, UINT32 ChipSelect,
                                                                      UINT32 Mode);
typedef EFI_STATUS(EFIAPI *ZENTRIX_SPI_MASTER_FREE_DEVICE)(ZENTRIX_SPI_DEVICE *Device);

struct _ZENTRIX_SPI_MASTER_PROTOCOL {
  ZENTRIX_SPI_MASTER_TRANSFER Transfer;
  ZENTRIX_SPI_MASTER_READ_WRITE ReadWrite;
  ZENTRIX_SPI_MASTER_COMMAND Command;
  ZENTRIX_SPI_MASTER_SETUP_DEVICE SetupDevice;
  ZENTRIX_SPI_MASTER_FREE_DEVICE FreeDevice;
};

static_assert(OFFSET_OF(ZENTRIX_SPI_MASTER_PROTOCOL, SetupDevice) == 3 * sizeof(VOID *) &&
                  OFFSET_OF(ZENTRIX_SPI_MASTER_PROTOCOL, FreeDevice) == 4 * sizeof(VOID *),
              "SPI master member order");

inline constexpr EFI_GUID gZentrixSpiMasterProtocolGuid = {
    0x23DE66A3, 0xF666, 0x4B3E, {0xAA, 0xA2, 0x68, 0x9B, 0x18, 0xAE, 0x2E, 0x19}};

// The board's EEPROM protocol: one instance per I2C EEPROM chip.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct _ZENTRIX_EEPROM_PROTOCOL ZENTRIX_EEPROM_PROTOCOL;

#define EEPROM_WRITE 0
#define EEPROM_READ 1

// Moves Length bytes between the chip from Address and Buffer (EEPROM_READ or
// EEPROM_WRITE). Past the chip EFI_INVALID_PARAMETER, a chip that does not answer
// EFI_DEVICE_ERROR, a write to a read-only chip EFI_WRITE_PROTECTED.
typedef EFI_STATUS(EFIAPI *ZENTRIX_EEPROM_TRANSFER)(const ZENTRIX_EEPROM_PROTOCOL *This, UINT32 Address, UINT32 Length,
                                                    UINT8 *Buffer, UINT32 Operation);

struct _ZENTRIX_EEPROM_PROTOCOL {
  ZENTRIX_EEPROM_TRANSFER Transfer;
  // (I2C bus number << 16) | chip address.
  UINT32 Identifier;
};

static_assert(OFFSET_OF(ZENTRIX_EEPROM_PROTOCOL, Transfer) == 0 && OFFSET_OF(ZENTRIX_EEPROM_PROTOCOL, Identifier) == 8,
              "EEPROM protocol layout");

inline constexpr EFI_GUID gZentrixEepromProtocolGuid = {
    0x71954BDA, 0x60D3, 0x4EF8, {0x8E, 0x3C, 0x0E, 0x33, 0x9F, 0x3B, 0xC2, 0x2B}};

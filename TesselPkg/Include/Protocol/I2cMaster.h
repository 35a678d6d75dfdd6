// I2C master protocol: requests of one or more operations to a slave on one I2C bus.
#pragma once

#include <Uefi/UefiTables.h>

typedef struct _EFI_I2C_MASTER_PROTOCOL EFI_I2C_MASTER_PROTOCOL;

// Operation flags.
#define I2C_FLAG_READ 0x00000001
#define I2C_FLAG_SMBUS_OPERATION 0x00010000
#define I2C_FLAG_SMBUS_BLOCK 0x00020000
#define I2C_FLAG_SMBUS_PROCESS_CALL 0x00040000
#define I2C_FLAG_SMBUS_PEC 0x00080000
// In a slave address: a 10-bit address.
#define I2C_ADDRESSING_10_BIT 0x80000000

typedef struct {
  UINT32 Flags;
  UINT32 LengthInBytes;
  UINT8 *Buffer;
} EFI_I2C_OPERATION;

// OperationCount operations follow one another with repeated starts, then a stop.
typedef struct {
  UINTN OperationCount;
  EFI_I2C_OPERATION Operation[1];
} EFI_I2C_REQUEST_PACKET;

typedef struct {
  UINT32 StructureSizeInBytes;
  UINT32 MaximumReceiveBytes;
  UINT32 MaximumTransmitBytes;
  UINT32 MaximumTotalBytes;
} EFI_I2C_CONTROLLER_CAPABILITIES;

typedef EFI_STATUS(EFIAPI *EFI_I2C_MASTER_PROTOCOL_SET_BUS_FREQUENCY)(const EFI_I2C_MASTER_PROTOCOL *This,
                                                                      UINTN *BusClockHertz);
typedef EFI_STATUS(EFIAPI *EFI_I2C_MASTER_PROTOCOL_RESET)(const EFI_I2C_MASTER_PROTOCOL *This);
// With an event the request completes later: the event is signalled and *I2cStatus set.
typedef EFI_STATUS(EFIAPI *EFI_I2C_MASTER_PROTOCOL_START_REQUEST)(const EFI_I2C_MASTER_PROTOCOL *This,
                                                                  UINTN SlaveAddress,
                                                                  EFI_I2C_REQUEST_PACKET *RequestPacket,
                                                                  EFI_EVENT Event, EFI_STATUS *I2cStatus);

struct _EFI_I2C_MASTER_PROTOCOL {
  EFI_I2C_MASTER_PROTOCOL_SET_BUS_FREQUENCY SetBusFrequency;
  EFI_I2C_MASTER_PROTOCOL_RESET Reset;
  EFI_I2C_MASTER_PROTOCOL_START_REQUEST StartRequest;
  const EFI_I2C_CONTROLLER_CAPABILITIES *I2cControllerCapabilities;
};

static_assert(sizeof(EFI_I2C_OPERATION) == 16, "I2C operation");
static_assert(sizeof(EFI_I2C_REQUEST_PACKET) == 24, "I2C request packet");
static_assert(OFFSET_OF(EFI_I2C_MASTER_PROTOCOL, StartRequest) == 16, "StartRequest is member 2");

inline constexpr EFI_GUID gEfiI2cMasterProtocolGuid = {
    0xCD72881F, 0x45B5, 0x4FEB, {0x98, 0xC8, 0x31, 0x3D, 0xA8, 0x11, 0x74, 0x62}};

// The RAM disk protocol: memory registered as a disk with a RAM-disk device-path node.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Declares the interface that turns a range of memory into a disk and takes it away again.
// Register receives the range and a type GUID and hands back a device path; that path is the key
// Unregister later takes, so a caller that wants to remove the disk has to keep it.
#define EFI_RAM_DISK_PROTOCOL_GUID                                                                                     \
  {                                                                                                                    \
    0xAB38A0DF, 0x6873, 0x44A9,                                                                                        \
    {                                                                                                                  \
      0x87, 0xE6, 0xD4, 0xEB, 0x56, 0x14, 0x84, 0x49                                                                   \
    }                                                                                                                  \
  }
// The disk types and the RAM-disk node are those of the device-path header.

typedef struct _EFI_RAM_DISK_PROTOCOL EFI_RAM_DISK_PROTOCOL;

// The base is a 64-bit integer, not a pointer, and the size is in bytes. DevicePath is the output,
// hence the double pointer.
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_REGISTER_RAMDISK)(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                                          EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                                          EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_UNREGISTER_RAMDISK)(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Neither member takes the protocol itself as an argument.
struct _EFI_RAM_DISK_PROTOCOL {
  EFI_RAM_DISK_REGISTER_RAMDISK Register;
  EFI_RAM_DISK_UNREGISTER_RAMDISK Unregister;
};

inline constexpr EFI_GUID gEfiRamDiskProtocolGuid = EFI_RAM_DISK_PROTOCOL_GUID;

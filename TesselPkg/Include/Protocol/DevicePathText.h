// Device path to text and from text protocols.
#pragma once

#include <Uefi/UefiTables.h>
#include <Protocol/DevicePath.h>

// Declares the two tables of function pointers that turn binary device paths into text and text
// back into device paths. A consumer finds either table by its GUID and calls through it, and both
// directions come in two grains: a single node, or a whole path. The tables are separate protocols
// that share no state, so finding one says nothing about the presence of the other.
#define EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID                                                                          \
  {                                                                                                                    \
    0x8B843E20, 0x8132, 0x4852,                                                                                        \
    {                                                                                                                  \
      0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C                                                                   \
    }                                                                                                                  \
  }
#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID                                                                        \
  {                                                                                                                    \
    0x05C99A21, 0xC70F, 0x4AD2,                                                                                        \
    {                                                                                                                  \
      0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E                                                                   \
    }                                                                                                                  \
  }

// Pool texts for the caller to free; NULL for a NULL or malformed node or path.
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE)(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                                       BOOLEAN AllowShortcuts);
// DisplayOnly TRUE asks for the shorter display form, which may not parse back into the same path.
// Pass FALSE when the text will be fed to the from-text protocol.
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                                       BOOLEAN AllowShortcuts);

// Callers built separately reach these functions by offset, so the order of the two members is
// binary interface and must not change.
typedef struct {
  EFI_DEVICE_PATH_TO_TEXT_NODE ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
} EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;

// Pool device paths for the caller to free; NULL for a NULL or empty text.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE)(const CHAR16 *TextDeviceNode);
// The text is only read, and the result is a new path, so the caller still owns TextDevicePath.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(const CHAR16 *TextDevicePath);

typedef struct {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
} EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;

// As an inline variable this has one definition and one address however many source files include
// the header.
inline constexpr EFI_GUID gEfiDevicePathToTextProtocolGuid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDevicePathFromTextProtocolGuid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;

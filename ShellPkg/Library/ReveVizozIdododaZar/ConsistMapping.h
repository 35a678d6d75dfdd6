// Consistent mapping names: the hardware-independent path table and the serialisation of
// device-path node data into a name that stays the same from boot to boot.
#pragma once

#include <Library/ReveVizozIdododaZar.h>

typedef struct {
  CHAR16 *Str;
  UINTN Size;
} POOL_TEXT;

typedef enum { MediaTypeUnknown, MediaTypeFloppy, MediaTypeHardDisk, MediaTypeCdRom, MediaTypeEnd } CONSIST_MEDIA_TYPE;

static_assert(sizeof(CONSIST_MEDIA_TYPE) == 4);

typedef struct {
  UINTN HiIndex;
  CONSIST_MEDIA_TYPE MediaType;
  POOL_TEXT Csd;
  BOOLEAN NumberAsDigits;
} CONSIST_NAME_ITEM;

typedef EFI_STATUS (*CONSIST_SERIALIZER)(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_NAME_ITEM *MappingItem,
                                         const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

typedef struct {
  UINT8 Type;
  UINT8 SubType;
  CONSIST_SERIALIZER Serialize;
} CONSIST_NODE_RULE;

// Appends one formatted piece (at most 2047 characters) to Text.
EFI_STATUS EFIAPI PoolTextAppend(POOL_TEXT *Text, const CHAR16 *Format, ...);
EFI_STATUS EFIAPI AppendCsdNumber(CONSIST_NAME_ITEM *MappingItem, UINT64 Number);
EFI_STATUS EFIAPI AppendCsdText(CONSIST_NAME_ITEM *MappingItem, const CHAR16 *Text);
EFI_STATUS EFIAPI SerializeDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONSIST_NAME_ITEM *MappingItem);
// A new pool path of the hardware-independent nodes, or NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildHiDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

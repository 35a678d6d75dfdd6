// Firmware management protocol: the images of a device's firmware, read and updated.
#pragma once

#include <Uefi/UefiTables.h>

// Declares the binary interface through which a caller lists, reads, checks and replaces the
// firmware images of a device. A caller finds the protocol by its GUID, gets a table of function
// pointers and passes that table back as This. GetImageInfo normally comes first: it fills an
// array of descriptors, and the ImageIndex found there selects the image for GetImage, CheckImage
// and SetImage. The two package calls work on the version and attributes of the whole set of
// images instead.
typedef struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// Single-bit flags for the 64-bit attribute fields, combined with OR: 0x1 | 0x4 = 0x5 means
// updatable and needing authentication. A bit in AttributesSetting has a meaning only where
// AttributesSupported has the same bit set.
#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE 0x0000000000000001
#define IMAGE_ATTRIBUTE_RESET_REQUIRED 0x0000000000000002
#define IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED 0x0000000000000004
#define IMAGE_ATTRIBUTE_IN_USE 0x0000000000000008
#define IMAGE_ATTRIBUTE_UEFI_IMAGE 0x0000000000000010
#define IMAGE_ATTRIBUTE_DEPENDENCY 0x0000000000000020

#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION 4

typedef struct {
  // One element stands for a byte sequence of variable length, so sizeof gives 1 and not the
  // length of the data.
  UINT8 Dependencies[1];
} EFI_FIRMWARE_IMAGE_DEP;

// Fields after Compatibilities exist from the descriptor version noted.
typedef struct {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;   // version 2
  UINT32 LastAttemptVersion;            // version 3
  UINT32 LastAttemptStatus;             // version 3
  UINT64 HardwareInstance;              // version 3
  EFI_FIRMWARE_IMAGE_DEP *Dependencies; // version 4
} EFI_FIRMWARE_IMAGE_DESCRIPTOR;

// Completion is a percentage from 1 to 100; 0 tells the caller that progress reporting is not
// supported.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS)(UINTN Completion);

// ImageInfoSize is the buffer's size in bytes going in and the size used or needed coming out, so
// a call with too small a buffer tells how much to allocate. Step through the array by the
// returned DescriptorSize, not by sizeof, because a producer with another DescriptorVersion may
// use descriptors of another length.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
    UINT32 *DescriptorVersion, UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
    CHAR16 **PackageVersionName);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                       UINT8 ImageIndex, VOID *Image, UINTN *ImageSize);
// Progress may be NULL. A string returned through AbortReason is pool memory that the caller
// frees.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image, UINTN ImageSize,
    const VOID *VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                         UINT8 ImageIndex, const VOID *Image,
                                                                         UINTN ImageSize, UINT32 *ImageUpdatable);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion, CHAR16 **PackageVersionName,
    UINT32 *PackageVersionNameMaxLen, UINT64 *AttributesSupported, UINT64 *AttributesSetting);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                              const VOID *Image, UINTN ImageSize,
                                                                              const VOID *VendorCode,
                                                                              UINT32 PackageVersion,
                                                                              const CHAR16 *PackageVersionName);

struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE GetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO SetPackageInfo;
};

inline constexpr EFI_GUID gEfiFirmwareManagementProtocolGuid = {
    0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

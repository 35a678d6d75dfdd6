// HII image protocol: the GUID and member table. The board installs no image protocol;
// images look for it and carry on without it.
#pragma once

#include <Uefi/UefiTables.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Declares how bitmaps would be kept in HII package lists and drawn. NewImage adds an image to a
// list and returns its id; that id together with the list's handle then names the image for
// reading, replacing or drawing. DrawImage instead takes an image the caller already holds. As the
// image types are incomplete here, only pointers to them can be used.
#define EFI_HII_IMAGE_PROTOCOL_GUID                                                                                    \
  {                                                                                                                    \
    0x31A6406A, 0x6BDF, 0x4E46,                                                                                        \
    {                                                                                                                  \
      0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;

// Has meaning only together with a package list handle, as different lists can use the same
// number.
typedef UINT16 EFI_IMAGE_ID;
typedef UINT32 EFI_HII_DRAW_FLAGS;
// Images and drawing targets; only pointers to them cross this interface here.
typedef struct _EFI_IMAGE_INPUT EFI_IMAGE_INPUT;
// The HII font header declares this same typedef. C++ allows an identical repeat, so both headers
// can be included together as long as the struct tag stays the same in each.
typedef struct _EFI_IMAGE_OUTPUT EFI_IMAGE_OUTPUT;

typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID *ImageId, const EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
// Replaces the image under an existing ImageId, so forms that refer to that id need no change.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, const EFI_IMAGE_INPUT *Image);
// With *Blt NULL a new output image is allocated, which the caller frees; otherwise Image is drawn
// into the existing one at BltX and BltY.
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                               const EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                               UINTN BltY);
// Joins GetImage and DrawImage in one call, so the caller never holds the source image.
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);

struct _EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE NewImage;
  EFI_HII_GET_IMAGE GetImage;
  EFI_HII_SET_IMAGE SetImage;
  EFI_HII_DRAW_IMAGE DrawImage;
  EFI_HII_DRAW_IMAGE_ID DrawImageId;
};

inline constexpr EFI_GUID gEfiHiiImageProtocolGuid = EFI_HII_IMAGE_PROTOCOL_GUID;

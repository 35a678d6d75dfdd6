// The package list an image carries, installed on its image handle by the loader.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#define EFI_HII_PACKAGE_LIST_PROTOCOL_GUID                                                                             \
  {                                                                                                                    \
    0x6A1EE763, 0xD47A, 0x43B4,                                                                                        \
    {                                                                                                                  \
      0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC                                                                   \
    }                                                                                                                  \
  }

// The interface is the package list itself.
typedef EFI_HII_PACKAGE_LIST_HEADER *EFI_HII_PACKAGE_LIST_PROTOCOL;

inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;

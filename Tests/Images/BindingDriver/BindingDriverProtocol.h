// The protocols of the binding driver image: the one a controller it drives carries,
// and the one it adds to each controller it starts on.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gBindingDriverControllerGuid = {
    0x6B1D2E40, 0x3C7A, 0x4F15, {0x9A, 0x52, 0x1E, 0x83, 0x7D, 0x0C, 0x64, 0xB9}};
inline constexpr EFI_GUID gBindingDriverBoundGuid = {
    0x9E47A3C1, 0x0B6D, 0x4C28, {0xB1, 0x7F, 0x52, 0xD8, 0x3A, 0x96, 0x0E, 0x4C}};

// The board's boot logo, the image its BGRT describes.
#pragma once

#include <Uefi.h>

#include <vector>

namespace Host {

inline constexpr UINT32 kBootLogoWidth = 256;
inline constexpr UINT32 kBootLogoHeight = 288;

// The logo as a 24-bit uncompressed BMP file, bottom row first.
std::vector<UINT8> BoardBootLogo();

} // namespace Host

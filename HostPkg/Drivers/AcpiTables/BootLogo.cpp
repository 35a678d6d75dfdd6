/*
 * Builds the logo in memory as one BMP file: a 14-byte file header, a 40-byte info header and the
 * pixel rows, with integers stored low byte first by Put16 and Put32. The buffer starts zeroed, so
 * header fields that are not written, such as the compression field, stay 0.
 */
#include "BootLogo.h"

#include <cstddef>

namespace Host {

namespace {

constexpr UINT32 kFileHeaderSize = 14;
constexpr UINT32 kInfoHeaderSize = 40;

void Put16(std::vector<UINT8> &Bytes, size_t Offset, UINT16 Value)
{
  Bytes[Offset] = UINT8(Value);
  Bytes[Offset + 1] = UINT8(Value >> 8);
}

void Put32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value)
{
  for (size_t Index = 0; Index < 4; Index++) {
    Bytes[Offset + Index] = UINT8(Value >> (8 * Index));
  }
}

} // namespace

std::vector<UINT8> BoardBootLogo()
{
  // BMP rows are padded to a multiple of four bytes. A width of 256 gives 768, already a multiple,
  // so there are 768 * 288 = 221184 pixel bytes and the file holds 221238.
  const UINT32 RowSize = (kBootLogoWidth * 3 + 3) & ~3u;
  const UINT32 PixelBytes = RowSize * kBootLogoHeight;
  const UINT32 Offset = kFileHeaderSize + kInfoHeaderSize;
  std::vector<UINT8> Bmp(Offset + PixelBytes, 0);
  Bmp[0] = 'B';
  Bmp[1] = 'M';
  Put32(Bmp, 2, UINT32(Bmp.size()));
  Put32(Bmp, 10, Offset);
  Put32(Bmp, 14, kInfoHeaderSize);
  Put32(Bmp, 18, kBootLogoWidth);
  Put32(Bmp, 22, kBootLogoHeight);
  Put16(Bmp, 26, 1);
  Put16(Bmp, 28, 24);
  Put32(Bmp, 34, PixelBytes);
  Put32(Bmp, 38, 2835); // 72 dots per inch
  Put32(Bmp, 42, 2835);
  // A tile of the board's colours: a blue field, a white frame and a cyan bar.
  for (UINT32 Row = 0; Row < kBootLogoHeight; Row++) {
    for (UINT32 Column = 0; Column < kBootLogoWidth; Column++) {
      const bool Frame = Row < 8 || Row >= kBootLogoHeight - 8 || Column < 8 || Column >= kBootLogoWidth - 8;
      const bool Bar = Row >= 128 && Row < 160 && Column >= 32 && Column < kBootLogoWidth - 32;
      const UINT8 Blue = Frame ? 0xFF : 0xC0;
      const UINT8 Green = Frame ? 0xFF : Bar ? 0xC0 : 0x40;
      const UINT8 Red = Frame ? 0xFF : 0x10;
      UINT8 *Pixel = Bmp.data() + Offset + Row * RowSize + Column * 3;
      // A 24-bit BMP pixel is stored blue, green, red.
      Pixel[0] = Blue;
      Pixel[1] = Green;
      Pixel[2] = Red;
    }
  }
  return Bmp;
}

} // namespace Host

// Makes a board firmware image that fupdate takes: a 12-byte header (magic 0xB105B002,
// the image size, the 32-bit sum of the image's little-endian words with the sum field
// taken as 0) in front of the payload, padded with zeros to a multiple of 4 bytes.
//
//   UpdateImage PAYLOAD IMAGE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0xB105B002;
constexpr size_t kHeaderSize = 12;

void PutWord(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value)
{
  for (size_t Index = 0; Index < 4; Index++) {
    Bytes[Offset + Index] = uint8_t(Value >> (8 * Index));
  }
}

uint32_t SumOfWords(const std::vector<uint8_t> &Bytes)
{
  uint32_t Sum = 0;
  for (size_t Offset = 0; Offset < Bytes.size(); Offset += 4) {
    Sum += uint32_t(Bytes[Offset]) | uint32_t(Bytes[Offset + 1]) << 8 | uint32_t(Bytes[Offset + 2]) << 16 |
           uint32_t(Bytes[Offset + 3]) << 24;
  }
  return Sum;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: UpdateImage PAYLOAD IMAGE\n");
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "UpdateImage: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> Payload((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t Size = (kHeaderSize + Payload.size() + 3) / 4 * 4;
  if (Size > 0xFFFFFFFFu) {
    std::fprintf(stderr, "UpdateImage: %s is too large for a 32-bit image size\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> Image(Size, 0);
  std::copy(Payload.begin(), Payload.end(), Image.begin() + kHeaderSize);
  PutWord(Image, 0, kMagic);
  PutWord(Image, 4, uint32_t(Size));
  PutWord(Image, 8, SumOfWords(Image));
  std::ofstream Out(argv[2], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
  Out.close();
  if (!Out) {
    std::fprintf(stderr, "UpdateImage: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

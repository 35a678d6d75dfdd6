// The board's decompress protocol: sizes from the header, the members' argument checks,
// and a stream decoded into a destination of exactly its size.
#include "DecompressService.h"

#include "ProtocolDatabase.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <vector>

namespace Host::Test {
namespace {

// "abcabcabcabc" as eficompress writes it.
std::vector<UINT8> Stream()
{
  // One block of four symbols: the literals a, b and c, then a match of nine bytes from three
  // back. The first eight bytes are the header, 12 compressed bytes and 12 original bytes, so the
  // vector holds 8 + 12 = 20 bytes.
  return {0x0C, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x04,
          0x28, 0x05, 0x30, 0x71, 0x37, 0x91, 0xD0, 0x21, 0xB0, 0x00};
}

class DecompressServiceTest : public BoardTest {
protected:
  DecompressServiceTest() : Service_(B()) {}

  // Goes through the board's protocol database as a client would, not through Service_. Null when
  // the protocol is not found, which the tests assert on before using it.
  EFI_DECOMPRESS_PROTOCOL *Located()
  {
    VOID *Interface = nullptr;
    if (EFI_ERROR(B().Protocols().LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_DECOMPRESS_PROTOCOL *>(Interface);
  }

  // gtest builds a new fixture for each test, so no test sees another's service.
  DecompressService Service_;
};

TEST_F(DecompressServiceTest, GetInfoReadsTheHeaderAndRefusesAShortSource)
{
  EFI_DECOMPRESS_PROTOCOL *Decompress = Located();
  ASSERT_NE(Decompress, nullptr);
  std::vector<UINT8> Source = Stream();
  UINT32 Destination = 0;
  UINT32 Scratch = 0;
  ASSERT_EQ(Decompress->GetInfo(Decompress, Source.data(), UINT32(Source.size()), &Destination, &Scratch), EFI_SUCCESS);
  EXPECT_EQ(Destination, 12U);
  EXPECT_GT(Scratch, 0U);
  // Seven bytes cannot hold the 8-byte header.
  EXPECT_EQ(Decompress->GetInfo(Decompress, Source.data(), 7, &Destination, &Scratch), EFI_INVALID_PARAMETER);
  // 19 bytes leave 11 after the header, which announces 12.
  EXPECT_EQ(Decompress->GetInfo(Decompress, Source.data(), UINT32(Source.size() - 1), &Destination, &Scratch),
            EFI_INVALID_PARAMETER)
      << "the header promises one byte more";
  EXPECT_EQ(Decompress->GetInfo(Decompress, nullptr, 16, &Destination, &Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress->GetInfo(Decompress, Source.data(), UINT32(Source.size()), nullptr, &Scratch),
            EFI_INVALID_PARAMETER);
}

TEST_F(DecompressServiceTest, DecompressFillsExactlyTheHeadersSize)
{
  EFI_DECOMPRESS_PROTOCOL *Decompress = Located();
  ASSERT_NE(Decompress, nullptr);
  std::vector<UINT8> Source = Stream();
  UINT32 Destination = 0;
  UINT32 ScratchSize = 0;
  ASSERT_EQ(Decompress->GetInfo(Decompress, Source.data(), UINT32(Source.size()), &Destination, &ScratchSize),
            EFI_SUCCESS);
  // Four bytes beyond the announced size, filled with 0xEE, show whether the decoder writes past
  // the end it was given.
  std::vector<UINT8> Out(Destination + 4, 0xEE);
  std::vector<UINT8> Scratch(ScratchSize);
  ASSERT_EQ(Decompress->Decompress(Decompress, Source.data(), UINT32(Source.size()), Out.data(), Destination,
                                   Scratch.data(), ScratchSize),
            EFI_SUCCESS);
  EXPECT_EQ(std::string(Out.begin(), Out.begin() + Destination), "abcabcabcabc");
  EXPECT_EQ(Out[Destination], 0xEE);
  // 11 bytes for a 12-byte original: the size must match the header exactly, so a smaller
  // destination is refused rather than filled in part.
  EXPECT_EQ(Decompress->Decompress(Decompress, Source.data(), UINT32(Source.size()), Out.data(), Destination - 1,
                                   Scratch.data(), ScratchSize),
            EFI_INVALID_PARAMETER);
  // One scratch byte fewer than GetInfo reported is refused, with the other arguments as in the
  // call that succeeded.
  EXPECT_EQ(Decompress->Decompress(Decompress, Source.data(), UINT32(Source.size()), Out.data(), Destination,
                                   Scratch.data(), ScratchSize - 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Decompress->Decompress(Decompress, Source.data(), UINT32(Source.size()), Out.data(), Destination, nullptr,
                                   ScratchSize),
            EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace Host::Test

// The encoder against independent decoders: every output of a corpus, wrapped as an
// -lh5- archive, passes lhasa and 7-Zip and decodes in process through liblhasa and the
// board's decoder to the input; equal inputs give equal bytes; a destination that is too
// small gets nothing past its end. The board's decoder refuses damaged streams.
#include "FirmwareTest.h"
#include "UefiDecompressor.h"
#include "UefiShellDebug1CommandsLib.h"

extern "C" {
#include <lhasa.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Bytes = std::vector<UINT8>;

// Measures first and then writes: the call with a null destination and size 0 must answer that the
// buffer is too small and give the size, and the second call gets a buffer of just that size. The
// checks are EXPECTs because a function that returns a value cannot use gtest's ASSERT macros.
Bytes Compress(const Bytes &Input)
{
  UINT64 Size = 0;
  EXPECT_EQ(CompressBuffer(Input.data(), Input.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  Bytes Output(Size);
  UINT64 Given = Size;
  EXPECT_EQ(CompressBuffer(Input.data(), Input.size(), Output.data(), &Given), EFI_SUCCESS);
  EXPECT_EQ(Given, Size) << "the size query gives the real size";
  return Output;
}

// Reads no length, so the caller must have at least Offset + 4 bytes.
UINT32 Le32(const Bytes &Data, size_t Offset)
{
  // Each byte is widened before its shift; as an int, a top byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return UINT32(Data[Offset]) | UINT32(Data[Offset + 1]) << 8 | UINT32(Data[Offset + 2]) << 16 |
         UINT32(Data[Offset + 3]) << 24;
}

// Takes the low bit first with the reflected polynomial 0xA001, from 0 and with no final
// inversion, as the lha format wants it. No bytes give 0; the single byte 0x01 gives 0xC0C1.
UINT16 Crc16(const Bytes &Data)
{
  UINT16 Crc = 0;
  for (UINT8 Byte : Data) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) != 0 ? UINT16((Crc >> 1) ^ 0xA001) : UINT16(Crc >> 1);
    }
  }
  return Crc;
}

// A level-0 -lh5- archive of one member: the bit stream without its final zero byte.
Bytes LhaArchive(const Bytes &Input, const Bytes &Compressed)
{
  // The first header word counts the stream with its final zero byte, so empty input, where it is
  // 8, packs 7 bytes. A word of 0 would wrap around.
  const UINT32 Packed = Le32(Compressed, 0) - 1;
  const std::string Name = "member.bin";
  // Body leaves out the two leading bytes, the header's size and its checksum, because neither of
  // them counts itself.
  Bytes Body = {'-', 'l', 'h', '5', '-'};
  auto Put32 = [&Body](UINT32 Value) {
    for (int Index = 0; Index < 4; Index++) {
      Body.push_back(UINT8(Value >> (8 * Index)));
    }
  };
  Put32(Packed);
  Put32(UINT32(Input.size()));
  Put32(0x4E510220); // a DOS time stamp
  Body.push_back(0x20);
  Body.push_back(0);
  Body.push_back(UINT8(Name.size()));
  Body.insert(Body.end(), Name.begin(), Name.end());
  // The CRC is of the unpacked input, so a tool that only tests the archive still proves that the
  // decoded bytes are the input's.
  const UINT16 Crc = Crc16(Input);
  Body.push_back(UINT8(Crc));
  Body.push_back(UINT8(Crc >> 8));
  // The sum is taken modulo 256 and only once Body is complete; a field added after this loop
  // would make the header invalid.
  UINT8 Sum = 0;
  for (UINT8 Byte : Body) {
    Sum = UINT8(Sum + Byte);
  }
  // The size has one byte: here 5 + 12 + 2 + 1 + 10 + 2 = 32, the 10 being the member's name.
  Bytes Archive = {UINT8(Body.size()), Sum};
  Archive.insert(Archive.end(), Body.begin(), Body.end());
  // The eight bytes skipped are the two size words, which the lha header already carries in its
  // own form.
  Archive.insert(Archive.end(), Compressed.begin() + 8, Compressed.begin() + 8 + Packed);
  // A header size of 0 ends the archive.
  Archive.push_back(0);
  return Archive;
}

// A cursor over bytes it does not own; Data and Left move together, and the bytes must outlive the
// decoder reading from them.
struct StreamSource {
  const UINT8 *Data;
  size_t Left;
};

// The callback through which liblhasa pulls its input. It gives fewer bytes than asked near the
// end and 0 once nothing is left, which the decoder takes as the end of the stream.
size_t ReadStream(void *Buffer, size_t Length, void *Context)
{
  auto *Source = static_cast<StreamSource *>(Context);
  const size_t Count = std::min(Length, Source->Left);
  std::memcpy(Buffer, Source->Data, Count);
  Source->Data += Count;
  Source->Left -= Count;
  return Count;
}

// Decodes the bare stream without an archive around it, so no CRC is checked here and the caller
// has to compare the result with the input.
Bytes LiblhasaDecode(const Bytes &Compressed, size_t Expected)
{
  StreamSource Source = {Compressed.data() + 8, Le32(Compressed, 0) - 1};
  char Method[] = "-lh5-";
  LHADecoder *Decoder = lha_decoder_new(lha_decoder_for_name(Method), ReadStream, &Source, Expected);
  EXPECT_NE(Decoder, nullptr);
  if (Decoder == nullptr) {
    return {};
  }
  // The spare byte lets the loop end on the decoder's own 0 instead of on a full buffer, also when
  // Expected is 0.
  Bytes Output(Expected + 1);
  size_t Done = 0;
  while (Done < Output.size()) {
    const size_t Got = lha_decoder_read(Decoder, Output.data() + Done, Output.size() - Done);
    if (Got == 0) {
      break;
    }
    Done += Got;
  }
  lha_decoder_free(Decoder);
  // A decoder that stops early leaves a shorter vector, which then differs from the input in size
  // instead of ending in zeros.
  Output.resize(Done);
  return Output;
}

// Gives the exit code, or -1 when the command did not exit normally. A tool that is not installed
// fails the test too, since the shell then exits with 127.
int RunTool(const std::string &Command)
{
  const int Status = std::system((Command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// A file that cannot be opened gives an empty vector and no error, so callers must tell that from
// an empty file.
Bytes FileBytes(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

struct CorpusEntry {
  std::string Name;
  Bytes Data;
};

// Fixed text and a fixed seed make the generated entries the same in every run; only the two
// images change with the build.
std::vector<CorpusEntry> Corpus()
{
  std::vector<CorpusEntry> Entries;
  Entries.push_back({"empty", {}});
  Entries.push_back({"one byte", {0x41}});
  Entries.push_back({"run of 1000", Bytes(1000, 'a')});
  std::string Text;
  for (int Line = 0; Text.size() < 40000; Line++) {
    Text += "Line " + std::to_string(Line) + ": the quick brown fox jumps over the lazy dog " +
            std::to_string(Line * 7919 % 1000) + "\r\n";
  }
  Entries.push_back({"text past 16 KiB", Bytes(Text.begin(), Text.end())});
  // Both random entries draw from this one generator in turn, so another draw placed between them
  // would change the skewed data.
  std::mt19937 Random(42);
  Bytes Noise(70000);
  for (UINT8 &Byte : Noise) {
    Byte = UINT8(Random());
  }
  Entries.push_back({"random", Noise});
  Bytes Skewed(30000);
  for (size_t Index = 0; Index < Skewed.size(); Index++) {
    // Frequencies far apart: codes that would pass 16 bits without the length limit.
    const UINT32 Draw = Random() % 100000;
    // About 60 percent of the bytes are 'e'; the others spread over 0 to 229. A draw of 60001
    // gives 1, and 70000, a multiple of 7, gives 0 + 30.
    Skewed[Index] = Draw < 60000 ? 'e' : UINT8(Draw % 200 + (Draw % 7 == 0 ? 30 : 0));
  }
  Entries.push_back({"skewed", Skewed});
  for (const char *Image : {"Shell.efi", "BootSelect.efi"}) {
    Entries.push_back({Image, FileBytes(std::filesystem::path(TESSEL_IMAGE_DIR) / Image)});
  }
  return Entries;
}

class CompressTest : public FirmwareTest {};

TEST_F(CompressTest, EmptyInputGivesTheSixteenByteStream)
{
  const Bytes Output = Compress({});
  // The first word says that 8 stream bytes follow, the second that they decode to 0 bytes.
  EXPECT_EQ(Output, (Bytes{0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CompressTest, CorpusDecodesThroughIndependentDecodersToTheInput)
{
  // The qualified name is needed because the variable already hides the function in its own
  // initializer.
  const auto Corpus = ::Host::Test::Corpus();
  for (const CorpusEntry &Entry : Corpus) {
    SCOPED_TRACE(Entry.Name);
    // An unreadable image comes back empty and would otherwise pass as a second empty entry.
    ASSERT_FALSE(Entry.Name.ends_with(".efi") && Entry.Data.empty()) << "the built image is missing";
    const Bytes Output = Compress(Entry.Data);
    // Stops here on a short output, because the header reads below and the archive's length minus
    // one rely on these bytes.
    ASSERT_GE(Output.size(), 9U);
    EXPECT_EQ(Le32(Output, 0), Output.size() - 8);
    EXPECT_EQ(Le32(Output, 4), Entry.Data.size());
    // LhaArchive and LiblhasaDecode both drop this byte, which loses nothing only while it is
    // zero.
    EXPECT_EQ(Output.back(), 0);
    EXPECT_EQ(Compress(Entry.Data), Output) << "equal inputs give equal bytes";

    Bytes Decoded(Entry.Data.size());
    EXPECT_EQ(UefiDecompressor::Decode(Output, Decoded), EFI_SUCCESS);
    EXPECT_EQ(Decoded, Entry.Data) << "the board's decoder";
    EXPECT_EQ(LiblhasaDecode(Output, Entry.Data.size()), Entry.Data) << "liblhasa";

    const auto Archive = StateDir() / "member.lzh";
    const Bytes Lha = LhaArchive(Entry.Data, Output);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a tool opens it.
    std::ofstream(Archive, std::ios::binary).write(reinterpret_cast<const char *>(Lha.data()), Lha.size());
    EXPECT_EQ(RunTool("lhasa t " + Archive.string()), 0) << "lhasa t";
    if (!Entry.Data.empty()) {
      EXPECT_EQ(RunTool("7zz t " + Archive.string()), 0) << "7zz t";
    }
  }
}

TEST_F(CompressTest, RunPastTheLongestMatchCodesInAFewBytes)
{
  // One literal, then matches of at most 256 bytes at distance 1.
  const Bytes Output = Compress(Bytes(5000, 'z'));
  // The 4999 bytes after the literal need 20 matches, as 4999 / 256 is a little over 19. The limit
  // also covers the 8 header bytes.
  EXPECT_LT(Output.size(), 40U);
  Bytes Decoded(5000);
  ASSERT_EQ(UefiDecompressor::Decode(Output, Decoded), EFI_SUCCESS);
  EXPECT_EQ(Decoded, Bytes(5000, 'z'));
}

TEST_F(CompressTest, TooSmallDestinationGetsNothingPastItsEnd)
{
  std::string Text;
  while (Text.size() < 3000) {
    Text += "compressible text, compressible text and more text ";
  }
  const Bytes Input(Text.begin(), Text.end());
  const Bytes Full = Compress(Input);
  // The sizes stop before the header, inside it, at its end, one byte into the stream, halfway and
  // one byte short of the whole.
  for (UINT64 Given : {UINT64(0), UINT64(3), UINT64(8), UINT64(9), UINT64(Full.size() / 2), UINT64(Full.size() - 1)}) {
    SCOPED_TRACE(Given);
    // The buffer is larger than the size passed in, so a write past that size lands on the 0xCC
    // fill and is found below.
    Bytes Buffer(Full.size() + 64, 0xCC);
    UINT64 Size = Given;
    EXPECT_EQ(CompressBuffer(Input.data(), Input.size(), Buffer.data(), &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, Full.size());
    for (size_t Index = Given; Index < Buffer.size(); Index++) {
      ASSERT_EQ(Buffer[Index], 0xCC) << "written past the end at " << Index;
    }
    // The stream bytes that fit are the real ones.
    for (size_t Index = 8; Index < Given; Index++) {
      ASSERT_EQ(Buffer[Index], Full[Index]) << Index;
    }
  }
}

TEST_F(CompressTest, InputOfFourGibibytesIsRefused)
{
  UINT8 Byte = 0;
  UINT64 Size = 0;
  // This is the first size that the header's 32-bit word cannot hold. Only one byte stands behind
  // the pointer, so the refusal has to come before the input is read.
  EXPECT_EQ(CompressBuffer(&Byte, 0x100000000ULL, nullptr, &Size), EFI_BAD_BUFFER_SIZE);
}

TEST_F(CompressTest, BoardDecoderRefusesDamagedStreamsAndNeverLeavesItsBuffers)
{
  std::string Text;
  for (int Line = 0; Text.size() < 6000; Line++) {
    Text += "entry " + std::to_string(Line * 31 % 97) + " of the table, value " + std::to_string(Line) + "\n";
  }
  const Bytes Input(Text.begin(), Text.end());
  const Bytes Good = Compress(Input);
  Bytes Out(Input.size());
  ASSERT_EQ(UefiDecompressor::Decode(Good, Out), EFI_SUCCESS);

  // A cut stream: the header claims more than there is, or too little to give the size.
  Bytes Cut(Good.begin(), Good.end() - 20);
  UINT32 Dest = 0;
  UINT32 Scratch = 0;
  EXPECT_EQ(UefiDecompressor::GetInfo(Cut, Dest, Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UefiDecompressor::Decode(Cut, Out), EFI_INVALID_PARAMETER);
  Bytes Short = Good;
  // Here the header agrees with the shortened data, so the missing bits show only while decoding.
  const UINT32 Less = Le32(Good, 0) - 20;
  std::memcpy(Short.data(), &Less, 4);
  Short.resize(Short.size() - 20);
  EXPECT_EQ(UefiDecompressor::Decode(Short, Out), EFI_INVALID_PARAMETER);
  for (size_t Size = 0; Size < 8; Size++) {
    EXPECT_EQ(UefiDecompressor::GetInfo(Bytes(Good.begin(), Good.begin() + Size), Dest, Scratch),
              EFI_INVALID_PARAMETER);
  }
  // A destination of another size than the header's.
  Bytes Smaller(Input.size() - 1);
  EXPECT_EQ(UefiDecompressor::Decode(Good, Smaller), EFI_INVALID_PARAMETER);
  // A header asking for more output than the stream gives.
  Bytes Longer = Good;
  const UINT32 More = UINT32(Input.size() + 100);
  std::memcpy(Longer.data() + 4, &More, 4);
  // The destination matches the enlarged header, so the size comparison tested just above is not
  // what refuses this stream.
  Bytes Bigger(More);
  EXPECT_EQ(UefiDecompressor::Decode(Longer, Bigger), EFI_INVALID_PARAMETER);

  // Every single flipped bit of the tables and the first symbols: refused, or decoded
  // within the buffers (the sanitizers watch the reads and writes).
  size_t Refused = 0;
  // Bit 64 is the first after the header. Bits count from the top of each byte, so 64 flips 0x80
  // of byte 8 and 71 flips its 0x01.
  for (size_t Bit = 64; Bit < 8 * std::min<size_t>(Good.size(), 200); Bit++) {
    Bytes Damaged = Good;
    Damaged[Bit / 8] ^= UINT8(0x80 >> (Bit % 8));
    Bytes Result(Input.size());
    const EFI_STATUS Status = UefiDecompressor::Decode(Damaged, Result);
    // Success is allowed because a flipped bit can still leave a valid stream for other bytes; the
    // content is therefore not compared.
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER);
    Refused += Status == EFI_INVALID_PARAMETER ? 1 : 0;
  }
  EXPECT_GT(Refused, 0U);
}

} // namespace
} // namespace Host::Test

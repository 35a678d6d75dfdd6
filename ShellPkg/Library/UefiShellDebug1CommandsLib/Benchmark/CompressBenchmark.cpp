// Size and speed of the encoder and the board's decoder beside gzip -9 and gunzip, on
// one corpus in one run: prints each input's sizes and times and the ratios of the whole.
#include "FirmwareTest.h"
#include "UefiDecompressor.h"
#include "UefiShellDebug1CommandsLib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Builds three inputs, packs and unpacks them in memory, hands the same bytes to gzip and gunzip
// through files in StateDir(), and adds up both sides' figures for one closing line of ratios.
// main sets gRounds before the test runs, and both the in-process loop and HostSeconds keep the
// best of that many runs. A failed host command or a round trip that changes the data ends the
// process with code 2, before the ratios are printed.
int gRounds = 3;

using Bytes = std::vector<UINT8>;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start)
{
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

Bytes FileBytes(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before gzip
// opens the file.
void PutBytes(const std::filesystem::path &Path, const Bytes &Data)
{
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
}

// Seconds of one run of a host command, the best of the rounds.
double HostSeconds(const std::string &Command)
{
  // Starts far above a real run so that the first round replaces it. The time taken includes
  // starting the shell and the tool.
  double Best = 1e9;
  for (int Round = 0; Round < gRounds; Round++) {
    const auto Start = Clock::now();
    if (std::system(Command.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", Command.c_str());
      std::exit(2);
    }
    Best = std::min(Best, Seconds(Start));
  }
  return Best;
}

class CompressBenchmark : public FirmwareTest {
public:
  void TestBody() override
  {
    std::vector<std::pair<std::string, Bytes>> Corpus;
    std::string Text;
    for (int Line = 0; Text.size() < (4U << 20); Line++) {
      Text += "Line " + std::to_string(Line) + " of a firmware log: status " + std::to_string(Line * 7919 % 4093) +
              " at address 0x" + std::to_string(Line * 4096) + "\n";
    }
    Corpus.emplace_back("text 4 MiB", Bytes(Text.begin(), Text.end()));
    Corpus.emplace_back("Shell.efi", FileBytes(std::filesystem::path(TESSEL_IMAGE_DIR) / "Shell.efi"));
    // The fixed seed gives the same noise in each run, so sizes can be compared between runs.
    std::mt19937 Random(1);
    Bytes Noise(1U << 20);
    for (UINT8 &Byte : Noise) {
      Byte = UINT8(Random());
    }
    Corpus.emplace_back("random 1 MiB", Noise);

    double OursPacked = 0;
    double GzipPacked = 0;
    double OursCompress = 0;
    double GzipCompress = 0;
    double OursDecode = 0;
    double Gunzip = 0;
    std::printf("%-14s %10s %10s %10s %9s %9s %9s %9s\n", "input", "bytes", "ours", "gzip -9", "enc s", "gzip s",
                "dec s", "gunzip s");
    for (const auto &[Name, Data] : Corpus) {
      Bytes Packed;
      double Encode = 1e9;
      double Decode = 1e9;
      for (int Round = 0; Round < gRounds; Round++) {
        UINT64 Size = 0;
        auto Start = Clock::now();
        // With no destination this call stores nothing and sets Size to the room needed, yet does
        // the full encoding; the second call encodes again into Packed. Hence the halved time
        // below, which also takes in the allocation of Packed.
        CompressBuffer(Data.data(), Data.size(), nullptr, &Size);
        Packed.assign(Size, 0);
        CompressBuffer(Data.data(), Data.size(), Packed.data(), &Size);
        Encode = std::min(Encode, Seconds(Start) / 2);
        Bytes Out(Data.size());
        Start = Clock::now();
        if (UefiDecompressor::Decode(Packed, Out) != EFI_SUCCESS || Out != Data) {
          std::fprintf(stderr, "%s does not round-trip\n", Name.c_str());
          std::exit(2);
        }
        Decode = std::min(Decode, Seconds(Start));
      }
      const auto Input = StateDir() / "input.bin";
      PutBytes(Input, Data);
      const std::string Gz = (StateDir() / "input.bin.gz").string();
      const double GzipSeconds = HostSeconds("gzip -9 -c " + Input.string() + " > " + Gz);
      const double GunzipSeconds = HostSeconds("gunzip -c " + Gz + " > /dev/null");
      const double GzipSize = double(std::filesystem::file_size(Gz));
      std::printf("%-14s %10zu %10zu %10.0f %9.4f %9.4f %9.4f %9.4f\n", Name.c_str(), Data.size(), Packed.size(),
                  GzipSize, Encode, GzipSeconds, Decode, GunzipSeconds);
      // Sums, not averages of ratios: the 4 MiB text weighs more than the 1 MiB of noise.
      OursPacked += double(Packed.size());
      GzipPacked += GzipSize;
      OursCompress += Encode;
      GzipCompress += GzipSeconds;
      OursDecode += Decode;
      Gunzip += GunzipSeconds;
    }
    std::printf("size ours / gzip -9: %.3f   compress time ours / gzip -9: %.3f   decode time ours / gunzip: %.3f\n",
                OursPacked / GzipPacked, OursCompress / GzipCompress, OursDecode / Gunzip);
  }
};

} // namespace
} // namespace Host::Test

int main(int Argc, char **Argv)
{
  if (Argc > 1) {
    // atoi gives 0 for text that is no number, and max lifts that to one round; with no rounds
    // Packed would stay empty and the times at 1e9.
    Host::Test::gRounds = std::max(1, std::atoi(Argv[1]));
  }
  ::testing::InitGoogleTest(&Argc, Argv);
  ::testing::RegisterTest("CompressBenchmark", "SizeAndSpeed", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test * { return new Host::Test::CompressBenchmark(); });
  return RUN_ALL_TESTS();
}

// Throughput of cp between two host-folder volumes, a large file and a tree of many
// small files, beside the host's cp on the same data; prints both and their ratio.
#include "Level2Test.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Host::Test {
namespace {

// Builds a large file and a tree of small files on one volume, then times the shell's cp and the
// host's cp on each and prints both speeds. The sizes are globals because main fills them from the
// command line before the test body reads them. Each measurement keeps the fastest of its rounds,
// and the destination is removed before every round, outside the timed span.
size_t gLargeMiB = 64;
size_t gSmallFiles = 2000;
constexpr int kRounds = 3;

std::string Bytes(size_t Size, unsigned Seed)
{
  std::string Data(Size, 0);
  for (size_t At = 0; At < Size; At++) {
    // Repeatable data without a random source: with Seed 1, byte 2 is (262 + 7) & 0xFF = 13. The
    // pattern repeats every 256 bytes.
    Data[At] = char((At * 131 + Seed * 7) & 0xFF);
  }
  return Data;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start)
{
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

std::string Quoted(const std::filesystem::path &Path)
{
  return "'" + Path.string() + "'";
}

class CopyBenchmark : public Level2Test {
public:
  CopyBenchmark() { MountVolume(u"fs1:"); }

  void TestBody() override
  {
    PutFile(u"fs0:", "large.bin", Bytes(gLargeMiB << 20, 1));
    size_t TreeBytes = 0;
    for (size_t Index = 0; Index < gSmallFiles; Index++) {
      // Sizes run from 512 to 4095 bytes: index 1 gives 1489, index 4 wraps round to 836.
      const size_t Size = 512 + (Index * 977) % 3584;
      TreeBytes += Size;
      PutFile(u"fs0:", "tree/d" + std::to_string(Index % 20) + "/f" + std::to_string(Index) + ".bin",
              Bytes(Size, unsigned(Index)));
    }
    Report("large file", gLargeMiB << 20, {u"cp", u"-q", u"fs0:\\large.bin", u"fs1:\\large.bin"}, "large.bin");
    Report("small-file tree", TreeBytes, {u"cp", u"-q", u"-r", u"fs0:\\tree", u"fs1:\\"}, "tree");
  }

private:
  // Removing the old copy makes each round create its files instead of replacing them.
  void Clear(const char *Name) { std::filesystem::remove_all(Folder(u"fs1:") / Name); }

  void Report(const char *What, size_t TotalBytes, std::initializer_list<std::u16string> Line, const char *Name)
  {
    double Best = 1e30;
    for (int Round = 0; Round < kRounds; Round++) {
      Clear(Name);
      const auto Start = Clock::now();
      const SHELL_STATUS Status = Run(Line);
      const double Elapsed = Seconds(Start);
      if (Status != SHELL_SUCCESS) {
        std::printf("%s: cp failed with status %u\n", What, Status);
        return;
      }
      // The minimum drops rounds slowed by other activity; the large starting value lets the first
      // round always win.
      Best = std::min(Best, Elapsed);
    }
    double HostBest = 1e30;
    for (int Round = 0; Round < kRounds; Round++) {
      Clear(Name);
      // The source keeps its own name under the target folder, so Clear finds the host's copy
      // under the same Name.
      const std::string Command = "cp -r " + Quoted(Folder(u"fs0:") / Name) + " " + Quoted(Folder(u"fs1:"));
      const auto Start = Clock::now();
      if (std::system(Command.c_str()) != 0) {
        std::printf("%s: host cp failed\n", What);
        return;
      }
      HostBest = std::min(HostBest, Seconds(Start));
    }
    const double MiB = double(TotalBytes) / double(1 << 20);
    // The ratio is host time over cp time: 1 s against 2 s prints 0.50, and a value above 1 means
    // that cp was faster.
    std::printf("%-16s %9.1f MiB  cp %8.1f MiB/s  host cp %8.1f MiB/s  ratio %.2f\n", What, MiB, MiB / Best,
                MiB / HostBest, HostBest / Best);
  }
};

} // namespace
} // namespace Host::Test

int main(int Argc, char **Argv)
{
  // The sizes are read by position before InitGoogleTest takes out its own flags, so they must
  // come first on the command line.
  if (Argc > 1) {
    Host::Test::gLargeMiB = std::strtoul(Argv[1], nullptr, 10);
  }
  if (Argc > 2) {
    Host::Test::gSmallFiles = std::strtoul(Argv[2], nullptr, 10);
  }
  ::testing::InitGoogleTest(&Argc, Argv);
  ::testing::RegisterTest("CopyBenchmark", "Throughput", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test * { return new Host::Test::CopyBenchmark(); });
  return RUN_ALL_TESTS();
}

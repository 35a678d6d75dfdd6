// The board's AllocatePool and FreePool, called through the boot-services table as
// firmware calls them, against glibc's malloc and free on the same patterns: a block
// taken and given back at once, a burst freed in a shuffled order, a working set that
// changes one block at a time, and blocks with pages of their own. Each case's two sides
// are measured in turn, several times in a random order (unless the command line chooses
// otherwise), and the ratio of their median times is printed at the end.
#include "Board.h"
#include "MedianTimes.h"
#include "Uart16550.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The board the pool calls reach, with a state folder of its own.
class BenchmarkBoard {
public:
  BenchmarkBoard()
  {
    std::string Template = (std::filesystem::temp_directory_path() / "tessel-pool-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    State_ = Template;
    Host::BoardOptions Options;
    Options.StateDir = State_;
    Options.ManualClock = true;
    Board_ = std::make_unique<Host::Board>(Options);
    Host::MapUart16550(*Board_, State_ / "serial.log", false);
  }
  ~BenchmarkBoard()
  {
    Board_.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(State_, Ignored);
  }
  EFI_BOOT_SERVICES *Bs() { return Board_->BootServices(); }

private:
  std::filesystem::path State_;
  std::unique_ptr<Host::Board> Board_;
};

BenchmarkBoard *gBoard = nullptr;

// The pool's side and the C library's side of each pattern.
struct PoolSide {
  static void *Take(size_t Size)
  {
    VOID *Buffer = nullptr;
    if (gBoard->Bs()->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) {
      std::fprintf(stderr, "AllocatePool of %zu bytes failed\n", Size);
      std::abort();
    }
    return Buffer;
  }
  static void Give(void *Buffer)
  {
    if (gBoard->Bs()->FreePool(Buffer) != EFI_SUCCESS) {
      std::abort();
    }
  }
};

struct MallocSide {
  static void *Take(size_t Size)
  {
    void *Buffer = std::malloc(Size);
    if (Buffer == nullptr) {
      std::abort();
    }
    return Buffer;
  }
  static void Give(void *Buffer) { std::free(Buffer); }
};

// range(0): the block's size.
template <typename Side> void Pair(benchmark::State &State)
{
  const size_t Size = static_cast<size_t>(State.range(0));
  for (auto _ : State) {
    void *Buffer = Side::Take(Size);
    benchmark::DoNotOptimize(Buffer);
    static_cast<volatile UINT8 *>(Buffer)[0] = 1;
    Side::Give(Buffer);
  }
  State.SetItemsProcessed(State.iterations());
}

// A burst of range(0) blocks of 8 to range(1) bytes, freed in a shuffled order.
template <typename Side> void Burst(benchmark::State &State)
{
  const size_t Count = static_cast<size_t>(State.range(0));
  std::mt19937 Random(7);
  std::vector<size_t> Sizes(Count);
  std::vector<size_t> Order(Count);
  for (size_t Index = 0; Index < Count; Index++) {
    Sizes[Index] = 8 + Random() % static_cast<size_t>(State.range(1) - 7);
    Order[Index] = Index;
  }
  std::shuffle(Order.begin(), Order.end(), Random);
  std::vector<void *> Blocks(Count);
  for (auto _ : State) {
    for (size_t Index = 0; Index < Count; Index++) {
      Blocks[Index] = Side::Take(Sizes[Index]);
      static_cast<volatile UINT8 *>(Blocks[Index])[0] = 1;
    }
    for (size_t Index : Order) {
      Side::Give(Blocks[Index]);
    }
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Count));
}

// A working set of range(0) blocks of 8 to range(1) bytes: each step frees one chosen at
// random and takes another of a random size in its place.
template <typename Side> void WorkingSet(benchmark::State &State)
{
  const size_t Count = static_cast<size_t>(State.range(0));
  constexpr size_t kSteps = 4096;
  std::mt19937 Random(11);
  std::vector<size_t> Victims(kSteps);
  std::vector<size_t> Sizes(kSteps);
  for (size_t Step = 0; Step < kSteps; Step++) {
    Victims[Step] = Random() % Count;
    Sizes[Step] = 8 + Random() % static_cast<size_t>(State.range(1) - 7);
  }
  std::vector<void *> Blocks(Count);
  for (size_t Index = 0; Index < Count; Index++) {
    Blocks[Index] = Side::Take(Sizes[Index % kSteps]);
  }
  size_t Step = 0;
  for (auto _ : State) {
    void *&Victim = Blocks[Victims[Step]];
    Side::Give(Victim);
    Victim = Side::Take(Sizes[Step]);
    static_cast<volatile UINT8 *>(Victim)[0] = 1;
    Step = (Step + 1) % kSteps;
  }
  for (void *Block : Blocks) {
    Side::Give(Block);
  }
  State.SetItemsProcessed(State.iterations());
}

struct Pattern {
  const char *Name;
  void (*Ours)(benchmark::State &);
  void (*Native)(benchmark::State &);
  std::vector<std::vector<int64_t>> Arguments;
};

const std::vector<Pattern> &Patterns()
{
  static const std::vector<Pattern> kPatterns = {
      {"Pair", Pair<PoolSide>, Pair<MallocSide>, {{16}, {64}, {256}, {1024}, {4096}, {32768}, {65536}, {1 << 20}}},
      {"Burst", Burst<PoolSide>, Burst<MallocSide>, {{64, 256}, {1024, 256}, {1024, 4096}}},
      {"WorkingSet", WorkingSet<PoolSide>, WorkingSet<MallocSide>, {{256, 512}, {4096, 512}, {4096, 8192}}},
  };
  return kPatterns;
}

std::string CaseName(const char *Pattern, const char *Side, const std::vector<int64_t> &Arguments)
{
  std::string Name = std::string(Pattern) + "/" + Side;
  for (int64_t Value : Arguments) {
    Name += "/" + std::to_string(Value);
  }
  return Name;
}

void RegisterPatterns()
{
  for (const Pattern &Each : Patterns()) {
    for (const auto &Arguments : Each.Arguments) {
      // The library appends the arguments to the name.
      benchmark::RegisterBenchmark(CaseName(Each.Name, "pool", {}).c_str(), Each.Ours)->Args(Arguments);
      benchmark::RegisterBenchmark(CaseName(Each.Name, "malloc", {}).c_str(), Each.Native)->Args(Arguments);
    }
  }
}

// Prints the ratios of the kept medians at the end.
class RatioReporter : public Tessel::Benchmark::MedianReporter {
public:
  void PrintRatios() const
  {
    std::printf("\nRatios (malloc and free time / pool time, medians; a burst's time is the whole burst's):\n");
    for (const Pattern &Each : Patterns()) {
      for (const auto &Arguments : Each.Arguments) {
        auto Ours = Times_.find(CaseName(Each.Name, "pool", Arguments));
        auto Theirs = Times_.find(CaseName(Each.Name, "malloc", Arguments));
        if (Ours == Times_.end() || Theirs == Times_.end()) {
          continue;
        }
        std::string Label = Each.Name;
        for (int64_t Value : Arguments) {
          Label += " " + std::to_string(Value);
        }
        std::printf("  %-20s %12.1f ns  malloc %12.1f ns  ratio %5.2f\n", Label.c_str(), Ours->second, Theirs->second,
                    Theirs->second / Ours->second);
      }
    }
  }
};

} // namespace

int main(int argc, char **argv)
{
  std::vector<char *> Arguments = Tessel::Benchmark::WithDefaultRepetitions(argc, argv);
  int Count = static_cast<int>(Arguments.size()) - 1;
  benchmark::Initialize(&Count, Arguments.data());
  if (benchmark::ReportUnrecognizedArguments(Count, Arguments.data())) {
    return 1;
  }
  BenchmarkBoard Board;
  gBoard = &Board;
  RegisterPatterns();
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  gBoard = nullptr;
  return 0;
}

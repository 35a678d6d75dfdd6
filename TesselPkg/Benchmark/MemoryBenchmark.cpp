// CopyBuffer and CompareBuffer against memcpy and memcmp on the same buffers.
#include <Library/BaseMemoryLib.h>
#include <Library/ImageEntryLists.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The module name of assertion reports; no assertion fails on these inputs.
__attribute__((weak)) extern const CHAR8 *const gEfiCallerBaseName = "Shell";

namespace {

constexpr int64_t kLengths[] = {8, 64, 512, 4096, 8192, 16384, 32768, 65536};

// Each side's bytes past a 64-byte boundary: both aligned, both one past, and the two
// sides unaligned to each other.
constexpr struct {
  int64_t First;
  int64_t Second;
  const char *Name;
} kAlignments[] = {{0, 0, "aligned"}, {1, 1, "unaligned"}, {0, 3, "mixed"}};

// Two buffers of Length bytes each, equal, at the given bytes past a 64-byte boundary.
struct Buffers {
  std::vector<UINT8> First;
  std::vector<UINT8> Second;
  UINT8 *A;
  UINT8 *B;
  Buffers(size_t Length, size_t FirstOffset, size_t SecondOffset) : First(Length + 128), Second(Length + 128)
  {
    A = (UINT8 *)(((UINTN)First.data() + 63) & ~(UINTN)63) + FirstOffset;
    B = (UINT8 *)(((UINTN)Second.data() + 63) & ~(UINTN)63) + SecondOffset;
    for (size_t Index = 0; Index < Length; Index++) {
      A[Index] = B[Index] = (UINT8)(Index * 13 + 1);
    }
  }
};

// range(0): length; range(1) and range(2): the destination's and the source's offsets.
void BM_CopyBuffer(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1), (size_t)State.range(2));
  for (auto _ : State) {
    benchmark::DoNotOptimize(CopyBuffer(Data.A, Data.B, (UINTN)State.range(0)));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memcpy(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1), (size_t)State.range(2));
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::memcpy(Data.A, Data.B, (size_t)State.range(0)));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_CompareBuffer(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1), (size_t)State.range(2));
  for (auto _ : State) {
    benchmark::DoNotOptimize(CompareBuffer(Data.A, Data.B, (UINTN)State.range(0)));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memcmp(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1), (size_t)State.range(2));
  for (auto _ : State) {
    benchmark::DoNotOptimize(Data.A);
    benchmark::DoNotOptimize(std::memcmp(Data.A, Data.B, (size_t)State.range(0)));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void Lengths(benchmark::internal::Benchmark *Bench)
{
  for (const auto &Alignment : kAlignments) {
    for (int64_t Length : kLengths) {
      Bench->Args({Length, Alignment.First, Alignment.Second});
    }
  }
}

BENCHMARK(BM_CopyBuffer)->Apply(Lengths);
BENCHMARK(BM_memcpy)->Apply(Lengths);
BENCHMARK(BM_CompareBuffer)->Apply(Lengths);
BENCHMARK(BM_memcmp)->Apply(Lengths);

// Shows each run and keeps its time, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override
  {
    for (const Run &Each : Runs) {
      if (Each.run_type == Run::RT_Iteration) {
        Times_[Each.benchmark_name()] = Each.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void PrintRatios() const
  {
    constexpr const char *Pairs[][2] = {{"CopyBuffer", "memcpy"}, {"CompareBuffer", "memcmp"}};
    std::printf("\nRatios (C library time / firmware time):\n");
    for (const auto &Pair : Pairs) {
      for (const auto &Alignment : kAlignments) {
        for (int64_t Length : kLengths) {
          const std::string Suffix = "/" + std::to_string(Length) + "/" + std::to_string(Alignment.First) + "/" +
                                     std::to_string(Alignment.Second);
          auto Ours = Times_.find(std::string("BM_") + Pair[0] + Suffix);
          auto Theirs = Times_.find(std::string("BM_") + Pair[1] + Suffix);
          if (Ours == Times_.end() || Theirs == Times_.end()) {
            continue;
          }
          std::printf("  %-13s %6lld bytes %-9s: %5.2f of %s\n", Pair[0], (long long)Length, Alignment.Name,
                      Theirs->second / Ours->second, Pair[1]);
        }
      }
    }
  }

private:
  std::map<std::string, double> Times_;
};

} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

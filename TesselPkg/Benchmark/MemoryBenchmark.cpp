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

constexpr int64_t kMinLength = 8;
constexpr int64_t kMaxLength = 65536;
constexpr int kMultiplier = 8;

// Two buffers of Length bytes each, equal, at Offset bytes past an 8-byte boundary.
struct Buffers {
  std::vector<UINT8> First;
  std::vector<UINT8> Second;
  UINT8 *A;
  UINT8 *B;
  Buffers(size_t Length, size_t Offset) : First(Length + 16), Second(Length + 16)
  {
    A = (UINT8 *)(((UINTN)First.data() + 7) & ~(UINTN)7) + Offset;
    B = (UINT8 *)(((UINTN)Second.data() + 7) & ~(UINTN)7) + Offset;
    for (size_t Index = 0; Index < Length; Index++) {
      A[Index] = B[Index] = (UINT8)(Index * 13 + 1);
    }
  }
};

// range(0): length; range(1): offset from 8-byte alignment (0 aligned, 1 unaligned).
void BM_CopyBuffer(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1));
  for (auto _ : State) {
    benchmark::DoNotOptimize(CopyBuffer(Data.A, Data.B, (UINTN)State.range(0)));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memcpy(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1));
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::memcpy(Data.A, Data.B, (size_t)State.range(0)));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_CompareBuffer(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1));
  for (auto _ : State) {
    benchmark::DoNotOptimize(CompareBuffer(Data.A, Data.B, (UINTN)State.range(0)));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memcmp(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1));
  for (auto _ : State) {
    benchmark::DoNotOptimize(Data.A);
    benchmark::DoNotOptimize(std::memcmp(Data.A, Data.B, (size_t)State.range(0)));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void Lengths(benchmark::internal::Benchmark *Bench)
{
  for (int64_t Offset : {0, 1}) {
    for (int64_t Length = kMinLength; Length <= kMaxLength; Length *= kMultiplier) {
      Bench->Args({Length, Offset});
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
    std::printf("\nRatios (firmware time / C library time):\n");
    for (const auto &Pair : Pairs) {
      for (int64_t Offset : {0, 1}) {
        for (int64_t Length = kMinLength; Length <= kMaxLength; Length *= kMultiplier) {
          const std::string Suffix = "/" + std::to_string(Length) + "/" + std::to_string(Offset);
          auto Ours = Times_.find(std::string("BM_") + Pair[0] + Suffix);
          auto Theirs = Times_.find(std::string("BM_") + Pair[1] + Suffix);
          if (Ours == Times_.end() || Theirs == Times_.end()) {
            continue;
          }
          std::printf("  %-13s %6lld bytes %-9s: %6.2fx %s\n", Pair[0], (long long)Length,
                      Offset == 0 ? "aligned" : "unaligned", Ours->second / Theirs->second, Pair[1]);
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

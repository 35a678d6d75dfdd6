// CopyBuffer, CompareBuffer and FillBuffer against memcpy, memcmp and memset on the same
// buffers. Each case's two routines are measured in turn, several times in a random
// order (unless the command line chooses otherwise), and the ratio of their median times
// is printed at the end.
#include <Library/BaseMemoryLib.h>
#include <Library/ImageEntryLists.h>

#include "MedianTimes.h"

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
// sides unaligned to each other. A fill has one side: the first.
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

// range(0): length; range(1) and range(2): the first and the second buffer's offsets.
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
    benchmark::DoNotOptimize(Data.A);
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

void BM_FillBuffer(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1), (size_t)State.range(2));
  for (auto _ : State) {
    benchmark::DoNotOptimize(FillBuffer(Data.A, (UINTN)State.range(0), 0x5A));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_memset(benchmark::State &State)
{
  Buffers Data((size_t)State.range(0), (size_t)State.range(1), (size_t)State.range(2));
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::memset(Data.A, 0x5A, (size_t)State.range(0)));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

// Ours, then the C library's, for each kind of work.
constexpr struct {
  const char *Ours;
  void (*OursFunction)(benchmark::State &);
  const char *Native;
  void (*NativeFunction)(benchmark::State &);
} kPairs[] = {{"CopyBuffer", BM_CopyBuffer, "memcpy", BM_memcpy},
              {"CompareBuffer", BM_CompareBuffer, "memcmp", BM_memcmp},
              {"FillBuffer", BM_FillBuffer, "memset", BM_memset}};

std::string CaseName(const char *Routine, int64_t Length, const char *Alignment)
{
  return std::string("BM_") + Routine + "/" + std::to_string(Length) + "/" + Alignment;
}

// Each case's two routines one after the other.
void RegisterPairs()
{
  for (const auto &Pair : kPairs) {
    for (const auto &Alignment : kAlignments) {
      for (int64_t Length : kLengths) {
        benchmark::RegisterBenchmark(CaseName(Pair.Ours, Length, Alignment.Name).c_str(), Pair.OursFunction)
            ->Args({Length, Alignment.First, Alignment.Second});
        benchmark::RegisterBenchmark(CaseName(Pair.Native, Length, Alignment.Name).c_str(), Pair.NativeFunction)
            ->Args({Length, Alignment.First, Alignment.Second});
      }
    }
  }
}

// Prints the ratios of the kept medians at the end.
class RatioReporter : public Tessel::Benchmark::MedianReporter {
public:
  void PrintRatios() const
  {
    std::printf("\nRatios (C library time / firmware time, medians):\n");
    for (const auto &Pair : kPairs) {
      for (const auto &Alignment : kAlignments) {
        for (int64_t Length : kLengths) {
          auto Ours = Find(CaseName(Pair.Ours, Length, Alignment.Name));
          auto Theirs = Find(CaseName(Pair.Native, Length, Alignment.Name));
          if (Ours == Times_.end() || Theirs == Times_.end()) {
            continue;
          }
          std::printf("  %-13s %6lld bytes %-9s: %5.2f of %s\n", Pair.Ours, (long long)Length, Alignment.Name,
                      Theirs->second / Ours->second, Pair.Native);
        }
      }
    }
  }

private:
  // A case's time under its name with the arguments it was registered with.
  std::map<std::string, double>::const_iterator Find(const std::string &Prefix) const
  {
    auto At = Times_.lower_bound(Prefix + "/");
    if (At != Times_.end() && At->first.compare(0, Prefix.size() + 1, Prefix + "/") == 0) {
      return At;
    }
    return Times_.end();
  }
};

} // namespace

int main(int argc, char **argv)
{
  std::vector<char *> Arguments = Tessel::Benchmark::WithDefaultRepetitions(argc, argv);
  int Count = (int)Arguments.size() - 1;
  benchmark::Initialize(&Count, Arguments.data());
  if (benchmark::ReportUnrecognizedArguments(Count, Arguments.data())) {
    return 1;
  }
  RegisterPairs();
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

// StrLen and StrCpyS against the C library's closest routines on texts of the same length.
#include <Library/BaseLib.h>
#include <Library/ImageEntryLists.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

// The module name of assertion reports; no assertion fails on these inputs.
__attribute__((weak)) extern const CHAR8 *const gEfiCallerBaseName = "Shell";

namespace {

// With the multiplier of 8 these bounds give the lengths 8, 64, 512 and 4096. PrintRatios walks
// the same steps to rebuild the case names, so the multiplier there and in the registrations must
// change together.
constexpr int64_t kMinLength = 8;
constexpr int64_t kMaxLength = 4096;

// The same letters in three encodings. The wide text exists twice because wchar_t need not have
// the size of CHAR16, so wcslen and wcscpy need their own copy.
struct Texts {
  std::u16string Wide;
  std::wstring WideC;
  std::string Narrow;
};

// The letters repeat after z: index 25 gives z and index 26 gives a again. No character is zero,
// so a length routine has to scan the full Length before it meets the terminator.
Texts MakeTexts(size_t Length)
{
  Texts Result;
  for (size_t Index = 0; Index < Length; Index++) {
    char Char = (char)('a' + Index % 26);
    Result.Wide.push_back((char16_t)Char);
    Result.WideC.push_back((wchar_t)Char);
    Result.Narrow.push_back(Char);
  }
  return Result;
}

void BM_StrLen(benchmark::State &State)
{
  Texts Text = MakeTexts((size_t)State.range(0));
  for (auto _ : State) {
    benchmark::DoNotOptimize(StrLen(Text.Wide.c_str()));
  }
  // The count is one per character whatever its width, so the printed rates compare texts of equal
  // length, not of equal size in memory.
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_strlen(benchmark::State &State)
{
  Texts Text = MakeTexts((size_t)State.range(0));
  const char *Pointer = Text.Narrow.c_str();
  for (auto _ : State) {
    // Passing the pointer through the barrier stops the compiler from working out the length once
    // and reusing it for every iteration.
    benchmark::DoNotOptimize(Pointer);
    benchmark::DoNotOptimize(std::strlen(Pointer));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_wcslen(benchmark::State &State)
{
  Texts Text = MakeTexts((size_t)State.range(0));
  const wchar_t *Pointer = Text.WideC.c_str();
  for (auto _ : State) {
    benchmark::DoNotOptimize(Pointer);
    benchmark::DoNotOptimize(std::wcslen(Pointer));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_StrCpyS(benchmark::State &State)
{
  Texts Text = MakeTexts((size_t)State.range(0));
  // One more element than the text, for the terminator. StrCpyS gets this count in characters, not
  // bytes: 9 for a text of 8.
  std::vector<CHAR16> Destination((size_t)State.range(0) + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(StrCpyS(Destination.data(), Destination.size(), Text.Wide.c_str()));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_strcpy(benchmark::State &State)
{
  Texts Text = MakeTexts((size_t)State.range(0));
  std::vector<char> Destination((size_t)State.range(0) + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::strcpy(Destination.data(), Text.Narrow.c_str()));
    // Makes the copied characters count as observed, so the copy cannot be removed as a store that
    // nobody reads.
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_wcscpy(benchmark::State &State)
{
  Texts Text = MakeTexts((size_t)State.range(0));
  std::vector<wchar_t> Destination((size_t)State.range(0) + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::wcscpy(Destination.data(), Text.WideC.c_str()));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

BENCHMARK(BM_StrLen)->RangeMultiplier(8)->Range(kMinLength, kMaxLength);
BENCHMARK(BM_strlen)->RangeMultiplier(8)->Range(kMinLength, kMaxLength);
BENCHMARK(BM_wcslen)->RangeMultiplier(8)->Range(kMinLength, kMaxLength);
BENCHMARK(BM_StrCpyS)->RangeMultiplier(8)->Range(kMinLength, kMaxLength);
BENCHMARK(BM_strcpy)->RangeMultiplier(8)->Range(kMinLength, kMaxLength);
BENCHMARK(BM_wcscpy)->RangeMultiplier(8)->Range(kMinLength, kMaxLength);

// Shows each run and keeps its time, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Aggregates such as the mean are shown but not kept. With repetitions each run replaces the
  // previous one under the same name, so the ratios use the last repetition.
  void ReportRuns(const std::vector<Run> &Runs) override
  {
    for (const Run &Each : Runs) {
      if (Each.run_type == Run::RT_Iteration) {
        Times_[Each.benchmark_name()] = Each.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  // Looks up names as the library forms them from function and argument, such as BM_StrLen/64.
  // Renaming a benchmark function without changing the table below makes its rows vanish without a
  // message.
  void PrintRatios() const
  {
    constexpr const char *Pairs[][3] = {
        {"StrLen", "strlen", "wcslen"},
        {"StrCpyS", "strcpy", "wcscpy"},
    };
    std::printf("\nRatios (firmware time / C library time):\n");
    for (const auto &Pair : Pairs) {
      for (int64_t Length = kMinLength; Length <= kMaxLength; Length *= 8) {
        std::string Suffix = "/" + std::to_string(Length);
        auto Ours = Times_.find(std::string("BM_") + Pair[0] + Suffix);
        auto Narrow = Times_.find(std::string("BM_") + Pair[1] + Suffix);
        auto Wide = Times_.find(std::string("BM_") + Pair[2] + Suffix);
        // A row needs all three times, so a command-line filter that drops one routine drops the
        // whole row.
        if (Ours == Times_.end() || Narrow == Times_.end() || Wide == Times_.end()) {
          continue;
        }
        // Firmware time is the numerator: 20 ns against 10 ns prints 2.00x, meaning the firmware
        // routine is slower.
        std::printf("  %-8s %5lld chars: %6.2fx %s, %6.2fx %s\n", Pair[0], (long long)Length,
                    Ours->second / Narrow->second, Pair[1], Ours->second / Wide->second, Pair[2]);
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
  // Has to follow the run, since ReportRuns fills the map while the benchmarks execute.
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

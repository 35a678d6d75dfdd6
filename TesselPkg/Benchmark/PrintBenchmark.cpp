// The print engine against the C library's snprintf on equivalent formats.
#include <Library/ImageEntryLists.h>
#include <Library/PrintLib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// The engine runs as in the shell image; it reports nothing for these formats.
extern const CHAR8 *const gEfiCallerBaseName = "Shell";

namespace {

// The first letter of Name picks the argument list in both format functions. A new case whose
// formats take arguments needs its own letter and a branch in both switches; without one it falls
// to the default branch, which passes the engine no values for its conversions.
struct PrintCase {
  const char *Name;
  const char *EngineFormat;
  const char *LibraryFormat;
};

// The same texts: the engine names ASCII strings %a where the C library says %s.
constexpr PrintCase mCases[] = {
    {"Plain", "The quick brown fox jumps over the lazy dog\n", "The quick brown fox jumps over the lazy dog\n"},
    {"Decimal", "%d %d %d", "%d %d %d"},
    {"Hex", "%08X %x %lx", "%08X %X %llX"},
    {"String", "[%a] [%-12a] [%12a]", "[%s] [%-12s] [%12s]"},
    {"Mixed", "%5d: %a = 0x%08X\n", "%5d: %s = 0x%08X\n"},
};

const char *const mWord = "benchmark";

// Both format functions pass the same values for a case. The switch sits inside the timed loop on
// both sides, so its cost is part of both times.
void FormatWithEngine(benchmark::State &State, const PrintCase &Case)
{
  CHAR8 Buffer[256];
  for (auto _ : State) {
    UINTN Length = 0;
    switch (Case.Name[0]) {
    case 'D':
      Length = AsciiFormat(Buffer, sizeof(Buffer), Case.EngineFormat, 12345, -678, 9);
      break;
    case 'H':
      Length = AsciiFormat(Buffer, sizeof(Buffer), Case.EngineFormat, 0xBEEF, 0xABCDEF, 0x123456789ABCULL);
      break;
    case 'S':
      Length = AsciiFormat(Buffer, sizeof(Buffer), Case.EngineFormat, mWord, mWord, mWord);
      break;
    case 'M':
      Length = AsciiFormat(Buffer, sizeof(Buffer), Case.EngineFormat, 42, mWord, 0xC0FFEE);
      break;
    default:
      Length = AsciiFormat(Buffer, sizeof(Buffer), Case.EngineFormat);
      break;
    }
    benchmark::DoNotOptimize(Length);
    // Nothing here reads the text, so this keeps the compiler from treating the writes to Buffer
    // as dead.
    benchmark::DoNotOptimize(Buffer);
  }
}

void FormatWithLibrary(benchmark::State &State, const PrintCase &Case)
{
  char Buffer[256];
  for (auto _ : State) {
    int Length = 0;
    switch (Case.Name[0]) {
    case 'D':
      Length = std::snprintf(Buffer, sizeof(Buffer), Case.LibraryFormat, 12345, -678, 9);
      break;
    case 'H':
      // The last value needs more than 32 bits, hence %llX here and %lx in the engine's format.
      // The text is 0000BEEF ABCDEF 123456789ABC.
      Length = std::snprintf(Buffer, sizeof(Buffer), Case.LibraryFormat, 0xBEEF, 0xABCDEF, 0x123456789ABCULL);
      break;
    case 'S':
      Length = std::snprintf(Buffer, sizeof(Buffer), Case.LibraryFormat, mWord, mWord, mWord);
      break;
    case 'M':
      Length = std::snprintf(Buffer, sizeof(Buffer), Case.LibraryFormat, 42, mWord, 0xC0FFEE);
      break;
    default:
      // The text goes in as the argument of %s, so snprintf copies it instead of scanning it as a
      // format.
      Length = std::snprintf(Buffer, sizeof(Buffer), "%s", Case.LibraryFormat);
      break;
    }
    benchmark::DoNotOptimize(Length);
    benchmark::DoNotOptimize(Buffer);
  }
}

// Collects each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override
  {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      // With repetitions, each run overwrites the one before and the last time stays. Aggregates
      // carry a suffix such as _median in their name, so they land under keys that PrintRatios
      // does not look up.
      Times_[R.benchmark_name()] = R.GetAdjustedRealTime();
    }
  }

  // Engine time over library time: 300 ns against 200 ns prints 1.50, so a value above 1 means the
  // engine is slower.
  void PrintRatios() const
  {
    for (const PrintCase &Case : mCases) {
      const auto Engine = Times_.find(std::string("Engine/") + Case.Name);
      const auto Library = Times_.find(std::string("Snprintf/") + Case.Name);
      // A case dropped by a command-line filter has no entry, and a zero library time cannot be a
      // divisor.
      if (Engine == Times_.end() || Library == Times_.end() || Library->second == 0) {
        continue;
      }
      std::printf("%-8s engine / snprintf = %.2f\n", Case.Name, Engine->second / Library->second);
    }
  }

private:
  std::map<std::string, double> Times_;
};

} // namespace

int main(int argc, char **argv)
{
  for (const PrintCase &Case : mCases) {
    benchmark::RegisterBenchmark((std::string("Engine/") + Case.Name).c_str(), FormatWithEngine, Case);
    benchmark::RegisterBenchmark((std::string("Snprintf/") + Case.Name).c_str(), FormatWithLibrary, Case);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

// Google Benchmark programs that print ratios of medians: the default repetitions and a
// reporter that keeps each case's median time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Tessel::Benchmark {

// Five repetitions in a random order of the cases unless the command line sets either.
inline std::vector<char *> WithDefaultRepetitions(int argc, char **argv)
{
  static char Repetitions[] = "--benchmark_repetitions=5";
  static char Interleaving[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> Arguments(argv, argv + argc);
  bool Chosen = false;
  for (int Index = 1; Index < argc; Index++) {
    Chosen = Chosen || std::strncmp(argv[Index], "--benchmark_repetitions", 23) == 0 ||
             std::strncmp(argv[Index], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  if (!Chosen) {
    Arguments.push_back(Repetitions);
    Arguments.push_back(Interleaving);
  }
  Arguments.push_back(nullptr);
  return Arguments;
}

// Shows each run and keeps each case's median time (the single run's time when there
// are no repetitions), so the ratios can be printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override
  {
    for (const Run &Each : Runs) {
      if (Each.run_type == Run::RT_Aggregate && Each.aggregate_name == "median") {
        Times_[Each.run_name.str()] = Each.GetAdjustedRealTime();
      } else if (Each.run_type == Run::RT_Iteration && Each.repetitions <= 1) {
        Times_[Each.run_name.str()] = Each.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

protected:
  std::map<std::string, double> Times_;
};

} // namespace Tessel::Benchmark

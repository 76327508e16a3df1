// Shared by the benchmark programs: a console reporter that keeps every run's figures, and
// the markdown section each program appends to the file named by ORVIK_BENCH_RESULTS (make
// bench collects them into bench/results.md).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace orvik::bench {

struct RunFigures {
  double nsPerIteration = 0;  // real time
  std::map<std::string, double> counters;
  double Counter(const std::string &Name) const {
    auto It = counters.find(Name);
    return It == counters.end() ? 0.0 : It->second;
  }
  double PerSecond() const { return nsPerIteration > 0 ? 1e9 / nsPerIteration : 0.0; }
};

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      if (R.run_type != Run::RT_Iteration || R.iterations == 0 || R.error_occurred) continue;
      RunFigures F;
      F.nsPerIteration = R.real_accumulated_time * 1e9 / double(R.iterations);
      for (const auto &[Name, Value] : R.counters) F.counters[Name] = Value;
      // With repetitions every figure is the fastest repetition's, baselines alike: on a
      // shared machine the slower ones measure the neighbours.
      auto Old = runs.find(R.benchmark_name());
      if (Old == runs.end() || F.nsPerIteration < Old->second.nsPerIteration) runs[R.benchmark_name()] = F;
    }
  }
  const RunFigures &Get(const std::string &Name) const {
    static const RunFigures None;
    auto It = runs.find(Name);
    return It == runs.end() ? None : It->second;
  }
  std::map<std::string, RunFigures> runs;
};

inline double Ratio(double A, double B) { return B == 0 ? 0.0 : A / B; }

// Lines of one markdown section, printed to the console and appended to the results file.
class Section {
 public:
  explicit Section(const std::string &Title) { Line("### " + Title); Line(""); }
  void Line(const std::string &Text) { lines_.push_back(Text); }
  void Linef(const char *Format, ...) __attribute__((format(printf, 2, 3))) {
    char Buffer[512];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Buffer, sizeof Buffer, Format, Args);
    va_end(Args);
    Line(Buffer);
  }
  ~Section() {
    std::printf("\n");
    for (const std::string &L : lines_) std::printf("%s\n", L.c_str());
    const char *Path = std::getenv("ORVIK_BENCH_RESULTS");
    if (Path == nullptr || *Path == 0) return;
    if (FILE *F = std::fopen(Path, "a")) {
      for (const std::string &L : lines_) std::fprintf(F, "%s\n", L.c_str());
      std::fprintf(F, "\n");
      std::fclose(F);
    }
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace orvik::bench

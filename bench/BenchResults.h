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
  double Counter(const std::string &name) const {
    auto it = counters.find(name);
    return it == counters.end() ? 0.0 : it->second;
  }
  double PerSecond() const { return nsPerIteration > 0 ? 1e9 / nsPerIteration : 0.0; }
};

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &reported) override {
    ConsoleReporter::ReportRuns(reported);
    for (const Run &r : reported) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      RunFigures f;
      f.nsPerIteration = r.real_accumulated_time * 1e9 / double(r.iterations);
      for (const auto &[name, value] : r.counters) f.counters[name] = value;
      // With repetitions every figure is the fastest repetition's, baselines alike: on a
      // shared machine the slower ones measure the neighbours.
      auto old = runs.find(r.benchmark_name());
      if (old == runs.end() || f.nsPerIteration < old->second.nsPerIteration) runs[r.benchmark_name()] = f;
    }
  }
  const RunFigures &Get(const std::string &name) const {
    static const RunFigures none;
    auto it = runs.find(name);
    return it == runs.end() ? none : it->second;
  }
  std::map<std::string, RunFigures> runs;
};

inline double Ratio(double a, double b) { return b == 0 ? 0.0 : a / b; }

// Lines of one markdown section, printed to the console and appended to the results file.
class Section {
 public:
  explicit Section(const std::string &title) {
    Line("### " + title);
    Line("");
  }
  void Line(const std::string &text) { lines_.push_back(text); }
  void Linef(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Line(buffer);
  }
  ~Section() {
    std::printf("\n");
    for (const std::string &l : lines_) std::printf("%s\n", l.c_str());
    const char *path = std::getenv("ORVIK_BENCH_RESULTS");
    if (path == nullptr || *path == 0) return;
    if (FILE *f = std::fopen(path, "a")) {
      for (const std::string &l : lines_) std::fprintf(f, "%s\n", l.c_str());
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace orvik::bench

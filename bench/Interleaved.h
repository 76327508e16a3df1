// Interleaved timing for comparing contenders on a shared machine: each repetition times every
// contender once, in an order that rotates from one repetition to the next, so that drift in
// the machine's load moves all of them together. Figures are medians over the repetitions:
// of each contender's time, and of each per-repetition ratio between two contenders.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orvik::bench {

struct Contender {
  std::string name;
  std::function<void()> run;
};

// Seconds per call of Run: calls in batches that double until one batch takes MinSeconds.
inline double SecondsPerCall(const std::function<void()> &run, double minSeconds) {
  using Clock = std::chrono::steady_clock;
  for (long calls = 1;; calls *= 2) {
    auto start = Clock::now();
    for (long i = 0; i < calls; i++) run();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed >= minSeconds || calls >= (1l << 30)) return elapsed / double(calls);
  }
}

// Seconds per call of every contender in every repetition: Times[repetition][contender].
class Interleaved {
 public:
  Interleaved(std::vector<Contender> contenders, int repetitions, double minSeconds)
      : contenders_(std::move(contenders)) {
    for (auto &c : contenders_) c.run();  // warm caches and lazily built inputs once, untimed
    times_.assign(repetitions, std::vector<double>(contenders_.size(), 0.0));
    for (int r = 0; r < repetitions; r++) {
      for (size_t k = 0; k < contenders_.size(); k++) {
        size_t c = (k + size_t(r)) % contenders_.size();
        times_[r][c] = SecondsPerCall(contenders_[c].run, minSeconds);
      }
    }
  }
  size_t Index(const std::string &name) const {
    for (size_t c = 0; c < contenders_.size(); c++) {
      if (contenders_[c].name == name) return c;
    }
    std::abort();
  }
  double MedianSeconds(const std::string &name) const {
    std::vector<double> v;
    for (const auto &rep : times_) v.push_back(rep[Index(name)]);
    return Median(v);
  }
  // Median over the repetitions of (time of Other / time of Name): above 1, Name is faster.
  double MedianSpeedup(const std::string &name, const std::string &other) const {
    std::vector<double> v;
    for (const auto &rep : times_) v.push_back(rep[Index(other)] / rep[Index(name)]);
    return Median(v);
  }
  // The same against the fastest of several others within each repetition.
  double MedianSpeedupOverFastest(const std::string &name, const std::vector<std::string> &others) const {
    std::vector<double> v;
    for (const auto &rep : times_) {
      double best = 1e300;
      for (const auto &o : others) best = std::min(best, rep[Index(o)]);
      v.push_back(best / rep[Index(name)]);
    }
    return Median(v);
  }
  int Repetitions() const { return int(times_.size()); }

 private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
  }
  std::vector<Contender> contenders_;
  std::vector<std::vector<double>> times_;
};

// The run's settings from the flags bench/run.sh passes to every program (other flags are
// left alone): --benchmark_repetitions=N (at least 5 here) and --benchmark_min_time=S.
struct InterleavedSettings {
  int repetitions = 5;
  double minSeconds = 0.05;
};
inline InterleavedSettings ParseInterleavedSettings(int argc, char **argv) {
  InterleavedSettings s;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (std::strncmp(a, "--benchmark_repetitions=", 24) == 0) s.repetitions = std::max(5, std::atoi(a + 24));
    if (std::strncmp(a, "--benchmark_min_time=", 21) == 0) s.minSeconds = std::atof(a + 21);
  }
  if (s.minSeconds <= 0) s.minSeconds = 0.05;
  return s;
}

}  // namespace orvik::bench

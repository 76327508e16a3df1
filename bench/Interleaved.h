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
inline double SecondsPerCall(const std::function<void()> &Run, double MinSeconds) {
  using Clock = std::chrono::steady_clock;
  for (long Calls = 1;; Calls *= 2) {
    auto Start = Clock::now();
    for (long I = 0; I < Calls; I++) Run();
    double Elapsed = std::chrono::duration<double>(Clock::now() - Start).count();
    if (Elapsed >= MinSeconds || Calls >= (1l << 30)) return Elapsed / double(Calls);
  }
}

// Seconds per call of every contender in every repetition: Times[repetition][contender].
class Interleaved {
 public:
  Interleaved(std::vector<Contender> Contenders, int Repetitions, double MinSeconds)
      : contenders_(std::move(Contenders)) {
    for (auto &C : contenders_) C.run();  // warm caches and lazily built inputs once, untimed
    times_.assign(Repetitions, std::vector<double>(contenders_.size(), 0.0));
    for (int R = 0; R < Repetitions; R++) {
      for (size_t K = 0; K < contenders_.size(); K++) {
        size_t C = (K + size_t(R)) % contenders_.size();
        times_[R][C] = SecondsPerCall(contenders_[C].run, MinSeconds);
      }
    }
  }
  size_t Index(const std::string &Name) const {
    for (size_t C = 0; C < contenders_.size(); C++) {
      if (contenders_[C].name == Name) return C;
    }
    std::abort();
  }
  double MedianSeconds(const std::string &Name) const {
    std::vector<double> V;
    for (const auto &Rep : times_) V.push_back(Rep[Index(Name)]);
    return Median(V);
  }
  // Median over the repetitions of (time of Other / time of Name): above 1, Name is faster.
  double MedianSpeedup(const std::string &Name, const std::string &Other) const {
    std::vector<double> V;
    for (const auto &Rep : times_) V.push_back(Rep[Index(Other)] / Rep[Index(Name)]);
    return Median(V);
  }
  // The same against the fastest of several others within each repetition.
  double MedianSpeedupOverFastest(const std::string &Name, const std::vector<std::string> &Others) const {
    std::vector<double> V;
    for (const auto &Rep : times_) {
      double Best = 1e300;
      for (const auto &O : Others) Best = std::min(Best, Rep[Index(O)]);
      V.push_back(Best / Rep[Index(Name)]);
    }
    return Median(V);
  }
  int Repetitions() const { return int(times_.size()); }

 private:
  static double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    size_t N = V.size();
    return N == 0 ? 0.0 : (N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2);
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
  InterleavedSettings S;
  for (int I = 1; I < argc; I++) {
    const char *A = argv[I];
    if (std::strncmp(A, "--benchmark_repetitions=", 24) == 0) S.repetitions = std::max(5, std::atoi(A + 24));
    if (std::strncmp(A, "--benchmark_min_time=", 21) == 0) S.minSeconds = std::atof(A + 21);
  }
  if (S.minSeconds <= 0) S.minSeconds = 0.05;
  return S;
}

}  // namespace orvik::bench

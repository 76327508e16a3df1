// Address translation speed through the published table of a booted default platform:
// translations per second and register reads per translation, forward and reverse, each
// printed as a ratio against a raw register-file read loop measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchResults.h"
#include "driver/core/ServiceTable.h"
#include "driver/platform/DecoderRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/hw/DecoderProgramming.h"
#include "emulator/model/PlatformFile.h"

namespace {

using orvik::emu::Emulator;

// The emulator owns the platform; table is a plain pointer obtained from it, so it is used only
// while emu is alive.
struct Machine {
  std::unique_ptr<Emulator> emu;
  RAS_SERVICE_TABLE *table = nullptr;
  std::vector<uint64_t> addresses;
};

// The static local is built on the first call and shared by the benchmarks afterwards. Each one
// calls this before its timed loop, so booting is never part of a measurement.
Machine &Booted() {
  static Machine machine = [] {
    Machine m;
    m.emu = std::make_unique<Emulator>(orvik::emu::LoadDefaultPlatform());
    m.emu->Boot();
    m.emu->Registers().SetLogEnabled(false);  // the counters keep counting
    m.table = m.emu->Services();
    orvik::emu::AddressMap map = orvik::emu::BuildAddressMap(m.emu->Model());
    // A fixed seed gives the same address sequence for the same map, which keeps runs comparable.
    std::mt19937_64 random(11);
    for (int i = 0; i < 4096; i++) {
      // Ranges are picked evenly whatever their size, so a small range is hit as often as a large
      // one. The map must hold at least one range and none may be empty, or the remainder would
      // divide by zero.
      const orvik::emu::RangePlan &r = map.ranges[random() % map.ranges.size()];
      // The end is exclusive, and the mask rounds down to a 64-byte boundary: base 0x1000 with
      // offset 0x7B gives 0x107B, stored as 0x1040.
      m.addresses.push_back((r.base + random() % (r.end - r.base)) & ~0x3Full);
    }
    return m;
  }();
  return machine;
}

// The register file keeps an access log; drop it now and then, outside the timing.
void TrimLog(benchmark::State &state, Emulator &emu, uint64_t iteration) {
  // True once in 1024 iterations (1023, 2047, ...), because pausing and resuming the timer has a
  // cost of its own.
  if ((iteration & 1023) != 1023) return;
  state.PauseTiming();
  emu.Registers().ClearLog();
  state.ResumeTiming();
}

void BM_RegisterFileRead(benchmark::State &state) {
  Machine &m = Booted();
  orvik::emu::RegisterFile &regs = m.emu->Registers();
  uint64_t i = 0;
  for (auto _ : state) {
    // Cycles through eight rule indexes; DoNotOptimize keeps the compiler from dropping a read
    // whose result is unused.
    benchmark::DoNotOptimize(regs.Read({0, 0xFF, CSR_TAD_RULE(i & 7)}));
    TrimLog(state, *m.emu, i++);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reads/op"] = 1;
}

void BM_ForwardTranslation(benchmark::State &state) {
  Machine &m = Booted();
  UINT8 s, mc, ch, d, r, b, g, c;
  UINT32 row, col;
  uint64_t i = 0, reads = 0;
  for (auto _ : state) {
    // The difference of the running total around the call counts just the reads of this
    // translation. Both samples lie inside the timed region, so they add slightly to the time.
    uint64_t before = m.emu->Registers().TotalReads();
    benchmark::DoNotOptimize(
        m.table->TranslateSystemAddress(m.addresses[i & 4095], &s, &mc, &ch, &d, &r, &row, &col, &b, &g, &c));
    reads += m.emu->Registers().TotalReads() - before;
    TrimLog(state, *m.emu, i++);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reads/op"] = double(reads) / double(state.iterations());
}

void BM_ReverseTranslation(benchmark::State &state) {
  Machine &m = Booted();
  struct Location {
    UINT8 s, mc, ch, d, r, b, g, c;
    UINT32 row, col;
  };
  std::vector<Location> locations;
  // Forward translation supplies the inputs for the reverse direction, one per address and in the
  // same order. This happens before the timed loop; the zeroed Location keeps fields defined if a
  // call leaves them unset.
  for (uint64_t a : m.addresses) {
    Location l{};
    m.table->TranslateSystemAddress(a, &l.s, &l.mc, &l.ch, &l.d, &l.r, &l.row, &l.col, &l.b, &l.g, &l.c);
    locations.push_back(l);
  }
  m.emu->Registers().ClearLog();
  uint64_t i = 0, reads = 0;
  for (auto _ : state) {
    // The mask wraps the index at 4096 and must match the number of addresses built in Booted.
    const Location &l = locations[i & 4095];
    uint64_t before = m.emu->Registers().TotalReads();
    UINT64 address = 0;
    benchmark::DoNotOptimize(
        m.table->TranslateDimmAddress(l.s, l.mc, l.ch, l.d, l.r, l.row, l.col, l.b, l.g, l.c, &address));
    reads += m.emu->Registers().TotalReads() - before;
    TrimLog(state, *m.emu, i++);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reads/op"] = double(reads) / double(state.iterations());
}

// The function names become the benchmark names, which main uses as lookup keys; a rename has to
// be made there too.
BENCHMARK(BM_RegisterFileRead);
BENCHMARK(BM_ForwardTranslation);
BENCHMARK(BM_ReverseTranslation);

// Collects each benchmark's rate so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // Skips aggregate rows such as mean and median, which would otherwise compete with real
      // measurements.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // The adjusted time is per iteration in the run's own unit, so the factor holds only while
      // no benchmark sets another unit. 250 ns becomes a rate of 4,000,000 per second.
      double seconds = run.GetAdjustedRealTime() * 1e-9;  // default unit: ns per iteration
      // With repetitions the fastest one counts, as in the other benchmark programs.
      double rate = seconds > 0 ? 1.0 / seconds : 0;
      // A name seen for the first time starts at 0, so its first positive rate is taken.
      double &best = rates[run.benchmark_name()];
      if (rate > best) best = rate;
      auto it = run.counters.find("reads/op");
      if (it != run.counters.end()) reads[run.benchmark_name()] = it->second;
    }
  }
  std::map<std::string, double> rates, reads;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double baseline = reporter.rates["BM_RegisterFileRead"];
  // The baseline is 0 when a command-line filter left that benchmark out; without it there is no
  // ratio to print.
  if (baseline <= 0) return 0;
  orvik::bench::Section section("Translation (default platform, 4096 addresses across the whole map)");
  section.Line(
      "| direction | translations/s | time per translation | CSR reads per translation | x raw register-file read loop | note |");
  section.Line("|---|---:|---:|---:|---:|---|");
  for (const char *name : {"BM_ForwardTranslation", "BM_ReverseTranslation"}) {
    double rate = reporter.rates[name];
    double perTranslation = reporter.reads[name];
    // Converts a rate to microseconds: 500,000 per second gives 2.00 us, which misses the target
    // because the comparison below is strict.
    double us = rate > 0 ? 1e6 / rate : 0;
    bool forward = std::string(name) == "BM_ForwardTranslation";
    section.Linef("| %s | %.3g | %.2f us | %.1f | %.4f | %s |", forward ? "forward" : "reverse", rate, us,
                  perTranslation, rate / baseline,
                  forward ? (us < 2.0 ? "target under 2 us: met" : "target under 2 us: NOT met") : "");
  }
  section.Linef("Raw register-file read loop in this run: %.3g reads/s (%.0f ns a read).", baseline, 1e9 / baseline);
  benchmark::Shutdown();
  return 0;
}

// What the access trace costs. One booted session, four ways, interleaved repetition by
// repetition (bench/Interleaved.h) over the same machine:
//   compiled out  the CSR-access service built without its trace hooks (today's baseline)
//   hooks, off    the emulator as shipped, no trace attached
//   on            a trace attached, its events counted
//   on, JSON      a trace attached, each event formatted as the JSON line --trace writes
// for the translation stream (slot 35 through the session, one address per call) and for SMIs
// (one session SMI per call, the engines' done events on the default platform). Figures are
// medians of per-repetition ratios against the compiled-out baseline.
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchResults.h"
#include "bench/RandomAddresses.h"
#include "bench/Interleaved.h"
#include "emulator/Emulator.h"
#include "emulator/FirmwareTables.h"
#include "emulator/TraceJson.h"
#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"
#include "emulator/session/Session.h"

namespace {

using namespace orvik;

enum class Mode { CompiledOut, Off, On, Json };

using bench::RandomAddresses;

// The one machine every contender drives, switched to a contender's mode before its call.
class Machine {
 public:
  Machine() {
    emu::EmulatorOptions options;
    options.guardPages = false;  // the pool timed as firmware's, as the other benches do
    session_ = std::make_unique<session::Session>(emu::LoadDefaultPlatform(), options);
    session_->BootOrFail();
    session_->Emu().Registers().SetLogEnabled(false);
    counted_->AddSink([this](const emu::TraceEvent &) { events_++; });
    json_->AddSink([this](const emu::TraceEvent &e) {
      lines_ += emu::TraceEventLine(e);
      lines_ += '\n';
      if (lines_.size() > (1u << 20)) lines_.clear();
      events_++;
    });
  }

  void Use(Mode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    session_->UseTrace(mode == Mode::On ? counted_ : mode == Mode::Json ? json_ : nullptr);
    if (mode == Mode::CompiledOut) emu::FillCsrAccessUntraced(*session_->Emu().CsrAccess());
  }

  session::Session &Session() { return *session_; }
  uint64_t Events() const { return events_; }

 private:
  std::unique_ptr<session::Session> session_;
  std::shared_ptr<emu::AccessTrace> counted_ = std::make_shared<emu::AccessTrace>();
  std::shared_ptr<emu::AccessTrace> json_ = std::make_shared<emu::AccessTrace>();
  std::string lines_;
  uint64_t events_ = 0;
  Mode mode_ = Mode::Off;
};

struct Way {
  const char *name;
  Mode mode;
};
constexpr Way kWays[] = {
    {"compiled out", Mode::CompiledOut}, {"hooks, off", Mode::Off}, {"on", Mode::On}, {"on, JSON", Mode::Json}};

bench::Interleaved Time(Machine &m, const std::function<void()> &call, const bench::InterleavedSettings &settings) {
  std::vector<bench::Contender> contenders;
  for (const Way &way : kWays) {
    contenders.push_back({way.name, [&m, &call, mode = way.mode] {
                            m.Use(mode);
                            call();
                          }});
  }
  return bench::Interleaved(contenders, settings.repetitions, settings.minSeconds);
}

void Rows(bench::Section &s, const char *path, const bench::Interleaved &t, double accessesPerCall) {
  const double base = t.MedianSeconds("compiled out");
  const double off = t.MedianSpeedup("compiled out", "hooks, off");
  s.Linef("| %s | compiled out (baseline) | %.3g | 1 | |", path, 1.0 / base);
  s.Linef("| %s | hooks, tracing off | %.3g | %.3f | at most 1.05 (within noise): %s |", path,
          1.0 / t.MedianSeconds("hooks, off"), off, off <= 1.05 ? "met" : "NOT met");
  for (auto [name, label] : {std::pair{"on", "on, events counted"}, {"on, JSON", "on, JSON lines"}}) {
    const double ratio = t.MedianSpeedup("compiled out", name);
    s.Linef("| %s | tracing %s (%.0f accesses per call) | %.3g | %.2f | none: slower is allowed |", path, label,
            accessesPerCall, 1.0 / t.MedianSeconds(name), ratio);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bench::InterleavedSettings settings = bench::ParseInterleavedSettings(argc, argv);
  Machine m;
  session::Session &s = m.Session();

  const std::vector<uint64_t> addresses = RandomAddresses(4096, 29);
  size_t next = 0;
  auto translate = [&] { s.Translate(addresses[next++ & 4095]); };
  m.Use(Mode::On);
  uint64_t before = m.Events();
  for (int i = 0; i < 64; i++) translate();
  const double translateAccesses = double(m.Events() - before) / 64;
  bench::Interleaved translation = Time(m, translate, settings);

  // Every engine works, so each SMI is a pass step at the next done event.
  s.StartEngines();
  auto smi = [&] { s.Smi({.count = 1, .startEngines = false}); };
  m.Use(Mode::On);
  before = m.Events();
  for (int i = 0; i < 64; i++) smi();
  const double smiAccesses = double(m.Events() - before) / 64;
  bench::Interleaved smis = Time(m, smi, settings);

  bench::Section section("Access trace (default platform)");
  section.Line("| path | trace | calls/s | time / compiled out | target |");
  section.Line("|---|---|---:|---:|---|");
  Rows(section, "translate (slot 35, one address)", translation, translateAccesses);
  Rows(section, "session SMI (a pass step at each engine done event)", smis, smiAccesses);
  section.Linef("Medians of %d interleaved repetitions of at least %.2f s each.", settings.repetitions,
                settings.minSeconds);
  return 0;
}

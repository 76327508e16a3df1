// The driver's SMI paths, its S3-entry refresh and its boot on the emulated default platform:
// time and register reads per call and peak SMRAM pool bytes (the S3 refresh against zlib is
// timed, interleaved, in the codec bench).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchResults.h"
#include "driver/mailbox/SharedArea.h"
#include "driver/platform/RasRegisters.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/hw/SharedAreaModel.h"
#include "emulator/model/PlatformFile.h"

namespace {

using orvik::emu::Emulator;
using orvik::emu::PlatformModel;
using orvik::session::Session;

// The built-in default platform, or platforms/NAME.json (engine-handler: both root handlers).
PlatformModel Model(const char *name = nullptr, bool engineRunning = false) {
  // A null name takes the built-in platform; any other name is turned into a path by
  // PlatformFilePath and loaded from there.
  PlatformModel m = name ? orvik::emu::LoadPlatformFile(orvik::emu::PlatformFilePath(name))
                         : orvik::emu::LoadDefaultPlatform();
  // Written on both paths, so the argument replaces whatever engine start setting the loaded
  // platform carried.
  m.errors.engineStartAtBoot = engineRunning;
  return m;
}

// Guard pages cost an mprotect per allocation and release: the pool is timed as firmware's.
orvik::emu::EmulatorOptions Unguarded() {
  // Only guardPages is changed; every other option keeps its default.
  orvik::emu::EmulatorOptions options;
  options.guardPages = false;
  return options;
}

// A booted session; the benchmarks time the driver's handlers on its machine.
std::unique_ptr<Session> Booted(PlatformModel m = Model()) {
  // The model is taken by value and moved in, so each call builds its own machine and no benchmark
  // inherits another's state.
  auto s = std::make_unique<Session>(std::move(m), Unguarded());
  try {
    // BootOrFail reports failure by throwing. The process ends here because every caller uses the
    // returned session at once and has no path for a machine that did not boot.
    s->BootOrFail();
  } catch (const orvik::session::SessionError &error) {
    std::fprintf(stderr, "the platform did not boot: %s\n", error.what());
    std::exit(1);
  }
  // Logging goes off before the clear, so the timed calls start with an empty log and do not add
  // to it. ReadCounters divides whole totals by the iterations, so accesses made during boot must
  // not be left in them.
  s->Emu().Registers().SetLogEnabled(false);
  s->Emu().Registers().ClearLog();
  return s;
}

// Counts only nodes marked enabled in the model; Summarise multiplies this by the handler count to
// get the reads it expects.
size_t EnabledNodes(const Emulator &emu) {
  size_t count = 0;
  for (const auto &node : emu.Model().nodes) count += node.enabled ? 1 : 0;
  return count;
}

// Call this after the timing loop, when iterations() is final. It uses running totals, not
// differences, so whatever touched the registers since the last ClearLog is spread over the calls:
// 1600 reads in 100 iterations give 16 reads/op.
void ReadCounters(benchmark::State &state, Emulator &emu) {
  double n = double(state.iterations());
  state.counters["reads/op"] = double(emu.Registers().TotalReads()) / n;
  state.counters["engine_control/op"] = double(emu.Registers().ReadsOfCsr(CSR_ENGINE_CONTROL)) / n;
  state.counters["writes/op"] = double(emu.Registers().TotalWrites()) / n;
}

// Arg 0: the default platform (the pass handler only); 1: engine-handler (both handlers).
void BM_RootSmiNothingPending(benchmark::State &state) {
  bool both = state.range(0) == 1;
  auto s = Booted(Model(both ? "engine-handler" : nullptr));
  Emulator &emu = s->Emu();
  for (auto _ : state) {
    emu.RaiseSmi();
  }
  ReadCounters(state, emu);
  // Set by hand from the argument, not measured. It must agree with the platform chosen above,
  // because the expected read count is built from it.
  state.counters["driver_handlers"] = both ? 2 : 1;
  state.counters["enabled_nodes"] = double(EnabledNodes(emu));
}

// Each iteration moves the machine to its next done event. When no further event is due, the
// engine is restarted with the timer paused, and the restarts are counted so their writes can be
// subtracted.
void BM_EngineDoneSmi(benchmark::State &state) {
  auto s = Booted(Model("engine-handler", true));
  Emulator *emu = &s->Emu();
  orvik::emu::MaintenanceEngine *engine = orvik::emu::MaintenanceEngineOf(*emu);
  // A stopped engine of node 0 is started again, outside the timing, as the pass machine would.
  auto kick = [&] {
    orvik::emu::CsrKey key{0, 0xFF, CSR_ENGINE_CONTROL};
    uint32_t control = emu->Registers().Peek(key);
    // Sets RUN and clears DONE in a single write while keeping the other control bits as they
    // were.
    emu->Registers().Write(key, (control | ENGINE_CONTROL_RUN) & ~ENGINE_CONTROL_DONE);
  };
  // An empty NextDoneMicroseconds means no done event is due, so the loop would have nothing to
  // run to. This first kick is not added to kicks, which is why the ClearLog below must follow it.
  if (engine != nullptr && !engine->NextDoneMicroseconds()) kick();
  emu->Registers().ClearLog();
  uint64_t kicks = 0;
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, so the break is needed.
    if (engine == nullptr || !engine->RunToNextDone()) {
      state.SkipWithError("no engine is working");
      break;
    }
    if (!engine->NextDoneMicroseconds()) {
      state.PauseTiming();
      kick();  // its one write is taken off the SMI's count below
      kicks++;
      state.ResumeTiming();
    }
  }
  ReadCounters(state, *emu);
  // Replaces the writes/op that ReadCounters has just stored, so it must come after that call.
  // With 1000 iterations, 3000 writes and 500 kicks it gives 2.5.
  state.counters["writes/op"] = double(emu->Registers().TotalWrites() - kicks) / double(state.iterations());
  state.counters["restarts"] = double(kicks);
}

void BM_MailboxCounterCommand(benchmark::State &state) {
  auto s = Booted();
  // Tested before the loop, so a platform without a mailbox is reported as skipped and no request
  // is sent.
  if (s->SharedArea() == nullptr || s->SharedArea()->request == nullptr) {
    state.SkipWithError("the default platform has no mailbox");
    return;
  }
  // The session's exchange as a caller makes it: write the request, raise 0xF1, read the answer.
  const orvik::session::MailboxRequest request{.command = MAILBOX_COMMAND_COUNTER, .entry = 1, .raw = true};
  EFI_STATUS status = EFI_SUCCESS;
  for (auto _ : state) {
    status = s->Mailbox(request).handlerStatus;
  }
  if (status != EFI_SUCCESS) state.SkipWithError("command 4 failed");
  ReadCounters(state, s->Emu());
}

void BM_S3EntryRefresh(benchmark::State &state) {
  auto s = Booted();
  Emulator *emu = &s->Emu();
  // Taken before the loop as the baseline for peak_above_resident. ResetPeak then drops the peak
  // reached during boot, leaving the refresh's own: 100,000 bytes resident and a peak of 160,000
  // give 60,000 above resident.
  size_t resident = emu->Pool().LiveBytes();
  emu->Pool().ResetPeak();
  EFI_STATUS status = EFI_SUCCESS;
  for (auto _ : state) {
    status = emu->EnterSleepState(SxS3);
  }
  if (status != EFI_SUCCESS) state.SkipWithError("S3 entry failed");
  ReadCounters(state, *emu);
  state.counters["peak_pool_bytes"] = double(emu->Pool().PeakLiveBytes());
  state.counters["peak_above_resident"] = double(emu->Pool().PeakLiveBytes() - resident);
}

void BM_Boot(benchmark::State &state) {
  uint64_t stalled = 0;
  for (auto _ : state) {
    // Building and preparing the session is untimed. Each iteration needs a new session, since a
    // boot is measured from a machine that has not booted.
    state.PauseTiming();
    auto s = std::make_unique<Session>(Model(), Unguarded());
    Emulator *emu = &s->Prepare();
    state.ResumeTiming();
    // The driver's entry point alone: the session's boot record is made outside the timing.
    EFI_STATUS status = emu->Boot();
    state.PauseTiming();
    if (status != EFI_SUCCESS) state.SkipWithError("boot failed");
    stalled = emu->Clock().StalledMicroseconds();
    // Not divided by the iterations: the machine is new each time, so its total already belongs to
    // one boot. The value from the last iteration is the one reported.
    state.counters["reads"] = double(emu->Registers().TotalReads());
    // Destroyed while the timer is paused, and only after the clock and register figures are read,
    // because emu points into the session.
    s.reset();
    state.ResumeTiming();
  }
  state.counters["virtual_stall_us"] = double(stalled);
}

// Arg: SMIs the session ran before the timing. One session SMI (the engine-done event, the
// pass machine, the step record) must cost the same however many SMIs came before it.
void BM_SessionSmiAfter(benchmark::State &state) {
  auto s = Booted();
  s->StartEngines();
  // Runs in batches of 1000, so an argument of 20000 takes 20 batches and 0 takes none; a value
  // that is not a multiple of 1000 would round up. The engines were started once above and are not
  // started again.
  for (int64_t done = 0; done < state.range(0); done += 1000) s->Smi({.count = 1000, .startEngines = false});
  bool raised = true;
  for (auto _ : state) {
    // The && stops raising SMIs after the first one that was not raised. The remaining iterations
    // then do no work, and the check after the loop marks the run as an error.
    raised = raised && s->Smi({.count = 1, .startEngines = false}).smis.back().raised;
  }
  if (!raised) state.SkipWithError("an SMI found no engine at work");
  state.counters["smis_before"] = double(state.range(0));
}

// Summarise finds results by function name plus "/" and the argument, so a renamed benchmark or
// changed argument must be changed there too.
BENCHMARK(BM_RootSmiNothingPending)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineDoneSmi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MailboxCounterCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_S3EntryRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Boot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionSmiAfter)->Arg(0)->Arg(20000)->Arg(80000)->Unit(benchmark::kMicrosecond);

void Summarise(const orvik::bench::CollectingReporter &r) {
  orvik::bench::Section s("SMI paths, S3 entry and boot (default platform)");
  s.Line("| path | time per call | CSR reads | ENGINE_CONTROL reads | CSR writes | note |");
  s.Line("|---|---:|---:|---:|---:|---|");
  auto row = [&](const char *name, const orvik::bench::RunFigures &f, const std::string &note) {
    s.Linef("| %s | %.2f us | %.2f | %.2f | %.2f | %s |", name, f.nsPerIteration / 1e3, f.Counter("reads/op"),
            f.Counter("engine_control/op"), f.Counter("writes/op"), note.c_str());
  };
  // One buffer serves several rows; each note is printed before the next snprintf overwrites it.
  char note[240];
  for (int both = 0; both < 2; both++) {
    const auto &root = r.Get("BM_RootSmiNothingPending/" + std::to_string(both));
    // For example, 2 handlers on 8 enabled nodes give 16. Both reads/op and engine_control/op must
    // equal this exactly, which together leaves no room for reads of another register; one stray
    // read in the whole run is enough for "NOT met".
    double expected = root.Counter("driver_handlers") * root.Counter("enabled_nodes");
    std::snprintf(note, sizeof note,
                  "target: %.0f ENGINE_CONTROL reads (%.0f handlers x %.0f enabled nodes), nothing else: %s", expected,
                  root.Counter("driver_handlers"), root.Counter("enabled_nodes"),
                  root.Counter("reads/op") == expected && root.Counter("engine_control/op") == expected &&
                          root.Counter("writes/op") == 0
                      ? "met"
                      : "NOT met");
    row(both ? "root SMI, nothing pending (engine-handler)" : "root SMI, nothing pending (default)", root, note);
  }
  row("engine-done SMI", r.Get("BM_EngineDoneSmi"),
      "engine-handler platform; clock advanced to the next done event, a stopped engine restarted untimed");
  row("mailbox command 4", r.Get("BM_MailboxCounterCommand"), "software SMI 0xF1, entry 1");
  const auto &s3 = r.Get("BM_S3EntryRefresh");
  std::snprintf(note, sizeof note,
                "peak pool %.0f bytes, %.0f above resident; against zlib inflate+deflate: the codec section",
                s3.Counter("peak_pool_bytes"), s3.Counter("peak_above_resident"));
  row("S3 entry refresh", s3, note);
  const auto &boot = r.Get("BM_Boot");
  std::snprintf(note, sizeof note, "_ModuleEntryPoint with virtual stalls (%.0f us of virtual time)",
                boot.Counter("virtual_stall_us"));
  // Written without the row helper because boot stores a plain "reads" total instead of the
  // per-call counters; the two unmeasured columns stay blank.
  s.Linef("| boot | %.2f us | %.0f | | | %s |", boot.nsPerIteration / 1e3, boot.Counter("reads"), note);
  s.Line("");
  s.Line("| session SMI after | time per SMI | ratio to a fresh session | target |");
  s.Line("|---:|---:|---:|---|");
  const auto &fresh = r.Get("BM_SessionSmiAfter/0");
  for (const char *before : {"0", "20000", "80000"}) {
    const auto &f = r.Get(std::string("BM_SessionSmiAfter/") + before);
    // The session with no earlier SMIs is the divisor, so its own row shows 1. At 10 us fresh, 12
    // us gives 1.2 and is met, while 16 us gives 1.6 and is not; a ratio of zero or less also
    // counts as not met.
    const double ratio = orvik::bench::Ratio(f.nsPerIteration, fresh.nsPerIteration);
    s.Linef("| %s SMIs | %.2f us | %.2f | at most 1.5: %s |", before, f.nsPerIteration / 1e3, ratio,
            ratio > 0 && ratio <= 1.5 ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so anything left over is reported here
  // and ends the program before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orvik::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since it reads the results the reporter has collected.
  Summarise(reporter);
  benchmark::Shutdown();
  return 0;
}

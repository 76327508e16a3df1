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
PlatformModel Model(const char *Name = nullptr, bool EngineRunning = false) {
  PlatformModel M = Name ? orvik::emu::LoadPlatformFile(orvik::emu::PlatformFilePath(Name))
                         : orvik::emu::LoadDefaultPlatform();
  M.errors.engineStartAtBoot = EngineRunning;
  return M;
}

// Guard pages cost an mprotect per allocation and release: the pool is timed as firmware's.
orvik::emu::EmulatorOptions Unguarded() {
  orvik::emu::EmulatorOptions Options;
  Options.guardPages = false;
  return Options;
}

// A booted session; the benchmarks time the driver's handlers on its machine.
std::unique_ptr<Session> Booted(PlatformModel M = Model()) {
  auto S = std::make_unique<Session>(std::move(M), Unguarded());
  try {
    S->BootOrFail();
  } catch (const orvik::session::SessionError &Error) {
    std::fprintf(stderr, "the platform did not boot: %s\n", Error.what());
    std::exit(1);
  }
  S->Emu().Registers().SetLogEnabled(false);
  S->Emu().Registers().ClearLog();
  return S;
}

size_t EnabledNodes(const Emulator &Emu) {
  size_t Count = 0;
  for (const auto &Node : Emu.Model().nodes) Count += Node.enabled ? 1 : 0;
  return Count;
}

void ReadCounters(benchmark::State &State, Emulator &Emu) {
  double N = double(State.iterations());
  State.counters["reads/op"] = double(Emu.Registers().TotalReads()) / N;
  State.counters["engine_control/op"] = double(Emu.Registers().ReadsOfCsr(CSR_ENGINE_CONTROL)) / N;
  State.counters["writes/op"] = double(Emu.Registers().TotalWrites()) / N;
}

// Arg 0: the default platform (the pass handler only); 1: engine-handler (both handlers).
void BM_RootSmiNothingPending(benchmark::State &State) {
  bool Both = State.range(0) == 1;
  auto S = Booted(Model(Both ? "engine-handler" : nullptr));
  Emulator &Emu = S->Emu();
  for (auto _ : State) {
    Emu.RaiseSmi();
  }
  ReadCounters(State, Emu);
  State.counters["driver_handlers"] = Both ? 2 : 1;
  State.counters["enabled_nodes"] = double(EnabledNodes(Emu));
}

void BM_EngineDoneSmi(benchmark::State &State) {
  auto S = Booted(Model("engine-handler", true));
  Emulator *Emu = &S->Emu();
  orvik::emu::MaintenanceEngine *Engine = orvik::emu::MaintenanceEngineOf(*Emu);
  // A stopped engine of node 0 is started again, outside the timing, as the pass machine would.
  auto Kick = [&] {
    orvik::emu::CsrKey Key{0, 0xFF, CSR_ENGINE_CONTROL};
    uint32_t Control = Emu->Registers().Peek(Key);
    Emu->Registers().Write(Key, (Control | ENGINE_CONTROL_RUN) & ~ENGINE_CONTROL_DONE);
  };
  if (Engine != nullptr && !Engine->NextDoneMicroseconds()) Kick();
  Emu->Registers().ClearLog();
  uint64_t Kicks = 0;
  for (auto _ : State) {
    if (Engine == nullptr || !Engine->RunToNextDone()) {
      State.SkipWithError("no engine is working");
      break;
    }
    if (!Engine->NextDoneMicroseconds()) {
      State.PauseTiming();
      Kick();  // its one write is taken off the SMI's count below
      Kicks++;
      State.ResumeTiming();
    }
  }
  ReadCounters(State, *Emu);
  State.counters["writes/op"] = double(Emu->Registers().TotalWrites() - Kicks) / double(State.iterations());
  State.counters["restarts"] = double(Kicks);
}

void BM_MailboxCounterCommand(benchmark::State &State) {
  auto S = Booted();
  if (S->SharedArea() == nullptr || S->SharedArea()->request == nullptr) {
    State.SkipWithError("the default platform has no mailbox");
    return;
  }
  // The session's exchange as a caller makes it: write the request, raise 0xF1, read the answer.
  const orvik::session::MailboxRequest Request{.command = MAILBOX_COMMAND_COUNTER, .entry = 1, .raw = true};
  EFI_STATUS Status = EFI_SUCCESS;
  for (auto _ : State) {
    Status = S->Mailbox(Request).handlerStatus;
  }
  if (Status != EFI_SUCCESS) State.SkipWithError("command 4 failed");
  ReadCounters(State, S->Emu());
}

void BM_S3EntryRefresh(benchmark::State &State) {
  auto S = Booted();
  Emulator *Emu = &S->Emu();
  size_t Resident = Emu->Pool().LiveBytes();
  Emu->Pool().ResetPeak();
  EFI_STATUS Status = EFI_SUCCESS;
  for (auto _ : State) {
    Status = Emu->EnterSleepState(SxS3);
  }
  if (Status != EFI_SUCCESS) State.SkipWithError("S3 entry failed");
  ReadCounters(State, *Emu);
  State.counters["peak_pool_bytes"] = double(Emu->Pool().PeakLiveBytes());
  State.counters["peak_above_resident"] = double(Emu->Pool().PeakLiveBytes() - Resident);
}

void BM_Boot(benchmark::State &State) {
  uint64_t Stalled = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto S = std::make_unique<Session>(Model(), Unguarded());
    Emulator *Emu = &S->Prepare();
    State.ResumeTiming();
    // The driver's entry point alone: the session's boot record is made outside the timing.
    EFI_STATUS Status = Emu->Boot();
    State.PauseTiming();
    if (Status != EFI_SUCCESS) State.SkipWithError("boot failed");
    Stalled = Emu->Clock().StalledMicroseconds();
    State.counters["reads"] = double(Emu->Registers().TotalReads());
    S.reset();
    State.ResumeTiming();
  }
  State.counters["virtual_stall_us"] = double(Stalled);
}

BENCHMARK(BM_RootSmiNothingPending)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineDoneSmi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MailboxCounterCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_S3EntryRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Boot)->Unit(benchmark::kMicrosecond);

void Summarise(const orvik::bench::CollectingReporter &R) {
  orvik::bench::Section S("SMI paths, S3 entry and boot (default platform)");
  S.Line("| path | time per call | CSR reads | ENGINE_CONTROL reads | CSR writes | note |");
  S.Line("|---|---:|---:|---:|---:|---|");
  auto Row = [&](const char *Name, const orvik::bench::RunFigures &F, const std::string &Note) {
    S.Linef("| %s | %.2f us | %.2f | %.2f | %.2f | %s |", Name, F.nsPerIteration / 1e3, F.Counter("reads/op"),
            F.Counter("engine_control/op"), F.Counter("writes/op"), Note.c_str());
  };
  char Note[240];
  for (int Both = 0; Both < 2; Both++) {
    const auto &Root = R.Get("BM_RootSmiNothingPending/" + std::to_string(Both));
    double Expected = Root.Counter("driver_handlers") * Root.Counter("enabled_nodes");
    std::snprintf(Note, sizeof Note, "target: %.0f ENGINE_CONTROL reads (%.0f handlers x %.0f enabled nodes), nothing else: %s",
                  Expected, Root.Counter("driver_handlers"), Root.Counter("enabled_nodes"),
                  Root.Counter("reads/op") == Expected && Root.Counter("engine_control/op") == Expected &&
                          Root.Counter("writes/op") == 0
                      ? "met"
                      : "NOT met");
    Row(Both ? "root SMI, nothing pending (engine-handler)" : "root SMI, nothing pending (default)", Root, Note);
  }
  Row("engine-done SMI", R.Get("BM_EngineDoneSmi"), "engine-handler platform; clock advanced to the next done event, a stopped engine restarted untimed");
  Row("mailbox command 4", R.Get("BM_MailboxCounterCommand"), "software SMI 0xF1, entry 1");
  const auto &S3 = R.Get("BM_S3EntryRefresh");
  std::snprintf(Note, sizeof Note,
                "peak pool %.0f bytes, %.0f above resident; against zlib inflate+deflate: the codec section",
                S3.Counter("peak_pool_bytes"), S3.Counter("peak_above_resident"));
  Row("S3 entry refresh", S3, Note);
  const auto &Boot = R.Get("BM_Boot");
  std::snprintf(Note, sizeof Note, "_ModuleEntryPoint with virtual stalls (%.0f us of virtual time)",
                Boot.Counter("virtual_stall_us"));
  S.Linef("| boot | %.2f us | %.0f | | | %s |", Boot.nsPerIteration / 1e3, Boot.Counter("reads"), Note);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orvik::bench::CollectingReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Summarise(Reporter);
  benchmark::Shutdown();
  return 0;
}

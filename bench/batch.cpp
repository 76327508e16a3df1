// Translation streams on the default platform, random addresses inside memory:
// - in process, for the firmware image and the linked driver: the batch path end to end (lines
//   read, parsed, translated through the published table, formatted as JSON lines, written to
//   /dev/null) against the bare service loop over the same addresses, in the same emulator;
// - whole process: the orvik-ras tool translating a file of a million addresses into JSON
//   lines on /dev/null, and reversing those JSON lines, with each driver.
// Every contender is timed once per repetition in rotating order (bench/Interleaved.h);
// figures are medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchResults.h"
#include "bench/RandomAddresses.h"
#include "bench/Interleaved.h"
#include "emulator/Emulator.h"
#include "emulator/hw/DecoderProgramming.h"
#include "emulator/model/PlatformFile.h"
#include "tools/batch/AddressTranslator.h"
#include "tools/batch/TranslateStream.h"

// Compares what a caller gets from the driver's two translation services directly with what
// remains once text input, parsing and JSON output are added. Fixed-seed addresses go to temporary
// files, and the tool turns them into the record files that the reverse direction reads, so the
// address files must exist first. Each driver is then timed inside this process, and the whole
// tool is timed as a child process over larger files. The in-process bare loop rates are kept
// because the table at the end divides the tool's rates by them.
extern char **environ;

namespace {

using namespace orvik;
using tool::batch::AddressTranslator;

constexpr size_t kInProcess = 65536;  // addresses per in-process call
constexpr size_t kProcess = 1000000;  // addresses per tool run

// The process id in the name keeps two benches running at once from overwriting each other's
// inputs.
std::string Temp(const std::string &name) { return "/tmp/orvik-bench-batch-" + std::to_string(getpid()) + "-" + name; }

using bench::RandomAddresses;

void WriteLines(const std::string &path, const std::vector<uint64_t> &addresses) {
  std::ofstream out(path);
  // The longest line is "0x", 16 hex digits, a newline and the terminating zero, 20 bytes in all,
  // so 32 cannot truncate a 64-bit address.
  char line[32];
  for (uint64_t a : addresses) {
    std::snprintf(line, sizeof line, "0x%llX\n", static_cast<unsigned long long>(a));
    out << line;
  }
}

// Runs the tool with Arguments, stdout to Output; aborts the bench when it does not exit 0.
void RunTool(const std::vector<std::string> &arguments, const char *output = "/dev/null") {
  // argv holds bare pointers into tool and copy, so both must stay alive and unchanged until
  // posix_spawn returns. The arguments are copied because argv wants writable char pointers and
  // the parameter is const.
  std::vector<char *> argv;
  std::string tool = ORVIK_TOOL_PATH;
  argv.push_back(tool.data());
  std::vector<std::string> copy = arguments;
  for (std::string &a : copy) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened on the output in the child only, so this process keeps its own stdout
  // for the results. An existing file is truncated, which leaves no tail of a longer earlier
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int status = 0;
  // The order of the tests matters: pid is valid only after a successful spawn, status only after
  // waitpid, and the exit code only when the child exited rather than died by a signal. Waiting
  // here also makes the call last as long as the tool runs, which is what the whole-process timing
  // measures.
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: %s failed\n", tool.c_str());
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
}

struct Driver {
  const char *name;
  std::string image;  // empty: linked
};

// Medians of one driver's in-process contenders.
struct InProcess {
  // The initializer that MeasureInProcess returns is positional, so the order of these fields must
  // match it.
  double bareForward, batchForward, bareReverse, batchReverse;  // records per second
  double forwardRatio, reverseRatio;                            // batch / bare, median of per-repetition ratios
};

// Boots one emulator for the driver and runs all four contenders in it. The path in lines must
// hold the same addresses as the vector, and records their translations, because every rate is
// computed from addresses.size().
InProcess MeasureInProcess(const Driver &driver, const std::vector<uint64_t> &addresses, const std::string &lines,
                           const std::string &records, const bench::InterleavedSettings &settings) {
  emu::EmulatorOptions options;
  options.imagePath = driver.image;
  auto booted = std::make_unique<session::Session>(emu::LoadDefaultPlatform(), options);
  // Without a published table there is nothing to time. The check comes before the session is
  // moved away, after which booted is empty.
  if (EFI_ERROR(booted->Boot().entryStatus) || booted->Table() == nullptr) std::abort();
  AddressTranslator translator(std::move(booted));
  // Both bare loops call through this table, which belongs to the session the translator now owns,
  // so the two paths share one driver instance.
  RAS_SERVICE_TABLE *table = translator.Table();

  struct Location {
    UINT8 s, mc, ch, d, r, b, g, c;
    UINT32 row, col;
  };
  // The forward results are computed once, outside the timing, so that the bare reverse loop
  // measures only the reverse service.
  std::vector<Location> locations(addresses.size());
  for (size_t i = 0; i < addresses.size(); i++) {
    Location &l = locations[i];
    table->TranslateSystemAddress(addresses[i], &l.s, &l.mc, &l.ch, &l.d, &l.r, &l.row, &l.col, &l.b, &l.g, &l.c);
  }
  const int devNull = open("/dev/null", O_WRONLY);
  tool::batch::TranslateStreamOptions forward;
  forward.inputFile = lines;
  forward.format = tool::batch::Format::Jsonl;
  tool::batch::ReverseStreamOptions reverse;
  reverse.inputFile = records;
  reverse.format = tool::batch::Format::Jsonl;

  // Adding up statuses and record counts gives each loop a result that is used later, so the
  // compiler cannot drop the calls.
  uint64_t sink = 0;
  bench::Interleaved timing(
      {
          {"bare forward",
           [&] {
             // One Location is overwritten for every address: the bare loop leaves out the cost of
             // storing results.
             Location l;
             for (uint64_t a : addresses) {
               sink +=
                   table->TranslateSystemAddress(a, &l.s, &l.mc, &l.ch, &l.d, &l.r, &l.row, &l.col, &l.b, &l.g, &l.c);
             }
           }},
          {"batch forward",
           [&] {
             tool::batch::OutputBuffer out(devNull);
             sink += tool::batch::RunTranslateStream(translator, forward, out).records;
           }},
          {"bare reverse",
           [&] {
             UINT64 address = 0;
             for (const Location &l : locations) {
               sink += table->TranslateDimmAddress(l.s, l.mc, l.ch, l.d, l.r, l.row, l.col, l.b, l.g, l.c, &address);
             }
           }},
          {"batch reverse",
           [&] {
             tool::batch::OutputBuffer out(devNull);
             sink += tool::batch::RunReverseStream(translator, reverse, out).records;
           }},
      },
      settings.repetitions, settings.minSeconds);
  // The contenders have already run while timing was constructed, so nothing writes to the
  // descriptor any more.
  close(devNull);
  // Makes sink observable; whether the space is printed has no bearing on the figures.
  if (sink == 42) std::printf(" ");
  const double n = double(addresses.size());
  // Records per second are the address count over the median time of one call: 65536 addresses in
  // 0.01 s give about 6.55 million. The last two values are ratios taken within each repetition,
  // so they need not equal the quotient of the rates.
  return InProcess{n / timing.MedianSeconds("bare forward"),
                   n / timing.MedianSeconds("batch forward"),
                   n / timing.MedianSeconds("bare reverse"),
                   n / timing.MedianSeconds("batch reverse"),
                   timing.MedianSpeedup("batch forward", "bare forward"),
                   timing.MedianSpeedup("batch reverse", "bare reverse")};
}

const char *Verdict(double rate, double target) { return rate >= target ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char **argv) {
  bench::InterleavedSettings settings = bench::ParseInterleavedSettings(argc, argv);
  std::vector<Driver> drivers;
#ifdef ORVIK_EFI_IMAGE
  drivers.push_back({"image", ORVIK_EFI_IMAGE});
#endif
  drivers.push_back({"linked", ""});

  // In process: 65536 addresses, their lines, and translate's JSON lines of them.
  std::vector<uint64_t> small = RandomAddresses(kInProcess, 17);
  // The record file is made once by the linked driver and read by every driver, so the reverse
  // figures of the drivers rest on identical input.
  const std::string smallLines = Temp("small.txt"), smallRecords = Temp("small.jsonl");
  WriteLines(smallLines, small);
  RunTool({"--linked", "translate", "--json", "--input", smallLines}, smallRecords.c_str());
  std::vector<InProcess> inProcess;
  for (const Driver &d : drivers) inProcess.push_back(MeasureInProcess(d, small, smallLines, smallRecords, settings));

  // Whole process: a million addresses.
  const std::string lines = Temp("million.txt"), records = Temp("million.jsonl");
  WriteLines(lines, RandomAddresses(kProcess, 23));
  RunTool({"--linked", "translate", "--json", "--input", lines}, records.c_str());
  std::vector<bench::Contender> processes;
  for (const Driver &d : drivers) {
    // The driver option goes before the subcommand, so it starts both argument lists.
    std::vector<std::string> driver = d.image.empty() ? std::vector<std::string>{"--linked"}
                                                      : std::vector<std::string>{"--image", d.image};
    std::vector<std::string> forward = driver, reverse = driver;
    forward.insert(forward.end(), {"translate", "--json", "--input", lines});
    reverse.insert(reverse.end(), {"reverse", "--json", "--input", records});
    // The argument lists are captured by value because they are locals of this loop pass and the
    // contenders run after it ends.
    processes.push_back({std::string("forward ") + d.name, [forward] { RunTool(forward); }});
    processes.push_back({std::string("reverse ") + d.name, [reverse] { RunTool(reverse); }});
  }
  // One tool run is a second or so; each repetition times one run of each.
  bench::Interleaved whole(processes, settings.repetitions, 0.0);
  // The tool runs are over once whole is constructed, so the inputs can go.
  for (const std::string &f : {smallLines, smallRecords, lines, records}) std::remove(f.c_str());

  bench::Section section("Translation streams (default platform, random addresses inside memory)");
  section.Line("| path | driver | records/s | batch / bare service loop | target |");
  section.Line("|---|---|---:|---:|---|");
  for (size_t i = 0; i < drivers.size(); i++) {
    // inProcess was filled in the order of drivers, so one index serves both.
    const InProcess &p = inProcess[i];
    const char *name = drivers[i].name;
    section.Linef("| forward, bare service loop (slot 35) | %s | %.3g | 1 | |", name, p.bareForward);
    section.Linef("| forward, batch path in process: lines -> JSON lines | %s | %.3g | %.2f | |", name, p.batchForward,
                  p.forwardRatio);
    section.Linef("| reverse, bare service loop (slot 36) | %s | %.3g | 1 | |", name, p.bareReverse);
    section.Linef("| reverse, batch path in process: JSON lines -> JSON lines | %s | %.3g | %.2f | |", name,
                  p.batchReverse, p.reverseRatio);
  }
  for (size_t i = 0; i < drivers.size(); i++) {
    const char *name = drivers[i].name;
    const InProcess &p = inProcess[i];
    // The names must be built exactly as they were for the contenders, since the medians are
    // looked up by name.
    double forward = double(kProcess) / whole.MedianSeconds(std::string("forward ") + name);
    double reverse = double(kProcess) / whole.MedianSeconds(std::string("reverse ") + name);
    section.Linef(
        "| forward, whole process: `translate --json --input` 1,000,000 addresses | %s | %.3g | %.2f | >= 1,000,000/s: %s |",
        name, forward, forward / p.bareForward, Verdict(forward, 1e6));
    // This ratio divides two medians from separate measurements, unlike the in-process ratios, so
    // drift of the machine between them is not cancelled out.
    section.Linef(
        "| reverse, whole process: `reverse --json --input` of those records | %s | %.3g | %.2f | >= 300,000/s: %s |",
        name, reverse, reverse / p.bareReverse, Verdict(reverse, 3e5));
  }
  section.Linef("In process: %zu addresses a call, the batch path and the bare loop in the same emulator; whole "
                "process: wall time of the tool including its boot, output to /dev/null; %d repetitions, medians.",
                kInProcess, settings.repetitions);
  return 0;
}

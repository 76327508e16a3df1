/*
 * Gathers host faults in a process-wide list until TakeHostFaults hands them over and empties it.
 * If storing a message fails, two plain variables that need no allocation note it instead. There
 * is no lock, so calls from different threads must not overlap.
 */
#include "emulator/host/HostFaultLog.h"

#include <utility>

namespace orvik::emu {

namespace {

struct Fault {
  std::string message;
  size_t times = 1;
};

std::vector<Fault> &Log() {
  static std::vector<Fault> faults;
  return faults;
}

// Fixed storage: set where an allocation has just failed.
const char *gOutOfMemoryService = nullptr;
size_t gOutOfMemoryTimes = 0;

std::string Times(size_t times) { return times > 1 ? " (" + std::to_string(times) + " times)" : ""; }

}  // namespace

void RecordHostFault(std::string message) noexcept {
  try {
    std::vector<Fault> &log = Log();
    // Compares with the last entry alone: A, A, B, A is kept as A twice, B, and A again.
    if (!log.empty() && log.back().message == message) {
      log.back().times++;
      return;
    }
    log.push_back(Fault{std::move(message)});
  } catch (...) {
    RecordHostOutOfMemory("the emulator's fault log");
  }
}

void RecordHostFault(const char *service, const char *what) noexcept {
  try {
    // Joining the text may itself allocate, so it belongs inside the try.
    RecordHostFault(std::string(service) + ": " + what);
  } catch (...) {
    RecordHostOutOfMemory(service);
  }
}

void RecordHostOutOfMemory(const char *service) noexcept {
  // The first service is kept by name and later ones are just counted; three failures are reported
  // as the first "and in 2 service calls after it".
  if (gOutOfMemoryService == nullptr) gOutOfMemoryService = service;
  gOutOfMemoryTimes++;
}

bool HostOutOfMemory() noexcept { return gOutOfMemoryTimes != 0; }

std::vector<std::string> TakeHostFaults() {
  std::vector<Fault> log = std::exchange(Log(), {});
  std::vector<std::string> out;
  for (const Fault &f : log) out.push_back(f.message + Times(f.times));
  if (gOutOfMemoryTimes != 0) {
    out.push_back(std::string(gOutOfMemoryService) + ": the emulator ran out of memory" +
                  (gOutOfMemoryTimes > 1
                       ? " (and in " + std::to_string(gOutOfMemoryTimes - 1) + " service calls after it)"
                       : ""));
    gOutOfMemoryService = nullptr;
    gOutOfMemoryTimes = 0;
  }
  return out;
}

}  // namespace orvik::emu

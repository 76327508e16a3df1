#include "emulator/image/DriverWatchdog.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "emulator/host/HexFormat.h"
#include "emulator/image/ImageFaultTrap.h"

namespace orvik::emu {

namespace {

// A real-time signal: nothing else sends it, so it cannot be mistaken for another event.
int WatchdogSignal() { return SIGRTMIN + 5; }
constexpr auto kTick = std::chrono::milliseconds(100);

std::atomic<unsigned> gTimeoutSeconds{0};
std::atomic<uint64_t> gCall{0};  // odd while a call runs; counts entries and exits
pthread_t gCaller;               // the thread that calls the driver

// On the calling thread, where the driver is stuck. The run ends here, so building the line
// with strings cannot interrupt anything that still matters.
void OnTimeout(int, siginfo_t *, void *context) {
  auto *machine = static_cast<ucontext_t *>(context);
  const auto rip = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
  std::string where = DescribeImageAddress(rip);
  if (where.empty()) {
    where = "at " + HexString(rip, 16);
    Dl_info symbol{};
    if (dladdr(reinterpret_cast<void *>(rip), &symbol) != 0 && symbol.dli_sname != nullptr)
      where += std::string(" (") + symbol.dli_sname + ")";
  }
  PrintFromSignalHandler("orvik-ras: the driver did not return within " + std::to_string(gTimeoutSeconds.load()) +
                         " s (--timeout); it was running " + where + "; the run ends\n");
  _exit(kImageFaultExitStatus);
}

// Watches from a thread of its own: a call seen running, unchanged, for the whole timeout is
// stuck.
void Watch() {
  uint64_t seen = 0;
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kTick);
    const unsigned timeout = gTimeoutSeconds.load();
    const uint64_t call = gCall.load();
    const auto now = std::chrono::steady_clock::now();
    if (timeout == 0 || (call & 1) == 0 || call != seen) {
      seen = call;
      since = now;
      continue;
    }
    if (now - since >= std::chrono::seconds(timeout)) {
      pthread_kill(gCaller, WatchdogSignal());
      return;
    }
  }
}

}  // namespace

void SetDriverTimeout(unsigned seconds) {
  static bool started = false;
  gTimeoutSeconds = seconds;
  if (seconds == 0 || started) return;
  started = true;
  gCaller = pthread_self();
  struct sigaction action {};
  action.sa_sigaction = OnTimeout;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(WatchdogSignal(), &action, nullptr);
  std::thread(Watch).detach();
}

unsigned DriverTimeout() { return gTimeoutSeconds.load(); }

void NoteDriverCall(bool entering) {
  const uint64_t call = gCall.load(std::memory_order_relaxed);
  if (((call & 1) != 0) != entering) gCall.store(call + 1, std::memory_order_release);
}

}  // namespace orvik::emu

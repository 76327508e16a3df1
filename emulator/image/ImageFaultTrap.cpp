#include "emulator/image/ImageFaultTrap.h"
#include "emulator/host/SanitizedBuild.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/host/HexFormat.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/firmware/Processors.h"

// The bounds of this program's own code, from the linker. Weak: only executables have them, and
// inside a shared module (the Python package) both are null and no address counts as ours.
extern "C" __attribute__((weak)) char __executable_start;
extern "C" __attribute__((weak)) char etext;

namespace orvik::emu {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGTRAP};
constexpr size_t kMaxImages = 64;
constexpr size_t kAltStackSize = 256 * 1024;

// Fixed storage: the handler reads it without taking locks or allocating.
const LoadedImage *gImages[kMaxImages];
struct sigaction gPrevious[std::size(kSignals)];
bool gInstalled = false;
volatile sig_atomic_t gImageRunning = 0;
// The stack of the thread that installed the trap, scanned for return addresses into an image.
uintptr_t gStackLow = 0, gStackHigh = 0;

const LoadedImage *ImageAt(uintptr_t address) {
  for (const LoadedImage *image : gImages) {
    if (image != nullptr && image->Contains(reinterpret_cast<const void *>(address))) return image;
  }
  return nullptr;
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGILL: return "SIGILL";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

void PassOn(int number, siginfo_t *info, void *context) {
  for (size_t i = 0; i < std::size(kSignals); i++) {
    if (kSignals[i] != number) continue;
    struct sigaction &previous = gPrevious[i];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(number, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(number);
      return;
    }
    // Returning re-runs the faulting instruction under the default action; a trap has already
    // passed its instruction, so it is raised again.
    signal(number, SIG_DFL);
    if (number == SIGTRAP) raise(SIGTRAP);
    return;
  }
}

// Whether the bytes before Address end in a call instruction: a return address, not data.
bool FollowsCall(const LoadedImage &image, uintptr_t address) {
  auto byte = [&](size_t back) -> int {
    const auto *p = reinterpret_cast<const uint8_t *>(address - back);
    return image.Contains(p) ? *p : -1;
  };
  if (byte(5) == 0xE8) return true;       // call rel32
  for (size_t back : {2u, 3u, 6u, 7u}) {  // call through a register or memory: FF /2
    if (byte(back) == 0xFF && ((byte(back - 1) >> 3) & 7) == 2) return true;
  }
  return false;
}

struct ImageCall {
  const LoadedImage *image = nullptr;
  uintptr_t returnAddress = 0;
};

// The innermost return address into an image on the faulting stack.
ImageCall InnermostImageCall(uintptr_t rsp) {
  if (rsp < gStackLow || rsp >= gStackHigh) return {};
  for (uintptr_t at = rsp & ~uintptr_t(7); at + 8 <= gStackHigh; at += 8) {
    uintptr_t word = *reinterpret_cast<const uintptr_t *>(at);
    const LoadedImage *image = ImageAt(word);
    if (image != nullptr && FollowsCall(*image, word)) return ImageCall{image, word};
  }
  return {};
}

std::string ImagePlace(const LoadedImage &image, uintptr_t address) {
  uint64_t offset = address - reinterpret_cast<uintptr_t>(image.Base());
  std::string text = "image offset " + HexString(offset);
  if (auto near = image.Map().Nearest(image.Map().PreferredBase() + offset)) text += " (" + *near + ")";
  return text;
}

std::string DataAddress(int signal, const siginfo_t *info) {
  if (signal != SIGSEGV && signal != SIGBUS) return "";
  return ", data address " + HexString(reinterpret_cast<uintptr_t>(info->si_addr), 16);
}

// The process ends here, so building the message with strings cannot interrupt anything that
// still matters.
[[noreturn]] void ReportImageFault(int signal, const LoadedImage &image, uintptr_t rip, const siginfo_t *info) {
  PrintFromSignalHandler("orvik-ras: the driver image " + image.Name() + " faulted (" + SignalName(signal) + ") at " +
                         ImagePlace(image, rip) + DataAddress(signal, info) + "; the run ends\n");
  _exit(kImageFaultExitStatus);
}

// A fault outside the image's code during its run. False: not the image's run, pass it on.
bool ReportFaultOfImageRun(int signal, uintptr_t rip, uintptr_t rsp, const siginfo_t *info) {
  ImageCall call = InnermostImageCall(rsp);
  if (call.image == nullptr && gImageRunning == 0) return false;
  const bool inEmulator = rip >= reinterpret_cast<uintptr_t>(&__executable_start) &&
                          rip < reinterpret_cast<uintptr_t>(&etext);
  std::string where;
  if (inEmulator) {
    where = "in the emulator at " + HexString(rip, 16);
    Dl_info symbol{};
    if (dladdr(reinterpret_cast<void *>(rip), &symbol) != 0 && symbol.dli_sname != nullptr) {
      where += std::string(" (") + symbol.dli_sname + ")";
    }
  } else {
    where = "at " + HexString(rip, 16) + ", outside the driver image and the emulator";
  }
  std::string from = call.image != nullptr ? ", called from the driver image " + call.image->Name() + " at " +
                                                 ImagePlace(*call.image, call.returnAddress)
                                           : ", while the driver image ran";
  PrintFromSignalHandler(std::string("orvik-ras: a fault (") + SignalName(signal) + ") " + where + from +
                         DataAddress(signal, info) + "; the run ends\n");
  if (kSanitizedBuild) return false;
  _exit(kImageFaultExitStatus);
}

void OnFault(int signal, siginfo_t *info, void *context) {
  auto *machine = static_cast<ucontext_t *>(context);
  auto rip = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
  auto rsp = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RSP]);
  const LoadedImage *image = ImageAt(rip);
  if (image == nullptr) {
    ReportFaultOfImageRun(signal, rip, rsp, info);
    PassOn(signal, info, context);
    return;
  }
  const auto *code = reinterpret_cast<const uint8_t *>(rip);
  // A breakpoint reports the address after its one-byte instruction: name the instruction.
  if (signal == SIGTRAP && image->Contains(code - 1) && code[-1] == 0xCC)
    ReportImageFault(signal, *image, rip - 1, info);
  bool flush = signal == SIGSEGV && image->Contains(code + 1) && code[0] == 0x0F && code[1] == 0x09;
  if (!flush) ReportImageFault(signal, *image, rip, info);
  OrvikHostCacheFlushHook();
  machine->uc_mcontext.gregs[REG_RIP] += 2;
}

void NoteStackBounds() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void *low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    gStackLow = reinterpret_cast<uintptr_t>(low);
    gStackHigh = gStackLow + size;
  }
  pthread_attr_destroy(&attributes);
}

// Keeps a stack a sanitizer set up; otherwise gives the thread one of its own.
void UseAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= static_cast<size_t>(MINSIGSTKSZ))
    return;
  static char *memory = new char[kAltStackSize];
  stack_t alternate{};
  alternate.ss_sp = memory;
  alternate.ss_size = kAltStackSize;
  sigaltstack(&alternate, nullptr);
}

void InstallHandlers() {
  NoteStackBounds();
  UseAlternateStack();
  for (size_t i = 0; i < std::size(kSignals); i++) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &gPrevious[i]);
  }
  gInstalled = true;
}

}  // namespace

bool RegisterTrappedImage(const LoadedImage *image) {
  if (!gInstalled) InstallHandlers();
  for (const LoadedImage *&slot : gImages) {
    if (slot == nullptr) {
      slot = image;
      return true;
    }
  }
  return false;
}

void UnregisterTrappedImage(const LoadedImage *image) {
  for (const LoadedImage *&slot : gImages) {
    if (slot == image) slot = nullptr;
  }
}

std::string DescribeImageAddress(uintptr_t address) {
  const LoadedImage *image = ImageAt(address);
  return image == nullptr ? std::string() : "the driver image " + image->Name() + " at " + ImagePlace(*image, address);
}

void NoteImageRunning(bool entering) { gImageRunning = gImageRunning + (entering ? 1 : -1); }

void PrintFromSignalHandler(const std::string &text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace orvik::emu

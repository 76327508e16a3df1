#include "emulator/ImageFaultTrap.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/ImageLoader.h"
#include "emulator/Processors.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
constexpr size_t kMaxImages = 64;

// Fixed storage: the handler reads it without taking locks or allocating.
const LoadedImage *gImages[kMaxImages];
struct sigaction gPrevious[std::size(kSignals)];
bool gInstalled = false;

const LoadedImage *ImageAt(uintptr_t Address) {
  for (const LoadedImage *Image : gImages) {
    if (Image != nullptr && Image->Contains(reinterpret_cast<const void *>(Address))) return Image;
  }
  return nullptr;
}

const char *SignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGILL: return "SIGILL";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

void PassOn(int Signal, siginfo_t *Info, void *Context) {
  for (size_t I = 0; I < std::size(kSignals); I++) {
    if (kSignals[I] != Signal) continue;
    struct sigaction &Previous = gPrevious[I];
    if ((Previous.sa_flags & SA_SIGINFO) && Previous.sa_sigaction != nullptr) {
      Previous.sa_sigaction(Signal, Info, Context);
      return;
    }
    if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
      Previous.sa_handler(Signal);
      return;
    }
    // Returning re-runs the faulting instruction under the default action.
    signal(Signal, SIG_DFL);
    return;
  }
}

// The process ends here, so building the message with strings cannot interrupt anything that
// still matters; the fault happened in image code, not inside the allocator.
[[noreturn]] void ReportImageFault(int Signal, const LoadedImage &Image, uintptr_t Rip, const siginfo_t *Info) {
  uint64_t Offset = Rip - reinterpret_cast<uintptr_t>(Image.Base());
  std::string Text = "orvik-ras: the driver image " + Image.Name() + " faulted (" + SignalName(Signal) + ") at image offset " +
                     HexString(Offset);
  if (auto Near = Image.Map().Nearest(Image.Map().PreferredBase() + Offset)) Text += " (" + *Near + ")";
  if (Signal == SIGSEGV || Signal == SIGBUS) Text += ", data address " + HexString(reinterpret_cast<uintptr_t>(Info->si_addr), 16);
  Text += "; the run ends\n";
  ssize_t Ignored = write(STDERR_FILENO, Text.data(), Text.size());
  (void)Ignored;
  _exit(kImageFaultExitStatus);
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Machine = static_cast<ucontext_t *>(Context);
  auto Rip = static_cast<uintptr_t>(Machine->uc_mcontext.gregs[REG_RIP]);
  const LoadedImage *Image = ImageAt(Rip);
  if (Image == nullptr) {
    PassOn(Signal, Info, Context);
    return;
  }
  const auto *Code = reinterpret_cast<const uint8_t *>(Rip);
  bool Flush = Signal == SIGSEGV && Image->Contains(Code + 1) && Code[0] == 0x0F && Code[1] == 0x09;
  if (!Flush) ReportImageFault(Signal, *Image, Rip, Info);
  OrvikHostCacheFlushHook();
  Machine->uc_mcontext.gregs[REG_RIP] += 2;
}

void InstallHandlers() {
  for (size_t I = 0; I < std::size(kSignals); I++) {
    struct sigaction Action {};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&Action.sa_mask);
    sigaction(kSignals[I], &Action, &gPrevious[I]);
  }
  gInstalled = true;
}

}  // namespace

bool RegisterTrappedImage(const LoadedImage *Image) {
  if (!gInstalled) InstallHandlers();
  for (const LoadedImage *&Slot : gImages) {
    if (Slot == nullptr) {
      Slot = Image;
      return true;
    }
  }
  return false;
}

void UnregisterTrappedImage(const LoadedImage *Image) {
  for (const LoadedImage *&Slot : gImages) {
    if (Slot == Image) Slot = nullptr;
  }
}

}  // namespace orvik::emu

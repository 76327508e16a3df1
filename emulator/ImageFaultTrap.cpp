#include "emulator/ImageFaultTrap.h"
#include "emulator/SanitizedBuild.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/HexFormat.h"
#include "emulator/ImageLoader.h"
#include "emulator/Processors.h"

// The bounds of this program's own code, from the linker.
extern "C" char __executable_start;
extern "C" char etext;

namespace orvik::emu {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
constexpr size_t kMaxImages = 64;
constexpr size_t kAltStackSize = 256 * 1024;

// Fixed storage: the handler reads it without taking locks or allocating.
const LoadedImage *gImages[kMaxImages];
// Indexed in step with kSignals: entry i holds the action that signal i had before installation.
struct sigaction gPrevious[std::size(kSignals)];
bool gInstalled = false;
// A count, not a flag, so nested calls into images keep it above zero until the outermost one
// returns.
volatile sig_atomic_t gImageRunning = 0;
// The stack of the thread that installed the trap, scanned for return addresses into an image.
uintptr_t gStackLow = 0, gStackHigh = 0;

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

// Whether the bytes before Address end in a call instruction: a return address, not data.
bool FollowsCall(const LoadedImage &Image, uintptr_t Address) {
  auto Byte = [&](size_t Back) -> int {
    const auto *P = reinterpret_cast<const uint8_t *>(Address - Back);
    return Image.Contains(P) ? *P : -1;
  };
  if (Byte(5) == 0xE8) return true;  // call rel32
  for (size_t Back : {2u, 3u, 6u, 7u}) {  // call through a register or memory: FF /2
    if (Byte(Back) == 0xFF && ((Byte(Back - 1) >> 3) & 7) == 2) return true;
  }
  return false;
}

struct ImageCall {
  const LoadedImage *image = nullptr;
  uintptr_t returnAddress = 0;
};

// The innermost return address into an image on the faulting stack.
ImageCall InnermostImageCall(uintptr_t Rsp) {
  if (Rsp < gStackLow || Rsp >= gStackHigh) return {};
  for (uintptr_t At = Rsp & ~uintptr_t(7); At + 8 <= gStackHigh; At += 8) {
    uintptr_t Word = *reinterpret_cast<const uintptr_t *>(At);
    const LoadedImage *Image = ImageAt(Word);
    if (Image != nullptr && FollowsCall(*Image, Word)) return ImageCall{Image, Word};
  }
  return {};
}

std::string ImagePlace(const LoadedImage &Image, uintptr_t Address) {
  uint64_t Offset = Address - reinterpret_cast<uintptr_t>(Image.Base());
  std::string Text = "image offset " + HexString(Offset);
  if (auto Near = Image.Map().Nearest(Image.Map().PreferredBase() + Offset)) Text += " (" + *Near + ")";
  return Text;
}

std::string DataAddress(int Signal, const siginfo_t *Info) {
  if (Signal != SIGSEGV && Signal != SIGBUS) return "";
  return ", data address " + HexString(reinterpret_cast<uintptr_t>(Info->si_addr), 16);
}

void Print(const std::string &Text) {
  ssize_t Ignored = write(STDERR_FILENO, Text.data(), Text.size());
  (void)Ignored;
}

// The process ends here, so building the message with strings cannot interrupt anything that
// still matters.
[[noreturn]] void ReportImageFault(int Signal, const LoadedImage &Image, uintptr_t Rip, const siginfo_t *Info) {
  Print("orvik-ras: the driver image " + Image.Name() + " faulted (" + SignalName(Signal) + ") at " + ImagePlace(Image, Rip) +
        DataAddress(Signal, Info) + "; the run ends\n");
  _exit(kImageFaultExitStatus);
}

// A fault outside the image's code during its run. False: not the image's run, pass it on.
bool ReportFaultOfImageRun(int Signal, uintptr_t Rip, uintptr_t Rsp, const siginfo_t *Info) {
  ImageCall Call = InnermostImageCall(Rsp);
  if (Call.image == nullptr && gImageRunning == 0) return false;
  const bool InEmulator = Rip >= reinterpret_cast<uintptr_t>(&__executable_start) && Rip < reinterpret_cast<uintptr_t>(&etext);
  std::string Where;
  if (InEmulator) {
    Where = "in the emulator at " + HexString(Rip, 16);
    Dl_info Symbol{};
    if (dladdr(reinterpret_cast<void *>(Rip), &Symbol) != 0 && Symbol.dli_sname != nullptr) {
      Where += std::string(" (") + Symbol.dli_sname + ")";
    }
  } else {
    Where = "at " + HexString(Rip, 16) + ", outside the driver image and the emulator";
  }
  std::string From = Call.image != nullptr ? ", called from the driver image " + Call.image->Name() + " at " +
                                                 ImagePlace(*Call.image, Call.returnAddress)
                                           : ", while the driver image ran";
  Print(std::string("orvik-ras: a fault (") + SignalName(Signal) + ") " + Where + From + DataAddress(Signal, Info) +
        "; the run ends\n");
  if (kSanitizedBuild) return false;
  _exit(kImageFaultExitStatus);
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Machine = static_cast<ucontext_t *>(Context);
  auto Rip = static_cast<uintptr_t>(Machine->uc_mcontext.gregs[REG_RIP]);
  auto Rsp = static_cast<uintptr_t>(Machine->uc_mcontext.gregs[REG_RSP]);
  const LoadedImage *Image = ImageAt(Rip);
  if (Image == nullptr) {
    ReportFaultOfImageRun(Signal, Rip, Rsp, Info);
    PassOn(Signal, Info, Context);
    return;
  }
  const auto *Code = reinterpret_cast<const uint8_t *>(Rip);
  bool Flush = Signal == SIGSEGV && Image->Contains(Code + 1) && Code[0] == 0x0F && Code[1] == 0x09;
  if (!Flush) ReportImageFault(Signal, *Image, Rip, Info);
  OrvikHostCacheFlushHook();
  Machine->uc_mcontext.gregs[REG_RIP] += 2;
}

void NoteStackBounds() {
  pthread_attr_t Attributes;
  if (pthread_getattr_np(pthread_self(), &Attributes) != 0) return;
  void *Low = nullptr;
  size_t Size = 0;
  if (pthread_attr_getstack(&Attributes, &Low, &Size) == 0) {
    gStackLow = reinterpret_cast<uintptr_t>(Low);
    gStackHigh = gStackLow + Size;
  }
  pthread_attr_destroy(&Attributes);
}

// Keeps a stack a sanitizer set up; otherwise gives the thread one of its own.
void UseAlternateStack() {
  stack_t Current{};
  if (sigaltstack(nullptr, &Current) == 0 && !(Current.ss_flags & SS_DISABLE) && Current.ss_size >= MINSIGSTKSZ) return;
  static char *Memory = new char[kAltStackSize];
  stack_t Alternate{};
  Alternate.ss_sp = Memory;
  Alternate.ss_size = kAltStackSize;
  sigaltstack(&Alternate, nullptr);
}

void InstallHandlers() {
  NoteStackBounds();
  UseAlternateStack();
  for (size_t I = 0; I < std::size(kSignals); I++) {
    struct sigaction Action {};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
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

void NoteImageRunning(bool Entering) { gImageRunning = gImageRunning + (Entering ? 1 : -1); }

}  // namespace orvik::emu

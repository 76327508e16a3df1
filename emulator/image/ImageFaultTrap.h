// Faults while a loaded firmware image runs. The image's cache flush executes the privileged
// write-back-and-invalidate instruction (0F 09), which faults in a host process: the trap
// counts it for the processor the emulator is running (as the linked build's flush hook
// does) and resumes after it. Every other fault while an image runs (its entry point or an
// SMI handler, or any call with a return address into an image on the stack) prints one line
// saying where it happened: in the image (its offset and the nearest symbol of the link map),
// in the emulator called from the image, or at an address outside both (address 0, the C
// library), with the image offset of the call; then it ends the process with
// kImageFaultExitStatus. In a sanitizer build a fault outside the image's code is passed on
// after that line, so the sanitizer's own report follows. Faults with no image involved go
// to the handler that was installed before (a sanitizer's, or the default). The handler runs
// on an alternate signal stack, so an overflow of the stack is reported too.
#pragma once
#include <cstdint>
#include <string>

namespace orvik::emu {

class LoadedImage;

constexpr int kImageFaultExitStatus = 70;

// The loader registers every image it maps and unregisters it when unmapped; the first
// registration installs the handlers for SIGSEGV, SIGILL, SIGBUS, SIGFPE and SIGTRAP (an int3
// in the image's code is a fault like the others). False when too
// many images are mapped at once.
bool RegisterTrappedImage(const LoadedImage *image);
void UnregisterTrappedImage(const LoadedImage *image);

// Brackets a call into an image (its entry point, an SMI): a fault anywhere until it returns
// is the image's run.
void NoteImageRunning(bool entering);

// "the driver image NAME at image offset 0x... (nearest symbol)" for an address in the code
// of a mapped image; "" otherwise.
std::string DescribeImageAddress(uintptr_t address);

// Text on stderr in one write(2), which a signal handler may call: the last line of a run that a
// fault or the watchdog ends.
void PrintFromSignalHandler(const std::string &text);

}  // namespace orvik::emu

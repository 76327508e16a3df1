// Faults inside a loaded firmware image. The image's cache flush executes the privileged
// write-back-and-invalidate instruction (0F 09), which faults in a host process: the trap
// counts it for the processor the emulator is running (as the linked build's flush hook
// does) and resumes after it. Any other fault inside an image prints its offset in the image
// (and the nearest symbol of the link map) and ends the process with kImageFaultExitStatus.
// Faults elsewhere go to the handler that was installed before (a sanitizer's, or the default).
#pragma once

namespace orvik::emu {

class LoadedImage;

constexpr int kImageFaultExitStatus = 70;

// The loader registers every image it maps and unregisters it when unmapped; the first
// registration installs the handlers for SIGSEGV, SIGILL, SIGBUS and SIGFPE. False when too
// many images are mapped at once.
bool RegisterTrappedImage(const LoadedImage *Image);
void UnregisterTrappedImage(const LoadedImage *Image);

}  // namespace orvik::emu

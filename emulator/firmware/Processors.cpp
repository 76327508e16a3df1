/*
 * Runs a procedure synchronously in the caller while current_ names the target processor, so cache
 * flushes recorded meanwhile count for that processor.
 */
#include "emulator/firmware/Processors.h"

namespace orvik::emu {

EFI_STATUS Processors::StartupThisAp(Path via, EFI_AP_PROCEDURE procedure, UINTN cpu, void *argument) {
  if (procedure == nullptr || cpu >= count_ || cpu == current_) {
    refused_.push_back(Run{via, cpu});
    return EFI_INVALID_PARAMETER;
  }
  runs_.push_back(Run{via, cpu});
  // Saved on the stack, so nested starts unwind to the processor that made each call.
  UINTN saved = current_;
  current_ = cpu;
  procedure(argument);
  current_ = saved;
  return EFI_SUCCESS;
}

void Processors::RecordCacheFlush() {
  flushes_++;
  if (perCpu_.size() <= current_) perCpu_.resize(current_ + 1, 0);
  perCpu_[current_]++;
}

}  // namespace orvik::emu

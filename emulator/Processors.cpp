#include "emulator/Processors.h"

namespace orvik::emu {

EFI_STATUS Processors::StartupThisAp(Path Via, EFI_AP_PROCEDURE Procedure, UINTN Cpu, void *Argument) {
  if (Procedure == nullptr || Cpu >= count_ || Cpu == current_) {
    refused_.push_back(Run{Via, Cpu});
    return EFI_INVALID_PARAMETER;
  }
  runs_.push_back(Run{Via, Cpu});
  UINTN saved = current_;
  current_ = Cpu;
  Procedure(Argument);
  current_ = saved;
  return EFI_SUCCESS;
}

void Processors::RecordCacheFlush() {
  flushes_++;
  if (perCpu_.size() <= current_) perCpu_.resize(current_ + 1, 0);
  perCpu_[current_]++;
}

}  // namespace orvik::emu

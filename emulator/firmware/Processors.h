// The processors: SmmStartupThisAp and MP services StartupThisAP run the procedure at once
// and record which processor ran it. Starting the current processor (0, the one that runs
// the SMI or the boot) is refused with EFI_INVALID_PARAMETER, as the published services do.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/platform/SmmServices.h"

// Installed as the linked driver's cache-flush hook, and called by the image's fault trap, where
// the processor would write back and invalidate its caches; counted per processor.
extern "C" VOID EFIAPI OrvikHostCacheFlushHook(VOID);

namespace orvik::emu {

class Processors {
 public:
  enum class Path { Smm, MpServices };
  struct Run {
    Path path;
    UINTN cpu;
  };

  explicit Processors(UINTN count = 4) : count_(count ? count : 1) {}
  UINTN Count() const { return count_; }
  void SetCount(UINTN count) { count_ = count ? count : 1; }
  UINTN Current() const { return current_; }

  // EFI_INVALID_PARAMETER for a null procedure, an index >= Count() or the current processor.
  EFI_STATUS StartupThisAp(Path via, EFI_AP_PROCEDURE procedure, UINTN cpu, void *argument);

  const std::vector<Run> &Runs() const { return runs_; }
  const std::vector<Run> &Refused() const { return refused_; }
  // Cache flushes reported through OrvikHostCacheFlushHook, all processors, and per processor.
  uint64_t CacheFlushCount() const { return flushes_; }
  uint64_t CacheFlushCount(UINTN cpu) const { return cpu < perCpu_.size() ? perCpu_[cpu] : 0; }
  void RecordCacheFlush();

 private:
  UINTN count_;
  UINTN current_ = 0;
  std::vector<Run> runs_;
  std::vector<Run> refused_;
  uint64_t flushes_ = 0;
  std::vector<uint64_t> perCpu_;
};

}  // namespace orvik::emu

// The SMRAM range: a host memory arena reported by the SMM access protocol, from which
// SmmAllocatePool serves. Every block is tracked and followed by a canary checked on free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/base/Base.h"

namespace orvik::emu {

class SmramPool {
 public:
  static constexpr size_t kDefaultSize = 8u << 20;
  static constexpr size_t kCanarySize = 16;
  static constexpr uint8_t kCanaryByte = 0xCB;
  static constexpr size_t kAlignment = 16;
  // Serials of the blocks AllocateForCaller gives have this bit set.
  static constexpr uint64_t kCallerSerial = 1ull << 63;

  struct Block {
    uint64_t address;     // what the driver got
    size_t size;          // what it asked for
    uint64_t serial;      // 1-based number of the allocation call that made it (kCallerSerial: a caller's)
    size_t canary;        // canary bytes after it (guarded: the slack up to the guard page)
    uint64_t spanOffset;  // the arena bytes it holds, guard page included
    size_t spanLength;
  };

  // Guarded: every block ends (16-byte aligned, the slack its canary) right below a page that
  // is inaccessible while the block lives, so an overrun faults in every build. The page stays
  // inaccessible after the free until a later block needs it.
  explicit SmramPool(size_t size = kDefaultSize, bool guarded = false);
  ~SmramPool();
  SmramPool(const SmramPool &) = delete;
  SmramPool &operator=(const SmramPool &) = delete;

  // SmmAllocatePool: EFI_INVALID_PARAMETER for a null Buffer or a bad memory type,
  // EFI_OUT_OF_RESOURCES when a fault is injected or the arena is full.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer);
  // SmmFreePool: EFI_INVALID_PARAMETER for a pointer that is not a live block (recorded as a
  // fault). A damaged canary is recorded as a fault too.
  EFI_STATUS Free(void *buffer);
  // A block for an SMM caller of the driver (the records a service call's pointers point to):
  // placed, guarded and checked like the driver's blocks, but not counted among its allocation
  // and free calls and never refused by injected faults, so the driver's Nth allocation stays
  // its Nth. EFI_OUT_OF_RESOURCES when the arena is full.
  EFI_STATUS AllocateForCaller(size_t size, void **buffer);
  EFI_STATUS FreeForCaller(void *buffer);

  // Fault injection. Serial counts allocation calls from the pool's creation, 1-based.
  void FailAllocationNumber(uint64_t serial) { failSerials_.insert(serial); }
  void FailAllocationsOfSize(size_t size) { failSizes_.insert(size); }
  void ClearFaultInjection() {
    failSerials_.clear();
    failSizes_.clear();
  }

  uint64_t AllocationCalls() const { return calls_; }  // calls so far, failed ones included
  uint64_t FailedAllocations() const { return failed_; }
  uint64_t FreeCalls() const { return frees_; }
  std::vector<Block> LiveBlocks() const;  // in address order
  size_t LiveBytes() const;
  // Most bytes held at once (sizes asked for) since creation or the last ResetPeak().
  size_t PeakLiveBytes() const { return peak_; }
  void ResetPeak() { peak_ = held_; }
  // Checks the canary of every live block; damaged ones are added to Faults() (each block
  // once, however often it is checked).
  bool CheckCanaries();
  // Bad frees and damaged canaries, one line each; empty when the driver behaved.
  const std::vector<std::string> &Faults() const { return faults_; }
  bool Contains(const void *pointer, size_t length = 1) const;
  bool Guarded() const { return guarded_; }
  // The arena's bytes as they stand, read past the sanitizer's poisoning and the guard pages.
  std::vector<uint8_t> Image() const;
  // The arena holds exactly Image (taken with Image()), without copying it; the pages that are
  // guards now are not compared.
  bool Matches(const std::vector<uint8_t> &image) const;

  uint64_t Base() const { return reinterpret_cast<uint64_t>(arena_); }
  // Ordinary memory (not SMRAM) of kNeighbourSize bytes right below and right above the
  // range, zeroed: records a test places across an edge of SMRAM have real memory outside it.
  static constexpr size_t kNeighbourSize = 8192;
  uint8_t *BelowSmram() const { return arena_ - kNeighbourSize; }
  uint8_t *AboveSmram() const { return arena_ + size_; }
  size_t Size() const { return size_; }

 private:
  bool CanaryIntact(const Block &b) const;
  void RecordCanaryFault(const Block &b);

  EFI_STATUS Place(size_t size, uint64_t serial, void **buffer);
  EFI_STATUS Remove(void *buffer);
  uint64_t Take(size_t length);
  // Protects the last page of the span at Offset and lifts any older guard inside it.
  void SetGuard(uint64_t offset, size_t span);
  void Release(uint64_t offset, uint64_t length);

  bool guarded_ = false;
  size_t mapSize_ = 0;
  std::set<uint64_t> guardPages_;  // offsets of the pages protected now
  uint8_t *block_ = nullptr;       // the neighbours and the range, one allocation
  uint8_t *arena_ = nullptr;
  size_t size_ = 0;
  std::map<uint64_t, Block> live_;         // by address
  std::map<uint64_t, uint64_t> freeList_;  // offset -> length
  // Nodes of both maps kept for reuse: the driver takes and frees dozens of blocks per round,
  // and a round then allocates no host memory for them.
  std::vector<std::map<uint64_t, Block>::node_type> spareLive_;
  std::vector<std::map<uint64_t, uint64_t>::node_type> spareFree_;
  std::set<uint64_t> failSerials_;
  std::set<size_t> failSizes_;
  uint64_t calls_ = 0;
  uint64_t failed_ = 0;
  uint64_t frees_ = 0;
  uint64_t callerBlocks_ = 0;
  size_t held_ = 0;
  size_t peak_ = 0;
  std::vector<std::string> faults_;
  std::set<uint64_t> canaryReported_;  // serials of blocks whose damage is in faults_
};

}  // namespace orvik::emu

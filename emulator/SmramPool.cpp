#include "emulator/SmramPool.h"

#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_ASAN 1
#endif
#endif
#if defined(ORVIK_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) __asan_poison_memory_region((p), (n))
#define UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvik::emu {

namespace {
size_t RoundUp(size_t Value) { return (Value + SmramPool::kAlignment - 1) & ~(SmramPool::kAlignment - 1); }
}  // namespace

SmramPool::SmramPool(size_t Size) : size_(RoundUp(Size)) {
  block_ = static_cast<uint8_t *>(::operator new(size_ + 2 * kNeighbourSize, std::align_val_t(4096)));
  std::memset(block_, 0, kNeighbourSize);
  arena_ = block_ + kNeighbourSize;
  std::memset(arena_ + size_, 0, kNeighbourSize);
  std::memset(arena_, 0xA5, size_);  // stale SMRAM content: the driver must zero what it uses
  freeList_[0] = size_;
  POISON(arena_, size_);
}

SmramPool::~SmramPool() {
  UNPOISON(arena_, size_);
  ::operator delete(block_, std::align_val_t(4096));
}

EFI_STATUS SmramPool::Allocate(EFI_MEMORY_TYPE Type, size_t Size, void **Buffer) {
  calls_++;
  if (Buffer == nullptr || Type >= EfiMaxMemoryType) {
    failed_++;
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (failSerials_.count(calls_) != 0 || failSizes_.count(Size) != 0) {
    failed_++;
    return EFI_OUT_OF_RESOURCES;
  }
  size_t need = RoundUp(Size + kCanarySize);
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->second < need) continue;
    uint64_t offset = it->first;
    uint64_t length = it->second;
    freeList_.erase(it);
    if (length > need) freeList_[offset + need] = length - need;
    uint8_t *p = arena_ + offset;
    UNPOISON(p, Size);
    Block block{reinterpret_cast<uint64_t>(p), Size, calls_};
    live_[block.address] = block;
    held_ += Size;
    if (held_ > peak_) peak_ = held_;
    UNPOISON(p + Size, kCanarySize);
    std::memset(p + Size, kCanaryByte, kCanarySize);
    POISON(p + Size, kCanarySize);
    *Buffer = p;
    return EFI_SUCCESS;
  }
  failed_++;
  return EFI_OUT_OF_RESOURCES;
}

bool SmramPool::CanaryIntact(const Block &B) const {
  uint8_t *end = reinterpret_cast<uint8_t *>(B.address) + B.size;
  UNPOISON(end, kCanarySize);
  bool intact = true;
  for (size_t i = 0; i < kCanarySize; i++) intact = intact && end[i] == kCanaryByte;
  POISON(end, kCanarySize);
  return intact;
}

void SmramPool::RecordCanaryFault(const Block &B) {
  char line[160];
  std::snprintf(line, sizeof line, "canary damaged after block %#llx (%zu bytes, allocation %llu)",
                static_cast<unsigned long long>(B.address), B.size,
                static_cast<unsigned long long>(B.serial));
  faults_.emplace_back(line);
}

EFI_STATUS SmramPool::Free(void *Buffer) {
  frees_++;
  auto it = live_.find(reinterpret_cast<uint64_t>(Buffer));
  if (it == live_.end()) {
    char line[96];
    std::snprintf(line, sizeof line, "free of %p, which is not a live block", Buffer);
    faults_.emplace_back(line);
    return EFI_INVALID_PARAMETER;
  }
  Block block = it->second;
  if (!CanaryIntact(block)) RecordCanaryFault(block);
  live_.erase(it);
  held_ -= block.size;
  uint64_t offset = block.address - Base();
  uint64_t length = RoundUp(block.size + kCanarySize);
  POISON(arena_ + offset, length);
  // Merge with the neighbours so the arena does not fragment over many boots.
  auto next = freeList_.lower_bound(offset);
  if (next != freeList_.end() && offset + length == next->first) {
    length += next->second;
    next = freeList_.erase(next);
  }
  if (next != freeList_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      prev->second += length;
      return EFI_SUCCESS;
    }
  }
  freeList_[offset] = length;
  return EFI_SUCCESS;
}

std::vector<SmramPool::Block> SmramPool::LiveBlocks() const {
  std::vector<Block> out;
  for (auto &entry : live_) out.push_back(entry.second);
  return out;
}

size_t SmramPool::LiveBytes() const {
  size_t total = 0;
  for (auto &entry : live_) total += entry.second.size;
  return total;
}

bool SmramPool::CheckCanaries() {
  bool all = true;
  for (auto &entry : live_) {
    if (!CanaryIntact(entry.second)) {
      RecordCanaryFault(entry.second);
      all = false;
    }
  }
  return all;
}

bool SmramPool::Contains(const void *Pointer, size_t Length) const {
  uint64_t p = reinterpret_cast<uint64_t>(Pointer);
  return p >= Base() && p < Base() + size_ && Length <= Base() + size_ - p;
}

}  // namespace orvik::emu

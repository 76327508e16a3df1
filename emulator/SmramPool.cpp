#include "emulator/SmramPool.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>

#include "emulator/GuardedBuffer.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_ASAN 1
#endif
#endif
#if defined(ORVIK_ASAN)
#include <sanitizer/asan_interface.h>
// Poisoned bytes make instrumented code report an access even though the memory belongs to the
// process.
#define POISON(p, n) __asan_poison_memory_region((p), (n))
#define UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvik::emu {

namespace {
size_t RoundUp(size_t Value) { return (Value + SmramPool::kAlignment - 1) & ~(SmramPool::kAlignment - 1); }
size_t PageRoundUp(size_t Value) {
  const size_t Page = GuardedBuffer::PageSize();
  return (Value + Page - 1) / Page * Page;
}
}  // namespace


SmramPool::SmramPool(size_t Size, bool Guarded)
    : guarded_(Guarded), size_(Guarded ? PageRoundUp(Size) : RoundUp(Size)) {
  mapSize_ = size_ + 2 * kNeighbourSize;
  if (guarded_) {
    void *Mapping = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) {
      std::fprintf(stderr, "orvik emulator: cannot map an SMRAM range of %zu bytes\n", size_);
      std::abort();
    }
    block_ = static_cast<uint8_t *>(Mapping);
  } else {
    block_ = static_cast<uint8_t *>(::operator new(mapSize_, std::align_val_t(4096)));
  }
  std::memset(block_, 0, kNeighbourSize);
  arena_ = block_ + kNeighbourSize;
  std::memset(arena_ + size_, 0, kNeighbourSize);
  std::memset(arena_, 0xA5, size_);  // stale SMRAM content: the driver must zero what it uses
  freeList_[0] = size_;
  POISON(arena_, size_);
}

SmramPool::~SmramPool() {
  // Lifted before the memory goes back, so that a later owner of these addresses does not meet
  // stale poison.
  UNPOISON(arena_, size_);
  if (guarded_) {
    munmap(block_, mapSize_);
  } else {
    ::operator delete(block_, std::align_val_t(4096));
  }
}

uint64_t SmramPool::Take(size_t Length) {
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->second < Length) continue;
    uint64_t offset = it->first;
    uint64_t length = it->second;
    freeList_.erase(it);
    if (length > Length) freeList_[offset + Length] = length - Length;
    return offset;
  }
  return ~uint64_t{0};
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
  // Unguarded: the block, its canary, rounded to the alignment. Guarded: whole pages for the
  // block and its slack, then the guard page.
  const size_t Page = GuardedBuffer::PageSize();
  const size_t body = guarded_ ? RoundUp(Size == 0 ? 1 : Size) : RoundUp(Size + kCanarySize);
  const size_t span = guarded_ ? PageRoundUp(body) + Page : body;
  const uint64_t offset = Take(span);
  if (offset == ~uint64_t{0}) {
    failed_++;
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *p = arena_ + offset + (guarded_ ? span - Page - body : 0);
  const size_t canary = guarded_ ? body - Size : kCanarySize;
  if (guarded_) SetGuard(offset, span);
  UNPOISON(p, Size);
  Block block{reinterpret_cast<uint64_t>(p), Size, calls_, canary, offset, span};
  live_[block.address] = block;
  held_ += Size;
  if (held_ > peak_) peak_ = held_;
  UNPOISON(p + Size, canary);
  std::memset(p + Size, kCanaryByte, canary);
  POISON(p + Size, canary);
  *Buffer = p;
  return EFI_SUCCESS;
}

bool SmramPool::CanaryIntact(const Block &B) const {
  uint8_t *end = reinterpret_cast<uint8_t *>(B.address) + B.size;
  UNPOISON(end, B.canary);
  bool intact = true;
  for (size_t i = 0; i < B.canary; i++) intact = intact && end[i] == kCanaryByte;
  POISON(end, B.canary);
  return intact;
}

void SmramPool::RecordCanaryFault(const Block &B) {
  if (!canaryReported_.insert(B.serial).second) return;
  char line[160];
  std::snprintf(line, sizeof line, "canary damaged after block %#llx (%zu bytes, allocation %llu): the driver wrote past its end",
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
  // The guard page stays inaccessible: the driver allocates the same blocks in the same places
  // round after round, and a guard left standing then costs no system call.
  POISON(arena_ + block.spanOffset, block.spanLength);
  Release(block.spanOffset, block.spanLength);
  return EFI_SUCCESS;
}

void SmramPool::SetGuard(uint64_t Offset, size_t Span) {
  const size_t Page = GuardedBuffer::PageSize();
  const uint64_t guard = Offset + Span - Page;
  // Guards of freed blocks that lie in the new block's pages are lifted.
  for (auto it = guardPages_.lower_bound(Offset); it != guardPages_.end() && *it < guard;) {
    ProtectPages(arena_ + *it, Page, true);
    it = guardPages_.erase(it);
  }
  if (guardPages_.insert(guard).second) ProtectPages(arena_ + guard, Page, false);
}

void SmramPool::Release(uint64_t offset, uint64_t length) {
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
      return;
    }
  }
  freeList_[offset] = length;
}

// Returns copies in address order, which later calls to the pool do not change.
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

#if defined(__clang__)
__attribute__((no_sanitize("address", "coverage")))
#else
__attribute__((no_sanitize("address")))
#endif
std::vector<uint8_t> SmramPool::Image() const {
  std::vector<uint8_t> image(size_);
  const size_t Page = GuardedBuffer::PageSize();
  const volatile uint64_t *words = reinterpret_cast<const volatile uint64_t *>(arena_);
  uint64_t *out = reinterpret_cast<uint64_t *>(image.data());
  // Guard pages are opened for the read: a guard may be lifted later with its bytes unchanged,
  // and an image taken now must still match them then.
  for (uint64_t guard : guardPages_) ProtectPages(arena_ + guard, Page, true);
  for (size_t i = 0; i < size_ / 8; i++) out[i] = words[i];
  for (uint64_t guard : guardPages_) ProtectPages(arena_ + guard, Page, false);
  return image;
}

#if defined(__clang__)
__attribute__((no_sanitize("address", "coverage")))
#else
__attribute__((no_sanitize("address")))
#endif
bool SmramPool::Matches(const std::vector<uint8_t> &Image) const {
  if (Image.size() != size_) return false;
  const size_t Page = GuardedBuffer::PageSize();
  const volatile uint64_t *words = reinterpret_cast<const volatile uint64_t *>(arena_);
  const uint64_t *want = reinterpret_cast<const uint64_t *>(Image.data());
  auto guard = guardPages_.begin();
  for (size_t offset = 0; offset < size_; offset += Page) {
    while (guard != guardPages_.end() && *guard < offset) ++guard;
    if (guard != guardPages_.end() && *guard == offset) continue;
    const size_t end = std::min(offset + Page, size_) / 8;
    for (size_t i = offset / 8; i < end; i++) {
      if (words[i] != want[i]) return false;
    }
  }
  return true;
}

bool SmramPool::Contains(const void *Pointer, size_t Length) const {
  uint64_t p = reinterpret_cast<uint64_t>(Pointer);
  return p >= Base() && p < Base() + size_ && Length <= Base() + size_ - p;
}

}  // namespace orvik::emu

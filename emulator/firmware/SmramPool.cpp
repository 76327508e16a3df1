#include "emulator/firmware/SmramPool.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>

#include "emulator/firmware/GuardedBuffer.h"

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
size_t RoundUp(size_t value) { return (value + SmramPool::kAlignment - 1) & ~(SmramPool::kAlignment - 1); }
size_t PageRoundUp(size_t value) {
  const size_t page = GuardedBuffer::PageSize();
  return (value + page - 1) / page * page;
}

// Inserts key -> value before hint, in a node taken back from spare when there is one, so that
// the pool's bookkeeping makes no host allocation once it has run for a while.
template <typename Map>
void InsertReusing(Map &map, std::vector<typename Map::node_type> &spare, typename Map::const_iterator hint,
                   typename Map::key_type key, typename Map::mapped_type value) {
  if (spare.empty()) {
    map.emplace_hint(hint, key, value);
    return;
  }
  auto node = std::move(spare.back());
  spare.pop_back();
  node.key() = key;
  node.mapped() = value;
  map.insert(hint, std::move(node));
}
}  // namespace

SmramPool::SmramPool(size_t size, bool guarded)
    : guarded_(guarded), size_(guarded ? PageRoundUp(size) : RoundUp(size)) {
  mapSize_ = size_ + 2 * kNeighbourSize;
  if (guarded_) {
    void *mapping = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
      std::fprintf(stderr, "orvik emulator: cannot map an SMRAM range of %zu bytes\n", size_);
      std::abort();
    }
    block_ = static_cast<uint8_t *>(mapping);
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
  UNPOISON(arena_, size_);
  if (guarded_) {
    munmap(block_, mapSize_);
  } else {
    ::operator delete(block_, std::align_val_t(4096));
  }
}

uint64_t SmramPool::Take(size_t wanted) {
  for (auto it = freeList_.begin(); it != freeList_.end(); ++it) {
    if (it->second < wanted) continue;
    uint64_t offset = it->first;
    uint64_t length = it->second;
    auto next = std::next(it);
    auto node = freeList_.extract(it);
    if (length > wanted) {
      // The rest stays where the range was, between the same neighbours.
      node.key() = offset + wanted;
      node.mapped() = length - wanted;
      freeList_.insert(next, std::move(node));
    } else {
      spareFree_.push_back(std::move(node));
    }
    return offset;
  }
  return ~uint64_t{0};
}

EFI_STATUS SmramPool::Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer) {
  calls_++;
  if (buffer == nullptr || type >= EfiMaxMemoryType) {
    failed_++;
    return EFI_INVALID_PARAMETER;
  }
  *buffer = nullptr;
  if (failSerials_.count(calls_) != 0 || failSizes_.count(size) != 0) {
    failed_++;
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS status = Place(size, calls_, buffer);
  if (EFI_ERROR(status)) failed_++;
  return status;
}

EFI_STATUS SmramPool::AllocateForCaller(size_t size, void **buffer) {
  *buffer = nullptr;
  return Place(size, kCallerSerial | ++callerBlocks_, buffer);
}

EFI_STATUS SmramPool::Place(size_t size, uint64_t serial, void **buffer) {
  // Unguarded: the block, its canary, rounded to the alignment. Guarded: whole pages for the
  // block and its slack, then the guard page.
  const size_t page = GuardedBuffer::PageSize();
  const size_t body = guarded_ ? RoundUp(size == 0 ? 1 : size) : RoundUp(size + kCanarySize);
  const size_t span = guarded_ ? PageRoundUp(body) + page : body;
  const uint64_t offset = Take(span);
  if (offset == ~uint64_t{0}) return EFI_OUT_OF_RESOURCES;
  uint8_t *p = arena_ + offset + (guarded_ ? span - page - body : 0);
  const size_t canary = guarded_ ? body - size : kCanarySize;
  if (guarded_) SetGuard(offset, span);
  UNPOISON(p, size);
  Block block{reinterpret_cast<uint64_t>(p), size, serial, canary, offset, span};
  InsertReusing(live_, spareLive_, live_.lower_bound(block.address), block.address, block);
  held_ += size;
  if (held_ > peak_) peak_ = held_;
  UNPOISON(p + size, canary);
  std::memset(p + size, kCanaryByte, canary);
  POISON(p + size, canary);
  *buffer = p;
  return EFI_SUCCESS;
}

bool SmramPool::CanaryIntact(const Block &b) const {
  uint8_t *end = reinterpret_cast<uint8_t *>(b.address) + b.size;
  UNPOISON(end, b.canary);
  bool intact = true;
  for (size_t i = 0; i < b.canary; i++) intact = intact && end[i] == kCanaryByte;
  POISON(end, b.canary);
  return intact;
}

void SmramPool::RecordCanaryFault(const Block &b) {
  if (!canaryReported_.insert(b.serial).second) return;
  char line[160];
  const bool caller = (b.serial & kCallerSerial) != 0;
  std::snprintf(line, sizeof line,
                "canary damaged after block %#llx (%zu bytes, %s %llu): the driver wrote past its end",
                static_cast<unsigned long long>(b.address), b.size, caller ? "caller's record" : "allocation",
                static_cast<unsigned long long>(b.serial & ~kCallerSerial));
  faults_.emplace_back(line);
}

EFI_STATUS SmramPool::Free(void *buffer) {
  frees_++;
  return Remove(buffer);
}

EFI_STATUS SmramPool::FreeForCaller(void *buffer) { return Remove(buffer); }

EFI_STATUS SmramPool::Remove(void *buffer) {
  auto it = live_.find(reinterpret_cast<uint64_t>(buffer));
  if (it == live_.end()) {
    char line[96];
    std::snprintf(line, sizeof line, "free of %p, which is not a live block", buffer);
    faults_.emplace_back(line);
    return EFI_INVALID_PARAMETER;
  }
  Block block = it->second;
  if (!CanaryIntact(block)) RecordCanaryFault(block);
  spareLive_.push_back(live_.extract(it));
  held_ -= block.size;
  // The guard page stays inaccessible: the driver allocates the same blocks in the same places
  // round after round, and a guard left standing then costs no system call.
  POISON(arena_ + block.spanOffset, block.spanLength);
  Release(block.spanOffset, block.spanLength);
  return EFI_SUCCESS;
}

void SmramPool::SetGuard(uint64_t offset, size_t span) {
  const size_t page = GuardedBuffer::PageSize();
  const uint64_t guard = offset + span - page;
  // Guards of freed blocks that lie in the new block's pages are lifted.
  for (auto it = guardPages_.lower_bound(offset); it != guardPages_.end() && *it < guard;) {
    ProtectPages(arena_ + *it, page, true);
    it = guardPages_.erase(it);
  }
  if (guardPages_.insert(guard).second) ProtectPages(arena_ + guard, page, false);
}

void SmramPool::Release(uint64_t offset, uint64_t length) {
  // Merge with the neighbours so the arena does not fragment over many boots.
  auto next = freeList_.lower_bound(offset);
  if (next != freeList_.end() && offset + length == next->first) {
    length += next->second;
    auto after = std::next(next);
    spareFree_.push_back(freeList_.extract(next));
    next = after;
  }
  if (next != freeList_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      prev->second += length;
      return;
    }
  }
  InsertReusing(freeList_, spareFree_, next, offset, length);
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

#if defined(__clang__)
__attribute__((no_sanitize("address", "coverage")))
#else
__attribute__((no_sanitize("address")))
#endif
std::vector<uint8_t>
SmramPool::Image() const {
  std::vector<uint8_t> image(size_);
  const size_t page = GuardedBuffer::PageSize();
  const volatile uint64_t *words = reinterpret_cast<const volatile uint64_t *>(arena_);
  uint64_t *out = reinterpret_cast<uint64_t *>(image.data());
  // Guard pages are opened for the read: a guard may be lifted later with its bytes unchanged,
  // and an image taken now must still match them then.
  for (uint64_t guard : guardPages_) ProtectPages(arena_ + guard, page, true);
  for (size_t i = 0; i < size_ / 8; i++) out[i] = words[i];
  for (uint64_t guard : guardPages_) ProtectPages(arena_ + guard, page, false);
  return image;
}

#if defined(__clang__)
__attribute__((no_sanitize("address", "coverage")))
#else
__attribute__((no_sanitize("address")))
#endif
bool SmramPool::Matches(const std::vector<uint8_t> &image) const {
  if (image.size() != size_) return false;
  const size_t page = GuardedBuffer::PageSize();
  const volatile uint64_t *words = reinterpret_cast<const volatile uint64_t *>(arena_);
  const uint64_t *want = reinterpret_cast<const uint64_t *>(image.data());
  auto guard = guardPages_.begin();
  for (size_t offset = 0; offset < size_; offset += page) {
    while (guard != guardPages_.end() && *guard < offset) ++guard;
    if (guard != guardPages_.end() && *guard == offset) continue;
    const size_t end = std::min(offset + page, size_) / 8;
    for (size_t i = offset / 8; i < end; i++) {
      if (words[i] != want[i]) return false;
    }
  }
  return true;
}

bool SmramPool::Contains(const void *pointer, size_t length) const {
  uint64_t p = reinterpret_cast<uint64_t>(pointer);
  return p >= Base() && p < Base() + size_ && length <= Base() + size_ - p;
}

}  // namespace orvik::emu

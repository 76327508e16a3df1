/*
 * Maps whole pages plus one inaccessible page and places the buffer so that it ends where that
 * page starts.
 */
#include "emulator/firmware/GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvik::emu {

size_t GuardedBuffer::PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
  const size_t page = PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 100 bytes give a body of 4096, a mapping of
  // 8192 and data at offset 3996. Size 0 gives no body, so data points at the guard page itself.
  const size_t body = (size + page - 1) / page * page;
  mappingSize_ = body + page;
  void *mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::fprintf(stderr, "orvik emulator: cannot map a guarded buffer of %zu bytes\n", size);
    std::abort();
  }
  mapping_ = static_cast<uint8_t *>(mapping);
  ProtectPages(mapping_ + body, page, false);
  data_ = mapping_ + body - size;  // anonymous pages come zeroed
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingSize_); }

void ProtectPages(void *page, size_t length, bool accessible) {
  if (mprotect(page, length, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) != 0) {
    std::fprintf(stderr, "orvik emulator: mprotect of a guard page failed\n");
    std::abort();
  }
}

}  // namespace orvik::emu

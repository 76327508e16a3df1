#include "emulator/GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvik::emu {

size_t GuardedBuffer::PageSize() {
  static const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return Page;
}

GuardedBuffer::GuardedBuffer(size_t Size) : size_(Size) {
  const size_t Page = PageSize();
  const size_t Body = (Size + Page - 1) / Page * Page;
  mappingSize_ = Body + Page;
  void *Mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapping == MAP_FAILED) {
    std::fprintf(stderr, "orvik emulator: cannot map a guarded buffer of %zu bytes\n", Size);
    std::abort();
  }
  mapping_ = static_cast<uint8_t *>(Mapping);
  ProtectPages(mapping_ + Body, Page, false);
  data_ = mapping_ + Body - Size;  // anonymous pages come zeroed
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingSize_); }

void ProtectPages(void *Page, size_t Length, bool Accessible) {
  if (mprotect(Page, Length, Accessible ? PROT_READ | PROT_WRITE : PROT_NONE) != 0) {
    std::fprintf(stderr, "orvik emulator: mprotect of a guard page failed\n");
    std::abort();
  }
}

}  // namespace orvik::emu

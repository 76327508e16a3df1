// Host memory whose last byte sits right below an inaccessible page, so that the first byte
// read or written past the end faults in every build, sanitizers or not.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvik::emu {

class GuardedBuffer {
 public:
  // Size bytes, zeroed. The start is as aligned as Size allows (a record of sizeof(T) bytes
  // starts at a multiple of alignof(T)); aborts when the host refuses the mapping.
  explicit GuardedBuffer(size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  static size_t PageSize();

 private:
  uint8_t *mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Makes Length bytes at Page (page-aligned) inaccessible, or accessible again.
void ProtectPages(void *page, size_t length, bool accessible);

}  // namespace orvik::emu

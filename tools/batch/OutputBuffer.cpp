#include "tools/batch/OutputBuffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace orvik::tool::batch {

namespace {
constexpr size_t kBufferBytes = 1 << 16;
}

OutputBuffer::OutputBuffer(int fd)
    : fd_(fd),
      perRecord_(isatty(fd) == 1),
      data_(static_cast<char *>(std::malloc(kBufferBytes))),
      capacity_(kBufferBytes) {
  if (data_ == nullptr) throw std::bad_alloc();
}

OutputBuffer::OutputBuffer(std::string &sink)
    : fd_(-1),
      sink_(&sink),
      perRecord_(false),
      data_(static_cast<char *>(std::malloc(kBufferBytes))),
      capacity_(kBufferBytes) {
  if (data_ == nullptr) throw std::bad_alloc();
}

OutputBuffer::~OutputBuffer() {
  // Normal paths flush; this only keeps a failing run from losing what it had.
  try {
    Flush();
  } catch (const std::exception &) {
  }
  std::free(data_);
}

char *OutputBuffer::Reserve(size_t bytes) {
  // The pointer returned holds only until the next Reserve, which may flush or move the buffer.
  if (size_ + bytes > capacity_) {
    Flush();
    // Flushing did not help because the request exceeds the whole buffer, so it grows to that size
    // and stays so.
    if (bytes > capacity_) {
      char *bigger = static_cast<char *>(std::realloc(data_, bytes));
      if (bigger == nullptr) throw std::bad_alloc();
      data_ = bigger;
      capacity_ = bytes;
    }
  }
  return data_ + size_;
}

void OutputBuffer::Append(std::string_view text) {
  std::memcpy(Reserve(text.size()), text.data(), text.size());
  size_ += text.size();
}

void OutputBuffer::EndRecord() {
  if (perRecord_) Flush();
}

void OutputBuffer::Flush() {
  if (sink_ != nullptr) {
    sink_->append(data_, size_);
    size_ = 0;
    return;
  }
  size_t done = 0;
  while (done < size_) {
    ssize_t n = write(fd_, data_ + done, size_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      size_ = 0;
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
    }
    done += size_t(n);
  }
  size_ = 0;
}

}  // namespace orvik::tool::batch

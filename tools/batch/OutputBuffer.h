// Records written to a file descriptor through one buffer. To a terminal every record is
// written as it ends; to a pipe, a socket or a file records collect in the buffer, which
// goes out when it is full, when the input is about to wait for more (so `tail -f log |
// orvik-ras translate` shows each record as soon as its line came in), and at the end.
// Every write is checked.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::tool::batch {

class OutputBuffer {
 public:
  explicit OutputBuffer(int fd = 1);
  // Collects into Sink instead (for an output written as one file at the end).
  explicit OutputBuffer(std::string &sink);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer &) = delete;
  OutputBuffer &operator=(const OutputBuffer &) = delete;

  // Room for at least Bytes more; returns where to write them. Commit what was written.
  char *Reserve(size_t bytes);
  void Commit(size_t bytes) { size_ += bytes; }
  void Append(std::string_view text);
  void Append(char c) {
    *Reserve(1) = c;
    size_++;
  }
  // The end of one record: written now to a terminal, else when the buffer is full.
  void EndRecord();
  // Writes everything held. Throws std::runtime_error when the descriptor refuses it.
  void Flush();
  bool PerRecord() const { return perRecord_; }

 private:
  int fd_;
  std::string *sink_ = nullptr;
  bool perRecord_;
  char *data_;
  size_t size_ = 0;
  size_t capacity_;
};

}  // namespace orvik::tool::batch

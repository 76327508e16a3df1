// Lines of a stream (stdin or a file) read in large blocks, without copying: each line is a
// view into the block, valid until the next call. Before a read that would wait for more
// input, the waiting callback runs (the output is flushed then, so a live pipeline sees each
// record as soon as its line arrived).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::tool::batch {

// An input that cannot be opened or read (the tool exits with 2, as for any bad input file).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stream field that may be hex or decimal: the user must say which (exit 2).
class AmbiguousNumber : public InputError {
 public:
  using InputError::InputError;
};

class LineInput {
 public:
  // Reads Fd (not closed here). Name is used in messages ("stdin", a file name).
  LineInput(int fd, std::string name);
  // The next line without its line end (\n or \r\n); false at the end of the stream. A
  // byte-order mark before the first line is dropped. Throws InputError when the stream
  // cannot be read or is gzip-compressed.
  bool Next(std::string_view &line);
  // 1-based number of the line Next returned last.
  uint64_t LineNumber() const { return line_; }
  const std::string &Name() const { return name_; }
  void OnWait(std::function<void()> waiting) { waiting_ = std::move(waiting); }

 private:
  bool Fill();
  void Start();
  bool started_ = false;
  int fd_;
  std::string name_;
  std::vector<char> block_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool mayWait_;
  uint64_t line_ = 0;
  std::function<void()> waiting_;
};

// A file opened for reading, closed with the object; "-" is stdin.
class InputFile {
 public:
  explicit InputFile(const std::string &path);  // throws InputError (missing, a directory, ...)
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  int Fd() const { return fd_; }
  const std::string &Name() const { return name_; }

 private:
  int fd_;
  bool owned_;
  std::string name_;
};

// Lines to skip: blank, or a comment (first non-blank character '#').
bool IsSkippedLine(std::string_view line);
// The Nth (1-based) whitespace-separated field of Line; false when it has fewer fields.
bool FieldOf(std::string_view line, unsigned n, std::string_view &field);
// Line without leading and trailing whitespace.
std::string_view Trimmed(std::string_view line);

}  // namespace orvik::tool::batch

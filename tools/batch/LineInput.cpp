#include "tools/batch/LineInput.h"

#include "emulator/host/HostFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::tool::batch {

namespace {
constexpr size_t kBlockBytes = 1 << 20;
// A record is one short line; a longer one (a device such as /dev/zero) is a bad input.
constexpr size_t kMaxLineBytes = size_t(16) << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

LineInput::LineInput(int fd, std::string name) : fd_(fd), name_(std::move(name)), block_(kBlockBytes) {
  struct stat st {};
  // A regular file never makes a reader wait; pipes, terminals and sockets may.
  mayWait_ = !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

bool LineInput::Fill() {
  if (eof_) return false;
  // Keep the unfinished line at the front; a line longer than the block grows it.
  if (begin_ > 0) {
    std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == block_.size()) {
    if (block_.size() >= kMaxLineBytes) {
      throw emu::HostFileError(emu::HostFileError::Kind::BadInput,
                               name_ + ": line " + std::to_string(line_ + 1) + " is longer than 16 MiB");
    }
    block_.resize(block_.size() * 2);
  }
  if (mayWait_ && waiting_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) waiting_();
  }
  for (;;) {
    ssize_t n = read(fd_, block_.data() + end_, block_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(name_ + ": cannot be read: " + std::strerror(errno));
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += size_t(n);
    return true;
  }
}

void LineInput::Start() {
  started_ = true;
  // Enough bytes to know the start (or the whole first line, when it is shorter).
  while (end_ - begin_ < 3 && std::memchr(block_.data() + begin_, '\n', end_ - begin_) == nullptr && Fill()) {
  }
  const std::string_view head(block_.data() + begin_, end_ - begin_);
  if (head.size() >= 2 && uint8_t(head[0]) == 0x1F && uint8_t(head[1]) == 0x8B)
    throw InputError(name_ + ": compressed input: pipe it through zcat");
  if (head.substr(0, 3) == "\xEF\xBB\xBF") begin_ += 3;
}

bool LineInput::Next(std::string_view &line) {
  if (!started_) Start();
  size_t scanned = begin_;
  for (;;) {
    const char *start = block_.data() + begin_;
    const void *newline = std::memchr(block_.data() + scanned, '\n', end_ - scanned);
    if (newline != nullptr) {
      size_t length = size_t(static_cast<const char *>(newline) - start);
      begin_ += length + 1;
      if (length > 0 && start[length - 1] == '\r') length--;
      line = std::string_view(start, length);
      line_++;
      return true;
    }
    size_t pending = end_ - begin_;
    if (!Fill()) break;
    scanned = begin_ + pending;
  }
  if (begin_ == end_) return false;
  // The last line has no line end.
  size_t length = end_ - begin_;
  const char *start = block_.data() + begin_;
  begin_ = end_;
  if (length > 0 && start[length - 1] == '\r') length--;
  line = std::string_view(start, length);
  line_++;
  return true;
}

InputFile::InputFile(const std::string &path) : fd_(0), owned_(false), name_(path == "-" ? "stdin" : path) {
  if (path == "-") return;
  fd_ = emu::OpenInputDescriptor(path);  // a named pipe without a writer is refused, not waited on
  owned_ = true;
  struct stat info {};
  if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd_);
    throw emu::HostFileError(emu::HostFileError::Kind::BadInput, path + ": is a directory, not a file");
  }
}

InputFile::~InputFile() {
  if (owned_) close(fd_);
}

bool IsSkippedLine(std::string_view line) {
  for (char c : line) {
    if (IsBlank(c)) continue;
    return c == '#';
  }
  return true;
}

bool FieldOf(std::string_view line, unsigned n, std::string_view &field) {
  size_t i = 0;
  for (unsigned k = 1;; k++) {
    while (i < line.size() && IsBlank(line[i])) i++;
    if (i == line.size()) return false;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) i++;
    if (k == n) {
      field = line.substr(start, i - start);
      return true;
    }
  }
}

std::string_view Trimmed(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && IsBlank(line[b])) b++;
  while (e > b && IsBlank(line[e - 1])) e--;
  return line.substr(b, e - b);
}

}  // namespace orvik::tool::batch

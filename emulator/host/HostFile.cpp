/*
 * Reads whole inputs under a size cap and writes outputs, throwing HostFileError with the path and
 * reason on failure. A regular file is replaced by writing a temporary beside it, flushing that
 * and renaming it over the target, so a failed write leaves the old content; devices, pipes and
 * "-" are written directly. Standard output can also go through a buffer that keeps its first
 * write error: UseCheckedStandardOutput installs it before the output, and FinishStandardOutput
 * comes last because it closes the descriptor.
 */
#include "emulator/host/HostFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::emu {

namespace {

constexpr int kPipeFirstDataMs = 5000;
// Devices and pipes have no size to check first, so they are read with a tighter cap.
constexpr size_t kStreamInputLimit = size_t(256) << 20;

// Reads errno at the moment of the call, so no other system call may come between the failure and
// this.
std::string Why() { return std::strerror(errno); }

[[noreturn]] void BadInput(const std::string &path, const std::string &what) {
  throw HostFileError(HostFileError::Kind::BadInput,
                      (path == "-" ? std::string("standard input") : path) + ": " + what);
}

[[noreturn]] void WriteFailed(const std::string &path, const std::string &what) {
  throw HostFileError(HostFileError::Kind::WriteFailed,
                      (path == "-" ? std::string("standard output") : path) + ": " + what);
}

// Uses the largest unit that divides exactly: 268435456 gives "256 MiB", one byte more is given in
// bytes.
std::string Limit(size_t bytes) {
  if (bytes % (size_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Owns one descriptor and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  void Release() { fd_ = -1; }
  // Closes now; false (errno set) when the close reported a failed write.
  bool Close() {
    int fd = fd_;
    // Cleared even if the close fails, so the destructor does not close a number that may already
    // belong to another file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads until end of file, refusing more than MaxBytes.
std::vector<uint8_t> ReadCapped(int fd, const std::string &path, size_t maxBytes, size_t expected) {
  std::vector<uint8_t> data;
  // Just a hint; the loop reads to the end of file whatever size was expected.
  data.reserve(expected);
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UnreadableInput(path, errno);
    if (n == 0) return data;
    // Tested before the insert, so the result stays within the cap even when a file grows after
    // its size was checked.
    if (data.size() + size_t(n) > maxBytes)
      BadInput(path, "gives more than the " + Limit(maxBytes) + " the tool reads");
    data.insert(data.end(), chunk, chunk + n);
  }
}

// write may take just part of the data, so the loop goes on from where it stopped. On false, errno
// holds the reason.
bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, and the message needs a reason.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

unsigned NewFileMode() {
  // umask can be read only by setting it, so the old mask is put back at once. A mask of 022 gives
  // mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~unsigned(mask);
}

}  // namespace

HostFileError UnreadableInput(const std::string &path, const std::string &reason) {
  return HostFileError(HostFileError::Kind::BadInput,
                       (path == "-" ? std::string("standard input") : path) + ": cannot be read: " + reason);
}

HostFileError UnreadableInput(const std::string &path, int error) {
  // Borrows the other overload's wording, then sets the kind by the error number.
  HostFileError e = UnreadableInput(path, std::string(std::strerror(error)));
  return HostFileError(ReadFailureKind(error), e.what());
}

// Separates a host that is short of descriptors, memory or space from an input that is itself at
// fault.
HostFileError::Kind ReadFailureKind(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case ENOBUFS: return HostFileError::Kind::OutOfResources;
    default: return HostFileError::Kind::BadInput;
  }
}

// lstat does not follow links, so a dangling symbolic link counts as there.
bool PathIsThere(const std::string &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The caller owns the returned descriptor and has to close it.
int OpenInputDescriptor(const std::string &path) {
  // Non-blocking, so a named pipe nobody writes to cannot hang the open.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw UnreadableInput(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw UnreadableInput(path, errno);
  // A non-blocking read from a pipe without a writer reports end of file, which would pass for
  // empty input, so wait for data first.
  if (S_ISFIFO(info.st_mode)) {
    struct pollfd wait {
      fd.get(), POLLIN, 0
    };
    int ready;
    do {
      ready = ::poll(&wait, 1, kPipeFirstDataMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) throw UnreadableInput(path, errno);
    if (ready == 0)
      BadInput(path, "is a pipe that gave nothing within " + std::to_string(kPipeFirstDataMs / 1000) + " s");
  }
  // Back to blocking: ReadCapped would otherwise take a pause in a pipe's data (EAGAIN) for a read
  // error.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  int open = fd.get();
  // Without this the destructor would close the descriptor being returned.
  fd.Release();
  return open;
}

// Write permission as its mode shows it, so a file made read-only stays unchanged even for root.
bool Writable(const std::string &path, const struct stat &info) {
  return (info.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::vector<uint8_t> ReadInputFile(const std::string &path, size_t maxBytes) {
  if (path == "-") return ReadCapped(STDIN_FILENO, path, std::min(maxBytes, kStreamInputLimit), 0);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw UnreadableInput(path, errno);
  if (S_ISDIR(info.st_mode)) BadInput(path, "is a directory, not a file");
  // Refuses a large file before reading it. Sizes of devices and pipes say nothing, so those rely
  // on the cap in ReadCapped.
  if (S_ISREG(info.st_mode) && uint64_t(info.st_size) > maxBytes) {
    BadInput(path,
             "is " + std::to_string(info.st_size) + " bytes, more than the " + Limit(maxBytes) + " the tool reads");
  }
  Descriptor fd(OpenInputDescriptor(path));
  if (!S_ISREG(info.st_mode)) return ReadCapped(fd.get(), path, std::min(maxBytes, kStreamInputLimit), 0);
  return ReadCapped(fd.get(), path, maxBytes, size_t(info.st_size));
}

std::string ReadInputText(const std::string &path, size_t maxBytes) {
  std::vector<uint8_t> bytes = ReadInputFile(path, maxBytes);
  return std::string(bytes.begin(), bytes.end());
}

// Follows the links by hand so that the later rename replaces the file at the end of the chain,
// not a link. That file need not exist yet.
std::string ResolveSymlinks(const std::string &path) {
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; hop++) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // Up to 40 links are followed; a path that is still a link after that is refused.
    if (hop == kMaxLinks) break;
    // Some file systems report a size of 0 for a link, hence the fallback.
    std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : 4096) + 1);
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (n < 0) return current;
    std::string next(target.data(), size_t(n));
    // A relative target counts from the link's own folder: /a/b/link to ../c becomes /a/b/../c.
    if (next.empty() || next[0] != '/') {
      size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  // Replacing the last link with a regular file would break the chain the user made.
  WriteFailed(path, "is a loop of symbolic links (or more than " + std::to_string(kMaxLinks) +
                        " in a chain); it is left as it is");
}

// Beside the target means on the same file system as a rule, which rename needs. The caller must
// rename or remove the returned file.
std::string WriteTemporaryBeside(const std::string &target, std::string_view data, unsigned mode) {
  std::string temp = target + ".tmp-XXXXXX";
  Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) WriteFailed(target, "cannot create a temporary file beside it: " + Why());
  auto fail = [&](const std::string &what) {
    // Built before the unlink, which may change errno.
    std::string reason = what + ": " + Why();
    ::unlink(temp.c_str());
    WriteFailed(target, reason);
  };
  // mkostemp creates the file for its owner alone, so the wanted mode is set explicitly.
  if (::fchmod(fd.get(), mode) != 0) fail("cannot set the mode of the temporary file");
  if (!WriteAll(fd.get(), data.data(), data.size())) fail("cannot be written");
  // Flushed before the caller's rename, so that a crash does not leave the final name on data that
  // never reached the disk.
  if (::fsync(fd.get()) != 0) fail("cannot be flushed to disk");
  if (!fd.Close()) fail("cannot be written");
  return temp;
}

void WriteOutputFile(const std::string &path, std::string_view data) {
  if (path == "-") {
    // Text already buffered in std::cout has to come out before the data written straight to the
    // descriptor.
    std::cout.flush();
    if (!WriteAll(STDOUT_FILENO, data.data(), data.size())) WriteFailed(path, "cannot be written: " + Why());
    return;
  }
  const std::string target = ResolveSymlinks(path);
  struct stat info {};
  bool exists = ::stat(target.c_str(), &info) == 0;
  // ENOENT alone means a new file; other errors leave it unknown what is there.
  if (!exists && errno != ENOENT) WriteFailed(path, "cannot be written: " + Why());
  if (exists && S_ISDIR(info.st_mode)) WriteFailed(path, "is a directory");
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe: written in place, never replaced by a regular file.
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) WriteFailed(path, "cannot be opened for writing: " + Why());
    if (!WriteAll(fd.get(), data.data(), data.size())) WriteFailed(path, "cannot be written: " + Why());
    if (!fd.Close()) WriteFailed(path, "cannot be written: " + Why());
    return;
  }
  if (exists && !Writable(target, info)) WriteFailed(path, "is read-only; it is left as it is");
  // A replaced file keeps its permission bits, while a new one gets 0666 less the umask.
  const std::string temp = WriteTemporaryBeside(target, data, exists ? unsigned(info.st_mode & 07777) : NewFileMode());
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string reason = Why();
    ::unlink(temp.c_str());
    WriteFailed(path, "cannot be replaced: " + reason);
  }
}

void WriteOutputFile(const std::string &path, const std::vector<uint8_t> &data) {
  WriteOutputFile(path, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

namespace {

// std::cout's buffer: writes with write(2) and keeps the first error, so the reason a write to
// standard output failed (a full disk) reaches the message.
class CheckedOutputBuffer : public std::streambuf {
 public:
  int error = 0;

 protected:
  int overflow(int c) override {
    // An eof argument carries no character and just asks for a flush.
    if (c == traits_type::eof()) return sync() == 0 ? 0 : traits_type::eof();
    // No buffer is set at first, so both pointers are null and the first character comes here too;
    // sync then sets the buffer up.
    if (pptr() == epptr() && sync() != 0) return traits_type::eof();
    *pptr() = char(c);
    pbump(1);
    return c;
  }
  int sync() override {
    // Taken before setp resets the pointers; the bytes themselves stay in buffer_ for the write.
    const size_t pending = size_t(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    // After one failure further output is dropped, so error keeps the first cause.
    if (error != 0) return -1;
    if (!WriteAll(STDOUT_FILENO, buffer_, pending)) {
      error = errno;
      return -1;
    }
    return 0;
  }

 private:
  char buffer_[65536];
};

CheckedOutputBuffer *gOutput = nullptr;

}  // namespace

// With SIGXFSZ ignored, a write past the file size limit fails with an error that can be reported
// instead of ending the process.
void UseCheckedStandardOutput() {
  if (gOutput != nullptr) return;
  ::signal(SIGXFSZ, SIG_IGN);
  // Flushes the old buffer before the switch, so that earlier text keeps its place.
  std::cout.flush();
  // Never freed: std::cout is flushed once more after every static object is gone.
  gOutput = new CheckedOutputBuffer;
  std::cout.rdbuf(gOutput);
}

// Flushes std::cout, then stdio's own buffer, then closes the descriptor, and reports a failure of
// any step. A descriptor that was already closed (EBADF) is no failure.
bool FinishStandardOutput(std::string &error) {
  errno = 0;
  std::cout.flush();
  bool ok = !std::cout.fail() && (gOutput == nullptr || gOutput->error == 0);
  // The buffer's saved error comes first, because errno may have changed since that write.
  int saved = gOutput != nullptr && gOutput->error != 0 ? gOutput->error : errno;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    ok = false;
    saved = errno;
  }
  // The close is where some file systems report a failed write.
  if (ok && ::close(STDOUT_FILENO) != 0 && errno != EBADF) {
    ok = false;
    saved = errno;
  }
  if (!ok)
    error = std::string("standard output cannot be written: ") + (saved != 0 ? std::strerror(saved) : "a write failed");
  return ok;
}

}  // namespace orvik::emu

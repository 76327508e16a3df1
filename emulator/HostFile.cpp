#include "emulator/HostFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::emu {

namespace {

constexpr int kPipeFirstDataMs = 5000;
// Devices and pipes have no size to check first, so they are read with a tighter cap.
constexpr size_t kStreamInputLimit = size_t(256) << 20;

std::string Why() { return std::strerror(errno); }

[[noreturn]] void BadInput(const std::string &Path, const std::string &What) {
  throw HostFileError(HostFileError::Kind::BadInput, (Path == "-" ? std::string("standard input") : Path) + ": " + What);
}

[[noreturn]] void WriteFailed(const std::string &Path, const std::string &What) {
  throw HostFileError(HostFileError::Kind::WriteFailed, (Path == "-" ? std::string("standard output") : Path) + ": " + What);
}

std::string Limit(size_t Bytes) {
  if (Bytes % (size_t(1) << 30) == 0) return std::to_string(Bytes >> 30) + " GiB";
  if (Bytes % (size_t(1) << 20) == 0) return std::to_string(Bytes >> 20) + " MiB";
  return std::to_string(Bytes) + " bytes";
}

class Descriptor {
 public:
  explicit Descriptor(int Fd) : fd_(Fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reported a failed write.
  bool Close() {
    int Fd = fd_;
    fd_ = -1;
    return ::close(Fd) == 0;
  }

 private:
  int fd_;
};

// Reads until end of file, refusing more than MaxBytes.
std::vector<uint8_t> ReadCapped(int Fd, const std::string &Path, size_t MaxBytes, size_t Expected) {
  std::vector<uint8_t> Data;
  Data.reserve(Expected);
  uint8_t Chunk[65536];
  for (;;) {
    ssize_t N = ::read(Fd, Chunk, sizeof Chunk);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) BadInput(Path, "cannot be read: " + Why());
    if (N == 0) return Data;
    if (Data.size() + size_t(N) > MaxBytes) BadInput(Path, "gives more than the " + Limit(MaxBytes) + " the tool reads");
    Data.insert(Data.end(), Chunk, Chunk + N);
  }
}

bool WriteAll(int Fd, const char *Data, size_t Size) {
  while (Size > 0) {
    ssize_t N = ::write(Fd, Data, Size);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (N == 0) errno = ENOSPC;
      return false;
    }
    Data += N;
    Size -= size_t(N);
  }
  return true;
}

unsigned NewFileMode() {
  mode_t Mask = ::umask(0);
  ::umask(Mask);
  return 0666u & ~unsigned(Mask);
}

}  // namespace

// Write permission as its mode shows it, so a file made read-only stays unchanged even for root.
bool Writable(const std::string &Path, const struct stat &Info) {
  return (Info.st_mode & 0222) != 0 && ::access(Path.c_str(), W_OK) == 0;
}

std::vector<uint8_t> ReadInputFile(const std::string &Path, size_t MaxBytes) {
  if (Path == "-") return ReadCapped(STDIN_FILENO, Path, std::min(MaxBytes, kStreamInputLimit), 0);
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) BadInput(Path, "cannot be read: " + Why());
  if (S_ISDIR(Info.st_mode)) BadInput(Path, "is a directory, not a file");
  if (S_ISREG(Info.st_mode) && uint64_t(Info.st_size) > MaxBytes) {
    BadInput(Path, "is " + std::to_string(Info.st_size) + " bytes, more than the " + Limit(MaxBytes) + " the tool reads");
  }
  // Non-blocking, so a named pipe nobody writes to cannot hang the open.
  Descriptor Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (Fd.get() < 0) BadInput(Path, "cannot be read: " + Why());
  if (S_ISFIFO(Info.st_mode)) {
    struct pollfd Wait {Fd.get(), POLLIN, 0};
    int Ready = ::poll(&Wait, 1, kPipeFirstDataMs);
    if (Ready == 0) BadInput(Path, "is a pipe that gave nothing within " + std::to_string(kPipeFirstDataMs / 1000) + " s");
  }
  int Flags = ::fcntl(Fd.get(), F_GETFL);
  ::fcntl(Fd.get(), F_SETFL, Flags & ~O_NONBLOCK);
  if (!S_ISREG(Info.st_mode)) return ReadCapped(Fd.get(), Path, std::min(MaxBytes, kStreamInputLimit), 0);
  return ReadCapped(Fd.get(), Path, MaxBytes, size_t(Info.st_size));
}

std::string ReadInputText(const std::string &Path, size_t MaxBytes) {
  std::vector<uint8_t> Bytes = ReadInputFile(Path, MaxBytes);
  return std::string(Bytes.begin(), Bytes.end());
}

std::string ResolveSymlinks(const std::string &Path) {
  std::string Current = Path;
  for (int Hop = 0; Hop < 40; Hop++) {
    struct stat Info {};
    if (::lstat(Current.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return Current;
    std::vector<char> Target(size_t(Info.st_size > 0 ? Info.st_size : 4096) + 1);
    ssize_t N = ::readlink(Current.c_str(), Target.data(), Target.size() - 1);
    if (N < 0) return Current;
    std::string Next(Target.data(), size_t(N));
    if (Next.empty() || Next[0] != '/') {
      size_t Slash = Current.rfind('/');
      if (Slash != std::string::npos) Next = Current.substr(0, Slash + 1) + Next;
    }
    Current = Next;
  }
  return Current;
}

std::string WriteTemporaryBeside(const std::string &Target, std::string_view Data, unsigned Mode) {
  std::string Temp = Target + ".tmp-XXXXXX";
  Descriptor Fd(::mkostemp(Temp.data(), O_CLOEXEC));
  if (Fd.get() < 0) WriteFailed(Target, "cannot create a temporary file beside it: " + Why());
  auto Fail = [&](const std::string &What) {
    std::string Reason = What + ": " + Why();
    ::unlink(Temp.c_str());
    WriteFailed(Target, Reason);
  };
  if (::fchmod(Fd.get(), Mode) != 0) Fail("cannot set the mode of the temporary file");
  if (!WriteAll(Fd.get(), Data.data(), Data.size())) Fail("cannot be written");
  if (::fsync(Fd.get()) != 0) Fail("cannot be flushed to disk");
  if (!Fd.Close()) Fail("cannot be written");
  return Temp;
}

void WriteOutputFile(const std::string &Path, std::string_view Data) {
  if (Path == "-") {
    std::cout.flush();
    if (!WriteAll(STDOUT_FILENO, Data.data(), Data.size())) WriteFailed(Path, "cannot be written: " + Why());
    return;
  }
  const std::string Target = ResolveSymlinks(Path);
  struct stat Info {};
  bool Exists = ::stat(Target.c_str(), &Info) == 0;
  if (Exists && S_ISDIR(Info.st_mode)) WriteFailed(Path, "is a directory");
  if (Exists && !S_ISREG(Info.st_mode)) {
    // A device or a pipe: written in place, never replaced by a regular file.
    Descriptor Fd(::open(Target.c_str(), O_WRONLY | O_CLOEXEC));
    if (Fd.get() < 0) WriteFailed(Path, "cannot be opened for writing: " + Why());
    if (!WriteAll(Fd.get(), Data.data(), Data.size())) WriteFailed(Path, "cannot be written: " + Why());
    if (!Fd.Close()) WriteFailed(Path, "cannot be written: " + Why());
    return;
  }
  if (Exists && !Writable(Target, Info)) WriteFailed(Path, "is read-only; it is left as it is");
  const std::string Temp = WriteTemporaryBeside(Target, Data, Exists ? unsigned(Info.st_mode & 07777) : NewFileMode());
  if (::rename(Temp.c_str(), Target.c_str()) != 0) {
    std::string Reason = Why();
    ::unlink(Temp.c_str());
    WriteFailed(Path, "cannot be replaced: " + Reason);
  }
}

void WriteOutputFile(const std::string &Path, const std::vector<uint8_t> &Data) {
  WriteOutputFile(Path, std::string_view(reinterpret_cast<const char *>(Data.data()), Data.size()));
}

namespace {

// std::cout's buffer: writes with write(2) and keeps the first error, so the reason a write to
// standard output failed (a full disk) reaches the message.
class CheckedOutputBuffer : public std::streambuf {
 public:
  int error = 0;

 protected:
  int overflow(int C) override {
    if (C == traits_type::eof()) return sync() == 0 ? 0 : traits_type::eof();
    if (pptr() == epptr() && sync() != 0) return traits_type::eof();
    *pptr() = char(C);
    pbump(1);
    return C;
  }
  int sync() override {
    const size_t Pending = size_t(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    if (error != 0) return -1;
    if (!WriteAll(STDOUT_FILENO, buffer_, Pending)) {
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

void UseCheckedStandardOutput() {
  // A second call keeps the installed buffer and its recorded error.
  if (gOutput != nullptr) return;
  std::cout.flush();
  // Never freed: std::cout is flushed once more after every static object is gone.
  gOutput = new CheckedOutputBuffer;
  std::cout.rdbuf(gOutput);
}

bool FinishStandardOutput(std::string &Error) {
  errno = 0;
  std::cout.flush();
  bool Ok = !std::cout.fail() && (gOutput == nullptr || gOutput->error == 0);
  int Saved = gOutput != nullptr && gOutput->error != 0 ? gOutput->error : errno;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Ok = false;
    Saved = errno;
  }
  // The close is where some file systems report a failed write.
  if (Ok && ::close(STDOUT_FILENO) != 0 && errno != EBADF) {
    Ok = false;
    Saved = errno;
  }
  if (!Ok) Error = std::string("standard output cannot be written: ") + (Saved != 0 ? std::strerror(Saved) : "a write failed");
  return Ok;
}

}  // namespace orvik::emu

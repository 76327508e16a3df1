#include "tools/TraceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "emulator/Emulator.h"
#include "emulator/TraceJson.h"
#include "emulator/host/HostFile.h"

namespace orvik::tool {

namespace {

class TraceFile {
 public:
  explicit TraceFile(const std::string &path) : path_(path) {
    if (path == "-") {
      file_ = stdout;
      return;
    }
    const std::string target = emu::ResolveSymlinks(path);
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) Fail("is a directory");
    if (exists && !S_ISREG(info.st_mode)) {
      file_ = std::fopen(target.c_str(), "w");
      if (file_ == nullptr) Fail(std::string("cannot be opened for writing: ") + std::strerror(errno));
      return;
    }
    if (exists && !emu::Writable(target, info)) Fail("is read-only; it is left as it is");
    target_ = target;
    temp_ = emu::WriteTemporaryBeside(target, "", exists ? unsigned(info.st_mode & 07777) : NewMode());
    file_ = std::fopen(temp_.c_str(), "a");
    if (file_ == nullptr) {
      const std::string why = std::strerror(errno);
      ::unlink(temp_.c_str());
      Fail("cannot be written: " + why);
    }
  }
  ~TraceFile() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  void Line(const std::string &text) {
    if (error_ != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF)
      error_ = errno ? errno : EIO;
  }

  // "" when the file is complete and in place.
  std::string Finish() {
    if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
    if (file_ == stdout) return error_ == 0 ? "" : Message(std::strerror(error_));
    if (temp_.empty()) {
      const int closed = std::fclose(file_);
      file_ = nullptr;
      if (closed != 0 && error_ == 0) error_ = errno;
      return error_ == 0 ? "" : Message(std::strerror(error_));
    }
    if (error_ == 0 && ::fsync(fileno(file_)) != 0) error_ = errno;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0 && error_ == 0) error_ = errno;
    if (error_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      return Message("cannot be replaced: " + why);
    }
    if (error_ != 0) return Message(std::strerror(error_));
    temp_.clear();
    return "";
  }

 private:
  static unsigned NewMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~unsigned(mask);
  }
  std::string Message(const std::string &why) const { return path_ + ": the trace cannot be written: " + why; }
  [[noreturn]] void Fail(const std::string &why) const {
    throw emu::HostFileError(emu::HostFileError::Kind::WriteFailed, path_ + ": " + why);
  }

  std::string path_, target_, temp_;
  FILE *file_ = nullptr;
  int error_ = 0;
};

std::vector<std::unique_ptr<TraceFile>> &Files() {
  static std::vector<std::unique_ptr<TraceFile>> files;
  return files;
}

}  // namespace

void EnsureRunTrace() {
  if (emu::DefaultTrace() == nullptr) emu::SetDefaultTrace(std::make_shared<emu::AccessTrace>());
}

void StartTraceFile(const std::string &path) {
  auto file = std::make_unique<TraceFile>(path);
  TraceFile *writer = file.get();
  Files().push_back(std::move(file));
  EnsureRunTrace();
  emu::DefaultTrace()->AddSink([writer](const emu::TraceEvent &e) { writer->Line(emu::TraceEventLine(e)); });
}

std::vector<std::string> FinishTraceFiles() {
  std::vector<std::string> problems;
  for (auto &file : Files()) {
    std::string problem = file->Finish();
    if (!problem.empty()) problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace orvik::tool

#include "emulator/NvramFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emulator/HostFile.h"

namespace orvik::emu {

namespace {

// Reads errno, so it must run before any other call that could change it.
std::string Why() { return std::strerror(errno); }

[[noreturn]] void Fail(const std::string &Path, const std::string &What) {
  throw HostFileError(HostFileError::Kind::WriteFailed, Path + ": " + What);
}

std::string FolderOf(const std::string &Path) {
  std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  return Folder.empty() ? std::string(".") : Folder.string();
}

bool SameInode(int Fd, const std::string &Path) {
  struct stat Open {}, Named {};
  return ::fstat(Fd, &Open) == 0 && ::stat(Path.c_str(), &Named) == 0 && Open.st_dev == Named.st_dev &&
         Open.st_ino == Named.st_ino;
}

}  // namespace

NvramFile::NvramFile(const std::string &Path, std::string_view EmptyImage, bool Wait)
    : path_(Path), target_(ResolveSymlinks(Path)), emptyImage_(EmptyImage) {
  struct stat Info {};
  const bool Exists = ::stat(target_.c_str(), &Info) == 0;
  if (!Exists && errno != ENOENT) Fail(path_, "cannot be opened: " + Why());
  if (Exists) {
    if (!S_ISREG(Info.st_mode)) Fail(path_, "is not a regular file, so it cannot hold the variable image");
    if (!Writable(target_, Info)) Fail(path_, "is read-only; the variable image cannot be saved, so nothing runs");
  }
  if (::access(FolderOf(target_).c_str(), W_OK) != 0) {
    Fail(path_, "its folder " + FolderOf(target_) + " is not writable (" + Why() + "); the variable image cannot be replaced");
  }
  if (!Exists) {
    // An empty file is an empty store, so a run that finds it before the creator wrote the
    // first image reads it as such.
    int Fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (Fd < 0) Fail(path_, "cannot be created: " + Why());
    ::close(Fd);
  }
  Lock(Wait);
  RemoveStaleTemporaries();
}

NvramFile::~NvramFile() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

void NvramFile::Lock(bool Wait) {
  for (;;) {
    int Fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) Fail(path_, "cannot be opened: " + Why());
    if (::flock(Fd, LOCK_EX | (Wait ? 0 : LOCK_NB)) != 0) {
      int Error = errno;
      ::close(Fd);
      if (Error == EWOULDBLOCK) Fail(path_, "in use by another run");
      if (Error == EINTR) continue;
      errno = Error;
      Fail(path_, "cannot be locked: " + Why());
    }
    // The holder may have replaced the file while this run waited: lock the one now in place.
    struct stat Info {};
    if (SameInode(Fd, target_) && ::fstat(Fd, &Info) == 0) {
      mode_ = Info.st_mode & 07777;
      lockFd_ = Fd;
      return;
    }
    ::close(Fd);
  }
}

void NvramFile::RemoveStaleTemporaries() const {
  // Only the lock holder writes temporaries of this file, so any left are from a killed run.
  const std::filesystem::path Target(target_);
  const std::string Base = Target.filename().string();
  std::error_code Error;
  for (const auto &Entry : std::filesystem::directory_iterator(FolderOf(target_), Error)) {
    const std::string Name = Entry.path().filename().string();
    const bool Fixed = Name == Base + ".tmp";
    const bool Unique = Name.size() == Base.size() + 11 && Name.compare(0, Base.size() + 5, Base + ".tmp-") == 0;
    if (Fixed || Unique) std::filesystem::remove(Entry.path(), Error);
  }
}

std::vector<uint8_t> NvramFile::Read() const {
  std::vector<uint8_t> Bytes = ReadInputFile(target_, kMaxImageBytes);
  if (Bytes.empty()) Bytes.assign(emptyImage_.begin(), emptyImage_.end());
  return Bytes;
}

void NvramFile::Replace(std::string_view Image, void (*Hook)(const std::string &TempPath)) {
  const std::string Temp = WriteTemporaryBeside(target_, Image, mode_);
  int NewFd = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (NewFd < 0 || ::flock(NewFd, LOCK_EX) != 0) {
    std::string Reason = Why();
    if (NewFd >= 0) ::close(NewFd);
    ::unlink(Temp.c_str());
    Fail(path_, "cannot lock the new variable image: " + Reason);
  }
  if (Hook != nullptr) Hook(Temp);
  if (::rename(Temp.c_str(), target_.c_str()) != 0) {
    std::string Reason = Why();
    ::close(NewFd);
    ::unlink(Temp.c_str());
    Fail(path_, "cannot be replaced: " + Reason);
  }
  ::close(lockFd_);
  lockFd_ = NewFd;
}

}  // namespace orvik::emu

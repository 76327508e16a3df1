/*
 * Keeps a variable image in one file that a run holds locked for as long as the object lives. The
 * constructor checks that the file can be replaced, creates it when missing, takes the lock and
 * then clears leftover temporaries. Read loads the content, and Replace renames a new file into
 * place and moves the lock over to it. A lock belongs to an inode and not to a path, so Lock and
 * Replace both take care that the descriptor held is the file the path names.
 */
#include "emulator/firmware/NvramFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emulator/host/HostFile.h"

namespace orvik::emu {

namespace {

std::string Why() { return std::strerror(errno); }

[[noreturn]] void Fail(const std::string &path, const std::string &what) {
  throw HostFileError(HostFileError::Kind::WriteFailed, path + ": " + what);
}

std::string FolderOf(const std::string &path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Compares device and inode number, so it turns false once the path has been renamed over or
// removed since the descriptor was opened.
bool SameInode(int fd, const std::string &path) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void (*gWaitNotice)(const std::string &path) = nullptr;
constexpr int kWaitNoticeMs = 500, kWaitPollMs = 20;

// Takes the lock of Fd, polling so a wait of half a second can be told once (Waited counts
// across the files of one run's wait); errno on failure.
bool TakeLock(int fd, bool wait, const std::string &path, int &waited) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // A signal interrupted the call, which says nothing about the lock, so it is retried at once
    // and not counted as waiting.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || !wait) return false;
    ::usleep(kWaitPollMs * 1000);
    waited += kWaitPollMs;
    // Equality makes the notice fire once: 25 polls of 20 ms reach exactly 500 and later counts
    // pass it. The notice time must stay a multiple of the poll time.
    if (waited == kWaitNoticeMs && gWaitNotice != nullptr) gWaitNotice(path);
  }
}

}  // namespace

void NvramFile::SetWaitNotice(void (*notice)(const std::string &path)) { gWaitNotice = notice; }

NvramFile::NvramFile(const std::string &path, std::string_view emptyImage, bool wait)
    : path_(path), target_(ResolveSymlinks(path)), emptyImage_(emptyImage) {
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) Fail(path_, "cannot be opened: " + Why());
  if (exists) {
    if (!S_ISREG(info.st_mode)) Fail(path_, "is not a regular file, so it cannot hold the variable image");
    if (!Writable(target_, info)) Fail(path_, "is read-only; the variable image cannot be saved, so nothing runs");
  }
  // A rename changes the folder's entries, so write permission on the file alone would not be
  // enough.
  if (::access(FolderOf(target_).c_str(), W_OK) != 0) {
    Fail(path_,
         "its folder " + FolderOf(target_) + " is not writable (" + Why() + "); the variable image cannot be replaced");
  }
  // The open below uses neither O_EXCL nor O_TRUNC, so if another run creates the file after the
  // stat above, its content is kept.
  if (!exists) {
    // An empty file is an empty store, so a run that finds it before the creator wrote the
    // first image reads it as such.
    int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) Fail(path_, "cannot be created: " + Why());
    ::close(fd);
  }
  Lock(wait);
  RemoveStaleTemporaries();
}

NvramFile::~NvramFile() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

void NvramFile::Lock(bool wait) {
  int waited = 0;
  for (;;) {
    int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(path_, "cannot be opened: " + Why());
    if (!TakeLock(fd, wait, path_, waited)) {
      // Kept because close may overwrite errno, which the two messages below depend on.
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) Fail(path_, "in use by another run");
      errno = error;
      Fail(path_, "cannot be locked: " + Why());
    }
    // The holder may have replaced the file while this run waited: lock the one now in place.
    struct stat info {};
    if (SameInode(fd, target_) && ::fstat(fd, &info) == 0) {
      // Permission bits of the file actually locked; Replace passes them on for the new file.
      mode_ = info.st_mode & 07777;
      lockFd_ = fd;
      return;
    }
    ::close(fd);
  }
}

void NvramFile::RemoveStaleTemporaries() const {
  // Only the lock holder writes temporaries of this file, so any left are from a killed run.
  const std::filesystem::path target(target_);
  const std::string base = target.filename().string();
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(FolderOf(target_), error)) {
    const std::string name = entry.path().filename().string();
    const bool fixed = name == base + ".tmp";
    // The suffix is ".tmp-" plus six more characters, 11 in all: for "vars" the name
    // "vars.tmp-Ab12Cd" has 4 + 11 = 15 and matches. Other lengths are left alone.
    const bool unique = name.size() == base.size() + 11 && name.compare(0, base.size() + 5, base + ".tmp-") == 0;
    if (fixed || unique) std::filesystem::remove(entry.path(), error);
  }
}

std::vector<uint8_t> NvramFile::Read(size_t maxBytes) const {
  struct stat info {};
  // Checked before loading, so an oversized file is refused with advice instead of being read into
  // memory.
  if (::stat(target_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) > maxBytes) {
    throw HostFileError(
        HostFileError::Kind::BadInput,
        path_ + ": is " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(kMaxImageBytes) +
            " bytes (256 MiB) a variable file may hold; `orvik-ras nvram list --nvram " + path_ +
            "` shows the variables' sizes and `orvik-ras nvram delete NAME --nvram " + path_ + "` removes one");
  }
  std::vector<uint8_t> bytes = ReadInputFile(target_, maxBytes);
  if (bytes.empty()) bytes.assign(emptyImage_.begin(), emptyImage_.end());
  return bytes;
}

void NvramFile::Replace(std::string_view image, void (*hook)(const std::string &tempPath)) {
  if (image.size() > kMaxImageBytes) {
    Fail(path_, "the variable image would be " + std::to_string(image.size()) + " bytes, more than the " +
                    std::to_string(kMaxImageBytes) +
                    " bytes (256 MiB) a variable file may hold, so no run could read it back; the file is unchanged");
  }
  const std::string temp = WriteTemporaryBeside(target_, image, mode_);
  int newFd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  // Locking after the rename would leave a gap in which another run could open the new file and
  // lock it first.
  if (newFd < 0 || ::flock(newFd, LOCK_EX) != 0) {
    std::string reason = Why();
    if (newFd >= 0) ::close(newFd);
    ::unlink(temp.c_str());
    Fail(path_, "cannot lock the new variable image: " + reason);
  }
  if (hook != nullptr) hook(temp);
  if (::rename(temp.c_str(), target_.c_str()) != 0) {
    std::string reason = Why();
    ::close(newFd);
    ::unlink(temp.c_str());
    Fail(path_, "cannot be replaced: " + reason);
  }
  ::close(lockFd_);
  // The old lock is held until the rename is done. Released earlier, it would let a waiting run
  // lock the old inode while the path still named it, and SameInode would accept it.
  lockFd_ = newFd;
}

}  // namespace orvik::emu

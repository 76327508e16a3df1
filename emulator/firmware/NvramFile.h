// The variable file (--nvram): one complete variable image on disk at every moment, held under
// an exclusive lock by one run at a time (a session's machines share one NvramFile across reboots).
//
// The lock is an flock() on the file itself. Each replacement renames a new inode over the
// path, so the holder locks the new file before the rename and a run that was waiting on the
// old inode sees that the path moved on and waits again on the new one.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvik::emu {

class NvramFile {
 public:
  // Opens Path (through symlinks to their target), creating it when missing (an empty file
  // reads as EmptyImage), and locks it: waits for another run to finish, or with Wait false throws HostFileError
  // "in use by another run". Refuses a file or folder it could not replace (read-only) up
  // front. Removes temporary files a killed run left beside it.
  NvramFile(const std::string &path, std::string_view emptyImage, bool wait);
  ~NvramFile();
  NvramFile(const NvramFile &) = delete;
  NvramFile &operator=(const NvramFile &) = delete;

  const std::string &Path() const { return path_; }
  // The file's content; EmptyImage for an empty file. A file larger than MaxBytes is refused
  // (HostFileError, BadInput) with what to do about it.
  std::vector<uint8_t> Read(size_t maxBytes = kMaxImageBytes) const;
  // Writes Image to a temporary file beside the target, flushes it, keeps the file's mode and
  // renames it into place. Throws HostFileError (WriteFailed); the file is then unchanged. An
  // image larger than kMaxImageBytes is refused so: no run could read it back.
  // Hook runs between writing and renaming (crash tests).
  void Replace(std::string_view image, void (*hook)(const std::string &tempPath) = nullptr);

  // The largest variable file any command reads, and so the largest any save writes.
  static constexpr size_t kMaxImageBytes = size_t(256) << 20;
  // What `nvram list` and `nvram delete` still read, so a file over the limit (written by an
  // older version of the tool) can be brought back under it.
  static constexpr size_t kMaxRepairBytes = size_t(4) << 30;

  // Called once, with the path as given, when a run has waited about half a second for another
  // run's lock (the tool says so on stderr); none by default.
  static void SetWaitNotice(void (*notice)(const std::string &path));

 private:
  void Lock(bool wait);
  void RemoveStaleTemporaries() const;

  std::string path_;    // as given, for messages
  std::string target_;  // the file a symlink chain ends at
  std::string emptyImage_;
  int lockFd_ = -1;
  unsigned mode_ = 0600;
};

}  // namespace orvik::emu

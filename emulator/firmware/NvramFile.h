// The variable file (--nvram): one complete variable image on disk at every moment, held under
// an exclusive lock by one run at a time.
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
  // The file's content (capped at kMaxImageBytes); EmptyImage for an empty file.
  std::vector<uint8_t> Read() const;
  // Writes Image to a temporary file beside the target, flushes it, keeps the file's mode and
  // renames it into place. Throws HostFileError (WriteFailed); the file is then unchanged.
  // Hook runs between writing and renaming (crash tests).
  void Replace(std::string_view image, void (*hook)(const std::string &tempPath) = nullptr);

  static constexpr size_t kMaxImageBytes = size_t(256) << 20;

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

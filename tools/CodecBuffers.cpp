#include "tools/CodecBuffers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emulator/host/HostFile.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

InputBytes::InputBytes(const std::string &path, size_t maxBytes) {
  struct stat info {};
  if (path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      uint64_t(info.st_size) <= maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      size_t size = size_t(info.st_size);
      // Read-only, so that mapping every page at once copies none; then the first page only
      // is made writable, and writing its first bytes back gives the run its own copy of it.
      void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      ::close(fd);
      if (map != MAP_FAILED && ::mprotect(map, 1, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(map, size);
        map = MAP_FAILED;
      }
      if (map != MAP_FAILED) {
        volatile uint8_t *first = static_cast<uint8_t *>(map);
        for (size_t i = 0; i < size && i < 8; i++) first[i] = first[i];
        map_ = map;
        data_ = static_cast<const uint8_t *>(map);
        size_ = size;
        return;
      }
    }
  }
  read_ = emu::ReadInputFile(path, maxBytes);
  data_ = read_.data();
  size_ = read_.size();
}

InputBytes::~InputBytes() {
  if (map_ != nullptr) ::munmap(map_, size_);
}

OutputRoom::OutputRoom(size_t capacity, bool populate, const char *what) : capacity_(capacity) {
  if (capacity == 0) return;
  void *map = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (populate ? MAP_POPULATE : 0), -1, 0);
  if (map == MAP_FAILED) {
    throw ToolFailure(std::string("out of memory: ") + what + " of " + std::to_string(capacity) +
                      " bytes cannot be allocated");
  }
  data_ = static_cast<uint8_t *>(map);
}

OutputRoom::~OutputRoom() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

uint64_t PeakMemoryBytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return uint64_t(usage.ru_maxrss) * 1024;
}

}  // namespace orvik::tool

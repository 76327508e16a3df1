// Memory of the codec commands: the input is mapped rather than copied, and the output is a
// reserved mapping whose pages are taken only as the codec writes them, so a run holds the
// input, the output and a fixed amount.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::tool {

// The bytes of an input file: a private mapping of a regular file, else (standard input, a
// pipe, a device, an empty file) the bytes read whole. A file larger than MaxBytes is refused
// as emu::ReadInputFile refuses it. The page holding the first bytes is made the run's own
// copy, so that a stream's size fields cannot change under the codec once they are checked.
class InputBytes {
 public:
  InputBytes(const std::string &path, size_t maxBytes);
  ~InputBytes();
  InputBytes(const InputBytes &) = delete;
  InputBytes &operator=(const InputBytes &) = delete;
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> read_;
  void *map_ = nullptr;
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Room for Capacity output bytes, none of them touched before the codec writes them; Populate
// maps every page at once (for an output whose size is exact). ToolFailure naming What when
// the room cannot be had.
class OutputRoom {
 public:
  OutputRoom(size_t capacity, bool populate, const char *what);
  ~OutputRoom();
  OutputRoom(const OutputRoom &) = delete;
  OutputRoom &operator=(const OutputRoom &) = delete;
  uint8_t *data() { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t *data_ = nullptr;
  size_t capacity_ = 0;
};

// The largest resident size this process has had so far, in bytes.
uint64_t PeakMemoryBytes();

}  // namespace orvik::tool

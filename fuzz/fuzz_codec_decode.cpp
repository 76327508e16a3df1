// The decoder on arbitrary streams, both versions: the first input byte picks the version,
// the rest is the stream. Every buffer is exactly sized on the heap, so an access outside
// the source, the destination or the work area is caught. Each stream is decoded twice, with
// and without the fast item path: status and output must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/codec/Codec.h"

namespace {

constexpr uint32_t kMaxOutput = 8 * 1024;

struct Decoded {
  EFI_STATUS status;
  std::vector<uint8_t> output;
};

Decoded Decode(const std::vector<uint8_t> &source, uint32_t destinationSize, uint32_t scratchSize, uint32_t version,
               BOOLEAN fastPath) {
  CodecSetDecoderFastPath(fastPath);
  uint8_t *destination = new uint8_t[destinationSize == 0 ? 1 : destinationSize];
  std::memset(destination, 0, destinationSize == 0 ? 1 : destinationSize);
  uint8_t *scratch = new uint8_t[scratchSize];
  Decoded result{CodecDecompress(source.data(), destination, scratch, version), {}};
  result.output.assign(destination, destination + destinationSize);
  delete[] scratch;
  delete[] destination;
  CodecSetDecoderFastPath(TRUE);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  uint32_t version = (data[0] & 1) ? COMPRESS_VERSION_CUSTOM : COMPRESS_VERSION_EFI;
  data++;
  size--;
  std::vector<uint8_t> source(data, data + size);
  uint32_t destinationSize = 0;
  uint32_t scratchSize = 0;
  if (EFI_ERROR(CodecGetInfo(source.data(), static_cast<uint32_t>(source.size()), &destinationSize, &scratchSize))) {
    return 0;
  }
  // Large claimed sizes only cost time; the decoder's bounds are the same at any size, and
  // this one still holds a match from the far end of the encoder's window.
  if (destinationSize > kMaxOutput) {
    return 0;
  }
  const Decoded fast = Decode(source, destinationSize, scratchSize, version, TRUE);
  const Decoded slow = Decode(source, destinationSize, scratchSize, version, FALSE);
  if (fast.status != slow.status || fast.output != slow.output) {
    std::abort();
  }
  return 0;
}

// The decoder on arbitrary streams, both versions: the first input byte picks the version,
// the rest is the stream. Every buffer is exactly sized on the heap (the stream is the
// fuzzer's own exact copy of the input), so an access outside the source, the destination or
// the work area is caught. Each stream is decoded twice, with and without the fast item path:
// status and output must agree. The second decoding runs the decoder's build without
// comparison tracing (CMakeLists.txt), which reads the same block headers as the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/codec/Codec.h"

// The item-by-item decoding's build of CodecDecompress.
EFI_STATUS ItemPathCodecDecompress(CONST VOID *Source, VOID *Destination, VOID *Scratch, UINT32 Version);

namespace {

constexpr uint32_t kMaxOutput = 8 * 1024;

// One work area for every decoding: the decoder clears it before each use.
uint8_t *WorkArea(uint32_t size) {
  static std::unique_ptr<uint8_t[]> area;
  static uint32_t areaSize = 0;
  if (area == nullptr || areaSize != size) {
    area = std::make_unique<uint8_t[]>(size);
    areaSize = size;
  }
  return area.get();
}

EFI_STATUS Decode(const uint8_t *source, uint8_t *destination, uint32_t destinationSize, uint8_t *scratch,
                  uint32_t version, BOOLEAN fastPath) {
  CodecSetDecoderFastPath(fastPath);
  std::memset(destination, 0, destinationSize);
  EFI_STATUS status = fastPath ? CodecDecompress(source, destination, scratch, version)
                               : ItemPathCodecDecompress(source, destination, scratch, version);
  CodecSetDecoderFastPath(TRUE);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  uint32_t version = (data[0] & 1) ? COMPRESS_VERSION_CUSTOM : COMPRESS_VERSION_EFI;
  const uint8_t *source = data + 1;
  uint32_t destinationSize = 0;
  uint32_t scratchSize = 0;
  if (EFI_ERROR(CodecGetInfo(source, static_cast<uint32_t>(size - 1), &destinationSize, &scratchSize))) {
    return 0;
  }
  // Large claimed sizes only cost time; the decoder's bounds are the same at any size, and
  // this one still holds a match from the far end of the encoder's window.
  if (destinationSize > kMaxOutput) {
    return 0;
  }
  uint8_t *scratch = WorkArea(scratchSize);
  const size_t room = destinationSize == 0 ? 1 : destinationSize;
  std::unique_ptr<uint8_t[]> fast(new uint8_t[room]);
  std::unique_ptr<uint8_t[]> slow(new uint8_t[room]);
  const EFI_STATUS fastStatus = Decode(source, fast.get(), destinationSize, scratch, version, TRUE);
  const EFI_STATUS slowStatus = Decode(source, slow.get(), destinationSize, scratch, version, FALSE);
  if (fastStatus != slowStatus || std::memcmp(fast.get(), slow.get(), destinationSize) != 0) {
    std::abort();
  }
  return 0;
}

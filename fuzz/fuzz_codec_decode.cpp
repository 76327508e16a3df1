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

struct Decoded {
  EFI_STATUS status;
  std::vector<uint8_t> output;
};

Decoded Decode(const std::vector<uint8_t> &Source, uint32_t DestinationSize, uint32_t ScratchSize,
               uint32_t Version, BOOLEAN FastPath) {
  CodecSetDecoderFastPath(FastPath);
  uint8_t *Destination = new uint8_t[DestinationSize == 0 ? 1 : DestinationSize];
  std::memset(Destination, 0, DestinationSize == 0 ? 1 : DestinationSize);
  uint8_t *Scratch = new uint8_t[ScratchSize];
  Decoded Result{CodecDecompress(Source.data(), Destination, Scratch, Version), {}};
  Result.output.assign(Destination, Destination + DestinationSize);
  delete[] Scratch;
  delete[] Destination;
  CodecSetDecoderFastPath(TRUE);
  return Result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  uint32_t Version = (Data[0] & 1) ? COMPRESS_VERSION_CUSTOM : COMPRESS_VERSION_EFI;
  Data++;
  Size--;
  std::vector<uint8_t> Source(Data, Data + Size);
  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  if (EFI_ERROR(CodecGetInfo(Source.data(), static_cast<uint32_t>(Source.size()),
                             &DestinationSize, &ScratchSize))) {
    return 0;
  }
  // Large claimed sizes only cost time; the decoder's bounds are the same at any size.
  if (DestinationSize > (1u << 20)) {
    return 0;
  }
  const Decoded Fast = Decode(Source, DestinationSize, ScratchSize, Version, TRUE);
  const Decoded Slow = Decode(Source, DestinationSize, ScratchSize, Version, FALSE);
  if (Fast.status != Slow.status || Fast.output != Slow.output) {
    std::abort();
  }
  return 0;
}

// Encoder against decoder: any input encodes to a version-1 stream that decodes back to it,
// and with half the room the encoder writes the same leading bytes, reports the same size and
// touches nothing past the room. Neither call leaves a pool block behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/model/PlatformFile.h"

namespace {

// The encoder's work arrays come from the SMRAM pool of a booted platform.
orvik::emu::Emulator &Platform() {
  static orvik::session::Session *booted = [] {
    auto *s = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    s->BootOrFail();
    return s;
  }();
  return booted->Emu();
}

}  // namespace

// Four windows (fuzz/fuzz_codec_roundtrip.options lets inputs grow to this): matches across
// the window's edge and leaves dropped from the tree, at milliseconds an input.
constexpr size_t kMaxInput = 32 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  orvik::emu::SmramPool &pool = Platform().Pool();
  const size_t liveBlocks = pool.LiveBlocks().size();
  std::vector<uint8_t> input(data, data + size);
  UINT64 room = size + size / 8 + 64;
  std::vector<uint8_t> encoded(room);
  if (CodecCompress(input.data(), input.size(), encoded.data(), &room) != EFI_SUCCESS) {
    abort();
  }
  encoded.resize(room);

  uint32_t destinationSize = 0;
  uint32_t scratchSize = 0;
  if (CodecGetInfo(encoded.data(), static_cast<uint32_t>(encoded.size()), &destinationSize, &scratchSize) !=
          EFI_SUCCESS ||
      destinationSize != size) {
    abort();
  }
  uint8_t *decoded = new uint8_t[size == 0 ? 1 : size];
  std::vector<uint8_t> scratch(scratchSize);
  if (CodecDecompress(encoded.data(), decoded, scratch.data(), COMPRESS_VERSION_EFI) != EFI_SUCCESS ||
      (size != 0 && std::memcmp(decoded, input.data(), size) != 0)) {
    abort();
  }
  delete[] decoded;

  UINT64 half = room / 2;
  uint8_t *partial = new uint8_t[half == 0 ? 1 : half];
  UINT64 reported = half;
  if (CodecCompress(input.data(), input.size(), partial, &reported) != EFI_BUFFER_TOO_SMALL || reported != room ||
      std::memcmp(partial, encoded.data(), half) != 0) {
    abort();
  }
  delete[] partial;
  if (pool.LiveBlocks().size() != liveBlocks || !pool.CheckCanaries() || !pool.Faults().empty()) {
    abort();
  }
  return 0;
}

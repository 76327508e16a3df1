// The driver's encoder against the reference copy: any input, and a room taken from its first
// bytes, give the same status, the same reported size and the same destination bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/model/PlatformFile.h"
#include "tests/codec/ReferenceEncoder.h"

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

// Three windows: long enough for matches across the window's edge and for the tree to drop
// leaves, short enough that an input costs milliseconds.
constexpr size_t kMaxInput = 24 * 1024;

// Long runs and repeats reach the match finder's rarer paths; the fuzzer's inputs are short,
// so one control byte may stretch them: the body is repeated or its bytes widened into runs,
// up to kMaxInput bytes.
std::vector<uint8_t> Expand(const uint8_t *data, size_t size) {
  if (size == 0) return {};
  uint8_t mode = data[0];
  data++;
  size--;
  std::vector<uint8_t> out;
  switch (mode & 3) {
    case 0: out.assign(data, data + size); break;
    case 1: {  // the body repeated up to 64 x 512 bytes
      size_t total = 512u * (1 + (mode >> 2));
      while (size != 0 && out.size() < total) out.insert(out.end(), data, data + size);
      break;
    }
    default: {  // byte pairs (value, run length)
      size_t scale = (mode & 3) == 2 ? 1 : 32;
      for (size_t i = 0; i + 1 < size && out.size() < kMaxInput; i += 2) {
        out.insert(out.end(), (data[i + 1] + 1u) * scale, data[i]);
      }
      break;
    }
  }
  if (out.size() > kMaxInput) out.resize(kMaxInput);
  return out;
}

void Check(const std::vector<uint8_t> &input, UINT64 room) {
  reference_encoder::Result want = reference_encoder::Encode(input.data(), input.size(), room);
  std::vector<uint8_t> got(room, 0xA5);
  UINT64 size = room;
  EFI_STATUS status = CodecCompress(input.data(), input.size(), got.data(), &size);
  if (status != want.Status || size != want.Needed || got != want.Stream) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Platform();
  std::vector<uint8_t> input = Expand(data, size);
  UINT64 room = input.size() + input.size() / 8 + 64;
  Check(input, room);
  if (size > 0) {
    Check(input, room * data[size - 1] / 512);
  }
  return 0;
}

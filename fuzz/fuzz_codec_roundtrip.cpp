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
  static orvik::session::Session *Booted = [] {
    auto *S = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    S->BootOrFail();
    return S;
  }();
  return Booted->Emu();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  orvik::emu::SmramPool &Pool = Platform().Pool();
  const size_t LiveBlocks = Pool.LiveBlocks().size();
  std::vector<uint8_t> Input(Data, Data + Size);
  UINT64 Room = Size + Size / 8 + 64;
  std::vector<uint8_t> Encoded(Room);
  if (CodecCompress(Input.data(), Input.size(), Encoded.data(), &Room) != EFI_SUCCESS) {
    abort();
  }
  Encoded.resize(Room);

  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  if (CodecGetInfo(Encoded.data(), static_cast<uint32_t>(Encoded.size()), &DestinationSize,
                   &ScratchSize) != EFI_SUCCESS ||
      DestinationSize != Size) {
    abort();
  }
  uint8_t *Decoded = new uint8_t[Size == 0 ? 1 : Size];
  std::vector<uint8_t> Scratch(ScratchSize);
  if (CodecDecompress(Encoded.data(), Decoded, Scratch.data(), COMPRESS_VERSION_EFI) !=
          EFI_SUCCESS ||
      (Size != 0 && std::memcmp(Decoded, Input.data(), Size) != 0)) {
    abort();
  }
  delete[] Decoded;

  UINT64 Half = Room / 2;
  uint8_t *Partial = new uint8_t[Half == 0 ? 1 : Half];
  UINT64 Reported = Half;
  if (CodecCompress(Input.data(), Input.size(), Partial, &Reported) != EFI_BUFFER_TOO_SMALL ||
      Reported != Room || std::memcmp(Partial, Encoded.data(), Half) != 0) {
    abort();
  }
  delete[] Partial;
  if (Pool.LiveBlocks().size() != LiveBlocks || !Pool.CheckCanaries() || !Pool.Faults().empty()) {
    abort();
  }
  return 0;
}

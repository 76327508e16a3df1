// Encoder against decoder: any input encodes to a version-1 stream that decodes back to it,
// and a room too small is reported with the same needed size and never overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/codec/Codec.h"
#include "emulator/Emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static orvik::emu::Emulator *Emu = nullptr;
  if (Emu == nullptr) {
    Emu = orvik::emu::Emulator::ForCodec();
  }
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
  std::vector<uint8_t> Decoded(DestinationSize);
  std::vector<uint8_t> Scratch(ScratchSize);
  if (CodecDecompress(Encoded.data(), Decoded.data(), Scratch.data(), COMPRESS_VERSION_EFI) !=
          EFI_SUCCESS ||
      Decoded != Input) {
    abort();
  }

  // Half the room: the same bytes up to the room, and the full size reported.
  UINT64 Half = Room / 2;
  uint8_t *Partial = new uint8_t[Half == 0 ? 1 : Half];
  UINT64 Reported = Half;
  if (CodecCompress(Input.data(), Input.size(), Partial, &Reported) != EFI_BUFFER_TOO_SMALL ||
      Reported != Room || std::memcmp(Partial + 8 < Partial + Half ? Partial + 8 : Partial,
                                      Encoded.data() + (8 < Half ? 8 : 0),
                                      Half > 8 ? Half - 8 : 0) != 0) {
    abort();
  }
  delete[] Partial;
  return 0;
}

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
  static orvik::session::Session *Booted = [] {
    auto *S = new orvik::session::Session(orvik::emu::LoadDefaultPlatform());
    S->BootOrFail();
    return S;
  }();
  return Booted->Emu();
}

// Long runs and repeats reach the match finder's rarer paths; the fuzzer's inputs are short,
// so one control byte may stretch them: the body is repeated or its bytes widened into runs.
std::vector<uint8_t> Expand(const uint8_t *Data, size_t Size) {
  if (Size == 0) return {};
  uint8_t Mode = Data[0];
  Data++;
  Size--;
  std::vector<uint8_t> Out;
  switch (Mode & 3) {
    case 0:
      Out.assign(Data, Data + Size);
      break;
    case 1: {  // the body repeated up to about 40 KiB
      size_t Total = 1024u * (1 + (Mode >> 2));
      while (Size != 0 && Out.size() < Total) Out.insert(Out.end(), Data, Data + Size);
      break;
    }
    default: {  // byte pairs (value, run length)
      size_t Scale = (Mode & 3) == 2 ? 1 : 64;
      for (size_t I = 0; I + 1 < Size && Out.size() < (1u << 18); I += 2) {
        Out.insert(Out.end(), (Data[I + 1] + 1u) * Scale, Data[I]);
      }
      break;
    }
  }
  return Out;
}

void Check(const std::vector<uint8_t> &Input, UINT64 Room) {
  reference_encoder::Result Want = reference_encoder::Encode(Input.data(), Input.size(), Room);
  std::vector<uint8_t> Got(Room, 0xA5);
  UINT64 Size = Room;
  EFI_STATUS Status = CodecCompress(Input.data(), Input.size(), Got.data(), &Size);
  if (Status != Want.Status || Size != Want.Needed || Got != Want.Stream) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Platform();
  std::vector<uint8_t> Input = Expand(Data, Size);
  UINT64 Room = Input.size() + Input.size() / 8 + 64;
  Check(Input, Room);
  if (Size > 0) {
    Check(Input, Room * Data[Size - 1] / 512);
  }
  return 0;
}

// Stored chunk variables are outside data: any content of one chunk of the run, through the
// S3-entry refresh. Nothing may be touched outside the buffers (the sanitizers), no pool block
// may outlive the handler and no canary may be damaged.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "driver/base/Guids.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {

struct Harness {
  orvik::session::Session session{LoadDefaultPlatform()};
  Emulator &emu = session.Emu();
  std::vector<std::vector<uint8_t>> chunks;  // the run memory initialisation stored
  size_t liveBlocks = 0;
  Harness() {
    if (session.Boot().entryStatus != EFI_SUCCESS) std::abort();
    for (const MemoryConfigChunkInfo &Info : ListMemoryConfigChunks(emu.Variables())) {
      chunks.push_back(emu.Variables().Find(Info.name, gMemoryConfigVariableGuid)->data);
    }
    liveBlocks = emu.Pool().LiveBlocks().size();
  }
};

}  // namespace

// Input: byte 0 picks the chunk to replace, bit 0 of byte 1 makes its header's compressed
// size agree with the stored size (so the decoder itself is reached), the rest is the chunk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Harness *H = new Harness();
  if (Size < 2) return 0;
  for (size_t Index = 0; Index < H->chunks.size(); Index++) {
    H->emu.Variables().Put(MemoryConfigChunkName(static_cast<unsigned>(Index)), gMemoryConfigVariableGuid,
                           kMemoryConfigAttributes, H->chunks[Index]);
  }
  std::vector<uint8_t> Chunk(Data + 2, Data + Size);
  if ((Data[1] & 1) && Chunk.size() >= 8) {
    const uint32_t Coded = static_cast<uint32_t>(Chunk.size() - 8);
    for (int Byte = 0; Byte < 4; Byte++) Chunk[Byte] = static_cast<uint8_t>(Coded >> (8 * Byte));
  }
  const unsigned Target = Data[0] % H->chunks.size();
  H->emu.Variables().Put(MemoryConfigChunkName(Target), gMemoryConfigVariableGuid, kMemoryConfigAttributes, Chunk);

  H->emu.EnterSleepState(SxS3);
  if (H->emu.Pool().LiveBlocks().size() != H->liveBlocks) std::abort();
  if (!H->emu.Pool().CheckCanaries() || !H->emu.Pool().Faults().empty()) std::abort();
  return 0;
}

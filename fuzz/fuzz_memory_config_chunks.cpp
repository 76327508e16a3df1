// Stored chunk variables are outside data: any content of one chunk of the run, through the
// S3-entry refresh. Nothing may be touched outside the buffers (the sanitizers), no pool block
// may outlive the handler and no canary may be damaged.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "driver/base/Guids.h"
#include "emulator/BootSnapshot.h"
#include "emulator/Emulator.h"
#include "emulator/session/Session.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/model/PlatformFile.h"

using namespace orvik::emu;

namespace {

struct Harness {
  orvik::session::Session session{LoadDefaultPlatform()};
  Emulator &emu = session.Emu();
  size_t chunks = 0;  // in the run memory initialisation stored
  std::unique_ptr<BootSnapshot> snapshot;
  Harness() {
    if (session.Boot().entryStatus != EFI_SUCCESS) std::abort();
    chunks = ListMemoryConfigChunks(emu.Variables()).size();
    emu.Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
    snapshot = std::make_unique<BootSnapshot>(emu);
  }
};

}  // namespace

// Input: byte 0 picks the chunk to replace, bit 0 of byte 1 makes its header's compressed
// size agree with the stored size (so the decoder itself is reached), the rest is the chunk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Harness *h = new Harness();
  if (size < 2) return 0;
  std::vector<uint8_t> chunk(data + 2, data + size);
  if ((data[1] & 1) && chunk.size() >= 8) {
    const uint32_t coded = static_cast<uint32_t>(chunk.size() - 8);
    for (int byte = 0; byte < 4; byte++) chunk[byte] = static_cast<uint8_t>(coded >> (8 * byte));
  }
  const unsigned target = data[0] % h->chunks;
  h->emu.Variables().Put(MemoryConfigChunkName(target), gMemoryConfigVariableGuid, kMemoryConfigAttributes, chunk);

  h->emu.EnterSleepState(SxS3);
  if (!h->snapshot->PoolAsTaken()) std::abort();
  h->snapshot->Restore();  // the stored run back for the next input
  return 0;
}

// The S3-entry refresh over a hostile stored configuration: any number of chunk variables,
// each either the chunk memory initialisation stored or arbitrary bytes. Nothing may be
// touched outside the buffers (guard pages, sanitizers), no pool block may outlive the
// handler, no canary may be damaged, and the walk never creates a chunk variable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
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
  std::vector<std::vector<uint8_t>> chunks;
  size_t liveBlocks = 0;
  Harness() {
    if (session.Boot().entryStatus != EFI_SUCCESS) std::abort();
    for (const MemoryConfigChunkInfo &Info : ListMemoryConfigChunks(emu.Variables())) {
      chunks.push_back(emu.Variables().Find(Info.name, gMemoryConfigVariableGuid)->data);
    }
    liveBlocks = emu.Pool().LiveBlocks().size();
    emu.Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
  }
};

std::set<std::u16string> ChunkNames(const VariableStore &Store) {
  std::set<std::u16string> Names;
  for (auto &[Key, Value] : Store.All()) {
    if (GuidEqual(Key.second, gMemoryConfigVariableGuid)) Names.insert(Key.first);
  }
  return Names;
}

}  // namespace

// Input: a run of chunks, each a control byte then (unless the control byte's bit 7 keeps the
// stored chunk of that place) a 16-bit length and that many bytes; bit 0 makes the header's
// compressed size agree with the bytes stored, so the decoder itself is reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Harness *H = new Harness();
  VariableStore &Store = H->emu.Variables();
  for (const std::u16string &Name : ChunkNames(Store)) Store.Erase(Name, gMemoryConfigVariableGuid);

  unsigned Index = 0;
  while (Size > 0 && Index < 64) {
    const uint8_t Control = *Data++;
    Size--;
    std::vector<uint8_t> Chunk;
    if (Control & 0x80) {
      Chunk = H->chunks[Index % H->chunks.size()];
    } else {
      if (Size < 2) break;
      size_t Length = Data[0] | (Data[1] << 8);
      Data += 2;
      Size -= 2;
      if (Length > Size) Length = Size;
      Chunk.assign(Data, Data + Length);
      Data += Length;
      Size -= Length;
      if ((Control & 1) && Chunk.size() >= 8) {
        const uint32_t Coded = static_cast<uint32_t>(Chunk.size() - 8);
        std::memcpy(Chunk.data(), &Coded, 4);
      }
    }
    Store.Put(MemoryConfigChunkName(Index), gMemoryConfigVariableGuid, kMemoryConfigAttributes, Chunk);
    Index++;
  }
  const std::set<std::u16string> Before = ChunkNames(Store);

  H->emu.EnterSleepState(SxS3);
  Store.ClearCalls();
  if (ChunkNames(Store) != Before) std::abort();
  if (H->emu.Pool().LiveBlocks().size() != H->liveBlocks) std::abort();
  if (!H->emu.Pool().CheckCanaries() || !H->emu.Pool().Faults().empty()) std::abort();
  return 0;
}

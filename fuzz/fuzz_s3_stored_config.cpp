// The S3-entry refresh over a hostile stored configuration: any number of chunk variables,
// each either the chunk memory initialisation stored or arbitrary bytes. Nothing may be
// touched outside the buffers (guard pages, sanitizers), no pool block may outlive the
// handler, no canary may be damaged, and the walk never creates a chunk variable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  static constexpr unsigned kMaxChunks = 64;
  orvik::session::Session session{LoadDefaultPlatform()};
  Emulator &emu = session.Emu();
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::u16string> names;  // of the chunk variables an input may fill, in run order
  std::unique_ptr<BootSnapshot> snapshot;
  Harness() {
    if (session.Boot().entryStatus != EFI_SUCCESS) std::abort();
    for (const MemoryConfigChunkInfo &Info : ListMemoryConfigChunks(emu.Variables())) {
      chunks.push_back(emu.Variables().Find(Info.name, gMemoryConfigVariableGuid)->data);
    }
    for (unsigned Index = 0; Index < kMaxChunks; Index++) names.push_back(MemoryConfigChunkName(Index));
    // Every input starts from the stored run alone: no other chunk variable may be there.
    if (!RunIsTheFirst(emu.Variables(), chunks.size())) std::abort();
    emu.Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
    snapshot = std::make_unique<BootSnapshot>(emu);
  }

  // The chunk variables are exactly the first Count names of the run.
  bool RunIsTheFirst(const VariableStore &Store, size_t Count) const {
    size_t Seen = 0;
    for (auto &[Key, Value] : Store.All()) {
      if (!GuidEqual(Key.second, gMemoryConfigVariableGuid)) continue;
      const size_t Index = Key.first.empty() ? Count : static_cast<size_t>(Key.first.back() - names[0].back());
      if (Index >= Count || Key.first != names[Index]) return false;
      Seen++;
    }
    return Seen == Count;
  }
};

}  // namespace

// Input: a run of chunks, each a control byte then (unless the control byte's bit 7 keeps the
// stored chunk of that place) a 16-bit length and that many bytes; bit 0 makes the header's
// compressed size agree with the bytes stored, so the decoder itself is reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Harness *H = new Harness();
  VariableStore &Store = H->emu.Variables();

  unsigned Index = 0;
  while (Size > 0 && Index < Harness::kMaxChunks) {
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
    Store.Put(H->names[Index], gMemoryConfigVariableGuid, kMemoryConfigAttributes, std::move(Chunk));
    Index++;
  }
  for (unsigned Stale = Index; Stale < H->chunks.size(); Stale++) Store.Erase(H->names[Stale], gMemoryConfigVariableGuid);

  H->emu.EnterSleepState(SxS3);
  Store.ClearCalls();
  if (!H->RunIsTheFirst(Store, Index)) std::abort();
  if (!H->snapshot->PoolAsTaken()) std::abort();
  H->snapshot->Restore();
  return 0;
}

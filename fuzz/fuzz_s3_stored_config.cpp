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
    for (const MemoryConfigChunkInfo &info : ListMemoryConfigChunks(emu.Variables())) {
      chunks.push_back(emu.Variables().Find(info.name, gMemoryConfigVariableGuid)->data);
    }
    for (unsigned index = 0; index < kMaxChunks; index++) names.push_back(MemoryConfigChunkName(index));
    // Every input starts from the stored run alone: no other chunk variable may be there.
    if (!RunIsTheFirst(emu.Variables(), chunks.size())) std::abort();
    emu.Registers().SetLogEnabled(false);  // millions of runs: the access log would only grow
    snapshot = std::make_unique<BootSnapshot>(emu);
  }

  // The chunk variables are exactly the first Count names of the run.
  bool RunIsTheFirst(const VariableStore &store, size_t count) const {
    size_t seen = 0;
    for (auto &[key, value] : store.All()) {
      if (!GuidEqual(key.second, gMemoryConfigVariableGuid)) continue;
      const size_t index = key.first.empty() ? count : static_cast<size_t>(key.first.back() - names[0].back());
      if (index >= count || key.first != names[index]) return false;
      seen++;
    }
    return seen == count;
  }
};

}  // namespace

// Input: a run of chunks, each a control byte then (unless the control byte's bit 7 keeps the
// stored chunk of that place) a 16-bit length and that many bytes; bit 0 makes the header's
// compressed size agree with the bytes stored, so the decoder itself is reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Harness *h = new Harness();
  VariableStore &store = h->emu.Variables();

  unsigned index = 0;
  while (size > 0 && index < Harness::kMaxChunks) {
    const uint8_t control = *data++;
    size--;
    std::vector<uint8_t> chunk;
    if (control & 0x80) {
      chunk = h->chunks[index % h->chunks.size()];
    } else {
      if (size < 2) break;
      size_t length = data[0] | (data[1] << 8);
      data += 2;
      size -= 2;
      if (length > size) length = size;
      chunk.assign(data, data + length);
      data += length;
      size -= length;
      if ((control & 1) && chunk.size() >= 8) {
        const uint32_t coded = static_cast<uint32_t>(chunk.size() - 8);
        std::memcpy(chunk.data(), &coded, 4);
      }
    }
    store.Put(h->names[index], gMemoryConfigVariableGuid, kMemoryConfigAttributes, std::move(chunk));
    index++;
  }
  for (unsigned stale = index; stale < h->chunks.size(); stale++)
    store.Erase(h->names[stale], gMemoryConfigVariableGuid);

  h->emu.EnterSleepState(SxS3);
  store.ClearCalls();
  if (!h->RunIsTheFirst(store, index)) std::abort();
  if (!h->snapshot->PoolAsTaken()) std::abort();
  h->snapshot->Restore();
  return 0;
}

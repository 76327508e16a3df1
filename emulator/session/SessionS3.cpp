// S3 entry: the driver refreshes the saved memory configuration from live registers and its
// tag bookkeeping; the record says which stored fields changed and whether the CRC holds.
#include <algorithm>

#include "emulator/session/Session.h"

namespace orvik::session {

S3Record Session::EnterS3() {
  NeedTable("s3");
  emu::VariableStore &Store = emu_->Variables();
  S3Record Out;
  Out.chunksBefore = emu::ListMemoryConfigChunks(Store);
  Out.readBefore = emu::ReadSavedMemConfig(Store, Out.configBefore);
  const size_t CallsBefore = Store.Calls().size();
  Out.sleepStatus = emu_->EnterSleepState(SxS3);

  using Op = emu::VariableStore::Op;
  std::vector<std::u16string> Stored;
  for (size_t Index = CallsBefore; Index < Store.Calls().size(); Index++) {
    const emu::VariableStore::Call &Call = Store.Calls()[Index];
    if (Call.op != Op::Set) continue;
    Stored.push_back(Call.name);
    Out.chunksWritten += Call.status == EFI_SUCCESS && Call.size != 0;
  }
  Out.rewroteAll = true;
  for (const emu::MemoryConfigChunkInfo &Chunk : Out.chunksBefore) {
    Out.rewroteAll = Out.rewroteAll && std::find(Stored.begin(), Stored.end(), Chunk.name) != Stored.end();
  }

  Out.chunksAfter = emu::ListMemoryConfigChunks(Store);
  Out.readAfter = emu::ReadSavedMemConfig(Store, Out.configAfter);
  if (!EFI_ERROR(Out.readBefore) && !EFI_ERROR(Out.readAfter)) {
    Out.changes = emu::DiffSavedMemConfig(Out.configBefore, Out.configAfter);
  }
  if (!EFI_ERROR(Out.readAfter)) {
    Out.storedCrc = emu::StoredSavedMemConfigCrc(Out.configAfter);
    Out.recomputedCrc = emu::SavedMemConfigCrc(Out.configAfter);
    Out.crcValid = Out.storedCrc == Out.recomputedCrc;
    lastS3Config_ = Out.configAfter;
  }
  return Out;
}

}  // namespace orvik::session

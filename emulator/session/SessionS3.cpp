// S3 entry: the driver refreshes the saved memory configuration from live registers and its
// tag bookkeeping; the record says which stored fields changed and whether the CRC holds.
#include <algorithm>

#include "emulator/session/Session.h"

namespace orvik::session {

// Runs one S3 entry between two reads of the saved configuration, then works out what it did from
// the variable store's call log, the fired-fault list and the two images. The lengths of log and
// list are taken just before sleeping, since they mark where this entry's own calls and faults
// begin. ArmFaults sets the rules beforehand.
S3Record Session::EnterS3() {
  NeedTable("s3");
  emu::VariableStore &store = emu_->Variables();
  S3Record out;
  out.chunksBefore = emu::ListMemoryConfigChunks(store);
  out.readBefore = emu::ReadSavedMemConfig(store, out.configBefore);
  const size_t callsBefore = store.Calls().size();
  const size_t faultsBefore = emu_->Faults().Fired().size();
  out.sleepStatus = emu_->EnterSleepState(SxS3);
  const FiredFaults &fired = emu_->Faults().Fired();
  out.faults.assign(fired.begin() + faultsBefore, fired.end());

  using Op = emu::VariableStore::Op;
  std::vector<std::u16string> stored;
  for (size_t index = callsBefore; index < store.Calls().size(); index++) {
    const emu::VariableStore::Call &call = store.Calls()[index];
    if (call.op != Op::Set) continue;
    stored.push_back(call.name);
    // A successful Set of size 0 counts as a deletion: successful sizes 900, 0 and 900 give two
    // written and one deleted. Failed calls count in neither.
    out.chunksWritten += call.status == EFI_SUCCESS && call.size != 0;
    out.chunksDeleted += call.status == EFI_SUCCESS && call.size == 0;
  }
  out.rewroteAll = true;
  for (const emu::MemoryConfigChunkInfo &chunk : out.chunksBefore) {
    out.rewroteAll = out.rewroteAll && std::find(stored.begin(), stored.end(), chunk.name) != stored.end();
  }

  out.chunksAfter = emu::ListMemoryConfigChunks(store);
  out.readAfter = emu::ReadSavedMemConfig(store, out.configAfter);
  if (!EFI_ERROR(out.readBefore) && !EFI_ERROR(out.readAfter)) {
    out.changes = emu::DiffSavedMemConfig(out.configBefore, out.configAfter);
  }
  // An unreadable configuration leaves the CRC fields at their defaults and lastS3Config_ as an
  // earlier entry set it.
  if (!EFI_ERROR(out.readAfter)) {
    out.storedCrc = emu::StoredSavedMemConfigCrc(out.configAfter);
    out.recomputedCrc = emu::SavedMemConfigCrc(out.configAfter);
    out.crcValid = out.storedCrc == out.recomputedCrc;
    lastS3Config_ = out.configAfter;
  }
  return out;
}

void Session::ArmFaults(const std::vector<emu::FaultRule> &rules) {
  for (const emu::FaultRule &rule : rules) emu_->Faults().Arm(rule);
}

}  // namespace orvik::session

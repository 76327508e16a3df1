// The saved memory configuration around one S3 entry, and what the next boot reads back.
#include "emulator/host/EfiStatusName.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

// Finds the row by name or appends an empty one. The reference points into the vector, and a later
// call that appends may move the rows, so finish with one row before asking for the next.
ChunkSizes &ChunkNamed(std::vector<ChunkSizes> &chunks, const std::string &name) {
  for (ChunkSizes &chunk : chunks) {
    if (chunk.name == name) return chunk;
  }
  chunks.push_back({});
  chunks.back().name = name;
  return chunks.back();
}

}  // namespace

SavedConfig EnterS3AndReboot(session::Session &session) {
  const session::S3Record s3 = session.EnterS3();
  SavedConfig saved;
  for (const emu::MemoryConfigChunkInfo &info : s3.chunksBefore) {
    ChunkSizes &chunk = ChunkNamed(saved.chunks, emu::NarrowName(info.name));
    chunk.before = true;
    chunk.storedBefore = info.storedSize;
    chunk.uncompressedBefore = info.uncompressedSize;
  }
  // A chunk in both lists shares one row; one found only here is appended with before left unset.
  for (const emu::MemoryConfigChunkInfo &info : s3.chunksAfter) {
    ChunkSizes &chunk = ChunkNamed(saved.chunks, emu::NarrowName(info.name));
    chunk.after = true;
    chunk.storedAfter = info.storedSize;
    chunk.uncompressedAfter = info.uncompressedSize;
  }
  saved.sleepStatus = emu::EfiStatusName(s3.sleepStatus);
  saved.readBefore = emu::EfiStatusName(s3.readBefore);
  saved.readAfter = emu::EfiStatusName(s3.readAfter);
  saved.haveBefore = !EFI_ERROR(s3.readBefore);
  saved.haveAfter = !EFI_ERROR(s3.readAfter);
  // The CRCs before the refresh are worked out here and need a configuration that was read. Those
  // after it are copied from the record whatever readAfter says, so read them along with
  // haveAfter.
  if (saved.haveBefore) {
    saved.crcStoredBefore = emu::StoredSavedMemConfigCrc(s3.configBefore);
    saved.crcRecomputedBefore = emu::SavedMemConfigCrc(s3.configBefore);
  }
  saved.crcStoredAfter = s3.storedCrc;
  saved.crcRecomputedAfter = s3.recomputedCrc;
  saved.changedFields = s3.changes.size();
  // Must follow EnterS3, since the result is compared with what that S3 entry saved.
  const session::NextBootRecord next = session.NextBoot();
  saved.haveNextBoot = true;
  saved.nextBootEntry = emu::EfiStatusName(next.boot.entryStatus);
  saved.nextBootRead = emu::EfiStatusName(next.readStatus);
  saved.nextBootCrcValid = next.crcValid;
  saved.nextBootSame = next.sameAsLastS3;
  return saved;
}

}  // namespace orvik::tool::report

// The saved memory configuration around one S3 entry, and what the next boot reads back.
#include "emulator/EfiStatusName.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/report/Collect.h"

namespace orvik::tool::report {

namespace {

ChunkSizes &ChunkNamed(std::vector<ChunkSizes> &Chunks, const std::string &Name) {
  for (ChunkSizes &Chunk : Chunks) {
    if (Chunk.name == Name) return Chunk;
  }
  Chunks.push_back({});
  Chunks.back().name = Name;
  return Chunks.back();
}

}  // namespace

SavedConfig EnterS3AndReboot(session::Session &Session) {
  const session::S3Record S3 = Session.EnterS3();
  SavedConfig Saved;
  for (const emu::MemoryConfigChunkInfo &Info : S3.chunksBefore) {
    ChunkSizes &Chunk = ChunkNamed(Saved.chunks, emu::NarrowName(Info.name));
    Chunk.before = true;
    Chunk.storedBefore = Info.storedSize;
    Chunk.uncompressedBefore = Info.uncompressedSize;
  }
  for (const emu::MemoryConfigChunkInfo &Info : S3.chunksAfter) {
    ChunkSizes &Chunk = ChunkNamed(Saved.chunks, emu::NarrowName(Info.name));
    Chunk.after = true;
    Chunk.storedAfter = Info.storedSize;
    Chunk.uncompressedAfter = Info.uncompressedSize;
  }
  Saved.sleepStatus = emu::EfiStatusName(S3.sleepStatus);
  Saved.readBefore = emu::EfiStatusName(S3.readBefore);
  Saved.readAfter = emu::EfiStatusName(S3.readAfter);
  Saved.haveBefore = !EFI_ERROR(S3.readBefore);
  Saved.haveAfter = !EFI_ERROR(S3.readAfter);
  if (Saved.haveBefore) {
    Saved.crcStoredBefore = emu::StoredSavedMemConfigCrc(S3.configBefore);
    Saved.crcRecomputedBefore = emu::SavedMemConfigCrc(S3.configBefore);
  }
  Saved.crcStoredAfter = S3.storedCrc;
  Saved.crcRecomputedAfter = S3.recomputedCrc;
  Saved.changedFields = S3.changes.size();
  const session::NextBootRecord Next = Session.NextBoot();
  Saved.haveNextBoot = true;
  Saved.nextBootEntry = emu::EfiStatusName(Next.boot.entryStatus);
  Saved.nextBootRead = emu::EfiStatusName(Next.readStatus);
  Saved.nextBootCrcValid = Next.crcValid;
  Saved.nextBootSame = Next.sameAsLastS3;
  return Saved;
}

}  // namespace orvik::tool::report

// The saved memory configuration around one S3 entry: chunk sizes and CRC before and after.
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

SavedConfig EnterS3AndCompare(emu::Emulator &Emu) {
  SavedConfig Saved;
  for (const emu::MemoryConfigChunkInfo &Info : emu::ListMemoryConfigChunks(Emu.Variables())) {
    ChunkSizes &Chunk = ChunkNamed(Saved.chunks, emu::NarrowName(Info.name));
    Chunk.before = true;
    Chunk.storedBefore = Info.storedSize;
    Chunk.uncompressedBefore = Info.uncompressedSize;
  }
  std::vector<uint8_t> Before, After;
  const EFI_STATUS ReadBefore = emu::ReadSavedMemConfig(Emu.Variables(), Before);
  Saved.readBefore = emu::EfiStatusName(ReadBefore);
  Saved.haveBefore = !EFI_ERROR(ReadBefore);
  if (Saved.haveBefore) {
    Saved.crcStoredBefore = emu::StoredSavedMemConfigCrc(Before);
    Saved.crcRecomputedBefore = emu::SavedMemConfigCrc(Before);
  }
  Saved.sleepStatus = emu::EfiStatusName(Emu.EnterSleepState(SxS3));
  for (const emu::MemoryConfigChunkInfo &Info : emu::ListMemoryConfigChunks(Emu.Variables())) {
    ChunkSizes &Chunk = ChunkNamed(Saved.chunks, emu::NarrowName(Info.name));
    Chunk.after = true;
    Chunk.storedAfter = Info.storedSize;
    Chunk.uncompressedAfter = Info.uncompressedSize;
  }
  const EFI_STATUS ReadAfter = emu::ReadSavedMemConfig(Emu.Variables(), After);
  Saved.readAfter = emu::EfiStatusName(ReadAfter);
  Saved.haveAfter = !EFI_ERROR(ReadAfter);
  if (Saved.haveAfter) {
    Saved.crcStoredAfter = emu::StoredSavedMemConfigCrc(After);
    Saved.crcRecomputedAfter = emu::SavedMemConfigCrc(After);
  }
  if (Saved.haveBefore && Saved.haveAfter) Saved.changedFields = emu::DiffSavedMemConfig(Before, After).size();
  return Saved;
}

}  // namespace orvik::tool::report

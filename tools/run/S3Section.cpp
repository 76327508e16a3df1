// Section 6: S3 entry refreshes the saved memory configuration; the next boot reads it back.
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

std::string ChunkLine(const std::vector<emu::MemoryConfigChunkInfo> &Chunks) {
  size_t stored = 0, plain = 0;
  for (const auto &c : Chunks) stored += c.storedSize, plain += c.uncompressedSize;
  return std::to_string(Chunks.size()) + " chunk variables, " + std::to_string(stored) + " bytes stored for " +
         std::to_string(plain) + " bytes";
}

nlohmann::ordered_json ChunkJson(const std::vector<emu::MemoryConfigChunkInfo> &Chunks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &c : Chunks)
    list.push_back({{"name", emu::NarrowName(c.name)}, {"storedSize", c.storedSize}, {"uncompressedSize", c.uncompressedSize}});
  return list;
}

}  // namespace

void S3Section(RunContext &Context, Section &Out) {
  emu::Emulator &emu = Context.emu;
  auto before = emu::ListMemoryConfigChunks(emu.Variables());
  std::vector<uint8_t> oldBlock, newBlock;
  EFI_STATUS readBefore = emu::ReadSavedMemConfig(emu.Variables(), oldBlock);
  Out.Text() << "before S3: " << ChunkLine(before) << " (read back " << EfiStatusName(readBefore) << ")\n";
  for (const auto &c : before)
    Out.Text() << "  " << emu::NarrowName(c.name) << "  stored " << c.storedSize << " bytes, uncompressed "
               << c.uncompressedSize << " bytes\n";
  Out.Json()["before"] = ChunkJson(before);
  if (!Out.Expect(!before.empty() && !EFI_ERROR(readBefore), "memory initialisation left a readable configuration")) {
    Out.Summary("no saved memory configuration");
    return;
  }

  using Op = emu::VariableStore::Op;
  std::vector<size_t> setsBefore;
  for (const auto &c : before) setsBefore.push_back(emu.Variables().CallCount(Op::Set, c.name));
  EFI_STATUS sleep = emu.EnterSleepState(SxS3);
  bool rewroteAll = true;
  for (size_t i = 0; i < before.size(); i++)
    rewroteAll = rewroteAll && emu.Variables().CallCount(Op::Set, before[i].name) > setsBefore[i];
  auto after = emu::ListMemoryConfigChunks(emu.Variables());
  EFI_STATUS readAfter = emu::ReadSavedMemConfig(emu.Variables(), newBlock);
  Out.Text() << "S3 entry: " << EfiStatusName(sleep) << "\nafter S3: " << ChunkLine(after) << "\n";
  Out.Json()["sleepStatus"] = EfiStatusName(sleep);
  Out.Json()["after"] = ChunkJson(after);
  Out.Expect(!EFI_ERROR(readAfter), "the refreshed configuration reads back");
  if (EFI_ERROR(readAfter)) {
    Out.Summary("refreshed configuration unreadable: " + EfiStatusName(readAfter));
    return;
  }
  auto changes = emu::DiffSavedMemConfig(oldBlock, newBlock);
  Out.Text() << "refreshed fields that changed: " << changes.size() << "\n";
  nlohmann::ordered_json changed = nlohmann::ordered_json::array();
  for (const auto &c : changes) {
    Out.Text() << "  " << c.field << "  " << emu::SavedFieldPlace(c) << "  " << Hex(c.oldValue, c.width * 2) << " -> "
               << Hex(c.newValue, c.width * 2) << "\n";
    changed.push_back({{"field", c.field}, {"place", SavedPlaceJson(c)}, {"old", Hex(c.oldValue, c.width * 2)},
                       {"new", Hex(c.newValue, c.width * 2)}});
  }
  Out.Json()["changed"] = changed;
  uint16_t stored = emu::StoredSavedMemConfigCrc(newBlock), recomputed = emu::SavedMemConfigCrc(newBlock);
  Out.Text() << "CRC: stored " << Hex(stored, 4) << ", recomputed " << Hex(recomputed, 4) << "\n";
  Out.Json()["crc"] = {{"stored", Hex(stored, 4)}, {"recomputed", Hex(recomputed, 4)}};
  Out.Expect(stored == recomputed, "the stored CRC matches the block");
  // A store kept from an earlier run (--nvram) may already hold every value the refresh writes.
  Out.Expect(!changes.empty() || (rewroteAll && newBlock == oldBlock),
             "the refresh brought run-time fields up to date");

  // The next boot finds the store as S3 left it.
  emu::Emulator next(emu.Model());
  for (const auto &[key, variable] : emu.Variables().All())
    next.Variables().Put(key.first, key.second, variable.attributes, variable.data);
  EFI_STATUS nextBoot = next.Boot();
  std::vector<uint8_t> reread;
  EFI_STATUS rereadStatus = emu::ReadSavedMemConfig(next.Variables(), reread);
  bool valid = !EFI_ERROR(rereadStatus) && emu::StoredSavedMemConfigCrc(reread) == emu::SavedMemConfigCrc(reread);
  Out.Text() << "next boot: entry " << EfiStatusName(nextBoot) << ", configuration read back "
             << EfiStatusName(rereadStatus) << (valid ? ", CRC valid" : ", CRC not valid")
             << (reread == newBlock ? ", same bytes as stored at S3" : "") << "\n";
  Out.Json()["nextBoot"] = {{"entryStatus", EfiStatusName(nextBoot)}, {"readStatus", EfiStatusName(rereadStatus)},
                            {"crcValid", valid}};
  Out.Expect(valid && reread == newBlock, "the next boot reads the refreshed configuration");
  Out.Summary(std::to_string(changes.size()) + " fields refreshed, CRC " + Hex(recomputed, 4) +
              (valid ? ", next boot read it back" : ", next boot could not read it"));
}

}  // namespace orvik::tool::run

// Section 6: S3 entry refreshes the saved memory configuration; the next boot reads it back.
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/RecordJson.h"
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
  session::Session &session = Context.session;
  std::vector<uint8_t> oldBlock;
  EFI_STATUS readBefore = emu::ReadSavedMemConfig(session.Emu().Variables(), oldBlock);
  auto before = emu::ListMemoryConfigChunks(session.Emu().Variables());
  Out.Text() << "before S3: " << ChunkLine(before) << " (read back " << EfiStatusName(readBefore) << ")\n";
  for (const auto &c : before)
    Out.Text() << "  " << emu::NarrowName(c.name) << "  stored " << c.storedSize << " bytes, uncompressed "
               << c.uncompressedSize << " bytes\n";
  Out.Json()["before"] = ChunkJson(before);
  if (!Out.Expect(!before.empty() && !EFI_ERROR(readBefore), "memory initialisation left a readable configuration")) {
    Out.Summary("no saved memory configuration");
    return;
  }

  const session::S3Record s3 = session.EnterS3();
  Out.Text() << "S3 entry: " << EfiStatusName(s3.sleepStatus) << "\nafter S3: " << ChunkLine(s3.chunksAfter) << "\n";
  Out.Json()["sleepStatus"] = EfiStatusName(s3.sleepStatus);
  Out.Json()["after"] = ChunkJson(s3.chunksAfter);
  Out.Expect(!EFI_ERROR(s3.readAfter), "the refreshed configuration reads back");
  if (EFI_ERROR(s3.readAfter)) {
    Out.Summary("refreshed configuration unreadable: " + EfiStatusName(s3.readAfter));
    return;
  }
  Out.Text() << "refreshed fields that changed: " << s3.changes.size() << "\n";
  nlohmann::ordered_json changed = nlohmann::ordered_json::array();
  for (const auto &c : s3.changes) {
    Out.Text() << "  " << c.field << "  " << emu::SavedFieldPlace(c) << "  " << Hex(c.oldValue, c.width * 2) << " -> "
               << Hex(c.newValue, c.width * 2) << "\n";
    changed.push_back({{"field", c.field}, {"place", SavedPlaceJson(c)}, {"old", Hex(c.oldValue, c.width * 2)},
                       {"new", Hex(c.newValue, c.width * 2)}});
  }
  Out.Json()["changed"] = changed;
  Out.Text() << "CRC: stored " << Hex(s3.storedCrc, 4) << ", recomputed " << Hex(s3.recomputedCrc, 4) << "\n";
  Out.Json()["crc"] = {{"stored", Hex(s3.storedCrc, 4)}, {"recomputed", Hex(s3.recomputedCrc, 4)}};
  Out.Expect(s3.crcValid, "the stored CRC matches the block");
  // A store kept from an earlier run (--nvram) may already hold every value the refresh writes.
  Out.Expect(!s3.changes.empty() || (s3.rewroteAll && s3.configAfter == s3.configBefore),
             "the refresh brought run-time fields up to date");

  // The next boot finds the store as S3 left it.
  const session::NextBootRecord next = session.NextBoot();
  Out.Text() << "next boot: entry " << EfiStatusName(next.boot.entryStatus) << ", configuration read back "
             << EfiStatusName(next.readStatus) << (next.crcValid ? ", CRC valid" : ", CRC not valid")
             << (next.sameAsLastS3 ? ", same bytes as stored at S3" : "") << "\n";
  Out.Json()["nextBoot"] = NextBootSummaryJson(next);
  Out.Expect(next.crcValid && next.sameAsLastS3, "the next boot reads the refreshed configuration");
  Out.Summary(std::to_string(s3.changes.size()) + " fields refreshed, CRC " + Hex(s3.recomputedCrc, 4) +
              (next.crcValid ? ", next boot read it back" : ", next boot could not read it"));
}

}  // namespace orvik::tool::run

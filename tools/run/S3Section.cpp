// Section 6: S3 entry refreshes the saved memory configuration; the next boot reads it back.
#include "emulator/hw/MemoryConfigVariables.h"
#include "tools/RecordJson.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

// Sums both sizes over the chunks: one chunk of 100 stored for 400 bytes and one of 50 for 200
// read "2 chunk variables, 150 bytes stored for 600 bytes". An empty list gives zeros.
std::string ChunkLine(const std::vector<emu::MemoryConfigChunkInfo> &chunks) {
  size_t stored = 0, plain = 0;
  for (const auto &c : chunks) stored += c.storedSize, plain += c.uncompressedSize;
  return std::to_string(chunks.size()) + " chunk variables, " + std::to_string(stored) + " bytes stored for " +
         std::to_string(plain) + " bytes";
}

nlohmann::ordered_json ChunkJson(const std::vector<emu::MemoryConfigChunkInfo> &chunks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &c : chunks) {
    nlohmann::ordered_json item;
    PutNameJson(item, c.name);
    item["storedSize"] = c.storedSize;
    item["uncompressedSize"] = c.uncompressedSize;
    list.push_back(item);
  }
  return list;
}

}  // namespace

// Looks at the stored configuration three times: before S3, after S3 entry and at the next boot.
// The calls must stay in this order, since EnterS3 refreshes the store that NextBoot then reads.
void S3Section(RunContext &context, Section &out) {
  session::Session &session = context.session;
  std::vector<uint8_t> oldBlock;
  EFI_STATUS readBefore = emu::ReadSavedMemConfig(session.Emu().Variables(), oldBlock);
  auto before = emu::ListMemoryConfigChunks(session.Emu().Variables());
  out.Text() << "before S3: " << ChunkLine(before) << " (read back " << EfiStatusName(readBefore) << ")\n";
  for (const auto &c : before)
    out.Text() << "  " << emu::NarrowName(c.name) << "  stored " << c.storedSize << " bytes, uncompressed "
               << c.uncompressedSize << " bytes\n";
  out.Json()["before"] = ChunkJson(before);
  // S3 is not entered without a readable configuration; an empty chunk list counts as a failure
  // even if the read status is good.
  if (!out.Expect(!before.empty() && !EFI_ERROR(readBefore), "memory initialisation left a readable configuration")) {
    out.Summary("no saved memory configuration");
    return;
  }

  const session::S3Record s3 = session.EnterS3();
  out.Text() << "S3 entry: " << EfiStatusName(s3.sleepStatus) << "\nafter S3: " << ChunkLine(s3.chunksAfter) << "\n";
  out.Json()["sleepStatus"] = EfiStatusName(s3.sleepStatus);
  out.Json()["after"] = ChunkJson(s3.chunksAfter);
  out.Expect(!EFI_ERROR(s3.readAfter), "the refreshed configuration reads back");
  // The field changes and CRCs below describe the block read back, so they are left out after a
  // failed read.
  if (EFI_ERROR(s3.readAfter)) {
    out.Summary("refreshed configuration unreadable: " + EfiStatusName(s3.readAfter));
    return;
  }
  out.Text() << "refreshed fields that changed: " << s3.changes.size() << "\n";
  nlohmann::ordered_json changed = nlohmann::ordered_json::array();
  for (const auto &c : s3.changes) {
    // Two hex digits per byte of field width, so a 2-byte field shows four digits for the old and
    // the new value.
    out.Text() << "  " << c.field << "  " << emu::SavedFieldPlace(c) << "  " << Hex(c.oldValue, c.width * 2) << " -> "
               << Hex(c.newValue, c.width * 2) << "\n";
    changed.push_back({{"field", c.field},
                       {"place", SavedPlaceJson(c)},
                       {"old", Hex(c.oldValue, c.width * 2)},
                       {"new", Hex(c.newValue, c.width * 2)}});
  }
  out.Json()["changed"] = changed;
  // Both values are printed so that a mismatch can be seen in the report, although crcValid
  // decides the check.
  out.Text() << "CRC: stored " << Hex(s3.storedCrc, 4) << ", recomputed " << Hex(s3.recomputedCrc, 4) << "\n";
  out.Json()["crc"] = {{"stored", Hex(s3.storedCrc, 4)}, {"recomputed", Hex(s3.recomputedCrc, 4)}};
  out.Expect(s3.crcValid, "the stored CRC matches the block");
  // A store kept from an earlier run (--nvram) may already hold every value the refresh writes.
  out.Expect(!s3.changes.empty() || (s3.rewroteAll && s3.configAfter == s3.configBefore),
             "the refresh brought run-time fields up to date");

  // The next boot finds the store as S3 left it.
  const session::NextBootRecord next = session.NextBoot();
  out.Text() << "next boot: entry " << EfiStatusName(next.boot.entryStatus) << ", configuration read back "
             << EfiStatusName(next.readStatus) << (next.crcValid ? ", CRC valid" : ", CRC not valid")
             << (next.sameAsLastS3 ? ", same bytes as stored at S3" : "") << "\n";
  out.Json()["nextBoot"] = NextBootSummaryJson(next);
  // Both conditions are needed: a valid CRC alone could also come from an older block, while equal
  // bytes tie the read to what S3 stored.
  out.Expect(next.crcValid && next.sameAsLastS3, "the next boot reads the refreshed configuration");
  out.Summary(std::to_string(s3.changes.size()) + " fields refreshed, CRC " + Hex(s3.recomputedCrc, 4) +
              (next.crcValid ? ", next boot read it back" : ", next boot could not read it"));
}

}  // namespace orvik::tool::run

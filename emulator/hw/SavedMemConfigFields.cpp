/*
 * Describes the saved memory configuration block as one flat table of fields and reads values
 * through it. BuildTable walks the sockets, and AddChannel and AddController append entries whose
 * offsets are counted from the start of the block. The table is built once, on first use, and then
 * shared read-only. SavedFieldValue and SavedFieldPlace each need just one entry from it to give a
 * field's value or its location.
 */
#include "emulator/hw/SavedMemConfigFields.h"

#include <cstdio>

#include "driver/persistence/SavedMemConfig.h"
#include "driver/platform/RasRegisters.h"

namespace orvik::emu {

namespace {

// The number is padded to eight digits: kind "channel word" with 0x1234 gives "channel word
// 0x00001234".
std::string WordName(const char *kind, uint32_t csr) {
  char name[48];
  std::snprintf(name, sizeof name, "%s 0x%08X", kind, csr);
  return name;
}

void AddChannel(std::vector<SavedField> &out, unsigned s, unsigned c) {
  const size_t base = SavedChannelBase(s, c);
  // The defaults of -1 mark a field that belongs to the whole channel, and SavedFieldPlace then
  // leaves out DIMM and rank.
  auto field = [&](std::string name, size_t offset, unsigned width, bool refreshed, int dimm = -1, int rank = -1) {
    SavedField f;
    f.field = std::move(name), f.socket = s, f.channel = int(c), f.dimm = dimm, f.rank = rank;
    f.offset = offset, f.width = width, f.refreshed = refreshed;
    out.push_back(std::move(f));
  };
  field("channel tag mode", base + SAVED_CH_TAG_MODE, 1, true);
  for (unsigned d = 0; d < SAVED_DIMMS_PER_CHANNEL; d++) {
    const size_t dimm = SavedDimmBase(s, c, d);
    field("DIMM present", dimm + SAVED_DIMM_PRESENT, 1, false, int(d));
    // The disabled flags are consecutive bytes in the DIMM's record, hence the plain + r; the
    // fields of the next loop lie in each rank's own record.
    for (unsigned r = 0; r < SAVED_RANKS_PER_DIMM; r++)
      field("rank disabled", dimm + SAVED_DIMM_RANK_DISABLED + r, 1, false, int(d), int(r));
    for (unsigned r = 0; r < SAVED_RANKS_PER_DIMM; r++) {
      const size_t rank = SavedRankBase(s, c, d, r);
      field("rank present", rank + SAVED_RANK_PRESENT, 1, false, int(d), int(r));
      field("rank device", rank + SAVED_RANK_DEVICE, 1, false, int(d), int(r));
      field("rank tag index", rank + SAVED_RANK_TAG_INDEX, 1, false, int(d), int(r));
      // Of the per-rank fields, the tag alone is marked as rewritten by the refresh.
      field("rank tag", rank + SAVED_RANK_TAG, 1, true, int(d), int(r));
    }
  }
  field(WordName("channel word", CSR_CH_WORD_0C014138), base + SAVED_CH_WORD_0C014138, 4, true);
  for (unsigned i = 0; i < 4; i++)
    field("rank error counter " + std::to_string(i), base + SAVED_CH_RANK_ERROR_COUNTER + 4 * i, 4, true);
  // Register number and block offset advance together by 4, so each name matches the word it
  // labels.
  for (unsigned i = 0; i < 4; i++)
    field(WordName("channel word", CSR_CH_WORD_0C01411C + 4 * i), base + SAVED_CH_WORD_0C01411C + 4 * i, 4, true);
  field("channel tagged flag", base + SAVED_CH_TAGGED_FLAG, 1, true);
  field("channel tagged device", base + SAVED_CH_TAGGED_DEVICE, 1, true);
}

void AddController(std::vector<SavedField> &out, unsigned s, unsigned m) {
  // Offsets here are relative to a controller's base, so one list serves each controller of each
  // socket.
  static const struct {
    const char *name;
    uint32_t offset;
    unsigned width;
  } kFields[] = {{"engine position low", SAVED_CTL_ENGINE_POSITION_LOW, 4},
                 {"engine position high", SAVED_CTL_ENGINE_POSITION_HIGH, 4},
                 {"controller byte 0x0B0110EC", SAVED_CTL_BYTE_0B0110EC, 1},
                 {"controller word 0x030040AC", SAVED_CTL_WORD_030040AC, 4},
                 {"controller word 0x0B0140B4", SAVED_CTL_WORD_0B0140B4, 4},
                 {"controller word 0x0B0140B8", SAVED_CTL_WORD_0B0140B8, 4},
                 {"controller word 0x0B0140C0", SAVED_CTL_WORD_0B0140C0, 4},
                 {"controller word 0x0B0140C4", SAVED_CTL_WORD_0B0140C4, 4}};
  for (const auto &k : kFields) {
    SavedField f;
    f.field = k.name, f.socket = s, f.controller = int(m);
    f.offset = SavedControllerBase(s, m) + k.offset, f.width = k.width, f.refreshed = true;
    out.push_back(std::move(f));
  }
}

std::vector<SavedField> BuildTable() {
  std::vector<SavedField> out;
  for (unsigned s = 0; s < SAVED_SOCKETS; s++) {
    for (unsigned c = 0; c < SAVED_CHANNELS_PER_SOCKET; c++) AddChannel(out, s, c);
    for (unsigned m = 0; m < SAVED_CONTROLLERS_PER_SOCKET; m++) AddController(out, s, m);
    // Controller, channel, DIMM and rank stay at -1, so the place reads just "socket 2".
    SavedField f;
    f.field = "socket word 0x080240D8", f.socket = s, f.offset = SavedSocketRegisterBase(s), f.width = 4,
    f.refreshed = true;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

const std::vector<SavedField> &SavedMemConfigFields() {
  static const std::vector<SavedField> table = BuildTable();
  return table;
}

uint32_t SavedFieldValue(const std::vector<uint8_t> &block, const SavedField &field) {
  uint32_t value = 0;
  // Byte b lands at bit 8 * b, so 78 56 34 12 reads as 0x12345678. The table uses widths 1 and 4,
  // and more than 4 would not fit the result. A block that is too short makes at() throw
  // std::out_of_range.
  for (unsigned b = 0; b < field.width; b++) value |= uint32_t(block.at(field.offset + b)) << (8 * b);
  return value;
}

std::string SavedFieldPlace(const SavedField &field) {
  std::string text = "socket " + std::to_string(field.socket);
  // Index 0 is a real place, so the test is for >= 0 and only -1 is skipped.
  if (field.controller >= 0) text += " controller " + std::to_string(field.controller);
  if (field.channel >= 0) text += " channel " + std::to_string(field.channel);
  if (field.dimm >= 0) text += " dimm " + std::to_string(field.dimm);
  if (field.rank >= 0) text += " rank " + std::to_string(field.rank);
  return text;
}

}  // namespace orvik::emu

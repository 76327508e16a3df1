#include "tools/batch/AddressTranslator.h"

#include <algorithm>

#include "emulator/hw/DecoderRegisters.h"

namespace orvik::tool::batch {

AddressTranslator::AddressTranslator(const ToolOptions &Options) : session_(BootedSession(Options)) {
  // A stream of a million addresses would log sixteen million reads; the counters still count.
  session_->Emu().Registers().SetLogEnabled(false);
  const emu::PlatformModel &model = session_->Emu().Model();
  emu::AddressMap map = emu::BuildAddressMap(model);
  lowMemoryTop_ = map.lowMemoryTop;
  top_ = map.top;
  for (const emu::RangePlan &r : map.ranges) memory_.push_back({r.base, r.end});
  std::sort(memory_.begin(), memory_.end(), [](const MemoryRange &a, const MemoryRange &b) { return a.base < b.base; });
  inHole_ = "in the hole below 4 GB (" + Hex(lowMemoryTop_, 1) + " to 0xFFFFFFFF): not memory";
  pastTop_ = "past the top of memory (" + Hex(top_, 1) + "): not memory";
  outsideRanges_ = "outside every memory range of the address map: not memory";
  for (const emu::NodeModel &n : model.nodes) {
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      for (size_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) labels_[n.node][c][d] = n.channels[c].dimms[d].label;
    }
  }
}

const std::string *AddressTranslator::NotMemory(uint64_t Address) const {
  for (const MemoryRange &r : memory_) {
    if (Address < r.base) break;
    if (Address < r.end) return nullptr;
  }
  if (Address >= top_) return &pastTop_;
  if (Address >= lowMemoryTop_ && Address < (1ull << 32)) return &inHole_;
  return &outsideRanges_;
}

const std::string *AddressTranslator::Label(const DimmLocation &W) const {
  if (W.socket >= RAS_MAX_NODES / 2 || W.mc > 1 || W.channel >= RAS_CHANNELS_PER_NODE || W.dimm >= RAS_DIMMS_PER_CHANNEL) {
    return nullptr;
  }
  const std::string &label = labels_[W.socket * 2 + W.mc][W.channel][W.dimm];
  return label.empty() ? nullptr : &label;
}

void AddressTranslator::Forward(TranslateRecord &R) const {
  const session::TranslationRecord Found = session_->Translate(R.address);
  R.status = Found.status;
  R.where = Found.location;
  R.label = EFI_ERROR(R.status) ? nullptr : Label(R.where);
  R.warning = NotMemory(R.address);
}

void AddressTranslator::Reverse(ReverseRecord &R) const {
  const session::TranslationRecord Found = session_->Reverse(R.where);
  R.status = Found.status;
  R.address = Found.address;
  R.label = Label(R.where);
}

}  // namespace orvik::tool::batch

#include "tools/batch/AddressTranslator.h"

#include <algorithm>

#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::tool::batch {

AddressTranslator::AddressTranslator(std::unique_ptr<session::Session> booted)
    : session_(std::move(booted)), table_(session_->Table()) {
  // A stream of a million addresses would log sixteen million reads; the counters still count.
  session_->Emu().Registers().SetLogEnabled(false);
  const emu::PlatformModel &model = session_->Emu().Model();
  emu::AddressMap map = emu::BuildAddressMap(model);
  lowMemoryTop_ = map.lowMemoryTop;
  top_ = map.top;
  for (const emu::RangePlan &r : map.ranges) memory_.push_back({r.base, r.end});
  std::sort(memory_.begin(), memory_.end(), [](const MemoryRange &a, const MemoryRange &b) { return a.base < b.base; });
  inHole_ = "in the hole below 4 GB (" + emu::HexString(lowMemoryTop_, 1) + " to 0xFFFFFFFF): not memory";
  pastTop_ = "past the top of memory (" + emu::HexString(top_, 1) + "): not memory";
  outsideRanges_ = "outside every memory range of the address map: not memory";
  for (const emu::NodeModel &n : model.nodes) {
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      for (size_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) labels_[n.node][c][d] = n.channels[c].dimms[d].label;
    }
  }
}

const std::string *AddressTranslator::NotMemory(uint64_t address) const {
  for (const MemoryRange &r : memory_) {
    if (address < r.base) break;
    if (address < r.end) return nullptr;
  }
  if (address >= top_) return &pastTop_;
  if (address >= lowMemoryTop_ && address < (1ull << 32)) return &inHole_;
  return &outsideRanges_;
}

const std::string *AddressTranslator::Label(const DimmLocation &w) const {
  if (w.socket >= emu::kSockets || w.mc > 1 || w.channel >= emu::kChannelsPerNode || w.dimm >= emu::kDimmsPerChannel) {
    return nullptr;
  }
  const std::string &label = labels_[emu::NodeOf(w.socket, w.mc)][w.channel][w.dimm];
  return label.empty() ? nullptr : &label;
}

void AddressTranslator::Forward(TranslateRecord &r) const {
  DimmLocation &w = r.where;
  emu::Emulator::SmmScope smm(session_->Emu());  // as SMM code calls it; the pool is checked on return
  r.status = table_->TranslateSystemAddress(r.address, &w.socket, &w.mc, &w.channel, &w.dimm, &w.rank, &w.row,
                                            &w.column, &w.bank, &w.bankGroup, &w.chipId);
  r.label = EFI_ERROR(r.status) ? nullptr : Label(w);
  r.warning = NotMemory(r.address);
}

void AddressTranslator::Reverse(ReverseRecord &r) const {
  const DimmLocation &w = r.where;
  UINT64 address = ~0ull;
  emu::Emulator::SmmScope smm(session_->Emu());
  r.status = table_->TranslateDimmAddress(w.socket, w.mc, w.channel, w.dimm, w.rank, w.row, w.column, w.bank,
                                          w.bankGroup, w.chipId, &address);
  r.address = address;
  r.label = Label(w);
}

}  // namespace orvik::tool::batch

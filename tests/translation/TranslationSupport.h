// Translation through the published table of a booted emulator (slots 35 and 36).
#pragma once
#include <cstdint>
#include <ostream>
#include <tuple>

#include "driver/core/ServiceTable.h"
#include "emulator/model/AddressMap.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::test {

struct DimmLocation {
  UINT8 socket = 0xFF, mc = 0xFF, channel = 0xFF, dimm = 0xFF, rank = 0xFF;
  UINT32 row = 0xFFFFFFFFu, column = 0xFFFFFFFFu;
  UINT8 bank = 0xFF, bankGroup = 0xFF, chipId = 0xFF;
  auto Tie() const { return std::tie(socket, mc, channel, dimm, rank, row, column, bank, bankGroup, chipId); }
  bool operator==(const DimmLocation &o) const { return Tie() == o.Tie(); }
};

inline std::ostream &operator<<(std::ostream &out, const DimmLocation &l) {
  return out << "{socket " << unsigned(l.socket) << " mc " << unsigned(l.mc) << " channel " << unsigned(l.channel)
             << " dimm " << unsigned(l.dimm) << " rank " << unsigned(l.rank) << " row 0x" << std::hex << l.row
             << " column 0x" << l.column << std::dec << " bank " << unsigned(l.bank) << " group "
             << unsigned(l.bankGroup) << " chip " << unsigned(l.chipId) << "}";
}

inline EFI_STATUS Forward(const RAS_SERVICE_TABLE *table, uint64_t address, DimmLocation &out) {
  return table->TranslateSystemAddress(address, &out.socket, &out.mc, &out.channel, &out.dimm, &out.rank, &out.row,
                                       &out.column, &out.bank, &out.bankGroup, &out.chipId);
}

inline EFI_STATUS Reverse(const RAS_SERVICE_TABLE *table, const DimmLocation &l, uint64_t &address) {
  return table->TranslateDimmAddress(l.socket, l.mc, l.channel, l.dimm, l.rank, l.row, l.column, l.bank, l.bankGroup,
                                     l.chipId, &address);
}

// The row, column, bank, bank group and chip id the bit maps give a rank address of the DIMM
// the layout put there (DDR4 fields 0xFF on other nodes).
DimmLocation FieldsOfRankAddress(const emu::PlatformModel &model, const emu::MappedLocation &at);

}  // namespace orvik::test

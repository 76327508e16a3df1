// Translation through the published table of a booted emulator (slots 35 and 36).
#pragma once
#include <cstdint>
#include <ostream>
#include <tuple>

#include "driver/core/ServiceTable.h"
#include "emulator/hw/DecoderProgramming.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::test {

struct DimmLocation {
  UINT8 socket = 0xFF, mc = 0xFF, channel = 0xFF, dimm = 0xFF, rank = 0xFF;
  UINT32 row = 0xFFFFFFFFu, column = 0xFFFFFFFFu;
  UINT8 bank = 0xFF, bankGroup = 0xFF, chipId = 0xFF;
  auto Tie() const { return std::tie(socket, mc, channel, dimm, rank, row, column, bank, bankGroup, chipId); }
  bool operator==(const DimmLocation &O) const { return Tie() == O.Tie(); }
};

inline std::ostream &operator<<(std::ostream &Out, const DimmLocation &L) {
  return Out << "{socket " << unsigned(L.socket) << " mc " << unsigned(L.mc) << " channel " << unsigned(L.channel)
             << " dimm " << unsigned(L.dimm) << " rank " << unsigned(L.rank) << " row 0x" << std::hex << L.row
             << " column 0x" << L.column << std::dec << " bank " << unsigned(L.bank) << " group "
             << unsigned(L.bankGroup) << " chip " << unsigned(L.chipId) << "}";
}

inline EFI_STATUS Forward(const RAS_SERVICE_TABLE *Table, uint64_t Address, DimmLocation &Out) {
  return Table->TranslateSystemAddress(Address, &Out.socket, &Out.mc, &Out.channel, &Out.dimm, &Out.rank, &Out.row,
                                       &Out.column, &Out.bank, &Out.bankGroup, &Out.chipId);
}

inline EFI_STATUS Reverse(const RAS_SERVICE_TABLE *Table, const DimmLocation &L, uint64_t &Address) {
  return Table->TranslateDimmAddress(L.socket, L.mc, L.channel, L.dimm, L.rank, L.row, L.column, L.bank, L.bankGroup,
                                     L.chipId, &Address);
}

// The row, column, bank, bank group and chip id the bit maps give a rank address of the DIMM
// the layout put there (DDR4 fields 0xFF on other nodes).
DimmLocation FieldsOfRankAddress(const emu::PlatformModel &Model, const emu::MappedLocation &At);

}  // namespace orvik::test

#include "tests/translation/TranslationSupport.h"

#include "driver/translation/DimmBitMaps.h"

namespace orvik::test {

DimmLocation FieldsOfRankAddress(const emu::PlatformModel &Model, const emu::MappedLocation &At) {
  const emu::NodeModel *node = Model.Node(At.node);
  const emu::DimmModel &dimm = node->channels[At.channel].dimms[At.dimm];
  emu::ControllerLayout modes = Model.layout.Controller(At.node);
  bool ddr4 = node->dramType == DRAM_TYPE_DDR4;
  BOOLEAN saved = SelectDdr4BitMaps(ddr4);
  uint64_t address = At.rankAddress;
  uint8_t b0 = modes.closedPage, b1 = modes.modeBit1, b9 = modes.bankXor, sel = modes.mapSelect;
  DimmLocation L;
  L.socket = uint8_t(At.node >> 1);
  L.mc = uint8_t(At.node & 1);
  L.channel = At.channel;
  L.dimm = At.dimm;
  L.rank = At.rank;
  MapRowBits(&address, &L.row, b0, b1, dimm.rowBits, dimm.columnBits, DIMM_MAP_GATHER, sel);
  MapBankBits(&address, &L.bank, b9, b0, DIMM_MAP_GATHER, sel);
  MapColumnBits(&address, &L.column, b0, b1, dimm.rowBits, dimm.columnBits, DIMM_MAP_GATHER, sel);
  if (ddr4) {
    MapBankGroupBits(&address, &L.bankGroup, b9, b0, DIMM_MAP_GATHER, sel);
    MapChipIdBits(&address, &L.chipId, b0, b1, dimm.rowBits, DIMM_MAP_GATHER);
  }
  SelectDdr4BitMaps(saved);
  return L;
}

}  // namespace orvik::test

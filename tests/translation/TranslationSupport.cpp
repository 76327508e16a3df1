/*
 * Builds the expected DIMM location of a rank address by running the driver's bit maps in the
 * gather direction, with geometry and mode bits taken from the platform model.
 */
#include "tests/translation/TranslationSupport.h"

#include "driver/translation/DimmBitMaps.h"

namespace orvik::test {

DimmLocation FieldsOfRankAddress(const emu::PlatformModel &model, const emu::MappedLocation &at) {
  const emu::NodeModel *node = model.Node(at.node);
  const emu::DimmModel &dimm = node->channels[at.channel].dimms[at.dimm];
  emu::ControllerLayout modes = model.layout.Controller(at.node);
  bool ddr4 = node->dramType == DRAM_TYPE_DDR4;
  // The map selection is state shared with the driver, so it is set before the first Map call and
  // put back before returning.
  BOOLEAN saved = SelectDdr4BitMaps(ddr4);
  uint64_t address = at.rankAddress;
  uint8_t b0 = modes.closedPage, b1 = modes.modeBit1, b9 = modes.bankXor, sel = modes.mapSelect;
  DimmLocation l;
  // Two nodes share a socket: node 5 is socket 2, controller 1.
  l.socket = uint8_t(at.node >> 1);
  l.mc = uint8_t(at.node & 1);
  l.channel = at.channel;
  l.dimm = at.dimm;
  l.rank = at.rank;
  MapRowBits(&address, &l.row, b0, b1, dimm.rowBits, dimm.columnBits, DIMM_MAP_GATHER, sel);
  MapBankBits(&address, &l.bank, b9, b0, DIMM_MAP_GATHER, sel);
  MapColumnBits(&address, &l.column, b0, b1, dimm.rowBits, dimm.columnBits, DIMM_MAP_GATHER, sel);
  if (ddr4) {
    MapBankGroupBits(&address, &l.bankGroup, b9, b0, DIMM_MAP_GATHER, sel);
    MapChipIdBits(&address, &l.chipId, b0, b1, dimm.rowBits, DIMM_MAP_GATHER);
  }
  SelectDdr4BitMaps(saved);
  return l;
}

}  // namespace orvik::test

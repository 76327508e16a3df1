/*
 * Works out, from the emulator's model alone, the location a translation is expected to return.
 * The node, channel, DIMM and rank are taken from the mapped location, and the driver's bit maps
 * then gather the remaining fields from its rank address, so no decoder register is read.
 */
#include "tests/translation/TranslationSupport.h"

#include <gtest/gtest.h>

#include "driver/translation/DimmBitMaps.h"

namespace orvik::test {

DimmLocation FieldsOfRankAddress(const emu::PlatformModel &model, const emu::MappedLocation &at) {
  const emu::NodeModel *node = model.Node(at.node);
  const emu::DimmModel &dimm = node->channels[at.channel].dimms[at.dimm];
  emu::ControllerLayout modes = model.layout.Controller(at.node);
  bool ddr4 = node->dramType == DRAM_TYPE_DDR4;
  uint64_t address = at.rankAddress;
  const DIMM_DECODE_GEOMETRY g{
      uint8_t(modes.closedPage), uint8_t(modes.modeBit1),  uint8_t(modes.bankXor), dimm.rowBits,
      dimm.columnBits,           uint8_t(modes.mapSelect), uint8_t(ddr4)};
  DimmLocation l;
  // Nodes are numbered two to a socket: node 2 gives socket 1, mc 0.
  l.socket = uint8_t(at.node >> 1);
  l.mc = uint8_t(at.node & 1);
  l.channel = at.channel;
  l.dimm = at.dimm;
  l.rank = at.rank;
  // The layout only places ranks whose geometry the maps cover.
  EXPECT_EQ(MapRowBits(&address, &l.row, &g, DIMM_MAP_GATHER), EFI_SUCCESS);
  EXPECT_EQ(MapBankBits(&address, &l.bank, &g, DIMM_MAP_GATHER), EFI_SUCCESS);
  EXPECT_EQ(MapColumnBits(&address, &l.column, &g, DIMM_MAP_GATHER), EFI_SUCCESS);
  // Skipping both maps leaves the 0xFF defaults of DimmLocation.
  if (ddr4) {
    EXPECT_EQ(MapBankGroupBits(&address, &l.bankGroup, &g, DIMM_MAP_GATHER), EFI_SUCCESS);
    EXPECT_EQ(MapChipIdBits(&address, &l.chipId, &g, DIMM_MAP_GATHER), EFI_SUCCESS);
  }
  return l;
}

}  // namespace orvik::test

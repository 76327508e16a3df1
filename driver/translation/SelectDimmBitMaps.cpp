/*
 * Sets Ddr4 from the node's DRAM type; an unknown node counts as non-DDR4.
 */
#include "../topology/HostInfo.h"
#include "AddressTranslation.h"

VOID SelectDimmBitMaps(RAS_ADDRESS_TRANSLATION *Translation) {
  RAS_NODE_INFO *Info = GetNodeInfo(Translation->Node);
  Translation->Ddr4 = (Info != nullptr && Info->DramType == DRAM_TYPE_DDR4) ? 1 : 0;
}

/*
 * Selects the DDR4 maps for a DDR4 node; without node info, the others.
 */
#include "../topology/HostInfo.h"
#include "AddressTranslation.h"
#include "DimmBitMaps.h"

VOID SelectDimmBitMaps(UINT8 Node) {
  RAS_NODE_INFO *Info = GetNodeInfo(Node);
  SelectDdr4BitMaps(Info != nullptr && Info->DramType == DRAM_TYPE_DDR4);
}

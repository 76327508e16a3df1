#include "AddressTranslation.h"
#include "DimmBitMaps.h"
#include "../topology/HostInfo.h"

VOID SelectDimmBitMaps(UINT8 Node) {
  RAS_NODE_INFO *Info = GetNodeInfo(Node);
  mDdr4Translation = (Info != nullptr && Info->DramType == DRAM_TYPE_DDR4) ? 1 : 0;
}

/*
 * Converts rank numbers both ways, taking the three-DIMM layout when the topology snapshot counts
 * three DIMMs and otherwise passing the number through.
 */
#include "RankNumbering.h"

#include "../topology/HostInfo.h"

// Logical ranks 6 and 7 are DIMM 2, ranks 0 and 1: 2 x 4 + 0 = 8 and 9.
static CONST UINT8 mThreeDimmRankMap[RAS_LOGICAL_RANKS] = {0, 1, 2, 3, 4, 5, 8, 9};

static BOOLEAN IsThreeDimmChannel(UINT8 Node, UINT8 Channel) {
  CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
  return (Info != nullptr && Info->DimmCount == 3) ? TRUE : FALSE;
}

UINT8 LogicalRankToDimmRank(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  if (Rank >= RAS_LOGICAL_RANKS) {
    return 0xFF;
  }
  return IsThreeDimmChannel(Node, Channel) ? mThreeDimmRankMap[Rank] : Rank;
}

UINT8 DimmRankToLogicalRank(UINT8 Node, UINT8 Channel, UINT8 DimmRank) {
  if (DimmRank >= 8 && IsThreeDimmChannel(Node, Channel)) {
    return (UINT8)(DimmRank - 2);
  }
  return DimmRank;
}

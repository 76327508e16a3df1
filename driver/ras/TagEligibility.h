// Which ranks of nodes 0 to 3 may still receive a device tag.
#pragma once
#include "../base/Base.h"

#define TAG_ELIGIBILITY_NODES 4

// 0: the rank may be tagged; 1: it may not (absent, tagging off, or already tagged).
extern UINT32 mRankTagBlocked[TAG_ELIGIBILITY_NODES][4][8];

// True when (Node, Channel, Rank) has an entry and the entry is 0. Nodes 4 to 7 have none.
BOOLEAN IsRankTagEligible(UINT8 Node, UINT8 Channel, UINT8 Rank);
// Marks the rank as tagged; it is never tagged again.
VOID BlockRankTag(UINT8 Node, UINT8 Channel, UINT8 Rank);

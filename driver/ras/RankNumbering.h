// Logical rank numbers of a channel against DIMM x 4 + rank-in-DIMM numbers. Three-DIMM
// channels give each DIMM two logical ranks above logical rank 3.
#pragma once
#include "../base/Base.h"

// DIMM x 4 + rank-in-DIMM of a logical rank 0..7; 0xFF for a logical rank of 8 or more.
UINT8 LogicalRankToDimmRank(UINT8 Node, UINT8 Channel, UINT8 Rank);
// The inverse for engine positions: on a three-DIMM channel values of 8 and above drop by 2.
UINT8 DimmRankToLogicalRank(UINT8 Node, UINT8 Channel, UINT8 DimmRank);

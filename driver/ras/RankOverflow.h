// Per-rank correctable-error counters and their overflow bits.
#pragma once
#include "../base/Base.h"

// Zeroes the rank's counter and re-arms it; the other rank of the register keeps its count.
VOID ClearRankErrorCounter(UINT8 Node, UINT8 Channel, UINT8 Rank);
// When logical Rank's overflow bit is set: clears and re-arms it, acknowledges the socket
// signal, records the failed device and gives TRUE. Otherwise touches nothing but the read.
BOOLEAN CheckAndClearRankOverflow(UINT8 Node, UINT8 Channel, UINT8 Rank);

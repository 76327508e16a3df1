/*
 * Steps the maintenance engine's position to the next channel or rank that may be visited.
 * NextRankPosition walks logical ranks and calls NextChannelPosition whenever a channel is used up
 * or excluded, while IsRankVisitable filters the candidates. Callers pass and receive ranks as
 * DIMM x 4 + rank-in-DIMM, and both outputs become 255 when the search finds nothing.
 */
#include "../platform/DecoderRegisters.h"
#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "MaintenanceEngine.h"
#include "RankNumbering.h"

#define NO_POSITION ((UINT8)255)
// ChannelSkip packs three fields per channel: an exclude bit, a bit that turns on skipping one
// rank, and the three-bit logical number of that rank. Channel 2 uses bit 2, bit 6 and bits
// [16:14].
#define CHANNEL_SKIP_EXCLUDED(Skip, Channel) (((Skip) >> (Channel)) & 1u)
#define CHANNEL_SKIP_ONE_RANK(Skip, Channel) (((Skip) >> (4 + (Channel))) & 1u)
#define CHANNEL_SKIP_RANK(Skip, Channel) (((Skip) >> (8 + 3 * (Channel))) & 7u)
#define RANK_MASK_NOT_VISITED_SHIFT 15

// Starts after *Channel and, with Wrap, tries *Channel itself last, so a lone usable channel
// yields itself again. Without Wrap it ends after the highest channel. Node must be below
// ENGINE_NODES.
UINT8 NextChannelPosition(UINT8 Node, UINT8 *Channel, BOOLEAN Wrap) {
  if (*Channel >= ENGINE_CHANNELS) {
    *Channel = NO_POSITION;
    return NO_POSITION;
  }
  UINT32 Skip = mMaintenanceNode[Node].ChannelSkip;
  UINT8 Candidate = (UINT8)(*Channel + 1);
  for (UINT8 Try = 0; Try < ENGINE_CHANNELS; Try++, Candidate++) {
    if (Candidate >= ENGINE_CHANNELS) {
      if (!Wrap) {
        break;
      }
      Candidate = 0;
    }
    CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Candidate);
    if (Info != nullptr && Info->Enabled != 0 && CHANNEL_SKIP_EXCLUDED(Skip, Candidate) == 0) {
      *Channel = Candidate;
      return Candidate;
    }
  }
  *Channel = NO_POSITION;
  return NO_POSITION;
}

static BOOLEAN IsRankVisitable(UINT8 Node, UINT8 Channel, UINT8 Logical, UINT32 Skip) {
  CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
  if (Info == nullptr || (Info->RankPresentMask & (1u << Logical)) == 0) {
    return FALSE;
  }
  if (CHANNEL_SKIP_ONE_RANK(Skip, Channel) != 0 && CHANNEL_SKIP_RANK(Skip, Channel) == Logical) {
    return FALSE;
  }
  UINT32 RankMask = RasReadCsr(Node, Channel, CSR_CHANNEL_MAP_SELECT);
  // The register's mask is indexed by DIMM rank, unlike RankPresentMask; DIMM rank 9 is bit 24.
  UINT8 DimmRank = LogicalRankToDimmRank(Node, Channel, Logical);
  return ((RankMask >> (RANK_MASK_NOT_VISITED_SHIFT + DimmRank)) & 1u) == 0 ? TRUE : FALSE;
}

// The search covers at most one full wrap over the channels, so it ends even when no rank of
// the node can be visited.
VOID NextRankPosition(UINT8 Node, UINT8 *Channel, UINT8 *Rank, BOOLEAN Wrap) {
  if (Node >= ENGINE_NODES || *Channel >= ENGINE_CHANNELS) {
    *Channel = NO_POSITION;
    *Rank = NO_POSITION;
    return;
  }
  UINT32 Skip = mMaintenanceNode[Node].ChannelSkip;
  // A *Rank of 255 wraps to 0, so the search then starts at the channel's first rank.
  UINT8 Next = (UINT8)(*Rank + 1);
  if (CHANNEL_SKIP_EXCLUDED(Skip, *Channel) != 0) {
    if (NextChannelPosition(Node, Channel, Wrap) == NO_POSITION) {
      *Rank = NO_POSITION;
      return;
    }
    Next = 0;
  }
  // On a three-DIMM channel, rank 5 gives Next 6, which stays logical 6 and comes out as DIMM rank
  // 8. Rank 9 gives 10, then logical 8, which moves on to the next channel.
  UINT8 Logical = DimmRankToLogicalRank(Node, *Channel, Next);
  for (UINT8 Try = 0; Try < ENGINE_CHANNELS * RAS_LOGICAL_RANKS; Try++, Logical++) {
    if (Logical >= RAS_LOGICAL_RANKS) {
      if (NextChannelPosition(Node, Channel, Wrap) == NO_POSITION) {
        break;
      }
      Logical = 0;
    }
    if (IsRankVisitable(Node, *Channel, Logical, Skip)) {
      *Rank = LogicalRankToDimmRank(Node, *Channel, Logical);
      return;
    }
  }
  *Rank = NO_POSITION;
  *Channel = NO_POSITION;
}

/*
 * Keeps a map of the ranks that may not receive a device tag. InitTagEligibility fills it from the
 * topology snapshot, and BlockRankTag adds ranks later. Entries here only go from 0 to 1, so
 * eligibility once lost does not come back through these functions.
 */
#include "TagEligibility.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../topology/HostInfo.h"
#include "RasServices.h"

// Zero means eligible, so the map says nothing useful until InitTagEligibility has run.
RAS_MODULE_STATE UINT32 mRankTagBlocked[TAG_ELIGIBILITY_NODES][4][8];

static_assert(sizeof(mRankTagBlocked) == 4 * 4 * 8 * 4, "eligibility map");

static BOOLEAN IsRankTaggable(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  CONST RAS_NODE_INFO *NodeInfo = GetNodeInfo(Node);
  CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
  if (NodeInfo == nullptr || Info == nullptr) {
    return FALSE;
  }
  // Tagging must be enabled for the node, and node, channel and rank must all be there; rank 5
  // needs bit 0x20 of the present mask.
  if ((NodeInfo->RasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) == 0 || NodeInfo->Enabled == 0 ||
      Info->Enabled == 0 || (Info->RankPresentMask & (1u << Rank)) == 0) {
    return FALSE;
  }
  // Such a channel can only be tagged when it runs in a lockstep pair.
  return ((Info->ChannelFlags & CHANNEL_FLAG_LOCKSTEP_ONLY) == 0 ||
          (NodeInfo->RasModeFlags & RAS_MODE_LOCKSTEP) != 0)
             ? TRUE
             : FALSE;
}

// A rebuild never lowers an entry: a rank that has been tagged stays blocked.
EFI_STATUS EFIAPI InitTagEligibility(VOID) {
  for (UINT8 Node = 0; Node < TAG_ELIGIBILITY_NODES; Node++) {
    for (UINT8 Channel = 0; Channel < 4; Channel++) {
      for (UINT8 Rank = 0; Rank < 8; Rank++) {
        // Without a snapshot no rank counts as taggable and the whole map is blocked for good, so
        // the snapshot must be captured before this runs.
        if (!IsRankTaggable(Node, Channel, Rank)) {
          mRankTagBlocked[Node][Channel][Rank] = 1;
        }
      }
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN IsRankTagEligible(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  if (Node >= TAG_ELIGIBILITY_NODES || Channel >= 4 || Rank >= 8) {
    return FALSE;
  }
  return mRankTagBlocked[Node][Channel][Rank] == 0 ? TRUE : FALSE;
}

VOID BlockRankTag(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  if (Node < TAG_ELIGIBILITY_NODES && Channel < 4 && Rank < 8) {
    mRankTagBlocked[Node][Channel][Rank] = 1;
  }
}

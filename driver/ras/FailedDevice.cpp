/*
 * Remembers, per node, where the last failed device sits and reports it on request. Recording
 * splits the rank number into DIMM and rank, then uses the device tag register to pick the channel
 * in lockstep. A later record for the same node replaces the earlier one.
 */
#include "FailedDevice.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "RankNumbering.h"
#include "RasServices.h"

RAS_MODULE_STATE LAST_FAILED_DEVICE mLastFailedDevice[8];

static_assert(sizeof(mLastFailedDevice) / sizeof(mLastFailedDevice[0]) == RAS_MAX_NODES,
              "one entry per node");

// In lockstep a rank's device positions span both channels; the upper ones are the partner's.
static BOOLEAN IsDeviceOnPartner(UINT8 Node, UINT8 Channel, UINT8 Rank, UINT8 Dimm) {
  UINT8 Device = (UINT8)(RasReadCsr(Node, Channel, DeviceTagCsr(Rank)) & DEVICE_TAG_DEVICE_MASK);
  CONST RAS_DIMM_INFO *DimmInfo = GetDimmInfo(Node, Channel, Dimm);
  // Positions 0 to 8 belong to this channel and those above 17 to the partner; in between the DIMM
  // decides, with 8 as the limit when it has no information.
  UINT8 LastOwnDevice = (DimmInfo != nullptr && DimmInfo->WideDeviceRanks != 0) ? 17 : 8;
  return Device > LastOwnDevice ? TRUE : FALSE;
}

VOID RecordFailedDevice(UINT8 Node, UINT8 Channel, UINT8 Rank) {
  CONST RAS_NODE_INFO *NodeInfo = GetNodeInfo(Node);
  if (NodeInfo == nullptr) {
    return;
  }
  UINT8 DimmRank = LogicalRankToDimmRank(Node, Channel, Rank);
  // A DimmRank of 6 gives DIMM 1, rank 2.
  mLastFailedDevice[Node].Dimm = (UINT8)(DimmRank >> 2);
  mLastFailedDevice[Node].Rank = (UINT8)(DimmRank & 3);
  UINT8 FailedChannel = Channel;
  if ((NodeInfo->RasModeFlags & RAS_MODE_LOCKSTEP) != 0 &&
      IsDeviceOnPartner(Node, Channel, Rank, (UINT8)(DimmRank >> 2))) {
    FailedChannel = LockstepPartner(Channel);
  }
  mLastFailedDevice[Node].Channel = FailedChannel;
}

// A node with nothing recorded reads as zeros, the same as channel 0, DIMM 0, rank 0.
VOID EFIAPI GetLastFailedDevice(UINT8 Node, UINT8 *Channel, UINT8 *Dimm, UINT8 *Rank) {
  if (Node >= RAS_MAX_NODES) {
    return;
  }
  if (Channel != nullptr) {
    *Channel = mLastFailedDevice[Node].Channel;
  }
  if (Dimm != nullptr) {
    *Dimm = mLastFailedDevice[Node].Dimm;
  }
  if (Rank != nullptr) {
    *Rank = mLastFailedDevice[Node].Rank;
  }
}

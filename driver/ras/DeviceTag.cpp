#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "DeviceTagRecord.h"
#include "FailedDevice.h"
#include "NodeMask.h"
#include "RankOverflow.h"
#include "RasServices.h"
#include "TagEligibility.h"

// Finds the first rank of the node whose overflow is set (only ranks eligible for a tag when
// EligibleOnly), and takes the overflow.
static BOOLEAN TakeFirstOverflow(UINT8 Node, BOOLEAN EligibleOnly, UINT8 *Channel, UINT8 *Rank) {
  for (UINT8 C = 0; C < RAS_CHANNELS_PER_NODE; C++) {
    CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, C);
    if (Info == nullptr || Info->Enabled == 0) {
      continue;
    }
    for (UINT8 R = 0; R < RAS_LOGICAL_RANKS; R++) {
      // A blocked rank is not probed, so its overflow bit stays set.
      if (EligibleOnly && !IsRankTagEligible(Node, C, R)) {
        continue;
      }
      if (CheckAndClearRankOverflow(Node, C, R)) {
        *Channel = C;
        *Rank = R;
        return TRUE;
      }
    }
  }
  return FALSE;
}

static VOID ClearTagPending(UINT8 Node) {
  UINT32 Clear = 0;
  UpdateNodeMask(Node, NODE_MASK_SET_PENDING, &Clear);
}

// The eligibility map has no entries for these nodes, so nothing on them is tagged; their
// overflow is still taken and the counter re-armed, or the socket would never signal again.
[[nodiscard]] static EFI_STATUS AcknowledgeUntaggableOverflow(UINT8 Node, UINT8 *Tagged) {
  *Tagged = 0;
  UINT8 Channel = 0;
  UINT8 Rank = 0;
  if (!TakeFirstOverflow(Node, FALSE, &Channel, &Rank)) {
    return EFI_SUCCESS;
  }
  ClearRankErrorCounter(Node, Channel, Rank);
  ClearTagPending(Node);
  return EFI_SUCCESS;
}

static VOID WriteDeviceTag(UINT8 Node, UINT8 Channel, UINT8 Rank, UINT8 Tag) {
  RasWriteCsrUnchecked(Node, Channel, DeviceTagCsr(Rank), (UINT32)Tag);
  CHANNEL_TAG_RECORD *Record = GetChannelTagRecord(Node, Channel);
  if (Record != nullptr) {
    Record->RankTag[Rank] = Tag;
  }
  BlockRankTag(Node, Channel, Rank);
}

[[nodiscard]] static EFI_STATUS TagFailedDevice(UINT8 Node, UINT8 *Tagged) {
  *Tagged = 0;
  UINT8 Channel = 0;
  UINT8 Rank = 0;
  if (!TakeFirstOverflow(Node, TRUE, &Channel, &Rank)) {
    return EFI_SUCCESS;
  }
  UINT8 Tag = (UINT8)RasReadCsr(Node, Channel, DeviceTagCsr(Rank));
  CONST RAS_NODE_INFO *NodeInfo = GetNodeInfo(Node);
  // The device positions of a lockstep rank span the pair, so the even channel tags both.
  if ((NodeInfo->RasModeFlags & RAS_MODE_LOCKSTEP) != 0 && (Channel & 1) == 0) {
    UINT8 Partner = LockstepPartner(Channel);
    if (IsRankTagEligible(Node, Partner, Rank)) {
      UINT8 PartnerTag = (UINT8)RasReadCsr(Node, Partner, DeviceTagCsr(Rank));
      PartnerTag = (UINT8)((PartnerTag & DEVICE_TAG_KEEP_MASK) | (Tag & DEVICE_TAG_DEVICE_MASK) |
                           DEVICE_TAG_ENABLE);
      WriteDeviceTag(Node, Partner, Rank, PartnerTag);
    }
  }
  WriteDeviceTag(Node, Channel, Rank, (UINT8)(Tag | DEVICE_TAG_ENABLE));
  ClearRankErrorCounter(Node, Channel, Rank);
  ClearTagPending(Node);
  *Tagged = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RequestDeviceTag(UINT8 Node, UINT32 Mode, UINT8 *Tagged) {
  CONST RAS_NODE_INFO *NodeInfo = GetNodeInfo(Node);
  if (Node >= RAS_MAX_NODES || Tagged == nullptr || NodeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NodeInfo->Enabled == 0 || (NodeInfo->RasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) == 0) {
    *Tagged = 0;
    return EFI_SUCCESS;
  }
  switch (Mode) {
    case RAS_MODE_TAG:
      if (Node >= TAG_ELIGIBILITY_NODES) {
        return AcknowledgeUntaggableOverflow(Node, Tagged);
      }
      return TagFailedDevice(Node, Tagged);
    case RAS_MODE_QUERY_ONLY:
      *Tagged = 0;
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

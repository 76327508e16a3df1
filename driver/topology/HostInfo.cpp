/*
 * Holds the pointer to the topology snapshot and hands out bounds-checked pointers into it. Each
 * accessor builds on the one above it, from node to channel to DIMM, so a null at one level
 * carries down. CaptureHostInfo fills the snapshot from the HOB list.
 */
#include "HostInfo.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/HobList.h"

// The snapshot (SMRAM pool), set at initialisation.
RAS_MODULE_STATE static RAS_HOST_INFO *mHostInfo;

RAS_HOST_INFO *UseHostInfo(RAS_HOST_INFO *Snapshot) {
  RAS_HOST_INFO *Previous = mHostInfo;
  // Only the pointer is kept, so Snapshot must stay allocated while it is in use.
  mHostInfo = Snapshot;
  return Previous;
}

RAS_NODE_INFO *GetNodeInfo(UINT8 Node) {
  if (mHostInfo == nullptr || Node >= RAS_MAX_NODES) {
    return nullptr;
  }
  return &mHostInfo->Node[Node];
}

RAS_CHANNEL_INFO *GetChannelInfo(UINT8 Node, UINT8 Channel) {
  RAS_NODE_INFO *NodeInfo = GetNodeInfo(Node);
  if (NodeInfo == nullptr || Channel >= RAS_CHANNELS_PER_NODE) {
    return nullptr;
  }
  return &NodeInfo->Channel[Channel];
}

RAS_DIMM_INFO *GetDimmInfo(UINT8 Node, UINT8 Channel, UINT8 Dimm) {
  RAS_CHANNEL_INFO *ChannelInfo = GetChannelInfo(Node, Channel);
  if (ChannelInfo == nullptr || Dimm >= RAS_DIMMS_PER_CHANNEL) {
    return nullptr;
  }
  return &ChannelInfo->Dimm[Dimm];
}

BOOLEAN IsNodePresent(UINT8 Node) {
  RAS_NODE_INFO *NodeInfo = GetNodeInfo(Node);
  return (NodeInfo != nullptr && NodeInfo->Enabled != 0) ? TRUE : FALSE;
}

EFI_STATUS CaptureHostInfo(RAS_HOST_INFO *Block, CONST VOID *HobList) {
  if (Block == nullptr || HobList == nullptr) {
    return EFI_NOT_FOUND;
  }
  CONST EFI_HOB_GUID_TYPE *Hob =
      GetFirstGuidHob(&gRasHostInfoHobGuid, HobList, HobListEnd(HobList));
  // HobLength counts the GUID header as well as the data, so both sizes are needed; a longer HOB
  // is accepted and its tail ignored.
  if (Hob == nullptr || Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(RAS_HOST_INFO)) {
    return EFI_NOT_FOUND;
  }
  CopyMem(Block, Hob + 1, sizeof(RAS_HOST_INFO));
  // Published after the copy, so the accessors do not see a half-filled block; a failed capture
  // leaves the earlier snapshot in use.
  UseHostInfo(Block);
  return EFI_SUCCESS;
}

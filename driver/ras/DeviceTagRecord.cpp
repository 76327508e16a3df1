/*
 * Holds the tag records of all nodes and hands out pointers into that one table, refusing indices
 * outside it.
 */
#include "DeviceTagRecord.h"

#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"

RAS_MODULE_STATE NODE_TAG_RECORD mNodeTagRecord[RAS_TAG_RECORD_NODES];

CHANNEL_TAG_RECORD *GetChannelTagRecord(UINT8 Node, UINT8 Channel) {
  if (Node >= RAS_TAG_RECORD_NODES || Channel >= RAS_TAG_RECORD_CHANNELS) {
    return nullptr;
  }
  return &mNodeTagRecord[Node].Channel[Channel];
}

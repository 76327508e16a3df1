#include "DeviceTagRecord.h"

#include "../base/MemoryHelpers.h"

NODE_TAG_RECORD mNodeTagRecord[RAS_TAG_RECORD_NODES];

CHANNEL_TAG_RECORD *GetChannelTagRecord(UINT8 Node, UINT8 Channel) {
  if (Node >= RAS_TAG_RECORD_NODES || Channel >= RAS_TAG_RECORD_CHANNELS) {
    return nullptr;
  }
  return &mNodeTagRecord[Node].Channel[Channel];
}

#if defined(ORVIK_HOST_BUILD)
VOID ResetDeviceTagRecordState(VOID) { ZeroMem(mNodeTagRecord, sizeof(mNodeTagRecord)); }
#endif

// Where the last failed device of each node sits.
#pragma once
#include "../base/Base.h"

typedef struct {
  UINT8 Channel;  // node-local channel, moved to the lockstep partner when the device is there
  UINT8 Dimm;
  UINT8 Rank;  // rank within the DIMM
} LAST_FAILED_DEVICE;
static_assert(sizeof(LAST_FAILED_DEVICE) == 3, "last failed device");

extern LAST_FAILED_DEVICE mLastFailedDevice[8];

// Records the DIMM, rank and channel of the device that made logical Rank overflow.
VOID RecordFailedDevice(UINT8 Node, UINT8 Channel, UINT8 Rank);
// The partner of a lockstep channel: pairs are 2k and 2k + 1.
static inline UINT8 LockstepPartner(UINT8 Channel) { return (UINT8)(Channel ^ 1); }

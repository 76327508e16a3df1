// The topology snapshot that memory initialisation hands over, and the two other boot-time
// inputs read at initialisation. Packed little-endian records; only the named fields are
// interpreted, every other byte is carried as it came.
#pragma once
#include "../base/Base.h"

#define RAS_MAX_NODES 8
#define RAS_MAX_SOCKETS 4
#define RAS_CHANNELS_PER_NODE 4
#define RAS_DIMMS_PER_CHANNEL 3
#define RAS_RANKS_PER_DIMM 4
#define RAS_LOGICAL_RANKS 8
#define RAS_NONE ((UINT8)255)
#define DRAM_TYPE_DDR4 12

#pragma pack(push, 1)
typedef struct {
  UINT8 Present;
  UINT8 WideDeviceRanks;
  UINT8 Reserved2[12];
  UINT16 DimmFlags;
  UINT8 RankEnabled[RAS_RANKS_PER_DIMM];
  UINT8 Reserved20[26];
} RAS_DIMM_INFO;

typedef struct {
  UINT8 Enabled;
  UINT8 ChannelFlags;
  UINT8 DimmCount;
  UINT8 Reserved3[9];
  UINT8 RankPresentMask;
  UINT8 Reserved13[220];
  RAS_DIMM_INFO Dimm[RAS_DIMMS_PER_CHANNEL];
} RAS_CHANNEL_INFO;

typedef struct {
  UINT8 Enabled;
  UINT8 ControllerMode;
  UINT8 Reserved2[2];
  UINT16 DramType;
  UINT8 Reserved6[18];
  UINT8 RasModeFlags;
  UINT8 RasEnableFlags;
  UINT8 Reserved26[3];
  RAS_CHANNEL_INFO Channel[RAS_CHANNELS_PER_NODE];
  UINT8 Reserved1513[564];
} RAS_NODE_INFO;

typedef struct RAS_HOST_INFO {
  UINT8 Reserved0[290];
  RAS_NODE_INFO Node[RAS_MAX_NODES];
  UINT8 Reserved16906[2155];
} RAS_HOST_INFO;

typedef struct {
  UINT8 Reserved0[3908];
  UINT32 ServiceParameter;
  UINT8 Reserved3912[1508];
  UINT8 CsrLayoutVariant;
  UINT8 Reserved5421[3];
} PLATFORM_CONFIG_DATA;

// Interface of the boot-time platform configuration protocol: its first field is the data.
typedef struct {
  PLATFORM_CONFIG_DATA *Data;
} PLATFORM_CONFIG_DATA_PROTOCOL;

typedef struct {
  UINT8 Reserved0[4207];
  UINT8 MemRasFeatureEnable;
  UINT8 Reserved4208[68];
  UINT8 ChannelSamplingEnable;
  UINT8 Reserved4277[1484];
} ORVIK_SETUP;
#pragma pack(pop)

static_assert(sizeof(RAS_DIMM_INFO) == 46, "DIMM record");
static_assert(__builtin_offsetof(RAS_DIMM_INFO, WideDeviceRanks) == 1, "DIMM record");
static_assert(__builtin_offsetof(RAS_DIMM_INFO, DimmFlags) == 14, "DIMM record");
static_assert(__builtin_offsetof(RAS_DIMM_INFO, RankEnabled) == 16, "DIMM record");
static_assert(sizeof(RAS_CHANNEL_INFO) == 371, "channel record");
static_assert(__builtin_offsetof(RAS_CHANNEL_INFO, ChannelFlags) == 1, "channel record");
static_assert(__builtin_offsetof(RAS_CHANNEL_INFO, DimmCount) == 2, "channel record");
static_assert(__builtin_offsetof(RAS_CHANNEL_INFO, RankPresentMask) == 12, "channel record");
static_assert(__builtin_offsetof(RAS_CHANNEL_INFO, Dimm) == 233, "channel record");
static_assert(sizeof(RAS_NODE_INFO) == 2077, "node record");
static_assert(__builtin_offsetof(RAS_NODE_INFO, ControllerMode) == 1, "node record");
static_assert(__builtin_offsetof(RAS_NODE_INFO, DramType) == 4, "node record");
static_assert(__builtin_offsetof(RAS_NODE_INFO, RasModeFlags) == 24, "node record");
static_assert(__builtin_offsetof(RAS_NODE_INFO, RasEnableFlags) == 25, "node record");
static_assert(__builtin_offsetof(RAS_NODE_INFO, Channel) == 29, "node record");
static_assert(sizeof(RAS_HOST_INFO) == 19061, "snapshot");
static_assert(__builtin_offsetof(RAS_HOST_INFO, Node) == 290, "snapshot");
static_assert(__builtin_offsetof(RAS_HOST_INFO, Reserved16906) == 16906, "snapshot");
static_assert(__builtin_offsetof(PLATFORM_CONFIG_DATA, ServiceParameter) == 3908, "config data");
static_assert(__builtin_offsetof(PLATFORM_CONFIG_DATA, CsrLayoutVariant) == 5420, "config data");
static_assert(sizeof(ORVIK_SETUP) == 5761, "setup variable");
static_assert(__builtin_offsetof(ORVIK_SETUP, MemRasFeatureEnable) == 4207, "setup variable");
static_assert(__builtin_offsetof(ORVIK_SETUP, ChannelSamplingEnable) == 4276, "setup variable");

// Bits of the snapshot flags.
#define RAS_MODE_LOCKSTEP 0x02
#define RAS_MODE_ENGINE_HANDLER 0x04
#define RAS_ENABLE_DEVICE_TAGGING 0x01
#define RAS_ENABLE_ENGINE_SERVICE 0x04
#define CHANNEL_FLAG_LOCKSTEP_ONLY 0x10
#define CONTROLLER_MODE_SPLIT 2

// Makes Snapshot the driver's one copy of the snapshot (null: none, as at release); returns
// the copy it replaces.
RAS_HOST_INFO *UseHostInfo(RAS_HOST_INFO *Snapshot);

// Record accessors; null for an index outside the snapshot or before it is captured.
RAS_NODE_INFO *GetNodeInfo(UINT8 Node);
RAS_CHANNEL_INFO *GetChannelInfo(UINT8 Node, UINT8 Channel);
RAS_DIMM_INFO *GetDimmInfo(UINT8 Node, UINT8 Channel, UINT8 Dimm);
// True when the node record exists and its Enabled byte is non-zero.
BOOLEAN IsNodePresent(UINT8 Node);

// Finds the snapshot HOB in HobList and copies its data into Block (19061 bytes). A missing
// HOB, or one too short to hold the snapshot, leaves Block untouched: EFI_NOT_FOUND.
[[nodiscard]] EFI_STATUS CaptureHostInfo(RAS_HOST_INFO *Block, CONST VOID *HobList);

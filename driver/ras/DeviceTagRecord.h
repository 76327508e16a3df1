// Device-tag bookkeeping per node and channel: the byte last written to each rank's
// DEVICE_TAG register. The S3-entry refresh copies these records into the saved memory
// configuration, so their layout is fixed.
#pragma once
#include "../base/Base.h"

#define RAS_TAG_RECORD_NODES 8
#define RAS_TAG_RECORD_CHANNELS 4
#define RAS_TAG_RECORD_RANKS 8

#pragma pack(push, 1)
typedef struct {
  UINT8 TagMode;
  UINT8 Reserved1;
  UINT8 ChannelTagged;
  UINT8 TaggedRank;
  UINT8 Reserved4;
  UINT8 RankTag[RAS_TAG_RECORD_RANKS];  // per logical rank
  UINT8 Reserved13[11];
} CHANNEL_TAG_RECORD;

typedef struct {
  UINT8 Head[4];
  CHANNEL_TAG_RECORD Channel[RAS_TAG_RECORD_CHANNELS];
} NODE_TAG_RECORD;
#pragma pack(pop)

static_assert(sizeof(CHANNEL_TAG_RECORD) == 24, "channel tag record");
static_assert(__builtin_offsetof(CHANNEL_TAG_RECORD, ChannelTagged) == 2, "channel tag record");
static_assert(__builtin_offsetof(CHANNEL_TAG_RECORD, TaggedRank) == 3, "channel tag record");
static_assert(__builtin_offsetof(CHANNEL_TAG_RECORD, RankTag) == 5, "channel tag record");
static_assert(sizeof(NODE_TAG_RECORD) == 100, "node tag record");
static_assert(__builtin_offsetof(NODE_TAG_RECORD, Channel) == 4, "node tag record");

// One record per node 0..7 (SMRAM module data, zero at load).
extern NODE_TAG_RECORD mNodeTagRecord[RAS_TAG_RECORD_NODES];

// The record of (Node, Channel); null for a node above 7 or a channel above 3.
CHANNEL_TAG_RECORD *GetChannelTagRecord(UINT8 Node, UINT8 Channel);

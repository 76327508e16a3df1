// The memory-decoder registers that translation reads, and their fields. Each address has one
// name here; the driver, the emulator's decoder programming and the tool all use these.
#pragma once
#include "../base/Base.h"

#define SAD_RULE_COUNT 20
#define TAD_RULE_COUNT 12
#define RIR_RULE_COUNT 5
#define RIR_WAY_COUNT 8
#define SAD_LIST_ENTRIES 8

// Addressed by socket, instance 0.
#define CSR_SAD_RULE(i) (0x01004060u + 8u * (i))
#define CSR_SAD_INTERLEAVE_LIST(i) (0x01004064u + 8u * (i))
#define CSR_LOW_MEMORY_TOP 0x090040D0u
// The pair OverrideSocketCsrPair replaces and RestoreSocketCsrPair puts back.
#define CSR_SOCKET_PAIR_LOW 0x01004040u
#define CSR_SOCKET_PAIR_HIGH 0x01004044u
#define SOCKET_PAIR_LOW_OVERRIDE 0x33333330u
#define SOCKET_PAIR_HIGH_OVERRIDE 0x00333333u
// Addressed by socket, instance = controller.
#define CSR_CH_REMAP_XOR 0x03004080u
#define CSR_CH_DECODE_MODE 0x03004084u
#define CSR_CH_REMAP_ENABLE 0x0300408Cu
// Addressed by node.
#define CSR_MC_MODE 0x0B00407Cu
#define CSR_TAD_RULE(i) (0x0B004080u + 4u * (i))
// Addressed by node and channel.
#define CSR_TAD_CHANNEL_OFFSET(i) (0x0C024090u + 4u * (i))
#define CSR_RIR_RULE(i) (0x0C024108u + 4u * (i))
#define CSR_RIR_ENTRY(i, j) (0x0C024120u + 32u * (i) + 4u * (j))
// The DIMM geometry words of DIMMs 0 to 2; the maintenance passes save, rewrite and restore
// them as the channel's parameter words.
#define CSR_DIMM_MTR(d) (0x0C024080u + 4u * (d))
#define DIMM_MTR_COUNT 3
// [0]: the bit-map selector; the maintenance passes save, rewrite and restore fields [26:15]
// of the same word as the channel's rank mask.
#define CSR_CHANNEL_MAP_SELECT 0x0C02408Cu

// Decoder rule limits count in 64 MB units (address bits [45:26]).
#define DECODER_UNIT_SHIFT 26
#define RIR_LIMIT_SHIFT 29

static inline UINT32 FieldOf(UINT32 Value, UINT32 Low, UINT32 Width) {
  return (Value >> Low) & ((Width >= 32) ? 0xFFFFFFFFu : ((1u << Width) - 1u));
}

// SAD_RULE
static inline BOOLEAN SadRuleEnabled(UINT32 Rule) { return (BOOLEAN)(Rule & 1); }
static inline BOOLEAN SadRuleHashOff(UINT32 Rule) { return (BOOLEAN)FieldOf(Rule, 1, 1); }
static inline UINT32 SadRuleType(UINT32 Rule) { return FieldOf(Rule, 2, 2); }
static inline UINT32 SadRuleLimit(UINT32 Rule) { return FieldOf(Rule, 6, 20); }
static inline BOOLEAN SadRuleIndexMode(UINT32 Rule) { return (BOOLEAN)FieldOf(Rule, 26, 1); }
// Only enabled DRAM rules take part in decoding, in both directions.
static inline BOOLEAN SadRuleIsDram(UINT32 Rule) {
  return (BOOLEAN)(SadRuleEnabled(Rule) && SadRuleType(Rule) == 0);
}
static inline UINT8 SadListEntry(UINT32 List, UINT32 Index) {
  return (UINT8)FieldOf(List, 4 * Index, 4);
}

// CH_DECODE_MODE
static inline BOOLEAN ChannelHashEnabled(UINT32 Mode) { return (BOOLEAN)FieldOf(Mode, 21, 1); }
static inline UINT32 GranularityShift(UINT32 Mode) { return FieldOf(Mode, 22, 1) ? 7u : 6u; }
// CH_REMAP_XOR / CH_REMAP_ENABLE
static inline UINT8 RemapChannel(UINT8 Channel, UINT32 RemapEnable, UINT32 RemapXor) {
  if (Channel < 4 && FieldOf(RemapEnable, Channel, 1)) {
    return (UINT8)(Channel ^ FieldOf(RemapXor, 5, 2));
  }
  return Channel;
}

// TAD_RULE
static inline UINT32 TadRuleLimit(UINT32 Rule) { return FieldOf(Rule, 12, 20); }
static inline UINT32 TadRuleTargetWaysLog2(UINT32 Rule) { return FieldOf(Rule, 10, 2); }
static inline UINT32 TadRuleChannelWays(UINT32 Rule) { return FieldOf(Rule, 8, 2) + 1; }
static inline UINT8 TadRuleChannelId(UINT32 Rule, UINT32 Slot) {
  return (UINT8)FieldOf(Rule, 2 * Slot, 2);
}
// TAD_CHANNEL_OFFSET
static inline UINT64 TadChannelOffset(UINT32 Value) {
  return (UINT64)FieldOf(Value, 6, 20) << DECODER_UNIT_SHIFT;
}
static inline UINT32 TadChannelThreeWayAdjust(UINT32 Value) { return FieldOf(Value, 28, 2); }

// RIR_RULE / RIR_ENTRY: the wide layout (variant 2) or the narrow one.
static inline BOOLEAN RirRuleValid(UINT32 Rule) { return (BOOLEAN)FieldOf(Rule, 31, 1); }
static inline UINT32 RirRuleLimit(UINT32 Rule, UINT8 Variant) {
  return FieldOf(Rule, 1, Variant == 2 ? 13 : 11);
}
static inline UINT32 RirRuleWaysLog2(UINT32 Rule) { return FieldOf(Rule, 28, 2); }
static inline UINT8 RirEntryTarget(UINT32 Entry, UINT8 Variant) {
  return (UINT8)FieldOf(Entry, Variant == 2 ? 20 : 16, 4);
}
static inline UINT64 RirEntryOffset(UINT32 Entry, UINT8 Variant) {
  return FieldOf(Entry, 2, Variant == 2 ? 16 : 14);
}

// DIMM_MTR
static inline BOOLEAN DimmMtrPresent(UINT32 Mtr) { return (BOOLEAN)FieldOf(Mtr, 14, 1); }
static inline UINT8 DimmMtrRowBits(UINT32 Mtr) { return (UINT8)(FieldOf(Mtr, 2, 3) + 12); }
static inline UINT8 DimmMtrColumnBits(UINT32 Mtr) { return (UINT8)(FieldOf(Mtr, 0, 2) + 10); }

// MC_MODE
static inline UINT8 McModeBit(UINT32 Mode, UINT32 Bit) { return (UINT8)FieldOf(Mode, Bit, 1); }

// Module state of the per-node maintenance engine and its pass machine (nodes 0 to 3).
#pragma once
#include "../base/Base.h"
#include "../base/ModuleState.h"

#define ENGINE_NODES 4
#define ENGINE_CHANNELS 4

typedef struct {
  UINT32 SavedControl;
  UINT32 SavedPositionLow;
  UINT32 SavedPositionHigh;
  UINT32 ControlSnapshot;
  UINT8 Suspended;
  UINT32 ChannelSkip;  // copy of ENGINE_CHANNEL_SKIP taken at each pass step
} MAINTENANCE_NODE_STATE;
static_assert(__builtin_offsetof(MAINTENANCE_NODE_STATE, Suspended) == 16, "node state");
static_assert(__builtin_offsetof(MAINTENANCE_NODE_STATE, ChannelSkip) == 20, "node state");
static_assert(sizeof(MAINTENANCE_NODE_STATE) == 24, "node state");

// Pass machine states.
#define PASS_STATE_UNARMED 0
#define PASS_STATE_A 256
#define PASS_STATE_B 16
#define PASS_STATE_C 1

typedef struct {
  UINT32 RankMask[ENGINE_NODES][ENGINE_CHANNELS];
  UINT32 Param0[ENGINE_NODES][ENGINE_CHANNELS];
  UINT32 Param1[ENGINE_NODES][ENGINE_CHANNELS];
  UINT32 Param2[ENGINE_NODES][ENGINE_CHANNELS];
} SAVED_CHANNEL_REGS;
static_assert(sizeof(SAVED_CHANNEL_REGS) == 4 * 16 * 4, "saved channel registers");

extern BOOLEAN mEngineServiceEnabled;
extern MAINTENANCE_NODE_STATE mMaintenanceNode[ENGINE_NODES];
extern UINT16 mPassState[ENGINE_NODES];
extern SAVED_CHANNEL_REGS mSavedChannelRegs;
// Bit c of entry n: channel c of node n has its registers in mSavedChannelRegs.
extern UINT8 mSavedChannelMask[ENGINE_NODES];

BOOLEAN IsEngineServiceEnabled(VOID);
// The pass state of Node (PASS_STATE_UNARMED for a node beyond the table).
RAS_STATE_ACCESSOR UINT16 EFIAPI MaintenancePassState(UINTN Node);
// Drops the engine's event bits [31:28] (stopping it) and masks its event enables.
VOID ClearEngineEvent(UINT8 Node);
VOID SaveChannelParameters(UINT8 Node, UINT8 Channel, UINT8 Dimm);
// One step of the pass machine on an engine-done event; restarts the engine at the next rank.
VOID AdvanceMaintenancePass(UINT8 Node);
// Next visitable rank (DIMM x 4 + rank-in-DIMM) from (*Channel, *Rank) under the node's saved
// ChannelSkip; 255 in *Rank (and *Channel) when there is none.
VOID NextRankPosition(UINT8 Node, UINT8 *Channel, UINT8 *Rank, BOOLEAN Wrap);
// Next enabled, not excluded channel after *Channel; 255 (also in *Channel) when none.
UINT8 NextChannelPosition(UINT8 Node, UINT8 *Channel, BOOLEAN Wrap);

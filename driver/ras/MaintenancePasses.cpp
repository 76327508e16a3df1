#include "../platform/DecoderRegisters.h"
#include "../platform/FirmwareServices.h"
#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "MaintenanceEngine.h"
#include "RasServices.h"

// DimmFlags bits that make the odd physical ranks count as populated, per walk.
#define ODD_RANKS_ANY_PASS 0x0Cu
// Both pass bits lie within ODD_RANKS_ANY_PASS, so a channel that qualifies for a pass also
// qualified to be saved by setup.
#define ODD_RANKS_PASS_A 0x04u
#define ODD_RANKS_PASS_B 0x08u

#define RANK_MASK_FIELDS (0xFFFu << 15)  // [18:15], [22:19], [26:23]
// Puts 5 into each of the three 4-bit fields, 0x2AA8000 in all.
#define RANK_MASK_PASS_VALUE ((5u << 15) | (5u << 19) | (5u << 23))
#define PARAM_FIELD_SHIFT 2
#define PARAM_FIELD_MASK (7u << PARAM_FIELD_SHIFT)

static CONST UINT32 mChannelParamCsr[DIMM_MTR_COUNT] = {CSR_DIMM_MTR(0), CSR_DIMM_MTR(1),
                                                        CSR_DIMM_MTR(2)};

// With DimmFlags 0x04, rank 1 qualifies in pass A even if it is not enabled, but in pass B only if
// it is.
static BOOLEAN IsPassRank(CONST RAS_DIMM_INFO *Dimm, UINT8 Rank, UINT16 OddRankFlags) {
  if (Dimm->Present != 0 && Dimm->RankEnabled[Rank] == 1) {
    return TRUE;
  }
  return ((Dimm->DimmFlags & OddRankFlags) != 0 && (Rank & 1) != 0) ? TRUE : FALSE;
}

static UINT32 *SavedParam(UINT8 Node, UINT8 Channel, UINT8 Index) {
  switch (Index) {
    case 0:
      return &mSavedChannelRegs.Param0[Node][Channel];
    case 1:
      return &mSavedChannelRegs.Param1[Node][Channel];
    default:
      return &mSavedChannelRegs.Param2[Node][Channel];
  }
}

// Masking Field to three bits keeps a decrement below zero out of the neighbouring bits: 0 - 1 is
// stored as 7.
static UINT32 WithParamField(UINT32 Value, UINT32 Field) {
  return (Value & ~PARAM_FIELD_MASK) | ((Field & 7u) << PARAM_FIELD_SHIFT);
}

static UINT32 ParamField(UINT32 Value) { return (Value & PARAM_FIELD_MASK) >> PARAM_FIELD_SHIFT; }

VOID SaveChannelParameters(UINT8 Node, UINT8 Channel, UINT8 Dimm) {
  if (Node >= ENGINE_NODES || Channel >= ENGINE_CHANNELS) {
    return;
  }
  mSavedChannelRegs.RankMask[Node][Channel] = RasReadCsr(Node, Channel, CSR_CHANNEL_MAP_SELECT);
  for (UINT8 Index = 0; Index < 3; Index++) {
    *SavedParam(Node, Channel, Index) = RasReadCsr(Node, Channel, mChannelParamCsr[Index]);
  }
  // Marks the snapshot as usable; RestoreSavedChannels skips channels without this bit.
  mSavedChannelMask[Node] |= (UINT8)(1u << Channel);
}

static VOID RestoreChannelParameters(UINT8 Node, UINT8 Channel) {
  RasWriteCsrUnchecked(Node, Channel, CSR_CHANNEL_MAP_SELECT,
                       mSavedChannelRegs.RankMask[Node][Channel]);
  for (UINT8 Index = 0; Index < 3; Index++) {
    RasWriteCsrUnchecked(Node, Channel, mChannelParamCsr[Index], *SavedParam(Node, Channel, Index));
  }
}

static VOID SetPassRankMask(UINT8 Node, UINT8 Channel) {
  UINT32 Mask = RasReadCsr(Node, Channel, CSR_CHANNEL_MAP_SELECT);
  RasWriteCsrUnchecked(Node, Channel, CSR_CHANNEL_MAP_SELECT,
                       (Mask & ~RANK_MASK_FIELDS) | RANK_MASK_PASS_VALUE);
}

// Pass A: every qualifying rank lowers each parameter field by one more.
static VOID ApplyPassA(UINT8 Node, UINT8 Channel) {
  SetPassRankMask(Node, Channel);
  for (UINT8 Index = 0; Index < 3; Index++) {
    UINT32 Value = RasReadCsr(Node, Channel, mChannelParamCsr[Index]);
    RasWriteCsrUnchecked(Node, Channel, mChannelParamCsr[Index],
                         WithParamField(Value, ParamField(Value) - 1));
  }
}

// Pass B: each parameter field is two below its saved value.
static VOID ApplyPassB(UINT8 Node, UINT8 Channel) {
  SetPassRankMask(Node, Channel);
  for (UINT8 Index = 0; Index < 3; Index++) {
    UINT32 Saved = *SavedParam(Node, Channel, Index);
    RasWriteCsrUnchecked(Node, Channel, mChannelParamCsr[Index],
                         WithParamField(Saved, ParamField(Saved) - 2));
  }
}

typedef VOID (*PASS_RANK_ACTION)(UINT8 Node, UINT8 Channel);

// Calls Action once per qualifying rank of every enabled channel; TRUE when any qualified.
static BOOLEAN WalkPassRanks(UINT8 Node, UINT16 OddRankFlags, PASS_RANK_ACTION Action) {
  BOOLEAN Any = FALSE;
  for (UINT8 Channel = 0; Channel < ENGINE_CHANNELS; Channel++) {
    CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
    if (Info == nullptr || Info->Enabled == 0) {
      continue;
    }
    for (UINT8 Dimm = 0; Dimm < RAS_DIMMS_PER_CHANNEL; Dimm++) {
      for (UINT8 Rank = 0; Rank < RAS_RANKS_PER_DIMM; Rank++) {
        if (IsPassRank(&Info->Dimm[Dimm], Rank, OddRankFlags)) {
          Action(Node, Channel);
          Any = TRUE;
        }
      }
    }
  }
  return Any;
}

static VOID RestoreSavedChannels(UINT8 Node) {
  for (UINT8 Channel = 0; Channel < ENGINE_CHANNELS; Channel++) {
    CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
    // A channel never saved keeps its registers: they also hold the DIMM geometry.
    if (Info == nullptr || Info->Enabled == 0 || (mSavedChannelMask[Node] & (1u << Channel)) == 0) {
      continue;
    }
    RestoreChannelParameters(Node, Channel);
  }
}

// Runs the pass of the current state; a pass with no qualifying rank falls through to the next.
static VOID StepPassMachine(UINT8 Node) {
  // The state names the step to run next, not the one in force. With qualifying ranks in both
  // passes, three completions make a cycle: A applied, B applied, registers restored.
  switch (mPassState[Node]) {
    case PASS_STATE_A:
      if (WalkPassRanks(Node, ODD_RANKS_PASS_A, ApplyPassA)) {
        mPassState[Node] = PASS_STATE_B;
        return;
      }
      [[fallthrough]];
    case PASS_STATE_B:
      if (WalkPassRanks(Node, ODD_RANKS_PASS_B, ApplyPassB)) {
        mPassState[Node] = PASS_STATE_C;
        return;
      }
      [[fallthrough]];
    case PASS_STATE_C:
      RestoreSavedChannels(Node);
      mPassState[Node] = PASS_STATE_A;
      return;
    // An unarmed node lands here and keeps its channel registers.
    default:
      return;
  }
}

static VOID RestartAtNextRank(UINT8 Node) {
  MAINTENANCE_NODE_STATE *State = &mMaintenanceNode[Node];
  UINT8 Rank =
      (UINT8)((State->SavedPositionHigh >> ENGINE_POSITION_RANK_SHIFT) & ENGINE_POSITION_RANK_MASK);
  UINT8 Channel = (UINT8)((State->SavedPositionHigh >> ENGINE_POSITION_CHANNEL_SHIFT) &
                          ENGINE_POSITION_CHANNEL_MASK);
  NextRankPosition(Node, &Channel, &Rank, TRUE);
  UINT32 High = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_POSITION_HIGH);
  High &= ~((ENGINE_POSITION_CHANNEL_MASK << ENGINE_POSITION_CHANNEL_SHIFT) |
            (ENGINE_POSITION_RANK_MASK << ENGINE_POSITION_RANK_SHIFT));
  High |= ((UINT32)(Channel & ENGINE_POSITION_CHANNEL_MASK) << ENGINE_POSITION_CHANNEL_SHIFT) |
          ((UINT32)(Rank & ENGINE_POSITION_RANK_MASK) << ENGINE_POSITION_RANK_SHIFT);
  State->SavedPositionHigh = High;
  State->SavedPositionLow = 0;
  State->ControlSnapshot = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL);
  State->SavedControl = (State->ControlSnapshot & ~ENGINE_CONTROL_DONE) | ENGINE_CONTROL_RUN |
                        ENGINE_CONTROL_RESTART | ENGINE_CONTROL_ARMED;
  (VOID) ResumeMaintenanceEngine(Node);  // the service's status is always success
}

VOID AdvanceMaintenancePass(UINT8 Node) {
  if (Node >= ENGINE_NODES) {
    return;
  }
  (VOID) SuspendMaintenanceEngine(Node);  // the service's status is always success
  mMaintenanceNode[Node].ChannelSkip = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CHANNEL_SKIP);
  StepPassMachine(Node);
  RestartAtNextRank(Node);
}

EFI_STATUS EFIAPI PassRootHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                  UINTN *CommBufferSize) {
  for (UINT8 Node = 0; Node < ENGINE_NODES; Node++) {
    if (IsNodePresent(Node) &&
        (RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL) & ENGINE_CONTROL_DONE) != 0) {
      AdvanceMaintenancePass(Node);
    }
  }
  return EFI_SUCCESS;
}

static VOID ArmChannelPasses(UINT8 Node, UINT8 Channel, UINT8 Dimm) {
  SaveChannelParameters(Node, Channel, Dimm);
  UINT32 Control = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL);
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL, Control | ENGINE_CONTROL_ARMED);
  mPassState[Node] = PASS_STATE_A;
}

EFI_STATUS SetupMaintenancePasses(VOID) {
  BOOLEAN Any = FALSE;
  for (UINT8 Node = 0; Node < ENGINE_NODES; Node++) {
    if (!IsNodePresent(Node)) {
      continue;
    }
    for (UINT8 Channel = 0; Channel < ENGINE_CHANNELS; Channel++) {
      CONST RAS_CHANNEL_INFO *Info = GetChannelInfo(Node, Channel);
      if (Info == nullptr || Info->Enabled == 0) {
        continue;
      }
      for (UINT8 Dimm = 0; Dimm < RAS_DIMMS_PER_CHANNEL; Dimm++) {
        for (UINT8 Rank = 0; Rank < RAS_RANKS_PER_DIMM; Rank++) {
          if (IsPassRank(&Info->Dimm[Dimm], Rank, ODD_RANKS_ANY_PASS)) {
            ArmChannelPasses(Node, Channel, Dimm);
            Any = TRUE;
          }
        }
      }
    }
  }
  // With no node armed there is nothing to handle, and that counts as success.
  if (!Any) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = nullptr;
  return gSmst->SmiHandlerRegister(PassRootHandler, nullptr, &Handle);
}

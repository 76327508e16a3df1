#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "MaintenanceEngine.h"
#include "RasServices.h"

RAS_MODULE_STATE BOOLEAN mEngineServiceEnabled;
RAS_MODULE_STATE MAINTENANCE_NODE_STATE mMaintenanceNode[ENGINE_NODES];
RAS_MODULE_STATE UINT16 mPassState[ENGINE_NODES];
RAS_MODULE_STATE SAVED_CHANNEL_REGS mSavedChannelRegs;
RAS_MODULE_STATE UINT8 mSavedChannelMask[ENGINE_NODES];

RAS_STATE_ACCESSOR UINT16 EFIAPI MaintenancePassState(UINTN Node) {
  return Node < ENGINE_NODES ? mPassState[Node] : (UINT16)PASS_STATE_UNARMED;
}

// One saved state per node: a stopped engine saves nothing, so the last running one stays.
EFI_STATUS EFIAPI SuspendMaintenanceEngine(UINT8 Node) {
  if (Node >= ENGINE_NODES || !IsNodePresent(Node)) {
    return EFI_SUCCESS;
  }
  UINT32 Control = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL);
  if ((Control & ENGINE_CONTROL_RUN) == 0) {
    return EFI_SUCCESS;
  }
  MAINTENANCE_NODE_STATE *State = &mMaintenanceNode[Node];
  State->SavedControl = Control;
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL, Control & ~ENGINE_CONTROL_RUN);
  State->SavedPositionLow = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_POSITION_LOW);
  State->SavedPositionHigh = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_POSITION_HIGH);
  State->Suspended = 1;
  return EFI_SUCCESS;
}

// Position first, then the control word that restarts the engine there.
EFI_STATUS EFIAPI ResumeMaintenanceEngine(UINT8 Node) {
  if (Node >= ENGINE_NODES || !IsNodePresent(Node)) {
    return EFI_SUCCESS;
  }
  CONST MAINTENANCE_NODE_STATE *State = &mMaintenanceNode[Node];
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_POSITION_LOW, State->SavedPositionLow);
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_POSITION_HIGH, State->SavedPositionHigh);
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL, State->SavedControl);
  return EFI_SUCCESS;
}

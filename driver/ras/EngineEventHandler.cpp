#include "../platform/FirmwareServices.h"
#include "../platform/RasRegisters.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "MaintenanceEngine.h"
#include "RasServices.h"

BOOLEAN IsEngineServiceEnabled(VOID) { return mEngineServiceEnabled; }

VOID ClearEngineEvent(UINT8 Node) {
  UINT32 Control = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL);
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL,
                       Control & ENGINE_CONTROL_EVENT_KEEP);
  UINT32 Enable = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_EVENT_ENABLE);
  RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_ENGINE_EVENT_ENABLE,
                       Enable & ~ENGINE_EVENT_ENABLE_BITS);
}

// The second event (bit 27) is recognised by the hardware but needs nothing from us.
EFI_STATUS EFIAPI EngineEventRootHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context,
                                         VOID *CommBuffer, UINTN *CommBufferSize) {
  for (UINT8 Node = 0; Node < ENGINE_NODES; Node++) {
    if (!IsNodePresent(Node)) {
      continue;
    }
    UINT32 Control = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_ENGINE_CONTROL);
    // A root handler is not told which source raised the SMI, so the done bit has to decide.
    if ((Control & ENGINE_CONTROL_DONE) != 0) {
      ClearEngineEvent(Node);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS RegisterEngineEventHandler(VOID) {
  CONST RAS_NODE_INFO *Node0 = GetNodeInfo(0);
  if (Node0 == nullptr) {
    return EFI_SUCCESS;
  }
  // Set before the checks below, so the flag is right even when no handler is installed.
  mEngineServiceEnabled = (Node0->RasEnableFlags & RAS_ENABLE_ENGINE_SERVICE) != 0 ? TRUE : FALSE;
  if ((Node0->RasModeFlags & RAS_MODE_ENGINE_HANDLER) == 0 || !IsEngineServiceEnabled()) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = nullptr;
  return gSmst->SmiHandlerRegister(EngineEventRootHandler, nullptr, &Handle);
}

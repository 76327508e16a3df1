/*
 * Owns the pointers to the private record and the service table, and fills the table's function
 * slots. Most slots lead to services of other modules; the reserved ones and the node queries are
 * implemented here. The node queries read the host info through the same table, so they depend on
 * the start-up code having allocated and captured it.
 */
#include "ServiceTable.h"

#include "../base/ModuleState.h"
#include "../ras/RasServices.h"
#include "../topology/CsrRouting.h"
#include "../translation/AddressTranslation.h"

RAS_MODULE_STATE RAS_PRIVATE_DATA *mRasPrivate;
RAS_MODULE_STATE RAS_SERVICE_TABLE *mRasServiceTable;

RAS_STATE_ACCESSOR RAS_PRIVATE_DATA *EFIAPI RasPrivateData(VOID) { return mRasPrivate; }

// Accepts any arguments and reports success without acting on them, so the slot can be called like
// the others.
EFI_STATUS EFIAPI ReservedService24(UINT8 Node, UINT32 Value) { return EFI_SUCCESS; }

VOID EFIAPI ReservedService25(UINT8 Node, UINT32 Value1, UINT32 Value2) {}

EFI_STATUS EFIAPI ReservedService28(UINT8 Node) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI IsNodeEnabled(UINT8 Node, UINT8 *Enabled) {
  // The pointer checks cover calls made before start-up or after a failed one, when the table is
  // null. Enabled is written only on success.
  if (Node >= RAS_MAX_NODES || Enabled == nullptr || mRasServiceTable == nullptr ||
      mRasServiceTable->HostInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Enabled = mRasServiceTable->HostInfo->Node[Node].Enabled;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNodeEnabled(UINT8 Node, UINT8 *Enabled) {
  return IsNodeEnabled(Node, Enabled);
}

// Sets only the function slots. HostInfo and ServiceParameter are data members that the
// initialisation assigns itself, one before this call and one after it.
VOID FillServiceTable(RAS_SERVICE_TABLE *Table) {
  Table->GetCsrAddress = GetCsrAddress;
  Table->RasReadCsr = RasReadCsr;
  Table->RasWriteCsr = RasWriteCsr;
  Table->ReservedService24 = ReservedService24;
  Table->ReservedService25 = ReservedService25;
  Table->IsNodeEnabled = IsNodeEnabled;
  Table->ReservedService28 = ReservedService28;
  Table->ResumeMaintenanceEngine = ResumeMaintenanceEngine;
  Table->SuspendMaintenanceEngine = SuspendMaintenanceEngine;
  Table->GetNodeEnabled = GetNodeEnabled;
  Table->TranslateSystemAddress = TranslateSystemAddress;
  Table->TranslateDimmAddress = TranslateDimmAddress;
  Table->InitTagEligibility = InitTagEligibility;
  Table->RequestDeviceTag = RequestDeviceTag;
  Table->CheckRankErrorOverflow = CheckRankErrorOverflow;
  Table->ScanErrorOverflow = ScanErrorOverflow;
  Table->GetOverflowNodeMask = GetOverflowNodeMask;
  Table->GetLastFailedDevice = GetLastFailedDevice;
  Table->OverrideSocketCsrPair = OverrideSocketCsrPair;
  Table->RestoreSocketCsrPair = RestoreSocketCsrPair;
}

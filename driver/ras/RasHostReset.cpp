/*
 * In host builds only, resets the state of five RAS modules with a single call.
 */
#include "RasServices.h"

#if defined(ORVIK_HOST_BUILD)
#include "DeviceTagRecord.h"
#include "FailedDevice.h"
#include "MaintenanceEngine.h"
#include "NodeMask.h"
#include "TagEligibility.h"

VOID ResetRasState(VOID) {
  ResetDeviceTagRecordState();
  ResetFailedDeviceState();
  ResetMaintenanceEngineState();
  ResetNodeMaskState();
  ResetTagEligibilityState();
}
#endif

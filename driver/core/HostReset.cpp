#include "HostReset.h"

#include "../mailbox/RegisterMailboxSwSmi.h"
#include "../platform/FirmwareServices.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/PlatformSettings.h"
#include "../translation/DimmBitMaps.h"
#include "../ras/DeviceTagRecord.h"
#include "../ras/RasServices.h"

VOID RunDriverConstructors(VOID) {}

#if defined(ORVIK_HOST_BUILD)
extern "C" VOID RasDriverResetState(VOID) {
  ResetFirmwareServicesState();
  ResetHostInfoState();
  ResetCsrRoutingState();
  ResetPlatformSettingsState();
  ResetDimmBitMapsState();
  ResetDriverEntryState();
  ResetDriverInitializeState();
  ResetRasState();
  ResetMailboxState();
}
#endif

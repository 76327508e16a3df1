#include "HostReset.h"

#include "../persistence/S3EntryRefresh.h"
#include "../persistence/SmmRuntimeServices.h"
#include "../platform/FirmwareServices.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/PlatformSettings.h"
#include "../ras/RasServices.h"

VOID RunDriverConstructors(VOID) {}

#if defined(ORVIK_HOST_BUILD)
extern "C" VOID RasDriverResetState(VOID) {
  ResetFirmwareServicesState();
  ResetHostInfoState();
  ResetCsrRoutingState();
  ResetPlatformSettingsState();
  ResetDriverEntryState();
  ResetDriverInitializeState();
  ResetSmmRuntimeServicesState();
  ResetS3EntryRefreshState();
  ResetRasState();
}
#endif

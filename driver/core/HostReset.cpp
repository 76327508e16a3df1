/*
 * Holds the start-up hook that registers the driver's section handlers and, in host builds, the
 * routine that resets the modules one after another between simulated boots.
 */
#include "HostReset.h"

#include "../codec/Codec.h"
#include "../codec/CustomSection.h"
#include "../mailbox/RegisterMailboxSwSmi.h"
#include "../persistence/S3EntryRefresh.h"
#include "../persistence/SmmRuntimeServices.h"
#include "../platform/FirmwareServices.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/PlatformSettings.h"
#include "../translation/DimmBitMaps.h"
#include "../ras/DeviceTagRecord.h"
#include "../ras/RasServices.h"

// The registration status is dropped, so a shortage of memory here does not stop the start-up.
VOID RunDriverConstructors(VOID) {
  // Sections of version-2 streams become decodable before the driver's own work starts.
  RegisterCustomDecompressSection();
}

#if defined(ORVIK_HOST_BUILD)
// A module that gains state of its own needs its reset called here, or values from one boot would
// survive into the next.
extern "C" VOID RasDriverResetState(VOID) {
  ResetFirmwareServicesState();
  ResetHostInfoState();
  ResetCsrRoutingState();
  ResetPlatformSettingsState();
  ResetDimmBitMapsState();
  ResetDriverEntryState();
  ResetDriverInitializeState();
  ResetSmmRuntimeServicesState();
  ResetS3EntryRefreshState();
  ResetRasState();
  ResetMailboxState();
  ResetCodecCompressState();
  ResetSectionExtractionState();
}
#endif

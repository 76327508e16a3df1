// The runtime-services table that SMM publishes in its configuration table; the chunk
// variables are read and written through it.
#pragma once
#include "../base/Base.h"
#include "../platform/SystemTable.h"

extern EFI_RUNTIME_SERVICES *mSmmRuntimeServices;

// Finds the table under gSmmRuntimeServicesTableGuid once; later calls return at once when it
// was found. EFI_NOT_FOUND while the SMM configuration table has no such entry.
[[nodiscard]] EFI_STATUS LocateSmmRuntimeServices(VOID);

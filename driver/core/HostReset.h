// Start-up hooks of the modules, and (host build only) the reset that returns every module
// to the zeroed state an image has when it loads.
#pragma once
#include "../base/Base.h"

// Module constructors that run after the firmware services are bound.
VOID RunDriverConstructors(VOID);

#if defined(ORVIK_HOST_BUILD)
// Zeroes every module variable of the driver, so each boot starts as a fresh image load.
extern "C" VOID RasDriverResetState(VOID);
VOID ResetDriverEntryState(VOID);
VOID ResetDriverInitializeState(VOID);
#endif

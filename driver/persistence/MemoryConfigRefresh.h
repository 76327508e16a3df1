// Brings the run-time fields of the saved memory configuration up to date from the live
// registers and the device-tag records (nodes 0 to 3).
#pragma once
#include "../base/Base.h"
#include "../platform/RasRegisters.h"
#include "SavedMemConfig.h"

#define REFRESH_NODES 4

// Refreshes every enabled node 0..3 in Block. Stops a running maintenance engine.
VOID RefreshSavedMemConfig(SAVED_MEM_CONFIG *Block);

// Locating the HOB list and walking it.
#pragma once
#include "../base/Base.h"
#include "Hob.h"
#include "SystemTable.h"

// Finds the HOB-list entry of the system configuration table.
[[nodiscard]] EFI_STATUS LocateHobList(CONST EFI_SYSTEM_TABLE *SystemTable, VOID **HobList);

// Where the list ends, as the hand-off information HOB that starts it states; null when the
// list does not start with one or states an end before its own start.
CONST VOID *HobListEnd(CONST VOID *HobList);

// First GUID-extension HOB named Guid, or null. A HOB shorter than its header (a length of 0
// would never advance) or one that runs past ListEnd ends the walk with nothing found.
// ListEnd may be null when the list's extent is unknown; then only the header checks apply.
CONST EFI_HOB_GUID_TYPE *GetFirstGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobList,
                                         CONST VOID *ListEnd);

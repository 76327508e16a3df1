// Image entry point and the driver's one-time initialisation.
#pragma once
#include "../base/Base.h"
#include "../platform/SystemTable.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable);
[[nodiscard]] EFI_STATUS RasDriverInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/*
 * Finds the runtime-services table among the SMM configuration table entries and keeps its address
 * in one module-wide pointer for later callers.
 */
#include "SmmRuntimeServices.h"

#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../platform/FirmwareServices.h"

RAS_MODULE_STATE EFI_RUNTIME_SERVICES *mSmmRuntimeServices;

EFI_STATUS LocateSmmRuntimeServices(VOID) {
  if (mSmmRuntimeServices != nullptr) {
    return EFI_SUCCESS;
  }
  if (gSmst == nullptr || gSmst->SmmConfigurationTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gSmst->NumberOfTableEntries; Index++) {
    EFI_CONFIGURATION_TABLE *Entry = &gSmst->SmmConfigurationTable[Index];
    if (CompareGuid(&Entry->VendorGuid, &gSmmRuntimeServicesTableGuid)) {
      mSmmRuntimeServices = (EFI_RUNTIME_SERVICES *)Entry->VendorTable;
      // A matching entry with a null table ends the scan and leaves the cached pointer null, so a
      // later call searches again.
      return mSmmRuntimeServices != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

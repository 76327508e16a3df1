#include "DriverEntry.h"

#include "../base/ModuleState.h"
#include "../codec/CustomSection.h"
#include "../platform/FirmwareServices.h"

RAS_MODULE_STATE static EFI_STATUS mExitStatus;

// Records Status as the image's exit status when it is a success or when the status already
// recorded is an error.
static VOID ExitDriver(EFI_STATUS Status) {
  if (!EFI_ERROR(Status) || EFI_ERROR(mExitStatus)) {
    mExitStatus = Status;
  }
}

// Module constructors that run once the firmware services are bound.
static VOID RunDriverConstructors(VOID) {
  // Sections of version-2 streams become decodable before the driver's own work starts; when
  // they cannot, such sections are refused and the rest of the driver works all the same.
  (VOID) RegisterCustomDecompressSection();
}

// The constructors' SMRAM blocks go with a refused image, so an unload leaves none behind.
static VOID RunDriverDestructors(VOID) {
  ReleaseSectionExtractionHandlers();
  UnbindFirmwareServices();
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS BindStatus = BindFirmwareServices(ImageHandle, SystemTable);
  if (EFI_ERROR(BindStatus)) {
    RunDriverDestructors();
    return BindStatus;
  }
  RunDriverConstructors();
  mExitStatus = EFI_LOAD_ERROR;
  // Initialisation has one way out, so the exit routine returns here directly.
  ExitDriver(RasDriverInitialize(ImageHandle, SystemTable));
  if (EFI_ERROR(mExitStatus)) {
    RunDriverDestructors();
  }
  return mExitStatus;
}

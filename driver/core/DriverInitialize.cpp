#include "../base/Guids.h"
#include "../base/MemoryHelpers.h"
#include "../base/ModuleState.h"
#include "../mailbox/RegisterMailboxSwSmi.h"
#include "../persistence/S3EntryRefresh.h"
#include "../platform/FirmwareServices.h"
#include "../platform/RasRegisters.h"
#include "../ras/RasServices.h"
#include "../topology/CsrRouting.h"
#include "../topology/HostInfo.h"
#include "../topology/PlatformSettings.h"
#include "../topology/TopologyMap.h"
#include "DriverEntry.h"
#include "ServiceTable.h"

RAS_MODULE_STATE static ORVIK_SETUP mSetup;

static CONST CHAR16 mSetupVariableName[] = u"OrvikSetup";

// Releases what a failed initialisation took, so a refused image leaves no block behind.
static VOID ReleaseInitialization(VOID) {
  // The host info is reachable only through the service table, so it has to be freed before the
  // table is.
  if (mRasServiceTable != nullptr) {
    FreeSmramPool(mRasServiceTable->HostInfo);
  }
  FreeSmramPool(mRasServiceTable);
  FreeSmramPool(mRasPrivate);
  mRasServiceTable = nullptr;
  mRasPrivate = nullptr;
  // The other modules are handed null as well, because the records they may have been given are
  // gone.
  UseHostInfo(nullptr);
  BindCsrAccess(nullptr);
}

[[nodiscard]] static EFI_STATUS AllocateRecords(VOID) {
  mRasPrivate = (RAS_PRIVATE_DATA *)AllocateZeroSmramPool(sizeof(RAS_PRIVATE_DATA));
  mRasServiceTable = (RAS_SERVICE_TABLE *)AllocateZeroSmramPool(sizeof(RAS_SERVICE_TABLE));
  if (mRasPrivate == nullptr || mRasServiceTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mRasPrivate->Interface = mRasServiceTable;
  mRasServiceTable->HostInfo = (RAS_HOST_INFO *)AllocateZeroSmramPool(sizeof(RAS_HOST_INFO));
  return mRasServiceTable->HostInfo == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

static VOID ReadSetupVariable(EFI_SYSTEM_TABLE *SystemTable) {
  // Size goes in as the room available. A longer variable makes GetVariable fail and so leaves
  // every option off, while a shorter one leaves the tail of the record zero.
  UINTN Size = sizeof(mSetup);
  ZeroMem(&mSetup, sizeof(mSetup));
  EFI_STATUS Status = SystemTable->RuntimeServices->GetVariable(
      mSetupVariableName, &gSetupVariableGuid, nullptr, &Size, &mSetup);
  if (EFI_ERROR(Status)) {
    ZeroMem(&mSetup, sizeof(mSetup));  // an unreadable variable leaves every option off
  }
}

[[nodiscard]] static EFI_STATUS LocatePlatformInputs(PLATFORM_CONFIG_DATA **ConfigData) {
  PLATFORM_CONFIG_DATA_PROTOCOL *ConfigProtocol = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gPlatformConfigDataProtocolGuid, nullptr, (VOID **)&ConfigProtocol);
  if (EFI_ERROR(Status) || ConfigProtocol == nullptr || ConfigProtocol->Data == nullptr) {
    return EFI_NOT_FOUND;
  }
  *ConfigData = ConfigProtocol->Data;
  CSR_ACCESS_PROTOCOL *CsrAccess = nullptr;
  Status = gSmst->SmmLocateProtocol(&gCsrAccessProtocolGuid, nullptr, (VOID **)&CsrAccess);
  if (EFI_ERROR(Status) || CsrAccess == nullptr) {
    return EFI_NOT_FOUND;
  }
  BindCsrAccess(CsrAccess);
  return EFI_SUCCESS;
}

// Enables error signalling on every enabled node whose socket does not route it yet.
static BOOLEAN SetUpNodeErrorSignalling(VOID) {
  BOOLEAN AnySetUp = FALSE;
  for (UINT8 Node = 0; Node < RAS_MAX_NODES; Node++) {
    if (!IsNodePresent(Node)) {
      continue;
    }
    UINT32 Routing = RasReadCsr(NodeToSocket(Node), 0, CSR_ERROR_SIGNAL_ROUTING);
    if (Routing & CSR_ERROR_SIGNAL_ROUTING_DONE) {
      continue;
    }
    UINT32 Enable = RasReadCsr(Node, CSR_LEVEL_ALL, CSR_NODE_ERROR_ENABLE);
    RasWriteCsrUnchecked(Node, CSR_LEVEL_ALL, CSR_NODE_ERROR_ENABLE,
                         Enable | CSR_NODE_ERROR_ENABLE_BITS);
    AnySetUp = TRUE;
  }
  return AnySetUp;
}

// The services that start once the table is published and the mailbox registered. Their
// statuses do not decide the entry point's: the table is already in use, and a service that
// could not start stays off on its own without unloading the driver.
static VOID StartRuntimeServices(VOID) {
  RegisterS3EntryRefresh();
  (VOID) InitTagEligibility();
  (VOID) RegisterEngineEventHandler();
  (VOID) SetupMaintenancePasses();
}

EFI_STATUS RasDriverInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gSmst == nullptr) {
    return EFI_UNSUPPORTED;  // not loaded into SMM
  }
  EFI_STATUS Status = AllocateRecords();
  if (EFI_ERROR(Status)) {
    ReleaseInitialization();
    return Status;
  }
  ReadSetupVariable(SystemTable);
  mRasPrivate->Signature = RAS_PRIVATE_SIGNATURE;
  // The slots must be filled before the protocol is installed, because other SMM code can call
  // through the table from then on.
  FillServiceTable(mRasServiceTable);

  PLATFORM_CONFIG_DATA *ConfigData = nullptr;
  Status = LocatePlatformInputs(&ConfigData);
  if (EFI_ERROR(Status)) {
    ReleaseInitialization();
    return Status;
  }
  mRasServiceTable->ServiceParameter = ConfigData->ServiceParameter;
  // The host info is also captured ahead of publication, as IsNodeEnabled answers from it.
  Status = CaptureHostInfo(mRasServiceTable->HostInfo, gHobList);
  if (EFI_ERROR(Status)) {
    ReleaseInitialization();
    return Status;
  }
  InitPlatformSettings(ConfigData->CsrLayoutVariant);

  // A null handle asks the SMM services to create a new one, which is kept for a later uninstall.
  mRasPrivate->Handle = nullptr;
  Status = gSmst->SmmInstallProtocolInterface(&mRasPrivate->Handle, &gRasServiceProtocolGuid,
                                              EFI_NATIVE_INTERFACE, mRasPrivate->Interface);
  if (EFI_ERROR(Status)) {
    ReleaseInitialization();
    return Status;
  }

  if (mSetup.MemRasFeatureEnable != 0) {
    BOOLEAN AnySetUp = SetUpNodeErrorSignalling();
    SetChannelSamplingOption(mSetup.ChannelSamplingEnable);
    if (AnySetUp) {
      Status = RegisterMailboxSwSmi(mRasServiceTable);
    }
  }
  // Status can be an error here only if the mailbox registration failed; the skipped branches
  // leave the success of the installation in place.
  if (EFI_ERROR(Status)) {
    // The image is unloaded on a failing status: withdraw the table and start nothing that
    // would be left pointing into it.
    gSmst->SmmUninstallProtocolInterface(mRasPrivate->Handle, &gRasServiceProtocolGuid,
                                         mRasPrivate->Interface);
    ReleaseInitialization();
    return Status;
  }
  StartRuntimeServices();
  return Status;
}

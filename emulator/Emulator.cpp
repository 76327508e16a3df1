#include "emulator/Emulator.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "driver/base/Guids.h"
#include "driver/base/ModuleState.h"
#include "driver/core/DriverEntry.h"
#include "driver/mailbox/ChannelSampling.h"
#include "emulator/FirmwareTables.h"
#include "emulator/GuidCompare.h"
#include "emulator/HostFaultLog.h"
#include "emulator/ImageFaultTrap.h"
#include "emulator/hw/ChannelCounters.h"
#include "emulator/hw/DecoderProgramming.h"
#include "emulator/hw/MaintenanceEngine.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/hw/RankErrorHardware.h"
#include "emulator/hw/SharedAreaModel.h"

namespace orvik::emu {

namespace {
// Alive emulators, oldest first; the newest is current.
std::vector<Emulator *> gAlive;
Emulator *gCurrent = nullptr;
uint64_t gFlushesWithoutEmulator = 0;

std::string &DefaultImageSlot() {
  static std::string path;
  return path;
}
}  // namespace

const std::string &DefaultDriverImage() { return DefaultImageSlot(); }
void SetDefaultDriverImage(std::string Path) { DefaultImageSlot() = std::move(Path); }

Emulator &CurrentEmulator() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "orvik emulator: a firmware service was called with no emulator alive\n");
    std::abort();
  }
  return *gCurrent;
}

Emulator *Emulator::Current() { return gCurrent; }

Emulator::Emulator(PlatformModel Model, EmulatorOptions Options)
    : model_(std::move(Model)), options_(std::move(Options)), pool_(std::make_unique<SmramPool>(options_.smramSize, options_.guardPages)) {
  gAlive.push_back(this);
  gCurrent = this;
  if (options_.failAllocationNumber != 0) pool_->FailAllocationNumber(options_.failAllocationNumber);
  if (options_.failAllocationSize != 0) pool_->FailAllocationsOfSize(options_.failAllocationSize);
  smi_.SetBracket([this](bool Entering) {
    smmDepth_ += Entering ? 1 : -1;
    if (RunsImage()) NoteImageRunning(Entering);
    if (!Entering && smmDepth_ == 0) CheckGuards("an SMI handler");
  });
}

Emulator::~Emulator() {
  CheckGuards("the driver's services");
  gAlive.erase(std::remove(gAlive.begin(), gAlive.end(), this), gAlive.end());
  gCurrent = gAlive.empty() ? nullptr : gAlive.back();
}

bool Emulator::Omitted(const EFI_GUID &Guid) const {
  for (auto &g : options_.omitProtocols) {
    if (GuidEqual(g, Guid)) return true;
  }
  return false;
}

EFI_STATUS Emulator::InstallBootProtocol(const EFI_GUID &Guid, void *Interface) {
  if (Omitted(Guid)) return EFI_NOT_FOUND;
  EFI_HANDLE handle = nullptr;
  return bootProtocols_.Install(&handle, &Guid, Interface);
}

EFI_STATUS Emulator::InstallSmmProtocol(const EFI_GUID &Guid, void *Interface) {
  if (Omitted(Guid)) return EFI_NOT_FOUND;
  EFI_HANDLE handle = nullptr;
  return smmProtocols_.Install(&handle, &Guid, Interface);
}

void Emulator::BuildTables() {
  imageHandle_ = bootProtocols_.NewHandle();
  FillBootServices(bootServices_);
  FillRuntimeServices(runtimeServices_);
  FillSmmSystemTable(smst_);
  systemTable_ = EFI_SYSTEM_TABLE{};
  systemTable_.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  systemTable_.Hdr.Revision = (2u << 16) | 70u;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable_.FirmwareVendor = firmwareVendor_.data();
  systemTable_.FirmwareRevision = 1;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.BootServices = &bootServices_;
  systemConfig_.Bind(&systemTable_.NumberOfTableEntries, &systemTable_.ConfigurationTable);
  smst_.SmmFirmwareVendor = firmwareVendor_.data();
  smst_.SmmFirmwareRevision = 1;
  smst_.NumberOfCpus = cpus_.Count();
  smst_.CurrentlyExecutingCpu = cpus_.Current();
  smmConfig_.Bind(&smst_.NumberOfTableEntries, &smst_.SmmConfigurationTable);
  smmConfig_.Install(&gSmmRuntimeServicesTableGuid, &runtimeServices_);
}

void Emulator::BuildHobList() {
  std::vector<uint8_t> snapshot = model_.BuildHostInfo();
  if (options_.snapshotHob == EmulatorOptions::SnapshotHob::Shortened) {
    snapshot.resize(std::min(options_.shortenedSnapshotBytes, snapshot.size()));
  }
  if (options_.snapshotHob != EmulatorOptions::SnapshotHob::Omitted) {
    hobs_.AddGuidHob(gRasHostInfoHobGuid, snapshot);
  }
  systemConfig_.Install(&gEfiHobListGuid, hobs_.Build());
}

void Emulator::BuildPlatformConfig() {
  platformConfigData_ = std::make_unique<PLATFORM_CONFIG_DATA>();
  std::memset(platformConfigData_.get(), 0, sizeof(PLATFORM_CONFIG_DATA));
  platformConfigData_->ServiceParameter = model_.platformConfig.serviceParameter;
  platformConfigData_->CsrLayoutVariant = model_.platformConfig.csrLayoutVariant;
  platformConfigProtocol_.Data = platformConfigData_.get();
}

void Emulator::InstallProtocols() {
  FillSmmBase2(smmBase2_);
  FillSmmAccess2(smmAccess2_);
  FillSwDispatch(swDispatch_);
  FillSxDispatch(sxDispatch_);
  FillMpServices(mpServices_);
  FillCsrAccess(csrAccess_);
  InstallBootProtocol(gEfiSmmBase2ProtocolGuid, &smmBase2_);
  InstallBootProtocol(gEfiSmmAccess2ProtocolGuid, &smmAccess2_);
  InstallBootProtocol(gEfiMpServiceProtocolGuid, &mpServices_);
  InstallBootProtocol(gPlatformConfigDataProtocolGuid, &platformConfigProtocol_);
  InstallSmmProtocol(gEfiSmmSwDispatch2ProtocolGuid, &swDispatch_);
  InstallSmmProtocol(gEfiSmmSxDispatch2ProtocolGuid, &sxDispatch_);
  InstallSmmProtocol(gCsrAccessProtocolGuid, &csrAccess_);
}

void Emulator::WriteSetupVariable() {
  if (options_.omitSetupVariable || !model_.setup.present) return;
  std::vector<uint8_t> bytes(sizeof(ORVIK_SETUP), 0);
  auto *setup = reinterpret_cast<ORVIK_SETUP *>(bytes.data());
  setup->MemRasFeatureEnable = model_.setup.memRasFeatureEnable;
  setup->ChannelSamplingEnable = model_.setup.channelSamplingEnable;
  variables_.Put(u"OrvikSetup", gSetupVariableGuid,
                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                 std::move(bytes));
}

void Emulator::RunHardwareModels() {
  InstallDecoderRegisters(*this);
  for (auto &c : model_.csrs) registers_.Poke(CsrKey{c.node, c.channel, c.csr}, c.value);
  InstallRankErrorHardware(*this);
  InstallMaintenanceEngine(*this);
  InstallChannelCounters(*this);
  InstallSharedArea(*this);
  InstallMemoryConfigVariables(*this);
}

void Emulator::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  cpus_.SetCount(model_.processors);
  if (!options_.nvramPath.empty()) {
    nvram_ = std::make_shared<NvramFile>(options_.nvramPath, VariableStore().Image(), options_.nvramWait);
    variables_.LoadImage(nvram_->Read(), options_.nvramPath);
  }
  BuildTables();
  BuildHobList();
  BuildPlatformConfig();
  InstallProtocols();
  WriteSetupVariable();
  RunHardwareModels();
  if (nvram_ != nullptr) {
    nvram_->Replace(variables_.Image());
    variables_.AttachFile(nvram_);
  }
}

EFI_STATUS Emulator::Boot() {
  // Handlers of the first boot stay registered; a reboot is a new emulator.
  if (entryStatus_.has_value()) return EFI_ALREADY_STARTED;
  Prepare();
  if (RunsImage()) {
    image_ = LoadedImage::FromFile(options_.imagePath);
    auto Entry = reinterpret_cast<EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *)>(image_->EntryPoint());
    SmmScope smm(*this);
    NoteImageRunning(true);
    entryStatus_ = Entry(imageHandle_, &systemTable_);
    NoteImageRunning(false);
    CheckGuards("the entry point");
    return *entryStatus_;
  }
  RasDriverResetState();
  SetCacheFlushHook(OrvikHostCacheFlushHook);
  SmmScope smm(*this);
  entryStatus_ = _ModuleEntryPoint(imageHandle_, &systemTable_);
  CheckGuards("the entry point");
  return *entryStatus_;
}

void *Emulator::DriverSymbol(void *Linked, const char *Name) const {
  if (!RunsImage()) return Linked;
  if (image_ == nullptr) throw std::runtime_error(std::string("the driver image is not booted; ") + Name + " has no address yet");
  void *Address = image_->Symbol(Name);
  if (Address == nullptr) {
    throw std::runtime_error(image_->Name() + ": " + (image_->Map().Empty() ? "no link map of this link beside the image, so " : "the link map does not name ") +
                             Name + (image_->Map().Empty() ? " cannot be found" : ""));
  }
  return Address;
}

namespace {
constexpr UINT64 kSmramClosedLockedCacheable = 0x2 | 0x4 | 0x8;

EFI_SMRAM_DESCRIPTOR SmramRange(uint64_t Start, uint64_t Size) {
  return EFI_SMRAM_DESCRIPTOR{Start, Start, Size, kSmramClosedLockedCacheable};
}
}  // namespace

std::vector<EFI_SMRAM_DESCRIPTOR> Emulator::SmramRanges() const {
  std::vector<EFI_SMRAM_DESCRIPTOR> Ranges{SmramRange(pool_->Base(), pool_->Size())};
  if (image_ != nullptr) {
    Ranges.push_back(SmramRange(reinterpret_cast<uint64_t>(image_->Base()), image_->Size()));
  } else if (!RunsImage() && RasModuleStateSize() != 0) {
    Ranges.push_back(SmramRange(reinterpret_cast<uint64_t>(RasModuleStateBase()), RasModuleStateSize()));
  }
  pthread_attr_t Attributes;
  if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
    void *Low = nullptr;
    size_t Size = 0;
    if (pthread_attr_getstack(&Attributes, &Low, &Size) == 0) Ranges.push_back(SmramRange(reinterpret_cast<uint64_t>(Low), Size));
    pthread_attr_destroy(&Attributes);
  }
  return Ranges;
}

void Emulator::CheckGuards(const char *After) {
  pool_->CheckCanaries();
  const std::vector<std::string> &Faults = pool_->Faults();
  for (; poolFaultsSeen_ < Faults.size(); poolFaultsSeen_++) {
    RecordHostFault("SMRAM pool: " + Faults[poolFaultsSeen_] + " (found after " + After + ")");
  }
}

RAS_SERVICE_TABLE *Emulator::Services() const {
  return static_cast<RAS_SERVICE_TABLE *>(smmProtocols_.Find(gRasServiceProtocolGuid));
}

Emulator::Event *Emulator::FindEvent(EFI_EVENT E) const {
  for (auto &e : events_) {
    if (e.get() == E) return e.get();
  }
  return nullptr;
}

EFI_STATUS Emulator::CreateEvent(uint32_t Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, void *Context, EFI_EVENT *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  if ((Type & EVT_NOTIFY_SIGNAL) && Notify == nullptr) return EFI_INVALID_PARAMETER;
  events_.push_back(std::make_unique<Event>(Event{Type, Tpl, Notify, Context, 0}));
  *Out = events_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::SignalEvent(EFI_EVENT E) {
  Event *event = FindEvent(E);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  event->signals++;
  if ((event->type & EVT_NOTIFY_SIGNAL) && event->notify != nullptr) event->notify(E, event->context);
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::CloseEvent(EFI_EVENT E) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->get() == E) {
      events_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

uint64_t Emulator::SignalCount(EFI_EVENT E) const {
  Event *event = FindEvent(E);
  return event ? event->signals : 0;
}

EFI_STATUS Emulator::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT E, void **Registration) {
  if (Protocol == nullptr || Registration == nullptr || FindEvent(E) == nullptr) return EFI_INVALID_PARAMETER;
  *Registration = bootProtocols_.RegisterNotify(*Protocol, [this, E](const ProtocolDatabase::Instance &) {
    if (FindEvent(E) != nullptr) SignalEvent(E);
  });
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::AllocateBootPool(size_t Size, void **Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (options_.guardPages) {
    guardedBootPool_.push_back(std::make_unique<GuardedBuffer>(Size));
    *Buffer = guardedBootPool_.back()->data();
    return EFI_SUCCESS;
  }
  bootPool_.push_back(std::make_unique<uint8_t[]>(Size ? Size : 1));
  *Buffer = bootPool_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::FreeBootPool(void *Buffer) {
  for (auto it = guardedBootPool_.begin(); it != guardedBootPool_.end(); ++it) {
    if ((*it)->data() == Buffer) {
      guardedBootPool_.erase(it);
      return EFI_SUCCESS;
    }
  }
  for (auto it = bootPool_.begin(); it != bootPool_.end(); ++it) {
    if (it->get() == Buffer) {
      bootPool_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

void *Emulator::AllocateOutsideSmram(size_t Size) {
  if (options_.guardPages) {
    guardedOutside_.push_back(std::make_unique<GuardedBuffer>(Size));
    return guardedOutside_.back()->data();
  }
  outside_.push_back(std::make_unique<uint8_t[]>(Size ? Size : 1));
  std::memset(outside_.back().get(), 0, Size);
  return outside_.back().get();
}

}  // namespace orvik::emu

extern "C" VOID EFIAPI OrvikHostCacheFlushHook(VOID) {
  if (orvik::emu::Emulator *e = orvik::emu::Emulator::Current()) {
    e->Cpus().RecordCacheFlush();
  } else {
    orvik::emu::gFlushesWithoutEmulator++;
  }
}

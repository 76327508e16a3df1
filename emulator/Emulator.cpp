/*
 * Holds one emulated machine and runs the RAS driver on it, either linked in or loaded from an
 * image. The constructor arms the faults and makes the machine current, which is how the firmware
 * services find it. Boot then prepares the tables, HOBs, protocols, variables and hardware models
 * once and calls the driver's entry point inside an SMM scope. SMRAM guards are checked after the
 * entry point, when the outermost SMM level is left through an SMI, and on destruction. The
 * members also implement events and boot-pool memory for the boot services table.
 */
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
#include "emulator/image/DriverWatchdog.h"
#include "emulator/FirmwareTables.h"
#include "emulator/host/GuidCompare.h"
#include "emulator/host/ProtocolName.h"
#include "emulator/host/HostFaultLog.h"
#include "emulator/image/ImageFaultTrap.h"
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
// Kept equal to the last entry of gAlive. EFI services have no parameter for the machine, so they
// reach it through this pointer.
Emulator *gCurrent = nullptr;
// Counts the cache flushes that OrvikHostCacheFlushHook receives while no emulator is alive.
uint64_t gFlushesWithoutEmulator = 0;

// A local static is built on first use, so a default may be set from another file's static
// initialiser.
std::string &DefaultImageSlot() {
  static std::string path;
  return path;
}

std::shared_ptr<AccessTrace> &DefaultTraceSlot() {
  static std::shared_ptr<AccessTrace> trace;
  return trace;
}
}  // namespace

const std::string &DefaultDriverImage() { return DefaultImageSlot(); }
void SetDefaultDriverImage(std::string path) { DefaultImageSlot() = std::move(path); }
const std::shared_ptr<AccessTrace> &DefaultTrace() { return DefaultTraceSlot(); }
void SetDefaultTrace(std::shared_ptr<AccessTrace> trace) { DefaultTraceSlot() = std::move(trace); }

Emulator &CurrentEmulator() {
  if (gCurrent == nullptr) {
    // There is no machine to return a reference to and no status to report, so the process stops
    // here.
    std::fprintf(stderr, "orvik emulator: a firmware service was called with no emulator alive\n");
    std::abort();
  }
  return *gCurrent;
}

Emulator *Emulator::Current() { return gCurrent; }

// Members are initialised in declaration order, so options_ must be declared before pool_, which
// reads its size and guard setting from the member and not from the moved-from parameter.
Emulator::Emulator(PlatformModel model, EmulatorOptions options)
    : model_(std::move(model)),
      options_(std::move(options)),
      pool_(std::make_unique<SmramPool>(options_.smramSize, options_.guardPages)) {
  gAlive.push_back(this);
  gCurrent = this;
  faultSettings_ = model_.faults;
  // The faults of the options are merged in before any rule is armed, so both sources go through
  // the same loop.
  MergeFaults(faultSettings_, options_.faults);
  for (const FaultRule &rule : faultSettings_.calls) faults_.Arm(rule);
  // A protocol the platform lacks is not there for the driver to publish either.
  for (const std::string &name : faultSettings_.missing) {
    FaultRule refuse;
    refuse.service = FaultService::SmmInstallProtocolInterface;
    refuse.target = name;
    refuse.count = 0;
    refuse.status = EFI_OUT_OF_RESOURCES;
    faults_.Arm(refuse);
  }
  if (options_.trace != nullptr) options_.trace->MachineStarts();
  smi_.SetTrace(options_.trace.get());
  // The callback captures this, so the emulator must stay at its address. On the way out the image
  // is marked as stopped before the SMM level drops, the reverse of the way in, and the guards are
  // checked only when the outermost level ends.
  smi_.SetBracket([this](bool entering) {
    if (entering) EnterSmm();
    if (RunsImage()) NoteImageRunning(entering);
    if (!entering && LeaveSmm()) CheckGuards("an SMI handler");
  });
}

void Emulator::EnterSmm() {
  // Only the step from 0 to 1 notes a driver call; a nested entry, from 1 to 2, does not.
  if (smmDepth_++ == 0) NoteDriverCall(true);
}

void Emulator::SetTrace(std::shared_ptr<AccessTrace> trace) {
  options_.trace = std::move(trace);
  if (options_.trace != nullptr) options_.trace->MachineStarts();
  // The SMI side holds a plain pointer, so it must be given the new trace whenever the shared
  // pointer is replaced.
  smi_.SetTrace(options_.trace.get());
  // The driver keeps the protocol's address: its functions are swapped in place.
  if (prepared_) FillCsrAccess(csrAccess_, options_.trace != nullptr);
}

// The caller must have checked that a trace is set. The event is stamped here, so callers need not
// fill in the time.
void Emulator::NoteAccess(TraceEvent event) {
  event.timeUs = clock_.NowMicroseconds();
  options_.trace->Record(std::move(event));
}

// Returns true only when the outermost level is left: from depth 2 it returns false, from depth 1
// true.
bool Emulator::LeaveSmm() {
  if (--smmDepth_ != 0) return false;
  NoteDriverCall(false);
  return true;
}

Emulator::~Emulator() {
  CheckGuards("the driver's services");
  // Removes this machine wherever it stands in the list, so emulators may be destroyed in any
  // order; the newest one left becomes current.
  gAlive.erase(std::remove(gAlive.begin(), gAlive.end(), this), gAlive.end());
  gCurrent = gAlive.empty() ? nullptr : gAlive.back();
}

// A protocol can be left out in two ways: by GUID through the options or by name through the fault
// settings.
bool Emulator::Omitted(const EFI_GUID &guid) const {
  for (auto &g : options_.omitProtocols) {
    if (GuidEqual(g, guid)) return true;
  }
  const std::vector<std::string> &missing = faultSettings_.missing;
  return std::find(missing.begin(), missing.end(), ProtocolName(guid)) != missing.end();
}

EFI_STATUS Emulator::EnterSleepState(EFI_SLEEP_TYPE type) {
  void *runtime = type == SxS3 ? smmConfig_.Find(gSmmRuntimeServicesTableGuid) : nullptr;
  // The fault is taken only for S3 and only while the table is installed, so other sleep types do
  // not use it up. The table is then gone just for the duration of the sleep handlers and is put
  // back at the end of the list.
  if (runtime == nullptr || !faults_.Take(FaultService::RuntimeServicesTable)) return smi_.EnterSleepState(type);
  smmConfig_.Install(&gSmmRuntimeServicesTableGuid, nullptr);
  EFI_STATUS status = smi_.EnterSleepState(type);
  smmConfig_.Install(&gSmmRuntimeServicesTableGuid, runtime);
  return status;
}

EFI_STATUS Emulator::InstallBootProtocol(const EFI_GUID &guid, void *interface) {
  // InstallProtocols ignores this status, so an omitted protocol is simply absent from the
  // database.
  if (Omitted(guid)) return EFI_NOT_FOUND;
  EFI_HANDLE handle = nullptr;
  return bootProtocols_.Install(&handle, &guid, interface);
}

EFI_STATUS Emulator::InstallSmmProtocol(const EFI_GUID &guid, void *interface) {
  if (Omitted(guid)) return EFI_NOT_FOUND;
  EFI_HANDLE handle = nullptr;
  return smmProtocols_.Install(&handle, &guid, interface);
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
  // Bind keeps the addresses of these two fields, so later installs show up in the system table by
  // themselves. It must follow the clearing of the table above, which would otherwise wipe the
  // values.
  systemConfig_.Bind(&systemTable_.NumberOfTableEntries, &systemTable_.ConfigurationTable);
  smst_.SmmFirmwareVendor = firmwareVendor_.data();
  smst_.SmmFirmwareRevision = 1;
  smst_.NumberOfCpus = cpus_.Count();
  smst_.CurrentlyExecutingCpu = cpus_.Current();
  smmConfig_.Bind(&smst_.NumberOfTableEntries, &smst_.SmmConfigurationTable);
  if (!Omitted(gSmmRuntimeServicesTableGuid)) smmConfig_.Install(&gSmmRuntimeServicesTableGuid, &runtimeServices_);
}

void Emulator::BuildHobList() {
  std::vector<uint8_t> snapshot = model_.BuildHostInfo();
  if (options_.snapshotHob == EmulatorOptions::SnapshotHob::Shortened) {
    // The minimum keeps the resize from growing the snapshot: asking for 4096 bytes of a 1000-byte
    // snapshot leaves 1000.
    snapshot.resize(std::min(options_.shortenedSnapshotBytes, snapshot.size()));
  }
  if (options_.snapshotHob != EmulatorOptions::SnapshotHob::Omitted) {
    hobs_.AddGuidHob(gRasHostInfoHobGuid, snapshot);
  }
  // The list is installed even when the snapshot is omitted, so the driver then finds a HOB list
  // without that entry.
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
  // The functions depend on whether a trace is set now; SetTrace fills the same structure again if
  // that changes later.
  FillCsrAccess(csrAccess_, Trace() != nullptr);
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
  // Starts from zeros, so setup fields the model does not describe read as 0.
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
  // Comes after the decoder programming, so a raw register value from the model replaces the
  // programmed one.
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
  // BuildTables copies the processor count into the SMM system table, so it has to be set before
  // that.
  cpus_.SetCount(model_.processors);
  if (!options_.nvramPath.empty()) {
    // A file the caller already holds is shared instead of being opened a second time.
    nvram_ = options_.heldNvram != nullptr
                 ? options_.heldNvram
                 : std::make_shared<NvramFile>(options_.nvramPath, VariableStore().Image(), options_.nvramWait);
    // Loaded before WriteSetupVariable and the hardware models, so what they store is put on top
    // of the file's contents.
    variables_.LoadImage(nvram_->Read(), options_.nvramPath);
  }
  BuildTables();
  BuildHobList();
  BuildPlatformConfig();
  InstallProtocols();
  WriteSetupVariable();
  RunHardwareModels();
  // What memory initialisation stored counts against the room; the driver gets the rest.
  if (faultSettings_.variableStoreFreeBytes) {
    // With 3000 bytes in use and 500 free bytes requested, the quota becomes 3500.
    variables_.SetQuota(variables_.UsedBytes() + *faultSettings_.variableStoreFreeBytes);
  }
  if (nvram_ != nullptr) {
    // The file gets the complete prepared image before it is attached, so the store and the file
    // start out equal.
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
    auto entry = reinterpret_cast<EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *)>(image_->EntryPoint());
    // The scope stays open until Boot returns, so an SMI raised by the entry point is nested and
    // leaves the guard check to the end.
    SmmScope smm(*this);
    TraceScope traced(Trace(), TraceContext{TraceContextKind::EntryPoint, 0, 0});
    NoteImageRunning(true);
    entryStatus_ = entry(imageHandle_, &systemTable_);
    NoteImageRunning(false);
    CheckGuards("the entry point");
    return *entryStatus_;
  }
  // The linked driver's globals belong to the process and not to one emulator, so they are reset
  // before each boot. An image is loaded from its file instead.
  RasDriverResetState();
  SetCacheFlushHook(OrvikHostCacheFlushHook);
  SmmScope smm(*this);
  TraceScope traced(Trace(), TraceContext{TraceContextKind::EntryPoint, 0, 0});
  entryStatus_ = _ModuleEntryPoint(imageHandle_, &systemTable_);
  CheckGuards("the entry point");
  return *entryStatus_;
}

void *Emulator::DriverSymbol(void *linked, const char *name) const {
  // A linked driver needs no lookup. For an image the name is resolved through its link map, which
  // is possible only after Boot has loaded it; both failures throw.
  if (!RunsImage()) return linked;
  if (image_ == nullptr)
    throw std::runtime_error(std::string("the driver image is not booted; ") + name + " has no address yet");
  void *address = image_->Symbol(name);
  if (address == nullptr) {
    throw std::runtime_error(
        image_->Name() + ": " +
        (image_->Map().Empty() ? "no link map of this link beside the image, so " : "the link map does not name ") +
        name + (image_->Map().Empty() ? " cannot be found" : ""));
  }
  return address;
}

namespace {
constexpr UINT64 kSmramClosedLockedCacheable = 0x2 | 0x4 | 0x8;

EFI_SMRAM_DESCRIPTOR SmramRange(uint64_t start, uint64_t size) {
  return EFI_SMRAM_DESCRIPTOR{start, start, size, kSmramClosedLockedCacheable};
}
}  // namespace

std::vector<EFI_SMRAM_DESCRIPTOR> Emulator::SmramRanges() const {
  std::vector<EFI_SMRAM_DESCRIPTOR> ranges{SmramRange(pool_->Base(), pool_->Size())};
  if (image_ != nullptr) {
    // The driver's own globals lie outside the pool, in the loaded image or in the linked module
    // state, so they get a range of their own. An image that is not loaded yet adds none.
    ranges.push_back(SmramRange(reinterpret_cast<uint64_t>(image_->Base()), image_->Size()));
  } else if (!RunsImage() && RasModuleStateSize() != 0) {
    ranges.push_back(SmramRange(reinterpret_cast<uint64_t>(RasModuleStateBase()), RasModuleStateSize()));
  }
  pthread_attr_t attributes;
  // The driver runs on the host thread's stack, so its local buffers count as SMRAM too. The range
  // is that of the calling thread and can differ between threads.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void *low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0)
      ranges.push_back(SmramRange(reinterpret_cast<uint64_t>(low), size));
    // The attributes must be released once they were obtained, even if the stack query failed.
    pthread_attr_destroy(&attributes);
  }
  return ranges;
}

void Emulator::CheckGuards(const char *after) {
  pool_->CheckCanaries();
  const std::vector<std::string> &faults = pool_->Faults();
  // The counter persists between calls, so each fault is reported once: with 2 seen and 5 present,
  // entries 2 to 4 are recorded.
  for (; poolFaultsSeen_ < faults.size(); poolFaultsSeen_++) {
    RecordHostFault("SMRAM pool: " + faults[poolFaultsSeen_] + " (found after " + after + ")");
  }
}

RAS_SERVICE_TABLE *Emulator::Services() const {
  return static_cast<RAS_SERVICE_TABLE *>(smmProtocols_.Find(gRasServiceProtocolGuid));
}

// Compares addresses without dereferencing the handle, so an unknown handle just gives null.
Emulator::Event *Emulator::FindEvent(EFI_EVENT event) const {
  for (auto &entry : events_) {
    if (entry.get() == event) return entry.get();
  }
  return nullptr;
}

EFI_STATUS Emulator::CreateEvent(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context, EFI_EVENT *out) {
  if (out == nullptr) return EFI_INVALID_PARAMETER;
  if ((type & EVT_NOTIFY_SIGNAL) && notify == nullptr) return EFI_INVALID_PARAMETER;
  // Each event is allocated separately, so its handle stays valid when the vector grows.
  events_.push_back(std::make_unique<Event>(Event{type, tpl, notify, context, 0}));
  *out = events_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::SignalEvent(EFI_EVENT e) {
  Event *event = FindEvent(e);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  event->signals++;
  // Counted first, so the notify function already sees this signal in SignalCount. The event is
  // not touched afterwards, because the function may close it.
  if ((event->type & EVT_NOTIFY_SIGNAL) && event->notify != nullptr) event->notify(e, event->context);
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::CloseEvent(EFI_EVENT e) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->get() == e) {
      events_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

uint64_t Emulator::SignalCount(EFI_EVENT e) const {
  Event *event = FindEvent(e);
  return event ? event->signals : 0;
}

EFI_STATUS Emulator::RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT e, void **registration) {
  if (protocol == nullptr || registration == nullptr || FindEvent(e) == nullptr) return EFI_INVALID_PARAMETER;
  *registration = bootProtocols_.RegisterNotify(*protocol, [this, e](const ProtocolDatabase::Instance &) {
    // Looks the event up again, since it may have been closed after the registration.
    if (FindEvent(e) != nullptr) SignalEvent(e);
  });
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::AllocateBootPool(size_t size, void **buffer) {
  // Counting starts at 1, which leaves 0 free for a buffer BootPoolNumber does not know.
  bootPoolCalls_++;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (options_.guardPages) {
    guardedBootPool_.push_back(std::make_unique<GuardedBuffer>(size));
    *buffer = guardedBootPool_.back()->data();
  } else {
    // A request for 0 bytes still gets one byte of its own.
    bootPool_.push_back(std::make_unique<uint8_t[]>(size ? size : 1));
    *buffer = bootPool_.back().get();
  }
  bootPoolNumbers_[*buffer] = bootPoolCalls_;
  return EFI_SUCCESS;
}

uint64_t Emulator::BootPoolNumber(const void *buffer) const {
  auto it = bootPoolNumbers_.find(buffer);
  return it == bootPoolNumbers_.end() ? 0 : it->second;
}

// Searches both lists and drops the number with the block, so a second free of the same pointer,
// or a null one, gives EFI_INVALID_PARAMETER.
EFI_STATUS Emulator::FreeBootPool(void *buffer) {
  for (auto it = guardedBootPool_.begin(); it != guardedBootPool_.end(); ++it) {
    if ((*it)->data() == buffer) {
      guardedBootPool_.erase(it);
      bootPoolNumbers_.erase(buffer);
      return EFI_SUCCESS;
    }
  }
  for (auto it = bootPool_.begin(); it != bootPool_.end(); ++it) {
    if (it->get() == buffer) {
      bootPool_.erase(it);
      bootPoolNumbers_.erase(buffer);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

void *Emulator::AllocateOutsideSmram(size_t size) {
  if (options_.guardPages) {
    guardedOutside_.push_back(std::make_unique<GuardedBuffer>(size));
    return guardedOutside_.back()->data();
  }
  outside_.push_back(std::make_unique<uint8_t[]>(size ? size : 1));
  std::memset(outside_.back().get(), 0, size);
  return outside_.back().get();
}

}  // namespace orvik::emu

// Boot gives this function to the linked driver as its flush hook. Without a current emulator the
// flush is only counted, so it does not abort as a service call would.
extern "C" VOID EFIAPI OrvikHostCacheFlushHook(VOID) {
  if (orvik::emu::Emulator *e = orvik::emu::Emulator::Current()) {
    e->Cpus().RecordCacheFlush();
  } else {
    orvik::emu::gFlushesWithoutEmulator++;
  }
}

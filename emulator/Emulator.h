// The emulated platform: the firmware services and the hardware the driver expects, built
// from a PlatformModel. One emulator is current at a time (the last one constructed); every
// table the driver sees is a real firmware record whose members are EFIAPI functions routed
// to Emulator::Current().
//
// Typical use:
//   Emulator emu(LoadDefaultPlatform());
//   EFI_STATUS s = emu.Boot();              // builds everything, runs _ModuleEntryPoint
//   RAS_SERVICE_TABLE *t = emu.Services();  // the published table, or null
//   emu.RaiseSmi();
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "driver/core/ServiceTable.h"
#include "driver/platform/CsrAccess.h"
#include "driver/platform/SmmServices.h"
#include "driver/platform/SystemTable.h"
#include "driver/topology/HostInfo.h"
#include "emulator/firmware/AccessTrace.h"
#include "emulator/firmware/ConfigurationTables.h"
#include "emulator/firmware/GuardedBuffer.h"
#include "emulator/firmware/HobListBuilder.h"
#include "emulator/image/ImageLoader.h"
#include "emulator/firmware/IoPorts.h"
#include "emulator/firmware/Processors.h"
#include "emulator/firmware/ProtocolDatabase.h"
#include "emulator/firmware/RegisterFile.h"
#include "emulator/firmware/SmiDispatcher.h"
#include "emulator/firmware/ServiceFaults.h"
#include "emulator/firmware/SmramPool.h"
#include "emulator/firmware/VariableStore.h"
#include "emulator/firmware/VirtualClock.h"
#include "emulator/model/PlatformModel.h"

namespace orvik::emu {

// The driver image emulators boot when their options name none: empty (the linked library)
// unless set, as the tool's --image does for a whole run.
const std::string &DefaultDriverImage();
void SetDefaultDriverImage(std::string path);
// The access trace emulators record into when their options name none: null (no trace) unless
// set, as the tool's --trace does for a whole run.
const std::shared_ptr<AccessTrace> &DefaultTrace();
void SetDefaultTrace(std::shared_ptr<AccessTrace> trace);

struct EmulatorOptions {
  enum class SnapshotHob { Present, Omitted, Shortened };
  // Service faults added to the platform's own (PlatformModel::faults): calls refused, counted
  // from the emulator's creation; protocols missing; the variable store's room.
  FaultsModel faults;
  // Protocols Prepare() does not install (boot-time or SMM), by GUID.
  std::vector<EFI_GUID> omitProtocols;
  SnapshotHob snapshotHob = SnapshotHob::Present;
  // Data bytes kept when Shortened. The HOB length is rounded up to 8, so the default gives
  // 19080, the longest aligned HOB too short for the snapshot (24 + 19061).
  size_t shortenedSnapshotBytes = sizeof(RAS_HOST_INFO) - 5;
  // No "OrvikSetup" variable (also when the model's setup says present: false).
  bool omitSetupVariable = false;
  size_t smramSize = SmramPool::kDefaultSize;
  // Variable image: locked for the emulator's life, loaded before boot (created when
  // missing), saved after every SetVariable.
  std::string nvramPath;
  // Another run holding the variable file: wait for it (true) or refuse "in use by another run".
  bool nvramWait = true;
  // The variable file of nvramPath, already open and locked by this run (a session's next
  // machine takes the old one's): used as it is, so no other run gets the file in between.
  std::shared_ptr<NvramFile> heldNvram;
  // Every buffer handed to the driver (SMRAM pool blocks, boot pool, memory outside SMRAM such
  // as the shared area and its records) ends right below an inaccessible page.
  bool guardPages = true;
  // The firmware image (orvik-ras.efi) Boot() loads and runs, a fresh mapping with fresh
  // module state; empty: the driver linked into this program.
  std::string imagePath = DefaultDriverImage();
  // Every access the driver makes to the platform is recorded here; null: nothing is. A session
  // hands the same trace to each of its machines.
  std::shared_ptr<AccessTrace> trace = DefaultTrace();
};

class Emulator {
 public:
  explicit Emulator(PlatformModel model, EmulatorOptions options = {});
  ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  // The emulator the firmware tables route to (the newest alive; destroying it makes the one
  // before it current again); null when none exists.
  static Emulator *Current();

  // Builds the firmware tables, the HOB list, the protocols, the setup variable, then runs the
  // hardware-model install hooks and applies the model's raw "csrs". Runs once; Boot() calls
  // it when it has not run. Tests may change registers or variables between the two.
  void Prepare();
  bool Prepared() const { return prepared_; }
  // Resets the driver's module state and calls _ModuleEntryPoint in SMM; returns its status.
  // Runs once: a second call returns EFI_ALREADY_STARTED (a reboot is a new emulator, given
  // the old one's variables, e.g. through EmulatorOptions::nvramPath). With an imagePath it
  // maps that image instead and calls its entry point; a refused image throws ImageLoadError
  // and nothing runs.
  EFI_STATUS Boot();
  bool Booted() const { return entryStatus_.has_value(); }
  EFI_STATUS EntryStatus() const { return entryStatus_.value_or(EFI_NOT_STARTED); }
  // The published table (gRasServiceProtocolGuid in the SMM database), or null.
  RAS_SERVICE_TABLE *Services() const;

  // The variable file this machine holds locked, or null (none named, or not prepared yet).
  std::shared_ptr<NvramFile> HeldNvram() const { return nvram_; }

  // The firmware image this emulator booted, or null when it runs the linked library.
  const LoadedImage *Image() const { return image_.get(); }
  bool RunsImage() const { return !options_.imagePath.empty(); }
  // A driver symbol: Linked itself for the linked library, the symbol of that name in the booted
  // image otherwise (through its link map; throws std::runtime_error when the image is not
  // booted or its map does not name the symbol). Use ORVIK_DRIVER_FUNCTION for a module's state
  // accessor.
  void *DriverSymbol(void *linked, const char *name) const;

  // Every range that is SMRAM on a real machine, as the SMM access protocol reports them: the
  // pool arena, the loaded image (or the linked driver's module-state section) and the stack
  // the entry point and the SMI handlers run on (this thread's).
  std::vector<EFI_SMRAM_DESCRIPTOR> SmramRanges() const;

  // Checks the canary after every live pool block; damage not seen before is recorded as a
  // host fault naming the block and After (what the driver had just run). Runs after the entry
  // point, after every SMI, after every service call made through an SmmScope (translate and
  // reverse, one by one or in a stream) and when the emulator goes, so damage by a service is caught too.
  void CheckGuards(const char *after);

  // SMIs: each handler runs in SMM.
  size_t RaiseSmi() { return smi_.RaiseSmi(); }
  EFI_STATUS RaiseSoftwareSmi(uint8_t value, uint8_t dataPort = 0) { return smi_.RaiseSoftwareSmi(value, dataPort); }
  // An S3 entry is where the driver looks the runtime services up: a RuntimeServicesTable
  // fault hides their SMM configuration-table entry for this one.
  EFI_STATUS EnterSleepState(EFI_SLEEP_TYPE type);

  // "SMM": true while the entry point or an SMI handler runs, or inside an SmmScope.
  bool InSmm() const { return smmDepth_ > 0; }
  class SmmScope {
   public:
    explicit SmmScope(Emulator &e) : e_(e) { e_.EnterSmm(); }
    // Leaving the outermost scope checks the pool canaries, so a service call that wrote past
    // a block is caught right after it returns.
    ~SmmScope() {
      if (e_.LeaveSmm()) e_.CheckGuards("a service call");
    }
    SmmScope(const SmmScope &) = delete;
    SmmScope &operator=(const SmmScope &) = delete;

   private:
    Emulator &e_;
  };

  // A call of one slot of the published table, as an SMM caller makes it: in SMM (an SmmScope),
  // and every access the driver makes meanwhile is traced as serving that slot.
  //   { Emulator::ServiceScope call(emu, RAS_SERVICE_WORD(SuspendMaintenanceEngine)); table->...; }
  class ServiceScope {
   public:
    ServiceScope(Emulator &e, size_t word)
        : smm_(e), traced_(e.Trace(), TraceContext{TraceContextKind::Service, word, 0}) {}

   private:
    SmmScope smm_;
    TraceScope traced_;
  };

  // The trace this machine records into, or null.
  AccessTrace *Trace() const { return options_.trace.get(); }
  // Records into Trace from now on (null: stops recording).
  void SetTrace(std::shared_ptr<AccessTrace> trace);
  // Records an access of the driver, stamped with the virtual time (callers test Trace() first).
  void NoteAccess(TraceEvent event);

  // SMM depth; the outermost entry and exit are the watchdog's driver call. LeaveSmm: whether
  // that was the outermost.
  void EnterSmm();
  bool LeaveSmm();

  // The model and the options it was built with.
  PlatformModel &Model() { return model_; }
  const PlatformModel &Model() const { return model_; }
  const EmulatorOptions &Options() const { return options_; }

  // Firmware services and hardware blocks.
  VirtualClock &Clock() { return clock_; }
  SmramPool &Pool() { return *pool_; }
  ProtocolDatabase &BootProtocols() { return bootProtocols_; }
  ProtocolDatabase &SmmProtocols() { return smmProtocols_; }
  ConfigurationTables &SystemConfigurationTables() { return systemConfig_; }
  ConfigurationTables &SmmConfigurationTables() { return smmConfig_; }
  HobListBuilder &Hobs() { return hobs_; }
  SmiDispatcher &Smi() { return smi_; }
  VariableStore &Variables() { return variables_; }
  RegisterFile &Registers() { return registers_; }
  IoPorts &Io() { return io_; }
  Processors &Cpus() { return cpus_; }

  // The records the driver is handed (valid after Prepare()).
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EFI_SYSTEM_TABLE *SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &runtimeServices_; }
  EFI_SMM_SYSTEM_TABLE2 *Smst() { return &smst_; }
  CSR_ACCESS_PROTOCOL *CsrAccess() { return &csrAccess_; }
  PLATFORM_CONFIG_DATA *PlatformConfigData() { return platformConfigData_.get(); }
  void *HobList() { return hobs_.Start(); }

  // Faults of the platform's services: the rules of the platform and the options, armed at
  // creation; more may be armed at any time (their calls count from then), and Fired() lists
  // every call refused so far.
  ServiceFaults &Faults() { return faults_; }
  // The platform's faults and the options' together.
  const FaultsModel &FaultSettings() const { return faultSettings_; }

  // Installs a protocol (boot-time or SMM database) on a new handle unless the options omit it.
  EFI_STATUS InstallBootProtocol(const EFI_GUID &guid, void *interface);
  EFI_STATUS InstallSmmProtocol(const EFI_GUID &guid, void *interface);
  // Omitted by the options, or missing by the fault settings.
  bool Omitted(const EFI_GUID &guid) const;

  // Boot-time events (CreateEvent / SignalEvent / CloseEvent).
  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context, EFI_EVENT *event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  uint64_t SignalCount(EFI_EVENT event) const;
  // RegisterProtocolNotify: a later install of Protocol in the boot database signals Event.
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration);

  // Boot-services pool (outside SMRAM): host memory, freed with the emulator.
  EFI_STATUS AllocateBootPool(size_t size, void **buffer);
  EFI_STATUS FreeBootPool(void *buffer);
  size_t LiveBootPoolBlocks() const { return bootPool_.size() + guardedBootPool_.size(); }
  // Allocation calls so far, and the 1-based call that made a live block (0: not a live block).
  uint64_t BootPoolCalls() const { return bootPoolCalls_; }
  uint64_t BootPoolNumber(const void *buffer) const;
  // Memory outside SMRAM that lives as long as the emulator (shared areas, mailbox buffers).
  void *AllocateOutsideSmram(size_t size);

  // Host-side state of a hardware model (emulator/hw/): one object per type, made on first use
  // and kept as long as the emulator.
  template <class T>
  T &ModelState() {
    std::shared_ptr<void> &slot = modelStates_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T *>(slot.get());
  }

 private:
  struct Event {
    uint32_t type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    void *context;
    uint64_t signals;
  };
  void BuildTables();
  void BuildHobList();
  void BuildPlatformConfig();
  void InstallProtocols();
  void WriteSetupVariable();
  void RunHardwareModels();
  Event *FindEvent(EFI_EVENT e) const;

  PlatformModel model_;
  EmulatorOptions options_;
  FaultsModel faultSettings_;
  ServiceFaults faults_;
  // Before everything the driver's handlers are reached through, so it is unmapped last.
  std::unique_ptr<LoadedImage> image_;
  bool prepared_ = false;
  std::optional<EFI_STATUS> entryStatus_;
  int smmDepth_ = 0;
  size_t poolFaultsSeen_ = 0;

  VirtualClock clock_;
  std::unique_ptr<SmramPool> pool_;
  ProtocolDatabase bootProtocols_;
  ProtocolDatabase smmProtocols_;
  ConfigurationTables systemConfig_;
  ConfigurationTables smmConfig_;
  HobListBuilder hobs_;
  SmiDispatcher smi_;
  std::shared_ptr<NvramFile> nvram_;
  VariableStore variables_;
  RegisterFile registers_;
  IoPorts io_;
  Processors cpus_;

  EFI_HANDLE imageHandle_ = nullptr;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_SMM_SYSTEM_TABLE2 smst_{};
  EFI_SMM_BASE2_PROTOCOL smmBase2_{};
  EFI_SMM_ACCESS2_PROTOCOL smmAccess2_{};
  EFI_SMM_SW_DISPATCH2_PROTOCOL swDispatch_{};
  EFI_SMM_SX_DISPATCH2_PROTOCOL sxDispatch_{};
  EFI_MP_SERVICES_PROTOCOL mpServices_{};
  CSR_ACCESS_PROTOCOL csrAccess_{};
  std::unique_ptr<PLATFORM_CONFIG_DATA> platformConfigData_;
  PLATFORM_CONFIG_DATA_PROTOCOL platformConfigProtocol_{};
  std::vector<std::unique_ptr<Event>> events_;
  std::vector<std::unique_ptr<uint8_t[]>> bootPool_;
  std::vector<std::unique_ptr<uint8_t[]>> outside_;
  std::vector<std::unique_ptr<GuardedBuffer>> guardedBootPool_;
  uint64_t bootPoolCalls_ = 0;
  std::map<const void *, uint64_t> bootPoolNumbers_;
  std::vector<std::unique_ptr<GuardedBuffer>> guardedOutside_;
  std::u16string firmwareVendor_ = u"orvik-ras emulator";
  std::map<std::type_index, std::shared_ptr<void>> modelStates_;
};

// A driver function (a module's EFIAPI state accessor) of the driver the emulator booted:
//   ORVIK_DRIVER_FUNCTION(emu, MaintenancePassState)(node)
template <class F>
F *DriverFunctionOf(const Emulator &e, F *linked, const char *name) {
  return reinterpret_cast<F *>(e.DriverSymbol(reinterpret_cast<void *>(linked), name));
}
#define ORVIK_DRIVER_FUNCTION(Emu, Fn) (::orvik::emu::DriverFunctionOf((Emu), &Fn, #Fn))

}  // namespace orvik::emu

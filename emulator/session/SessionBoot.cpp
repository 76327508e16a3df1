// The session's machine: its first boot and every next boot on the same variable store.
#include "driver/base/Guids.h"
#include "emulator/host/EfiStatusName.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

// Keeps one emulated machine at a time and turns its state after a boot into a BootRecord. The
// constructor and NextBoot both build the machine through StartMachine. Boot runs it unless it has
// already booted and keeps the record in boot_, which repeated calls then get back. NextBoot
// carries the variable store into a fresh machine, boots that and checks the saved memory
// configuration. NeedTable is the guard for workflows that need a booted driver with a published
// table.
std::string SignatureText(UINT64 signature) {
  std::string text;
  for (int byte = 0; byte < 8; byte++) {
    // The lowest byte comes out first, so 0x4241 reads "AB" and the zero byte after it ends the
    // text.
    const char c = char(signature >> (8 * byte));
    if (c == 0) break;
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return text;
}

NodeSummary Summarise(const RAS_NODE_INFO &node, uint8_t number) {
  NodeSummary out;
  out.node = number;
  out.split = node.ControllerMode == CONTROLLER_MODE_SPLIT;
  // Each socket has two node numbers: node 3 is socket 1, with controller 1 when split and
  // controller 0 otherwise.
  out.socket = number >> 1;
  out.controller = out.split ? (number & 1) : 0;
  for (const auto &channel : node.Channel) {
    if (!channel.Enabled) continue;
    out.channels++;
    // One bit per present rank: a mask of 0x33 adds four.
    out.ranks += __builtin_popcount(channel.RankPresentMask);
    for (const auto &dimm : channel.Dimm) out.dimms += dimm.Present ? 1 : 0;
  }
  out.dramType = node.DramType;
  out.rasModeFlags = node.RasModeFlags;
  out.rasEnableFlags = node.RasEnableFlags;
  return out;
}

}  // namespace

Session::Session(emu::PlatformModel model, emu::EmulatorOptions options)
    : model_(std::move(model)), options_(std::move(options)) {
  StartMachine(nullptr);
}

Session::~Session() = default;

void Session::StartMachine(const VariableMap *carried) {
  // The variable file stays locked from the first machine's read to the last one's write: the
  // new machine takes the old one's hold, so another run cannot slip in at the reboot.
  emu::EmulatorOptions options = options_;
  if (emu_ != nullptr) options.heldNvram = emu_->HeldNvram();
  // The old machine goes first: the firmware tables route to the newest emulator alive.
  emu_.reset();
  emu_ = std::make_unique<emu::Emulator>(model_, std::move(options));
  if (carried == nullptr) return;
  // With a variable file the new machine loads it at Prepare; without, it gets the store here.
  for (const auto &[key, variable] : *carried) {
    emu_->Variables().Put(key.first, key.second, variable.attributes, variable.data);
  }
}

void Session::UseTrace(std::shared_ptr<emu::AccessTrace> trace) {
  options_.trace = trace;
  emu_->SetTrace(std::move(trace));
}

emu::Emulator &Session::Prepare() {
  emu_->Prepare();
  return *emu_;
}

bool Session::Booted() const { return emu_->Booted(); }

RAS_SERVICE_TABLE *Session::Table() const { return emu_->Services(); }

BootRecord Session::Boot() {
  if (emu_->Booted()) return boot_;
  const unsigned number = boot_.bootNumber;
  const EFI_STATUS status = emu_->Boot();
  boot_ = DescribeBoot(status);
  // DescribeBoot returns a fresh record with the default bootNumber 1, so the number saved before
  // the boot is put back; after one NextBoot that is 2.
  boot_.bootNumber = number;
  lateArea_ = false;
  return boot_;
}

// Boot hands back a record even when the driver fails; here that becomes a SessionError. The
// status is tested first, so a failed entry point is not reported as a missing table.
BootRecord Session::BootOrFail() {
  BootRecord record = Boot();
  if (EFI_ERROR(record.entryStatus)) {
    throw SessionError("the driver's entry point failed: " + emu::EfiStatusName(record.entryStatus));
  }
  if (!record.published) throw SessionError("the driver published no service table");
  return record;
}

BootRecord Session::DescribeBoot(EFI_STATUS status) {
  emu::Emulator &emu = *emu_;
  BootRecord out;
  out.platform = emu.Model().name;
  out.entryStatus = status;
  out.memoryInit = emu.ModelState<emu::MemoryInitRecord>().Text();
  if (const emu::LoadedImage *image = emu.Image()) {
    out.driver = image->Name();
    out.imageBase = reinterpret_cast<uint64_t>(image->Base());
    out.relocations = image->RelocationsApplied();
  } else {
    out.driver = "linked";
  }
  RAS_SERVICE_TABLE *table = emu.Services();
  out.published = table != nullptr;
  if (table != nullptr) {
    const auto *words = reinterpret_cast<const UINT64 *>(table);
    for (size_t word = 0; word < sizeof(RAS_SERVICE_TABLE) / 8; word++) {
      if (words[word] != 0) out.words.push_back(word);
    }
    out.serviceParameter = table->ServiceParameter;
    for (uint8_t node = 0; node < RAS_MAX_NODES && table->HostInfo != nullptr; node++) {
      if (table->HostInfo->Node[node].Enabled) out.nodes.push_back(Summarise(table->HostInfo->Node[node], node));
    }
  }
  try {
    RAS_PRIVATE_DATA *privateData = ORVIK_DRIVER_FUNCTION(emu, RasPrivateData)();
    if (privateData != nullptr) out.signature = SignatureText(privateData->Signature);
  } catch (const std::runtime_error &) {
    // An image whose link map does not name the variable: no signature to show.
  }
  const emu::VariableStore::Variable *setup = emu.Variables().Find(u"OrvikSetup", gSetupVariableGuid);
  out.setupPresent = setup != nullptr;
  if (setup != nullptr && setup->data.size() == sizeof(ORVIK_SETUP)) {
    const auto *options = reinterpret_cast<const ORVIK_SETUP *>(setup->data.data());
    out.memRasFeatureEnable = options->MemRasFeatureEnable;
    out.channelSamplingEnable = options->ChannelSamplingEnable;
  }
  for (auto value : emu.Smi().SoftwareValues()) out.softwareSmis.push_back(static_cast<uint8_t>(value));
  out.faults = emu.Faults().Fired();
  out.rootHandlers = emu.Smi().DriverRootHandlerCount();
  out.platformRootHandlers = emu.Smi().PlatformRootHandlerCount();
  out.s3EntryHandlers = emu.Smi().SleepHandlerCount(SxS3, SxEntry);
  out.smramBlocks = emu.Pool().LiveBlocks().size();
  out.smramBytes = emu.Pool().LiveBytes();
  const char *const kHolds[] = {"pool", emu.Image() != nullptr ? "driver image" : "driver module state", "stack"};
  const std::vector<EFI_SMRAM_DESCRIPTOR> ranges = emu.SmramRanges();
  for (size_t index = 0; index < ranges.size(); index++) {
    out.smramRanges.push_back(
        {ranges[index].CpuStart, ranges[index].PhysicalSize, ranges.size() == 3 ? kHolds[index] : ""});
  }
  return out;
}

NextBootRecord Session::NextBoot() {
  // Only the variables and the hold on the variable file outlive the machine.
  const VariableMap store = emu_->Variables().All();
  const unsigned number = boot_.bootNumber + 1;
  // The store must be a copy, as it is here, because StartMachine destroys the old emulator before
  // it reads the map.
  StartMachine(&store);
  boot_ = BootRecord{};
  // Set before Boot, which takes the number from boot_ into the new record.
  boot_.bootNumber = number;
  NextBootRecord out;
  out.boot = Boot();
  out.readStatus = emu::ReadSavedMemConfig(emu_->Variables(), out.config);
  out.crcValid = !EFI_ERROR(out.readStatus) &&
                 emu::StoredSavedMemConfigCrc(out.config) == emu::SavedMemConfigCrc(out.config);
  // While lastS3Config_ is empty the answer is false, even if the configuration read back is empty
  // too.
  out.sameAsLastS3 = !lastS3Config_.empty() && out.config == lastS3Config_;
  return out;
}

RAS_SERVICE_TABLE *Session::NeedTable(const char *workflow) const {
  if (!emu_->Booted()) throw SessionError(std::string(workflow) + ": the platform is not booted");
  RAS_SERVICE_TABLE *table = emu_->Services();
  if (table == nullptr) throw SessionError(std::string(workflow) + ": the driver published no service table");
  return table;
}

}  // namespace orvik::session

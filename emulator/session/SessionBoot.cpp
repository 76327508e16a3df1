// The session's machine: its first boot and every next boot on the same variable store.
#include "driver/base/Guids.h"
#include "emulator/EfiStatusName.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "emulator/session/Session.h"

namespace orvik::session {

namespace {

std::string SignatureText(UINT64 Signature) {
  std::string Text;
  for (int Byte = 0; Byte < 8; Byte++) {
    const char C = char(Signature >> (8 * Byte));
    if (C == 0) break;
    Text.push_back(C >= 0x20 && C < 0x7F ? C : '?');
  }
  return Text;
}

NodeSummary Summarise(const RAS_NODE_INFO &Node, uint8_t Number) {
  NodeSummary Out;
  Out.node = Number;
  Out.split = Node.ControllerMode == CONTROLLER_MODE_SPLIT;
  Out.socket = Number >> 1;
  Out.controller = Out.split ? (Number & 1) : 0;
  for (const auto &Channel : Node.Channel) {
    if (!Channel.Enabled) continue;
    Out.channels++;
    Out.ranks += __builtin_popcount(Channel.RankPresentMask);
    for (const auto &Dimm : Channel.Dimm) Out.dimms += Dimm.Present ? 1 : 0;
  }
  Out.dramType = Node.DramType;
  Out.rasModeFlags = Node.RasModeFlags;
  Out.rasEnableFlags = Node.RasEnableFlags;
  return Out;
}

}  // namespace

Session::Session(emu::PlatformModel Model, emu::EmulatorOptions Options)
    : model_(std::move(Model)), options_(std::move(Options)) {
  StartMachine(nullptr);
}

Session::~Session() = default;

void Session::StartMachine(const VariableMap *Carried) {
  // The old machine goes first: the firmware tables route to the newest emulator alive.
  emu_.reset();
  emu_ = std::make_unique<emu::Emulator>(model_, options_);
  if (Carried == nullptr) return;
  // With a variable file the new machine loads it at Prepare; without, it gets the store here.
  for (const auto &[Key, Variable] : *Carried) {
    emu_->Variables().Put(Key.first, Key.second, Variable.attributes, Variable.data);
  }
}

emu::Emulator &Session::Prepare() {
  emu_->Prepare();
  return *emu_;
}

bool Session::Booted() const { return emu_->Booted(); }

RAS_SERVICE_TABLE *Session::Table() const { return emu_->Services(); }

BootRecord Session::Boot() {
  if (emu_->Booted()) return boot_;
  const unsigned Number = boot_.bootNumber;
  const EFI_STATUS Status = emu_->Boot();
  boot_ = DescribeBoot(Status);
  boot_.bootNumber = Number;
  lateArea_ = false;
  return boot_;
}

BootRecord Session::BootOrFail() {
  BootRecord Record = Boot();
  if (EFI_ERROR(Record.entryStatus)) {
    throw SessionError("the driver's entry point failed: " + emu::EfiStatusName(Record.entryStatus));
  }
  if (!Record.published) throw SessionError("the driver published no service table");
  return Record;
}

BootRecord Session::DescribeBoot(EFI_STATUS Status) {
  emu::Emulator &Emu = *emu_;
  BootRecord Out;
  Out.platform = Emu.Model().name;
  Out.entryStatus = Status;
  Out.memoryInit = Emu.ModelState<emu::MemoryInitRecord>().Text();
  if (const emu::LoadedImage *Image = Emu.Image()) {
    Out.driver = Image->Name();
    Out.imageBase = reinterpret_cast<uint64_t>(Image->Base());
    Out.relocations = Image->RelocationsApplied();
  } else {
    Out.driver = "linked";
  }
  RAS_SERVICE_TABLE *Table = Emu.Services();
  Out.published = Table != nullptr;
  if (Table != nullptr) {
    const auto *Words = reinterpret_cast<const UINT64 *>(Table);
    for (size_t Word = 0; Word < sizeof(RAS_SERVICE_TABLE) / 8; Word++) {
      if (Words[Word] != 0) Out.words.push_back(Word);
    }
    Out.serviceParameter = Table->ServiceParameter;
    for (uint8_t Node = 0; Node < RAS_MAX_NODES && Table->HostInfo != nullptr; Node++) {
      if (Table->HostInfo->Node[Node].Enabled) Out.nodes.push_back(Summarise(Table->HostInfo->Node[Node], Node));
    }
  }
  try {
    RAS_PRIVATE_DATA *Private = ORVIK_DRIVER_FUNCTION(Emu, RasPrivateData)();
    if (Private != nullptr) Out.signature = SignatureText(Private->Signature);
  } catch (const std::runtime_error &) {
    // An image whose link map does not name the variable: no signature to show.
  }
  const emu::VariableStore::Variable *Setup = Emu.Variables().Find(u"OrvikSetup", gSetupVariableGuid);
  Out.setupPresent = Setup != nullptr;
  if (Setup != nullptr && Setup->data.size() == sizeof(ORVIK_SETUP)) {
    const auto *Options = reinterpret_cast<const ORVIK_SETUP *>(Setup->data.data());
    Out.memRasFeatureEnable = Options->MemRasFeatureEnable;
    Out.channelSamplingEnable = Options->ChannelSamplingEnable;
  }
  for (auto Value : Emu.Smi().SoftwareValues()) Out.softwareSmis.push_back(static_cast<uint8_t>(Value));
  Out.rootHandlers = Emu.Smi().DriverRootHandlerCount();
  Out.platformRootHandlers = Emu.Smi().PlatformRootHandlerCount();
  Out.s3EntryHandlers = Emu.Smi().SleepHandlerCount(SxS3, SxEntry);
  Out.smramBlocks = Emu.Pool().LiveBlocks().size();
  Out.smramBytes = Emu.Pool().LiveBytes();
  const char *const kHolds[] = {"pool", Emu.Image() != nullptr ? "driver image" : "driver module state", "stack"};
  const std::vector<EFI_SMRAM_DESCRIPTOR> Ranges = Emu.SmramRanges();
  for (size_t Index = 0; Index < Ranges.size(); Index++) {
    Out.smramRanges.push_back({Ranges[Index].CpuStart, Ranges[Index].PhysicalSize, Ranges.size() == 3 ? kHolds[Index] : ""});
  }
  return Out;
}

NextBootRecord Session::NextBoot() {
  // Only the variables outlive the machine (not its hold on the variable file, which the new
  // machine takes over).
  const VariableMap Store = emu_->Variables().All();
  const unsigned Number = boot_.bootNumber + 1;
  StartMachine(&Store);
  boot_ = BootRecord{};
  boot_.bootNumber = Number;
  NextBootRecord Out;
  Out.boot = Boot();
  Out.readStatus = emu::ReadSavedMemConfig(emu_->Variables(), Out.config);
  Out.crcValid = !EFI_ERROR(Out.readStatus) && emu::StoredSavedMemConfigCrc(Out.config) == emu::SavedMemConfigCrc(Out.config);
  Out.sameAsLastS3 = !lastS3Config_.empty() && Out.config == lastS3Config_;
  return Out;
}

RAS_SERVICE_TABLE *Session::NeedTable(const char *Workflow) const {
  if (!emu_->Booted()) throw SessionError(std::string(Workflow) + ": the platform is not booted");
  RAS_SERVICE_TABLE *Table = emu_->Services();
  if (Table == nullptr) throw SessionError(std::string(Workflow) + ": the driver published no service table");
  return Table;
}

}  // namespace orvik::session

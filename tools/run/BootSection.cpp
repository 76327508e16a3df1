// Section 1: the boot, the published table, the topology the driver captured, the setup seen.
#include "driver/base/Guids.h"
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

const char *DramTypeName(uint16_t Type) { return Type == DRAM_TYPE_DDR4 ? "DDR4" : "non-DDR4"; }

int CountBits(unsigned Value) { return __builtin_popcount(Value); }

void DescribeNode(Section &Out, const RAS_NODE_INFO &Node, uint8_t Number) {
  bool split = Node.ControllerMode == CONTROLLER_MODE_SPLIT;
  const uint16_t dramType = Node.DramType;  // packed field: copy before binding a reference
  int channels = 0, dimms = 0, ranks = 0;
  for (const auto &channel : Node.Channel) {
    if (!channel.Enabled) continue;
    channels++;
    ranks += CountBits(channel.RankPresentMask);
    for (const auto &dimm : channel.Dimm) dimms += dimm.Present ? 1 : 0;
  }
  Out.Text() << "  node " << unsigned(Number) << ": socket " << (Number >> 1) << " controller "
             << (split ? (Number & 1) : 0) << ", " << channels << " channels, " << dimms << " DIMMs, " << ranks
             << " ranks, " << DramTypeName(dramType) << (split ? ", two controllers per socket" : "")
             << ", RasModeFlags " << Hex(Node.RasModeFlags, 2) << " (lockstep "
             << ((Node.RasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off") << "), RasEnableFlags "
             << Hex(Node.RasEnableFlags, 2) << " (tagging "
             << ((Node.RasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off") << ")\n";
  Out.Step({{"node", Number},
            {"socket", Number >> 1},
            {"controller", split ? (Number & 1) : 0},
            {"channels", channels},
            {"dimms", dimms},
            {"ranks", ranks},
            {"dramType", dramType},
            {"rasModeFlags", Node.RasModeFlags},
            {"rasEnableFlags", Node.RasEnableFlags}});
}

}  // namespace

void BootSection(RunContext &Context, Section &Out) {
  emu::Emulator &emu = Context.emu;
  Out.Text() << "entry point returned " << EfiStatusName(Context.entryStatus) << "\n";
  Out.Json()["entryStatus"] = EfiStatusName(Context.entryStatus);
  Out.Expect(!EFI_ERROR(Context.entryStatus), "the entry point succeeds");
  if (!Out.Expect(Context.table != nullptr, "the service table is published")) {
    Out.Summary("nothing published");
    return;
  }
  const auto *words = reinterpret_cast<const UINT64 *>(Context.table);
  int set = 0;
  Out.Text() << "published table (" << sizeof(RAS_SERVICE_TABLE) << " bytes), words set:";
  nlohmann::ordered_json wordList = nlohmann::ordered_json::array();
  for (size_t w = 0; w < sizeof(RAS_SERVICE_TABLE) / 8; w++) {
    if (words[w] == 0) continue;
    set++;
    Out.Text() << (set % 4 == 1 ? "\n   " : "") << " " << w << " " << ServiceWordName(w);
    wordList.push_back({{"word", w}, {"name", ServiceWordName(w)}});
  }
  Out.Text() << "\n";
  Out.Json()["words"] = wordList;
  Out.Expect(set == 22, "22 words are set (snapshot, parameter and 20 services)");

  const RAS_HOST_INFO *info = Context.table->HostInfo;
  Out.Text() << "topology captured from the snapshot:\n";
  int enabledNodes = 0;
  for (uint8_t n = 0; n < RAS_MAX_NODES; n++) {
    if (!info->Node[n].Enabled) continue;
    enabledNodes++;
    DescribeNode(Out, info->Node[n], n);
  }
  Out.Expect(enabledNodes > 0, "at least one node is enabled");

  const auto *setup = emu.Variables().Find(u"OrvikSetup", gSetupVariableGuid);
  unsigned memRas = 0, sampling = 0;
  if (setup != nullptr && setup->data.size() == sizeof(ORVIK_SETUP)) {
    memRas = reinterpret_cast<const ORVIK_SETUP *>(setup->data.data())->MemRasFeatureEnable;
    sampling = reinterpret_cast<const ORVIK_SETUP *>(setup->data.data())->ChannelSamplingEnable;
  }
  Out.Text() << "setup options: " << (setup ? "" : "(no OrvikSetup variable) ") << "MemRasFeatureEnable " << memRas
             << ", ChannelSamplingEnable " << sampling << "\n";
  Out.Json()["setup"] = {{"present", setup != nullptr}, {"memRasFeatureEnable", memRas}, {"channelSamplingEnable", sampling}};
  auto values = emu.Smi().SoftwareValues();
  Out.Text() << "handlers: " << values.size() << " software SMIs, " << emu.Smi().DriverRootHandlerCount()
             << " root SMI handlers, " << emu.Smi().SleepHandlerCount(SxS3, SxEntry) << " S3-entry handler\n";
  Out.Json()["softwareSmis"] = values;
  Out.Json()["rootHandlers"] = emu.Smi().DriverRootHandlerCount();
  Out.Summary(EfiStatusName(Context.entryStatus) + ", " + std::to_string(set) + " words published, " +
              std::to_string(enabledNodes) + " nodes enabled");
}

}  // namespace orvik::tool::run

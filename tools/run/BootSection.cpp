// Section 1: the boot, the published table, the topology the driver captured, the setup seen.
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

namespace {

const char *DramTypeName(uint16_t Type) { return Type == DRAM_TYPE_DDR4 ? "DDR4" : "non-DDR4"; }

void DescribeNode(Section &Out, const session::NodeSummary &Node) {
  Out.Text() << "  node " << unsigned(Node.node) << ": socket " << Node.socket << " controller " << Node.controller
             << ", " << Node.channels << " channels, " << Node.dimms << " DIMMs, " << Node.ranks << " ranks, "
             << DramTypeName(Node.dramType) << (Node.split ? ", two controllers per socket" : "") << ", RasModeFlags "
             << Hex(Node.rasModeFlags, 2) << " (lockstep " << ((Node.rasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off")
             << "), RasEnableFlags " << Hex(Node.rasEnableFlags, 2) << " (tagging "
             << ((Node.rasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off") << ")\n";
  Out.Step({{"node", Node.node},
            {"socket", Node.socket},
            {"controller", Node.controller},
            {"channels", Node.channels},
            {"dimms", Node.dimms},
            {"ranks", Node.ranks},
            {"dramType", Node.dramType},
            {"rasModeFlags", Hex(Node.rasModeFlags, 2)},
            {"rasEnableFlags", Hex(Node.rasEnableFlags, 2)}});
}

}  // namespace

void BootSection(RunContext &Context, Section &Out) {
  const session::BootRecord &boot = Context.boot;
  Out.Text() << "entry point returned " << EfiStatusName(boot.entryStatus) << "\n";
  Out.Json()["entryStatus"] = EfiStatusName(boot.entryStatus);
  Out.Expect(!EFI_ERROR(boot.entryStatus), "the entry point succeeds");
  if (!Out.Expect(boot.published, "the service table is published")) {
    Out.Summary("nothing published");
    return;
  }
  int set = 0;
  Out.Text() << "published table (" << sizeof(RAS_SERVICE_TABLE) << " bytes), words set:";
  nlohmann::ordered_json wordList = nlohmann::ordered_json::array();
  for (size_t w : boot.words) {
    set++;
    Out.Text() << (set % 4 == 1 ? "\n   " : "") << " " << w << " " << ServiceWordName(w);
    wordList.push_back({{"word", w}, {"name", ServiceWordName(w)}});
  }
  Out.Text() << "\n";
  Out.Json()["words"] = wordList;
  Out.Expect(set == 22, "22 words are set (snapshot, parameter and 20 services)");

  Out.Text() << "topology captured from the snapshot:\n";
  for (const session::NodeSummary &node : boot.nodes) DescribeNode(Out, node);
  const int enabledNodes = static_cast<int>(boot.nodes.size());
  Out.Expect(enabledNodes > 0, "at least one node is enabled");

  Out.Text() << "setup options: " << (boot.setupPresent ? "" : "(no OrvikSetup variable) ") << "MemRasFeatureEnable "
             << boot.memRasFeatureEnable << ", ChannelSamplingEnable " << boot.channelSamplingEnable << "\n";
  Out.Json()["setup"] = {{"present", boot.setupPresent},
                         {"memRasFeatureEnable", boot.memRasFeatureEnable},
                         {"channelSamplingEnable", boot.channelSamplingEnable}};
  Out.Text() << "handlers: " << boot.softwareSmis.size() << " software SMIs, " << boot.rootHandlers
             << " root SMI handlers, " << boot.s3EntryHandlers << " S3-entry handler\n";
  Out.Json()["softwareSmis"] = boot.softwareSmis;
  Out.Json()["rootHandlers"] = boot.rootHandlers;
  Out.Summary(EfiStatusName(boot.entryStatus) + ", " + std::to_string(set) + " words published, " +
              std::to_string(enabledNodes) + " nodes enabled");
}

}  // namespace orvik::tool::run

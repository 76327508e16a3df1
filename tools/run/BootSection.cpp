// Section 1: the boot, the published table, the topology the driver captured, the setup seen.
#include "tools/run/RunReport.h"
#include "emulator/host/ServiceWordName.h"

namespace orvik::tool::run {

namespace {

// Reports a boot that has already run, from the record in the context: entry status, published
// service words, topology, setup options and handlers. Most facts go out twice, as text for a
// reader and as JSON, and Expect records the checks along the way. An unpublished table ends the
// section early with its own summary.
const char *DramTypeName(uint16_t type) { return type == DRAM_TYPE_DDR4 ? "DDR4" : "non-DDR4"; }

// Writes one node as a text line and as a JSON step from the same fields. The two flag bytes are
// hex strings in both, while the DRAM type is a name in the text and the raw number in the JSON.
void DescribeNode(Section &out, const session::NodeSummary &node) {
  out.Text() << "  node " << unsigned(node.node) << ": socket " << node.socket << " controller " << node.controller
             << ", " << node.channels << " channels, " << node.dimms << " DIMMs, " << node.ranks << " ranks, "
             << DramTypeName(node.dramType) << (node.split ? ", two controllers per socket" : "") << ", RasModeFlags "
             << Hex(node.rasModeFlags, 2) << " (lockstep " << ((node.rasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off")
             << "), RasEnableFlags " << Hex(node.rasEnableFlags, 2) << " (tagging "
             << ((node.rasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off") << ")\n";
  out.Step({{"node", node.node},
            {"socket", node.socket},
            {"controller", node.controller},
            {"channels", node.channels},
            {"dimms", node.dimms},
            {"ranks", node.ranks},
            {"dramType", node.dramType},
            {"rasModeFlags", Hex(node.rasModeFlags, 2)},
            {"rasEnableFlags", Hex(node.rasEnableFlags, 2)}});
}

}  // namespace

void BootSection(RunContext &context, Section &out) {
  const session::BootRecord &boot = context.boot;
  out.Text() << "entry point returned " << EfiStatusName(boot.entryStatus) << "\n";
  out.Json()["entryStatus"] = EfiStatusName(boot.entryStatus);
  out.Expect(!EFI_ERROR(boot.entryStatus), "the entry point succeeds");
  if (!out.Expect(boot.published, "the service table is published")) {
    out.Summary("nothing published");
    return;
  }
  int set = 0;
  out.Text() << "published table (" << sizeof(RAS_SERVICE_TABLE) << " bytes), words set:";
  nlohmann::ordered_json wordList = nlohmann::ordered_json::array();
  for (size_t w : boot.words) {
    set++;
    out.Text() << (set % 4 == 1 ? "\n   " : "") << " " << w << " " << emu::ServiceWordName(w);
    wordList.push_back({{"word", w}, {"name", emu::ServiceWordName(w)}});
  }
  out.Text() << "\n";
  out.Json()["words"] = wordList;
  out.Expect(set == 22, "22 words are set (snapshot, parameter and 20 services)");

  out.Text() << "topology captured from the snapshot:\n";
  for (const session::NodeSummary &node : boot.nodes) DescribeNode(out, node);
  const int enabledNodes = static_cast<int>(boot.nodes.size());
  out.Expect(enabledNodes > 0, "at least one node is enabled");

  out.Text() << "setup options: " << (boot.setupPresent ? "" : "(no OrvikSetup variable) ") << "MemRasFeatureEnable "
             << boot.memRasFeatureEnable << ", ChannelSamplingEnable " << boot.channelSamplingEnable << "\n";
  out.Json()["setup"] = {{"present", boot.setupPresent},
                         {"memRasFeatureEnable", boot.memRasFeatureEnable},
                         {"channelSamplingEnable", boot.channelSamplingEnable}};
  out.Text() << "handlers: " << boot.softwareSmis.size() << " software SMIs, " << boot.rootHandlers
             << " root SMI handlers, " << boot.s3EntryHandlers << " S3-entry handler\n";
  out.Json()["softwareSmis"] = boot.softwareSmis;
  out.Json()["rootHandlers"] = boot.rootHandlers;
  out.Summary(EfiStatusName(boot.entryStatus) + ", " + std::to_string(set) + " words published, " +
              std::to_string(enabledNodes) + " nodes enabled");
}

}  // namespace orvik::tool::run

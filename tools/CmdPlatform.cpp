// `platform dump` and `platform show`.
#include <iostream>
#include <map>
#include <sstream>

#include "emulator/model/SymbolicValues.h"
#include "emulator/EffectivePlatform.h"
#include "tools/PlatformLint.h"
#include "tools/PlatformShow.h"
#include "tools/ShippedNames.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {
// Prints the effective platform, describes its topology, lists the shipped platforms and hooks in
// the lint command. For show, a loaded model is booted in an emulator, ShowTopology or a JSON dump
// gives the base, and the registered sections then add their parts. The sections live in a map
// inside this function, built on first use, so another source file can register one during static
// initialisation whatever the initialisation order. A section must be registered before show runs
// to appear in it.
std::map<std::string, ShowSection> &SectionRegistry() {
  static std::map<std::string, ShowSection> sections;
  return sections;
}

// DramTypeName signals a type it has no name for with an empty string, which is turned into a
// readable word here.
const char *DramName(uint16_t type) {
  const char *name = emu::DramTypeName(type);
  return *name != '\0' ? name : "non-DDR4";
}

// Lists the set bits by number, lowest first: 0x05 gives "0 2", and an empty mask gives "none".
std::string RankList(uint8_t mask) {
  std::string out;
  for (int r = 0; r < 8; r++) {
    if (mask & (1u << r)) out += (out.empty() ? "" : " ") + std::to_string(r);
  }
  return out.empty() ? "none" : out;
}

// Writes the model's nodes, channels and DIMMs as nested lines. Numbers are cast to unsigned
// before printing, since a byte-sized field would otherwise come out as a character.
void ShowTopology(const emu::PlatformModel &m, std::ostream &out) {
  out << "platform " << m.name << "\n";
  if (!m.description.empty()) out << "  " << m.description << "\n";
  out << "processors: " << m.processors << "\n";
  out << "platform configuration: ServiceParameter " << Hex(m.platformConfig.serviceParameter) << ", CsrLayoutVariant "
      << unsigned(m.platformConfig.csrLayoutVariant)
      << (m.platformConfig.csrLayoutVariant == 2 ? " (wide rank-interleave fields)" : "") << "\n";
  if (m.setup.present) {
    out << "setup (OrvikSetup): MemRasFeatureEnable " << unsigned(m.setup.memRasFeatureEnable)
        << ", ChannelSamplingEnable " << unsigned(m.setup.channelSamplingEnable) << "\n";
  } else {
    out << "setup (OrvikSetup): absent\n";
  }
  for (auto &n : m.nodes) {
    // Decides how the node is numbered: only in split mode are the controller and the socket
    // channel derived from the node number. Otherwise the controller is shown as 0.
    bool split = n.controllerMode == CONTROLLER_MODE_SPLIT;
    out << "node " << unsigned(n.node) << ": socket " << unsigned(emu::SocketOf(n.node)) << ", memory controller "
        << (split ? unsigned(emu::ControllerOf(n.node)) : 0u) << (n.enabled ? "" : ", disabled") << ", "
        << (split ? "two controllers per socket" : "one controller per socket") << ", " << DramName(n.dramType)
        << " (type " << n.dramType << ")\n";
    out << "  RAS: device tagging " << ((n.rasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off") << ", lockstep "
        << ((n.rasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off");
    // These two states are put in words for node 0 only; the raw flags that follow are printed for
    // every node.
    if (n.node == 0) {
      out << ", maintenance service " << ((n.rasEnableFlags & RAS_ENABLE_ENGINE_SERVICE) ? "on" : "off")
          << ", engine SMI handler " << ((n.rasModeFlags & RAS_MODE_ENGINE_HANDLER) ? "wanted" : "not wanted");
    }
    out << " (RasModeFlags " << Hex(n.rasModeFlags, 2) << ", RasEnableFlags " << Hex(n.rasEnableFlags, 2) << ")\n";
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      const emu::ChannelModel &ch = n.channels[c];
      // Channels that are off and slots without a DIMM are left out, so the printed numbers can
      // have gaps.
      if (!ch.enabled) continue;
      out << "  channel " << c;
      if (split) out << " (socket channel " << unsigned(emu::SplitSocketChannel(n.node, unsigned(c))) << ")";
      out << ": " << unsigned(ch.dimmCount) << " DIMM" << (ch.dimmCount == 1 ? "" : "s") << ", logical ranks "
          << RankList(ch.rankPresentMask) << ((ch.channelFlags & CHANNEL_FLAG_LOCKSTEP_ONLY) ? ", lockstep only" : "")
          << "\n";
      for (size_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
        const emu::DimmModel &dm = ch.dimms[d];
        if (!dm.present) continue;
        std::string enabled;
        for (int r = 0; r < 4; r++) {
          // Only the value 1 counts as enabled. These are the DIMM's own ranks 0 to 3, unlike the
          // channel's mask of up to eight logical ranks.
          if (dm.rankEnabled[r] == 1) enabled += (enabled.empty() ? "" : " ") + std::to_string(r);
        }
        out << "    DIMM " << d << (dm.label.empty() ? "" : " (" + dm.label + ")") << ": " << unsigned(dm.ranks)
            << " rank" << (dm.ranks == 1 ? "" : "s") << ", "
            << (dm.wideDeviceRanks ? "18 device positions (x4)" : "9 device positions (x8)") << ", "
            << unsigned(dm.rowBits) << " row bits, " << unsigned(dm.columnBits) << " column bits, ranks enabled "
            << (enabled.empty() ? "none" : enabled) << (dm.dimmFlags ? ", DimmFlags " + Hex(dm.dimmFlags, 4) : "")
            << "\n";
      }
    }
  }
}

void SetUpPlatform(CLI::App &app, const ToolOptions &options) {
  CLI::App *platform = app.add_subcommand("platform", "Dump, describe, lint or list the platforms");
  platform->require_subcommand(1);
  platform->footer(
      "Examples:\n  orvik-ras platform dump --platform platforms/four-socket-split.json\n  orvik-ras platform show\n");

  CLI::App *dump = platform->add_subcommand(
      "dump", "Print the effective platform as a platform file (every non-zero register after boot-time programming)");
  dump->footer(
      "Example:\n  orvik-ras platform dump > my-platform.json && orvik-ras platform show --platform my-platform.json\n");
  // Prints the same text whether or not --json is given, which the JsonOutputIs note below tells
  // the user.
  dump->callback([&options]() { std::cout << emu::DumpEffectivePlatform(LoadPlatform(options)); });
  TakesGlobalOptions(dump, {"--platform", "--json"});
  JsonOutputIs(dump, "the platform file, which is JSON with or without --json");

  AddPlatformLint(platform, options);

  CLI::App *list = platform->add_subcommand("list", "List the shipped platforms with their descriptions");
  list->footer("Any of these names is taken by --platform from any folder.\nExample:\n  orvik-ras platform list\n");
  list->callback([&options]() { PrintShipped(ShippedPlatforms(), options.json); });
  TakesGlobalOptions(list, {"--json"});

  CLI::App *show = platform->add_subcommand("show", "Describe the topology in words");
  show->footer("Example:\n  orvik-ras platform show --platform platforms/four-socket-3dpc.json\n");
  show->callback([&options]() {
    emu::PlatformModel model = LoadPlatform(options);
    emu::Emulator emu(model);
    // The sections are handed this emulator, so it has to be booted before they are called.
    emu.Boot();
    nlohmann::ordered_json json;
    // Text is gathered here and printed at the end, so a section that throws leaves no
    // half-written description. With --json, whatever the sections write to it is dropped.
    std::ostringstream text;
    if (options.json) {
      json["platform"] = emu::DumpPlatform(model, nullptr);
      // Registers are left out of this view; the dump subcommand is the one that prints them.
      json["platform"].erase("csrs");
    } else {
      ShowTopology(model, text);
    }
    // Sections run in name order, as the map keeps them. Each gets both the text stream and a JSON
    // object, and the object is stored under the section's name, so one called "platform" would
    // replace the part set above.
    for (auto &[name, section] : SectionRegistry()) {
      nlohmann::ordered_json part = nlohmann::ordered_json::object();
      section(emu, text, part);
      if (options.json) json[name] = part;
    }
    if (options.json) {
      PrintJson(json);
    } else {
      std::cout << text.str();
    }
  });
}
}  // namespace

// A second registration under the same name replaces the first. The constant true lets a call
// initialise a variable at namespace scope and so run before main.
bool RegisterShowSection(const std::string &name, ShowSection section) {
  SectionRegistry()[name] = std::move(section);
  return true;
}

// Refers to the live map, so sections registered later show up through it too.
const std::map<std::string, ShowSection> &ShowSections() { return SectionRegistry(); }

ORVIK_TOOL_COMMAND("platform", SetUpPlatform);

}  // namespace orvik::tool

// `platform dump` and `platform show`.
#include <iostream>
#include <map>
#include <sstream>

#include "emulator/model/SymbolicValues.h"
#include "emulator/EffectivePlatform.h"
#include "tools/PlatformLint.h"
#include "tools/PlatformShow.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {
std::map<std::string, ShowSection> &SectionRegistry() {
  static std::map<std::string, ShowSection> sections;
  return sections;
}

const char *DramName(uint16_t Type) {
  const char *Name = emu::DramTypeName(Type);
  return *Name != '\0' ? Name : "non-DDR4";
}

std::string RankList(uint8_t Mask) {
  std::string out;
  for (int r = 0; r < 8; r++) {
    if (Mask & (1u << r)) out += (out.empty() ? "" : " ") + std::to_string(r);
  }
  return out.empty() ? "none" : out;
}

void ShowTopology(const emu::PlatformModel &M, std::ostream &Out) {
  Out << "platform " << M.name << "\n";
  if (!M.description.empty()) Out << "  " << M.description << "\n";
  Out << "processors: " << M.processors << "\n";
  Out << "platform configuration: ServiceParameter " << Hex(M.platformConfig.serviceParameter)
      << ", CsrLayoutVariant " << unsigned(M.platformConfig.csrLayoutVariant)
      << (M.platformConfig.csrLayoutVariant == 2 ? " (wide rank-interleave fields)" : "") << "\n";
  if (M.setup.present) {
    Out << "setup (OrvikSetup): MemRasFeatureEnable " << unsigned(M.setup.memRasFeatureEnable)
        << ", ChannelSamplingEnable " << unsigned(M.setup.channelSamplingEnable) << "\n";
  } else {
    Out << "setup (OrvikSetup): absent\n";
  }
  for (auto &n : M.nodes) {
    bool split = n.controllerMode == CONTROLLER_MODE_SPLIT;
    Out << "node " << unsigned(n.node) << ": socket " << (n.node >> 1) << ", memory controller "
        << (split ? (n.node & 1) : 0) << (n.enabled ? "" : ", disabled") << ", "
        << (split ? "two controllers per socket" : "one controller per socket") << ", " << DramName(n.dramType)
        << " (type " << n.dramType << ")\n";
    Out << "  RAS: device tagging " << ((n.rasEnableFlags & RAS_ENABLE_DEVICE_TAGGING) ? "on" : "off")
        << ", lockstep " << ((n.rasModeFlags & RAS_MODE_LOCKSTEP) ? "on" : "off");
    if (n.node == 0) {
      Out << ", maintenance service " << ((n.rasEnableFlags & RAS_ENABLE_ENGINE_SERVICE) ? "on" : "off")
          << ", engine SMI handler " << ((n.rasModeFlags & RAS_MODE_ENGINE_HANDLER) ? "wanted" : "not wanted");
    }
    Out << " (RasModeFlags " << Hex(n.rasModeFlags, 2) << ", RasEnableFlags " << Hex(n.rasEnableFlags, 2) << ")\n";
    for (size_t c = 0; c < RAS_CHANNELS_PER_NODE; c++) {
      const emu::ChannelModel &ch = n.channels[c];
      if (!ch.enabled) continue;
      Out << "  channel " << c;
      if (split) Out << " (socket channel " << ((n.node & 1) ? c + 2 : c) << ")";
      Out << ": " << unsigned(ch.dimmCount) << " DIMM" << (ch.dimmCount == 1 ? "" : "s") << ", logical ranks "
          << RankList(ch.rankPresentMask) << ((ch.channelFlags & CHANNEL_FLAG_LOCKSTEP_ONLY) ? ", lockstep only" : "")
          << "\n";
      for (size_t d = 0; d < RAS_DIMMS_PER_CHANNEL; d++) {
        const emu::DimmModel &dm = ch.dimms[d];
        if (!dm.present) continue;
        std::string enabled;
        for (int r = 0; r < 4; r++) {
          if (dm.rankEnabled[r] == 1) enabled += (enabled.empty() ? "" : " ") + std::to_string(r);
        }
        Out << "    DIMM " << d << ": " << unsigned(dm.ranks) << " rank" << (dm.ranks == 1 ? "" : "s") << ", "
            << (dm.wideDeviceRanks ? "18 device positions (x4)" : "9 device positions (x8)") << ", " << unsigned(dm.rowBits)
            << " row bits, " << unsigned(dm.columnBits) << " column bits, ranks enabled "
            << (enabled.empty() ? "none" : enabled) << (dm.dimmFlags ? ", DimmFlags " + Hex(dm.dimmFlags, 4) : "") << "\n";
      }
    }
  }
}

void SetUpPlatform(CLI::App &App, const ToolOptions &Options) {
  CLI::App *platform = App.add_subcommand("platform", "Dump, describe or lint the platform");
  platform->require_subcommand(1);
  platform->footer("Examples:\n  orvik-ras platform dump --platform platforms/four-socket-split.json\n  orvik-ras platform show\n");

  CLI::App *dump = platform->add_subcommand(
      "dump", "Print the effective platform as a platform file (every non-zero register after boot-time programming)");
  dump->footer("Example:\n  orvik-ras platform dump > my-platform.json && orvik-ras platform show --platform my-platform.json\n");
  dump->callback([&Options]() { std::cout << emu::DumpEffectivePlatform(LoadPlatform(Options)); });
  TakesGlobalOptions(dump, {"--platform"});

  AddPlatformLint(platform, Options);

  CLI::App *show = platform->add_subcommand("show", "Describe the topology in words");
  show->footer("Example:\n  orvik-ras platform show --platform platforms/four-socket-3dpc.json\n");
  show->callback([&Options]() {
    emu::PlatformModel model = LoadPlatform(Options);
    emu::Emulator emu(model);
    emu.Boot();
    nlohmann::ordered_json json;
    std::ostringstream text;
    if (Options.json) {
      json["platform"] = emu::DumpPlatform(model, nullptr);
      json["platform"].erase("csrs");
    } else {
      ShowTopology(model, text);
    }
    for (auto &[name, section] : SectionRegistry()) {
      nlohmann::ordered_json part = nlohmann::ordered_json::object();
      section(emu, text, part);
      if (Options.json) json[name] = part;
    }
    if (Options.json) {
      PrintJson(json);
    } else {
      std::cout << text.str();
    }
  });
}
}  // namespace

bool RegisterShowSection(const std::string &Name, ShowSection Section) {
  SectionRegistry()[Name] = std::move(Section);
  return true;
}

const std::map<std::string, ShowSection> &ShowSections() { return SectionRegistry(); }

ORVIK_TOOL_COMMAND("platform", SetUpPlatform);

}  // namespace orvik::tool

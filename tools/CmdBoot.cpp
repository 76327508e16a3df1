// `boot`: boots the driver and shows what it published.
#include <iostream>

#include "driver/core/ServiceTable.h"
#include "tools/RecordJson.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

void RunBoot(const ToolOptions &Options) {
  std::unique_ptr<session::Session> Session = OpenSession(Options);
  const session::BootRecord Boot = Session->Boot();

  if (Options.json) {
    PrintJson(BootJson(Boot));
  } else {
    std::cout << "platform: " << Boot.platform << " (" << PlatformLabel(Options) << ")\n";
    if (Boot.driver != "linked") {
      std::cout << "driver: firmware image " << Boot.driver << " (mapped at " << Hex(Boot.imageBase, 16) << ", "
                << Boot.relocations << " relocations applied)\n";
    } else {
      std::cout << "driver: linked into the tool\n";
    }
    std::cout << Boot.memoryInit << "\n";
    std::cout << "entry status: " << EfiStatusName(Boot.entryStatus) << "\n";
    std::cout << "setup seen: " << (Boot.setupPresent ? "OrvikSetup present" : "OrvikSetup absent (all options off)")
              << ", MemRasFeatureEnable " << Boot.memRasFeatureEnable << ", ChannelSamplingEnable "
              << Boot.channelSamplingEnable << "\n";
    if (!Boot.published) {
      std::cout << "published table: none\n";
    } else {
      std::cout << "signature: \"" << Boot.signature << "\"\n";
      std::cout << "published table (" << sizeof(RAS_SERVICE_TABLE) << " bytes, "
                << sizeof(RAS_SERVICE_TABLE) / 8 << " words), words set:\n";
      for (size_t w : Boot.words) {
        std::cout << "  word " << (w < 10 ? " " : "") << w << "  " << ServiceWordName(w);
        if (w == RAS_SERVICE_WORD(ServiceParameter)) std::cout << " = " << Hex(Boot.serviceParameter);
        if (w == RAS_SERVICE_WORD(HostInfo)) std::cout << " (snapshot, " << sizeof(RAS_HOST_INFO) << " bytes)";
        std::cout << "\n";
      }
    }
    std::cout << "software SMIs registered:";
    if (Boot.softwareSmis.empty()) std::cout << " none";
    for (auto v : Boot.softwareSmis) std::cout << " " << Hex(v, 2);
    std::cout << "\nroot SMI handlers registered by the driver: " << Boot.rootHandlers << "\n";
    std::cout << "root SMI handlers of the emulated platform: " << Boot.platformRootHandlers
              << " (the error handler that calls the driver's table)\n";
    std::cout << "SMRAM pool: " << Boot.smramBlocks << " blocks, " << Boot.smramBytes << " bytes\n";
    std::cout << "SMRAM ranges the driver checks outside pointers against:\n";
    for (const auto &Range : Boot.smramRanges) {
      std::cout << "  " << Hex(Range.start, 16) << "-" << Hex(Range.start + Range.size - 1, 16) << "  " << Range.holds << "\n";
    }
  }
  if (EFI_ERROR(Boot.entryStatus)) throw ToolFailure("the driver's entry point failed: " + EfiStatusName(Boot.entryStatus));
}

void SetUpBoot(CLI::App &App, const ToolOptions &Options) {
  CLI::App *boot = App.add_subcommand("boot", "Boot the driver and show its entry status and published table");
  boot->footer("Example:\n  orvik-ras boot --platform platforms/ras-disabled.json --json\n");
  boot->callback([&Options]() { RunBoot(Options); });
}

}  // namespace

ORVIK_TOOL_COMMAND("boot", SetUpBoot);

}  // namespace orvik::tool

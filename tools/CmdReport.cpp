// `report --html FILE`: one self-contained page that draws the platform, its address map, the
// interleave, the DIMMs, the patrol, the errors and the saved configuration of one run.
#include <iostream>
#include <optional>

#include "emulator/HostFile.h"
#include "tools/NumberOption.h"
#include "tools/ToolSupport.h"
#include "tools/report/Collect.h"
#include "tools/report/Sections.h"

namespace orvik::tool {

namespace {

struct ReportArgs {
  std::string html;
  uint64_t stripBytes = 16384;
  std::optional<uint64_t> stripAt;
};

report::ReportData Collect(const ToolOptions &Options, const ReportArgs &Args) {
  std::unique_ptr<session::Session> Session = BootedSession(Options);
  emu::Emulator &Emu = Session->Emu();
  report::ReportData Data;
  Data.model = Emu.Model();
  Data.platformLabel = PlatformLabel(Options);
  Data.driverLabel = Options.imageFile.empty() ? "linked library" : "image " + Options.imageFile;
  Data.bootStatus = EfiStatusName(Session->LastBoot().entryStatus);
  Data.band = report::CollectAddressBand(Emu.Model());
  Data.stripBytes = Args.stripBytes;
  Data.stripAt = Args.stripAt;
  Data.strips = report::CollectStrips(*Session->Table(), Data.band, Args.stripBytes, Args.stripAt);
  Data.patrol = report::WalkPatrol(Emu);
  Data.ranksAfter = report::CollectRanks(Emu);
  Data.saved = report::EnterS3AndCompare(Emu);
  return Data;
}

void SetUpReport(CLI::App &App, const ToolOptions &Options) {
  auto Args = std::make_shared<ReportArgs>();
  CLI::App *Report = App.add_subcommand(
      "report", "Write one self-contained HTML page: platform, address map, interleave, DIMMs, patrol, errors, saved configuration");
  Report->add_option("--html", Args->html, "the page to write (- for standard output)")->required();
  AddNumberOption(Report, "--strip-bytes", Args->stripBytes, "bytes the interleave strip draws of each range (64-byte lines)",
                  64, 65536);
  Report->add_option_function<std::string>(
      "--strip-at", [Args](const std::string &Text) { Args->stripAt = ParseNumberArgument("--strip-at", Text, 0, UINT64_MAX); },
      "draw one strip from this address instead of one at the start of every range")->type_name("ADDR");
  Report->footer("The run boots the platform, translates the start of every range, walks the maintenance engines\n"
                 "through one full patrol, then enters S3.\n"
                 "Example:\n  orvik-ras report --html report.html\n"
                 "  orvik-ras report --html four.html --platform platforms/four-socket-3dpc.json\n"
                 "  orvik-ras report --html start.html --strip-at 0x100000000 --strip-bytes 4096");
  Report->callback([&Options, Args]() {
    const std::string Page = report::RenderReport(Collect(Options, *Args));
    emu::WriteOutputFile(Args->html, Page);
    if (Args->html != "-") std::cout << Args->html << ": " << Page.size() << " bytes\n";
  });
}

}  // namespace

ORVIK_TOOL_COMMAND("report", SetUpReport);

}  // namespace orvik::tool

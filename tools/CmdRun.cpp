// `run`: the main job. Boots the driver on the platform and walks every service.
#include <iostream>

#include "tools/run/RunReport.h"

namespace orvik::tool {

namespace {

using SectionFn = void (*)(run::RunContext &, run::Section &);
// The title carries its number as plain text, so moving or adding an entry means renumbering the
// titles and the "7. Summary" heading in Run.
struct SectionEntry {
  const char *name;
  const char *title;
  SectionFn fn;
};
constexpr SectionEntry kSections[] = {
    {"boot", "1. Boot", run::BootSection},          {"translation", "2. Address translation", run::TranslationSection},
    {"errors", "3. Errors", run::ErrorSection},     {"engine", "4. Maintenance engine", run::EngineSection},
    {"mailbox", "5. Mailbox", run::MailboxSection}, {"s3", "6. S3 entry", run::S3Section},
};

void Run(const ToolOptions &options) {
  emu::EmulatorOptions emulatorOptions;
  emulatorOptions.nvramPath = options.nvramFile;
  std::unique_ptr<session::Session> session = OpenSession(options, emulatorOptions);
  const session::BootRecord boot = session->Boot();
  run::RunContext context{options, *session, boot};

  std::vector<run::Section> sections;
  sections.reserve(std::size(kSections));
  for (const auto &entry : kSections) {
    sections.emplace_back(entry.name, entry.title);
    // Later sections still run after a failure, but not on a machine that never booted.
    if (entry.fn != run::BootSection && !boot.published) {
      sections.back().Expect(false, "the driver is running");
      sections.back().Summary("skipped: nothing was published");
      continue;
    }
    entry.fn(context, sections.back());
  }

  bool ok = true;
  for (auto &s : sections) ok = ok && s.Ok();
  if (options.json) {
    nlohmann::ordered_json doc;
    doc["platform"] = session->Emu().Model().name;
    doc["ok"] = ok;
    doc["sections"] = nlohmann::ordered_json::array();
    for (auto &s : sections) doc["sections"].push_back(s.Finish());
    PrintJson(doc);
  } else {
    std::cout << "orvik-ras run on " << session->Emu().Model().name << " (" << PlatformLabel(options) << ")\n";
    for (auto &s : sections) {
      std::cout << "\n== " << s.Title() << " ==\n" << s.TextReport();
    }
    std::cout << "\n== 7. Summary ==\n";
    for (auto &s : sections) std::cout << s.SummaryLine() << "\n";
    std::cout << (ok ? "all sections did what they should\n" : "some sections failed\n");
  }
  if (!ok) throw ToolFailure("run: some sections failed");
}

void SetUpRun(CLI::App &app, const ToolOptions &options) {
  CLI::App *cmd = app.add_subcommand("run", "Boot the driver and walk every service in one report");
  cmd->footer("Examples:\n  orvik-ras run\n  orvik-ras run --platform platforms/four-socket-3dpc.json --json\n");
  cmd->callback([&options]() { Run(options); });
}

}  // namespace

ORVIK_TOOL_COMMAND("run", SetUpRun);

}  // namespace orvik::tool

/*
 * Adds the lint subcommand and runs it: the platform file is resolved, read and parsed, then
 * checked both as raw JSON and as the model built from it. Warnings go to standard output as text
 * or JSON. Finding some is reported by an exception, which main turns into exit code 1.
 */
#include "tools/PlatformLint.h"

#include <filesystem>
#include <iostream>

#include "emulator/model/PlatformLint.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

void RunLint(const ToolOptions &options, const std::string &file) {
  ToolOptions named = options;
  // FILE wins over --platform. The copy is needed because the shared options are const.
  named.platformFile = file.empty() ? options.platformFile : file;
  if (named.platformFile.empty()) throw UsageError("platform lint: name a platform file (FILE or --platform)");
  std::string path = ResolvePlatformPath(named.platformFile);
  nlohmann::json document = emu::ParsePlatformDocument(emu::ReadPlatformText(path), path);
  emu::PlatformModel model = emu::ParsePlatformIn(document, path);
  std::vector<emu::LintWarning> warnings = emu::LintPlatform(document, model);
  if (options.json) {
    // Starts as an array so that a run without warnings prints [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto &w : warnings) out.push_back({{"file", path}, {"pointer", w.pointer}, {"warning", w.warning}});
    PrintJson(out);
  } else {
    for (auto &w : warnings) std::cout << path << ": " << w.pointer << ": " << w.warning << "\n";
  }
  // Thrown after printing, so the warnings are out before the run fails.
  if (!warnings.empty()) throw ToolFailure(std::to_string(warnings.size()) + " warning(s) in " + path);
}

}  // namespace

void AddPlatformLint(CLI::App *platform, const ToolOptions &options) {
  // Shared with the callback, which runs during parsing, long after this function has returned.
  auto file = std::make_shared<std::string>();
  CLI::App *lint = platform->add_subcommand(
      "lint", "Warn about what the loader accepts but a machine should not hold: dimmCount against the DIMMs, "
              "rankPresentMask against their ranks, unknown controllerMode and dramType codes, a stale description, "
              "memory in no region; exit 1 when there are warnings");
  lint->add_option("FILE", *file, "platform file or shipped platform name (default: --platform)")->type_name("FILE");
  lint->footer("Output: one \"file: pointer: warning\" line per warning (--json: a list of {file, pointer, warning}).\n"
               "Example:\n  orvik-ras platform lint my-platform.json\n");
  lint->callback([&options, file]() { RunLint(options, *file); });
  TakesGlobalOptions(lint, {"--platform", "--json"});
}

}  // namespace orvik::tool

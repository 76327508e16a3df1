#include "tools/scenario/ScenarioOptions.h"

#include <filesystem>

#include "emulator/DataDirectory.h"
#include "tools/ToolSupport.h"

namespace orvik::tool::scenario {

namespace fs = std::filesystem;

std::string ScenarioPath(const std::string &File) {
  if (fs::exists(File) || File.find('/') != std::string::npos) return File;
  const std::string Name = File.ends_with(".json") ? File : File + ".json";
  const fs::path Shipped = emu::DataDirectory() / "scenarios" / Name;
  return fs::exists(Shipped) ? Shipped.string() : File;
}

Scenario LoadScenarioForTool(const std::string &File) {
  try {
    return LoadScenarioFile(ScenarioPath(File));
  } catch (const ScenarioFileError &Error) {
    throw UsageError(Error.what());
  }
}

ToolOptions PlatformOptions(const ToolOptions &Options, const Scenario &S) {
  ToolOptions Out = Options;
  if (!Options.platformFile.empty() || S.platform.empty()) return Out;
  Out.platformFile = S.platform;
  const fs::path Beside = fs::path(S.file).parent_path() / S.platform;
  if (S.platform.find('/') != std::string::npos && fs::path(S.platform).is_relative() && fs::exists(Beside)) {
    Out.platformFile = Beside.string();
  }
  return Out;
}

}  // namespace orvik::tool::scenario

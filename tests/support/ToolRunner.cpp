/*
 * Runs the tool through a shell and gives tests its output and exit code, with helpers for the
 * files and JSON lines a run leaves.
 */
#include "tests/support/ToolRunner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace orvik::test {

// The arguments go into the shell command unquoted, so the caller must quote anything the shell
// would split or expand.
ToolRun RunTool(const std::string &arguments, Stderr errors) {
  std::string command = std::string(ORVIK_TOOL_PATH) + " " + arguments +
                        (errors == Stderr::Joined ? " 2>&1" : " 2>/dev/null");
  ToolRun run;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), got);
  // Reading to end of file comes first, so the tool cannot stall on a full pipe while pclose waits
  // for it.
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string FileBytes(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScratchPath(const std::string &name) {
  return (std::filesystem::temp_directory_path() / ("orvik-" + std::to_string(::getpid()) + "-" + name)).string();
}

std::vector<std::string> FileNamesIn(const std::string &folder) {
  std::vector<std::string> names;
  // The iterator gives entries in no set order, hence the sort below.
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<nlohmann::json> JsonLines(const std::string &text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  // An empty line throws as well, since empty text is not JSON.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace orvik::test

// Runs the orvik-ras tool as a user would and captures what it printed.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::test {

struct ToolRun {
  int exitCode = -1;  // -1 when the tool did not exit normally
  std::string out;
};

enum class Stderr { Dropped, Joined };

// The built tool with Arguments (a shell command line tail).
ToolRun RunTool(const std::string &arguments, Stderr errors = Stderr::Dropped);

// The whole content of File, empty when it cannot be read: what a tool run left there.
std::string FileBytes(const std::string &file);

// A path in the temporary folder that is this test process's own (Name with the process id), so
// test runs of several checkouts at once do not share files.
std::string ScratchPath(const std::string &name);

// The names of the files in Folder, sorted: what a run left behind there.
std::vector<std::string> FileNamesIn(const std::string &folder);

// Each line of Text parsed as JSON (a line that is not JSON throws): a --json stream or a trace.
std::vector<nlohmann::json> JsonLines(const std::string &text);

}  // namespace orvik::test

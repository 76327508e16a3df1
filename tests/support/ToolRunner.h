// Runs the orvik-ras tool as a user would and captures what it printed.
#pragma once
#include <string>

namespace orvik::test {

struct ToolRun {
  int exitCode = -1;  // -1 when the tool did not exit normally
  std::string out;
};

enum class Stderr { Dropped, Joined };

// The built tool with Arguments (a shell command line tail).
ToolRun RunTool(const std::string &arguments, Stderr errors = Stderr::Dropped);

}  // namespace orvik::test

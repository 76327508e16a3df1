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

// The whole content of File, empty when it cannot be read: what a tool run left there.
std::string FileBytes(const std::string &file);

}  // namespace orvik::test

// The tool's subcommands register themselves: a file tools/Cmd<Name>.cpp adds its subcommand
// with ORVIK_TOOL_COMMAND, and Main never changes.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace orvik::tool {

// Options every subcommand has, filled by the parser before a subcommand runs.
struct ToolOptions {
  std::string platformFile;  // empty: the built-in platform
  bool json = false;
  std::string nvramFile;  // --nvram: variable image loaded at boot and saved on every change
  std::string imageFile;  // --image: the firmware image every boot runs (empty: the linked library)
  bool linked = false;    // --linked: the linked library even when an image is beside the tool
  bool noWait = false;    // --no-wait: a variable file another run holds is refused, not waited for
  unsigned timeout = 60;  // --timeout: seconds one call into the driver may take (0: no limit)
};

// Adds a subcommand (and its own subcommands) to App. The subcommand's callback does the
// work; it returns normally on success and throws ToolFailure (exit 1) or
// PlatformLoadError/UsageError (exit 2).
using CommandSetup = std::function<void(CLI::App &app, const ToolOptions &options)>;

// The global options a subcommand (and its own subcommands) takes, by long name, when not all
// of them: its --help lists these. Without a call it lists every global option.
void TakesGlobalOptions(CLI::App *command, std::vector<std::string> names);

// What --json gives for a subcommand, as its --help says: one JSON document unless it streams
// ("JSON lines: ...").
void JsonOutputIs(CLI::App *command, std::string form);

// Registration order is irrelevant: subcommands appear sorted by name in --help.
bool RegisterCommand(const std::string &name, CommandSetup setup);

// Names made with __COUNTER__: two files compiled in one batch may register on the same line.
#define ORVIK_TOOL_COMMAND_CAT2(a, b) a##b
#define ORVIK_TOOL_COMMAND_CAT(a, b) ORVIK_TOOL_COMMAND_CAT2(a, b)
#define ORVIK_TOOL_COMMAND(Name, Setup) \
  static const bool ORVIK_TOOL_COMMAND_CAT(kToolCommand, __COUNTER__) = ::orvik::tool::RegisterCommand(Name, Setup)

}  // namespace orvik::tool

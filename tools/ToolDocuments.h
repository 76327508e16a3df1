// The man page and the bash completion, both made from the command table itself, so every
// subcommand and option a build has is documented and completed, and nothing else.
#pragma once
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace orvik::tool {

// "orvik-ras 0.1.0 (git d4b77dc)" and the driver builds this tool carries, as --version prints them.
std::string VersionText();
// The same as one JSON document (--version --json): version, git, image, linkMap, data.
nlohmann::ordered_json VersionJson();
// The project version alone ("0.1.0").
std::string ProjectVersion();

std::string ManPage(const CLI::App &root);
std::string BashCompletion(const CLI::App &root);
// Writes DIR/orvik-ras.1 and DIR/orvik-ras.bash (the build does this with the tool it built).
int WriteToolDocuments(const CLI::App &root, const std::string &folder);

}  // namespace orvik::tool

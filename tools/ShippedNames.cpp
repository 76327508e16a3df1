#include "tools/ShippedNames.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "emulator/host/DataDirectory.h"
#include "emulator/host/HostFile.h"
#include "emulator/model/ClosestMatch.h"
#include "tools/ToolSupport.h"

namespace orvik::tool {

namespace {

namespace fs = std::filesystem;

// The description of a shipped file; a file that cannot be read or parsed lists without one.
std::string DescriptionOf(const fs::path &path) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(emu::ReadInputText(path.string()), nullptr, false, true);
    if (doc.is_object() && doc.contains("description") && doc["description"].is_string())
      return doc["description"].get<std::string>();
  } catch (const std::exception &) {
  }
  return "";
}

std::vector<ShippedFile> Listed(const std::string &folder, const std::vector<std::string> &names) {
  std::vector<ShippedFile> out;
  for (const std::string &name : names) {
    const fs::path path = emu::DataDirectory() / folder / (name + ".json");
    out.push_back({name, DescriptionOf(path), path.string()});
  }
  return out;
}

}  // namespace

std::vector<ShippedFile> ShippedPlatforms() { return Listed("platforms", emu::ShippedPlatformNames()); }

std::vector<ShippedFile> ShippedScenarios() {
  std::vector<std::string> names;
  const fs::path folder = emu::DataDirectory() / "scenarios";
  std::error_code error;
  if (!emu::DataDirectory().empty() && fs::is_directory(folder, error)) {
    for (const auto &entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return Listed("scenarios", names);
}

void RefuseUnknownName(const std::string &name, const std::string &kind, const std::vector<ShippedFile> &shipped) {
  if (shipped.empty()) throw emu::UnreadableInput(name, "no such file, and no shipped " + kind + "s were found");
  std::vector<std::string> names;
  std::string list;
  for (const ShippedFile &f : shipped) {
    names.push_back(f.name);
    list += (list.empty() ? "" : ", ") + f.name;
  }
  std::string typed = name.ends_with(".json") ? name.substr(0, name.size() - 5) : name;
  const std::string hint = emu::ClosestMatch(typed, names);
  throw emu::UnreadableInput(name, "no such file or shipped " + kind +
                                       (hint.empty() ? "" : "; did you mean \"" + hint + "\"?") + " (shipped: " + list +
                                       "; orvik-ras " + (kind == "platform" ? "platform list" : "scenario --list") +
                                       " describes them)");
}

void PrintShipped(const std::vector<ShippedFile> &shipped, bool json) {
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ShippedFile &f : shipped)
      list.push_back({{"name", f.name}, {"description", f.description}, {"file", f.file}});
    PrintJson(list);
    return;
  }
  size_t width = 0;
  for (const ShippedFile &f : shipped) width = std::max(width, f.name.size());
  for (const ShippedFile &f : shipped) {
    std::string line = f.name + std::string(width + 2 - f.name.size(), ' ') + f.description;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  }
}

}  // namespace orvik::tool

#include "emulator/LinkMap.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace orvik::emu {

LinkMap LinkMap::FromFile(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) throw std::runtime_error(Path + ": cannot read the link map");
  std::stringstream Text;
  Text << In.rdbuf();
  return FromText(Text.str());
}

LinkMap LinkMap::FromText(const std::string &Text) {
  LinkMap Map;
  static const std::regex TimeStamp(R"(^\s*Timestamp is ([0-9a-fA-F]+))");
  static const std::regex Preferred(R"(^\s*Preferred load address is ([0-9a-fA-F]+))");
  // " 0001:00005b40       _ModuleEntryPoint          0000000180006b40     driver_core_DriverEntry.cpp.obj"
  static const std::regex Public(R"(^\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+(\S+)\s+([0-9a-fA-F]{16})\b)");
  std::istringstream In(Text);
  std::string Line;
  std::smatch M;
  while (std::getline(In, Line)) {
    if (std::regex_search(Line, M, Public)) {
      uint64_t Address = std::stoull(M[2].str(), nullptr, 16);
      Map.symbols_.emplace(M[1].str(), Address);
      Map.byAddress_.emplace(Address, M[1].str());
    } else if (std::regex_search(Line, M, TimeStamp)) {
      Map.timeStamp_ = static_cast<uint32_t>(std::stoul(M[1].str(), nullptr, 16));
    } else if (std::regex_search(Line, M, Preferred)) {
      Map.preferredBase_ = std::stoull(M[1].str(), nullptr, 16);
    }
  }
  return Map;
}

std::optional<uint64_t> LinkMap::Find(const std::string &Name) const {
  if (auto It = symbols_.find(Name); It != symbols_.end()) return It->second;
  // Decorated names of namespace scope: "?Name@@3..." for a variable, "?Name@@Y..." for a function.
  const std::string Prefix = "?" + Name + "@@";
  for (auto It = symbols_.lower_bound(Prefix); It != symbols_.end() && It->first.compare(0, Prefix.size(), Prefix) == 0; ++It) {
    char Kind = It->first.size() > Prefix.size() ? It->first[Prefix.size()] : '\0';
    if (Kind == '3' || Kind == 'Y') return It->second;
  }
  return std::nullopt;
}

std::optional<std::string> LinkMap::Nearest(uint64_t Address) const {
  auto It = byAddress_.upper_bound(Address);
  if (It == byAddress_.begin()) return std::nullopt;
  --It;
  std::ostringstream Out;
  Out << It->second << "+0x" << std::hex << (Address - It->first);
  return Out.str();
}

}  // namespace orvik::emu

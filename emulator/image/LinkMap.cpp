#include "emulator/image/LinkMap.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "emulator/host/HostFile.h"
#include "emulator/host/NumberParse.h"

namespace orvik::emu {

namespace {

// A map of this driver is a few hundred lines well under 200 characters each.
constexpr size_t kMaxMapBytes = size_t(16) << 20;
constexpr size_t kMaxLineBytes = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The line split into words separated by blanks.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsSpace(line[at])) at++;
    size_t start = at;
    while (at < line.size() && !IsSpace(line[at])) at++;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

bool AllHex(std::string_view word, size_t digits) {
  if (word.size() != digits) return false;
  for (char c : word) {
    if (!IsHex(c)) return false;
  }
  return true;
}

// A run of hex digits that fits in 64 bits; nothing for anything else.
std::optional<uint64_t> HexNumber(std::string_view word) {
  if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) return std::nullopt;
  ParsedNumber parsed = ParseUnsigned(word, NumberForm::BareHex);
  if (!parsed.ok) return std::nullopt;
  return parsed.value;
}

// " 0001:00005b40       _ModuleEntryPoint          0000000180006b40     driver_core_DriverEntry.cpp.obj"
bool IsSectionOffset(std::string_view word) {
  return word.size() == 13 && word[4] == ':' && AllHex(word.substr(0, 4), 4) && AllHex(word.substr(5), 8);
}

bool StartsWith(const std::vector<std::string_view> &w, std::initializer_list<std::string_view> lead) {
  if (w.size() < lead.size() + 1) return false;
  size_t i = 0;
  for (std::string_view l : lead) {
    if (w[i++] != l) return false;
  }
  return true;
}

}  // namespace

LinkMap LinkMap::FromFile(const std::string &path) {
  std::vector<uint8_t> bytes = ReadInputFile(path, kMaxMapBytes);
  try {
    return FromText(std::string(bytes.begin(), bytes.end()));
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

LinkMap LinkMap::FromText(const std::string &text) {
  if (text.size() > kMaxMapBytes)
    throw std::runtime_error("link map larger than " + std::to_string(kMaxMapBytes >> 20) + " MiB");
  LinkMap map;
  size_t at = 0;
  size_t lineNumber = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    lineNumber++;
    if (line.size() > kMaxLineBytes) {
      throw std::runtime_error("link map line " + std::to_string(lineNumber) + " is longer than " +
                               std::to_string(kMaxLineBytes) + " characters");
    }
    const std::vector<std::string_view> w = Words(line);
    if (w.size() >= 3 && IsSectionOffset(w[0]) && AllHex(w[2], 16)) {
      uint64_t address = *HexNumber(w[2]);
      std::string name(w[1]);
      map.symbols_.emplace(name, address);
      map.byAddress_.emplace(address, name);
    } else if (StartsWith(w, {"Timestamp", "is"})) {
      if (auto v = HexNumber(w[2]); v && *v <= 0xFFFFFFFFu) map.timeStamp_ = uint32_t(*v);
    } else if (StartsWith(w, {"Preferred", "load", "address", "is"})) {
      if (auto v = HexNumber(w[4])) map.preferredBase_ = *v;
    }
  }
  return map;
}

std::optional<uint64_t> LinkMap::Find(const std::string &name) const {
  if (auto it = symbols_.find(name); it != symbols_.end()) return it->second;
  // Decorated names of namespace scope: "?Name@@3..." for a variable, "?Name@@Y..." for a function.
  const std::string prefix = "?" + name + "@@";
  for (auto it = symbols_.lower_bound(prefix); it != symbols_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    char kind = it->first.size() > prefix.size() ? it->first[prefix.size()] : '\0';
    if (kind == '3' || kind == 'Y') return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> LinkMap::Nearest(uint64_t address) const {
  auto it = byAddress_.upper_bound(address);
  if (it == byAddress_.begin()) return std::nullopt;
  --it;
  std::ostringstream out;
  out << it->second << "+0x" << std::hex << (address - it->first);
  return out.str();
}

}  // namespace orvik::emu

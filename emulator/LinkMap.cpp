#include "emulator/LinkMap.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "emulator/HostFile.h"
#include "emulator/model/NumberParse.h"

namespace orvik::emu {

namespace {

// A map of this driver is a few hundred lines well under 200 characters each.
constexpr size_t kMaxMapBytes = size_t(16) << 20;
constexpr size_t kMaxLineBytes = 4096;

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r'; }
bool IsHex(char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }

// The line split into words separated by blanks.
std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> Out;
  size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && IsSpace(Line[At])) At++;
    size_t Start = At;
    while (At < Line.size() && !IsSpace(Line[At])) At++;
    if (At > Start) Out.push_back(Line.substr(Start, At - Start));
  }
  return Out;
}

bool AllHex(std::string_view Word, size_t Digits) {
  if (Word.size() != Digits) return false;
  for (char C : Word) {
    if (!IsHex(C)) return false;
  }
  return true;
}

// A run of hex digits that fits in 64 bits; nothing for anything else.
std::optional<uint64_t> HexNumber(std::string_view Word) {
  if (Word.size() >= 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X')) return std::nullopt;
  ParsedNumber Parsed = ParseUnsigned(Word, NumberForm::BareHex);
  if (!Parsed.ok) return std::nullopt;
  return Parsed.value;
}

// " 0001:00005b40       _ModuleEntryPoint          0000000180006b40     driver_core_DriverEntry.cpp.obj"
bool IsSectionOffset(std::string_view Word) {
  return Word.size() == 13 && Word[4] == ':' && AllHex(Word.substr(0, 4), 4) && AllHex(Word.substr(5), 8);
}

bool StartsWith(const std::vector<std::string_view> &W, std::initializer_list<std::string_view> Lead) {
  if (W.size() < Lead.size() + 1) return false;
  size_t I = 0;
  for (std::string_view L : Lead) {
    if (W[I++] != L) return false;
  }
  return true;
}

}  // namespace

LinkMap LinkMap::FromFile(const std::string &Path) {
  std::vector<uint8_t> Bytes = ReadInputFile(Path, kMaxMapBytes);
  try {
    return FromText(std::string(Bytes.begin(), Bytes.end()));
  } catch (const std::runtime_error &E) {
    throw std::runtime_error(Path + ": " + E.what());
  }
}

LinkMap LinkMap::FromText(const std::string &Text) {
  if (Text.size() > kMaxMapBytes) throw std::runtime_error("link map larger than " + std::to_string(kMaxMapBytes >> 20) + " MiB");
  LinkMap Map;
  size_t At = 0;
  size_t LineNumber = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    std::string_view Line(Text.data() + At, End - At);
    At = End + 1;
    LineNumber++;
    if (Line.size() > kMaxLineBytes) {
      throw std::runtime_error("link map line " + std::to_string(LineNumber) + " is longer than " +
                               std::to_string(kMaxLineBytes) + " characters");
    }
    const std::vector<std::string_view> W = Words(Line);
    if (W.size() >= 3 && IsSectionOffset(W[0]) && AllHex(W[2], 16)) {
      uint64_t Address = *HexNumber(W[2]);
      std::string Name(W[1]);
      Map.symbols_.emplace(Name, Address);
      Map.byAddress_.emplace(Address, Name);
    } else if (StartsWith(W, {"Timestamp", "is"})) {
      if (auto V = HexNumber(W[2]); V && *V <= 0xFFFFFFFFu) Map.timeStamp_ = uint32_t(*V);
    } else if (StartsWith(W, {"Preferred", "load", "address", "is"})) {
      if (auto V = HexNumber(W[4])) Map.preferredBase_ = *V;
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

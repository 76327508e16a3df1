#include "emulator/model/PlatformFile.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "emulator/DataDirectory.h"
#include "emulator/HostFile.h"
#include "emulator/RegisterFile.h"
#include "emulator/hw/DecoderProgramming.h"
#include "emulator/model/ClosestMatch.h"
#include "emulator/model/DuplicateKeys.h"
#include "emulator/model/NumberParse.h"
#include "emulator/model/SymbolicValues.h"

namespace orvik::emu {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {
// Platform files are a few hundred kilobytes at most.
constexpr size_t kMaxPlatformFileBytes = size_t(16) << 20;
}  // namespace

PlatformLoadError::PlatformLoadError(std::string File, std::string Place, std::string Problem)
    : std::runtime_error(File + ": " + (Place.empty() ? std::string("/") : Place) + ": " + Problem),
      file(std::move(File)), place(std::move(Place)), problem(std::move(Problem)) {}

namespace {
std::string RangeText(uint64_t Min, uint64_t Max) { return std::to_string(Min) + ".." + std::to_string(Max); }
}  // namespace

uint64_t ReadNumber(const json &V, const std::string &Pointer, uint64_t Max) { return ReadNumberIn(V, Pointer, 0, Max); }

uint64_t ReadNumberIn(const json &V, const std::string &Pointer, uint64_t Min, uint64_t Max) {
  uint64_t value = 0;
  if (V.is_boolean()) {
    value = V.get<bool>() ? 1 : 0;
  } else if (V.is_number_unsigned()) {
    value = V.get<uint64_t>();
  } else if (V.is_number_integer()) {
    throw PlatformFileError(Pointer, std::to_string(V.get<int64_t>()) + " is negative; expected an integer in " + RangeText(Min, Max));
  } else if (V.is_number_float()) {
    throw PlatformFileError(Pointer, V.dump() + " is not an integer; expected an integer in " + RangeText(Min, Max));
  } else if (V.is_string()) {
    const std::string &s = V.get_ref<const std::string &>();
    ParsedNumber parsed = ParseUnsigned(s);
    if (!parsed.ok) throw PlatformFileError(Pointer, NumberRefusal(s, parsed));
    value = parsed.value;
  } else {
    throw PlatformFileError(Pointer, std::string("expected a number or a hex string, found ") + V.type_name());
  }
  if (value < Min || value > Max) {
    throw PlatformFileError(Pointer, std::to_string(value) + " is out of range; expected an integer in " + RangeText(Min, Max));
  }
  return value;
}

void CheckKeys(const json &Object, const std::string &Pointer, const std::vector<std::string> &Known) {
  for (auto it = Object.begin(); it != Object.end(); ++it) {
    if (std::find(Known.begin(), Known.end(), it.key()) != Known.end()) continue;
    std::string hint = ClosestMatch(it.key(), Known);
    throw PlatformFileError(Pointer + "/" + it.key(),
                            "unknown key \"" + it.key() + "\"" + (hint.empty() ? "" : "; did you mean \"" + hint + "\"?"));
  }
}

namespace {

const json &Object(const json &V, const std::string &Pointer) {
  if (!V.is_object()) throw PlatformFileError(Pointer, std::string("expected an object, found ") + V.type_name());
  return V;
}

const json &Array(const json &V, const std::string &Pointer) {
  if (!V.is_array()) throw PlatformFileError(Pointer, std::string("expected an array, found ") + V.type_name());
  return V;
}

const json &Required(const json &Obj, const std::string &Pointer, const char *Key) {
  auto it = Obj.find(Key);
  if (it == Obj.end()) throw PlatformFileError(Pointer, std::string("missing key \"") + Key + "\"");
  return *it;
}

template <typename T>
T Field(const json &Obj, const std::string &Pointer, const char *Key, uint64_t Max, bool Needed, T Default = 0) {
  auto it = Obj.find(Key);
  if (it == Obj.end()) {
    if (Needed) throw PlatformFileError(Pointer, std::string("missing key \"") + Key + "\"");
    return Default;
  }
  return T(ReadNumber(*it, Pointer + "/" + Key, Max));
}

uint64_t Ranged(const json &Obj, const std::string &Pointer, const char *Key, uint64_t Min, uint64_t Max) {
  auto it = Obj.find(Key);
  if (it == Obj.end()) throw PlatformFileError(Pointer, std::string("missing key \"") + Key + "\"");
  return ReadNumberIn(*it, Pointer + "/" + Key, Min, Max);
}

// An index given by a key or, failing that, by the position in its array.
size_t Index(const json &Obj, const std::string &Pointer, const char *Key, size_t Position, size_t Count,
             const char *What) {
  size_t index = Position;
  std::string where = Pointer;
  if (auto it = Obj.find(Key); it != Obj.end()) {
    index = size_t(ReadNumber(*it, Pointer + "/" + Key, UINT32_MAX));
    where = Pointer + "/" + Key;
  }
  if (index >= Count) {
    throw PlatformFileError(where, std::string(What) + " " + std::to_string(index) + " is out of range (0.." +
                                       std::to_string(Count - 1) + ")");
  }
  return index;
}

// The silkscreen name of a DIMM slot ("CPU0_DIMM_A1"), shown with every address on it.
std::string ParseDimmLabel(const json &V, const std::string &P) {
  auto it = V.find("label");
  if (it == V.end()) return "";
  const std::string where = P + "/label";
  if (!it->is_string()) throw PlatformFileError(where, std::string("expected a string, found ") + it->type_name());
  const std::string &label = it->get_ref<const std::string &>();
  if (label.empty() || label.size() > 64) throw PlatformFileError(where, "a label has 1 to 64 characters");
  for (char c : label) {
    if (c < 0x20 || c > 0x7E) throw PlatformFileError(where, "a label is printable ASCII");
  }
  return label;
}

DimmModel ParseDimm(const json &V, const std::string &P) {
  Object(V, P);
  CheckKeys(V, P, {"slot", "present", "label", "wideDeviceRanks", "dimmFlags", "rankEnabled", "rowBits", "columnBits",
                   "ranks"});
  DimmModel d;
  d.label = ParseDimmLabel(V, P);
  d.present = Field<uint8_t>(V, P, "present", 255, true);
  bool needed = d.present != 0;
  d.wideDeviceRanks = Field<uint8_t>(V, P, "wideDeviceRanks", 255, needed);
  d.dimmFlags = Field<uint16_t>(V, P, "dimmFlags", 0xFFFF, needed);
  if (auto it = V.find("rankEnabled"); it != V.end()) {
    std::string rp = P + "/rankEnabled";
    Array(*it, rp);
    if (it->size() != RAS_RANKS_PER_DIMM) throw PlatformFileError(rp, "expected 4 entries, found " + std::to_string(it->size()));
    for (size_t r = 0; r < RAS_RANKS_PER_DIMM; r++) d.rankEnabled[r] = uint8_t(ReadNumber((*it)[r], rp + "/" + std::to_string(r), 255));
  } else if (needed) {
    throw PlatformFileError(P, "missing key \"rankEnabled\"");
  }
  if (needed || V.contains("rowBits")) d.rowBits = uint8_t(Ranged(V, P, "rowBits", 12, 18));
  if (needed || V.contains("columnBits")) d.columnBits = uint8_t(Ranged(V, P, "columnBits", 10, 13));
  if (needed || V.contains("ranks")) d.ranks = uint8_t(Ranged(V, P, "ranks", 1, 4));
  return d;
}

ChannelModel ParseChannel(const json &V, const std::string &P) {
  Object(V, P);
  CheckKeys(V, P, {"channel", "enabled", "channelFlags", "dimmCount", "rankPresentMask", "dimms"});
  ChannelModel c;
  c.enabled = Field<uint8_t>(V, P, "enabled", 255, true);
  bool needed = c.enabled != 0;
  c.channelFlags = Field<uint8_t>(V, P, "channelFlags", 255, needed);
  c.dimmCount = Field<uint8_t>(V, P, "dimmCount", 255, needed);
  if (auto it = V.find("rankPresentMask"); it != V.end()) {
    c.rankPresentMask = ReadRankPresence(*it, P + "/rankPresentMask");
  } else if (needed) {
    throw PlatformFileError(P, "missing key \"rankPresentMask\"");
  }
  if (auto it = V.find("dimms"); it != V.end()) {
    std::string dp = P + "/dimms";
    Array(*it, dp);
    std::vector<bool> seen(RAS_DIMMS_PER_CHANNEL, false);
    for (size_t i = 0; i < it->size(); i++) {
      std::string ip = dp + "/" + std::to_string(i);
      Object((*it)[i], ip);
      size_t slot = Index((*it)[i], ip, "slot", i, RAS_DIMMS_PER_CHANNEL, "DIMM slot");
      if (seen[slot]) throw PlatformFileError(ip, "DIMM slot " + std::to_string(slot) + " is listed twice");
      seen[slot] = true;
      c.dimms[slot] = ParseDimm((*it)[i], ip);
    }
  } else if (needed) {
    throw PlatformFileError(P, "missing key \"dimms\"");
  }
  return c;
}

NodeModel ParseNode(const json &V, const std::string &P) {
  Object(V, P);
  CheckKeys(V, P, {"node", "enabled", "controllerMode", "dramType", "rasModeFlags", "rasEnableFlags", "channels"});
  NodeModel n;
  const json &number = Required(V, P, "node");
  uint64_t node = ReadNumber(number, P + "/node", UINT32_MAX);
  if (node >= RAS_MAX_NODES) throw PlatformFileError(P + "/node", "node " + std::to_string(node) + " is out of range (0..7)");
  n.node = uint8_t(node);
  n.enabled = Field<uint8_t>(V, P, "enabled", 255, true);
  n.controllerMode = ReadControllerMode(Required(V, P, "controllerMode"), P + "/controllerMode");
  n.dramType = ReadDramType(Required(V, P, "dramType"), P + "/dramType");
  n.rasModeFlags = Field<uint8_t>(V, P, "rasModeFlags", 255, true);
  n.rasEnableFlags = Field<uint8_t>(V, P, "rasEnableFlags", 255, true);
  std::string cp = P + "/channels";
  const json &channels = Array(Required(V, P, "channels"), cp);
  std::vector<bool> seen(RAS_CHANNELS_PER_NODE, false);
  for (size_t i = 0; i < channels.size(); i++) {
    std::string ip = cp + "/" + std::to_string(i);
    Object(channels[i], ip);
    size_t index = Index(channels[i], ip, "channel", i, RAS_CHANNELS_PER_NODE, "channel");
    if (seen[index]) throw PlatformFileError(ip, "channel " + std::to_string(index) + " is listed twice");
    seen[index] = true;
    n.channels[index] = ParseChannel(channels[i], ip);
  }
  return n;
}

CsrValueModel ParseCsr(const json &V, const std::string &P) {
  Object(V, P);
  CheckKeys(V, P, {"node", "channel", "csr", "value"});
  CsrValueModel c;
  uint64_t node = ReadNumber(Required(V, P, "node"), P + "/node", UINT32_MAX);
  if (node >= RAS_MAX_NODES) throw PlatformFileError(P + "/node", "node " + std::to_string(node) + " is out of range (0..7)");
  uint64_t channel = ReadNumber(Required(V, P, "channel"), P + "/channel", UINT32_MAX);
  if (channel >= RAS_CHANNELS_PER_NODE && channel != 255) {
    throw PlatformFileError(P + "/channel", "channel " + std::to_string(channel) + " is out of range (0..3, or 255 for the node)");
  }
  c.node = uint8_t(node);
  c.channel = uint8_t(channel);
  c.csr = uint32_t(ReadNumber(Required(V, P, "csr"), P + "/csr", UINT32_MAX));
  c.value = uint32_t(ReadNumber(Required(V, P, "value"), P + "/value", UINT32_MAX));
  return c;
}

std::string ReadString(const json &Obj, const std::string &P, const char *Key, bool Needed) {
  auto it = Obj.find(Key);
  if (it == Obj.end()) {
    if (Needed) throw PlatformFileError(P, std::string("missing key \"") + Key + "\"");
    return "";
  }
  if (!it->is_string()) throw PlatformFileError(P + "/" + Key, std::string("expected a string, found ") + it->type_name());
  return it->get<std::string>();
}

const json *Section(const json &Doc, const char *Key) {
  auto it = Doc.find(Key);
  if (it == Doc.end()) return nullptr;
  Object(*it, std::string("/") + Key);
  return &*it;
}

size_t LineOf(const std::string &Text, size_t Byte) {
  size_t end = std::min(Byte, Text.size());
  return 1 + size_t(std::count(Text.begin(), Text.begin() + long(end), '\n'));
}

}  // namespace

PlatformModel ParsePlatform(const json &Doc) {
  Object(Doc, "");
  CheckKeys(Doc, "", {"$schema", "name", "description", "platformConfig", "setup", "processors", "nodes", "layout", "mailbox",
                      "memoryConfig", "errors", "csrs"});
  PlatformModel m;
  m.name = ReadString(Doc, "", "name", true);
  m.description = ReadString(Doc, "", "description", false);
  if (const json *pc = Section(Doc, "platformConfig")) {
    CheckKeys(*pc, "/platformConfig", {"serviceParameter", "csrLayoutVariant"});
    m.platformConfig.serviceParameter = Field<uint32_t>(*pc, "/platformConfig", "serviceParameter", UINT32_MAX, true);
    m.platformConfig.csrLayoutVariant = Field<uint8_t>(*pc, "/platformConfig", "csrLayoutVariant", 255, true);
  }
  if (const json *s = Section(Doc, "setup")) {
    CheckKeys(*s, "/setup", {"present", "memRasFeatureEnable", "channelSamplingEnable"});
    m.setup.present = Field<uint8_t>(*s, "/setup", "present", 1, false, 1) != 0;
    m.setup.memRasFeatureEnable = Field<uint8_t>(*s, "/setup", "memRasFeatureEnable", 255, true);
    m.setup.channelSamplingEnable = Field<uint8_t>(*s, "/setup", "channelSamplingEnable", 255, true);
  }
  if (auto it = Doc.find("processors"); it != Doc.end()) {
    m.processors = uint32_t(ReadNumber(*it, "/processors", 1024));
    if (m.processors == 0) throw PlatformFileError("/processors", "at least one processor is needed");
  }
  const json &nodes = Array(Required(Doc, "", "nodes"), "/nodes");
  for (size_t i = 0; i < nodes.size(); i++) {
    std::string p = "/nodes/" + std::to_string(i);
    NodeModel n = ParseNode(nodes[i], p);
    if (m.Node(n.node) != nullptr) throw PlatformFileError(p + "/node", "node " + std::to_string(n.node) + " is listed twice");
    m.nodes.push_back(n);
  }
  std::sort(m.nodes.begin(), m.nodes.end(), [](const NodeModel &a, const NodeModel &b) { return a.node < b.node; });
  if (auto it = Doc.find("csrs"); it != Doc.end()) {
    const json &csrs = Array(*it, "/csrs");
    for (size_t i = 0; i < csrs.size(); i++) m.csrs.push_back(ParseCsr(csrs[i], "/csrs/" + std::to_string(i)));
  }
  ParseLayout(Section(Doc, "layout"), "/layout", m.layout);
  ParseMailbox(Section(Doc, "mailbox"), "/mailbox", m.mailbox);
  ParseMemoryConfig(Section(Doc, "memoryConfig"), "/memoryConfig", m.memoryConfig);
  ParseErrors(Section(Doc, "errors"), "/errors", m.errors);
  // A layout memory initialisation could not program is refused with the file.
  BuildAddressMap(m);
  return m;
}

json ParsePlatformDocument(const std::string &Text, const std::string &File) {
  try {
    return ParseRefusingDuplicateKeys(Text);
  } catch (const json::parse_error &e) {
    std::string what = e.what();
    // Keep the parser's own explanation, without its "[json.exception...] parse error at ..." lead.
    auto colon = what.find(": ", what.find("parse error"));
    std::string problem = colon == std::string::npos ? what : what.substr(colon + 2);
    throw PlatformLoadError(File, "line " + std::to_string(LineOf(Text, e.byte == 0 ? 0 : e.byte - 1)),
                            problem.rfind("syntax error", 0) == 0 ? problem : "syntax error: " + problem);
  } catch (const PlatformFileError &e) {
    throw PlatformLoadError(File, e.pointer, e.what());
  } catch (const json::exception &e) {
    // A number too large for any type ("1e999") is refused by the parser this way.
    std::string what = e.what();
    auto bracket = what.find("] ");
    throw PlatformLoadError(File, "", bracket == std::string::npos ? what : what.substr(bracket + 2));
  }
}

PlatformModel ParsePlatformIn(const json &Document, const std::string &File) {
  try {
    return ParsePlatform(Document);
  } catch (const PlatformFileError &e) {
    throw PlatformLoadError(File, e.pointer, e.what());
  } catch (const json::exception &e) {
    throw PlatformLoadError(File, "", e.what());
  }
}

PlatformModel LoadPlatformText(const std::string &Text, const std::string &File) {
  return ParsePlatformIn(ParsePlatformDocument(Text, File), File);
}

std::string ReadPlatformText(const std::string &Path) {
  try {
    return ReadInputText(Path, kMaxPlatformFileBytes);
  } catch (const HostFileError &e) {
    // The message leads with the file's name, which the load error adds itself.
    std::string what = e.what();
    throw PlatformLoadError(Path, "", what.rfind(Path + ": ", 0) == 0 ? what.substr(Path.size() + 2) : what);
  }
}

PlatformModel LoadPlatformFile(const std::string &Path) { return LoadPlatformText(ReadPlatformText(Path), Path); }

PlatformModel LoadDefaultPlatform() { return LoadPlatformText(DefaultPlatformText(), "built-in default platform"); }

std::string PlatformFilePath(const std::string &Name) { return (DataDirectory() / "platforms" / (Name + ".json")).string(); }

namespace {

bool IsDefault(const DimmModel &D) {
  return D.present == 0 && D.label.empty() && D.wideDeviceRanks == 0 && D.dimmFlags == 0 && D.rowBits == 0 && D.columnBits == 0 &&
         D.ranks == 0 && std::all_of(D.rankEnabled.begin(), D.rankEnabled.end(), [](uint8_t r) { return r == 0; });
}

bool IsDefault(const ChannelModel &C) {
  return C.enabled == 0 && C.channelFlags == 0 && C.dimmCount == 0 && C.rankPresentMask == 0 &&
         std::all_of(C.dimms.begin(), C.dimms.end(), [](const DimmModel &d) { return IsDefault(d); });
}

ojson DumpDimm(const DimmModel &D) {
  ojson o;
  o["present"] = D.present;
  if (!D.label.empty()) o["label"] = D.label;
  if (IsDefault(D)) return o;
  o["wideDeviceRanks"] = D.wideDeviceRanks;
  o["dimmFlags"] = D.dimmFlags;
  o["rankEnabled"] = ojson::array({D.rankEnabled[0], D.rankEnabled[1], D.rankEnabled[2], D.rankEnabled[3]});
  o["rowBits"] = D.rowBits;
  o["columnBits"] = D.columnBits;
  o["ranks"] = D.ranks;
  return o;
}

ojson DumpChannel(const ChannelModel &C) {
  ojson o;
  o["enabled"] = C.enabled;
  if (IsDefault(C)) return o;
  o["channelFlags"] = C.channelFlags;
  o["dimmCount"] = C.dimmCount;
  o["rankPresentMask"] = RankPresenceValue(C.rankPresentMask);
  size_t last = RAS_DIMMS_PER_CHANNEL;
  while (last > 0 && IsDefault(C.dimms[last - 1])) last--;
  o["dimms"] = ojson::array();
  for (size_t d = 0; d < last; d++) o["dimms"].push_back(DumpDimm(C.dimms[d]));
  return o;
}

ojson DumpNode(const NodeModel &N) {
  ojson o;
  o["node"] = N.node;
  o["enabled"] = N.enabled;
  o["controllerMode"] = ControllerModeValue(N.controllerMode);
  o["dramType"] = DramTypeValue(N.dramType);
  o["rasModeFlags"] = N.rasModeFlags;
  o["rasEnableFlags"] = N.rasEnableFlags;
  size_t last = RAS_CHANNELS_PER_NODE;
  while (last > 0 && IsDefault(N.channels[last - 1])) last--;
  o["channels"] = ojson::array();
  for (size_t c = 0; c < last; c++) o["channels"].push_back(DumpChannel(N.channels[c]));
  return o;
}

ojson Ordered(const json &Section) { return ojson::parse(Section.dump()); }

ojson DumpCsr(uint8_t Node, uint8_t Channel, uint32_t Csr, uint32_t Value) {
  ojson o;
  o["node"] = Node;
  o["channel"] = Channel;
  o["csr"] = HexString(Csr);
  o["value"] = HexString(Value);
  return o;
}

}  // namespace

ojson DumpPlatform(const PlatformModel &M, const RegisterFile *Registers) {
  ojson o;
  o["name"] = M.name;
  o["description"] = M.description;
  o["platformConfig"] = ojson::object();
  o["platformConfig"]["serviceParameter"] = M.platformConfig.serviceParameter;
  o["platformConfig"]["csrLayoutVariant"] = M.platformConfig.csrLayoutVariant;
  o["setup"] = ojson::object();
  o["setup"]["present"] = M.setup.present;
  o["setup"]["memRasFeatureEnable"] = M.setup.memRasFeatureEnable;
  o["setup"]["channelSamplingEnable"] = M.setup.channelSamplingEnable;
  o["processors"] = M.processors;
  o["nodes"] = ojson::array();
  for (auto &n : M.nodes) o["nodes"].push_back(DumpNode(n));
  o["layout"] = Ordered(DumpLayout(M.layout));
  o["mailbox"] = Ordered(DumpMailbox(M.mailbox));
  o["memoryConfig"] = Ordered(DumpMemoryConfig(M.memoryConfig));
  o["errors"] = Ordered(DumpErrors(M.errors));
  o["csrs"] = ojson::array();
  if (Registers != nullptr) {
    // A raw register set to 0 over a programmed value stays listed, so the dump reloads the same.
    std::set<CsrKey> raw;
    for (auto &c : M.csrs) raw.insert(CsrKey{c.node, c.channel, c.csr});
    for (auto &[key, value] : Registers->Values()) {
      if (value != 0 || raw.count(key) != 0) o["csrs"].push_back(DumpCsr(key.node, key.channel, key.csr, value));
    }
  } else {
    for (auto &c : M.csrs) o["csrs"].push_back(DumpCsr(c.node, c.channel, c.csr, c.value));
  }
  return o;
}

}  // namespace orvik::emu

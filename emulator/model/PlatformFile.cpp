#include "emulator/model/PlatformFile.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "emulator/host/DataDirectory.h"
#include "emulator/host/HostFile.h"
#include "emulator/firmware/RegisterFile.h"
#include "emulator/model/AddressMap.h"
#include "emulator/model/ClosestMatch.h"
#include "emulator/model/DuplicateKeys.h"
#include "emulator/model/JsonSyntaxError.h"
#include "emulator/host/NumberParse.h"
#include "emulator/model/SymbolicValues.h"

namespace orvik::emu {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {
// Platform files are a few hundred kilobytes at most.
constexpr size_t kMaxPlatformFileBytes = size_t(16) << 20;
}  // namespace

PlatformLoadError::PlatformLoadError(std::string fileName, std::string where, std::string what)
    : std::runtime_error(ShownText(fileName + ": " + (where.empty() ? std::string("/") : where) + ": " + what)),
      file(std::move(fileName)),
      place(std::move(where)),
      problem(std::move(what)) {}

namespace {
std::string RangeText(uint64_t min, uint64_t max) { return std::to_string(min) + ".." + std::to_string(max); }
}  // namespace

uint64_t ReadNumber(const json &v, const std::string &pointer, uint64_t max) {
  return ReadNumberIn(v, pointer, 0, max);
}

// The accepted forms meet in one range check at the end: 16 and "0x10" both give 16, and true
// gives 1 where the range allows it.
uint64_t ReadNumberIn(const json &v, const std::string &pointer, uint64_t min, uint64_t max) {
  uint64_t value = 0;
  if (v.is_boolean()) {
    value = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    // The order of these tests matters, because is_number_integer is also true for unsigned
    // values. The parser stores non-negative integers as unsigned, which leaves the negative ones
    // for this branch.
    throw PlatformFileError(
        pointer, std::to_string(v.get<int64_t>()) + " is negative; expected an integer in " + RangeText(min, max));
  } else if (v.is_number_float()) {
    // Whole-valued floats such as 4.0 are refused too, and so are integers beyond 64 bits, which
    // the parser turns into floats.
    throw PlatformFileError(pointer, v.dump() + " is not an integer; expected an integer in " + RangeText(min, max));
  } else if (v.is_string()) {
    const std::string &s = v.get_ref<const std::string &>();
    ParsedNumber parsed = ParseUnsigned(s);
    if (!parsed.ok) throw PlatformFileError(pointer, NumberRefusal(s, parsed));
    value = parsed.value;
  } else {
    throw PlatformFileError(pointer, std::string("expected a number or a hex string, found ") + v.type_name());
  }
  if (value < min || value > max) {
    throw PlatformFileError(pointer,
                            std::to_string(value) + " is out of range; expected an integer in " + RangeText(min, max));
  }
  return value;
}

// The caller must have made sure that this is an object, since key() throws for other types. The
// first unknown key ends the check, and an empty hint leaves the suggestion out of the message.
void CheckKeys(const json &object, const std::string &pointer, const std::vector<std::string> &known) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
    std::string hint = ClosestMatch(it.key(), known);
    throw PlatformFileError(pointer + "/" + it.key(), "unknown key \"" + it.key() + "\"" +
                                                          (hint.empty() ? "" : "; did you mean \"" + hint + "\"?"));
  }
}

namespace {

const json &Object(const json &v, const std::string &pointer) {
  if (!v.is_object()) throw PlatformFileError(pointer, std::string("expected an object, found ") + v.type_name());
  return v;
}

const json &Array(const json &v, const std::string &pointer) {
  if (!v.is_array()) throw PlatformFileError(pointer, std::string("expected an array, found ") + v.type_name());
  return v;
}

const json &Required(const json &obj, const std::string &pointer, const char *key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw PlatformFileError(pointer, std::string("missing key \"") + key + "\"");
  return *it;
}

// The limit must fit in T, because the cast follows the range check and would silently cut a
// larger value. The fallback applies only to an absent key that is not needed; a key that is there
// is range-checked even when it could have been left out.
template <typename T>
T Field(const json &obj, const std::string &pointer, const char *key, uint64_t max, bool needed, T fallback = 0) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (needed) throw PlatformFileError(pointer, std::string("missing key \"") + key + "\"");
    return fallback;
  }
  return T(ReadNumber(*it, pointer + "/" + key, max));
}

uint64_t Ranged(const json &obj, const std::string &pointer, const char *key, uint64_t min, uint64_t max) {
  auto it = obj.find(key);
  if (it == obj.end()) throw PlatformFileError(pointer, std::string("missing key \"") + key + "\"");
  return ReadNumberIn(*it, pointer + "/" + key, min, max);
}

// An index given by a key or, failing that, by the position in its array.
size_t Index(const json &obj, const std::string &pointer, const char *key, size_t position, size_t count,
             const char *what) {
  size_t index = position;
  std::string where = pointer;
  if (auto it = obj.find(key); it != obj.end()) {
    index = size_t(ReadNumber(*it, pointer + "/" + key, UINT32_MAX));
    where = pointer + "/" + key;
  }
  // The count has to be at least 1, or count - 1 in the message would wrap.
  if (index >= count) {
    throw PlatformFileError(where, std::string(what) + " " + std::to_string(index) + " is out of range (0.." +
                                       std::to_string(count - 1) + ")");
  }
  return index;
}

// The silkscreen name of a DIMM slot ("CPU0_DIMM_A1"), shown with every address on it.
std::string ParseDimmLabel(const json &v, const std::string &p) {
  auto it = v.find("label");
  if (it == v.end()) return "";
  const std::string where = p + "/label";
  if (!it->is_string()) throw PlatformFileError(where, std::string("expected a string, found ") + it->type_name());
  const std::string &label = it->get_ref<const std::string &>();
  if (label.empty() || label.size() > 64) throw PlatformFileError(where, "a label has 1 to 64 characters");
  for (char c : label) {
    // A byte of a UTF-8 sequence fails either way: it is negative where char is signed and above
    // 0x7E where it is not.
    if (c < 0x20 || c > 0x7E) throw PlatformFileError(where, "a label is printable ASCII");
  }
  return label;
}

DimmModel ParseDimm(const json &v, const std::string &p) {
  Object(v, p);
  CheckKeys(
      v, p,
      {"slot", "present", "label", "wideDeviceRanks", "dimmFlags", "rankEnabled", "rowBits", "columnBits", "ranks"});
  DimmModel d;
  d.label = ParseDimmLabel(v, p);
  // Read first because it decides which keys are required: any non-zero value makes the slot
  // populated, and an empty slot may leave the rest at their defaults.
  d.present = Field<uint8_t>(v, p, "present", 255, true);
  bool needed = d.present != 0;
  d.wideDeviceRanks = Field<uint8_t>(v, p, "wideDeviceRanks", 255, needed);
  d.dimmFlags = Field<uint16_t>(v, p, "dimmFlags", 0xFFFF, needed);
  if (auto it = v.find("rankEnabled"); it != v.end()) {
    std::string rp = p + "/rankEnabled";
    Array(*it, rp);
    if (it->size() != RAS_RANKS_PER_DIMM)
      throw PlatformFileError(rp, "expected 4 entries, found " + std::to_string(it->size()));
    for (size_t r = 0; r < RAS_RANKS_PER_DIMM; r++)
      d.rankEnabled[r] = uint8_t(ReadNumber((*it)[r], rp + "/" + std::to_string(r), 255));
  } else if (needed) {
    throw PlatformFileError(p, "missing key \"rankEnabled\"");
  }
  // These three may be missing for an empty slot, but once given they are held to the same ranges
  // as for a populated one.
  if (needed || v.contains("rowBits")) d.rowBits = uint8_t(Ranged(v, p, "rowBits", 12, 18));
  if (needed || v.contains("columnBits")) d.columnBits = uint8_t(Ranged(v, p, "columnBits", 10, 13));
  if (needed || v.contains("ranks")) d.ranks = uint8_t(Ranged(v, p, "ranks", 1, 4));
  return d;
}

ChannelModel ParseChannel(const json &v, const std::string &p) {
  Object(v, p);
  CheckKeys(v, p, {"channel", "enabled", "channelFlags", "dimmCount", "rankPresentMask", "dimms"});
  ChannelModel c;
  // Zero makes the remaining keys optional. With a non-zero value even an empty dimms list has to
  // be written out.
  c.enabled = Field<uint8_t>(v, p, "enabled", 255, true);
  bool needed = c.enabled != 0;
  c.channelFlags = Field<uint8_t>(v, p, "channelFlags", 255, needed);
  c.dimmCount = Field<uint8_t>(v, p, "dimmCount", 255, needed);
  if (auto it = v.find("rankPresentMask"); it != v.end()) {
    c.rankPresentMask = ReadRankPresence(*it, p + "/rankPresentMask");
  } else if (needed) {
    throw PlatformFileError(p, "missing key \"rankPresentMask\"");
  }
  if (auto it = v.find("dimms"); it != v.end()) {
    std::string dp = p + "/dimms";
    Array(*it, dp);
    std::vector<bool> seen(RAS_DIMMS_PER_CHANNEL, false);
    for (size_t i = 0; i < it->size(); i++) {
      std::string ip = dp + "/" + std::to_string(i);
      Object((*it)[i], ip);
      // An item without a slot key takes its position in the list, not the next free slot:
      // {"slot": 1} followed by {} gives slot 1 twice, and the second is refused.
      size_t slot = Index((*it)[i], ip, "slot", i, RAS_DIMMS_PER_CHANNEL, "DIMM slot");
      if (seen[slot]) throw PlatformFileError(ip, "DIMM slot " + std::to_string(slot) + " is listed twice");
      seen[slot] = true;
      // Stored by slot number, so the list may come in any order, and slots it does not mention
      // keep their defaults.
      c.dimms[slot] = ParseDimm((*it)[i], ip);
    }
  } else if (needed) {
    throw PlatformFileError(p, "missing key \"dimms\"");
  }
  return c;
}

NodeModel ParseNode(const json &v, const std::string &p) {
  Object(v, p);
  CheckKeys(v, p, {"node", "enabled", "controllerMode", "dramType", "rasModeFlags", "rasEnableFlags", "channels"});
  NodeModel n;
  const json &number = Required(v, p, "node");
  // Read as 32 bits and compared before narrowing: as a byte, 256 would become node 0. The wide
  // limit also lets such a value reach the message that names the node.
  uint64_t node = ReadNumber(number, p + "/node", UINT32_MAX);
  if (node >= RAS_MAX_NODES)
    throw PlatformFileError(p + "/node", "node " + std::to_string(node) + " is out of range (0..7)");
  n.node = uint8_t(node);
  n.enabled = Field<uint8_t>(v, p, "enabled", 255, true);
  n.controllerMode = ReadControllerMode(Required(v, p, "controllerMode"), p + "/controllerMode");
  n.dramType = ReadDramType(Required(v, p, "dramType"), p + "/dramType");
  n.rasModeFlags = Field<uint8_t>(v, p, "rasModeFlags", 255, true);
  n.rasEnableFlags = Field<uint8_t>(v, p, "rasEnableFlags", 255, true);
  std::string cp = p + "/channels";
  const json &channels = Array(Required(v, p, "channels"), cp);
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

CsrValueModel ParseCsr(const json &v, const std::string &p) {
  Object(v, p);
  CheckKeys(v, p, {"node", "channel", "csr", "value"});
  CsrValueModel c;
  uint64_t node = ReadNumber(Required(v, p, "node"), p + "/node", UINT32_MAX);
  if (node >= RAS_MAX_NODES)
    throw PlatformFileError(p + "/node", "node " + std::to_string(node) + " is out of range (0..7)");
  uint64_t channel = ReadNumber(Required(v, p, "channel"), p + "/channel", UINT32_MAX);
  // 255 passes as well, for a register of the node instead of one channel, and still fits the byte
  // it is stored in.
  if (channel >= RAS_CHANNELS_PER_NODE && channel != 255) {
    throw PlatformFileError(p + "/channel",
                            "channel " + std::to_string(channel) + " is out of range (0..3, or 255 for the node)");
  }
  c.node = uint8_t(node);
  c.channel = uint8_t(channel);
  c.csr = uint32_t(ReadNumber(Required(v, p, "csr"), p + "/csr", UINT32_MAX));
  c.value = uint32_t(ReadNumber(Required(v, p, "value"), p + "/value", UINT32_MAX));
  return c;
}

std::string ReadString(const json &obj, const std::string &p, const char *key, bool needed) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (needed) throw PlatformFileError(p, std::string("missing key \"") + key + "\"");
    return "";
  }
  if (!it->is_string())
    throw PlatformFileError(p + "/" + key, std::string("expected a string, found ") + it->type_name());
  return it->get<std::string>();
}

// A null result leaves the section at its defaults. A section that is there but is not an object,
// JSON null included, is refused here. The pointer refers into doc and is valid only as long as
// doc is.
const json *Section(const json &doc, const char *key) {
  auto it = doc.find(key);
  if (it == doc.end()) return nullptr;
  Object(*it, std::string("/") + key);
  return &*it;
}

}  // namespace

PlatformModel ParsePlatform(const json &doc) {
  Object(doc, "");
  CheckKeys(doc, "",
            {"$schema", "name", "description", "platformConfig", "setup", "processors", "nodes", "layout", "mailbox",
             "memoryConfig", "errors", "faults", "csrs"});
  ReadString(doc, "", "$schema", false);  // only a reference for editors, but the schema says a string
  PlatformModel m;
  m.name = ReadString(doc, "", "name", true);
  m.description = ReadString(doc, "", "description", false);
  if (const json *pc = Section(doc, "platformConfig")) {
    CheckKeys(*pc, "/platformConfig", {"serviceParameter", "csrLayoutVariant"});
    m.platformConfig.serviceParameter = Field<uint32_t>(*pc, "/platformConfig", "serviceParameter", UINT32_MAX, true);
    m.platformConfig.csrLayoutVariant = Field<uint8_t>(*pc, "/platformConfig", "csrLayoutVariant", 255, true);
  }
  if (const json *s = Section(doc, "setup")) {
    CheckKeys(*s, "/setup", {"present", "memRasFeatureEnable", "channelSamplingEnable"});
    m.setup.present = Field<uint8_t>(*s, "/setup", "present", 1, false, 1) != 0;
    m.setup.memRasFeatureEnable = Field<uint8_t>(*s, "/setup", "memRasFeatureEnable", 255, true);
    m.setup.channelSamplingEnable = Field<uint8_t>(*s, "/setup", "channelSamplingEnable", 255, true);
  }
  if (auto it = doc.find("processors"); it != doc.end()) {
    m.processors = uint32_t(ReadNumber(*it, "/processors", 1024));
    if (m.processors == 0) throw PlatformFileError("/processors", "at least one processor is needed");
  }
  const json &nodes = Array(Required(doc, "", "nodes"), "/nodes");
  for (size_t i = 0; i < nodes.size(); i++) {
    std::string p = "/nodes/" + std::to_string(i);
    NodeModel n = ParseNode(nodes[i], p);
    if (m.Node(n.node) != nullptr)
      throw PlatformFileError(p + "/node", "node " + std::to_string(n.node) + " is listed twice");
    m.nodes.push_back(n);
  }
  std::sort(m.nodes.begin(), m.nodes.end(), [](const NodeModel &a, const NodeModel &b) { return a.node < b.node; });
  if (auto it = doc.find("csrs"); it != doc.end()) {
    const json &csrs = Array(*it, "/csrs");
    for (size_t i = 0; i < csrs.size(); i++) m.csrs.push_back(ParseCsr(csrs[i], "/csrs/" + std::to_string(i)));
  }
  ParseLayout(Section(doc, "layout"), "/layout", m.layout);
  ParseMailbox(Section(doc, "mailbox"), "/mailbox", m.mailbox);
  ParseMemoryConfig(Section(doc, "memoryConfig"), "/memoryConfig", m.memoryConfig);
  ParseErrors(Section(doc, "errors"), "/errors", m.errors);
  ParseFaults(Section(doc, "faults"), "/faults", m.faults);
  // A layout memory initialisation could not program is refused with the file.
  BuildAddressMap(m);
  return m;
}

json ParsePlatformDocument(const std::string &text, const std::string &file) {
  try {
    return ParseRefusingDuplicateKeys(text);
  } catch (const json::parse_error &e) {
    throw PlatformLoadError(file, ParseErrorLine(text, e), SyntaxProblem(e));
  } catch (const PlatformFileError &e) {
    throw PlatformLoadError(file, e.pointer, e.what());
  } catch (const json::exception &e) {
    // A number too large for any type ("1e999") is refused by the parser this way.
    std::string what = e.what();
    auto bracket = what.find("] ");
    throw PlatformLoadError(file, "", bracket == std::string::npos ? what : what.substr(bracket + 2));
  }
}

// Starts from a document that is already parsed and uses the file name only for errors. A JSON
// library exception that gets past the field checks becomes the same error type, but without a
// place.
PlatformModel ParsePlatformIn(const json &document, const std::string &file) {
  try {
    return ParsePlatform(document);
  } catch (const PlatformFileError &e) {
    throw PlatformLoadError(file, e.pointer, e.what());
  } catch (const json::exception &e) {
    throw PlatformLoadError(file, "", e.what());
  }
}

PlatformModel LoadPlatformText(const std::string &text, const std::string &file) {
  return ParsePlatformIn(ParsePlatformDocument(text, file), file);
}

std::string ReadPlatformText(const std::string &path) { return ReadInputText(path, kMaxPlatformFileBytes); }

PlatformModel LoadPlatformFile(const std::string &path) { return LoadPlatformText(ReadPlatformText(path), path); }

PlatformModel LoadDefaultPlatform() { return LoadPlatformText(DefaultPlatformText(), "built-in default platform"); }

std::string PlatformFilePath(const std::string &name) {
  return (DataDirectory() / "platforms" / (name + ".json")).string();
}

namespace {

// Each field DumpDimm writes has to be tested here. One left out could be lost, because trailing
// slots that pass are cut from the dump and others are written with present alone.
bool IsDefault(const DimmModel &d) {
  return d.present == 0 && d.label.empty() && d.wideDeviceRanks == 0 && d.dimmFlags == 0 && d.rowBits == 0 &&
         d.columnBits == 0 && d.ranks == 0 &&
         std::all_of(d.rankEnabled.begin(), d.rankEnabled.end(), [](uint8_t r) { return r == 0; });
}

bool IsDefault(const ChannelModel &c) {
  return c.enabled == 0 && c.channelFlags == 0 && c.dimmCount == 0 && c.rankPresentMask == 0 &&
         std::all_of(c.dimms.begin(), c.dimms.end(), [](const DimmModel &d) { return IsDefault(d); });
}

ojson DumpDimm(const DimmModel &d) {
  ojson o;
  o["present"] = d.present;
  if (!d.label.empty()) o["label"] = d.label;
  if (IsDefault(d)) return o;
  o["wideDeviceRanks"] = d.wideDeviceRanks;
  o["dimmFlags"] = d.dimmFlags;
  o["rankEnabled"] = ojson::array({d.rankEnabled[0], d.rankEnabled[1], d.rankEnabled[2], d.rankEnabled[3]});
  // Zero is geometry an absent DIMM did not give, never a value a file may hold.
  if (d.rowBits != 0) o["rowBits"] = d.rowBits;
  if (d.columnBits != 0) o["columnBits"] = d.columnBits;
  if (d.ranks != 0) o["ranks"] = d.ranks;
  return o;
}

ojson DumpChannel(const ChannelModel &c) {
  ojson o;
  o["enabled"] = c.enabled;
  if (IsDefault(c)) return o;
  o["channelFlags"] = c.channelFlags;
  o["dimmCount"] = c.dimmCount;
  o["rankPresentMask"] = RankPresenceValue(c.rankPresentMask);
  // Only the tail is trimmed, since items carry no slot key and are read back by position: a lone
  // DIMM in slot 1 gives two items, the first a bare placeholder. An enabled channel without DIMMs
  // still gets an empty list, which ParseChannel requires.
  size_t last = RAS_DIMMS_PER_CHANNEL;
  while (last > 0 && IsDefault(c.dimms[last - 1])) last--;
  o["dimms"] = ojson::array();
  for (size_t d = 0; d < last; d++) o["dimms"].push_back(DumpDimm(c.dimms[d]));
  return o;
}

ojson DumpNode(const NodeModel &n) {
  ojson o;
  o["node"] = n.node;
  o["enabled"] = n.enabled;
  o["controllerMode"] = ControllerModeValue(n.controllerMode);
  o["dramType"] = DramTypeValue(n.dramType);
  o["rasModeFlags"] = n.rasModeFlags;
  o["rasEnableFlags"] = n.rasEnableFlags;
  // Trimmed at the end only, for the same reason: channels are written without their number, so a
  // default one in the middle has to hold its place.
  size_t last = RAS_CHANNELS_PER_NODE;
  while (last > 0 && IsDefault(n.channels[last - 1])) last--;
  o["channels"] = ojson::array();
  for (size_t c = 0; c < last; c++) o["channels"].push_back(DumpChannel(n.channels[c]));
  return o;
}

// The two JSON types differ, so the section goes through text. The plain type keeps its keys
// sorted, so these sections come out in alphabetical order.
ojson Ordered(const json &section) { return ojson::parse(section.dump()); }

ojson DumpCsr(uint8_t node, uint8_t channel, uint32_t csr, uint32_t value) {
  ojson o;
  o["node"] = node;
  o["channel"] = channel;
  o["csr"] = HexString(csr);
  o["value"] = HexString(value);
  return o;
}

}  // namespace

ojson DumpPlatform(const PlatformModel &m, const RegisterFile *registers) {
  ojson o;
  o["name"] = m.name;
  o["description"] = m.description;
  o["platformConfig"] = ojson::object();
  o["platformConfig"]["serviceParameter"] = m.platformConfig.serviceParameter;
  o["platformConfig"]["csrLayoutVariant"] = m.platformConfig.csrLayoutVariant;
  o["setup"] = ojson::object();
  o["setup"]["present"] = m.setup.present;
  o["setup"]["memRasFeatureEnable"] = m.setup.memRasFeatureEnable;
  o["setup"]["channelSamplingEnable"] = m.setup.channelSamplingEnable;
  o["processors"] = m.processors;
  o["nodes"] = ojson::array();
  for (auto &n : m.nodes) o["nodes"].push_back(DumpNode(n));
  o["layout"] = Ordered(DumpLayout(m.layout));
  o["mailbox"] = Ordered(DumpMailbox(m.mailbox));
  o["memoryConfig"] = Ordered(DumpMemoryConfig(m.memoryConfig));
  o["errors"] = Ordered(DumpErrors(m.errors));
  if (!m.faults.Empty()) o["faults"] = Ordered(DumpFaults(m.faults));
  o["csrs"] = ojson::array();
  if (registers != nullptr) {
    // A raw register set to 0 over a programmed value stays listed, so the dump reloads the same.
    std::set<CsrKey> raw;
    for (auto &c : m.csrs) raw.insert(CsrKey{c.node, c.channel, c.csr});
    for (auto &[key, value] : registers->Values()) {
      if (value != 0 || raw.count(key) != 0) o["csrs"].push_back(DumpCsr(key.node, key.channel, key.csr, value));
    }
  } else {
    for (auto &c : m.csrs) o["csrs"].push_back(DumpCsr(c.node, c.channel, c.csr, c.value));
  }
  return o;
}

}  // namespace orvik::emu

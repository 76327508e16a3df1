/*
 * Reads the memory layout section into a LayoutModel, writes it back as JSON, and answers which
 * controller settings apply to a node. ParseLayout resets the model, then hands each array entry
 * to ParseController or ParseRegion along with its JSON pointer, so an error names the exact
 * entry. Those two check an entry by itself, while ParseLayout checks for a node listed twice.
 * Optional region fields that are absent keep a marker value, which DumpLayout uses to leave them
 * out again.
 */
#include "emulator/model/LayoutModel.h"

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

using json = nlohmann::json;

namespace {

// 64 MB, the same unit as kDecoderUnit in AddressMap.h; region sizes and the low memory top must
// be multiples of it.
constexpr uint64_t kUnit = 1ull << 26;

// The value is read as a number with a maximum of 1, and non-zero means true.
bool Flag(const json &obj, const std::string &p, const char *key, bool fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? fallback : ReadNumber(*it, p + "/" + key, 1) != 0;
}

uint64_t Number(const json &obj, const std::string &p, const char *key, uint64_t max, uint64_t fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? fallback : ReadNumber(*it, p + "/" + key, max);
}

// Reads a list of distinct small numbers in file order. An absent key and an empty array both give
// an empty result, so a caller that must tell them apart has to check for the key itself. Callers
// keep max within 255, or the cast to uint8_t would cut values off.
std::vector<uint8_t> NumberList(const json &obj, const std::string &p, const char *key, uint64_t max, size_t maxCount) {
  std::vector<uint8_t> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  std::string lp = p + "/" + key;
  if (!it->is_array()) throw PlatformFileError(lp, std::string("expected an array, found ") + it->type_name());
  if (it->size() > maxCount) {
    throw PlatformFileError(lp,
                            "at most " + std::to_string(maxCount) + " entries, found " + std::to_string(it->size()));
  }
  for (size_t i = 0; i < it->size(); i++) {
    uint8_t v = uint8_t(ReadNumber((*it)[i], lp + "/" + std::to_string(i), max));
    // A linear search is enough, since maxCount is at most 8 here.
    for (uint8_t seen : out) {
      if (seen == v) throw PlatformFileError(lp + "/" + std::to_string(i), std::to_string(v) + " is listed twice");
    }
    out.push_back(v);
  }
  return out;
}

ControllerLayout ParseController(const json &v, const std::string &p) {
  if (!v.is_object()) throw PlatformFileError(p, std::string("expected an object, found ") + v.type_name());
  CheckKeys(v, p,
            {"node", "closedPage", "modeBit1", "bankXor", "mapSelect", "granularity", "channelHash", "remapEnable",
             "remapXor"});
  // The check has to come before v["node"]: v is const, and operator[] on a const json needs the
  // key to exist.
  if (!v.contains("node")) throw PlatformFileError(p, "missing key \"node\"");
  ControllerLayout c;
  c.node = uint8_t(ReadNumber(v["node"], p + "/node", 7));
  c.closedPage = Flag(v, p, "closedPage", false);
  c.modeBit1 = Flag(v, p, "modeBit1", false);
  c.bankXor = Flag(v, p, "bankXor", false);
  c.mapSelect = uint8_t(Number(v, p, "mapSelect", 1, 0));
  c.granularity = uint32_t(Number(v, p, "granularity", 128, 64));
  // The maximum of 128 alone would let values such as 96 through.
  if (c.granularity != 64 && c.granularity != 128) {
    throw PlatformFileError(p + "/granularity", std::to_string(c.granularity) + " is not 64 or 128");
  }
  c.channelHash = Flag(v, p, "channelHash", false);
  c.remapEnable = uint8_t(Number(v, p, "remapEnable", 15, 0));
  c.remapXor = uint8_t(Number(v, p, "remapXor", 3, 0));
  return c;
}

RegionLayout ParseRegion(const json &v, const std::string &p) {
  if (!v.is_object()) throw PlatformFileError(p, std::string("expected an object, found ") + v.type_name());
  CheckKeys(v, p, {"targets", "channels", "size", "hash", "indexMode"});
  RegionLayout r;
  if (!v.contains("targets")) throw PlatformFileError(p, "missing key \"targets\"");
  r.targets = NumberList(v, p, "targets", 7, 8);
  size_t ways = r.targets.size();
  // An empty or absent list gives 0 ways and is refused here too. A list of 6 nodes passes the
  // limit of 8 entries but fails this test, as the count must be a power of two.
  if (ways != 1 && ways != 2 && ways != 4 && ways != 8) {
    throw PlatformFileError(p + "/targets", "interleave over 1, 2, 4 or 8 nodes, not " + std::to_string(ways));
  }
  r.channels = NumberList(v, p, "channels", 3, 4);
  // An empty channels list in the model means the key was absent, so an explicit empty array is
  // refused to keep the two apart.
  if (v.contains("channels") && r.channels.empty()) throw PlatformFileError(p + "/channels", "no channel listed");
  // Size 0 stands for no size given, and it passes the multiple test below.
  r.size = Number(v, p, "size", 1ull << 46, 0);
  if (r.size % kUnit != 0) throw PlatformFileError(p + "/size", "not a multiple of 64 MB");
  r.hash = Flag(v, p, "hash", false);
  // -1 marks an absent key, distinct from the valid modes 0 and 1.
  r.indexMode = v.contains("indexMode") ? int(ReadNumber(v["indexMode"], p + "/indexMode", 1)) : -1;
  return r;
}

}  // namespace

// Returns a copy. A node without an entry gets the default settings with its own number filled in,
// so callers need not handle a missing controller.
ControllerLayout LayoutModel::Controller(uint8_t node) const {
  for (const ControllerLayout &c : controllers) {
    if (c.node == node) return c;
  }
  ControllerLayout c;
  c.node = node;
  return c;
}

void ParseLayout(const json *section, const std::string &pointer, LayoutModel &out) {
  out = LayoutModel{};
  if (section == nullptr) return;
  const json &v = *section;
  if (!v.is_object()) throw PlatformFileError(pointer, std::string("expected an object, found ") + v.type_name());
  CheckKeys(v, pointer, {"lowMemoryTop", "controllers", "regions"});
  // The fallback is the model's own default, restored by the reset above. The accepted range is 64
  // MB to 4 GB in 64 MB steps; 3 GB, for instance, is 48 units.
  out.lowMemoryTop = Number(v, pointer, "lowMemoryTop", 1ull << 32, out.lowMemoryTop);
  if (out.lowMemoryTop % kUnit != 0 || out.lowMemoryTop == 0) {
    throw PlatformFileError(pointer + "/lowMemoryTop", "not a non-zero multiple of 64 MB");
  }
  // Both types are checked before the loops below, which index by position and would fail on an
  // object.
  for (const char *key : {"controllers", "regions"}) {
    if (v.contains(key) && !v[key].is_array()) {
      throw PlatformFileError(pointer + "/" + key, std::string("expected an array, found ") + v[key].type_name());
    }
  }
  if (v.contains("controllers")) {
    for (size_t i = 0; i < v["controllers"].size(); i++) {
      std::string p = pointer + "/controllers/" + std::to_string(i);
      ControllerLayout c = ParseController(v["controllers"][i], p);
      // Controller returns the first match, so a second entry for the same node would be silently
      // ignored if it were let through.
      for (const ControllerLayout &seen : out.controllers) {
        if (seen.node == c.node)
          throw PlatformFileError(p + "/node", "node " + std::to_string(c.node) + " is listed twice");
      }
      out.controllers.push_back(c);
    }
  }
  if (v.contains("regions")) {
    for (size_t i = 0; i < v["regions"].size(); i++) {
      out.regions.push_back(ParseRegion(v["regions"][i], pointer + "/regions/" + std::to_string(i)));
    }
  }
}

json DumpLayout(const LayoutModel &model) {
  json out = json::object();
  out["lowMemoryTop"] = HexString(model.lowMemoryTop);
  if (!model.controllers.empty()) {
    json list = json::array();
    for (const ControllerLayout &c : model.controllers) {
      // Each setting is written even when it equals the default, so a reloaded entry does not
      // depend on the defaults.
      list.push_back({{"node", c.node},
                      {"closedPage", c.closedPage},
                      {"modeBit1", c.modeBit1},
                      {"bankXor", c.bankXor},
                      {"mapSelect", c.mapSelect},
                      {"granularity", c.granularity},
                      {"channelHash", c.channelHash},
                      {"remapEnable", c.remapEnable},
                      {"remapXor", c.remapXor}});
    }
    out["controllers"] = list;
  }
  if (!model.regions.empty()) {
    json list = json::array();
    for (const RegionLayout &r : model.regions) {
      json o = {{"targets", r.targets}, {"hash", r.hash}};
      // Fields still holding their marker are omitted. Writing an empty channels array would make
      // ParseRegion refuse the dump, and -1 is no valid index mode.
      if (!r.channels.empty()) o["channels"] = r.channels;
      if (r.size != 0) o["size"] = HexString(r.size, 1);
      if (r.indexMode >= 0) o["indexMode"] = unsigned(r.indexMode);
      list.push_back(o);
    }
    out["regions"] = list;
  }
  return out;
}

}  // namespace orvik::emu

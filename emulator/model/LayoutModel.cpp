#include "emulator/model/LayoutModel.h"

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

using json = nlohmann::json;

namespace {

constexpr uint64_t kUnit = 1ull << 26;

bool Flag(const json &Obj, const std::string &P, const char *Key, bool Default) {
  auto it = Obj.find(Key);
  return it == Obj.end() ? Default : ReadNumber(*it, P + "/" + Key, 1) != 0;
}

uint64_t Number(const json &Obj, const std::string &P, const char *Key, uint64_t Max, uint64_t Default) {
  auto it = Obj.find(Key);
  return it == Obj.end() ? Default : ReadNumber(*it, P + "/" + Key, Max);
}

std::vector<uint8_t> NumberList(const json &Obj, const std::string &P, const char *Key, uint64_t Max,
                                size_t MaxCount) {
  std::vector<uint8_t> out;
  auto it = Obj.find(Key);
  if (it == Obj.end()) return out;
  std::string lp = P + "/" + Key;
  if (!it->is_array()) throw PlatformFileError(lp, std::string("expected an array, found ") + it->type_name());
  if (it->size() > MaxCount) {
    throw PlatformFileError(lp, "at most " + std::to_string(MaxCount) + " entries, found " + std::to_string(it->size()));
  }
  for (size_t i = 0; i < it->size(); i++) {
    uint8_t v = uint8_t(ReadNumber((*it)[i], lp + "/" + std::to_string(i), Max));
    for (uint8_t seen : out) {
      if (seen == v) throw PlatformFileError(lp + "/" + std::to_string(i), std::to_string(v) + " is listed twice");
    }
    out.push_back(v);
  }
  return out;
}

ControllerLayout ParseController(const json &V, const std::string &P) {
  if (!V.is_object()) throw PlatformFileError(P, std::string("expected an object, found ") + V.type_name());
  CheckKeys(V, P, {"node", "closedPage", "modeBit1", "bankXor", "mapSelect", "granularity", "channelHash",
                   "remapEnable", "remapXor"});
  if (!V.contains("node")) throw PlatformFileError(P, "missing key \"node\"");
  ControllerLayout c;
  c.node = uint8_t(ReadNumber(V["node"], P + "/node", 7));
  c.closedPage = Flag(V, P, "closedPage", false);
  c.modeBit1 = Flag(V, P, "modeBit1", false);
  c.bankXor = Flag(V, P, "bankXor", false);
  c.mapSelect = uint8_t(Number(V, P, "mapSelect", 1, 0));
  c.granularity = uint32_t(Number(V, P, "granularity", 128, 64));
  if (c.granularity != 64 && c.granularity != 128) {
    throw PlatformFileError(P + "/granularity", std::to_string(c.granularity) + " is not 64 or 128");
  }
  c.channelHash = Flag(V, P, "channelHash", false);
  c.remapEnable = uint8_t(Number(V, P, "remapEnable", 15, 0));
  c.remapXor = uint8_t(Number(V, P, "remapXor", 3, 0));
  return c;
}

RegionLayout ParseRegion(const json &V, const std::string &P) {
  if (!V.is_object()) throw PlatformFileError(P, std::string("expected an object, found ") + V.type_name());
  CheckKeys(V, P, {"targets", "channels", "size", "hash", "indexMode"});
  RegionLayout r;
  if (!V.contains("targets")) throw PlatformFileError(P, "missing key \"targets\"");
  r.targets = NumberList(V, P, "targets", 7, 8);
  size_t ways = r.targets.size();
  if (ways != 1 && ways != 2 && ways != 4 && ways != 8) {
    throw PlatformFileError(P + "/targets", "interleave over 1, 2, 4 or 8 nodes, not " + std::to_string(ways));
  }
  r.channels = NumberList(V, P, "channels", 3, 4);
  if (V.contains("channels") && r.channels.empty()) throw PlatformFileError(P + "/channels", "no channel listed");
  r.size = Number(V, P, "size", 1ull << 46, 0);
  if (r.size % kUnit != 0) throw PlatformFileError(P + "/size", "not a multiple of 64 MB");
  r.hash = Flag(V, P, "hash", false);
  r.indexMode = V.contains("indexMode") ? int(ReadNumber(V["indexMode"], P + "/indexMode", 1)) : -1;
  return r;
}

}  // namespace

ControllerLayout LayoutModel::Controller(uint8_t Node) const {
  for (const ControllerLayout &c : controllers) {
    if (c.node == Node) return c;
  }
  ControllerLayout c;
  c.node = Node;
  return c;
}

void ParseLayout(const json *Section, const std::string &Pointer, LayoutModel &Out) {
  Out = LayoutModel{};
  if (Section == nullptr) return;
  const json &V = *Section;
  if (!V.is_object()) throw PlatformFileError(Pointer, std::string("expected an object, found ") + V.type_name());
  CheckKeys(V, Pointer, {"lowMemoryTop", "controllers", "regions"});
  Out.lowMemoryTop = Number(V, Pointer, "lowMemoryTop", 1ull << 32, Out.lowMemoryTop);
  if (Out.lowMemoryTop % kUnit != 0 || Out.lowMemoryTop == 0) {
    throw PlatformFileError(Pointer + "/lowMemoryTop", "not a non-zero multiple of 64 MB");
  }
  for (const char *Key : {"controllers", "regions"}) {
    if (V.contains(Key) && !V[Key].is_array()) {
      throw PlatformFileError(Pointer + "/" + Key, std::string("expected an array, found ") + V[Key].type_name());
    }
  }
  if (V.contains("controllers")) {
    for (size_t i = 0; i < V["controllers"].size(); i++) {
      std::string P = Pointer + "/controllers/" + std::to_string(i);
      ControllerLayout c = ParseController(V["controllers"][i], P);
      for (const ControllerLayout &seen : Out.controllers) {
        if (seen.node == c.node) throw PlatformFileError(P + "/node", "node " + std::to_string(c.node) + " is listed twice");
      }
      Out.controllers.push_back(c);
    }
  }
  if (V.contains("regions")) {
    for (size_t i = 0; i < V["regions"].size(); i++) {
      Out.regions.push_back(ParseRegion(V["regions"][i], Pointer + "/regions/" + std::to_string(i)));
    }
  }
}

json DumpLayout(const LayoutModel &Model) {
  json out = json::object();
  out["lowMemoryTop"] = HexString(Model.lowMemoryTop);
  if (!Model.controllers.empty()) {
    json list = json::array();
    for (const ControllerLayout &c : Model.controllers) {
      list.push_back({{"node", c.node}, {"closedPage", c.closedPage}, {"modeBit1", c.modeBit1},
                      {"bankXor", c.bankXor}, {"mapSelect", c.mapSelect}, {"granularity", c.granularity},
                      {"channelHash", c.channelHash}, {"remapEnable", c.remapEnable}, {"remapXor", c.remapXor}});
    }
    out["controllers"] = list;
  }
  if (!Model.regions.empty()) {
    json list = json::array();
    for (const RegionLayout &r : Model.regions) {
      json o = {{"targets", r.targets}, {"hash", r.hash}};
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

/*
 * Converts the error settings of a platform file between JSON and ErrorsModel. ParseErrors reads
 * the section and hands list entries to ParseRankThreshold and ParseOverflowHold, which share
 * ReadRankPlace for the rank they name. The JSON pointer travels down with each value, so a
 * PlatformFileError can name the exact place. DumpErrors goes the other way, using the same keys
 * that ParseErrors accepts.
 */
#include "emulator/model/ErrorsModel.h"

#include <set>
#include <string>

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

// A number, or a string holding a decimal or 0x-prefixed hexadecimal number.
uint64_t ReadUnsigned(const nlohmann::json &value, const std::string &pointer, uint64_t min, uint64_t max) {
  return ReadNumberIn(value, pointer, min, max);
}

// The set is copied into the vector that CheckKeys takes, so the known keys arrive sorted, not in
// the order the caller wrote them.
void RejectUnknownKeys(const nlohmann::json &object, const std::string &pointer, const std::set<std::string> &known) {
  CheckKeys(object, pointer, std::vector<std::string>(known.begin(), known.end()));
}

// The error carries the pointer of the enclosing object, as a missing key has no place of its own.
// The result refers into object, which must outlive it.
const nlohmann::json &Required(const nlohmann::json &object, const std::string &pointer, const char *key) {
  if (!object.contains(key)) {
    throw PlatformFileError(pointer, std::string("missing key \"") + key + "\"");
  }
  return object.at(key);
}

// An absent key leaves out untouched, so the caller's default stands. Only a JSON boolean is
// taken: 1 or "true" throws.
void ReadFlag(const nlohmann::json &object, const std::string &pointer, const char *key, bool &out) {
  if (!object.contains(key)) {
    return;
  }
  const nlohmann::json &value = object.at(key);
  if (!value.is_boolean()) {
    throw PlatformFileError(pointer + "/" + key, "must be true or false");
  }
  out = value.get<bool>();
}

// The node, channel and logical rank an entry names (all three required).
template <class Entry>
void ReadRankPlace(const nlohmann::json &entry, const std::string &pointer, Entry &out) {
  // The upper bounds all fit in a byte, so the narrowing casts lose nothing from a value within
  // them.
  out.node = (uint8_t)ReadUnsigned(Required(entry, pointer, "node"), pointer + "/node", 0, 7);
  out.channel = (uint8_t)ReadUnsigned(Required(entry, pointer, "channel"), pointer + "/channel", 0, 3);
  out.rank = (uint8_t)ReadUnsigned(Required(entry, pointer, "rank"), pointer + "/rank", 0, 7);
}

RankThresholdModel ParseRankThreshold(const nlohmann::json &entry, const std::string &pointer) {
  if (!entry.is_object()) {
    throw PlatformFileError(pointer, "must be an object");
  }
  RejectUnknownKeys(entry, pointer, {"node", "channel", "rank", "threshold"});
  RankThresholdModel out;
  ReadRankPlace(entry, pointer, out);
  out.threshold =
      (uint32_t)ReadUnsigned(Required(entry, pointer, "threshold"), pointer + "/threshold", 0, kRankCounterMax - 1);
  return out;
}

}  // namespace

// Leaving out "writes" keeps the default of OverflowHoldModel; a given count starts at 1.
OverflowHoldModel ParseOverflowHold(const nlohmann::json &entry, const std::string &pointer) {
  if (!entry.is_object()) {
    throw PlatformFileError(pointer, "must be an object");
  }
  RejectUnknownKeys(entry, pointer, {"node", "channel", "rank", "writes"});
  OverflowHoldModel out;
  ReadRankPlace(entry, pointer, out);
  if (entry.contains("writes")) {
    out.writes = (uint32_t)ReadUnsigned(entry.at("writes"), pointer + "/writes", 1, kMaxOverflowHoldWrites);
  }
  return out;
}

// The first matching entry wins, so list order matters if a rank appears twice: with 10 and then
// 20 for one rank, the result is 10. An entry of 0 is returned as 0 and does not fall back to the
// general threshold.
uint32_t ErrorsModel::ThresholdOf(uint8_t node, uint8_t channel, uint8_t rank) const {
  for (const RankThresholdModel &entry : rankThresholds) {
    if (entry.node == node && entry.channel == channel && entry.rank == rank) {
      return entry.threshold;
    }
  }
  return threshold;
}

// A null section pointer means the section is absent and yields the defaults, whereas a JSON null
// is not an object and throws. The reset comes first so that nothing from an earlier parse
// survives; after a throw, out may be partly filled.
void ParseErrors(const nlohmann::json *section, const std::string &pointer, ErrorsModel &out) {
  out = ErrorsModel{};
  if (section == nullptr) {
    return;
  }
  if (!section->is_object()) {
    throw PlatformFileError(pointer, "must be an object");
  }
  RejectUnknownKeys(
      *section, pointer,
      {"threshold", "signalEnabled", "engineRankMicroseconds", "engineStartAtBoot", "rankThresholds", "overflowHolds"});
  if (section->contains("threshold")) {
    out.threshold = (uint32_t)ReadUnsigned(section->at("threshold"), pointer + "/threshold", 0, kRankCounterMax - 1);
  }
  ReadFlag(*section, pointer, "signalEnabled", out.signalEnabled);
  ReadFlag(*section, pointer, "engineStartAtBoot", out.engineStartAtBoot);
  if (section->contains("engineRankMicroseconds")) {
    out.engineRankMicroseconds =
        ReadUnsigned(section->at("engineRankMicroseconds"), pointer + "/engineRankMicroseconds", 1, 1000000000);
  }
  if (section->contains("rankThresholds")) {
    const nlohmann::json &list = section->at("rankThresholds");
    if (!list.is_array()) {
      throw PlatformFileError(pointer + "/rankThresholds", "must be a list");
    }
    // The index becomes part of the pointer: a bad rank in the third entry is looked up under
    // "/rankThresholds/2/rank".
    for (size_t index = 0; index < list.size(); index++) {
      out.rankThresholds.push_back(
          ParseRankThreshold(list[index], pointer + "/rankThresholds/" + std::to_string(index)));
    }
  }
  if (section->contains("overflowHolds")) {
    const nlohmann::json &list = section->at("overflowHolds");
    if (!list.is_array()) {
      throw PlatformFileError(pointer + "/overflowHolds", "must be a list");
    }
    for (size_t index = 0; index < list.size(); index++) {
      out.overflowHolds.push_back(ParseOverflowHold(list[index], pointer + "/overflowHolds/" + std::to_string(index)));
    }
  }
}

nlohmann::json OverflowHoldJson(const OverflowHoldModel &hold) {
  return {{"node", hold.node}, {"channel", hold.channel}, {"rank", hold.rank}, {"writes", hold.writes}};
}

nlohmann::json DumpErrors(const ErrorsModel &model) {
  nlohmann::json out = nlohmann::json::object();
  out["threshold"] = model.threshold;
  out["signalEnabled"] = model.signalEnabled;
  out["engineRankMicroseconds"] = model.engineRankMicroseconds;
  out["engineStartAtBoot"] = model.engineStartAtBoot;
  nlohmann::json list = nlohmann::json::array();
  for (const RankThresholdModel &entry : model.rankThresholds) {
    list.push_back(
        {{"node", entry.node}, {"channel", entry.channel}, {"rank", entry.rank}, {"threshold", entry.threshold}});
  }
  out["rankThresholds"] = list;
  // An empty hold list is left out, while rankThresholds is written even when empty. ParseErrors
  // accepts both forms, since each list is optional there.
  if (!model.overflowHolds.empty()) {
    nlohmann::json holds = nlohmann::json::array();
    for (const OverflowHoldModel &hold : model.overflowHolds) holds.push_back(OverflowHoldJson(hold));
    out["overflowHolds"] = holds;
  }
  return out;
}

}  // namespace orvik::emu

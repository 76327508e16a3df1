#include "emulator/model/ErrorsModel.h"

#include <set>
#include <string>

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

// A number, or a string holding a decimal or 0x-prefixed hexadecimal number.
uint64_t ReadUnsigned(const nlohmann::json &Value, const std::string &Pointer, uint64_t Min,
                      uint64_t Max) {
  return ReadNumberIn(Value, Pointer, Min, Max);
}

void RejectUnknownKeys(const nlohmann::json &Object, const std::string &Pointer,
                       const std::set<std::string> &Known) {
  CheckKeys(Object, Pointer, std::vector<std::string>(Known.begin(), Known.end()));
}

const nlohmann::json &Required(const nlohmann::json &Object, const std::string &Pointer,
                               const char *Key) {
  if (!Object.contains(Key)) {
    throw PlatformFileError(Pointer, std::string("missing key \"") + Key + "\"");
  }
  return Object.at(Key);
}

void ReadFlag(const nlohmann::json &Object, const std::string &Pointer, const char *Key,
              bool &Out) {
  if (!Object.contains(Key)) {
    return;
  }
  const nlohmann::json &Value = Object.at(Key);
  if (!Value.is_boolean()) {
    throw PlatformFileError(Pointer + "/" + Key, "must be true or false");
  }
  Out = Value.get<bool>();
}

RankThresholdModel ParseRankThreshold(const nlohmann::json &Entry, const std::string &Pointer) {
  if (!Entry.is_object()) {
    throw PlatformFileError(Pointer, "must be an object");
  }
  RejectUnknownKeys(Entry, Pointer, {"node", "channel", "rank", "threshold"});
  RankThresholdModel Out;
  Out.node = (uint8_t)ReadUnsigned(Required(Entry, Pointer, "node"), Pointer + "/node", 0, 7);
  Out.channel =
      (uint8_t)ReadUnsigned(Required(Entry, Pointer, "channel"), Pointer + "/channel", 0, 3);
  Out.rank = (uint8_t)ReadUnsigned(Required(Entry, Pointer, "rank"), Pointer + "/rank", 0, 7);
  Out.threshold = (uint32_t)ReadUnsigned(Required(Entry, Pointer, "threshold"),
                                         Pointer + "/threshold", 0, kRankCounterMax - 1);
  return Out;
}

}  // namespace

uint32_t ErrorsModel::ThresholdOf(uint8_t Node, uint8_t Channel, uint8_t Rank) const {
  for (const RankThresholdModel &Entry : rankThresholds) {
    if (Entry.node == Node && Entry.channel == Channel && Entry.rank == Rank) {
      return Entry.threshold;
    }
  }
  return threshold;
}

void ParseErrors(const nlohmann::json *Section, const std::string &Pointer, ErrorsModel &Out) {
  Out = ErrorsModel{};
  if (Section == nullptr) {
    return;
  }
  if (!Section->is_object()) {
    throw PlatformFileError(Pointer, "must be an object");
  }
  RejectUnknownKeys(*Section, Pointer,
                    {"threshold", "signalEnabled", "engineRankMicroseconds", "engineStartAtBoot",
                     "rankThresholds"});
  if (Section->contains("threshold")) {
    Out.threshold = (uint32_t)ReadUnsigned(Section->at("threshold"), Pointer + "/threshold", 0,
                                           kRankCounterMax - 1);
  }
  ReadFlag(*Section, Pointer, "signalEnabled", Out.signalEnabled);
  ReadFlag(*Section, Pointer, "engineStartAtBoot", Out.engineStartAtBoot);
  if (Section->contains("engineRankMicroseconds")) {
    Out.engineRankMicroseconds = ReadUnsigned(Section->at("engineRankMicroseconds"),
                                              Pointer + "/engineRankMicroseconds", 1, 1000000000);
  }
  if (Section->contains("rankThresholds")) {
    const nlohmann::json &List = Section->at("rankThresholds");
    if (!List.is_array()) {
      throw PlatformFileError(Pointer + "/rankThresholds", "must be a list");
    }
    for (size_t Index = 0; Index < List.size(); Index++) {
      Out.rankThresholds.push_back(ParseRankThreshold(
          List[Index], Pointer + "/rankThresholds/" + std::to_string(Index)));
    }
  }
}

nlohmann::json DumpErrors(const ErrorsModel &Model) {
  nlohmann::json Out = nlohmann::json::object();
  Out["threshold"] = Model.threshold;
  Out["signalEnabled"] = Model.signalEnabled;
  Out["engineRankMicroseconds"] = Model.engineRankMicroseconds;
  Out["engineStartAtBoot"] = Model.engineStartAtBoot;
  nlohmann::json List = nlohmann::json::array();
  for (const RankThresholdModel &Entry : Model.rankThresholds) {
    List.push_back({{"node", Entry.node},
                    {"channel", Entry.channel},
                    {"rank", Entry.rank},
                    {"threshold", Entry.threshold}});
  }
  Out["rankThresholds"] = List;
  return Out;
}

}  // namespace orvik::emu

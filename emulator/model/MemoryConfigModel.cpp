#include "emulator/model/MemoryConfigModel.h"

#include <string>

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {
namespace {

constexpr uint32_t kSavedMemConfigSize = 136826;

// A number, or a string holding one in decimal or 0x-hex, within [Low, High].
uint64_t ReadNumber(const nlohmann::json &Value, const std::string &Pointer, uint64_t Low,
                    uint64_t High) {
  return ReadNumberIn(Value, Pointer, Low, High);
}

void CheckKeys(const nlohmann::json &Object, const std::string &Pointer,
               std::initializer_list<const char *> Allowed) {
  if (!Object.is_object()) throw PlatformFileError(Pointer, "must be an object");
  emu::CheckKeys(Object, Pointer, std::vector<std::string>(Allowed.begin(), Allowed.end()));
}

uint8_t Required(const nlohmann::json &Object, const std::string &Pointer, const char *Key, uint64_t High) {
  if (!Object.contains(Key)) throw PlatformFileError(Pointer, std::string("missing key \"") + Key + "\"");
  return static_cast<uint8_t>(ReadNumber(Object.at(Key), Pointer + "/" + Key, 0, High));
}

std::optional<uint8_t> Optional(const nlohmann::json &Object, const std::string &Pointer, const char *Key) {
  if (!Object.contains(Key)) return std::nullopt;
  return static_cast<uint8_t>(ReadNumber(Object.at(Key), Pointer + "/" + Key, 0, 255));
}

const nlohmann::json &ArrayAt(const nlohmann::json &Object, const std::string &Pointer) {
  if (!Object.is_array()) throw PlatformFileError(Pointer, "must be a list");
  return Object;
}

void Put(nlohmann::json &Object, const char *Key, const std::optional<uint8_t> &Value) {
  if (Value) Object[Key] = *Value;
}

}  // namespace

void ParseMemoryConfig(const nlohmann::json *Section, const std::string &Pointer, MemoryConfigModel &Out) {
  MemoryConfigModel Model;
  if (Section != nullptr) {
    CheckKeys(*Section, Pointer, {"present", "chunkSize", "ranks", "channels"});
    if (Section->contains("present")) {
      if (!Section->at("present").is_boolean()) throw PlatformFileError(Pointer + "/present", "must be true or false");
      Model.present = Section->at("present").get<bool>();
    }
    if (Section->contains("chunkSize")) {
      Model.chunkSize =
          static_cast<uint32_t>(ReadNumber(Section->at("chunkSize"), Pointer + "/chunkSize", 1, kSavedMemConfigSize));
    }
    if (Section->contains("ranks")) {
      const std::string ListPointer = Pointer + "/ranks";
      const nlohmann::json &List = ArrayAt(Section->at("ranks"), ListPointer);
      for (size_t Index = 0; Index < List.size(); Index++) {
        const std::string At = ListPointer + "/" + std::to_string(Index);
        const nlohmann::json &Item = List[Index];
        CheckKeys(Item, At, {"socket", "channel", "dimm", "rank", "tag", "tagIndex", "device", "disabled"});
        SavedRankOverride Rank;
        Rank.socket = Required(Item, At, "socket", 3);
        Rank.channel = Required(Item, At, "channel", 3);
        Rank.dimm = Required(Item, At, "dimm", 2);
        Rank.rank = Required(Item, At, "rank", 3);
        Rank.tag = Optional(Item, At, "tag");
        Rank.tagIndex = Optional(Item, At, "tagIndex");
        Rank.device = Optional(Item, At, "device");
        Rank.disabled = Optional(Item, At, "disabled");
        Model.ranks.push_back(Rank);
      }
    }
    if (Section->contains("channels")) {
      const std::string ListPointer = Pointer + "/channels";
      const nlohmann::json &List = ArrayAt(Section->at("channels"), ListPointer);
      for (size_t Index = 0; Index < List.size(); Index++) {
        const std::string At = ListPointer + "/" + std::to_string(Index);
        const nlohmann::json &Item = List[Index];
        CheckKeys(Item, At, {"socket", "channel", "tagMode", "tagged", "taggedDevice"});
        SavedChannelOverride Channel;
        Channel.socket = Required(Item, At, "socket", 3);
        Channel.channel = Required(Item, At, "channel", 3);
        Channel.tagMode = Optional(Item, At, "tagMode");
        Channel.tagged = Optional(Item, At, "tagged");
        Channel.taggedDevice = Optional(Item, At, "taggedDevice");
        Model.channels.push_back(Channel);
      }
    }
  }
  Out = std::move(Model);
}

nlohmann::json DumpMemoryConfig(const MemoryConfigModel &Model) {
  nlohmann::json Section = nlohmann::json::object();
  Section["present"] = Model.present;
  Section["chunkSize"] = Model.chunkSize;
  nlohmann::json Ranks = nlohmann::json::array();
  for (const SavedRankOverride &Rank : Model.ranks) {
    nlohmann::json Item = {{"socket", Rank.socket}, {"channel", Rank.channel}, {"dimm", Rank.dimm}, {"rank", Rank.rank}};
    Put(Item, "tag", Rank.tag);
    Put(Item, "tagIndex", Rank.tagIndex);
    Put(Item, "device", Rank.device);
    Put(Item, "disabled", Rank.disabled);
    Ranks.push_back(Item);
  }
  Section["ranks"] = Ranks;
  nlohmann::json Channels = nlohmann::json::array();
  for (const SavedChannelOverride &Channel : Model.channels) {
    nlohmann::json Item = {{"socket", Channel.socket}, {"channel", Channel.channel}};
    Put(Item, "tagMode", Channel.tagMode);
    Put(Item, "tagged", Channel.tagged);
    Put(Item, "taggedDevice", Channel.taggedDevice);
    Channels.push_back(Item);
  }
  Section["channels"] = Channels;
  return Section;
}

}  // namespace orvik::emu

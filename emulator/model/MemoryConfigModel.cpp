#include "emulator/model/MemoryConfigModel.h"

#include <string>

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {
namespace {

// Upper bound for chunkSize; the lower bound is 1, so a chunk size of zero is refused.
constexpr uint32_t kSavedMemConfigSize = 136826;

void CheckKeys(const nlohmann::json &object, const std::string &pointer, std::initializer_list<const char *> allowed) {
  if (!object.is_object()) throw PlatformFileError(pointer, "must be an object");
  // The emu:: prefix is needed: inside this unnamed namespace a plain call finds the overload
  // above, which takes an initializer_list and no vector.
  emu::CheckKeys(object, pointer, std::vector<std::string>(allowed.begin(), allowed.end()));
}

uint8_t Required(const nlohmann::json &object, const std::string &pointer, const char *key, uint64_t high) {
  if (!object.contains(key)) throw PlatformFileError(pointer, std::string("missing key \"") + key + "\"");
  return static_cast<uint8_t>(ReadNumberIn(object.at(key), pointer + "/" + key, 0, high));
}

std::optional<uint8_t> Optional(const nlohmann::json &object, const std::string &pointer, const char *key) {
  if (!object.contains(key)) return std::nullopt;
  return static_cast<uint8_t>(ReadNumberIn(object.at(key), pointer + "/" + key, 0, 255));
}

const nlohmann::json &ArrayAt(const nlohmann::json &object, const std::string &pointer) {
  if (!object.is_array()) throw PlatformFileError(pointer, "must be a list");
  return object;
}

// An unset value must be left out and not written as null, since Optional refuses null on the way
// back in.
void Put(nlohmann::json &object, const char *key, const std::optional<uint8_t> &value) {
  if (value) object[key] = *value;
}

}  // namespace

void ParseMemoryConfig(const nlohmann::json *section, const std::string &pointer, MemoryConfigModel &out) {
  MemoryConfigModel model;
  if (section != nullptr) {
    CheckKeys(*section, pointer, {"present", "chunkSize", "ranks", "channels"});
    if (section->contains("present")) {
      if (!section->at("present").is_boolean()) throw PlatformFileError(pointer + "/present", "must be true or false");
      model.present = section->at("present").get<bool>();
    }
    if (section->contains("chunkSize")) {
      model.chunkSize =
          static_cast<uint32_t>(ReadNumberIn(section->at("chunkSize"), pointer + "/chunkSize", 1, kSavedMemConfigSize));
    }
    if (section->contains("ranks")) {
      const std::string listPointer = pointer + "/ranks";
      const nlohmann::json &list = ArrayAt(section->at("ranks"), listPointer);
      for (size_t index = 0; index < list.size(); index++) {
        const std::string at = listPointer + "/" + std::to_string(index);
        const nlohmann::json &item = list[index];
        CheckKeys(item, at, {"socket", "channel", "dimm", "rank", "tag", "tagIndex", "device", "disabled"});
        SavedRankOverride rank;
        rank.socket = Required(item, at, "socket", 3);
        rank.channel = Required(item, at, "channel", 3);
        rank.dimm = Required(item, at, "dimm", 2);
        rank.rank = Required(item, at, "rank", 3);
        rank.tag = Optional(item, at, "tag");
        rank.tagIndex = Optional(item, at, "tagIndex");
        rank.device = Optional(item, at, "device");
        rank.disabled = Optional(item, at, "disabled");
        model.ranks.push_back(rank);
      }
    }
    if (section->contains("channels")) {
      const std::string listPointer = pointer + "/channels";
      const nlohmann::json &list = ArrayAt(section->at("channels"), listPointer);
      for (size_t index = 0; index < list.size(); index++) {
        const std::string at = listPointer + "/" + std::to_string(index);
        const nlohmann::json &item = list[index];
        CheckKeys(item, at, {"socket", "channel", "tagMode", "tagged", "taggedDevice"});
        SavedChannelOverride channel;
        channel.socket = Required(item, at, "socket", 3);
        channel.channel = Required(item, at, "channel", 3);
        channel.tagMode = Optional(item, at, "tagMode");
        channel.tagged = Optional(item, at, "tagged");
        channel.taggedDevice = Optional(item, at, "taggedDevice");
        model.channels.push_back(channel);
      }
    }
  }
  out = std::move(model);
}

nlohmann::json DumpMemoryConfig(const MemoryConfigModel &model) {
  nlohmann::json section = nlohmann::json::object();
  section["present"] = model.present;
  section["chunkSize"] = model.chunkSize;
  nlohmann::json ranks = nlohmann::json::array();
  for (const SavedRankOverride &rank : model.ranks) {
    // The JSON library turns a braced list of pairs that start with a string into an object, not
    // into an array of arrays.
    nlohmann::json item = {
        {"socket", rank.socket}, {"channel", rank.channel}, {"dimm", rank.dimm}, {"rank", rank.rank}};
    Put(item, "tag", rank.tag);
    Put(item, "tagIndex", rank.tagIndex);
    Put(item, "device", rank.device);
    Put(item, "disabled", rank.disabled);
    ranks.push_back(item);
  }
  section["ranks"] = ranks;
  nlohmann::json channels = nlohmann::json::array();
  for (const SavedChannelOverride &channel : model.channels) {
    nlohmann::json item = {{"socket", channel.socket}, {"channel", channel.channel}};
    Put(item, "tagMode", channel.tagMode);
    Put(item, "tagged", channel.tagged);
    Put(item, "taggedDevice", channel.taggedDevice);
    channels.push_back(item);
  }
  section["channels"] = channels;
  return section;
}

}  // namespace orvik::emu

#include "emulator/model/MailboxModel.h"

#include <limits>

#include "emulator/host/HexFormat.h"
#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

constexpr size_t kMaxEntries = 36;

// A number or a string holding one (decimal or 0x hex), at most Max.
uint64_t Number(const nlohmann::json &value, const std::string &pointer, uint64_t max) {
  return ReadNumber(value, pointer, max);
}

// Tells an absent key, which gives a null pointer, from a key holding JSON null, which gives a
// pointer and is then refused by the reader of that value.
const nlohmann::json *Member(const nlohmann::json &object, const char *key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The fallback is returned as it is, without a check against max. A value in the file that is out
// of range throws and does not fall back.
uint64_t OptionalNumber(const nlohmann::json &object, const char *key, const std::string &pointer, uint64_t max,
                        uint64_t fallback) {
  const nlohmann::json *value = Member(object, key);
  return value == nullptr ? fallback : Number(*value, pointer + "/" + key, max);
}

const nlohmann::json &Array(const nlohmann::json &object, const char *key, const std::string &pointer,
                            size_t maxItems) {
  const nlohmann::json &value = object.at(key);
  if (!value.is_array()) throw PlatformFileError(pointer + "/" + key, "must be a list");
  if (value.size() > maxItems) {
    throw PlatformFileError(pointer + "/" + key, "holds more than " + std::to_string(maxItems) + " items");
  }
  return value;
}

void RequireObject(const nlohmann::json &value, const std::string &pointer) {
  if (!value.is_object()) throw PlatformFileError(pointer, "must be an object");
}

// A value that is not a string compares unequal to all three names and ends in the same error.
SharedAreaInstall ParseInstall(const nlohmann::json &value, const std::string &pointer) {
  if (value == "boot") return SharedAreaInstall::Boot;
  if (value == "late") return SharedAreaInstall::Late;
  if (value == "none") return SharedAreaInstall::None;
  throw PlatformFileError(pointer, "must be \"boot\", \"late\" or \"none\"");
}

const char *InstallName(SharedAreaInstall install) {
  switch (install) {
    case SharedAreaInstall::Late: return "late";
    case SharedAreaInstall::None: return "none";
    default: return "boot";
  }
}

}  // namespace

// This is the highest valid index and not a count: four entries give 3. An empty list gives 0, the
// same as a single entry, and an explicit value wins even when it disagrees with the list. The
// test for empty is needed because 0 - 1 would wrap to 65535 after the cast.
uint16_t MailboxModel::EffectiveEntryCount() const {
  if (entryCountSet) return entryCount;
  return entries.empty() ? 0 : static_cast<uint16_t>(entries.size() - 1);
}

void ParseMailbox(const nlohmann::json *section, const std::string &pointer, MailboxModel &out) {
  // Resetting first drops an earlier load and puts the defaults in place, which the notifyIoBase
  // and counterRate reads below use as fallbacks. The model is filled directly, so an exception
  // leaves it partly read.
  out = MailboxModel{};
  if (section == nullptr) return;
  RequireObject(*section, pointer);
  CheckKeys(*section, pointer,
            {"install", "entryCount", "entries", "descriptors", "rates", "notifyIoBase", "counterRate", "counters"});
  if (const nlohmann::json *install = Member(*section, "install")) {
    out.install = ParseInstall(*install, pointer + "/install");
  }
  // The flag keeps an explicit 0 apart from a missing key, for which EffectiveEntryCount derives
  // the value from the list.
  if (Member(*section, "entryCount") != nullptr) {
    out.entryCountSet = true;
    out.entryCount = static_cast<uint16_t>(OptionalNumber(*section, "entryCount", pointer, 0xFFFF, 0));
  }
  if (Member(*section, "entries") != nullptr) {
    const auto &entries = Array(*section, "entries", pointer, kMaxEntries);
    for (size_t index = 0; index < entries.size(); index++) {
      const std::string item = pointer + "/entries/" + std::to_string(index);
      RequireObject(entries[index], item);
      CheckKeys(entries[index], item, {"node", "channel", "descriptor", "state"});
      MailboxEntryModel entry;
      entry.node = static_cast<uint8_t>(OptionalNumber(entries[index], "node", item, 0xFF, 0));
      entry.channel = static_cast<uint8_t>(OptionalNumber(entries[index], "channel", item, 0xFF, 0));
      // Without a descriptor key an entry refers to the descriptor at its own position: the third
      // entry gets 2.
      entry.descriptor = static_cast<uint16_t>(OptionalNumber(entries[index], "descriptor", item, 0xFFFF, index));
      entry.state = static_cast<uint8_t>(OptionalNumber(entries[index], "state", item, 0xFF, 0));
      out.entries.push_back(entry);
    }
  }
  if (Member(*section, "descriptors") != nullptr) {
    const auto &descriptors = Array(*section, "descriptors", pointer, kMaxEntries);
    for (size_t index = 0; index < descriptors.size(); index++) {
      const std::string item = pointer + "/descriptors/" + std::to_string(index);
      RequireObject(descriptors[index], item);
      CheckKeys(descriptors[index], item, {"valid", "address"});
      MailboxDescriptorModel descriptor;
      if (const nlohmann::json *valid = Member(descriptors[index], "valid")) {
        if (!valid->is_boolean()) throw PlatformFileError(item + "/valid", "must be true or false");
        descriptor.valid = valid->get<bool>();
      } else {
        // A listed descriptor is valid unless the file says otherwise, the opposite of the
        // struct's own default.
        descriptor.valid = true;
      }
      descriptor.address = OptionalNumber(descriptors[index], "address", item, std::numeric_limits<uint64_t>::max(), 0);
      out.descriptors.push_back(descriptor);
    }
  }
  if (Member(*section, "rates") != nullptr) {
    const auto &rates = Array(*section, "rates", pointer, kMaxEntries);
    for (size_t index = 0; index < rates.size(); index++) {
      out.rates.push_back(
          static_cast<uint32_t>(Number(rates[index], pointer + "/rates/" + std::to_string(index), 0xFFFFFFFFu)));
    }
  }
  out.notifyIoBase =
      static_cast<uint32_t>(OptionalNumber(*section, "notifyIoBase", pointer, 0xFFFFFFFFu, out.notifyIoBase));
  // Has to be read before the counters, since one without a rate takes this value: with
  // counterRate 1000 a bare {} becomes node 0, channel 0, rate 1000.
  out.counterRate = OptionalNumber(*section, "counterRate", pointer, 0xFFFFFFFFu, out.counterRate);
  if (Member(*section, "counters") != nullptr) {
    const auto &counters = Array(*section, "counters", pointer, 32);
    for (size_t index = 0; index < counters.size(); index++) {
      const std::string item = pointer + "/counters/" + std::to_string(index);
      RequireObject(counters[index], item);
      CheckKeys(counters[index], item, {"node", "channel", "rate", "start"});
      ChannelCounterModel counter;
      // Nodes 0..7 and channels 0..3 make 32 combinations, which is also the limit of the list.
      counter.node = static_cast<uint8_t>(OptionalNumber(counters[index], "node", item, 7, 0));
      counter.channel = static_cast<uint8_t>(OptionalNumber(counters[index], "channel", item, 3, 0));
      counter.rate = OptionalNumber(counters[index], "rate", item, 0xFFFFFFFFu, out.counterRate);
      counter.start = static_cast<uint32_t>(OptionalNumber(counters[index], "start", item, 0xFFFFFFFFu, 0));
      out.counters.push_back(counter);
    }
  }
}

nlohmann::json DumpMailbox(const MailboxModel &model) {
  nlohmann::json section = nlohmann::json::object();
  section["install"] = InstallName(model.install);
  if (model.entryCountSet) section["entryCount"] = model.entryCount;
  nlohmann::json entries = nlohmann::json::array();
  for (const auto &entry : model.entries) {
    entries.push_back(
        {{"node", entry.node}, {"channel", entry.channel}, {"descriptor", entry.descriptor}, {"state", entry.state}});
  }
  section["entries"] = entries;
  nlohmann::json descriptors = nlohmann::json::array();
  for (const auto &descriptor : model.descriptors) {
    descriptors.push_back({{"valid", descriptor.valid}, {"address", HexString(descriptor.address, 1)}});
  }
  section["descriptors"] = descriptors;
  section["rates"] = model.rates;
  section["notifyIoBase"] = HexString(model.notifyIoBase, 1);
  section["counterRate"] = model.counterRate;
  nlohmann::json counters = nlohmann::json::array();
  for (const auto &counter : model.counters) {
    counters.push_back({{"node", counter.node},
                        {"channel", counter.channel},
                        {"rate", counter.rate},
                        {"start", HexString(counter.start, 1)}});
  }
  section["counters"] = counters;
  return section;
}

}  // namespace orvik::emu

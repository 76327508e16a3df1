#include "emulator/model/MailboxModel.h"

#include <cstdio>
#include <limits>

#include "emulator/model/PlatformFile.h"

namespace orvik::emu {

namespace {

constexpr size_t kMaxEntries = 36;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// A number or a string holding one (decimal or 0x hex), at most Max.
uint64_t Number(const nlohmann::json &Value, const std::string &Pointer, uint64_t Max) {
  return ReadNumber(Value, Pointer, Max);
}

const nlohmann::json *Member(const nlohmann::json &Object, const char *Key) {
  auto It = Object.find(Key);
  return It == Object.end() ? nullptr : &*It;
}

uint64_t OptionalNumber(const nlohmann::json &Object, const char *Key, const std::string &Pointer,
                        uint64_t Max, uint64_t Default) {
  const nlohmann::json *Value = Member(Object, Key);
  return Value == nullptr ? Default : Number(*Value, Pointer + "/" + Key, Max);
}

const nlohmann::json &Array(const nlohmann::json &Object, const char *Key, const std::string &Pointer,
                            size_t MaxItems) {
  const nlohmann::json &Value = Object.at(Key);
  if (!Value.is_array()) throw PlatformFileError(Pointer + "/" + Key, "must be a list");
  if (Value.size() > MaxItems) {
    throw PlatformFileError(Pointer + "/" + Key, "holds more than " + std::to_string(MaxItems) + " items");
  }
  return Value;
}

void RequireObject(const nlohmann::json &Value, const std::string &Pointer) {
  if (!Value.is_object()) throw PlatformFileError(Pointer, "must be an object");
}

SharedAreaInstall ParseInstall(const nlohmann::json &Value, const std::string &Pointer) {
  if (Value == "boot") return SharedAreaInstall::Boot;
  if (Value == "late") return SharedAreaInstall::Late;
  if (Value == "none") return SharedAreaInstall::None;
  throw PlatformFileError(Pointer, "must be \"boot\", \"late\" or \"none\"");
}

const char *InstallName(SharedAreaInstall Install) {
  switch (Install) {
    case SharedAreaInstall::Late: return "late";
    case SharedAreaInstall::None: return "none";
    default: return "boot";
  }
}

}  // namespace

uint16_t MailboxModel::EffectiveEntryCount() const {
  if (entryCountSet) return entryCount;
  return entries.empty() ? 0 : static_cast<uint16_t>(entries.size() - 1);
}

void ParseMailbox(const nlohmann::json *Section, const std::string &Pointer, MailboxModel &Out) {
  Out = MailboxModel{};
  if (Section == nullptr) return;
  RequireObject(*Section, Pointer);
  CheckKeys(*Section, Pointer,
            {"install", "entryCount", "entries", "descriptors", "rates", "notifyIoBase", "counterRate", "counters"});
  if (const nlohmann::json *Install = Member(*Section, "install")) {
    Out.install = ParseInstall(*Install, Pointer + "/install");
  }
  if (Member(*Section, "entryCount") != nullptr) {
    Out.entryCountSet = true;
    Out.entryCount = static_cast<uint16_t>(OptionalNumber(*Section, "entryCount", Pointer, 0xFFFF, 0));
  }
  if (Member(*Section, "entries") != nullptr) {
    const auto &Entries = Array(*Section, "entries", Pointer, kMaxEntries);
    for (size_t Index = 0; Index < Entries.size(); Index++) {
      const std::string Item = Pointer + "/entries/" + std::to_string(Index);
      RequireObject(Entries[Index], Item);
      CheckKeys(Entries[Index], Item, {"node", "channel", "descriptor", "state"});
      MailboxEntryModel Entry;
      Entry.node = static_cast<uint8_t>(OptionalNumber(Entries[Index], "node", Item, 0xFF, 0));
      Entry.channel = static_cast<uint8_t>(OptionalNumber(Entries[Index], "channel", Item, 0xFF, 0));
      Entry.descriptor =
          static_cast<uint16_t>(OptionalNumber(Entries[Index], "descriptor", Item, 0xFFFF, Index));
      Entry.state = static_cast<uint8_t>(OptionalNumber(Entries[Index], "state", Item, 0xFF, 0));
      Out.entries.push_back(Entry);
    }
  }
  if (Member(*Section, "descriptors") != nullptr) {
    const auto &Descriptors = Array(*Section, "descriptors", Pointer, kMaxEntries);
    for (size_t Index = 0; Index < Descriptors.size(); Index++) {
      const std::string Item = Pointer + "/descriptors/" + std::to_string(Index);
      RequireObject(Descriptors[Index], Item);
      CheckKeys(Descriptors[Index], Item, {"valid", "address"});
      MailboxDescriptorModel Descriptor;
      if (const nlohmann::json *Valid = Member(Descriptors[Index], "valid")) {
        if (!Valid->is_boolean()) throw PlatformFileError(Item + "/valid", "must be true or false");
        Descriptor.valid = Valid->get<bool>();
      } else {
        Descriptor.valid = true;
      }
      Descriptor.address = OptionalNumber(Descriptors[Index], "address", Item,
                                          std::numeric_limits<uint64_t>::max(), 0);
      Out.descriptors.push_back(Descriptor);
    }
  }
  if (Member(*Section, "rates") != nullptr) {
    const auto &Rates = Array(*Section, "rates", Pointer, kMaxEntries);
    for (size_t Index = 0; Index < Rates.size(); Index++) {
      Out.rates.push_back(static_cast<uint32_t>(
          Number(Rates[Index], Pointer + "/rates/" + std::to_string(Index), 0xFFFFFFFFu)));
    }
  }
  Out.notifyIoBase =
      static_cast<uint32_t>(OptionalNumber(*Section, "notifyIoBase", Pointer, 0xFFFFFFFFu, Out.notifyIoBase));
  Out.counterRate = OptionalNumber(*Section, "counterRate", Pointer, 0xFFFFFFFFu, Out.counterRate);
  if (Member(*Section, "counters") != nullptr) {
    const auto &Counters = Array(*Section, "counters", Pointer, 32);
    for (size_t Index = 0; Index < Counters.size(); Index++) {
      const std::string Item = Pointer + "/counters/" + std::to_string(Index);
      RequireObject(Counters[Index], Item);
      CheckKeys(Counters[Index], Item, {"node", "channel", "rate", "start"});
      ChannelCounterModel Counter;
      Counter.node = static_cast<uint8_t>(OptionalNumber(Counters[Index], "node", Item, 7, 0));
      Counter.channel = static_cast<uint8_t>(OptionalNumber(Counters[Index], "channel", Item, 3, 0));
      Counter.rate = OptionalNumber(Counters[Index], "rate", Item, 0xFFFFFFFFu, Out.counterRate);
      Counter.start = static_cast<uint32_t>(OptionalNumber(Counters[Index], "start", Item, 0xFFFFFFFFu, 0));
      Out.counters.push_back(Counter);
    }
  }
}

nlohmann::json DumpMailbox(const MailboxModel &Model) {
  nlohmann::json Section = nlohmann::json::object();
  Section["install"] = InstallName(Model.install);
  if (Model.entryCountSet) Section["entryCount"] = Model.entryCount;
  nlohmann::json Entries = nlohmann::json::array();
  for (const auto &Entry : Model.entries) {
    Entries.push_back({{"node", Entry.node},
                       {"channel", Entry.channel},
                       {"descriptor", Entry.descriptor},
                       {"state", Entry.state}});
  }
  Section["entries"] = Entries;
  nlohmann::json Descriptors = nlohmann::json::array();
  for (const auto &Descriptor : Model.descriptors) {
    Descriptors.push_back({{"valid", Descriptor.valid}, {"address", Hex(Descriptor.address)}});
  }
  Section["descriptors"] = Descriptors;
  Section["rates"] = Model.rates;
  Section["notifyIoBase"] = Hex(Model.notifyIoBase);
  Section["counterRate"] = Model.counterRate;
  nlohmann::json Counters = nlohmann::json::array();
  for (const auto &Counter : Model.counters) {
    Counters.push_back({{"node", Counter.node},
                        {"channel", Counter.channel},
                        {"rate", Counter.rate},
                        {"start", Hex(Counter.start)}});
  }
  Section["counters"] = Counters;
  return Section;
}

}  // namespace orvik::emu

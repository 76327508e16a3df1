#include "tools/batch/TranslateSummary.h"

#include <algorithm>
#include <vector>

#include "emulator/EfiStatusName.h"

namespace orvik::tool::batch {

namespace {

// One summary line: a location down to some level and its count.
struct Count {
  DimmLocation where;
  uint64_t count = 0;
};

enum class Level { Socket, Controller, Channel, Dimm, Rank };

struct LevelInfo {
  Level level;
  const char *jsonKey;  // the summary's list
  const char *title;    // text heading
  const char *csvName;
};
constexpr LevelInfo kLevels[] = {
    {Level::Socket, "sockets", "by socket", "socket"},
    {Level::Controller, "controllers", "by controller", "controller"},
    {Level::Channel, "channels", "by channel", "channel"},
    {Level::Dimm, "dimms", "by DIMM", "dimm"},
    {Level::Rank, "ranks", "by rank", "rank"},
};

// The location cut to a level: fields below it are 0xFF.
DimmLocation Cut(DimmLocation W, Level L) {
  if (L < Level::Rank) W.rank = 0xFF;
  if (L < Level::Dimm) W.dimm = 0xFF;
  if (L < Level::Channel) W.channel = 0xFF;
  if (L < Level::Controller) W.mc = 0xFF;
  return W;
}

uint64_t Key(const DimmLocation &W) {
  return (uint64_t(W.socket) << 32) | (uint64_t(W.mc) << 24) | (uint64_t(W.channel) << 16) | (uint64_t(W.dimm) << 8) |
         W.rank;
}

void Append(OutputBuffer &Out, std::string_view Text) { Out.Append(Text); }

void LocationWords(OutputBuffer &Out, const DimmLocation &W, Level L) {
  const struct {
    Level level;
    const char *word;
    UINT8 value;
  } parts[] = {{Level::Socket, "socket ", W.socket},
               {Level::Controller, " mc ", W.mc},
               {Level::Channel, " channel ", W.channel},
               {Level::Dimm, " dimm ", W.dimm},
               {Level::Rank, " rank ", W.rank}};
  for (const auto &p : parts) {
    if (p.level > L) break;
    Append(Out, p.word);
    AppendUnsigned(Out, p.value);
  }
}

void LocationJson(OutputBuffer &Out, const DimmLocation &W, Level L) {
  const struct {
    Level level;
    const char *key;
    UINT8 value;
  } parts[] = {{Level::Socket, "{\"socket\":", W.socket},
               {Level::Controller, ",\"mc\":", W.mc},
               {Level::Channel, ",\"channel\":", W.channel},
               {Level::Dimm, ",\"dimm\":", W.dimm},
               {Level::Rank, ",\"rank\":", W.rank}};
  for (const auto &p : parts) {
    if (p.level > L) break;
    Append(Out, p.key);
    AppendUnsigned(Out, p.value);
  }
}

void LocationCsv(OutputBuffer &Out, const DimmLocation &W, Level L) {
  const UINT8 values[] = {W.socket, W.mc, W.channel, W.dimm, W.rank};
  for (size_t i = 0; i < 5; i++) {
    if (i <= size_t(L)) AppendUnsigned(Out, values[i]);
    Append(Out, ",");
  }
}

}  // namespace

void TranslateSummary::Add(const TranslateRecord &R) {
  records_++;
  if (!R.readable) {
    unreadable_++;
    return;
  }
  if (EFI_ERROR(R.status)) {
    failed_++;
    failures_[emu::EfiStatusName(R.status)]++;
    return;
  }
  translated_++;
  if (R.warning != nullptr) notMemory_++;
  const DimmLocation &w = R.where;
  if (w.socket >= kSockets || w.mc >= kMcs || w.channel >= RAS_CHANNELS_PER_NODE || w.dimm >= RAS_DIMMS_PER_CHANNEL ||
      w.rank >= kRanks) {
    elsewhere_++;
    return;
  }
  ranks_[(((size_t(w.socket) * kMcs + w.mc) * RAS_CHANNELS_PER_NODE + w.channel) * RAS_DIMMS_PER_CHANNEL + w.dimm) * kRanks +
         w.rank]++;
}

void TranslateSummary::Write(OutputBuffer &Out, Format F, const AddressTranslator &Translator) const {
  // Each level's counts, largest first, ties in location order.
  std::vector<Count> levels[5];
  for (const LevelInfo &info : kLevels) {
    std::map<uint64_t, Count> merged;
    for (size_t i = 0; i < ranks_.size(); i++) {
      if (ranks_[i] == 0) continue;
      size_t k = i;
      DimmLocation w;
      w.rank = UINT8(k % kRanks), k /= kRanks;
      w.dimm = UINT8(k % RAS_DIMMS_PER_CHANNEL), k /= RAS_DIMMS_PER_CHANNEL;
      w.channel = UINT8(k % RAS_CHANNELS_PER_NODE), k /= RAS_CHANNELS_PER_NODE;
      w.mc = UINT8(k % kMcs), w.socket = UINT8(k / kMcs);
      w = Cut(w, info.level);
      Count &c = merged[Key(w)];
      c.where = w;
      c.count += ranks_[i];
    }
    std::vector<Count> &list = levels[size_t(info.level)];
    for (auto &[key, c] : merged) list.push_back(c);
    std::stable_sort(list.begin(), list.end(), [](const Count &a, const Count &b) { return a.count > b.count; });
  }
  const auto labelOf = [&](const Count &C, Level L) -> const std::string * {
    return L >= Level::Dimm ? Translator.Label(C.where) : nullptr;
  };

  if (F == Format::Jsonl) {
    Append(Out, "{\"summary\":{\"records\":");
    AppendUnsigned(Out, records_);
    Append(Out, ",\"translated\":");
    AppendUnsigned(Out, translated_);
    Append(Out, ",\"notMemory\":");
    AppendUnsigned(Out, notMemory_);
    Append(Out, ",\"failed\":");
    AppendUnsigned(Out, failed_);
    Append(Out, ",\"notAnAddress\":");
    AppendUnsigned(Out, unreadable_);
    Append(Out, ",\"failures\":[");
    bool first = true;
    for (auto &[status, count] : failures_) {
      Append(Out, first ? "{\"status\":" : ",{\"status\":");
      AppendJsonString(Out, status);
      Append(Out, ",\"count\":");
      AppendUnsigned(Out, count);
      Append(Out, "}");
      first = false;
    }
    Append(Out, "]");
    for (const LevelInfo &info : kLevels) {
      Append(Out, ",\"");
      Append(Out, info.jsonKey);
      Append(Out, "\":[");
      first = true;
      for (const Count &c : levels[size_t(info.level)]) {
        if (!first) Append(Out, ",");
        first = false;
        LocationJson(Out, c.where, info.level);
        if (const std::string *label = labelOf(c, info.level)) {
          Append(Out, ",\"label\":");
          AppendJsonString(Out, *label);
        }
        Append(Out, ",\"count\":");
        AppendUnsigned(Out, c.count);
        Append(Out, "}");
      }
      Append(Out, "]");
    }
    Append(Out, "}}\n");
    return;
  }

  if (F == Format::Csv) {
    Append(Out, "summary,socket,mc,channel,dimm,rank,label,count\n");
    const std::pair<const char *, uint64_t> totals[] = {{"records", records_},
                                                        {"translated", translated_},
                                                        {"not memory", notMemory_},
                                                        {"failed", failed_},
                                                        {"not an address", unreadable_}};
    for (auto &[name, count] : totals) {
      Append(Out, name);
      Append(Out, ",,,,,,,");
      AppendUnsigned(Out, count);
      Append(Out, "\n");
    }
    for (const LevelInfo &info : kLevels) {
      for (const Count &c : levels[size_t(info.level)]) {
        Append(Out, info.csvName);
        Append(Out, ",");
        LocationCsv(Out, c.where, info.level);
        const std::string *label = labelOf(c, info.level);
        AppendCsvField(Out, label == nullptr ? std::string_view() : std::string_view(*label));
        Append(Out, ",");
        AppendUnsigned(Out, c.count);
        Append(Out, "\n");
      }
    }
    return;
  }

  Append(Out, "summary: ");
  AppendUnsigned(Out, records_);
  Append(Out, " records: ");
  AppendUnsigned(Out, translated_);
  Append(Out, " translated (");
  AppendUnsigned(Out, notMemory_);
  Append(Out, " not memory), ");
  AppendUnsigned(Out, failed_);
  Append(Out, " failed, ");
  AppendUnsigned(Out, unreadable_);
  Append(Out, " not an address\n");
  for (auto &[status, count] : failures_) {
    Append(Out, "  failed with ");
    Append(Out, status);
    Append(Out, ": ");
    AppendUnsigned(Out, count);
    Append(Out, "\n");
  }
  for (const LevelInfo &info : kLevels) {
    const std::vector<Count> &list = levels[size_t(info.level)];
    if (list.empty()) continue;
    Append(Out, "  ");
    Append(Out, info.title);
    Append(Out, ":\n");
    for (const Count &c : list) {
      std::string count = std::to_string(c.count);
      Append(Out, std::string(count.size() < 10 ? 10 - count.size() : 0, ' '));
      Append(Out, count);
      Append(Out, "  ");
      LocationWords(Out, c.where, info.level);
      if (const std::string *label = labelOf(c, info.level)) {
        Append(Out, "  ");
        Append(Out, *label);
      }
      Append(Out, "\n");
    }
  }
  if (elsewhere_ != 0) {
    Append(Out, "  translated to a location outside the platform's bounds: ");
    AppendUnsigned(Out, elsewhere_);
    Append(Out, "\n");
  }
}

}  // namespace orvik::tool::batch

#include "tools/batch/TranslateSummary.h"

#include <algorithm>
#include <vector>

#include "emulator/host/EfiStatusName.h"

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
// The order here is the order of the printed lists; Write() finds the counts by the level's value,
// not by its place in this table. A new level also needs room in Write()'s levels array and in the
// three Location functions.
constexpr LevelInfo kLevels[] = {
    {Level::Socket, "sockets", "by socket", "socket"},
    {Level::Controller, "controllers", "by controller", "controller"},
    {Level::Channel, "channels", "by channel", "channel"},
    {Level::Dimm, "dimms", "by DIMM", "dimm"},
    {Level::Rank, "ranks", "by rank", "rank"},
};

// The location cut to a level: fields below it are 0xFF.
DimmLocation Cut(DimmLocation w, Level l) {
  if (l < Level::Rank) w.rank = 0xFF;
  if (l < Level::Dimm) w.dimm = 0xFF;
  if (l < Level::Channel) w.channel = 0xFF;
  if (l < Level::Controller) w.mc = 0xFF;
  return w;
}

// The place as one number, which orders places socket first.
uint64_t PlaceNumber(const DimmLocation &w) {
  return (uint64_t(w.socket) << 32) | (uint64_t(w.mc) << 24) | (uint64_t(w.channel) << 16) | (uint64_t(w.dimm) << 8) |
         w.rank;
}

void Append(OutputBuffer &out, std::string_view text) { out.Append(text); }

void LocationWords(OutputBuffer &out, const DimmLocation &w, Level l) {
  const struct {
    Level level;
    const char *word;
    UINT8 value;
  } parts[] = {{Level::Socket, "socket ", w.socket},
               {Level::Controller, " mc ", w.mc},
               {Level::Channel, " channel ", w.channel},
               {Level::Dimm, " dimm ", w.dimm},
               {Level::Rank, " rank ", w.rank}};
  for (const auto &p : parts) {
    if (p.level > l) break;
    Append(out, p.word);
    AppendUnsigned(out, p.value);
  }
}

void LocationJson(OutputBuffer &out, const DimmLocation &w, Level l) {
  const struct {
    Level level;
    const char *key;
    UINT8 value;
  } parts[] = {{Level::Socket, "{\"socket\":", w.socket},
               {Level::Controller, ",\"mc\":", w.mc},
               {Level::Channel, ",\"channel\":", w.channel},
               {Level::Dimm, ",\"dimm\":", w.dimm},
               {Level::Rank, ",\"rank\":", w.rank}};
  for (const auto &p : parts) {
    // The parts stand in Level order, so the first one narrower than l ends the list. The JSON
    // object is left open: the caller adds the label and count and closes it.
    if (p.level > l) break;
    Append(out, p.key);
    AppendUnsigned(out, p.value);
  }
}

void LocationCsv(OutputBuffer &out, const DimmLocation &w, Level l) {
  const UINT8 values[] = {w.socket, w.mc, w.channel, w.dimm, w.rank};
  for (size_t i = 0; i < 5; i++) {
    // A column below the level stays empty but keeps its comma, so the label that follows is
    // always in the same column. Socket 0, mc 1, channel 2 at channel level gives "0,1,2,,,".
    if (i <= size_t(l)) AppendUnsigned(out, values[i]);
    Append(out, ",");
  }
}

}  // namespace

void TranslateSummary::Add(const TranslateRecord &r) {
  records_++;
  if (!r.readable) {
    unreadable_++;
    return;
  }
  if (EFI_ERROR(r.result.status)) {
    failed_++;
    failures_[emu::EfiStatusName(r.result.status)]++;
    return;
  }
  translated_++;
  if (!r.result.warning.empty()) notMemory_++;
  const DimmLocation &w = r.result.location;
  if (w.socket >= kSockets || w.mc >= kMcs || w.channel >= RAS_CHANNELS_PER_NODE || w.dimm >= RAS_DIMMS_PER_CHANNEL ||
      w.rank >= kRanks) {
    elsewhere_++;
    return;
  }
  ranks_[(((size_t(w.socket) * kMcs + w.mc) * RAS_CHANNELS_PER_NODE + w.channel) * RAS_DIMMS_PER_CHANNEL + w.dimm) *
             kRanks +
         w.rank]++;
}

void TranslateSummary::Write(OutputBuffer &out, Format f, const AddressTranslator &translator) const {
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
      Count &c = merged[PlaceNumber(w)];
      c.where = w;
      c.count += ranks_[i];
    }
    std::vector<Count> &list = levels[size_t(info.level)];
    for (auto &[key, c] : merged) list.push_back(c);
    std::stable_sort(list.begin(), list.end(), [](const Count &a, const Count &b) { return a.count > b.count; });
  }
  const auto labelOf = [&](const Count &c, Level l) -> const std::string * {
    if (l < Level::Dimm) return nullptr;
    const std::string &label = translator.Facts().Label(c.where);
    return label.empty() ? nullptr : &label;
  };

  if (f == Format::Jsonl) {
    Append(out, "{\"summary\":{\"records\":");
    AppendUnsigned(out, records_);
    Append(out, ",\"translated\":");
    AppendUnsigned(out, translated_);
    Append(out, ",\"notMemory\":");
    AppendUnsigned(out, notMemory_);
    Append(out, ",\"failed\":");
    AppendUnsigned(out, failed_);
    Append(out, ",\"notAnAddress\":");
    AppendUnsigned(out, unreadable_);
    Append(out, ",\"failures\":[");
    bool first = true;
    for (auto &[status, count] : failures_) {
      Append(out, first ? "{\"status\":" : ",{\"status\":");
      AppendJsonString(out, status);
      Append(out, ",\"count\":");
      AppendUnsigned(out, count);
      Append(out, "}");
      first = false;
    }
    Append(out, "]");
    for (const LevelInfo &info : kLevels) {
      Append(out, ",\"");
      Append(out, info.jsonKey);
      Append(out, "\":[");
      first = true;
      for (const Count &c : levels[size_t(info.level)]) {
        if (!first) Append(out, ",");
        first = false;
        LocationJson(out, c.where, info.level);
        if (const std::string *label = labelOf(c, info.level)) {
          Append(out, ",\"label\":");
          AppendJsonString(out, *label);
        }
        Append(out, ",\"count\":");
        AppendUnsigned(out, c.count);
        Append(out, "}");
      }
      Append(out, "]");
    }
    Append(out, "}}\n");
    return;
  }

  if (f == Format::Csv) {
    Append(out, "summary,socket,mc,channel,dimm,rank,label,count\n");
    const std::pair<const char *, uint64_t> totals[] = {{"records", records_},
                                                        {"translated", translated_},
                                                        {"not memory", notMemory_},
                                                        {"failed", failed_},
                                                        {"not an address", unreadable_}};
    for (auto &[name, count] : totals) {
      Append(out, name);
      Append(out, ",,,,,,,");
      AppendUnsigned(out, count);
      Append(out, "\n");
    }
    for (const LevelInfo &info : kLevels) {
      for (const Count &c : levels[size_t(info.level)]) {
        Append(out, info.csvName);
        Append(out, ",");
        LocationCsv(out, c.where, info.level);
        const std::string *label = labelOf(c, info.level);
        AppendCsvField(out, label == nullptr ? std::string_view() : std::string_view(*label));
        Append(out, ",");
        AppendUnsigned(out, c.count);
        Append(out, "\n");
      }
    }
    return;
  }

  Append(out, "summary: ");
  AppendUnsigned(out, records_);
  Append(out, " records: ");
  AppendUnsigned(out, translated_);
  Append(out, " translated (");
  AppendUnsigned(out, notMemory_);
  Append(out, " not memory), ");
  AppendUnsigned(out, failed_);
  Append(out, " failed, ");
  AppendUnsigned(out, unreadable_);
  Append(out, " not an address\n");
  for (auto &[status, count] : failures_) {
    Append(out, "  failed with ");
    Append(out, status);
    Append(out, ": ");
    AppendUnsigned(out, count);
    Append(out, "\n");
  }
  for (const LevelInfo &info : kLevels) {
    const std::vector<Count> &list = levels[size_t(info.level)];
    if (list.empty()) continue;
    Append(out, "  ");
    Append(out, info.title);
    Append(out, ":\n");
    for (const Count &c : list) {
      std::string count = std::to_string(c.count);
      Append(out, std::string(count.size() < 10 ? 10 - count.size() : 0, ' '));
      Append(out, count);
      Append(out, "  ");
      LocationWords(out, c.where, info.level);
      if (const std::string *label = labelOf(c, info.level)) {
        Append(out, "  ");
        Append(out, *label);
      }
      Append(out, "\n");
    }
  }
  if (elsewhere_ != 0) {
    Append(out, "  translated to a location outside the platform's bounds: ");
    AppendUnsigned(out, elsewhere_);
    Append(out, "\n");
  }
}

}  // namespace orvik::tool::batch

#include "tools/batch/LocationInput.h"

#include <nlohmann/json.hpp>

#include "emulator/host/NumberParse.h"

namespace orvik::tool::batch {

namespace {

// The record's keys, in the order their values are kept.
enum Slot { kSocket, kMc, kChannel, kDimm, kRank, kRow, kColumn, kBank, kBankGroup, kChipId, kAddress, kFieldCount };
constexpr std::string_view kNames[kFieldCount] = {"socket", "mc",   "channel",   "dimm",   "rank",   "row",
                                                  "column", "bank", "bankGroup", "chipId", "address"};
constexpr uint64_t kMax[kFieldCount] = {0xFF,        0xFF, 0xFF, 0xFF, 0xFF,      0xFFFFFFFFu,
                                        0xFFFFFFFFu, 0xFF, 0xFF, 0xFF, UINT64_MAX};
// bankGroup and chipId too: a default would be wrong for DDR4 or for the other DIMMs.
constexpr bool kRequired[kFieldCount] = {true, true, true, true, true, true, true, true, true, true, false};

std::string Quoted(int f) { return "\"" + std::string(kNames[f]) + "\""; }

int FieldOfName(std::string_view name) {
  for (int i = 0; i < kFieldCount; i++) {
    if (name == kNames[i]) return i;
  }
  return -1;
}

// The values found so far and the first problem.
struct Values {
  uint64_t value[kFieldCount] = {};
  bool seen[kFieldCount] = {};
  std::string error;
  bool summary = false;

  void Set(int f, uint64_t v) {
    if (v > kMax[f]) {
      Fail(Quoted(f) + " " + std::to_string(v) + " is out of range (0.." + std::to_string(kMax[f]) + ")");
      return;
    }
    value[f] = v;
    seen[f] = true;
  }
  void SetText(int f, std::string_view text) {
    emu::ParsedNumber parsed = emu::ParseUnsigned(text);
    if (!parsed.ok) {
      Fail(Quoted(f) + ": " + emu::NumberRefusal(text, parsed));
      return;
    }
    Set(f, parsed.value);
  }
  void Fail(std::string why) {
    if (error.empty()) error = std::move(why);
  }
  // Moves the values into R; false (R.error set) when one is missing or wrong.
  void Into(ReverseRecord &r) {
    if (seen[kAddress]) {
      r.hasInput = true;
      r.input = value[kAddress];
    }
    for (int f = 0; f < kFieldCount && error.empty(); f++) {
      if (kRequired[f] && !seen[f])
        Fail("no " + Quoted(f) + (f == kBankGroup || f == kChipId ? " (255 where the DIMM is not DDR4)" : ""));
    }
    if (!error.empty()) {
      r.error = error;
      return;
    }
    DimmLocation &w = r.result.location;
    w.socket = UINT8(value[kSocket]), w.mc = UINT8(value[kMc]), w.channel = UINT8(value[kChannel]);
    w.dimm = UINT8(value[kDimm]), w.rank = UINT8(value[kRank]);
    w.row = UINT32(value[kRow]), w.column = UINT32(value[kColumn]), w.bank = UINT8(value[kBank]);
    w.bankGroup = UINT8(value[kBankGroup]), w.chipId = UINT8(value[kChipId]);
    r.readable = true;
  }
};

// Reads the top-level keys of one JSON object without building it.
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecordSax(Values &v) : v_(v) {}
  bool null() override { return Other(); }
  bool boolean(bool) override { return Other(); }
  bool number_integer(number_integer_t n) override {
    // The parser reports whole numbers without a sign through number_unsigned, so only signed ones
    // arrive here.
    if (Top() && field_ >= 0) v_.Fail(Quoted(field_) + " " + std::to_string(n) + " is negative");
    return true;
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (Top() && field_ >= 0) v_.Set(field_, n);
    return true;
  }
  bool number_float(number_float_t, const string_t &text) override {
    if (Top() && field_ >= 0) v_.Fail(Quoted(field_) + " " + text + " is not a whole number");
    return true;
  }
  bool string(string_t &s) override {
    if (Top() && field_ >= 0) v_.SetText(field_, s);
    if (Top() && key_ == "status" && s == "not an address") v_.Fail("the record is for a line that was not an address");
    return true;
  }
  bool binary(binary_t &) override { return Other(); }
  bool start_object(std::size_t) override { return Enter(); }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return Leave(); }
  bool key(string_t &k) override {
    // Keys of nested objects arrive at depth 2 or more and are ignored, so a "socket" inside
    // another object is not taken for the record's own.
    if (depth_ == 1) {
      key_ = k;
      field_ = FieldOfName(k);
      if (k == "summary") v_.summary = true;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e) override {
    v_.Fail("not a JSON object: syntax error at byte " + std::to_string(position));
    return false;
  }
  bool SawObject() const { return objects_ > 0; }

 private:
  bool Top() const { return depth_ == 1; }
  bool Other() {
    if (Top() && field_ >= 0) v_.Fail(Quoted(field_) + " is not a number");
    return true;
  }
  bool Enter() {
    // For the record's own opening brace depth_ is still 0, so Top() is false and nothing is
    // refused. An object or array as the value of a known key is refused here.
    if (Top() && field_ >= 0) v_.Fail(Quoted(field_) + " is not a number");
    if (depth_ == 0) objects_++;
    depth_++;
    return true;
  }
  bool Leave() {
    depth_--;
    // Back at the top level the nested value is over, and no field is current until the next key.
    if (depth_ == 1) field_ = -1;
    return true;
  }
  Values &v_;
  int depth_ = 0;
  int field_ = -1;
  int objects_ = 0;
  std::string key_;
};

// translate's own records are flat objects of unsigned numbers and plain strings; this reads
// exactly that subset of JSON, so the stream does not pay for a general parser per line. Any
// other line (escapes, nesting, signs, fractions, odd bytes) goes to the full parser, which
// has the last word on what is JSON.
class FlatObject {
 public:
  explicit FlatObject(std::string_view line) : s_(line) {}

  // False means only that the line is outside the subset, not that it is wrong. Values may already
  // be partly filled by then, so the caller must start again with a fresh one.
  bool Read(Values &v) {
    Space();
    if (!Take('{')) return false;
    Space();
    if (Take('}')) return End();
    for (;;) {
      std::string_view key;
      if (!String(key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      int field = FieldOfName(key);
      if (key == "summary") v.summary = true;
      if (Peek() == '"') {
        std::string_view text;
        if (!String(text)) return false;
        if (field >= 0) v.SetText(field, text);
        if (key == "status" && text == "not an address") v.Fail("the record is for a line that was not an address");
      } else {
        uint64_t number = 0;
        if (!Unsigned(number)) return false;
        if (field >= 0) v.Set(field, number);
      }
      Space();
      if (Take('}')) return End();
      if (!Take(',')) return false;
      Space();
    }
  }

 private:
  // At the end of the line this gives '\0', which matches none of the characters asked for, so
  // Take fails there without a bounds check of its own.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c) return false;
    i_++;
    return true;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) i_++;
  }
  bool End() {
    Space();
    return i_ == s_.size();
  }
  // A string of printable ASCII without escapes.
  bool String(std::string_view &out) {
    if (!Take('"')) return false;
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_];
      // Bytes from 0x80 up are refused whether char is signed or not: they are either negative and
      // below 0x20, or above 0x7E.
      if (c < 0x20 || c > 0x7E || c == '\\') return false;
      i_++;
    }
    if (i_ == s_.size()) return false;
    out = s_.substr(start, i_ - start);
    i_++;
    return true;
  }
  // 0, or digits without a leading zero, that fit in 64 bits and end the number.
  bool Unsigned(uint64_t &out) {
    size_t start = i_;
    uint64_t value = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      unsigned d = unsigned(s_[i_] - '0');
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit
      // 5 gives exactly UINT64_MAX and passes, while 6 is refused.
      if (value > (UINT64_MAX - d) / 10) return false;
      value = value * 10 + d;
      i_++;
    }
    size_t digits = i_ - start;
    if (digits == 0 || (digits > 1 && s_[start] == '0')) return false;
    char next = Peek();
    // In "12.5" the digits stop at the point; without this test 12 would be taken as the whole
    // number.
    if (next == '.' || next == 'e' || next == 'E') return false;
    out = value;
    return true;
  }
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Fields without quotes are views into Line, quoted ones views into Store, so both must stay
// unchanged while Fields is used. The line a,"b ""c""", gives three fields: a, then b "c", then an
// empty one after the last comma. An empty line gives one empty field, so Fields is never empty on
// success.
bool SplitCsv(std::string_view line, std::vector<std::string_view> &fields, std::string &store) {
  fields.clear();
  store.clear();
  store.reserve(line.size());  // views into Store stay valid: it never grows past this
  size_t i = 0;
  for (;;) {
    if (i < line.size() && line[i] == '"') {
      size_t start = store.size();
      for (i++;; i++) {
        // Reached when the line ends inside the quotes; Fields then holds only the fields before
        // this one.
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            store.push_back('"');
            i++;
            continue;
          }
          i++;
          break;
        }
        store.push_back(line[i]);
      }
      // The view takes its length now, so text that later quoted fields add to Store does not
      // become part of it.
      fields.push_back(std::string_view(store).substr(start));
      // Only a comma or the end of the line may follow a closing quote.
      if (i < line.size() && line[i] != ',') return false;
    } else {
      size_t end = line.find(',', i);
      if (end == std::string_view::npos) end = line.size();
      fields.push_back(line.substr(i, end - i));
      i = end;
    }
    if (i >= line.size()) return true;
    i++;  // the comma
  }
}

bool LocationInput::Read(std::string_view line, ReverseRecord &r) {
  size_t first = line.find_first_not_of(" \t\r");
  if (first != std::string_view::npos && line[first] == '{') return ReadJson(line, r);
  return ReadCsv(line, r);
}

bool LocationInput::ReadJson(std::string_view line, ReverseRecord &r) {
  Values v;
  if (!FlatObject(line).Read(v)) {
    // Drops whatever the fast reader stored before it gave up, including an error that would
    // otherwise win over the parser's findings.
    v = Values();
    RecordSax sax(v);
    nlohmann::json::sax_parse(line.begin(), line.end(), &sax);
  }
  // Checked before Into, so a summary is skipped and not reported as a record with missing keys.
  if (v.summary) return false;
  v.Into(r);
  return true;
}

bool LocationInput::ReadCsv(std::string_view line, ReverseRecord &r) {
  if (inSummary_) return false;
  if (!SplitCsv(line, fields_, unquoted_)) {
    r.error = "not a CSV record: a quote is not closed";
    return true;
  }
  if (header_.empty()) {
    // Copied into strings, because the views in fields_ end with this line while the header serves
    // all later ones.
    header_.assign(fields_.begin(), fields_.end());
    return false;
  }
  // translate --summary --format csv ends with a table of its own.
  if (!fields_.empty() && fields_[0] == "summary" && header_[0] != "summary") {
    inSummary_ = true;
    return false;
  }
  // A repeated header, as in the joined output of two runs, is skipped instead of being read as
  // values.
  if (fields_.size() == header_.size() && std::equal(fields_.begin(), fields_.end(), header_.begin())) return false;
  Values v;
  for (size_t i = 0; i < header_.size() && i < fields_.size(); i++) {
    int f = FieldOfName(header_[i]);
    // An empty field counts as absent: harmless for bankGroup, chipId and address, but reported as
    // missing for a required column.
    if (f >= 0 && !fields_[i].empty()) v.SetText(f, fields_[i]);
    if (header_[i] == "status" && fields_[i] == "not an address")
      v.Fail("the record is for a line that was not an address");
  }
  v.Into(r);
  return true;
}

}  // namespace orvik::tool::batch

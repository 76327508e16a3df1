#include "tools/batch/RecordFormat.h"

#include <charconv>
#include <cstring>

#include "emulator/host/EfiStatusName.h"
#include "emulator/host/HexFormat.h"
#include "tools/batch/RecordKeys.h"

namespace orvik::tool::batch {

namespace {

// Appends into space reserved beforehand; Done() commits it.
class Writer {
 public:
  // Nothing else may use the same OutputBuffer while a Writer lives: another Reserve could flush
  // or move the memory that p_ points into.
  Writer(OutputBuffer &out, size_t room) : out_(out), begin_(out.Reserve(room)), p_(begin_) {}
  // Only what was written is committed, so a generous reservation costs no output.
  ~Writer() { out_.Commit(size_t(p_ - begin_)); }
  Writer &Raw(std::string_view text) {
    if (!text.empty()) std::memcpy(p_, text.data(), text.size());  // an empty view may hold no pointer
    p_ += text.size();
    return *this;
  }
  Writer &Char(char c) {
    *p_++ = c;
    return *this;
  }
  Writer &Unsigned(uint64_t value) {
    // 20 characters hold the largest 64-bit value, 18446744073709551615.
    p_ = std::to_chars(p_, p_ + 20, value).ptr;
    return *this;
  }
  // 0x, then at least minDigits upper-case hex digits.
  Writer &Hex(uint64_t value, int minDigits) {
    char digits[16];
    int n = 0;
    // Digits come out lowest first and are copied in reverse after the padding. The loop runs at
    // least once, so 0 gives one digit; 0x1A with 12 digits becomes 0x00000000001A.
    do {
      digits[n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    *p_++ = '0';
    *p_++ = 'x';
    for (int i = n; i < minDigits; i++) *p_++ = '0';
    while (n > 0) *p_++ = digits[--n];
    return *this;
  }
  Writer &JsonString(std::string_view text);
  Writer &CsvField(std::string_view text);
  // ,"key": for JSON objects (First: no comma).
  Writer &Key(std::string_view name, bool first = false) {
    if (!first) *p_++ = ',';
    *p_++ = '"';
    // Names are written unescaped, so they must be plain literals without quotes or backslashes.
    Raw(name);
    *p_++ = '"';
    *p_++ = ':';
    return *this;
  }

 private:
  OutputBuffer &out_;
  char *begin_;
  char *p_;
};

// The length of the valid UTF-8 sequence at Text[I], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return uint8_t(text[k]); };
  uint8_t lead = byte(i);
  size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  // A continuation byte or an impossible lead (0x80 to 0xC1, 0xF5 and up) leaves n at 0, and a
  // sequence cut off by the end of the text is refused before its bytes are read.
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  uint8_t second = byte(i + 1);
  // These leads allow only part of the range for the second byte. ED A0 80 would encode the
  // surrogate U+D800 and is refused because A0 is above 9F.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  return n;
}

// Log lines may hold any bytes: control characters are escaped and bytes that are not UTF-8
// become U+FFFD, so every record is valid JSON.
Writer &Writer::JsonString(std::string_view text) {
  *p_++ = '"';
  for (size_t i = 0; i < text.size(); i++) {
    uint8_t c = uint8_t(text[i]);
    if (c == '"' || c == '\\') {
      *p_++ = '\\';
      *p_++ = char(c);
    } else if (c < 0x20 || c == 0x7F) {
      *p_++ = '\\';
      *p_++ = 'u';
      *p_++ = '0';
      *p_++ = '0';
      *p_++ = "0123456789abcdef"[c >> 4];
      *p_++ = "0123456789abcdef"[c & 0xF];
    } else if (c < 0x80) {
      *p_++ = char(c);
    } else if (size_t n = Utf8Length(text, i); n != 0) {
      Raw(text.substr(i, n));
      // The loop's own i++ steps over the last byte, so a 3-byte character advances i by 2 here.
      i += n - 1;
    } else {
      // Only one byte is consumed, so the text is picked up again at the next byte, and each bad
      // byte gives its own replacement.
      Raw("\\ufffd");
    }
  }
  *p_++ = '"';
  return *this;
}

Writer &Writer::CsvField(std::string_view text) {
  // Text without a comma, quote or line break goes out as it is; otherwise it is quoted and inner
  // quotes are doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return Raw(text);
  *p_++ = '"';
  for (char c : text) {
    if (c == '"') *p_++ = '"';
    *p_++ = c;
  }
  *p_++ = '"';
  return *this;
}

// Room for a record: the fixed fields plus the worst-case escaping of the texts in it.
size_t RoomFor(std::initializer_list<std::string_view> texts) {
  size_t room = 640;
  for (std::string_view t : texts) room += 6 * t.size();
  return room;
}

const std::string &StatusName(EFI_STATUS status) {
  // The names of the few statuses a stream meets, made once.
  static thread_local EFI_STATUS last = EFI_NOT_STARTED;
  // Only the last name is kept, so runs of one status need no new lookup. The reference shows
  // another name after a call with a different status, so callers copy it at once.
  static thread_local std::string name = emu::EfiStatusName(EFI_NOT_STARTED);
  if (status != last) {
    last = status;
    name = emu::EfiStatusName(status);
  }
  return name;
}

// The location in words, the same in every text the tool writes.
template <class W>
void LocationWords(W &w, const DimmLocation &l) {
  w.Raw("socket ").Unsigned(l.socket).Raw(" mc ").Unsigned(l.mc).Raw(" channel ").Unsigned(l.channel);
  w.Raw(" dimm ").Unsigned(l.dimm).Raw(" rank ").Unsigned(l.rank).Raw(" row ").Hex(l.row, 1);
  w.Raw(" column ").Hex(l.column, 1).Raw(" bank ").Unsigned(l.bank).Raw(" bank group ").Unsigned(l.bankGroup);
  w.Raw(" chip id ").Unsigned(l.chipId);
}

uint64_t LocationValue(const DimmLocation &l, Key key) {
  switch (key) {
    case Key::Socket: return l.socket;
    case Key::Mc: return l.mc;
    case Key::Channel: return l.channel;
    case Key::Dimm: return l.dimm;
    case Key::Rank: return l.rank;
    case Key::Row: return l.row;
    case Key::Column: return l.column;
    case Key::Bank: return l.bank;
    case Key::BankGroup: return l.bankGroup;
    case Key::ChipId: return l.chipId;
    default: return 0;
  }
}

// What a record holds at one key, as either writer needs it.
struct Field {
  enum Kind { Absent, Number, HexNumber, Text, Status } kind = Absent;
  uint64_t number = 0;
  std::string_view text;
  std::string_view name;  // the key, when it is not the key's own name ("argument")
};

#define ORVIK_LOCATION_KEYS \
  case Key::Socket:         \
  case Key::Mc:             \
  case Key::Channel:        \
  case Key::Dimm:           \
  case Key::Rank:           \
  case Key::Row:            \
  case Key::Column:         \
  case Key::Bank:           \
  case Key::BankGroup:      \
  case Key::ChipId

// Every key is a case (no default), so a key added to the list is a warning here until handled.
inline Field TranslateField(const TranslateRecord &r, Key key) {
  const session::TranslationRecord &t = r.result;
  switch (key) {
    case Key::Input: return {Field::Text, 0, r.input, {}};
    case Key::Line:
      if (!r.argument) return {Field::Number, r.line, {}, {}};
      return r.readable ? Field{} : Field{Field::Number, r.line, {}, "argument"};
    case Key::Address: return r.readable ? Field{Field::Number, t.address, {}, {}} : Field{};
    case Key::AddressHex: return r.readable ? Field{Field::HexNumber, t.address, {}, {}} : Field{};
    case Key::Status:
      return r.readable ? Field{Field::Status, t.status, {}, {}} : Field{Field::Text, 0, "not an address", {}};
    ORVIK_LOCATION_KEYS:
      return r.readable ? Field{Field::Number, LocationValue(t.location, key), {}, {}} : Field{};
    case Key::Label: return r.readable && !t.label.empty() ? Field{Field::Text, 0, t.label, {}} : Field{};
    case Key::Warning: return r.readable && !t.warning.empty() ? Field{Field::Text, 0, t.warning, {}} : Field{};
    case Key::Error: return r.readable ? Field{} : Field{Field::Text, 0, r.error, {}};
  }
  return {};
}

inline Field ReverseField(const ReverseRecord &r, Key key) {
  const session::TranslationRecord &t = r.result;
  switch (key) {
    case Key::Input: return r.hasInput ? Field{Field::Number, r.input, {}, {}} : Field{};
    case Key::Line: return r.argument ? Field{} : Field{Field::Number, r.line, {}, {}};
    case Key::Address: return r.readable ? Field{Field::Number, t.address, {}, {}} : Field{};
    case Key::AddressHex: return r.readable ? Field{Field::HexNumber, t.address, {}, {}} : Field{};
    case Key::Status:
      return r.readable ? Field{Field::Status, t.status, {}, {}} : Field{Field::Text, 0, "not a location", {}};
    ORVIK_LOCATION_KEYS:
      return r.readable ? Field{Field::Number, LocationValue(t.location, key), {}, {}} : Field{};
    case Key::Label: return r.readable && !t.label.empty() ? Field{Field::Text, 0, t.label, {}} : Field{};
    case Key::Warning: return {};  // a reverse record has no address of its own to judge
    case Key::Error: return r.readable ? Field{} : Field{Field::Text, 0, r.error, {}};
  }
  return {};
}

#undef ORVIK_LOCATION_KEYS

struct TranslateFieldOf {
  Field operator()(const TranslateRecord &r, Key key) const { return TranslateField(r, key); }
};
struct ReverseFieldOf {
  Field operator()(const ReverseRecord &r, Key key) const { return ReverseField(r, key); }
};

void JsonValue(Writer &w, const Field &f) {
  switch (f.kind) {
    case Field::Absent: break;
    case Field::Number: w.Unsigned(f.number); break;
    case Field::HexNumber: w.Char('"').Hex(f.number, 12).Char('"'); break;
    case Field::Text: w.JsonString(f.text); break;
    case Field::Status: w.Char('"').Raw(StatusName(EFI_STATUS(f.number))).Char('"'); break;
  }
}

void CsvValue(Writer &w, const Field &f) {
  switch (f.kind) {
    case Field::Absent: break;
    case Field::Number: w.Unsigned(f.number); break;
    case Field::HexNumber: w.Hex(f.number, 12); break;
    case Field::Text: w.CsvField(f.text); break;
    case Field::Status: w.Raw(StatusName(EFI_STATUS(f.number))); break;
  }
}

// FieldOf: a function object, so the walk over the keys inlines into straight-line code.
template <class Record, size_t N, class FieldOf>
void WriteJson(Writer &w, const Record &r, const Key (&keys)[N], FieldOf field) {
  w.Char('{');
  bool first = true;
  for (Key key : keys) {
    const Field f = field(r, key);
    if (f.kind == Field::Absent) continue;
    w.Key(f.name.empty() ? KeyName(key) : f.name, first);
    JsonValue(w, f);
    first = false;
  }
  w.Raw("}\n");
}

template <class Record, size_t N, class FieldOf>
void WriteCsv(Writer &w, const Record &r, const Key (&keys)[N], FieldOf field) {
  for (size_t i = 0; i < N; i++) {
    if (i != 0) w.Char(',');
    CsvValue(w, field(r, keys[i]));
  }
  w.Char('\n');
}

template <size_t N>
void WriteCsvHeader(OutputBuffer &out, const Key (&keys)[N]) {
  for (size_t i = 0; i < N; i++) {
    if (i != 0) out.Append(',');
    out.Append(KeyName(keys[i]));
  }
  out.Append('\n');
}

void TranslateText(Writer &w, const TranslateRecord &r) {
  if (!r.readable) {
    w.Raw("not an address  ")
        .Raw(r.argument ? "argument " : "line ")
        .Unsigned(r.line)
        .Raw(": ")
        .Raw(r.error)
        .Char('\n');
    return;
  }
  const session::TranslationRecord &t = r.result;
  w.Hex(t.address, 12).Raw("  ").Raw(StatusName(t.status)).Raw("  ");
  LocationWords(w, t.location);
  if (!t.label.empty()) w.Raw("  label ").Raw(t.label);
  if (!t.warning.empty()) w.Raw("  warning: ").Raw(t.warning);
  w.Char('\n');
}

void ReverseText(Writer &w, const ReverseRecord &r) {
  if (!r.readable) {
    w.Raw("not a location  line ").Unsigned(r.line).Raw(": ").Raw(r.error).Char('\n');
    return;
  }
  const session::TranslationRecord &t = r.result;
  w.Hex(t.address, 12).Raw("  ").Raw(StatusName(t.status)).Raw("  ");
  LocationWords(w, t.location);
  if (!t.label.empty()) w.Raw("  label ").Raw(t.label);
  if (r.hasInput && r.input != t.address) w.Raw("  input ").Hex(r.input, 12);
  w.Char('\n');
}

// The words of LocationWords into a string.
class TextWriter {
 public:
  TextWriter &Raw(std::string_view text) {
    text_ += text;
    return *this;
  }
  TextWriter &Unsigned(uint64_t value) {
    text_ += std::to_string(value);
    return *this;
  }
  TextWriter &Hex(uint64_t value, int minDigits) {
    text_ += emu::HexString(value, minDigits);
    return *this;
  }
  std::string text_;
};

}  // namespace

bool FormatByName(const std::string &name, Format &out) {
  if (name == "text") out = Format::Text;
  else if (name == "jsonl") out = Format::Jsonl;
  else if (name == "csv") out = Format::Csv;
  else return false;
  return true;
}

void WriteTranslateHeader(OutputBuffer &out, Format f) {
  if (f == Format::Csv) WriteCsvHeader(out, kTranslateKeys);
}

void WriteReverseHeader(OutputBuffer &out, Format f) {
  if (f == Format::Csv) WriteCsvHeader(out, kReverseKeys);
}

void WriteTranslate(OutputBuffer &out, Format f, const TranslateRecord &r) {
  Writer w(out, RoomFor({r.input, r.error, r.result.label, r.result.warning}));
  switch (f) {
    case Format::Jsonl: WriteJson(w, r, kTranslateKeys, TranslateFieldOf{}); break;
    case Format::Text: TranslateText(w, r); break;
    case Format::Csv: WriteCsv(w, r, kTranslateKeys, TranslateFieldOf{}); break;
  }
}

void WriteReverse(OutputBuffer &out, Format f, const ReverseRecord &r) {
  Writer w(out, RoomFor({r.error, r.result.label}));
  switch (f) {
    case Format::Jsonl: WriteJson(w, r, kReverseKeys, ReverseFieldOf{}); break;
    case Format::Text: ReverseText(w, r); break;
    case Format::Csv: WriteCsv(w, r, kReverseKeys, ReverseFieldOf{}); break;
  }
}

std::string LocationText(const DimmLocation &l) {
  TextWriter w;
  LocationWords(w, l);
  return w.text_;
}

// The temporary Writer commits at the end of the statement; 24 bytes exceed the 20 digits a value
// can need.
void AppendUnsigned(OutputBuffer &out, uint64_t value) { Writer(out, 24).Unsigned(value); }
void AppendJsonString(OutputBuffer &out, std::string_view t) { Writer(out, RoomFor({t})).JsonString(t); }
void AppendCsvField(OutputBuffer &out, std::string_view t) { Writer(out, RoomFor({t})).CsvField(t); }

}  // namespace orvik::tool::batch

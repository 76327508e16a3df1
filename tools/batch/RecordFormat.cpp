#include "tools/batch/RecordFormat.h"

#include <charconv>
#include <cstring>

#include "emulator/host/EfiStatusName.h"

namespace orvik::tool::batch {

namespace {

// Appends into space reserved beforehand; Done() commits it.
class Writer {
 public:
  Writer(OutputBuffer &out, size_t room) : out_(out), begin_(out.Reserve(room)), p_(begin_) {}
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
    p_ = std::to_chars(p_, p_ + 20, value).ptr;
    return *this;
  }
  // 0x, then at least minDigits upper-case hex digits.
  Writer &Hex(uint64_t value, int minDigits) {
    char digits[16];
    int n = 0;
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
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  uint8_t second = byte(i + 1);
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
      i += n - 1;
    } else {
      Raw("\\ufffd");
    }
  }
  *p_++ = '"';
  return *this;
}

Writer &Writer::CsvField(std::string_view text) {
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

std::string_view Text(const std::string *s) { return s == nullptr ? std::string_view() : std::string_view(*s); }

const std::string &StatusName(EFI_STATUS status) {
  // The names of the few statuses a stream meets, made once.
  static thread_local EFI_STATUS last = EFI_NOT_STARTED;
  static thread_local std::string name = emu::EfiStatusName(EFI_NOT_STARTED);
  if (status != last) {
    last = status;
    name = emu::EfiStatusName(status);
  }
  return name;
}

void LocationJson(Writer &w, const DimmLocation &l) {
  w.Key("socket").Unsigned(l.socket).Key("mc").Unsigned(l.mc).Key("channel").Unsigned(l.channel);
  w.Key("dimm").Unsigned(l.dimm).Key("rank").Unsigned(l.rank).Key("row").Unsigned(l.row);
  w.Key("column").Unsigned(l.column).Key("bank").Unsigned(l.bank).Key("bankGroup").Unsigned(l.bankGroup);
  w.Key("chipId").Unsigned(l.chipId);
}

void LocationText(Writer &w, const DimmLocation &l) {
  w.Raw("socket ").Unsigned(l.socket).Raw(" mc ").Unsigned(l.mc).Raw(" channel ").Unsigned(l.channel);
  w.Raw(" dimm ").Unsigned(l.dimm).Raw(" rank ").Unsigned(l.rank).Raw(" row ").Hex(l.row, 1);
  w.Raw(" column ").Hex(l.column, 1).Raw(" bank ").Unsigned(l.bank).Raw(" bank group ").Unsigned(l.bankGroup);
  w.Raw(" chip id ").Unsigned(l.chipId);
}

void LocationCsv(Writer &w, const DimmLocation &l) {
  w.Unsigned(l.socket).Char(',').Unsigned(l.mc).Char(',').Unsigned(l.channel).Char(',').Unsigned(l.dimm).Char(',');
  w.Unsigned(l.rank).Char(',').Unsigned(l.row).Char(',').Unsigned(l.column).Char(',').Unsigned(l.bank).Char(',');
  w.Unsigned(l.bankGroup).Char(',').Unsigned(l.chipId);
}

constexpr std::string_view kLocationColumns = "socket,mc,channel,dimm,rank,row,column,bank,bankGroup,chipId";

void TranslateJson(Writer &w, const TranslateRecord &r) {
  w.Char('{').Key("input", true).JsonString(r.input);
  if (!r.readable) {
    w.Key(r.argument ? "argument" : "line").Unsigned(r.line);
    w.Key("status").Raw("\"not an address\"").Key("error").JsonString(r.error).Raw("}\n");
    return;
  }
  w.Key("address").Unsigned(r.address).Key("addressHex").Char('"').Hex(r.address, 12).Char('"');
  w.Key("status").Char('"').Raw(StatusName(r.status)).Char('"');
  LocationJson(w, r.where);
  if (r.label != nullptr) w.Key("label").JsonString(*r.label);
  if (r.warning != nullptr) w.Key("warning").JsonString(*r.warning);
  w.Raw("}\n");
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
  w.Hex(r.address, 12).Raw("  ").Raw(StatusName(r.status)).Raw("  ");
  LocationText(w, r.where);
  if (r.label != nullptr) w.Raw("  label ").Raw(*r.label);
  if (r.warning != nullptr) w.Raw("  warning: ").Raw(*r.warning);
  w.Char('\n');
}

void TranslateCsv(Writer &w, const TranslateRecord &r) {
  w.CsvField(r.input).Char(',');
  if (!r.readable) {
    w.Raw(",,not an address,,,,,,,,,,,,,").CsvField(r.error).Char('\n');
    return;
  }
  w.Unsigned(r.address).Char(',').Hex(r.address, 12).Char(',').Raw(StatusName(r.status)).Char(',');
  LocationCsv(w, r.where);
  w.Char(',').CsvField(Text(r.label)).Char(',').CsvField(Text(r.warning)).Raw(",\n");
}

void ReverseJson(Writer &w, const ReverseRecord &r) {
  w.Char('{');
  bool first = true;
  if (r.hasInput) {
    w.Key("input", true).Unsigned(r.input);
    first = false;
  }
  if (!r.readable) {
    w.Key("line", first).Unsigned(r.line).Key("status").Raw("\"not a location\"").Key("error").JsonString(r.error);
    w.Raw("}\n");
    return;
  }
  w.Key("address", first).Unsigned(r.address).Key("addressHex").Char('"').Hex(r.address, 12).Char('"');
  w.Key("status").Char('"').Raw(StatusName(r.status)).Char('"');
  LocationJson(w, r.where);
  if (r.label != nullptr) w.Key("label").JsonString(*r.label);
  w.Raw("}\n");
}

void ReverseText(Writer &w, const ReverseRecord &r) {
  if (!r.readable) {
    w.Raw("not a location  line ").Unsigned(r.line).Raw(": ").Raw(r.error).Char('\n');
    return;
  }
  w.Hex(r.address, 12).Raw("  ").Raw(StatusName(r.status)).Raw("  ");
  LocationText(w, r.where);
  if (r.label != nullptr) w.Raw("  label ").Raw(*r.label);
  if (r.hasInput && r.input != r.address) w.Raw("  input ").Hex(r.input, 12);
  w.Char('\n');
}

void ReverseCsv(Writer &w, const ReverseRecord &r) {
  if (r.hasInput) w.Unsigned(r.input);
  w.Char(',');
  if (!r.readable) {
    w.Raw(",,not a location,,,,,,,,,,,,").CsvField(r.error).Char('\n');
    return;
  }
  w.Unsigned(r.address).Char(',').Hex(r.address, 12).Char(',').Raw(StatusName(r.status)).Char(',');
  LocationCsv(w, r.where);
  w.Char(',').CsvField(Text(r.label)).Raw(",\n");
}

}  // namespace

bool FormatByName(const std::string &name, Format &out) {
  if (name == "text") out = Format::Text;
  else if (name == "jsonl") out = Format::Jsonl;
  else if (name == "csv") out = Format::Csv;
  else return false;
  return true;
}

void WriteTranslateHeader(OutputBuffer &out, Format f) {
  if (f != Format::Csv) return;
  out.Append("input,address,addressHex,status,");
  out.Append(kLocationColumns);
  out.Append(",label,warning,error\n");
}

void WriteReverseHeader(OutputBuffer &out, Format f) {
  if (f != Format::Csv) return;
  out.Append("input,address,addressHex,status,");
  out.Append(kLocationColumns);
  out.Append(",label,error\n");
}

void WriteTranslate(OutputBuffer &out, Format f, const TranslateRecord &r) {
  Writer w(out, RoomFor({r.input, r.error, Text(r.label), Text(r.warning)}));
  switch (f) {
    case Format::Jsonl: TranslateJson(w, r); break;
    case Format::Text: TranslateText(w, r); break;
    case Format::Csv: TranslateCsv(w, r); break;
  }
}

void WriteReverse(OutputBuffer &out, Format f, const ReverseRecord &r) {
  Writer w(out, RoomFor({r.error, Text(r.label)}));
  switch (f) {
    case Format::Jsonl: ReverseJson(w, r); break;
    case Format::Text: ReverseText(w, r); break;
    case Format::Csv: ReverseCsv(w, r); break;
  }
}

void AppendUnsigned(OutputBuffer &out, uint64_t value) { Writer(out, 24).Unsigned(value); }
void AppendJsonString(OutputBuffer &out, std::string_view t) { Writer(out, RoomFor({t})).JsonString(t); }
void AppendCsvField(OutputBuffer &out, std::string_view t) { Writer(out, RoomFor({t})).CsvField(t); }

}  // namespace orvik::tool::batch

#include "tools/batch/RecordFormat.h"

#include <charconv>
#include <cstring>

#include "emulator/EfiStatusName.h"

namespace orvik::tool::batch {

namespace {

// Appends into space reserved beforehand; Done() commits it.
class Writer {
 public:
  Writer(OutputBuffer &Out, size_t Room) : out_(Out), begin_(Out.Reserve(Room)), p_(begin_) {}
  ~Writer() { out_.Commit(size_t(p_ - begin_)); }
  Writer &Raw(std::string_view Text) {
    if (!Text.empty()) std::memcpy(p_, Text.data(), Text.size());  // an empty view may hold no pointer
    p_ += Text.size();
    return *this;
  }
  Writer &Char(char C) {
    *p_++ = C;
    return *this;
  }
  Writer &Unsigned(uint64_t Value) {
    p_ = std::to_chars(p_, p_ + 20, Value).ptr;
    return *this;
  }
  // 0x, then at least Digits upper-case hex digits.
  Writer &Hex(uint64_t Value, int Digits) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    *p_++ = '0';
    *p_++ = 'x';
    for (int i = n; i < Digits; i++) *p_++ = '0';
    while (n > 0) *p_++ = digits[--n];
    return *this;
  }
  Writer &JsonString(std::string_view Text);
  Writer &CsvField(std::string_view Text);
  // ,"key": for JSON objects (First: no comma).
  Writer &Key(std::string_view Name, bool First = false) {
    if (!First) *p_++ = ',';
    *p_++ = '"';
    Raw(Name);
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
size_t Utf8Length(std::string_view Text, size_t I) {
  const auto byte = [&](size_t k) { return uint8_t(Text[k]); };
  uint8_t lead = byte(I);
  size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (n == 0 || I + n > Text.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((byte(I + k) & 0xC0) != 0x80) return 0;
  }
  uint8_t second = byte(I + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  return n;
}

// Log lines may hold any bytes: control characters are escaped and bytes that are not UTF-8
// become U+FFFD, so every record is valid JSON.
Writer &Writer::JsonString(std::string_view Text) {
  *p_++ = '"';
  for (size_t i = 0; i < Text.size(); i++) {
    uint8_t c = uint8_t(Text[i]);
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
    } else if (size_t n = Utf8Length(Text, i); n != 0) {
      Raw(Text.substr(i, n));
      i += n - 1;
    } else {
      Raw("\\ufffd");
    }
  }
  *p_++ = '"';
  return *this;
}

Writer &Writer::CsvField(std::string_view Text) {
  if (Text.find_first_of(",\"\r\n") == std::string_view::npos) return Raw(Text);
  *p_++ = '"';
  for (char c : Text) {
    if (c == '"') *p_++ = '"';
    *p_++ = c;
  }
  *p_++ = '"';
  return *this;
}

// Room for a record: the fixed fields plus the worst-case escaping of the texts in it.
size_t RoomFor(std::initializer_list<std::string_view> Texts) {
  size_t room = 640;
  for (std::string_view t : Texts) room += 6 * t.size();
  return room;
}

std::string_view Text(const std::string *S) { return S == nullptr ? std::string_view() : std::string_view(*S); }

const std::string &StatusName(EFI_STATUS Status) {
  // The names of the few statuses a stream meets, made once.
  static thread_local EFI_STATUS last = EFI_NOT_STARTED;
  static thread_local std::string name = emu::EfiStatusName(EFI_NOT_STARTED);
  if (Status != last) {
    last = Status;
    name = emu::EfiStatusName(Status);
  }
  return name;
}

void LocationJson(Writer &W, const DimmLocation &L) {
  W.Key("socket").Unsigned(L.socket).Key("mc").Unsigned(L.mc).Key("channel").Unsigned(L.channel);
  W.Key("dimm").Unsigned(L.dimm).Key("rank").Unsigned(L.rank).Key("row").Unsigned(L.row);
  W.Key("column").Unsigned(L.column).Key("bank").Unsigned(L.bank).Key("bankGroup").Unsigned(L.bankGroup);
  W.Key("chipId").Unsigned(L.chipId);
}

void LocationText(Writer &W, const DimmLocation &L) {
  W.Raw("socket ").Unsigned(L.socket).Raw(" mc ").Unsigned(L.mc).Raw(" channel ").Unsigned(L.channel);
  W.Raw(" dimm ").Unsigned(L.dimm).Raw(" rank ").Unsigned(L.rank).Raw(" row ").Hex(L.row, 1);
  W.Raw(" column ").Hex(L.column, 1).Raw(" bank ").Unsigned(L.bank).Raw(" bank group ").Unsigned(L.bankGroup);
  W.Raw(" chip id ").Unsigned(L.chipId);
}

void LocationCsv(Writer &W, const DimmLocation &L) {
  W.Unsigned(L.socket).Char(',').Unsigned(L.mc).Char(',').Unsigned(L.channel).Char(',').Unsigned(L.dimm).Char(',');
  W.Unsigned(L.rank).Char(',').Unsigned(L.row).Char(',').Unsigned(L.column).Char(',').Unsigned(L.bank).Char(',');
  W.Unsigned(L.bankGroup).Char(',').Unsigned(L.chipId);
}

constexpr std::string_view kLocationColumns = "socket,mc,channel,dimm,rank,row,column,bank,bankGroup,chipId";

void TranslateJson(Writer &W, const TranslateRecord &R) {
  W.Char('{').Key("input", true).JsonString(R.input);
  if (!R.readable) {
    W.Key(R.argument ? "argument" : "line").Unsigned(R.line);
    W.Key("status").Raw("\"not an address\"").Key("error").JsonString(R.error).Raw("}\n");
    return;
  }
  W.Key("address").Unsigned(R.address).Key("addressHex").Char('"').Hex(R.address, 12).Char('"');
  W.Key("status").Char('"').Raw(StatusName(R.status)).Char('"');
  LocationJson(W, R.where);
  if (R.label != nullptr) W.Key("label").JsonString(*R.label);
  if (R.warning != nullptr) W.Key("warning").JsonString(*R.warning);
  W.Raw("}\n");
}

void TranslateText(Writer &W, const TranslateRecord &R) {
  if (!R.readable) {
    W.Raw("not an address  ").Raw(R.argument ? "argument " : "line ").Unsigned(R.line).Raw(": ").Raw(R.error).Char('\n');
    return;
  }
  W.Hex(R.address, 12).Raw("  ").Raw(StatusName(R.status)).Raw("  ");
  LocationText(W, R.where);
  if (R.label != nullptr) W.Raw("  label ").Raw(*R.label);
  if (R.warning != nullptr) W.Raw("  warning: ").Raw(*R.warning);
  W.Char('\n');
}

void TranslateCsv(Writer &W, const TranslateRecord &R) {
  W.CsvField(R.input).Char(',');
  if (!R.readable) {
    W.Raw(",,not an address,,,,,,,,,,,,,").CsvField(R.error).Char('\n');
    return;
  }
  W.Unsigned(R.address).Char(',').Hex(R.address, 12).Char(',').Raw(StatusName(R.status)).Char(',');
  LocationCsv(W, R.where);
  W.Char(',').CsvField(Text(R.label)).Char(',').CsvField(Text(R.warning)).Raw(",\n");
}

void ReverseJson(Writer &W, const ReverseRecord &R) {
  W.Char('{');
  bool first = true;
  if (R.hasInput) {
    W.Key("input", true).Unsigned(R.input);
    first = false;
  }
  if (!R.readable) {
    W.Key("line", first).Unsigned(R.line).Key("status").Raw("\"not a location\"").Key("error").JsonString(R.error);
    W.Raw("}\n");
    return;
  }
  W.Key("address", first).Unsigned(R.address).Key("addressHex").Char('"').Hex(R.address, 12).Char('"');
  W.Key("status").Char('"').Raw(StatusName(R.status)).Char('"');
  LocationJson(W, R.where);
  if (R.label != nullptr) W.Key("label").JsonString(*R.label);
  W.Raw("}\n");
}

void ReverseText(Writer &W, const ReverseRecord &R) {
  if (!R.readable) {
    W.Raw("not a location  line ").Unsigned(R.line).Raw(": ").Raw(R.error).Char('\n');
    return;
  }
  W.Hex(R.address, 12).Raw("  ").Raw(StatusName(R.status)).Raw("  ");
  LocationText(W, R.where);
  if (R.label != nullptr) W.Raw("  label ").Raw(*R.label);
  if (R.hasInput && R.input != R.address) W.Raw("  input ").Hex(R.input, 12);
  W.Char('\n');
}

void ReverseCsv(Writer &W, const ReverseRecord &R) {
  if (R.hasInput) W.Unsigned(R.input);
  W.Char(',');
  if (!R.readable) {
    W.Raw(",,not a location,,,,,,,,,,,,").CsvField(R.error).Char('\n');
    return;
  }
  W.Unsigned(R.address).Char(',').Hex(R.address, 12).Char(',').Raw(StatusName(R.status)).Char(',');
  LocationCsv(W, R.where);
  W.Char(',').CsvField(Text(R.label)).Raw(",\n");
}

}  // namespace

bool FormatByName(const std::string &Name, Format &Out) {
  if (Name == "text") Out = Format::Text;
  else if (Name == "jsonl") Out = Format::Jsonl;
  else if (Name == "csv") Out = Format::Csv;
  else return false;
  return true;
}

void WriteTranslateHeader(OutputBuffer &Out, Format F) {
  if (F != Format::Csv) return;
  Out.Append("input,address,addressHex,status,");
  Out.Append(kLocationColumns);
  Out.Append(",label,warning,error\n");
}

void WriteReverseHeader(OutputBuffer &Out, Format F) {
  if (F != Format::Csv) return;
  Out.Append("input,address,addressHex,status,");
  Out.Append(kLocationColumns);
  Out.Append(",label,error\n");
}

void WriteTranslate(OutputBuffer &Out, Format F, const TranslateRecord &R) {
  Writer w(Out, RoomFor({R.input, R.error, Text(R.label), Text(R.warning)}));
  switch (F) {
    case Format::Jsonl: TranslateJson(w, R); break;
    case Format::Text: TranslateText(w, R); break;
    case Format::Csv: TranslateCsv(w, R); break;
  }
}

void WriteReverse(OutputBuffer &Out, Format F, const ReverseRecord &R) {
  Writer w(Out, RoomFor({R.error, Text(R.label)}));
  switch (F) {
    case Format::Jsonl: ReverseJson(w, R); break;
    case Format::Text: ReverseText(w, R); break;
    case Format::Csv: ReverseCsv(w, R); break;
  }
}

void AppendUnsigned(OutputBuffer &Out, uint64_t Value) { Writer(Out, 24).Unsigned(Value); }
void AppendJsonString(OutputBuffer &Out, std::string_view T) { Writer(Out, RoomFor({T})).JsonString(T); }
void AppendCsvField(OutputBuffer &Out, std::string_view T) { Writer(Out, RoomFor({T})).CsvField(T); }

}  // namespace orvik::tool::batch

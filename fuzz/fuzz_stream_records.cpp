// Lines of logs and of records are outside data to `translate` and `reverse`. Each line of the
// input goes through the number parser, into a record written as JSON and CSV, and through the
// location reader:
// - a number the parser reads is what its decimal and hex forms read back as;
// - every JSON record written is valid JSON and gives the line back as its "input" (bytes that
//   are not UTF-8 as U+FFFD, so only for valid UTF-8 lines);
// - the reader's fast path for flat records agrees with the general JSON parser on every line
//   that the general parser reads as an object of unsigned location fields.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/host/NumberParse.h"
#include "tools/batch/LocationInput.h"
#include "tools/batch/RecordFormat.h"

using namespace orvik;
using namespace orvik::tool::batch;

namespace {

void CheckNumber(std::string_view line) {
  for (emu::NumberForm form : {emu::NumberForm::DecimalOrHex, emu::NumberForm::BareHex}) {
    emu::ParsedNumber p = emu::ParseUnsigned(line, form);
    if (!p.ok) {
      if (*p.why == 0) std::abort();
      continue;
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(p.value));
    if (emu::ParseUnsigned(std::to_string(p.value)).value != p.value || emu::ParseUnsigned(hex).value != p.value)
      std::abort();
  }
}

bool ValidUtf8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception &) {
    return false;
  }
}

// The records of Line as JSON lines, read back from a memory file.
std::string WrittenJson(std::string_view line) {
  int fd = memfd_create("records", 0);
  if (fd < 0) std::abort();
  {
    OutputBuffer out(fd);
    TranslateRecord unreadable;
    unreadable.input = line;
    unreadable.line = 1;
    unreadable.error = std::string(line);
    WriteTranslate(out, Format::Jsonl, unreadable);
    std::string text(line);
    TranslateRecord translated;
    translated.input = line;
    translated.readable = true;
    translated.result.label = text;
    translated.result.warning = text;
    WriteTranslate(out, Format::Jsonl, translated);
    WriteTranslate(out, Format::Csv, translated);
    out.Flush();
  }
  std::string all(size_t(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, all.data(), all.size(), 0) != ssize_t(all.size())) std::abort();
  close(fd);
  return all;
}

void CheckWritten(std::string_view line) {
  std::string all = WrittenJson(line);
  size_t first = all.find('\n');
  size_t second = all.find('\n', first + 1);
  const bool utf8 = ValidUtf8(line);
  for (std::string_view record :
       {std::string_view(all).substr(0, first), std::string_view(all).substr(first + 1, second - first - 1)}) {
    nlohmann::json j = nlohmann::json::parse(record);  // throws, and so crashes, on invalid JSON
    if (utf8 && (j["input"] != std::string(line) || j.value("label", std::string(line)) != std::string(line)))
      std::abort();
  }
}

// What the general parser makes of a line that is a flat object of in-range unsigned fields.
bool Expected(std::string_view line, DimmLocation &where) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception &) {
    return false;
  }
  if (!j.is_object() || j.contains("summary") || j.value("status", nlohmann::json()) == "not an address") return false;
  for (auto &[key, value] : j.items()) {
    if (!value.is_number_unsigned()) return false;
  }
  uint64_t v[10];
  const char *const all[] = {"socket", "mc", "channel", "dimm", "rank", "row", "column", "bank", "bankGroup", "chipId"};
  for (int i = 0; i < 10; i++) {
    if (!j.contains(all[i])) return false;
    v[i] = j[all[i]].get<uint64_t>();
    if (v[i] > ((i == 5 || i == 6) ? 0xFFFFFFFFull : 0xFFull)) return false;
  }
  if (j.contains("address") && !j["address"].is_number_unsigned()) return false;
  where = DimmLocation{UINT8(v[0]),  UINT8(v[1]),  UINT8(v[2]), UINT8(v[3]), UINT8(v[4]),
                       UINT32(v[5]), UINT32(v[6]), UINT8(v[7]), UINT8(v[8]), UINT8(v[9])};
  return true;
}

void CheckLocation(std::string_view line) {
  LocationInput input;
  ReverseRecord r;
  bool record = input.Read(line, r);
  DimmLocation want;
  if (!Expected(line, want)) return;
  const DimmLocation &w = r.result.location;
  if (!record || !r.readable || w.socket != want.socket || w.mc != want.mc || w.channel != want.channel ||
      w.dimm != want.dimm || w.rank != want.rank || w.row != want.row || w.column != want.column ||
      w.bank != want.bank || w.bankGroup != want.bankGroup || w.chipId != want.chipId) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  // CSV state carries from line to line, as in a stream.
  LocationInput stream;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    CheckNumber(line);
    CheckWritten(line);
    CheckLocation(line);
    ReverseRecord r;
    stream.Read(line, r);
  }
  return 0;
}

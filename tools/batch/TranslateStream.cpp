#include "tools/batch/TranslateStream.h"

#include "emulator/host/NumberParse.h"
#include "tools/batch/LineInput.h"
#include "tools/batch/LocationInput.h"
#include "tools/batch/TranslateSummary.h"

namespace orvik::tool::batch {

namespace {

// Digits only: a log may mean them as hex as often as decimal.
bool IsBareDigits(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class TranslateRun {
 public:
  TranslateRun(const AddressTranslator &t, const TranslateStreamOptions &o, OutputBuffer &out, OutputBuffer *summaryOut)
      : translator_(t), options_(o), out_(out), summaryOut_(summaryOut != nullptr ? *summaryOut : out) {}

  void Token(std::string_view token, uint64_t line, bool argument) {
    if (!argument && !options_.bareHex && !options_.decimal && IsBareDigits(token)) {
      throw AmbiguousNumber("line " + std::to_string(line) + ": \"" + std::string(token) +
                            "\" has no 0x: add --hex if the log prints hex, --decimal if it prints decimal");
    }
    TranslateRecord r;
    r.input = token;
    r.line = line;
    r.argument = argument;
    emu::ParsedNumber parsed =
        emu::ParseUnsigned(token, options_.bareHex ? emu::NumberForm::BareHex : emu::NumberForm::DecimalOrHex);
    if (parsed.ok) {
      r.readable = true;
      r.result.address = parsed.value;
      translator_.Forward(r);
    } else {
      r.error = emu::NumberRefusal(token, parsed);
    }
    Emit(r);
  }

  void MissingField(std::string_view line, uint64_t number) {
    TranslateRecord r;
    r.input = Trimmed(line);
    r.line = number;
    r.error = "the line has fewer than " + std::to_string(options_.field) + " fields";
    Emit(r);
  }

  void Lines(int fd, const std::string &name) {
    LineInput in(fd, name);
    in.OnWait([this] { out_.Flush(); });
    std::string_view line;
    while (in.Next(line)) {
      if (IsSkippedLine(line)) continue;
      if (options_.field == 0) {
        Token(Trimmed(line), in.LineNumber(), false);
        continue;
      }
      std::string_view field;
      if (FieldOf(line, options_.field, field)) {
        Token(field, in.LineNumber(), false);
      } else {
        MissingField(line, in.LineNumber());
      }
    }
  }

  StreamCounts Finish() {
    out_.Flush();
    if (options_.summary) summary_.Write(summaryOut_, options_.format, translator_);
    summaryOut_.Flush();
    return StreamCounts{summary_.Records(), summary_.Failed(), summary_.Unreadable()};
  }

 private:
  void Emit(const TranslateRecord &r) {
    // Counting comes before the recordsToo test: with --summary-only nothing is printed here, yet
    // Finish() still needs the totals, and it returns them even when no summary was asked for.
    summary_.Add(r);
    if (!options_.recordsToo) return;
    WriteTranslate(out_, options_.format, r);
    out_.EndRecord();
  }

  const AddressTranslator &translator_;
  const TranslateStreamOptions &options_;
  OutputBuffer &out_;
  OutputBuffer &summaryOut_;
  TranslateSummary summary_;
};

}  // namespace

StreamCounts RunTranslateStream(const AddressTranslator &translator, const TranslateStreamOptions &options,
                                OutputBuffer &out, OutputBuffer *summaryOut) {
  TranslateRun run(translator, options, out, summaryOut);
  if (options.recordsToo) WriteTranslateHeader(out, options.format);
  if (options.arguments.empty()) {
    InputFile file(options.inputFile.empty() ? "-" : options.inputFile);
    run.Lines(file.Fd(), file.Name());
  }
  for (size_t i = 0; i < options.arguments.size(); i++) {
    const std::string &a = options.arguments[i];
    if (a == "-") {
      run.Lines(0, "stdin");
    } else {
      run.Token(a, i + 1, true);
    }
  }
  return run.Finish();
}

StreamCounts RunReverseStream(const AddressTranslator &translator, const ReverseStreamOptions &options,
                              OutputBuffer &out) {
  StreamCounts counts;
  InputFile file(options.inputFile.empty() ? "-" : options.inputFile);
  LineInput in(file.Fd(), file.Name());
  in.OnWait([&out] { out.Flush(); });
  LocationInput locations;
  WriteReverseHeader(out, options.format);
  std::string_view line;
  while (in.Next(line)) {
    if (IsSkippedLine(line)) continue;
    ReverseRecord r;
    r.line = in.LineNumber();
    r.text = line;
    if (!locations.Read(line, r)) continue;  // a CSV header or translate's summary record
    if (r.readable) {
      if (std::string problem = translator.Facts().LocationProblem(r.result.location); !problem.empty()) {
        r.readable = false;
        r.error = std::move(problem);
      }
    }
    if (r.readable) {
      translator.Reverse(r);
      counts.failed += EFI_ERROR(r.result.status) ? 1 : 0;
    } else {
      counts.unreadable++;
    }
    counts.records++;
    WriteReverse(out, options.format, r);
    out.EndRecord();
  }
  out.Flush();
  return counts;
}

}  // namespace orvik::tool::batch

#include "tools/batch/TranslateStream.h"

#include "emulator/model/NumberParse.h"
#include "tools/batch/LineInput.h"
#include "tools/batch/LocationInput.h"
#include "tools/batch/TranslateSummary.h"

namespace orvik::tool::batch {

namespace {

class TranslateRun {
 public:
  TranslateRun(const AddressTranslator &T, const TranslateStreamOptions &O, OutputBuffer &Out)
      : translator_(T), options_(O), out_(Out) {}

  void Token(std::string_view Token, uint64_t Line, bool Argument) {
    TranslateRecord r;
    r.input = Token;
    r.line = Line;
    r.argument = Argument;
    emu::ParsedNumber parsed =
        emu::ParseUnsigned(Token, options_.bareHex ? emu::NumberForm::BareHex : emu::NumberForm::DecimalOrHex);
    if (parsed.ok) {
      r.readable = true;
      r.address = parsed.value;
      translator_.Forward(r);
    } else {
      r.error = emu::NumberRefusal(Token, parsed);
    }
    Emit(r);
  }

  void MissingField(std::string_view Line, uint64_t Number) {
    TranslateRecord r;
    r.input = Trimmed(Line);
    r.line = Number;
    r.error = "the line has fewer than " + std::to_string(options_.field) + " fields";
    Emit(r);
  }

  void Lines(int Fd, const std::string &Name) {
    LineInput in(Fd, Name);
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
    if (options_.summary) summary_.Write(out_, options_.format, translator_);
    out_.Flush();
    return StreamCounts{summary_.Records(), summary_.Failed(), summary_.Unreadable()};
  }

 private:
  void Emit(const TranslateRecord &R) {
    summary_.Add(R);
    if (!options_.recordsToo) return;
    WriteTranslate(out_, options_.format, R);
    out_.EndRecord();
  }

  const AddressTranslator &translator_;
  const TranslateStreamOptions &options_;
  OutputBuffer &out_;
  TranslateSummary summary_;
};

}  // namespace

StreamCounts RunTranslateStream(const AddressTranslator &Translator, const TranslateStreamOptions &Options,
                                OutputBuffer &Out) {
  TranslateRun run(Translator, Options, Out);
  if (Options.recordsToo) WriteTranslateHeader(Out, Options.format);
  if (Options.arguments.empty()) {
    InputFile file(Options.inputFile.empty() ? "-" : Options.inputFile);
    run.Lines(file.Fd(), file.Name());
  }
  for (size_t i = 0; i < Options.arguments.size(); i++) {
    const std::string &a = Options.arguments[i];
    if (a == "-") {
      run.Lines(0, "stdin");
    } else {
      run.Token(a, i + 1, true);
    }
  }
  return run.Finish();
}

StreamCounts RunReverseStream(const AddressTranslator &Translator, const ReverseStreamOptions &Options,
                              OutputBuffer &Out) {
  StreamCounts counts;
  InputFile file(Options.inputFile.empty() ? "-" : Options.inputFile);
  LineInput in(file.Fd(), file.Name());
  in.OnWait([&Out] { Out.Flush(); });
  LocationInput locations;
  WriteReverseHeader(Out, Options.format);
  std::string_view line;
  while (in.Next(line)) {
    if (IsSkippedLine(line)) continue;
    ReverseRecord r;
    r.line = in.LineNumber();
    r.text = line;
    if (!locations.Read(line, r)) continue;  // a CSV header or translate's summary record
    if (r.readable) {
      Translator.Reverse(r);
      counts.failed += EFI_ERROR(r.status) ? 1 : 0;
    } else {
      counts.unreadable++;
    }
    counts.records++;
    WriteReverse(Out, Options.format, r);
    Out.EndRecord();
  }
  Out.Flush();
  return counts;
}

}  // namespace orvik::tool::batch

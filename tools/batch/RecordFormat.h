// The stream records as text, JSON lines or CSV, written straight into the output buffer
// (std::to_chars, no stream objects): a record costs well under a tenth of a microsecond.
#pragma once
#include <string>

#include "tools/batch/BatchRecords.h"
#include "tools/batch/OutputBuffer.h"

namespace orvik::tool::batch {

enum class Format { Text, Jsonl, Csv };

// "text", "jsonl", "csv"; false for any other name.
bool FormatByName(const std::string &Name, Format &Out);

// The CSV header line (nothing for the other formats).
void WriteTranslateHeader(OutputBuffer &Out, Format F);
void WriteReverseHeader(OutputBuffer &Out, Format F);
// One record and its line end.
void WriteTranslate(OutputBuffer &Out, Format F, const TranslateRecord &R);
void WriteReverse(OutputBuffer &Out, Format F, const ReverseRecord &R);

// Small pieces the summary writes with too.
void AppendUnsigned(OutputBuffer &Out, uint64_t Value);
void AppendJsonString(OutputBuffer &Out, std::string_view Text);
void AppendCsvField(OutputBuffer &Out, std::string_view Text);

}  // namespace orvik::tool::batch

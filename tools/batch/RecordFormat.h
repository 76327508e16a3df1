// The stream records as text, JSON lines or CSV, written straight into the output buffer
// (std::to_chars, no stream objects): a record costs well under a tenth of a microsecond.
#pragma once
#include <string>

#include "tools/batch/BatchRecords.h"
#include "tools/batch/OutputBuffer.h"

namespace orvik::tool::batch {

enum class Format { Text, Jsonl, Csv };

// "text", "jsonl", "csv"; false for any other name.
bool FormatByName(const std::string &name, Format &out);

// The CSV header line (nothing for the other formats): the record's keys (RecordKeys.h).
void WriteTranslateHeader(OutputBuffer &out, Format f);
void WriteReverseHeader(OutputBuffer &out, Format f);
// One record and its line end.
void WriteTranslate(OutputBuffer &out, Format f, const TranslateRecord &r);
void WriteReverse(OutputBuffer &out, Format f, const ReverseRecord &r);

// The location in words ("socket 0 mc 0 channel 1 ... chip id 0"), as every text record has it.
std::string LocationText(const DimmLocation &l);

// Small pieces the summary writes with too.
void AppendUnsigned(OutputBuffer &out, uint64_t value);
void AppendJsonString(OutputBuffer &out, std::string_view text);
void AppendCsvField(OutputBuffer &out, std::string_view text);

}  // namespace orvik::tool::batch

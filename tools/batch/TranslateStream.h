// The streams of `translate` and `reverse`: records in, one record out per record in, in
// order, through one booted platform. The caller chooses the exit status from the counts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/batch/AddressTranslator.h"
#include "tools/batch/OutputBuffer.h"
#include "tools/batch/RecordFormat.h"

namespace orvik::tool::batch {

struct StreamCounts {
  uint64_t records = 0;
  uint64_t failed = 0;      // the service returned an error
  uint64_t unreadable = 0;  // not an address, or not a location
};

struct TranslateStreamOptions {
  std::vector<std::string> arguments;  // addresses, and "-" for stdin in their place
  std::string inputFile;               // --input (used when there are no arguments)
  unsigned field = 0;                  // --field N: the Nth whitespace-separated field; 0: the whole line
  bool bareHex = false;                // --hex
  bool decimal = false;                // --decimal; with neither, bare digits in a stream are refused
  Format format = Format::Text;
  bool summary = false;    // --summary
  bool recordsToo = true;  // false with --summary-only
};

// The summary goes to SummaryOut, or after the records when it is null. A stream field of bare
// digits without --hex or --decimal stops the run (AmbiguousNumber) before it is translated.
StreamCounts RunTranslateStream(const AddressTranslator &translator, const TranslateStreamOptions &options,
                                OutputBuffer &out, OutputBuffer *summaryOut = nullptr);

struct ReverseStreamOptions {
  std::string inputFile;  // "-" or empty: stdin
  Format format = Format::Text;
};

// Records are translate's JSON lines, or CSV whose first line names the columns.
StreamCounts RunReverseStream(const AddressTranslator &translator, const ReverseStreamOptions &options,
                              OutputBuffer &out);

}  // namespace orvik::tool::batch

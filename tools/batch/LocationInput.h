// DIMM locations read from records: translate's JSON lines, or CSV whose first line names the
// columns (the same keys: socket, mc, channel, dimm, rank, row, column, bank, bankGroup, chipId,
// and optionally address). Numbers are JSON numbers, or strings and CSV fields read by
// the tool's number parser.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tools/batch/BatchRecords.h"

namespace orvik::tool::batch {

class LocationInput {
 public:
  // Reads one line into R (where, input; readable, or error). False when the line is no
  // record: the CSV header, or a summary.
  bool Read(std::string_view line, ReverseRecord &r);

 private:
  bool ReadJson(std::string_view line, ReverseRecord &r);
  bool ReadCsv(std::string_view line, ReverseRecord &r);
  std::vector<std::string> header_;  // CSV columns, once the header was read
  bool inSummary_ = false;           // past the first line of a CSV summary table
  std::vector<std::string_view> fields_;
  std::string unquoted_;
};

// Splits a CSV line into fields (RFC 4180 quoting); quoted fields are unquoted into Store,
// which must outlive Fields. False when a quote is not closed.
bool SplitCsv(std::string_view line, std::vector<std::string_view> &fields, std::string &store);

}  // namespace orvik::tool::batch

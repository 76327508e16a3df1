/*
 * Closes a section: one method renders the one-line verdict, the other copies the final state into
 * the JSON, so both belong after the last Expect and Summary.
 */
#include "tools/run/RunReport.h"

namespace orvik::tool::run {

std::string Section::SummaryLine() const {
  std::string line = (Ok() ? "[ ok ] " : "[FAIL] ") + title_ + ": " + summary_;
  if (!failures_.empty()) {
    line += " (failed: ";
    for (size_t i = 0; i < failures_.size(); i++) line += (i ? "; " : "") + failures_[i];
    line += ")";
  }
  return line;
}

nlohmann::ordered_json Section::Finish() {
  json_["ok"] = Ok();
  json_["summary"] = summary_;
  json_["checksPassed"] = passed_;
  json_["failures"] = failures_;
  return json_;
}

}  // namespace orvik::tool::run

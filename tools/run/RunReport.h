// The report of `orvik-ras run`: sections, each saying what was done and what came back, in
// text and as one JSON document.
#pragma once
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "emulator/session/Session.h"
#include "tools/ToolSupport.h"

namespace orvik::tool::run {

class Section {
 public:
  Section(std::string name, std::string title) : name_(std::move(name)), title_(std::move(title)) {
    json_["name"] = name_;
    json_["title"] = title_;
    json_["steps"] = nlohmann::ordered_json::array();
  }
  // A line of the readable report.
  std::ostream &Text() { return text_; }
  // One step: what was done and what came back (also in the JSON document).
  void Step(nlohmann::ordered_json value) { json_["steps"].push_back(std::move(value)); }
  // A check the section must pass; a failed one marks the section (and the run) failed.
  bool Expect(bool condition, const std::string &what) {
    if (condition) {
      passed_++;
    } else {
      failures_.push_back(what);
      text_ << "  FAILED: " << what << "\n";
    }
    return condition;
  }
  void Summary(const std::string &summary) { summary_ = summary; }
  nlohmann::ordered_json &Json() { return json_; }

  bool Ok() const { return failures_.empty(); }
  const std::string &Name() const { return name_; }
  const std::string &Title() const { return title_; }
  std::string TextReport() const { return text_.str(); }
  std::string SummaryLine() const;
  nlohmann::ordered_json Finish();

 private:
  std::string name_, title_, summary_;
  std::ostringstream text_;
  nlohmann::ordered_json json_;
  int passed_ = 0;
  std::vector<std::string> failures_;
};

// The session a run walks, shared by the sections, and its boot.
struct RunContext {
  const ToolOptions &options;
  session::Session &session;
  const session::BootRecord &boot;
};

void BootSection(RunContext &context, Section &out);
void TranslationSection(RunContext &context, Section &out);
void ErrorSection(RunContext &context, Section &out);
void EngineSection(RunContext &context, Section &out);
void MailboxSection(RunContext &context, Section &out);
void S3Section(RunContext &context, Section &out);

}  // namespace orvik::tool::run

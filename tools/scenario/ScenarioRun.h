// Runs a scenario's steps in one session, one after the other, and judges its expectations.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/session/Session.h"
#include "tools/scenario/ScenarioFile.h"

namespace orvik::tool::scenario {

struct CheckResult {
  const Expectation *check = nullptr;
  nlohmann::json actual;  // null when nothing stands at the pointer
  bool found = false;
  bool held = false;
  std::string problem;  // why it could not be judged ("" when it could)
};

struct StepResult {
  const Step *step = nullptr;
  size_t number = 0;                   // the step's place in the file (1-based)
  nlohmann::ordered_json record;       // the workflow's record (null for expect steps)
  std::vector<emu::TraceEvent> trace;  // the accesses the driver made during the step (the first kStepTraceLimit)
  uint64_t traceDropped = 0;           // accesses past that limit, counted only
  std::string summary;                 // one readable line
  std::vector<CheckResult> checks;
  std::string error;  // the step could not run (the scenario stops there)
};

// The most accesses of one step a scenario keeps for its trace expectations and the report.
inline constexpr size_t kStepTraceLimit = 1000000;

struct RunResult {
  size_t steps = 0, checks = 0, failed = 0;  // steps: of the file, as far as they ran
  bool stopped = false;                      // a step could not run
  bool Ok() const { return failed == 0 && !stopped; }
};

// Runs Scenario on a booted Session; OnStep sees every step as soon as it ran.
RunResult RunScenario(const Scenario &scenario, session::Session &session,
                      const std::function<void(const StepResult &)> &onStep);

// Whether Actual Op Expected holds. Numbers and hex strings ("0x94") compare as numbers;
// "contains" takes a substring, an element of a list, or an object's keys with their values.
bool Holds(const nlohmann::json &actual, const std::string &op, const nlohmann::json &expected, std::string &problem);
// Whether every key of Part stands in Whole with a matching value (objects match in part).
bool MatchesInPart(const nlohmann::json &whole, const nlohmann::json &part);

}  // namespace orvik::tool::scenario

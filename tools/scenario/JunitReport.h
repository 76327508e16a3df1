// A scenario run as JUnit XML, the form CI servers show test results in: one test suite for the
// scenario, one test case per expectation (a failure carries the expected and the actual value),
// and one errored case for a step that could not run.
#pragma once
#include <string>
#include <vector>

#include "tools/scenario/ScenarioRun.h"

namespace orvik::tool::scenario {

class JunitReport {
 public:
  JunitReport(std::string suite, std::string file, std::string platform);
  // One test case; Failure empty when it passed, Error for a step that could not run.
  void AddCase(const std::string &name, const std::string &at, const std::string &failure,
               const std::string &failureText, bool error, double seconds);
  std::string Xml(double seconds) const;

 private:
  struct Case {
    std::string name, at, failure, text;
    bool error = false;
    double seconds = 0;
  };
  std::string suite_, file_, platform_;
  std::vector<Case> cases_;
};

}  // namespace orvik::tool::scenario

// The fault rules alone: which calls a rule matches, which of them it refuses, and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/firmware/ServiceFaults.h"

namespace {

using orvik::emu::FaultRule;
using orvik::emu::FaultService;
using orvik::emu::ServiceFaults;

// Builds a rule that lets matching calls through until number `call`, counted from 1, and refuses
// `count` of them from there on; a count of 0 goes on refusing with no end. Rule(set, 2, 2) over
// four calls gives ".xx.". A rule built without a target matches calls on A, B and C alike.
FaultRule Rule(FaultService service, uint64_t call, uint64_t count, std::string target = "") {
  FaultRule rule;
  rule.service = service;
  rule.call = call;
  rule.count = count;
  rule.target = std::move(target);
  rule.status = EFI_DEVICE_ERROR;
  return rule;
}

// Each case: the rules, then the calls made (service, target); "x" where a call is refused.
TEST(ServiceFaults, RulesRefuseTheirTurnOfTheCallsTheyMatch) {
  const FaultService get = FaultService::GetVariable, set = FaultService::SetVariable;
  struct Case {
    const char *what;
    std::vector<FaultRule> rules;
    std::vector<std::pair<FaultService, std::string>> calls;
    std::string refused;
  } cases[] = {
      {"the second call", {Rule(set, 2, 1)}, {{set, "A"}, {set, "A"}, {set, "A"}}, ".x."},
      {"two calls from the second", {Rule(set, 2, 2)}, {{set, "A"}, {set, "A"}, {set, "A"}, {set, "A"}}, ".xx."},
      {"every call", {Rule(set, 1, 0)}, {{set, "A"}, {set, "B"}, {set, "C"}}, "xxx"},
      {"only its target and service", {Rule(set, 1, 0, "B")}, {{set, "A"}, {get, "B"}, {set, "B"}}, "..x"},
      {"a target's calls are counted alone", {Rule(set, 2, 1, "B")}, {{set, "B"}, {set, "A"}, {set, "B"}}, "..x"},
      // Both rules count every call, the refused ones too.
      {"two rules on one service", {Rule(set, 1, 1), Rule(set, 3, 1)}, {{set, "A"}, {set, "A"}, {set, "A"}}, "x.x"},
      {"overlapping rules refuse once",
       {Rule(set, 1, 2), Rule(set, 2, 1)},
       {{set, "A"}, {set, "A"}, {set, "A"}},
       "xx."},
  };
  for (const Case &c : cases) {
    // A new ServiceFaults for each case, because the rules' call counts live in it and would carry
    // over into the next case.
    ServiceFaults faults;
    for (const FaultRule &rule : c.rules) faults.Arm(rule);
    std::string refused;
    // Take returns the status to fail with, or zero when the call goes through, so it reads
    // directly as a condition.
    for (const auto &[service, target] : c.calls) refused += faults.Take(service, target) ? "x" : ".";
    EXPECT_EQ(refused, c.refused) << c.what;
    // The log holds one entry per refused call, not per matching rule: in the overlapping case the
    // second call falls to both rules, yet "xx." must give two entries.
    EXPECT_EQ(faults.Fired().size(), size_t(std::count(refused.begin(), refused.end(), 'x'))) << c.what;
  }
}

TEST(ServiceFaults, AnAllocationRuleOfASizeLogsTheCallItRefused) {
  ServiceFaults faults;
  faults.Arm(orvik::emu::AllocationSizeFault(24));
  // The 16-byte call does not match the rule, so it is not counted. That is why the second 24-byte
  // call is logged as number 2 although it is the third call made.
  EXPECT_FALSE(faults.Take(FaultService::SmmAllocatePool, {}, 16));
  EXPECT_EQ(faults.Take(FaultService::SmmAllocatePool, {}, 24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(faults.Take(FaultService::SmmAllocatePool, {}, 24), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(faults.Fired().size(), 2u);
  EXPECT_EQ(faults.Fired()[1].call, 2u);  // among the calls of its size
  EXPECT_EQ(faults.Fired()[1].size, 24u);
}

}  // namespace

// `orvik-ras mailbox`, run as a user runs it: the answer it prints and its exit status.
#include <gtest/gtest.h>

#include "tests/support/ToolRunner.h"

namespace test = orvik::test;

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>

namespace {


using test::ToolRun;

ToolRun RunTool(const std::string &Arguments) {
  return test::RunTool(Arguments, test::Stderr::Dropped);
}

TEST(MailboxTool, RequestsPrintTheirAnswer) {
  ToolRun Set = RunTool("mailbox set --entry 2 --value 1 --json");
  ASSERT_EQ(Set.exitCode, 0) << Set.out;
  auto J = nlohmann::json::parse(Set.out);
  EXPECT_EQ(J["resultCode"], 0);
  EXPECT_EQ(J["entryState"], 1);
  EXPECT_EQ(J["inProgress"], false);

  ToolRun Rate = RunTool("mailbox rate --entry 7 --value 1 --json");
  ASSERT_EQ(Rate.exitCode, 0) << Rate.out;
  // The default platform counts 13072000 a second on node 2, socket channel 3: 250 ms of it,
  // scaled by 100 / 1634, times the clock factor 1.
  EXPECT_EQ(nlohmann::json::parse(Rate.out)["rateResult"], 3268000ull * 100 / 1634);

  // Repeated counter reads half a virtual second apart keep rising.
  ToolRun Counter = RunTool("mailbox counter --entry 2 --repeat 2 --interval-ms 500 --json");
  ASSERT_EQ(Counter.exitCode, 0) << Counter.out;
  const size_t Newline = Counter.out.find('\n');
  ASSERT_NE(Newline, std::string::npos);
  auto First = nlohmann::json::parse(Counter.out.substr(0, Newline));
  auto Second = nlohmann::json::parse(Counter.out.substr(Newline + 1));
  EXPECT_GT(Second["counterResult"].get<uint64_t>(), First["counterResult"].get<uint64_t>());
  EXPECT_EQ(First["lastEntry"], 2);

  ToolRun Bad = RunTool("mailbox get --entry 30");
  EXPECT_EQ(Bad.exitCode, 1);
  EXPECT_NE(Bad.out.find("result code 6 (entry index out of range)"), std::string::npos) << Bad.out;
}

TEST(MailboxTool, BlockReportsFlagsAndTheNotificationPort) {
  ToolRun Block = RunTool("mailbox block --function 1 --entry 0 --notify");
  ASSERT_EQ(Block.exitCode, 0) << Block.out;
  EXPECT_NE(Block.out.find("flags 0x0003 (handled, notification raised)"), std::string::npos) << Block.out;
  EXPECT_NE(Block.out.find("notification: port 0x0542 written with 0x02"), std::string::npos) << Block.out;

  ToolRun NoFunction = RunTool("mailbox block --function 7 --entry 0 --json");
  EXPECT_EQ(NoFunction.exitCode, 1);
  auto J = nlohmann::json::parse(NoFunction.out);
  EXPECT_EQ(J["result"], 2);
  EXPECT_EQ(J["flags"], 5);

  EXPECT_EQ(RunTool("mailbox block --entry 0").exitCode, 2);  // --function is required
}

}  // namespace

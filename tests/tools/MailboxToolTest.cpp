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

ToolRun RunTool(const std::string &arguments) { return test::RunTool(arguments, test::Stderr::Dropped); }

TEST(MailboxTool, RequestsPrintTheirAnswer) {
  ToolRun set = RunTool("mailbox set --entry 2 --value 1 --json");
  ASSERT_EQ(set.exitCode, 0) << set.out;
  auto j = nlohmann::json::parse(set.out);
  EXPECT_EQ(j["resultCode"], 0);
  EXPECT_EQ(j["entryState"], 1);
  EXPECT_EQ(j["inProgress"], false);

  ToolRun rate = RunTool("mailbox rate --entry 7 --value 1 --json");
  ASSERT_EQ(rate.exitCode, 0) << rate.out;
  // The default platform counts 13072000 a second on node 2, socket channel 3: 250 ms of it,
  // scaled by 100 / 1634, times the clock factor 1.
  EXPECT_EQ(nlohmann::json::parse(rate.out)["rateResult"], 200000);  // 3268000 x 100 / 1634

  // Repeated counter reads half a virtual second apart keep rising.
  ToolRun counter = RunTool("mailbox counter --entry 2 --repeat 2 --interval-ms 500 --json");
  ASSERT_EQ(counter.exitCode, 0) << counter.out;
  const size_t newline = counter.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  auto first = nlohmann::json::parse(counter.out.substr(0, newline));
  auto second = nlohmann::json::parse(counter.out.substr(newline + 1));
  EXPECT_GT(second["counterResult"].get<uint64_t>(), first["counterResult"].get<uint64_t>());
  EXPECT_EQ(first["lastEntry"], 2);

  ToolRun bad = RunTool("mailbox get --entry 30");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("result code 6 (entry index out of range)"), std::string::npos) << bad.out;
}

TEST(MailboxTool, BlockReportsFlagsAndTheNotificationPort) {
  ToolRun block = RunTool("mailbox block --function 1 --entry 0 --notify");
  ASSERT_EQ(block.exitCode, 0) << block.out;
  EXPECT_NE(block.out.find("flags 0x0003 (handled, notification raised)"), std::string::npos) << block.out;
  EXPECT_NE(block.out.find("notification: port 0x0542 written with 0x02"), std::string::npos) << block.out;

  ToolRun noFunction = RunTool("mailbox block --function 7 --entry 0 --json");
  EXPECT_EQ(noFunction.exitCode, 1);
  auto j = nlohmann::json::parse(noFunction.out);
  EXPECT_EQ(j["result"], 2);
  EXPECT_EQ(j["flags"], 5);

  EXPECT_EQ(RunTool("mailbox block --entry 0").exitCode, 2);  // --function is required
}

}  // namespace

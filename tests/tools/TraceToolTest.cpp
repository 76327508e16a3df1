// `--trace FILE` and a scenario's trace: every access in order with its register name and
// context, written whole or not at all; trace expectations that hold, fail with the count, and
// refuse a kind that does not exist.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolRunner.h"

namespace {

using orvik::test::FileBytes;
using orvik::test::JsonLines;
using orvik::test::ScratchPath;
using orvik::test::RunTool;
using orvik::test::Stderr;
using orvik::test::ToolRun;

// Covers the whole file, not a sample: numbering, context and old values are checked on each line
// of the trace.
TEST(TraceTool, AnS3EntryIsTracedFromTheSleepHandlerInOrder) {
  const std::string file = ScratchPath("trace-s3.jsonl");
  ToolRun run = RunTool("--trace " + file + " s3", Stderr::Joined);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<nlohmann::json> lines = JsonLines(FileBytes(file));
  ASSERT_FALSE(lines.empty());
  size_t sleeping = 0, named = 0, writes = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    const nlohmann::json &line = lines[i];
    // Numbers start at 1 and have no gaps: line index 0 must hold seq 1, so a lost or reordered
    // access shows at the first line after it.
    EXPECT_EQ(line["seq"], i + 1);
    if (line["context"]["kind"] == "sleep") {
      sleeping++;
      EXPECT_EQ(line["context"]["sleepType"], "S3");
    }
    if (line["kind"] == "csrWrite") {
      writes++;
      EXPECT_TRUE(line.contains("old")) << line.dump();
    }
    if (line.contains("register") && !line["register"].get<std::string>().empty()) named++;
  }
  // The checks inside the loop run only for lines of the right kind. These three counts keep the
  // test from passing on a trace that has no such line.
  EXPECT_GT(sleeping, 0u);
  EXPECT_GT(writes, 0u);
  EXPECT_GT(named, 0u);
  std::remove(file.c_str());
}

// A slot called by hand is traced as serving that slot, like the session's own calls.
TEST(TraceTool, ACalledSlotsAccessesAreMarkedWithTheSlot) {
  const std::string file = ScratchPath("trace-call.jsonl");
  ToolRun run =
      RunTool("--trace " + file + " call RasWriteCsr target=0 channel=1 csrAddress=0x0C014134 value=1", Stderr::Joined);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<nlohmann::json> lines = JsonLines(FileBytes(file));
  ASSERT_FALSE(lines.empty());
  // Only the last access is examined, so the slot may do other accesses before the write that was
  // asked for.
  const nlohmann::json &last = lines.back();
  EXPECT_EQ(last["kind"], "csrWrite");
  EXPECT_EQ(last["register"], "RANK_OVERFLOW_STATUS");
  EXPECT_EQ(last["context"]["kind"], "service");
  EXPECT_EQ(last["context"]["name"], "RasWriteCsr");
  std::remove(file.c_str());
}

// A plain boot exits with 0, so the failure here can only come from the trace file, whose folder
// does not exist.
TEST(TraceTool, ATraceThatCannotBeWrittenFailsTheRunAndNamesIt) {
  ToolRun run = RunTool("--trace /nonexistent-orvik-folder/t.jsonl boot", Stderr::Joined);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("/nonexistent-orvik-folder/t.jsonl"), std::string::npos) << run.out;
}

std::string WriteScenario(const std::string &name, const std::string &text) {
  const std::string path = ScratchPath("trace-" + name + ".json");
  std::ofstream(path) << text;
  return path;
}

// One injection is checked by five expectations: two counts, two orders and one value picked by a
// JSON pointer. The fourth is the third with its two writes swapped, yet it also claims true, so
// exactly one of the five must fail.
TEST(TraceTool, TraceExpectationsCountOrderAndFail) {
  const std::string trace = ScratchPath("trace-scenario.jsonl");
  // The raw string is closed and reopened around the trace path, so the scenario names a file this
  // test can read and remove.
  const std::string file = WriteScenario("checks", R"({"trace": ")" + trace + R"(", "steps": [
    {"inject": {"node": 0, "channel": 1, "rank": 0, "device": 9}, "expect": [
      {"trace": {"kind": "csrWrite", "register": "RANK_OVERFLOW_STATUS", "node": 0, "channel": 1}, "op": "==", "value": 1},
      {"trace": {"kind": "csrWrite", "register": "SOCKET_PAIR_LOW"}, "op": "==", "value": 0},
      {"trace": {"kind": "csrWrite", "register": "RANK_OVERFLOW_STATUS",
                 "then": {"kind": "csrWrite", "register": "DEVICE_TAG[0]"}}, "op": "==", "value": true},
      {"trace": {"kind": "csrWrite", "register": "DEVICE_TAG[0]",
                 "then": {"kind": "csrWrite", "register": "RANK_OVERFLOW_STATUS"}}, "op": "==", "value": true},
      {"trace": {"register": "DEVICE_TAG[0]", "kind": "csrWrite"}, "pointer": "/accesses/0/context/name",
       "op": "==", "value": "RequestDeviceTag"}
    ]}
  ]})");
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  // Exit code 1 means the scenario ran and an expectation failed; a scenario refused before it
  // runs gives 2.
  EXPECT_EQ(run.exitCode, 1) << run.out;
  // Only the reversed order fails: the bit is cleared before the tag is written.
  EXPECT_NE(run.out.find("5 expectations: 1 failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/inOrder == true: FAILED (actual false)"), std::string::npos) << run.out;
  // A failed expectation must not cost the user the trace, which is most useful just then.
  EXPECT_FALSE(FileBytes(trace).empty());
  std::remove(trace.c_str());
}

// A count over part of a step would pass or fail for the wrong reason.
TEST(TraceTool, AStepPastTheKeptAccessesFailsItsTraceExpectationsSayingSo) {
  // The step has to exceed 1000000 accesses, so 7000 SMIs must average at least 143 each (1000000
  // / 7000 is about 142.9). If an SMI comes to need fewer accesses, raise the count, or the limit
  // is no longer reached.
  const std::string file = WriteScenario("long", R"({"steps": [
    {"smi": {"count": 7000}, "expect": {"trace": {"kind": "csrWrite"}, "op": ">=", "value": 1}}
  ]})");
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("accesses; trace expectations look at steps of at most 1000000"), std::string::npos)
      << run.out;
}

TEST(TraceTool, AnUnknownAccessKindIsRefusedWithItsPlace) {
  // The expected value is 0 on purpose: a misspelt kind that merely matched nothing would count 0
  // and pass unnoticed. Only refusing the name outright gives exit code 2.
  const std::string file = WriteScenario("bad", R"({"steps": [
    {"smi": {}, "expect": {"trace": {"kind": "csrWrote"}, "op": "==", "value": 0}}
  ]})");
  ToolRun run = RunTool("scenario " + file, Stderr::Joined);
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.out.find("/steps/0/expect/trace/kind"), std::string::npos) << run.out;
}

}  // namespace
